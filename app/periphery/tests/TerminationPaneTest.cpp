/*
 * Drives the termination popup through its host and checks the bar, the text line, the state and
 * the messages that reach the owner. Reports go in through host.Callback(), on the test's own
 * thread or on a second one, and show up in the popup only once the UI thread runs processEvents.
 * The tests therefore report first, pump events next and check last. Reaching the end must give
 * the owner a single message, and reports without a popup must leave no trace.
 */
#include "periphery/TerminationPane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The main window's side: records the work messages it receives.
class MessageSink : public QObject {
 public:
  // Returning true consumes a work message. Other events must still reach QObject, which handles
  // its own kinds, such as queued calls.
  bool event(QEvent* event) override {
    if (const CMessageEvent* m = CMessageEvent::From(event)) {
      messages.emplace_back(m->Message(), m->WParam());
      return true;
    }
    return QObject::event(event);
  }
  std::vector<std::pair<uint32_t, uintptr_t>> messages;
};

class TerminationPaneTest : public ::testing::Test {
 protected:
  // Being a fixture member, the sink outlives the hosts, which the test bodies create and destroy.
  MessageSink m_owner;
};

TEST_F(TerminationPaneTest, PopupIsFramelessTopmostCentredAndHalfTransparent) {
  CTerminationPaneHost host(nullptr, nullptr, CPostTarget(&m_owner));
  host.ShowTerminationPane();
  QCoreApplication::processEvents();
  CTerminationPane* pane = host.Pane();
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(pane->windowFlags() & Qt::WindowStaysOnTopHint);
  QRect screen = QGuiApplication::primaryScreen()->geometry();
  // A 500 by 100 popup centred on the whole primary screen: on 800 by 600 it would sit at 150,
  // 250.
  EXPECT_EQ(pane->geometry(), QRect(screen.x() + (screen.width() - 500) / 2, screen.y() + (screen.height() - 100) / 2,
                                    500, 100));
  // 192 of 255 is about 0.753; the tolerance absorbs rounding in the stored opacity.
  EXPECT_NEAR(pane->windowOpacity(), 192 / 255.0, 0.01);
  EXPECT_EQ(pane->ProgressBar()->minimum(), 0);
  EXPECT_EQ(pane->ProgressBar()->maximum(), 180);
  EXPECT_EQ(pane->ProgressBar()->geometry(), QRect(20, 40, 460, 20));
  EXPECT_EQ(pane->TextLine()->geometry(), QRect(20, 60, 460, 20));
  EXPECT_EQ(pane->GetState(), 1);
}

TEST_F(TerminationPaneTest, ReportsQueuedBeforeTheUiThreadRunsAreShownInOrder) {
  CTerminationPaneHost host(nullptr, nullptr, CPostTarget(&m_owner));
  host.ShowTerminationPane();
  std::thread termination([&] {
    ITerminationProcessCallback& reports = host.Callback();
    reports.OnTerminationBegin();
    // Milliseconds become whole seconds on the bar, so these reports ask for positions 0 to 49.
    for (int i = 0; i < 50; ++i) reports.OnTerminationProgress(1, i * 1000, i * 1000);
    reports.OnTerminationWaiting(1, nullptr, "10.0.0.1", 8000, "Yard");
    reports.OnTerminationProgress(1, 500000, 500000);  // far past the end: stops at 179
  });
  // Joining before pumping makes sure that the whole batch is waiting when the UI thread first
  // looks at it.
  termination.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.Pane()->ProgressBar()->value(), 179);
  // The progress report that came after the waiting report moves the bar but leaves its text in
  // place.
  EXPECT_EQ(host.Pane()->TextLine()->text(), "Waiting for Yard to close its connection...");
  EXPECT_EQ(host.Pane()->GetState(), 1);
  EXPECT_TRUE(m_owner.messages.empty());
}

TEST_F(TerminationPaneTest, CountZeroFillsTheBarAndTellsTheMainWindowOnce) {
  CTerminationPaneHost host(nullptr, nullptr, CPostTarget(&m_owner));
  host.ShowTerminationPane();
  // A count of zero ends the termination, and OnTerminationFinished reports the same end again;
  // the owner must still hear of it once.
  host.Callback().OnTerminationProgress(0, -1, 0);
  host.Callback().OnTerminationFinished(0);
  QCoreApplication::processEvents();
  // A second pass gives a message posted during the first one, or a duplicate of it, the chance to
  // arrive before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(host.Pane()->ProgressBar()->value(), 180);
  EXPECT_EQ(host.Pane()->GetState(), 2);
  ASSERT_EQ(m_owner.messages.size(), 1u);
  EXPECT_EQ(m_owner.messages[0], std::make_pair(WM_MAINFRAME_WORK, uintptr_t(2)));
}

TEST_F(TerminationPaneTest, ReportsWithoutAPopupAreDropped) {
  CTerminationPaneHost host(nullptr, nullptr, CPostTarget(&m_owner));
  host.Callback().OnTerminationProgress(0, 0, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(host.Pane(), nullptr);
  host.ShowTerminationPane();
  QCoreApplication::processEvents();
  // The early report is not kept for later: replayed, its zero count would have filled the bar to
  // 180 and sent a message.
  EXPECT_EQ(host.Pane()->ProgressBar()->value(), 0);
  EXPECT_TRUE(m_owner.messages.empty());
}

// Reports keep coming on the termination thread while the UI thread shows, drains and
// destroys the popup again and again; nothing but the UI thread touches the popup.
TEST_F(TerminationPaneTest, ReportsRaceWithThePopupsDestruction) {
  CTerminationPaneHost host(nullptr, nullptr, CPostTarget(&m_owner));
  std::atomic<bool> stop{false};
  std::thread termination([&] {
    // The count stays at 2, so no report ends the termination and the owner must receive nothing.
    // Positions run from 0 to 199 and so also pass the end of the bar.
    for (int i = 0; !stop.load(); ++i) {
      host.Callback().OnTerminationWaiting(2, nullptr, "a", 1, "Gate");
      host.Callback().OnTerminationProgress(2, (i % 200) * 1000, 0);
    }
  });
  for (int round = 0; round < 200; ++round) {
    host.ShowTerminationPane();
    QCoreApplication::processEvents();
    host.DestroyTerminationPane();
    QCoreApplication::processEvents();
  }
  stop = true;
  // The thread uses host by reference, so it must be gone before the host leaves scope.
  termination.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.Pane(), nullptr);
  EXPECT_TRUE(m_owner.messages.empty());
}

TEST_F(TerminationPaneTest, HostDestroyedWithReportsStillQueued) {
  // On the heap, so that the host can be deleted while its report is still waiting.
  auto* host = new CTerminationPaneHost(nullptr, nullptr, CPostTarget(&m_owner));
  host->ShowTerminationPane();
  host->Callback().OnTerminationProgress(0, 0, 0);
  delete host;
  // What is still in the event queue must neither touch the deleted host nor tell the owner of the
  // end that was reported.
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_owner.messages.empty());
}

}  // namespace
