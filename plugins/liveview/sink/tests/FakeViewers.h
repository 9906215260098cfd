/*
 * Each input is copied into an Input record, shown to the onInput hook and then stored under the
 * viewer's own mutex, where tests read it back through Inputs(). The grid keeps raw viewer
 * pointers and releases those left over when it is destroyed. Its slot methods take no lock and
 * check no range, so callers hold GridLock and pass 0 to 31.
 */
#pragma once

// A viewer that records what it is given, a factory that counts what it made, and a grid of
// 32 viewer slots over recording surfaces: the pieces a pane's frame sink talks to, without
// windows or codecs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glimp/CellSurface.h"
#include "glimp/Glimp.h"
#include "mosavel/PaneFrameSink.h"

class CFakeGlimper : public IGlimper {
 public:
  struct Input {
    bool video = true;
    int cell = -1;
    std::vector<uint8_t> data;
    int width = 0, height = 0;
    UINT ptsLow = 0, ptsHigh = 0;
    int type = -1;
    int channels = 0, bits = 0, rate = 0, codec = 0;
  };

  // `onInput` sees every input; `onRelease` is told when the viewer goes.
  explicit CFakeGlimper(int cell) : m_cell(cell) {}

  // Deletes the object, so it must come from new and the pointer is dead afterwards. The hook runs
  // first, while the viewer is still whole.
  void Release() override {
    if (onRelease) onRelease(this);
    delete this;
  }
  int InputVideo(int cell, const BYTE* data, int size, int width, int height, UINT ptsLow, UINT ptsHigh,
                 EM_Glimp_FrameType type, int, int*) override {
    Input in;
    in.cell = cell;
    // The bytes are copied because the caller's buffer, such as a local array in a test helper,
    // may be gone when the test looks.
    in.data.assign(data, data + size);
    in.width = width;
    in.height = height;
    in.ptsLow = ptsLow;
    in.ptsHigh = ptsHigh;
    in.type = type;
    Keep(std::move(in));
    return 0;
  }
  int InputAudio(int cell, const BYTE* data, int size, int channels, int bits, int rate, UINT ptsLow,
                 UINT ptsHigh, int codec, int, int*) override {
    Input in;
    in.video = false;
    in.cell = cell;
    in.data.assign(data, data + size);
    in.channels = channels;
    in.bits = bits;
    in.rate = rate;
    in.ptsLow = ptsLow;
    in.ptsHigh = ptsHigh;
    in.codec = codec;
    Keep(std::move(in));
    return 0;
  }
  int SetBufferMode(bool enable, const char* folder) override {
    buffer = enable;
    bufferFolder = folder != nullptr ? folder : "";
    return 0;
  }
  void FlushVideo(int) override {}
  void FlushAudio(int) override { ++audioFlushes; }
  void SetPlaybackMode(BYTE mode) override { playback = mode; }
  void SetDrawerFlag(BYTE flag) override { drawerFlag = flag; }
  void SetSelected(int selected, bool) override { this->selected = selected; }
  void Resize(bool) override {}
  int WaitAudioIdle(int, int) override { return 0; }
  void SetOverlay(bool show, int, bool) override { overlay = show ? 1 : 0; }
  void SetReservedFlag(BYTE) override {}

  // Returns a copy, so a test can walk it while other threads go on adding.
  std::vector<Input> Inputs() {
    std::lock_guard lock(m_mutex);
    return m_inputs;
  }

  std::function<void(const Input&)> onInput;
  std::function<void(CFakeGlimper*)> onRelease;
  int m_cell;
  bool buffer = false;
  std::string bufferFolder;
  // -1 means the setter was not called, which differs from a mode or flag of 0.
  int playback = -1;
  int drawerFlag = -1;
  int overlay = -1;
  int selected = -1;
  int audioFlushes = 0;

 private:
  void Keep(Input in) {
    // Runs outside m_mutex, so a hook may call Inputs() without locking itself out.
    if (onInput) onInput(in);
    std::lock_guard lock(m_mutex);
    // Bounds memory in long runs; past 1000 stored inputs the hook still sees each one.
    if (m_inputs.size() < 1000) m_inputs.push_back(std::move(in));
  }
  std::mutex m_mutex;
  std::vector<Input> m_inputs;
};

// 32 viewer slots over visible recording surfaces.
class CFakeCellGrid : public ICellViewerGrid {
 public:
  CFakeCellGrid() {
    for (auto& s : m_surfaces) s = std::make_unique<CRecordingCellSurface>(64, 48);
  }
  ~CFakeCellGrid() {
    for (IGlimper*& v : m_viewers) {
      if (v != nullptr) v->Release();
      v = nullptr;
    }
  }
  CCriticalSection& GridLock() override { return m_lock; }
  IGlimper* GetCellViewer(int k) const override { return m_viewers[k]; }
  void SetCellViewer(int k, IGlimper* viewer) override { m_viewers[k] = viewer; }
  CCellSurface* GetCellSurfacePtr(int k) const override { return m_surfaces[k].get(); }
  // Viewer and surface move together, so a viewer stays with the surface it was made for.
  bool ExchangeCellPointers(int a, int b) override {
    std::swap(m_viewers[a], m_viewers[b]);
    std::swap(m_surfaces[a], m_surfaces[b]);
    return true;
  }
  void SetVisible(int k, bool visible) { m_surfaces[k]->SetVisible(visible); }
  // The lock covers the lookup alone; the pointer holds good until something releases that viewer.
  CFakeGlimper* Viewer(int k) {
    CAdvCriticalSectionLocker lock(&m_lock);
    return static_cast<CFakeGlimper*>(m_viewers[k]);
  }

 private:
  CCriticalSection m_lock;
  IGlimper* m_viewers[32] = {};
  std::unique_ptr<CRecordingCellSurface> m_surfaces[32];
};
