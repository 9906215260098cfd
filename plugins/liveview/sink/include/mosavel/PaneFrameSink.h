#pragma once

// The frame sink of a viewer pane and the cell operations that share its lock. Qt-free, so
// the thread rules are tested under ThreadSanitizer.
//
// Threads and locks: frames arrive on device-service threads, one call at a time per device,
// while the device holds its sink-list lock; the cell operations run on the UI thread. The
// grid lock guards the 32 viewer pointers and is held from a cell's lookup through creating
// its viewer and handing it the frame. Under the grid lock the layout model's lock may be
// taken (grid, then model); never the other way round, and no host callback runs under the
// grid lock.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/Locks.h"
#include "glimp/Glimp.h"
#include "interfaces/DeviceStream.h"
#include "mosavel/StreamLayoutManager.h"

// The viewer slots of a pane's cells and the lock that guards them.
class ICellViewerGrid {
 public:
  virtual CCriticalSection& GridLock() = 0;
  // ---- under the grid lock ----
  virtual IGlimper* GetCellViewer(int k) const = 0;
  virtual void SetCellViewer(int k, IGlimper* viewer) = 0;
  // The surface a viewer of cell k draws on; it outlives that viewer.
  virtual CCellSurface* GetCellSurfacePtr(int k) const = 0;
  // Exchanges what two cells hold (windows, surfaces, viewers).
  virtual bool ExchangeCellPointers(int a, int b) = 0;

 protected:
  ~ICellViewerGrid() = default;
};

// Frame type of a viewer for the device service's video type.
EM_Glimp_FrameType PaneFrameSink_FrameType(int videoType);

// Audio format of the device service's audio type (channels, bits, rate, codec; all 0 for an
// unknown type, which the viewer refuses).
struct CPaneAudioFormat {
  int channels = 0;
  int bits = 0;
  int rate = 0;
  int codec = 0;
};
CPaneAudioFormat PaneFrameSink_AudioFormat(int audioType);

class CPaneFrameSink : public IDeviceOP_Stream_StreamCallback {
 public:
  // Makes the viewer of cell k on its surface; null when it cannot.
  using ViewerFactory = std::function<IGlimper*(int cell, CCellSurface* surface)>;

  CPaneFrameSink();
  ~CPaneFrameSink() override = default;
  CPaneFrameSink(const CPaneFrameSink&) = delete;
  CPaneFrameSink& operator=(const CPaneFrameSink&) = delete;

  // ---- UI thread, before the sink is subscribed (or after it was unsubscribed) ----
  void SetGrid(ICellViewerGrid* grid) { m_grid.store(grid); }
  // The pane's model (its document); null: every frame is dropped.
  void SetModel(CStreamLayoutManager* model) { m_model.store(model); }
  void SetViewerFactory(ViewerFactory factory);
  // For viewers made from now on.
  void SetBufferMode(bool enabled, const std::string& folder);
  void SetDebugOverlay(bool on) { m_debugOverlay.store(on); }
  // Told (on a device-service thread) when a recorded stream stopped for good; it queues the
  // change of the cells for the UI thread.
  using StoppedNotify = std::function<void(const GUID& stream, const std::string& reason, bool ended)>;
  void SetStreamStoppedNotify(StoppedNotify notify);
  // Told (on a device-SDK thread) when a channel of a device lost its video or has it again; a
  // live pane queues the change of its cells for the UI thread. Recorded panes are not told.
  using VideoLossNotify = std::function<void(const GUID& device, int channel, bool lost)>;
  void SetVideoLossNotify(VideoLossNotify notify);
  bool IsDebugOverlay() const { return m_debugOverlay.load(); }

  // ---- device-service threads ----
  int AcceptStream(EM_StreamOP_StreamKind kind, const GUID* stream) override;
  void OnVideoFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int videoType, int width, int height, const uint8_t* data,
                    int length, uint64_t pts) override;
  void OnAudioFrame(const GUID* stream, const GUID* device, const char* address, int port, const char* alias,
                    int channel, COleDateTime time, int audioType, const uint8_t* data, int length,
                    uint64_t pts) override;
  void OnStreamStopped(const GUID* stream, const GUID* device, const char* reason, bool terminated) override;
  void OnChannelVideoLoss(const GUID* device, int channel, bool lost) override;

 private:
  // Under the grid lock: cell k's viewer, made and set up when it has none. Null when the
  // cell no longer shows the channel or no viewer can be made.
  IGlimper* ViewerForCellLocked(ICellViewerGrid& grid, CStreamLayoutManager& model, int k, const GUID* device,
                                const char* address, int port, int channel);
  // feed(grid, cell, viewer) for every cell that shows the channel, under the grid lock.
  template <class Feed>
  void ForEachCellViewer(const GUID* device, const char* address, int port, int channel, Feed&& feed);

  // Under the grid lock: whether `viewer` was made here and has had no key frame yet, and its
  // note cleared. A swap may carry a viewer to another cell, so the notes are searched.
  bool AwaitsKeyFrameLocked(const IGlimper* viewer) const;
  void ForgetAwaitingLocked(const IGlimper* viewer);

  // Viewers made by the sink that have not been given a key frame, by the cell they were made
  // for. Until then their P frames are dropped: a decoder has nothing to predict them from.
  // Guarded by the grid lock.
  const IGlimper* m_awaitingKey[CStreamLayoutManager::kCellCount] = {};
  std::atomic<ICellViewerGrid*> m_grid{nullptr};
  std::atomic<CStreamLayoutManager*> m_model{nullptr};
  std::atomic<bool> m_debugOverlay{false};
  std::mutex m_settingsMutex;  // guards the five below
  ViewerFactory m_factory;
  StoppedNotify m_stopped;
  VideoLossNotify m_videoLoss;
  bool m_bufferMode = false;
  std::string m_bufferFolder;
};

// Cell operations of the UI thread that change viewer pointers together with the records, so
// the sink never hands a frame to a viewer that shows another channel.

// Exchanges the viewers and the records of two cells under the grid lock (grid, then model).
// False for a cell outside 0..31.
bool PaneCells_Swap(ICellViewerGrid& grid, CStreamLayoutManager& model, int a, int b);
// Gives cell k a new record; a viewer it had is released first, both under the grid lock.
bool PaneCells_SetRecord(ICellViewerGrid& grid, CStreamLayoutManager& model, int k, const CStreamViewerData& record);
// Releases cell k's viewer and, with `clearRecord`, empties its record, both under the grid
// lock. True when a viewer was released.
bool PaneCells_ReleaseViewer(ICellViewerGrid& grid, CStreamLayoutManager& model, int k, bool clearRecord);
// Releases the viewers of the cells that show (device, channel) (any device for the zero
// GUID, any channel when negative). Answers the number released.
int PaneCells_ReleaseViewers(ICellViewerGrid& grid, CStreamLayoutManager& model, const GUID* device, int channel);
