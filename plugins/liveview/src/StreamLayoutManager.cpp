/*
 * Holds a pane's 32 cell records, the start cell of each layout, and the stream references each
 * cell holds. Methods lock the object themselves, except CellKeyLocked, so one call is consistent
 * but a series of calls is not. NotifyStreamSwitch brings held references in line with the cells:
 * it copies the state under the lock, works out releases and takes, hands them to the callback
 * without the lock, then records the accepted ones under it. SetCell and ClearCell leave held
 * references alone, so a switch must follow to let old ones go.
 */
#include "mosavel/StreamLayoutManager.h"

#include <algorithm>
#include <utility>

namespace {

struct Page {
  int cells = 0;
  int start = -1;
};

// One entry of a switch, kept until the switch has run. media is what the entry covers, while ref
// is the part whose held bits change if the callback accepts it; ref 0 changes nothing in m_held.
struct PendingEntry {
  int cell;
  CStreamCellReference key;
  uint8_t release;
  uint16_t media;
  uint16_t ref;
  int profile;
  bool accepted = false;
};

}  // namespace

CStreamLayoutManager::CStreamLayoutManager() {
  std::fill(std::begin(m_previousStart), std::end(m_previousStart), -1);
  std::fill(std::begin(m_start), std::end(m_start), -1);
}

// Picks the smallest square that holds the channels, counting at most 32: 5 channels give layout
// 2, three by three. A count of 0 or less keeps the layout but still goes back to cell 0 and
// clears the sound cell.
void CStreamLayoutManager::GetLayoutForChannels(int channelCount) {
  CAdvCriticalSectionLocker lock(this);
  if (channelCount > 0) {
    const int n = std::min(channelCount, kCellCount);
    m_layout = n <= 1 ? 0 : n <= 4 ? 1 : n <= 9 ? 2 : n <= 16 ? 3 : n <= 25 ? 4 : 5;
  }
  if (ValidLayout(m_layout)) m_start[m_layout] = 0;
  m_soundCell = -1;
}

int CStreamLayoutManager::GetLayoutForUsedCells() {
  const int n = CountUsedCells();
  if (n <= 1) return 0;
  if (n <= 4) return 1;
  if (n <= 9) return 2;
  if (n <= 16) return 3;
  if (n <= 25) return 4;
  if (n <= 36) return 5;
  if (n < 50) return 6;
  return 7;
}

// Saves the layout being left together with its start, which NotifyStreamSwitch reads as the page
// before. Paging within one layout works too, as the old start is saved before the new one
// overwrites it.
void CStreamLayoutManager::SetLayout(int layout, int start) {
  CAdvCriticalSectionLocker lock(this);
  // Only real layouts have a saved start; -1 (none yet) and 8 have no slot.
  if (ValidLayout(m_layout)) m_previousStart[m_layout] = m_start[m_layout];
  m_previousLayout = m_layout;
  m_layout = layout;
  if (ValidLayout(layout)) m_start[layout] = start;
}

int CStreamLayoutManager::GetLayout() {
  CAdvCriticalSectionLocker lock(this);
  return m_layout;
}

int CStreamLayoutManager::GetPreviousLayout() {
  CAdvCriticalSectionLocker lock(this);
  return m_previousLayout;
}

int CStreamLayoutManager::GetStartCell() {
  CAdvCriticalSectionLocker lock(this);
  return ValidLayout(m_layout) ? m_start[m_layout] : -1;
}

int CStreamLayoutManager::GetLayoutStartCell(int layout) {
  CAdvCriticalSectionLocker lock(this);
  return ValidLayout(layout) ? m_start[layout] : -1;
}

int CStreamLayoutManager::GetPreviousPage() {
  CAdvCriticalSectionLocker lock(this);
  if (!ValidLayout(m_previousLayout)) return 0;
  const int start = m_previousStart[m_previousLayout];
  if (start < 0) return 0;
  // Layout 1 left at start 4 gives 4 / 4, page 1.
  return start / GetLayoutCellCount(m_previousLayout);
}

int CStreamLayoutManager::GetVisibleRange(int* first, int* last) {
  CAdvCriticalSectionLocker lock(this);
  int f = -1;
  int l = -1;
  int result = -1;
  if (ValidLayout(m_layout)) {
    f = m_start[m_layout];
    // The last page may be short: layout 3 from cell 20 would end at 35, is cut to 31 and yields
    // 12 cells.
    l = std::min(f + GetLayoutCellCount(m_layout) - 1, kCellCount - 1);
    result = l - f + 1;
  }
  if (first != nullptr) *first = f;
  if (last != nullptr) *last = l;
  return result;
}

int CStreamLayoutManager::GetLayoutCellCount(int layout) {
  // The 1 for other layouts also keeps a division by this count away from zero.
  return ValidLayout(layout) ? (layout + 1) * (layout + 1) : 1;
}

int CStreamLayoutManager::CountUsedCells() {
  CAdvCriticalSectionLocker lock(this);
  return static_cast<int>(
      std::count_if(std::begin(m_cells), std::end(m_cells), [](const auto& c) { return c.m_used != 0; }));
}

// Leaves m_held alone, so a reference taken for the old record stays until a switch releases it.
bool CStreamLayoutManager::SetCell(int index, const CStreamViewerData& record) {
  if (!ValidCell(index)) return false;
  CAdvCriticalSectionLocker lock(this);
  m_cells[index] = record;
  return true;
}

bool CStreamLayoutManager::GetCell(int index, CStreamViewerData* out) {
  if (!ValidCell(index) || out == nullptr) return false;
  CAdvCriticalSectionLocker lock(this);
  *out = m_cells[index];
  return true;
}

bool CStreamLayoutManager::GetSingleCellRecord(CStreamViewerData* out) {
  CAdvCriticalSectionLocker lock(this);
  if (out == nullptr || m_layout != 0) return false;
  const int start = m_start[0];
  if (!ValidCell(start)) return false;
  *out = m_cells[start];
  return true;
}

bool CStreamLayoutManager::ClearCell(int index) {
  if (!ValidCell(index)) return false;
  CAdvCriticalSectionLocker lock(this);
  m_cells[index].Reset(1);
  return true;
}

bool CStreamLayoutManager::SwapCells(int a, int b) {
  if (!ValidCell(a) || !ValidCell(b)) return false;
  CAdvCriticalSectionLocker lock(this);
  std::swap(m_cells[a], m_cells[b]);
  // A held reference belongs to what the cell shows, so it moves with the record.
  std::swap(m_held[a], m_held[b]);
  return true;
}

int CStreamLayoutManager::CopyUsedCells(std::vector<CStreamViewerData>& out) {
  CAdvCriticalSectionLocker lock(this);
  out.clear();
  for (const auto& cell : m_cells) {
    if (cell.m_used != 0) out.push_back(cell);
  }
  return static_cast<int>(out.size());
}

int CStreamLayoutManager::SetCellsFromList(const std::vector<const CStreamViewerData*>& list) {
  CAdvCriticalSectionLocker lock(this);
  int copied = 0;
  for (int i = 0; i < kCellCount; ++i) {
    // A null entry or a list that ends early resets the cell: with three entries of which the
    // second is null, cells 0 and 2 are filled, the others are reset and 2 is returned.
    const CStreamViewerData* entry = static_cast<size_t>(i) < list.size() ? list[static_cast<size_t>(i)] : nullptr;
    if (entry != nullptr) {
      m_cells[i] = *entry;
      ++copied;
    } else {
      m_cells[i].Reset(0);
    }
  }
  return copied;
}

void CStreamLayoutManager::GetCellDeviceGuid(GUID* out, int index) {
  if (out == nullptr) return;
  CAdvCriticalSectionLocker lock(this);
  *out = ValidCell(index) ? m_cells[index].m_device : GUID_NULL;
}

int CStreamLayoutManager::GetCellChannel(int index) {
  if (!ValidCell(index)) return -1;
  CAdvCriticalSectionLocker lock(this);
  return m_cells[index].m_channel;
}

uint8_t CStreamLayoutManager::GetCellPlaybackFlag(int index) {
  if (!ValidCell(index)) return 0;
  CAdvCriticalSectionLocker lock(this);
  return m_cells[index].m_playback;
}

bool CStreamLayoutManager::IsCellDeviceEmpty(int index) {
  if (!ValidCell(index)) return false;
  CAdvCriticalSectionLocker lock(this);
  return m_cells[index].m_device == GUID_NULL;
}

int CStreamLayoutManager::CountDeviceCells(const GUID* device) {
  CAdvCriticalSectionLocker lock(this);
  return static_cast<int>(std::count_if(std::begin(m_cells), std::end(m_cells),
                                        [&](const auto& c) { return c.MatchesDevice(device); }));
}

// cells must have room for kCellCount entries, or be null to get the count alone. Matches come in
// ascending order. The lock ends with the call, so a caller that acts on a cell later checks it
// again with CellShowsChannel.
int CStreamLayoutManager::FindChannelCells(const GUID* device, const char* address, int port,
                                           int channel, int cells[kCellCount], bool /*unused*/) {
  CAdvCriticalSectionLocker lock(this);
  int found = 0;
  for (int i = 0; i < kCellCount; ++i) {
    if (!m_cells[i].MatchesChannel(device, address, port, channel)) continue;
    if (cells != nullptr) cells[found] = i;
    ++found;
  }
  return found;
}

bool CStreamLayoutManager::CellShowsChannel(int index, const GUID* device, const char* address, int port,
                                            int channel) {
  if (!ValidCell(index)) return false;
  CAdvCriticalSectionLocker lock(this);
  return m_cells[index].MatchesChannel(device, address, port, channel);
}

// A null or GUID_NULL device matches any device and a negative channel any channel; both together
// list all 32 cells, empty ones too.
int CStreamLayoutManager::FindDeviceCells(std::vector<int>& out, const GUID* device, int channel) {
  CAdvCriticalSectionLocker lock(this);
  out.clear();
  const GUID wanted = device != nullptr ? *device : GUID_NULL;
  for (int i = 0; i < kCellCount; ++i) {
    if (wanted != GUID_NULL && m_cells[i].m_device != wanted) continue;
    if (channel >= 0 && m_cells[i].m_channel != channel) continue;
    out.push_back(i);
  }
  return static_cast<int>(out.size());
}

int CStreamLayoutManager::CollectDeviceChannels(std::vector<GUID>& devices, std::vector<int>& channels) {
  CAdvCriticalSectionLocker lock(this);
  devices.clear();
  channels.clear();
  for (const auto& cell : m_cells) {
    if (cell.m_device == GUID_NULL) continue;
    devices.push_back(cell.m_device);
    channels.push_back(cell.m_channel);
  }
  return static_cast<int>(devices.size());
}

void CStreamLayoutManager::GetStreamGuid(GUID* out) {
  if (out == nullptr) return;
  CAdvCriticalSectionLocker lock(this);
  *out = m_stream;
}

void CStreamLayoutManager::SetStreamGuid(const GUID* stream) {
  CAdvCriticalSectionLocker lock(this);
  m_stream = stream != nullptr ? *stream : GUID_NULL;
}

int CStreamLayoutManager::GetSoundCell() {
  CAdvCriticalSectionLocker lock(this);
  return m_soundCell;
}

void CStreamLayoutManager::SetSoundCell(int cell) {
  CAdvCriticalSectionLocker lock(this);
  m_soundCell = cell;
}

int CStreamLayoutManager::GetCellStreamChannel(int index) {
  if (!ValidCell(index)) return -1;
  CAdvCriticalSectionLocker lock(this);
  return m_cells[index].m_channel >= 0 ? m_cells[index].m_channel : index;
}

// Builds the key for what the cell shows now. A cell without a channel uses its own index, so cell
// 5 with channel -1 gets channel 5; GetCellStreamChannel must follow the same rule. The caller
// holds the lock.
CStreamCellReference CStreamLayoutManager::CellKeyLocked(int index) const {
  CStreamCellReference key;
  key.device = m_cells[index].m_device;
  key.stream = m_stream;
  key.channel = m_cells[index].m_channel >= 0 ? m_cells[index].m_channel : index;
  return key;
}

// Adds or removes media bits on the cell's held reference. It returns false if that reference is
// for something other than what the cell shows now, since merging would mix the bits of two
// streams. When held is true, an empty reference takes the cell's key.
bool CStreamLayoutManager::NoteHeldReference(int index, uint16_t media, bool held) {
  if (!ValidCell(index)) return false;
  CAdvCriticalSectionLocker lock(this);
  CStreamCellReference& h = m_held[index];
  const CStreamCellReference key = CellKeyLocked(index);
  if (held) {
    if (h.media != 0 && !h.SameKey(key)) return false;  // holds something else; switch first
    const uint16_t media0 = h.media;
    h = key;
    h.media = static_cast<uint16_t>(media0 | media);
  } else {
    if (!h.SameKey(key)) return false;
    h.media = static_cast<uint16_t>(h.media & ~media);
    // With no media left the key is cleared too, which frees the cell to hold another stream.
    if (h.media == 0) h = CStreamCellReference();
  }
  return true;
}

CStreamCellReference CStreamLayoutManager::GetHeldReference(int index) {
  if (!ValidCell(index)) return {};
  CAdvCriticalSectionLocker lock(this);
  return m_held[index];
}

// Moves the reference out: the caller now has to give it up, and a second call returns an empty
// one.
CStreamCellReference CStreamLayoutManager::TakeHeldReference(int index) {
  if (!ValidCell(index)) return {};
  CAdvCriticalSectionLocker lock(this);
  const CStreamCellReference held = m_held[index];
  m_held[index] = CStreamCellReference();
  return held;
}

int CStreamLayoutManager::ReleaseAllReferences(IStreamLayout_OperateCallback* callback,
                                               IDeviceOP_Stream_StreamCallback* sink) {
  // newOnly and hidden together make show false for each cell, so nothing is wanted and the held
  // video and sound are dropped.
  return NotifyStreamSwitch(STREAM_MEDIA_VIDEO | STREAM_MEDIA_AUDIO, callback, sink, true, true, -1);
}

// Returns 0 when there was nothing to do or no switch began, else the switch id, even if running
// it failed.
int CStreamLayoutManager::NotifyStreamSwitch(uint16_t mediaFlags, IStreamLayout_OperateCallback* callback,
                                             IDeviceOP_Stream_StreamCallback* sink, bool newOnly,
                                             bool hidden, int profile) {
  if (callback == nullptr) return 0;

  Page oldPage;
  Page newPage;
  int soundCell = -1;
  CStreamCellReference keys[kCellCount];
  CStreamCellReference held[kCellCount];
  bool used[kCellCount];
  {
    // Copied under the lock so that the callback can be called without it; holding it there could
    // deadlock with a thread that waits for this object.
    CAdvCriticalSectionLocker lock(this);
    auto pageOf = [&](int layout, const int* starts) {
      Page p;
      if (ValidLayout(layout)) {
        p.cells = GetLayoutCellCount(layout);
        p.start = std::max(starts[layout], 0);
      }
      return p;
    };
    oldPage = pageOf(m_previousLayout, m_previousStart);
    newPage = pageOf(m_layout, m_start);
    soundCell = m_soundCell;
    for (int i = 0; i < kCellCount; ++i) {
      m_snapshot[i] = m_cells[i];
      keys[i] = CellKeyLocked(i);
      held[i] = m_held[i];
      used[i] = m_cells[i].m_used != 0;
    }
  }

  // Releases first (cell 31 down to 0): what a cell holds but should not, and everything it
  // holds for a channel it no longer shows.
  std::vector<PendingEntry> releases;
  std::vector<PendingEntry> takes;
  uint16_t afterRelease[kCellCount];
  for (int i = kCellCount - 1; i >= 0; --i) {
    const bool show = used[i] && newPage.cells > 0 && i >= newPage.start &&
                      i < newPage.start + newPage.cells && !(newOnly && hidden);
    uint16_t media = 0;
    if (mediaFlags & STREAM_MEDIA_VIDEO) media |= STREAM_MEDIA_VIDEO;
    // Only the sound cell's own entry carries the sound.
    if ((mediaFlags & STREAM_MEDIA_AUDIO) && i == soundCell) media |= STREAM_MEDIA_AUDIO;
    const uint16_t desired = show ? media : 0;

    afterRelease[i] = 0;
    const CStreamCellReference& h = held[i];
    if (h.media != 0) {
      // For an unchanged key, just the media named in mediaFlags and no longer wanted goes. For a
      // changed key or an unused cell all of it goes, whatever mediaFlags says, as the cell no
      // longer shows it.
      const bool sameKey = used[i] && h.SameKey(keys[i]) && keys[i].device != GUID_NULL;
      const uint16_t drop =
          sameKey ? static_cast<uint16_t>(h.media & mediaFlags & ~desired) : h.media;
      if (drop != 0) releases.push_back({i, h, 1, drop, drop, -1});
      if (sameKey) afterRelease[i] = static_cast<uint16_t>(h.media & ~drop);
    }
    if (!used[i]) continue;
    // With both media flags set, a shown cell that holds video and audio but is no longer the
    // sound cell wants video, drops audio, keeps video and adds nothing.
    const uint16_t add = static_cast<uint16_t>(desired & ~afterRelease[i]);
    // A used cell gets an entry even when it adds nothing; release is 1 if the cell is not shown.
    takes.push_back({i, keys[i], static_cast<uint8_t>(show ? 0 : 1), media, add, profile});
  }
  if (takes.empty() && releases.empty()) return 0;

  const int slots = static_cast<int>(takes.size() + releases.size());
  // Releases need a page with cells to be carried on. When neither layout is a real one
  // (a pane closed before it was ever laid out, or in layout 8), what the cells hold is still
  // given up: the releases go on a nominal page before.
  if (!releases.empty() && oldPage.cells == 0 && newPage.cells == 0) oldPage = Page{1, 0};
  const int id = callback->BeginStreamSwitch(slots, newPage.cells, newPage.start, oldPage.cells, oldPage.start);
  if (id == 0) return 0;

  // Releases go with the page before when it had cells, else ahead of the new page's entries.
  const bool releasesOnOldPage = oldPage.cells > 0;
  for (auto& e : releases) {
    e.accepted = callback->AddStreamSwitch(id, releasesOnOldPage, sink, &e.key.device, &e.key.stream,
                                           e.key.channel, e.release, e.media, e.profile, e.ref) != nullptr;
    // If the callback refuses the entry on the old page, it is offered once more on the new one.
    if (!e.accepted && releasesOnOldPage) {
      e.accepted = callback->AddStreamSwitch(id, false, sink, &e.key.device, &e.key.stream, e.key.channel,
                                             e.release, e.media, e.profile, e.ref) != nullptr;
    }
  }
  for (auto& e : takes) {
    e.accepted = callback->AddStreamSwitch(id, false, sink, &e.key.device, &e.key.stream, e.key.channel,
                                           e.release, e.media, e.profile, e.ref) != nullptr;
  }
  // On failure m_held keeps its earlier contents.
  if (!callback->ExecuteStreamSwitch(id)) return id;

  CAdvCriticalSectionLocker lock(this);
  for (const auto& e : releases) {
    if (!e.accepted || e.key.device == GUID_NULL) continue;
    CStreamCellReference& h = m_held[e.cell];
    // The callback ran without the lock, so the cell may hold something else by now; bits come off
    // only if the key is still the one released.
    if (!h.SameKey(e.key)) continue;
    h.media = static_cast<uint16_t>(h.media & ~e.ref);
    if (h.media == 0) h = CStreamCellReference();
  }
  for (const auto& e : takes) {
    if (!e.accepted || e.ref == 0 || e.key.device == GUID_NULL) continue;
    CStreamCellReference& h = m_held[e.cell];
    // Releases were applied first, so what is left under the same key stays and the new bits join
    // it; a different key starts from none.
    const uint16_t kept = h.SameKey(e.key) ? h.media : 0;
    h = e.key;
    h.media = static_cast<uint16_t>(kept | e.ref);
  }
  return id;
}
