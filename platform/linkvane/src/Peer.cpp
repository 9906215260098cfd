// The Linkvane client: one TLS connection per Peer, an IO thread that owns the socket and
// completes replies, and a dispatch thread that runs the handlers.

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <optional>

#include "foundation/Paths.h"
#include "foundation/Trace.h"
#include "linkvane/Linkvane.h"
#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"

namespace linkvane {

namespace w = wire;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace detail {

struct EventAccess {
  template <class Args>
  static std::vector<typename Event<Args>::Entry> Snapshot(const Event<Args>& e) {
    return e.Snapshot();
  }
};

// Closed once its owner is disposed; checked before every handler call.
struct Gate {
  std::mutex mutex;
  bool closed = false;
  void Close() {
    std::lock_guard<std::mutex> lock(mutex);
    closed = true;
  }
  bool IsClosed() {
    std::lock_guard<std::mutex> lock(mutex);
    return closed;
  }
};

template <class Args>
void Raise(Gate& gate, const Event<Args>& event, const Args& args) {
  for (const auto& entry : EventAccess::Snapshot(event)) {
    if (gate.IsClosed()) return;
    try {
      entry.handler(entry.context, args);
    } catch (...) {
      // A handler that throws must not end the dispatch thread (and with it every later event).
      Trace_Write("[Linkvane] an event handler threw an exception; ignored\n");
    }
  }
}

// Joins finished connections' dispatch threads and runs idle notifications that have no
// dispatch thread left to run on. One per process.
class Reaper {
 public:
  static Reaper& Get() {
    static Reaper reaper;
    return reaper;
  }
  // `expected`: the job announced by an earlier Expect().
  void Post(std::function<void()> job, bool expected = false) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (expected && m_expected > 0) --m_expected;
    m_jobs.push_back(std::move(job));
    StartLocked();
    m_cv.notify_one();
  }
  // Announces a job that a thread will post when it ends; the reaper outlives it (at process
  // exit it waits for that job too).
  void Expect() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_expected;
    StartLocked();
  }
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
  }

 private:
  void StartLocked() {
    if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
  }
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return (m_stopping && m_expected == 0) || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      std::function<void()> job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  std::thread m_thread;
  size_t m_expected = 0;
  bool m_stopping = false;
};

// The handler thread of one connection.
class Dispatcher {
 public:
  void Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread = std::thread([this] { Run(); });
    m_accepting = true;
  }

  // Queues a job. After Stop, a job marked `always` (idle notifications) still runs on this
  // thread once the jobs before the stop are done, or on the reaper when the thread is gone.
  bool Post(std::function<void()> job, size_t frameBytes = 0, bool always = false) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_accepting) {
      if (always) {
        if (!m_exited && m_thread.joinable())
          m_late.push_back(std::move(job));
        else
          Reaper::Get().Post(std::move(job));
      }
      return false;
    }
    m_frameBytes += frameBytes;
    m_queue.push_back({std::move(job), frameBytes, false});
    m_cv.notify_one();
    return true;
  }

  // No job is accepted from now on; the queued ones still run (closed gates skip their
  // handlers), then `last` runs on this thread and the thread ends. `keep` (the owner) is
  // held until the reaper has joined the thread. The join is handed to the reaper only as the
  // thread ends, so a blocked handler delays only its own connection, never the reaper's
  // other jobs.
  void Stop(std::function<void()> last, std::shared_ptr<void> keep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_accepting) {
      Reaper::Get().Post([last = std::move(last), keep = std::move(keep)] { last(); });
      return;
    }
    m_accepting = false;
    m_keep = std::move(keep);
    Reaper::Get().Expect();
    m_queue.push_back({std::move(last), 0, true});
    m_cv.notify_one();
  }

  size_t QueuedFrameBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frameBytes;
  }
  bool OnThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

  ~Dispatcher() {
    if (m_thread.joinable()) {
      if (OnThread())
        m_thread.detach();  // cannot happen: the reaper joins first
      else
        m_thread.join();
    }
  }

 private:
  struct Item {
    std::function<void()> job;
    size_t frameBytes;
    bool stop;
  };
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [this] { return !m_queue.empty(); });
      Item item = std::move(m_queue.front());
      m_queue.pop_front();
      if (item.stop) {
        lock.unlock();
        item.job();
        item.job = nullptr;
        lock.lock();
        while (!m_late.empty()) {
          std::function<void()> late = std::move(m_late.front());
          m_late.pop_front();
          lock.unlock();
          late();
          late = nullptr;
          lock.lock();
        }
        m_exited = true;
        Reaper::Get().Post([this, keep = std::move(m_keep)] { m_thread.join(); }, true);
        return;
      }
      lock.unlock();
      item.job();
      item.job = nullptr;
      lock.lock();
      m_frameBytes -= item.frameBytes;
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Item> m_queue;
  std::deque<std::function<void()>> m_late;
  size_t m_frameBytes = 0;
  bool m_accepting = false;
  bool m_exited = false;
  std::shared_ptr<void> m_keep;  // the owner, from Stop until the reaper joined the thread
  std::thread m_thread;
};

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

std::string Seconds(milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

// ---- pin folder ----

std::mutex g_pinMutex;
std::string g_pinFolder;

std::string DefaultDataFolder() {
  // The program's data folder (created 0700); empty without an absolute data location.
  std::string folder = Path_GetDataFolder();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool MakeFolders(const std::string& folder, std::string& error) {
  if (folder.empty() || folder[0] != '/') {
    error = "no absolute folder for certificate pins";
    return false;
  }
  for (size_t pos = 1; pos <= folder.size(); ++pos) {
    if (pos != folder.size() && folder[pos] != '/') continue;
    std::string part = folder.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create folder " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

std::string PinFileName(const std::string& address, int port) {
  std::string key;
  for (char c : address) key.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  key += ":" + std::to_string(port);
  return w::Sha256Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size()).substr(0, 32) + ".pin";
}

bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads a pin: true with an empty `pin` when there is none yet.
bool ReadPin(const std::string& path, std::string& pin, std::string& error) {
  pin.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = "cannot read the certificate pin " + path + ": " + std::strerror(errno);
    return false;
  }
  char buf[256];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.rfind("sha256 ", 0) != 0 || !IsHex64(text.substr(7))) {
    error = "the certificate pin " + path + " is unreadable; remove it to trust the recorder again";
    return false;
  }
  pin = text.substr(7);
  return true;
}

bool WritePin(const std::string& folder, const std::string& path, const std::string& fingerprint,
              std::string& error) {
  if (!MakeFolders(folder, error)) return false;
  uint8_t rnd[8] = {0};
  w::RandomBytes(rnd, sizeof rnd);
  std::string tmp = path + ".tmp" + w::Sha256Hex(rnd, sizeof rnd).substr(0, 12);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write the certificate pin " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string text = "sha256 " + fingerprint + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot write the certificate pin " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// ---- the connection ----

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
  std::thread ioThread;
  Dispatcher dispatcher;
  std::atomic<State> state{State::Idle};

  // IO thread only.
  w::FrameReader reader;
  std::array<uint8_t, 65536> readBuffer{};
  std::deque<std::shared_ptr<std::vector<uint8_t>>> writeQueue;
  bool writing = false;
  Clock::time_point lastReceive;
  uint64_t pingToken = 0;
  bool gotHello = false;
  std::string account, password;  // only while connecting; wiped after
  std::string pinFolder, pinPath, pinned;
  std::promise<PeerResult> connectPromise;
  bool connectDone = false;
  bool dropReported = false;

  std::mutex pendingMutex;
  std::map<uint32_t, std::shared_ptr<PendingReply>> pending;
  std::atomic<uint32_t> nextRequestId{1};
  std::atomic<uint32_t> nextStreamId{1};
  std::mutex streamsMutex;
  std::map<uint32_t, std::shared_ptr<StreamCore>> streams;

  ~ConnectionCore() {
    if (ioThread.joinable()) ioThread.join();
    Wipe();
  }

  void Wipe() {
    if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
    password.clear();
    account.clear();
  }

  uint32_t NextRequestId() {
    uint32_t id = nextRequestId.fetch_add(1);
    if (id == 0) id = nextRequestId.fetch_add(1);
    return id;
  }

  std::string Where() const { return address + ":" + std::to_string(port); }

  // ---- caller side ----

  PeerResult Connect(const std::string& addr, int prt, const std::string& acct, const std::string& pass) {
    State expected = State::Idle;
    if (!state.compare_exchange_strong(expected, State::Connecting))
      return PeerResult::Fail("Connect may be called only once per connection");
    if (addr.empty() || addr.size() > 255 || prt < 1 || prt > 65535) {
      state = State::Failed;
      return PeerResult::Fail("invalid recorder address or port");
    }
    // The Login message carries the account as a wire string; one it cannot carry would only
    // end in a time-out.
    if (acct.size() > w::kMaxString || !w::IsValidUtf8(acct.data(), acct.size())) {
      state = State::Failed;
      return PeerResult::Fail("invalid account: at most " + std::to_string(w::kMaxString) + " bytes of UTF-8");
    }
    address = addr;
    port = prt;
    account = acct;
    password = pass;
    pinFolder = Peer::PinFolder();
    if (pinFolder.empty()) {
      state = State::Failed;
      Wipe();
      return PeerResult::Fail("no data folder for certificate pins (HOME is not set)");
    }
    pinPath = pinFolder + "/" + PinFileName(address, port);
    std::string error;
    if (!ReadPin(pinPath, pinned, error)) {
      state = State::Failed;
      Wipe();
      return PeerResult::Fail(error);
    }
    w::Tls_ConfigureClient(ssl);
    stream = std::make_unique<TlsStream>(io, ssl);
    work.emplace(io.get_executor());
    std::future<PeerResult> done = connectPromise.get_future();
    try {
      dispatcher.Start();
      ioThread = std::thread([this] { RunIo(); });
    } catch (const std::system_error&) {
      state = State::Failed;
      Wipe();
      work.reset();
      return PeerResult::Fail("cannot start the connection threads");
    }
    asio::post(io, [this] { StartConnect(); });
    // The IO side's own timer ends the attempt; this bound only guards against a lost wake-up.
    if (done.wait_for(timeouts.connect + milliseconds(2000)) != std::future_status::ready) {
      asio::post(io, [this] { FailConnect("timed out after " + Seconds(timeouts.connect) + " s"); });
      done.wait();
    }
    PeerResult result = done.get();
    // The IO side no longer reads the login data once the attempt has ended.
    Wipe();
    return result;
  }

  // Sends a request and waits for its reply (completed on the IO thread).
  PeerResult Request(w::Body body, w::Message* reply, std::function<void(const w::Message&)> onReply = nullptr) {
    if (state != State::Ready) return PeerResult::Fail("not connected");
    uint32_t id = NextRequestId();
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    std::string error;
    if (!w::Encode(w::Message{id, std::move(body)}, *bytes, &error))
      return PeerResult::Fail("invalid request: " + error);
    auto p = std::make_shared<PendingReply>();
    p->onReply = std::move(onReply);
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      if (state != State::Ready) return PeerResult::Fail("not connected");
      pending[id] = p;
    }
    asio::post(io, [this, bytes] {
      if (state == State::Ready) Send(bytes);
    });
    bool answered;
    {
      std::unique_lock<std::mutex> lock(p->mutex);
      answered = p->cv.wait_for(lock, timeouts.request, [&] { return p->done; });
      // A reply that comes later must not run `onReply` once this call has answered.
      p->done = true;
    }
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      pending.erase(id);
    }
    if (!answered) return PeerResult::Fail("the recorder did not answer within " + Seconds(timeouts.request) + " s");
    std::lock_guard<std::mutex> lock(p->mutex);
    if (!p->ok) return PeerResult::Fail(p->error);
    if (const auto* r = std::get_if<w::Result>(&p->reply.body); r && r->status != w::kStatusOk)
      return PeerResult(false, "the recorder refused: " + (r->message.empty() ? std::string("error") : r->message),
                        static_cast<int>(r->status));
    if (reply) *reply = std::move(p->reply);
    return PeerResult::Ok();
  }

  // Sends without waiting for a reply.
  // Sends without waiting for a reply. With `reportRefusal`, an error reply to it is raised as
  // ErrorOccurred (the answer to an asynchronous request comes as an event or not at all).
  PeerResult SendOnly(w::Body body, bool reportRefusal = false) {
    if (state != State::Ready) return PeerResult::Fail("not connected");
    uint32_t id = NextRequestId();
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    std::string error;
    if (!w::Encode(w::Message{id, std::move(body)}, *bytes, &error))
      return PeerResult::Fail("invalid request: " + error);
    asio::post(io, [this, bytes, id, reportRefusal] {
      if (state != State::Ready) return;
      if (reportRefusal) asyncRequests.insert(id);
      Send(bytes);
    });
    return PeerResult::Ok();
  }
  std::set<uint32_t> asyncRequests;  // IO thread only

  void Shutdown() {
    gate.Close();
    {
      std::lock_guard<std::mutex> lock(streamsMutex);
      for (auto& [id, s] : streams) s->gate.Close();
      streams.clear();
    }
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      state = State::Closed;
    }
    if (ioThread.joinable()) {
      asio::post(io, [this] {
        CloseSocket();
        work.reset();
        io.stop();
      });
      ioThread.join();
    }
    FailPending("the connection was closed");
    Wipe();
    IdleHandler idle;
    void* context;
    {
      std::lock_guard<std::mutex> lock(finalMutex);
      idle = finalHandler;
      context = finalContext;
    }
    dispatcher.Stop(
        [idle, context] {
          if (idle) idle(context);
        },
        shared_from_this());
  }

  // ---- IO thread ----

  void RunIo() {
    for (;;) {
      try {
        io.run();
        return;
      } catch (const std::exception& e) {
        Trace_Format("[Linkvane] IO error: %s\n", e.what());
        Drop("internal error", false);
      }
    }
  }

  void StartConnect() {
    if (state != State::Connecting) return;
    connectTimer.expires_after(timeouts.connect);
    connectTimer.async_wait([this](const asio::error_code& ec) {
      if (!ec) FailConnect("timed out after " + Seconds(timeouts.connect) + " s");
    });
    resolver.async_resolve(address, std::to_string(port),
                           [this](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                             if (state != State::Connecting) return;
                             if (ec) return FailConnect("cannot resolve the address: " + ec.message());
                             asio::async_connect(stream->lowest_layer(), results,
                                                 [this](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
                                                   OnTcpConnected(ec2);
                                                 });
                           });
  }

  void OnTcpConnected(const asio::error_code& ec) {
    if (state != State::Connecting) return;
    if (ec) return FailConnect("cannot connect: " + ec.message());
    asio::error_code ignored;
    stream->lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
    asio::error_code notIp;
    asio::ip::make_address(address, notIp);
    if (notIp && !SSL_set_tlsext_host_name(stream->native_handle(), address.c_str())) ERR_clear_error();
    stream->async_handshake(asio::ssl::stream_base::client, [this](const asio::error_code& ec2) {
      if (state != State::Connecting) return;
      if (ec2) return FailConnect("TLS handshake failed: " + ec2.message());
      std::string offered = w::Tls_PeerFingerprint(stream->native_handle());
      if (offered.empty()) return FailConnect("the recorder offered no certificate");
      if (!pinned.empty() && offered != pinned)
        return FailConnect("the recorder's certificate has changed since it was first trusted (pinned " +
                           pinned.substr(0, 16) + "..., offered " + offered.substr(0, 16) +
                           "...); connection refused. If the recorder was really given a new certificate, remove " +
                           pinPath + " to trust it again");
      if (pinned.empty()) pinned = offered, needPin = true;
      lastReceive = Clock::now();
      StartRead();
    });
  }
  bool needPin = false;

  void FailConnect(const std::string& message) {
    if (connectDone) return;
    connectDone = true;
    state = State::Failed;
    CloseSocket();
    connectPromise.set_value(PeerResult::Fail(message));
  }

  void CloseSocket() {
    asio::error_code ignored;
    connectTimer.cancel();
    keepAliveTimer.cancel();
    resolver.cancel();
    if (stream) stream->lowest_layer().close(ignored);
  }

  void FailPending(const std::string& why) {
    std::lock_guard<std::mutex> lock(pendingMutex);
    for (auto& [id, p] : pending) {
      std::lock_guard<std::mutex> l(p->mutex);
      if (p->done) continue;
      p->done = true;
      p->ok = false;
      p->error = why;
      p->cv.notify_all();
    }
  }

  // A connection that was up is gone: raise the events once.
  void Drop(const std::string& why, bool malformed) {
    State s = state;
    if (s == State::Connecting) return FailConnect(why);
    if (s != State::Ready) return;
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      state = State::Lost;
    }
    CloseSocket();
    FailPending("connection lost: " + why);
    if (dropReported) return;
    dropReported = true;
    Trace_Format("[Linkvane] connection to %s lost: %s\n", Where().c_str(), why.c_str());
    auto self = shared_from_this();
    if (malformed) {
      ErrorEventArgs e{PeerResult::Fail("malformed message from the recorder: " + why)};
      dispatcher.Post([self, e] { Raise(self->gate, self->errorOccurred, e); });
    }
    DisConnectionEventArgs d{PeerResult::Fail(why)};
    dispatcher.Post([self, d] { Raise(self->gate, self->disConnectionOccurred, d); });
  }

  void OnIoError(const asio::error_code& ec, const char* what) {
    if (state == State::Closed || state == State::Failed || state == State::Lost) return;
    std::string why;
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
      why = "the recorder closed the connection";
    else
      why = std::string(what) + ": " + ec.message();
    Drop(why, false);
  }

  void StartRead() {
    stream->async_read_some(asio::buffer(readBuffer), [this](const asio::error_code& ec, size_t n) {
      if (ec) return OnIoError(ec, "receive failed");
      if (state != State::Connecting && state != State::Ready) return;
      lastReceive = Clock::now();
      reader.Feed(readBuffer.data(), n);
      for (;;) {
        w::Message m;
        std::string error;
        auto st = reader.Next(m, &error);
        if (st == w::FrameReader::Status::NeedMore) break;
        if (st == w::FrameReader::Status::Error) return Drop(error, true);
        OnMessage(std::move(m));
        if (state != State::Connecting && state != State::Ready) return;
      }
      StartRead();
    });
  }

  void Send(const std::shared_ptr<std::vector<uint8_t>>& bytes) {
    writeQueue.push_back(bytes);
    if (!writing) DoWrite();
  }

  void SendMessage(w::Body body, uint32_t requestId = 0) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (w::Encode(w::Message{requestId, std::move(body)}, *bytes)) Send(bytes);
  }

  void DoWrite() {
    if (writeQueue.empty() || !stream) {
      writing = false;
      return;
    }
    writing = true;
    auto front = writeQueue.front();
    asio::async_write(*stream, asio::buffer(*front), [this, front](const asio::error_code& ec, size_t) {
      writing = false;
      if (ec) return OnIoError(ec, "send failed");
      if (!writeQueue.empty()) writeQueue.pop_front();
      if (state == State::Connecting || state == State::Ready) DoWrite();
    });
  }

  void ScheduleKeepAlive() {
    keepAliveTimer.expires_after(timeouts.pingInterval);
    keepAliveTimer.async_wait([this](const asio::error_code& ec) {
      if (ec || state != State::Ready) return;
      auto silent = std::chrono::duration_cast<milliseconds>(Clock::now() - lastReceive);
      if (silent >= timeouts.peerSilence)
        return Drop("the recorder stopped answering (nothing received for " + Seconds(silent) + " s)", false);
      SendMessage(w::Ping{++pingToken});
      ScheduleKeepAlive();
    });
  }

  void OnMessage(w::Message m) {
    if (auto* ping = std::get_if<w::Ping>(&m.body)) return SendMessage(w::Pong{ping->token}, m.requestId);
    if (std::holds_alternative<w::Pong>(m.body)) return;
    if (state == State::Connecting) return OnLoginMessage(m);
    std::visit([this, &m](auto& body) { OnReady(m.requestId, body); }, m.body);
  }

  void OnLoginMessage(w::Message& m) {
    if (auto* hello = std::get_if<w::Hello>(&m.body); hello && !gotHello) {
      gotHello = true;
      if (hello->serverVersion != w::kProtocolVersion)
        return FailConnect("the recorder speaks protocol version " + std::to_string(hello->serverVersion));
      w::Login login;
      login.account = account;
      login.proof = w::LoginProof(password, hello->nonce, account);
      SendMessage(std::move(login));
      return;
    }
    auto* reply = std::get_if<w::LoginReply>(&m.body);
    if (!reply || !gotHello) return FailConnect(std::string("protocol error: unexpected ") + w::TypeName(w::TypeOf(m.body)) + " during login");
    if (reply->status == w::kStatusBadCredentials) return FailConnect("login refused: wrong account or password");
    if (reply->status != w::kStatusOk)
      return FailConnect("login refused by the recorder" + (reply->message.empty() ? std::string() : ": " + reply->message));
    const w::DeviceInfo& info = reply->info;
    mac = Memory(info.mac);
    uuidSupported = info.uuidSupported;
    uuid = String(info.uuid);
    type = String(info.type);
    version = String(info.version);
    for (const w::ChannelInfo& c : info.channels) {
      std::unique_ptr<PeerPTZ> ptz;
      if (c.ptzFlags & w::kPtzPresent) ptz = std::make_unique<PeerPTZ>(weak_from_this(), c.index, c.ptzFlags);
      channels.Items().emplace_back(c.index, String(c.name), c.hasAudio, std::make_unique<PeerVideo>(std::move(ptz)));
    }
    if (needPin) {
      std::string error;
      if (!WritePin(pinFolder, pinPath, pinned, error)) Trace_Format("[Linkvane] %s\n", error.c_str());
    }
    Wipe();
    connectTimer.cancel();
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      state = State::Ready;
    }
    connectDone = true;
    lastReceive = Clock::now();
    ScheduleKeepAlive();
    connectPromise.set_value(PeerResult::Ok());
  }

  void CompleteReply(uint32_t id, w::Message&& m) {
    if (asyncRequests.erase(id)) {
      if (const auto* r = std::get_if<w::Result>(&m.body); r && r->status != w::kStatusOk) {
        ErrorEventArgs e{PeerResult(false, "the recorder refused a request: " + r->message, static_cast<int>(r->status))};
        auto self = shared_from_this();
        dispatcher.Post([self, e] { Raise(self->gate, self->errorOccurred, e); });
      }
      return;
    }
    std::shared_ptr<PendingReply> p;
    {
      std::lock_guard<std::mutex> lock(pendingMutex);
      auto it = pending.find(id);
      if (it == pending.end()) return;  // the caller gave up, or nobody waits for this reply
      p = it->second;
    }
    std::lock_guard<std::mutex> lock(p->mutex);
    if (p->done) return;
    bool isError = false;
    if (const auto* r = std::get_if<w::Result>(&m.body)) isError = r->status != w::kStatusOk;
    if (!isError && p->onReply) p->onReply(m);
    p->done = true;
    p->ok = true;
    p->reply = std::move(m);
    p->cv.notify_all();
  }

  std::shared_ptr<StreamCore> FindStream(uint32_t id) {
    std::lock_guard<std::mutex> lock(streamsMutex);
    auto it = streams.find(id);
    return it == streams.end() ? nullptr : it->second;
  }

  void Unexpected(const char* name) { Drop(std::string("unexpected ") + name + " message", true); }

  template <class T>
  void OnReady(uint32_t id, T& body) {
    if constexpr (std::is_same_v<T, w::Result> || std::is_same_v<T, w::StreamCreated> ||
                  std::is_same_v<T, w::RecordListReply> || std::is_same_v<T, w::PtzPresetsReply>) {
      CompleteReply(id, w::Message{id, std::move(body)});
    } else if constexpr (std::is_same_v<T, w::LogListReply>) {
      CompleteReply(id, w::Message{id, w::Result{}});
      LogListEventArgs args;
      args.LogList.Items().reserve(body.entries.size());
      for (const w::LogEntry& e : body.entries)
        args.LogList.Items().push_back(PeerLog{DateTime::FromTime(e.time), static_cast<int>(e.type), e.hasChannel,
                                               e.hasChannel ? e.channel : -1, e.playable});
      auto self = shared_from_this();
      dispatcher.Post([self, args = std::move(args)] { Raise(self->gate, self->logListOccurred, args); });
    } else if constexpr (std::is_same_v<T, w::VideoFrame>) {
      OnVideo(std::move(body));
    } else if constexpr (std::is_same_v<T, w::AudioFrame>) {
      OnAudio(std::move(body));
    } else if constexpr (std::is_same_v<T, w::StreamProgress>) {
      if (auto s = FindStream(body.streamId)) {
        BackupProgressEventArgs a{body.percentage};
        dispatcher.Post([s, a] { Raise(s->gate, s->backupProgressChanged, a); });
      }
    } else if constexpr (std::is_same_v<T, w::StreamCompleted>) {
      if (auto s = FindStream(body.streamId)) {
        CompletedEventArgs a{body.terminated};
        dispatcher.Post([s, a] { Raise(s->gate, s->completed, a); });
      }
    } else if constexpr (std::is_same_v<T, w::StreamError>) {
      if (auto s = FindStream(body.streamId)) {
        ErrorEventArgs a{PeerResult(false, body.message, static_cast<int>(body.code))};
        dispatcher.Post([s, a] { Raise(s->gate, s->errorOccurred, a); });
      }
    } else if constexpr (std::is_same_v<T, w::VideoLossEvent> || std::is_same_v<T, w::MotionEvent>) {
      ChannelStateEventArgs a;
      for (uint8_t c : body.change.active) a.Active.Items().push_back(c);
      for (uint8_t c : body.change.deactive) a.Deactive.Items().push_back(c);
      auto self = shared_from_this();
      if constexpr (std::is_same_v<T, w::VideoLossEvent>)
        dispatcher.Post([self, a] { Raise(self->gate, self->videoLossChanged, a); });
      else
        dispatcher.Post([self, a] { Raise(self->gate, self->videoMotionChanged, a); });
    } else if constexpr (std::is_same_v<T, w::RecordStatusEvent>) {
      RecordStatusEventArgs a{body.channel, body.recording};
      auto self = shared_from_this();
      dispatcher.Post([self, a] { Raise(self->gate, self->recordStatusChanged, a); });
    } else if constexpr (std::is_same_v<T, w::DeviceError>) {
      ErrorEventArgs a{PeerResult(false, body.message, static_cast<int>(body.code))};
      auto self = shared_from_this();
      dispatcher.Post([self, a] { Raise(self->gate, self->errorOccurred, a); });
    } else {
      Unexpected(w::TypeName(w::TypeOf(w::Body{std::move(body)})));
    }
  }

  bool RoomForFrame(StreamCore& s, uint8_t channel, bool keyFrame, bool video) {
    static std::atomic<bool> traced{false};
    // A handler that blocks must not make the client buffer frames without end.
    if (dispatcher.QueuedFrameBytes() > timeouts.frameBacklogBytes) {
      if (video) s.needKey[channel] = true;
      if (!traced.exchange(true)) Trace_Write("[Linkvane] frames dropped: a frame handler is too slow\n");
      return false;
    }
    if (video) {
      if (s.needKey[channel] && !keyFrame) return false;
      s.needKey[channel] = false;
    }
    return true;
  }

  void OnVideo(w::VideoFrame&& f) {
    auto s = FindStream(f.streamId);
    if (!s || !RoomForFrame(*s, f.channel, f.type == w::kVideoI, true)) return;
    size_t bytes = f.data.size();
    auto frame = std::make_shared<w::VideoFrame>(std::move(f));
    dispatcher.Post(
        [s, frame] {
          if (!((s->videoMask.load() >> frame->channel) & 1)) return;
          VideoEventArgs a;
          a.Channel = frame->channel;
          a.Type = frame->type;
          a.Width = frame->width;
          a.Height = frame->height;
          a.Buffer = frame->data.data();
          a.BufferLength = static_cast<int>(frame->data.size());
          a.PTS = frame->pts;
          a.Time = DateTime::FromTime(frame->time);
          Raise(s->gate, s->videoArrived, a);
        },
        bytes);
  }

  void OnAudio(w::AudioFrame&& f) {
    auto s = FindStream(f.streamId);
    if (!s || !RoomForFrame(*s, f.channel, false, false)) return;
    size_t bytes = f.data.size();
    auto frame = std::make_shared<w::AudioFrame>(std::move(f));
    dispatcher.Post(
        [s, frame] {
          if (!((s->audioMask.load() >> frame->channel) & 1)) return;
          AudioEventArgs a;
          a.Channel = frame->channel;
          a.Type = frame->codec;
          a.Buffer = frame->data.data();
          a.BufferLength = static_cast<int>(frame->data.size());
          a.PTS = frame->pts;
          a.Time = DateTime::FromTime(frame->time);
          Raise(s->gate, s->audioArrived, a);
        },
        bytes);
  }
};

std::atomic<int> g_livePeers{0};

}  // namespace detail

using detail::ConnectionCore;
using detail::StreamCore;

// ---- Peer ----

PeerResult Peer::Startup() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(0, nullptr);
    detail::Reaper::Get();
  });
  return PeerResult::Ok();
}

PeerResult Peer::Cleanup() {
  // Nothing is torn down: each connection releases its own resources when it is deleted, and
  // the process-wide parts live until exit, so unbalanced calls can do no harm.
  return PeerResult::Ok();
}

void Peer::SetPinFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(detail::g_pinMutex);
  detail::g_pinFolder = folder;
}

std::string Peer::PinFolder() {
  {
    std::lock_guard<std::mutex> lock(detail::g_pinMutex);
    if (!detail::g_pinFolder.empty()) return detail::g_pinFolder;
  }
  return detail::DefaultDataFolder();
}

Peer::Peer() : Peer(std::make_shared<ConnectionCore>()) {}

Peer::Peer(std::shared_ptr<ConnectionCore> core)
    : ErrorOccurred(core->errorOccurred),
      DisConnectionOccurred(core->disConnectionOccurred),
      VideoLossChanged(core->videoLossChanged),
      VideoMotionChanged(core->videoMotionChanged),
      RecordStatusChanged(core->recordStatusChanged),
      LogListOccurred(core->logListOccurred),
      m_core(std::move(core)) {
  Startup();
  ++detail::g_livePeers;
}

Peer::~Peer() {
  m_core->Shutdown();
  --detail::g_livePeers;
}

void Peer::SetTimeouts(const PeerTimeouts& timeouts) {
  if (m_core->state == detail::State::Idle) m_core->timeouts = timeouts;
}

void Peer::SetFinalHandler(void* context, IdleHandler idle) {
  std::lock_guard<std::mutex> lock(m_core->finalMutex);
  m_core->finalHandler = idle;
  m_core->finalContext = context;
}

PeerResult Peer::Connect(const String& address, int port, const String& account, const String& password,
                         const String&, bool) {
  return m_core->Connect(address.ToNative(), port, account.ToNative(), password.ToNative());
}

ChannelCollection& Peer::Channels() { return m_core->channels; }
const Memory& Peer::MAC() const { return m_core->mac; }

PeerResult Peer::IsSupportedDeviceUUID(bool& supported) const {
  if (m_core->state != detail::State::Ready && m_core->state != detail::State::Lost) {
    supported = false;
    return PeerResult::Fail("not connected");
  }
  supported = m_core->uuidSupported;
  return PeerResult::Ok();
}

String Peer::DeviceUUID() const { return m_core->uuid; }
String Peer::Type() const { return m_core->type; }
String Peer::Version() const { return m_core->version; }

PeerResult Peer::CreateLiveStream(PeerStream*& stream) { return CreateStream(false, DateTime(), nullptr, stream); }

PeerResult Peer::CreateRecordedStream(const DateTime& begin, PeerStream*& stream) {
  return CreateStream(true, begin, nullptr, stream);
}

PeerResult Peer::CreateRecordedStream(const DateTime& begin, const DateTime& end, PeerStream*& stream) {
  return CreateStream(true, begin, &end, stream);
}

PeerResult Peer::CreateStream(bool recorded, const DateTime& begin, const DateTime* end, PeerStream*& stream) {
  stream = nullptr;
  if (recorded && !begin.IsValid()) return PeerResult::Fail("invalid begin time");
  if (end && (!end->IsValid() || end->Time() < begin.Time())) return PeerResult::Fail("invalid end time");
  auto core = std::make_shared<StreamCore>();
  core->connection = m_core;
  core->recorded = recorded;
  core->id = m_core->nextStreamId.fetch_add(1);
  w::StreamCreate req;
  req.streamId = core->id;
  req.kind = recorded ? w::StreamKind::Recorded : w::StreamKind::Live;
  if (recorded) {
    req.begin = begin.Time();
    req.hasEnd = end != nullptr;
    req.end = end ? end->Time() : 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_core->streamsMutex);
    m_core->streams[core->id] = core;
  }
  w::Message reply;
  PeerResult r = m_core->Request(req, &reply);
  const auto* created = std::get_if<w::StreamCreated>(&reply.body);
  if (r && (!created || created->streamId != core->id)) r = PeerResult::Fail("unexpected reply to a stream request");
  if (!r) {
    {
      std::lock_guard<std::mutex> lock(m_core->streamsMutex);
      m_core->streams.erase(core->id);
    }
    // Unanswered in time: the recorder may still make the stream; ask it to drop it again.
    if (r.Code() == -1) m_core->SendOnly(w::StreamDispose{core->id});
    return r;
  }
  core->available = created->profiles;
  core->active = created->active;
  stream = new PeerStream(core);
  return PeerResult::Ok();
}

PeerResult Peer::CreateRecordList(PeerRecordList*& list) {
  list = nullptr;
  if (m_core->state != detail::State::Ready) return PeerResult::Fail("not connected");
  list = new PeerRecordList(m_core);
  return PeerResult::Ok();
}

PeerResult Peer::GetLogList() { return m_core->SendOnly(w::LogListRequest{}, true); }

// ---- PeerStream ----

PeerStream::PeerStream(std::shared_ptr<StreamCore> core)
    : ErrorOccurred(core->errorOccurred),
      VideoArrived(core->videoArrived),
      AudioArrived(core->audioArrived),
      BackupProgressChanged(core->backupProgressChanged),
      Completed(core->completed),
      m_core(std::move(core)) {}

PeerStream::~PeerStream() = default;

PeerResult PeerStream::SetActive(int profile) {
  if (profile < 0 || profile >= m_core->available) return PeerResult::Fail("profile out of range");
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  PeerResult r = c->Request(w::StreamSetActive{m_core->id, static_cast<uint8_t>(profile)}, nullptr);
  if (r) m_core->active = profile;
  return r;
}

int PeerStream::Active() const { return m_core->active; }
int PeerStream::Available() const { return m_core->available; }

PeerResult PeerStream::SetChannelMask(uint64_t videoMask, uint64_t audioMask) {
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  StreamCore* s = m_core.get();
  // The masks switch on the IO thread as the reply arrives, so frames sent after it are judged
  // by the new masks and frames of channels switched off stop at once.
  return c->Request(w::StreamSetMask{s->id, videoMask, audioMask}, nullptr, [s, videoMask, audioMask](const w::Message&) {
    s->videoMask = videoMask;
    s->audioMask = audioMask;
  });
}

PeerResult PeerStream::Start() {
  auto c = m_core->connection.lock();
  if (!c) return PeerResult::Fail("not connected");
  return c->Request(w::StreamStart{m_core->id}, nullptr);
}

PeerResult PeerStream::Dispose(void* context, IdleHandler idle) {
  std::shared_ptr<StreamCore> core = m_core;
  core->gate.Close();
  core->disposed = true;
  PeerResult result;
  auto c = core->connection.lock();
  if (c) {
    {
      std::lock_guard<std::mutex> lock(c->streamsMutex);
      c->streams.erase(core->id);
    }
    if (c->state == detail::State::Ready) c->SendOnly(w::StreamDispose{core->id});
    if (idle) c->dispatcher.Post([idle, context] { idle(context); }, 0, true);
  } else if (idle) {
    detail::Reaper::Get().Post([idle, context] { idle(context); });
  }
  delete this;
  return result;
}

// ---- PeerRecordList ----

PeerResult PeerRecordList::GetList(TimeRangeList& list) {
  list.Items().clear();
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::Message reply;
  PeerResult r = c->Request(w::RecordListRequest{}, &reply);
  if (!r) return r;
  const auto* ranges = std::get_if<w::RecordListReply>(&reply.body);
  if (!ranges) return PeerResult::Fail("unexpected reply to a record list request");
  list.Items().reserve(ranges->ranges.size());
  for (const w::TimeSpan& t : ranges->ranges)
    list.Items().push_back(TimeRange{DateTime::FromTime(t.begin), DateTime::FromTime(t.end)});
  return PeerResult::Ok();
}

void PeerRecordList::Dispose() { delete this; }

// ---- PeerPTZ ----

PeerPTZ::PeerPTZ(std::weak_ptr<detail::ConnectionCore> core, int channel, uint8_t flags)
    : m_core(std::move(core)), m_channel(channel), m_flags(flags) {}

bool PeerPTZ::get_Enabled() const { return (m_flags & w::kPtzEnabled) != 0; }
bool PeerPTZ::CanZoom() const { return (m_flags & w::kPtzZoom) != 0; }
bool PeerPTZ::CanFocus() const { return (m_flags & w::kPtzFocus) != 0; }
bool PeerPTZ::CanAutoFocus() const { return (m_flags & w::kPtzAutoFocus) != 0; }
bool PeerPTZ::CanIris() const { return (m_flags & w::kPtzIris) != 0; }
bool PeerPTZ::CanAutoIris() const { return (m_flags & w::kPtzAutoIris) != 0; }
bool PeerPTZ::CanPreset() const { return (m_flags & w::kPtzPreset) != 0; }

PeerResult PeerPTZ::Command(int op, double a, double b, bool flag, int preset) {
  if (!get_Enabled()) return PeerResult::Fail("PTZ is not enabled on this channel");
  if (!(a >= -1.0 && a <= 1.0) || !(b >= -1.0 && b <= 1.0)) return PeerResult::Fail("PTZ speed out of range");
  if (preset < 0 || preset > w::kMaxPresetNumber) return PeerResult::Fail("preset out of range");
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::PtzCommand cmd;
  cmd.channel = static_cast<uint8_t>(m_channel);
  cmd.op = static_cast<w::PtzOp>(op);
  cmd.a = a;
  cmd.b = b;
  cmd.flag = flag;
  cmd.preset = preset;
  return c->Request(cmd, nullptr);
}

PeerResult PeerPTZ::Move(double pan, double tilt, bool flag) {
  return Command(static_cast<int>(w::PtzOp::Move), pan, tilt, flag, 0);
}
PeerResult PeerPTZ::DoZoom(double speed, bool flag) {
  if (!CanZoom()) return PeerResult::Fail("this channel cannot zoom");
  return Command(static_cast<int>(w::PtzOp::Zoom), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoFocus(double speed, bool flag) {
  if (!CanFocus()) return PeerResult::Fail("this channel cannot focus");
  return Command(static_cast<int>(w::PtzOp::Focus), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoIris(double speed, bool flag) {
  if (!CanIris()) return PeerResult::Fail("this channel has no iris control");
  return Command(static_cast<int>(w::PtzOp::Iris), speed, 0, flag, 0);
}
PeerResult PeerPTZ::DoAutoFocus() {
  if (!CanAutoFocus()) return PeerResult::Fail("this channel has no auto focus");
  return Command(static_cast<int>(w::PtzOp::AutoFocus), 0, 0, false, 0);
}
PeerResult PeerPTZ::DoAutoIris() {
  if (!CanAutoIris()) return PeerResult::Fail("this channel has no auto iris");
  return Command(static_cast<int>(w::PtzOp::AutoIris), 0, 0, false, 0);
}
PeerResult PeerPTZ::Stop() { return Command(static_cast<int>(w::PtzOp::Stop), 0, 0, false, 0); }
PeerResult PeerPTZ::SetPreset(int preset) {
  if (!CanPreset()) return PeerResult::Fail("this channel has no presets");
  return Command(static_cast<int>(w::PtzOp::SetPreset), 0, 0, false, preset);
}
PeerResult PeerPTZ::GoPreset(int preset) {
  if (!CanPreset()) return PeerResult::Fail("this channel has no presets");
  return Command(static_cast<int>(w::PtzOp::GoPreset), 0, 0, false, preset);
}

PeerResult PeerPTZ::AvailablePreset(IntList& presets) {
  presets.Items().clear();
  if (!get_Enabled() || !CanPreset()) return PeerResult::Fail("this channel has no presets");
  auto c = m_core.lock();
  if (!c) return PeerResult::Fail("not connected");
  w::Message reply;
  PeerResult r = c->Request(w::PtzPresetsRequest{static_cast<uint8_t>(m_channel)}, &reply);
  if (!r) return r;
  const auto* list = std::get_if<w::PtzPresetsReply>(&reply.body);
  if (!list) return PeerResult::Fail("unexpected reply to a preset request");
  for (int32_t p : list->presets) presets.Items().push_back(p);
  return PeerResult::Ok();
}

}  // namespace linkvane
