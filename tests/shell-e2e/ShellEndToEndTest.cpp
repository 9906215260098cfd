// The program from start-up to shutdown against two simulated recorders: both connect and show
// in the device tree with their channels, a device pane opened through the viewer command
// shows decoded video, a video loss becomes an event row, stalls and drops never hold up the UI
// thread, and the close sequence ends with every device deleted and every device thread
// joined.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMdiArea>
#include <QScreen>
#include <QMdiSubWindow>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/Thread.h"
#include "recordersim/RecorderSim.h"
#include "shell/Application.h"
#include "shell/AutoHideStrip.h"
#include "shell/testing/DemoDriver.h"
#include "shell/HostCallbackTable.h"
#include "shell/testing/ProgramFolders.h"
#include "shell/testing/Pump.h"

namespace {

class TestPrompt : public IShellPrompt {
 public:
  bool Confirm(QWidget*, const std::string& text, const std::string&) override {
    asked.push_back(text);
    return true;
  }
  void Inform(QWidget*, const std::string& text, const std::string&) override { asked.push_back(text); }
  std::vector<std::string> asked;
};

// The longest time the UI thread went without running its timers.
class Watchdog : public QObject {
 public:
  Watchdog() {
    m_clock.start();
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
      const qint64 now = m_clock.elapsed();
      if (m_last >= 0) m_longest = std::max(m_longest, now - m_last);
      m_last = now;
    });
    m_timer.start(10);
  }
  void Reset() {
    m_longest = 0;
    m_last = -1;
  }
  qint64 Longest() const { return m_longest; }

 private:
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = -1;
  qint64 m_longest = 0;
};

int RowsMentioning(QAbstractItemModel* model, const QString& text) {
  int rows = 0;
  for (int r = 0; r < model->rowCount(); ++r) {
    for (int c = 0; c < model->columnCount(); ++c) {
      if (model->index(r, c).data().toString().contains(text)) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

TEST(ShellEndToEnd, TwoRecordersFromStartUpToShutdown) {
  const CTestProgramFolders folders("orla-e2e");
  ASSERT_FALSE(folders.Dir().empty());
  const std::string& dir = folders.Dir();
  // A frame file an earlier run left behind.
  std::filesystem::create_directories(dir + "/data/OrlaMica/StreamBuffer");
  std::ofstream(dir + "/data/OrlaMica/StreamBuffer/old_Video_01.raw") << "stale";

  recordersim::RecorderConfig config;
  config.channels = 4;
  config.mainStream = {320, 180};
  config.subStream = {160, 90};
  config.serial = 1;
  recordersim::SimRecorder warehouse(config);
  config.serial = 2;
  recordersim::SimRecorder parking(config);
  std::string error;
  ASSERT_TRUE(warehouse.Start(&error)) << error;
  ASSERT_TRUE(parking.Start(&error)) << error;
  {
    std::ofstream lists(dir + "/data/OrlaMica/DeviceLists.xml");
    lists << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"2\" NextLabelID=\"0\">\n"
          << "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"" << warehouse.Port()
          << "\" ALIAS=\"Warehouse\" ACCOUNT=\"admin\" PASSWORD=\"admin\"/>\n"
          << "<DEVICE ID=\"1\" ADDRESS=\"127.0.0.1\" PORT=\"" << parking.Port()
          << "\" ALIAS=\"Parking\" ACCOUNT=\"admin\" PASSWORD=\"admin\"/>\n</PROFILE>\n";
  }

  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 1000;
  runtime.timing.fastPeriodMs = 200;
  runtime.timing.terminationCycleMs = 200;
  const int threadsBefore = Thread_GetRunningCount();

  TestPrompt prompt;
  COrlaMicaOptions options;
  options.plugins = PluginExports_Linked();
  options.prompt = &prompt;
  options.runtime = &runtime;
  options.instanceFolder = QString::fromStdString(dir + "/runtime");
  auto program = std::make_unique<COrlaMicaApp>();
  ASSERT_TRUE(program->InitInstance(options));
  CMainFrame* frame = program->MainFrame();
  ASSERT_NE(frame, nullptr);
  CDeviceManager* manager = frame->DeviceManager();
  EXPECT_FALSE(std::filesystem::exists(dir + "/data/OrlaMica/StreamBuffer/old_Video_01.raw"));
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("OrlaMica - 1.0.1.0"));
  // Maximised on its screen, the whole of it.
  EXPECT_TRUE(frame->isMaximized());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // (the offscreen screen adds a small frame of its own)
    EXPECT_GE(frame->frameGeometry().width(), screen->availableGeometry().width());
    EXPECT_GE(frame->frameGeometry().height(), screen->availableGeometry().height());
  }
  // The device pane starts auto-hidden; with the mouse elsewhere it slides back by itself and
  // leaves the live panes uncovered. Its pin is there to dock it.
  QDockWidget* devicePane = frame->DockPane(ID_TOOLBAR_VIEW_DEVICE);
  ASSERT_NE(devicePane, nullptr);
  EXPECT_TRUE(frame->AutoHideStrip()->IsAutoHidden(devicePane));
  EXPECT_NE(frame->AutoHideStrip()->PinOf(devicePane), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return !frame->AutoHideStrip()->IsSlidIn(devicePane); }, 10000));
  Watchdog watchdog;
  EXPECT_GT(Thread_GetRunningCount(), threadsBefore);  // the device service's threads run

  auto guidOf = [&](const recordersim::SimRecorder& sim) {
    CDevice out;
    return manager->GetDeviceByAddress("127.0.0.1", sim.Port(), &out) ? out.GetGUID() : GUID_NULL;
  };
  const GUID first = guidOf(warehouse);
  const GUID second = guidOf(parking);
  ASSERT_NE(first, GUID_NULL);
  ASSERT_NE(second, GUID_NULL);
  ASSERT_TRUE(PumpUntil([&] { return manager->IsDeviceConnected(&first) && manager->IsDeviceConnected(&second); },
                        30000));

  // The device tree lists both with their four channels.
  auto* tree = frame->findChild<QTreeWidget*>(QStringLiteral("DeviceTreeCtrl"));
  ASSERT_NE(tree, nullptr);
  auto channelsOf = [&](const QString& alias) {
    const QList<QTreeWidgetItem*> items = tree->findItems(alias, Qt::MatchExactly | Qt::MatchRecursive);
    return items.isEmpty() ? -1 : items.front()->childCount();
  };
  EXPECT_TRUE(PumpUntil([&] { return channelsOf("Warehouse") == 4 && channelsOf("Parking") == 4; }, 15000))
      << channelsOf("Warehouse") << " " << channelsOf("Parking");

  // A device pane through the viewer command shows decoded video.
  CStreamRequestData request;
  request.device = first;
  request.channel = -1;
  ASSERT_EQ(Viewer_Open(PANE_TYPE_DEVICE, &first, 0.0, COleDateTime::null, PANE_KIND_FIXED, &request, 1, -1, u"Live",
                        nullptr),
            0);
  ASSERT_EQ(frame->MdiArea()->subWindowList().size(), 1);
  QWidget* pane = frame->MdiArea()->subWindowList().front()->widget();
  EXPECT_TRUE(PumpUntil([&] { return CDemoDriver::ShowsPictures(pane); }, 30000));

  // PTZ moves reach the camera only in mode 2. Two directions that the camera tells apart,
  // each recorded once; then a mode-1 move of the one followed by a mode-2 move of the other:
  // the commands of one device keep their order, so the first to arrive is the mode-2 move.
  auto nextPtz = [&](int mode, int direction) {
    warehouse.ClearPtzCommands();
    Ptz_Move(&first, u"127.0.0.1", warehouse.Port(), 1, mode, direction, 50.0f, 0);
  };
  auto firstPtz = [&] {
    EXPECT_TRUE(PumpUntil([&] { return !warehouse.PtzCommands().empty(); }, 10000));
    const auto commands = warehouse.PtzCommands();
    return commands.empty() ? recordersim::PtzRecord{} : commands.front();
  };
  nextPtz(2, 0);
  const recordersim::PtzRecord up = firstPtz();
  nextPtz(2, 2);
  const recordersim::PtzRecord other = firstPtz();
  EXPECT_EQ(up.op, 1);
  EXPECT_EQ(up.channel, 1);
  EXPECT_TRUE(up.a != other.a || up.b != other.b);
  nextPtz(1, 2);  // mode 1: nothing is sent
  Ptz_Move(&first, u"127.0.0.1", warehouse.Port(), 1, 2, 0, 50.0f, 0);
  const recordersim::PtzRecord arrived = firstPtz();
  EXPECT_EQ(arrived.a, up.a);
  EXPECT_EQ(arrived.b, up.b);

  // A video loss at the recorder becomes a row of the event pane.
  QDockWidget* events = frame->DockPane(ID_TOOLBAR_VIEW_DEVICE_EVENT);
  ASSERT_NE(events, nullptr);
  auto* list = events->findChild<QAbstractItemView*>();
  ASSERT_NE(list, nullptr);
  QAbstractItemModel* rows = list->model();
  const int before = rows->rowCount();
  const int rowsBefore = frame->EventRowCount();
  warehouse.FireEvent(recordersim::EventKind::VideoLoss, 1, true);
  EXPECT_TRUE(PumpUntil([&] { return rows->rowCount() > before; }, 10000));
  EXPECT_GT(frame->EventRowCount(), rowsBefore);
  EXPECT_GE(RowsMentioning(rows, QStringLiteral("Warehouse")), 1);

  // The recorders stall and drop; the UI thread keeps running.
  watchdog.Reset();
  parking.SetStall(true);
  Pump(3000);
  warehouse.DropConnections();
  parking.SetStall(false);
  parking.DropConnections();
  PumpUntil([&] { return manager->IsDeviceConnected(&first) && manager->IsDeviceConnected(&second); }, 20000);
  std::printf("UI thread: longest stall %lld ms while recorders stalled and dropped\n",
              static_cast<long long>(watchdog.Longest()));
  EXPECT_LT(watchdog.Longest(), 1000);

  // Closing: the prompt, the termination progress to its end, every device deleted.
  int highest = 0;
  int maximum = -1;
  frame->close();
  ASSERT_EQ(prompt.asked.size(), 1u);
  CTerminationPane* popup = frame->TerminationPane();
  ASSERT_NE(popup, nullptr);
  EXPECT_FALSE(frame->isEnabled());  // disabled until every device is gone
  frame->close();                    // a second close while devices close is ignored
  EXPECT_EQ(prompt.asked.size(), 1u);
  EXPECT_TRUE(frame->isVisible());
  QObject::connect(popup->ProgressBar(), &QProgressBar::valueChanged, [&, bar = popup->ProgressBar()](int value) {
    highest = std::max(highest, value);
    maximum = bar->maximum();
  });
  EXPECT_TRUE(PumpUntil([&] { return !frame->isVisible(); }, 30000));
  EXPECT_EQ(maximum, 180);
  EXPECT_EQ(highest, 180);
  EXPECT_EQ(manager->GetDeviceCount(true), 0);
  // The last device is deleted right after the report that filled the bar.
  EXPECT_TRUE(PumpUntil([&] { return manager->GetTerminationCount() == 0; }, 5000));

  program->ExitInstance();
  program.reset();
  // Every thread the program started through the one thread wrapper has been joined.
  EXPECT_EQ(Thread_GetRunningCount(), threadsBefore);
  warehouse.Stop();
  parking.Stop();
}

}  // namespace
