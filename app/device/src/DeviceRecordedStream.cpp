// Recorded-stream wrapper and the stream registry.
#include "device/DeviceRecordedStream.h"

#include <cmath>

#include "device/Device.h"
#include "foundation/Trace.h"

namespace {

// Half of one second as a fraction of a day: 0.5 / 86400.
constexpr double kHalfSecond = 5.787037037037037e-6;  // days

// DATE 0 counts as not set even when its status is valid, so it never serves as a bound.
bool IsUsable(const COleDateTime* time) { return time != nullptr && time->IsValid() && time->m_dt != 0.0; }

// Same-moment rule of IsSameRange for one bound; `none` answers for a missing given value.
bool SameBound(const COleDateTime* given, const COleDateTime& stored) {
  // A missing bound matches only a stored one marked invalid, which is how Prepare and
  // OpenRecorded store a missing end.
  if (given == nullptr) return stored.GetStatus() == COleDateTime::invalid;
  if (given->GetStatus() != stored.GetStatus()) return false;
  // Doubles of the same second can differ by rounding, so bounds 0.4 seconds apart match while
  // bounds 0.6 seconds apart do not.
  if (given->GetStatus() == COleDateTime::valid) return std::fabs(given->m_dt - stored.m_dt) < kHalfSecond;
  return given->GetStatus() == COleDateTime::null;
}

// Goes through calendar parts because the SDK time is built for the given peer; false means that
// either the split or the SDK's own check failed.
bool ToSdkTime(const COleDateTime& time, const linkvane::Peer& peer, linkvane::DateTime& out) {
  COleDateTime::Parts parts;
  if (!time.GetParts(parts)) return false;
  out = linkvane::DateTime(parts.year, parts.month, parts.day, parts.hour, parts.minute, parts.second, peer);
  return out.IsValid();
}

}  // namespace

CAdvPeerRecordedStream::CAdvPeerRecordedStream() : m_guid(Guid_NewRandom()) {}

// Leaves no usable start, so OpenRecorded without an explicit start fails until Prepare or an open
// with a start sets a new range.
void CAdvPeerRecordedStream::ClearRange() {
  m_start = COleDateTime(0.0, COleDateTime::invalid);
  m_end = COleDateTime(0.0, COleDateTime::invalid);
  SetResumePosition(COleDateTime(0.0, COleDateTime::invalid));
  m_bounded = false;
}

// keepState is what lets a later OpenRecorded with a null start reopen the same range or resume
// within it.
void CAdvPeerRecordedStream::Close(bool keepState, bool onlyWhenUnreferenced) {
  CAdvPeerLiveStream::Close(keepState, onlyWhenUnreferenced);
  if (!keepState) ClearRange();
}

void CAdvPeerRecordedStream::Reset() {
  CAdvPeerLiveStream::Reset();
  ClearRange();
}

// Stores the range without touching the SDK, so it works offline. An unusable start is refused
// before a field changes, and null handlers leave the earlier ones in place.
bool CAdvPeerRecordedStream::Prepare(const CPeerStreamHandlers* handlers, const COleDateTime* start,
                                     const COleDateTime* end, bool bounded) {
  if (!IsUsable(start)) return false;
  m_bounded = bounded;
  m_start = *start;
  m_end = end ? *end : COleDateTime(0.0, COleDateTime::invalid);
  if (handlers) m_handlers = *handlers;
  return true;
}

namespace {

CPeerStreamHandlers MergeHandlers(const CPeerStreamHandlers* given, const CPeerStreamHandlers& stored) {
  CPeerStreamHandlers use = given ? *given : CPeerStreamHandlers();
  if (!use.error) use.error = stored.error;
  if (!use.video) use.video = stored.video;
  if (!use.audio) use.audio = stored.audio;
  if (!use.progress) use.progress = stored.progress;
  if (!use.completed) use.completed = stored.completed;
  return use;
}

}  // namespace

CAdvPeerRecordedStream::OpenPlan CAdvPeerRecordedStream::PlanOpen(bool resume) {
  OpenPlan plan;
  plan.begin = m_start;
  plan.until = m_end;
  plan.hasEnd = true;
  plan.bounded = m_bounded;
  const COleDateTime position = GetResumePosition();
  if (resume && m_start.IsValid() && position.IsValid() && m_start < position) plan.begin = position;
  return plan;
}

linkvane::PeerResult CAdvPeerRecordedStream::CreateFor(linkvane::Peer& peer, const OpenPlan& plan,
                                                      linkvane::PeerStream*& stream) {
  stream = nullptr;
  linkvane::DateTime sdkBegin;
  if (!IsUsable(&plan.begin) || !ToSdkTime(plan.begin, peer, sdkBegin)) {
    return linkvane::PeerResult::Fail("the playback time is not a valid time");
  }
  linkvane::DateTime sdkEnd;
  const bool useEnd = plan.hasEnd && IsUsable(&plan.until) && ToSdkTime(plan.until, peer, sdkEnd);
  return plan.bounded && useEnd ? peer.CreateRecordedStream(sdkBegin, sdkEnd, stream)
                                : peer.CreateRecordedStream(sdkBegin, stream);
}

void CAdvPeerRecordedStream::AdoptRecorded(linkvane::PeerStream* stream, CDevice* device,
                                           const CPeerStreamHandlers* handlers, const OpenPlan& plan) {
  if (stream == nullptr || m_stream != nullptr) return;
  const CPeerStreamHandlers use = MergeHandlers(handlers, m_handlers);
  m_stream = stream;
  m_started = false;
  m_bounded = plan.bounded;
  m_start = plan.begin;
  m_end = plan.hasEnd ? plan.until : COleDateTime(0.0, COleDateTime::invalid);
  Subscribe(device, &use);
}

bool CAdvPeerRecordedStream::OpenRecorded(linkvane::Peer* peer, CDevice* device, const CPeerStreamHandlers* handlers,
                                          bool resume, const COleDateTime* start, const COleDateTime* end,
                                          bool bounded) {
  OpenPlan plan;
  if (start == nullptr) {
    plan = PlanOpen(resume);
  } else {
    plan.begin = *start;
    if (end) {
      plan.until = *end;
      plan.hasEnd = true;
    }
    plan.bounded = bounded;
  }
  if (peer == nullptr || !IsUsable(&plan.begin)) return false;
  if (m_stream == nullptr) {
    linkvane::PeerStream* stream = nullptr;
    const linkvane::PeerResult result = CreateFor(*peer, plan, stream);
    if (!result || stream == nullptr) {
      if (!result) Trace_PeerError(result);
      return false;
    }
    AdoptRecorded(stream, device, handlers, plan);
    return true;
  }
  m_bounded = plan.bounded;
  m_start = plan.begin;
  m_end = plan.hasEnd ? plan.until : COleDateTime(0.0, COleDateTime::invalid);
  const CPeerStreamHandlers use = MergeHandlers(handlers, m_handlers);
  Subscribe(device, &use);
  return true;
}

void CAdvPeerRecordedStream::CopyRecordedState(const CAdvPeerRecordedStream& other) {
  if (&other == this) return;
  CopyState(other);
  m_start = other.m_start;
  m_end = other.m_end;
  // The getter takes a lock and so is not const, hence the cast. It returns before the setter
  // locks, so the two wrappers' resume locks are never held together.
  SetResumePosition(const_cast<CAdvPeerRecordedStream&>(other).GetResumePosition());
  m_bounded = other.m_bounded;
}

bool CAdvPeerRecordedStream::IsSameRange(const COleDateTime* start, const COleDateTime* end) const {
  return SameBound(start, m_start) && SameBound(end, m_end);
}

// The resume position has its own lock because frame delivery writes it without holding the device
// mutex.
void CAdvPeerRecordedStream::SetResumePosition(const COleDateTime& time) {
  std::lock_guard lock(m_resumeLock);
  m_resume = time;
}

COleDateTime CAdvPeerRecordedStream::GetResumePosition() {
  std::lock_guard lock(m_resumeLock);
  return m_resume;
}

// ---- stream registry ----

CDevice* CAdvPeerStreamQueue::FindDevice(const CAdvPeerLiveStream* stream) {
  // Searches from the newest record back, so the latest registration wins if a stream has several.
  if (stream == nullptr) return nullptr;
  CAdvCriticalSectionLocker lock(&m_lock);
  for (size_t i = m_records.size(); i-- > 0;) {
    if (m_records[i].stream == stream) return m_records[i].device;
  }
  return nullptr;
}

bool CAdvPeerStreamQueue::Find(CDevice* device, const CAdvPeerLiveStream* stream) {
  CAdvCriticalSectionLocker lock(&m_lock);
  for (const CAdvPeerStreamQueue_Data& record : m_records) {
    if (record.device == device && record.stream == stream) return true;
  }
  return false;
}

// Duplicates are not filtered here; Remove erases every record equal to the given one.
void CAdvPeerStreamQueue::Add(const CAdvPeerStreamQueue_Data& record) {
  if (record.device == nullptr || record.stream == nullptr) return;
  CAdvCriticalSectionLocker lock(&m_lock);
  m_records.push_back(record);
}

void CAdvPeerStreamQueue::Remove(const CAdvPeerStreamQueue_Data& record) {
  CAdvCriticalSectionLocker lock(&m_lock);
  std::erase(m_records, record);
}

int CAdvPeerStreamQueue::GetSize() {
  CAdvCriticalSectionLocker lock(&m_lock);
  return static_cast<int>(m_records.size());
}
