#include <QMenu>
#include <QToolButton>

#include <map>

#include "PaneFixture.h"
#include "arbolin/ArbolinImages.h"
#include "icons/OrlaIcons.h"

namespace {

class PaneImages : public PaneTest {
 protected:
  void SetUp() override {
    Icons_SetDesktopThemeUsed(false);
    PaneTest::SetUp();
  }
  void TearDown() override {
    PaneTest::TearDown();
    Icons_SetDesktopThemeUsed(true);
  }
};

QImage Shown(const QIcon& icon, QIcon::Mode mode = QIcon::Normal, qreal ratio = 1.0) {
  return icon.pixmap(QSize(24, 24), ratio, mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Every button of both toolbars shows an image (no text), each one its own within its toolbar,
// and a greyed button its muted form.
TEST_F(PaneImages, EveryToolbarButtonShowsItsOwnImage) {
  for (CAdvMFCToolBar* bar : {pane->DeviceToolbar(), pane->LabelToolbar()}) {
    std::map<QByteArray, int> seen;
    int buttons = 0;
    for (QAction* action : bar->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      const int id = action->data().toInt();
      ++buttons;
      auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
      ASSERT_NE(button, nullptr) << id;
      EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << id;
      ASSERT_FALSE(button->icon().isNull()) << id;
      const QImage normal = Shown(button->icon());
      const QByteArray bits(reinterpret_cast<const char*>(normal.constBits()), normal.sizeInBytes());
      const auto [it, fresh] = seen.emplace(bits, id);
      EXPECT_TRUE(fresh) << id << " looks like " << it->second;
      EXPECT_NE(Shown(button->icon(), QIcon::Disabled), normal) << id;
    }
    EXPECT_EQ(buttons, 9);
  }
  // Both toolbars show the one collapse image.
  EXPECT_EQ(Shown(pane->DeviceToolbar()->FindCommandAction(ID_DEVICE_COLLAPSE)->icon()),
            Shown(pane->LabelToolbar()->FindCommandAction(ID_LABEL_COLLAPSE)->icon()));
}

// A recorder's node tells connected from not at a glance, its channels show a camera, and the
// images stay sharp at a pixel ratio of 2.
TEST_F(PaneImages, NodesShowTheirStateInTheSetsImages) {
  QTreeWidgetItem* offline = AddDevice(1, u"Lobby");
  QTreeWidgetItem* online = AddDevice(2, u"Gate", 2, true);
  ASSERT_NE(offline, nullptr);
  ASSERT_NE(online, nullptr);
  ASSERT_GT(online->childCount(), 0);
  const QImage down = Shown(offline->icon(0));
  const QImage up = Shown(online->icon(0));
  EXPECT_NE(down, up);
  EXPECT_EQ(down, Icons_Render("recorder-offline", QSize(24, 24)));
  EXPECT_EQ(up, Icons_Render("recorder-online", QSize(24, 24)));
  EXPECT_EQ(Shown(online->child(0)->icon(0)), Icons_Render("camera", QSize(24, 24)));
  EXPECT_EQ(Shown(tree->LabelRoot()->icon(0)), Icons_Render("label", QSize(24, 24)));
  const QPixmap sharp = online->icon(0).pixmap(QSize(16, 16), 2.0);
  EXPECT_EQ(sharp.size(), QSize(32, 32));
  EXPECT_EQ(sharp.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Icons_Render("recorder-online", QSize(32, 32)));
  EXPECT_EQ(Shown(pane->windowIcon()), Icons_Render("pane-devices", QSize(24, 24)));
}

// A context-menu entry that runs a toolbar command shows the button's image; others none.
TEST_F(PaneImages, MenuEntriesOfToolbarCommandsShowTheirImage) {
  QMenu menu;
  QAction* modify = Arbolin_AddMenuEntry(&menu, QStringLiteral("Modify"), ID_DEVICE_MODIFY);
  QAction* rename = Arbolin_AddMenuEntry(&menu, QStringLiteral("Rename"), ID_LABEL_RENAME);
  EXPECT_EQ(Shown(modify->icon()), Icons_Render("recorder-edit", QSize(24, 24)));
  EXPECT_TRUE(rename->icon().isNull());
}

}  // namespace
