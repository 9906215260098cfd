#pragma once

// A small host for the live view: its stream callbacks go to a real device manager, the
// recorded, PTZ and pane callbacks answer "nothing", and a main window makes fixed panes
// through the plug-in's pane factory.

#include <QWidget>

#include <vector>

#include "device/DeviceManager.h"
#include "interfaces/Mosavel.h"

namespace lvhost {

// The manager the callbacks forward to (null: every callback answers its failure value).
void SetManager(CDeviceManager* manager);
// Registers every callback of slots 1 to 12, with buffer mode in `bufferFolder` when given.
void Install(IMOS_StreamOperate* operation, const char16_t* bufferFolder);

class MainWindow : public QWidget {
 public:
  std::vector<QWidget*> frames;

 protected:
  bool event(QEvent* e) override;
};

}  // namespace lvhost
