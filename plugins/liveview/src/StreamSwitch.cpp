/*
 * Queues switches between two pages of streams and carries each one out in a single pass.
 * BeginStreamSwitch reserves an id and empty slots, AddStreamSwitch fills slots for the old or new
 * page, and ExecuteStreamSwitch turns them into reference changes, then mask and profile calls,
 * and drops the switch. The id ties these steps together, so they must run in that order. One
 * mutex guards the pending switches, the last id and the callbacks.
 */
#include "mosavel/StreamSwitch.h"

#include <new>

namespace {

// One entry per live device, however many slots name it. The masks are read when the device is
// first met, before that page's references change.
struct LiveWork {
  GUID device;
  int videoMask;
  int audioMask;
  int profile;
};

// Keyed by device and stream together, so two streams of one device get separate entries.
struct RecordedWork {
  GUID device;
  GUID stream;
  int videoMask;
  int audioMask;
  int profile;
};

bool IsLive(const CStreamSwitchOperateData& e) { return e.stream == GUID_NULL; }

}  // namespace

void CStreamSwitchOperateProcess::SetStreamCallbacks(const CStreamSwitchCallbacks& callbacks) {
  std::lock_guard lock(m_mutex);
  m_callbacks = callbacks;
}

int CStreamSwitchOperateProcess::BeginStreamSwitch(int usedCells, int newCellsPerPage, int newStart,
                                                   int oldCellsPerPage, int oldStart) {
  // Refused before an id is used up; the allocation failures further down do use one up.
  if (usedCells < 1) return 0;
  std::lock_guard lock(m_mutex);
  // Wraps like the 32-bit counter it is; 0 means "no switch" and is skipped.
  int id = static_cast<int>(static_cast<uint32_t>(m_lastId) + 1u);
  if (id == 0) id = 1;
  m_lastId = id;
  auto op = std::unique_ptr<CStreamSwitchOperate>(new (std::nothrow) CStreamSwitchOperate);
  if (!op) return 0;
  op->id = id;
  op->oldCellsPerPage = oldCellsPerPage;
  op->oldStart = oldStart;
  op->newCellsPerPage = newCellsPerPage;
  op->newStart = newStart;
  try {
    // One empty slot per used cell and page. AddStreamSwitch never grows these lists, so each page
    // takes at most usedCells entries.
    op->oldEntries.resize(static_cast<size_t>(usedCells));
    op->newEntries.resize(static_cast<size_t>(usedCells));
    m_pending.push_back(std::move(op));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return id;
}

// The caller must hold m_mutex. The search starts at the newest switch, so if an id repeats after
// wrapping or SetLastSwitchId, the latest one wins.
CStreamSwitchOperate* CStreamSwitchOperateProcess::FindLocked(int id) const {
  for (size_t i = m_pending.size(); i-- > 0;) {
    if (m_pending[i]->id == id) return m_pending[i].get();
  }
  return nullptr;
}

CStreamSwitchOperateData* CStreamSwitchOperateProcess::AddStreamSwitch(
    int id, bool oldPage, IDeviceOP_Stream_StreamCallback* sink, const GUID* device,
    const GUID* stream, int channel, uint8_t release, uint16_t mediaFlags, int profile) {
  return AddStreamSwitch(id, oldPage, sink, device, stream, channel, release, mediaFlags, profile,
                         mediaFlags);
}

// Fills the first free slot of the chosen page, so slot order is call order. Returns null for an
// unknown id, a page with less than one cell per page, a full page or a failed allocation. The
// switch owns the returned entry, which is destroyed when ExecuteStreamSwitch erases the switch.
CStreamSwitchOperateData* CStreamSwitchOperateProcess::AddStreamSwitch(
    int id, bool oldPage, IDeviceOP_Stream_StreamCallback* sink, const GUID* device,
    const GUID* stream, int channel, uint8_t release, uint16_t mediaFlags, int profile,
    uint16_t refFlags) {
  std::lock_guard lock(m_mutex);
  CStreamSwitchOperate* op = FindLocked(id);
  if (op == nullptr) return nullptr;
  if ((oldPage ? op->oldCellsPerPage : op->newCellsPerPage) < 1) return nullptr;
  auto& slots = oldPage ? op->oldEntries : op->newEntries;
  for (auto& slot : slots) {
    if (slot) continue;
    slot.reset(new (std::nothrow) CStreamSwitchOperateData);
    if (!slot) return nullptr;
    // A null device still takes up a slot but is passed over on execution; a null stream makes the
    // entry live.
    slot->device = device != nullptr ? *device : GUID_NULL;
    slot->stream = stream != nullptr ? *stream : GUID_NULL;
    slot->channel = channel;
    slot->release = release;
    slot->mediaFlags = mediaFlags;
    slot->refFlags = static_cast<uint16_t>(refFlags & mediaFlags);
    slot->profile = profile;
    slot->sink = sink;
    return slot.get();
  }
  return nullptr;
}

// Holds the lock through all the callbacks. False means an unknown id or skipped reference passes;
// in the second case the switch is still removed, so it cannot be run again.
bool CStreamSwitchOperateProcess::ExecuteStreamSwitch(int id) {
  std::lock_guard lock(m_mutex);
  size_t index = m_pending.size();
  for (size_t i = m_pending.size(); i-- > 0;) {
    if (m_pending[i]->id == id) {
      index = i;
      break;
    }
  }
  if (index == m_pending.size()) return false;
  const CStreamSwitchOperate& op = *m_pending[index];
  const CStreamSwitchCallbacks& cb = m_callbacks;

  std::vector<LiveWork> live;
  std::vector<RecordedWork> recorded;

  // Old-page entries count as profile -1, whatever their slot says, and a later new-page entry
  // overwrites that. With new profiles 0 and then 1 for one device, 1 is kept; a device found only
  // on the old page keeps -1.
  auto collect = [&](const std::vector<std::unique_ptr<CStreamSwitchOperateData>>& entries,
                     bool newPage) {
    for (const auto& slot : entries) {
      if (!slot || slot->device == GUID_NULL) continue;
      if ((slot->mediaFlags & (STREAM_MEDIA_VIDEO | STREAM_MEDIA_AUDIO)) == 0) continue;
      const int profile = newPage ? slot->profile : -1;
      if (IsLive(*slot)) {
        LiveWork* found = nullptr;
        for (auto& w : live) {
          if (w.device == slot->device) found = &w;
        }
        if (found == nullptr) {
          live.push_back({slot->device, cb.LiveStream_GetVideoMask(&slot->device),
                          cb.LiveStream_GetAudioMask(&slot->device), profile});
        } else if (newPage) {
          found->profile = profile;
        }
      } else {
        RecordedWork* found = nullptr;
        for (auto& w : recorded) {
          if (w.device == slot->device && w.stream == slot->stream) found = &w;
        }
        if (found == nullptr) {
          recorded.push_back({slot->device, slot->stream,
                              cb.RecordedStream_GetVideoMask(&slot->device, &slot->stream),
                              cb.RecordedStream_GetAudioMask(&slot->device, &slot->stream), profile});
        } else if (newPage) {
          found->profile = profile;
        }
      }
    }
  };

  auto references = [&](const std::vector<std::unique_ptr<CStreamSwitchOperateData>>& entries) {
    for (const auto& slot : entries) {
      if (!slot || slot->device == GUID_NULL) continue;
      // The release field alone decides the direction; an old-page entry with release 0 still adds
      // a reference.
      const bool add = slot->release == 0;
      if (IsLive(*slot)) {
        if (slot->refFlags & STREAM_MEDIA_VIDEO)
          cb.LiveStream_ChangeVideoRef(&slot->device, add, slot->channel, nullptr);
        if (slot->refFlags & STREAM_MEDIA_AUDIO)
          cb.LiveStream_ChangeAudioRef(&slot->device, add, slot->channel, nullptr);
      } else {
        if (slot->refFlags & STREAM_MEDIA_VIDEO)
          cb.RecordedStream_ChangeVideoRef(&slot->device, &slot->stream, add, slot->channel, nullptr);
        if (slot->refFlags & STREAM_MEDIA_AUDIO)
          cb.RecordedStream_ChangeAudioRef(&slot->device, &slot->stream, add, slot->channel, nullptr);
      }
    }
  };

  // All or nothing: with one of these missing, live and recorded stay empty and the loops below
  // make no calls.
  const bool referencePasses =
      cb.StreamCallback_Add && cb.StreamCallback_Remove && cb.LiveStream_GetVideoMask &&
      cb.LiveStream_GetAudioMask && cb.LiveStream_ChangeVideoRef && cb.LiveStream_ChangeAudioRef &&
      cb.RecordedStream_GetVideoMask && cb.RecordedStream_GetAudioMask &&
      cb.RecordedStream_ChangeVideoRef && cb.RecordedStream_ChangeAudioRef;
  if (referencePasses) {
    // Every old entry before any new one, each list in slot order.
    collect(op.oldEntries, false);
    // Must follow collect, or the saved masks would include this change. In RecordingHost, a
    // device whose only video reference is on channel 0 has mask 1; after its release ApplyMasks
    // still receives 1.
    references(op.oldEntries);
    collect(op.newEntries, true);
    references(op.newEntries);
  }

  if (cb.LiveStream_ApplyMasks && cb.LiveStream_SetProfile && cb.RecordedStream_ApplyMasks &&
      cb.RecordedStream_SetProfile) {
    // Backwards, so the device met last is applied first.
    for (size_t i = live.size(); i-- > 0;) {
      cb.LiveStream_ApplyMasks(&live[i].device, true, live[i].videoMask, live[i].audioMask);
      cb.LiveStream_SetProfile(&live[i].device, live[i].profile);
    }
    for (size_t i = recorded.size(); i-- > 0;) {
      cb.RecordedStream_ApplyMasks(&recorded[i].device, &recorded[i].stream, true,
                                   recorded[i].videoMask, recorded[i].audioMask);
      cb.RecordedStream_SetProfile(&recorded[i].device, &recorded[i].stream, recorded[i].profile);
    }
  }

  m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
  return referencePasses;
}

int CStreamSwitchOperateProcess::GetPendingCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_pending.size());
}

// The next switch gets id + 1, except that -1 leads to 1 because 0 is skipped.
void CStreamSwitchOperateProcess::SetLastSwitchId(int id) {
  std::lock_guard lock(m_mutex);
  m_lastId = id;
}
