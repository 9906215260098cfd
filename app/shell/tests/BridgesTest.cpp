// The list bridges: every report reaches the plug-in's slot with its values, texts as UTF-16;
// the log pane gets only log entries and the recorded pane only time ranges, although both
// bridges sit in the same data listener lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/Bridges.h"

namespace {

// One recorded call in a shape shared by every slot. The recorders fill it by position, so the
// order of the members matters: the three texts come before port, value and channel, then the two
// times and the flag. What a slot does not carry keeps its default.
struct Forwarded {
  std::string slot;
  GUID device{};
  std::u16string address, alias, text;
  int port = 0, value = 0, channel = 0;
  double time = 0, end = 0;
  bool flag = false;
};

// Records every report slot of a list plug-in's interface.
template <class Operate>
class RecordingListPane : public Operate {
 public:
  // The set-up calls are not reports; they leave no entry, so the indexes into calls count reports
  // alone.
  void Reload() override {}
  void SetProfileCallbacks(PFN_Profile_ReadString, PFN_Profile_WriteString) override {}
  void SetViewerCallbacks(PFN_Viewer_CanOpen, PFN_Viewer_Open) override {}
  void SetDataListCallback(PFN_DataList_Request) override {}
  void OnDeviceOperate(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias) override {
    // Copying the texts into strings here matters: the pointers belong to the caller and need not
    // outlive the call.
    calls.push_back({"operate", *device, address, alias, u"", port, op});
  }
  void OnDeviceChannelOperate(int op, const GUID* device, const char16_t* address, int port, const char16_t* alias,
                              int channel, const char16_t* channelAlias) override {
    // The channel's alias goes into text, because alias already holds the device's.
    calls.push_back({"channel", *device, address, alias, channelAlias, port, op, channel});
  }
  void OnDeviceConnectionOperate(int state, const GUID* device, const char16_t* address, int port,
                                 const char16_t* alias) override {
    calls.push_back({"connection", *device, address, alias, u"", port, state});
  }
  void OnDeviceDataError(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                         const char16_t* text) override {
    // No number comes with an error, so value stays 0 and the message is in text.
    calls.push_back({"error", *device, address, alias, text, port});
  }
  void OnDeviceDataStatus(const GUID* device, const char16_t* address, int port, const char16_t* alias,
                          int status) override {
    calls.push_back({"status", *device, address, alias, u"", port, status});
  }
  std::vector<Forwarded> calls;
};

// Adds the one slot that the log interface has beyond the shared ones. The entry's type is kept in
// value, its playable mark in flag and its time as the raw day number.
class RecordingLogPane : public RecordingListPane<IJRX_LogsOperate> {
 public:
  void OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) override {
    calls.push_back({"log", *device, u"", u"", u"", 0, type, channel, time.m_dt, 0, playable});
  }
};

// The counterpart for time ranges: begin goes into time and end into end, with zeros in between to
// reach those positions.
class RecordingRecordedPane : public RecordingListPane<IRTV_RecordedOperate> {
 public:
  void OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) override {
    calls.push_back({"range", *device, u"", u"", u"", 0, 0, 0, begin.m_dt, end.m_dt});
  }
};

constexpr GUID kDevice = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Every report a list bridge takes, as the device service makes them.
template <class Bridge>
void ReportEverything(Bridge& bridge) {
  // The alias ends in the two UTF-8 bytes C3 A9, which must arrive as the single UTF-16 unit 00E9.
  // Widening byte by byte would give two characters and fail the comparison below.
  bridge.OnDeviceOperate(OPERATE_ADD, &kDevice, "10.0.0.5", 7000, "Gate \xc3\xa9");
  bridge.OnDeviceChannelOperate(OPERATE_CHANNEL_ADD, &kDevice, "10.0.0.5", 7000, "Gate", 3, "Door");
  bridge.OnDeviceConnectionOperate(2, &kDevice, "10.0.0.5", 7000, "Gate");
  bridge.OnDeviceDataError(&kDevice, "10.0.0.5", 7000, "Gate", "refused");
  bridge.OnDeviceDataStatus(&kDevice, "10.0.0.5", 7000, "Gate", 5);
  // Both this and the next report are made to either bridge; each bridge has to drop the one its
  // pane has no slot for.
  bridge.OnDeviceLogData(&kDevice, COleDateTime(45000.25), 12, 2, true);
  bridge.OnDeviceRecordedData(&kDevice, COleDateTime(45000.5), COleDateTime(45000.75));
}

// Reduces the calls to their slot names, so one comparison covers order, repeats and absences.
template <class Pane>
std::vector<std::string> Slots(const Pane& pane) {
  std::vector<std::string> out;
  for (const Forwarded& call : pane.calls) out.push_back(call.slot);
  return out;
}

TEST(ListBridges, TheLogPaneGetsLogEntriesAndTheRecordedPaneTimeRangesOnly) {
  RecordingLogPane logs;
  CJournex_Operate logBridge;
  logBridge.m_operate = &logs;
  ReportEverything(logBridge);
  // Seven reports went in and six came out: the time range is missing here, the log entry in the
  // other list.
  EXPECT_EQ(Slots(logs), (std::vector<std::string>{"operate", "channel", "connection", "error", "status", "log"}));

  RecordingRecordedPane recorded;
  CRetrova_Operate recordedBridge;
  recordedBridge.m_operate = &recorded;
  ReportEverything(recordedBridge);
  EXPECT_EQ(Slots(recorded),
            (std::vector<std::string>{"operate", "channel", "connection", "error", "status", "range"}));

  // The values pass unchanged, the texts as UTF-16.
  for (const auto* calls : {&logs.calls, &recorded.calls}) {
    // Stops the test on a wrong count, as the fixed indexes below would otherwise read past the
    // end.
    ASSERT_EQ(calls->size(), 6u);
    const Forwarded& added = (*calls)[0];
    EXPECT_EQ(added.device, kDevice);
    EXPECT_EQ(added.address, u"10.0.0.5");
    EXPECT_EQ(added.port, 7000);
    EXPECT_EQ(added.alias, u"Gate \u00e9");
    EXPECT_EQ(added.value, OPERATE_ADD);
    EXPECT_EQ((*calls)[1].value, OPERATE_CHANNEL_ADD);
    EXPECT_EQ((*calls)[1].channel, 3);
    EXPECT_EQ((*calls)[1].text, u"Door");
    EXPECT_EQ((*calls)[2].value, 2);
    EXPECT_EQ((*calls)[3].text, u"refused");
    EXPECT_EQ((*calls)[4].value, 5);
  }
  // Index 5 is the sixth call, the one in which the two panes differ.
  const Forwarded& entry = logs.calls[5];
  EXPECT_EQ(entry.device, kDevice);
  // Quarters of a day are exact in binary, so the times can be compared without rounding concerns.
  EXPECT_DOUBLE_EQ(entry.time, 45000.25);
  EXPECT_EQ(entry.value, 12);
  EXPECT_EQ(entry.channel, 2);
  EXPECT_TRUE(entry.flag);
  const Forwarded& range = recorded.calls[5];
  EXPECT_EQ(range.device, kDevice);
  EXPECT_DOUBLE_EQ(range.time, 45000.5);
  EXPECT_DOUBLE_EQ(range.end, 45000.75);

  // Without an interface (a plug-in not in the build) every report goes nowhere.
  CJournex_Operate noLogs;
  // No pane is attached to these two bridges, so there is nothing to compare: the test passes if
  // the reports return.
  CRetrova_Operate noRanges;
  ReportEverything(noLogs);
  ReportEverything(noRanges);
}

}  // namespace
