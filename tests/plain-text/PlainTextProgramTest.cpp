// A recorder's error text and an alias from a device list reach the event pane as text: hovering
// over their cells shows the markup escaped, and an image of /dev/zero in them is never read.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QDockWidget>
#include <QHelpEvent>
#include <QToolTip>
#include <QTreeWidget>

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

class TestPrompt : public IShellPrompt {
 public:
  bool Confirm(QWidget*, const std::string&, const std::string&) override { return true; }
  void Inform(QWidget*, const std::string&, const std::string&) override {}
};

const char* const kHostileError = "<img src=\"/dev/zero\"><b>BOLD</b><font color=red size=7>RED</font>";
// The same as an XML attribute value in DeviceLists.xml.
const char* const kHostileAliasAttribute = "&lt;img src=&quot;/dev/zero&quot;&gt;&lt;b&gt;Yard&lt;/b&gt;";

// The model index of the first cell that holds `text`.
QModelIndex CellWith(QAbstractItemModel* model, const QString& text) {
  for (int r = 0; r < model->rowCount(); ++r)
    for (int c = 0; c < model->columnCount(); ++c)
      if (model->index(r, c).data().toString().contains(text)) return model->index(r, c);
  return {};
}

// What the pointer resting on the cell shows.
QString HoverTooltip(QAbstractItemView* view, const QModelIndex& index) {
  view->scrollTo(index);
  const QPoint at = view->visualRect(index).center();
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
  QApplication::sendEvent(view->viewport(), &help);
  const QString shown = QToolTip::text();
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("qtooltip_label") && top->isVisible()) (void)top->grab();
  QToolTip::hideText();
  return shown;
}

TEST(PlainTextProgram, AHostileRecordersErrorAndAPackagesAliasShowAsTextInTheEventPane) {
  const CTestProgramFolders folders("orla-plain");
  ASSERT_FALSE(folders.Dir().empty());
  const std::string& dir = folders.Dir();

  recordersim::RecorderConfig config;
  config.channels = 2;
  config.mainStream = {160, 90};
  config.subStream = {160, 90};
  recordersim::SimRecorder recorder(config);
  std::string error;
  ASSERT_TRUE(recorder.Start(&error)) << error;
  {
    std::ofstream lists(dir + "/data/OrlaMica/DeviceLists.xml");
    lists << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROFILE NextDeviceID=\"1\" NextLabelID=\"0\">\n"
          << "<DEVICE ID=\"0\" ADDRESS=\"127.0.0.1\" PORT=\"" << recorder.Port() << "\" ALIAS=\""
          << kHostileAliasAttribute << "\" ACCOUNT=\"" << config.account << "\" PASSWORD=\"" << config.password
          << "\"/>\n</PROFILE>\n";
  }

  CDeviceRuntime runtime;
  runtime.timing.normalPeriodMs = 1000;
  runtime.timing.fastPeriodMs = 200;
  runtime.timing.terminationCycleMs = 200;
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

  QDockWidget* events = frame->DockPane(ID_TOOLBAR_VIEW_DEVICE_EVENT);
  ASSERT_NE(events, nullptr);
  auto* list = events->findChild<QAbstractItemView*>();
  ASSERT_NE(list, nullptr);
  QAbstractItemModel* rows = list->model();
  events->show();
  events->raise();
  list->resize(1200, 400);

  // The connection row names the device by its alias.
  ASSERT_TRUE(PumpUntil([&] { return CellWith(rows, QStringLiteral("<b>Yard</b>")).isValid(); }, 30000));
  const QString aliasTip = HoverTooltip(list, CellWith(rows, QStringLiteral("<b>Yard</b>")));
  EXPECT_FALSE(aliasTip.contains(QLatin1String("<img"))) << aliasTip.toStdString();
  EXPECT_TRUE(aliasTip.contains(QLatin1String("&lt;b&gt;Yard&lt;/b&gt;"))) << aliasTip.toStdString();

  // The recorder's own error text becomes a row's memo.
  recorder.SendDeviceError(kHostileError);
  ASSERT_TRUE(PumpUntil([&] { return CellWith(rows, QStringLiteral("BOLD</b>")).isValid(); }, 15000));
  const QString errorTip = HoverTooltip(list, CellWith(rows, QStringLiteral("BOLD</b>")));
  EXPECT_FALSE(errorTip.contains(QLatin1String("<img"))) << errorTip.toStdString();
  EXPECT_TRUE(errorTip.contains(QLatin1String("&lt;font color=red size=7&gt;RED"))) << errorTip.toStdString();
  (void)frame->grab();  // the whole window with both rows drawn

  frame->close();
  EXPECT_TRUE(PumpUntil([&] { return !frame->isVisible(); }, 30000));
  program->ExitInstance();
  program.reset();
  recorder.Stop();
}

}  // namespace
