// The main window as an operator meets it: the auto-hidden device pane and its pin, the
// toolbar toggles, the MDI tabs. Mouse events go to the widgets the operator touches.
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QContextMenuEvent>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "ShellTestSupport.h"
#include "shell/AutoHideStrip.h"
#include "shell/ChildFrame.h"
#include "shell/MdiTabs.h"
#include "toolbar/AdvMFCToolBar.h"

namespace {

class MainWindowTest : public ShellFrameTest {
 protected:
  void MakeWindow() {
    CPluginExports plugins = TestPlugins_Exports(true, true);
    TestPlugins_AddDevicePane(plugins);
    MakeFrame(plugins);
    m_frame->resize(1200, 800);
    m_frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    devices = m_frame->DockPane(ID_TOOLBAR_VIEW_DEVICE);
    strip = m_frame->AutoHideStrip();
    ASSERT_NE(devices, nullptr);
    ASSERT_NE(strip, nullptr);
  }
  void Click(QWidget* widget, QPoint at = QPoint()) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, at.isNull() ? widget->rect().center() : at);
    QCoreApplication::processEvents();
  }
  QWidget* ToolbarButton(int command) {
    QAction* action = m_frame->ToolbarAction(command);
    return action != nullptr ? m_frame->findChild<CAdvMFCToolBar*>(QStringLiteral("MainToolbar"))->widgetForAction(action)
                             : nullptr;
  }
  bool ToggleEnabled(int command) {
    QCoreApplication::sendPostedEvents();
    QWidget* button = ToolbarButton(command);
    return button != nullptr && button->isEnabled();
  }

  QDockWidget* devices = nullptr;
  CAutoHideStrip* strip = nullptr;
};

TEST_F(MainWindowTest, ThePaneSlidInAtStartGoesWhenTheOperatorClicksALiveCell) {
  MakeWindow();
  QWidget* cell = TestPlugins_LiveView()->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  ASSERT_TRUE(PumpUntil([&] { return cell->isVisible(); }));
  // Slid in again by its side button, then a click into the pane keeps it there.
  if (!strip->IsSlidIn(devices)) Click(strip->ButtonOf(devices));
  ASSERT_TRUE(strip->IsSlidIn(devices));
  Click(devices->widget());
  EXPECT_TRUE(strip->IsSlidIn(devices));
  // A press on a cell of a live pane (a child of the MDI area, not the area itself).
  Click(cell, QPoint(cell->width() - 10, cell->height() / 2));
  EXPECT_FALSE(strip->IsSlidIn(devices));
  EXPECT_TRUE(strip->IsAutoHidden(devices));
  EXPECT_FALSE(strip->ButtonOf(devices)->isChecked());

  // A press on the main toolbar sends it back as well.
  Click(strip->ButtonOf(devices));
  ASSERT_TRUE(strip->IsSlidIn(devices));
  Click(m_frame->findChild<CAdvMFCToolBar*>(QStringLiteral("MainToolbar")), QPoint(2, 2));
  EXPECT_FALSE(strip->IsSlidIn(devices));
}

TEST_F(MainWindowTest, ThePaneSlidInAtStartGoesBackWithoutTheMouseOnIt) {
  MakeWindow();
  // Nothing touched it: it slides back by itself and leaves the live panes uncovered.
  EXPECT_TRUE(PumpUntil([&] { return !strip->IsSlidIn(devices); }));
  EXPECT_TRUE(strip->IsAutoHidden(devices));

  // Slid in by its button, entered and left by the mouse: it goes back.
  Click(strip->ButtonOf(devices));
  ASSERT_TRUE(strip->IsSlidIn(devices));
  QTest::mouseMove(devices, devices->rect().center());
  QTest::mouseMove(m_frame->MdiArea(), QPoint(m_frame->MdiArea()->width() - 20, m_frame->MdiArea()->height() / 2));
  EXPECT_TRUE(PumpUntil([&] { return !strip->IsSlidIn(devices); }));
}

TEST_F(MainWindowTest, ThePinDocksThePaneAndTheToolbarToggleThenWorks) {
  MakeWindow();
  EXPECT_FALSE(devices->features() & QDockWidget::DockWidgetFloatable);  // an auto-hidden pane cannot float
  EXPECT_FALSE(ToggleEnabled(ID_TOOLBAR_VIEW_DEVICE));
  if (!strip->IsSlidIn(devices)) Click(strip->ButtonOf(devices));
  ASSERT_TRUE(strip->IsSlidIn(devices));

  // The pin of its title bar docks it beside the live panes.
  Click(strip->PinOf(devices));
  ASSERT_TRUE(PumpUntil([&] { return devices->isVisible(); }));
  EXPECT_FALSE(strip->IsAutoHidden(devices));
  EXPECT_EQ(m_frame->dockWidgetArea(devices), Qt::LeftDockWidgetArea);
  EXPECT_FALSE(devices->isFloating());
  EXPECT_TRUE(devices->features() & QDockWidget::DockWidgetFloatable);
  EXPECT_FALSE(strip->isVisible());  // no pane left in the strip
  EXPECT_GT(devices->geometry().right(), 0);
  EXPECT_LE(devices->geometry().right(), m_frame->MdiArea()->mapTo(m_frame.get(), QPoint(0, 0)).x());
  // A click into the live panes leaves a docked pane alone.
  Click(m_frame->MdiArea()->viewport());
  EXPECT_TRUE(devices->isVisible());
  EXPECT_EQ(m_frame->GetPaneToggleState(devices), 1);
  EXPECT_FALSE(ToggleEnabled(ID_TOOLBAR_VIEW_DEVICE));

  // Closed by its title bar: the toggle is enabled and shows it again.
  Click(strip->CloseOf(devices));
  ASSERT_TRUE(PumpUntil([&] { return !devices->isVisible(); }));
  EXPECT_EQ(m_frame->GetPaneToggleState(devices), 0);
  ASSERT_TRUE(PumpUntil([&] { return ToggleEnabled(ID_TOOLBAR_VIEW_DEVICE); }));
  Click(ToolbarButton(ID_TOOLBAR_VIEW_DEVICE));
  ASSERT_TRUE(PumpUntil([&] { return devices->isVisible(); }));
  EXPECT_TRUE(PumpUntil([&] { return !ToggleEnabled(ID_TOOLBAR_VIEW_DEVICE); }));

  // The pin again: back to auto-hide, out of the dock layout, its toggle disabled.
  Click(strip->PinOf(devices));
  EXPECT_TRUE(strip->IsAutoHidden(devices));
  EXPECT_FALSE(devices->features() & QDockWidget::DockWidgetFloatable);
  EXPECT_EQ(m_frame->dockWidgetArea(devices), Qt::NoDockWidgetArea);
  EXPECT_TRUE(PumpUntil([&] { return !ToggleEnabled(ID_TOOLBAR_VIEW_DEVICE); }));
}

TEST_F(MainWindowTest, AHiddenChildFrameLeavesTheTabs) {
  MakeWindow();
  FakeLiveView* live = TestPlugins_LiveView();
  live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  QWidget* second = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  auto* tabs = m_frame->MdiArea()->findChild<QTabBar*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  auto* frame = qobject_cast<CChildFrame*>(second->parentWidget());
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(tabs->isTabVisible(1));
  frame->hide();
  EXPECT_FALSE(frame->CanShowOnMDITabs());
  EXPECT_FALSE(tabs->isTabVisible(1));
  EXPECT_TRUE(tabs->isTabVisible(0));
  frame->show();
  EXPECT_TRUE(tabs->isTabVisible(1));
  // Hiding the whole window keeps every tab.
  m_frame->hide();
  EXPECT_TRUE(frame->CanShowOnMDITabs());
}

TEST_F(MainWindowTest, TheToolbarHoldsItsThreeGroups) {
  MakeWindow();
  auto* toolbar = m_frame->findChild<CAdvMFCToolBar*>(QStringLiteral("MainToolbar"));
  ASSERT_NE(toolbar, nullptr);
  // What the operator sees, left to right: 0 stands for a separator.
  std::vector<int> shown;
  for (QAction* action : toolbar->actions()) {
    if (!action->isVisible()) continue;
    shown.push_back(action->isSeparator() ? 0 : action->data().toInt());
  }
  EXPECT_EQ(shown, (std::vector<int>{ID_TOOLBAR_EXIT, ID_TOOLBAR_EXPORT_OPERATION, 0, ID_TOOLBAR_SYSTEM_SETTINGS, 0,
                                     ID_TOOLBAR_VIEW_DEVICE, ID_TOOLBAR_VIEW_DEVICE_EVENT, ID_TOOLBAR_VIEW_DEVICE_LOGS,
                                     ID_TOOLBAR_VIEW_DEVICE_RECORDED}));
}

TEST_F(MainWindowTest, OnlyTheActiveTabHasACloseButtonAndTheDocumentMenuSwitchesPanes) {
  MakeWindow();
  FakeLiveView* live = TestPlugins_LiveView();
  QWidget* first = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  QWidget* second = live->AddFixed(*m_frame, PANE_TYPE_DEVICE, Guid_NewRandom());
  first->parentWidget()->setWindowTitle(QStringLiteral("Live - Gate"));
  second->parentWidget()->setWindowTitle(QStringLiteral("Live - Yard"));
  CMdiTabs* mdiTabs = m_frame->MdiTabs();
  ASSERT_NE(mdiTabs, nullptr);
  QTabBar* tabs = mdiTabs->TabBar();
  ASSERT_NE(tabs, nullptr);
  ASSERT_EQ(tabs->count(), 2);
  auto closeButtons = [&] {
    std::vector<int> with;
    for (int i = 0; i < tabs->count(); ++i) {
      if (tabs->tabButton(i, QTabBar::RightSide) != nullptr || tabs->tabButton(i, QTabBar::LeftSide) != nullptr) {
        with.push_back(i);
      }
    }
    return with;
  };
  EXPECT_EQ(closeButtons(), (std::vector<int>{tabs->currentIndex()}));
  // A click on the other tab moves the button with it.
  const int other = 1 - tabs->currentIndex();
  QTest::mouseClick(tabs, Qt::LeftButton, Qt::NoModifier, tabs->tabRect(other).center());
  ASSERT_TRUE(PumpUntil([&] { return tabs->currentIndex() == other; }));
  EXPECT_EQ(closeButtons(), (std::vector<int>{other}));

  // The document menu lists both panes, the active one checked; choosing the other switches.
  const QPoint at = tabs->tabRect(0).center();
  QContextMenuEvent request(QContextMenuEvent::Mouse, at, tabs->mapToGlobal(at));
  QApplication::sendEvent(tabs, &request);
  QMenu* menu = mdiTabs->DocumentMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->actions().size(), 2);
  QAction* gate = menu->actions()[0];
  EXPECT_EQ(gate->text(), QStringLiteral("Live - Gate"));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Live - Yard"));
  EXPECT_EQ(gate->isChecked(), m_frame->MdiArea()->activeSubWindow() == first->parentWidget());
  QAction* pick = gate->isChecked() ? menu->actions()[1] : gate;
  QWidget* picked = pick == gate ? first : second;
  pick->trigger();
  menu->close();
  EXPECT_EQ(m_frame->MdiArea()->activeSubWindow()->widget(), picked);

  // Its close button closes the active pane only.
  QWidget* close = mdiTabs->CloseButton();
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([&] { return m_frame->MdiArea()->subWindowList().size() == 1; }));
  EXPECT_NE(m_frame->MdiArea()->subWindowList().front()->widget(), picked);
  EXPECT_EQ(closeButtons(), (std::vector<int>{0}));
}

}  // namespace
