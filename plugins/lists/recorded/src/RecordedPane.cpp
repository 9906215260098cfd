#include "retrova/RecordedPane.h"

#include <QLocale>

#include "interfaces/DeviceOperate.h"
#include "lists/qt/ListDateTimeQt.h"

const std::vector<int>& CRecordedListCtrlC::DefaultWidths() {
  static const std::vector<int> widths{50, 200, 200};
  return widths;
}

// The base receives *this as its row source before m_store is constructed, so the base constructor
// must not ask for rows.
CRecordedListCtrlC::CRecordedListCtrlC(const QStringList& titles, QWidget* parent)
    : CRecordListCtrl(*this, titles, DefaultWidths(), parent) {
  m_store.m_dateTime = ListCtrl_DateTimeFormat(QLocale());
}

void CRecordedListCtrlC::AddRecorded(const GUID* device, const COleDateTime& begin, const COleDateTime& end) {
  // Runs on the reporting thread, so the widget is not updated directly; an update is posted only
  // when the store asks for one.
  if (m_store.AddRecorded(device, begin, end) == CListRecordArray<CRecorded>::APPEND_POST) PostCountUpdate();
}

void CRecordedListCtrlC::RemoveAllRows(const GUID& device) {
  m_store.Clear(&device);
  UpdateItemCount();
}

void CRecordedListCtrlC::RestartRows(const GUID& device) {
  if (m_store.Records().Restart(&device)) PostCountUpdate();
}

void CRecordedListCtrlC::RefuseRows() { m_store.Records().Refuse(); }

bool CRecordedListCtrlC::GetRowRecord(int row, CRecorded& out) const {
  // A row without a record gives a negative sequence number. The record is copied out, so the
  // caller holds no reference into an array the reporting thread can change.
  const int64_t seq = SeqOfRow(row);
  return seq >= 0 && m_store.Records().CopyRecord(seq, out);
}

const CDataListPaneConfig& CRecordedPane::Config() {
  static const CDataListPaneConfig config{
      "Retrova.xml", "RECORDED_PANE_CAPTION", "RECORDED_TOOLBAR_PLAY_STREAM", "RECORDED_MENU_PLAY_STREAM",
      32871, 32872, 32873, 32874, 32875, 32876, 32877, 0, 1124, 2, DATA_STATUS_RECORDED_BEGIN,
      DATA_STATUS_RECORDED_END, false, "pane-recorded"};
  return config;
}

CRecordedPane::CRecordedPane() : CDataListPaneOperate(Config()) { setObjectName(QStringLiteral("RecordedPane")); }

CRecordedPane::~CRecordedPane() = default;

CDeviceListCtrl* CRecordedPane::CreateDeviceList(QWidget* parent) { return new CRecordedListCtrlA(parent); }

CRecordListCtrl* CRecordedPane::CreateDataList(QWidget* parent) {
  const QStringList titles{Text("RECORDED_PANE_COLUMN_ID"), Text("RECORDED_PANE_COLUMN_TIME_BEGIN"),
                           Text("RECORDED_PANE_COLUMN_TIME_END")};
  m_rows = new CRecordedListCtrlC(titles, parent);
  m_rows->SetSettingKeys(QStringLiteral("Recorded"), QStringLiteral("ListCtrl_RecordedTime_ColumnOrder"),
                         QStringLiteral("ListCtrl_RecordedTime_ColumnWidth"));
  return m_rows;
}

void CRecordedPane::OnDeviceRecordedData(const GUID* device, COleDateTime begin, COleDateTime end) {
  // m_rows stays null until CreateDataList has run, and a range reported before that is dropped.
  if (m_rows != nullptr) m_rows->AddRecorded(device, begin, end);
}

void CRecordedPane::ClearRows(const GUID& device) { m_rows->RemoveAllRows(device); }

void CRecordedPane::RestartRows(const GUID& device) {
  if (m_rows != nullptr) m_rows->RestartRows(device);
}

void CRecordedPane::RefuseRows() { m_rows->RefuseRows(); }

bool CRecordedPane::IsRowPlayable(int row) const {
  CRecorded piece;
  return m_rows->GetRowRecord(row, piece) && piece.IsPlayable();
}

QString CRecordedPane::RowTimeText(int row) const {
  // Reuses the cell's own text, so the time offered for playing matches what the list shows.
  return QString::fromStdString(m_rows->CellText(m_rows->SeqOfRow(row), RECORDED_COLUMN_TIME_BEGIN));
}

bool CRecordedPane::GetPlayRequest(PlayRequest& play) const {
  CRecorded piece;
  const int row = m_rows->GetLastSelectedItem();
  // play is untouched when there is no selection, no record or nothing playable.
  if (row < 0 || !m_rows->GetRowRecord(row, piece) || !piece.IsPlayable()) return false;
  piece.m_identity.m_address = m_devices->GetItemAddress(-1);
  play.type = PANE_TYPE_RECORDED;
  play.identity = m_devices->GetItemGuid(-1);
  play.time = piece.m_begin;
  // Reset comes first, since it would wipe the fields set below. The recorder's GUID goes into
  // play.identity and not into the request, which names the recorder by address and port.
  play.request.Reset();
  // The converted string is a temporary that dies at the end of this statement, so its pointer is
  // valid only during the call.
  play.request.SetName(QString::fromStdString(piece.m_identity.m_address).toStdU16String().c_str());
  play.request.port = m_devices->GetItemPort(-1);
  play.request.channel = piece.m_channel;  // the whole device
  play.request.streamIndex = -1;
  play.request.begin = piece.m_begin;
  play.request.end = piece.m_end;
  return true;
}
