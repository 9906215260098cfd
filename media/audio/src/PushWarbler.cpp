#include "PushWarbler.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <new>

#include "WarbleDevices.h"

namespace {

std::mutex g_factoryMutex;
WarbleDeviceFactory g_factory;  // empty: the built-in device

WarbleDeviceFactory CurrentFactory() {
  std::lock_guard lock(g_factoryMutex);
  return g_factory ? g_factory : Warble_BuiltInDeviceFactory();
}

std::atomic<uint32_t> g_nextIdentity{1};

constexpr auto kAnswerTimeout = std::chrono::seconds(10);
constexpr auto kRoomTimeout = std::chrono::seconds(2);

}  // namespace

void Warble_SetDeviceFactory(WarbleDeviceFactory factory) {
  std::lock_guard lock(g_factoryMutex);
  g_factory = std::move(factory);
}

IWarbler* CreateWarbler(int channel, int* result) {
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
  if (!m_graph) {
    int local = 0;
    const int rc = BuildGraph(channels, bits, rate, extra ? extra : &local);
    if (rc != 0) return rc;
    if (!m_graph) return WARBLE_ERROR_NO_GRAPH;
  }
  // The delivery buffer holds 1 MiB: a larger block goes in pieces that fit.
  const auto* bytes = static_cast<const uint8_t*>(pcm);
  size_t left = static_cast<size_t>(size);
  const size_t align = static_cast<size_t>(m_format.BlockAlign() > 0 ? m_format.BlockAlign() : 1);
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
    m_thread = std::thread([this] { Main(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void CPushSource::Stop() {
  {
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
  m_answered = false;
  *extra = m_answerExtra;
  return m_answer;
}

int CPushSource::OpenDevice(const WarbleFormat& format, int* extra) {
  {
    std::lock_guard lock(m_mutex);
    m_format = format;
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

int CPushSource::Deliver(const uint8_t* data, size_t size) {
  std::vector<uint8_t> piece;
  try {
    piece.assign(data, data + size);
  } catch (const std::bad_alloc&) {
    return WARBLE_ERROR_GET_BUFFER;
  }
  std::unique_lock lock(m_mutex);
  const bool room = m_cond.wait_for(lock, kRoomTimeout, [&] {
    return m_stop || m_failed || m_queuedBytes + size <= kWarbleDeliveryBufferSize;
  });
  if (m_stop || m_failed) return WARBLE_ERROR_DELIVER;
  if (!room) return WARBLE_ERROR_GET_BUFFER;
  m_queuedBytes += size;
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
  for (;;) {
    const uint8_t* data = nullptr;
    size_t remaining = 0;
    {
      std::unique_lock lock(m_mutex);
      if (m_pieces.empty()) {
        m_cond.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stop || !m_pieces.empty(); });
      }
      if (m_stop) break;
      if (!m_pieces.empty()) {
        data = m_pieces.front().data() + m_frontOffset;
        remaining = m_pieces.front().size() - m_frontOffset;
      }
    }
    if (!data) {
      device->Idle(0);
      continue;
    }
    size_t room = device->Writable();
    if (room > remaining) room = remaining;
    if (room > align) room -= room % align;
    if (room == 0) {
      device->Idle(5);
      continue;
    }
    const size_t taken = device->Write(data, room);
    if (taken == 0) {
      device->Idle(5);
      continue;
    }
    {
      std::lock_guard lock(m_mutex);
      m_frontOffset += taken;
      m_queuedBytes -= taken;
      if (m_frontOffset >= m_pieces.front().size()) {
        m_pieces.pop_front();
        m_frontOffset = 0;
      }
    }
    m_cond.notify_all();
  }
  device->Stop();
}
