// Panes driven as an operator drives them: real mouse events through the window, a pane closed
// from its caption, a pane deleted by a posted close while one of its menus or prompts is open.
#include <QAbstractButton>
#include <QDockWidget>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <functional>

#include "FixedStreamView.h"
#include "foundation/qt/PostTarget.h"
#include "FloatingStreamView.h"
#include "MosavelFixture.h"

using paneHost::Calls;
using paneHost::Host;

namespace {

// The toolbar button the operator clicks for `command`.
QWidget* ToolbarButton(CPaneView_Operate* view, int command) {
  CAdvMFCToolBar* toolbar = view->GetToolBar();
  if (toolbar == nullptr) return nullptr;
  QAction* action = toolbar->FindCommandAction(command);
  return action != nullptr ? toolbar->widgetForAction(action) : nullptr;
}

// Where a widget's centre lies in its top-level window.
QPoint InWindow(QWidget* w) { return w->mapTo(w->window(), w->rect().center()); }

// Runs `step` from the event loop (a nested one too) until it answers true, looking again after
// each turn of the loop; at most `tries` times.
void WhenReady(std::function<bool()> step, int tries = 2000) {
  QTimer::singleShot(0, [step = std::move(step), tries] {
    if (!step() && tries > 1) WhenReady(step, tries - 1);
  });
}

int SubscriptionsOf(IDeviceOP_Stream_StreamCallback* sink) {
  int n = 0;
  for (const auto& s : Host().subscribed) n += s.second == sink ? 1 : 0;
  return n;
}

}  // namespace

// Closing a floating pane from its caption ends it for the host at once, not only when the
// window is deleted later: no slot answers, nothing is subscribed or referenced again.
TEST_F(MosavelTest, AClosedFloatingPaneAnswersTheHostNoMore) {
  QWidget* f = Open(PANE_KIND_FLOATING, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(f, nullptr);
  QPointer<QWidget> alive(f);
  IDeviceOP_Stream_StreamCallback* sink = View(f)->Sink();
  ASSERT_GT(SubscriptionsOf(sink), 0);
  auto* close = f->findChild<QAbstractButton*>(QStringLiteral("qt_dockwidget_closebutton"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  ASSERT_TRUE(alive);  // closed; deleted on a later turn of the loop
  EXPECT_FALSE(f->isVisible());
  EXPECT_EQ(SubscriptionsOf(sink), 0);
  const auto held = Host().video;
  Host().log.clear();
  EXPECT_FALSE(op->IsValidPane(PANE_KIND_FLOATING, f));
  EXPECT_EQ(op->GetPaneKind(f), EM_LayoutOP_PaneKind{});
  const GUID d = paneHost::Guid(2);
  EXPECT_FALSE(op->SetCell(PANE_KIND_FLOATING, f, 0, &d, u"10.0.0.9", 9000, 3, -1));
  EXPECT_EQ(op->ResyncStreams(PANE_KIND_FLOATING, f, 0, 3), 0);
  // The resync the host sends to the window itself is ignored too.
  CMessageEvent resync(WM_STREAMVIEW_RESYNC, 3, 0);
  QCoreApplication::sendEvent(f, &resync);
  EXPECT_TRUE(Host().log.empty()) << Host().log.front();
  EXPECT_EQ(Host().video, held);  // no reference taken again
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive);
  EXPECT_EQ(SubscriptionsOf(sink), 0);  // no device may call the freed sink
}

// The host's close of a pane is posted and may run while one of the pane's menus is open:
// the menu goes with the pane, and nothing of the pane is touched afterwards.
TEST_F(MosavelTest, APaneDeletedWhileItsToolbarMenuIsOpen) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  QWidget* sound = ToolbarButton(View(w), ID_STREAM_SOUND);
  ASSERT_NE(sound, nullptr);
  ASSERT_TRUE(sound->isEnabled());
  QPointer<QWidget> frame(main->frames.back());
  bool menuWasOpen = false;
  WhenReady([&] {
    if (QApplication::activePopupWidget() == nullptr) return false;
    menuWasOpen = true;
    main->frames.pop_back();
    delete frame.data();
    return true;
  });
  QTest::mouseClick(sound, Qt::LeftButton);
  EXPECT_TRUE(menuWasOpen);
  EXPECT_FALSE(frame);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_TRUE(Calls("uaudio").empty());  // no sound cell was chosen
}

// A label pane's context menu opened by a right click, its Delete entry clicked, and the pane
// deleted while the confirmation box is open: the box goes with it and nothing is deleted.
TEST_F(MosavelTest, APaneDeletedWhileItsDeletePromptIsOpen) {
  Mosavel_SetPromptHook(nullptr);
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 94, {{1, 4}, {1, 6}});
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  CAdvStatic* cell = View(w)->GetCellWindow(0);
  QPointer<QWidget> frame(main->frames.back());
  bool menuWasOpen = false;
  bool promptWasOpen = false;
  WhenReady([&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr || menu->actions().isEmpty()) return false;
    menuWasOpen = true;
    QAction* remove = menu->actions().front();
    WhenReady([&] {
      if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) == nullptr) return false;
      promptWasOpen = true;
      main->frames.pop_back();
      delete frame.data();
      return true;
    });
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(remove).center());
    return true;
  });
  QTest::mouseClick(cell->window()->windowHandle(), Qt::RightButton, {}, InWindow(cell));
  EXPECT_TRUE(menuWasOpen);
  EXPECT_TRUE(promptWasOpen);
  EXPECT_FALSE(frame);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(Calls("labeldelete").empty());
}

// Hover on a label pane follows the real pointer, which reaches the cells before the pane.
TEST_F(MosavelTest, HoverFollowsTheRealPointerOverTheCells) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 96, {{1, 4}, {1, 6}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  QApplication::processEvents();
  QWindow* window = w->window()->windowHandle();
  ASSERT_NE(window, nullptr);
  const QPoint away(w->window()->width() - 5, w->window()->height() - 5);  // off the pane
  QTest::mouseMove(window, away);  // a move to where the pointer is already would be dropped
  QTest::mouseMove(window, InWindow(view->GetCellWindow(0)));
  EXPECT_EQ(view->m_hoverCell, 0);
  EXPECT_TRUE(view->GetCellWindow(0)->IsHighlighted());
  QTest::mouseMove(window, InWindow(view->GetCellWindow(1)));
  EXPECT_EQ(view->m_hoverCell, 1);
  EXPECT_FALSE(view->GetCellWindow(0)->IsHighlighted());
  EXPECT_TRUE(view->GetCellWindow(1)->IsHighlighted());
  // Off the pane: no cell keeps its frame.
  QTest::mouseMove(window, away);
  EXPECT_EQ(view->m_hoverCell, -1);
  EXPECT_FALSE(view->GetCellWindow(1)->IsHighlighted());
}

// A cell that shows video loses its red frame when the pointer moves on, as an empty one does.
TEST_F(MosavelTest, HoverLeavesNoFrameOnACellThatShowsVideo) {
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_LABEL, 97, {{1, 4}, {1, 6}});
  ASSERT_NE(w, nullptr);
  CPaneView_Operate* view = View(w);
  QApplication::processEvents();
  CFakeGlimper* v0 = GiveViewer(view, 0);
  CFakeGlimper* v1 = GiveViewer(view, 1);
  QWindow* window = w->window()->windowHandle();
  const QPoint away(w->window()->width() - 5, w->window()->height() - 5);
  QTest::mouseMove(window, away);
  QTest::mouseMove(window, InWindow(view->GetCellWindow(0)));
  EXPECT_EQ(v0->selected, 1);
  EXPECT_TRUE(view->GetCellWindow(0)->IsHighlighted());
  QTest::mouseMove(window, InWindow(view->GetCellWindow(1)));
  EXPECT_EQ(v0->selected, 0);
  EXPECT_FALSE(view->GetCellWindow(0)->IsHighlighted());
  QTest::mouseMove(window, away);
  EXPECT_EQ(v1->selected, 0);
  EXPECT_FALSE(view->GetCellWindow(1)->IsHighlighted());
}

// Pop out from a pane on a second screen (right of the first): the floating pane opens on
// that screen, one icon size below and right of the pane, kept inside that screen.
TEST_F(MosavelTest, PopOutOnASecondScreenStaysOnIt) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) GTEST_SKIP() << "needs the test screens";
  ASSERT_GE(screens.size(), 2);
  QScreen* second = screens[1];
  ASSERT_GT(second->geometry().x(), 0);
  main->move(second->availableGeometry().topLeft() + QPoint(700, 200));
  QApplication::processEvents();
  QWidget* w = Open(PANE_KIND_FIXED, PANE_TYPE_DEVICE, 1, DeviceChannels(1, 4));
  ASSERT_NE(w, nullptr);
  QApplication::processEvents();
  ASSERT_EQ(w->screen(), second);
  QWidget* frame = w->parentWidget();
  const QPoint client = frame->mapToGlobal(QPoint(0, 0));
  QWidget* popOut = ToolbarButton(View(w), ID_STREAM_POPUP);
  ASSERT_NE(popOut, nullptr);
  QTest::mouseClick(popOut, Qt::LeftButton);
  ASSERT_EQ(Calls("floating"), (std::vector<std::string>{"floating created", "floating register"}));
  CFloatingStreamView* made = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* f = dynamic_cast<CFloatingStreamView*>(top)) made = f;
  }
  if (made == nullptr) made = main->findChild<CFloatingStreamView*>();
  ASSERT_NE(made, nullptr);
  floating.push_back(made);
  const MOS_RECT expected = PaneView_PopOutRect(QRect(client, frame->size()), 32, 32, second->availableGeometry());
  EXPECT_EQ(expected.left, client.x() + 32);  // room enough on the second screen
  EXPECT_EQ(made->geometry().x(), expected.left);
  EXPECT_EQ(made->geometry().width(), frame->width());
  EXPECT_TRUE(second->geometry().contains(made->geometry().center()));
}
