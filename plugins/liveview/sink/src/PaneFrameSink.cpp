/*
 * Routes device frames to the viewers of a pane's cells. For each frame the model names the cells
 * that show its channel, then each cell is locked in turn, checked again, given a viewer if it has
 * none, and fed. The settings have a mutex of their own and are copied out under it, so the host's
 * functions run without it. The PaneCells functions change viewers under the same grid lock that
 * covers feeding, so a viewer is not released while a frame is being handed to it.
 */
#include "mosavel/PaneFrameSink.h"

#include <utility>
#include <vector>

namespace {

bool ValidCell(int k) { return k >= 0 && k < CStreamLayoutManager::kCellCount; }

}  // namespace

EM_Glimp_FrameType PaneFrameSink_FrameType(int videoType) {
  switch (videoType) {
    case 1:
      return GLIMP_FRAME_I;
    case 2:
      return GLIMP_FRAME_P;
    default:
      return GLIMP_FRAME_UNKNOWN;
  }
}

CPaneAudioFormat PaneFrameSink_AudioFormat(int audioType) {
  switch (audioType) {
    case 1:
      return {1, 16, 8000, 1};
    case 2:
      return {1, 16, 8000, 2};
    case 3:
      return {1, 8, 8000, 3};
    default:
      return {};
  }
}

CPaneFrameSink::CPaneFrameSink()
    : m_factory([](int cell, CCellSurface* surface) { return CreateGlimper(cell, surface, 1, nullptr, nullptr); }) {}

void CPaneFrameSink::SetViewerFactory(ViewerFactory factory) {
  std::lock_guard lock(m_settingsMutex);
  m_factory = std::move(factory);
}

// Changes only the stored values; a viewer takes them once, when ViewerForCellLocked makes it.
void CPaneFrameSink::SetBufferMode(bool enabled, const std::string& folder) {
  std::lock_guard lock(m_settingsMutex);
  m_bufferMode = enabled;
  m_bufferFolder = folder;
}

void CPaneFrameSink::SetStreamStoppedNotify(StoppedNotify notify) {
  std::lock_guard lock(m_settingsMutex);
  m_stopped = std::move(notify);
}

void CPaneFrameSink::OnStreamStopped(const GUID* stream, const GUID*, const char* reason, bool) {
  if (stream == nullptr) return;
  StoppedNotify notify;
  {
    // Copied out so that the call below runs unlocked; a notify that sets a new one would
    // otherwise lock this mutex twice.
    std::lock_guard lock(m_settingsMutex);
    notify = m_stopped;
  }
  // A null reason is told as ended with an empty text; a given reason, even an empty one, as not
  // ended.
  if (notify) notify(*stream, reason != nullptr ? std::string(reason) : std::string(), reason == nullptr);
}

void CPaneFrameSink::SetVideoLossNotify(VideoLossNotify notify) {
  std::lock_guard lock(m_settingsMutex);
  m_videoLoss = std::move(notify);
}

void CPaneFrameSink::OnChannelVideoLoss(const GUID* device, int channel, bool lost) {
  CStreamLayoutManager* model = m_model.load();
  if (device == nullptr || !ValidCell(channel) || model == nullptr) return;
  // A recorded stream plays what was recorded then, whatever the camera does now.
  GUID stream{};
  model->GetStreamGuid(&stream);
  // The zero GUID marks a live pane, here and in AcceptStream.
  if (stream != GUID_NULL) return;
  VideoLossNotify notify;
  {
    std::lock_guard lock(m_settingsMutex);
    notify = m_videoLoss;
  }
  if (notify) notify(*device, channel, lost);
}

int CPaneFrameSink::AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) {
  CStreamLayoutManager* model = m_model.load();
  if (model == nullptr) return 0;
  GUID own{};
  model->GetStreamGuid(&own);
  // A null stream counts as the zero GUID, which a recorded pane cannot match because its own GUID
  // is not zero.
  const GUID given = stream != nullptr ? *stream : GUID_NULL;
  switch (kind) {
    case STREAM_KIND_LIVE_VIDEO:
    case STREAM_KIND_LIVE_AUDIO:
      return own == GUID_NULL ? 1 : 0;
    case STREAM_KIND_RECORDED_VIDEO:
    case STREAM_KIND_RECORDED_AUDIO:
      return own != GUID_NULL && given == own ? 1 : 0;
    default:
      return 0;
  }
}

// The caller holds the grid lock, so the cell's record, surface and viewer belong together until
// the frame is handed over.
IGlimper* CPaneFrameSink::ViewerForCellLocked(ICellViewerGrid& grid, CStreamLayoutManager& model, int k,
                                              const GUID* device, const char* address, int port, int channel) {
  // The cell may have been swapped, closed or refilled since the model was asked.
  if (!model.CellShowsChannel(k, device, address, port, channel)) return nullptr;
  IGlimper* viewer = grid.GetCellViewer(k);
  // The usual way out: once a cell has its viewer, a frame does not touch the settings mutex.
  if (viewer != nullptr) return viewer;
  CCellSurface* surface = grid.GetCellSurfacePtr(k);
  if (surface == nullptr) return nullptr;
  bool buffer = false;
  std::string folder;
  ViewerFactory factory;
  {
    // Taken inside the grid lock, so the order is grid, then settings; code holding the settings
    // mutex must not ask for the grid lock.
    std::lock_guard lock(m_settingsMutex);
    buffer = m_bufferMode;
    folder = m_bufferFolder;
    factory = m_factory;
  }
  if (!factory) return nullptr;
  viewer = factory(k, surface);
  // Nothing has been stored yet, so the next frame for this cell tries again.
  if (viewer == nullptr) return nullptr;
  viewer->SetBufferMode(buffer, folder.c_str());
  viewer->SetDrawerFlag(0);
  viewer->SetPlaybackMode(model.GetCellPlaybackFlag(k));
  if (m_debugOverlay.load()) viewer->SetOverlay(true, 0, true);
  grid.SetCellViewer(k, viewer);
  ForgetAwaitingLocked(viewer);  // an address that an old viewer of another cell had
  m_awaitingKey[k] = viewer;
  return viewer;
}

// Compares addresses and does not follow them: PaneCells functions release viewers without
// clearing the notes. The viewer must not be null, since a free slot would match it.
bool CPaneFrameSink::AwaitsKeyFrameLocked(const IGlimper* viewer) const {
  for (const IGlimper* v : m_awaitingKey) {
    if (v == viewer) return true;
  }
  return false;
}

void CPaneFrameSink::ForgetAwaitingLocked(const IGlimper* viewer) {
  for (const IGlimper*& v : m_awaitingKey) {
    if (v == viewer) v = nullptr;
  }
}

template <class Feed>
void CPaneFrameSink::ForEachCellViewer(const GUID* device, const char* address, int port, int channel, Feed&& feed) {
  // The cell range serves as the channel range too: channel 31 passes, while 32 and -1 are
  // dropped.
  if (!ValidCell(channel)) return;
  CStreamLayoutManager* model = m_model.load();
  ICellViewerGrid* grid = m_grid.load();
  if (model == nullptr || grid == nullptr) return;
  int cells[CStreamLayoutManager::kCellCount];
  // Asked without the grid lock, so the list can age. If it says cell 0 and the UI thread then
  // swaps cells 0 and 1, cell 0 fails the check below and this frame is skipped; the next one
  // finds cell 1.
  const int n = model->FindChannelCells(device, address, port, channel, cells, false);
  for (int i = 0; i < n; ++i) {
    const int k = cells[i];
    // Held from the lookup through making the viewer and handing it the frame.
    CAdvCriticalSectionLocker lock(&grid->GridLock());
    IGlimper* viewer = ViewerForCellLocked(*grid, *model, k, device, address, port, channel);
    if (viewer != nullptr) feed(*grid, k, viewer);
  }
}

void CPaneFrameSink::OnVideoFrame(const GUID*, const GUID* device, const char* address, int port, const char*,
                                  int channel, COleDateTime, int videoType, int width, int height,
                                  const uint8_t* data, int length, uint64_t pts) {
  const EM_Glimp_FrameType type = PaneFrameSink_FrameType(videoType);
  ForEachCellViewer(device, address, port, channel, [&](ICellViewerGrid& grid, int k, IGlimper* viewer) {
    // Video only to the cells on screen.
    const CCellSurface* surface = grid.GetCellSurfacePtr(k);
    // Tested after the viewer was made, so a hidden cell has a viewer too. Leaving before the key
    // frame test matters: a key frame the viewer was not given must not end its wait.
    if (surface == nullptr || !surface->IsVisible()) return;
    if (AwaitsKeyFrameLocked(viewer)) {
      // A new viewer starts at a key frame; an unknown type may be one and is passed on.
      if (type == GLIMP_FRAME_P) return;
      if (type == GLIMP_FRAME_I) ForgetAwaitingLocked(viewer);
    }
    // The timestamp travels as two 32-bit halves: 0x500000009 goes as low 9 and high 5.
    viewer->InputVideo(k, data, length, width, height, static_cast<UINT>(pts & 0xFFFFFFFFu),
                       static_cast<UINT>(pts >> 32), type, 0, nullptr);
  });
}

void CPaneFrameSink::OnAudioFrame(const GUID*, const GUID* device, const char* address, int port, const char*,
                                  int channel, COleDateTime, int audioType, const uint8_t* data, int length,
                                  uint64_t pts) {
  const CPaneAudioFormat format = PaneFrameSink_AudioFormat(audioType);
  // Audio to every cell that shows the channel, on screen or not.
  ForEachCellViewer(device, address, port, channel, [&](ICellViewerGrid&, int k, IGlimper* viewer) {
    viewer->InputAudio(k, data, length, format.channels, format.bits, format.rate,
                       static_cast<UINT>(pts & 0xFFFFFFFFu), static_cast<UINT>(pts >> 32), format.codec, 0,
                       nullptr);
  });
}

// One lock spans both exchanges, so a frame finds viewers and records either both swapped or both
// in place. When the grid refuses, the records are left alone.
bool PaneCells_Swap(ICellViewerGrid& grid, CStreamLayoutManager& model, int a, int b) {
  if (!ValidCell(a) || !ValidCell(b)) return false;
  CAdvCriticalSectionLocker lock(&grid.GridLock());
  if (!grid.ExchangeCellPointers(a, b)) return false;
  return model.SwapCells(a, b);
}

bool PaneCells_SetRecord(ICellViewerGrid& grid, CStreamLayoutManager& model, int k, const CStreamViewerData& record) {
  if (!ValidCell(k)) return false;
  CAdvCriticalSectionLocker lock(&grid.GridLock());
  if (IGlimper* viewer = grid.GetCellViewer(k)) {
    // The old viewer goes even if the new record shows the same channel; the next matching frame
    // makes another.
    grid.SetCellViewer(k, nullptr);
    viewer->Release();
  }
  return model.SetCell(k, record);
}

bool PaneCells_ReleaseViewer(ICellViewerGrid& grid, CStreamLayoutManager& model, int k, bool clearRecord) {
  if (!ValidCell(k)) return false;
  CAdvCriticalSectionLocker lock(&grid.GridLock());
  IGlimper* viewer = grid.GetCellViewer(k);
  if (viewer != nullptr) {
    grid.SetCellViewer(k, nullptr);
    viewer->Release();
  }
  // Without this the cell still shows its channel, and the next frame makes a viewer again. The
  // record is emptied even when there was no viewer and the answer is false.
  if (clearRecord) model.ClearCell(k);
  return viewer != nullptr;
}

int PaneCells_ReleaseViewers(ICellViewerGrid& grid, CStreamLayoutManager& model, const GUID* device, int channel) {
  std::vector<int> cells;
  // Found before the grid lock is taken; the list stays right because records change on the UI
  // thread, where this runs too.
  model.FindDeviceCells(cells, device, channel);
  int released = 0;
  CAdvCriticalSectionLocker lock(&grid.GridLock());
  for (size_t i = cells.size(); i-- > 0;) {
    const int k = cells[i];
    if (!ValidCell(k)) continue;
    IGlimper* viewer = grid.GetCellViewer(k);
    // Cells without a viewer are not counted: three cells found, two with viewers, answers 2. The
    // records stay.
    if (viewer == nullptr) continue;
    grid.SetCellViewer(k, nullptr);
    viewer->Release();
    ++released;
  }
  return released;
}
