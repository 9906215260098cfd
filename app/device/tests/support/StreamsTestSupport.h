#pragma once

// Test doubles for the stream and data-list reports: a frame sink that counts and keeps what it
// was given, a stream-status recorder and a data-list recorder, each with bounded waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceManager.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/DeviceStream.h"
#include "recordersim/RecorderSim.h"

namespace streamstest {

using namespace std::chrono_literals;

// A private folder for the SDK's pinned certificates, removed at the end.
class CPinFolder {
 public:
  CPinFolder();
  ~CPinFolder();

 private:
  std::string m_path;
};

// A simulated recorder with small pictures on an ephemeral port, already serving.
std::unique_ptr<recordersim::SimRecorder> StartSim(int channels, double playbackSpeed = 1.0, int serial = 0);

// Adds a device for the recorder and runs reconnect steps until it is connected.
GUID AddConnected(CDeviceManager& manager, const recordersim::SimRecorder& sim, std::chrono::milliseconds bound = 15s);
// Runs reconnect steps until the device is connected.
bool ConnectWithin(CDeviceManager& manager, const GUID& device, std::chrono::milliseconds bound = 15s);

struct CFrame {
  bool video = true;
  EM_StreamOP_StreamKind kind{};
  GUID stream{};
  GUID device{};
  std::string address;
  int port = 0;
  std::string alias;
  int channel = -1;
  COleDateTime time;
  int type = 0;
  int width = 0;
  int height = 0;
  int length = 0;
};

// Counts and keeps (up to a bound) the frames it accepts. `accept` answers AcceptStream.
class CCountingSink : public IDeviceOP_Stream_StreamCallback {
 public:
  explicit CCountingSink(bool accept = true, bool keep = true) : m_accept(accept), m_keep(keep) {}
  ~CCountingSink() override = default;

  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) override;
  void OnVideoFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int videoType, int width, int height, const uint8_t* data,
                    int length, uint64_t pts) override;
  void OnAudioFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int audioType, const uint8_t* data, int length,
                    uint64_t pts) override;

  // A counter shared by several sinks: FirstAsked tells the order of their first AcceptStream.
  void SetSequence(std::atomic<uint64_t>* sequence) { m_sequence = sequence; }
  uint64_t FirstAsked() const { return m_firstAsked.load(); }
  // After this, any call is counted as a call after removal.
  void MarkRemoved() { m_removed = true; }
  int CallsAfterRemoval() const { return m_afterRemoval.load(); }
  int Asked() const { return m_asked.load(); }
  // Bit n set when AcceptStream was asked with kind n.
  unsigned KindsAsked() const { return m_kinds.load(); }
  uint64_t VideoCount() const { return m_video.load(); }
  uint64_t AudioCount() const { return m_audio.load(); }
  std::vector<CFrame> Frames();
  void Clear();
  // Frames matching `match`.
  int Count(const std::function<bool(const CFrame&)>& match);
  bool WaitFor(const std::function<bool(const std::vector<CFrame>&)>& done, std::chrono::milliseconds bound = 15s);
  bool WaitForCount(const std::function<bool(const CFrame&)>& match, int count, std::chrono::milliseconds bound = 15s);

 private:
  // Counts a frame of either medium and keeps it.
  void Arrived(bool video, const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
               int channel, COleDateTime time, int type, int width, int height, int length);
  void Keep(CFrame frame);
  const bool m_accept;
  const bool m_keep;
  std::atomic<bool> m_removed{false};
  std::atomic<int> m_afterRemoval{0};
  std::atomic<int> m_asked{0};
  std::atomic<unsigned> m_kinds{0};
  std::atomic<uint64_t>* m_sequence = nullptr;
  std::atomic<uint64_t> m_firstAsked{UINT64_MAX};
  std::atomic<uint64_t> m_video{0};
  std::atomic<uint64_t> m_audio{0};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CFrame> m_frames;
};

struct CStreamReport {
  std::string kind;  // "error", "progress", "completed"
  GUID device{};
  int value = 0;     // percentage, terminated flag
  std::string text;
};

class CStreamStatusRecorder : public IDeviceStreamStatusCallback {
 public:
  void OnDeviceStreamError(const GUID* device, const char* address, int port, const char* alias,
                           const char* message) override;
  void OnDeviceStreamProgress(const GUID* device, const char* address, int port, const char* alias,
                              int percentage) override;
  void OnDeviceStreamCompleted(const GUID* device, const char* address, int port, const char* alias,
                               bool terminated) override;
  std::vector<CStreamReport> Reports();
  bool WaitFor(const std::function<bool(const std::vector<CStreamReport>&)>& done,
               std::chrono::milliseconds bound = 15s);

 private:
  void Record(CStreamReport report);
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CStreamReport> m_reports;
};

struct CDataReport {
  std::string kind;  // "status", "error", "log", "recorded"
  GUID device{};
  int status = 0;
  std::string text;
  COleDateTime first;   // log time, range begin
  COleDateTime second;  // range end
  int type = 0;
  int channel = 0;
  bool playable = false;
};

// Listens to the data dispatcher as status and data listener. `onStatus` (optional) runs on
// the reporting thread before the status is recorded.
class CDataRecorder : public IDeviceDataStatusCallback, public IDeviceDataDataCallback {
 public:
  void OnDeviceDataError(const GUID* device, const char* address, int port, const char* alias,
                         const char* message) override;
  void OnDeviceDataStatus(const GUID* device, const char* address, int port, const char* alias,
                          int status) override;
  void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) override;
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override;

  std::function<void(int status)> onStatus;
  std::vector<CDataReport> Reports();
  int Count(const std::string& kind, int status = -1);
  bool WaitFor(const std::function<bool(const std::vector<CDataReport>&)>& done,
               std::chrono::milliseconds bound = 15s);

 private:
  void Record(CDataReport report);
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<CDataReport> m_reports;
};

// Waits until `done` answers true, looking again each time the thread is scheduled; false when
// `bound` passed first. For state another process or thread changes without telling us.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s);

// A one-shot flag with a bounded wait.
class CFlag {
 public:
  void Set();
  bool WaitFor(std::chrono::milliseconds bound);
  bool IsSet();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
};

}  // namespace streamstest
