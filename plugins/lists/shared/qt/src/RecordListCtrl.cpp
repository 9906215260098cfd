/*
 * A list control that shows the records of a row source. PostCountUpdate posts a message to the
 * control, event() receives it, and UpdateItemCount then brings the model up to date. The source
 * is held by reference and must outlive the control.
 */
#include "lists/qt/RecordListCtrl.h"

#include "lists/qt/ListMessages.h"

CRecordListCtrl::CRecordListCtrl(IListRowSource& source, const QStringList& titles, std::vector<int> defaultWidths,
                                 QWidget* parent)
    : CAdvListCtrl(parent), m_model(new CListRowModel(source, titles, this)), m_defaultWidths(std::move(defaultWidths)),
      m_post(this) {
  // The model comes first, because without it there are no columns to size.
  setModel(m_model);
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
  // Emitted after the model has changed, so receivers see the new row count.
  emit CountUpdated();
}

bool CRecordListCtrl::event(QEvent* event) {
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    if (message->Message() == WM_LISTCTRL_UPDATE_COUNT && message->WParam() == 0) UpdateItemCount();
    // Message events end here even when their number or parameter calls for no action.
    return true;
  }
  return CAdvListCtrl::event(event);
}
