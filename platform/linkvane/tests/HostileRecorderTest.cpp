// The Peer against recorders that misbehave on the raw TLS stream after a correct login: one
// that floods Pings without reading, ones that read nothing the client sends, and one that
// trickles a huge message a byte at a time.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "linkvane/Linkvane.h"
#include "linkvane/wire/Crypto.h"
#include "linkvane/wire/Tls.h"
#include "linkvane/wire/Wire.h"

using namespace linkvane;
using namespace std::chrono_literals;
namespace wire = linkvane::wire;

namespace {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// A recorder on loopback that logs any client in (one channel) and then runs `script` on the
// TLS stream until the script returns, the stream fails or the recorder is destroyed.
class ScriptedRecorder {
 public:
  using Script = std::function<void(TlsStream& stream, const std::atomic<bool>& stop)>;

  explicit ScriptedRecorder(Script script) : m_script(std::move(script)) {
    std::string error;
    EXPECT_TRUE(wire::Tls_GenerateSelfSigned("hostile", m_identity, &error)) << error;
    EXPECT_TRUE(wire::Tls_ConfigureServer(m_context, m_identity, &error)) << error;
    asio::ip::tcp::endpoint local(asio::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(local.protocol());
    // A small receive window fills up soon once the recorder stops reading.
    m_acceptor.set_option(asio::socket_base::receive_buffer_size(16 * 1024));
    m_acceptor.bind(local);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedRecorder() {
    m_stop = true;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      asio::error_code ignored;
      m_acceptor.close(ignored);
      // Wakes a write or read that blocks in the script.
      if (m_socketFd >= 0) ::shutdown(m_socketFd, SHUT_RDWR);
    }
    m_thread.join();
  }
  unsigned short Port() const { return m_port; }

  static std::vector<uint8_t> Encoded(const wire::Message& m) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(wire::Encode(m, bytes));
    return bytes;
  }

 private:
  void Serve() {
    try {
      TlsStream s(m_io, m_context);
      m_acceptor.accept(s.lowest_layer());
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_socketFd = s.lowest_layer().native_handle();
      }
      s.handshake(asio::ssl::stream_base::server);
      wire::Hello hello;
      wire::RandomBytes(hello.nonce.data(), hello.nonce.size());
      asio::write(s, asio::buffer(Encoded(wire::Message{0, hello})));
      wire::FrameReader reader;
      wire::Message m;
      std::vector<uint8_t> buffer(4096);
      while (!std::holds_alternative<wire::Login>(m.body)) {
        auto st = reader.Next(m, nullptr);
        if (st == wire::FrameReader::Status::Error) return;
        if (st == wire::FrameReader::Status::Message) continue;
        size_t n = s.read_some(asio::buffer(buffer));
        reader.Feed(buffer.data(), n);
      }
      wire::LoginReply ok;
      ok.info.channels.push_back({0, "Hall", 0, false});
      asio::write(s, asio::buffer(Encoded(wire::Message{m.requestId, ok})));
      m_script(s, m_stop);
      // Hold the connection until the client leaves or the test ends.
      asio::error_code ec;
      while (!m_stop && !ec) s.read_some(asio::buffer(buffer), ec);
    } catch (const std::exception&) {
      // The client dropped the connection, or the recorder is being destroyed.
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socketFd = -1;
  }

  Script m_script;
  wire::TlsIdentity m_identity;
  asio::io_context m_io;
  asio::ssl::context m_context{asio::ssl::context::tls_server};
  asio::ip::tcp::acceptor m_acceptor{m_io};
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  int m_socketFd = -1;
  std::thread m_thread;
};

// Alive, but reading nothing: a Pong now and then as the only sign of life.
void AliveButReadingNothing(TlsStream& s, const std::atomic<bool>& stop) {
  auto pong = ScriptedRecorder::Encoded(wire::Message{0, wire::Pong{1}});
  while (!stop) {
    asio::write(s, asio::buffer(pong));
    std::this_thread::sleep_for(50ms);
  }
}

// What the Peer raised.
struct Raised {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> errors;
  int disconnections = 0;
  std::string reason;

  void Subscribe(Peer& peer) {
    peer.ErrorOccurred.Add(this, [](void* c, const ErrorEventArgs& e) {
      auto* r = static_cast<Raised*>(c);
      std::lock_guard<std::mutex> lock(r->mutex);
      r->errors.push_back(e.Error.Message().ToNative());
      r->cv.notify_all();
    });
    peer.DisConnectionOccurred.Add(this, [](void* c, const DisConnectionEventArgs& e) {
      auto* r = static_cast<Raised*>(c);
      std::lock_guard<std::mutex> lock(r->mutex);
      ++r->disconnections;
      r->reason = e.Reason.Message().ToNative();
      r->cv.notify_all();
    });
  }
  bool WaitForDisconnection(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [this] { return disconnections > 0; });
  }
};

class HostileRecorder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/linkvane-hostile-pins.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_pins = tmpl;
    Peer::SetPinFolder(m_pins);
  }
  void TearDown() override { std::filesystem::remove_all(m_pins); }

  static PeerTimeouts Fast() {
    PeerTimeouts t;
    t.connect = 10s;
    t.request = 2s;
    t.pingInterval = 100ms;
    t.peerSilence = 1500ms;
    return t;
  }

  // Connects a Peer and deletes it at the end of the test, after its last handler returned.
  Peer& Connect(ScriptedRecorder& recorder, const PeerTimeouts& timeouts) {
    m_peer.reset(new Peer, [](Peer* peer) {
      IdleSignal final;
      peer->SetFinalHandler(&final, IdleSignal::Notify);
      delete peer;
      EXPECT_TRUE(final.WaitFor(30s));
    });
    m_peer->SetTimeouts(timeouts);
    m_raised.Subscribe(*m_peer);
    PeerResult r = m_peer->Connect("127.0.0.1", recorder.Port(), "operator", "secret");
    EXPECT_TRUE(r) << r.Message().ToNative();
    return *m_peer;
  }

  static bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

  std::string m_pins;
  Raised m_raised;               // outlives the Peer, whose handlers write into it
  std::shared_ptr<Peer> m_peer;
};

}  // namespace

// Each Ping wants a Pong, but a recorder that floods Pings and reads nothing must not make the
// client queue one Pong per Ping: one Pong waits at most, answering with the newest token.
TEST_F(HostileRecorder, PingFloodIsAnsweredByOneWaitingPongWithTheNewestToken) {
  constexpr uint64_t kPings = 256 * 400;
  std::atomic<uint64_t> pongs{0}, lastToken{0};
  std::atomic<bool> done{false};
  ScriptedRecorder recorder([&](TlsStream& s, const std::atomic<bool>& stop) {
    for (uint64_t token = 1; token <= kPings && !stop;) {
      std::vector<uint8_t> burst;
      for (int i = 0; i < 256; ++i, ++token) {
        auto one = ScriptedRecorder::Encoded(wire::Message{0, wire::Ping{token}});
        burst.insert(burst.end(), one.begin(), one.end());
      }
      asio::write(s, asio::buffer(burst));
    }
    // Only now read what the client sent, until the answer to the last Ping.
    wire::FrameReader reader;
    std::vector<uint8_t> buffer(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!stop && lastToken != kPings && std::chrono::steady_clock::now() < end) {
      wire::Message m;
      auto st = reader.Next(m, nullptr);
      if (st == wire::FrameReader::Status::Error) break;
      if (st == wire::FrameReader::Status::Message) {
        if (auto* pong = std::get_if<wire::Pong>(&m.body)) {
          ++pongs;
          lastToken = pong->token;
        }
        continue;
      }
      size_t n = s.read_some(asio::buffer(buffer));
      reader.Feed(buffer.data(), n);
    }
    done = true;
  });
  Raised& raised = m_raised;
  Connect(recorder, Fast());
  const auto end = std::chrono::steady_clock::now() + 40s;
  while (!done && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(done);
  EXPECT_EQ(lastToken.load(), kPings) << "the last Pong answers the last Ping";
  EXPECT_LT(pongs.load(), kPings / 16) << "Pongs were queued one per Ping";
  EXPECT_GE(pongs.load(), 1u);
  std::lock_guard<std::mutex> lock(raised.mutex);
  EXPECT_EQ(raised.disconnections, 0) << raised.reason;
}

// A recorder that stays alive but reads nothing at all: once a send makes no progress for the
// silence limit, the connection is dropped with an error.
TEST_F(HostileRecorder, RecorderThatReadsNothingIsDroppedWithAnError) {
  ScriptedRecorder recorder(AliveButReadingNothing);
  PeerTimeouts t = Fast();
  t.sendBacklogBytes = 256u * 1024u * 1024u;  // the stall rule alone
  Raised& raised = m_raised;
  Peer& peer = Connect(recorder, t);
  // More than the socket buffers hold (4 MiB on loopback), each request its own TLS record.
  for (int i = 0; i < 300000 && peer.GetLogList(); ++i) {
  }
  ASSERT_TRUE(raised.WaitForDisconnection(20s));
  std::lock_guard<std::mutex> lock(raised.mutex);
  EXPECT_EQ(raised.disconnections, 1);
  ASSERT_EQ(raised.errors.size(), 1u);
  // Usually the stuck send ends it. On a loaded machine the TLS stream's read can wait behind
  // the stuck writes long enough for the silence rule to end it first; either is a drop with
  // an error, which is what a recorder that reads nothing must get.
  const auto stuckOrSilent = [](const std::string& text) {
    return Contains(text, "takes nothing") || Contains(text, "stopped answering");
  };
  EXPECT_TRUE(stuckOrSilent(raised.errors[0])) << raised.errors[0];
  EXPECT_TRUE(stuckOrSilent(raised.reason)) << raised.reason;
}

// Requests that cannot go out pile up only to the send backlog limit; beyond it the
// connection is dropped with an error (a long silence limit keeps the stall rule out of it).
TEST_F(HostileRecorder, SendBacklogBeyondItsLimitDropsTheConnectionWithAnError) {
  ScriptedRecorder recorder(AliveButReadingNothing);
  PeerTimeouts t = Fast();
  t.peerSilence = 60s;
  t.sendBacklogBytes = 64 * 1024;
  Raised& raised = m_raised;
  Peer& peer = Connect(recorder, t);
  const auto end = std::chrono::steady_clock::now() + 30s;
  size_t sent = 0;
  while (peer.GetLogList() && std::chrono::steady_clock::now() < end) ++sent;
  ASSERT_TRUE(raised.WaitForDisconnection(10s)) << sent << " requests queued";
  std::lock_guard<std::mutex> lock(raised.mutex);
  EXPECT_EQ(raised.disconnections, 1);
  ASSERT_FALSE(raised.errors.empty());
  EXPECT_TRUE(Contains(raised.errors.back(), "waiting to be sent")) << raised.errors.back();
}

// Only a whole message is a sign of life: a header that announces 4 MiB followed by one byte
// now and then must not keep a dead connection up while every request times out.
TEST_F(HostileRecorder, TrickledMessageDoesNotKeepTheConnectionAlive) {
  ScriptedRecorder recorder([](TlsStream& s, const std::atomic<bool>& stop) {
    uint8_t header[wire::kHeaderSize] = {0};
    const uint32_t length = wire::kMaxFrameBytes;
    for (int i = 0; i < 4; ++i) header[i] = static_cast<uint8_t>(length >> (8 * i));
    header[4] = static_cast<uint8_t>(wire::kProtocolVersion);
    header[6] = static_cast<uint8_t>(static_cast<uint16_t>(wire::MsgType::VideoFrame));
    asio::write(s, asio::buffer(header));
    const uint8_t byte = 0;
    while (!stop) {
      std::this_thread::sleep_for(200ms);  // well inside the silence limit
      asio::write(s, asio::buffer(&byte, 1));
    }
  });
  Raised& raised = m_raised;
  Peer& peer = Connect(recorder, Fast());
  PeerStream* stream = nullptr;
  PeerResult created = peer.CreateLiveStream(stream);
  EXPECT_FALSE(created) << "nothing answers behind the trickled message";
  ASSERT_TRUE(raised.WaitForDisconnection(15s));
  std::lock_guard<std::mutex> lock(raised.mutex);
  EXPECT_EQ(raised.disconnections, 1);
  EXPECT_TRUE(Contains(raised.reason, "stopped answering")) << raised.reason;
  EXPECT_TRUE(raised.errors.empty());
}
