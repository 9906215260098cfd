/*
 * Checks how the list control stores, restores and resets its column layout, and how its selection
 * moves. The fixture connects a 20 by 5 table to ProfileHost, which stands in for the settings
 * store and counts writes. Tests change the layout through the header or the control's own
 * methods, then compare the stored text, with its values joined by dashes, and the number of
 * writes. The restore tests go the other way and start from stored text.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QTest>

#include "ProfileHost.h"
#include "lists/qt/AdvListCtrl.h"

namespace {

const QString kSection = "DeviceLogs";
const QString kOrder = "ListCtrl_Logs_ColumnOrder";
const QString kWidth = "ListCtrl_Logs_ColumnWidth";

// The model is declared before the list, so it is destroyed after the view that uses it.
struct ListFixture {
  QStandardItemModel model{20, 5};
  CAdvListCtrl list;
  explicit ListFixture(bool withWrite = true) {
    // ProfileHost is shared by the tests, so values and write counts left by an earlier one are
    // cleared first.
    ProfileHost::Reset();
    list.setModel(&model);
    list.resize(900, 400);
    list.SetSettingKeys(kSection, kOrder, kWidth);
    list.SetProfileCallbacks(&ProfileHost::Read, withWrite ? &ProfileHost::Write : nullptr);
    const int widths[] = {50, 300, 100, 100, 150};
    // Saving is off here, so tests start with a write count of 0.
    list.SetColumnWidths(widths, 5, false);
    list.show();
    // Lets the shown window lay out its header before tests ask for divider positions.
    QApplication::processEvents();
  }
  QHeaderView* Header() { return list.horizontalHeader(); }
  // The x of the divider at the right edge of column `logical`, in header coordinates.
  int DividerX(int logical) { return Header()->sectionViewportPosition(logical) + Header()->sectionSize(logical) - 1; }
};

// Delivers the event directly, so the target has handled it when this returns.
void Mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  QMouseEvent event(type, pos, target->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST(AdvListCtrl, ColumnDragFromPosition0To3StoresTheNewOrder) {
  ListFixture f;
  f.Header()->moveSection(0, 3);  // what the header does when a drag ends
  // The text lists column numbers from left to right: column 0 now stands in fourth place, after
  // 1, 2 and 3.
  EXPECT_EQ(ProfileHost::Value(kSection, kOrder), "1-2-3-0-4");
  EXPECT_EQ(ProfileHost::WriteCount(), 1u);
}

TEST(AdvListCtrl, DividerDragStoresTheWidthsOnceWhenItEnds) {
  ListFixture f;
  QWidget* viewport = f.Header()->viewport();
  const int y = f.Header()->height() / 2;
  const int x = f.DividerX(0);
  Mouse(viewport, QEvent::MouseButtonPress, QPoint(x, y), Qt::LeftButton);
  // Five moves of 4 pixels each, ending 20 to the right of the divider, where the release follows.
  for (int step = 1; step <= 5; ++step) Mouse(viewport, QEvent::MouseMove, QPoint(x + 4 * step, y), Qt::LeftButton);
  EXPECT_EQ(ProfileHost::WriteCount(), 0u);  // not at the widths the drag passes through
  Mouse(viewport, QEvent::MouseButtonRelease, QPoint(x + 20, y), Qt::NoButton);
  ASSERT_EQ(ProfileHost::WriteCount(), 1u);
  // The first width is read back from the list, so the test does not depend on the exact pixel at
  // which the drag ends.
  EXPECT_EQ(ProfileHost::Value(kSection, kWidth), QString("%1-300-100-100-150").arg(f.list.columnWidth(0)));
  EXPECT_GT(f.list.columnWidth(0), 50);
}

TEST(AdvListCtrl, DividerDoubleClickStoresTheWidths) {
  ListFixture f;
  // Emits the header's signal itself instead of sending mouse events.
  emit f.Header()->sectionHandleDoubleClicked(2);
  ASSERT_EQ(ProfileHost::WriteCount(), 1u);
  QStringList expected;
  // A double click may fit the column to its contents, which depends on the font, so the expected
  // text is built from the live widths.
  for (int i = 0; i < 5; ++i) expected << QString::number(f.list.columnWidth(i));
  EXPECT_EQ(ProfileHost::Value(kSection, kWidth), expected.join('-'));
}

// Goes through the actions that would otherwise store: a column move, a divider double click, and
// two calls that ask for saving.
TEST(AdvListCtrl, WithoutAWriteCallbackNothingIsWritten) {
  ListFixture f(false);
  f.Header()->moveSection(0, 2);
  emit f.Header()->sectionHandleDoubleClicked(1);
  f.list.ResetColumnOrder(true);
  const int widths[] = {10, 20};
  f.list.SetColumnWidths(widths, 2, true);
  EXPECT_EQ(ProfileHost::WriteCount(), 0u);
}

TEST(AdvListCtrl, SetColumnWidthsTakesLow16BitsAndIgnoresExtraValues) {
  ListFixture f;
  // 0x10000 + 65 is 65601, whose low 16 bits are 65. The sixth value has no column to go to.
  const int six[] = {61, 62, 63, 64, 0x10000 + 65, 66};
  f.list.SetColumnWidths(six, 6, true);
  EXPECT_EQ(ProfileHost::Value(kSection, kWidth), "61-62-63-64-65");
  const int none[] = {1};
  f.list.SetColumnWidths(none, 0, true);  // none set, the current ones stored again
  EXPECT_EQ(ProfileHost::WriteCount(), 2u);
  EXPECT_EQ(ProfileHost::Value(kSection, kWidth), "61-62-63-64-65");
}

TEST(AdvListCtrl, StoredLayoutIsRestoredAsATable) {
  // Stored texts paired with the widths and order they must produce; a width the text does not
  // supply stays as the fixture set it.
  struct Case {
    QString width, order;
    std::vector<int> widths;
    std::vector<int> columnOrder;
  };
  const QString longText = "70-" + QString(120, QLatin1Char('1'));  // longer than 99 characters
  // An empty field takes no column, so "50--300" sets columns 0 and 1, whereas the "x" in
  // "55-x-77" uses up column 1 and 77 goes to column 2. An order that repeats a column, or names
  // column 9 of 5, falls back to 0 to 4. In the long text, the 96 ones within the first 99
  // characters are too big for an int, and column 1 is expected to keep 300.
  const Case cases[] = {
      {"50--300", "", {50, 300, 100, 100, 150}, {0, 1, 2, 3, 4}},
      {"80-90-91-92-93-94-95", "4-3-2-1-0-1-2", {80, 90, 91, 92, 93}, {4, 3, 2, 1, 0}},  // more than columns
      {"55-x-77", "1-2-3-0-4", {55, 300, 77, 100, 150}, {1, 2, 3, 0, 4}},  // no number: width kept
      {"", "0-0-1-2-3", {50, 300, 100, 100, 150}, {0, 1, 2, 3, 4}},       // no permutation
      {"", "9-1-2-3-4", {50, 300, 100, 100, 150}, {0, 1, 2, 3, 4}},
      {longText, "", {70, 300, 100, 100, 150}, {0, 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    // A new fixture per case, so that no case inherits the layout or the write count of the one
    // before.
    ListFixture f;
    f.list.SetColumnOrder({3, 2, 1, 0, 4});  // a stale order the restore must replace
    ProfileHost::Set(kSection, kWidth, c.width);
    ProfileHost::Set(kSection, kOrder, c.order);
    f.list.RestoreStoredLayout(&ProfileHost::Read);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(f.list.columnWidth(i), c.widths[static_cast<size_t>(i)]) << c.width.toStdString() << " column " << i;
    }
    EXPECT_EQ(f.list.GetColumnOrder(), c.columnOrder) << c.order.toStdString();
    EXPECT_EQ(ProfileHost::WriteCount(), 0u) << "restoring writes nothing back";
  }
}

// Leading dashes count as no fields, so the number lands in column 0 and not in column 95.
TEST(AdvListCtrl, LongStoredTextIsReadAsIts99FirstCharacters) {
  ListFixture f;
  // 95 separators, then "12345": only "1234" is within the first 99 characters.
  ProfileHost::Set(kSection, kWidth, QString(95, QLatin1Char('-')) + "12345");
  f.list.RestoreStoredLayout(&ProfileHost::Read);
  EXPECT_EQ(f.list.columnWidth(0), 1234);
}

TEST(AdvListCtrl, SelectionMovesAndArrowKeys) {
  ListFixture f;
  f.list.MoveSelection(CAdvListCtrl::MOVE_NEXT, true);  // nothing selected: nothing happens
  EXPECT_EQ(f.list.GetLastSelectedItem(), -1);
  f.list.SelectRow(5);
  f.list.MoveSelection(CAdvListCtrl::MOVE_PREV, true);
  EXPECT_EQ(f.list.GetLastSelectedItem(), 4);
  f.list.MoveSelection(CAdvListCtrl::MOVE_LAST, false);
  EXPECT_EQ(f.list.GetLastSelectedItem(), 19);
  QTest::keyClick(&f.list, Qt::Key_Right);  // already last: nothing
  EXPECT_EQ(f.list.GetLastSelectedItem(), 19);
  // The arrow keys jump to the ends: Left goes from row 19 straight to row 0, not to 18, and Right
  // goes back to 19.
  QTest::keyClick(&f.list, Qt::Key_Left);
  EXPECT_EQ(f.list.GetLastSelectedItem(), 0);
  QTest::keyClick(&f.list, Qt::Key_Left);
  EXPECT_EQ(f.list.GetLastSelectedItem(), 0);
  QTest::keyClick(&f.list, Qt::Key_Right);
  EXPECT_EQ(f.list.GetLastSelectedItem(), 19);
}

}  // namespace
