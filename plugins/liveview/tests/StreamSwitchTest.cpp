#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "mosavel/StreamSwitch.h"

namespace {

const GUID kDevA = TestGuid(1);
const GUID kDevB = TestGuid(2);

TEST(StreamSwitch, BeginAndAddRules) {
  CStreamSwitchOperateProcess p;
  EXPECT_EQ(p.BeginStreamSwitch(0, 4, 0, 4, 0), 0);
  EXPECT_EQ(p.GetPendingCount(), 0);

  const int id = p.BeginStreamSwitch(2, 4, 0, 0, -1);
  ASSERT_NE(id, 0);
  // No previous layout: the old page has no cells and takes no entry.
  EXPECT_EQ(p.AddStreamSwitch(id, true, nullptr, &kDevA, &GUID_NULL, 0, 1, 1, -1), nullptr);
  EXPECT_NE(p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 0, 0, 1, -1), nullptr);
  EXPECT_NE(p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 1, 0, 1, -1), nullptr);
  EXPECT_EQ(p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 2, 0, 1, -1), nullptr);  // full
  EXPECT_EQ(p.AddStreamSwitch(id + 1, false, nullptr, &kDevA, &GUID_NULL, 0, 0, 1, -1), nullptr);
  EXPECT_FALSE(p.ExecuteStreamSwitch(id + 1));
  EXPECT_EQ(p.GetPendingCount(), 1);
  EXPECT_FALSE(p.ExecuteStreamSwitch(id));  // no callbacks: discarded all the same
  EXPECT_EQ(p.GetPendingCount(), 0);
}

TEST(StreamSwitch, IdCounterSkipsZeroWhenItWraps) {
  CStreamSwitchOperateProcess p;
  p.SetLastSwitchId(-1);
  EXPECT_EQ(p.BeginStreamSwitch(1, 1, 0, 0, -1), 1);
  p.SetLastSwitchId(INT32_MAX);
  EXPECT_EQ(p.BeginStreamSwitch(1, 1, 0, 0, -1), INT32_MIN);
}

// Old entries before new ones, each list in slot order; the masks read before any change;
// the last new entry of a device decides its profile; a device only on the old page gets -1.
TEST(StreamSwitch, OrderMasksAndProfiles) {
  RecordingHost host;
  CStreamSwitchOperateProcess p;
  p.SetStreamCallbacks(host.Callbacks());
  host.video[{kDevA, GUID_NULL, 0}] = 1;
  const int id = p.BeginStreamSwitch(3, 4, 0, 4, 0);
  p.AddStreamSwitch(id, true, nullptr, &kDevA, &GUID_NULL, 0, 1, 1, -1);
  p.AddStreamSwitch(id, true, nullptr, &kDevB, &GUID_NULL, 3, 1, 1, -1);
  p.AddStreamSwitch(id, true, nullptr, &GUID_NULL, &GUID_NULL, 9, 1, 1, -1);  // cleared cell
  p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 1, 0, 3, 5);
  p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 2, 1, 1, 6);
  EXPECT_TRUE(p.ExecuteStreamSwitch(id));
  EXPECT_EQ(host.log, (std::vector<std::string>{
                          "video -1:0", "video -2:3", "video +1:1", "audio +1:1", "video -1:2",
                          // apply from the last listed device to the first
                          "apply 2 0 0", "profile 2 -1", "apply 1 1 0", "profile 1 6"}));
}

TEST(StreamSwitch, MissingCallbacksSkipWholePasses) {
  RecordingHost host;
  CStreamSwitchOperateProcess p;
  auto cb = host.Callbacks();
  cb.RecordedStream_ChangeAudioRef = nullptr;  // one reference callback missing
  p.SetStreamCallbacks(cb);
  int id = p.BeginStreamSwitch(1, 1, 0, 0, -1);
  p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 0, 0, 1, 2);
  EXPECT_FALSE(p.ExecuteStreamSwitch(id));
  EXPECT_TRUE(host.log.empty());  // nothing listed, so nothing applied either

  cb = host.Callbacks();
  cb.LiveStream_ApplyMasks = nullptr;
  p.SetStreamCallbacks(cb);
  id = p.BeginStreamSwitch(1, 1, 0, 0, -1);
  p.AddStreamSwitch(id, false, nullptr, &kDevA, &GUID_NULL, 0, 0, 1, 2);
  EXPECT_TRUE(p.ExecuteStreamSwitch(id));
  EXPECT_EQ(host.log, (std::vector<std::string>{"video +1:0"}));
}

// refFlags narrow the reference change to some media while the entry still lists its device.
TEST(StreamSwitch, RefFlagsNarrowTheReferenceChange) {
  RecordingHost host;
  CStreamSwitchOperateProcess p;
  p.SetStreamCallbacks(host.Callbacks());
  const GUID stream = TestGuid(9);
  const int id = p.BeginStreamSwitch(2, 1, 0, 0, -1);
  p.AddStreamSwitch(id, false, nullptr, &kDevA, &stream, 4, 0, 3, 1, STREAM_MEDIA_AUDIO);
  p.AddStreamSwitch(id, false, nullptr, &kDevB, &GUID_NULL, 4, 1, 1, 1, 0);
  EXPECT_TRUE(p.ExecuteStreamSwitch(id));
  EXPECT_EQ(host.log, (std::vector<std::string>{"raudio +1/9:4", "apply 2 0 0", "profile 2 1",
                                                "rapply 1/9 0 0", "rprofile 1/9 1"}));
}

}  // namespace
