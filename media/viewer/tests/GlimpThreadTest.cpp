#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "StreamGlimper.h"
#include "TestClip.h"

namespace {

struct Dir {
  Dir() {
    char tmpl[] = "/tmp/glimp-thread-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~Dir() {
    if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
  }
  std::string path;
};

const std::vector<ClipFrame>& SmallClip() {
  static const std::vector<ClipFrame> clip = MakeQuadrantClip(64, 48, 30, 2, 10);
  return clip;
}

}  // namespace

// The live view's pattern: the SDK thread creates and feeds a cell's viewer under the grid
// lock, the UI thread releases it under the same lock while frames keep arriving.
TEST(GlimpThreads, ReleaseWhileFramesArriveFromAnotherThread) {
  Dir dir;
  GlimpMediaFactories f;
  f.createWarbler = &CreateFakeWarbler;
  ScopedFactories scoped(f);
  CRecordingCellSurface surface(64, 48);
  std::mutex gridLock;
  std::condition_variable fed;
  IGlimper* viewer = nullptr;
  int framesIntoCurrent = 0;
  int created = 0;
  std::atomic<bool> stop{false};
  const BYTE audio[160] = {};

  std::thread sdk([&] {
    size_t i = 0;
    while (!stop) {
      const ClipFrame& frame = SmallClip()[i++ % SmallClip().size()];
      std::lock_guard lock(gridLock);
      if (!viewer) {
        viewer = CreateGlimper(0, &surface, 1, nullptr, nullptr);
        ASSERT_NE(viewer, nullptr);
        // Every other viewer in buffer mode, so workers run while it goes.
        if (created++ % 2 == 0) viewer->SetBufferMode(true, dir.path.c_str());
        viewer->SetDrawerFlag(0);
      }
      viewer->InputVideo(0, frame.data.data(), static_cast<int>(frame.data.size()), 64, 48, 0, 0,
                         frame.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, nullptr);
      viewer->InputAudio(0, audio, sizeof audio, 1, 16, 8000, 0, 0, 1, 0, nullptr);
      ++framesIntoCurrent;
      fed.notify_all();
    }
  });

  for (int round = 0; round < 8; ++round) {
    std::unique_lock lock(gridLock);
    ASSERT_TRUE(fed.wait_for(lock, std::chrono::seconds(20), [&] { return viewer && framesIntoCurrent >= 6; }));
    viewer->SetSelected(1, true);
    viewer->SetOverlay(true, 0, true);
    viewer->Resize(false);
    viewer->FlushAudio(0);
    viewer->Release();
    viewer = nullptr;
    framesIntoCurrent = 0;
  }
  stop = true;
  sdk.join();
  if (viewer) viewer->Release();
  EXPECT_GE(created, 8);
  EXPECT_GT(surface.GetCounts().frames, 0);
}

// Calls from the UI thread without the grid lock while a decode runs on another thread.
TEST(GlimpThreads, UiCallsDuringDecodeAndBufferModeToggles) {
  Dir dir;
  GlimpMediaFactories f;
  f.createWarbler = &CreateFakeWarbler;
  ScopedFactories scoped(f);
  CRecordingCellSurface surface(64, 48);
  IGlimper* viewer = CreateGlimper(0, &surface, 1, nullptr, nullptr);
  ASSERT_NE(viewer, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  const BYTE audio[160] = {};
  std::thread sdk([&] {
    size_t i = 0;
    while (!stop) {
      const ClipFrame& frame = SmallClip()[i++ % SmallClip().size()];
      viewer->InputVideo(0, frame.data.data(), static_cast<int>(frame.data.size()), 64, 48, 0, 0,
                         frame.key ? GLIMP_FRAME_I : GLIMP_FRAME_P, 0, nullptr);
      viewer->InputAudio(0, audio, sizeof audio, 1, 16, 8000, 0, 0, 1, 0, nullptr);
      ++frames;
    }
  });
  for (int round = 0; round < 12; ++round) {
    // Buffer mode on and off while frames arrive: the workers' begin and end take the
    // object locks, and writers caught by a rebuild leave the old records alone.
    EXPECT_EQ(viewer->SetBufferMode(round % 3 != 2, dir.path.c_str()), 0);
    viewer->SetSelected(round % 2, round % 2 == 0);
    viewer->SetOverlay(round % 2 == 0, round % 4, true);
    surface.SetClientSize(64 + round, 48 + round);
    viewer->Resize(round % 2 == 0);
    viewer->FlushVideo(0);
    viewer->WaitAudioIdle(0, 0);
    surface.Snapshot();
    const int target = frames + 3;
    while (frames < target) std::this_thread::yield();
  }
  stop = true;
  sdk.join();
  viewer->Release();
  EXPECT_GT(surface.GetCounts().frames, 0);
}
