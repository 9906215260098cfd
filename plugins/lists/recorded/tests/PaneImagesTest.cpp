/*
 * Creates a recorded pane, shows it and compares its images by name, with desktop theme icons off
 * meanwhile.
 */
#include "PaneHost.h"
#include "PaneImages.h"
#include "interfaces/Retrova.h"
#include "retrova/RecordedPane.h"

namespace {

TEST(RecordedPaneImages, ButtonsAndPaneShowTheImageSet) {
  Icons_SetDesktopThemeUsed(false);
  rtv::SetApplicationType(APP_TYPE_MAIN);
  IRTV_RecordedOperate* operate = nullptr;
  QDockWidget* dock = rtv::CreateViewer(333, nullptr, RETROVA_MODE_DEFAULT, operate, nullptr);
  // A fatal check, because the next line dereferences the dock.
  ASSERT_NE(dock, nullptr);
  dock->show();
  RunEvents();
  ExpectPaneImages(dock, {"columns-restore", "play", "row-first", "row-previous", "row-next", "row-last", "refresh"},
                   "pane-recorded");
  EXPECT_TRUE(rtv::DestroyViewer(dock));
  // The switch is set outside the pane, so destroying the dock does not restore it.
  Icons_SetDesktopThemeUsed(true);
}

}  // namespace
