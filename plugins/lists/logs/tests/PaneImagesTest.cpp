#include "PaneHost.h"
#include "PaneImages.h"
#include "interfaces/Journex.h"
#include "journex/DeviceLogsPane.h"

namespace {

TEST(DeviceLogsPaneImages, ButtonsAndPaneShowTheImageSet) {
  Icons_SetDesktopThemeUsed(false);
  jrx::SetApplicationType(APP_TYPE_MAIN);
  IJRX_LogsOperate* operate = nullptr;
  QDockWidget* dock = jrx::CreateViewer(333, nullptr, JOURNEX_MODE_DEFAULT, operate, nullptr);
  ASSERT_NE(dock, nullptr);
  dock->show();
  RunEvents();
  ExpectPaneImages(dock, {"columns-restore", "play", "row-first", "row-previous", "row-next", "row-last", "refresh"},
                   "pane-logs");
  EXPECT_TRUE(jrx::DestroyViewer(dock));
  Icons_SetDesktopThemeUsed(true);
}

}  // namespace
