/*
 * A single-selection, read-only table view whose column order and widths survive between runs
 * through profile callbacks. User changes to the header arrive as section signals and as mouse
 * events filtered from the header's viewport, and end in a write of the joined column numbers.
 * Changes made by the code run inside a QuietLayout scope, and the section handlers return early
 * while m_quiet is set. For a restore, the setting keys must be set and the model attached first,
 * since columns exist only with a model. Row moves and the arrow keys end in SelectRow, and
 * selection changes leave as RowSelected.
 */
#include "lists/qt/AdvListCtrl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <string>

#include "lists/ColumnLayout.h"

CAdvListCtrl::CAdvListCtrl(QWidget* parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(true);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Mouse events of the header go to its viewport, so the filter that watches for the end of a
  // width drag has to sit there.
  header->viewport()->installEventFilter(this);
  connect(header, &QHeaderView::sectionMoved, this, &CAdvListCtrl::OnSectionMoved);
  connect(header, &QHeaderView::sectionResized, this, &CAdvListCtrl::OnSectionResized);
  connect(header, &QHeaderView::sectionHandleDoubleClicked, this, &CAdvListCtrl::OnHandleDoubleClicked);
}

CAdvListCtrl::~CAdvListCtrl() = default;

// Both keys share one section. While the section or a key is empty, Write drops the value for that
// key.
void CAdvListCtrl::SetSettingKeys(const QString& section, const QString& orderKey, const QString& widthKey) {
  m_section = section;
  m_orderKey = orderKey;
  m_widthKey = widthKey;
}

void CAdvListCtrl::SetProfileCallbacks(PFN_Profile_ReadString read, PFN_Profile_WriteString write) {
  m_read = read;
  m_write = write;
}

int CAdvListCtrl::GetColumnCount() const {
  return model() == nullptr ? 0 : horizontalHeader()->count();
}

std::vector<int> CAdvListCtrl::GetColumnOrder() const {
  std::vector<int> order;
  const QHeaderView* header = horizontalHeader();
  for (int visual = 0; visual < GetColumnCount(); ++visual) order.push_back(header->logicalIndex(visual));
  return order;
}

// Puts logical column order[v] at visual place v, from left to right, so places already filled are
// not disturbed by later moves. With {2, 0, 1} on a natural header, column 2 moves from place 2 to
// 0, which leaves 0 and 1 already right. Numbers the header does not know give a negative index
// and are skipped.
void CAdvListCtrl::SetColumnOrder(const std::vector<int>& order) {
  QuietLayout quiet(this);
  QHeaderView* header = horizontalHeader();
  for (int visual = 0; visual < static_cast<int>(order.size()) && visual < GetColumnCount(); ++visual) {
    const int from = header->visualIndex(order[static_cast<size_t>(visual)]);
    if (from >= 0 && from != visual) header->moveSection(from, visual);
  }
}

void CAdvListCtrl::ResetColumnOrder(bool save) {
  const int n = GetColumnCount();
  if (n == 0) return;
  SetColumnOrder(ColumnLayout_NaturalOrder(n));
  if (save) SaveColumnOrder(nullptr, 0);
}

void CAdvListCtrl::SetColumnWidths(const int* widths, int count, bool save) {
  if (widths == nullptr || count < 0) return;
  const int n = GetColumnCount();
  if (n == 0) return;
  {
    QuietLayout quiet(this);
    for (int i = 0; i < n && i < count; ++i) {
      // Only the low 16 bits count: 65636 gives a width of 100.
      const int width = widths[i] & 0xFFFF;
      if (columnWidth(i) != width) setColumnWidth(i, width);
    }
  }
  if (save) SaveColumnWidths();
}

void CAdvListCtrl::Write(const QString& key, const QString& value) {
  if (m_section.isEmpty() || key.isEmpty() || m_write == nullptr) return;
  const std::u16string section = m_section.toStdU16String();
  const std::u16string k = key.toStdU16String();
  const std::u16string v = value.toStdU16String();
  m_write(section.c_str(), k.c_str(), v.c_str());
}

// A null or empty `order` means the header's present order. A given order is stored as it is and
// not applied to the header.
void CAdvListCtrl::SaveColumnOrder(const int* order, int count) {
  std::vector<int> values;
  if (order == nullptr || count <= 0) {
    if (GetColumnCount() == 0) return;
    values = GetColumnOrder();
  } else {
    values.assign(order, order + count);
  }
  Write(m_orderKey, QString::fromStdString(ColumnLayout_Join(values)));
}

void CAdvListCtrl::SaveColumnWidths() {
  const int n = GetColumnCount();
  if (n == 0) return;
  std::vector<int> widths;
  for (int i = 0; i < n; ++i) widths.push_back(columnWidth(i));
  Write(m_widthKey, QString::fromStdString(ColumnLayout_Join(widths)));
}

namespace {

// The profile text of (section, key): read into a zeroed buffer of 100 characters with a
// length of 99, so at most 99 characters come back.
std::string ReadStored(PFN_Profile_ReadString read, const QString& section, const QString& key) {
  if (read == nullptr) return {};
  char16_t buffer[kColumnLayoutReadChars + 1] = {};
  const std::u16string s = section.toStdU16String();
  const std::u16string k = key.toStdU16String();
  read(s.c_str(), k.c_str(), buffer, static_cast<unsigned>(kColumnLayoutReadChars));
  // Ends the text even if the callback filled the whole buffer.
  buffer[kColumnLayoutReadChars] = 0;
  return QString::fromUtf16(buffer).toStdString();
}

}  // namespace

// Reads both texts before touching the header, then sets widths by logical column, so the order
// applied afterwards does not change which column gets which width. A width that did not parse
// leaves its column as it was; an order that did not parse falls back to the natural one.
void CAdvListCtrl::RestoreStoredLayout(PFN_Profile_ReadString read) {
  if (read == nullptr) return;
  const std::string widthText = ReadStored(read, m_section, m_widthKey);
  const std::string orderText = ReadStored(read, m_section, m_orderKey);
  const int n = GetColumnCount();
  {
    QuietLayout quiet(this);
    const auto widths = ColumnLayout_ParseWidths(widthText);
    for (int i = 0; i < static_cast<int>(widths.size()) && i < n; ++i) {
      if (widths[static_cast<size_t>(i)]) setColumnWidth(i, *widths[static_cast<size_t>(i)] & 0xFFFF);
    }
  }
  if (n == 0) return;
  const auto order = ColumnLayout_ParseOrder(orderText, n);
  SetColumnOrder(order ? *order : ColumnLayout_NaturalOrder(n));
}

void CAdvListCtrl::OnSectionMoved(int, int, int) {
  if (m_quiet) return;
  // The header has taken the new order; repaint and store it.
  viewport()->update();
  SaveColumnOrder(nullptr, 0);
}

void CAdvListCtrl::OnSectionResized(int, int, int) {
  if (m_quiet) return;
  // A drag reports many sizes, so only a flag is set here and the release in eventFilter stores
  // the widths once.
  if (m_mouseDown) m_resizedByMouse = true;
}

// A double click on a handle fits the column outside the press and release tracking of
// eventFilter, so its widths are stored here.
void CAdvListCtrl::OnHandleDoubleClicked(int) {
  if (m_quiet) return;
  SaveColumnWidths();
}

bool CAdvListCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == horizontalHeader()->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      m_mouseDown = true;
      m_resizedByMouse = false;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      m_mouseDown = false;
      if (m_resizedByMouse) {
        m_resizedByMouse = false;
        SaveColumnWidths();
      }
    }
  }
  // The event is passed on, so the header still does its own dragging.
  return QTableView::eventFilter(watched, event);
}

int CAdvListCtrl::GetLastSelectedItem() const {
  if (selectionModel() == nullptr) return -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  int last = -1;
  for (const QModelIndex& index : rows) last = std::max(last, index.row());
  return last;
}

void CAdvListCtrl::SelectRow(int row) {
  if (selectionModel() == nullptr || model() == nullptr) return;
  // A row outside the model clears the selection, which reports -1 through RowSelected if a row
  // was selected.
  if (row < 0 || row >= model()->rowCount()) {
    selectionModel()->clearSelection();
    return;
  }
  const QModelIndex index = model()->index(row, 0);
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(index, QAbstractItemView::EnsureVisible);
  setFocus(Qt::OtherFocusReason);
}

void CAdvListCtrl::MoveSelection(int how, bool needSelection) {
  const int s = GetLastSelectedItem();
  // Without a selection s is -1: unless `needSelection` stops it here, next leads to row 0, while
  // previous gives -2 and is ignored below.
  if (needSelection && s == -1) return;
  const int count = model() != nullptr ? model()->rowCount() : 0;
  int target = -1;
  switch (how) {
    case MOVE_FIRST:
      target = 0;
      break;
    case MOVE_PREV:
      target = s - 1;
      break;
    case MOVE_NEXT:
      target = s + 1;
      break;
    case MOVE_LAST:
      target = count - 1;
      break;
    default:
      return;
  }
  // The toolbars keep the moves that would leave the rows disabled; a row outside is ignored.
  if (target < 0 || target >= count) return;
  SelectRow(target);
}

void CAdvListCtrl::keyPressEvent(QKeyEvent* event) {
  const int count = model() != nullptr ? model()->rowCount() : 0;
  const int s = GetLastSelectedItem();
  // Left and Right jump to the first and last row, but only from a selected row that is not
  // already there. They are accepted even when nothing moves, so the table's own sideways cell
  // movement never sees them.
  if (event->key() == Qt::Key_Left) {
    if (s > 0) MoveSelection(MOVE_FIRST, false);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Right) {
    if (s >= 0 && s != count - 1) SelectRow(count - 1);
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void CAdvListCtrl::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
  QTableView::selectionChanged(selected, deselected);
  // Read after the base class has run and from the whole selection, so a cleared selection reports
  // -1.
  emit RowSelected(GetLastSelectedItem());
}
