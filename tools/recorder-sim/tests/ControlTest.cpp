/*
 * Drives a ControlInterpreter with text command lines against two started recorders and compares
 * its replies with what the recorder objects report themselves. The fixture starts both recorders
 * before it builds the interpreter, and their order in its vector is the index a command uses,
 * with "*" addressing both. A successful reply ends in an ok line after any data, while a refusal
 * starts with "error: ". Recorder 0 has four channels and recorder 1 has two, so a channel number
 * can be valid on one and not on the other.
 */
#include <gtest/gtest.h>

#include "recordersim/Control.h"

using namespace recordersim;

namespace {

std::shared_ptr<MediaLibrary> SmallMedia() {
  MediaSettings s;
  s.gopFrames = 5;
  s.loopFrames = 5;
  s.workers = 1;
  return std::make_shared<MediaLibrary>(s);
}

RecorderConfig Config(int channels) {
  RecorderConfig cfg;
  cfg.channels = channels;
  cfg.mainStream = {64, 36};
  cfg.subStream = {32, 18};
  cfg.now = 1765000000;
  return cfg;
}

// The size check comes first because size() - 3 would wrap round for a shorter reply and make
// compare throw.
bool EndsOk(const std::string& reply) { return reply.size() >= 3 && reply.compare(reply.size() - 3, 3, "ok\n") == 0; }

}  // namespace

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto media = SmallMedia();
    a = std::make_unique<SimRecorder>(Config(4), media);
    b = std::make_unique<SimRecorder>(Config(2), media);
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    control = std::make_unique<ControlInterpreter>(std::vector<SimRecorder*>{a.get(), b.get()});
  }
  // The interpreter gets raw pointers to these recorders. Members are destroyed in reverse order,
  // so control, declared last, goes before the recorders it points to.
  std::unique_ptr<SimRecorder> a, b;
  std::unique_ptr<ControlInterpreter> control;
};

TEST_F(ControlTest, ListAndStatusDescribeEachRecorder) {
  const std::string list = control->Execute("list");
  ASSERT_TRUE(EndsOk(list)) << list;
  EXPECT_NE(list.find("0 127.0.0.1:" + std::to_string(a->Port()) + " channels=4 fingerprint=" +
                      a->CertificateFingerprint()),
            std::string::npos)
      << list;
  EXPECT_NE(list.find("1 127.0.0.1:" + std::to_string(b->Port()) + " channels=2"), std::string::npos);
  const std::string status = control->Execute("status *");
  EXPECT_TRUE(EndsOk(status));
  EXPECT_NE(status.find("open=0 total=0 logins=0"), std::string::npos) << status;
  EXPECT_NE(control->Execute("help").find("connect-delay"), std::string::npos);
  EXPECT_EQ(control->Execute("   "), "ok\n");
}

TEST_F(ControlTest, PresetsPositionsAndPtzLog) {
  EXPECT_EQ(control->Execute("preset 0 2 40 3 -2"), "ok\n");
  EXPECT_EQ(a->Presets(2), (std::vector<int>{1, 2, 3, 40}));
  EXPECT_EQ(control->Execute("presets 0 2"), "1 2 3 40\nok\n");
  // Storing preset 40 at 3 -2 does not move the camera, so the position is still 0 0.
  EXPECT_EQ(control->Execute("position 0 2"), "0 0\nok\n");
  // Without a position the current one is stored, on every recorder with "*".
  EXPECT_EQ(control->Execute("preset * 1 41"), "ok\n");
  EXPECT_EQ(b->Presets(1).back(), 41);
  EXPECT_EQ(control->Execute("ptz-log 0"), "ok\n");
  EXPECT_EQ(control->Execute("ptz-clear *"), "ok\n");
}

TEST_F(ControlTest, FaultSwitchesReachTheRecorder) {
  const std::string before = a->CertificateFingerprint();
  const std::string reply = control->Execute("new-cert 0");
  ASSERT_TRUE(EndsOk(reply));
  EXPECT_NE(a->CertificateFingerprint(), before);
  EXPECT_EQ(reply, "fingerprint=" + a->CertificateFingerprint() + "\nok\n");
  for (const char* line : {"refuse-login 0 on", "refuse-login 0 off", "connect-delay 1 250", "stall * on",
                           "stall * off", "drop *", "malformed 0", "malformed 1 length", "malformed 0 version",
                           "device-error 0 fan failure", "stream-error * disk", "end-playback 0",
                           "event 0 motion 3 on", "event 1 videoloss 1 off", "event * record 0 on"}) {
    EXPECT_EQ(control->Execute(line), "ok\n") << line;
  }
  // Fired events show in the log list (after the recorder thread has handled them).
  ASSERT_TRUE(a->WaitFor(
      [&] {
        const auto logs = a->Recording().Logs();
        // The size test keeps size() - 2 from wrapping while the log is short. The videoloss event
        // went to recorder 1, so here the motion start is directly followed by the record start.
        return logs.size() >= 2 && logs[logs.size() - 2].type == kLogMotionStart && logs.back().type == kLogRecordStart;
      },
      std::chrono::seconds(10)));
  bool shutdown = false;
  EXPECT_EQ(control->Execute("shutdown", &shutdown), "ok\n");
  EXPECT_TRUE(shutdown);
}

TEST_F(ControlTest, BadCommandsAreRefusedWithAReason) {
  // Indexes and channels are tried just past their end, such as recorder 2 of 0..1. "event *
  // motion 2 on" would suit recorder 0 alone, yet the whole command must fail. The last two
  // entries carry bytes that are not valid UTF-8.
  const char* bad[] = {
      "frobnicate 0",        "status",          "status 2",           "status -1",          "status x",
      "stall 0 maybe",       "stall 0",         "connect-delay 0 -5", "connect-delay 0 9e9", "malformed 0 odd",
      "event 0 fire 1 on",   "event 0 motion 4 on" /* recorder 0 has channels 0..3 */,
      "event * motion 2 on" /* recorder 1 has two */, "event 0 motion 1 perhaps", "preset 0 1 70000",
      "preset 0 1 1 9 0",    "position 0 64",   "presets 1 2",        "drop 0 now",
      "device-error 0",      "end-playback 0 1",  "device-error 0 fan \xFF",  "stream-error * \xC3(",
  };
  for (const char* line : bad) {
    const std::string reply = control->Execute(line);
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
  }
  EXPECT_EQ(control->Execute(std::string(2000, 'a')), "error: line too long\n");
  // Nothing was changed by the refused commands.
  EXPECT_EQ(a->Presets(1), (std::vector<int>{1, 2, 3}));
}
