#pragma once

// Scripted stand-ins for the viewer's outside components, installed through the factory table.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "glimp/GlimpTesting.h"

// Lowers the process's soft descriptor limit for a test, so the video rings may keep no
// descriptors of their own and go by file name (a soft limit of 512 leaves them none).
class NoKeptDescriptors {
 public:
  NoKeptDescriptors() {
    getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit lowered = m_saved;
    lowered.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoKeptDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }
  NoKeptDescriptors(const NoKeptDescriptors&) = delete;
  NoKeptDescriptors& operator=(const NoKeptDescriptors&) = delete;

 private:
  rlimit m_saved{};
};

// A decoder whose answers come from a script; a non-scripted call decodes a grey picture of
// the decoder's size through the viewer's callback and answers 0.
struct FakeDecoderScript {
  struct Answer {
    int result = 0;
    int outWidth = 0;
    int outHeight = 0;
    bool restart = false;
    bool deliver = false;  // hand a picture to the callback before answering
  };
  std::vector<Answer> answers;
  struct Call {
    const BYTE* data;
    int size, width, height;
  };
  std::vector<Call> calls;
  int created = 0;
  std::vector<std::pair<int, int>> createdSizes;
  // Optional gate: Decode waits at the gate until opened.
  std::mutex gateMutex;
  std::condition_variable gateCond;
  bool gated = false;
  bool gateOpen = false;
  int entered = 0;
  std::vector<std::vector<uint8_t>> payloads;  // data seen, in order

  void Reset() {
    std::lock_guard lock(gateMutex);
    answers.clear();
    calls.clear();
    created = 0;
    createdSizes.clear();
    gated = false;
    gateOpen = false;
    entered = 0;
    payloads.clear();
  }
  void OpenGate() {
    {
      std::lock_guard lock(gateMutex);
      gateOpen = true;
    }
    gateCond.notify_all();
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(gateMutex);
    return gateCond.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= count; });
  }
};

FakeDecoderScript& FakeDecoder();
IPictuner* CreateFakePictuner(void* context, int channel, int width, int height, PFN_PictunerOutput callback,
                              int* error);

// The real decoder, counting the frames offered to it.
std::atomic<int>& RealDecodeCalls();
IPictuner* CreateCountingPictuner(void* context, int channel, int width, int height, PFN_PictunerOutput callback,
                                  int* error);

// Converter wrapper: counts creations; the next `failNext` Convert calls answer `failResult`.
struct FakeConverterControl {
  int created = 0;
  int released = 0;
  int failNext = 0;
  int failResult = 0;
  void Reset() { *this = FakeConverterControl{}; }
};
FakeConverterControl& FakeConverter();
IShapeshifter* CreateCountingShapeshifter(void* context, int channel, int sourceFormat, int width, int height,
                                          int targetFormat, int targetWidth, int targetHeight,
                                          PFN_ShapeshifterOutput callback, int flags, int* error);

// Audio output recording every block it is given.
struct FakeAudioOutput {
  struct Block {
    int channels, bits, rate;
    std::vector<uint8_t> pcm;
  };
  std::mutex mutex;
  std::vector<Block> blocks;
  int created = 0;
  int playResult = 0;
  int playExtra = 0;
  // Optional gate: Play waits until opened.
  std::condition_variable cond;
  bool gated = false;
  bool gateOpen = false;
  int entered = 0;
  void Reset() {
    std::lock_guard lock(mutex);
    blocks.clear();
    created = 0;
    playResult = 0;
    playExtra = 0;
    gated = false;
    gateOpen = false;
    entered = 0;
  }
  void OpenGate() {
    {
      std::lock_guard lock(mutex);
      gateOpen = true;
    }
    cond.notify_all();
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex);
    return cond.wait_for(lock, std::chrono::seconds(10), [&] { return entered >= count; });
  }
  size_t BlockCount() {
    std::lock_guard lock(mutex);
    return blocks.size();
  }
};
FakeAudioOutput& FakeAudio();
IWarbler* CreateFakeWarbler(int channel, int* result);

// Installs the given overrides on top of the real components for the test's lifetime.
struct ScopedFactories {
  explicit ScopedFactories(const GlimpMediaFactories& f) { Glimp_SetMediaFactories(&f); }
  ~ScopedFactories() { Glimp_SetMediaFactories(nullptr); }
};
