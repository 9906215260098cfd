// OrlaMica: the program.
#include <QApplication>

#include <memory>

#include "foundation/KeychainKeyStore.h"
#include "icons/OrlaIcons.h"
#include "shell/Application.h"
#include "shell/DemoDriver.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Every window without its own icon shows the program's; the desktop entry has the same name.
  QGuiApplication::setWindowIcon(Icons_ProgramIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("OrlaMica"));
  // The command line is not read: the program always starts the same way.
  CKeychainKeyStore keychain;
  int code = 0;
  {
    COrlaMicaApp program;
    COrlaMicaOptions options;
    options.plugins = PluginExports_Linked();
    options.systemKeyStore = &keychain;
    // scripts/screenshot drives the program through these two files.
    const QString ready = qEnvironmentVariable("ORLA_DEMO_READY_FILE");
    const QString done = qEnvironmentVariable("ORLA_DEMO_DONE_FILE");
    CDemoDriver::AutoPrompt autoPrompt;
    if (!ready.isEmpty()) options.prompt = &autoPrompt;
    if (program.InitInstance(options)) {
      std::unique_ptr<CDemoDriver> demo;
      if (!ready.isEmpty()) demo = std::make_unique<CDemoDriver>(program.MainFrame(), ready, done);
      code = app.exec();
    }
    program.ExitInstance();
  }
  return code;
}
