#pragma once

// The audio output: a push source that hands PCM blocks to a device on its own thread through
// a bounded delivery buffer. Building the "graph" here means: make the source (graph), start
// its thread (add the filter), open the device with the format (render the pin) and start it
// (run).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "WarbleDevices.h"
#include "warble/Warble.h"
#include "foundation/Thread.h"

class CWarbler : public IWarbler {
 public:
  int Initialize(int channel, int* extra) override {
    if (extra) *extra = 0;
    m_channel = channel;
    return 0;
  }
  void Close() override { m_channel = -1; }
  int Channel() const { return m_channel; }

 protected:
  int m_channel = -1;
};

class CPushSource;

class CPushWarbler : public CWarbler {
 public:
  explicit CPushWarbler(WarbleDeviceFactory factory);
  ~CPushWarbler() override;

  int Play(int channels, int bits, int rate, const void* pcm, int size, int* extra) override;
  void Release() override;
  void Close() override;

  int BuildGraph(int channels, int bits, int rate, int* extra);
  bool HasGraph() const { return m_graph != nullptr; }
  const std::string& FilterName() const { return m_filterName; }
  WarbleFormat CurrentFormat() const { return m_format; }
  int GraphsBuilt() const { return m_graphsBuilt; }
  // Bytes waiting for the device and bytes dropped to keep the wait short (0 without a graph).
  size_t QueuedBytes();
  size_t DroppedBytes();
  // Devices made again after a stall or failure (0 without a graph).
  int DevicesReplaced();

 private:
  // Ends the source's thread, or hands it to the reaper when the thread is stuck in a device call.
  static void Dispose(CPushSource* source, std::shared_ptr<std::atomic<bool>>* stuck);

  WarbleDeviceFactory m_factory;
  CPushSource* m_graph = nullptr;
  std::string m_filterName;
  std::mutex m_lock;  // the source's and the pin's shared lock
  WarbleFormat m_format;
  int m_graphsBuilt = 0;
  // Set while the thread of a source whose device did not answer Open or Start is still inside
  // that call: no new device is tried until it came back (each try would wait again).
  std::shared_ptr<std::atomic<bool>> m_stuckBuild;
};

// The source's thread and its delivery buffer.
class CPushSource {
 public:
  explicit CPushSource(WarbleDeviceFactory factory) : m_factory(std::move(factory)) {}
  // Stops and joins the thread: only for a thread that ended or will end at once.
  ~CPushSource();

  // Starts the thread; false when it cannot run.
  bool StartThread();
  // Asks the thread to open the device with the format and waits for its answer.
  int OpenDevice(const WarbleFormat& format, int* extra);
  // Asks the thread to start the device and waits for its answer.
  int RunDevice(int* extra);
  // Queues one piece; never waits. Beyond kWarbleMaxQueuedMs of sound the oldest is dropped.
  int Deliver(const uint8_t* data, size_t size);
  // Tells the thread to end, without waiting.
  void RequestStop();
  // Waits until the thread ended; false once it has been inside one device call (which may
  // never return) for `patience` after it was told to stop.
  bool WaitEnded(std::chrono::milliseconds patience);
  // How long the thread has been inside its current device call (zero outside one).
  std::chrono::steady_clock::duration CallAge() const;
  // Becomes true when the thread has ended.
  std::shared_ptr<std::atomic<bool>> EndedFlag() const { return m_ended; }
  // The reaper owns the source from now on; the thread tells it when it ends.
  void Orphan();
  bool Ended();
  void Join();
  // A device that stalls (takes nothing for kWarbleStallMs while sound waits, once the server
  // has begun to read from it; before that kWarbleStartGraceMs from its start) or fails is
  // replaced by the thread itself. When no new one can be made, the source has failed (the
  // device's WARBLE_DEVICE_ code in *extra) and takes nothing more.
  bool Failed(int* extra);
  size_t QueuedBytes();
  size_t DroppedBytes();
  int DevicesReplaced();

 private:
  enum class Command { None, Open, Run };
  void Main();
  void Run();
  // Runs one call into the device, noting when it began for CallAge.
  template <class F>
  auto DeviceCall(F&& f) -> decltype(f());
  int WaitAnswer(int* extra);
  void Fail(int code);

  WarbleFormat m_format;
  WarbleDeviceFactory m_factory;
  COrlaThread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_stop = false;
  bool m_failed = false;
  int m_failCode = 0;
  Command m_command = Command::None;
  bool m_answered = false;
  int m_answer = 0;
  int m_answerExtra = 0;
  size_t m_maxQueued = 0;  // bytes of kWarbleMaxQueuedMs in the format, whole sample frames
  std::deque<std::vector<uint8_t>> m_pieces;  // not yet started
  size_t m_queuedBytes = 0;                   // bytes in m_pieces
  size_t m_inFlight = 0;                      // bytes of the thread's piece not yet written
  bool m_dropInFlight = false;                // the thread abandons its piece
  size_t m_droppedBytes = 0;
  int m_devicesReplaced = 0;
  bool m_orphaned = false;
  std::shared_ptr<std::atomic<bool>> m_ended = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int64_t> m_callSince{0};  // steady clock ticks at the call's start, 0 outside one
};
