/*
 * Shows the devices the host reports, one row each, and keeps every device's identity, channels
 * and connection state beside its text. A report is queued by kind, a posted message wakes the
 * list, and OnCallbackData takes the record out and applies it to the model. The model owns the
 * item data, so the control looks rows up by device GUID each time instead of keeping pointers. A
 * disconnection is signalled only after the record has been applied, so handlers already see the
 * new state.
 */
#include "lists/qt/DeviceListCtrl.h"

#include <QHeaderView>

#include "interfaces/DeviceOperate.h"

namespace {

// The alias names the row; a device without one shows its address.
QString RowText(const CDeviceIdentity& identity) {
  return QString::fromStdString(identity.m_alias.empty() ? identity.m_address : identity.m_alias);
}

}  // namespace

CDeviceListModel::~CDeviceListModel() = default;

int CDeviceListModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gives 0.
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant CDeviceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
  if (role == Qt::DisplayRole) return m_rows[static_cast<size_t>(index.row())].text;
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
  return {};
}

QVariant CDeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && section == 0 && role == Qt::DisplayRole) return QStringLiteral("Device Lists");
  return {};
}

// Takes over the item data. The new row goes to the end, so the numbers of the rows before it stay
// valid.
void CDeviceListModel::Append(const QString& text, std::unique_ptr<CDeviceListItemData> data) {
  const int row = static_cast<int>(m_rows.size());
  beginInsertRows(QModelIndex(), row, row);
  m_rows.push_back({text, std::move(data)});
  endInsertRows();
}

void CDeviceListModel::SetText(int row, const QString& text) {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  m_rows[static_cast<size_t>(row)].text = text;
  emit dataChanged(index(row), index(row));
}

QString CDeviceListModel::GetText(int row) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return {};
  return m_rows[static_cast<size_t>(row)].text;
}

void CDeviceListModel::Remove(int row) {
  // Callers pass the result of FindItem straight in, so -1 for an unknown device has to be
  // harmless here.
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return;
  beginRemoveRows(QModelIndex(), row, row);
  // Erasing the row also frees its item data; a pointer taken earlier from GetData for this row is
  // dead afterwards.
  m_rows.erase(m_rows.begin() + row);
  endRemoveRows();
}

void CDeviceListModel::RemoveAll() {
  // An empty model would announce the removal of rows 0 to -1, which is not a valid range. With 3
  // rows it announces 0 to 2.
  if (m_rows.empty()) return;
  beginRemoveRows(QModelIndex(), 0, static_cast<int>(m_rows.size()) - 1);
  m_rows.clear();
  endRemoveRows();
}

// The model keeps ownership. The pointer is good only until the row is removed.
CDeviceListItemData* CDeviceListModel::GetData(int row) const {
  if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
  return m_rows[static_cast<size_t>(row)].data.get();
}

CDeviceListCtrl::CDeviceListCtrl(QWidget* parent) : CAdvListCtrl(parent), m_rows(new CDeviceListModel(this)), m_post(this) {
  // The model comes first, because the column must exist before its width can be set below.
  setModel(m_rows);
  horizontalHeader()->hide();
  horizontalHeader()->setSectionsMovable(false);
  setColumnWidth(0, 200);
  setFrameShape(QFrame::Box);
}

CDeviceListCtrl::~CDeviceListCtrl() { m_post.Reset(); }

void CDeviceListCtrl::QueueDevice(int op, const GUID* device, const char16_t* address, int port,
                                  const char16_t* alias) {
  // Tested before the record is queued, so nothing is left waiting for a list that can no longer
  // be notified. The message carries only the kind; the data stays in the queue until
  // OnCallbackData takes it.
  if (!m_post.IsAlive()) return;
  const int kind = PostDeviceData(op, device, address, port, alias);
  m_post.PostMessage(WM_CALLBACKDATA_NOTIFY, static_cast<uintptr_t>(kind), CALLBACKDATA_QUEUE_DEVICE);
}

void CDeviceListCtrl::QueueChannel(int op, const GUID* device, const char16_t* address, int port,
                                   const char16_t* alias, int channel, const char16_t* channelName) {
  if (!m_post.IsAlive()) return;
  const int kind = PostChannelData(op, device, address, port, alias, channel, channelName);
  m_post.PostMessage(WM_CALLBACKDATA_NOTIFY, static_cast<uintptr_t>(kind), CALLBACKDATA_QUEUE_DEVICE);
}

void CDeviceListCtrl::QueueConnection(int state, const GUID* device, const char16_t* address, int port,
                                      const char16_t* alias) {
  if (!m_post.IsAlive()) return;
  const int kind = PostConnectionData(state, device, address, port, alias);
  m_post.PostMessage(WM_CALLBACKDATA_NOTIFY, static_cast<uintptr_t>(kind), CALLBACKDATA_QUEUE_DEVICE);
}

int CDeviceListCtrl::GetRowCount() const { return m_rows->rowCount(); }

// -1 stands for the selected row. With no selection the result is still -1, and the lookups then
// give their empty values: no data, GUID_NULL, an empty address or port 0.
int CDeviceListCtrl::ResolveRow(int row) const { return row == -1 ? GetLastSelectedItem() : row; }

// Returns the topmost match, so when a device has two rows, deletions, channels and connection
// states go to the upper one.
int CDeviceListCtrl::FindItem(const GUID* device) const {
  if (device == nullptr) return -1;
  for (int row = 0; row < GetRowCount(); ++row) {
    const CDeviceListItemData* data = m_rows->GetData(row);
    if (data != nullptr && data->ConnectionGUID == *device) return row;
  }
  return -1;
}

CDeviceListItemData* CDeviceListCtrl::GetItemData(int row) const { return m_rows->GetData(ResolveRow(row)); }

GUID CDeviceListCtrl::GetItemGuid(int row) const {
  const CDeviceListItemData* data = GetItemData(row);
  return data != nullptr ? data->ConnectionGUID : GUID_NULL;
}

std::string CDeviceListCtrl::GetItemAddress(int row) const {
  const CDeviceListItemData* data = GetItemData(row);
  return data != nullptr ? data->m_identity.m_address : std::string();
}

int CDeviceListCtrl::GetItemPort(int row) const {
  const CDeviceListItemData* data = GetItemData(row);
  return data != nullptr ? data->m_identity.m_port : 0;
}

int CDeviceListCtrl::IsItemConnected(int row) const {
  const CDeviceListItemData* data = GetItemData(row);
  return data != nullptr ? data->m_connected : 0;
}

QString CDeviceListCtrl::GetItemText(int row) const { return m_rows->GetText(ResolveRow(row)); }

// Applies one record to the rows. `disconnected` is only ever set to true, so the caller must
// start it at false.
void CDeviceListCtrl::Apply(const CDeviceCallbackData& r, bool& disconnected) {
  switch (r.Kind) {
    case CBDATA_DEVICE:
      switch (r.Op) {
        case OPERATE_ADD:
          // No search for an existing row: adding the same device twice gives two rows.
          m_rows->Append(RowText(r.Identity),
                         std::make_unique<CDeviceListItemData>(&r.Device, r.Identity.m_address, r.Identity.m_port,
                                                               r.Identity.m_alias));
          break;
        case OPERATE_MODIFY:
          // Searches from the bottom and stops at the first match, so of two rows for one device
          // the lower one gets the new text. The identity stored with the row is not changed here.
          for (int row = GetRowCount(); row-- > 0;) {
            const CDeviceListItemData* data = m_rows->GetData(row);
            if (data == nullptr || !(data->ConnectionGUID == r.Device)) continue;
            const QString text = RowText(r.Identity);
            // An equal text is not set again, which spares the views a change signal.
            if (m_rows->GetText(row) != text) m_rows->SetText(row, text);
            break;
          }
          break;
        case OPERATE_DELETE:
          // Removing the selected row changes the selection, so RowSelected handlers can run
          // inside this call.
          m_rows->Remove(FindItem(&r.Device));
          break;
        case OPERATE_DELETE_ALL:
          m_rows->RemoveAll();
          break;
        default:
          break;
      }
      break;
    case CBDATA_CHANNEL: {
      // An unknown device gives row -1 and so no data; its channel records are ignored, as are
      // connection records below.
      CDeviceListItemData* data = m_rows->GetData(FindItem(&r.Device));
      if (data == nullptr) break;
      if (r.Op == OPERATE_CHANNEL_ADD) {
        data->AddChannel(new CDeviceChannelData(r.Channel.m_index, r.Channel.m_name));
      } else if (r.Op == OPERATE_CHANNEL_MODIFY) {
        data->RemoveChannel(r.Channel.m_index);
      } else if (r.Op == OPERATE_CHANNEL_DELETE) {
        data->RemoveChannel(-1);  // every channel, whatever the record names
      }
      break;
    }
    case CBDATA_CONNECTION: {
      CDeviceListItemData* data = m_rows->GetData(FindItem(&r.Device));
      if (data == nullptr) break;
      if (r.State == CONNECT_STATE_CONNECTED) {
        data->m_connected = 1;
      } else if (r.State == CONNECT_STATE_DISCONNECTED) {
        data->m_connected = 0;
        // Only noted here and signalled by OnCallbackData. Becoming connected has no signal; it is
        // seen when IsItemConnected is next asked.
        disconnected = true;
      }
      break;
    }
    default:
      break;
  }
}

void CDeviceListCtrl::OnCallbackData(int kind) {
  // The record is copied out under the queue's lock and applied after it, so nothing the list
  // changes (selection handlers of the pane among them) runs while a reporter may wait.
  CDeviceCallbackData record;
  if (TakeData(kind, record)) {
    bool disconnected = false;
    Apply(record, disconnected);
    // The signal uses the copied record and not the row's data, so it does not depend on the row
    // still being there.
    if (disconnected) emit DeviceDisconnected(record.Device);
  }
  viewport()->update();
}

bool CDeviceListCtrl::event(QEvent* event) {
  if (const CMessageEvent* message = CMessageEvent::From(event)) {
    if (message->Message() == WM_CALLBACKDATA_NOTIFY) OnCallbackData(static_cast<int>(message->WParam()));
    // Posted messages stop here whatever their number; ordinary Qt events go on to the base class.
    return true;
  }
  return CAdvListCtrl::event(event);
}
