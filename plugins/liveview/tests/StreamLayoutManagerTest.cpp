#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "RecordingHost.h"
#include "mosavel/StreamLayoutManager.h"

namespace {

const GUID kDevA = TestGuid(1);
const GUID kDevB = TestGuid(2);

CStreamViewerData Cell(const GUID& device, int channel) {
  return CStreamViewerData(device, "10.0.0.1", 5000, channel, 0.0, 0, 0.0, 0, -1, 0);
}

// A pane filled with `count` channels of one device in order, cell k showing channel k.
void FillChannels(CStreamLayoutManager& model, const GUID& device, int count) {
  for (int k = 0; k < count; ++k) ASSERT_TRUE(model.SetCell(k, Cell(device, k)));
}

struct Fixture : ::testing::Test {
  RecordingHost host;
  CStreamSwitchOperateProcess process;
  void SetUp() override { process.SetStreamCallbacks(host.Callbacks()); }
  void Page(CStreamLayoutManager& m, int layout, int start, int profile = -1) {
    m.SetLayout(layout, start);
    m.NotifyStreamSwitch(3, &process, nullptr, false, false, profile);
  }
};

using LayoutModel = Fixture;

TEST(LayoutModelBasics, LayoutForChannelsAndUsedCells) {
  CStreamLayoutManager m;
  EXPECT_EQ(m.GetLayout(), -1);
  m.GetLayoutForChannels(0);  // no layout yet: stays -1
  EXPECT_EQ(m.GetLayout(), -1);
  const int table[][2] = {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {9, 2}, {10, 3}, {16, 3}, {17, 4}, {25, 4}, {26, 5}, {40, 5}};
  for (auto [count, layout] : table) {
    m.GetLayoutForChannels(count);
    EXPECT_EQ(m.GetLayout(), layout) << count;
    EXPECT_EQ(m.GetStartCell(), 0);
  }
  m.SetLayout(3, 16);
  m.SetSoundCell(4);
  m.GetLayoutForChannels(0);
  EXPECT_EQ(m.GetLayout(), 3);
  EXPECT_EQ(m.GetStartCell(), 0);
  EXPECT_EQ(m.GetSoundCell(), -1);

  // Used-cell counts to layouts; only 32 cells exist, so 37 and 50 come from the table rule
  // on CountUsedCells, which cannot pass 32: check the reachable ones.
  CStreamLayoutManager u;
  EXPECT_EQ(u.GetLayoutForUsedCells(), 0);
  const int used[][2] = {{1, 0}, {2, 1}, {4, 1}, {5, 2}, {9, 2}, {10, 3}, {17, 4}, {26, 5}, {32, 5}};
  for (auto [n, layout] : used) {
    for (int k = 0; k < 32; ++k) u.SetCell(k, k < n ? Cell(kDevA, k) : CStreamViewerData());
    EXPECT_EQ(u.GetLayoutForUsedCells(), layout) << n;
  }
  for (int layout = -2; layout <= 9; ++layout) {
    const int expect = layout >= 0 && layout <= 7 ? (layout + 1) * (layout + 1) : 1;
    EXPECT_EQ(CStreamLayoutManager::GetLayoutCellCount(layout), expect);
  }
}

TEST(LayoutModelBasics, PreviousLayoutAndPage) {
  CStreamLayoutManager m;
  m.SetLayout(1, 4);
  m.SetLayout(2, 9);
  EXPECT_EQ(m.GetPreviousLayout(), 1);
  EXPECT_EQ(m.GetLayoutStartCell(1), 4);
  EXPECT_EQ(m.GetLayout(), 2);
  EXPECT_EQ(m.GetStartCell(), 9);
  EXPECT_EQ(m.GetPreviousPage(), 1);

  int first = 0, last = 0;
  m.SetLayout(5, 18);
  EXPECT_EQ(m.GetVisibleRange(&first, &last), 14);
  EXPECT_EQ(first, 18);
  EXPECT_EQ(last, 31);
  CStreamLayoutManager none;
  EXPECT_EQ(none.GetVisibleRange(&first, &last), -1);
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
}

// Layout indexes -1 and 8 have no per-layout slot: switching to or from them must leave
// every other layout's starts and the cell records alone.
TEST(LayoutModelBasics, LayoutOutsideRangeTouchesNoPerLayoutSlot) {
  CStreamLayoutManager m;
  m.SetCell(0, Cell(kDevA, 7));
  m.SetLayout(0, 5);
  m.SetLayout(8, 9);
  EXPECT_EQ(m.GetLayout(), 8);
  EXPECT_EQ(m.GetStartCell(), -1);
  EXPECT_EQ(m.GetLayoutStartCell(8), -1);
  m.SetLayout(2, 0);
  EXPECT_EQ(m.GetPreviousLayout(), 8);
  EXPECT_EQ(m.GetPreviousPage(), 0);
  EXPECT_EQ(m.GetLayoutStartCell(0), 5);
  m.SetLayout(-1, 3);
  m.SetLayout(0, 6);
  EXPECT_EQ(m.GetLayoutStartCell(2), 0);
  EXPECT_EQ(m.GetLayoutStartCell(0), 6);
  CStreamViewerData c;
  ASSERT_TRUE(m.GetCell(0, &c));
  EXPECT_EQ(c.m_channel, 7);
  EXPECT_EQ(c.m_identity.m_id, 0);
  EXPECT_EQ(c.m_identity.m_address, "10.0.0.1");
}

TEST(LayoutModelBasics, CellRecordsAndLookups) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 4);
  ASSERT_TRUE(m.ClearCell(3));
  EXPECT_EQ(m.CountUsedCells(), 4);
  EXPECT_EQ(m.CountDeviceCells(&kDevA), 3);
  EXPECT_TRUE(m.IsCellDeviceEmpty(3));
  EXPECT_FALSE(m.IsCellDeviceEmpty(40));
  CStreamViewerData cleared;
  m.GetCell(3, &cleared);
  EXPECT_EQ(cleared.m_begin.GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(cleared.m_channel, -1);

  // A cell without device GUID is found by exact address and a non-zero port.
  m.SetCell(5, Cell(GUID_NULL, 2));
  int cells[32];
  EXPECT_EQ(m.FindChannelCells(nullptr, "10.0.0.1", 5000, 2, cells, false), 1);
  EXPECT_EQ(cells[0], 5);
  EXPECT_EQ(m.FindChannelCells(nullptr, "10.0.0.1", 0, 2, cells, false), 0);
  EXPECT_EQ(m.FindChannelCells(nullptr, "", 5000, 2, cells, false), 0);
  EXPECT_EQ(m.FindChannelCells(nullptr, "10.0.0.10", 5000, 2, cells, false), 0);
  m.SetCell(9, Cell(kDevA, 2));
  EXPECT_EQ(m.FindChannelCells(&kDevA, nullptr, 0, 2, cells, false), 2);
  EXPECT_EQ(cells[0], 2);
  EXPECT_EQ(cells[1], 9);
  EXPECT_EQ(m.FindChannelCells(&kDevA, nullptr, 0, -1, nullptr, false), 0);

  std::vector<int> found;
  EXPECT_EQ(m.FindDeviceCells(found, &kDevA, 2), 2);
  EXPECT_EQ(m.FindDeviceCells(found, &GUID_NULL, -1), 32);
  std::vector<GUID> devices;
  std::vector<int> channels;
  EXPECT_EQ(m.CollectDeviceChannels(devices, channels), 4);
  EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 2}));

  std::vector<CStreamViewerData> copies;
  EXPECT_EQ(m.CopyUsedCells(copies), 6);
  std::vector<const CStreamViewerData*> list{&copies[1], nullptr, &copies[0]};
  EXPECT_EQ(m.SetCellsFromList(list), 2);
  EXPECT_EQ(m.CountUsedCells(), 2);
  EXPECT_EQ(m.GetCellChannel(0), 1);
  EXPECT_EQ(m.GetCellChannel(1), -1);
  EXPECT_EQ(m.GetCellChannel(2), 0);
  EXPECT_EQ(m.GetCellChannel(-1), -1);
  EXPECT_EQ(m.GetCellPlaybackFlag(99), 0);

  CStreamViewerData single;
  EXPECT_FALSE(m.GetSingleCellRecord(&single));
  m.SetLayout(0, 2);
  ASSERT_TRUE(m.GetSingleCellRecord(&single));
  EXPECT_EQ(single.m_channel, 0);
}

TEST(LayoutModelBasics, SwapAndBounds) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 4);
  EXPECT_FALSE(m.SwapCells(0, 40));
  EXPECT_FALSE(m.SwapCells(-1, 2));
  EXPECT_FALSE(m.SetCell(32, Cell(kDevA, 1)));
  EXPECT_FALSE(m.ClearCell(-1));
  EXPECT_EQ(m.GetCellChannel(0), 0);
  EXPECT_TRUE(m.SwapCells(3, 3));
  EXPECT_EQ(m.GetCellChannel(3), 3);
  EXPECT_TRUE(m.SwapCells(0, 3));
  EXPECT_EQ(m.GetCellChannel(0), 3);
  EXPECT_EQ(m.GetCellChannel(3), 0);
  EXPECT_TRUE(m.SwapCells(3, 0));
  EXPECT_EQ(m.GetCellChannel(0), 0);
  EXPECT_EQ(m.GetCellChannel(3), 3);
}

// Every page of every layout over 32 cells: the visible range, and after each page change the
// device streams exactly the visible cells, each with one reference.
TEST_F(LayoutModel, EveryPageOfEveryLayoutStreamsExactlyTheVisibleCells) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 32);
  for (int layout = 0; layout <= 7; ++layout) {
    const int n = CStreamLayoutManager::GetLayoutCellCount(layout);
    for (int start = 0; start < 32; start += n) {
      SCOPED_TRACE(testing::Message() << "layout " << layout << " start " << start);
      Page(m, layout, start);
      int first = 0, last = 0;
      const int count = m.GetVisibleRange(&first, &last);
      EXPECT_EQ(first, start);
      EXPECT_EQ(last, std::min(start + n - 1, 31));
      EXPECT_EQ(count, last - first + 1);
      for (int k = 0; k < 32; ++k) {
        const bool visible = k >= first && k <= last;
        EXPECT_EQ(host.Video(kDevA, k), visible ? 1 : 0) << k;
        EXPECT_EQ(m.GetHeldReference(k).media, visible ? STREAM_MEDIA_VIDEO : 0) << k;
        EXPECT_EQ(host.Audio(kDevA, k), 0);
      }
    }
  }
  EXPECT_EQ(process.GetPendingCount(), 0);
}

// Paging layout 1 from cells 0..3 to 4..7: exactly the four old channels released, the four
// new ones added, masks and profile applied once for the device.
TEST_F(LayoutModel, PageChangeTurnsIntoExactlyTheReferencesAddedAndReleased) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 8);
  Page(m, 1, 0);
  EXPECT_EQ(host.Calls("video"),
            (std::vector<std::string>{"video +1:3", "video +1:2", "video +1:1", "video +1:0"}));
  host.log.clear();
  Page(m, 1, 4, 2);
  EXPECT_EQ(host.Calls("video"), (std::vector<std::string>{"video -1:3", "video -1:2", "video -1:1",
                                                           "video -1:0", "video +1:7", "video +1:6",
                                                           "video +1:5", "video +1:4"}));
  EXPECT_EQ(host.Calls("apply"), (std::vector<std::string>{"apply 1 15 0"}));  // masks before
  EXPECT_EQ(host.Calls("profile"), (std::vector<std::string>{"profile 1 2"}));
  EXPECT_TRUE(host.Calls("audio").empty());

  // The same page again changes no reference, but masks and profile are applied again.
  host.log.clear();
  Page(m, 1, 4, 1);
  EXPECT_TRUE(host.Calls("video").empty());
  EXPECT_EQ(host.Calls("apply"), (std::vector<std::string>{"apply 1 240 0"}));
  EXPECT_EQ(host.Calls("profile"), (std::vector<std::string>{"profile 1 1"}));
}

// Closing a pane gives up what its cells hold whatever its layouts are.
TEST_F(LayoutModel, ReleaseAllReferencesReleasesWhateverTheLayoutIs) {
  struct Case {
    const char* name;
    int previous;  // layout before the current one (-1: none)
    int current;   // 8 or -1: no real layout
  };
  const Case cases[] = {{"layout 8 after none", -1, 8}, {"none after layout 8", 8, -1}, {"8 after 8", 8, 8}};
  for (const Case& c : cases) {
    RecordingHost h;
    CStreamSwitchOperateProcess p;
    p.SetStreamCallbacks(h.Callbacks());
    CStreamLayoutManager m;
    FillChannels(m, kDevA, 4);
    for (int k = 0; k < 4; ++k) {
      h.video[RecordingHost::Key{kDevA, GUID_NULL, k}] = 1;  // a stream start took them
      ASSERT_TRUE(m.NoteHeldReference(k, STREAM_MEDIA_VIDEO, true));
    }
    m.SetLayout(c.previous, 0);
    m.SetLayout(c.current, 0);
    m.ReleaseAllReferences(&p, nullptr);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(h.Video(kDevA, k), 0) << c.name << " channel " << k;
    EXPECT_EQ(m.GetHeldReference(0).media, 0) << c.name;
  }
}

TEST_F(LayoutModel, TwoPanesOnOneChannelKeepTheirVideoWhileEitherPagesOrCloses) {
  CStreamLayoutManager a;
  CStreamLayoutManager b;
  FillChannels(a, kDevA, 8);
  FillChannels(b, kDevA, 8);
  Page(a, 1, 0);
  Page(b, 1, 0);
  EXPECT_EQ(host.Video(kDevA, 0), 2);

  Page(a, 1, 4);  // A pages away: B still shows channel 0
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  Page(a, 1, 4);  // paging to the same page again releases nothing more
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  EXPECT_EQ(host.Video(kDevA, 4), 1);

  a.ReleaseAllReferences(&process, nullptr);  // A closes
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  EXPECT_EQ(host.Video(kDevA, 4), 0);
  a.ReleaseAllReferences(&process, nullptr);  // closing twice takes nothing from B
  EXPECT_EQ(host.Video(kDevA, 0), 1);

  Page(b, 0, 1);  // B single cell 1
  EXPECT_EQ(host.Video(kDevA, 0), 0);
  EXPECT_EQ(host.Video(kDevA, 1), 1);
  b.ReleaseAllReferences(&process, nullptr);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(host.Video(kDevA, k), 0);
}

// Two cells of one pane on the same channel, the visible lower and the hidden higher: a
// resynchronisation and page changes keep exactly one reference.
TEST_F(LayoutModel, HiddenCellNeverReleasesAVisibleCellsReferenceOnTheSameChannel) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 8);
  m.SetCell(6, Cell(kDevA, 0));  // cell 6 shows channel 0 too, off the first page
  Page(m, 1, 0);
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  m.NotifyStreamSwitch(3, &process, nullptr, true, false, -1);  // resync, shown
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  Page(m, 1, 4);  // now cell 6 is the visible one; cell 0 hidden
  EXPECT_EQ(host.Video(kDevA, 0), 1);
  EXPECT_EQ(m.GetHeldReference(0).media, 0);
  EXPECT_EQ(m.GetHeldReference(6).media, STREAM_MEDIA_VIDEO);
  Page(m, 2, 0);  // both visible: two references
  EXPECT_EQ(host.Video(kDevA, 0), 2);
  m.NotifyStreamSwitch(3, &process, nullptr, true, true, -1);  // pane hidden
  for (int k = 0; k < 8; ++k) EXPECT_EQ(host.Video(kDevA, k), 0);
  m.NotifyStreamSwitch(3, &process, nullptr, true, false, -1);  // shown again
  EXPECT_EQ(host.Video(kDevA, 0), 2);
  EXPECT_EQ(host.Video(kDevA, 7), 1);
}

// The sound follows the sound cell's own device and channel, not every cell whose channel
// number equals the sound cell's index.
TEST_F(LayoutModel, SoundGoesOnlyToTheSoundCellsOwnChannel) {
  CStreamLayoutManager m;
  m.SetCell(0, Cell(kDevB, 2));
  m.SetCell(1, Cell(kDevA, 9));
  m.SetCell(2, Cell(kDevA, 5));
  m.SetLayout(1, 0);
  m.SetSoundCell(2);
  m.NotifyStreamSwitch(3, &process, nullptr, false, false, -1);
  EXPECT_EQ(host.Audio(kDevA, 5), 1);
  EXPECT_EQ(host.Audio(kDevB, 2), 0);
  EXPECT_EQ(host.Audio(kDevA, 2), 0);
  EXPECT_EQ(host.Calls("audio"), (std::vector<std::string>{"audio +1:5"}));
  EXPECT_EQ(m.GetCellStreamChannel(2), 5);

  // Sound moves to cell 1: the old sound cell gives up its audio, keeps its video.
  host.log.clear();
  m.SetSoundCell(1);
  m.NotifyStreamSwitch(3, &process, nullptr, false, false, -1);
  EXPECT_EQ(host.Calls("audio"), (std::vector<std::string>{"audio -1:5", "audio +1:9"}));
  EXPECT_TRUE(host.Calls("video").empty());
  // Video-only switches leave the audio reference alone.
  m.SetLayout(0, 3);
  m.NotifyStreamSwitch(STREAM_MEDIA_VIDEO, &process, nullptr, false, false, -1);
  EXPECT_EQ(host.Audio(kDevA, 9), 1);
  EXPECT_EQ(host.Video(kDevA, 9), 0);
}

// A swap moves the held reference with the record; a cleared or replaced cell gives up the
// reference of what it showed before.
TEST_F(LayoutModel, SwapAndCellChangesReleaseWhatTheCellHeld) {
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 8);
  Page(m, 1, 0);
  ASSERT_TRUE(m.SwapCells(1, 6));  // channel 6 now in visible cell 1, channel 1 in hidden 6
  host.log.clear();
  m.NotifyStreamSwitch(3, &process, nullptr, true, false, -1);
  EXPECT_EQ(host.Calls("video"), (std::vector<std::string>{"video -1:1", "video +1:6"}));
  EXPECT_EQ(host.Video(kDevA, 1), 0);

  m.ClearCell(0);
  m.SetCell(2, Cell(kDevB, 4));
  host.log.clear();
  m.NotifyStreamSwitch(3, &process, nullptr, true, false, -1);
  EXPECT_EQ(host.Calls("video"), (std::vector<std::string>{"video -1:2", "video -1:0", "video +2:4"}));
  EXPECT_EQ(host.Calls("apply").size(), 2u);
  m.SetCellsFromList({});
  m.NotifyStreamSwitch(3, &process, nullptr, false, false, -1);
  EXPECT_TRUE(host.video.empty() ||
              std::all_of(host.video.begin(), host.video.end(), [](const auto& kv) { return kv.second == 0; }));
}

// A recorded pane references its recorded stream, not the device's live stream.
TEST_F(LayoutModel, RecordedPaneUsesTheRecordedStream) {
  CStreamLayoutManager m;
  const GUID stream = TestGuid(77);
  m.SetStreamGuid(&stream);
  FillChannels(m, kDevA, 2);
  Page(m, 0, 1, 3);
  EXPECT_EQ(host.Video(kDevA, 1, stream), 1);
  EXPECT_EQ(host.Video(kDevA, 1), 0);
  EXPECT_EQ(host.Calls("rprofile"), (std::vector<std::string>{"rprofile 1/77 3"}));
  EXPECT_TRUE(host.Calls("profile").empty());
}

// Without the host's reference callbacks nothing is taken, and the cells do not believe they
// hold anything; once registered, the next switch takes the references.
TEST(LayoutModelHost, UnregisteredCallbacksTakeNothing) {
  RecordingHost host;
  CStreamSwitchOperateProcess process;
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 4);
  m.SetLayout(1, 0);
  EXPECT_EQ(m.NotifyStreamSwitch(3, nullptr, nullptr, false, false, -1), 0);
  EXPECT_NE(m.NotifyStreamSwitch(3, &process, nullptr, false, false, -1), 0);
  EXPECT_EQ(m.GetHeldReference(0).media, 0);
  EXPECT_EQ(process.GetPendingCount(), 0);
  process.SetStreamCallbacks(host.Callbacks());
  m.NotifyStreamSwitch(3, &process, nullptr, true, false, -1);
  EXPECT_EQ(host.Video(kDevA, 3), 1);
  EXPECT_EQ(m.GetHeldReference(3).media, STREAM_MEDIA_VIDEO);
}

TEST(LayoutModelHost, NoteHeldReferenceForReferencesTakenOutsideASwitch) {
  CStreamLayoutManager m;
  m.SetCell(2, Cell(kDevA, 5));
  EXPECT_TRUE(m.NoteHeldReference(2, STREAM_MEDIA_AUDIO, true));
  auto h = m.GetHeldReference(2);
  EXPECT_EQ(h.channel, 5);
  EXPECT_EQ(h.media, STREAM_MEDIA_AUDIO);
  EXPECT_TRUE(m.NoteHeldReference(2, STREAM_MEDIA_AUDIO, false));
  EXPECT_EQ(m.GetHeldReference(2).media, 0);
  EXPECT_FALSE(m.NoteHeldReference(32, STREAM_MEDIA_VIDEO, true));
}

// The frame sink reads the model on device threads while the UI thread pages, swaps and
// switches; each operation is atomic under the model's lock.
TEST(LayoutModelThreads, FrameSinkReadsWhileTheUiThreadSwitches) {
  RecordingHost host;
  CStreamSwitchOperateProcess process;
  process.SetStreamCallbacks(host.Callbacks());
  CStreamLayoutManager m;
  FillChannels(m, kDevA, 32);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread sink([&] {
    int cells[32];
    while (!stop.load()) {
      for (int ch = 0; ch < 32; ++ch) {
        const int n = m.FindChannelCells(&kDevA, nullptr, 0, ch, cells, false);
        EXPECT_EQ(n, 1);
        (void)m.GetCellPlaybackFlag(cells[0]);
      }
      reads.fetch_add(1);
    }
  });
  for (int round = 0; round < 50 || reads.load() < 5; ++round) {
    m.SetLayout(round % 6, (round * 4) % 32);
    m.NotifyStreamSwitch(3, &process, nullptr, false, false, -1);
    m.SwapCells(round % 32, (round * 7) % 32);
  }
  stop.store(true);
  sink.join();
  m.ReleaseAllReferences(&process, nullptr);
  for (int ch = 0; ch < 32; ++ch) EXPECT_EQ(host.Video(kDevA, ch), 0);
}

}  // namespace
