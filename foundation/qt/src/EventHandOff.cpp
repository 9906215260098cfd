#include "foundation/qt/EventHandOff.h"

#if defined(__SANITIZE_THREAD__)
#include <QEvent>
#include <QPointer>

namespace {

class CHandOffReceiver : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent*) override {
    EventHandOff_Receive();
    return false;
  }
};

void InstallHandOffFilter() {
  static QPointer<QObject> installed;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || installed) return;
  installed = new CHandOffReceiver(app);
  app->installEventFilter(installed);
}

}  // namespace

// Every application object gets the filter as it is made, test programs' own included. The
// anchor is what the library's users name at link time, so this file is always linked in.
Q_COREAPP_STARTUP_FUNCTION(InstallHandOffFilter)
extern "C" void OrlaEventHandOff_Anchor() {}
#endif
