// The pane toolbar as an operator sees it on the pane's black strip: every button an image of
// the set, bright while enabled and dim but visible while disabled, the sound button following
// the sound cell chosen with the mouse, and the toolbar's cursors.
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>

#include "FloatingStreamView.h"
#include "MosavelFixture.h"
#include "icons/OrlaIcons.h"

namespace {

QToolButton* Button(CPaneView_Operate* view, int command) {
  CAdvMFCToolBar* toolbar = view->GetToolBar();
  QAction* action = toolbar != nullptr ? toolbar->FindCommandAction(command) : nullptr;
  return action != nullptr ? qobject_cast<QToolButton*>(toolbar->widgetForAction(action)) : nullptr;
}

// The brightest grey of the button as the pane paints it (over the black strip).
int Brightest(QWidget* pane, QToolButton* button) {
  const QImage shot = pane->grab(QRect(button->mapTo(pane, QPoint(0, 0)), button->size())).toImage();
  int best = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) best = std::max(best, qGray(shot.pixel(x, y)));
  }
  return best;
}

bool ShowsImage(QToolButton* button, const char* name) {
  return button->icon().pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied) ==
         Icons_Render(name, QSize(32, 32), ICONS_LOOK_DARK);
}

void WhenReady(std::function<bool()> step, int tries = 2000) {
  QTimer::singleShot(0, [step = std::move(step), tries] {
    if (!step() && tries > 1) WhenReady(step, tries - 1);
  });
}

struct Expected {
  int command;
  const char* image;
};

TEST_F(MosavelTest, FixedPaneToolbarShowsTheImagesLegiblyOnItsStrip) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  CPaneView_Operate* view = View(w);
  ASSERT_NE(view, nullptr);
  const Expected shown[] = {{ID_STREAM_POPUP, "window-pop-out"}, {ID_STREAM_CLOSE, "window-close"},
                            {ID_STREAM_SOUND, "sound-off"},      {ID_STREAM_PTZ, "ptz"},
                            {ID_STREAM_SINGLE, "layout-1"},      {ID_STREAM_QUAD, "layout-4"},
                            {ID_STREAM_SPLIT_9, "layout-9"},     {ID_STREAM_SPLIT_16, "layout-16"},
                            {ID_STREAM_SPLIT_25, "layout-25"},   {ID_STREAM_SPLIT_36, "layout-36"}};
  QWidget* strip = view->GetToolBar()->parentWidget();
  strip->window()->resize(640, 480);
  QApplication::processEvents();
  for (const Expected& e : shown) {
    QToolButton* button = Button(view, e.command);
    ASSERT_NE(button, nullptr) << e.command;
    EXPECT_TRUE(button->isVisible()) << e.image << ": the toolbar has room for every button";
    EXPECT_EQ(button->toolButtonStyle(), Qt::ToolButtonIconOnly) << e.command;
    EXPECT_TRUE(ShowsImage(button, e.image)) << e.image;
    EXPECT_FALSE(view->GetToolBar()->FindControlData(e.command)->text.isEmpty()) << e.image;  // its tooltip
    // Light ink on black when enabled, a muted grey (still well above the strip) when not.
    const int brightest = Brightest(strip, button);
    if (button->isEnabled()) {
      EXPECT_GT(brightest, 200) << e.image;
    } else {
      EXPECT_GT(brightest, 70) << e.image;
      EXPECT_LT(brightest, 150) << e.image;
    }
  }
  // The 4-cell page leaves the PTZ button greyed: the one disabled button is seen as such.
  ASSERT_FALSE(Button(view, ID_STREAM_PTZ)->isEnabled());
  EXPECT_TRUE(Button(view, ID_STREAM_SOUND)->isEnabled());
  // The embed button belongs to floating panes only.
  EXPECT_EQ(Button(view, ID_STREAM_EMBED), nullptr);

  // Cursors 134-136 in slots 2-4; slot 4 shows over the toolbar.
  CAdvMFCToolBar* toolbar = view->GetToolBar();
  const auto same = [](const std::optional<QCursor>& c, const char* name) {
    return c.has_value() && c->pixmap().toImage() == Icons_Cursor(name).pixmap().toImage();
  };
  EXPECT_TRUE(same(toolbar->GetCursorSlot(2), "cursor-hand-open"));
  EXPECT_TRUE(same(toolbar->GetCursorSlot(3), "cursor-hand-closed"));
  EXPECT_TRUE(same(toolbar->GetCursorSlot(4), "cursor-hand-point"));
}

// Choosing a sound cell from the sound button's menu turns its image to sound on; choosing the
// same cell again turns the sound off and the image back.
TEST_F(MosavelTest, SoundButtonImageFollowsTheChosenSoundCell) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  CPaneView_Operate* view = View(w);
  QToolButton* sound = Button(view, ID_STREAM_SOUND);
  ASSERT_NE(sound, nullptr);
  ASSERT_TRUE(ShowsImage(sound, "sound-off"));
  for (const char* after : {"sound-on", "sound-off"}) {
    bool chosen = false;
    WhenReady([&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr || menu->actions().isEmpty()) return false;
      QAction* first = menu->actions().front();
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(first).center());
      chosen = true;
      return true;
    });
    QTest::mouseClick(sound, Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(ShowsImage(sound, after)) << after;
  }
}

// A floating pane shows the embed image in place of pop out, and the pane's own icon.
TEST_F(MosavelTest, FloatingPaneShowsEmbedAndItsIcon) {
  QWidget* w = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 1));
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  CPaneView_Operate* view = View(w);
  ASSERT_NE(view, nullptr);
  QToolButton* embed = Button(view, ID_STREAM_EMBED);
  ASSERT_NE(embed, nullptr);
  EXPECT_TRUE(ShowsImage(embed, "window-embed"));
  EXPECT_EQ(Button(view, ID_STREAM_POPUP), nullptr);
  EXPECT_EQ(w->windowIcon().pixmap(QSize(24, 24), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            Icons_Render("pane-live", QSize(24, 24)));
}

}  // namespace
