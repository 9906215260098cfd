#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "FakeViewers.h"
#include "mosavel/PaneFrameSink.h"

namespace {

GUID Dev(uint32_t n) {
  GUID g{};
  g.Data1 = n;
  return g;
}

// Address and port equal those the Video and Audio helpers send, so that device and channel decide
// the match.
CStreamViewerData Record(const GUID& device, int channel, uint8_t playback = 0) {
  return CStreamViewerData(device, "10.0.0.1", 9000, channel, 0, 0, 0, 0, -1, playback);
}

class PaneFrameSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink.SetGrid(&grid);
    sink.SetModel(&model);
    sink.SetViewerFactory([this](int cell, CCellSurface*) {
      auto* v = new CFakeGlimper(cell);
      ++made;
      return v;
    });
    model.GetLayoutForChannels(4);
  }
  void Video(const GUID& device, int channel, int type = 1, uint64_t pts = 0) {
    const uint8_t data[4] = {1, 2, 3, 4};
    sink.OnVideoFrame(nullptr, &device, "10.0.0.1", 9000, "alias", channel, COleDateTime(), type, 640, 480, data,
                      4, pts);
  }
  void Audio(const GUID& device, int channel, int type = 1) {
    const uint8_t data[2] = {7, 8};
    sink.OnAudioFrame(nullptr, &device, "10.0.0.1", 9000, "alias", channel, COleDateTime(), type, data, 2, 0);
  }
  // -1 means no viewer, 0 a viewer that got no video; the tests for hidden cells rely on the
  // difference.
  int Videos(int k) {
    CFakeGlimper* v = grid.Viewer(k);
    if (v == nullptr) return -1;
    int n = 0;
    for (const auto& in : v->Inputs()) n += in.video ? 1 : 0;
    return n;
  }
  int Audios(int k) {
    CFakeGlimper* v = grid.Viewer(k);
    if (v == nullptr) return -1;
    int n = 0;
    for (const auto& in : v->Inputs()) n += in.video ? 0 : 1;
    return n;
  }

  // Members are destroyed in reverse order, so the sink goes before the model and grid it was
  // given pointers to.
  CFakeCellGrid grid;
  CStreamLayoutManager model;
  CPaneFrameSink sink;
  std::atomic<int> made{0};
};

TEST(PaneFrameSink, AcceptStreamTable) {
  const GUID own = Dev(77);
  const GUID other = Dev(78);
  struct Case {
    const char* name;
    bool document;
    GUID paneStream;
    // Kept as int so that rows can pass 0 and 5, which AcceptStream answers through its default
    // branch.
    int kind;
    GUID stream;
    int expected;
  };
  const Case cases[] = {
      {"no document", false, GUID_NULL, STREAM_KIND_LIVE_VIDEO, GUID_NULL, 0},
      {"live pane, live video", true, GUID_NULL, STREAM_KIND_LIVE_VIDEO, GUID_NULL, 1},
      {"live pane, live audio", true, GUID_NULL, STREAM_KIND_LIVE_AUDIO, GUID_NULL, 1},
      {"live pane, recorded video", true, GUID_NULL, STREAM_KIND_RECORDED_VIDEO, own, 0},
      {"live pane, recorded audio", true, GUID_NULL, STREAM_KIND_RECORDED_AUDIO, own, 0},
      {"recorded pane, own stream", true, own, STREAM_KIND_RECORDED_VIDEO, own, 1},
      {"recorded pane, own audio", true, own, STREAM_KIND_RECORDED_AUDIO, own, 1},
      {"recorded pane, other stream", true, own, STREAM_KIND_RECORDED_VIDEO, other, 0},
      {"recorded pane, live video", true, own, STREAM_KIND_LIVE_VIDEO, GUID_NULL, 0},
      {"kind 0", true, GUID_NULL, 0, GUID_NULL, 0},
      {"kind 5", true, GUID_NULL, 5, GUID_NULL, 0},
  };
  for (const Case& c : cases) {
    CStreamLayoutManager model;
    model.SetStreamGuid(&c.paneStream);
    CPaneFrameSink sink;
    if (c.document) sink.SetModel(&model);
    EXPECT_EQ(sink.AcceptStream(static_cast<EM_StreamOP_StreamKind>(c.kind), &c.stream), c.expected) << c.name;
  }
}

TEST(PaneFrameSink, FrameTypeAndAudioFormatTables) {
  EXPECT_EQ(PaneFrameSink_FrameType(1), GLIMP_FRAME_I);
  EXPECT_EQ(PaneFrameSink_FrameType(2), GLIMP_FRAME_P);
  EXPECT_EQ(PaneFrameSink_FrameType(3), GLIMP_FRAME_UNKNOWN);  // B frames go as unknown
  EXPECT_EQ(PaneFrameSink_FrameType(0), GLIMP_FRAME_UNKNOWN);
  struct Case {
    int type, channels, bits, rate, codec;
  };
  const Case cases[] = {{1, 1, 16, 8000, 1}, {2, 1, 16, 8000, 2}, {3, 1, 8, 8000, 3}, {4, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    const CPaneAudioFormat f = PaneFrameSink_AudioFormat(c.type);
    EXPECT_EQ(f.channels, c.channels) << c.type;
    EXPECT_EQ(f.bits, c.bits) << c.type;
    EXPECT_EQ(f.rate, c.rate) << c.type;
    EXPECT_EQ(f.codec, c.codec) << c.type;
  }
}

TEST_F(PaneFrameSinkTest, VideoGoesToVisibleCellsOfItsChannelWithTheViewerSetUp) {
  const GUID d = Dev(1);
  model.SetCell(0, Record(d, 0, 1));
  model.SetCell(1, Record(d, 1));
  model.SetCell(2, Record(d, 0));
  grid.SetVisible(2, false);
  sink.SetBufferMode(true, "/tmp/buffer");
  sink.SetDebugOverlay(true);
  Video(d, 0, 1);
  Video(d, 0, 2, (uint64_t{5} << 32) | 9u);
  ASSERT_NE(grid.Viewer(0), nullptr);
  EXPECT_EQ(grid.Viewer(1), nullptr);  // channel 1 had no frame
  EXPECT_EQ(Videos(0), 2);
  EXPECT_EQ(Videos(2), 0);  // hidden: the viewer exists but gets no video
  CFakeGlimper* v = grid.Viewer(0);
  EXPECT_TRUE(v->buffer);
  EXPECT_EQ(v->bufferFolder, "/tmp/buffer");
  EXPECT_EQ(v->drawerFlag, 0);
  EXPECT_EQ(v->playback, 1);
  EXPECT_EQ(v->overlay, 1);
  EXPECT_EQ(grid.Viewer(2)->playback, 0);
  EXPECT_EQ(v->Inputs().at(0).type, GLIMP_FRAME_I);
  const auto in = v->Inputs().at(1);
  EXPECT_EQ(in.cell, 0);
  EXPECT_EQ(in.width, 640);
  EXPECT_EQ(in.height, 480);
  EXPECT_EQ(in.ptsLow, 9u);
  EXPECT_EQ(in.ptsHigh, 5u);
  EXPECT_EQ(in.type, GLIMP_FRAME_P);
  EXPECT_EQ(in.data, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// A new viewer has nothing to predict a P frame from: it is fed from its first key frame on.
TEST_F(PaneFrameSinkTest, ANewViewerIsFedFromItsFirstKeyFrame) {
  const GUID d = Dev(1);
  model.SetCell(0, Record(d, 0));
  model.SetCell(1, Record(d, 1));
  auto types = [&](int k) {
    std::vector<int> out;
    for (const auto& in : grid.Viewer(k)->Inputs()) {
      if (in.video) out.push_back(static_cast<int>(in.type));
    }
    return out;
  };
  // Joined mid-group: the P frames before the key frame are dropped, none after it.
  for (int type : {2, 2, 1, 2, 2, 1, 2}) Video(d, 0, type);
  EXPECT_EQ(types(0), (std::vector<int>{GLIMP_FRAME_I, GLIMP_FRAME_P, GLIMP_FRAME_P, GLIMP_FRAME_I, GLIMP_FRAME_P}));
  // A type the sink cannot tell may be a key frame: it is passed on and the wait goes on.
  for (int type : {2, 7, 2, 1}) Video(d, 1, type);
  EXPECT_EQ(types(1), (std::vector<int>{GLIMP_FRAME_UNKNOWN, GLIMP_FRAME_I}));
  // A hidden cell's viewer (made by audio) waits for a key frame it is shown.
  model.SetCell(2, Record(d, 2));
  grid.SetVisible(2, false);
  Audio(d, 2);
  Video(d, 2, 1);
  grid.SetVisible(2, true);
  Video(d, 2, 2);
  Video(d, 2, 1);
  EXPECT_EQ(types(2), (std::vector<int>{GLIMP_FRAME_I}));
  // The wait goes with the viewer when cells are swapped.
  model.SetCell(3, Record(d, 3));
  Audio(d, 3);
  ASSERT_TRUE(PaneCells_Swap(grid, model, 3, 0));  // cell 0 now holds the waiting viewer
  Video(d, 3, 2);  // channel 3 is shown in cell 0 now
  EXPECT_TRUE(types(0).empty());
  Video(d, 0, 2);  // channel 0, now in cell 3, goes on as before
  EXPECT_EQ(types(3).size(), 6u);
  // A released viewer is made again and waits again.
  ASSERT_TRUE(PaneCells_ReleaseViewer(grid, model, 1, false));
  for (int type : {2, 1}) Video(d, 1, type);
  EXPECT_EQ(types(1), (std::vector<int>{GLIMP_FRAME_I}));
}

TEST_F(PaneFrameSinkTest, HiddenCellGetsAudioButNoVideo) {
  const GUID d = Dev(1);
  model.SetCell(3, Record(d, 2));
  grid.SetVisible(3, false);
  Video(d, 2);
  Audio(d, 2, 2);
  // Type 4 has no format, yet it is delivered with zeros, so the count below is 2.
  Audio(d, 2, 4);
  EXPECT_EQ(Videos(3), 0);
  ASSERT_EQ(Audios(3), 2);
  const auto inputs = grid.Viewer(3)->Inputs();
  EXPECT_EQ(inputs[0].codec, 2);
  EXPECT_EQ(inputs[0].rate, 8000);
  EXPECT_EQ(inputs[1].channels, 0);  // unknown type: the viewer refuses it
  EXPECT_EQ(inputs[1].bits, 0);
}

TEST_F(PaneFrameSinkTest, FramesOutsideTheCellsOrWithoutDocumentAreDropped) {
  const GUID d = Dev(1);
  // All 32 cells are filled, channel k in cell k, so a dropped frame can't be put down to an empty
  // pane.
  for (int k = 0; k < 32; ++k) model.SetCell(k, Record(d, k));
  Video(d, 32);
  Audio(d, 32);
  Video(d, -1);
  Video(Dev(2), 0);  // another device
  EXPECT_EQ(made.load(), 0);
  sink.SetModel(nullptr);
  Video(d, 0);
  EXPECT_EQ(made.load(), 0);
  sink.SetModel(&model);
  Video(d, 31);
  EXPECT_EQ(Videos(31), 1);
}

TEST_F(PaneFrameSinkTest, ACellWithoutGuidMatchesByAddressAndPort) {
  model.SetCell(0, Record(GUID_NULL, 1));
  // The GUID sent equals no record's; the cell's null GUID leaves address and port to decide.
  Video(Dev(5), 1);
  EXPECT_EQ(Videos(0), 1);
  const uint8_t data[1] = {0};
  // Another address with the same port and channel, so the count must stay at 1.
  sink.OnVideoFrame(nullptr, nullptr, "10.0.0.2", 9000, nullptr, 1, COleDateTime(), 1, 1, 1, data, 1, 0);
  EXPECT_EQ(Videos(0), 1);
}

TEST_F(PaneFrameSinkTest, AViewerThatCannotBeMadeIsTriedAgainOnTheNextFrame) {
  const GUID d = Dev(1);
  model.SetCell(0, Record(d, 0));
  int attempts = 0;
  sink.SetViewerFactory([&](int cell, CCellSurface*) -> IGlimper* {
    // Fails on the first call only. A failed attempt stores nothing in the slot, so the second
    // frame asks again.
    return ++attempts == 1 ? nullptr : new CFakeGlimper(cell);
  });
  Video(d, 0);
  EXPECT_EQ(grid.Viewer(0), nullptr);
  Video(d, 0);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(Videos(0), 1);
}

TEST_F(PaneFrameSinkTest, SwapMovesViewersWithTheirRecords) {
  const GUID d = Dev(1);
  model.SetCell(0, Record(d, 0));
  model.SetCell(1, Record(d, 1));
  Video(d, 0);
  Video(d, 1);
  CFakeGlimper* v0 = grid.Viewer(0);
  CFakeGlimper* v1 = grid.Viewer(1);
  ASSERT_TRUE(PaneCells_Swap(grid, model, 0, 1));
  EXPECT_EQ(grid.Viewer(0), v1);
  EXPECT_EQ(grid.Viewer(1), v0);
  // Cell 0 now holds the record for channel 1, so the channel 0 frame sent next must land in cell
  // 1, in the viewer first made in cell 0.
  EXPECT_EQ(model.GetCellChannel(0), 1);
  Video(d, 0);
  EXPECT_EQ(v0->Inputs().size(), 2u);
  EXPECT_EQ(v0->Inputs()[1].cell, 1);  // now shown in cell 1
  EXPECT_FALSE(PaneCells_Swap(grid, model, 0, 32));
  EXPECT_FALSE(PaneCells_Swap(grid, model, -1, 0));
}

TEST_F(PaneFrameSinkTest, ReleasedViewersAreMadeAgainOnTheNextFrame) {
  const GUID d = Dev(1);
  model.SetCell(0, Record(d, 0));
  model.SetCell(1, Record(d, 0));
  model.SetCell(2, Record(d, 1));
  Video(d, 0);
  Video(d, 1);
  // Channel 0 fills cells 0 and 1 and channel 1 fills cell 2, which makes three viewers. Releasing
  // channel 0 gives back two, and its next frame makes two more, for five.
  EXPECT_EQ(made.load(), 3);
  EXPECT_EQ(PaneCells_ReleaseViewers(grid, model, &d, 0), 2);
  EXPECT_EQ(grid.Viewer(0), nullptr);
  EXPECT_NE(grid.Viewer(2), nullptr);
  Video(d, 0);
  EXPECT_EQ(made.load(), 5);
  // Clearing the record as well is what keeps the next frame from making a viewer.
  EXPECT_TRUE(PaneCells_ReleaseViewer(grid, model, 2, true));
  EXPECT_TRUE(model.IsCellDeviceEmpty(2));
  Video(d, 1);
  EXPECT_EQ(grid.Viewer(2), nullptr);  // the cell shows nothing now
}

// Device threads feed frames while the UI thread swaps, refills and releases cells: every
// viewer only ever sees the channel its cell showed when it was made.
TEST_F(PaneFrameSinkTest, FramesNeverReachAnotherChannelsViewerWhileCellsChange) {
  constexpr int kDevices = 2;
  constexpr int kChannels = 8;
  std::atomic<int> wrong{0};
  std::atomic<int> delivered{0};
  std::atomic<int> afterRelease{0};
  sink.SetViewerFactory([&](int cell, CCellSurface*) -> IGlimper* {
    // Called under the grid lock: the cell's record is the one the viewer shows.
    CStreamViewerData record;
    model.GetCell(cell, &record);
    const uint32_t device = record.m_device.Data1;
    const int channel = record.m_channel;
    auto* v = new CFakeGlimper(cell);
    auto released = std::make_shared<std::atomic<bool>>(false);
    v->onInput = [&, device, channel, released](const CFakeGlimper::Input& in) {
      uint32_t d = 0;
      int32_t ch = -1;
      if (in.data.size() >= 8) {
        std::memcpy(&d, in.data.data(), 4);
        std::memcpy(&ch, in.data.data() + 4, 4);
      }
      if (d != device || ch != channel) ++wrong;
      if (released->load()) ++afterRelease;
      ++delivered;
    };
    v->onRelease = [released](CFakeGlimper*) { released->store(true); };
    return v;
  });
  for (int k = 0; k < 16; ++k) model.SetCell(k, Record(Dev(1 + k % kDevices), k % kChannels));
  model.SetLayout(3, 0);

  std::atomic<bool> stop{false};
  std::vector<std::thread> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.emplace_back([&, d] {
      const GUID device = Dev(1 + static_cast<uint32_t>(d));
      uint8_t data[8];
      const uint32_t id = device.Data1;
      int channel = 0;
      while (!stop.load()) {
        const int32_t ch = channel;
        std::memcpy(data, &id, 4);
        std::memcpy(data + 4, &ch, 4);
        sink.OnVideoFrame(nullptr, &device, "10.0.0.1", 9000, nullptr, channel, COleDateTime(), 1, 8, 8, data, 8, 0);
        sink.OnAudioFrame(nullptr, &device, "10.0.0.1", 9000, nullptr, channel, COleDateTime(), 1, data, 8, 0);
        channel = (channel + 1) % kChannels;
      }
    });
  }
  std::mt19937 random(42);
  // At least 3000 changes, and on until the device threads have delivered some frames between
  // them: on a busy machine they may not have run at all during the first 3000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int step = 0; step < 3000 || (delivered.load() < 100 && std::chrono::steady_clock::now() < deadline);
       ++step) {
    const int a = static_cast<int>(random() % 16);
    const int b = static_cast<int>(random() % 16);
    switch (random() % 4) {
      case 0:
      case 1:
        PaneCells_Swap(grid, model, a, b);
        break;
      case 2:
        PaneCells_ReleaseViewer(grid, model, a, true);
        PaneCells_SetRecord(grid, model, a,
                            Record(Dev(1 + static_cast<uint32_t>(random() % kDevices)),
                                   static_cast<int>(random() % kChannels)));
        break;
      default: {
        const GUID d = Dev(1 + static_cast<uint32_t>(random() % kDevices));
        PaneCells_ReleaseViewers(grid, model, &d, static_cast<int>(random() % kChannels));
        break;
      }
    }
    if (step % 64 == 0) std::this_thread::yield();
  }
  stop.store(true);
  for (auto& t : devices) t.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(afterRelease.load(), 0);
}

// Cell windows keep a frame drawn before the last was painted (see CCellSurface). A drawer
// presents frames while a painter takes snapshots on another thread: every snapshot holds one
// whole frame, frames reach the snapshots in order, and each is either taken or counted lost.
TEST(CellSurfaceKeptFrames, DrawerAndPainterOnTwoThreads) {
  CRecordingCellSurface surface(16, 8);
  surface.SetKeepUnpaintedFrame(true);
  constexpr uint32_t kFrames = 3000;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> backwards{0};
  std::thread painter([&] {
    uint32_t last = 0;
    while (!done.load()) {
      const CellSurfaceSnapshot s = surface.Snapshot();
      if (!s.frame) continue;
      const uint32_t first = s.FramePixel(0, 0);
      for (int y = 0; y < s.frameHeight; ++y) {
        for (int x = 0; x < s.frameWidth; ++x) torn += s.FramePixel(x, y) != first ? 1 : 0;
      }
      if (first < last) ++backwards;
      last = first;
    }
  });
  for (uint32_t n = 1; n <= kFrames; ++n) {
    uint32_t* back = surface.BackBuffer(16, 8);
    ASSERT_NE(back, nullptr);
    for (int i = 0; i < 16 * 8; ++i) back[i] = n;
    ASSERT_TRUE(surface.PresentBackBuffer(back, 16, 8));
    if (n % 97 == 0) std::this_thread::yield();
  }
  done.store(true);
  painter.join();
  surface.Snapshot();  // the frame kept last, if any, moves up
  surface.Snapshot();
  const CCellSurface::FrameStamps stamps = surface.GetFrameStamps();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_EQ(stamps.shown, kFrames);
  EXPECT_EQ(stamps.taken + stamps.lost, kFrames);
  EXPECT_GT(stamps.taken, 0u);
}

}  // namespace
