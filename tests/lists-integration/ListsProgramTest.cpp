// The list panes inside the whole program (in-process, offscreen) against a simulated recorder:
// what the operator does with the mouse in the recorded-time pane reaches the recorder as the
// program wires it.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDockWidget>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "recordersim/RecorderSim.h"
#include "shell/Application.h"
#include "shell/HostCallbackTable.h"
#include "shell/testing/ProgramFolders.h"
#include "shell/testing/Pump.h"

namespace {

class SilentPrompt : public IShellPrompt {
 public:
  bool Confirm(QWidget*, const std::string&, const std::string&) override { return true; }
  void Inform(QWidget*, const std::string& text, const std::string&) override { informed.push_back(text); }
  std::vector<std::string> informed;
};

// A private data folder naming one simulated recorder, and the program started on it.
class ListsProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folders = std::make_unique<CTestProgramFolders>("orla-lists");
    ASSERT_FALSE(m_folders->Dir().empty());
  }
  void TearDown() override {
    if (m_program) {
      m_program->MainFrame()->close();
      PumpUntil([&] { return !m_program->MainFrame()->isVisible(); }, 30000);
      m_program->ExitInstance();
      m_program.reset();
    }
    if (m_sim) m_sim->Stop();
    m_folders.reset();
  }

  void Start(const recordersim::RecorderConfig& config) {
    m_sim = std::make_unique<recordersim::SimRecorder>(config);
    std::string error;
    ASSERT_TRUE(m_sim->Start(&error)) << error;
    std::ofstream(m_folders->DataFolder() + "/DeviceLists.xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"1\" NextLabelID=\"0\">\n"
        << "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"" << m_sim->Port()
        << "\" ALIAS=\"Yard\" ACCOUNT=\"admin\" PASSWORD=\"admin\"/>\n</PROFILE>\n";
    m_runtime.timing.normalPeriodMs = 1000;
    m_runtime.timing.fastPeriodMs = 200;
    m_runtime.timing.terminationCycleMs = 200;
    COrlaMicaOptions options;
    options.plugins = PluginExports_Linked();
    options.prompt = &m_prompt;
    options.runtime = &m_runtime;
    options.instanceFolder = QString::fromStdString(m_folders->InstanceFolder());
    m_program = std::make_unique<COrlaMicaApp>();
    ASSERT_TRUE(m_program->InitInstance(options));
    m_frame = m_program->MainFrame();
    CDeviceManager* manager = m_frame->DeviceManager();
    CDevice out;
    ASSERT_TRUE(manager->GetDeviceByAddress("127.0.0.1", m_sim->Port(), &out));
    const GUID device = out.GetGUID();
    ASSERT_TRUE(PumpUntil([&] { return manager->IsDeviceConnected(&device); }, 30000));
  }

  // The pane's device and data lists, shown.
  void ShowPane(int command, QAbstractItemView*& devices, QAbstractItemView*& rows) {
    QDockWidget* pane = m_frame->DockPane(command);
    ASSERT_NE(pane, nullptr);
    pane->show();
    pane->raise();
    devices = pane->findChild<QAbstractItemView*>(QStringLiteral("DeviceList"));
    rows = pane->findChild<QAbstractItemView*>(QStringLiteral("DataList"));
    ASSERT_NE(devices, nullptr);
    ASSERT_NE(rows, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rows->window()));
  }

  static QPoint RowPoint(QAbstractItemView* view, int row) {
    return view->visualRect(view->model()->index(row, 0)).center();
  }

  std::unique_ptr<CTestProgramFolders> m_folders;
  CDeviceRuntime m_runtime;
  SilentPrompt m_prompt;
  std::unique_ptr<recordersim::SimRecorder> m_sim;
  std::unique_ptr<COrlaMicaApp> m_program;
  CMainFrame* m_frame = nullptr;
};

// A recorded range plays from its begin to its end: the recorder is asked for the range, not
// for everything recorded after its begin, so its playback completes at the row's end.
TEST_F(ListsProgramTest, ARecordedRangePlaysToItsEndOnly) {
  recordersim::RecorderConfig config;
  config.channels = 1;
  config.mainStream = {160, 90};
  config.subStream = {160, 90};
  config.recordDays = 3;
  // An hour of recording in a second; all that lies after the oldest range takes a minute.
  config.playbackSpeed = 3600;
  Start(config);
  QAbstractItemView* devices = nullptr;
  QAbstractItemView* rows = nullptr;
  ShowPane(ID_TOOLBAR_VIEW_DEVICE_RECORDED, devices, rows);
  ASSERT_TRUE(PumpUntil([&] { return devices->model()->rowCount() == 1; }, 10000));
  // The pane learns of the connection through its own queue, a little after the manager: a
  // click before that selects a recorder the pane still shows as offline, and asks nothing.
  bool asked = false;
  for (int attempt = 0; attempt < 40 && !asked; ++attempt) {
    devices->clearSelection();
    QTest::mouseClick(devices->viewport(), Qt::LeftButton, {}, RowPoint(devices, 0));
    asked = PumpUntil([&] { return m_sim->GetStats().recordListRequests > 0; }, 500);
  }
  ASSERT_TRUE(asked);
  ASSERT_TRUE(PumpUntil([&] { return rows->model()->rowCount() > 10 && devices->isEnabled(); }, 20000))
      << rows->model()->rowCount();

  // The oldest range: the most recording lies after it.
  const int oldest = rows->model()->rowCount() - 1;
  rows->scrollTo(rows->model()->index(oldest, 0));
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, RowPoint(rows, oldest));
  QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, RowPoint(rows, oldest));
  ASSERT_TRUE(PumpUntil([&] { return m_sim->GetStats().startedStreams > 1; }, 10000));  // live + recorded
  EXPECT_TRUE(PumpUntil([&] { return m_sim->GetStats().completedPlaybacks == 1; }, 15000))
      << "the playback ran past the row's end";
  EXPECT_TRUE(m_prompt.informed.empty());
}

}  // namespace
