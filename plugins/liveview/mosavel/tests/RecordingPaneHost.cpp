/*
 * Plays the live view's host for the tests through plain functions that Install hands to the
 * stream operation. As these functions get no context pointer, they share one State: they append
 * text lines to its log, step its reference counts and answer with the results a test has put
 * there. A test sets up and reads that state through Host, and queries it with Calls, Video and
 * Audio. Reset brings back the defaults, so one test's log and counts do not leak into the next.
 * The main window works apart from this state and builds a new fixed view when it receives the
 * new-file event.
 */
#include "RecordingPaneHost.h"

#include <QEvent>
#include <QVBoxLayout>

#include <cstring>

namespace paneHost {
namespace {

// One instance serves every callback. It has no lock, so callbacks and test code must use it from
// one thread at a time.
State g_state;

void Log(std::string line) { g_state.log.push_back(std::move(line)); }

// Only Data1 identifies a GUID here, so two that differ elsewhere count as the same. Null becomes
// 0, which is also the stream number of live video.
uint32_t Id(const GUID* g) { return g != nullptr ? g->Data1 : 0; }
std::string Ch(int channel) { return std::to_string(channel); }

// Adds or drops one reference. A first use creates the entry at 0, and a drop at 0 stays at 0, so
// a surplus release shows up in the log but not in the counts.
void Step(std::map<Key, int>& m, const GUID* d, const GUID* s, int channel, bool add) {
  int& n = m[Key{Id(d), Id(s), channel}];
  if (add) {
    ++n;
  } else if (n > 0) {
    --n;
  }
}

// Sets bit c for each channel c with a positive count; channels 0 and 2 give 0x5. The range check
// comes before the shift because shifting by -1 or by 32 is undefined.
uint32_t Mask(const std::map<Key, int>& m, const GUID* d, const GUID* s) {
  uint32_t mask = 0;
  for (const auto& [k, n] : m) {
    if (std::get<0>(k) == Id(d) && std::get<1>(k) == Id(s) && n > 0 && std::get<2>(k) >= 0 && std::get<2>(k) < 32)
      mask |= 1u << std::get<2>(k);
  }
  return mask;
}

// The set keeps a repeated add of the same device and sink once, while the log gets a line for
// both calls.
void StreamAdd(const GUID* d, IDeviceOP_Stream_StreamCallback* sink) {
  Log("add " + Name(d));
  g_state.subscribed.insert({Id(d), sink});
}
// A null device, or one whose Data1 is 0, removes the sink from all devices; otherwise just the
// matching pair goes.
void StreamRemove(const GUID* d, IDeviceOP_Stream_StreamCallback* sink) {
  Log("remove " + Name(d));
  for (auto it = g_state.subscribed.begin(); it != g_state.subscribed.end();) {
    if (it->second == sink && (Id(d) == 0 || it->first == Id(d))) {
      // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
      it = g_state.subscribed.erase(it);
    } else {
      ++it;
    }
  }
}
// The call is logged before the result is checked, so a refused start is visible in the log yet
// counts nothing. Channel -1 stands for the whole device and adds one reference to each channel
// below deviceChannels.
bool LiveStart(const GUID* d, int option, int channel, bool keep) {
  Log("start " + Name(d) + ":" + Ch(channel) + " option " + std::to_string(option) + (keep ? " keep" : ""));
  if (!g_state.liveStartResult) return false;
  if (channel == -1) {
    for (int c = 0; c < g_state.deviceChannels; ++c) Step(g_state.video, d, nullptr, c, true);
  } else {
    Step(g_state.video, d, nullptr, channel, true);
  }
  return true;
}
bool LiveStop(const GUID* d, int, int channel, int) {
  Log("stop " + Name(d) + ":" + Ch(channel));
  if (channel == -1) {
    // Walks all 32 mask channels rather than deviceChannels, so it still works if a test changed
    // that number after the start. It drops one reference per channel: a count of 2 becomes 1.
    for (int c = 0; c < 32; ++c) Step(g_state.video, d, nullptr, c, false);
  } else {
    Step(g_state.video, d, nullptr, channel, false);
  }
  return true;
}
bool LiveSetProfile(const GUID* d, int profile) {
  Log("profile " + Name(d) + " " + std::to_string(profile));
  return true;
}
uint32_t LiveGetVideoMask(const GUID* d) { return Mask(g_state.video, d, nullptr); }
uint32_t LiveGetAudioMask(const GUID* d) { return Mask(g_state.audio, d, nullptr); }
// The bool pointer is left unwritten, so a caller that reads it must have set it beforehand.
bool LiveChangeVideoRef(const GUID* d, bool add, int channel, bool*) {
  Log(std::string("video ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.video, d, nullptr, channel, add);
  return true;
}
bool LiveChangeAudioRef(const GUID* d, bool add, int channel, bool*) {
  Log(std::string("audio ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.audio, d, nullptr, channel, add);
  return true;
}
// Counts exactly like the change call but logs under its own word, so Calls("video") does not pick
// these lines up.
bool LiveUpdateVideoRef(const GUID* d, bool add, int channel, bool, uint32_t) {
  Log(std::string("uvideo ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.video, d, nullptr, channel, add);
  return true;
}
bool LiveUpdateAudioRef(const GUID* d, bool add, int channel, bool, uint32_t) {
  Log(std::string("uaudio ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.audio, d, nullptr, channel, add);
  return true;
}
// Writes both masks to the log in decimal and leaves the reference counts as they are.
bool LiveApplyMasks(const GUID* d, bool, uint32_t v, uint32_t a) {
  Log("apply " + Name(d) + " " + std::to_string(v) + " " + std::to_string(a));
  return true;
}
void RecOpen(GUID* result, const GUID* d, double, int, double, int, int, bool* created) {
  Log("ropen " + Name(d));
  *result = g_state.recordedStream;
  // The flag is optional, unlike the result, which is written without a null check.
  if (created != nullptr) *created = g_state.recordedCreated;
}
void RecRemove(const GUID* d, const GUID* s, bool) { Log("rremove " + Name(d) + "/" + Name(s)); }
// Answers with the same stream as RecOpen. The channel appears in the log but gets no reference.
void RecOpenAndStart(GUID* result, const GUID* d, int, int channel, double, int, double, int, int) {
  Log("ropenstart " + Name(d) + ":" + Ch(channel));
  *result = g_state.recordedStream;
}
bool RecStart(const GUID* d, const GUID* s, int, bool) {
  Log("rstart " + Name(d) + "/" + Name(s));
  return g_state.recordedStartResult;
}
void RecClose(const GUID* d, const GUID* s, int channel, IDeviceOP_Stream_StreamCallback*) {
  Log("rclose " + Name(d) + "/" + Name(s) + ":" + Ch(channel));
}
bool RecSetProfile(const GUID* d, const GUID* s, int profile) {
  Log("rprofile " + Name(d) + "/" + Name(s) + " " + std::to_string(profile));
  return true;
}
uint32_t RecGetVideoMask(const GUID* d, const GUID* s) { return Mask(g_state.video, d, s); }
uint32_t RecGetAudioMask(const GUID* d, const GUID* s) { return Mask(g_state.audio, d, s); }
// The stream is part of the key, so recorded and live references to the same channel are counted
// apart. The log line names only device and channel.
bool RecChangeVideoRef(const GUID* d, const GUID* s, bool add, int channel, bool*) {
  Log(std::string("rvideo ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.video, d, s, channel, add);
  return true;
}
bool RecChangeAudioRef(const GUID* d, const GUID* s, bool add, int channel, bool*) {
  Log(std::string("raudio ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.audio, d, s, channel, add);
  return true;
}
bool RecUpdateVideoRef(const GUID* d, const GUID* s, bool add, int channel, bool, uint32_t) {
  Step(g_state.video, d, s, channel, add);
  return true;
}
bool RecUpdateAudioRef(const GUID* d, const GUID* s, bool add, int channel, bool, uint32_t) {
  Log(std::string("ruaudio ") + (add ? "+" : "-") + Name(d) + ":" + Ch(channel));
  Step(g_state.audio, d, s, channel, add);
  return true;
}
bool RecApplyMasks(const GUID* d, const GUID* s, bool, uint32_t v, uint32_t a) {
  Log("rapply " + Name(d) + "/" + Name(s) + " " + std::to_string(v) + " " + std::to_string(a));
  return true;
}
void RequestClose(EM_LayoutOP_PaneKind kind, QWidget*) { Log("close " + std::to_string(kind)); }
// Packs both arguments into one number so a test can see their order: previous 2 and current 3
// give 23.
int ProfileSelect(int previous, int current) { return previous * 10 + current; }
bool PaneFind(EM_LayoutOP_PaneType type, const GUID* identity, double, int, QWidget** fixed, QWidget** floating) {
  Log("find " + std::to_string(type) + " " + Name(identity));
  // On failure neither output pointer is touched.
  if (!g_state.paneFindResult) return false;
  *fixed = g_state.foundFixed;
  *floating = g_state.foundFloating;
  return true;
}
void FloatingCreated(QWidget*) { Log("floating created"); }
void FloatingRegister(QWidget*) { Log("floating register"); }
bool LabelRequest(int, const GUID*, const char16_t*, int) { return true; }
// The line starts with "labeldelete" whatever the operation is; the first number after it tells
// which one was asked for.
bool LabelChannelRequest(int op, const GUID* label, int position, const GUID* device, int channel, const char16_t*,
                         int flags) {
  Log("labeldelete " + std::to_string(op) + " " + Name(label) + " " + std::to_string(position) + " " +
      Name(device) + ":" + Ch(channel) + " " + std::to_string(flags));
  return true;
}
bool LabelChannelMove(const GUID* label, int position, const GUID* device, int channel, int other) {
  Log("labelmove " + Name(label) + " " + std::to_string(position) + " " + Name(device) + ":" + Ch(channel) + " " +
      std::to_string(other));
  return true;
}
std::string Camera(const GUID* d, int channel) { return Name(d) + ":" + Ch(channel); }
// Every camera gets the same mask, so a test has to change ptzMask before the query it is meant
// for.
uint32_t PtzCaps(const GUID* d, const char16_t*, int, int channel, int kind) {
  Log("ptzcaps " + Camera(d, channel) + " " + std::to_string(kind));
  return g_state.ptzMask;
}
// Fills a slot that must have a function of this type; it refuses and leaves no trace in the log.
bool PtzReserved1(const GUID*, const char16_t*, int, int, int, int, int, int, int) { return false; }
void PtzStop(const GUID* d, const char16_t*, int, int channel) { Log("ptzstop " + Camera(d, channel)); }
void PtzMove(const GUID* d, const char16_t*, int, int channel, int mode, int direction, float speed, int) {
  Log("ptzmove " + Camera(d, channel) + " " + std::to_string(mode) + " " + std::to_string(direction) + " " +
      std::to_string(static_cast<int>(speed * 10)));
}
bool PtzReserved4(const GUID*, const char16_t*, int, int, int, int) { return false; }
void PtzGoHome(const GUID* d, const char16_t*, int, int channel) { Log("ptzhome " + Camera(d, channel)); }
bool PtzReserved7(const GUID*, const char16_t*, int, int, int, int, int) { return false; }
void PtzLens(const GUID* d, const char16_t*, int, int channel, int command, int direction, float speed, int) {
  Log("ptzlens " + Camera(d, channel) + " " + std::to_string(command) + " " + std::to_string(direction) + " " +
      std::to_string(static_cast<int>(speed * 10)));
}
// Copies at most `capacity` entries but returns the full number, so a caller can ask with null
// first and then size its buffer. With two presets and room for one, it copies one and returns 2.
int PtzGetPresets(const GUID*, const char16_t*, int, int, CPTZPresetData* presets, int capacity) {
  const int n = static_cast<int>(g_state.presets.size());
  if (presets != nullptr) {
    for (int i = 0; i < n && i < capacity; ++i) presets[i] = g_state.presets[static_cast<size_t>(i)];
  }
  return n;
}
bool PtzSetPreset(const GUID* d, const char16_t*, int, int channel, const CPTZPresetData* preset) {
  // The brackets make an empty name visible, as in "ptzsetpreset 1:2 3 []".
  Log("ptzsetpreset " + Camera(d, channel) + " " + std::to_string(preset->m_number) + " [" + preset->m_name + "]");
  return true;
}
void PtzGoPreset(const GUID* d, const char16_t*, int, int channel, int preset) {
  Log("ptzgopreset " + Camera(d, channel) + " " + std::to_string(preset));
}

}  // namespace

State& Host() { return g_state; }

// Assigns in place, so a reference obtained from Host stays valid and sees the defaults
// afterwards.
void Reset() { g_state = State(); }

std::string Name(const GUID* g) { return std::to_string(Id(g)); }

// Guid(0) is all zeros and therefore counts the same as a null pointer in the keys and the log.
GUID Guid(uint32_t n) {
  GUID g{};
  g.Data1 = n;
  return g;
}

int Video(uint32_t device, int channel, uint32_t stream) {
  // Looks up with find because the index operator would insert an entry just by reading; an
  // unknown channel reads as 0.
  auto it = g_state.video.find(Key{device, stream, channel});
  return it == g_state.video.end() ? 0 : it->second;
}
int Audio(uint32_t device, int channel, uint32_t stream) {
  auto it = g_state.audio.find(Key{device, stream, channel});
  return it == g_state.audio.end() ? 0 : it->second;
}

// The space after the prefix forces a whole-word match: "video" finds "video +1:2" but not "uvideo
// +1:2", and "ptz" finds nothing. The lines are copies, so clearing the log later does not affect
// them.
std::vector<std::string> Calls(const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& line : g_state.log) {
    if (line.compare(0, prefix.size() + 1, prefix + " ") == 0) out.push_back(line);
  }
  return out;
}

void Install(IMOS_StreamOperate* op) {
  op->SetProfileCallbacks(nullptr, nullptr);
  op->SetDataFileCallbacks(nullptr, nullptr);
  op->SetLabelCallbacks(&LabelRequest, &LabelChannelRequest, &LabelChannelMove);
  // The arguments are matched by position. Several share a type, such as the video and audio
  // change calls, so exchanging two of them would still compile.
  op->SetStreamCallbacks(&StreamAdd, &StreamRemove, &LiveStart, &LiveStop, &LiveSetProfile, &LiveGetVideoMask,
                         &LiveGetAudioMask, &LiveChangeVideoRef, &LiveChangeAudioRef, &LiveUpdateVideoRef,
                         &LiveUpdateAudioRef, &LiveApplyMasks, &RecOpen, &RecRemove, &RecOpenAndStart, &RecStart,
                         &RecClose, &RecSetProfile, &RecGetVideoMask, &RecGetAudioMask, &RecChangeVideoRef,
                         &RecChangeAudioRef, &RecUpdateVideoRef, &RecUpdateAudioRef, &RecApplyMasks);
  op->SetLayoutCallbacks(&RequestClose, &ProfileSelect);
  op->SetPaneCallbacks(&PaneFind, &FloatingCreated, &FloatingRegister);
  op->SetPTZCapabilityCallback(&PtzCaps);
  op->SetPTZMoveCallbacks(&PtzReserved1, &PtzStop, &PtzMove);
  // Two slots of the same type share one refusing function.
  op->SetPTZHomeCallbacks(&PtzReserved4, &PtzReserved4, &PtzGoHome);
  op->SetPTZLensCallbacks(&PtzReserved7, &PtzLens);
  op->SetPTZPresetCallbacks(&PtzGetPresets, &PtzSetPreset, &PtzGoPreset);
  op->SetStreamBuffer(0, nullptr);
}

bool MainWindow::event(QEvent* e) {
  if (e->type() == static_cast<QEvent::Type>(MOS_EVENT_FILE_NEW)) {
    // Returning false without building anything tells the sender that no pane was made.
    if (refuse) return false;
    // The window is the frame's parent and deletes it; `frames` holds plain pointers for the tests
    // to look at.
    auto* frame = new QWidget(this);
    frame->resize(400, 300);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = mos::GetRuntimeClass(PANE_KIND_FIXED, false)->createView(frame);
    layout->addWidget(view);
    frames.push_back(frame);
    frame->show();
    return true;
  }
  return QWidget::event(e);
}

}  // namespace paneHost
