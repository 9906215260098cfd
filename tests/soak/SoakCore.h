#pragma once

// The Qt-free half of the soak: seed and duration, the simulated recorders and their faults,
// the driver of device, label and stream-reference work over the device service, the model of
// what the driver did, and the checks that compare the program with that model. The whole
// program's soak (ProgramSoak.cpp) adds the windows on top of it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device/DeviceManager.h"
#include "interfaces/DeviceOperate.h"
#include "interfaces/DeviceStream.h"
#include "recordersim/RecorderSim.h"

namespace soak {

using Clock = std::chrono::steady_clock;

// Seed from --seed N or ORLA_SOAK_SEED (else from the clock), duration in seconds from
// --seconds N or ORLA_SOAK_SECONDS (else 30).
struct Options {
  uint64_t seed = 0;
  int seconds = 30;
  int recorders = 16;
  int channels = 4;
};
Options ParseOptions(int argc, char** argv, const char* name);

class Rng {
 public:
  explicit Rng(uint64_t seed) : m_engine(seed) {}
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
  bool Chance(double p) { return std::bernoulli_distribution(p)(m_engine); }

 private:
  std::mt19937_64 m_engine;
};

// Failures are counted and printed where they happen; the run goes on so that one fault does
// not hide the next.
class Checks {
 public:
  void Expect(bool ok, const std::string& what);
  int Failures() const { return m_failures; }

 private:
  int m_failures = 0;
};

// Resident memory of the process in KiB (0 when unknown).
long ResidentKiB();

// One recorder in the driver's model. The recorder serves one account and password; the driver
// sometimes types a wrong password and mends it before the next checkpoint.
struct ModelDevice {
  bool registered = false;
  int id = -1;
  GUID guid{};
  std::string alias;
  std::string account;
  std::string password;
  bool loginGood = true;
};

struct ModelLabelChannel {
  int deviceId = -1;
  GUID device{};
  int channel = -1;
};

struct ModelLabel {
  GUID guid{};
  std::string name;
  std::map<int, ModelLabelChannel> channels;  // by position
};

// Every label report, kept until it is matched with the operation that caused it.
class LabelReports : public ILabelOperateCallback {
 public:
  struct Report {
    int op = 0;
    GUID label{};
    std::string name;
    GUID device{};
    int position = -1;
    int channel = -1;
    int otherPosition = -1;
    int flag = 0;
  };
  void OnLabelOperate(int op, const GUID* label, int labelId, const char* labelName, int flag) override;
  void OnLabelChannelOperate(int op, const GUID* label, int labelId, const GUID* device, int position, int deviceId,
                             const char* address, int port, const char* deviceAlias, int channel,
                             const char* channelName, const char* previousAlias, int otherPosition, int flag,
                             int extra) override;
  // Takes the first waiting report that `match` accepts.
  bool Take(const std::function<bool(const Report&)>& match, Report* out = nullptr);
  // Reports not matched with any operation.
  std::vector<Report> Unmatched();
  int Total();

 private:
  std::mutex m_mutex;
  std::vector<Report> m_waiting;
  int m_total = 0;
};

// Counts frames per device and channel for the core driver's own stream references.
class FrameSink : public IDeviceOP_Stream_StreamCallback {
 public:
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) override;
  void OnVideoFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int videoType, int width, int height, const uint8_t* data,
                    int length, uint64_t pts) override;
  void OnAudioFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int audioType, const uint8_t* data, int length,
                    uint64_t pts) override;
  // Video frames of (device, channel) so far.
  uint64_t Frames(const GUID& device, int channel);
  ~FrameSink() override = default;

 private:
  std::mutex m_mutex;
  std::map<std::pair<std::string, int>, uint64_t> m_frames;
};

// What the driver asks of the program: the host callbacks in the whole program, their Qt-free
// equivalent over the device service in the core soak.
class ISoakHost {
 public:
  virtual ~ISoakHost() = default;
  virtual CDeviceManager& Manager() = 0;
  virtual std::string ListsPath() = 0;
  // Answer the device's ID, negative on failure.
  virtual int AddDevice(const std::string& address, int port, const std::string& alias, const std::string& account,
                        const std::string& password) = 0;
  virtual int ModifyDevice(int id, const std::string& address, int port, const std::string& alias,
                           const std::string& account, const std::string& password) = 0;
  virtual int RemoveDevice(int id, const std::string& address, int port) = 0;
  virtual bool QueueLabel(int op, const GUID* label, const std::string& name) = 0;
  virtual bool QueueLabelChannel(int op, const GUID* label, int position, const GUID* device, int channel) = 0;
  virtual bool SwapLabelChannels(const GUID* label, int positionA, int positionB) = 0;
  // Lets the program run for about `ms` (the UI thread's events in the whole program).
  virtual void Pump(int ms) = 0;
  // Before the driver changes a label or removes a device: the windows that show it go.
  virtual void BeforeLabelChange(const GUID& /*label*/) {}
  virtual void BeforeDeviceRemoval(const GUID& /*device*/) {}
};

// The random mix of recorder faults, device work, label work and (in the core soak) stream
// references, with the model of what it did.
class CoreDriver {
 public:
  CoreDriver(ISoakHost& host, Rng& rng, Checks& checks, int recorders, int channels, bool ownStreamRefs);
  ~CoreDriver();

  // Starts the simulated recorders (shared loops, small pictures) and registers every one.
  bool Start();
  // One random action; answers its name.
  const char* Step();
  // Ends every fault (stalls, video loss, wrong passwords) and waits until every registered
  // recorder is connected with its channels again. Answers the milliseconds it took.
  long Quiesce(int boundMs);
  // Checks of the device service, the device-list file and the label reports.
  void CheckCore(const std::string& when);
  // Frames of every channel the core driver holds arrive within `boundMs`.
  void CheckOwnFrames(const std::string& when, int boundMs);
  // The live reference counts of every registered device equal `expectedVideo` (and audio),
  // by device GUID text and channel.
  void CheckReferences(const std::string& when, const std::map<std::string, std::vector<int>>& expectedVideo,
                       const std::map<std::string, std::vector<int>>& expectedAudio);
  std::vector<std::string> ReferenceMismatches(const std::map<std::string, std::vector<int>>& expectedVideo,
                                               const std::map<std::string, std::vector<int>>& expectedAudio);
  bool IsStalled(int recorder) const { return m_stalled.count(recorder) != 0; }
  // The reference counts of the core driver's own holds.
  void OwnReferences(std::map<std::string, std::vector<int>>& video, std::map<std::string, std::vector<int>>& audio);
  // Before shutdown: gives up the core driver's own references.
  void ReleaseOwnReferences();
  void StopRecorders();

  std::vector<ModelDevice>& Devices() { return m_devices; }
  std::vector<ModelLabel>& Labels() { return m_labels; }
  recordersim::SimRecorder& Recorder(int i) { return *m_sims[static_cast<size_t>(i)]; }
  int RecorderCount() const { return static_cast<int>(m_sims.size()); }
  int Channels() const { return m_channels; }
  LabelReports& Reports() { return m_reports; }
  std::map<std::string, int>& Counts() { return m_counts; }
  void PrintCounts() const;
  bool ModelConsistent() const { return m_lost == 0; }

  // Waits (pumping) for one label report that `match` accepts; counts a missing one.
  bool AwaitReport(const std::string& what, const std::function<bool(const LabelReports::Report&)>& match,
                   int boundMs = 10000);

  // Single actions, also used by the whole program's driver.
  void FaultDrop();
  void FaultStall();
  void FaultMalformed();
  void DeviceEvent();
  void AddDevice();
  void ModifyDevice();
  void RemoveDevice();
  void LabelCreate();
  void LabelRename();
  void LabelChannelAdd();
  void LabelChannelMove();
  void LabelChannelDelete();
  void LabelDelete();
  void HoldChannel();
  void ReleaseChannel();

 private:
  int PickRegistered();
  int PickLabel();
  // A random channel of a label that has channels.
  std::map<int, ModelLabelChannel>::iterator PickLabelChannel(ModelLabel& label);
  std::string NewAlias(int sim);
  void CountOp(const std::string& name) { ++m_counts[name]; }

  ISoakHost& m_host;
  Rng& m_rng;
  Checks& m_checks;
  const int m_recorderCount;
  const int m_channels;
  const bool m_ownStreamRefs;
  std::shared_ptr<recordersim::MediaLibrary> m_media;
  std::vector<std::unique_ptr<recordersim::SimRecorder>> m_sims;
  std::vector<ModelDevice> m_devices;  // by recorder index
  std::vector<ModelLabel> m_labels;
  std::set<int> m_stalled;
  std::set<std::pair<int, int>> m_videoLost;
  std::map<int, std::set<int>> m_held;  // recorder -> channels the core driver holds
  std::set<int> m_liveStarted;           // recorders whose live stream the core driver started
  FrameSink m_sink;
  LabelReports m_reports;
  std::map<std::string, int> m_counts;
  int m_serial = 0;
  int m_lost = 0;  // operations whose outcome the model could not tell
};

// The device-list file parses and equals the model.
void CheckDeviceLists(const std::string& path, const std::vector<ModelDevice>& devices,
                      const std::vector<ModelLabel>& labels, Checks& checks, const std::string& when);

std::string Key(const GUID& guid);
std::string Describe(const std::map<int, ModelLabelChannel>& channels);

}  // namespace soak
