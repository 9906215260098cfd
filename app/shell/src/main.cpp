// OrlaMica: the program.
#include <QApplication>

#include "foundation/KeychainKeyStore.h"
#include "icons/OrlaIcons.h"
#include "shell/Application.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Every window without its own icon shows the program's; the desktop entry has the same name.
  QGuiApplication::setWindowIcon(Icons_ProgramIcon());
  QGuiApplication::setDesktopFileName(QStringLiteral("OrlaMica"));
  // Neither the command line nor the environment changes what the program does: it always
  // starts the same way.
  CKeychainKeyStore keychain;
  int code = 0;
  {
    COrlaMicaApp program;
    COrlaMicaOptions options;
    options.plugins = PluginExports_Linked();
    options.systemKeyStore = &keychain;
    if (program.InitInstance(options)) code = app.exec();
    program.ExitInstance();
  }
  return code;
}
