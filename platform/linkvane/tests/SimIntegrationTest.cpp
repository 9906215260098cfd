// The SDK against the simulated recorder on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "linkvane/Linkvane.h"
#include "TlsRelay.h"
#include "recordersim/RecorderSim.h"

using namespace linkvane;
using namespace std::chrono_literals;
using recordersim::RecorderConfig;
using recordersim::SimRecorder;

namespace {

constexpr auto kWait = 30s;  // bound for waits on conditions (sanitizer builds are slow)

// Everything the handlers saw, with a condition to wait on.
struct Seen {
  // Guards all the fields below. Handlers write through Update on SDK threads, and the test reads
  // through WaitFor or Read.
  std::mutex mutex;
  std::condition_variable cv;
  // Taken when the object is built, so a Seen has to be created on the thread that runs the test.
  std::thread::id testThread = std::this_thread::get_id();
  bool onTestThread = false;

  int errors = 0;
  std::string lastError;
  int disconnections = 0;
  std::string disconnectReason;
  std::vector<ChannelStateEventArgs> videoLoss, motion;
  std::vector<RecordStatusEventArgs> recordStatus;
  std::vector<PeerLogList> logLists;

  std::map<int, int> video, audio;  // frames by channel
  std::map<int, int> keyFrames;
  std::set<std::pair<int, int>> sizes;
  std::vector<int64_t> videoTimes;
  std::vector<int> progress;
  int completed = 0;
  bool terminated = false;
  int streamErrors = 0;

  template <class F>
  void Update(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is never reset: a single handler that runs on the calling thread is enough to make
    // a test fail.
    if (std::this_thread::get_id() == testThread) onTestThread = true;
    f();
    cv.notify_all();
  }
  template <class P>
  bool WaitFor(P predicate, std::chrono::milliseconds timeout = kWait) {
    // The predicate runs with the mutex held. It may read the fields directly but must not call
    // Update or Read, since this mutex is not recursive and the thread would block on itself.
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, predicate);
  }
  template <class F>
  auto Read(F f) {
    std::lock_guard<std::mutex> lock(mutex);
    return f();
  }

  // Handlers are plain functions without captures and get this object through the context pointer.
  // The object must therefore outlive the Peer's final notice, which TearDown sees to for objects
  // made by NewSeen.
  void Subscribe(Peer& peer) {
    peer.ErrorOccurred.Add(this, [](void* c, const ErrorEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] {
        ++s->errors;
        s->lastError = e.Error.Message().ToNative();
      });
    });
    peer.DisConnectionOccurred.Add(this, [](void* c, const DisConnectionEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] {
        ++s->disconnections;
        s->disconnectReason = e.Reason.Message().ToNative();
      });
    });
    peer.VideoLossChanged.Add(this, [](void* c, const VideoLossEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { s->videoLoss.push_back(e); });
    });
    peer.VideoMotionChanged.Add(this, [](void* c, const VideoMotionEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { s->motion.push_back(e); });
    });
    peer.RecordStatusChanged.Add(this, [](void* c, const RecordStatusEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { s->recordStatus.push_back(e); });
    });
    peer.LogListOccurred.Add(this, [](void* c, const LogListEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { s->logLists.push_back(e.LogList); });
    });
  }

  void Subscribe(PeerStream& stream) {
    stream.VideoArrived.Add(this, [](void* c, const VideoEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] {
        ++s->video[e.Channel];
        if (e.Type == 1) ++s->keyFrames[e.Channel];
        s->sizes.insert({e.Width, e.Height});
        s->videoTimes.push_back(e.Time.Time());
        EXPECT_GT(e.BufferLength, 4);
        // The OR of two bytes is 0 only if both are 0. Annex-B start codes are 00 00 01 or 00 00
        // 00 01, so both forms pass.
        EXPECT_EQ(e.Buffer[0] | e.Buffer[1], 0) << "Annex-B start code";
      });
    });
    stream.AudioArrived.Add(this, [](void* c, const AudioEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] {
        ++s->audio[e.Channel];
        EXPECT_GE(e.Type, 1);
        EXPECT_LE(e.Type, 3);
      });
    });
    stream.BackupProgressChanged.Add(this, [](void* c, const BackupProgressEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { s->progress.push_back(e.Percentage); });
    });
    stream.Completed.Add(this, [](void* c, const CompletedEventArgs& e) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] {
        ++s->completed;
        s->terminated = e.IsTerminated;
      });
    });
    stream.ErrorOccurred.Add(this, [](void* c, const ErrorEventArgs&) {
      auto* s = static_cast<Seen*>(c);
      s->Update([&] { ++s->streamErrors; });
    });
  }
};

// The fixture owns the simulators, the Peers and the handler contexts. Each vector holds pointers,
// so the references that the helpers return stay valid when a vector grows.
class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/linkvane-sim-pins.XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_pins = tmpl;
    Peer::SetPinFolder(m_pins);
  }
  void TearDown() override {
    // A Peer's handlers may still run after delete returns; the Seen records they write into
    // are freed only after each Peer's final notice.
    for (auto& peer : m_peers) {
      // The signal lives on this stack frame and the notice writes to it, so the wait must end
      // before the loop moves on to the next Peer.
      IdleSignal final;
      peer->SetFinalHandler(&final, IdleSignal::Notify);
      peer.reset();
      EXPECT_TRUE(final.WaitFor(kWait));
    }
    // The order matters from here on: handler contexts go only once no Peer can call them, and the
    // simulators go last because the Peers were connected to them.
    m_peers.clear();
    m_seen.clear();
    m_keep.clear();
    m_sims.clear();
    std::filesystem::remove_all(m_pins);
  }

  Seen& NewSeen() {
    m_seen.push_back(std::make_unique<Seen>());
    return *m_seen.back();
  }

  // The two picture sizes differ so that a test can tell from a frame's width and height which of
  // the two streams it came from.
  static RecorderConfig SmallConfig() {
    RecorderConfig c;
    c.channels = 4;
    c.mainStream = {320, 180};
    c.subStream = {160, 96};
    c.account = "operator";
    c.password = "s3cret-pass";
    c.now = 1750000000;
    return c;
  }

  SimRecorder& StartSim(RecorderConfig config = SmallConfig()) {
    m_sims.push_back(std::make_unique<SimRecorder>(config));
    std::string error;
    EXPECT_TRUE(m_sims.back()->Start(&error)) << error;
    return *m_sims.back();
  }

  // Shorter limits than a real connection would want. With a ping every 100 ms and 1500 ms of
  // allowed silence, a stalled recorder leaves about 15 pings unanswered before the connection
  // counts as lost.
  static PeerTimeouts Fast() {
    PeerTimeouts t;
    t.connect = 10s;
    t.request = 10s;
    t.pingInterval = 100ms;
    t.peerSilence = 1500ms;
    return t;
  }

  // Subscribing comes before Connect so that an event raised right after the login is not missed.
  // A failed Connect is recorded as a test failure, but the Peer is still returned and stays in
  // m_peers for TearDown.
  Peer& Connected(SimRecorder& sim, Seen* seen = nullptr) {
    m_peers.push_back(std::make_unique<Peer>());
    Peer& peer = *m_peers.back();
    peer.SetTimeouts(Fast());
    if (seen) seen->Subscribe(peer);
    PeerResult r = peer.Connect("127.0.0.1", sim.Port(), sim.Config().account, sim.Config().password);
    EXPECT_TRUE(r) << r.Message().ToNative();
    return peer;
  }

  std::vector<std::string> PinFiles() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m_pins)) files.push_back(e.path().string());
    return files;
  }

  std::string m_pins;
  std::vector<std::unique_ptr<SimRecorder>> m_sims;
  std::vector<std::unique_ptr<Seen>> m_seen;
  // A shared_ptr<void> remembers how to delete the type it was made from, so contexts of types
  // local to different tests can share this one vector.
  std::vector<std::shared_ptr<void>> m_keep;
  std::vector<std::unique_ptr<Peer>> m_peers;  // deleted before the simulators
};

}  // namespace

TEST_F(SimTest, ConnectReadsIdentityAndChannelsAndPinsTheCertificate) {
  RecorderConfig c = SmallConfig();
  // One name for each of the four channels. The last holds a two-byte UTF-8 character, which has
  // to come back unchanged through Name().
  c.channelNames = {"Gate", "Yard", "Hall", "Caf\xc3\xa9"};
  c.mac = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  c.uuid = "0f0e0d0c-0b0a-4908-8706-050403020100";
  c.type = "NVR-8";
  c.version = "4.2.1";
  // Bit n stands for channel n: 0b0010 sets only bit 1, so channel 1 has a PTZ object and channel
  // 0 returns null. The iris is switched off separately, so CanIris is false while CanZoom stays
  // true.
  c.ptzMask = 0b0010;
  c.ptz.iris = false;
  SimRecorder& sim = StartSim(c);
  Peer& peer = Connected(sim);

  ASSERT_EQ(peer.Channels().Count(), 4);
  EXPECT_EQ(peer.Channels()[3].Name().ToNative(), "Caf\xc3\xa9");
  EXPECT_EQ(peer.Channels()[3].Index(), 3);
  ASSERT_NE(peer.Channels()[0].Video(), nullptr);
  EXPECT_EQ(peer.Channels()[0].Video()->PTZ(), nullptr);
  PeerPTZ* ptz = peer.Channels()[1].Video()->PTZ();
  ASSERT_NE(ptz, nullptr);
  EXPECT_TRUE(ptz->get_Enabled());
  EXPECT_TRUE(ptz->CanZoom());
  EXPECT_FALSE(ptz->CanIris());
  ASSERT_EQ(peer.MAC().Length(), 6);
  EXPECT_EQ(peer.MAC()[5], 0x5E);
  bool supported = false;
  EXPECT_TRUE(peer.IsSupportedDeviceUUID(supported));
  EXPECT_TRUE(supported);
  EXPECT_EQ(peer.DeviceUUID().ToNative(), c.uuid);
  EXPECT_EQ(peer.Type().ToNative(), "NVR-8");
  EXPECT_EQ(peer.Version().ToNative(), "4.2.1");

  auto pins = PinFiles();
  ASSERT_EQ(pins.size(), 1u);
  std::ifstream in(pins[0]);
  // The pin file holds the algorithm name, a blank and the fingerprint, so two extractions split
  // it.
  std::string word, fingerprint;
  in >> word >> fingerprint;
  EXPECT_EQ(word, "sha256");
  EXPECT_EQ(fingerprint, sim.CertificateFingerprint());
  EXPECT_EQ(std::filesystem::status(pins[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(SimTest, LoginFailuresAreReportedAndPinNothing) {
  struct Case {
    const char* what;
    std::string account, password;
    bool refuse;
    const char* message;
  };
  // The last case uses the right account and password, so its failure can only come from the
  // recorder's refusal, and its message has to differ from that of a wrong login.
  const Case cases[] = {
      {"wrong password", "operator", "Pa55-not-it", false, "wrong account or password"},
      {"wrong account", "intruder", "s3cret-pass", false, "wrong account or password"},
      {"empty password", "operator", "", false, "wrong account or password"},
      {"refused by the recorder", "operator", "s3cret-pass", true, "refused"},
  };
  for (const Case& c : cases) {
    // A new simulator for each case starts its counters at 0, which is what allows the exact check
    // for one failed login and no successful one.
    SimRecorder& sim = StartSim();
    sim.SetRefuseLogin(c.refuse);
    Peer peer;
    peer.SetTimeouts(Fast());
    PeerResult r = peer.Connect("127.0.0.1", sim.Port(), c.account, c.password);
    EXPECT_FALSE(r) << c.what;
    EXPECT_NE(r.Message().ToNative().find(c.message), std::string::npos) << c.what << ": " << r.Message().ToNative();
    // An empty string is found at position 0 of any text, so the search says something only for a
    // password that is not empty.
    if (!c.password.empty()) {
      EXPECT_EQ(r.Message().ToNative().find(c.password), std::string::npos);
    }
    EXPECT_TRUE(PinFiles().empty()) << c.what;
    // The recorder may count the failure a little after Connect has returned, so the test waits
    // for the number instead of reading it once.
    EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().failedLogins == 1; }, kWait)) << c.what;
    EXPECT_EQ(sim.GetStats().logins, 0);
  }
}

// A relay that ends TLS with its own certificate sees the login, but the proof it passes on
// was made for its own TLS connection, not for the one to the recorder.
TEST_F(SimTest, ARelayThatEndsTlsGetsTheLoginRefusedAndIsNotPinned) {
  SimRecorder& sim = StartSim();
  TlsRelay relay(sim.Port());
  ASSERT_TRUE(relay.Ready());
  Peer peer;
  peer.SetTimeouts(Fast());
  PeerResult r = peer.Connect("127.0.0.1", relay.Port(), sim.Config().account, sim.Config().password);
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("wrong account or password"), std::string::npos) << r.Message().ToNative();
  EXPECT_GT(relay.BytesFromClient(), 0u);  // it really stood in between
  EXPECT_TRUE(PinFiles().empty());
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().failedLogins == 1; }, kWait));
  EXPECT_EQ(sim.GetStats().logins, 0);

  // The same account straight to the recorder logs in.
  Connected(sim);
  EXPECT_EQ(sim.GetStats().logins, 1);
}

// Root writes into any folder, so for root the folder is made unwritable by acting as nobody.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::string& path) : m_path(path) {
    EXPECT_EQ(::mkdir(path.c_str(), 0555), 0);
    if (::geteuid() == 0) m_asNobody = ::seteuid(65534) == 0;
    EXPECT_TRUE(::geteuid() != 0 || m_asNobody);
  }
  ~UnwritableFolder() {
    if (m_asNobody) {
      EXPECT_EQ(::seteuid(0), 0);
    }
    ::chmod(m_path.c_str(), 0700);
  }

 private:
  std::string m_path;
  bool m_asNobody = false;
};

TEST_F(SimTest, APinThatCannotBeStoredFailsTheConnectWithTheReason) {
  SimRecorder& sim = StartSim();
  const std::string readOnly = m_pins + "/read-only";
  ASSERT_EQ(::chmod(m_pins.c_str(), 0755), 0);  // reachable for nobody
  {
    UnwritableFolder unwritable(readOnly);
    Peer::SetPinFolder(readOnly);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Peer peer;
      peer.SetTimeouts(Fast());
      PeerResult r = peer.Connect("127.0.0.1", sim.Port(), sim.Config().account, sim.Config().password);
      EXPECT_FALSE(r) << attempt;
      EXPECT_NE(r.Message().ToNative().find("cannot be pinned"), std::string::npos) << r.Message().ToNative();
      sim.RenewCertificate();  // a second, different certificate is not taken either
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
  Connected(sim);  // once the folder takes the pin, the recorder is trusted and pinned
  EXPECT_EQ(PinFiles().size(), 1u);
  Peer::SetPinFolder(m_pins);
}

TEST_F(SimTest, APinFileThatIsAFifoOrAnotherUsersFailsTheConnectAtOnce) {
  SimRecorder& sim = StartSim();
  { Connected(sim); }
  m_peers.clear();
  auto pins = PinFiles();
  ASSERT_EQ(pins.size(), 1u);
  const std::string pin = pins[0];
  std::string content;
  std::getline(std::ifstream(pin), content);

  struct Case {
    const char* what;
    std::function<void()> make;
    const char* reason;
  };
  const Case cases[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(pin.c_str(), 0600), 0); }, "not a regular file"},
      {"link", [&] {
         std::ofstream(pin + ".target") << content << "\n";
         ASSERT_EQ(::symlink((pin + ".target").c_str(), pin.c_str()), 0);
       }, "cannot read the certificate pin"},
      {"writable by others", [&] {
         std::ofstream(pin) << content << "\n";
         ASSERT_EQ(::chmod(pin.c_str(), 0666), 0);
       }, "other users may change it"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(pin);
    c.make();
    Peer peer;
    PeerTimeouts t = Fast();
    t.connect = 3s;
    peer.SetTimeouts(t);
    const auto start = std::chrono::steady_clock::now();
    PeerResult r = peer.Connect("127.0.0.1", sim.Port(), sim.Config().account, sim.Config().password);
    EXPECT_FALSE(r) << c.what;
    EXPECT_NE(r.Message().ToNative().find(c.reason), std::string::npos) << c.what << ": " << r.Message().ToNative();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << c.what << " waits on nothing";
    std::filesystem::remove(pin + ".target");
  }
  if (::geteuid() == 0) {  // a pin of another owner, as a shared machine may hold one
    std::filesystem::remove(pin);
    std::ofstream(pin) << content << "\n";
    ASSERT_EQ(::chmod(pin.c_str(), 0644), 0);
    ASSERT_EQ(::chown(pin.c_str(), 65534, 65534), 0);
    Peer peer;
    peer.SetTimeouts(Fast());
    PeerResult r = peer.Connect("127.0.0.1", sim.Port(), sim.Config().account, sim.Config().password);
    EXPECT_FALSE(r);
    EXPECT_NE(r.Message().ToNative().find("belongs to another user"), std::string::npos) << r.Message().ToNative();
  }
  EXPECT_EQ(sim.GetStats().logins, 1) << "no login follows an untrusted pin";
}

TEST_F(SimTest, SlowRecorderMakesConnectTimeOut) {
  SimRecorder& sim = StartSim();
  // The delay is far longer than the 300 ms limit set below, so a Connect that ignored its own
  // limit would get through and fail the test.
  sim.SetConnectDelay(5s);
  Peer peer;
  PeerTimeouts t = Fast();
  t.connect = 300ms;
  peer.SetTimeouts(t);
  PeerResult r = peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("timed out"), std::string::npos) << r.Message().ToNative();
  sim.SetConnectDelay(0ms);
}

TEST_F(SimTest, ChangedCertificateFailsConnectBeforeLogin) {
  SimRecorder& sim = StartSim();
  { Connected(sim); }
  // Ends the first connection. No final notice is awaited here because no handler context was
  // subscribed to this Peer.
  m_peers.clear();
  std::string first = sim.CertificateFingerprint();
  sim.RenewCertificate();
  ASSERT_NE(sim.CertificateFingerprint(), first);

  Peer peer;
  peer.SetTimeouts(Fast());
  PeerResult r = peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("certificate has changed"), std::string::npos) << r.Message().ToNative();
  // The one login is that of the first connection. Had the account and password been sent to the
  // changed certificate, one of the two counters would have moved.
  EXPECT_EQ(sim.GetStats().logins, 1) << "no login is attempted with a changed certificate";
  EXPECT_EQ(sim.GetStats().failedLogins, 0);

  // The pin stays as it was; removing it trusts the recorder again.
  auto pins = PinFiles();
  ASSERT_EQ(pins.size(), 1u);
  std::ifstream in(pins[0]);
  std::string word, fingerprint;
  in >> word >> fingerprint;
  EXPECT_EQ(fingerprint, first);
  in.close();
  // With the file gone the recorder counts as new, so the next Connect accepts the renewed
  // certificate and makes the second login.
  std::filesystem::remove(pins[0]);
  Connected(sim);
  EXPECT_EQ(sim.GetStats().logins, 2);
}

TEST_F(SimTest, DamagedPinFailsConnect) {
  SimRecorder& sim = StartSim();
  { Connected(sim); }
  m_peers.clear();
  auto pins = PinFiles();
  ASSERT_EQ(pins.size(), 1u);
  // Opening the stream this way empties the file first. If a damaged pin were treated as no pin,
  // Connect would accept whatever certificate is presented; it has to fail instead.
  std::ofstream(pins[0]) << "garbage\n";
  Peer peer;
  peer.SetTimeouts(Fast());
  PeerResult r = peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass");
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("unreadable"), std::string::npos) << r.Message().ToNative();
}

TEST_F(SimTest, LiveStreamDeliversOnlyTheMaskedChannelsWithAudioApart) {
  SimRecorder& sim = StartSim();
  Seen& seen = NewSeen();
  Peer& peer = Connected(sim);
  Peer::Cleanup();  // unbalanced calls never take a live connection down
  Peer::Cleanup();
  PeerStream* stream = nullptr;
  ASSERT_TRUE(peer.CreateLiveStream(stream));
  ASSERT_NE(stream, nullptr);
  seen.Subscribe(*stream);
  // The streams are numbered 0 and 1, so SetActive(2) is refused. Stream 1 is the one with 160x96
  // pictures, stream 0 the one with 320x180.
  EXPECT_EQ(stream->Available(), 2);
  EXPECT_TRUE(stream->SetActive(1));
  EXPECT_EQ(stream->Active(), 1);
  EXPECT_FALSE(stream->SetActive(2));
  // The first mask is for video, the second for audio: 0b0101 asks for pictures of channels 0 and
  // 2, 0b0100 for sound of channel 2 only.
  ASSERT_TRUE(stream->SetChannelMask(0b0101, 0b0100));
  ASSERT_TRUE(stream->Start());
  // Indexing the maps in the predicate creates entries for the channels it names, so the checks
  // below count only the other channels.
  ASSERT_TRUE(seen.WaitFor([&] { return seen.video[0] >= 5 && seen.video[2] >= 5 && seen.audio[2] >= 5; }));
  seen.Read([&] {
    EXPECT_EQ(seen.video.count(1) + seen.video.count(3), 0u);
    EXPECT_EQ(seen.audio.count(0) + seen.audio.count(1) + seen.audio.count(3), 0u);
    EXPECT_EQ(seen.sizes, (std::set<std::pair<int, int>>{{160, 96}}));
    EXPECT_GE(seen.keyFrames[0], 1) << "a channel starts with an I frame";
    EXPECT_FALSE(seen.onTestThread);
    return 0;
  });

  // Switching: once SetChannelMask returns, no frame of a switched-off channel is dispatched.
  // A handler already running may still finish; handlers run in order on one thread, so once a
  // frame of the newly switched-on channel 3 was handled, every earlier one has returned.
  ASSERT_TRUE(stream->SetChannelMask(0b1000, 0));
  EXPECT_TRUE(stream->SetActive(0));
  ASSERT_TRUE(seen.WaitFor([&] { return seen.video[3] >= 1; }));
  // Drops what was collected under the old mask, so that everything counted from here on belongs
  // to channel 3.
  seen.Read([&] {
    seen.video.clear();
    seen.audio.clear();
    seen.sizes.clear();
    return 0;
  });
  ASSERT_TRUE(seen.WaitFor([&] { return seen.video[3] >= 5; }));
  seen.Read([&] {
    EXPECT_EQ(seen.video.size(), 1u);
    EXPECT_TRUE(seen.audio.empty());
    // Looks for the large size without demanding that it is the only one: the mask changed before
    // SetActive, so early frames of channel 3 may still be small.
    EXPECT_TRUE(seen.sizes.count({320, 180}));
    return 0;
  });
  IdleSignal idle;
  EXPECT_TRUE(stream->Dispose(&idle, IdleSignal::Notify));
  EXPECT_TRUE(idle.WaitFor(kWait));
  // Dispose tells the test only about its own side; the recorder learns of the end separately, so
  // its counter is waited for.
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().liveStreams == 0; }, kWait));
}

TEST_F(SimTest, RecordedStreamPlaysFromATimeWithProgressAndCompletion) {
  RecorderConfig c = SmallConfig();
  // At 120 times normal speed, the 60 s piece chosen below plays in about half a second.
  c.playbackSpeed = 120;
  SimRecorder& sim = StartSim(c);
  Seen& seen = NewSeen();
  Peer& peer = Connected(sim);
  const auto& ranges = sim.Recording().Ranges();
  ASSERT_FALSE(ranges.empty());
  // A piece of recording of 60 s inside one range.
  const recordersim::TimeRange* range = nullptr;
  // Takes the last range that is at least 120 s long. Playing from 30 s to 90 s after its begin
  // leaves 30 s or more of recording on both sides, so frames outside the requested span would
  // exist and be noticed.
  for (const auto& r : ranges)
    if (r.end - r.begin >= 120) range = &r;
  ASSERT_NE(range, nullptr);
  DateTime begin = DateTime::FromTime(range->begin + 30);
  DateTime end = DateTime::FromTime(range->begin + 90);
  PeerStream* stream = nullptr;
  ASSERT_TRUE(peer.CreateRecordedStream(begin, end, stream));
  seen.Subscribe(*stream);
  ASSERT_TRUE(stream->SetChannelMask(0b0001, 0));
  ASSERT_TRUE(stream->Start());
  ASSERT_TRUE(seen.WaitFor([&] { return seen.completed > 0; }));
  seen.Read([&] {
    EXPECT_EQ(seen.completed, 1);
    EXPECT_FALSE(seen.terminated);
    EXPECT_GT(seen.video[0], 0);
    EXPECT_FALSE(seen.progress.empty());
    // Progress may repeat a value but never go back. The loop starts at 1 because each entry is
    // compared with the one before it.
    for (size_t i = 1; i < seen.progress.size(); ++i) EXPECT_LE(seen.progress[i - 1], seen.progress[i]);
    for (int p : seen.progress) EXPECT_LE(p, 100);
    for (int64_t t : seen.videoTimes) {
      EXPECT_GE(t, range->begin + 30);
      EXPECT_LE(t, range->begin + 90);
    }
    return 0;
  });
  stream->Dispose();

  // A begin without an end plays to the end of the recording; an invalid begin is refused.
  PeerStream* open = nullptr;
  // Starting 5 s before the end of the last range keeps the open-ended request inside the
  // recording.
  EXPECT_TRUE(peer.CreateRecordedStream(DateTime::FromTime(ranges.back().end - 5), open));
  ASSERT_NE(open, nullptr);
  open->Dispose();
  EXPECT_FALSE(peer.CreateRecordedStream(DateTime(), open));
  // An end before the begin is refused like the invalid begin above.
  EXPECT_FALSE(peer.CreateRecordedStream(end, begin, open));
}

TEST_F(SimTest, RecordListMatchesTheRecorder) {
  SimRecorder& sim = StartSim();
  Peer& peer = Connected(sim);
  PeerRecordList* list = nullptr;
  ASSERT_TRUE(peer.CreateRecordList(list));
  TimeRangeList ranges;
  ASSERT_TRUE(list->GetList(ranges));
  // GetList has copied its answer into ranges, which stays readable after the list object is gone.
  list->Dispose();
  const auto& expected = sim.Recording().Ranges();
  ASSERT_EQ(ranges.Count(), static_cast<int>(expected.size()));
  for (int i = 0; i < ranges.Count(); ++i) {
    EXPECT_EQ(ranges[i].Begin.Time(), expected[static_cast<size_t>(i)].begin);
    EXPECT_EQ(ranges[i].End.Time(), expected[static_cast<size_t>(i)].end);
  }
}

TEST_F(SimTest, LogListArrivesAsAnEventOnAnSdkThread) {
  SimRecorder& sim = StartSim();
  Seen& seen = NewSeen();
  // The log list comes back as an event, not as a return value, so the handler has to be in place
  // before the request is made.
  Peer& peer = Connected(sim, &seen);
  ASSERT_TRUE(peer.GetLogList());
  ASSERT_TRUE(seen.WaitFor([&] { return !seen.logLists.empty(); }));
  auto expected = sim.Recording().Logs();
  seen.Read([&] {
    const PeerLogList& logs = seen.logLists[0];
    EXPECT_GE(logs.Count(), 1);
    EXPECT_LE(static_cast<size_t>(logs.Count()), expected.size());  // entries may be appended meanwhile
    for (int i = 0; i < logs.Count() && static_cast<size_t>(i) < expected.size(); ++i) {
      EXPECT_EQ(logs[i].Time.Time(), expected[static_cast<size_t>(i)].time);
      EXPECT_EQ(logs[i].Type, expected[static_cast<size_t>(i)].type);
      EXPECT_EQ(logs[i].HasChannel, expected[static_cast<size_t>(i)].hasChannel);
      // An entry that belongs to no channel reports -1, which keeps it apart from channel 0.
      EXPECT_EQ(logs[i].Channel, logs[i].HasChannel ? expected[static_cast<size_t>(i)].channel : -1);
    }
    EXPECT_FALSE(seen.onTestThread);
    return 0;
  });
}

TEST_F(SimTest, PtzCommandsArriveAtTheRecorder) {
  SimRecorder& sim = StartSim();
  Peer& peer = Connected(sim);
  PeerPTZ* ptz = peer.Channels()[2].Video()->PTZ();
  ASSERT_NE(ptz, nullptr);
  // Empties the recorder's list so that the position of each command matches the row of the
  // expected table.
  sim.ClearPtzCommands();
  EXPECT_TRUE(ptz->Move(0.5, -0.25, true));
  EXPECT_TRUE(ptz->DoZoom(-1.0, false));
  EXPECT_TRUE(ptz->DoFocus(0.75, true));
  EXPECT_TRUE(ptz->DoIris(0.125, false));
  EXPECT_TRUE(ptz->DoAutoFocus());
  EXPECT_TRUE(ptz->DoAutoIris());
  EXPECT_TRUE(ptz->Stop());
  EXPECT_TRUE(ptz->SetPreset(7));
  EXPECT_TRUE(ptz->GoPreset(7));
  EXPECT_FALSE(ptz->Move(1.5, 0, true)) << "out of range never reaches the recorder";
  // Neither rejected call may leave a trace: the size check below expects exactly the nine
  // commands that succeeded.
  EXPECT_FALSE(ptz->GoPreset(-1));
  IntList presets;
  // Asking for the presets is a query, not a PTZ command, so it adds no entry to the recorder's
  // list either.
  ASSERT_TRUE(ptz->AvailablePreset(presets));
  bool found = false;
  for (int i = 0; i < presets.Count(); ++i) found = found || presets[i] == 7;
  EXPECT_TRUE(found);

  struct Expected {
    int op;
    double a, b;
    bool flag;
    int preset;
  };
  // The rows follow the order of the calls, from Move as op 1 to GoPreset as op 9. Arguments that
  // a command does not use are expected as 0 or false. The amounts are sums of powers of two, such
  // as 0.75, so they are exact as doubles.
  const Expected expected[] = {{1, 0.5, -0.25, true, 0}, {2, -1.0, 0, false, 0}, {3, 0.75, 0, true, 0},
                               {4, 0.125, 0, false, 0},  {5, 0, 0, false, 0},    {6, 0, 0, false, 0},
                               {7, 0, 0, false, 0},      {8, 0, 0, false, 7},    {9, 0, 0, false, 7}};
  auto got = sim.PtzCommands();
  ASSERT_EQ(got.size(), std::size(expected));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].channel, 2) << i;
    EXPECT_EQ(got[i].op, expected[i].op) << i;
    EXPECT_DOUBLE_EQ(got[i].a, expected[i].a) << i;
    EXPECT_DOUBLE_EQ(got[i].b, expected[i].b) << i;
    EXPECT_EQ(got[i].flag, expected[i].flag) << i;
    EXPECT_EQ(got[i].preset, expected[i].preset) << i;
  }
}

TEST_F(SimTest, DeviceEventsRaiseTheirEvents) {
  SimRecorder& sim = StartSim();
  Seen& seen = NewSeen();
  // The returned reference is not needed: the Peer stays in m_peers and keeps its connection until
  // TearDown.
  Connected(sim, &seen);
  sim.FireEvent(recordersim::EventKind::VideoLoss, 2, true);
  sim.FireEvent(recordersim::EventKind::VideoLoss, 2, false);
  sim.FireEvent(recordersim::EventKind::Motion, 1, true);
  sim.FireEvent(recordersim::EventKind::RecordStatus, 3, true);
  ASSERT_TRUE(seen.WaitFor([&] { return seen.videoLoss.size() == 2 && seen.motion.size() == 1 && seen.recordStatus.size() == 1; }));
  seen.Read([&] {
    // Each change comes as an event of its own. The first lists channel 2 under Active and nothing
    // under Deactive; the second lists the same channel under Deactive.
    EXPECT_EQ(seen.videoLoss[0].Active.Count(), 1);
    EXPECT_EQ(seen.videoLoss[0].Active[0], 2);
    EXPECT_EQ(seen.videoLoss[0].Deactive.Count(), 0);
    EXPECT_EQ(seen.videoLoss[1].Deactive.Count(), 1);
    EXPECT_EQ(seen.videoLoss[1].Deactive[0], 2);
    EXPECT_EQ(seen.motion[0].Active[0], 1);
    EXPECT_EQ(seen.recordStatus[0].Channel, 3);
    EXPECT_TRUE(seen.recordStatus[0].Recording);
    EXPECT_FALSE(seen.onTestThread);
    return 0;
  });
}

// Lost connections of every kind raise DisConnectionOccurred exactly once; a malformed message
// first raises ErrorOccurred with the reason.
TEST_F(SimTest, LostConnectionIsRaisedOnce) {
  struct Case {
    const char* what;
    std::function<void(SimRecorder&)> fault;
    bool error;
    const char* reason;
  };
  const Case cases[] = {
      {"dropped", [](SimRecorder& s) { s.DropConnections(); }, false, "closed"},
      {"stalled", [](SimRecorder& s) { s.SetStall(true); }, false, "stopped answering"},
      {"malformed payload", [](SimRecorder& s) { s.SendMalformed(recordersim::MalformedKind::Payload); }, true, ""},
      {"oversize length", [](SimRecorder& s) { s.SendMalformed(recordersim::MalformedKind::Length); }, true, "too long"},
      {"other version", [](SimRecorder& s) { s.SendMalformed(recordersim::MalformedKind::Version); }, true, "version"},
  };
  for (const Case& c : cases) {
    // Every fault spoils its connection and may leave the recorder in an odd state, so each case
    // gets its own simulator.
    SimRecorder& sim = StartSim();
    Seen& seen = NewSeen();
    // Deleted by hand inside the loop, because the final notice has to come before the counts are
    // read.
    auto* peer = new Peer;
    peer->SetTimeouts(Fast());
    seen.Subscribe(*peer);
    ASSERT_TRUE(peer->Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass")) << c.what;
    c.fault(sim);
    ASSERT_TRUE(seen.WaitFor([&] { return seen.disconnections > 0; })) << c.what;
    // Requests fail at once after the loss instead of waiting for their time-out.
    PeerStream* stream = nullptr;
    // The default limit in Fast() is 10 s for a request. This call has to notice the loss and fail
    // without sending anything into the dead connection.
    EXPECT_FALSE(peer->CreateLiveStream(stream)) << c.what;
    IdleSignal final;
    peer->SetFinalHandler(&final, IdleSignal::Notify);
    delete peer;
    // After this notice no handler of the Peer can run any more, so "exactly once" is certain and
    // not just true so far.
    ASSERT_TRUE(final.WaitFor(kWait));
    seen.Read([&] {
      EXPECT_EQ(seen.disconnections, 1) << c.what;
      EXPECT_NE(seen.disconnectReason.find(c.reason), std::string::npos) << c.what << ": " << seen.disconnectReason;
      EXPECT_EQ(seen.errors, c.error ? 1 : 0) << c.what;
      if (c.error) {
        EXPECT_NE(seen.lastError.find("malformed"), std::string::npos) << seen.lastError;
      }
      return 0;
    });
    // Lets the recorder go on before it is torn down; it has no effect in the cases that never
    // stalled it.
    sim.SetStall(false);
  }
}

// A handler that blocks (here on a lock the test thread holds, as the device service's log
// handler waits for its registry lock) must not hold up the reply of a blocking call.
TEST_F(SimTest, BlockedHandlerNeverHoldsUpReplies) {
  SimRecorder& sim = StartSim();
  // The lock is what the handler gets stuck on, and entered tells the test that the handler has
  // reached it.
  struct Blocker {
    std::mutex lock;
    std::atomic<int> entered{0};
  };
  // The handler may still be on its way out of the lock when the test ends: the blocker lives
  // until the Peer's final notice (TearDown).
  auto keep = std::make_shared<Blocker>();
  m_keep.push_back(keep);
  Blocker& blocker = *keep;
  Peer& peer = Connected(sim);
  peer.LogListOccurred.Add(&blocker, [](void* c, const LogListEventArgs&) {
    auto* b = static_cast<Blocker*>(c);
    // Counted before taking the lock, since after it the count would come too late for the test to
    // see that the handler is stuck.
    ++b->entered;
    std::lock_guard<std::mutex> wait(b->lock);
  });
  {
    // Taken before the request goes out, so the handler is certain to find it locked. Everything
    // in this block runs while the handler is stuck.
    std::lock_guard<std::mutex> held(blocker.lock);
    ASSERT_TRUE(peer.GetLogList());
    // The simulator's WaitFor serves here as a bounded wait on the test's own counter, which has
    // no condition variable.
    ASSERT_TRUE(sim.WaitFor([&] { return blocker.entered.load() == 1; }, kWait));
    PeerRecordList* list = nullptr;
    // Each of these calls needs a reply from the recorder or works on the connection. If replies
    // passed through the thread of the stuck handler, GetList would run into its 10 s limit and
    // fail.
    ASSERT_TRUE(peer.CreateRecordList(list));
    TimeRangeList ranges;
    EXPECT_TRUE(list->GetList(ranges));
    list->Dispose();
    EXPECT_GT(ranges.Count(), 0);
    PeerStream* stream = nullptr;
    EXPECT_TRUE(peer.CreateLiveStream(stream));
    EXPECT_TRUE(stream->SetChannelMask(1, 0));
    stream->Dispose();
  }
}

// Dispose while frames flow: no handler starts after Dispose returns (at most the one already
// running finishes), the idle notice comes once the last one returned, and the handler context
// can be freed then (ASan checks that nothing touches it afterwards).
TEST_F(SimTest, DisposeWhileFramesFlowStopsHandlersAndSignalsIdle) {
  RecorderConfig c = SmallConfig();
  SimRecorder& sim = StartSim(c);
  Peer& peer = Connected(sim);
  // The context is freed in the middle of the test, so it holds only pointers; the counters
  // themselves live on in the test and can be read afterwards.
  struct Context {
    std::atomic<bool>* returned;
    std::atomic<int>* late;
    std::atomic<int>* calls;
    IdleSignal* idle;
  };
  std::atomic<bool> returned{false};
  std::atomic<int> late{0}, calls{0};
  IdleSignal idle;
  // This second stream is never disposed during the rounds. It shows that frames still flow on the
  // connection, so silence on the other stream means that it was really cut off.
  Seen& other = NewSeen();
  PeerStream* control = nullptr;
  ASSERT_TRUE(peer.CreateLiveStream(control));
  other.Subscribe(*control);
  ASSERT_TRUE(control->SetChannelMask(0b0001, 0));
  ASSERT_TRUE(control->Start());

  for (int round = 0; round < 3; ++round) {
    returned = false;
    late = 0;
    calls = 0;
    IdleSignal roundIdle;
    auto* context = new Context{&returned, &late, &calls, &roundIdle};
    PeerStream* stream = nullptr;
    ASSERT_TRUE(peer.CreateLiveStream(stream));
    auto onFrame = [](void* ctx, const VideoEventArgs&) {
      auto* cx = static_cast<Context*>(ctx);
      // Tests the flag on entry, so only a handler that looks at it after Dispose has returned
      // counts as late.
      if (cx->returned->load()) ++*cx->late;
      ++*cx->calls;
    };
    stream->VideoArrived.Add(context, onFrame);
    stream->AudioArrived.Add(context, [](void* ctx, const AudioEventArgs&) {
      auto* cx = static_cast<Context*>(ctx);
      if (cx->returned->load()) ++*cx->late;
    });
    ASSERT_TRUE(stream->SetChannelMask(0b1111, 0b1111));
    ASSERT_TRUE(stream->Start());
    // Waits for eight frames so that Dispose falls into steady traffic and not into the time
    // before the first frame.
    ASSERT_TRUE(sim.WaitFor([&] { return calls.load() >= 8; }, kWait));
    // Dispose passes a single pointer to its callback, so the context to free and the signal to
    // set travel together in this object.
    struct Free {
      Context* context;
      IdleSignal* signal;
    };
    auto* freeJob = new Free{context, &roundIdle};
    stream->Dispose(freeJob, [](void* p) {
      auto* f = static_cast<Free*>(p);
      // The signal's address is copied out before its holder is deleted. Notify comes last because
      // it lets the test go on, and the round's signal may be destroyed soon after.
      IdleSignal* s = f->signal;
      delete f->context;
      delete f;
      IdleSignal::Notify(s);
    });
    // A handler that had started before Dispose may read the flag only after this line, which is
    // why one late call is allowed below.
    returned = true;
    ASSERT_TRUE(roundIdle.WaitFor(kWait));
    EXPECT_LE(late.load(), 1) << "only a handler already running may finish after Dispose";
    int atIdle = calls.load();
    // Frames keep flowing on the same connection; none reaches the disposed stream.
    int before = other.Read([&] { return other.video[0]; });
    // Five more frames on the control stream give a stray frame time to reach the disposed one;
    // the count taken at the idle notice must not have moved.
    ASSERT_TRUE(other.WaitFor([&] { return other.video[0] >= before + 5; }));
    EXPECT_EQ(calls.load(), atIdle);
  }
  control->Dispose();
  (void)idle;
}

// Deleting the Peer from the thread that holds a lock a running handler waits for must not
// deadlock; the final notice comes after that handler returned.
TEST_F(SimTest, DeletePeerDoesNotWaitForABlockedHandler) {
  SimRecorder& sim = StartSim();
  // With entered at 1 and left at 0 the handler is stuck on the lock; both at 1 means that it ran
  // once and finished.
  struct Blocker {
    std::mutex lock;
    std::atomic<int> entered{0};
    std::atomic<int> left{0};
  };
  auto* blocker = new Blocker;
  auto* peer = new Peer;
  peer->SetTimeouts(Fast());
  ASSERT_TRUE(peer->Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
  PeerStream* stream = nullptr;
  ASSERT_TRUE(peer->CreateLiveStream(stream));
  stream->VideoArrived.Add(blocker, [](void* c, const VideoEventArgs&) {
    auto* b = static_cast<Blocker*>(c);
    ++b->entered;
    { std::lock_guard<std::mutex> wait(b->lock); }
    ++b->left;
  });
  IdleSignal final;
  peer->SetFinalHandler(&final, IdleSignal::Notify);
  {
    std::unique_lock<std::mutex> held(blocker->lock);
    // Two channels are on, so more frames are likely to be queued behind the stuck one when the
    // Peer is deleted.
    ASSERT_TRUE(stream->SetChannelMask(0b0011, 0));
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(sim.WaitFor([&] { return blocker->entered.load() == 1; }, kWait));
    // The lock is still held here. If delete waited for the handler, and the handler for the lock,
    // neither would ever go on.
    delete peer;  // the stream goes with it; its handler is still blocked
    // The notice must not come yet, because the handler is still inside its call and still uses
    // the blocker.
    EXPECT_FALSE(final.IsSet());
  }
  // The lock was let go at the end of the block above, so the handler can now return and the
  // notice can follow.
  ASSERT_TRUE(final.WaitFor(kWait));
  stream->Dispose();  // still allowed after the Peer is gone; it only frees the object
  EXPECT_EQ(blocker->entered.load(), 1) << "no handler started after delete returned";
  EXPECT_EQ(blocker->left.load(), 1);
  // Freed only after the final notice, which is the point from which no handler can touch it.
  delete blocker;
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 0; }, kWait));
}

// A handler blocked on one connection holds up only that connection: the final notice of
// another Peer deleted meanwhile still comes.
TEST_F(SimTest, BlockedHandlerDelaysNoOtherPeersFinalNotice) {
  SimRecorder& sim = StartSim();
  struct Blocker {
    std::mutex lock;
    std::atomic<int> entered{0};
  };
  auto* blocker = new Blocker;
  auto* peer = new Peer;
  peer->SetTimeouts(Fast());
  ASSERT_TRUE(peer->Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
  PeerStream* stream = nullptr;
  ASSERT_TRUE(peer->CreateLiveStream(stream));
  stream->VideoArrived.Add(blocker, [](void* c, const VideoEventArgs&) {
    auto* b = static_cast<Blocker*>(c);
    ++b->entered;
    std::lock_guard<std::mutex> wait(b->lock);
  });
  // One signal for each Peer, so the test can tell whose notice has come.
  IdleSignal final, otherFinal;
  peer->SetFinalHandler(&final, IdleSignal::Notify);
  {
    std::unique_lock<std::mutex> held(blocker->lock);
    ASSERT_TRUE(stream->SetChannelMask(0b0001, 0));
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(sim.WaitFor([&] { return blocker->entered.load() == 1; }, kWait));
    // Here the stream is disposed before its Peer is deleted, and neither call may wait for the
    // stuck handler, as the lock is held until the block ends.
    stream->Dispose();
    delete peer;  // its handler stays blocked until the lock is let go

    // A Peer that never got as far as a connection has no handler thread of its own.
    auto* other = new Peer;
    // The empty address makes Connect fail on its argument.
    EXPECT_FALSE(other->Connect("", 1, "a", "b"));
    other->SetFinalHandler(&otherFinal, IdleSignal::Notify);
    delete other;
    // Waited for while the lock is still held. If both Peers shared one thread for notices and
    // handlers, this wait would run out; the check after it shows that the first Peer is in fact
    // still blocked.
    EXPECT_TRUE(otherFinal.WaitFor(kWait));
    EXPECT_FALSE(final.IsSet());
  }
  ASSERT_TRUE(final.WaitFor(kWait));
  delete blocker;
}

TEST_F(SimTest, RequestsTimeOutOnAStalledRecorder) {
  SimRecorder& sim = StartSim();
  Peer peer;
  PeerTimeouts t = Fast();
  t.request = 300ms;
  t.peerSilence = 60s;  // keep the connection; only the request limit is under test
  peer.SetTimeouts(t);
  ASSERT_TRUE(peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
  // Stalled only after the login, so Connect succeeds and the request is the first thing to go
  // unanswered.
  sim.SetStall(true);
  PeerRecordList* list = nullptr;
  // Creating the list still succeeds on a stalled recorder; it is GetList that needs the answer
  // and hits the 300 ms limit.
  ASSERT_TRUE(peer.CreateRecordList(list));
  TimeRangeList ranges;
  PeerResult r = list->GetList(ranges);
  list->Dispose();
  EXPECT_FALSE(r);
  EXPECT_NE(r.Message().ToNative().find("did not answer"), std::string::npos) << r.Message().ToNative();
  sim.SetStall(false);
}

// Disposing a stream from inside its own handler: the call returns at once, nothing of the
// stream runs afterwards, and the idle notice waits until that very handler has returned.
TEST_F(SimTest, DisposeFromItsOwnHandler) {
  SimRecorder& sim = StartSim();
  Peer& peer = Connected(sim);
  // The handler needs the stream pointer to dispose it, and the two flags record whether the idle
  // notice came while the handler was still running.
  struct Self {
    PeerStream* stream = nullptr;
    std::atomic<int> calls{0};
    std::atomic<bool> inHandler{false};
    std::atomic<bool> idleWhileInHandler{false};
    IdleSignal idle;
  };
  auto keep = std::make_shared<Self>();
  m_keep.push_back(keep);
  Self& self = *keep;
  // The pointer is stored before Start, so the handler finds it set on its first call.
  ASSERT_TRUE(peer.CreateLiveStream(self.stream));
  self.stream->VideoArrived.Add(&self, [](void* c, const VideoEventArgs&) {
    auto* s = static_cast<Self*>(c);
    // Set on entry and cleared as the last step, so an idle notice given from inside Dispose would
    // find it true and be recorded.
    s->inHandler = true;
    // Only the first call disposes. A later call would do nothing but raise the count, and the
    // check for exactly 1 would catch it.
    if (++s->calls == 1) {
      s->stream->Dispose(s, [](void* c2) {
        auto* s2 = static_cast<Self*>(c2);
        if (s2->inHandler) s2->idleWhileInHandler = true;
        IdleSignal::Notify(&s2->idle);
      });
    }
    s->inHandler = false;
  });
  ASSERT_TRUE(self.stream->SetChannelMask(0b1111, 0));
  ASSERT_TRUE(self.stream->Start());
  ASSERT_TRUE(self.idle.WaitFor(kWait));
  EXPECT_FALSE(self.idleWhileInHandler.load());
  EXPECT_EQ(self.calls.load(), 1);
  EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().liveStreams == 0; }, kWait));
}

// Deleting the Peer from its own DisConnectionOccurred handler neither deadlocks nor loses the
// final notice; a handler that throws does not stop later events.
TEST_F(SimTest, HandlersMayDeleteTheirPeerAndMayThrow) {
  SimRecorder& sim = StartSim();
  struct Owner {
    Peer* peer = nullptr;
    IdleSignal final;
    std::atomic<int> events{0};
  };
  auto keep = std::make_shared<Owner>();
  m_keep.push_back(keep);
  Owner& owner = *keep;
  owner.peer = new Peer;
  owner.peer->SetTimeouts(Fast());
  // This subscriber is added first, so its exception is thrown before the counting one has its
  // turn. Both fired events must still reach the second subscriber, which gives a count of 2.
  owner.peer->RecordStatusChanged.Add(&owner, [](void*, const RecordStatusEventArgs&) {
    throw std::runtime_error("handler failure");
  });
  owner.peer->RecordStatusChanged.Add(&owner, [](void* c, const RecordStatusEventArgs&) {
    ++static_cast<Owner*>(c)->events;
  });
  owner.peer->DisConnectionOccurred.Add(&owner, [](void* c, const DisConnectionEventArgs&) {
    auto* o = static_cast<Owner*>(c);
    // Set just before the delete, with the signal inside Owner and not inside the Peer, because
    // the notice comes when the Peer no longer exists.
    o->peer->SetFinalHandler(o, [](void* c2) { IdleSignal::Notify(&static_cast<Owner*>(c2)->final); });
    delete o->peer;
    // After the delete the handler touches only the Owner, which m_keep holds until TearDown.
    o->peer = nullptr;
  });
  ASSERT_TRUE(owner.peer->Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
  sim.FireEvent(recordersim::EventKind::RecordStatus, 0, true);
  sim.FireEvent(recordersim::EventKind::RecordStatus, 1, false);
  ASSERT_TRUE(sim.WaitFor([&] { return owner.events.load() == 2; }, kWait));
  sim.DropConnections();
  ASSERT_TRUE(owner.final.WaitFor(kWait));
  // The final notice comes after the handler has returned, so its last write to the plain pointer
  // is visible here.
  EXPECT_EQ(owner.peer, nullptr);
}

// Handlers that fall behind: frames beyond the backlog are dropped, each channel resumes with an
// I frame, and device events are never dropped.
TEST_F(SimTest, SlowHandlerDropsFramesUpToTheNextIFrameButNoEvents) {
  SimRecorder& sim = StartSim();
  // Room for one second's key frames of every channel (about 7 KB each here): the simulator
  // sends them back to back, so a smaller backlog refuses the last channel's key frame at every
  // tick whenever the dispatch thread has not yet taken the others, and that channel never
  // resumes though the handler keeps up.
  constexpr size_t kBacklog = 64 * 1024;
  constexpr int kChannels = 4;
  // One frame period of the simulator on the 90 kHz clock.
  const int64_t frameStep = 90000 / recordersim::MediaSettings{}.fps;
  struct Delivered {
    int64_t pts;
    int type;
    bool afterEvents;  // handled after the three events raised while the handler was stuck
  };
  struct Frames {
    std::mutex gate;  // held by the test to stall the handler
    std::mutex mutex;
    std::condition_variable cv;
    std::map<int, std::vector<Delivered>> byChannel;
    int events = 0;
    std::atomic<int> calls{0};
  };
  auto keep = std::make_shared<Frames>();
  m_keep.push_back(keep);
  Frames& frames = *keep;
  m_peers.push_back(std::make_unique<Peer>());
  Peer& peer = *m_peers.back();
  PeerTimeouts t = Fast();
  t.frameBacklogBytes = kBacklog;
  peer.SetTimeouts(t);
  // Events and frames run one after the other on the one dispatch thread, in the order read.
  peer.RecordStatusChanged.Add(&frames, [](void* c, const RecordStatusEventArgs&) {
    auto* f = static_cast<Frames*>(c);
    std::lock_guard<std::mutex> lock(f->mutex);
    ++f->events;
    f->cv.notify_all();
  });
  ASSERT_TRUE(peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
  PeerStream* stream = nullptr;
  ASSERT_TRUE(peer.CreateLiveStream(stream));
  stream->VideoArrived.Add(&frames, [](void* c, const VideoEventArgs& e) {
    auto* f = static_cast<Frames*>(c);
    ++f->calls;
    { std::lock_guard<std::mutex> wait(f->gate); }
    std::lock_guard<std::mutex> lock(f->mutex);
    f->byChannel[e.Channel].push_back({e.PTS, e.Type, f->events == 3});
    f->cv.notify_all();
  });
  {
    std::unique_lock<std::mutex> stall(frames.gate);
    ASSERT_TRUE(stream->SetChannelMask(0b1111, 0));
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(sim.WaitFor([&] { return frames.calls.load() == 1; }, kWait));
    const recordersim::RecorderStats atStall = sim.GetStats();
    // Many times the backlog is sent before the events, and more frames after them, while the
    // handler is stuck: whatever of each channel came between the full backlog and the events
    // is dropped, so each channel's first frame after the events follows a gap.
    ASSERT_TRUE(sim.WaitFor(
        [&] {
          const recordersim::RecorderStats now = sim.GetStats();
          return now.videoFrames >= atStall.videoFrames + 200 && now.bytesSent >= atStall.bytesSent + 8 * kBacklog;
        },
        kWait));
    for (int i = 0; i < 3; ++i) sim.FireEvent(recordersim::EventKind::RecordStatus, i, true);
    ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().videoFrames >= atStall.videoFrames + 300; }, kWait));
  }
  // Once the handler keeps up again every channel comes back.
  bool resumed;
  {
    std::unique_lock<std::mutex> lock(frames.mutex);
    resumed = frames.cv.wait_for(lock, kWait, [&] {
      if (frames.events < 3) return false;
      for (int channel = 0; channel < kChannels; ++channel) {
        auto it = frames.byChannel.find(channel);
        if (it == frames.byChannel.end() || !it->second.back().afterEvents) return false;
      }
      return true;
    });
  }
  stream->Dispose();
  std::lock_guard<std::mutex> lock(frames.mutex);
  EXPECT_EQ(frames.events, 3) << "device events are never dropped";
  std::string silent;
  for (int channel = 0; channel < kChannels; ++channel) {
    auto it = frames.byChannel.find(channel);
    if (it == frames.byChannel.end() || !it->second.back().afterEvents) silent += " " + std::to_string(channel);
  }
  EXPECT_TRUE(resumed) << "every channel resumes once the handler keeps up; silent:" << silent
                       << "; connections open at the simulator: " << sim.GetStats().openConnections;
  int gaps = 0;
  size_t delivered = 0;
  for (const auto& [channel, list] : frames.byChannel) {
    delivered += list.size();
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i].pts - list[i - 1].pts > frameStep) {
        ++gaps;
        EXPECT_EQ(list[i].type, 1) << "channel " << channel << " resumes with an I frame after a gap";
      }
      if (list[i].afterEvents && !list[i - 1].afterEvents) {
        EXPECT_GT(list[i].pts - list[i - 1].pts, frameStep)
            << "channel " << channel << ": the frames sent while the backlog was full were dropped";
      }
    }
    auto first = std::find_if(list.begin(), list.end(), [](const Delivered& d) { return d.afterEvents; });
    if (first != list.end()) {
      EXPECT_EQ(first->type, 1) << "channel " << channel << " comes back at an I frame";
    }
  }
  // The channel of the stuck call has frames on both sides of the stall.
  EXPECT_GT(gaps, 0) << "frames beyond the backlog were dropped";
  EXPECT_LT(delivered, static_cast<size_t>(sim.GetStats().videoFrames));
}

// Nothing the SDK traces (failed and successful logins, a lost connection) holds the account
// or the password; a host name resolves like an address.
TEST_F(SimTest, TracesHoldNoLoginDataAndHostNamesResolve) {
  RecorderConfig c = SmallConfig();
  // Unusual strings, so that a match in the captured text cannot be a coincidence.
  c.account = "acct-7f3e";
  c.password = "pw-91c2d";
  SimRecorder& sim = StartSim(c);
  // Capturing starts before the first login attempt, so the traces of the failed one are searched
  // as well.
  testing::internal::CaptureStderr();
  {
    Peer bad;
    bad.SetTimeouts(Fast());
    EXPECT_FALSE(bad.Connect("127.0.0.1", sim.Port(), c.account, "pw-wrong-5a"));
  }
  Seen& seen = NewSeen();
  // Connected() always uses the numeric address, so this Peer is set up by hand to connect by host
  // name.
  m_peers.push_back(std::make_unique<Peer>());
  Peer& peer = *m_peers.back();
  peer.SetTimeouts(Fast());
  seen.Subscribe(peer);
  PeerResult r = peer.Connect("localhost", sim.Port(), c.account, c.password);
  EXPECT_TRUE(r) << r.Message().ToNative();
  // A plain condition and not an ASSERT, which would leave the test early with stderr still being
  // captured.
  if (r) {
    sim.SendMalformed(recordersim::MalformedKind::Payload);
    // Waits for the loss before the capture ends, so that what is traced about the broken
    // connection is part of the searched text.
    EXPECT_TRUE(seen.WaitFor([&] { return seen.disconnections == 1; }));
  }
  std::string traces = testing::internal::GetCapturedStderr();
  for (const char* secret : {"acct-7f3e", "pw-91c2d", "pw-wrong-5a"})
    EXPECT_EQ(traces.find(secret), std::string::npos) << secret << " in: " << traces;
}

// Abort from another thread while the caller waits in the handshake, in the login or in a
// request: the waiting call fails at once with the shut-down message, later calls fail the
// same way, a second Abort does nothing, and the recorder sees the session end (except while
// it holds the connection before its handshake, when it reads nothing).
TEST_F(SimTest, AbortEndsTheHandshakeTheLoginAndAPendingRequestAtOnce) {
  struct Case {
    const char* what;
    bool connectFirst;
    std::function<void(SimRecorder&)> fault;
  };
  const Case cases[] = {
      {"handshake", false, [](SimRecorder& s) { s.SetConnectDelay(8s); }},
      {"login", false, [](SimRecorder& s) { s.SetStall(true); }},  // TLS completes, no Hello
      {"request", true, [](SimRecorder& s) { s.SetStall(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimRecorder& sim = StartSim();
    Seen& seen = NewSeen();
    m_peers.push_back(std::make_unique<Peer>());
    Peer& peer = *m_peers.back();
    PeerTimeouts t = Fast();
    t.peerSilence = 60s;  // only the abort may end the session
    peer.SetTimeouts(t);
    seen.Subscribe(peer);
    if (c.connectFirst) {
      ASSERT_TRUE(peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass"));
    }
    c.fault(sim);
    std::atomic<bool> inCall{false};
    auto call = std::async(std::launch::async, [&] {
      inCall = true;
      if (!c.connectFirst) return peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass");
      PeerRecordList* list = nullptr;
      PeerResult r = peer.CreateRecordList(list);
      if (!r) return r;
      TimeRangeList ranges;
      r = list->GetList(ranges);
      list->Dispose();
      return r;
    });
    ASSERT_TRUE(sim.WaitFor([&] { return inCall.load() && sim.GetStats().openConnections == 1; }, kWait));
    if (c.connectFirst) {
      ASSERT_TRUE(sim.WaitFor([&] { return sim.GetStats().recordListRequests == 1; }, kWait));
    } else {
      std::this_thread::sleep_for(200ms);  // well inside the handshake or the login
    }
    const auto before = std::chrono::steady_clock::now();
    peer.Abort();
    ASSERT_EQ(call.wait_for(1s), std::future_status::ready);
    const PeerResult r = call.get();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.Message().ToNative(), Peer::kShutDownMessage);
    peer.Abort();
    PeerStream* stream = nullptr;
    const PeerResult later = peer.CreateLiveStream(stream);
    EXPECT_EQ(later.Message().ToNative(), Peer::kShutDownMessage);
    EXPECT_EQ(stream, nullptr);
    if (std::string(c.what) != "handshake") {
      EXPECT_TRUE(sim.WaitFor([&] { return sim.GetStats().openConnections == 0; }, 1s));
    }
    EXPECT_EQ(seen.Read([&] { return seen.disconnections + seen.errors; }), 0);
    sim.SetStall(false);
  }
}

// A Peer aborted before its Connect never connects.
TEST_F(SimTest, ConnectAfterAbortFailsWithoutReachingTheRecorder) {
  SimRecorder& sim = StartSim();
  Peer peer;
  peer.Abort();
  const PeerResult r = peer.Connect("127.0.0.1", sim.Port(), "operator", "s3cret-pass");
  EXPECT_EQ(r.Message().ToNative(), Peer::kShutDownMessage);
  EXPECT_EQ(sim.GetStats().totalConnections, 0);
}

// Two threads abort while frames and device events are being delivered: after an Abort has
// returned at most the handler already running finishes, no other starts, and the Peer's final
// notice still comes once it is deleted (TSan watches the concurrent calls).
TEST_F(SimTest, AbortWhileTheDispatcherDeliversStopsEveryHandler) {
  SimRecorder& sim = StartSim();
  struct Counts {
    std::atomic<bool> aborted{false};
    std::atomic<int> calls{0};
    std::atomic<int> late{0};
    void Hit() {
      if (aborted.load()) ++late;
      ++calls;
    }
  };
  for (int round = 0; round < 3; ++round) {
    auto counts = std::make_shared<Counts>();
    m_keep.push_back(counts);  // handlers may still be on their way out until the final notice
    Peer& peer = Connected(sim);
    peer.VideoMotionChanged.Add(counts.get(), [](void* c, const VideoMotionEventArgs&) {
      static_cast<Counts*>(c)->Hit();
    });
    peer.DisConnectionOccurred.Add(counts.get(), [](void* c, const DisConnectionEventArgs&) {
      static_cast<Counts*>(c)->Hit();
    });
    PeerStream* stream = nullptr;
    ASSERT_TRUE(peer.CreateLiveStream(stream));
    stream->VideoArrived.Add(counts.get(), [](void* c, const VideoEventArgs&) { static_cast<Counts*>(c)->Hit(); });
    stream->AudioArrived.Add(counts.get(), [](void* c, const AudioEventArgs&) { static_cast<Counts*>(c)->Hit(); });
    ASSERT_TRUE(stream->SetChannelMask(0b1111, 0b1111));
    ASSERT_TRUE(stream->Start());
    ASSERT_TRUE(sim.WaitFor([&] { return counts->calls.load() >= 8; }, kWait));
    std::atomic<bool> go{false};
    std::thread events([&] {
      while (!go.load()) {
        sim.FireEvent(recordersim::EventKind::Motion, 0, true);
        std::this_thread::sleep_for(1ms);
      }
    });
    std::thread second([&] {
      peer.Abort();
      counts->aborted = true;
    });
    peer.Abort();
    counts->aborted = true;
    second.join();
    go = true;
    events.join();
    const int atAbort = counts->calls.load();
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(counts->late.load(), 1) << "only a handler already running may finish after Abort";
    EXPECT_LE(counts->calls.load(), atAbort + 1);
    EXPECT_FALSE(stream->Start());
    stream->Dispose();
  }
}
