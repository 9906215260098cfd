/*
 * Shows a sliding window of numbered records as a Qt table with the highest number on top.
 * ApplyUpdate takes the source's next window and turns the difference into row signals, while data
 * maps a row back to its number and asks the source for the text on each call. Row count and
 * mapping both come from m_shown.
 */
#include "lists/qt/ListRowModel.h"

#include <QTextDocument>

CListRowModel::CListRowModel(IListRowSource& source, QStringList titles, QObject* parent)
    : QAbstractTableModel(parent), m_source(source), m_titles(std::move(titles)) {}

int CListRowModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_shown.Count());
}

int CListRowModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_titles.size(); }

// With first 10 and next 15, row 0 is 14 and row 4 is 10; row 5 gives -1, which data answers with
// an empty value.
int64_t CListRowModel::SeqOfRow(int row) const {
  if (row < 0 || row >= m_shown.Count()) return -1;
  return m_shown.next - 1 - row;
}

QVariant CListRowModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  const int64_t seq = SeqOfRow(index.row());
  if (seq < 0) return {};
  const QString text = QString::fromStdString(m_source.CellText(seq, index.column()));
  // Cells carry recorder and file texts; a tooltip would guess rich text and run their markup.
  if (role == Qt::ToolTipRole && Qt::mightBeRichText(text)) return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
  return text;
}

QVariant CListRowModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= m_titles.size()) return {};
  if (role == Qt::DisplayRole) return m_titles[section];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  return {};
}

void CListRowModel::SetTitles(const QStringList& titles) {
  if (titles.size() != m_titles.size()) {
    beginResetModel();
    m_titles = titles;
    endResetModel();
    return;
  }
  m_titles = titles;
  if (!m_titles.isEmpty()) emit headerDataChanged(Qt::Horizontal, 0, m_titles.size() - 1);
}

void CListRowModel::ApplyUpdate() {
  const CListRowWindow now = m_source.TakeUpdate();
  const CListRowChange change = ListRows_PlanChange(m_shown, now);
  if (change.reset) {
    beginResetModel();
    m_shown = now;
    endResetModel();
    return;
  }
  // Moves an empty window to now.first, so that adding the inserted count to next gives the right
  // numbers when views query rows during endInsertRows.
  if (m_shown.Count() == 0) m_shown = {now.first, now.first};
  if (change.inserted > 0) {
    beginInsertRows(QModelIndex(), 0, static_cast<int>(change.inserted) - 1);
    m_shown.next += change.inserted;
    endInsertRows();
  }
  // The lowest numbers sit at the bottom: 5 rows plus 3 inserted make 8, so removing 2 takes rows
  // 6 and 7.
  if (change.removed > 0) {
    const int rows = static_cast<int>(m_shown.Count());
    beginRemoveRows(QModelIndex(), rows - static_cast<int>(change.removed), rows - 1);
    m_shown.first += change.removed;
    endRemoveRows();
  }
  m_shown = now;
}
