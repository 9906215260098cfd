#pragma once

#include <cstdint>
#include <vector>

#include "foundation/Guid.h"
#include "foundation/Locks.h"
#include "interfaces/DeviceStream.h"
#include "mosavel/StreamSwitch.h"
#include "mosavel/StreamViewerData.h"

// The stream references one cell of a pane holds on the device service: which stream and
// channel, and which media (STREAM_MEDIA_*). media 0: the cell holds nothing.
struct CStreamCellReference {
  GUID device{};
  GUID stream{};
  int channel = -1;
  uint16_t media = 0;

  bool SameKey(const CStreamCellReference& o) const {
    return device == o.device && stream == o.stream && channel == o.channel;
  }
};

// The model behind one viewer pane: 32 cells, the current and previous layout with the start
// cell of each layout's page, the sound cell and the recorded stream. The object is its own
// lock; every operation holds it for its whole duration. Read from device-SDK threads (the
// frame sink), changed on the UI thread.
//
// The model also records, per cell, the stream references that cell holds, so a stream
// switch adds only what a cell lacks and gives up only what it holds: one pane never takes
// away a reference another pane (or another cell of the same pane) holds.
class CStreamLayoutManager : public CAdvCriticalSection {
 public:
  static constexpr int kCellCount = 32;
  static constexpr int kLayoutCount = 8;  // layout indexes 0..7: 1, 4, 9 ... 64 cells a page

  CStreamLayoutManager();

  void GetLayoutForChannels(int channelCount);
  int GetLayoutForUsedCells();
  void SetLayout(int layout, int start);
  int GetLayout();
  int GetPreviousLayout();
  int GetStartCell();
  int GetLayoutStartCell(int layout);
  int GetPreviousPage();
  int GetVisibleRange(int* first, int* last);
  static int GetLayoutCellCount(int layout);
  static int GetCellCount() { return kCellCount; }
  int CountUsedCells();

  bool SetCell(int index, const CStreamViewerData& record);
  bool GetCell(int index, CStreamViewerData* out);
  bool GetSingleCellRecord(CStreamViewerData* out);
  bool ClearCell(int index);
  bool SwapCells(int a, int b);
  // Copies of every used cell in cell order (replaces the contents of `out`).
  int CopyUsedCells(std::vector<CStreamViewerData>& out);
  // Entry i (when present and not null) goes into cell i; every other cell becomes free.
  int SetCellsFromList(const std::vector<const CStreamViewerData*>& list);

  void GetCellDeviceGuid(GUID* out, int index);
  int GetCellChannel(int index);
  uint8_t GetCellPlaybackFlag(int index);
  bool IsCellDeviceEmpty(int index);
  int CountDeviceCells(const GUID* device);
  int FindChannelCells(const GUID* device, const char* address, int port, int channel,
                       int cells[kCellCount], bool unused);
  // Cell `index` shows `channel` of the device (the FindChannelCells rule for one cell).
  bool CellShowsChannel(int index, const GUID* device, const char* address, int port, int channel);
  int FindDeviceCells(std::vector<int>& out, const GUID* device, int channel);
  int CollectDeviceChannels(std::vector<GUID>& devices, std::vector<int>& channels);

  void GetStreamGuid(GUID* out);
  void SetStreamGuid(const GUID* stream);
  int GetSoundCell();
  void SetSoundCell(int cell);
  // The channel number of a cell's references (its own channel; its index when it has none).
  // The sound choice names this channel in the audio reference of cell k, as the switch does.
  int GetCellStreamChannel(int index);

  // Announces the visible cells to the switch: every used cell of the new page ends up holding
  // a video reference (and the sound cell its audio reference), every other cell none. Only the
  // media in `mediaFlags` change. With newOnly and hidden every cell gives up what it holds
  // (the pane is being hidden). Returns the switch id (0 when nothing was switched).
  int NotifyStreamSwitch(uint16_t mediaFlags, IStreamLayout_OperateCallback* callback,
                         IDeviceOP_Stream_StreamCallback* sink, bool newOnly, bool hidden,
                         int profile);
  // Gives up every reference the pane's cells hold (closing the pane).
  int ReleaseAllReferences(IStreamLayout_OperateCallback* callback,
                           IDeviceOP_Stream_StreamCallback* sink);

  // For paths that take or drop a cell's reference outside a switch (the sound choice, a
  // stream start or stop): records that cell `index` now holds (or no longer holds) the given
  // media at its current channel.
  bool NoteHeldReference(int index, uint16_t media, bool held);
  CStreamCellReference GetHeldReference(int index);
  // What cell `index` holds, forgotten at once (the caller gives it up on the device service).
  CStreamCellReference TakeHeldReference(int index);

 private:
  static bool ValidCell(int index) { return index >= 0 && index < kCellCount; }
  static bool ValidLayout(int layout) { return layout >= 0 && layout < kLayoutCount; }
  CStreamCellReference CellKeyLocked(int index) const;

  int m_previousLayout = -1;
  int m_layout = -1;
  int m_previousStart[kLayoutCount];
  int m_start[kLayoutCount];
  CStreamViewerData m_cells[kCellCount];
  GUID m_stream{};
  int m_soundCell = -1;
  CStreamViewerData m_snapshot[kCellCount];
  CStreamCellReference m_held[kCellCount];
};
