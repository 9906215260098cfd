/*
 * Plays PCM blocks on an output device that runs on its own thread. Play builds a graph (a source,
 * its thread and an opened, started device) when there is none, the format changed or the source
 * failed, then hands the newest sound to Deliver. Deliver queues it under a byte bound, dropping
 * older sound, and does not wait for the device; Main takes pieces off the queue and writes them.
 * Open must come before run, and each is answered through the source's mutex and condition
 * variable. Main replaces a device that fails or stalls; if it cannot, the next Play builds a new
 * graph.
 */
#include "PushWarbler.h"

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

// BuildGraph can wait this long twice, once for the open and once for the run, so a Play that has
// to build the output may block its caller.
constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kStallLimit = std::chrono::milliseconds(kWarbleStallMs);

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

void CPushWarbler::Close() {
  std::lock_guard lock(m_lock);
  if (m_graph) {
    // Deleted under m_lock so that QueuedBytes and the other counters never meet a dead graph. The
    // source's thread takes only its own m_mutex, so joining it here cannot deadlock on m_lock.
    delete m_graph;  // stops and joins the source's thread
    m_graph = nullptr;
    m_filterName.clear();
  }
  m_format = WarbleFormat{};
}

int CPushWarbler::Play(int channels, int bits, int rate, const void* pcm, int size, int* extra) {
  if (extra) *extra = 0;
  if (!pcm || size < 1 || channels < 1 || bits < 1 || rate < 1) return WARBLE_ERROR_INVALID_ARGUMENT;
  if (channels != m_format.channels || bits != m_format.bits || rate != m_format.rate) Close();
  // The source could not make its device again after a stall or failure: build it anew.
  int failure = 0;
  if (m_graph && m_graph->Failed(&failure)) Close();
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
  // With 16-bit stereo at 48000 Hz the bound is 57600 bytes. A block of 60001 skips 2401, rounded
  // up to 2404 so that the rest starts on a frame, and 57597 stay. What is skipped here is not
  // counted in DroppedBytes.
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
  auto* graph = new (std::nothrow) CPushSource(m_factory);
  if (!graph) {
    *extra = WARBLE_ERROR_OUT_OF_MEMORY;
    Close();
    return WARBLE_ERROR_CREATE_GRAPH;
  }
  {
    std::lock_guard lock(m_lock);
    // Stored before the thread starts, so that Close in the failing branches below finds the graph
    // and deletes it.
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
  int rc = graph->OpenDevice(m_format, extra);
  if (rc != 0) {
    Close();
    return WARBLE_ERROR_RENDER_PIN;
  }
  // An output that never started would swallow every later block: report it.
  rc = graph->RunDevice(extra);
  if (rc != 0) {
    Close();
    return WARBLE_ERROR_MEDIA_CONTROL;
  }
  return 0;
}

// ---- CPushSource ----

CPushSource::~CPushSource() { Stop(); }

bool CPushSource::StartThread() {
  try {
    m_thread = COrlaThread([this] { Main(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CPushSource::Stop() {
  {
    // Setting the flag under the mutex keeps the thread from missing the wake-up between its test
    // and its wait. A second call, or one without a thread, finds nothing to join.
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cond.notify_all();
  if (m_thread.joinable()) m_thread.join();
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
  std::unique_ptr<IWarbleDevice> device;
  WarbleFormat format;
  auto answer = [this](int code) {
    {
      std::lock_guard lock(m_mutex);
      m_answer = code == 0 ? 0 : code;
      m_answerExtra = code;
      m_answered = true;
      // Cleared together with the answer, so the next turn waits for the run command instead of
      // taking the open again.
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
      if (m_stop) return;
      command = m_command;
      format = m_format;
    }
    if (command == Command::Open) {
      device = m_factory ? m_factory() : nullptr;
      const int rc = device ? device->Open(format) : WARBLE_DEVICE_NO_BACKEND;
      answer(rc);
      if (rc != 0) return;
    } else {
      const int rc = device->Start();
      answer(rc);
      if (rc != 0) {
        device->Stop();
        return;
      }
    }
  }
  const size_t align = static_cast<size_t>(format.BlockAlign() > 0 ? format.BlockAlign() : 1);
  // The piece being written belongs to this thread; Deliver may only ask to drop it.
  std::vector<uint8_t> current;
  size_t offset = 0;
  auto lastProgress = std::chrono::steady_clock::now();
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
          // The wait is limited to 5 ms so that an output with nothing to play still gets its
          // error check and its housekeeping.
          m_cond.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop || !m_pieces.empty(); });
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
      // The piece in current and its offset stay as they are, so the new device goes on with the
      // unwritten rest.
      device->Stop();
      device = m_factory ? m_factory() : nullptr;
      int rc = device ? device->Open(format) : WARBLE_DEVICE_NO_BACKEND;
      if (rc == 0) rc = device->Start();
      if (rc != 0) {
        Fail(rc);
        return false;
      }
      {
        std::lock_guard lock(m_mutex);
        ++m_devicesReplaced;
      }
      lastProgress = std::chrono::steady_clock::now();
      return true;
    };
    if (device->Error() != 0) {
      if (!reopen()) break;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (current.empty()) {
      lastProgress = now;  // nothing waits: no stall to look for
      device->Idle(0);
      continue;
    }
    size_t room = device->Writable();
    const size_t remaining = current.size() - offset;
    if (room > remaining) room = remaining;
    // With 4-byte frames a room of 1023 becomes 1020. A room below one frame is left alone, since
    // rounding would make it 0 and a shorter tail of a piece would never drain.
    if (room > align) room -= room % align;
    const size_t taken = room > 0 ? device->Write(current.data() + offset, room) : 0;
    if (taken == 0) {
      if (now - lastProgress >= kStallLimit) {
        if (!reopen()) break;
        continue;
      }
      device->Idle(5);
      continue;
    }
    lastProgress = now;
    offset += taken;
    {
      std::lock_guard lock(m_mutex);
      // Deliver may have set m_inFlight to 0 while Write ran; subtracting then would wrap the
      // unsigned count around.
      m_inFlight = taken >= m_inFlight ? 0 : m_inFlight - taken;
      if (offset >= current.size()) m_inFlight = 0;
    }
    m_cond.notify_all();
  }
  {
    // Reached after a stop or a failure. Deliver refuses blocks in both cases, so the queue stays
    // empty afterwards.
    std::lock_guard lock(m_mutex);
    m_queuedBytes = 0;
    m_inFlight = 0;
    m_pieces.clear();
  }
  // The pointer is null when the factory made no device during the last reopen.
  if (device) device->Stop();
}
