#include "journex/DeviceLogsPane.h"

#include <QLocale>

#include "interfaces/DeviceOperate.h"
#include "lists/ListCells.h"
#include "lists/qt/ListDateTimeQt.h"

const std::vector<int>& CDeviceLogsListCtrlB::DefaultWidths() {
  static const std::vector<int> widths{50, 300, 100, 100, 150};
  return widths;
}

CDeviceLogsListCtrlB::CDeviceLogsListCtrlB(const QStringList& titles, QWidget* parent)
    : CRecordListCtrl(*this, titles, DefaultWidths(), parent) {
  // Channel 2 in the data is shown as 3.
  m_store.m_channelBase = 1;
  m_store.m_dateTime = ListCtrl_DateTimeFormat(QLocale());
}

void CDeviceLogsListCtrlB::AddLog(const GUID* device, COleDateTime time, int type, int channel, bool playable) {
  // The list may be touched only on the UI thread, so the update is posted. The store asks for a
  // post only when one is needed: a burst of 50001 entries leads to a single update.
  if (m_store.AddLog(device, time, type, channel, playable) == CListRecordArray<CDeviceLogs>::APPEND_POST) {
    PostCountUpdate();
  }
}

void CDeviceLogsListCtrlB::RemoveAllRows(const GUID& device) {
  m_store.Clear(&device);
  UpdateItemCount();
}

void CDeviceLogsListCtrlB::RestartRows(const GUID& device) {
  if (m_store.Records().Restart(&device)) PostCountUpdate();
}

void CDeviceLogsListCtrlB::RefuseRows() { m_store.Records().Refuse(); }

bool CDeviceLogsListCtrlB::GetRowRecord(int row, CDeviceLogs& out) const {
  const int64_t seq = SeqOfRow(row);
  return seq >= 0 && m_store.Records().CopyRecord(seq, out);
}

const CDataListPaneConfig& CDeviceLogsPane::Config() {
  static const CDataListPaneConfig config{
      "Journex.xml", "DEVICE_LOGS_PANE_CAPTION", "DEVICE_LOGS_TOOLBAR_PLAY_STREAM", "DEVICE_LOGS_MENU_PLAY_STREAM",
      32851, 32852, 32853, 32854, 32855, 32856, 32857, 32858, 1124, 1, DATA_STATUS_LOGS_BEGIN,
      DATA_STATUS_LOGS_END, true, "pane-logs"};
  return config;
}

CDeviceLogsPane::CDeviceLogsPane() : CDataListPaneOperate(Config()) { setObjectName(QStringLiteral("DeviceLogsPane")); }

CDeviceLogsPane::~CDeviceLogsPane() = default;

CDeviceListCtrl* CDeviceLogsPane::CreateDeviceList(QWidget* parent) { return new CDeviceLogsListCtrlA(parent); }

CRecordListCtrl* CDeviceLogsPane::CreateDataList(QWidget* parent) {
  const QStringList titles{Text("DEVICE_LOGS_PANE_COLUMN_ID"), Text("DEVICE_LOGS_PANE_COLUMN_TIME"),
                           Text("DEVICE_LOGS_PANE_COLUMN_STATUS"), Text("DEVICE_LOGS_PANE_COLUMN_CHANNEL_ID"),
                           Text("DEVICE_LOGS_PANE_COLUMN_CHANNEL_ALIAS")};
  // Kept in m_logs too, because the log methods need the concrete type.
  m_logs = new CDeviceLogsListCtrlB(titles, parent);
  m_logs->SetSettingKeys(QStringLiteral("DeviceLogs"), QStringLiteral("ListCtrl_Logs_ColumnOrder"),
                         QStringLiteral("ListCtrl_Logs_ColumnWidth"));
  m_logs->Store().m_typeTexts = ListTexts_ReadByKey(m_texts, "DEVICE_LOGS_TYPE_", 100, false);
  return m_logs;
}

void CDeviceLogsPane::OnDeviceLogData(const GUID* device, COleDateTime time, int type, int channel, bool playable) {
  if (m_logs != nullptr) m_logs->AddLog(device, time, type, channel, playable);
}

void CDeviceLogsPane::ClearRows(const GUID& device) { m_logs->RemoveAllRows(device); }

void CDeviceLogsPane::RestartRows(const GUID& device) {
  if (m_logs != nullptr) m_logs->RestartRows(device);
}

void CDeviceLogsPane::RefuseRows() { m_logs->RefuseRows(); }

void CDeviceLogsPane::OnRecorderSelected(int row) {
  CDeviceChannelDataList channels;
  // A row without data leaves the list empty, which clears the channel names.
  if (const CDeviceListItemData* item = m_devices->GetItemData(row)) item->CopyChannels(channels);
  m_logs->SetChannels(channels);
  // The copied channels belong to this method, so they are freed once SetChannels has read them.
  DeviceChannelData_DeleteList(channels);
}

bool CDeviceLogsPane::IsRowPlayable(int row) const {
  CDeviceLogs entry;
  return m_logs->GetRowRecord(row, entry) && entry.m_playable != 0;
}

QString CDeviceLogsPane::RowTimeText(int row) const {
  return QString::fromStdString(m_logs->CellText(m_logs->SeqOfRow(row), LOGS_COLUMN_TIME));
}

bool CDeviceLogsPane::GetPlayRequest(PlayRequest& play) const {
  CDeviceLogs entry;
  const int row = m_logs->GetLastSelectedItem();
  if (row < 0 || !m_logs->GetRowRecord(row, entry) || entry.m_channel < -1 || entry.m_playable == 0) return false;
  // The time and the channel come from the log row, but the address, the GUID and the port from
  // the recorder list, where -1 means the selected item. With no recorder selected these are
  // empty, GUID_NULL and 0, and the request is still made.
  entry.m_identity.m_address = m_devices->GetItemAddress(-1);
  play.type = PANE_TYPE_DEVICE_LOGS;
  play.identity = m_devices->GetItemGuid(-1);
  play.time = entry.m_time;
  play.request.Reset();
  play.request.SetName(QString::fromStdString(entry.m_identity.m_address).toStdU16String().c_str());
  play.request.port = m_devices->GetItemPort(-1);
  play.request.channel = entry.m_channel;
  play.request.streamIndex = -1;
  play.request.begin = entry.m_time;
  play.request.end = COleDateTime(0.0, COleDateTime::valid);
  return true;
}
