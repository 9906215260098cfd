#include "PaneHost.h"
#include "PaneImages.h"
#include "alertix/DeviceEventPane.h"
#include "interfaces/Alertix.h"

namespace {

TEST(DeviceEventPaneImages, ButtonsAndPaneShowTheImageSet) {
  Icons_SetDesktopThemeUsed(false);
  alx::SetApplicationType(APP_TYPE_MAIN);
  IALX_EventOperate* operate = nullptr;
  QDockWidget* dock = alx::CreateViewer(333, nullptr, ALERTIX_MODE_DEFAULT, operate, nullptr);
  ASSERT_NE(dock, nullptr);
  dock->show();
  RunEvents();
  ExpectPaneImages(dock, {"columns-restore", "play", "row-first", "row-previous", "row-next", "row-last"},
                   "pane-events");
  // The toolbar's cursors are the set's hands, from this pane's own resource numbers.
  const auto* bar = dock->findChild<CAdvMFCToolBar*>();
  ASSERT_TRUE(bar->GetCursorSlot(4).has_value());
  EXPECT_EQ(bar->GetCursorSlot(4)->pixmap().toImage(), Icons_Cursor("cursor-hand-point").pixmap().toImage());
  EXPECT_TRUE(alx::DestroyViewer(dock));
  Icons_SetDesktopThemeUsed(true);
}

}  // namespace
