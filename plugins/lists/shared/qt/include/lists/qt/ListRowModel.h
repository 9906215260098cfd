#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <string>

#include "lists/RecordArray.h"

// Where a row model gets its cells: the record array of one list (any thread may append to it).
class IListRowSource {
 public:
  virtual std::string CellText(int64_t seq, int column) const = 0;
  // The records held now; clears the pending update.
  virtual CListRowWindow TakeUpdate() = 0;

 protected:
  ~IListRowSource() = default;
};

// The owner-data model of a list: data() builds each cell text on demand from the record that
// row shows, newest first. The rows only change in ApplyUpdate (UI thread), which announces the
// records added since as rows inserted on top and the dropped ones as rows removed at the
// bottom, so views keep their selection on the same records. Between two updates every row
// keeps showing the record it showed.
class CListRowModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  CListRowModel(IListRowSource& source, QStringList titles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void SetTitles(const QStringList& titles);
  // Takes the source's records and announces the change.
  void ApplyUpdate();
  // The record sequence number row `row` shows (-1 for no row).
  int64_t SeqOfRow(int row) const;
  const CListRowWindow& Shown() const { return m_shown; }

 private:
  IListRowSource& m_source;
  QStringList m_titles;
  CListRowWindow m_shown;
};
