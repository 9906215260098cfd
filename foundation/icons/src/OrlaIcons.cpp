#include "icons/OrlaIcons.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QScreen>
#include <QSvgRenderer>

#include <atomic>

namespace {

// One role of the set: which drawing, an optional badge in the lower right corner, a turn
// (degrees clockwise) and the freedesktop name tried first.
struct IconEntry {
  const char* name;
  const char* svg;
  const char* badge;
  int turn;
  const char* theme;
};

// The catalogue: every image the program shows. A drawing used by several roles appears here
// several times, but exists once in svg/.
constexpr IconEntry kCatalogue[] = {
    // main toolbar
    {"application-exit", "exit", nullptr, 0, "application-exit"},
    {"settings-package", "settings-package", nullptr, 0, nullptr},
    {"system-settings", "settings", nullptr, 0, "preferences-system"},
    {"pane-devices", "pane-devices", nullptr, 0, nullptr},
    {"pane-events", "pane-events", nullptr, 0, nullptr},
    {"pane-logs", "pane-logs", nullptr, 0, nullptr},
    {"pane-recorded", "pane-recorded", nullptr, 0, nullptr},
    {"pane-live", "pane-live", nullptr, 0, nullptr},
    // live pane toolbar
    {"window-pop-out", "window-pop-out", nullptr, 0, nullptr},
    {"window-embed", "window-embed", nullptr, 0, nullptr},
    {"window-close", "close", nullptr, 0, "window-close"},
    {"sound-on", "sound-on", nullptr, 0, nullptr},
    {"sound-off", "sound-off", nullptr, 0, nullptr},
    {"ptz", "ptz", nullptr, 0, nullptr},
    {"layout-1", "layout-1", nullptr, 0, nullptr},
    {"layout-4", "layout-4", nullptr, 0, nullptr},
    {"layout-9", "layout-9", nullptr, 0, nullptr},
    {"layout-16", "layout-16", nullptr, 0, nullptr},
    {"layout-25", "layout-25", nullptr, 0, nullptr},
    {"layout-36", "layout-36", nullptr, 0, nullptr},
    // PTZ pane
    {"pan-up", "arrow", nullptr, 0, nullptr},
    {"pan-up-right", "arrow", nullptr, 45, nullptr},
    {"pan-right", "arrow", nullptr, 90, nullptr},
    {"pan-down-right", "arrow", nullptr, 135, nullptr},
    {"pan-down", "arrow", nullptr, 180, nullptr},
    {"pan-down-left", "arrow", nullptr, 225, nullptr},
    {"pan-left", "arrow", nullptr, 270, nullptr},
    {"pan-up-left", "arrow", nullptr, 315, nullptr},
    {"go-home", "home", nullptr, 0, nullptr},
    {"lens-minus", "minus", nullptr, 0, nullptr},
    {"lens-plus", "plus", nullptr, 0, nullptr},
    // device pane toolbars
    {"tree-collapse", "tree-collapse", nullptr, 0, nullptr},
    {"tree-expand", "tree-expand", nullptr, 0, nullptr},
    {"recorder-add", "recorder", "badge-add", 0, nullptr},
    {"recorder-edit", "recorder", "badge-edit", 0, nullptr},
    {"recorder-remove", "recorder", "badge-remove", 0, nullptr},
    {"recorder-remove-all", "recorder", "badge-clear", 0, nullptr},
    {"recorder-info", "recorder", "badge-info", 0, nullptr},
    {"play", "play", nullptr, 0, "media-playback-start"},
    {"label-menu", "label", "badge-menu", 0, nullptr},
    {"label-new", "label", "badge-add", 0, nullptr},
    {"label-delete", "label", "badge-remove", 0, nullptr},
    {"label-delete-all", "label", "badge-clear", 0, nullptr},
    {"channel-remove", "camera", "badge-remove", 0, nullptr},
    {"channel-remove-all", "camera", "badge-clear", 0, nullptr},
    {"channel-swap", "swap", nullptr, 0, nullptr},
    // device tree nodes
    {"recorder", "recorder", nullptr, 0, nullptr},
    {"recorder-online", "recorder", "badge-online", 0, nullptr},
    {"recorder-offline", "recorder", "badge-offline", 0, nullptr},
    {"camera", "camera", nullptr, 0, nullptr},
    {"label", "label", nullptr, 0, nullptr},
    {"refresh", "refresh", nullptr, 0, "view-refresh"},
    // list panes
    {"columns-restore", "columns-restore", nullptr, 0, nullptr},
    {"row-first", "arrow-to-bar", nullptr, 0, "go-top"},
    {"row-previous", "arrow", nullptr, 0, "go-up"},
    {"row-next", "arrow", nullptr, 180, "go-down"},
    {"row-last", "arrow-to-bar", nullptr, 180, "go-bottom"},
    // cursors and the program
    {"cursor-hand-open", "cursor-hand-open", nullptr, 0, nullptr},
    {"cursor-hand-closed", "cursor-hand-closed", nullptr, 0, nullptr},
    {"cursor-hand-point", "cursor-hand-point", nullptr, 0, nullptr},
    {"orlamica", "orlamica", nullptr, 0, nullptr},
};

// Cursor hot spots on the 24 px grid.
struct CursorSpot {
  const char* name;
  double x, y;
};
constexpr CursorSpot kCursorSpots[] = {
    {"cursor-hand-open", 12, 12},
    {"cursor-hand-closed", 12, 13},
    {"cursor-hand-point", 10.5, 3},
};

// The palette: one ink per look, one accent, and their muted forms for the disabled mode.
struct Palette {
  const char* ink;
  const char* accent;
};
constexpr char kAccentInSource[] = "#f08c1e";
constexpr char kInkInSource[] = "currentColor";

Palette PaletteOf(EM_Icons_Look look, QIcon::Mode mode) {
  const bool off = mode == QIcon::Disabled;
  if (look == ICONS_LOOK_DARK) return off ? Palette{"#687079", "#5d636b"} : Palette{"#eef1f4", kAccentInSource};
  return off ? Palette{"#a3a9b0", "#c3c7cc"} : Palette{"#26303b", kAccentInSource};
}

std::atomic<bool> g_themeUsed{true};

const IconEntry* Find(std::string_view name) {
  for (const IconEntry& e : kCatalogue) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

QString SourcePath(const char* svg) { return QStringLiteral(":/orla/icons/%1.svg").arg(QLatin1String(svg)); }

// The drawing's text with the palette put in; read once per drawing.
QByteArray Recoloured(const char* svg, const Palette& palette) {
  static QHash<QString, QByteArray> sources;
  const QString path = SourcePath(svg);
  auto it = sources.find(path);
  if (it == sources.end()) {
    QFile file(path);
    it = sources.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
  }
  QByteArray text = *it;
  text.replace(kInkInSource, palette.ink);
  text.replace(kAccentInSource, palette.accent);
  return text;
}

void DrawSvg(QPainter& painter, const char* svg, const Palette& palette, const QRectF& box, int turn) {
  QSvgRenderer renderer(Recoloured(svg, palette));
  if (!renderer.isValid()) return;
  painter.save();
  if (turn != 0) {
    painter.translate(box.center());
    painter.rotate(turn);
    painter.translate(-box.center());
  }
  renderer.render(&painter, box);
  painter.restore();
}

// Draws an entry into `box`: the drawing, then the badge in the lower right quarter over a
// cleared disc, so badge and drawing never run into each other.
void DrawEntry(QPainter& painter, const IconEntry& entry, const QRectF& box, EM_Icons_Look look, QIcon::Mode mode) {
  const Palette palette = PaletteOf(look, mode);
  DrawSvg(painter, entry.svg, palette, box, entry.turn);
  if (entry.badge == nullptr) return;
  const qreal side = box.width() * 0.5;
  const QRectF badge(box.right() - side, box.bottom() - side, side, side);
  painter.save();
  painter.setCompositionMode(QPainter::CompositionMode_Clear);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  const qreal gap = box.width() / 16.0;
  painter.drawEllipse(badge.adjusted(-gap, -gap, gap, gap));
  painter.restore();
  DrawSvg(painter, entry.badge, palette, badge, 0);
}

QImage RenderEntry(const IconEntry& entry, QSize pixels, EM_Icons_Look look, QIcon::Mode mode) {
  if (pixels.isEmpty()) return QImage();
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const int side = std::min(pixels.width(), pixels.height());
  const QRectF box((pixels.width() - side) / 2.0, (pixels.height() - side) / 2.0, side, side);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  DrawEntry(painter, entry, box, look, mode);
  return image;
}

// An icon engine that renders our drawing for each asked size, mode and state; pixmaps are
// kept in Qt's pixmap cache.
class COrlaIconEngine final : public QIconEngine {
 public:
  COrlaIconEngine(const IconEntry* off, const IconEntry* on, EM_Icons_Look look, std::function<bool()> isOn = {})
      : m_off(off), m_on(on), m_look(look), m_isOn(std::move(isOn)) {}

  QIconEngine* clone() const override { return new COrlaIconEngine(m_off, m_on, m_look, m_isOn); }
  QString key() const override { return QStringLiteral("orla"); }
  QString iconName() override { return QString::fromLatin1(m_off->name); }
  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
    return {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(64, 64)};
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const bool on = m_isOn ? m_isOn() : state == QIcon::On;
    const IconEntry& entry = on ? *m_on : *m_off;
    const QString cacheKey = QStringLiteral("orla:%1:%2:%3x%4")
                                 .arg(QLatin1String(entry.name))
                                 .arg(int(m_look) * 8 + int(mode))
                                 .arg(size.width())
                                 .arg(size.height());
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap)) return pixmap;
    pixmap = QPixmap::fromImage(RenderEntry(entry, size, m_look, mode));
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    QPixmap p = pixmap(rect.size() * ratio, mode, state);
    p.setDevicePixelRatio(ratio);
    painter->drawPixmap(rect, p);
  }

 private:
  const IconEntry* m_off;
  const IconEntry* m_on;
  EM_Icons_Look m_look;
  std::function<bool()> m_isOn;  // when set, it decides instead of the icon state
};

QIcon OurIcon(const IconEntry* off, const IconEntry* on, EM_Icons_Look look) {
  return QIcon(new COrlaIconEngine(off, on, look));
}

}  // namespace

QIcon Icons_Get(std::string_view name, EM_Icons_Look look) {
  const IconEntry* entry = Find(name);
  if (entry == nullptr) return QIcon();
  if (look == ICONS_LOOK_LIGHT && entry->theme != nullptr && g_themeUsed.load()) {
    const QString theme = QString::fromLatin1(entry->theme);
    if (QIcon::hasThemeIcon(theme)) return QIcon::fromTheme(theme);
  }
  return OurIcon(entry, entry, look);
}

QIcon Icons_GetToggle(std::string_view offName, std::string_view onName, EM_Icons_Look look) {
  const IconEntry* off = Find(offName);
  const IconEntry* on = Find(onName);
  if (off == nullptr || on == nullptr) return QIcon();
  return OurIcon(off, on, look);
}

QIcon Icons_GetSwitch(std::string_view offName, std::string_view onName, std::function<bool()> isOn,
                      EM_Icons_Look look) {
  const IconEntry* off = Find(offName);
  const IconEntry* on = Find(onName);
  if (off == nullptr || on == nullptr || !isOn) return QIcon();
  return QIcon(new COrlaIconEngine(off, on, look, std::move(isOn)));
}

QCursor Icons_Cursor(std::string_view name) {
  const IconEntry* entry = Find(name);
  const CursorSpot* spot = nullptr;
  for (const CursorSpot& s : kCursorSpots) {
    if (name == s.name) spot = &s;
  }
  if (entry == nullptr || spot == nullptr) return QCursor(Qt::ArrowCursor);
  constexpr int kSide = 24;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  const int pixels = qRound(kSide * ratio);
  QPixmap pixmap = QPixmap::fromImage(RenderEntry(*entry, QSize(pixels, pixels), ICONS_LOOK_LIGHT, QIcon::Normal));
  pixmap.setDevicePixelRatio(ratio);
  return QCursor(pixmap, qRound(spot->x), qRound(spot->y));
}

QIcon Icons_ProgramIcon() { return Icons_Get("orlamica"); }

QImage Icons_Render(std::string_view name, QSize pixels, EM_Icons_Look look, QIcon::Mode mode) {
  const IconEntry* entry = Find(name);
  return entry != nullptr ? RenderEntry(*entry, pixels, look, mode) : QImage();
}

std::vector<QString> Icons_Names() {
  std::vector<QString> names;
  for (const IconEntry& e : kCatalogue) names.push_back(QString::fromLatin1(e.name));
  return names;
}

QString Icons_ThemeName(std::string_view name) {
  const IconEntry* entry = Find(name);
  return entry != nullptr && entry->theme != nullptr ? QString::fromLatin1(entry->theme) : QString();
}

std::vector<QString> Icons_Parts(std::string_view name) {
  const IconEntry* entry = Find(name);
  if (entry == nullptr) return {};
  std::vector<QString> parts{SourcePath(entry->svg)};
  if (entry->badge != nullptr) parts.push_back(SourcePath(entry->badge));
  return parts;
}

std::vector<QString> Icons_SourceFiles() {
  std::vector<QString> files;
  const QDir folder(QStringLiteral(":/orla/icons"));
  for (const QString& file : folder.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
    files.push_back(folder.filePath(file));
  return files;
}

void Icons_SetDesktopThemeUsed(bool used) { g_themeUsed.store(used); }
