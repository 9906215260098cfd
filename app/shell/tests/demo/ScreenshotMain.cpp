// orla_screenshot [--pinned] READY DONE [INSTANCE_FOLDER]: the program as scripts/screenshot
// drives it (--pinned: with the device pane docked by its pin).
// The same start-up as OrlaMica with the demo driver on top: once every listed recorder is
// connected it opens a live pane, writes READY when its cells show video, and closes the
// program (answering the quit prompt itself) once DONE exists. Not shipped.
#include <QApplication>
#include <QToolButton>

#include <cstdio>
#include <memory>

#include "foundation/KeychainKeyStore.h"
#include "shell/Application.h"
#include "shell/AutoHideStrip.h"
#include "shell/MainFrame.h"
#include "shell/testing/DemoDriver.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList args = QApplication::arguments();
  const bool pinned = args.size() > 1 && args[1] == QStringLiteral("--pinned");
  if (pinned) args.removeAt(1);
  if (args.size() < 3 || args.size() > 4) {
    std::fprintf(stderr, "usage: orla_screenshot [--pinned] READY_FILE DONE_FILE [INSTANCE_FOLDER]\n");
    return 64;
  }
  CKeychainKeyStore keychain;
  int code = 0;
  {
    COrlaMicaApp program;
    COrlaMicaOptions options;
    options.plugins = PluginExports_Linked();
    options.systemKeyStore = &keychain;
    CDemoDriver::AutoPrompt autoPrompt;
    options.prompt = &autoPrompt;
    // Its own single-instance folder: a program the operator runs meanwhile is not disturbed.
    if (args.size() == 4) options.instanceFolder = args[3];
    if (program.InitInstance(options)) {
      CMainFrame* frame = program.MainFrame();
      if (pinned) {
        if (QToolButton* pin = frame->AutoHideStrip()->PinOf(frame->DockPane(ID_TOOLBAR_VIEW_DEVICE))) pin->click();
      }
      CDemoDriver demo(frame, args[1], args[2]);
      code = app.exec();
    }
    program.ExitInstance();
  }
  return code;
}
