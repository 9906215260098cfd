/*
 * Gives stream and data-list tests a simulated recorder, a connected device and listeners whose
 * reports can be waited for. A test starts a recorder, adds it to a manager and drives reconnect
 * passes from its own thread. From then on, callbacks turn their arguments into owned records,
 * append them under the listener's mutex and notify its condition variable. Waits evaluate a
 * test's predicate over that same list under the same mutex, so a predicate must not call back
 * into the listener that runs it.
 */
#include "StreamsTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "linkvane/Linkvane.h"

namespace streamstest {

CPinFolder::CPinFolder() {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string and
  // holds the real folder name only after the call.
  std::string pattern = (std::filesystem::temp_directory_path() / "orla-streams-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  m_path = pattern;
  linkvane::Peer::SetPinFolder(m_path);
}

CPinFolder::~CPinFolder() {
  // The error_code overload reports a failed removal through its argument, which keeps file system
  // errors from being thrown out of a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(m_path, ignored);
}

std::unique_ptr<recordersim::SimRecorder> StartSim(int channels, double playbackSpeed, int serial) {
  recordersim::RecorderConfig config;
  config.channels = channels;
  config.serial = serial;
  config.mainStream = {160, 96};
  config.subStream = {96, 64};
  config.playbackSpeed = playbackSpeed;
  config.now = 1765000000;
  auto sim = std::make_unique<recordersim::SimRecorder>(config);
  std::string error;
  if (!sim->Start(&error)) throw std::runtime_error("recorder simulator did not start: " + error);
  return sim;
}

// The bound is checked only between passes, so one long pass can overrun it. With a zero bound no
// pass runs and the answer is just the current state.
bool ConnectWithin(CDeviceManager& manager, const GUID& device, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    if (manager.IsDeviceConnected(&device)) return true;
    manager.ReconnectPass(0);
  }
  // Catches a connection made by a last pass that ended after the deadline.
  return manager.IsDeviceConnected(&device);
}

// GUID_NULL stands for both a refused add and a connection that did not come up in time. In the
// second case the device is not removed from the manager here.
GUID AddConnected(CDeviceManager& manager, const recordersim::SimRecorder& sim, std::chrono::milliseconds bound) {
  auto* device = new CDevice(sim.Config().address, sim.Port(), "sim", sim.Config().account, sim.Config().password, 1);
  const GUID guid = manager.AddDevice(device, true, 0);
  if (guid == GUID_NULL || !ConnectWithin(manager, guid, bound)) return GUID_NULL;
  return guid;
}

// ---- sink ----

int CCountingSink::AcceptStream(EM_StreamOP_StreamKind kind, const GUID*) {
  if (m_removed) ++m_afterRemoval;
  // One bit per kind, so repeated questions change nothing: kind 3 sets 1 << 3 = 8, and kinds 0
  // and 3 together give 9.
  m_kinds |= 1u << static_cast<unsigned>(kind);
  // UINT64_MAX means not asked yet, so only the first question draws a number. With the shared
  // counter at 5, this sink keeps 5 and the next sink gets 6.
  if (m_sequence != nullptr && m_firstAsked.load() == UINT64_MAX) m_firstAsked = (*m_sequence)++;
  ++m_asked;
  return m_accept ? 1 : 0;
}

void CCountingSink::Keep(CFrame frame) {
  std::lock_guard lock(m_mutex);
  // Frames beyond 20000 are dropped to limit memory, while the video and audio counters go on
  // rising.
  if (m_frames.size() < 20000) m_frames.push_back(std::move(frame));
  m_changed.notify_all();
}

void CCountingSink::OnVideoFrame(const GUID* stream, const GUID* device, const char* address, int port,
                                 const char* alias, int channel, COleDateTime time, int videoType, int width,
                                 int height, const uint8_t*, int length, uint64_t) {
  Arrived(true, stream, device, address, port, alias, channel, time, videoType, width, height, length);
}

void CCountingSink::OnAudioFrame(const GUID* stream, const GUID* device, const char* address, int port,
                                 const char* alias, int channel, COleDateTime time, int audioType, const uint8_t*,
                                 int length, uint64_t) {
  Arrived(false, stream, device, address, port, alias, channel, time, audioType, 0, 0, length);
}

void CCountingSink::Arrived(bool video, const GUID* stream, const GUID* device, const char* address, int port,
                            const char* alias, int channel, COleDateTime time, int type, int width, int height,
                            int length) {
  if (m_removed) ++m_afterRemoval;
  // Counted before the keep check, so a sink that keeps nothing still has correct totals, though
  // its frame list stays empty and waits over it see no frames.
  ++(video ? m_video : m_audio);
  if (!m_keep) return;
  CFrame frame;
  frame.video = video;
  // A null stream identity marks live data; any other marks a recording. Audio with a non-null
  // identity thus becomes STREAM_KIND_RECORDED_AUDIO.
  const bool live = *stream == GUID_NULL;
  frame.kind = video ? (live ? STREAM_KIND_LIVE_VIDEO : STREAM_KIND_RECORDED_VIDEO)
                     : (live ? STREAM_KIND_LIVE_AUDIO : STREAM_KIND_RECORDED_AUDIO);
  frame.stream = *stream;
  frame.device = *device;
  // A std::string must not be built from a null pointer, so null text is kept as empty.
  frame.address = address ? address : "";
  frame.port = port;
  frame.alias = alias ? alias : "";
  frame.channel = channel;
  frame.time = time;
  frame.type = type;
  frame.width = width;
  frame.height = height;
  frame.length = length;
  Keep(std::move(frame));
}

std::vector<CFrame> CCountingSink::Frames() {
  std::lock_guard lock(m_mutex);
  return m_frames;
}

// Empties only the kept frames; the totals, the kinds asked and the first-asked number stay.
void CCountingSink::Clear() {
  std::lock_guard lock(m_mutex);
  m_frames.clear();
}

int CCountingSink::Count(const std::function<bool(const CFrame&)>& match) {
  std::lock_guard lock(m_mutex);
  int n = 0;
  for (const CFrame& frame : m_frames) n += match(frame) ? 1 : 0;
  return n;
}

bool CCountingSink::WaitFor(const std::function<bool(const std::vector<CFrame>&)>& done,
                            std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  // The predicate is tried before sleeping, so frames that arrived earlier count too. On timeout
  // its final value is the answer.
  return m_changed.wait_for(lock, bound, [&] { return done(m_frames); });
}

bool CCountingSink::WaitForCount(const std::function<bool(const CFrame&)>& match, int count,
                                 std::chrono::milliseconds bound) {
  // Counts inside the predicate instead of calling Count, which would lock the mutex already held
  // here. Every wake recounts the whole list, so frames kept before the call are included.
  return WaitFor(
      [&](const std::vector<CFrame>& frames) {
        int n = 0;
        for (const CFrame& frame : frames) n += match(frame) ? 1 : 0;
        return n >= count;
      },
      bound);
}

// ---- stream status ----

void CStreamStatusRecorder::Record(CStreamReport report) {
  std::lock_guard lock(m_mutex);
  m_reports.push_back(std::move(report));
  m_changed.notify_all();
}

void CStreamStatusRecorder::OnDeviceStreamError(const GUID* device, const char*, int, const char*,
                                                const char* message) {
  Record(CStreamReport{"error", *device, 0, message ? message : ""});
}

void CStreamStatusRecorder::OnDeviceStreamProgress(const GUID* device, const char*, int, const char*,
                                                   int percentage) {
  Record(CStreamReport{"progress", *device, percentage, ""});
}

void CStreamStatusRecorder::OnDeviceStreamCompleted(const GUID* device, const char*, int, const char*,
                                                    bool terminated) {
  // The flag travels in the numeric field: 1 for a terminated stream, 0 otherwise.
  Record(CStreamReport{"completed", *device, terminated ? 1 : 0, ""});
}

std::vector<CStreamReport> CStreamStatusRecorder::Reports() {
  std::lock_guard lock(m_mutex);
  return m_reports;
}

bool CStreamStatusRecorder::WaitFor(const std::function<bool(const std::vector<CStreamReport>&)>& done,
                                    std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, bound, [&] { return done(m_reports); });
}

// ---- data lists ----

void CDataRecorder::Record(CDataReport report) {
  std::lock_guard lock(m_mutex);
  m_reports.push_back(std::move(report));
  m_changed.notify_all();
}

void CDataRecorder::OnDeviceDataError(const GUID* device, const char*, int, const char*, const char* message) {
  CDataReport report;
  report.kind = "error";
  report.device = *device;
  report.text = message ? message : "";
  Record(report);
}

void CDataRecorder::OnDeviceDataStatus(const GUID* device, const char*, int, const char*, int status) {
  // Runs before Record takes the mutex, so the hook may call Reports or Count. A thread waiting
  // for this status wakes only after the hook has returned.
  if (onStatus) onStatus(status);
  CDataReport report;
  report.kind = "status";
  report.device = *device;
  report.status = status;
  Record(report);
}

void CDataRecorder::OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) {
  CDataReport report;
  report.kind = "log";
  report.device = *device;
  report.first = time;
  report.type = type;
  report.channel = channel;
  report.playable = playable;
  Record(report);
}

void CDataRecorder::OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) {
  CDataReport report;
  report.kind = "recorded";
  report.device = *device;
  report.first = begin;
  report.second = end;
  Record(report);
}

std::vector<CDataReport> CDataRecorder::Reports() {
  std::lock_guard lock(m_mutex);
  return m_reports;
}

int CDataRecorder::Count(const std::string& kind, int status) {
  std::lock_guard lock(m_mutex);
  int n = 0;
  for (const CDataReport& report : m_reports) {
    // A negative status matches any report of the kind. Kinds other than "status" keep the default
    // 0, so asking for "log" with status 0 counts all log reports.
    if (report.kind == kind && (status < 0 || report.status == status)) ++n;
  }
  return n;
}

bool CDataRecorder::WaitFor(const std::function<bool(const std::vector<CDataReport>&)>& done,
                            std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, bound, [&] { return done(m_reports); });
}

// ---- flag ----

void CFlag::Set() {
  std::lock_guard lock(m_mutex);
  // Changed under the mutex so that a waiter between its check and its sleep cannot miss the
  // notification. Nothing clears the flag, so later waits return at once.
  m_set = true;
  m_cv.notify_all();
}

bool CFlag::WaitFor(std::chrono::milliseconds bound) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, bound, [&] { return m_set; });
}

bool CFlag::IsSet() {
  std::lock_guard lock(m_mutex);
  return m_set;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock, so it runs at least once even with a zero bound, and
  // once more after the last sleep.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace streamstest
