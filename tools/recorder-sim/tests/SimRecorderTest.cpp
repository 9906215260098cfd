/*
 * Runs a simulated recorder inside the test process and talks to it as a TLS client over the
 * loopback address, checking login, live and recorded streams, PTZ, events, lists and deliberate
 * faults. TestClient drives its own io_context on the test's thread, one operation at a time,
 * while the recorder serves in the background. A test usually builds a small configuration and
 * media library, starts the recorder, connects and logs in, then compares what arrives with the
 * recorder's model and counters. Login comes before stream requests, and a stream is created,
 * given a profile and a mask, and then started. Counters may trail the messages, so many checks
 * poll them through WaitFor.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"
#include "recordersim/RecorderSim.h"

using namespace recordersim;
namespace wire = linkvane::wire;
using namespace std::chrono_literals;

namespace {

// Fixed clock handed to the recorder through the config, so tests can place times relative to its
// recording: kNow + 60 is a begin with nothing recorded after it. Live frames do not use it; they
// carry the wall clock.
constexpr int64_t kNow = 1765000000;
constexpr auto kWait = std::chrono::seconds(20);  // generous: sanitizer builds encode slowly

// A bare TLS client on the wire library, with every read bounded in time.
class TestClient {
 public:
  TestClient() : m_ctx(asio::ssl::context::tls_client), m_ssl(m_io, m_ctx) { wire::Tls_ConfigureClient(m_ctx); }

  // The TCP connect blocks and is not covered by the timeout; only the handshake is, through Run.
  // A refused port, a failed handshake and a handshake that takes too long all return false.
  bool Connect(uint16_t port, std::chrono::milliseconds timeout = kWait) {
    asio::error_code ec;
    m_ssl.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    bool done = false;
    m_ssl.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
      ec = e;
      done = true;
    });
    return Run(done, timeout) && !ec;
  }

  std::string Fingerprint() { return wire::Tls_PeerFingerprint(m_ssl.native_handle()); }
  // Value tied to this TLS session that goes into the login proof, so a proof made here does not
  // fit another connection. It needs a finished handshake. EXPECT is used because gtest's ASSERT
  // macros cannot be used in a function that returns a value.
  std::array<uint8_t, wire::kChannelBindingSize> Binding() {
    std::array<uint8_t, wire::kChannelBindingSize> binding{};
    EXPECT_TRUE(wire::Tls_LoginChannelBinding(m_ssl.native_handle(), binding));
    return binding;
  }

  bool Send(const wire::Message& m) {
    std::vector<uint8_t> bytes;
    if (!wire::Encode(m, bytes)) return false;
    return SendRaw(bytes);
  }
  // Sends the bytes as they are, which lets tests send garbage or several messages in one write.
  // The handler holds references to locals and to the caller's buffer; that works because Run does
  // not return before the handler has run.
  bool SendRaw(const std::vector<uint8_t>& bytes) {
    asio::error_code ec;
    bool done = false;
    asio::async_write(m_ssl, asio::buffer(bytes), [&](const asio::error_code& e, size_t) {
      ec = e;
      done = true;
    });
    return Run(done, kWait) && !ec;
  }

  // Next message; false on end of stream, error, malformed input or time-out.
  bool Next(wire::Message& out, std::chrono::milliseconds timeout = kWait) {
    // The reader is asked before the socket, because one read can bring several messages and the
    // later ones are already buffered. The socket is read only when the reader needs more bytes.
    // The timeout therefore bounds each single read, not the whole wait for a message.
    for (;;) {
      std::string error;
      const auto status = m_reader.Next(out, &error);
      if (status == wire::FrameReader::Status::Message) return true;
      if (status == wire::FrameReader::Status::Error) {
        m_lastError = error;
        return false;
      }
      asio::error_code ec;
      size_t n = 0;
      bool done = false;
      m_ssl.async_read_some(asio::buffer(m_buffer), [&](const asio::error_code& e, size_t k) {
        ec = e;
        n = k;
        done = true;
      });
      if (!Run(done, timeout) || ec) {
        m_lastError = ec ? ec.message() : "time-out";
        return false;
      }
      m_reader.Feed(m_buffer.data(), n);
    }
  }

  // Reads until a message of type T (skipping others) that satisfies pred.
  template <typename T>
  bool Await(T& out, const std::function<bool(const T&)>& pred = {}, uint32_t* requestId = nullptr) {
    // T can be deduced only when no lambda is passed: a lambda is not a std::function, so calls
    // with a predicate must name the type, as in Await<wire::VideoFrame>(...).
    wire::Message m;
    // A running stream can deliver unwanted messages without end, and no single read would then
    // time out. The count bounds the loop in that case.
    for (int i = 0; i < 200000; ++i) {
      if (!Next(m)) return false;
      // An empty predicate converts to false, so without one the first message of type T is taken.
      if (const T* t = std::get_if<T>(&m.body); t && (!pred || pred(*t))) {
        out = *t;
        if (requestId) *requestId = m.requestId;
        return true;
      }
      OnSkipped(m);
    }
    return false;
  }
  // A reply to a request id: the wanted type or a Result.
  template <typename T>
  bool Request(const wire::Body& body, T& out, wire::Result* result = nullptr) {
    // Incremented before use, so the ids start at 1. Tests that build their own messages on a
    // logged-in client pick ids such as 77 or 900, well away from this counter, so that an answer
    // cannot be mistaken for another request's.
    const uint32_t rid = ++m_requestId;
    if (!Send(wire::Message{rid, body})) return false;
    wire::Message m;
    for (int i = 0; i < 200000; ++i) {
      if (!Next(m)) return false;
      // The id decides, not the type, since frames and events may arrive between a request and its
      // answer. The first message with the id ends the wait: type T gives true, anything else
      // gives false, and a Result is then copied out for the caller to inspect.
      if (m.requestId == rid) {
        if (const T* t = std::get_if<T>(&m.body)) {
          out = *t;
          return true;
        }
        if (const auto* r = std::get_if<wire::Result>(&m.body); r && result) *result = *r;
        return false;
      }
      OnSkipped(m);
    }
    return false;
  }
  // Sends a request whose answer is a plain Result and returns its status. If the exchange fails,
  // a status of 0 is turned into 0xFFFF, so a lost connection is not reported as 0.
  uint32_t Status(const wire::Body& body) {
    wire::Result r;
    r.status = 0xFFFF;
    wire::Result ignored;
    if (Request<wire::Result>(body, r, &ignored)) return r.status;
    return ignored.status == 0 ? 0xFFFF : ignored.status;
  }

  // Waits for the recorder's Hello first, because the proof is computed from its nonce together
  // with the password, the channel binding and the account. True means only that a LoginReply
  // came, even one that refuses; the caller must look at reply.status.
  bool Login(const std::string& account, const std::string& password, wire::LoginReply& reply) {
    wire::Hello hello;
    if (!Await(hello)) return false;
    wire::Login login;
    login.account = account;
    login.proof = wire::LoginProof(password, hello.nonce, Binding(), account);
    return Request(login, reply);
  }
  // Stricter than the overload above: true only if the recorder accepted the login.
  bool Login(const RecorderConfig& cfg) {
    wire::LoginReply reply;
    return Login(cfg.account, cfg.password, reply) && reply.status == wire::kStatusOk;
  }
  // Connected and logged in with the recorder's own account.
  bool ConnectAndLogin(uint16_t port, const RecorderConfig& cfg) { return Connect(port) && Login(cfg); }

  std::vector<wire::VideoFrame> skippedVideo;
  std::vector<wire::AudioFrame> skippedAudio;
  std::string m_lastError;

 private:
  void OnSkipped(const wire::Message& m) {
    if (const auto* v = std::get_if<wire::VideoFrame>(&m.body)) skippedVideo.push_back(*v);
    if (const auto* a = std::get_if<wire::AudioFrame>(&m.body)) skippedAudio.push_back(*a);
  }
  // Runs the io_context until the one pending operation finishes or the time is up. With no work
  // left run_for returns early, so a quick answer costs no waiting. That also leaves the context
  // stopped, and without restart the next run would return at once without doing anything.
  bool Run(bool& done, std::chrono::milliseconds timeout) {
    m_io.restart();
    m_io.run_for(timeout);
    if (!done) {
      asio::error_code ignored;
      // The pending handler refers to locals of the calling method. Cancelling and then running
      // the context to its end makes the handler fire while those locals still exist; returning
      // earlier would leave it with dangling references. The result is false even though done is
      // set by then.
      m_ssl.lowest_layer().cancel(ignored);
      m_io.restart();
      m_io.run();
      return false;
    }
    return true;
  }

  // The order of these members matters: the stream is built from the io_context and the TLS
  // context, so both must be constructed before it and destroyed after it.
  asio::io_context m_io;
  asio::ssl::context m_ctx;
  asio::ssl::stream<asio::ip::tcp::socket> m_ssl;
  // Keeps bytes between calls of Next, so a message may be split over several reads.
  wire::FrameReader m_reader;
  std::array<uint8_t, 65536> m_buffer{};
  uint32_t m_requestId = 0;
};

// In the masks bit n stands for channel n, so here channel 0 alone has audio and PTZ. Only channel
// 0 is given a name; the recorder names the others itself.
RecorderConfig SmallConfig(int channels = 3) {
  RecorderConfig cfg;
  cfg.channels = channels;
  cfg.account = "operator";
  cfg.password = "s3cret-pass";
  cfg.mainStream = {192, 108};
  cfg.subStream = {96, 54};
  cfg.audioMask = 0b001;
  cfg.ptzMask = 0b001;
  cfg.now = kNow;
  cfg.recordDays = 2;
  cfg.channelNames = {"Gate"};
  return cfg;
}

// Ten frames with a group of five put key frames at positions 0 and 5 of the loop. A test that
// reads more than ten frames of a channel has therefore seen the loop wrap around. Each call
// returns a separate library; tests that need sharing keep the pointer.
std::shared_ptr<MediaLibrary> SmallMedia() {
  MediaSettings s;
  s.gopFrames = 5;
  s.loopFrames = 10;
  s.workers = 2;
  return std::make_shared<MediaLibrary>(s);
}

// Starts with a live stream on the given profile and masks.
bool StartLive(TestClient& c, uint32_t id, int profile, uint64_t video, uint64_t audio) {
  // Profile and mask are set before the start so that the first frame already belongs to the
  // wanted channels and size. The chain stops at the first step that fails. A live stream passes
  // no begin and no end, and a recorder is expected to offer two profiles, main as 0 and sub as 1.
  wire::StreamCreated created;
  return c.Request(wire::StreamCreate{id, wire::StreamKind::Live, 0, false, 0}, created) && created.profiles == 2 &&
         c.Status(wire::StreamSetActive{id, static_cast<uint8_t>(profile)}) == wire::kStatusOk &&
         c.Status(wire::StreamSetMask{id, video, audio}) == wire::kStatusOk &&
         c.Status(wire::StreamStart{id}) == wire::kStatusOk;
}

bool StartsWithSps(const std::vector<uint8_t>& d) {
  // Annex B start code, then NAL unit type 7 (sequence parameter set) somewhere before the slice.
  for (size_t i = 0; i + 4 < d.size() && i < 64; ++i) {
    // Matching the three-byte start code also finds the four-byte form, one position later. The
    // low five bits of the next byte are the H.264 unit type, for example 0x67 & 0x1F = 7. The
    // loop condition i + 4 < size keeps d[i + 3] inside the data, and empty data gives false.
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == 7) return true;
  }
  return false;
}

}  // namespace

TEST(SimRecorder, LoginTellsIdentityChannelsAndAbilities) {
  RecorderConfig cfg = SmallConfig();
  cfg.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  cfg.type = "SIM-NVR-3";
  cfg.version = "2.4.1";
  SimRecorder sim(cfg, SmallMedia());
  std::string error;
  ASSERT_TRUE(sim.Start(&error)) << error;
  ASSERT_NE(sim.Port(), 0);
  TestClient c;
  ASSERT_TRUE(c.Connect(sim.Port()));
  EXPECT_EQ(c.Fingerprint(), sim.CertificateFingerprint());
  wire::LoginReply reply;
  ASSERT_TRUE(c.Login(cfg.account, cfg.password, reply));
  ASSERT_EQ(reply.status, wire::kStatusOk) << reply.message;
  EXPECT_EQ(reply.info.mac, cfg.mac);
  EXPECT_TRUE(reply.info.uuidSupported);
  // The test sets no UUID, so the value is read back from the recorder's own config rather than
  // from cfg. 36 is the length of the usual text form, 32 hex digits and 4 hyphens.
  EXPECT_EQ(reply.info.uuid, sim.Config().uuid);
  EXPECT_EQ(reply.info.uuid.size(), 36u);
  EXPECT_EQ(reply.info.type, "SIM-NVR-3");
  EXPECT_EQ(reply.info.version, "2.4.1");
  ASSERT_EQ(reply.info.channels.size(), 3u);
  EXPECT_EQ(reply.info.channels[0].name, "Gate");
  // Names made by the recorder count from one while indexes count from zero, so index 1 becomes
  // "Camera 2".
  EXPECT_EQ(reply.info.channels[1].name, "Camera 2");
  EXPECT_EQ(reply.info.channels[2].index, 2);
  EXPECT_TRUE(reply.info.channels[0].hasAudio);
  EXPECT_FALSE(reply.info.channels[1].hasAudio);
  EXPECT_EQ(reply.info.channels[0].ptzFlags, 0xFF);
  EXPECT_EQ(reply.info.channels[1].ptzFlags, 0);
  // The client can have the reply in hand before the recorder's counter is visible to this thread,
  // hence the wait instead of a direct comparison.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().logins == 1; }, kWait));
  EXPECT_EQ(sim.GetStats().openConnections, 1);
  EXPECT_EQ(sim.GetStats().totalConnections, 1);
}

TEST(SimRecorder, WrongCredentialsAndRefusedLoginAreAnsweredAndClosed) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  // The accepted login stands last, so it also shows that the same recorder still lets a client in
  // after four failures and after refusing has been switched off again.
  struct Case {
    const char* account;
    const char* password;
    bool refuse;
    uint32_t status;
  } cases[] = {
      {"operator", "wrong", false, wire::kStatusBadCredentials},
      {"someone", "s3cret-pass", false, wire::kStatusBadCredentials},
      {"operator", "", false, wire::kStatusBadCredentials},
      {"operator", "s3cret-pass", true, wire::kStatusRefused},
      {"operator", "s3cret-pass", false, wire::kStatusOk},
  };
  int failed = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.account) + "/" + k.password);
    // Set anew for every case and before connecting; without this the refusal of the fourth case
    // would still hold for the fifth.
    sim.SetRefuseLogin(k.refuse);
    TestClient c;
    ASSERT_TRUE(c.Connect(sim.Port()));
    wire::LoginReply reply;
    // A refused login is still answered, so Login returns true here for each case and the status
    // tells them apart.
    ASSERT_TRUE(c.Login(k.account, k.password, reply));
    EXPECT_EQ(reply.status, k.status);
    if (k.status != wire::kStatusOk) {
      ++failed;
      EXPECT_FALSE(reply.message.empty());
      EXPECT_TRUE(reply.info.channels.empty());
      wire::Message m;
      EXPECT_FALSE(c.Next(m));  // the recorder hangs up
    }
  }
  // A login turned away by the refuse switch counts as failed too: three with bad credentials and
  // one refused make four, beside one success.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().failedLogins == failed && sim.GetStats().logins == 1; }, kWait));
}

// One guess per connection: logins sent on the heels of a failed one are not answered.
TEST(SimRecorder, LoginsPipelinedBehindAFailedOneAreNotTried) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.Connect(sim.Port()));
  wire::Hello hello;
  ASSERT_TRUE(c.Await(hello));
  std::vector<uint8_t> burst;
  // The last guess is the right password, and each proof uses the valid nonce and binding. If the
  // recorder went on reading after the first failure, the third login would succeed and the logins
  // counter would show it.
  for (const char* guess : {"guess-1", "guess-2", cfg.password.c_str()}) {
    wire::Login login;
    login.account = cfg.account;
    login.proof = wire::LoginProof(guess, hello.nonce, c.Binding(), cfg.account);
    std::vector<uint8_t> bytes;
    // The length of the burst so far serves as a cheap unique request id: 1 for the first message,
    // then one more than the bytes already collected.
    ASSERT_TRUE(wire::Encode(wire::Message{static_cast<uint32_t>(burst.size() + 1), login}, bytes));
    burst.insert(burst.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(c.SendRaw(burst));
  int replies = 0;
  wire::Message m;
  // Ends when the recorder closes the connection, so any further reply would have been counted by
  // then.
  while (c.Next(m)) {
    if (const auto* r = std::get_if<wire::LoginReply>(&m.body)) {
      ++replies;
      EXPECT_EQ(r->status, wire::kStatusBadCredentials);
    }
  }
  EXPECT_EQ(replies, 1);
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 0; }, kWait));
  EXPECT_EQ(sim.GetStats().failedLogins, 1);
  EXPECT_EQ(sim.GetStats().logins, 0);
}

TEST(SimRecorder, LiveStreamSendsOnlyMaskedChannelsInTheChosenProfile) {
  RecorderConfig cfg = SmallConfig();
  // Channels 0 and 2 have audio. The client asks for 0 and 1, so 0b011 & 0b101 leaves 0b001, which
  // is the audio mask the counters report below.
  cfg.audioMask = 0b101;
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  // Sub stream, video of channels 0 and 2, audio asked for 0 and 1 (1 has none).
  ASSERT_TRUE(StartLive(c, 7, 1, 0b101, 0b011));
  std::map<int, int> video;
  std::set<int> audio;
  std::map<int, int64_t> lastPts;
  wire::Message m;
  // Using operator[] creates entries for channels 0 and 2 but not for 1, so the later check that
  // channel 1 is absent from the map still has meaning.
  while ((video[0] < 12 || video[2] < 12 || audio.size() < 1) && c.Next(m)) {
    if (const auto* v = std::get_if<wire::VideoFrame>(&m.body)) {
      EXPECT_EQ(v->streamId, 7u);
      ASSERT_TRUE(v->channel == 0 || v->channel == 2) << int(v->channel);
      EXPECT_EQ(v->width, cfg.subStream.width);
      EXPECT_EQ(v->height, cfg.subStream.height);
      if (video[v->channel] == 0) {
        // Every channel begins with a key frame that carries its parameter sets.
        EXPECT_EQ(v->type, wire::kVideoI);
        EXPECT_TRUE(StartsWithSps(v->data));
      }
      if (lastPts.count(v->channel)) {
        // Must hold across the end of the ten-frame loop as well: the pictures repeat, the time
        // stamps go on rising.
        EXPECT_GT(v->pts, lastPts[v->channel]);
      }
      lastPts[v->channel] = v->pts;
      // Live frames are stamped with real time, not with cfg.now. Five seconds leave room for slow
      // encoding and delivery.
      EXPECT_NEAR(static_cast<double>(v->time), static_cast<double>(std::time(nullptr)), 5.0);
      ++video[v->channel];
    } else if (const auto* a = std::get_if<wire::AudioFrame>(&m.body)) {
      EXPECT_EQ(a->channel, 0);
      EXPECT_EQ(a->codec, wire::kAudioMuLaw);
      EXPECT_EQ(a->data.size(), 160u);  // 20 ms at 8 kHz
      audio.insert(a->channel);
    }
  }
  EXPECT_GE(video[0], 12);
  EXPECT_GE(video[2], 12);
  EXPECT_EQ(video.count(1), 0u);
  EXPECT_EQ(audio, std::set<int>{0});
  // Two key frames in twelve frames with a GOP of five: the loop replays.
  const RecorderStats st = sim.GetStats();
  // Twelve frames of a channel cover at least loop positions 0 and 5, so two channels give at
  // least four key frames.
  EXPECT_GE(st.keyFrames, 4u);
  EXPECT_EQ(st.liveStreams, 1);
  EXPECT_EQ(st.videoMask, 0b101u);
  EXPECT_EQ(st.audioMask, 0b001u);
  EXPECT_EQ(st.lastProfile, 1);

  // The main profile switches the picture size; a disposed stream stops.
  EXPECT_EQ(c.Status(wire::StreamSetActive{7, 0}), wire::kStatusOk);
  wire::VideoFrame big;
  // Frames of the small size may already be under way when the profile changes, so the test skips
  // to the first one of the main width. That one must be a key frame, since a decoder cannot carry
  // on from pictures of another size.
  ASSERT_TRUE(c.Await<wire::VideoFrame>(big, [&](const wire::VideoFrame& v) { return v.width == cfg.mainStream.width; }));
  EXPECT_EQ(big.height, cfg.mainStream.height);
  EXPECT_EQ(big.type, wire::kVideoI);
  // Two profiles exist, 0 and 1, so 2 is the first number out of range.
  EXPECT_EQ(c.Status(wire::StreamSetActive{7, 2}), wire::kStatusBadRequest);
  EXPECT_EQ(c.Status(wire::StreamDispose{7}), wire::kStatusOk);
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().liveStreams == 0; }, kWait));
  // Disposing forgets the id, so starting it again gives not found rather than a bad request.
  EXPECT_EQ(c.Status(wire::StreamStart{7}), wire::kStatusNotFound);
}

TEST(SimRecorder, EveryVideoFrameIsToldByChannelAndPtsBeforeItIsSent) {
  RecorderConfig cfg = SmallConfig();
  std::mutex mutex;
  std::map<int, std::set<int64_t>> told;
  // The recorder calls this from its own side while the test thread reads frames, so the map is
  // guarded by the mutex. Both are declared before the recorder and so outlive it. A repeated pts
  // makes insert report false.
  cfg.onVideoSent = [&](int channel, int64_t pts) {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(told[channel].insert(pts).second) << "told twice: " << channel << " " << pts;
  };
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  ASSERT_TRUE(StartLive(c, 3, 1, 0b110, 0));
  int received = 0;
  wire::Message m;
  while (received < 20 && c.Next(m)) {
    if (const auto* v = std::get_if<wire::VideoFrame>(&m.body)) {
      std::lock_guard lock(mutex);
      // If the recorder told of a frame only after sending it, the client could read it here
      // before its pts was in the map, and this check would fail now and then.
      EXPECT_EQ(told[v->channel].count(v->pts), 1u) << "channel " << int(v->channel) << " pts " << v->pts;
      ++received;
    }
  }
  EXPECT_EQ(received, 20);
  // Stopped before the totals are compared, so that neither the map nor the counter still moves.
  // The lock is taken only afterwards, because a callback might need it while the recorder stops.
  sim.Stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(told.count(0), 0u);  // not in the mask
  // The recorder may have sent frames that the client did not read, so its side can exceed 20. The
  // exact comparison is between the callbacks and the recorder's own frame counter.
  EXPECT_GE(told[1].size() + told[2].size(), 20u);
  EXPECT_EQ(told[1].size() + told[2].size(), sim.GetStats().videoFrames);
}

TEST(SimRecorder, StreamRequestsAreChecked) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  wire::StreamCreated created;
  wire::Result result;
  ASSERT_TRUE(c.Request(wire::StreamCreate{5, wire::StreamKind::Live, 0, false, 0}, created));
  // An id already in use is a bad request, while the unknown id 99 below is not found. Clients can
  // tell the two mistakes apart.
  EXPECT_FALSE(c.Request(wire::StreamCreate{5, wire::StreamKind::Live, 0, false, 0}, created, &result));
  EXPECT_EQ(result.status, wire::kStatusBadRequest);
  // Recorded streams need recording at or after their begin.
  EXPECT_FALSE(c.Request(wire::StreamCreate{6, wire::StreamKind::Recorded, kNow + 60, false, 0}, created, &result));
  EXPECT_EQ(result.status, wire::kStatusNotFound);
  EXPECT_EQ(c.Status(wire::StreamSetMask{99, 1, 0}), wire::kStatusNotFound);
  EXPECT_EQ(c.Status(wire::StreamDispose{99}), wire::kStatusNotFound);
}

TEST(SimRecorder, RecordedPlaybackReportsProgressAndCompletes) {
  RecorderConfig cfg = SmallConfig();
  cfg.playbackSpeed = 1000;  // forty recorded seconds per frame tick
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  const auto& ranges = sim.Recording().Ranges();
  ASSERT_GE(ranges.size(), 2u);
  // From the gap before the second range to 1200 s into it.
  const int64_t begin = ranges[0].end + 5;
  // At forty recorded seconds per tick, 1200 seconds take about 1200 / 40 = 30 ticks, long enough
  // for several progress reports and still quick to run.
  const int64_t end = ranges[1].begin + 1200;
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  wire::StreamCreated created;
  ASSERT_TRUE(c.Request(wire::StreamCreate{3, wire::StreamKind::Recorded, begin, true, end}, created));
  // The mask is set before the start here too, and the playback is limited to two channels and the
  // audio of the first.
  ASSERT_EQ(c.Status(wire::StreamSetMask{3, 0b011, 0b001}), wire::kStatusOk);
  ASSERT_EQ(c.Status(wire::StreamStart{3}), wire::kStatusOk);
  int lastPercent = -1;
  int videoFrames = 0;
  bool completed = false;
  wire::Message m;
  while (!completed && c.Next(m)) {
    if (const auto* v = std::get_if<wire::VideoFrame>(&m.body)) {
      EXPECT_GE(v->time, ranges[1].begin);  // the gap is skipped
      EXPECT_LE(v->time, end);
      ++videoFrames;
    } else if (const auto* p = std::get_if<wire::StreamProgress>(&m.body)) {
      EXPECT_EQ(p->streamId, 3u);
      // Progress must rise strictly, so a repeated percentage fails as well. Starting from -1 lets
      // a first report of 0 pass.
      EXPECT_GT(static_cast<int>(p->percentage), lastPercent);
      lastPercent = p->percentage;
    } else if (const auto* done = std::get_if<wire::StreamCompleted>(&m.body)) {
      EXPECT_EQ(done->streamId, 3u);
      // False because the playback ran to its end; a playback broken off by TerminatePlaybacks
      // reports true.
      EXPECT_FALSE(done->terminated);
      completed = true;
    }
  }
  ASSERT_TRUE(completed) << c.m_lastError;
  EXPECT_EQ(lastPercent, 100);
  EXPECT_GT(videoFrames, 0);
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().completedPlaybacks == 1; }, kWait));
  // Completion does not remove the stream: it still counts as recorded, but no longer as started.
  EXPECT_EQ(sim.GetStats().recordedStreams, 1);
  EXPECT_EQ(sim.GetStats().startedStreams, 0);
}

TEST(SimRecorder, ErrorsAndAnEarlyEndOfPlaybackOnCommand) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  const auto& ranges = sim.Recording().Ranges();
  wire::StreamCreated created;
  ASSERT_TRUE(c.Request(wire::StreamCreate{4, wire::StreamKind::Recorded, ranges[0].begin, false, 0}, created));
  ASSERT_TRUE(StartLive(c, 5, 1, 0b1, 0));  // a live stream beside it
  ASSERT_EQ(c.Status(wire::StreamSetMask{4, 0b1, 0}), wire::kStatusOk);
  ASSERT_EQ(c.Status(wire::StreamStart{4}), wire::kStatusOk);
  wire::VideoFrame frame;
  // Waits until the playback really delivers, so that the commands below meet two running streams
  // and not one that is still starting.
  ASSERT_TRUE(c.Await<wire::VideoFrame>(frame, [](const wire::VideoFrame& v) { return v.streamId == 4; }));

  sim.SendDeviceError(std::string(3000, 'x'));  // cut to a length the wire takes
  wire::DeviceError deviceError;
  ASSERT_TRUE(c.Await(deviceError));
  EXPECT_EQ(deviceError.message, std::string(200, 'x'));
  sim.SendStreamError("disk read error");
  std::set<uint32_t> errored;
  // One error is expected for each of the two open streams. They are gathered in a set because
  // their order does not matter.
  for (int i = 0; i < 2; ++i) {
    wire::StreamError e;
    ASSERT_TRUE(c.Await(e));
    EXPECT_EQ(e.message, "disk read error");
    errored.insert(e.streamId);
  }
  EXPECT_EQ(errored, (std::set<uint32_t>{4, 5}));

  sim.TerminatePlaybacks();
  wire::StreamCompleted done;
  ASSERT_TRUE(c.Await(done));
  EXPECT_EQ(done.streamId, 4u);
  EXPECT_TRUE(done.terminated);
  // Nothing of that stream follows its completion; the live one goes on.
  ASSERT_TRUE(c.Send(wire::Message{77, wire::Ping{9}}));
  wire::Message m;
  bool pong = false, live = false;
  while (!(pong && live) && c.Next(m)) {
    if (const auto* v = std::get_if<wire::VideoFrame>(&m.body)) {
      EXPECT_NE(v->streamId, 4u);
      live = live || v->streamId == 5;
    }
    pong = pong || std::holds_alternative<wire::Pong>(m.body);
  }
  EXPECT_TRUE(pong && live);
  EXPECT_EQ(sim.GetStats().completedPlaybacks, 1);
}

// Error texts are cut to 200 bytes without splitting a UTF-8 character, which the wire would
// refuse (and the message would not go out at all).
TEST(SimRecorder, ErrorTextsAreCutBetweenCharacters) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";  // three bytes each; 200 falls inside one
  sim.SendDeviceError(euros);
  wire::DeviceError deviceError;
  ASSERT_TRUE(c.Await(deviceError));
  // 200 / 3 leaves 66 whole characters, and 66 * 3 = 198 bytes. A cut at 200 would keep two bytes
  // of the 67th character.
  EXPECT_EQ(deviceError.message, euros.substr(0, 198));
}

TEST(SimRecorder, RecordListAndLogListMatchTheModel) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  wire::RecordListReply ranges;
  ASSERT_TRUE(c.Request(wire::RecordListRequest{}, ranges));
  // ASSERT rather than EXPECT, since the loop indexes both lists with the same counter and would
  // read past the end of the shorter one.
  ASSERT_EQ(ranges.ranges.size(), sim.Recording().Ranges().size());
  for (size_t i = 0; i < ranges.ranges.size(); ++i) {
    EXPECT_EQ(ranges.ranges[i].begin, sim.Recording().Ranges()[i].begin);
    EXPECT_EQ(ranges.ranges[i].end, sim.Recording().Ranges()[i].end);
  }
  wire::LogListReply logs;
  ASSERT_TRUE(c.Request(wire::LogListRequest{}, logs));
  const auto model = sim.Recording().Logs();  // includes the login just made
  ASSERT_EQ(logs.entries.size(), model.size());
  for (size_t i = 0; i < model.size(); ++i) {
    EXPECT_EQ(logs.entries[i].time, model[i].time);
    EXPECT_EQ(static_cast<int>(logs.entries[i].type), model[i].type);
    EXPECT_EQ(logs.entries[i].hasChannel, model[i].hasChannel);
    EXPECT_EQ(logs.entries[i].playable, model[i].playable);
  }
  // The newest entry stands at the end, and the last thing logged is this client's own login.
  EXPECT_EQ(static_cast<int>(logs.entries.back().type), kLogLogin);
  const RecorderStats st = sim.GetStats();
  EXPECT_EQ(st.recordListRequests, 1);
  EXPECT_EQ(st.logListRequests, 1);
}

TEST(SimRecorder, PtzCommandsAreRecordedAndMoveThePicture) {
  RecorderConfig cfg = SmallConfig();
  auto media = SmallMedia();
  SimRecorder sim(cfg, media);
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  ASSERT_TRUE(StartLive(c, 1, 1, 0b001, 0));
  wire::VideoFrame first;
  // Kept to prove later that the picture changed: it shows the camera before any command has moved
  // it.
  ASSERT_TRUE(c.Await(first));

  using Op = wire::PtzOp;
  // The fields of a command are channel, operation, two values, a flag and a preset number; the
  // checks on the log below read them back in that order. The sequence of the cases matters
  // because those checks use fixed indexes.
  struct Case {
    wire::PtzCommand cmd;
    uint32_t status;
  } cases[] = {
      {{0, Op::Move, 0.5, -1.0, true, 0}, wire::kStatusOk},
      {{0, Op::Zoom, -0.25, 0, false, 0}, wire::kStatusOk},
      {{0, Op::Stop, 0, 0, false, 0}, wire::kStatusOk},
      {{0, Op::GoPreset, 0, 0, false, 99}, wire::kStatusNotFound},
      {{1, Op::Move, 1, 0, true, 0}, wire::kStatusNotFound},  // channel 1 has no PTZ
      {{0, Op::SetPreset, 0, 0, false, 7}, wire::kStatusOk},
  };
  for (const Case& k : cases) EXPECT_EQ(c.Status(k.cmd), k.status) << int(k.cmd.op);
  const auto log = sim.PtzCommands();
  // Six commands were sent. The unknown preset 99 is still logged although it was answered with
  // not found, so only the one for channel 1 is absent.
  ASSERT_EQ(log.size(), 5u);  // the one for a channel without PTZ never reached the camera
  EXPECT_EQ(log[0].op, 1);
  EXPECT_DOUBLE_EQ(log[0].a, 0.5);
  EXPECT_DOUBLE_EQ(log[0].b, -1.0);
  EXPECT_TRUE(log[0].flag);
  EXPECT_EQ(log[1].op, 2);
  EXPECT_DOUBLE_EQ(log[1].a, -0.25);
  EXPECT_EQ(log[3].preset, 99);
  // The move went one whole step along each axis: 0.5 gave 1 and -1.0 gave -1. Zoom, stop and the
  // failed preset left the position alone.
  EXPECT_EQ(sim.Position(0), (PtzPosition{1, -1}));
  // Presets 1, 2 and 3 are there from the start and 7 was added by the command. Trying to go to 99
  // did not create it.
  EXPECT_EQ(sim.Presets(0), (std::vector<int>{1, 2, 3, 7}));
  wire::PtzPresetsReply presets;
  ASSERT_TRUE(c.Request(wire::PtzPresetsRequest{0}, presets));
  EXPECT_EQ(presets.presets, (std::vector<int32_t>{1, 2, 3, 7}));

  // The picture now comes from the loop for the new position.
  const auto moved = media->Get({cfg.subStream.width, cfg.subStream.height, 0, 1, -1});
  ASSERT_TRUE(moved);
  wire::VideoFrame shown;
  // Frames of the old position may still arrive first, and the stream may join the new loop at a
  // later frame, so the test waits until the loop's first picture comes by.
  ASSERT_TRUE(c.Await<wire::VideoFrame>(shown, [&](const wire::VideoFrame& v) { return v.data == moved->frames[0].data; }));
  EXPECT_NE(first.data, moved->frames[0].data);

  // A preset set from the test is where GoPreset takes the camera.
  sim.SetPreset(0, 12, {-3, 2});
  EXPECT_EQ(c.Status(wire::PtzCommand{0, Op::GoPreset, 0, 0, false, 12}), wire::kStatusOk);
  // No waiting is needed: the position has already changed when the OK status arrives.
  EXPECT_EQ(sim.Position(0), (PtzPosition{-3, 2}));
  sim.ClearPtzCommands();
  EXPECT_TRUE(sim.PtzCommands().empty());
}

TEST(SimRecorder, DeviceEventsReachLoggedInClients) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  sim.FireEvent(EventKind::Motion, 2, true);
  wire::MotionEvent motion;
  ASSERT_TRUE(c.Await(motion));
  // A change message carries two lists. An event that begins puts its channel in active and leaves
  // deactive empty; one that ends does the reverse, as the video loss below shows.
  EXPECT_EQ(motion.change.active, std::vector<uint8_t>{2});
  EXPECT_TRUE(motion.change.deactive.empty());
  sim.FireEvent(EventKind::VideoLoss, 1, false);
  wire::VideoLossEvent loss;
  ASSERT_TRUE(c.Await(loss));
  EXPECT_EQ(loss.change.deactive, std::vector<uint8_t>{1});
  sim.FireEvent(EventKind::RecordStatus, 0, false);
  wire::RecordStatusEvent rec;
  ASSERT_TRUE(c.Await(rec));
  EXPECT_EQ(rec.channel, 0);
  EXPECT_FALSE(rec.recording);
  // Events land in the log list too.
  const auto logs = sim.Recording().Logs();
  ASSERT_GE(logs.size(), 3u);
  // Counted from the end because the log already holds older entries. The three events were fired
  // in this order, and the end of a video loss is logged as video restored.
  EXPECT_EQ(logs[logs.size() - 3].type, kLogMotionStart);
  EXPECT_EQ(logs[logs.size() - 2].type, kLogVideoRestored);
  EXPECT_EQ(logs.back().type, kLogRecordStop);
}

// A channel in video loss sends no live picture, but its recording plays as it was recorded.
TEST(SimRecorder, AChannelInVideoLossIsMissingLiveButNotInAPlayback) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  // Fired before any client connects, so the recorder has to remember the state and apply it to
  // streams opened later.
  sim.FireEvent(EventKind::VideoLoss, 1, true);
  const auto& ranges = sim.Recording().Ranges();
  ASSERT_FALSE(ranges.empty());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  ASSERT_TRUE(StartLive(c, 1, 1, 0b11, 0));
  wire::StreamCreated created;
  ASSERT_TRUE(c.Request(wire::StreamCreate{2, wire::StreamKind::Recorded, ranges.back().begin, false, 0}, created));
  ASSERT_EQ(c.Status(wire::StreamSetMask{2, 0b11, 0}), wire::kStatusOk);
  ASSERT_EQ(c.Status(wire::StreamStart{2}), wire::kStatusOk);
  int liveShown = 0, liveLost = 0, playedLost = 0;  // channel 0 live, channel 1 live and played
  wire::Message m;
  // Waits for 30 live frames of channel 0 and 30 played frames of channel 1, which gives a wrong
  // live frame of channel 1 ample time to show up.
  while ((liveShown < 30 || playedLost < 30) && c.Next(m)) {
    const auto* v = std::get_if<wire::VideoFrame>(&m.body);
    if (v == nullptr) continue;
    // The conditional picks the counter itself, and the increment then applies to it.
    if (v->streamId == 1) ++(v->channel == 0 ? liveShown : liveLost);
    if (v->streamId == 2 && v->channel == 1) ++playedLost;
  }
  EXPECT_GE(liveShown, 30) << c.m_lastError;
  EXPECT_GE(playedLost, 30) << c.m_lastError;
  EXPECT_EQ(liveLost, 0);
}

TEST(SimRecorder, ScheduledEventsArriveWithoutCommands) {
  RecorderConfig cfg = SmallConfig();
  cfg.eventIntervalMs = 20;
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  wire::MotionEvent first, second;
  ASSERT_TRUE(c.Await(first));
  // The second event shows that the schedule repeats and does not fire just once.
  ASSERT_TRUE(c.Await(second));
  // Each event concerns a single channel that either begins or ends, so the two lists together
  // hold one entry: 1 + 0 or 0 + 1.
  EXPECT_EQ(first.change.active.size() + first.change.deactive.size(), 1u);
}

TEST(SimRecorderFaults, DropClosesEveryConnection) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient a, b;
  ASSERT_TRUE(a.Connect(sim.Port()));
  ASSERT_TRUE(a.Login(cfg));
  ASSERT_TRUE(b.Connect(sim.Port()));
  ASSERT_TRUE(b.Login(cfg));
  // One client has a running stream and the other is idle, so both kinds of connection are covered
  // by the drop.
  ASSERT_TRUE(StartLive(a, 1, 1, 1, 1));
  ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 2; }, kWait));
  sim.DropConnections();
  wire::Message m;
  // Frames sent before the drop may still be readable, so this client reads until the end. The
  // idle one has nothing waiting, and its very first read must fail.
  while (a.Next(m)) {
  }
  EXPECT_FALSE(b.Next(m));
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 0 && sim.GetStats().liveStreams == 0; }, kWait));
  // The recorder still takes new connections.
  TestClient again;
  ASSERT_TRUE(again.Connect(sim.Port()));
  EXPECT_TRUE(again.Login(cfg));
}

TEST(SimRecorderFaults, StallKeepsTheSocketButSendsNothingUntilResumed) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  TestClient c;
  ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
  ASSERT_TRUE(StartLive(c, 1, 1, 1, 0));
  wire::VideoFrame frame;
  ASSERT_TRUE(c.Await(frame));
  sim.SetStall(true);
  // Taken before the ping is sent, so a higher count proves that this ping arrived: a stalled
  // recorder still reads.
  const uint64_t pings = sim.GetStats().pingsReceived;
  ASSERT_TRUE(c.Send(wire::Message{900, wire::Ping{42}}));
  // Once the stall shows in the stream ticks, no further frame is queued.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().stalledTicks >= 1 && sim.GetStats().pingsReceived > pings; }, kWait));
  const uint64_t framesAtStall = sim.GetStats().videoFrames;
  const uint64_t ticks = sim.GetStats().stalledTicks;
  // Five more ticks pass without a frame. Waiting for ticks instead of a fixed sleep keeps the
  // check valid on slow machines.
  ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().stalledTicks >= ticks + 5; }, kWait));
  EXPECT_EQ(sim.GetStats().videoFrames, framesAtStall);
  EXPECT_EQ(sim.GetStats().openConnections, 1);
  sim.SetStall(false);
  // The keep-alive answer waited, and the frames come back.
  wire::Pong pong;
  uint32_t rid = 0;
  // Frames from before the stall may come first and are skipped. The answer must repeat both the
  // token and the request id of the ping sent during the stall.
  ASSERT_TRUE(c.Await<wire::Pong>(pong, {}, &rid));
  EXPECT_EQ(pong.token, 42u);
  EXPECT_EQ(rid, 900u);
  ASSERT_TRUE(c.Await(frame));
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().videoFrames > framesAtStall; }, kWait));
}

TEST(SimRecorderFaults, MalformedMessagesBreakTheClientsDecoder) {
  for (MalformedKind kind : {MalformedKind::Payload, MalformedKind::Length, MalformedKind::Version}) {
    SCOPED_TRACE(static_cast<int>(kind));
    RecorderConfig cfg = SmallConfig();
    SimRecorder sim(cfg, SmallMedia());
    ASSERT_TRUE(sim.Start());
    TestClient c;
    ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
    // Each kind gets a new recorder and client, because the connection is of no use once the
    // client's decoder has failed.
    sim.SendMalformed(kind);
    wire::Message m;
    while (c.Next(m)) {
    }
    EXPECT_NE(c.m_lastError, "time-out");
    EXPECT_FALSE(c.m_lastError.empty());
  }
}

TEST(SimRecorderFaults, RenewedCertificateIsSeenByNewConnections) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  const std::string before = sim.CertificateFingerprint();
  ASSERT_EQ(before.size(), 64u);
  TestClient a;
  // Connected before the renewal but not yet logged in; the login at the end of the test must
  // still work over this older session.
  ASSERT_TRUE(a.Connect(sim.Port()));
  EXPECT_EQ(a.Fingerprint(), before);
  sim.RenewCertificate();
  const std::string after = sim.CertificateFingerprint();
  EXPECT_NE(after, before);
  TestClient b;
  ASSERT_TRUE(b.Connect(sim.Port()));
  EXPECT_EQ(b.Fingerprint(), after);
  EXPECT_TRUE(a.Login(cfg));  // the open connection goes on with the old one
}

TEST(SimRecorderFaults, AKeptIdentityIsTheSameCertificateAtTheNextStart) {
  // mkdtemp writes the final name into this array, so it has to be writable and cannot be a
  // pointer to a literal.
  char folder[] = "/tmp/sim-identity-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string file = std::string(folder) + "/recorder-0.pem";
  RecorderConfig cfg = SmallConfig();
  cfg.identityFile = file;
  std::string first;
  {
    // The block destroys the first recorder before the second starts, so the same identity can
    // come only from the file.
    SimRecorder sim(cfg, SmallMedia());
    ASSERT_TRUE(sim.Start());
    first = sim.CertificateFingerprint();
  }
  struct stat info{};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // The mask removes the file type bits and keeps the permissions, which must let the owner alone
  // read and write.
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it holds the private key
  {
    SimRecorder sim(cfg, SmallMedia());
    ASSERT_TRUE(sim.Start());
    EXPECT_EQ(sim.CertificateFingerprint(), first);
    TestClient client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    EXPECT_EQ(client.Fingerprint(), first);
    EXPECT_TRUE(client.Login(cfg));
  }
  // A damaged file is refused with its name, not replaced.
  for (const char* text : {"not a certificate", "-----END CERTIFICATE-----junk"}) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    SimRecorder sim(cfg, SmallMedia());
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_NE(error.find(file), std::string::npos) << error;
  }
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(file.c_str());
  rmdir(folder);
}

TEST(SimRecorder, SpeaksNothingOlderThanTls13) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  // Caps the client at TLS 1.2, so the two sides share no version. A plain stream is used because
  // TestClient sets up its context through the wire library.
  SSL_CTX_set_max_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  asio::ssl::stream<asio::ip::tcp::socket> ssl(io, ctx);
  ssl.lowest_layer().connect({asio::ip::make_address("127.0.0.1"), sim.Port()});
  asio::error_code ec;
  bool done = false;
  ssl.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
    ec = e;
    done = true;
  });
  // Returns as soon as the handshake handler has run; the long limit matters only if no answer
  // comes.
  io.run_for(kWait);
  ASSERT_TRUE(done);  // refused at once, not left hanging
  EXPECT_TRUE(ec);
}

TEST(SimRecorderFaults, ConnectDelayHoldsTheHandshake) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  // Far longer than any wait in this test, so the first connection stays pending to the end and
  // cannot finish by chance.
  sim.SetConnectDelay(std::chrono::minutes(10));
  TestClient slow;
  // The handshake cannot finish while the recorder waits; the client gives up first.
  EXPECT_FALSE(slow.Connect(sim.Port(), 300ms));
  // The connection is counted once accepted, although its handshake never took place.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().totalConnections == 1; }, kWait));
  // The new value applies to the next connection, which gets through while the first one is still
  // held.
  sim.SetConnectDelay(0ms);
  TestClient quick;
  ASSERT_TRUE(quick.Connect(sim.Port()));
  EXPECT_TRUE(quick.Login(cfg));
  // Stop does not wait for the pending delay.
}

TEST(SimRecorderFaults, ClientSpeakingOutOfTurnIsDropped) {
  RecorderConfig cfg = SmallConfig();
  SimRecorder sim(cfg, SmallMedia());
  ASSERT_TRUE(sim.Start());
  // The cases cover a valid request sent too early, a message that only a recorder may send, a
  // message with an empty payload where one is needed, and bytes that are no message at all.
  struct Case {
    const char* name;
    bool login;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"request before login", false,
       [] {
         std::vector<uint8_t> b;
         wire::Encode(wire::Message{1, wire::RecordListRequest{}}, b);
         return b;
       }()},
      {"recorder-only message", true,
       [] {
         std::vector<uint8_t> b;
         wire::Encode(wire::Message{0, wire::StreamProgress{1, 5}}, b);
         return b;
       }()},
      {"short payload", true, wire::EncodeRaw(0x0004, 1, {}, wire::kProtocolVersion)},
      {"garbage", true, std::vector<uint8_t>(40, 0xEE)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestClient c;
    ASSERT_TRUE(c.Connect(sim.Port()));
    if (k.login) {
      ASSERT_TRUE(c.Login(cfg));
    } else {
      wire::Hello hello;
      // Shows that the recorder has begun its side of the session, so the request really arrives
      // between the greeting and a login.
      ASSERT_TRUE(c.Await(hello));
    }
    ASSERT_TRUE(c.SendRaw(k.bytes));
    wire::Message m;
    while (c.Next(m)) {
    }
    EXPECT_NE(c.m_lastError, "time-out");
  }
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 0; }, kWait));
}

TEST(SimRecorder, PrepareMediaEncodesEachChannelOnce) {
  RecorderConfig cfg = SmallConfig(4);
  auto media = SmallMedia();
  SimRecorder sim(cfg, media);
  SimRecorder twin(cfg, media);  // same channels: shares the loops
  ASSERT_TRUE(sim.PrepareMedia(1));
  // Preparing profile 1 makes one loop of the sub-stream size for each channel, 4 * 1 = 4. The
  // second recorder asks for the same four and the count stays as it was.
  EXPECT_EQ(media->EncodedCount(), 4u);
  ASSERT_TRUE(twin.PrepareMedia(1));
  EXPECT_EQ(media->EncodedCount(), 4u);
  for (int ch = 0; ch < 4; ++ch) {
    EXPECT_TRUE(media->Find({cfg.subStream.width, cfg.subStream.height, ch, 0, 0})) << ch;
  }
  RecorderConfig odd = cfg;
  // A picture size the encoder refuses must show up as an error with a reason, both when preparing
  // the main profile and when starting.
  odd.mainStream = {17, 17};
  SimRecorder bad(odd, media);
  std::string error;
  EXPECT_FALSE(bad.PrepareMedia(0, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(bad.Start(&error));
}

// What the recorder tells a client at login must fit the wire; otherwise the login reply
// could not be sent and every client would wait for it in vain.
TEST(SimRecorder, RefusesToStartWithIdentityTheWireCannotCarry) {
  struct Case {
    const char* what;
    // Each function changes one field of a fresh, valid config, so a refusal can be due to that
    // field alone.
    std::function<void(RecorderConfig&)> spoil;
  };
  const Case cases[] = {
      {"long model text", [](RecorderConfig& c) { c.type = std::string(1025, 't'); }},
      {"long firmware text", [](RecorderConfig& c) { c.version = std::string(2000, 'v'); }},
      {"broken channel name", [](RecorderConfig& c) { c.channelNames = {"ok", "bad \xFF"}; }},
      {"long server name", [](RecorderConfig& c) { c.serverName = std::string(1100, 's'); }},
      {"long MAC", [](RecorderConfig& c) { c.mac.assign(65, 0x02); }},
  };
  for (const Case& c : cases) {
    RecorderConfig cfg = SmallConfig();
    c.spoil(cfg);
    SimRecorder sim(cfg, SmallMedia());
    std::string error;
    EXPECT_FALSE(sim.Start(&error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The counterpart to the cases above: 1024 characters and 64 bytes are still accepted, while
  // 1025 and 65 are not. This pins the limits from both sides.
  RecorderConfig longest = SmallConfig();
  longest.type = std::string(1024, 't');
  longest.mac.assign(64, 0x02);
  SimRecorder sim(longest, SmallMedia());
  std::string error;
  EXPECT_TRUE(sim.Start(&error)) << error;
}

TEST(SimRecorder, StopsWhileFramesFlowAndRefusesABusyPort) {
  RecorderConfig cfg = SmallConfig();
  auto media = SmallMedia();
  // Held by pointer so that the test can destroy the recorder in the middle of a running stream
  // while the client lives on.
  auto sim = std::make_unique<SimRecorder>(cfg, media);
  ASSERT_TRUE(sim->Start());
  TestClient c;
  ASSERT_TRUE(c.Connect(sim->Port()));
  ASSERT_TRUE(c.Login(cfg));
  ASSERT_TRUE(StartLive(c, 1, 1, 0b111, 0b001));
  wire::VideoFrame f;
  ASSERT_TRUE(c.Await(f));
  // A second recorder on the same port fails with a reason.
  RecorderConfig same = cfg;
  same.port = sim->Port();
  SimRecorder other(same, media);
  std::string error;
  EXPECT_FALSE(other.Start(&error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos);
  // Destroying the recorder has to end the connection as well. The client reads the frames already
  // sent and then reaches the end of the stream.
  sim.reset();
  wire::Message m;
  while (c.Next(m)) {
  }
  EXPECT_NE(c.m_lastError, "time-out");
}

// The encoding is chosen per recorder: two recorders sharing one library send their own loops.
TEST(SimRecorder, EachRecorderSendsTheEncodingItWasGiven) {
  auto media = SmallMedia();
  for (VideoEncoding encoding : {VideoEncoding::Fast, VideoEncoding::Camera}) {
    SCOPED_TRACE(VideoEncoding_Name(encoding));
    RecorderConfig cfg = SmallConfig(1);
    cfg.encoding = encoding;
    SimRecorder sim(cfg, media);
    ASSERT_TRUE(sim.Start());
    TestClient c;
    ASSERT_TRUE(c.ConnectAndLogin(sim.Port(), cfg));
    ASSERT_TRUE(StartLive(c, 3, 1, 0b1, 0));
    wire::VideoFrame first;
    ASSERT_TRUE(c.Await(first));
    // Size, channel and position are the same in both rounds and only the encoding differs. If it
    // were not part of the key, the second recorder would be handed the first one's loop.
    auto loop = media->Get({cfg.subStream.width, cfg.subStream.height, 0, 0, 0, encoding});
    ASSERT_TRUE(loop);
    // A new live stream begins with the first frame of its loop, so the two can be compared
    // directly.
    EXPECT_EQ(first.data, loop->frames[0].data);
  }
  // One loop for each encoding; the lookups above found the loops the recorders had already made.
  EXPECT_EQ(media->EncodedCount(), 2u);
}
