// Peer behaviour that needs no recorder: argument checks, unreachable and silent endpoints,
// unbalanced Startup/Cleanup, and the final notification of a Peer that never connected.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "foundation/Thread.h"
#include "linkvane/Linkvane.h"

using namespace linkvane;
using namespace std::chrono_literals;

namespace {

// A loopback TCP socket on an ephemeral port: listening (connections complete in the backlog
// but nobody speaks) or merely bound (connections are refused).
class LoopbackSocket {
 public:
  // Port 0, left over from the zeroed address, asks the kernel for a free port. The number it
  // chose is known only after bind, so getsockname reads it back into the same structure for
  // Port().
  explicit LoopbackSocket(bool listening) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(m_fd, 8), 0);
    }
  }
  // The port stays bound for the whole life of the object, so no other process can take it and
  // answer in the middle of a test.
  ~LoopbackSocket() { ::close(m_fd); }
  int Port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

class PeerLocal : public ::testing::Test {
 protected:
  // Every test starts with an empty pin folder of its own, set before any Connect, so a pin from
  // one test cannot decide another. mkdtemp overwrites the XXXXXX in place and therefore needs a
  // writable array.
  void SetUp() override {
    char tmpl[] = "/tmp/linkvane-pins.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_pins = tmpl;
    Peer::SetPinFolder(m_pins);
  }
  void TearDown() override { std::filesystem::remove_all(m_pins); }
  std::string m_pins;
};

}  // namespace

TEST_F(PeerLocal, RefusedPortFailsConnectWithAReason) {
  LoopbackSocket closed(false);
  Peer peer;
  PeerResult r = peer.Connect("127.0.0.1", closed.Port(), "admin", "secret");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("cannot connect"), std::string::npos) << r.Message().ToNative();
  // Callers may print or log the reason, so it must hold neither the password nor the account.
  EXPECT_EQ(r.Message().ToNative().find("secret"), std::string::npos);
  EXPECT_EQ(r.Message().ToNative().find("admin"), std::string::npos);
}

TEST_F(PeerLocal, SilentServerMakesConnectTimeOut) {
  LoopbackSocket silent(true);
  Peer peer;
  PeerTimeouts t;
  // The kernel completes the TCP handshake from the backlog by itself, so this limit must also
  // cover the wait for the server's first bytes, not just the TCP connect.
  t.connect = 300ms;
  peer.SetTimeouts(t);
  PeerResult r = peer.Connect("127.0.0.1", silent.Port(), "admin", "secret");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("timed out"), std::string::npos) << r.Message().ToNative();
  EXPECT_TRUE(std::filesystem::is_empty(m_pins)) << "nothing is pinned without a login";
}

TEST_F(PeerLocal, BadArgumentsAndCallsBeforeConnectFail) {
  struct Case {
    const char* address;
    int port;
  };
  // Valid ports run from 1 to 65535. Cut down to 16 bits, 65536 would turn into 0 and -5 into
  // 65531, so the range has to be checked on the full int.
  for (const Case& c : {Case{"", 80}, Case{"127.0.0.1", 0}, Case{"127.0.0.1", 65536}, Case{"127.0.0.1", -5}}) {
    // Each case gets a fresh Peer, because a second Connect on the same one can fail with "only
    // once" and hide whether the argument itself was checked.
    Peer peer;
    EXPECT_FALSE(peer.Connect(c.address, c.port, "a", "b")) << c.address << ":" << c.port;
  }
  Peer peer;
  // The dummy value is never dereferenced. It is non-null so that the null check below proves that
  // a failed call clears the output pointer.
  PeerStream* stream = reinterpret_cast<PeerStream*>(1);
  EXPECT_FALSE(peer.CreateLiveStream(stream));
  EXPECT_EQ(stream, nullptr);
  EXPECT_FALSE(peer.CreateRecordedStream(DateTime(2024, 1, 1, 0, 0, 0), stream));
  PeerRecordList* list = nullptr;
  EXPECT_FALSE(peer.CreateRecordList(list));
  EXPECT_EQ(list, nullptr);
  EXPECT_FALSE(peer.GetLogList());
  // Starts as true, so that false afterwards proves the failed call wrote it.
  bool supported = true;
  EXPECT_FALSE(peer.IsSupportedDeviceUUID(supported));
  EXPECT_FALSE(supported);
  EXPECT_EQ(peer.Channels().Count(), 0);
  EXPECT_EQ(peer.MAC().Length(), 0);

  // Even a refused attempt uses up the Peer: the first Connect fails at the port, the second
  // because it is the second.
  LoopbackSocket closed(false);
  EXPECT_FALSE(peer.Connect("127.0.0.1", closed.Port(), "a", "b"));
  PeerResult again = peer.Connect("127.0.0.1", closed.Port(), "a", "b");
  EXPECT_FALSE(again);
  EXPECT_NE(again.Message().ToNative().find("only once"), std::string::npos);
}

// An account the login message cannot carry fails at once with a reason, not with a time-out.
TEST_F(PeerLocal, AccountTheWireCannotCarryFailsConnectAtOnce) {
  LoopbackSocket silent(true);
  // 1025 bytes is one more than the longest account that still goes out, tested below with 1024.
  // The other account is broken UTF-8: 0xC3 opens a two-byte sequence, but "(" is no continuation
  // byte.
  for (const std::string& account : {std::string(1025, 'a'), std::string("op\xC3(", 4)}) {
    Peer peer;
    PeerTimeouts t;
    t.connect = 300ms;
    peer.SetTimeouts(t);
    PeerResult r = peer.Connect("127.0.0.1", silent.Port(), account, "secret");
    EXPECT_FALSE(r);
    EXPECT_NE(r.Message().ToNative().find("invalid account"), std::string::npos) << r.Message().ToNative();
    EXPECT_EQ(r.Message().ToNative().find(account), std::string::npos);
  }
  Peer peer;
  PeerTimeouts t;
  t.connect = 300ms;
  peer.SetTimeouts(t);
  PeerResult longest = peer.Connect("127.0.0.1", silent.Port(), std::string(1024, 'a'), "secret");
  EXPECT_NE(longest.Message().ToNative().find("timed out"), std::string::npos) << "1024 bytes still go out";
}

TEST_F(PeerLocal, UnbalancedStartupAndCleanupLeaveTheSdkWorking) {
  // In total the test makes 8 Startup and 7 Cleanup calls, and these first two come before any
  // Startup. The Peer has to work whatever the balance is at any moment.
  Peer::Cleanup();
  Peer::Cleanup();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      Peer::Startup();
      Peer::Startup();
      Peer::Cleanup();
    });
  // Built while the threads may still be running, so construction can overlap their Startup and
  // Cleanup calls.
  auto peer = std::make_unique<Peer>();
  for (auto& t : threads) t.join();
  Peer::Cleanup();
  LoopbackSocket silent(true);
  PeerTimeouts t;
  t.connect = 200ms;
  peer->SetTimeouts(t);
  PeerResult r = peer->Connect("127.0.0.1", silent.Port(), "a", "b");
  EXPECT_NE(r.Message().ToNative().find("timed out"), std::string::npos) << r.Message().ToNative();
}

TEST_F(PeerLocal, FinalHandlerOfAPeerRunsOnceOffTheCallerThread) {
  struct Seen {
    IdleSignal signal;
    std::atomic<int> calls{0};
    std::thread::id thread;
  };
  for (bool tryConnect : {false, true}) {
    Seen seen;
    LoopbackSocket closed(false);
    auto* peer = new Peer;
    if (tryConnect) {
      EXPECT_FALSE(peer->Connect("127.0.0.1", closed.Port(), "a", "b"));
    }
    // The signal comes last because the test reads the plain thread field as soon as its wait
    // ends.
    peer->SetFinalHandler(&seen, [](void* context) {
      auto* s = static_cast<Seen*>(context);
      s->thread = std::this_thread::get_id();
      ++s->calls;
      IdleSignal::Notify(&s->signal);
    });
    delete peer;
    ASSERT_TRUE(seen.signal.WaitFor(10s));
    EXPECT_EQ(seen.calls.load(), 1);
    EXPECT_NE(seen.thread, std::this_thread::get_id());
  }
}

// Once the last Peer is gone, Cleanup leaves no SDK thread behind; the next Peer brings the
// process-wide parts back.
TEST_F(PeerLocal, CleanupAfterTheLastPeerLeavesNoSdkThreadRunning) {
  // Stops what earlier tests may have left running, so that those threads do not count in the
  // baseline.
  Peer::Cleanup();
  const int before = Thread_GetRunningCount();
  for (int round = 0; round < 2; ++round) {
    IdleSignal signal;
    LoopbackSocket closed(false);
    auto* peer = new Peer;
    EXPECT_FALSE(peer->Connect("127.0.0.1", closed.Port(), "a", "b"));
    peer->SetFinalHandler(&signal, IdleSignal::Notify);
    delete peer;
    // Deleting a Peer does not wait for all its work to end, so Cleanup and the thread count have
    // to come after the final notice.
    ASSERT_TRUE(signal.WaitFor(10s)) << "round " << round;
    EXPECT_TRUE(Peer::Cleanup());
    EXPECT_EQ(Thread_GetRunningCount(), before) << "round " << round;
  }
}
