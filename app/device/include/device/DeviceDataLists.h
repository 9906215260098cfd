#pragma once

#include "foundation/DateTime.h"
#include "linkvane/Linkvane.h"

// Holds an SDK record list for one request.
class CAdvPeerRecordList {
 public:
  CAdvPeerRecordList() = default;
  CAdvPeerRecordList(const CAdvPeerRecordList&) = delete;
  CAdvPeerRecordList& operator=(const CAdvPeerRecordList&) = delete;
  ~CAdvPeerRecordList() { Dispose(); }

  bool Create(linkvane::Peer* peer);
  bool GetList(linkvane::TimeRangeList& out);
  void Dispose();
  bool IsHeld() const { return m_list != nullptr; }

 private:
  linkvane::PeerRecordList* m_list = nullptr;
};

// A recorder's time as a local COleDateTime; invalid when it does not convert.
COleDateTime DeviceData_ToDateTime(const linkvane::DateTime& time);
