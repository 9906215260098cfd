/*
 * Runs one client connection to a recorder: it connects over TLS, checks the certificate against a
 * stored pin, logs in, and then carries requests, events and frames. Callers' threads encode a
 * request, post it to the single IO thread and wait on a pending entry. The IO thread owns the
 * socket, timers and write queue, splits what it reads into messages, and either completes a
 * pending entry or posts an event or frame to the dispatcher, which runs the handlers. The state
 * decides what each step may do, and it enters and leaves Ready under pendingMutex. Connect works
 * once per object, requests need the Ready state, and Shutdown or Abort ends it.
 */
#include "Connection.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "PinStore.h"
#include "foundation/Trace.h"
#include "linkvane/wire/Crypto.h"
#include "foundation/Thread.h"

namespace linkvane::detail {

// Gives one decimal, so 2500 ms becomes "2.5".
std::string Seconds(milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

// The IO handlers use this object through a plain pointer, so the thread must have ended before
// the members go. Nothing here stops the io context; the join returns once RunIo does, which
// Shutdown brings about.
ConnectionCore::~ConnectionCore() {
  if (ioThread.joinable()) ioThread.join();
  Wipe();
}

// The bytes are overwritten before clear, which only resets the length. OPENSSL_cleanse is used
// because a plain memset before the clear could be optimized away. Repeated calls do no harm: an
// empty password is skipped.
void ConnectionCore::Wipe() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
  password.clear();
  account.clear();
}

// Never returns 0. When the counter wraps, the call that draws 0 draws again and gets the next
// value, usually 1.
uint32_t ConnectionCore::NextRequestId() {
  uint32_t id = nextRequestId.fetch_add(1);
  if (id == 0) id = nextRequestId.fetch_add(1);
  return id;
}

// Blocks the caller until the login has succeeded or failed. The work itself runs on the IO
// thread, which reports back through connectPromise, from either FailConnect or OnLoginMessage.
PeerResult ConnectionCore::Connect(const std::string& addr, int prt, const std::string& acct, const std::string& pass) {
  State expected = State::Idle;
  // Only one caller can take the state out of Idle, and nothing here sets it back, so a failed
  // attempt cannot be repeated on the same object.
  if (!state.compare_exchange_strong(expected, State::Connecting))
    return aborted ? NotReady() : PeerResult::Fail("Connect may be called only once per connection");
  // Abort sets its flag before it reads the state, this reads the flag after setting it: an
  // abort either ends the attempt here or finds it connecting and ends it on the IO thread.
  if (aborted) {
    state = State::Failed;
    return NotReady();
  }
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
  // Stored before the IO thread exists, so that thread can read them during the login without a
  // lock.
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
  // A pin that cannot be read ends the attempt instead of counting as no pin: with `pinned` empty,
  // the handshake step accepts whatever certificate is offered.
  if (!ReadPin(pinPath, pinned, error)) {
    state = State::Failed;
    Wipe();
    return PeerResult::Fail(error);
  }
  // The context is set up before the stream is made, because an OpenSSL session takes its settings
  // from the context when it is created.
  w::Tls_ConfigureClient(ssl);
  stream = std::make_unique<TlsStream>(io, ssl);
  // Keeps io.run from returning while nothing is queued, as may happen between the start of the
  // thread and the post below.
  work.emplace(io.get_executor());
  std::future<PeerResult> done = connectPromise.get_future();
  try {
    dispatcher.Start();
    ioThread = COrlaThread([this] { RunIo(); });
  } catch (const std::system_error&) {
    state = State::Failed;
    Wipe();
    work.reset();
    return PeerResult::Fail("cannot start the connection threads");
  }
  // Posted, not called, since the resolver, the timers and the socket are used on the IO thread
  // only.
  asio::post(io, [this] { StartConnect(); });
  // The IO side's own timer ends the attempt; this bound only guards against a lost wake-up.
  if (done.wait_for(timeouts.connect + milliseconds(2000)) != std::future_status::ready) {
    // With a connect time-out of 10000 ms this is reached after 12000 ms. If the attempt ended in
    // the meantime, connectDone makes the posted call do nothing; either way the promise is set
    // and the wait below ends.
    asio::post(io, [this] { FailConnect("timed out after " + Seconds(timeouts.connect) + " s"); });
    done.wait();
  }
  PeerResult result = done.get();
  // The IO side no longer reads the login data once the attempt has ended.
  Wipe();
  // A login that completed while an abort was under way is not a connection.
  if (result && aborted) return NotReady();
  return result;
}

PeerResult ConnectionCore::NotReady() const {
  return PeerResult::Fail(aborted ? Peer::kShutDownMessage : "not connected");
}

// Sends a request and waits for its reply (completed on the IO thread).
PeerResult ConnectionCore::Request(w::Body body, w::Message* reply, std::function<void(const w::Message&)> onReply) {
  // A quick refusal before any encoding; the check that counts is the one under the lock below.
  if (state != State::Ready) return NotReady();
  uint32_t id = NextRequestId();
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  std::string error;
  if (!w::Encode(w::Message{id, std::move(body)}, *bytes, &error))
    return PeerResult::Fail("invalid request: " + error);
  // Shared, because CompleteReply or FailPending may still hold the entry when this call has timed
  // out and returned.
  auto p = std::make_shared<PendingReply>();
  p->onReply = std::move(onReply);
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    // The state leaves Ready under this same mutex, and FailPending walks the list only
    // afterwards. So a request is either listed in time to be failed or sees the new state here;
    // without this check it could wait out the whole time-out for nothing.
    if (state != State::Ready) return NotReady();
    pending[id] = p;
  }
  asio::post(io, [this, bytes] {
    // If the connection went down before this ran, nothing is sent, and the waiting caller gets
    // its answer from FailPending.
    if (state == State::Ready) Send(bytes);
  });
  bool answered;
  {
    std::unique_lock<std::mutex> lock(p->mutex);
    // The predicate also covers a reply that came before the wait began: `done` is then set
    // already and the wait returns at once.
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
  // `ok` only says that a message came back. A Result with a status other than kStatusOk is still
  // a refusal, and its status is passed on to the caller.
  if (const auto* r = std::get_if<w::Result>(&p->reply.body); r && r->status != w::kStatusOk)
    return PeerResult(false, "the recorder refused: " + (r->message.empty() ? std::string("error") : r->message),
                      static_cast<int>(r->status));
  if (reply) *reply = std::move(p->reply);
  return PeerResult::Ok();
}

// Sends without waiting for a reply. With `reportRefusal`, an error reply to it is raised as
// ErrorOccurred (the answer to an asynchronous request comes as an event or not at all).
PeerResult ConnectionCore::SendOnly(w::Body body, bool reportRefusal) {
  // Ok from this method means the message was encoded and handed to the IO thread, not that it was
  // sent or accepted.
  if (state != State::Ready) return NotReady();
  uint32_t id = NextRequestId();
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  std::string error;
  if (!w::Encode(w::Message{id, std::move(body)}, *bytes, &error))
    return PeerResult::Fail("invalid request: " + error);
  asio::post(io, [this, bytes, id, reportRefusal] {
    if (state != State::Ready) return;
    // Noted before sending, so CompleteReply recognizes the answer by its id. The set is used on
    // the IO thread only and needs no lock.
    if (reportRefusal) asyncRequests.insert(id);
    Send(bytes);
  });
  return PeerResult::Ok();
}

// Must not be called on the IO thread, which it joins. The order matters: the gates close first,
// then the state stops new requests, then the IO thread ends, and only then are the remaining
// waiters failed and the dispatcher stopped.
void ConnectionCore::Shutdown() {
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
    // The socket is closed on the thread that owns it. io.stop then makes run return even if
    // handlers are still queued, so the join below does not wait for them.
    asio::post(io, [this] {
      CloseSocket();
      work.reset();
      io.stop();
    });
    ioThread.join();
  }
  // With the IO thread gone no reply can arrive any more, so whoever still waits is released here.
  // Requests already answered keep their replies.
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

// Ends the connection without joining a thread, unlike Shutdown. The exchange lets only the first
// call do the work.
void ConnectionCore::Abort() {
  if (aborted.exchange(true)) return;
  // The gates first: nothing raised from here on reaches a handler.
  gate.Close();
  {
    std::lock_guard<std::mutex> lock(streamsMutex);
    for (auto& [id, s] : streams) s->gate.Close();
  }
  {
    // Under the lock requests register under, so none slips in after the pending ones failed.
    std::lock_guard<std::mutex> lock(pendingMutex);
    // A state of Connecting is left alone here: the posted step must find it, so that FailConnect
    // sets the promise Connect is waiting for.
    if (state == State::Ready) state = State::Closed;
  }
  FailPending(Peer::kShutDownMessage);
  // The socket belongs to the IO thread. Posted before that thread runs, this waits for it; a
  // Connect that fails before starting it never runs it, nor does one after Shutdown.
  asio::post(io, [this] {
    if (state == State::Connecting) return FailConnect(Peer::kShutDownMessage);
    {
      // The login may have completed since the state was read above.
      std::lock_guard<std::mutex> lock(pendingMutex);
      if (state == State::Ready) state = State::Closed;
    }
    CloseSocket();
    // Needed a second time: if the login completed after the first pass, requests may have been
    // registered since.
    FailPending(Peer::kShutDownMessage);
  });
}

// An exception from a handler leaves run, but the context stays usable. The connection is dropped
// and run is entered again, so later work, such as the closing step posted by Shutdown, is still
// served. A normal return ends the thread.
void ConnectionCore::RunIo() {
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

void ConnectionCore::StartConnect() {
  if (state != State::Connecting) return;
  // One timer covers the whole attempt: name lookup, TCP connect, TLS handshake and login.
  connectTimer.expires_after(timeouts.connect);
  connectTimer.async_wait([this](const asio::error_code& ec) {
    // A cancelled wait arrives with an error and is ignored. One that expired just as the login
    // completed arrives without an error, and connectDone then makes FailConnect return at once.
    if (!ec) FailConnect("timed out after " + Seconds(timeouts.connect) + " s");
  });
  resolver.async_resolve(address, std::to_string(port),
                         [this](const asio::error_code& ec, asio::ip::tcp::resolver::results_type results) {
                           if (state != State::Connecting) return;
                           if (ec) return FailConnect("cannot resolve the address: " + ec.message());
                           // Tries the resolved endpoints in turn until one accepts.
                           asio::async_connect(stream->lowest_layer(), results,
                                               [this](const asio::error_code& ec2, const asio::ip::tcp::endpoint&) {
                                                 OnTcpConnected(ec2);
                                               });
                         });
}

void ConnectionCore::OnTcpConnected(const asio::error_code& ec) {
  if (state != State::Connecting) return;
  if (ec) return FailConnect("cannot connect: " + ec.message());
  asio::error_code ignored;
  // Requests and pings are small; without this the system might hold them back to merge them with
  // later data. A failure costs only delay and is ignored.
  stream->lowest_layer().set_option(asio::ip::tcp::no_delay(true), ignored);
  asio::error_code notIp;
  asio::ip::make_address(address, notIp);
  // The server name extension is for host names, so it is set only if the address does not parse
  // as an IP address. A failure is removed from OpenSSL's error queue, where the handshake could
  // mistake it for its own.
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
    // The first certificate is remembered now but written to disk only after the login succeeds,
    // so a failed login leaves no pin behind.
    if (pinned.empty()) pinned = offered, needPin = true;
    lastMessage = Clock::now();
    // The client sends nothing yet: the recorder speaks first with Hello, and OnLoginMessage
    // answers it.
    StartRead();
  });
}

// Setting a promise twice throws, so connectDone lets only the first outcome through; a successful
// login sets it too. The state changes before the promise is set, so Connect's caller already
// finds Failed.
void ConnectionCore::FailConnect(const std::string& message) {
  if (connectDone) return;
  connectDone = true;
  state = State::Failed;
  CloseSocket();
  connectPromise.set_value(PeerResult::Fail(message));
}

// Closing makes reads and writes under way complete with an error. The callers move the state on
// beforehand, so that OnIoError takes those errors as expected and raises no event.
void ConnectionCore::CloseSocket() {
  asio::error_code ignored;
  connectTimer.cancel();
  keepAliveTimer.cancel();
  resolver.cancel();
  if (stream) stream->lowest_layer().close(ignored);
}

// The one place that holds both mutexes, in the order pendingMutex, then the entry's own; keep
// that order elsewhere. Entries stay in the map, since each Request erases its own.
void ConnectionCore::FailPending(const std::string& why) {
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
void ConnectionCore::Drop(const std::string& why, bool malformed) {
  // A malformed message raises ErrorOccurred as well as the disconnection event; other causes pass
  // an empty error and raise only the latter.
  Lose(why, malformed ? "malformed message from the recorder: " + why : std::string());
}

// While connecting, the failure becomes the result of Connect and no event is raised. In a state
// other than Ready the end has already been dealt with, so nothing happens.
void ConnectionCore::Lose(const std::string& why, const std::string& error) {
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
  // The posted events hold the connection alive until they have run.
  auto self = shared_from_this();
  if (!error.empty()) {
    ErrorEventArgs e{PeerResult::Fail(error)};
    dispatcher.Post([self, e] { Raise(self->gate, self->errorOccurred, e); });
  }
  DisConnectionEventArgs d{PeerResult::Fail(why)};
  dispatcher.Post([self, d] { Raise(self->gate, self->disConnectionOccurred, d); });
}

void ConnectionCore::OnIoError(const asio::error_code& ec, const char* what) {
  if (state == State::Closed || state == State::Failed || state == State::Lost) return;
  std::string why;
  // A peer that closes TCP without a TLS close message gives stream_truncated; it is reported just
  // like an orderly end.
  if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
    why = "the recorder closed the connection";
  else
    why = std::string(what) + ": " + ec.message();
  Drop(why, false);
}

void ConnectionCore::StartRead() {
  // One read is under way at a time. The next starts only after the loop below has used up the
  // whole messages, so Room is free to move a partial one to another block.
  auto [room, size] = reader.Room();
  stream->async_read_some(asio::buffer(room, size), [this](const asio::error_code& ec, size_t n) {
    if (ec) return OnIoError(ec, "receive failed");
    if (state != State::Connecting && state != State::Ready) return;
    reader.Commit(n);
    // One read may bring several messages or only part of one. With two whole messages and the
    // start of a third, the loop handles two and leaves at NeedMore; the rest stays in the reader.
    for (;;) {
      w::Message m;
      w::FrameView frame;
      BlockHold hold;
      std::string error;
      auto st = reader.Next(m, frame, hold, &error);
      if (st == BlockReader::Status::NeedMore) break;
      if (st == BlockReader::Status::Error) return Drop(error, true);
      // Only a whole message is a sign of life: bytes of one that never ends are not.
      lastMessage = Clock::now();
      if (st == BlockReader::Status::Frame)
        OnFrame(frame, std::move(hold));
      else
        OnMessage(std::move(m));
      // Handling a message can end the connection, for example on a refused login; whatever was
      // read after it is then left unprocessed.
      if (state != State::Connecting && state != State::Ready) return;
    }
    StartRead();
  });
}

// Runs on the IO thread. The count includes the message now being written. With a limit of 1048576
// and 1048000 bytes queued, another 1000 bytes end the connection, while 576 would just fit. False
// means the bytes were not queued.
bool ConnectionCore::Send(const std::shared_ptr<std::vector<uint8_t>>& bytes) {
  // A recorder that reads nothing must not make the client hold its requests without end.
  if (queuedBytes + bytes->size() > timeouts.sendBacklogBytes) {
    std::string why = "the recorder reads too slowly: more than " + std::to_string(timeouts.sendBacklogBytes / 1024) +
                      " KiB are waiting to be sent to it";
    Lose(why, why);
    return false;
  }
  queuedBytes += bytes->size();
  writeQueue.push_back(bytes);
  if (!writing) DoWrite();
  return true;
}

void ConnectionCore::SendMessage(w::Body body, uint32_t requestId) {
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (w::Encode(w::Message{requestId, std::move(body)}, *bytes)) Send(bytes);
}

void ConnectionCore::SendPong(uint64_t token, uint32_t requestId) {
  // One Pong answers every Ping that came before it: one that still waits takes the newest token.
  if (waitingPong) {
    w::Encode(w::Message{requestId, w::Pong{token}}, *waitingPong);
    return;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (!w::Encode(w::Message{requestId, w::Pong{token}}, *bytes)) return;
  // Set before Send, because Send may start the write at once and DoWrite then clears the pointer.
  // Set afterwards, it would let a later Ping rewrite a buffer that is being sent.
  waitingPong = bytes.get();
  // A refused buffer is freed when this method returns, so the pointer must not outlive it.
  if (!Send(bytes)) waitingPong = nullptr;
}

// Only one write may run on the stream at a time; `writing` ensures that, and each completion
// starts the next. The message stays at the front of the queue until it is sent, so its bytes
// still count against the backlog.
void ConnectionCore::DoWrite() {
  if (writeQueue.empty() || !stream) {
    writing = false;
    return;
  }
  writing = true;
  writeSince = Clock::now();
  auto front = writeQueue.front();
  if (front.get() == waitingPong) waitingPong = nullptr;  // being sent: no longer rewritten
  // The captured pointer keeps the buffer alive until the write completes.
  asio::async_write(*stream, asio::buffer(*front), [this, front](const asio::error_code& ec, size_t) {
    writing = false;
    if (ec) return OnIoError(ec, "send failed");
    if (!writeQueue.empty()) {
      queuedBytes -= writeQueue.front()->size();
      writeQueue.pop_front();
    }
    if (state == State::Connecting || state == State::Ready) DoWrite();
  });
}

void ConnectionCore::ScheduleKeepAlive() {
  keepAliveTimer.expires_after(timeouts.pingInterval);
  keepAliveTimer.async_wait([this](const asio::error_code& ec) {
    if (ec || state != State::Ready) return;
    const auto now = Clock::now();
    // With a ping interval of 5 s and a silence limit of 15 s, a recorder that falls silent right
    // after login is pinged at 5 and 10 s and dropped at 15 s. Every whole message counts as life,
    // not only a Pong.
    auto silent = std::chrono::duration_cast<milliseconds>(now - lastMessage);
    if (silent >= timeouts.peerSilence)
      return Drop("the recorder stopped answering (no whole message received for " + Seconds(silent) + " s)", false);
    // A send that makes no progress for as long means a recorder that reads nothing.
    auto stalled = std::chrono::duration_cast<milliseconds>(now - writeSince);
    // writeSince keeps the start of the last write even when idle, so it means something only
    // while `writing` is set.
    if (writing && stalled >= timeouts.peerSilence) {
      std::string why = "the recorder takes nothing the client sends (a send has waited " + Seconds(stalled) + " s)";
      return Lose(why, why);
    }
    SendMessage(w::Ping{++pingToken});
    ScheduleKeepAlive();
  });
}

void ConnectionCore::OnMessage(w::Message m) {
  // Pings are answered during login too, so this comes before the check for Connecting. A Pong
  // needs no work, since StartRead has already noted the time.
  if (auto* ping = std::get_if<w::Ping>(&m.body)) return SendPong(ping->token, m.requestId);
  if (std::holds_alternative<w::Pong>(m.body)) return;
  if (state == State::Connecting) return OnLoginMessage(m);
  std::visit([this, &m](auto& body) { OnReady(m.requestId, body); }, m.body);
}

// Expects exactly one Hello and then a LoginReply. A second Hello, or a reply before the first,
// falls through to the protocol error.
void ConnectionCore::OnLoginMessage(w::Message& m) {
  if (auto* hello = std::get_if<w::Hello>(&m.body); hello && !gotHello) {
    gotHello = true;
    if (hello->serverVersion != w::kProtocolVersion)
      return FailConnect("the recorder speaks protocol version " + std::to_string(hello->serverVersion));
    std::array<uint8_t, w::kChannelBindingSize> binding{};
    if (!stream || !w::Tls_LoginChannelBinding(stream->native_handle(), binding))
      return FailConnect("the TLS connection gives no channel binding for the login");
    w::Login login;
    login.account = account;
    // The proof is computed from the password, the recorder's nonce, the binding of this TLS
    // session and the account; the password itself is not put into the message.
    login.proof = w::LoginProof(password, hello->nonce, binding, account);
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
    // A weak pointer, because the connection owns its channels: a shared one would form a cycle
    // and keep the connection alive forever.
    if (c.ptzFlags & w::kPtzPresent) ptz = std::make_unique<PeerPTZ>(weak_from_this(), c.index, c.ptzFlags);
    channels.Items().emplace_back(c.index, String(c.name), c.hasAudio, std::make_unique<PeerVideo>(std::move(ptz)));
  }
  if (needPin) {
    // Unpinned, the next connection would trust any certificate again: no session without it.
    std::string error;
    if (!WritePin(pinFolder, pinPath, pinned, error))
      return FailConnect("the recorder's certificate cannot be pinned, so the connection is not used: " + error);
  }
  // The proof was made at Hello, so the password is no longer needed. This must come before the
  // promise is set, since Connect wipes the same strings on its own thread once it wakes.
  Wipe();
  connectTimer.cancel();
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    state = State::Ready;
  }
  connectDone = true;
  lastMessage = Clock::now();
  ScheduleKeepAlive();
  // Comes last: it wakes Connect, and from then on the caller may use the device data and channels
  // filled in above.
  connectPromise.set_value(PeerResult::Ok());
}

void ConnectionCore::CompleteReply(uint32_t id, w::Message&& m) {
  // Nobody waits for these, so an ok answer just removes the id and a refusal is raised as an
  // event.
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
  // Runs on the IO thread with the entry locked, before the caller wakes and before the next
  // message is handled. It must not make a blocking request, whose reply this very thread would
  // have to read. It comes before the move of `m` below.
  if (!isError && p->onReply) p->onReply(m);
  p->done = true;
  p->ok = true;
  p->reply = std::move(m);
  p->cv.notify_all();
}

// Returns a shared pointer, so the stream stays alive after the lock is released even if it is
// removed from the map.
std::shared_ptr<StreamCore> ConnectionCore::FindStream(uint32_t id) {
  std::lock_guard<std::mutex> lock(streamsMutex);
  auto it = streams.find(id);
  return it == streams.end() ? nullptr : it->second;
}

// Picks the branch by message type at compile time. Replies go to CompleteReply; events are copied
// into their arguments and posted with a shared pointer to the connection or stream whose handlers
// they raise. Events for a stream id that is not found are ignored.
template <class T>
void ConnectionCore::OnReady(uint32_t id, T& body) {
  if constexpr (std::is_same_v<T, w::Result> || std::is_same_v<T, w::StreamCreated> ||
                std::is_same_v<T, w::RecordListReply> || std::is_same_v<T, w::PtzPresetsReply>) {
    CompleteReply(id, w::Message{id, std::move(body)});
  } else if constexpr (std::is_same_v<T, w::LogListReply>) {
    // The list itself goes out as an event, so the request is closed with a plain Result, which
    // also removes its id from asyncRequests.
    CompleteReply(id, w::Message{id, w::Result{}});
    LogListEventArgs args;
    args.LogList.Items().reserve(body.entries.size());
    for (const w::LogEntry& e : body.entries)
      args.LogList.Items().push_back(PeerLog{DateTime::FromTime(e.time), static_cast<int>(e.type), e.hasChannel,
                                             e.hasChannel ? e.channel : -1, e.playable});
    auto self = shared_from_this();
    dispatcher.Post([self, args = std::move(args)] { Raise(self->gate, self->logListOccurred, args); });
  } else if constexpr (std::is_same_v<T, w::VideoFrame> || std::is_same_v<T, w::AudioFrame>) {
    // Frames are read as views and reach OnFrame; they never come as decoded messages.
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

bool ConnectionCore::RoomForFrame(StreamCore& s, uint8_t channel, bool keyFrame, bool video) {
  static std::atomic<bool> traced{false};
  // A handler that blocks must not make the client buffer frames without end: neither their
  // bytes nor the read blocks they keep may grow beyond the backlog limit.
  if (dispatcher.QueuedFrameBytes() > timeouts.frameBacklogBytes || reader.HeldBytes() > timeouts.frameBacklogBytes) {
    if (video) s.needKey[channel] = true;
    // The flag is static, so this is traced once per process, not once per connection or stream.
    if (!traced.exchange(true)) Trace_Write("[Linkvane] frames dropped: a frame handler is too slow\n");
    return false;
  }
  if (video) {
    if (s.needKey[channel] && !keyFrame) return false;
    s.needKey[channel] = false;
  }
  return true;
}

std::shared_ptr<StreamCore> ConnectionCore::FrameStream(uint32_t id) {
  // Frames come in runs of one stream: the last one found is asked first.
  if (lastFrameStream && lastFrameStream->id == id && !lastFrameStream->disposed) return lastFrameStream;
  // A failed lookup stores null, so the next frame searches the map again.
  lastFrameStream = FindStream(id);
  return lastFrameStream;
}

void ConnectionCore::OnFrame(const w::FrameView& frame, BlockHold hold) {
  if (state == State::Connecting)
    return FailConnect(std::string("protocol error: unexpected ") +
                       (frame.video ? "VideoFrame" : "AudioFrame") + " during login");
  auto s = FrameStream(frame.streamId);
  // Returning here destroys `hold`, which lets the reader reuse the block.
  if (!s || !RoomForFrame(*s, frame.channel, frame.video && frame.type == w::kVideoI, frame.video)) return;
  // The view points into the read block, so the hold travels with it in the job.
  dispatcher.PostFrame(FrameJob{std::move(s), std::move(hold), frame});
}

void FrameJob::Run() {
  StreamCore& s = *stream;
  // Checked when the job runs, not when it is queued, so frames of a channel switched off in the
  // meantime are skipped. With a mask of 33, bits 0 and 5 are set: channel 5 passes and channel 1
  // does not.
  if (!(((view.video ? s.videoMask : s.audioMask).load() >> view.channel) & 1)) return;
  // Frames of one second share their split local time.
  if (view.time != s.splitTime) {
    s.splitTime = view.time;
    s.split = DateTime::FromTime(view.time);
  }
  auto raise = [&](auto& args, const auto& event) {
    args.Channel = view.channel;
    args.Type = view.type;
    // These bytes lie in the read block and are valid only while this job holds it; a handler that
    // needs them longer must copy them.
    args.Buffer = view.data;
    args.BufferLength = static_cast<int>(view.size);
    args.PTS = view.pts;
    args.Time = s.split;
    Raise(s.gate, event, args);
  };
  if (view.video) {
    VideoEventArgs a;
    a.Width = view.width;
    a.Height = view.height;
    raise(a, s.videoArrived);
  } else {
    AudioEventArgs a;
    raise(a, s.audioArrived);
  }
}

}  // namespace linkvane::detail
