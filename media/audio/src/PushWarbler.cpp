#include "PushWarbler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>

#include "WarbleDevices.h"
#include "foundation/Thread.h"

namespace {

std::mutex g_factoryMutex;
WarbleDeviceFactory g_factory;  // empty: the built-in device

WarbleDeviceFactory CurrentFactory() {
  std::lock_guard lock(g_factoryMutex);
  return g_factory ? g_factory : Warble_BuiltInDeviceFactory();
}

std::atomic<uint32_t> g_nextIdentity{1};

using Clock = std::chrono::steady_clock;

// Open and Start of a healthy device answer in well under this; a hung sound server never does.
constexpr auto kAnswerTimeout = std::chrono::milliseconds(1000);
constexpr auto kStallLimit = std::chrono::milliseconds(kWarbleStallMs);
constexpr auto kStartGrace = std::chrono::milliseconds(kWarbleStartGraceMs);
constexpr auto kHungCall = std::chrono::milliseconds(kWarbleHungCallMs);
// A thread told to stop ends within a few milliseconds unless a device call holds it.
constexpr auto kStopPatience = std::chrono::milliseconds(20);
// With nothing to play the thread still looks at the device's health this often.
constexpr auto kIdleCheck = std::chrono::milliseconds(100);

// Sources whose thread was stuck in a device call when they were let go. The reaper's thread
// joins each when its call returns and deletes it; it runs only while there are such sources.
// Never destroyed: at exit a source may still be stuck, and its thread would find it gone.
class CSourceReaper {
 public:
  static CSourceReaper& Instance() {
    static auto* reaper = new CSourceReaper;
    return *reaper;
  }

  void Adopt(CPushSource* source) {
    std::lock_guard lock(m_mutex);
    m_sources.push_back(source);
    source->Orphan();
    if (!m_running) {
      if (m_thread.joinable()) m_thread.join();  // the last run ended: nothing left in it
      try {
        m_thread = COrlaThread([this] { Main(); });
        m_running = true;
      } catch (const std::system_error&) {
        // No thread now: the source waits for the next adoption or for exit.
      }
    }
    m_cond.notify_all();
  }

  // Joins the reaper's thread once it has nothing left, so that no thread of ours stays.
  void JoinIfIdle() {
    std::unique_lock lock(m_mutex);
    if (m_running || !m_thread.joinable()) return;
    COrlaThread done = std::move(m_thread);
    lock.unlock();
    done.join();
  }

  // A source's thread ended (called by that thread as its last act).
  void Notify() {
    std::lock_guard lock(m_mutex);
    m_cond.notify_all();
  }

  // At exit: waits a little for stuck sources, then leaves whatever is still stuck.
  void Drain(std::chrono::milliseconds patience) {
    std::unique_lock lock(m_mutex);
    if (!m_cond.wait_for(lock, patience, [this] { return m_sources.empty() && !m_running; })) return;
    if (m_thread.joinable()) {
      COrlaThread done = std::move(m_thread);
      lock.unlock();
      done.join();
    }
  }

 private:
  void Main() {
    std::unique_lock lock(m_mutex);
    while (!m_sources.empty()) {
      CPushSource* ended = nullptr;
      m_cond.wait(lock, [&] {
        for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
          if ((*it)->Ended()) {
            ended = *it;
            m_sources.erase(it);
            return true;
          }
        }
        return false;
      });
      lock.unlock();
      delete ended;  // joins a thread that has ended
      lock.lock();
    }
    m_running = false;
    m_cond.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<CPushSource*> m_sources;
  COrlaThread m_thread;
  bool m_running = false;
};

// At exit the reaper's thread is joined when nothing is stuck any more.
struct ReaperAtExit {
  ~ReaperAtExit() { CSourceReaper::Instance().Drain(std::chrono::milliseconds(2000)); }
} g_reaperAtExit;

}  // namespace

size_t Warble_MaxQueuedBytes(const WarbleFormat& format) {
  const size_t align = static_cast<size_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  // For one channel of 16 bits at 11025 Hz: 22050 * 300 / 1000 = 6615, cut to whole 2-byte frames,
  // 6614. The answer is at least 1, even for an all-zero format.
  const size_t bound = static_cast<size_t>(format.BytesPerSecond()) * kWarbleMaxQueuedMs / 1000;
  return bound < align ? align : bound - bound % align;
}

void Warble_SetDeviceFactory(WarbleDeviceFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

IWarbler* CreateWarbler(int channel, int* result) {
  // The factory is handed to the object once, so devices it remakes later come from the factory
  // that was set at this moment.
  auto* w = new (std::nothrow) CPushWarbler(CurrentFactory());
  if (!w) {
    if (result) *result = WARBLE_ERROR_OUT_OF_MEMORY;
    return nullptr;
  }
  w->Initialize(channel, nullptr);
  if (result) *result = 0;
  return w;
}

// ---- CPushWarbler ----

CPushWarbler::CPushWarbler(WarbleDeviceFactory factory) : m_factory(std::move(factory)) {}

CPushWarbler::~CPushWarbler() { Close(); }

void CPushWarbler::Release() { delete this; }

void CPushWarbler::Dispose(CPushSource* source, std::shared_ptr<std::atomic<bool>>* stuck) {
  source->RequestStop();
  if (source->WaitEnded(kStopPatience)) {
    delete source;
    return;
  }
  if (stuck) *stuck = source->EndedFlag();
  CSourceReaper::Instance().Adopt(source);
}

void CPushWarbler::Close() {
  std::lock_guard lock(m_lock);
  if (m_graph) {
    Dispose(m_graph, nullptr);  // never waits on a device call that does not return
    m_graph = nullptr;
    m_filterName.clear();
  }
  m_format = WarbleFormat{};
  CSourceReaper::Instance().JoinIfIdle();
}

int CPushWarbler::Play(int channels, int bits, int rate, const void* pcm, int size, int* extra) {
  if (extra) *extra = 0;
  if (!pcm || size < 1 || channels < 1 || bits < 1 || rate < 1) return WARBLE_ERROR_INVALID_ARGUMENT;
  if (channels != m_format.channels || bits != m_format.bits || rate != m_format.rate) Close();
  // The source could not make its device again after a stall or failure, or its thread hangs
  // inside the device: build it anew.
  int failure = 0;
  if (m_graph && (m_graph->Failed(&failure) || m_graph->CallAge() >= kHungCall)) Close();
  if (!m_graph) {
    int local = 0;
    const int rc = BuildGraph(channels, bits, rate, extra ? extra : &local);
    if (rc != 0) return rc;
    if (!m_graph) return WARBLE_ERROR_NO_GRAPH;
  }
  // Only the newest kWarbleMaxQueuedMs of a long block can wait for the device: skip the rest
  // here rather than copy it. The delivery buffer holds 1 MiB: a larger block goes in pieces.
  const auto* bytes = static_cast<const uint8_t*>(pcm);
  size_t left = static_cast<size_t>(size);
  const size_t align = static_cast<size_t>(m_format.BlockAlign() > 0 ? m_format.BlockAlign() : 1);
  const size_t bound = Warble_MaxQueuedBytes(m_format);
  if (left > bound) {
    size_t skip = left - bound;
    skip += (align - skip % align) % align;
    bytes += skip;
    left -= skip;
  }
  const size_t pieceMax = kWarbleDeliveryBufferSize - kWarbleDeliveryBufferSize % align;
  while (left > 0) {
    const size_t piece = left < pieceMax ? left : pieceMax;
    const int rc = m_graph->Deliver(bytes, piece);
    if (rc != 0) return rc;
    bytes += piece;
    left -= piece;
  }
  return 0;
}

size_t CPushWarbler::QueuedBytes() {
  std::lock_guard lock(m_lock);
  return m_graph ? m_graph->QueuedBytes() : 0;
}

size_t CPushWarbler::DroppedBytes() {
  std::lock_guard lock(m_lock);
  return m_graph ? m_graph->DroppedBytes() : 0;
}

int CPushWarbler::DevicesReplaced() {
  std::lock_guard lock(m_lock);
  return m_graph ? m_graph->DevicesReplaced() : 0;
}

int CPushWarbler::BuildGraph(int channels, int bits, int rate, int* extra) {
  *extra = 0;
  if (channels < 1 || bits < 1 || rate < 1) return WARBLE_ERROR_INVALID_ARGUMENT;
  Close();
  if (!m_factory) {
    *extra = WARBLE_DEVICE_NO_BACKEND;
    Close();
    return WARBLE_ERROR_CREATE_GRAPH;
  }
  // A device still hanging in Open or Start: another would only hang as well.
  if (m_stuckBuild) {
    if (!m_stuckBuild->load()) {
      *extra = WARBLE_DEVICE_TIMEOUT;
      return WARBLE_ERROR_RENDER_PIN;
    }
    m_stuckBuild.reset();
  }
  auto* graph = new (std::nothrow) CPushSource(m_factory);
  if (!graph) {
    *extra = WARBLE_ERROR_OUT_OF_MEMORY;
    Close();
    return WARBLE_ERROR_CREATE_GRAPH;
  }
  {
    std::lock_guard lock(m_lock);
    m_graph = graph;
  }
  ++m_graphsBuilt;
  char name[16];
  std::snprintf(name, sizeof name, "%08X", g_nextIdentity.fetch_add(1));
  if (!graph->StartThread()) {
    *extra = WARBLE_DEVICE_THREAD;
    Close();
    return WARBLE_ERROR_ADD_FILTER;
  }
  m_filterName = name;
  m_format = WarbleFormat{channels, bits, rate};
  // A device that does not answer in time is let go with its thread, which may stay inside it.
  auto giveUp = [this] {
    std::lock_guard lock(m_lock);
    Dispose(m_graph, &m_stuckBuild);
    m_graph = nullptr;
    m_filterName.clear();
    m_format = WarbleFormat{};
  };
  int rc = graph->OpenDevice(m_format, extra);
  if (rc != 0) {
    if (rc == WARBLE_DEVICE_TIMEOUT) giveUp();
    Close();
    return WARBLE_ERROR_RENDER_PIN;
  }
  // An output that never started would swallow every later block: report it.
  rc = graph->RunDevice(extra);
  if (rc != 0) {
    if (rc == WARBLE_DEVICE_TIMEOUT) giveUp();
    Close();
    return WARBLE_ERROR_MEDIA_CONTROL;
  }
  return 0;
}

// ---- CPushSource ----

CPushSource::~CPushSource() {
  RequestStop();
  Join();
}

bool CPushSource::StartThread() {
  try {
    m_thread = COrlaThread([this] { Main(); });
  } catch (const std::system_error&) {
    m_ended->store(true);
    return false;
  }
  return true;
}

void CPushSource::RequestStop() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cond.notify_all();
}

bool CPushSource::WaitEnded(std::chrono::milliseconds patience) {
  std::unique_lock lock(m_mutex);
  for (;;) {
    if (m_cond.wait_for(lock, patience, [this] { return m_ended->load(); })) return true;
    // Between two calls the thread reaches its end at once; inside one it may never.
    if (CallAge() >= patience) return false;
  }
}

std::chrono::steady_clock::duration CPushSource::CallAge() const {
  const int64_t since = m_callSince.load();
  if (since == 0) return Clock::duration::zero();
  const auto age = Clock::now().time_since_epoch() - Clock::duration(since);
  return age > Clock::duration::zero() ? age : Clock::duration(1);
}

void CPushSource::Orphan() {
  std::lock_guard lock(m_mutex);
  m_orphaned = true;
}

bool CPushSource::Ended() { return m_ended->load(); }

void CPushSource::Join() {
  if (m_thread.joinable()) m_thread.join();
}

template <class F>
auto CPushSource::DeviceCall(F&& f) -> decltype(f()) {
  struct Mark {
    std::atomic<int64_t>& since;
    ~Mark() { since.store(0); }
  } mark{m_callSince};
  int64_t now = Clock::now().time_since_epoch().count();
  m_callSince.store(now != 0 ? now : 1);
  return f();
}

int CPushSource::WaitAnswer(int* extra) {
  std::unique_lock lock(m_mutex);
  if (!m_cond.wait_for(lock, kAnswerTimeout, [this] { return m_answered; })) {
    *extra = WARBLE_DEVICE_TIMEOUT;
    return WARBLE_DEVICE_TIMEOUT;
  }
  // Cleared so that the answer to the open cannot be taken for the answer to the run.
  m_answered = false;
  *extra = m_answerExtra;
  return m_answer;
}

int CPushSource::OpenDevice(const WarbleFormat& format, int* extra) {
  {
    std::lock_guard lock(m_mutex);
    m_format = format;
    m_maxQueued = Warble_MaxQueuedBytes(format);
    m_command = Command::Open;
  }
  m_cond.notify_all();
  return WaitAnswer(extra);
}

int CPushSource::RunDevice(int* extra) {
  {
    std::lock_guard lock(m_mutex);
    m_command = Command::Run;
  }
  m_cond.notify_all();
  return WaitAnswer(extra);
}

bool CPushSource::Failed(int* extra) {
  std::lock_guard lock(m_mutex);
  if (extra) *extra = m_failCode;
  return m_failed;
}

size_t CPushSource::QueuedBytes() {
  std::lock_guard lock(m_mutex);
  return m_queuedBytes + m_inFlight;
}

size_t CPushSource::DroppedBytes() {
  std::lock_guard lock(m_mutex);
  return m_droppedBytes;
}

int CPushSource::DevicesReplaced() {
  std::lock_guard lock(m_mutex);
  return m_devicesReplaced;
}

void CPushSource::Fail(int code) {
  {
    std::lock_guard lock(m_mutex);
    m_failed = true;
    m_failCode = code;
  }
  m_cond.notify_all();
}

int CPushSource::Deliver(const uint8_t* data, size_t size) {
  std::unique_lock lock(m_mutex);
  if (m_stop || m_failed) return WARBLE_ERROR_DELIVER;
  const size_t bound = m_maxQueued > 0 ? m_maxQueued : size;
  const size_t align = static_cast<size_t>(m_format.BlockAlign() > 0 ? m_format.BlockAlign() : 1);
  // Of a block longer than the bound only its newest sound is kept, cut at a sample frame.
  size_t skip = 0;
  if (size > bound) {
    skip = size - bound;
    skip += (align - skip % align) % align;
    m_droppedBytes += skip;
  }
  // The copy is made without the lock, so the output thread is not held up by it; the stop and
  // failure flags can change meanwhile and are tested again below.
  lock.unlock();
  std::vector<uint8_t> piece;
  try {
    piece.assign(data + skip, data + size);
  } catch (const std::bad_alloc&) {
    return WARBLE_ERROR_GET_BUFFER;
  }
  lock.lock();
  if (m_stop || m_failed) return WARBLE_ERROR_DELIVER;
  // Drop the oldest waiting sound until this piece fits under the bound.
  size_t total = m_queuedBytes + m_inFlight + piece.size();
  // With a bound of 57600, 19200 in flight, two waiting pieces of 19200 and a new one of 19200,
  // the total is 76800: one waiting piece goes and 57600 remains, which is allowed.
  while (total > bound && !m_pieces.empty()) {
    const size_t front = m_pieces.front().size();
    total -= front;
    m_queuedBytes -= front;
    m_droppedBytes += front;
    m_pieces.pop_front();
  }
  // Only when nothing waits any more is the rest of the piece being written given up. The thread
  // still owns that buffer, so it is just flagged here and Main clears it on its next turn.
  if (total > bound && m_inFlight > 0) {
    total -= m_inFlight;
    m_droppedBytes += m_inFlight;
    m_inFlight = 0;
    m_dropInFlight = true;
  }
  m_queuedBytes += piece.size();
  m_pieces.push_back(std::move(piece));
  lock.unlock();
  m_cond.notify_all();
  return 0;
}

void CPushSource::Main() {
  Run();
  bool orphaned;
  {
    std::lock_guard lock(m_mutex);
    m_ended->store(true);
    orphaned = m_orphaned;
  }
  m_cond.notify_all();
  if (orphaned) CSourceReaper::Instance().Notify();  // the reaper may delete the source now
}

void CPushSource::Run() {
  std::unique_ptr<IWarbleDevice> device;
  // The device is made, used and destroyed inside device calls: any of them may hang.
  auto drop = [&] {
    if (!device) return;
    DeviceCall([&] { device->Stop(); });
    DeviceCall([&] { device.reset(); });
  };
  WarbleFormat format;
  auto answer = [this](int code) {
    {
      std::lock_guard lock(m_mutex);
      m_answer = code == 0 ? 0 : code;
      m_answerExtra = code;
      m_answered = true;
      m_command = Command::None;
      if (code != 0) m_failed = true;
    }
    m_cond.notify_all();
  };
  // Commands: open, then run.
  for (int step = 0; step < 2; ++step) {
    Command command;
    {
      std::unique_lock lock(m_mutex);
      m_cond.wait(lock, [this] { return m_stop || m_command != Command::None; });
      if (m_stop) break;
      command = m_command;
      format = m_format;
    }
    if (command == Command::Open) {
      device = DeviceCall([&] { return m_factory ? m_factory() : nullptr; });
      const int rc = device ? DeviceCall([&] { return device->Open(format); }) : WARBLE_DEVICE_NO_BACKEND;
      answer(rc);
      if (rc != 0) {
        DeviceCall([&] { device.reset(); });
        return;
      }
    } else {
      const int rc = DeviceCall([&] { return device->Start(); });
      answer(rc);
      if (rc != 0) {
        drop();
        return;
      }
    }
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_stop) {
      drop();
      return;
    }
  }
  const size_t align = static_cast<size_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  const size_t bytesPerSecond = static_cast<size_t>(format.BytesPerSecond() > 0 ? format.BytesPerSecond() : 1);
  // The piece being written belongs to this thread; Deliver may only ask to drop it.
  std::vector<uint8_t> current;
  size_t offset = 0;
  // A new device takes a first fill at once; only once the server reads from it (it takes more
  // than that fill, or takes data again after it was full) can it stall. Until then it gets
  // the start grace: the server may first play out what it rendered ahead.
  auto started = Clock::now();
  auto lastProgress = started;
  bool consuming = false;
  bool wasFull = false;
  size_t firstRoom = 0;
  bool firstRoomKnown = false;
  size_t takenTotal = 0;
  for (;;) {
    {
      std::unique_lock lock(m_mutex);
      if (m_dropInFlight) {
        m_dropInFlight = false;
        current.clear();
        offset = 0;
      }
      if (offset >= current.size()) {
        current.clear();
        offset = 0;
        if (m_pieces.empty()) {
          m_cond.wait_for(lock, kIdleCheck, [this] { return m_stop || !m_pieces.empty(); });
        }
        if (!m_pieces.empty()) {
          current = std::move(m_pieces.front());
          m_pieces.pop_front();
          m_queuedBytes -= current.size();
          m_inFlight = current.size();
        }
      }
      if (m_stop) break;
    }
    // A device that failed or took nothing for a while is replaced by a new one with the same
    // format; what waits goes to the new one. Only a device that cannot be made again fails
    // the source (the next Play then builds the output anew and reports why it cannot).
    auto reopen = [&]() -> bool {
      drop();
      device = DeviceCall([&] { return m_factory ? m_factory() : nullptr; });
      int rc = device ? DeviceCall([&] { return device->Open(format); }) : WARBLE_DEVICE_NO_BACKEND;
      if (rc == 0) rc = DeviceCall([&] { return device->Start(); });
      if (rc != 0) {
        drop();
        Fail(rc);
        return false;
      }
      {
        std::lock_guard lock(m_mutex);
        ++m_devicesReplaced;
      }
      started = lastProgress = Clock::now();
      consuming = wasFull = firstRoomKnown = false;
      firstRoom = takenTotal = 0;
      return true;
    };
    if (DeviceCall([&] { return device->Error(); }) != 0) {
      if (!reopen()) break;
      continue;
    }
    const auto now = Clock::now();
    if (current.empty()) {
      lastProgress = now;  // nothing waits: no stall to look for
      DeviceCall([&] { device->Idle(0); });
      continue;
    }
    size_t room = DeviceCall([&] { return device->Writable(); });
    if (!firstRoomKnown) {
      firstRoomKnown = true;
      firstRoom = room;
    }
    const size_t remaining = current.size() - offset;
    if (room > remaining) room = remaining;
    if (room >= align) {
      room -= room % align;
    } else if (room < remaining) {
      room = 0;  // never part of a sample frame
    }
    const size_t taken = room > 0 ? DeviceCall([&] { return device->Write(current.data() + offset, room); }) : 0;
    if (taken == 0) {
      wasFull = true;
      const bool stalled = consuming ? now - lastProgress >= kStallLimit : now - started >= kStartGrace;
      if (stalled) {
        if (!reopen()) break;
        continue;
      }
      // Room comes back as the server plays: wait about a quarter of what the device holds
      // (what it took at first), but no longer than a stop or a drop asks.
      DeviceCall([&] { device->Idle(0); });
      const size_t quarter = (firstRoom > 0 ? firstRoom : bytesPerSecond / 5) / 4;
      auto wait = std::chrono::milliseconds(quarter * 1000 / bytesPerSecond);
      wait = std::clamp(wait, std::chrono::milliseconds(10), std::chrono::milliseconds(50));
      std::unique_lock lock(m_mutex);
      m_cond.wait_for(lock, wait, [this] { return m_stop || m_dropInFlight; });
      continue;
    }
    takenTotal += taken;
    if (wasFull || takenTotal > firstRoom) consuming = true;
    lastProgress = now;
    offset += taken;
    {
      std::lock_guard lock(m_mutex);
      m_inFlight = taken >= m_inFlight ? 0 : m_inFlight - taken;
      if (offset >= current.size()) m_inFlight = 0;
    }
    m_cond.notify_all();
  }
  {
    std::lock_guard lock(m_mutex);
    m_queuedBytes = 0;
    m_inFlight = 0;
    m_pieces.clear();
  }
  drop();
}
