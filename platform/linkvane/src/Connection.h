#pragma once

// One connection to one recorder: the IO thread that owns the socket, completes replies and
// keeps the connection alive, and the dispatch thread on which its handlers run.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BlockReader.h"
#include "Dispatcher.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"
#include "foundation/Thread.h"

namespace linkvane::detail {

namespace w = wire;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct StreamCore {
  std::weak_ptr<ConnectionCore> connection;
  uint32_t id = 0;
  bool recorded = false;
  Gate gate;
  Event<ErrorEventArgs> errorOccurred;
  Event<VideoEventArgs> videoArrived;
  Event<AudioEventArgs> audioArrived;
  Event<BackupProgressEventArgs> backupProgressChanged;
  Event<CompletedEventArgs> completed;
  std::atomic<int> active{0};
  std::atomic<int> available{1};
  std::atomic<uint64_t> videoMask{0};
  std::atomic<uint64_t> audioMask{0};
  std::array<bool, w::kMaxChannels> needKey{};  // IO thread only
  std::atomic<bool> disposed{false};
  int64_t splitTime = -1;  // dispatch thread only: the frame time last split into local time
  DateTime split;
};

struct PendingReply {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::string error;
  w::Message reply;
  std::function<void(const w::Message&)> onReply;  // runs on the IO thread
};

enum class State { Idle, Connecting, Ready, Failed, Lost, Closed };

// "1.5" for 1500 ms.
std::string Seconds(milliseconds ms);

struct ConnectionCore : std::enable_shared_from_this<ConnectionCore> {
  using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

  Event<ErrorEventArgs> errorOccurred;
  Event<DisConnectionEventArgs> disConnectionOccurred;
  Event<VideoLossEventArgs> videoLossChanged;
  Event<VideoMotionEventArgs> videoMotionChanged;
  Event<RecordStatusEventArgs> recordStatusChanged;
  Event<LogListEventArgs> logListOccurred;
  Gate gate;
  PeerTimeouts timeouts;
  std::mutex finalMutex;
  IdleHandler finalHandler = nullptr;
  void* finalContext = nullptr;

  // Identity: written by the IO thread before Connect returns, read-only afterwards.
  ChannelCollection channels;
  Memory mac;
  bool uuidSupported = false;
  String uuid, type, version;
  std::string address;
  int port = 0;

  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::ssl::context ssl{asio::ssl::context::tls_client};
  std::unique_ptr<TlsStream> stream;
  asio::ip::tcp::resolver resolver{io};
  asio::steady_timer connectTimer{io};
  asio::steady_timer keepAliveTimer{io};
  COrlaThread ioThread;
  // Declared before the dispatcher: frames queued there hold its read blocks.
  BlockReader reader;  // IO thread only
  Dispatcher dispatcher;
  std::atomic<State> state{State::Idle};
  std::atomic<bool> aborted{false};  // Abort was called: Connect and requests fail at once

  // IO thread only.
  std::shared_ptr<StreamCore> lastFrameStream;
  std::deque<std::shared_ptr<std::vector<uint8_t>>> writeQueue;
  size_t queuedBytes = 0;                   // in writeQueue, the one being sent included
  std::vector<uint8_t>* waitingPong = nullptr;  // a queued Pong not yet being sent
  bool writing = false;
  Clock::time_point writeSince;             // when the send in progress began
  Clock::time_point lastMessage;            // when the last whole message arrived
  uint64_t pingToken = 0;
  bool gotHello = false;
  std::string account, password;  // only while connecting; wiped after
  std::string pinFolder, pinPath, pinned;
  std::promise<PeerResult> connectPromise;
  bool connectDone = false;
  bool dropReported = false;
  bool needPin = false;            // no pin yet: pin the certificate after the login
  std::set<uint32_t> asyncRequests;  // requests whose refusal is raised as ErrorOccurred

  std::mutex pendingMutex;
  std::map<uint32_t, std::shared_ptr<PendingReply>> pending;
  std::atomic<uint32_t> nextRequestId{1};
  std::atomic<uint32_t> nextStreamId{1};
  std::mutex streamsMutex;
  std::map<uint32_t, std::shared_ptr<StreamCore>> streams;

  ~ConnectionCore();

  void Wipe();

  uint32_t NextRequestId();

  std::string Where() const { return address + ":" + std::to_string(port); }

  // ---- caller side ----

  PeerResult Connect(const std::string& addr, int prt, const std::string& acct, const std::string& pass);

  // Sends a request and waits for its reply (completed on the IO thread).
  PeerResult Request(w::Body body, w::Message* reply, std::function<void(const w::Message&)> onReply = nullptr);

  // Sends without waiting for a reply. With `reportRefusal`, an error reply to it is raised as
  // ErrorOccurred (the answer to an asynchronous request comes as an event or not at all).
  PeerResult SendOnly(w::Body body, bool reportRefusal = false);

  void Shutdown();
  // Any thread: closes the connection without waiting for it (Peer::Abort).
  void Abort();
  // The failure of a call made when the connection is not ready.
  PeerResult NotReady() const;

  // ---- IO thread ----

  void RunIo();

  void StartConnect();

  void OnTcpConnected(const asio::error_code& ec);

  void FailConnect(const std::string& message);

  void CloseSocket();

  void FailPending(const std::string& why);

  // A connection that was up is gone: raise the events once.
  void Drop(const std::string& why, bool malformed);
  // The same, raising ErrorOccurred with `error` first when it is not empty.
  void Lose(const std::string& why, const std::string& error);

  void OnIoError(const asio::error_code& ec, const char* what);

  void StartRead();

  // Queues bytes to send; false (and the connection dropped) beyond the send backlog limit.
  bool Send(const std::shared_ptr<std::vector<uint8_t>>& bytes);

  void SendMessage(w::Body body, uint32_t requestId = 0);
  void SendPong(uint64_t token, uint32_t requestId);

  void DoWrite();

  void ScheduleKeepAlive();

  void OnMessage(w::Message m);

  void OnLoginMessage(w::Message& m);

  void CompleteReply(uint32_t id, w::Message&& m);

  std::shared_ptr<StreamCore> FindStream(uint32_t id);

  void Unexpected(const char* name) { Drop(std::string("unexpected ") + name + " message", true); }

  template <class T>
  void OnReady(uint32_t id, T& body);

  bool RoomForFrame(StreamCore& s, uint8_t channel, bool keyFrame, bool video);

  std::shared_ptr<StreamCore> FrameStream(uint32_t id);

  void OnFrame(const w::FrameView& frame, BlockHold hold);
};

}  // namespace linkvane::detail
