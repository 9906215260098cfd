// Building the frame-file ring again while a writer of the old ring is between taking its file
// and opening it. The files keep their names across rebuilds, so that writer must not open
// (and fill) a file of the new ring. The binary interposes open() to hold the writer there.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "StreamGlimper.h"

namespace {

// Holds the first plain open of one file until that file was created again, or for at most
// `patience` (a ring that waits for its writers creates nothing while one is held).
struct OpenGate {
  std::mutex mutex;
  std::condition_variable cond;
  std::string path;  // empty: not armed
  bool held = false;
  bool recreated = false;
  std::chrono::milliseconds patience{300};

  void Before(const char* name, int flags) {
    std::unique_lock lock(mutex);
    if (path.empty() || path != name) return;
    if (flags & O_CREAT) {
      recreated = true;
      cond.notify_all();
      return;
    }
    if (held) return;
    held = true;
    cond.notify_all();
    cond.wait_for(lock, patience, [&] { return recreated; });
    path.clear();
  }
};

OpenGate g_gate;

using OpenFn = int (*)(const char*, int, ...);

}  // namespace

extern "C" int open(const char* name, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  static const auto real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  g_gate.Before(name, flags);
  return real(name, flags, mode);
}

namespace {

std::string GuidText(const GUID& g) {
  char t[40];
  std::snprintf(t, sizeof t, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0],
                g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return t;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(GlimpFrameFileRebuild, WriterOfTheOldRingLeavesTheNewFilesBlank) {
  // A ring that goes by file name, as one does once the process's share of kept descriptors is
  // used up.
  const NoKeptDescriptors byName;
  char dir[] = "/tmp/glimp-rebuild-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  CRecordingCellSurface surface{320, 240};
  CStreamGlimper g{0, 0};
  g.Initialize(0, &surface, 1, nullptr);
  ASSERT_TRUE(g.BuildVideoQueue(true, dir));
  const std::string first = std::string(dir) + "/" + GuidText(g.ViewerGuid()) + "_Video_01.raw";
  {
    std::lock_guard lock(g_gate.mutex);
    g_gate.path = first;
  }
  const std::vector<BYTE> frame(512, 0x5A);
  int written = -1;
  std::thread writer([&] { written = g.WriteVideoFrame(0, frame.data(), 512, 16, 16, 7, 0, 1, nullptr); });
  {
    std::unique_lock lock(g_gate.mutex);
    ASSERT_TRUE(g_gate.cond.wait_for(lock, std::chrono::seconds(20), [] { return g_gate.held; }));
  }
  // The writer holds the first file's name: build the ring again under it.
  ASSERT_TRUE(g.BuildVideoQueue(true, dir));
  writer.join();
  EXPECT_EQ(written, GLIMP_ERROR_VIDEO_FILE_WRITE);  // a write of the ring that is gone
  // The new ring's first file is still the blank one it was made as.
  const auto bytes = ReadFile(first);
  EXPECT_EQ(bytes.size(), 28u);
  EXPECT_EQ(g.VideoFreeCount(), 20u);
  EXPECT_EQ(g.VideoFilledCount(), 0u);
  g.ClearVideoQueue(true);
  rmdir(dir);
}
