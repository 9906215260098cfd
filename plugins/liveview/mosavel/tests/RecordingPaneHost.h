#pragma once

// A host stand-in for the live view: plain callbacks (no context pointer, as the host's are)
// that record every call in order into one process-wide log, keep reference counts per
// (device, stream, channel) that never go below 0, and answer as each test sets them. Also a
// main window that answers the new-fixed-pane request through the kind-1 factory.

#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "interfaces/Mosavel.h"

class IDeviceOP_Stream_StreamCallback;

namespace paneHost {

using Key = std::tuple<uint32_t, uint32_t, int>;  // device, stream (Data1; 0 = live), channel

struct State {
  std::vector<std::string> log;
  std::map<Key, int> video;
  std::map<Key, int> audio;
  std::set<std::pair<uint32_t, IDeviceOP_Stream_StreamCallback*>> subscribed;
  int deviceChannels = 8;  // what a whole-device start counts
  bool liveStartResult = true;
  GUID recordedStream{};   // what Open and OpenAndStart answer
  bool recordedCreated = true;
  bool recordedStartResult = true;
  bool paneFindResult = false;
  QWidget* foundFixed = nullptr;
  QWidget* foundFloating = nullptr;
  uint32_t ptzMask = 0x1FFD;
  std::vector<CPTZPresetData> presets;
};

State& Host();
void Reset();
// Registers every callback of slots 1 to 12 on the operation.
void Install(IMOS_StreamOperate* operation);
// The log lines that start with `prefix` followed by a space.
std::vector<std::string> Calls(const std::string& prefix);
std::string Name(const GUID* g);
int Video(uint32_t device, int channel, uint32_t stream = 0);
int Audio(uint32_t device, int channel, uint32_t stream = 0);
GUID Guid(uint32_t n);

// The main window: answers MOS_EVENT_FILE_NEW with a child frame holding a new fixed view
// (unless refusing).
class MainWindow : public QWidget {
 public:
  bool refuse = false;
  std::vector<QWidget*> frames;

 protected:
  bool event(QEvent* e) override;
};

}  // namespace paneHost
