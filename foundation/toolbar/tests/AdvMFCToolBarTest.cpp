/*
 * Tests the toolbar without a running event loop: the queue tests build a bar, send requests from
 * worker threads or their own, then call sendPostedEvents to deliver the update event by hand and
 * compare entries and actions. Nothing queued shows before that call. Other tests cover tooltip
 * cutting and display, cursor slots and the module's file name. main builds the QApplication
 * before the tests run, since widgets and cursor images need one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <QHelpEvent>
#include <QToolTip>

#include <thread>

#include "icons/OrlaIcons.h"
#include "toolbar/AdvMFCToolBar.h"

namespace {

// Worker requests are queued, not applied: nothing changes until the UI thread handles the
// posted update.
TEST(AdvMFCToolBar, WorkerRequestsAreAppliedOnTheUiThread) {
  CAdvMFCToolBar bar;
  QAction* a = bar.AddCommandButton(32891, QIcon(), "pop out");
  QAction* b = bar.AddCommandButton(32893, QIcon(), "close");
  bar.addSeparator();
  QAction* c = bar.AddCommandButton(32895, QIcon(), "sound");

  std::thread worker([&] {
    bar.AddControlData(32891, 1, "Pop out");
    bar.AddControlData(32893, 0, "Close");
    bar.AddControlData(32895, 1, "Sound");
    // Command 32891 goes 1, 0, 1 and must end enabled, while 32895 goes 1, 0 and must end
    // disabled; a lost or swapped request would show.
    bar.EnableControl(32891, 0);
    bar.EnableControl(32891, 1);
    bar.EnableControl(32895, 0);
  });
  // Joined before the checks, so all six requests are in the queue and the bar is read by one
  // thread only.
  worker.join();
  // Still as built: the worker touched no widget.
  EXPECT_EQ(bar.FindControlData(32891), nullptr);
  EXPECT_TRUE(b->isEnabled());

  QCoreApplication::sendPostedEvents(&bar);
  ASSERT_NE(bar.FindControlData(32891), nullptr);
  EXPECT_TRUE(a->isEnabled());  // requests from one thread apply in order
  EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(c->isEnabled());
  EXPECT_EQ(a->toolTip(), "Pop out");
  EXPECT_EQ(bar.FindControlData(32895)->kind, CONTROLKIND_ENTRY);
  // Separators take an index: the buttons stand at 0, 1 and 3.
  EXPECT_EQ(bar.FindControlDataByIndex(3), bar.FindControlData(32895));
  EXPECT_EQ(bar.FindControlDataByIndex(2), nullptr);  // the separator
  EXPECT_EQ(bar.FindControlDataByIndex(-1), nullptr);
  EXPECT_EQ(bar.FindControlDataByIndex(9), nullptr);
}

// Several workers at once: every registration arrives, whichever posts coalesce.
TEST(AdvMFCToolBar, ManyWorkersEveryRegistrationArrives) {
  CAdvMFCToolBar bar;
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&bar, t] {
      // Thread t registers ids t * 100 to t * 100 + 49, so the ranges never overlap and a missing
      // id means a lost request, not a dropped duplicate.
      for (int i = 0; i < 50; ++i) bar.AddControlData(t * 100 + i, i % 2, QString::number(i));
    });
  }
  for (auto& w : workers) w.join();
  QCoreApplication::sendPostedEvents(&bar);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 50; ++i) {
      const auto* e = bar.FindControlData(t * 100 + i);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->state, i % 2);
    }
  }
}

TEST(AdvMFCToolBar, FirstRegistrationWinsAndUnregisteredIsIgnored) {
  CAdvMFCToolBar bar;
  QAction* a = bar.AddCommandButton(100, QIcon(), "a");
  QAction* other = bar.AddCommandButton(200, QIcon(), "b");
  bar.AddControlData(100, 1, "first");
  // Dropped whole: neither its text nor its state 0 reaches the entry.
  bar.AddControlData(100, 0, "second");
  bar.EnableControl(200, 0);  // never registered
  QCoreApplication::sendPostedEvents(&bar);
  EXPECT_EQ(bar.FindControlData(100)->text, "first");
  EXPECT_EQ(bar.FindControlData(100)->state, 1);
  EXPECT_TRUE(a->isEnabled());
  EXPECT_TRUE(other->isEnabled());
  EXPECT_EQ(bar.FindControlData(200), nullptr);
}

// The registered state wins over anyone else's enabling, at once and on the idle update.
TEST(AdvMFCToolBar, RegisteredStateOverridesOtherEnableLogic) {
  CAdvMFCToolBar bar;
  QAction* a = bar.AddCommandButton(300, QIcon(), "x");
  bar.AddControlData(300, 1, "x");
  bar.EnableControl(300, 0);
  QCoreApplication::sendPostedEvents(&bar);
  EXPECT_FALSE(a->isEnabled());
  // The change signal puts the registered state back before setEnabled returns, so the next check
  // needs no event delivery.
  a->setEnabled(true);  // some other update handler
  EXPECT_FALSE(a->isEnabled());
  bar.OnUpdateCmdUI();
  EXPECT_FALSE(a->isEnabled());

  // A registration made before its button exists applies when the button is added.
  bar.AddControlData(301, 0, "later");
  QCoreApplication::sendPostedEvents(&bar);
  // addAction inside this call already applies the waiting entry.
  QAction* late = bar.AddCommandButton(301, QIcon(), "late");
  EXPECT_FALSE(late->isEnabled());
  EXPECT_EQ(late->toolTip(), "later");
}

TEST(AdvMFCToolBar, ReEnablingACheckedToggleKeepsItChecked) {
  CAdvMFCToolBar bar;
  QAction* t = bar.AddCommandButton(400, QIcon(), "toggle");
  t->setCheckable(true);
  t->setChecked(true);
  bar.AddControlData(400, 1, "toggle");
  bar.EnableControl(400, 0);
  QCoreApplication::sendPostedEvents(&bar);
  EXPECT_FALSE(t->isEnabled());
  // Sent in a second round so the action is really disabled in between; in one batch the checks
  // could only see the final state.
  bar.EnableControl(400, 1);
  QCoreApplication::sendPostedEvents(&bar);
  EXPECT_TRUE(t->isEnabled());
  EXPECT_TRUE(t->isChecked());
}

TEST(AdvMFCToolBar, TooltipIsCutTo79Characters) {
  struct Case {
    QString text;
    QString shown;
  };
  const QString eighty = QString(80, QChar('a'));
  // The four UTF-8 bytes become one surrogate pair at units 78 and 79, counted from 0. A cut after
  // 79 units would keep half of it, so 78 remain.
  QString pair = QString(78, QChar('b')) + QString::fromUtf8("\xF0\x9F\x98\x80");  // 80 units
  const Case cases[] = {
      {eighty, QString(79, QChar('a'))},
      {QString(79, QChar('c')), QString(79, QChar('c'))},
      {QString(), QString()},
      {pair, QString(78, QChar('b'))},
  };
  for (const auto& c : cases) EXPECT_EQ(CAdvMFCToolBar::CutTooltip(c.text), c.shown);

  CAdvMFCToolBar bar;
  QAction* a = bar.AddCommandButton(500, QIcon(), "x");
  bar.AddControlData(500, 1, eighty);
  QCoreApplication::sendPostedEvents(&bar);
  EXPECT_EQ(a->toolTip(), QString(79, QChar('a')));
  EXPECT_EQ(bar.FindControlData(500)->text, eighty);  // the entry keeps the whole text
}

// Only registered texts show as tooltips.
TEST(AdvMFCToolBar, TooltipShowsOnlyTheRegisteredText) {
  CAdvMFCToolBar bar;
  QAction* reg = bar.AddCommandButton(600, QIcon(), "registered");
  QAction* plain = bar.AddCommandButton(601, QIcon(), "plain");
  QAction* empty = bar.AddCommandButton(602, QIcon(), "empty");
  bar.AddControlData(600, 1, QString(80, QChar('t')));
  // Registered, but with an empty text, which must show as little as no registration at all.
  bar.AddControlData(602, 1, QString());
  QCoreApplication::sendPostedEvents(&bar);
  bar.resize(300, 40);
  bar.show();
  auto tipFor = [&](QAction* a) {
    // Hidden first so that a tip from an earlier call is not taken for this button's.
    QToolTip::hideText();
    QWidget* button = bar.widgetForAction(a);
    QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), button->mapToGlobal(QPoint(2, 2)));
    // Sent to the button and not the bar, as the bar sees it through the filter installed in
    // actionEvent.
    QApplication::sendEvent(button, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // Unshown tips first: a hidden tip lingers a moment before it goes.
  EXPECT_EQ(tipFor(plain), QString());
  EXPECT_EQ(tipFor(empty), QString());
  EXPECT_EQ(tipFor(reg), QString(79, QChar('t')));
  QToolTip::hideText();
}

TEST(AdvMFCToolBar, CursorSlots) {
  CAdvMFCToolBar bar;
  EXPECT_TRUE(bar.LoadCursorResource(2, 134, 1));
  EXPECT_TRUE(bar.LoadCursorResource(3, 135, 2));
  EXPECT_TRUE(bar.LoadCursorResource(4, 136, 3));
  // The three resources are the image set's hands; slot 4 shows over the toolbar.
  const auto same = [](const std::optional<QCursor>& got, const char* name) {
    const QCursor want = Icons_Cursor(name);
    // Compares hot spot and pixels, so a bitmap cursor with the wrong image fails too.
    return got.has_value() && got->shape() == Qt::BitmapCursor && got->hotSpot() == want.hotSpot() &&
           got->pixmap().toImage() == want.pixmap().toImage();
  };
  EXPECT_TRUE(same(bar.GetCursorSlot(2), "cursor-hand-open"));
  EXPECT_TRUE(same(bar.GetCursorSlot(3), "cursor-hand-closed"));
  EXPECT_TRUE(same(bar.GetCursorSlot(4), "cursor-hand-point"));
  EXPECT_TRUE(same(bar.cursor(), "cursor-hand-point"));
  EXPECT_FALSE(bar.GetCursorSlot(1).has_value());
  EXPECT_FALSE(bar.LoadCursorResource(4, 999, 3));  // no such cursor: slot stays empty
  EXPECT_FALSE(bar.GetCursorSlot(4).has_value());
  // With slot 4 empty the toolbar's own cursor is unset, and a bar without a parent falls back to
  // the arrow.
  EXPECT_EQ(bar.cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(bar.LoadCursorResource(7, 134, 0));  // kind outside 1..4 loads nothing
  EXPECT_TRUE(bar.LoadCursorResource(3, 0, 1));    // resource 0 clears slot 2
  EXPECT_FALSE(bar.GetCursorSlot(2).has_value());
  EXPECT_FALSE(bar.GetCursorSlot(0).has_value());
}

TEST(ModuleFileName, NameOfThisModule) {
  EXPECT_FALSE(Module_GetFileNameBuffer(nullptr));
  char buffer[260];
  ASSERT_TRUE(Module_GetFileNameBuffer(buffer));
  // Holds only while the toolbar code is linked into the test program itself and that program
  // keeps this name.
  EXPECT_STREQ(buffer, "toolbar_tests");
  EXPECT_EQ(Module_GetFileName(), "toolbar_tests");
}

}  // namespace

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt picks its platform plugin while this object is built, so the variable has to be set by now.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
