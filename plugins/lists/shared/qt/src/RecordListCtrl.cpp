/*
 * A list control that feeds its table from a row source through a CListRowModel and keeps default
 * column widths that only ever grow. PostCountUpdate merely posts a message to the control; when
 * event receives it, UpdateItemCount lets the model take the new window and then emits
 * CountUpdated.
 */
#include "lists/qt/RecordListCtrl.h"

#include <QHeaderView>
#include <QStyle>

#include <algorithm>

#include "lists/qt/ListMessages.h"

namespace {

// Room beside a text: the cell's or section's margins and a sort or resize mark.
int TextMargin(const QWidget& widget) { return 2 * widget.style()->pixelMetric(QStyle::PM_HeaderMargin) + 16; }

}  // namespace

CRecordListCtrl::CRecordListCtrl(IListRowSource& source, const QStringList& titles, std::vector<int> defaultWidths,
                                 QWidget* parent)
    : CAdvListCtrl(parent), m_model(new CListRowModel(source, titles, this)), m_defaultWidths(std::move(defaultWidths)),
      m_post(this) {
  // The model comes first because the columns exist only once it is set, and the widths below
  // apply to them.
  setModel(m_model);
  // A title longer than its default width (another language file) widens the column.
  const QFontMetrics titleMetrics = horizontalHeader()->fontMetrics();
  // Stops at the shorter of the two lists, so a title without a default width is not measured.
  for (int i = 0; i < titles.size() && i < static_cast<int>(m_defaultWidths.size()); ++i) {
    m_defaultWidths[static_cast<size_t>(i)] = std::max(
        m_defaultWidths[static_cast<size_t>(i)], titleMetrics.horizontalAdvance(titles[i]) + TextMargin(*horizontalHeader()));
  }
  ApplyDefaultWidths();
}

void CRecordListCtrl::FitDefaultWidth(int column, const QStringList& texts) {
  if (column < 0 || column >= static_cast<int>(m_defaultWidths.size())) return;
  const QFontMetrics metrics = fontMetrics();
  int& width = m_defaultWidths[static_cast<size_t>(column)];
  // With a width of 80, a text 70 wide and a style margin of 4, the column becomes 70 + 2 * 4 + 16
  // = 94.
  for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text) + TextMargin(*this));
  ApplyDefaultWidths();
}

CRecordListCtrl::~CRecordListCtrl() { m_post.Reset(); }

void CRecordListCtrl::PostCountUpdate() const { m_post.PostMessage(WM_LISTCTRL_UPDATE_COUNT, 0, 0); }

void CRecordListCtrl::SetDefaultColumnWidths(bool save) {
  SetColumnWidths(m_defaultWidths.data(), static_cast<int>(m_defaultWidths.size()), save);
}

void CRecordListCtrl::ApplyDefaultWidths() { SetColumnWidths(m_defaultWidths.data(), static_cast<int>(m_defaultWidths.size()), false); }

void CRecordListCtrl::UpdateItemCount() {
  m_model->ApplyUpdate();
  emit CountUpdated();
}

bool CRecordListCtrl::event(QEvent* event) {
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    if (message->Message() == WM_LISTCTRL_UPDATE_COUNT && message->WParam() == 0) UpdateItemCount();
    // Every CMessageEvent ends here, even one with another number or a nonzero WParam; the base
    // class sees only other events.
    return true;
  }
  return CAdvListCtrl::event(event);
}
