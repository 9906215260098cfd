// OrlaMica: the program.
#include <QApplication>

#include "foundation/KeychainKeyStore.h"
#include "shell/Application.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The command line is not read: the program always starts the same way.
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
