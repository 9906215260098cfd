/*
 * Checks that the row model announces changes in the record store as precise insertions and
 * removals, so that views keep their selection. The source passes cell texts and updates from a
 * real event store to the model. The test fills the store to just under its limit, goes past it,
 * and finally clears it, watching the model's signals after each update.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include "lists/DeviceEvent.h"
#include "lists/qt/ListRowModel.h"

namespace {

struct EventSource : IListRowSource {
  CDeviceEventStore store;
  std::string CellText(int64_t seq, int column) const override { return store.CellText(seq, column); }
  CListRowWindow TakeUpdate() override { return store.Records().TakeUpdate(); }
  // Events differ just in their id, which column 0 shows, so the checks can identify a record by
  // that text.
  void Add(int id) {
    const COleDateTime t(2026, 1, 1, 0, 0, 0);
    store.AddEvent(std::make_unique<CDeviceEvent>(id, t.m_dt, t.m_status, true, 1, "", false));
  }
};

TEST(ListRowModel, RowsAreAnnouncedOnTopAndDroppedAtTheBottom) {
  EventSource source;
  CListRowModel model(source, {"a", "b", "c", "d", "e", "f", "g"});
  // Aborts the test as soon as the model's signals and its row counts disagree.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
  // One record short of 5000, so nothing is dropped yet and the first update is a pure insertion.
  for (int i = 1; i <= 4999; ++i) source.Add(i);
  model.ApplyUpdate();
  ASSERT_EQ(model.rowCount(), 4999);
  EXPECT_EQ(model.index(0, 0).data().toString(), "4999");
  QItemSelectionModel selection(&model);
  selection.select(model.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);  // id 4996
  source.Add(5000);
  source.Add(5001);  // passes 5000: the 500 oldest go
  model.ApplyUpdate();
  // 5001 records less 500 leave 4501, with ids 5001 down to 501.
  EXPECT_EQ(model.rowCount(), 4501);
  EXPECT_EQ(model.index(0, 0).data().toString(), "5001");
  EXPECT_EQ(model.index(4500, 0).data().toString(), "501");
  // One insertion per update; the second covers rows 0 to 1.
  ASSERT_EQ(inserted.size(), 2);
  EXPECT_EQ(inserted[1][1].toInt(), 0);  // on top
  EXPECT_EQ(inserted[1][2].toInt(), 1);
  ASSERT_EQ(removed.size(), 1);
  // The two new rows went in first, making 5001 rows, so the last one removed has index 5000.
  EXPECT_EQ(removed[0][2].toInt(), 5000);  // at the bottom
  EXPECT_EQ(reset.size(), 0);
  // The selected record stays selected.
  ASSERT_EQ(selection.selectedRows().size(), 1);
  // The two insertions moved this record from row 3 to row 5, and the selection moved along with
  // it.
  EXPECT_EQ(selection.selectedRows()[0].data().toString(), "4996");
  // Between two updates a row keeps showing its record.
  source.Add(5002);
  EXPECT_EQ(model.index(0, 0).data().toString(), "5001");
  // After the clear, the store's records no longer continue those shown, so the update arrives as
  // a reset and not as row changes.
  source.store.Records().Clear();
  source.Add(1);
  model.ApplyUpdate();
  EXPECT_EQ(reset.size(), 1);
  EXPECT_EQ(model.rowCount(), 1);
}

}  // namespace
