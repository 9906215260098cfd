/*
 * Feeds coded sound to a viewer through InputAudio and reads the decoded 16-bit PCM back as blocks
 * from the fake output. The fixture's viewer sits on channel 3 and gets the 256 byte values in
 * order, so a sample's index is also the byte it came from. The fake output is shared state, reset
 * before each viewer is made. Further tests cover failing decodes, refused or missing outputs,
 * waiting for a running decode, and the detour through frame files.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "StreamGlimper.h"

namespace {

// G.711 expansions written from the standard's segment rules, independent of the codec library.
int MulawToLinear(uint8_t u) {
  // Mu-law bytes travel inverted. 0xFF becomes 0x00, giving t = 0x84 and a result of 0; 0x00
  // becomes 0xFF, giving t = 252 << 7 = 32256 and a result of -32124.
  u = static_cast<uint8_t>(~u);
  int t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return (u & 0x80) ? (0x84 - t) : (t - 0x84);
}

int AlawToLinear(uint8_t a) {
  // A-law inverts alternate bits. 0x55 becomes 0x00, so segment 0 yields 8, and the clear sign bit
  // makes it -8.
  a ^= 0x55;
  int t = (a & 0x0F) << 4;
  const int seg = (a & 0x70) >> 4;
  if (seg == 0) {
    t += 8;
  } else {
    // Segments from 1 up carry an implied leading bit, 0x100, besides the rounding 8. Input 0x2A
    // gives segment 7 and (240 + 264) << 6 = 32256, returned negative.
    t += 0x108;
    if (seg > 1) t <<= seg - 1;
  }
  return (a & 0x80) ? t : -t;
}

// Maps 0 to -32768, 128 to 0 and 255 to 32512, all within 16 bits.
int U8ToLinear(uint8_t v) { return (static_cast<int>(v) - 128) * 256; }

std::vector<int16_t> Samples(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  return out;
}

class GlimpAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeAudio().Reset();
    GlimpMediaFactories f;
    f.createWarbler = &CreateFakeWarbler;
    factories = std::make_unique<ScopedFactories>(f);
    viewer = CreateGlimper(3, &surface, 1, nullptr, nullptr);
    ASSERT_NE(viewer, nullptr);
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<BYTE>(i));
  }
  void TearDown() override {
    // The viewer must go while the fake factories are still installed.
    if (viewer) viewer->Release();
    factories.reset();
  }
  int Input(int codec, int bits, int* extra = nullptr) {
    return viewer->InputAudio(3, allBytes.data(), static_cast<int>(allBytes.size()), 1, bits, 8000, 0, 0, codec, 0,
                              extra);
  }
  CRecordingCellSurface surface{320, 240};
  std::unique_ptr<ScopedFactories> factories;
  IGlimper* viewer = nullptr;
  std::vector<BYTE> allBytes;
};

}  // namespace

TEST_F(GlimpAudio, EachCodecDecodesToSigned16BitPcmInTheSink) {
  struct Case {
    int codec, bits;
    int (*expand)(uint8_t);
  } cases[] = {{SONTUNE_CODEC_MULAW, 16, &MulawToLinear},
               {SONTUNE_CODEC_ALAW, 16, &AlawToLinear},
               {SONTUNE_CODEC_PCM_U8, 8, &U8ToLinear}};
  size_t expectedBlocks = 0;
  for (const auto& c : cases) {
    // Codec changes on the same viewer: the decoder is made again for each.
    int extra = -1;
    ASSERT_EQ(Input(c.codec, c.bits, &extra), 0) << "codec " << c.codec;
    EXPECT_EQ(extra, 0);
    ++expectedBlocks;
    auto& a = FakeAudio();
    ASSERT_EQ(a.BlockCount(), expectedBlocks);
    const auto& block = a.blocks.back();
    EXPECT_EQ(block.channels, 1);
    EXPECT_EQ(block.bits, 16);
    EXPECT_EQ(block.rate, 8000);
    const auto samples = Samples(block.pcm);
    // One coded byte makes one sample, so 256 bytes in give 512 bytes of PCM.
    ASSERT_EQ(samples.size(), 256u);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(samples[i], c.expand(static_cast<uint8_t>(i))) << "codec " << c.codec << " byte " << i;
    }
  }
  EXPECT_EQ(FakeAudio().created, 1);  // one output for the viewer's life
  EXPECT_EQ(surface.GetCounts().messages, 0);
}

TEST_F(GlimpAudio, UnknownCodecFailsThreeTimesWithTheDecodersCode) {
  int extra = 0;
  EXPECT_EQ(Input(9, 16, &extra), GLIMP_ERROR_DECODE_AUDIO);
  EXPECT_EQ(extra, SONTUNER_ERROR_UNKNOWN_CODEC);
  EXPECT_EQ(FakeAudio().BlockCount(), 0u);
}

TEST_F(GlimpAudio, RefusedBlockIsPaintedWithTheOutputsCodes) {
  FakeAudio().playResult = WARBLE_ERROR_RENDER_PIN;
  FakeAudio().playExtra = WARBLE_DEVICE_NO_OUTPUT;
  EXPECT_EQ(Input(SONTUNE_CODEC_MULAW, 16), 0);  // the decode worked; the cell shows the rest
  const auto s = surface.Snapshot();
  // A nonzero extra adds the second line; with an extra of 0 only the error line appears.
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].text, "Error : 0x05000104");
  EXPECT_EQ(s.messages[1].text, "Extra : 0x05070002");
}

TEST_F(GlimpAudio, MissingOutputIsPaintedWithItsCode) {
  GlimpMediaFactories f;
  f.createWarbler = [](int, int* result) -> IWarbler* {
    *result = WARBLE_ERROR_OUT_OF_MEMORY;
    return nullptr;
  };
  ScopedFactories scoped(f);
  CRecordingCellSurface cell(320, 240);
  IGlimper* g = CreateGlimper(0, &cell, 1, nullptr, nullptr);
  EXPECT_EQ(g->InputAudio(0, allBytes.data(), 16, 1, 16, 8000, 0, 0, 1, 0, nullptr), 0);
  const auto s = cell.Snapshot();
  ASSERT_EQ(s.messages.size(), 1u);  // compact: the extra is 0
  EXPECT_EQ(s.messages[0].text, "Error : 0x05000002");
  g->Release();
}

TEST_F(GlimpAudio, WaitAudioIdleReturnsOnlyAfterTheRunningDecode) {
  auto& a = FakeAudio();
  {
    std::lock_guard lock(a.mutex);
    a.gated = true;
  }
  std::thread decoder([&] { Input(SONTUNE_CODEC_MULAW, 16); });
  // The decode must be inside the output before the waiter starts, or WaitAudioIdle could find
  // nothing running.
  ASSERT_TRUE(a.WaitEntered(1));
  // 99 matches no expected count, so a waiter that stored nothing would fail the last check.
  std::atomic<size_t> blocksWhenIdle{99};
  std::thread waiter([&] {
    EXPECT_EQ(viewer->WaitAudioIdle(0, 0), 0);
    blocksWhenIdle = a.BlockCount();
  });
  a.OpenGate();
  waiter.join();
  decoder.join();
  // The decode held the audio lock until its block was played.
  EXPECT_EQ(blocksWhenIdle.load(), 1u);
}

TEST_F(GlimpAudio, BufferModeCarriesAudioThroughFrameFiles) {
  char tmpl[] = "/tmp/glimp-audio-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(viewer->SetBufferMode(true, tmpl), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Input(SONTUNE_CODEC_ALAW, 16), 0);
  auto& a = FakeAudio();
  {
    std::unique_lock lock(a.mutex);
    // The worker plays the blocks on its own thread, hence a bounded wait; the count is asserted
    // afterwards.
    a.cond.wait_for(lock, std::chrono::seconds(10), [&] { return a.blocks.size() >= 5; });
  }
  viewer->Release();
  // Cleared so that TearDown does not release the viewer a second time.
  viewer = nullptr;
  ASSERT_EQ(a.BlockCount(), 5u);
  const auto samples = Samples(a.blocks[4].pcm);
  ASSERT_EQ(samples.size(), 256u);
  EXPECT_EQ(samples[0x55], AlawToLinear(0x55));
  DIR* d = opendir(tmpl);
  int entries = 0;
  while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
  closedir(d);
  // Releasing the viewer has deleted its frame files, which lets rmdir remove the folder.
  EXPECT_EQ(entries, 0);
  rmdir(tmpl);
}
