/*
 * Puts a device manager under random load from simulated recorders, keeping its own model of the
 * devices, labels and stream references that should result. Start launches and registers the
 * recorders; Step then runs one weighted random action, which calls the host, waits for a label
 * report where one is due and updates the model. Quiesce undoes lasting faults, after which
 * CheckCore compares the manager, the label registry and the device-list file with the model. One
 * index names the same recorder in m_sims, m_devices, m_held and m_stalled. Reports and frames
 * arrive through callbacks that store them under a mutex.
 */
#include "SoakCore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "device/DeviceLists.h"

namespace soak {

namespace {

constexpr int kMaxLabels = 10;
constexpr int kLabelPositions = 8;  // the driver keeps labels small: a label pane stays one page
// RemoveDevice does nothing at or below this number, so with 9 registered one may go and with 8
// none may.
constexpr int kMinRegistered = 8;
// With this many recorders stalled, FaultStall can only lift a stall, so the rest of the recorders
// stay responsive.
constexpr int kMaxStalled = 3;

// Accepts text only if strtoull consumes it to the end, so "12" passes while "12s", an empty
// string and the null of an unset environment variable fail. On failure *out keeps its old value,
// which lets callers reuse one variable.
bool ParseNumber(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == nullptr || *end != '\0') return false;
  *out = value;
  return true;
}

}  // namespace

// Writes position:device id/channel in position order, for example "[ 0:12/3 5:7/0 ]", and "[ ]"
// for an empty map. CheckCore prints both sides this way so that a mismatch can be read off.
std::string Describe(const std::map<int, ModelLabelChannel>& channels) {
  std::string text = "[";
  for (const auto& [p, c] : channels) {
    text += " " + std::to_string(p) + ":" + std::to_string(c.deviceId) + "/" + std::to_string(c.channel);
  }
  return text + " ]";
}

// Reads the environment first and the arguments second, so a command-line value wins over the
// environment and the last repetition of a flag wins over earlier ones. Unknown arguments and
// values that do not parse are passed over without an error.
Options ParseOptions(int argc, char** argv, const char* name) {
  // Lines in the order they happen, between the program's own traces on stderr.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Options options;
  bool seeded = false;
  uint64_t value = 0;
  if (ParseNumber(std::getenv("ORLA_SOAK_SEED"), &value)) {
    options.seed = value;
    seeded = true;
  }
  // Zero is turned down here and for --seconds, which leaves the earlier or default duration in
  // place.
  if (ParseNumber(std::getenv("ORLA_SOAK_SECONDS"), &value) && value > 0) options.seconds = static_cast<int>(value);
  // The bound i + 1 < argc guarantees that argv[i + 1] exists; a flag in last place, without a
  // value, is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seed") == 0 && ParseNumber(argv[i + 1], &value)) {
      options.seed = value;
      seeded = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && ParseNumber(argv[i + 1], &value) && value > 0) {
      options.seconds = static_cast<int>(value);
    }
  }
  // Tested through the flag and not through the value, because 0 is a valid seed to ask for.
  if (!seeded) options.seed = std::random_device{}() ^ static_cast<uint64_t>(Clock::now().time_since_epoch().count());
  // Keeps the low 48 bits, also of a seed that was given. The masking comes before the printout,
  // so the number shown is the one the run uses and passing it back yields the same seed.
  options.seed &= 0xFFFFFFFFFFFFull;  // short enough to type back
  std::printf("%s: seed %llu, %d s (repeat with ORLA_SOAK_SEED=%llu or --seed %llu)\n", name,
              static_cast<unsigned long long>(options.seed), options.seconds,
              static_cast<unsigned long long>(options.seed), static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);
  return options;
}

// A failure is counted and printed but does not stop the run, so callers must return by themselves
// where going on makes no sense. The message is built by the caller even when the check holds.
void Checks::Expect(bool ok, const std::string& what) {
  if (ok) return;
  ++m_failures;
  std::printf("SOAK CHECK FAILED: %s\n", what.c_str());
  std::fflush(stdout);
}

// The second field of statm is the resident size in pages. With 4096-byte pages the factor is 4,
// so 2500 pages give 10000 KiB. Returns 0 when the file cannot be read, which callers must not
// take for a measurement.
long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  if (!(statm >> pages >> resident)) return 0;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The text form serves as map key in FrameSink and in the reference maps. Maps handed to
// CheckReferences must be keyed with this function, or their counts are not found and read as
// zero.
std::string Key(const GUID& guid) { return Guid_ToString(guid); }

// ---- label reports ----

void LabelReports::OnLabelOperate(int op, const GUID* label, int, const char* labelName, int flag) {
  Report r;
  r.op = op;
  r.label = label != nullptr ? *label : GUID_NULL;
  r.name = labelName != nullptr ? labelName : "";
  r.flag = flag;
  // m_total grows with each report and does not shrink when Take removes one, unlike m_waiting.
  std::lock_guard lock(m_mutex);
  m_waiting.push_back(std::move(r));
  ++m_total;
}

// Goes into the same queue as the label operations, so arrival order is kept across both kinds and
// one Take can serve either. The arguments left unnamed play no part in matching.
void LabelReports::OnLabelChannelOperate(int op, const GUID* label, int, const GUID* device, int position, int,
                                         const char*, int, const char*, int channel, const char*, const char*,
                                         int otherPosition, int flag, int) {
  Report r;
  r.op = op;
  r.label = label != nullptr ? *label : GUID_NULL;
  r.device = device != nullptr ? *device : GUID_NULL;
  r.position = position;
  r.channel = channel;
  r.otherPosition = otherPosition;
  r.flag = flag;
  std::lock_guard lock(m_mutex);
  m_waiting.push_back(std::move(r));
  ++m_total;
}

// Removes the oldest report that matches and leaves the others in order, so one report can satisfy
// only one operation. The matcher runs with the mutex held; it should be quick and must not call
// back into this class. A null out just discards the report.
bool LabelReports::Take(const std::function<bool(const Report&)>& match, Report* out) {
  std::lock_guard lock(m_mutex);
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    if (match(*it)) {
      if (out != nullptr) *out = *it;
      m_waiting.erase(it);
      return true;
    }
  }
  return false;
}

// Returns a copy, so the caller can walk it while callbacks go on appending. Nothing is removed.
std::vector<LabelReports::Report> LabelReports::Unmatched() {
  std::lock_guard lock(m_mutex);
  return m_waiting;
}

int LabelReports::Total() {
  std::lock_guard lock(m_mutex);
  return m_total;
}

// ---- frame sink ----

int FrameSink::AcceptStream(EM_StreamOP_StreamKind, const GUID*) { return 1; }

// Counts frames per device and channel and ignores the picture itself. The first frame of a pair
// creates its counter at zero and raises it to 1.
void FrameSink::OnVideoFrame(const GUID*, const GUID* device, const char*, int, const char*, int channel, COleDateTime,
                             int, int, int, const uint8_t*, int, uint64_t) {
  if (device == nullptr) return;
  std::lock_guard lock(m_mutex);
  ++m_frames[{Key(*device), channel}];
}

void FrameSink::OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int,
                             const uint8_t*, int, uint64_t) {}

// Looks up with find and not with operator[], so asking about a channel that has sent nothing
// gives 0 without creating an entry.
uint64_t FrameSink::Frames(const GUID& device, int channel) {
  std::lock_guard lock(m_mutex);
  auto it = m_frames.find({Key(device), channel});
  return it == m_frames.end() ? 0 : it->second;
}

// ---- driver ----

CoreDriver::CoreDriver(ISoakHost& host, Rng& rng, Checks& checks, int recorders, int channels, bool ownStreamRefs)
    : m_host(host),
      m_rng(rng),
      m_checks(checks),
      m_recorderCount(recorders),
      m_channels(channels),
      m_ownStreamRefs(ownStreamRefs) {}

CoreDriver::~CoreDriver() { StopRecorders(); }

// May be called more than once, and the destructor calls it again: the list is empty after the
// first time. The actions index m_sims, so none of them may run afterwards.
void CoreDriver::StopRecorders() {
  for (auto& sim : m_sims) {
    if (sim) sim->Stop();
  }
  m_sims.clear();
}

// The serial is shared with label names and wrong passwords and only grows, so a name is not
// reused within a driver. Recorder 3 at serial 17 becomes "Rec3-17". Matching label reports by
// name depends on this.
std::string CoreDriver::NewAlias(int sim) { return "Rec" + std::to_string(sim) + "-" + std::to_string(++m_serial); }

// Works in two passes: all recorders are running before the first one is registered. Returns false
// at the first failure, with the recorders started so far still in m_sims until StopRecorders or
// the destructor ends them.
bool CoreDriver::Start() {
  m_media = std::make_shared<recordersim::MediaLibrary>();
  m_devices.resize(static_cast<size_t>(m_recorderCount));
  for (int i = 0; i < m_recorderCount; ++i) {
    recordersim::RecorderConfig config;
    config.channels = m_channels;
    config.mainStream = {160, 96};  // sanitizer builds decode every visible cell
    config.subStream = {96, 64};
    config.serial = i + 1;
    // Even recorders use "admin" and odd ones their own account, such as "op3", and each has its
    // own password. Credentials mixed up between recorders therefore differ from the model.
    config.account = i % 2 == 0 ? "admin" : "op" + std::to_string(i);
    config.password = "pw-" + std::to_string(i);
    config.now = 1765000000;
    auto sim = std::make_unique<recordersim::SimRecorder>(config, m_media);
    std::string error;
    if (!sim->Start(&error)) {
      m_checks.Expect(false, "recorder " + std::to_string(i) + " did not start: " + error);
      return false;
    }
    // Pushed in index order, which is what makes m_sims[i] and m_devices[i] the same recorder.
    m_sims.push_back(std::move(sim));
  }
  for (int i = 0; i < m_recorderCount; ++i) {
    ModelDevice& d = m_devices[static_cast<size_t>(i)];
    const recordersim::RecorderConfig& c = m_sims[static_cast<size_t>(i)]->Config();
    d.alias = NewAlias(i);
    d.account = c.account;
    d.password = c.password;
    // The port is asked of the running recorder, as the configuration above does not set one.
    d.id = m_host.AddDevice(c.address, m_sims[static_cast<size_t>(i)]->Port(), d.alias, d.account, d.password);
    m_checks.Expect(d.id >= 0, "recorder " + std::to_string(i) + " was not added: " + std::to_string(d.id));
    if (d.id < 0) return false;
    // AddDevice answers with a numeric id only. The GUID, which stream calls and label channels
    // need, is looked up by address and port.
    CDevice out;
    m_host.Manager().GetDeviceByAddress(c.address, m_sims[static_cast<size_t>(i)]->Port(), &out);
    d.guid = out.GetGUID();
    d.registered = true;
    d.loginGood = true;
  }
  return true;
}

// Collects the candidates first, so one draw chooses evenly among them however many are
// unregistered. Returns -1, without drawing, when there are none.
int CoreDriver::PickRegistered() {
  std::vector<int> ids;
  for (int i = 0; i < m_recorderCount; ++i) {
    if (m_devices[static_cast<size_t>(i)].registered) ids.push_back(i);
  }
  if (ids.empty()) return -1;
  return ids[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(ids.size()) - 1))];
}

// Returns an index into m_labels, or -1 when there are no labels. The index holds only until a
// label is erased.
int CoreDriver::PickLabel() {
  if (m_labels.empty()) return -1;
  return m_rng.Uniform(0, static_cast<int>(m_labels.size()) - 1);
}

// The label must have at least one channel, since an empty map would give the draw the range 0 to
// -1; the callers test for that first. The iterator is valid until its entry is erased.
std::map<int, ModelLabelChannel>::iterator CoreDriver::PickLabelChannel(ModelLabel& label) {
  auto it = label.channels.begin();
  std::advance(it, m_rng.Uniform(0, static_cast<int>(label.channels.size()) - 1));
  return it;
}

// Runs one action chosen in proportion to its weight. The name comes back even if the action found
// nothing to do and returned early, for instance a label rename without labels.
const char* CoreDriver::Step() {
  struct Action {
    int weight;
    void (CoreDriver::*run)();
    const char* name;
  };
  std::vector<Action> actions = {
      {8, &CoreDriver::FaultDrop, "drop"},
      {6, &CoreDriver::FaultStall, "stall"},
      {5, &CoreDriver::FaultMalformed, "malformed"},
      {8, &CoreDriver::DeviceEvent, "device event"},
      {3, &CoreDriver::AddDevice, "device add"},
      {5, &CoreDriver::ModifyDevice, "device modify"},
      {2, &CoreDriver::RemoveDevice, "device remove"},
      {4, &CoreDriver::LabelCreate, "label create"},
      {3, &CoreDriver::LabelRename, "label rename"},
      {8, &CoreDriver::LabelChannelAdd, "label channel add"},
      {5, &CoreDriver::LabelChannelMove, "label channel move"},
      {4, &CoreDriver::LabelChannelDelete, "label channel delete"},
      {2, &CoreDriver::LabelDelete, "label delete"},
  };
  // The stream actions take part only when the driver holds references of its own. They raise the
  // sum of the weights from 63 to 81, which makes the other actions rarer in proportion.
  if (m_ownStreamRefs) {
    actions.push_back({12, &CoreDriver::HoldChannel, "stream hold"});
    actions.push_back({6, &CoreDriver::ReleaseChannel, "stream release"});
  }
  int total = 0;
  for (const Action& a : actions) total += a.weight;
  // Walks the list and subtracts weights until the draw falls inside one. A draw of 15 passes
  // "drop" (15 - 8 = 7) and "stall" (7 - 6 = 1) and lands in "malformed", as 1 is below 5.
  int pick = m_rng.Uniform(0, total - 1);
  for (const Action& a : actions) {
    if (pick < a.weight) {
      (this->*a.run)();
      return a.name;
    }
    pick -= a.weight;
  }
  return "nothing";
}

// Faults are drawn from all recorders, including those not registered at the moment.
void CoreDriver::FaultDrop() {
  m_sims[static_cast<size_t>(m_rng.Uniform(0, m_recorderCount - 1))]->DropConnections();
  CountOp("fault drop");
}

void CoreDriver::FaultStall() {
  // With some recorders stalled, half of the calls lift a stall, and at the limit all of them do.
  // With none stalled the test ends before the coin toss.
  if (!m_stalled.empty() && (m_rng.Chance(0.5) || static_cast<int>(m_stalled.size()) >= kMaxStalled)) {
    auto it = m_stalled.begin();
    std::advance(it, m_rng.Uniform(0, static_cast<int>(m_stalled.size()) - 1));
    m_sims[static_cast<size_t>(*it)]->SetStall(false);
    m_stalled.erase(it);
    CountOp("fault stall off");
    return;
  }
  const int i = m_rng.Uniform(0, m_recorderCount - 1);
  // The recorder drawn is stalled already: the action ends without a change and is not counted.
  if (m_stalled.count(i)) return;
  m_sims[static_cast<size_t>(i)]->SetStall(true);
  m_stalled.insert(i);
  CountOp("fault stall on");
}

void CoreDriver::FaultMalformed() {
  static const recordersim::MalformedKind kinds[] = {recordersim::MalformedKind::Payload,
                                                      recordersim::MalformedKind::Length,
                                                      recordersim::MalformedKind::Version};
  m_sims[static_cast<size_t>(m_rng.Uniform(0, m_recorderCount - 1))]->SendMalformed(kinds[m_rng.Uniform(0, 2)]);
  CountOp("fault malformed");
}

// Recorder, channel and kind are drawn before anything is decided, so an event that is held back
// uses up the same three draws.
void CoreDriver::DeviceEvent() {
  const int i = m_rng.Uniform(0, m_recorderCount - 1);
  const int channel = m_rng.Uniform(0, m_channels - 1);
  const int kind = m_rng.Uniform(0, 2);
  if (kind == 0) {
    // Video loss is a toggle and m_videoLost remembers which channels are lost. Ending a loss is
    // always allowed; a new one is skipped while two channels are lost. Motion and record status
    // are sent on or off at random and not remembered.
    const bool lost = m_videoLost.count({i, channel}) != 0;
    // A lost channel sends nothing, so losses stay short and few.
    if (!lost && m_videoLost.size() >= 2) return;
    m_sims[static_cast<size_t>(i)]->FireEvent(recordersim::EventKind::VideoLoss, channel, !lost);
    if (lost) {
      m_videoLost.erase({i, channel});
    } else {
      m_videoLost.insert({i, channel});
    }
  } else {
    m_sims[static_cast<size_t>(i)]->FireEvent(kind == 1 ? recordersim::EventKind::Motion
                                                        : recordersim::EventKind::RecordStatus,
                                              channel, m_rng.Chance(0.5));
  }
  CountOp("device event");
}

// Registers a recorder that RemoveDevice took out earlier. Start registers all of them, so this
// does nothing until one has been removed.
void CoreDriver::AddDevice() {
  std::vector<int> free;
  for (int i = 0; i < m_recorderCount; ++i) {
    if (!m_devices[static_cast<size_t>(i)].registered) free.push_back(i);
  }
  if (free.empty()) return;
  const int i = free[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(free.size()) - 1))];
  ModelDevice& d = m_devices[static_cast<size_t>(i)];
  const recordersim::SimRecorder& sim = *m_sims[static_cast<size_t>(i)];
  // Starts from an empty record, so that the id and GUID of the earlier registration cannot
  // linger.
  d = ModelDevice{};
  d.alias = NewAlias(i);
  d.account = sim.Config().account;
  d.password = sim.Config().password;
  d.id = m_host.AddDevice(sim.Config().address, sim.Port(), d.alias, d.account, d.password);
  m_checks.Expect(d.id >= 0, "adding recorder " + std::to_string(i) + " answered " + std::to_string(d.id));
  if (d.id < 0) return;
  CDevice out;
  m_checks.Expect(m_host.Manager().GetDeviceByAddress(sim.Config().address, sim.Port(), &out),
                  "added recorder " + std::to_string(i) + " is not in the device service");
  d.guid = out.GetGUID();
  d.registered = true;
  CountOp("device add");
}

// Gives the device a new alias and, in one case out of four, a wrong password. The edit is made on
// a copy that replaces the model entry only after the host has answered with the same id, so a
// refused change leaves the model as it was.
void CoreDriver::ModifyDevice() {
  const int i = PickRegistered();
  if (i < 0) return;
  ModelDevice& d = m_devices[static_cast<size_t>(i)];
  const recordersim::SimRecorder& sim = *m_sims[static_cast<size_t>(i)];
  ModelDevice changed = d;
  changed.alias = NewAlias(i);
  const int kind = m_rng.Uniform(0, 3);
  changed.loginGood = kind != 0;
  changed.account = sim.Config().account;
  // The serial was just raised by NewAlias, so alias "Rec2-41" goes with password "wrong-41". The
  // other three cases send the right password and so also mend an earlier wrong one.
  changed.password = changed.loginGood ? sim.Config().password : "wrong-" + std::to_string(m_serial);
  const int answer =
      m_host.ModifyDevice(d.id, sim.Config().address, sim.Port(), changed.alias, changed.account, changed.password);
  m_checks.Expect(answer == d.id, "modifying recorder " + std::to_string(i) + " answered " + std::to_string(answer));
  if (answer != d.id) return;
  CDevice out;
  m_host.Manager().GetDeviceByAddress(sim.Config().address, sim.Port(), &out);
  changed.guid = out.GetGUID();
  // The GUID has to survive a modification, because label channels and held references in the
  // model are tied to it.
  m_checks.Expect(changed.guid == d.guid, "modifying recorder " + std::to_string(i) + " changed its GUID");
  d = changed;
  CountOp(d.loginGood ? "device modify" : "device modify (wrong password)");
}

void CoreDriver::RemoveDevice() {
  int registered = 0;
  for (const ModelDevice& d : m_devices) registered += d.registered ? 1 : 0;
  // Past this line more than eight devices are registered, which is why the result of
  // PickRegistered needs no test for -1.
  if (registered <= kMinRegistered) return;
  const int i = PickRegistered();
  ModelDevice& d = m_devices[static_cast<size_t>(i)];
  const recordersim::SimRecorder& sim = *m_sims[static_cast<size_t>(i)];
  // The host is told about the device and about each affected label before the removal is asked
  // for. A label with two channels of this device is announced twice.
  m_host.BeforeDeviceRemoval(d.guid);
  // The device's label channels go with it: the remover queues their deletion.
  for (ModelLabel& l : m_labels) {
    for (const auto& [position, c] : l.channels) {
      if (c.device == d.guid) m_host.BeforeLabelChange(l.guid);
    }
  }
  const int answer = m_host.RemoveDevice(d.id, sim.Config().address, sim.Port());
  m_checks.Expect(answer == d.id, "removing recorder " + std::to_string(i) + " answered " + std::to_string(answer));
  if (answer != d.id) return;
  const GUID gone = d.guid;
  d.registered = false;
  // The driver's references are forgotten along with the device. If m_liveStarted kept the index,
  // HoldChannel would skip the callback and the stream start after the recorder is added again.
  m_held.erase(i);
  m_liveStarted.erase(i);
  for (ModelLabel& l : m_labels) {
    for (auto it = l.channels.begin(); it != l.channels.end();) {
      if (it->second.device == gone) {
        const int position = it->first;
        const GUID label = l.guid;
        // One report is awaited for each channel of the removed recorder, told apart by label and
        // position. The entry is erased even if the report fails to come; AwaitReport has recorded
        // that failure by then.
        AwaitReport("channel delete of a removed recorder", [&](const LabelReports::Report& r) {
          return r.op == OPERATE_CHANNEL_DELETE && r.label == label && r.position == position;
        });
        it = l.channels.erase(it);
      } else {
        ++it;
      }
    }
  }
  CountOp("device remove");
}

// Looks for a matching report, pumping the host between looks until boundMs has passed. A report
// found is consumed, so it does not show up as left over in CheckCore. A miss adds to m_lost and
// fails a check, so callers only decide whether to change the model.
bool CoreDriver::AwaitReport(const std::string& what, const std::function<bool(const LabelReports::Report&)>& match,
                             int boundMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(boundMs);
  while (Clock::now() < until) {
    if (m_reports.Take(match)) return true;
    m_host.Pump(5);
  }
  // One more look after the deadline catches a report that came in during the last pump.
  if (m_reports.Take(match)) return true;
  ++m_lost;
  m_checks.Expect(false, "no report for " + what);
  return false;
}

void CoreDriver::LabelCreate() {
  if (static_cast<int>(m_labels.size()) >= kMaxLabels) return;
  const std::string name = "Zone-" + std::to_string(++m_serial);
  m_checks.Expect(m_host.QueueLabel(OPERATE_ADD, nullptr, name), "label create was not queued");
  // AwaitReport is not used here because the report itself is needed: it carries the GUID of the
  // new label. The GUID is unknown until then, so the match goes by the name, which the serial
  // makes unique.
  LabelReports::Report r;
  const auto until = Clock::now() + std::chrono::seconds(10);
  bool got = false;
  while (!got && Clock::now() < until) {
    got = m_reports.Take([&](const LabelReports::Report& x) { return x.op == OPERATE_ADD && x.name == name; }, &r);
    if (!got) m_host.Pump(5);
  }
  m_checks.Expect(got, "no report for the creation of label " + name);
  if (!got) {
    ++m_lost;
    return;
  }
  ModelLabel l;
  l.guid = r.label;
  l.name = name;
  // The label enters the model only once its report has arrived, so later actions have a GUID to
  // work with.
  m_labels.push_back(std::move(l));
  CountOp("label create");
}

void CoreDriver::LabelRename() {
  const int k = PickLabel();
  if (k < 0) return;
  ModelLabel& l = m_labels[static_cast<size_t>(k)];
  m_host.BeforeLabelChange(l.guid);
  const std::string name = "Zone-" + std::to_string(++m_serial);
  m_checks.Expect(m_host.QueueLabel(OPERATE_MODIFY, &l.guid, name), "label rename was not queued");
  const GUID guid = l.guid;
  // The new name is part of the match, so a report from another rename of the same label cannot
  // stand in for this one. The model takes the name only when the report came.
  if (AwaitReport("rename of label " + l.name, [&](const LabelReports::Report& r) {
        return r.op == OPERATE_MODIFY && r.label == guid && r.name == name;
      })) {
    l.name = name;
  }
  CountOp("label rename");
}

void CoreDriver::LabelChannelAdd() {
  const int k = PickLabel();
  const int i = PickRegistered();
  if (k < 0 || i < 0) return;
  ModelLabel& l = m_labels[static_cast<size_t>(k)];
  // Adds go to free positions only, so the model never expects a channel to be replaced. A label
  // with all eight positions taken is left alone.
  std::vector<int> free;
  for (int p = 0; p < kLabelPositions; ++p) {
    if (!l.channels.count(p)) free.push_back(p);
  }
  if (free.empty()) return;
  m_host.BeforeLabelChange(l.guid);
  const int position = free[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(free.size()) - 1))];
  const int channel = m_rng.Uniform(0, m_channels - 1);
  const ModelDevice& d = m_devices[static_cast<size_t>(i)];
  m_checks.Expect(m_host.QueueLabelChannel(OPERATE_CHANNEL_ADD, &l.guid, position, &d.guid, channel),
                  "label channel add was not queued");
  const GUID guid = l.guid;
  // Position, device and channel must all agree with the request, so a report for the right label
  // with a wrong channel counts as missing and stays behind as unmatched.
  if (AwaitReport("channel add to label " + l.name, [&](const LabelReports::Report& r) {
        return r.op == OPERATE_CHANNEL_ADD && r.label == guid && r.position == position && r.device == d.guid &&
               r.channel == channel;
      })) {
    l.channels[position] = ModelLabelChannel{d.id, d.guid, channel};
  }
  CountOp("label channel add");
}

void CoreDriver::LabelChannelMove() {
  const int k = PickLabel();
  if (k < 0) return;
  ModelLabel& l = m_labels[static_cast<size_t>(k)];
  if (l.channels.empty()) return;
  const auto it = PickLabelChannel(l);
  const int a = it->first;
  // Draws from seven values and steps over a, so the target differs from the source and the other
  // positions are equally likely. With a = 3, a draw of 2 stays 2, 3 becomes 4 and 6 becomes 7.
  int b = m_rng.Uniform(0, kLabelPositions - 2);
  if (b >= a) ++b;
  m_host.BeforeLabelChange(l.guid);
  // Must be read before the model changes below: it decides between a move to an empty place, with
  // one report, and a swap, with a second report for the opposite direction.
  const bool both = l.channels.count(b) != 0;
  m_checks.Expect(m_host.SwapLabelChannels(&l.guid, a, b), "label channel move was refused");
  const GUID guid = l.guid;
  AwaitReport("move in label " + l.name, [&](const LabelReports::Report& r) {
    return r.op == OPERATE_CHANNEL_MODIFY && r.label == guid && r.position == a && r.otherPosition == b;
  });
  if (both) {
    AwaitReport("move back in label " + l.name, [&](const LabelReports::Report& r) {
      return r.op == OPERATE_CHANNEL_MODIFY && r.label == guid && r.position == b && r.otherPosition == a;
    });
  }
  // Saved first, because position a is overwritten or erased before b receives this value. For a
  // plain move the erase matters, or the model would keep the channel in both places.
  const ModelLabelChannel moved = l.channels[a];
  if (both) {
    l.channels[a] = l.channels[b];
  } else {
    l.channels.erase(a);
  }
  l.channels[b] = moved;
  CountOp("label channel move");
}

void CoreDriver::LabelChannelDelete() {
  const int k = PickLabel();
  if (k < 0) return;
  ModelLabel& l = m_labels[static_cast<size_t>(k)];
  if (l.channels.empty()) return;
  const auto it = PickLabelChannel(l);
  // Position and channel are copied out of the map, so nothing depends on the iterator once the
  // entry is erased.
  const int position = it->first;
  const ModelLabelChannel c = it->second;
  m_host.BeforeLabelChange(l.guid);
  m_checks.Expect(m_host.QueueLabelChannel(OPERATE_CHANNEL_DELETE, &l.guid, position, &c.device, c.channel),
                  "label channel delete was not queued");
  const GUID guid = l.guid;
  if (AwaitReport("channel delete in label " + l.name, [&](const LabelReports::Report& r) {
        return r.op == OPERATE_CHANNEL_DELETE && r.label == guid && r.position == position;
      })) {
    l.channels.erase(position);
  }
  CountOp("label channel delete");
}

void CoreDriver::LabelDelete() {
  const int k = PickLabel();
  if (k < 0) return;
  const ModelLabel l = m_labels[static_cast<size_t>(k)];
  m_host.BeforeLabelChange(l.guid);
  m_checks.Expect(m_host.QueueLabel(OPERATE_DELETE, &l.guid, ""), "label delete was not queued");
  // Only the label's own report is awaited. Separate reports for the channels it still had would
  // stay unmatched and fail CheckCore.
  if (AwaitReport("delete of label " + l.name, [&](const LabelReports::Report& r) {
        return r.op == OPERATE_DELETE && r.label == l.guid;
      })) {
    m_labels.erase(m_labels.begin() + k);
  }
  CountOp("label delete");
}

// Takes at most one reference per recorder and channel. The lookup in m_held also creates the
// recorder's entry, possibly empty, and ReleaseOwnReferences relies on that entry to find where
// the sink was attached.
void CoreDriver::HoldChannel() {
  const int i = PickRegistered();
  if (i < 0) return;
  const ModelDevice& d = m_devices[static_cast<size_t>(i)];
  const int channel = m_rng.Uniform(0, m_channels - 1);
  if (m_held[i].count(channel)) return;
  CDeviceManager& manager = m_host.Manager();
  // References change only while the recorder is connected; a refusal changes nothing.
  if (!manager.IsDeviceConnected(&d.guid)) return;
  // The sink is attached before the stream starts, so the first frames are counted too. The
  // recorder is marked as started even if the start is refused; later holds then adjust the
  // reference count and do not attach the sink again.
  if (!m_liveStarted.count(i)) {
    manager.AddDeviceStreamCallback(&d.guid, nullptr, &m_sink);
    m_liveStarted.insert(i);
    // The first reference starts the stream; it is kept while the recorder is away and brought
    // up again when it returns.
    if (manager.StartLiveStream(&d.guid, 1, channel, true) != 1) {
      // A connection lost meanwhile: the count tells whether the reference was taken.
      int counts[64] = {};
      const int n = manager.GetLiveVideoRefCounts(&d.guid, counts, 64);
      if (channel < n && counts[channel] > 0) m_held[i].insert(channel);
      CountOp("stream start refused");
      return;
    }
    m_held[i].insert(channel);
    CountOp("stream hold");
    return;
  }
  // The manager sets changed, and the channel mask is applied again only when it reports a change.
  // On a refusal m_held stays untouched.
  bool changed = false;
  if (manager.AdjustLiveVideoRef(&d.guid, true, channel, &changed) != 1) {
    CountOp("stream hold refused");
    return;
  }
  if (changed) manager.ReapplyLiveChannelMask(&d.guid, false, 0, 0);
  m_held[i].insert(channel);
  CountOp("stream hold");
}

void CoreDriver::ReleaseChannel() {
  // Flattens the sets so that each held channel is equally likely, not each recorder. If one
  // recorder holds three channels and another holds one, the first is chosen three times out of
  // four.
  std::vector<std::pair<int, int>> held;
  for (const auto& [i, channels] : m_held) {
    for (int c : channels) held.emplace_back(i, c);
  }
  if (held.empty()) return;
  const auto [i, channel] = held[static_cast<size_t>(m_rng.Uniform(0, static_cast<int>(held.size()) - 1))];
  const ModelDevice& d = m_devices[static_cast<size_t>(i)];
  bool changed = false;
  if (m_host.Manager().AdjustLiveVideoRef(&d.guid, false, channel, &changed) != 1) {
    CountOp("stream release refused");
    return;
  }
  if (changed) m_host.Manager().ReapplyLiveChannelMask(&d.guid, false, 0, 0);
  // Only the channel is erased. The recorder's entry stays, even when empty, because the sink is
  // still attached and ReleaseOwnReferences has to remove it.
  m_held[i].erase(channel);
  CountOp("stream release");
}

// Gives back the remaining references and detaches the sink from each recorder. With m_liveStarted
// cleared as well, the next HoldChannel attaches the sink and starts the stream anew.
void CoreDriver::ReleaseOwnReferences() {
  for (const auto& [i, channels] : m_held) {
    const ModelDevice& d = m_devices[static_cast<size_t>(i)];
    for (int c : channels) {
      bool changed = false;
      m_host.Manager().AdjustLiveVideoRef(&d.guid, false, c, &changed);
    }
    m_host.Manager().RemoveStreamCallback(&d.guid, &m_sink);
  }
  m_held.clear();
  m_liveStarted.clear();
}

// Adds the driver's references to counts the caller may have filled in already. With four
// channels, pane counts 1 1 0 0 and held channels 1 and 3, video becomes 1 2 0 1. Audio only gets
// its zeros, as the driver holds no audio.
void CoreDriver::OwnReferences(std::map<std::string, std::vector<int>>& video,
                               std::map<std::string, std::vector<int>>& audio) {
  for (const auto& [i, channels] : m_held) {
    const ModelDevice& d = m_devices[static_cast<size_t>(i)];
    std::vector<int>& v = video[Key(d.guid)];
    v.resize(static_cast<size_t>(m_channels), 0);
    for (int c : channels) ++v[static_cast<size_t>(c)];
    audio[Key(d.guid)].resize(static_cast<size_t>(m_channels), 0);
  }
}

// Brings the recorders to a state in which all registered ones can connect, then waits for it. The
// faults go first, since a stalled recorder or a wrong password could use up the whole wait.
// Returns the time taken and reports no timeout itself; CheckCore names the recorders that are not
// back.
long CoreDriver::Quiesce(int boundMs) {
  const auto begin = Clock::now();
  for (int i : m_stalled) m_sims[static_cast<size_t>(i)]->SetStall(false);
  m_stalled.clear();
  for (const auto& [i, channel] : m_videoLost) {
    m_sims[static_cast<size_t>(i)]->FireEvent(recordersim::EventKind::VideoLoss, channel, false);
  }
  m_videoLost.clear();
  for (int i = 0; i < m_recorderCount; ++i) {
    ModelDevice& d = m_devices[static_cast<size_t>(i)];
    // Devices with a good login are not modified. The others keep their alias and only get the
    // right account and password back.
    if (!d.registered || d.loginGood) continue;
    const recordersim::SimRecorder& sim = *m_sims[static_cast<size_t>(i)];
    const int answer = m_host.ModifyDevice(d.id, sim.Config().address, sim.Port(), d.alias, sim.Config().account,
                                           sim.Config().password);
    m_checks.Expect(answer == d.id, "mending the password of recorder " + std::to_string(i) + " answered " +
                                        std::to_string(answer));
    d.account = sim.Config().account;
    d.password = sim.Config().password;
    d.loginGood = true;
  }
  CDeviceManager& manager = m_host.Manager();
  auto allConnected = [&] {
    for (const ModelDevice& d : m_devices) {
      if (!d.registered) continue;
      // A connection alone is not enough: the channel count must be right as well, because
      // CheckCore tests both.
      if (!manager.IsDeviceConnected(&d.guid) || manager.GetChannelCount(&d.guid) != m_channels) return false;
    }
    return true;
  };
  // Measured from the start of the function, so time spent on mending passwords comes out of the
  // same bound.
  const auto until = begin + std::chrono::milliseconds(boundMs);
  while (!allConnected() && Clock::now() < until) m_host.Pump(20);
  const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
  return ms;
}

// Compares the live state and the stored file with the model. It expects recorders to be
// connected, so Quiesce belongs before it. The text in when is put in front of each failure to
// tell which check it came from.
void CoreDriver::CheckCore(const std::string& when) {
  CDeviceManager& manager = m_host.Manager();
  int registered = 0;
  for (int i = 0; i < m_recorderCount; ++i) {
    const ModelDevice& d = m_devices[static_cast<size_t>(i)];
    if (!d.registered) continue;
    ++registered;
    m_checks.Expect(manager.IsDeviceConnected(&d.guid), when + ": recorder " + std::to_string(i) + " (" + d.alias +
                                                             ") is not connected");
    const int channels = manager.GetChannelCount(&d.guid);
    m_checks.Expect(channels == m_channels, when + ": recorder " + std::to_string(i) + " has " +
                                                std::to_string(channels) + " channels");
    CDevice out;
    m_checks.Expect(manager.GetDevice(&d.guid, &out) && out.m_identity.m_alias == d.alias,
                    when + ": recorder " + std::to_string(i) + " is not registered as " + d.alias);
  }
  // The loop above finds devices that are missing or wrong; the total finds devices the manager
  // has beyond those in the model.
  m_checks.Expect(manager.GetDeviceCount(true) == registered,
                  when + ": " + std::to_string(manager.GetDeviceCount(true)) + " devices registered, the driver kept " +
                      std::to_string(registered));

  // The label registry equals the model.
  std::vector<std::unique_ptr<CLabel>> labels;
  manager.Labels()->GetLabels(labels);
  m_checks.Expect(labels.size() == m_labels.size(), when + ": " + std::to_string(labels.size()) +
                                                        " labels registered, the driver kept " +
                                                        std::to_string(m_labels.size()));
  for (const ModelLabel& l : m_labels) {
    // The list copies carry names only; each label's channels come with its own copy.
    CLabel copy;
    const bool registered = manager.Labels()->GetLabel(&l.guid, copy);
    m_checks.Expect(registered, when + ": label " + l.name + " is not registered");
    // A missing label is reported once; comparing the empty copy would only add further failures
    // for the same cause.
    if (!registered) continue;
    const CLabel* found = &copy;
    m_checks.Expect(found->m_alias == l.name, when + ": label " + l.name + " is named " + found->m_alias);
    std::map<int, ModelLabelChannel> held;
    for (const CLabelChannel* c : found->Channels()) held[c->m_position] = {c->m_identity.m_id, c->m_deviceGuid,
                                                                             c->m_channelIndex};
    // Equal sizes and a match for each position of the model together rule out both missing and
    // extra positions.
    bool same = held.size() == l.channels.size();
    for (const auto& [p, c] : l.channels) {
      auto it = held.find(p);
      same = same && it != held.end() && it->second.device == c.device && it->second.channel == c.channel &&
             it->second.deviceId == c.deviceId;
    }
    m_checks.Expect(same, when + ": the channels of label " + l.name + " are " + Describe(held) + ", the driver kept " +
                              Describe(l.channels));
  }

  CheckDeviceLists(m_host.ListsPath(), m_devices, m_labels, m_checks, when);

  // Every label report was matched with its operation: none left over, none twice.
  m_host.Pump(200);
  // Unmatched hands out a copy and removes nothing, so a left-over report fails later calls as
  // well unless an operation takes it in the meantime.
  for (const LabelReports::Report& r : m_reports.Unmatched()) {
    m_checks.Expect(false, when + ": label report 0x" + [&] {
      char b[16];
      std::snprintf(b, sizeof b, "%x", r.op);
      return std::string(b);
    }() + " for " + Key(r.label) + " position " + std::to_string(r.position) + " matches no operation");
  }
  m_reports.Take([](const LabelReports::Report&) { return false; });
}

// Verifies that held channels are delivering now. Earlier totals prove nothing about that, so
// counts are noted first and each must rise by three: a channel at 120 frames is done at 123.
// Channels still short when boundMs ends fail one check each.
void CoreDriver::CheckOwnFrames(const std::string& when, int boundMs) {
  std::map<std::pair<int, int>, uint64_t> start;
  for (const auto& [i, channels] : m_held) {
    for (int c : channels) start[{i, c}] = m_sink.Frames(m_devices[static_cast<size_t>(i)].guid, c);
  }
  const auto begin = Clock::now();
  auto pending = [&] {
    std::vector<std::pair<int, int>> left;
    for (const auto& [key, count] : start) {
      if (m_sink.Frames(m_devices[static_cast<size_t>(key.first)].guid, key.second) < count + 3) left.push_back(key);
    }
    return left;
  };
  while (!pending().empty() && Clock::now() < begin + std::chrono::milliseconds(boundMs)) m_host.Pump(20);
  // Asked again after the loop, so frames that arrived in the last pump still count.
  const auto left = pending();
  for (const auto& [i, c] : left) {
    m_checks.Expect(false, when + ": no frames of recorder " + std::to_string(i) + " channel " + std::to_string(c) +
                               " that the driver holds");
  }
  std::printf("  %s: frames of %zu held channels within %lld ms\n", when.c_str(), start.size(),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count()));
}

void CoreDriver::CheckReferences(const std::string& when, const std::map<std::string, std::vector<int>>& expectedVideo,
                                 const std::map<std::string, std::vector<int>>& expectedAudio) {
  for (const std::string& line : ReferenceMismatches(expectedVideo, expectedAudio)) m_checks.Expect(false, when + ": " + line);
}

// Returns the differences as text without failing a check, so a caller can ask repeatedly while
// counts settle; CheckReferences turns each line into a failure. Both maps hold per-channel counts
// under Key of the device GUID.
std::vector<std::string> CoreDriver::ReferenceMismatches(const std::map<std::string, std::vector<int>>& expectedVideo,
                                                         const std::map<std::string, std::vector<int>>& expectedAudio) {
  std::vector<std::string> lines;
  CDeviceManager& manager = m_host.Manager();
  for (int i = 0; i < m_recorderCount; ++i) {
    const ModelDevice& d = m_devices[static_cast<size_t>(i)];
    if (!d.registered) continue;
    for (int medium = 0; medium < 2; ++medium) {
      int counts[64] = {};
      const int n = medium == 0 ? manager.GetLiveVideoRefCounts(&d.guid, counts, 64)
                                : manager.GetLiveAudioRefCounts(&d.guid, counts, 64);
      const auto& expected = medium == 0 ? expectedVideo : expectedAudio;
      auto it = expected.find(Key(d.guid));
      std::string got;
      std::string want;
      bool same = true;
      for (int c = 0; c < m_channels; ++c) {
        // Channels beyond those the manager answered read as zero, and so do all of them if it
        // answers zero or less. A recorder missing from the expected map, or a list that is too
        // short, likewise means zero references wanted.
        const int have = c < n ? counts[c] : 0;
        const int should = it != expected.end() && c < static_cast<int>(it->second.size()) ? it->second[static_cast<size_t>(c)] : 0;
        same = same && have == should;
        got += std::to_string(have) + " ";
        want += std::to_string(should) + " ";
      }
      if (!same) {
        lines.push_back(std::string(medium == 0 ? "video" : "audio") + " references of recorder " + std::to_string(i) +
                        " are [ " + got + "], the panes hold [ " + want + "]");
      }
    }
  }
  return lines;
}

void CoreDriver::PrintCounts() const {
  std::printf("  operations:");
  for (const auto& [name, count] : m_counts) std::printf(" %s %d,", name.c_str(), count);
  std::printf("\n");
  std::fflush(stdout);
}

// ---- the device-list file ----

void CheckDeviceLists(const std::string& path, const std::vector<ModelDevice>& devices,
                      const std::vector<ModelLabel>& labels, Checks& checks, const std::string& when) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
  checks.Expect(static_cast<bool>(parsed) && doc.child("PROFILE"),
                when + ": DeviceLists.xml does not parse: " + parsed.description());
  // Without a readable file each device and label would fail for the same reason, so the one
  // failure above has to do.
  if (!parsed) return;

  std::vector<CDeviceListsDevice> listed;
  checks.Expect(DeviceLists_ReadDevices(path, listed) >= 0, when + ": DeviceLists.xml devices do not read");
  int registered = 0;
  for (const ModelDevice& d : devices) {
    if (!d.registered) continue;
    ++registered;
    const CDeviceListsDevice* found = nullptr;
    for (const CDeviceListsDevice& x : listed) {
      // Matched by id, because the alias is one of the values under test.
      if (x.m_identity.m_id == d.id) found = &x;
    }
    checks.Expect(found != nullptr, when + ": device " + std::to_string(d.id) + " (" + d.alias +
                                        ") is missing from DeviceLists.xml");
    if (found == nullptr) continue;
    // The stored password must equal the last one given to the host, even a deliberately wrong
    // one. The failure text shows alias and account but leaves the password out.
    checks.Expect(found->m_identity.m_alias == d.alias && found->m_account.m_account == d.account &&
                      found->m_account.m_password == d.password && !found->m_passwordUnreadable,
                  when + ": device " + std::to_string(d.id) + " in DeviceLists.xml is " + found->m_identity.m_alias +
                      "/" + found->m_account.m_account + ", the driver kept " + d.alias + "/" + d.account);
  }
  checks.Expect(static_cast<int>(listed.size()) == registered,
                when + ": DeviceLists.xml lists " + std::to_string(listed.size()) + " devices, the driver kept " +
                    std::to_string(registered));

  std::vector<std::unique_ptr<CLabel>> stored;
  checks.Expect(DeviceLists_ReadLabels(path, stored) >= 0, when + ": DeviceLists.xml labels do not read");
  checks.Expect(stored.size() == labels.size(), when + ": DeviceLists.xml holds " + std::to_string(stored.size()) +
                                                    " labels, the driver kept " + std::to_string(labels.size()));
  for (const ModelLabel& l : labels) {
    const CLabel* found = nullptr;
    for (const auto& x : stored) {
      // Stored labels are found by name, which is unambiguous because the serial in it is not used
      // twice.
      if (x->m_alias == l.name) found = x.get();
    }
    checks.Expect(found != nullptr, when + ": label " + l.name + " is missing from DeviceLists.xml");
    if (found == nullptr) continue;
    // With equal counts, checking each stored channel against the model is enough. Devices are
    // compared by id here and not by GUID; this works because ModifyDevice insists that an id
    // stays the same.
    bool same = found->GetChannelCount() == static_cast<int>(l.channels.size());
    for (const CLabelChannel* c : found->Channels()) {
      auto it = l.channels.find(c->m_position);
      same = same && it != l.channels.end() && it->second.deviceId == c->m_identity.m_id &&
             it->second.channel == c->m_channelIndex;
    }
    checks.Expect(same, when + ": the channels of label " + l.name + " in DeviceLists.xml differ from the driver's");
  }
}

}  // namespace soak
