// A second program for the single-instance tests.
//   InstanceProbe check <folder>              prints the check's result and exits with it
//   InstanceProbe hold <folder> <title> <ms>  becomes the first instance, shows a window with
//                                             that title after <ms> and runs until killed
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "shell/SingleInstance.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc < 3) return 64;
  const QString folder = QString::fromLocal8Bit(argv[2]);
  CSingleInstance instance(folder, 4000);
  const QStringList titles{QStringLiteral("OrlaMica"), QStringLiteral("OrlaMica"), QStringLiteral("OrlaMica - 1.0.1.0")};
  if (std::strcmp(argv[1], "check") == 0) {
    const int result = instance.CheckSingleInstance(titles);
    std::printf("%d\n", result);
    std::fflush(stdout);
    return result;
  }
  if (std::strcmp(argv[1], "hold") == 0 && argc >= 5) {
    if (instance.CheckSingleInstance(titles) != SINGLE_INSTANCE_FIRST) return 1;
    QWidget window;
    window.setWindowTitle(QString::fromLocal8Bit(argv[3]));
    std::printf("first\n");
    std::fflush(stdout);
    QTimer::singleShot(std::atoi(argv[4]), &window, [&] { window.show(); });
    return app.exec();
  }
  return 64;
}
