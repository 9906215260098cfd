#pragma once

#include <mutex>
#include <vector>

#include "device/DeviceLiveStream.h"
#include "foundation/DateTime.h"
#include "foundation/Guid.h"
#include "foundation/Locks.h"

class CDevice;

// A recorded stream over a time range: the live-stream wrapper plus its own GUID, the range and
// the time of the last frame delivered, from which a lost connection resumes.
class CAdvPeerRecordedStream : public CAdvPeerLiveStream {
 public:
  CAdvPeerRecordedStream();

  void Close(bool keepState, bool onlyWhenUnreferenced) override;
  void Reset() override;
  // Stores the range and handlers; opens nothing. False without a valid, non-zero start.
  virtual bool Prepare(const CPeerStreamHandlers* handlers, const COleDateTime* start, const COleDateTime* end,
                       bool bounded);
  // Creates the SDK stream from `start` (or the stored start, or the resume position when
  // `resume` and it lies after the stored start) and subscribes the handlers.
  virtual bool OpenRecorded(linkvane::Peer* peer, CDevice* device, const CPeerStreamHandlers* handlers, bool resume,
                            const COleDateTime* start, const COleDateTime* end, bool bounded);
  virtual void CopyRecordedState(const CAdvPeerRecordedStream& other);

  // OpenRecorded in three steps, so the blocking create runs without the device mutex: the
  // range to ask for (from the stored range, or the resume position when `resume`), the SDK
  // call, and taking over the stream it made.
  struct OpenPlan {
    COleDateTime begin;
    COleDateTime until{0.0, COleDateTime::invalid};
    bool hasEnd = false;
    bool bounded = false;
  };
  OpenPlan PlanOpen(bool resume);
  static linkvane::PeerResult CreateFor(linkvane::Peer& peer, const OpenPlan& plan, linkvane::PeerStream*& stream);
  void AdoptRecorded(linkvane::PeerStream* stream, CDevice* device, const CPeerStreamHandlers* handlers,
                     const OpenPlan& plan);

  bool IsSameRange(const COleDateTime* start, const COleDateTime* end) const;

  const GUID& GetGuid() const { return m_guid; }
  const COleDateTime& GetStart() const { return m_start; }
  const COleDateTime& GetEnd() const { return m_end; }
  bool IsBounded() const { return m_bounded; }
  // Written by frame delivery on SDK threads; its own lock.
  void SetResumePosition(const COleDateTime& time);
  COleDateTime GetResumePosition();

 private:
  void ClearRange();

  GUID m_guid;
  COleDateTime m_start{0.0, COleDateTime::invalid};
  COleDateTime m_end{0.0, COleDateTime::invalid};
  std::mutex m_resumeLock;
  COleDateTime m_resume{0.0, COleDateTime::invalid};  // guarded by m_resumeLock
  bool m_bounded = false;
};

// One record of the stream registry.
struct CAdvPeerStreamQueue_Data {
  CDevice* device = nullptr;
  const CAdvPeerLiveStream* stream = nullptr;
  bool operator==(const CAdvPeerStreamQueue_Data&) const = default;
};

// The device manager's stream registry: the live stream of every connected device and every
// opened recorded stream, by which the frame handlers find the device of a stream.
class CAdvPeerStreamQueue {
 public:
  // The device of the last record holding the stream; null for none.
  CDevice* FindDevice(const CAdvPeerLiveStream* stream);
  bool Find(CDevice* device, const CAdvPeerLiveStream* stream);
  // Appends (a record with a null member is ignored; no duplicate check).
  void Add(const CAdvPeerStreamQueue_Data& record);
  // Removes every record equal to `record`.
  void Remove(const CAdvPeerStreamQueue_Data& record);
  int GetSize();

 private:
  CCriticalSection m_lock;
  std::vector<CAdvPeerStreamQueue_Data> m_records;
};
