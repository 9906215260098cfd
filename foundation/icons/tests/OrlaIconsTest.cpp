#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <map>
#include <set>
#include <string>

#include "icons/OrlaIcons.h"

namespace {

class IconsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "icons_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  }
  void SetUp() override { Icons_SetDesktopThemeUsed(false); }
  void TearDown() override { Icons_SetDesktopThemeUsed(true); }
};

std::string Std(const QString& s) { return s.toStdString(); }

QByteArray ReadResource(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pixels of an image with at least half cover and the mean of their luminance (0..255).
struct Ink {
  int opaque = 0;
  double luminance = 0;
  int brightest = 0;
};

Ink InkOf(const QImage& image) {
  Ink ink;
  double sum = 0;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb p = argb.pixel(x, y);
      if (qAlpha(p) < 128) continue;
      const int l = qGray(p);
      ++ink.opaque;
      sum += l;
      ink.brightest = std::max(ink.brightest, l);
    }
  }
  if (ink.opaque > 0) ink.luminance = sum / ink.opaque;
  return ink;
}

TEST_F(IconsTest, EveryNameRendersAtEachSizeAndLook) {
  ASSERT_FALSE(Icons_Names().empty());
  for (const QString& name : Icons_Names()) {
    for (const QSize size : {QSize(16, 16), QSize(24, 24), QSize(64, 64)}) {
      for (const EM_Icons_Look look : {ICONS_LOOK_LIGHT, ICONS_LOOK_DARK}) {
        const QImage image = Icons_Render(Std(name), size, look);
        ASSERT_EQ(image.size(), size) << Std(name);
        EXPECT_GT(InkOf(image).opaque, size.width() / 4) << Std(name) << " at " << size.width();
      }
    }
  }
}

TEST_F(IconsTest, UnknownNamesGiveNothing) {
  EXPECT_TRUE(Icons_Get("no-such-image").isNull());
  EXPECT_TRUE(Icons_GetToggle("sound-off", "no-such-image").isNull());
  EXPECT_TRUE(Icons_Render("no-such-image", QSize(24, 24)).isNull());
  EXPECT_TRUE(Icons_Render("play", QSize(0, 24)).isNull());
  EXPECT_EQ(Icons_Cursor("no-such-image").shape(), Qt::ArrowCursor);
  EXPECT_EQ(Icons_Cursor("play").shape(), Qt::ArrowCursor);  // an image, not a cursor
  EXPECT_TRUE(Icons_Parts("no-such-image").empty());
}

// One grid, one palette, one stroke: the rules of the README, checked on every file.
TEST_F(IconsTest, EverySourceKeepsTheGridAndPalette) {
  const std::vector<QString> files = Icons_SourceFiles();
  ASSERT_GT(files.size(), 30u);
  const QRegularExpression colour(QStringLiteral(R"re((?:fill|stroke)="([^"]*)")re"));
  const QRegularExpression width(QStringLiteral(R"re(stroke-width="([^"]*)")re"));
  const std::set<QString> palette{QStringLiteral("none"), QStringLiteral("currentColor"), QStringLiteral("#f08c1e"),
                                  QStringLiteral("#ffffff")};
  for (const QString& file : files) {
    const QByteArray text = ReadResource(file);
    ASSERT_FALSE(text.isEmpty()) << Std(file);
    QSvgRenderer renderer(text);
    EXPECT_TRUE(renderer.isValid()) << Std(file);
    EXPECT_EQ(renderer.viewBoxF(), QRectF(0, 0, 24, 24)) << Std(file);
    EXPECT_TRUE(text.contains(R"re(stroke-width="2")re")) << Std(file);
    EXPECT_TRUE(text.contains(R"re(stroke-linecap="round")re")) << Std(file);
    for (auto it = colour.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
      const QString c = it.next().captured(1);
      EXPECT_TRUE(palette.count(c)) << Std(file) << " uses " << Std(c);
    }
    for (auto it = width.globalMatch(QString::fromUtf8(text)); it.hasNext();) {
      const double w = it.next().captured(1).toDouble();
      EXPECT_TRUE(w == 1 || w == 1.5 || w == 2 || w == 4) << Std(file) << " stroke " << w;
    }
    EXPECT_FALSE(text.contains("<image")) << Std(file);  // drawn, never an embedded picture
  }
}

// Every file is used, every name's drawings exist, and no drawing is in the set twice: neither
// two files with the same text nor two names that render the same picture.
TEST_F(IconsTest, NoImageIsDrawnTwice) {
  std::set<QString> used;
  for (const QString& name : Icons_Names()) {
    for (const QString& part : Icons_Parts(Std(name))) {
      EXPECT_TRUE(QFile::exists(part)) << Std(name) << ": " << Std(part);
      used.insert(part);
    }
  }
  std::map<QByteArray, QString> byText;
  for (const QString& file : Icons_SourceFiles()) {
    EXPECT_TRUE(used.count(file)) << Std(file) << " is used by no name";
    QByteArray text = ReadResource(file);
    text.replace(' ', "").replace('\n', "");
    const auto [it, fresh] = byText.emplace(text, file);
    EXPECT_TRUE(fresh) << Std(file) << " repeats " << Std(it->second);
  }
  // Names that look alike must be one drawing used twice, not two drawings of one picture.
  std::map<QByteArray, QString> byPicture;
  for (const QString& name : Icons_Names()) {
    const QImage image = Icons_Render(Std(name), QSize(32, 32));
    const QByteArray bits(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    const auto [it, fresh] = byPicture.emplace(bits, name);
    if (!fresh) {
      EXPECT_EQ(Icons_Parts(Std(name)), Icons_Parts(Std(it->second))) << Std(name);
    }
  }
}

TEST_F(IconsTest, DarkLookIsLightInkAndDisabledIsMuted) {
  for (const char* name : {"window-close", "layout-36", "sound-off", "window-pop-out", "ptz"}) {
    const Ink light = InkOf(Icons_Render(name, QSize(32, 32), ICONS_LOOK_LIGHT));
    const Ink dark = InkOf(Icons_Render(name, QSize(32, 32), ICONS_LOOK_DARK));
    const Ink darkOff = InkOf(Icons_Render(name, QSize(32, 32), ICONS_LOOK_DARK, QIcon::Disabled));
    const Ink lightOff = InkOf(Icons_Render(name, QSize(32, 32), ICONS_LOOK_LIGHT, QIcon::Disabled));
    EXPECT_LT(light.luminance, 110) << name;  // dark on a light toolbar
    EXPECT_GT(dark.luminance, 140) << name;   // light on the black strip
    // Disabled on black: still seen (well above the strip) but plainly dimmer than enabled.
    EXPECT_GT(darkOff.luminance, 70) << name;
    EXPECT_LT(darkOff.brightest + 60, dark.brightest) << name;
    EXPECT_GT(lightOff.luminance, light.luminance + 40) << name;
  }
}

// A QIcon asked at a device pixel ratio renders at the physical size, not an enlarged small one.
TEST_F(IconsTest, IconsRenderSharpAtEachPixelRatio) {
  const QIcon icon = Icons_Get("layout-16", ICONS_LOOK_DARK);
  ASSERT_FALSE(icon.isNull());
  for (const qreal ratio : {1.0, 1.5, 2.0}) {
    const QPixmap pixmap = icon.pixmap(QSize(24, 24), ratio);
    const QSize physical(qRound(24 * ratio), qRound(24 * ratio));
    EXPECT_EQ(pixmap.size(), physical) << ratio;
    EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), ratio);
    EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              Icons_Render("layout-16", physical, ICONS_LOOK_DARK))
        << ratio;
  }
  const QPixmap off = icon.pixmap(QSize(24, 24), 2.0, QIcon::Disabled);
  EXPECT_EQ(off.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Icons_Render("layout-16", QSize(48, 48), ICONS_LOOK_DARK, QIcon::Disabled));
}

TEST_F(IconsTest, ToggleShowsOnWhenChecked) {
  const QIcon icon = Icons_GetToggle("sound-off", "sound-on", ICONS_LOOK_DARK);
  const QImage off = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal, QIcon::Off).toImage();
  const QImage on = icon.pixmap(QSize(24, 24), 1.0, QIcon::Normal, QIcon::On).toImage();
  EXPECT_EQ(off.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Icons_Render("sound-off", QSize(24, 24), ICONS_LOOK_DARK));
  EXPECT_EQ(on.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Icons_Render("sound-on", QSize(24, 24), ICONS_LOOK_DARK));
}

// A switch icon follows what it is told at each paint, whatever state the button asks for.
TEST_F(IconsTest, SwitchFollowsItsOwnerAtEachPaint) {
  bool on = false;
  const QIcon icon = Icons_GetSwitch("sound-off", "sound-on", [&on] { return on; }, ICONS_LOOK_DARK);
  const auto shows = [&icon](const char* name, QIcon::Mode mode) {
    return icon.pixmap(QSize(24, 24), 1.0, mode, QIcon::Off).toImage().convertToFormat(
               QImage::Format_ARGB32_Premultiplied) == Icons_Render(name, QSize(24, 24), ICONS_LOOK_DARK, mode);
  };
  EXPECT_TRUE(shows("sound-off", QIcon::Normal));
  on = true;
  EXPECT_TRUE(shows("sound-on", QIcon::Normal));
  EXPECT_TRUE(shows("sound-on", QIcon::Disabled));
  on = false;
  EXPECT_TRUE(shows("sound-off", QIcon::Disabled));
  EXPECT_TRUE(Icons_GetSwitch("sound-off", "sound-on", {}).isNull());
}

// Badges sit in the lower right quarter on a cleared ring, so a badged image differs from its
// drawing there and only a little elsewhere.
TEST_F(IconsTest, BadgeTakesTheLowerRightCorner) {
  const QImage plain = Icons_Render("recorder", QSize(48, 48));
  const QImage badged = Icons_Render("recorder-add", QSize(48, 48));
  int upperLeft = 0, lowerRight = 0;
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 48; ++x) {
      if (plain.pixel(x, y) == badged.pixel(x, y)) continue;
      if (x >= 24 && y >= 24) ++lowerRight;
      if (x < 20 && y < 20) ++upperLeft;
    }
  }
  EXPECT_EQ(upperLeft, 0);
  EXPECT_GT(lowerRight, 100);
}

TEST_F(IconsTest, CursorsCarryTheirHotSpots) {
  struct Case {
    const char* name;
    QPoint spot;
  };
  for (const Case& c : {Case{"cursor-hand-open", {12, 12}}, Case{"cursor-hand-closed", {12, 13}},
                        Case{"cursor-hand-point", {11, 3}}}) {
    const QCursor cursor = Icons_Cursor(c.name);
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << c.name;
    EXPECT_EQ(cursor.hotSpot(), c.spot) << c.name;
    EXPECT_EQ(cursor.pixmap().deviceIndependentSize(), QSizeF(24, 24)) << c.name;
    // White body with an ink outline: both show on any background.
    const Ink ink = InkOf(cursor.pixmap().toImage());
    EXPECT_GT(ink.brightest, 240) << c.name;
    EXPECT_LT(ink.luminance, 240) << c.name;
  }
}

// A standard action comes from the desktop's theme when it has the name; our drawing stands in
// for names it lacks, for the dark look, and when the theme is not asked.
TEST_F(IconsTest, DesktopThemeFirstOursAsFallback) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QDir root(dir.path());
  ASSERT_TRUE(root.mkpath(QStringLiteral("orlatest/actions")));
  {
    QFile index(root.filePath(QStringLiteral("orlatest/index.theme")));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=orlatest\nDirectories=actions\n\n[actions]\nSize=24\nType=Scalable\n"
                "MinSize=8\nMaxSize=512\n");
  }
  {
    QFile exit(root.filePath(QStringLiteral("orlatest/actions/application-exit.svg")));
    ASSERT_TRUE(exit.open(QIODevice::WriteOnly));
    exit.write(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="#ff0000"/></svg>)");
  }
  const QStringList oldPaths = QIcon::themeSearchPaths();
  const QString oldTheme = QIcon::themeName();
  QIcon::setThemeSearchPaths({dir.path()});
  QIcon::setThemeName(QStringLiteral("orlatest"));
  Icons_SetDesktopThemeUsed(true);

  const QImage themed = Icons_Get("application-exit").pixmap(QSize(24, 24), 1.0).toImage();
  EXPECT_EQ(themed.pixel(12, 12), qRgb(255, 0, 0));
  EXPECT_EQ(Icons_ThemeName("application-exit"), QStringLiteral("application-exit"));
  const auto ours = [](const char* name, EM_Icons_Look look) {
    return Icons_Get(name, look).pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(
               QImage::Format_ARGB32_Premultiplied) == Icons_Render(name, QSize(24, 24), look);
  };
  EXPECT_TRUE(ours("window-close", ICONS_LOOK_LIGHT));      // the theme lacks it
  EXPECT_TRUE(ours("application-exit", ICONS_LOOK_DARK));   // the strip is always ours
  EXPECT_TRUE(ours("layout-4", ICONS_LOOK_LIGHT));          // no freedesktop name
  Icons_SetDesktopThemeUsed(false);
  EXPECT_TRUE(ours("application-exit", ICONS_LOOK_LIGHT));

  QIcon::setThemeName(oldTheme);
  QIcon::setThemeSearchPaths(oldPaths);
}

TEST_F(IconsTest, ProgramIconIsOurs) {
  const QIcon icon = Icons_ProgramIcon();
  ASSERT_FALSE(icon.isNull());
  const QImage image = icon.pixmap(QSize(64, 64), 1.0).toImage();
  EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32_Premultiplied), Icons_Render("orlamica", QSize(64, 64)));
}

}  // namespace
