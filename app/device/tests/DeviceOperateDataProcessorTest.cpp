/*
 * Checks a queue that hands label operations to a target and passes some outcomes back to a
 * window. A push stores a record, and either the thread begun by StartThread or a direct
 * ProcessOperations call takes records out and calls the target. A successful channel addition or
 * deletion may leave a result, which is announced by a post to the window and collected with
 * PopResult. FakeTarget and ResultWindow keep what reached them under a mutex, so a test can read
 * it while a worker runs. Tests that need exact counts at a given moment call ProcessOperations
 * themselves; the threaded ones wait on condition variables and stop the processor before its
 * target is destroyed.
 */
#include "device/DeviceOperateDataProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "device/DeviceLists.h"
#include "device/LabelRegistry.h"
#include "interfaces/DeviceOperate.h"

namespace {

// Upper bound for the waits that are expected to succeed. They return as soon as their condition
// holds, so the full 20 seconds is spent only when a test is failing.
constexpr auto kWait = std::chrono::seconds(20);

// Builds a distinct GUID from a small number by filling only the first field; G(0) would equal
// GUID_NULL.
GUID G(uint32_t n) { return GUID{n, 0, 0, {}}; }

// Records the operations it is asked to run; an operation may be held until released.
class FakeTarget : public ILabelOperationTarget {
 public:
  // One recorded operation. Fields an operation does not take hold -1 for position and channel, 0
  // for flag and extra, and an empty name or null GUID. For "modify" the name holds the previous
  // alias. The device GUID is not recorded.
  struct Call {
    std::string what;
    GUID label;
    std::string name;
    int position, channel, flag, extra;
    std::thread::id thread;
  };

  // Returned by every operation. Setting it to false makes the target record the call but report
  // failure.
  bool answer = true;
  // Reported back by AddLabelChannel whatever position was requested, so a test can tell the used
  // position from the requested one.
  int positionToUse = 3;

  bool CreateLabel(const std::string& name, int flag) override { return Record({"create", {}, name, -1, -1, flag, 0, {}}); }
  bool RenameLabel(const GUID* label, const std::string& name, int flag) override {
    return Record({"rename", *label, name, -1, -1, flag, 0, {}});
  }
  bool DeleteLabels(const GUID* label, int flag) override { return Record({"delete", *label, "", -1, -1, flag, 0, {}}); }
  bool AddLabelChannel(const GUID* label, const GUID*, int channel, int position, int flag, int extra,
                       int* positionUsed) override {
    const bool ok = Record({"add-channel", *label, "", position, channel, flag, extra, {}});
    // The out parameter is written only on success, and callers may pass null for it.
    if (ok && positionUsed != nullptr) *positionUsed = positionToUse;
    return ok;
  }
  bool ModifyLabel(const GUID* label, const GUID*, int channel, const std::string& previousAlias) override {
    return Record({"modify", *label, previousAlias, -1, channel, 0, 0, {}});
  }
  bool DeleteLabelChannels(const GUID* label, int position, int flag) override {
    return Record({"delete-channels", *label, "", position, -1, flag, 0, {}});
  }

  // The next operation waits in the target until Release.
  void HoldNext() {
    std::lock_guard lock(m_mutex);
    m_hold = true;
  }
  void Release() {
    {
      std::lock_guard lock(m_mutex);
      m_hold = false;
    }
    m_cond.notify_all();
  }
  // Counts calls that have been recorded, not finished: Record stores the call before it returns,
  // so the last operation may still be running when this wakes.
  bool WaitForCalls(size_t n) {
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, kWait, [&] { return m_calls.size() >= n; });
  }
  // Returns once an operation is blocked inside Record. After that the test knows the worker has
  // taken the record from the queue and cannot complete it until Release.
  bool WaitUntilHeld() {
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, kWait, [&] { return m_holding; });
  }
  // Returns a copy made under the lock, so the caller can walk it while the worker goes on adding
  // calls.
  std::vector<Call> Calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }

 private:
  // Common end of all the operations: stores the call, wakes waiting tests, then blocks while a
  // hold is set. It runs on whichever thread processes the queue, so a hold stalls that thread.
  bool Record(Call call) {
    call.thread = std::this_thread::get_id();
    std::unique_lock lock(m_mutex);
    m_calls.push_back(call);
    m_holding = m_hold;
    // WaitForCalls and WaitUntilHeld share this condition variable with the held operation, so all
    // waiters are woken and each tests its own predicate.
    m_cond.notify_all();
    // The wait gives up the mutex, which lets the test read Calls or call Release while the
    // operation is held. With no hold set it passes straight through.
    m_cond.wait(lock, [&] { return !m_hold; });
    m_holding = false;
    return answer;
  }
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::vector<Call> m_calls;
  bool m_hold = false;
  bool m_holding = false;
};

class ResultWindow : public IDeviceOperateResultTarget {
 public:
  void PostOperateResult(unsigned message, int kind, int opcode) override {
    std::lock_guard lock(m_mutex);
    posts.push_back({static_cast<int>(message), kind, opcode});
  }
  std::vector<std::array<int, 3>> Posts() {
    std::lock_guard lock(m_mutex);
    return posts;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::array<int, 3>> posts;
};

}  // namespace

// Five fields are given other values first, so Reset has to overwrite them. Both positions and the
// channel go to -1, while the opcode, category and extra value go to 0.
TEST(DeviceOperateData, ResetGivesEveryDefault) {
  CDeviceOperateData d;
  d.m_inUse = 1;
  d.m_category = 5;
  d.m_name = "x";
  d.m_position = 3;
  d.m_labelGuid = G(1);
  d.Reset();
  EXPECT_EQ(d.m_inUse, 0);
  EXPECT_EQ(d.m_category, 0);
  EXPECT_EQ(d.m_opcode, 0);
  EXPECT_EQ(d.m_paneWindow, nullptr);
  EXPECT_EQ(d.m_labelGuid, GUID_NULL);
  EXPECT_TRUE(d.m_name.empty());
  EXPECT_EQ(d.m_position, -1);
  EXPECT_EQ(d.m_secondPosition, -1);
  EXPECT_EQ(d.m_channel, -1);
  EXPECT_EQ(d.m_extra, 0);
}

// Pushes nine operations to a running worker and checks their order, arguments and thread. Each
// push returns the category of its record. A null name must reach the target as an empty string,
// as calls[1] shows.
TEST(DeviceOperateDataProcessor, OperationsRunInPushOrderOnTheLabelThread) {
  FakeTarget target;
  CDeviceOperateDataProcessor processor(&target);
  processor.StartThread();
  EXPECT_EQ(processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "one", 2), OPERATE_CATEGORY_LABEL);
  processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, nullptr, 0);
  processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "three", 0);
  const GUID label = G(4);
  processor.PushLabelOperate(OPERATE_MODIFY, nullptr, 0, &label, "renamed", 1);
  processor.PushLabelOperate(OPERATE_DELETE, nullptr, 0, &label, nullptr, 0);
  processor.PushLabelOperate(OPERATE_DELETE_ALL, nullptr, 0, &GUID_NULL, nullptr, 1);
  EXPECT_EQ(processor.PushLabelChannelOperate(OPERATE_CHANNEL_MODIFY, nullptr, 0, &label, -1, &label, 2, "old", 0, 0),
            OPERATE_CATEGORY_LABEL_CHANNEL);
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_DELETE, nullptr, 0, &label, 5, &GUID_NULL, -1, nullptr, 3, 0);
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_DELETE_ALL, nullptr, 0, &label, 7, &GUID_NULL, -1, nullptr, 0, 0);
  ASSERT_TRUE(target.WaitForCalls(9));
  // Stop waits for an operation under way, so the ninth one has fully finished before the queue
  // count is checked.
  processor.Stop();

  const auto calls = target.Calls();
  ASSERT_EQ(calls.size(), 9u);
  const std::vector<std::string> expected = {"create", "create", "create", "rename", "delete",
                                             "delete", "modify", "delete-channels", "delete-channels"};
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].what, expected[i]) << i;
    EXPECT_NE(calls[i].thread, std::this_thread::get_id());
    EXPECT_EQ(calls[i].thread, calls[0].thread);
  }
  EXPECT_EQ(calls[0].name, "one");
  EXPECT_EQ(calls[0].flag, 2);
  EXPECT_EQ(calls[1].name, "");
  EXPECT_EQ(calls[3].label, label);
  EXPECT_EQ(calls[3].name, "renamed");
  EXPECT_EQ(calls[5].label, GUID_NULL);
  EXPECT_EQ(calls[6].name, "old");
  EXPECT_EQ(calls[6].channel, 2);
  EXPECT_EQ(calls[7].position, 5);
  EXPECT_EQ(calls[7].flag, 3);
  EXPECT_EQ(calls[8].position, -1);  // delete-all ignores the position
  EXPECT_EQ(processor.GetQueuedCount(), 0);
}

// A result needs a result window, a nonzero pane kind, a successful operation and an opcode that
// reports. Each stage below removes or supplies one of these. No thread is started, so each
// ProcessOperations call has run the pushed records by the time it returns.
TEST(DeviceOperateDataProcessor, ChannelResultsGoToTheMainWindowOnlyWhenAPaneAsked) {
  FakeTarget target;
  ResultWindow window;
  CDeviceOperateDataProcessor processor(&target);
  const GUID label = G(1), device = G(2);
  int pane = 0;

  // No result window: nothing queued.
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_ADD, &pane, 4, &label, 40, &device, 1, nullptr, 2, 9);
  processor.ProcessOperations();
  EXPECT_EQ(processor.GetResultCount(), 0);

  processor.SetResultWindow(&window, 0x8005);
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_ADD, &pane, 0, &label, 40, &device, 1, nullptr, 2, 9);
  processor.ProcessOperations();
  EXPECT_EQ(processor.GetResultCount(), 0);  // pane kind 0
  EXPECT_TRUE(window.Posts().empty());

  processor.PushLabelChannelOperate(OPERATE_CHANNEL_ADD, &pane, 4, &label, 40, &device, 1, "p", 2, 9);
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_DELETE, &pane, 4, &label, 6, &device, 1, nullptr, 0, 0);
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_MODIFY, &pane, 4, &label, 6, &device, 1, "x", 0, 0);
  processor.ProcessOperations();
  const auto posts = window.Posts();
  ASSERT_EQ(posts.size(), 2u);  // a modification produces no result
  // The middle value is not the pane kind: it is 5 here with pane kind 4, and also 5 in
  // MoveResults with pane kind 3.
  EXPECT_EQ(posts[0], (std::array<int, 3>{0x8005, 5, OPERATE_CHANNEL_ADD}));
  EXPECT_EQ(posts[1], (std::array<int, 3>{0x8005, 5, OPERATE_CHANNEL_DELETE}));

  CDeviceOperateData out;
  // PopResult returns how many results remain after the pop: two were waiting, so it gives 1 and
  // then 0. An empty queue also gives 0, so the return value alone does not tell the last result
  // from none; the reset record, with category 0, does.
  EXPECT_EQ(processor.PopResult(out), 1);
  EXPECT_EQ(out.m_opcode, OPERATE_CHANNEL_ADD);
  EXPECT_EQ(out.m_category, OPERATE_CATEGORY_LABEL_CHANNEL);
  EXPECT_EQ(out.m_position, 3);  // the position the registry used, not the one asked for
  EXPECT_EQ(out.m_paneWindow, &pane);
  EXPECT_EQ(out.m_paneKind, 4);
  EXPECT_EQ(out.m_labelGuid, label);
  EXPECT_EQ(out.m_deviceGuid, device);
  EXPECT_EQ(out.m_previousAlias, "p");
  EXPECT_EQ(out.m_extra, 9);
  EXPECT_EQ(processor.PopResult(out), 0);
  EXPECT_EQ(out.m_opcode, OPERATE_CHANNEL_DELETE);
  // A deletion has no position reported back, so its result keeps the 6 that was pushed.
  EXPECT_EQ(out.m_position, 6);

  // Empty: the record is reset.
  EXPECT_EQ(processor.PopResult(out), 0);
  EXPECT_EQ(out.m_category, 0);
  EXPECT_EQ(out.m_position, -1);

  // A failed operation produces no result.
  target.answer = false;
  processor.PushLabelChannelOperate(OPERATE_CHANNEL_DELETE_ALL, &pane, 4, &label, -1, &device, -1, nullptr, 0, 0);
  processor.ProcessOperations();
  EXPECT_EQ(processor.GetResultCount(), 0);
  EXPECT_EQ(window.Posts().size(), 2u);
}

// PostResult queues a swap result directly, with no operation and no target involved. It returns
// false and queues nothing unless both a window and a nonzero pane kind are present. The two
// positions, 1 and 2, arrive in m_position and m_secondPosition.
TEST(DeviceOperateDataProcessor, MoveResults) {
  CDeviceOperateDataProcessor processor;
  ResultWindow window;
  int pane = 0;
  EXPECT_FALSE(processor.PostResult(&pane, 3, 1, 2));  // no window yet
  processor.SetResultWindow(&window, 77);
  EXPECT_FALSE(processor.PostResult(&pane, 0, 1, 2));  // no pane kind
  EXPECT_EQ(processor.GetResultCount(), 0);
  EXPECT_TRUE(processor.PostResult(&pane, 3, 1, 2));
  ASSERT_EQ(window.Posts().size(), 1u);
  EXPECT_EQ(window.Posts()[0], (std::array<int, 3>{77, 5, OPERATE_CHANNEL_SWAP}));
  CDeviceOperateData out;
  EXPECT_EQ(processor.PopResult(out), 0);
  EXPECT_EQ(out.m_opcode, OPERATE_CHANNEL_SWAP);
  EXPECT_EQ(out.m_position, 1);
  EXPECT_EQ(out.m_secondPosition, 2);
  EXPECT_EQ(out.m_inUse, 1);
}

// GetQueueSize counts records in use and free ones together, while GetQueuedCount counts only
// those waiting to run. After ten pushes both are 10; once processed, the size stays 10 and the
// count falls to 0.
TEST(DeviceOperateDataProcessor, RecordsAreReusedAndUnknownOpcodesDropped) {
  FakeTarget target;
  CDeviceOperateDataProcessor processor(&target);
  for (int i = 0; i < 10; ++i) processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "n", 0);
  EXPECT_EQ(processor.GetQueueSize(), 10);
  EXPECT_EQ(processor.GetQueuedCount(), 10);
  processor.ProcessOperations();
  EXPECT_EQ(target.Calls().size(), 10u);
  EXPECT_EQ(processor.GetQueueSize(), 10);  // ten free records kept
  EXPECT_EQ(processor.GetQueuedCount(), 0);
  processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "n", 0);
  EXPECT_EQ(processor.GetQueueSize(), 10);  // reused, not grown

  processor.PushLabelOperate(OPERATE_CHANNEL_ADD, nullptr, 0, nullptr, nullptr, 0);  // not a label opcode
  processor.PushLabelChannelOperate(OPERATE_ADD, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, 0);
  processor.ProcessOperations();
  // Ten calls from the first batch plus the one valid push after it make 11. The two pushes whose
  // opcode belongs to the other category never reach the target, yet they do leave the queue.
  EXPECT_EQ(target.Calls().size(), 11u);
  EXPECT_EQ(processor.GetQueuedCount(), 0);
}

TEST(DeviceOperateDataProcessor, StopLetsTheRunningOperationFinishAndRunsNoMore) {
  FakeTarget target;
  // Held by pointer so that the processor can be destroyed at a chosen point, with the target
  // still alive to show that destruction ran nothing more.
  auto processor = std::make_unique<CDeviceOperateDataProcessor>(&target);
  processor->StartThread();
  target.HoldNext();
  processor->PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "running", 0);
  // Without this wait, Stop could arrive before the worker had taken the first record, and there
  // would be no running operation to wait for.
  ASSERT_TRUE(target.WaitUntilHeld());
  processor->PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "waiting", 0);

  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
  // Stop blocks while the target is held, so it needs a thread of its own; called from the test
  // thread it would keep Release from being reached.
  std::thread stopper([&] {
    processor->Stop();
    std::lock_guard lock(m);
    stopped = true;
    cv.notify_all();
  });
  {
    // Stop waits for the operation under way.
    std::unique_lock lock(m);
    // The wait is meant to time out: the operation is still held, so Stop must not have returned
    // within these 50 milliseconds.
    EXPECT_FALSE(cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopped; }));
  }
  target.Release();
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, kWait, [&] { return stopped; }));
  }
  stopper.join();
  const auto calls = target.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "running");
  EXPECT_EQ(processor->GetQueuedCount(), 1);  // left unrun
  processor->Stop();                           // again: nothing to do
  processor->StartThread();                    // a stopped queue stays stopped
  processor.reset();
  EXPECT_EQ(target.Calls().size(), 1u);
}

namespace {
// Counts label additions and lets a test wait for them.
class AddCounter : public ILabelOperateCallback {
 public:
  void OnLabelOperate(int op, const GUID*, int, const char*, int) override {
    std::lock_guard lock(m_mutex);
    // Waiters are notified for other operations too, but only additions raise the count that
    // WaitFor tests.
    if (op == OPERATE_ADD) ++m_adds;
    m_cond.notify_all();
  }
  void OnLabelChannelOperate(int, const GUID*, int, const GUID*, int, int, const char*, int, const char*, int,
                             const char*, const char*, int, int, int) override {}
  bool WaitFor(int n) {
    std::unique_lock lock(m_mutex);
    return m_cond.wait_for(lock, kWait, [&] { return m_adds >= n; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  int m_adds = 0;
};
}  // namespace

// Runs the queue against a real registry and reads the saved file back, so the check covers what
// was stored as well as what was called.
TEST(DeviceOperateDataProcessor, DrivesTheLabelRegistry) {
  std::string dir = (std::filesystem::temp_directory_path() / "orla-labelqueue-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in place, so it needs the string's own writable
  // buffer; afterwards dir holds the real directory name.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/DeviceLists.xml";
  // Declared outside the block because the registry is given a pointer to it and must be destroyed
  // first.
  CDeviceOperateDataProcessor processor;
  {
    CLabelRegistry registry(path, nullptr, nullptr, &processor);
    AddCounter counter;
    registry.LabelReports().Add(&counter);
    processor.SetOperationTarget(&registry);
    processor.StartThread();
    processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "", 2);
    processor.PushLabelOperate(OPERATE_ADD, nullptr, 0, nullptr, "Hall", 0);
    // Both additions must be reported before Stop, since Stop leaves queued operations unrun.
    EXPECT_TRUE(counter.WaitFor(2));
    processor.Stop();  // before the registry goes
    processor.SetOperationTarget(nullptr);
    EXPECT_EQ(registry.GetLabelCount(), 2);
    std::vector<std::unique_ptr<CLabel>> labels;
    ASSERT_EQ(DeviceLists_ReadLabels(path, labels), 2);
    // The first label was pushed with an empty name, and the registry gave it a numbered one.
    EXPECT_EQ(labels[0]->m_alias, "Label 1");
    EXPECT_EQ(labels[1]->m_alias, "Hall");
  }
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, so cleanup trouble does not
  // fail the test.
  std::filesystem::remove_all(dir, ec);
}
