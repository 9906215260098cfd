// Live-view panes of the Mosavel library, fed by a real device manager from simulated recorders.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern "C" {
#include <libavutil/log.h>
}

#include "DeviceManagerHost.h"
#include "device/DeviceManager.h"
#include "support/StreamsTestSupport.h"
#include "testing/CellPictures.h"

namespace {

using namespace std::chrono_literals;

// Pages count from 0, so the second page of the 4-cell layout is 33506 + 1 = 33507.
constexpr int kQuadPageOne = 33506;  // 4-cell layout, page 0 ... page p is + p
constexpr int kQuadButton = 32900;

// Polls on the calling thread and runs the Qt events between checks, because the panes cannot
// repaint while the test only sleeps. The condition is tested once more after the deadline, so a
// change during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < until) {
    QApplication::processEvents();
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  QApplication::processEvents();
  return done();
}


class LiveViewPanesIT : public ::testing::Test {
 protected:
  void Start(int channels) {
    char pattern[] = "/tmp/liveview-buffer-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    bufferFolder = pattern;
    sim = streamstest::StartSim(channels);
    manager = std::make_unique<CDeviceManager>(nullptr, &runtime);
    device = streamstest::AddConnected(*manager, *sim);
    ASSERT_NE(device, GUID_NULL);
    lvhost::SetManager(manager.get());
    main.resize(700, 560);
    main.show();
    mos::SetApplicationType(APP_TYPE_MAIN);
    op = mos::CreateOperation(333, &main, MOSAVEL_MODE_DEFAULT, nullptr);
    ASSERT_NE(op, nullptr);
    // Copying char by char into UTF-16 is right for ASCII only, which the fixed /tmp pattern keeps
    // to.
    const std::u16string folder = std::u16string(bufferFolder.begin(), bufferFolder.end()) + u"/";
    lvhost::Install(op, folder.c_str());
  }
  void TearDown() override {
    for (QWidget* frame : main.frames) delete frame;  // panes go before the operation and the manager
    main.frames.clear();
    // The operation is still null when Start stopped at an earlier assertion, and TearDown runs in
    // that case too.
    if (op != nullptr) mos::DestroyOperation(op);
    // The callbacks lose their manager before it is destroyed, so a late one answers its failure
    // value instead of reaching a dead object.
    lvhost::SetManager(nullptr);
    manager.reset();
    if (!bufferFolder.empty()) std::filesystem::remove_all(bufferFolder);
  }
  // The id from BeginLayout ties the channels to their layout, and EndLayout turns it into a pane.
  // The channels are added in the order 0 to channels - 1, which CellsShowChannels relies on when
  // it matches cells by position.
  QWidget* OpenDevicePane(int channels, int layoutIndex) {
    const int id = op->BeginLayout(PANE_KIND_FIXED, PANE_TYPE_DEVICE, &device, 0, 0, u"sim", u"127.0.0.1", u"",
                                   channels);
    const std::u16string address = u"127.0.0.1";
    for (int c = 0; c < channels; ++c) {
      op->AddLayoutChannel(id, &device, address.c_str(), sim->Port(), c, 0, 0, 0, 0, -1);
    }
    return op->EndLayout(id, &main, -1, layoutIndex, 0, true, nullptr);
  }
  // Every visible cell shows the picture of the channel `first + its position`.
  bool CellsShowChannels(QWidget* pane, int first, int count, int channels) {
    const std::vector<QWidget*> cells = VisibleCells(pane);
    // A different number of cells is a "not yet" and no failure, so WaitUntil can poll through a
    // change of layout. With first 4 and count 4, the cell at position 2 has to show channel 6.
    if (static_cast<int>(cells.size()) != count) return false;
    for (int i = 0; i < count; ++i) {
      if (ChannelOfPicture(cells[static_cast<size_t>(i)], channels) != first + i) return false;
    }
    return true;
  }

  streamstest::CPinFolder pins;
  // The manager keeps a pointer to this object, so it is declared earlier and outlives the
  // manager.
  CDeviceRuntime runtime;
  std::unique_ptr<recordersim::SimRecorder> sim;
  std::unique_ptr<CDeviceManager> manager;
  GUID device{};
  lvhost::MainWindow main;
  IMOS_StreamOperate* op = nullptr;
  std::string bufferFolder;
};

TEST_F(LiveViewPanesIT, FourCellsOfAFourChannelRecorderShowTheirOwnChannels) {
  Start(4);
  QWidget* pane = OpenDevicePane(4, -1);
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0xF; }, 10s));
  EXPECT_TRUE(WaitUntil([&] { return CellsShowChannels(pane, 0, 4, 4); }, 30s));
  const std::vector<QWidget*> cells = VisibleCells(pane);
  // The wait above only tells that the cells did not match in time; this loop names the cell and
  // the channel it shows.
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(ChannelOfPicture(cells[i], 4), static_cast<int>(i)) << i;
}

TEST_F(LiveViewPanesIT, TurningToPageTwoStreamsChannelsFourToSevenOnly) {
  Start(8);
  QWidget* pane = OpenDevicePane(8, 1);  // 4-cell pages
  ASSERT_NE(pane, nullptr);
  ASSERT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0x0F; }, 10s))
      << "mask " << sim->GetStats().videoMask;
  EXPECT_TRUE(WaitUntil([&] { return CellsShowChannels(pane, 0, 4, 8); }, 30s));

  // The operator opens the 4-cell menu and picks the second page.
  QAction* quad = nullptr;
  for (QToolBar* bar : pane->findChildren<QToolBar*>()) {
    for (QAction* a : bar->actions()) {
      if (a->data().toInt() == kQuadButton) quad = a;
    }
  }
  ASSERT_NE(quad, nullptr);
  bool picked = false;
  // The timer is set before the trigger because the open menu holds trigger() until something is
  // picked. The timer then fires inside the menu's own event loop; set afterwards, it would come
  // too late.
  QTimer::singleShot(100, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    for (QAction* a : menu->actions()) {
      if (a->data().toInt() == kQuadPageOne + 1) {
        menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
        picked = true;
      }
    }
  });
  quad->trigger();
  ASSERT_TRUE(picked);
  // Bits 4 to 7 stand for the second page. Equality also demands that bits 0 to 3 are gone, so the
  // streams of the page left behind must have stopped.
  EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0xF0; }, 10s))
      << "mask " << sim->GetStats().videoMask;
  EXPECT_EQ(manager->GetLiveVideoMask(&device), 0xF0u);
  EXPECT_TRUE(WaitUntil([&] { return CellsShowChannels(pane, 4, 4, 8); }, 30s));
  const std::vector<QWidget*> cells = VisibleCells(pane);
  for (size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(ChannelOfPicture(cells[i], 8), static_cast<int>(i) + 4) << i;

  // Closing the pane gives every reference back.
  delete main.frames.front();
  // The pane is already deleted, so its pointer must leave the list or TearDown would delete it
  // again.
  main.frames.clear();
  EXPECT_TRUE(sim->WaitFor([&] { return sim->GetStats().videoMask == 0; }, 10s));
}

// The codec library's complaints about slices it cannot decode: a frame fed before its
// parameter sets and references arrived.
std::atomic<int> g_undecodable{0};

void CountUndecodable(void*, int level, const char* format, va_list args) {
  // FFmpeg levels grow as messages matter less, so this drops warnings and everything milder and
  // keeps errors and worse.
  if (level > AV_LOG_ERROR || format == nullptr) return;
  char line[512];
  va_list copy;
  // Formatting uses up a va_list, so the work is done on a copy and the caller's list stays as it
  // was.
  va_copy(copy, args);
  std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  const std::string_view text(line);
  if (text.find("PPS") != std::string_view::npos || text.find("no frame") != std::string_view::npos ||
      text.find("decode_slice_header") != std::string_view::npos) {
    ++g_undecodable;
  }
}

class FrameTypeTap : public IDeviceOP_Stream_StreamCallback {
 public:
  // Only live video is accepted, so frames of other kinds do not overwrite the type the test waits
  // for.
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID*) override { return kind == STREAM_KIND_LIVE_VIDEO; }
  void OnVideoFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int videoType, int,
                    int, const uint8_t*, int, uint64_t) override {
    last = videoType;
  }
  void OnAudioFrame(const GUID*, const GUID*, const char*, int, const char*, int, COleDateTime, int, const uint8_t*,
                    int, uint64_t) override {}
  std::atomic<int> last{0};
};

// A second pane on a channel already streaming joins it between two key frames; its new viewer
// starts at the next key frame instead of decoding slices it has no references for.
TEST_F(LiveViewPanesIT, APaneOpenedOnARunningStreamStartsAtAKeyFrame) {
  Start(1);
  QWidget* first = OpenDevicePane(1, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return CellsShowChannels(first, 0, 1, 1); }, 30s));
  // Frames as the device service delivers them, to join the stream right after a P frame.
  FrameTypeTap tap;
  manager->AddDeviceStreamCallback(&device, nullptr, &tap);
  // The counter starts once the first pane shows its picture, so complaints from that pane's own
  // start are not counted.
  av_log_set_callback(&CountUndecodable);
  g_undecodable = 0;
  for (int round = 0; round < 3; ++round) {
    // The reset makes the wait end on a P frame of this round, not on a 2 left from the round
    // before.
    tap.last = 0;
    ASSERT_TRUE(WaitUntil([&] { return tap.last.load() == 2; }, 10s)) << round;
    QWidget* second = OpenDevicePane(1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return CellsShowChannels(second, 0, 1, 1); }, 30s)) << round;
    // Only the newest pane goes. The first one keeps the channel streaming, so the next round
    // joins a running stream again.
    delete main.frames.back();
    main.frames.pop_back();
  }
  av_log_set_callback(&av_log_default_callback);
  // The tap is a local object, so the manager has to forget it before the test returns.
  manager->RemoveStreamCallbackFromAll(&tap);
  EXPECT_EQ(g_undecodable.load(), 0);
}

}  // namespace
