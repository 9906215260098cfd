// Record list and log list requests on a device.
#include "device/DeviceDataLists.h"

#include "device/Device.h"
#include "device/DeviceLiveStream.h"

COleDateTime DeviceData_ToDateTime(const linkvane::DateTime& time) {
  if (!time.IsValid()) return COleDateTime(0.0, COleDateTime::invalid);
  return COleDateTime(time.Year(), time.Month(), time.Day(), time.Hour(), time.Minute(), time.Second());
}

// Releases a list held from an earlier call before asking the peer for a new one, so repeated
// calls do not pile up lists. Success needs both a good result and a non-null list.
bool CAdvPeerRecordList::Create(linkvane::Peer* peer) {
  if (peer == nullptr) return false;
  Dispose();
  linkvane::PeerRecordList* list = nullptr;
  const linkvane::PeerResult result = peer->CreateRecordList(list);
  if (!result) {
    Trace_PeerError(result);
    m_list = nullptr;
    return false;
  }
  m_list = list;
  return m_list != nullptr;
}

bool CAdvPeerRecordList::GetList(linkvane::TimeRangeList& out) {
  if (m_list == nullptr) return false;
  const linkvane::PeerResult result = m_list->GetList(out);
  if (!result) {
    Trace_PeerError(result);
    return false;
  }
  return true;
}

void CAdvPeerRecordList::Dispose() {
  if (m_list == nullptr) return;
  m_list->Dispose();
  m_list = nullptr;
}

bool CDevice::GetRecordedList(std::vector<CRecordedRange>& out) {
  std::shared_ptr<linkvane::Peer> peer;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    if (m_peer == nullptr || !IsConnected()) return false;
    peer = m_peer;
  }
  // Asked without the device mutex: a close meanwhile only lets go of the device's own hold.
  CAdvPeerRecordList holder;
  linkvane::TimeRangeList ranges;
  const bool ok = holder.Create(peer.get()) && holder.GetList(ranges);
  holder.Dispose();
  if (!ok) return false;
  out.clear();
  out.reserve(static_cast<size_t>(ranges.Count()));
  for (const linkvane::TimeRange& range : ranges.Items()) {
    out.push_back(CRecordedRange{DeviceData_ToDateTime(range.Begin), DeviceData_ToDateTime(range.End)});
  }
  return true;
}

bool CDevice::RequestLogList() {
  std::shared_ptr<linkvane::Peer> peer;
  {
    CAdvSyncObjectLocker lock(&m_mutex);
    if (m_peer == nullptr || !IsConnected()) return false;
    peer = m_peer;
  }
  const linkvane::PeerResult result = peer->GetLogList();
  if (!result) Trace_PeerError(result);
  return static_cast<bool>(result);
}
