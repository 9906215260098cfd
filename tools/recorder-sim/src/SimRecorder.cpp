/*
 * Simulates a video recorder on the network: it accepts TLS connections, checks each login against
 * a per-connection nonce, and then answers requests and plays prepared media loops as live or
 * recorded streams. A connection runs through handshake, login and ready on one io thread, where
 * received bytes become messages, stream timers make frames, and a byte-counted queue feeds one
 * write at a time. The public methods run on the caller's thread and either post work to the io
 * thread or touch shared state under a mutex. Changes to the statistics and camera state wake the
 * callers blocked in WaitFor. Start may succeed only once per instance, and Stop must have joined
 * the thread before the shared state goes away.
 */
#include "recordersim/RecorderSim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"

namespace recordersim {

namespace wire = linkvane::wire;
using Clock = std::chrono::steady_clock;

namespace {

// Limits of what one recorder accepts from its clients.
constexpr int kMaxSessions = 64;
// One more StreamCreate is answered with a refusal; the connection and its other streams carry on.
constexpr size_t kMaxStreamsPerSession = 32;
// Counted from the end of the TLS handshake, when Hello goes out.
constexpr auto kLoginDeadline = std::chrono::seconds(15);
// A client heard from for this long (it pings every 2 s) is gone.
constexpr auto kIdleLimit = std::chrono::seconds(15);
// Video is dropped (until the next key frame) while this much waits for a slow reader.
constexpr size_t kMaxQueuedBytes = 16u * 1024u * 1024u;
// Queued messages are joined up to this size for one write. A single message that is larger still
// goes out, alone.
constexpr size_t kMaxWriteBatch = 1u * 1024u * 1024u;
// Profile 1 is the sub stream and 0 the main stream, as SizeOf maps them.
constexpr int kProfiles = 2;
// Timestamps of video and audio share this unit, so a client can line them up: a frame at 25 fps
// lasts 3600, an audio block of 20 ms lasts 1800.
constexpr int64_t kPtsPerSecond = 90000;

// Makes a random (version 4) UUID. Where the random source fails, std::rand fills the bytes, so
// the text is well formed either way.
std::string RandomUuid() {
  uint8_t b[16];
  if (!wire::RandomBytes(b, sizeof b)) {
    for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<uint8_t>(std::rand());
  }
  // Version and variant bits overwrite random ones: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte
  // 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

// A message that cannot be encoded comes back as an empty vector, which Session::Send drops
// without a word. The client then gets no reply at all, so whatever goes into a reply has to fit
// the wire format beforehand.
std::vector<uint8_t> EncodeOrEmpty(const wire::Message& m) {
  std::vector<uint8_t> out;
  std::string error;
  if (!wire::Encode(m, out, &error)) out.clear();
  return out;
}

}  // namespace

class Session;

// State shared by the sessions, the io thread and the public methods. Members fall into groups by
// who may touch them: fixed after construction, atomics, io thread only, or guarded by one of the
// three mutexes. A new member has to join one of these groups.
struct SimRecorder::Impl {
  explicit Impl(RecorderConfig c, std::shared_ptr<MediaLibrary> m);

  // Filled once, read-only afterwards.
  RecorderConfig cfg;
  std::shared_ptr<MediaLibrary> media;
  std::unique_ptr<RecordingModel> model;
  std::vector<std::vector<uint8_t>> tones;  // per channel

  // Declared ahead of the acceptor, the timer and the session set: members are destroyed in
  // reverse order, and I/O objects must go before their context.
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending. Stop resets it, and the thread ends
  // once the last handlers have run.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  asio::ip::tcp::acceptor acceptor{io};
  asio::steady_timer eventTimer{io};
  std::thread thread;
  // The port really bound, read back from the acceptor, so a configured port of 0 yields the one
  // the system picked.
  uint16_t port = 0;
  // Stays true after Stop, which is why a second Start is turned down.
  bool started = false;
  // Written and tested on the io thread once that runs, so handlers already queued at Stop do not
  // re-arm themselves.
  bool stopped = false;
  int eventTick = 0;

  // Guards the context and its fingerprint together, since RenewCertificate replaces both from a
  // caller's thread while the io thread accepts connections.
  mutable std::mutex tlsMutex;
  std::shared_ptr<asio::ssl::context> tls;
  std::string fingerprint;

  // The switches below are set by any caller and read by the io thread; being atomic they need no
  // lock.
  std::atomic<bool> refuseLogin{false};
  std::atomic<bool> refuseLiveStreams{false};
  std::atomic<bool> stall{false};
  std::atomic<int64_t> connectDelayMs{0};

  // io thread only.
  std::set<std::shared_ptr<Session>> sessions;

  // Shared with the API's callers.
  mutable std::mutex stateMutex;
  // Changed through Update, so that the lock is held and waiting callers hear of it.
  RecorderStats stats;
  std::vector<PtzRecord> ptzLog;
  // The vectors here are indexed by channel and sized in the constructor; they never grow or
  // shrink later, so a checked channel number is a valid index.
  std::vector<PtzPosition> positions;
  // Per channel, preset number to stored position.
  std::vector<std::map<int, PtzPosition>> presets;
  std::vector<bool> videoLost, motion, recording;

  // The counter lets a waiter notice a change that came while it was not waiting, which a bare
  // condition variable would lose.
  mutable std::mutex waitMutex;
  mutable std::condition_variable waitCv;
  uint64_t changes = 0;

  // Wakes every waiter, because each one waits for a condition of its own.
  void Changed() {
    {
      std::lock_guard lock(waitMutex);
      ++changes;
    }
    waitCv.notify_all();
  }
  // Runs f with stateMutex held. The mutex is not recursive, so f must not call PositionOf,
  // VideoLost or Update itself. The lock is released before Changed, so a woken caller can read
  // the stats at once.
  template <typename F>
  void Update(F&& f) {
    {
      std::lock_guard lock(stateMutex);
      f(stats);
    }
    Changed();
  }

  // A fresh certificate, or with `kept` the one of cfg.identityFile when it names one.
  bool MakeTls(std::string* error, bool kept = false);
  // Hands out a counted reference: a connection made with this context keeps it alive after a
  // renewal has replaced it.
  std::shared_ptr<asio::ssl::context> CurrentTls() const {
    std::lock_guard lock(tlsMutex);
    return tls;
  }
  wire::DeviceInfo Info() const;
  // Does no range check; the caller has to pass a channel from 0 to cfg.channels - 1.
  PtzPosition PositionOf(int channel) const {
    std::lock_guard lock(stateMutex);
    return positions[static_cast<size_t>(channel)];
  }
  bool VideoLost(int channel) const {
    std::lock_guard lock(stateMutex);
    return videoLost[static_cast<size_t>(channel)];
  }
  // The bounds keep the shift defined for a 64-bit mask. With ptzMask 5, channels 0 and 2 have
  // PTZ.
  bool HasPtz(int channel) const { return channel >= 0 && channel < 64 && ((cfg.ptzMask >> channel) & 1); }
  bool HasAudio(int channel) const { return channel >= 0 && channel < 64 && ((cfg.audioMask >> channel) & 1); }
  StreamSize SizeOf(int profile) const { return profile == 1 ? cfg.subStream : cfg.mainStream; }

  void Accept();
  void ScheduleEvents();
  void Broadcast(const wire::Message& m);
  void DoFireEvent(EventKind kind, int channel, bool active);
  void RemoveSession(const std::shared_ptr<Session>& s);
};

// One client connection. Runs on the recorder's io thread only.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // m_ssl is built from *m_tls, so m_tls has to stay declared before it: members are initialised
  // in declaration order, whatever the order of this list.
  Session(SimRecorder::Impl& sim, asio::ip::tcp::socket socket, std::shared_ptr<asio::ssl::context> tls)
      : m_sim(sim), m_tls(std::move(tls)), m_ssl(std::move(socket), *m_tls), m_timer(sim.io), m_idleTimer(sim.io) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // session.
  void Begin() {
    const auto delay = std::chrono::milliseconds(m_sim.connectDelayMs.load());
    if (delay.count() > 0) {
      m_timer.expires_after(delay);
      m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec && !self->m_closed) self->Handshake();
      });
    } else {
      Handshake();
    }
  }

  void Close();
  // Events and errors go only to sessions that pass this test, so nothing unsolicited but Hello
  // reaches a client before its login.
  bool Ready() const { return m_state == State::Ready && !m_closed; }
  // Frames are sent as droppable and may be left out under load; replies and events are not.
  void Send(std::vector<uint8_t> bytes, bool droppable = false);
  void Send(const wire::Message& m) { Send(EncodeOrEmpty(m)); }
  void SendRaw(std::vector<uint8_t> bytes) { Send(std::move(bytes)); }
  // After a stall no write is pending whose completion would empty the queue, so it has to be
  // started from outside.
  void Resume() { Pump(); }
  size_t StreamCount() const { return m_streams.size(); }
  void CountStreams(RecorderStats& s) const;
  void StreamError(const std::string& message);
  void TerminatePlaybacks();

 private:
  // Moves forward only. Closing is kept apart in m_closed, since it can happen in every state.
  enum class State { Handshake, AwaitLogin, Ready };

  // Where one stream stands in one channel's loops. The shared pointer keeps the frames alive for
  // as long as they are played here.
  struct ChannelPlay {
    std::shared_ptr<const VideoLoop> loop;
    size_t index = 0;
    // While set, delta frames are held back, because a decoder cannot use them without the key
    // frame they build on.
    bool needKey = true;
    size_t audioOffset = 0;
  };
  // One stream the client created, live or recorded. Timer handlers and posted ticks carry its id
  // and look it up again rather than keep a pointer, so a tick that arrives after the stream was
  // disposed finds nothing and ends.
  struct Stream {
    explicit Stream(asio::io_context& io) : videoTimer(io), audioTimer(io) {}
    uint32_t id = 0;
    bool recorded = false;
    int profile = 0;
    uint64_t videoMask = 0;
    uint64_t audioMask = 0;
    bool started = false;
    // Set when a playback reached its end or was terminated. The stream stays in the map, and thus
    // keeps its id, until the client disposes it.
    bool finished = false;
    // Filled for recorded streams and empty for live ones; the ticks use this to tell them apart.
    std::optional<PlaybackCursor> cursor;
    asio::steady_timer videoTimer;
    asio::steady_timer audioTimer;
    // The time the next tick is due, not an interval, so the time a tick takes does not slow the
    // stream.
    Clock::time_point nextVideo;
    Clock::time_point nextAudio;
    int64_t videoPts = 0;
    int64_t audioPts = 0;
    // Starts below any percentage, so the first tick reports progress even at 0.
    int lastPercent = -1;
    // One entry for each bit of the 64-bit masks.
    std::array<ChannelPlay, 64> channels;
  };

  void Handshake();
  void WatchIdle();
  void Read();
  void OnMessage(const wire::Message& m);
  void OnLogin(uint32_t requestId, const wire::Login& login);
  void Reply(uint32_t requestId, uint32_t status, std::string message = {}) {
    Send(wire::Message{requestId, wire::Result{status, std::move(message)}});
  }
  Stream* FindStream(uint32_t id) {
    auto it = m_streams.find(id);
    return it == m_streams.end() ? nullptr : it->second.get();
  }
  void StartStream(Stream& s);
  void StopStream(Stream& s);
  void VideoTick(uint32_t id);
  void AudioTick(uint32_t id);
  void OnPtz(uint32_t requestId, const wire::PtzCommand& c);
  void Pump();
  // A playback stamps frames with the position of its cursor in the recording, a live stream with
  // the current Unix time.
  int64_t FrameTime(const Stream& s) const {
    return s.cursor ? static_cast<int64_t>(s.cursor->Position()) : static_cast<int64_t>(std::time(nullptr));
  }

  SimRecorder::Impl& m_sim;
  std::shared_ptr<asio::ssl::context> m_tls;
  asio::ssl::stream<asio::ip::tcp::socket> m_ssl;
  asio::steady_timer m_timer;  // connect delay, then login deadline
  asio::steady_timer m_idleTimer;
  Clock::time_point m_lastHeard = Clock::now();
  State m_state = State::Handshake;
  bool m_closed = false;
  // Set after a failed login: Pump closes the connection when the queue has run empty.
  bool m_closeAfterWrite = false;
  // Fresh for each connection and part of the login proof, so a proof from an earlier connection
  // does not fit this one.
  std::array<uint8_t, wire::kNonceSize> m_nonce{};
  wire::FrameReader m_reader;
  std::array<uint8_t, 64 * 1024> m_readBuffer{};
  std::deque<std::vector<uint8_t>> m_queue;
  // Bytes in m_queue only. What has moved to m_writing no longer counts.
  size_t m_queuedBytes = 0;
  // The buffer of the write in progress. asio only refers to it, so it must not change until the
  // write has completed.
  std::vector<uint8_t> m_writing;
  bool m_writeBusy = false;
  std::map<uint32_t, std::unique_ptr<Stream>> m_streams;

};

// ---------------------------------------------------------------------------------------------
// Session

void Session::Handshake() {
  // The captured shared pointer keeps the session alive until the handler has run, even if it was
  // closed and removed meanwhile. The handlers below rely on the same pattern and test m_closed
  // first.
  m_ssl.async_handshake(asio::ssl::stream_base::server, [self = shared_from_this()](const asio::error_code& ec) {
    if (self->m_closed) return;
    if (ec) {
      self->Close();
      return;
    }
    self->m_state = State::AwaitLogin;
    wire::Hello hello;
    hello.serverVersion = wire::kProtocolVersion;
    if (!wire::RandomBytes(self->m_nonce.data(), self->m_nonce.size())) {
      self->Close();
      return;
    }
    hello.nonce = self->m_nonce;
    hello.serverName = self->m_sim.cfg.serverName;
    // Request id 0 marks a message that answers no request, as with frames and events later on.
    self->Send(wire::Message{0, hello});
    // A client that does not log in in time loses its connection.
    self->m_timer.expires_after(kLoginDeadline);
    // OnLogin cancels this timer, but a handler that was already queued still runs without an
    // error; the state test covers that case.
    self->m_timer.async_wait([self](const asio::error_code& e) {
      if (!e && !self->m_closed && self->m_state != State::Ready) self->Close();
    });
    // Restarted here, since the configured connect delay and the handshake would otherwise count
    // as silence.
    self->m_lastHeard = Clock::now();
    self->WatchIdle();
    self->Read();
  });
}

// Looks once a second instead of re-arming a timer at every read, so a silent client is closed
// between 15 and roughly 16 seconds after its last bytes.
void Session::WatchIdle() {
  m_idleTimer.expires_after(std::chrono::seconds(1));
  m_idleTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->m_closed) return;
    if (Clock::now() - self->m_lastHeard > kIdleLimit) {
      self->Close();
      return;
    }
    self->WatchIdle();
  });
}

// One read may bring a part of a message or several at once. The reader collects the bytes, the
// loop handles each complete message in order, and only then is the next read started, so the
// buffer is never filled while in use.
void Session::Read() {
  m_ssl.async_read_some(asio::buffer(m_readBuffer), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
    if (self->m_closed) return;
    if (ec) {
      self->Close();
      return;
    }
    self->m_lastHeard = Clock::now();
    self->m_reader.Feed(self->m_readBuffer.data(), n);
    for (;;) {
      wire::Message m;
      std::string error;
      const auto status = self->m_reader.Next(m, &error);
      if (status == wire::FrameReader::Status::NeedMore) break;
      if (status == wire::FrameReader::Status::Error) {
        // After a framing error the start of the next message is unknown, so the connection cannot
        // go on.
        self->m_sim.Update([](RecorderStats& s) { ++s.malformedReceived; });
        self->Close();
        return;
      }
      self->OnMessage(m);
      // Handling a message can close the session; the rest of the buffer is then left alone.
      if (self->m_closed) return;
    }
    self->Read();
  });
}

// Handles one decoded message. Replies carry the request id of the message they answer, which is
// how the client matches them.
void Session::OnMessage(const wire::Message& m) {
  const uint32_t rid = m.requestId;
  // After a failed login the connection only drains its reply and closes; nothing more it
  // sends is taken, least of all another login attempt.
  if (m_closeAfterWrite) return;
  // Before login only the login and keep-alives are answered.
  if (m_state != State::Ready) {
    // A Ready session never gets here, so a second login lands in the visit below and is handled
    // like any other unexpected message.
    if (const auto* login = std::get_if<wire::Login>(&m.body); login && m_state == State::AwaitLogin) {
      OnLogin(rid, *login);
    } else if (const auto* ping = std::get_if<wire::Ping>(&m.body)) {
      Send(wire::Message{rid, wire::Pong{ping->token}});
      m_sim.Update([](RecorderStats& st) { ++st.pingsReceived; });
    } else {
      Close();
    }
    return;
  }
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, wire::Ping>) {
          Send(wire::Message{rid, wire::Pong{body.token}});
          m_sim.Update([](RecorderStats& st) { ++st.pingsReceived; });
        } else if constexpr (std::is_same_v<T, wire::Pong>) {
          // keep-alive answer; nothing to do
        } else if constexpr (std::is_same_v<T, wire::StreamCreate>) {
          // The client picks the ids. One in use must not be taken again, since the map entry
          // would be replaced under its running timers.
          if (body.streamId == 0 || m_streams.count(body.streamId)) {
            Reply(rid, wire::kStatusBadRequest, "stream id is zero or in use");
            return;
          }
          if (m_streams.size() >= kMaxStreamsPerSession) {
            Reply(rid, wire::kStatusRefused, "too many streams");
            return;
          }
          // Recorded streams are still created while live ones are refused.
          if (body.kind != wire::StreamKind::Recorded && m_sim.refuseLiveStreams.load()) {
            Reply(rid, wire::kStatusRefused, "live streams are refused");
            return;
          }
          auto s = std::make_unique<Stream>(m_sim.io);
          s->id = body.streamId;
          if (body.kind == wire::StreamKind::Recorded) {
            s->recorded = true;
            // Without an end in the request the cursor gets none.
            s->cursor.emplace(*m_sim.model, body.begin, body.hasEnd ? std::optional<int64_t>(body.end) : std::nullopt);
            // The stream is not in the map yet, so it vanishes with this return and its id stays
            // free.
            if (!s->cursor->Valid()) {
              Reply(rid, wire::kStatusNotFound, s->cursor->Error());
              return;
            }
          }
          m_streams[body.streamId] = std::move(s);
          // Updated before the reply goes out, so a caller reacting to the reply already finds the
          // new totals.
          m_sim.Update([this](RecorderStats& st) { CountStreams(st); });
          Send(wire::Message{rid, wire::StreamCreated{body.streamId, static_cast<uint8_t>(kProfiles), 0}});
        } else if constexpr (std::is_same_v<T, wire::StreamSetActive>) {
          Stream* s = FindStream(body.streamId);
          if (!s) return Reply(rid, wire::kStatusNotFound, "no such stream");
          if (body.profile >= kProfiles) return Reply(rid, wire::kStatusBadRequest, "no such profile");
          // Takes effect at the next video tick, without stopping the stream.
          s->profile = body.profile;
          m_sim.Update([&](RecorderStats& st) { st.lastProfile = body.profile; });
          Reply(rid, wire::kStatusOk);
        } else if constexpr (std::is_same_v<T, wire::StreamSetMask>) {
          Stream* s = FindStream(body.streamId);
          if (!s) return Reply(rid, wire::kStatusNotFound, "no such stream");
          const int n = m_sim.cfg.channels;
          // Masks off bits beyond the last channel: 4 channels give 0xF. A shift by 64 is
          // undefined, hence the separate case for a full set.
          const uint64_t valid = n >= 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1);
          const uint64_t newVideo = body.videoMask & valid;
          for (int c = 0; c < n; ++c) {
            // A channel switched on starts at a key frame.
            if ((newVideo >> c & 1) && !(s->videoMask >> c & 1)) s->channels[static_cast<size_t>(c)].needKey = true;
          }
          s->videoMask = newVideo;
          // Bits for channels without audio are dropped silently, and the request still succeeds.
          s->audioMask = body.audioMask & valid & m_sim.cfg.audioMask;
          m_sim.Update([this](RecorderStats& st) { CountStreams(st); });
          Reply(rid, wire::kStatusOk);
        } else if constexpr (std::is_same_v<T, wire::StreamStart>) {
          Stream* s = FindStream(body.streamId);
          if (!s) return Reply(rid, wire::kStatusNotFound, "no such stream");
          // A second start must not reach StartStream: it would set off a second chain of ticks
          // and double the frame rate.
          if (!s->started) StartStream(*s);
          m_sim.Update([&](RecorderStats& st) {
            st.lastProfile = s->profile;
            CountStreams(st);
          });
          Reply(rid, wire::kStatusOk);
        } else if constexpr (std::is_same_v<T, wire::StreamDispose>) {
          auto it = m_streams.find(body.streamId);
          if (it == m_streams.end()) return Reply(rid, wire::kStatusNotFound, "no such stream");
          // The timers are cancelled before the stream that owns them is destroyed.
          StopStream(*it->second);
          m_streams.erase(it);
          m_sim.Update([this](RecorderStats& st) { CountStreams(st); });
          Reply(rid, wire::kStatusOk);
        } else if constexpr (std::is_same_v<T, wire::RecordListRequest>) {
          wire::RecordListReply reply;
          for (const TimeRange& r : m_sim.model->Ranges()) reply.ranges.push_back({r.begin, r.end});
          m_sim.Update([](RecorderStats& st) { ++st.recordListRequests; });
          Send(wire::Message{rid, reply});
        } else if constexpr (std::is_same_v<T, wire::LogListRequest>) {
          wire::LogListReply reply;
          for (const LogEntry& e : m_sim.model->Logs()) {
            reply.entries.push_back({e.time, static_cast<uint32_t>(e.type), e.hasChannel,
                                     static_cast<uint8_t>(e.hasChannel ? e.channel : 0), e.playable});
          }
          m_sim.Update([](RecorderStats& st) { ++st.logListRequests; });
          Send(wire::Message{rid, reply});
        } else if constexpr (std::is_same_v<T, wire::PtzCommand>) {
          OnPtz(rid, body);
        } else if constexpr (std::is_same_v<T, wire::PtzPresetsRequest>) {
          if (body.channel >= m_sim.cfg.channels || !m_sim.HasPtz(body.channel)) {
            return Reply(rid, wire::kStatusNotFound, "no PTZ on that channel");
          }
          if (!m_sim.cfg.ptz.presets) return Reply(rid, wire::kStatusUnsupported, "no presets");
          wire::PtzPresetsReply reply;
          {
            std::lock_guard lock(m_sim.stateMutex);
            // The map is ordered, so the numbers go out ascending.
            for (const auto& [n, p] : m_sim.presets[body.channel]) reply.presets.push_back(n);
          }
          Send(wire::Message{rid, reply});
        } else {
          // A message only a recorder sends: the client is confused; drop it.
          m_sim.Update([](RecorderStats& st) { ++st.malformedReceived; });
          Close();
        }
      },
      m.body);
}

// Computes the proof the client should have sent from the password, this connection's nonce, the
// TLS channel binding and the account, and compares. Either way a reply goes out, and the attempt
// shows up in the recorder's log and in the stats.
void Session::OnLogin(uint32_t requestId, const wire::Login& login) {
  // The proof holds only for this TLS connection: a relay in between has another one.
  std::array<uint8_t, wire::kChannelBindingSize> binding{};
  // Without a binding there is nothing to tie the proof to, so the login fails like one with a
  // wrong password.
  const bool bound = wire::Tls_LoginChannelBinding(m_ssl.native_handle(), binding);
  const auto expected = wire::LoginProof(m_sim.cfg.password, m_nonce, binding, m_sim.cfg.account);
  wire::LoginReply reply;
  bool ok = false;
  // Tested first, so a refusing recorder gives this answer whatever the credentials are.
  if (m_sim.refuseLogin.load()) {
    reply.status = wire::kStatusRefused;
    reply.message = "login refused by the recorder";
  } else if (!bound || login.account != m_sim.cfg.account || !wire::ProofEquals(login.proof, expected)) {
    reply.status = wire::kStatusBadCredentials;
    reply.message = "wrong account or password";
  } else {
    ok = true;
    reply.status = wire::kStatusOk;
    reply.info = m_sim.Info();
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  m_sim.model->AppendLog({now, ok ? kLogLogin : kLogLoginFailed, false, 0, false});
  if (ok) {
    // From here on events reach this session and requests are served; the login deadline no longer
    // applies.
    m_state = State::Ready;
    m_timer.cancel();
    m_sim.Update([](RecorderStats& s) { ++s.logins; });
  } else {
    // The connection stays open just long enough for the client to read why it was turned down.
    m_closeAfterWrite = true;
    m_sim.Update([](RecorderStats& s) { ++s.failedLogins; });
  }
  Send(wire::Message{requestId, reply});
}

// Checks the channel, then the camera's abilities, and only then applies the command. A command
// turned down by either check is not recorded in ptzLog and changes nothing.
void Session::OnPtz(uint32_t rid, const wire::PtzCommand& c) {
  const int ch = c.channel;
  if (ch >= m_sim.cfg.channels || !m_sim.HasPtz(ch)) return Reply(rid, wire::kStatusNotFound, "no PTZ on that channel");
  const PtzAbilities& ab = m_sim.cfg.ptz;
  // The enabled flag gates every operation. Moves have no ability of their own and depend on it
  // alone.
  bool able = ab.enabled;
  switch (c.op) {
    case wire::PtzOp::Zoom: able = able && ab.zoom; break;
    case wire::PtzOp::Focus: able = able && ab.focus; break;
    case wire::PtzOp::Iris: able = able && ab.iris; break;
    case wire::PtzOp::AutoFocus: able = able && ab.autoFocus; break;
    case wire::PtzOp::AutoIris: able = able && ab.autoIris; break;
    case wire::PtzOp::SetPreset:
    case wire::PtzOp::GoPreset: able = able && ab.presets; break;
    default: break;
  }
  if (!able) return Reply(rid, wire::kStatusUnsupported, "the camera cannot do that");
  uint32_t status = wire::kStatusOk;
  {
    std::lock_guard lock(m_sim.stateMutex);
    // Recorded before the preset is looked up, so a command for a missing preset appears here as
    // well.
    m_sim.ptzLog.push_back({ch, static_cast<int>(c.op), c.a, c.b, c.flag, c.preset});
    // Keeps the newest 100000 commands; the oldest goes first.
    if (m_sim.ptzLog.size() > 100000) m_sim.ptzLog.erase(m_sim.ptzLog.begin());
    PtzPosition& pos = m_sim.positions[static_cast<size_t>(ch)];
    // Reduces a speed to its direction: 0.3 gives 1, -5 gives -1, 0 gives 0. However fast the
    // client asks, a command moves one step.
    auto step = [](double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); };
    if (c.op == wire::PtzOp::Move) {
      // One step per command in the direction asked, so the picture moves visibly.
      pos.pan = std::clamp(pos.pan + step(c.a), -kPtzSteps, kPtzSteps);
      pos.tilt = std::clamp(pos.tilt + step(c.b), -kPtzSteps, kPtzSteps);
    } else if (c.op == wire::PtzOp::SetPreset) {
      auto& list = m_sim.presets[static_cast<size_t>(ch)];
      // A full list still lets an existing preset be overwritten, as that adds no entry.
      if (list.size() >= wire::kMaxPresets && !list.count(c.preset)) {
        status = wire::kStatusRefused;
      } else {
        list[c.preset] = pos;
      }
    } else if (c.op == wire::PtzOp::GoPreset) {
      auto& list = m_sim.presets[static_cast<size_t>(ch)];
      auto it = list.find(c.preset);
      if (it == list.end()) {
        status = wire::kStatusNotFound;
      } else {
        // The jump is immediate. The next video tick sees the new position and asks for the loop
        // that shows it.
        pos = it->second;
      }
    }
  }
  m_sim.model->AppendLog({static_cast<int64_t>(std::time(nullptr)), kLogPtz, true, ch, false});
  // The lock above was taken directly rather than through Update, so waiting callers have to be
  // told separately.
  m_sim.Changed();
  Reply(rid, status, status == wire::kStatusOk ? std::string() : std::string("preset not available"));
}

// Walks the io thread's session set, so it may run only there, and its caller holds stateMutex for
// st.
void Session::CountStreams(RecorderStats& st) const {
  // Totals over all sessions; recomputed from scratch so they never drift.
  st.liveStreams = st.recordedStreams = st.startedStreams = 0;
  st.videoMask = st.audioMask = 0;
  for (const auto& session : m_sim.sessions) {
    for (const auto& [id, s] : session->m_streams) {
      (s->recorded ? st.recordedStreams : st.liveStreams)++;
      // A finished playback is still counted as a recorded stream, but no longer as started, nor
      // in the masks.
      if (s->started && !s->finished) {
        ++st.startedStreams;
        st.videoMask |= s->videoMask;
        st.audioMask |= s->audioMask;
      }
    }
  }
}

// Reports the error on each stream now playing. The streams themselves are left as they are and go
// on sending.
void Session::StreamError(const std::string& message) {
  if (!Ready()) return;
  for (const auto& [id, s] : m_streams) {
    if (s->started && !s->finished) Send(wire::Message{0, wire::StreamError{id, 1, message}});
  }
}

// Ends this session's running playbacks as if the recorder had cut them off. Live streams, and
// playbacks not started or already finished, are untouched. All are marked and counted before the
// first message goes out, so the stats never lag behind what the client hears.
void Session::TerminatePlaybacks() {
  if (!Ready()) return;
  std::vector<uint32_t> ended;
  for (const auto& [id, s] : m_streams) {
    if (!s->recorded || !s->started || s->finished) continue;
    s->finished = true;
    s->videoTimer.cancel();
    s->audioTimer.cancel();
    ended.push_back(id);
  }
  if (ended.empty()) return;
  m_sim.Update([this, &ended](RecorderStats& st) {
    st.completedPlaybacks += static_cast<int>(ended.size());
    CountStreams(st);
  });
  // The flag tells a cut-off playback from one that ran to its end, for which VideoTick sends
  // false.
  for (uint32_t id : ended) Send(wire::Message{0, wire::StreamCompleted{id, true}});
}

// Posts the first ticks instead of calling them, so the reply to StreamStart is queued ahead of
// the first frame.
void Session::StartStream(Stream& s) {
  s.started = true;
  const auto now = Clock::now();
  s.nextVideo = now;
  s.nextAudio = now;
  const uint32_t id = s.id;
  asio::post(m_sim.io, [self = shared_from_this(), id] { self->VideoTick(id); });
  asio::post(m_sim.io, [self = shared_from_this(), id] { self->AudioTick(id); });
}

// Clearing started matters as much as the cancels: a tick already queued cannot be cancelled, and
// it stops at this flag.
void Session::StopStream(Stream& s) {
  s.started = false;
  s.videoTimer.cancel();
  s.audioTimer.cancel();
}

// Sends one frame for each channel switched on, moves a playback's cursor, and sets the timer for
// the next tick. It returns without setting the timer when the stream is gone, stopped or
// finished, which ends the chain.
void Session::VideoTick(uint32_t id) {
  Stream* s = FindStream(id);
  if (m_closed || !s || !s->started || s->finished) return;
  const int fps = m_sim.media->Settings().fps;
  // While stalled, ticks go on but neither the timestamp nor the playback cursor moves, so the
  // stream resumes where it stood. The counter lets a caller see that the stall is in effect.
  if (m_sim.stall.load()) {
    m_sim.Update([](RecorderStats& st) { ++st.stalledTicks; });
  } else {
    const StreamSize size = m_sim.SizeOf(s->profile);
    const int64_t time = FrameTime(*s);
    uint64_t frames = 0, keys = 0;
    std::vector<std::vector<uint8_t>> out;  // counted before sending, so the stats never lag a frame
    std::vector<int> outChannels;
    for (int c = 0; c < m_sim.cfg.channels; ++c) {
      // A playback shows what was recorded then, whatever the camera does now.
      if (!(s->videoMask >> c & 1) || (!s->recorded && m_sim.VideoLost(c))) continue;
      ChannelPlay& play = s->channels[static_cast<size_t>(c)];
      const PtzPosition pos = m_sim.PositionOf(c);
      // The camera's position is part of the key, so a PTZ step selects another loop and the
      // client sees the picture move.
      const VideoKey want{size.width, size.height, c, pos.pan, pos.tilt, m_sim.cfg.encoding};
      if (!play.loop || !(play.loop->key == want)) {
        // Switch once the wanted loop exists; every loop starts with a key frame.
        if (auto loop = m_sim.media->Find(want)) {
          play.loop = std::move(loop);
          play.index = 0;
          play.needKey = false;
        }
      }
      // Nothing has been made for this channel yet; it joins at a later tick while the others
      // play.
      if (!play.loop) continue;
      const EncodedFrame& f = play.loop->frames[play.index];
      // Advances before the tests below, so a skipped frame still uses up its time and the loop
      // keeps pace.
      play.index = (play.index + 1) % play.loop->frames.size();
      if (play.needKey && !f.keyFrame) continue;
      if (m_queuedBytes > kMaxQueuedBytes) {
        play.needKey = true;  // the reader is behind: skip to the next key frame
        continue;
      }
      play.needKey = false;
      wire::VideoFrame vf;
      vf.streamId = id;
      vf.channel = static_cast<uint8_t>(c);
      vf.type = f.keyFrame ? wire::kVideoI : wire::kVideoP;
      // The size of the loop in use: after a profile change the old one plays until the new is made.
      vf.width = static_cast<uint16_t>(play.loop->key.width);
      vf.height = static_cast<uint16_t>(play.loop->key.height);
      vf.pts = s->videoPts;
      vf.time = time;
      vf.data = f.data;
      out.push_back(EncodeOrEmpty(wire::Message{0, std::move(vf)}));
      outChannels.push_back(c);
      ++frames;
      keys += f.keyFrame ? 1 : 0;
    }
    // Kept from before the step, as the callback has to report the timestamp the frames carry.
    const int64_t pts = s->videoPts;
    // Moves even when no channel sent a frame, so a channel switched on later gets a timestamp
    // that matches the time elapsed.
    s->videoPts += kPtsPerSecond / fps;
    if (frames) {
      m_sim.Update([&](RecorderStats& st) {
        st.videoFrames += frames;
        st.keyFrames += keys;
      });
    }
    // Called on the io thread without stateMutex, before the frames are queued. A slow callback
    // holds up all sessions.
    if (m_sim.cfg.onVideoSent) {
      for (int c : outChannels) m_sim.cfg.onVideoSent(c, pts);
    }
    for (auto& bytes : out) Send(std::move(bytes), true);
    if (s->cursor) {
      const double speed = std::clamp(m_sim.cfg.playbackSpeed, 0.1, 10000.0);
      // Moves by the recorded time one tick covers: speed 2 at 25 fps gives 0.08 seconds.
      s->cursor->Advance(speed / fps);
      const int percent = s->cursor->Percentage();
      // Sent only when the whole number changes, not with each frame.
      if (percent != s->lastPercent) {
        s->lastPercent = percent;
        Send(wire::Message{0, wire::StreamProgress{id, static_cast<uint8_t>(percent)}});
      }
      if (s->cursor->Done()) {
        s->finished = true;
        s->audioTimer.cancel();  // stays started, with nothing more to play
        m_sim.Update([this](RecorderStats& st) {
          ++st.completedPlaybacks;
          CountStreams(st);
        });
        Send(wire::Message{0, wire::StreamCompleted{id, false}});
        // No timer is set again, so this was the stream's last video tick.
        return;
      }
    }
  }
  // Absolute deadlines keep the rate; a long stall restarts the clock instead of bursting.
  s->nextVideo += std::chrono::microseconds(1000000 / fps);
  const auto now = Clock::now();
  if (s->nextVideo + std::chrono::seconds(1) < now) s->nextVideo = now;
  s->videoTimer.expires_at(s->nextVideo);
  s->videoTimer.async_wait([self = shared_from_this(), id](const asio::error_code& ec) {
    if (!ec) self->VideoTick(id);
  });
}

// The audio counterpart of VideoTick, with a timer and a timestamp of its own. It needs no key
// frames, and the playback cursor is only read here; VideoTick alone moves it.
void Session::AudioTick(uint32_t id) {
  Stream* s = FindStream(id);
  if (m_closed || !s || !s->started || s->finished) return;
  const int blockMs = std::clamp(m_sim.cfg.audioBlockMs, 20, 40);
  const size_t samples = static_cast<size_t>(kAudioSampleRate * blockMs / 1000);
  // With no audio channel on, the tick goes on empty, so the timestamp keeps up for a channel
  // switched on later.
  if (!m_sim.stall.load() && s->audioMask) {
    const int64_t time = FrameTime(*s);
    uint64_t frames = 0;
    std::vector<std::vector<uint8_t>> out;
    for (int c = 0; c < m_sim.cfg.channels; ++c) {
      if (!(s->audioMask >> c & 1)) continue;
      const auto& tone = m_sim.tones[static_cast<size_t>(c)];
      ChannelPlay& play = s->channels[static_cast<size_t>(c)];
      wire::AudioFrame af;
      af.streamId = id;
      af.channel = static_cast<uint8_t>(c);
      af.codec = wire::kAudioMuLaw;
      af.pts = s->audioPts;
      af.time = time;
      af.data.resize(samples);
      // Wraps around the tone without a gap: with a tone of 800 bytes, offset 700 and 160 samples,
      // it takes 700 to 799 and then 0 to 59, and the next block starts at 60.
      for (size_t i = 0; i < samples; ++i) af.data[i] = tone[(play.audioOffset + i) % tone.size()];
      play.audioOffset = (play.audioOffset + samples) % tone.size();
      out.push_back(EncodeOrEmpty(wire::Message{0, std::move(af)}));
      ++frames;
    }
    if (frames) m_sim.Update([&](RecorderStats& st) { st.audioFrames += frames; });
    for (auto& bytes : out) Send(std::move(bytes), true);
  }
  s->audioPts += kPtsPerSecond * blockMs / 1000;
  s->nextAudio += std::chrono::milliseconds(blockMs);
  const auto now = Clock::now();
  // As with video, more than a second of delay moves the clock forward; a shorter one is made up
  // by ticks that fire at once.
  if (s->nextAudio + std::chrono::seconds(1) < now) s->nextAudio = now;
  s->audioTimer.expires_at(s->nextAudio);
  s->audioTimer.async_wait([self = shared_from_this(), id](const asio::error_code& ec) {
    if (!ec) self->AudioTick(id);
  });
}

// Queues one encoded message and starts writing if nothing is under way. Empty bytes stand for a
// message that failed to encode. Above 16 MiB waiting, droppable messages are left out; above 64
// MiB the connection is closed.
void Session::Send(std::vector<uint8_t> bytes, bool droppable) {
  if (m_closed || bytes.empty()) return;
  if (droppable && m_queuedBytes > kMaxQueuedBytes) return;
  if (m_queuedBytes > 4 * kMaxQueuedBytes) {
    // Asks and never reads: the replies alone would grow without bound.
    Close();
    return;
  }
  m_queuedBytes += bytes.size();
  m_queue.push_back(std::move(bytes));
  Pump();
}

// Moves queued messages into one write, and is called again when that write completes, until the
// queue is empty. Only one write may be in flight on a TLS stream; m_writeBusy ensures that.
void Session::Pump() {
  if (m_closed || m_writeBusy) return;
  if (m_queue.empty()) {
    if (m_closeAfterWrite) Close();
    return;
  }
  if (m_sim.stall.load()) return;  // keeps the socket, sends nothing
  m_writing.clear();
  // The first message is taken whatever its size, so a large one cannot block the queue. With 600
  // KiB and 500 KiB waiting, the second would pass the 1 MiB limit and stays for the next write.
  while (!m_queue.empty() && (m_writing.empty() || m_writing.size() + m_queue.front().size() <= kMaxWriteBatch)) {
    auto& front = m_queue.front();
    m_writing.insert(m_writing.end(), front.begin(), front.end());
    m_queuedBytes -= front.size();
    m_queue.pop_front();
  }
  m_writeBusy = true;
  asio::async_write(m_ssl, asio::buffer(m_writing), [self = shared_from_this()](const asio::error_code& ec, size_t n) {
    self->m_writeBusy = false;
    if (self->m_closed) return;
    if (ec) {
      self->Close();
      return;
    }
    // Counts message bytes as handed to TLS, not the encrypted bytes on the network.
    self->m_sim.Update([n](RecorderStats& st) { st.bytesSent += n; });
    self->Pump();
  });
}

// Ends the connection from any state; further calls do nothing. Pending handlers still run, with
// an error or not, and stop at m_closed, which is therefore set first.
void Session::Close() {
  if (m_closed) return;
  m_closed = true;
  for (auto& [id, s] : m_streams) StopStream(*s);
  m_timer.cancel();
  m_idleTimer.cancel();
  asio::error_code ignored;
  // The peer may be gone already, so errors here mean nothing.
  m_ssl.lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  m_ssl.lowest_layer().close(ignored);
  // Takes the session out of the set, so code that closes sessions in a loop walks a copy. The
  // object itself lives on until the last handler lets go of it.
  m_sim.RemoveSession(shared_from_this());
}

// ---------------------------------------------------------------------------------------------
// Recorder

SimRecorder::Impl::Impl(RecorderConfig c, std::shared_ptr<MediaLibrary> m) : cfg(std::move(c)), media(std::move(m)) {
  // Comes first, because the names, vectors and model below are sized by it, and 64 is the most a
  // channel mask can hold.
  cfg.channels = std::clamp(cfg.channels, 1, 64);
  // Fills in missing names only: two names for four channels gain "Camera 3" and "Camera 4".
  // Surplus names are cut off below.
  for (int i = static_cast<int>(cfg.channelNames.size()); i < cfg.channels; ++i) {
    cfg.channelNames.push_back("Camera " + std::to_string(i + 1));
  }
  cfg.channelNames.resize(static_cast<size_t>(cfg.channels));
  if (cfg.mac.empty()) {
    // The 0x02 marks a locally administered address. The last two bytes are the low 16 bits of the
    // serial, so serial 258 ends in 01 02.
    cfg.mac = {0x02, 0x53, 0x49, 0x4D, static_cast<uint8_t>(cfg.serial >> 8), static_cast<uint8_t>(cfg.serial)};
  }
  if (cfg.uuid.empty()) cfg.uuid = RandomUuid();
  // Zero stands for the current time.
  if (cfg.now == 0) cfg.now = static_cast<int64_t>(std::time(nullptr));
  cfg.audioBlockMs = std::clamp(cfg.audioBlockMs, 20, 40);
  if (!media) media = std::make_shared<MediaLibrary>();
  model = std::make_unique<RecordingModel>(cfg.channels, cfg.recordDays, cfg.now, cfg.seed);
  const auto n = static_cast<size_t>(cfg.channels);
  positions.assign(n, {});
  presets.assign(n, {});
  videoLost.assign(n, false);
  motion.assign(n, false);
  // Channels start out recording, so the first record event made by ScheduleEvents switches one
  // off.
  recording.assign(n, true);
  for (int ch = 0; ch < cfg.channels; ++ch) {
    tones.push_back(Media_ToneLoop(ch));
    if (HasPtz(ch) && cfg.ptz.presets) {
      // Three presets to begin with: the centre, one to the left of it on the pan axis, and one
      // off centre on both axes.
      presets[static_cast<size_t>(ch)] = {{1, {0, 0}}, {2, {-4, 0}}, {3, {4, 2}}};
    }
  }
}

namespace {

constexpr std::string_view kCertificateEnd = "-----END CERTIFICATE-----";

// The identity file holds the certificate's PEM followed by the key's.
bool ReadIdentity(const std::string& path, wire::TlsIdentity& out, bool& found, std::string* error) {
  // Together with the return value this gives three results: true and found, true but no such
  // file, or false for a file that cannot be used.
  found = false;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT) return true;  // made at this start
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  found = true;
  std::string text;
  char buffer[4096];
  // Stops at about 1 MiB, so a path naming something huge does not fill the memory.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < (1u << 20);) text.append(buffer, n);
  std::fclose(file);
  const size_t end = text.find(kCertificateEnd);
  if (end == std::string::npos) {
    if (error) *error = path + ": no certificate in the identity file";
    return false;
  }
  // The text is cut right after the end marker. The line break that followed it stays with the
  // key, so the certificate gets a new one.
  const size_t split = end + kCertificateEnd.size();
  out.certificatePem = text.substr(0, split) + "\n";
  out.privateKeyPem = text.substr(split);
  return true;
}

// Creates the file and fails if it exists, so an identity already stored is never overwritten.
// Only the owner may read it, since it holds the private key.
bool WriteIdentity(const std::string& path, const wire::TlsIdentity& identity, std::string* error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  const std::string text = identity.certificatePem + identity.privateKeyPem;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    // A write may take only a part of the text; the loop goes on from there.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // close comes first in the expression, so the descriptor is released even after a failed write,
  // and an error it reports counts too. A half-written file is removed, as the next start would
  // otherwise read it.
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    if (error) *error = path + ": the identity could not be written";
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

// Gets an identity, builds a server context from it and then puts both in place. A failure at any
// step leaves the current context and fingerprint untouched.
bool SimRecorder::Impl::MakeTls(std::string* error, bool kept) {
  wire::TlsIdentity identity;
  bool found = false;
  const bool stored = kept && !cfg.identityFile.empty();
  if (stored && !ReadIdentity(cfg.identityFile, identity, found, error)) return false;
  // A new identity is stored before it is used; if it cannot be written, the start fails rather
  // than show a certificate that the next run would not have.
  if (!found) {
    if (!wire::Tls_GenerateSelfSigned(cfg.serverName, identity, error)) return false;
    if (stored && !WriteIdentity(cfg.identityFile, identity, error)) return false;
  }
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  if (!wire::Tls_ConfigureServer(*context, identity, error)) {
    // Names the file when the identity read from it is the one that does not work.
    if (found && error) *error = cfg.identityFile + ": " + *error;
    return false;
  }
  const std::string print = wire::Tls_FingerprintOfPem(identity.certificatePem);
  // Locked only for the swap, so making a key does not hold up new connections.
  std::lock_guard lock(tlsMutex);
  tls = std::move(context);
  fingerprint = print;
  return true;
}

// Describes the recorder for the login reply. Start encodes the same description once to make sure
// that it fits the protocol.
wire::DeviceInfo SimRecorder::Impl::Info() const {
  wire::DeviceInfo info;
  info.mac = cfg.mac;
  info.uuidSupported = cfg.uuidSupported;
  info.uuid = cfg.uuidSupported ? cfg.uuid : std::string();
  info.type = cfg.type;
  info.version = cfg.version;
  for (int ch = 0; ch < cfg.channels; ++ch) {
    wire::ChannelInfo c;
    c.index = static_cast<uint8_t>(ch);
    c.name = cfg.channelNames[static_cast<size_t>(ch)];
    c.hasAudio = HasAudio(ch);
    if (HasPtz(ch)) {
      const PtzAbilities& p = cfg.ptz;
      c.ptzFlags = wire::kPtzPresent | (p.enabled ? wire::kPtzEnabled : 0) | (p.zoom ? wire::kPtzZoom : 0) |
                   (p.focus ? wire::kPtzFocus : 0) | (p.autoFocus ? wire::kPtzAutoFocus : 0) |
                   (p.iris ? wire::kPtzIris : 0) | (p.autoIris ? wire::kPtzAutoIris : 0) |
                   (p.presets ? wire::kPtzPreset : 0);
    }
    info.channels.push_back(std::move(c));
  }
  return info;
}

// Takes one connection and then waits for the next, also after an error, until Stop closes the
// acceptor.
void SimRecorder::Impl::Accept() {
  acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (stopped) return;
    if (!ec) {
      // Closed before any TLS, so the client sees the connection end without a message.
      if (static_cast<int>(sessions.size()) >= kMaxSessions) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        // Each tick's frames go out at once: with Nagle's rule the last short segment of a burst
        // waited for the client's delayed acknowledgement, up to 40 ms.
        asio::error_code nodelay;
        socket.set_option(asio::ip::tcp::no_delay(true), nodelay);
        // The context is fetched for each connection, so a renewed certificate shows from the next
        // one on.
        auto session = std::make_shared<Session>(*this, std::move(socket), CurrentTls());
        // Entered before Begin, so the set and the counts know the session from its first step to
        // its Close.
        sessions.insert(session);
        Update([this](RecorderStats& s) {
          ++s.totalConnections;
          s.openConnections = static_cast<int>(sessions.size());
        });
        session->Begin();
      }
    }
    if (acceptor.is_open()) Accept();
  });
}

// Erases first, so the recount leaves out this session's streams. The argument is used after the
// erase and must not be a reference to the set's own element.
void SimRecorder::Impl::RemoveSession(const std::shared_ptr<Session>& s) {
  sessions.erase(s);
  Update([this, &s](RecorderStats& st) {
    st.openConnections = static_cast<int>(sessions.size());
    s->CountStreams(st);
  });
}

void SimRecorder::Impl::Broadcast(const wire::Message& m) {
  // Encoded once and copied for each session.
  const auto bytes = EncodeOrEmpty(m);
  for (const auto& s : sessions) {
    if (s->Ready()) s->Send(bytes);
  }
}

// Records the new state, adds a log entry and tells the clients that are logged in. Channels out
// of range are ignored. Runs on the io thread, since Broadcast walks the sessions.
void SimRecorder::Impl::DoFireEvent(EventKind kind, int channel, bool active) {
  if (channel < 0 || channel >= cfg.channels) return;
  const auto ch = static_cast<uint8_t>(channel);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  wire::ChannelChange change;
  (active ? change.active : change.deactive).push_back(ch);
  {
    std::lock_guard lock(stateMutex);
    // Live ticks read this and leave the channel out while it is set.
    if (kind == EventKind::VideoLoss) videoLost[ch] = active;
    if (kind == EventKind::Motion) motion[ch] = active;
    if (kind == EventKind::RecordStatus) recording[ch] = active;
  }
  switch (kind) {
    case EventKind::VideoLoss:
      model->AppendLog({now, active ? kLogVideoLoss : kLogVideoRestored, true, channel, !active});
      Broadcast(wire::Message{0, wire::VideoLossEvent{change}});
      break;
    case EventKind::Motion:
      model->AppendLog({now, active ? kLogMotionStart : kLogMotionStop, true, channel, true});
      Broadcast(wire::Message{0, wire::MotionEvent{change}});
      break;
    case EventKind::RecordStatus:
      model->AppendLog({now, active ? kLogRecordStart : kLogRecordStop, true, channel, active});
      Broadcast(wire::Message{0, wire::RecordStatusEvent{ch, active}});
      break;
  }
  Changed();
}

void SimRecorder::Impl::ScheduleEvents() {
  // An interval of zero or less turns automatic events off.
  if (cfg.eventIntervalMs <= 0 || stopped) return;
  eventTimer.expires_after(std::chrono::milliseconds(std::max(10, cfg.eventIntervalMs)));
  eventTimer.async_wait([this](const asio::error_code& ec) {
    if (ec || stopped) return;
    // Round robin: motion toggles on every tick, video loss and record status now and then.
    const int tick = eventTick++;
    // With 4 channels, ticks 0 to 3 visit channels 0 to 3 and tick 4 returns to channel 0.
    const int ch = tick % cfg.channels;
    bool motionNow, lostNow, recordingNow;
    {
      std::lock_guard lock(stateMutex);
      // Read in a scope of its own, as DoFireEvent takes the same lock again.
      motionNow = motion[static_cast<size_t>(ch)];
      lostNow = videoLost[static_cast<size_t>(ch)];
      recordingNow = recording[static_cast<size_t>(ch)];
    }
    DoFireEvent(EventKind::Motion, ch, !motionNow);
    // Video loss changes on ticks 6, 13, 20 and so on, record status on ticks 4, 9, 14 and so on,
    // each for the channel of that tick.
    if (tick % 7 == 6) DoFireEvent(EventKind::VideoLoss, ch, !lostNow);
    if (tick % 5 == 4) DoFireEvent(EventKind::RecordStatus, ch, !recordingNow);
    ScheduleEvents();
  });
}

// ---------------------------------------------------------------------------------------------
// Public face

SimRecorder::SimRecorder(RecorderConfig config, std::shared_ptr<MediaLibrary> media)
    : m_impl(std::make_unique<Impl>(std::move(config), std::move(media))) {}

// The io thread uses the shared state, so it has to end before that is freed.
SimRecorder::~SimRecorder() { Stop(); }

// Checks the configuration, prepares TLS, opens the port and only then starts the thread. Nothing
// is marked as started before the port listens, so after a failure Start can be called again.
bool SimRecorder::Start(std::string* error) {
  Impl& d = *m_impl;
  if (d.started) {
    if (error) *error = "already started";
    return false;
  }
  const StreamSize sizes[] = {d.cfg.mainStream, d.cfg.subStream};
  for (const StreamSize& s : sizes) {
    if (s.width < 16 || s.height < 16 || s.width > 4096 || s.height > 4096 || (s.width & 1) || (s.height & 1)) {
      if (error) *error = "stream sizes must be even and within 16..4096";
      return false;
    }
  }
  {
    // The server name goes out in Hello, the identity in every login reply: a text or MAC the
    // wire cannot carry would leave each client waiting for a reply that is never sent.
    wire::Hello hello;
    hello.serverName = d.cfg.serverName;
    wire::LoginReply reply;
    reply.info = d.Info();
    std::vector<uint8_t> bytes;
    std::string why;
    if (!wire::Encode(wire::Message{0, hello}, bytes, &why) || !wire::Encode(wire::Message{0, reply}, bytes, &why)) {
      if (error) *error = "the configuration does not fit the protocol: " + why;
      return false;
    }
  }
  if (!d.MakeTls(error, true)) return false;
  asio::error_code ec;
  const auto address = asio::ip::make_address(d.cfg.address, ec);
  if (ec) {
    if (error) *error = "bad address: " + d.cfg.address;
    return false;
  }
  const asio::ip::tcp::endpoint endpoint(address, d.cfg.port);
  d.acceptor.open(endpoint.protocol(), ec);
  // Lets a restarted recorder bind its port while old connections on it still linger in the
  // system.
  if (!ec) d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) d.acceptor.bind(endpoint, ec);
  if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + d.cfg.address + ":" + std::to_string(d.cfg.port) + ": " + ec.message();
    asio::error_code ignored;
    // Leaves the acceptor closed, so that another Start can open it.
    d.acceptor.close(ignored);
    return false;
  }
  d.port = d.acceptor.local_endpoint().port();
  d.started = true;
  d.work.emplace(d.io.get_executor());
  // The thread does not run yet, so touching io thread state from here is no race.
  d.Accept();
  d.ScheduleEvents();
  d.thread = std::thread([&d] { d.io.run(); });
  return true;
}

// Blocks until the io thread has ended. It must not be called on that thread, for instance from
// onVideoSent, since a thread cannot join itself. A second call finds nothing to join and returns.
void SimRecorder::Stop() {
  Impl& d = *m_impl;
  if (!d.started || !d.thread.joinable()) return;
  // Sessions and the acceptor belong to the io thread, so they are closed there.
  asio::post(d.io, [&d] {
    d.stopped = true;
    asio::error_code ignored;
    d.acceptor.close(ignored);
    d.eventTimer.cancel();
    auto sessions = d.sessions;
    for (const auto& s : sessions) s->Close();
    d.work.reset();
  });
  d.thread.join();
}

// Makes the loops of one profile for the cameras' present positions and blocks until they are
// done, so that streams have pictures from their first tick. After a PTZ move another loop is
// needed, which this call did not prepare.
bool SimRecorder::PrepareMedia(int profile, std::string* error) {
  Impl& d = *m_impl;
  const StreamSize size = d.SizeOf(profile);
  std::vector<VideoKey> keys;
  for (int ch = 0; ch < d.cfg.channels; ++ch) {
    const PtzPosition p = d.PositionOf(ch);
    keys.push_back({size.width, size.height, ch, p.pan, p.tilt, d.cfg.encoding});
    d.media->Find(keys.back());  // queue them all, so the pool works on them side by side
  }
  for (const VideoKey& key : keys) {
    if (!d.media->Get(key, error)) return false;
  }
  return true;
}

uint16_t SimRecorder::Port() const { return m_impl->port; }
const RecorderConfig& SimRecorder::Config() const { return m_impl->cfg; }
const RecordingModel& SimRecorder::Recording() const { return *m_impl->model; }
MediaLibrary& SimRecorder::Media() const { return *m_impl->media; }

std::string SimRecorder::CertificateFingerprint() const {
  std::lock_guard lock(m_impl->tlsMutex);
  return m_impl->fingerprint;
}

// Applies to logins from now on; clients already logged in stay.
void SimRecorder::SetRefuseLogin(bool refuse) { m_impl->refuseLogin = refuse; }
void SimRecorder::SetRefuseLiveStreams(bool refuse) { m_impl->refuseLiveStreams = refuse; }
// Negative delays count as zero. Each connection reads the value once, as it begins.
void SimRecorder::SetConnectDelay(std::chrono::milliseconds d) { m_impl->connectDelayMs = std::max<int64_t>(0, d.count()); }

// Returns before the connections are closed. The acceptor stays open, so clients can reconnect at
// once.
void SimRecorder::DropConnections() {
  Impl& d = *m_impl;
  asio::post(d.io, [&d] {
    auto sessions = d.sessions;
    for (const auto& s : sessions) s->Close();
  });
}

// A stalled recorder keeps its connections and still reads requests, but sends nothing; replies
// wait in the queue. Ending the stall restarts each session's writes on the io thread.
void SimRecorder::SetStall(bool stall) {
  Impl& d = *m_impl;
  d.stall = stall;
  if (!stall) {
    asio::post(d.io, [&d] {
      for (const auto& s : d.sessions) s->Resume();
    });
  }
}

// Sends bytes that break the protocol in a chosen way to each client that is logged in, to
// exercise its error handling.
void SimRecorder::SendMalformed(MalformedKind kind) {
  Impl& d = *m_impl;
  std::vector<uint8_t> bytes;
  switch (kind) {
    case MalformedKind::Payload:
      // A video frame cut short after its stream id.
      bytes = wire::EncodeRaw(static_cast<uint16_t>(wire::MsgType::VideoFrame), 0, {1, 0, 0, 0, 0, 9});
      break;
    case MalformedKind::Length: {
      wire::Writer w;
      // A bare header that announces one byte more than the largest payload allowed; no payload
      // follows.
      w.U32(wire::kMaxPayload + 1);
      w.U16(wire::kProtocolVersion);
      w.U16(static_cast<uint16_t>(wire::MsgType::VideoFrame));
      w.U32(0);
      bytes = w.Out();
      break;
    }
    case MalformedKind::Version:
      // Apart from its version number this is an ordinary ping with eight bytes of payload.
      bytes = wire::EncodeRaw(static_cast<uint16_t>(wire::MsgType::Ping), 0, std::vector<uint8_t>(8, 0),
                              static_cast<uint16_t>(wire::kProtocolVersion + 98));
      break;
  }
  asio::post(d.io, [&d, bytes] {
    for (const auto& s : d.sessions) {
      if (s->Ready()) s->SendRaw(bytes);
    }
  });
}

// Leaves the identity file alone, so a recorder started later still uses the stored certificate.
// Open connections keep the old context, and if no new certificate can be made, the old one stays
// in use.
void SimRecorder::RenewCertificate() { m_impl->MakeTls(nullptr); }

namespace {
// At most 200 bytes, never ending inside a UTF-8 character (the wire takes valid UTF-8 only).
std::string Bounded(const std::string& text) {
  // The loop steps back while the cut would fall inside a character: with a three-byte character
  // at bytes 199 to 201, n goes from 200 to 199 and the character is left out whole.
  size_t n = std::min<size_t>(text.size(), 200);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}
}  // namespace

void SimRecorder::SendDeviceError(const std::string& message) {
  Impl& d = *m_impl;
  // The text is copied into the handler, as the caller's string may be gone when it runs.
  asio::post(d.io, [&d, text = Bounded(message)] { d.Broadcast(wire::Message{0, wire::DeviceError{1, text}}); });
}

void SimRecorder::SendStreamError(const std::string& message) {
  Impl& d = *m_impl;
  asio::post(d.io, [&d, text = Bounded(message)] {
    for (const auto& s : d.sessions) s->StreamError(text);
  });
}

void SimRecorder::TerminatePlaybacks() {
  Impl& d = *m_impl;
  asio::post(d.io, [&d] {
    auto sessions = d.sessions;
    for (const auto& s : sessions) s->TerminatePlaybacks();
  });
}

// Returns at once; a caller who needs the effect can use WaitFor, which the event wakes when it is
// done.
void SimRecorder::FireEvent(EventKind kind, int channel, bool active) {
  Impl& d = *m_impl;
  asio::post(d.io, [&d, kind, channel, active] { d.DoFireEvent(kind, channel, active); });
}

std::vector<PtzRecord> SimRecorder::PtzCommands() const {
  std::lock_guard lock(m_impl->stateMutex);
  return m_impl->ptzLog;
}

void SimRecorder::ClearPtzCommands() {
  std::lock_guard lock(m_impl->stateMutex);
  m_impl->ptzLog.clear();
}

// An unknown channel gives a default position rather than an error.
PtzPosition SimRecorder::Position(int channel) const {
  if (channel < 0 || channel >= m_impl->cfg.channels) return {};
  return m_impl->PositionOf(channel);
}

void SimRecorder::SetPreset(int channel, int preset) { SetPreset(channel, preset, Position(channel)); }

// Stores a preset directly, without a client's command, so nothing is added to ptzLog. Unknown
// channels and preset numbers out of range are ignored, and the position is brought within the
// camera's limits.
void SimRecorder::SetPreset(int channel, int preset, PtzPosition position) {
  if (channel < 0 || channel >= m_impl->cfg.channels || preset < 0 || preset > wire::kMaxPresetNumber) return;
  position.pan = std::clamp(position.pan, -kPtzSteps, kPtzSteps);
  position.tilt = std::clamp(position.tilt, -kPtzSteps, kPtzSteps);
  {
    std::lock_guard lock(m_impl->stateMutex);
    m_impl->presets[static_cast<size_t>(channel)][preset] = position;
  }
  m_impl->Changed();
}

std::vector<int> SimRecorder::Presets(int channel) const {
  std::vector<int> out;
  if (channel < 0 || channel >= m_impl->cfg.channels) return out;
  std::lock_guard lock(m_impl->stateMutex);
  for (const auto& [n, p] : m_impl->presets[static_cast<size_t>(channel)]) out.push_back(n);
  return out;
}

// A copy taken under the lock, so the figures belong together.
RecorderStats SimRecorder::GetStats() const {
  std::lock_guard lock(m_impl->stateMutex);
  return m_impl->stats;
}

// Blocks until the predicate holds or the time is up. The predicate runs on the caller's thread
// with no lock held, so it may call GetStats or Position.
bool SimRecorder::WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  std::unique_lock lock(m_impl->waitMutex);
  for (;;) {
    // Noted before the predicate runs, so a change during it is not missed: if 7 was seen and the
    // counter is 8 by the time of the wait, the wait returns at once and the predicate is tried
    // again.
    const uint64_t seen = m_impl->changes;
    lock.unlock();
    if (predicate()) return true;
    lock.lock();
    if (!m_impl->waitCv.wait_until(lock, deadline, [&] { return m_impl->changes != seen; })) {
      lock.unlock();
      // One last look after the timeout, which also gives a timeout of zero a proper answer.
      return predicate();
    }
  }
}

}  // namespace recordersim
