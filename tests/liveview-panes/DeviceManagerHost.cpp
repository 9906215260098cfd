/*
 * Connects live view panes to a real device manager through plain functions that Install hands to
 * the pane module as its callbacks. The live functions forward to the manager given to SetManager
 * and do nothing or answer zero or false while there is none. The recorded-stream and layout
 * functions are fixed answers, so only live streams work here. MainWindow plays the application's
 * part by building a framed view for each new-file event.
 */
#include "DeviceManagerHost.h"

#include <QEvent>
#include <QVBoxLayout>

namespace lvhost {
namespace {

// Borrowed, not owned. Whoever destroys the manager has to call SetManager with null first, which
// turns the live functions into harmless answers.
CDeviceManager* g_manager = nullptr;

void StreamAdd(const GUID* d, IDeviceOP_Stream_StreamCallback* sink) {
  if (g_manager) g_manager->AddDeviceStreamCallback(d, nullptr, sink);
}
void StreamRemove(const GUID* d, IDeviceOP_Stream_StreamCallback* sink) {
  if (!g_manager) return;
  // A null or GUID_NULL device means every device. The pointer is tested first, so the comparison
  // never reads through null.
  if (d == nullptr || *d == GUID_NULL) {
    g_manager->RemoveStreamCallbackFromAll(sink);
  } else {
    g_manager->RemoveStreamCallback(d, sink);
  }
}
// The test recorders' main stream (profile 0) is small already.
int Profile(int option) { return option < 0 ? 0 : option; }
// A negative option ends up as profile 0, so -1 starts the main stream while 1 stays 1. Only a
// manager result of 1 counts as success; other values become false.
bool LiveStart(const GUID* d, int option, int channel, bool keep) {
  return g_manager && g_manager->StartLiveStream(d, Profile(option), channel, keep) == 1;
}
bool LiveStop(const GUID* d, int, int channel, int) { return g_manager && g_manager->StopLiveStream(d, channel) == 1; }
bool LiveSetProfile(const GUID* d, int profile) {
  return g_manager && g_manager->SetLiveStreamProfile(d, Profile(profile)) == 1;
}
uint32_t LiveVideoMask(const GUID* d) { return g_manager ? g_manager->GetLiveVideoMask(d) : 0; }
uint32_t LiveAudioMask(const GUID* d) { return g_manager ? g_manager->GetLiveAudioMask(d) : 0; }
// The manager writes changed; without a manager it keeps the caller's value.
bool LiveChangeVideoRef(const GUID* d, bool add, int channel, bool* changed) {
  return g_manager && g_manager->AdjustLiveVideoRef(d, add, channel, changed) == 1;
}
bool LiveChangeAudioRef(const GUID* d, bool add, int channel, bool* changed) {
  return g_manager && g_manager->AdjustLiveAudioRef(d, add, channel, changed) == 1;
}
bool LiveUpdateVideoRef(const GUID* d, bool add, int channel, bool check, uint32_t mask) {
  return g_manager && g_manager->ApplyLiveVideoRef(d, add, channel, check, mask) == 1;
}
bool LiveUpdateAudioRef(const GUID* d, bool add, int channel, bool check, uint32_t mask) {
  return g_manager && g_manager->ApplyLiveAudioRef(d, add, channel, check, mask) == 1;
}
bool LiveApplyMasks(const GUID* d, bool check, uint32_t v, uint32_t a) {
  return g_manager && g_manager->ReapplyLiveChannelMask(d, check, v, a) == 1;
}
// Opening a recorded stream fails in a defined way: the id is GUID_NULL and created, which may be
// null, is set to false.
void RecOpen(GUID* result, const GUID*, double, int, double, int, int, bool* created) {
  *result = GUID_NULL;
  if (created) *created = false;
}
void RecRemove(const GUID*, const GUID*, bool) {}
void RecOpenAndStart(GUID* result, const GUID*, int, int, double, int, double, int, int) { *result = GUID_NULL; }
bool RecStart(const GUID*, const GUID*, int, bool) { return false; }
void RecClose(const GUID*, const GUID*, int, IDeviceOP_Stream_StreamCallback*) {}
bool RecSetProfile(const GUID*, const GUID*, int) { return false; }
uint32_t RecMask(const GUID*, const GUID*) { return 0; }
bool RecChangeRef(const GUID*, const GUID*, bool, int, bool*) { return false; }
bool RecUpdateRef(const GUID*, const GUID*, bool, int, bool, uint32_t) { return false; }
bool RecApplyMasks(const GUID*, const GUID*, bool, uint32_t, uint32_t) { return false; }
void RequestClose(EM_LayoutOP_PaneKind, QWidget*) {}
int ProfileSelect(int, int) { return 0; }
// Answers that no pane was found and leaves both output pointers as they were.
bool PaneFind(EM_LayoutOP_PaneType, const GUID*, double, int, QWidget**, QWidget**) { return false; }
void FloatingPane(QWidget*) {}

}  // namespace

void SetManager(CDeviceManager* manager) { g_manager = manager; }

// The callbacks are matched by position, and several share a signature, such as the video and
// audio variants, so the compiler would not notice two of them swapped. RecMask, RecChangeRef and
// RecUpdateRef each fill two neighbouring slots.
void Install(IMOS_StreamOperate* op, const char16_t* bufferFolder) {
  op->SetStreamCallbacks(&StreamAdd, &StreamRemove, &LiveStart, &LiveStop, &LiveSetProfile, &LiveVideoMask,
                         &LiveAudioMask, &LiveChangeVideoRef, &LiveChangeAudioRef, &LiveUpdateVideoRef,
                         &LiveUpdateAudioRef, &LiveApplyMasks, &RecOpen, &RecRemove, &RecOpenAndStart, &RecStart,
                         &RecClose, &RecSetProfile, &RecMask, &RecMask, &RecChangeRef, &RecChangeRef,
                         &RecUpdateRef, &RecUpdateRef, &RecApplyMasks);
  op->SetLayoutCallbacks(&RequestClose, &ProfileSelect);
  op->SetPaneCallbacks(&PaneFind, &FloatingPane, &FloatingPane);
  // The folder decides the switch: null passes 0, any folder passes 1.
  op->SetStreamBuffer(bufferFolder != nullptr ? 1 : 0, bufferFolder);
}

bool MainWindow::event(QEvent* e) {
  if (e->type() != static_cast<QEvent::Type>(MOS_EVENT_FILE_NEW)) return QWidget::event(e);
  // The window is the frame's parent, so Qt deletes the frame and the view inside it together with
  // the window.
  auto* frame = new QWidget(this);
  frame->setGeometry(0, 0, 320, 260);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mos::GetRuntimeClass(PANE_KIND_FIXED, false)->createView(frame));
  frames.push_back(frame);
  frame->show();
  // True tells Qt that the event was handled.
  return true;
}

}  // namespace lvhost
