// The IO thread's message splitter: frames handed out in place must stay intact while their
// holds live, whatever the read sizes and however the messages straddle the blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "BlockReader.h"
#include "linkvane/wire/Wire.h"

using linkvane::detail::BlockHold;
using linkvane::detail::BlockReader;
namespace wire = linkvane::wire;

namespace {

std::vector<uint8_t> Encoded(const wire::Body& body) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(wire::Encode(wire::Message{0, body}, out));
  return out;
}

wire::VideoFrame Frame(uint8_t channel, size_t size, uint8_t seed) {
  wire::VideoFrame f{1, channel, wire::kVideoP, 640, 360, seed, 1700000000, {}};
  f.data.resize(size);
  for (size_t i = 0; i < size; ++i) f.data[i] = static_cast<uint8_t>(seed + i * 7);
  return f;
}

struct HeldFrame {
  wire::FrameView view;
  BlockHold hold;
};

// Feeds `bytes` in reads of at most `chunk` bytes; collects frames (held) and other messages.
void Feed(BlockReader& reader, const std::vector<uint8_t>& bytes, size_t chunk, std::deque<HeldFrame>& frames,
          std::vector<wire::Message>& messages) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    auto [room, size] = reader.Room();
    ASSERT_GT(size, 0u);
    const size_t take = std::min({size, chunk, bytes.size() - pos});
    std::memcpy(room, bytes.data() + pos, take);
    reader.Commit(take);
    pos += take;
    for (;;) {
      wire::Message m;
      HeldFrame f;
      std::string error;
      auto st = reader.Next(m, f.view, f.hold, &error);
      ASSERT_NE(st, BlockReader::Status::Error) << error;
      if (st == BlockReader::Status::NeedMore) break;
      if (st == BlockReader::Status::Frame)
        frames.push_back(std::move(f));
      else
        messages.push_back(std::move(m));
    }
  }
}

}  // namespace

TEST(BlockReader, HeldFramesStayIntactAcrossReadSizesAndBlocks) {
  // Frames of many sizes, the biggest the wire allows among them, with small messages between.
  std::vector<wire::VideoFrame> sent;
  std::vector<uint8_t> stream;
  const size_t sizes[] = {1, 100, 70000, 300000, 1000000, wire::kMaxFrameBytes, 5, 900000, 123457};
  for (int round = 0; round < 3; ++round)
    for (size_t size : sizes) {
      sent.push_back(Frame(static_cast<uint8_t>(sent.size() % 64), size, static_cast<uint8_t>(sent.size())));
      auto bytes = Encoded(sent.back());
      stream.insert(stream.end(), bytes.begin(), bytes.end());
      auto pong = Encoded(wire::Pong{sent.size()});
      stream.insert(stream.end(), pong.begin(), pong.end());
    }
  for (size_t chunk : {size_t{1} << 24, size_t{16384}, size_t{65536 + 3}, size_t{999}}) {
    BlockReader reader;
    std::deque<HeldFrame> frames;
    std::vector<wire::Message> messages;
    Feed(reader, stream, chunk, frames, messages);
    ASSERT_EQ(frames.size(), sent.size()) << "chunk " << chunk;
    ASSERT_EQ(messages.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      ASSERT_EQ(frames[i].view.size, sent[i].data.size());
      EXPECT_EQ(frames[i].view.channel, sent[i].channel);
      EXPECT_EQ(frames[i].view.pts, sent[i].pts);
      EXPECT_EQ(std::memcmp(frames[i].view.data, sent[i].data.data(), sent[i].data.size()), 0)
          << "frame " << i << " of " << sent[i].data.size() << " bytes, reads of " << chunk;
      EXPECT_EQ(std::get<wire::Pong>(messages[i].body).token, i + 1);
    }
  }
}

TEST(BlockReader, FramesReleasedEarlyLetTheBlocksBeReused) {
  // Each frame is released as soon as it is read: the reader keeps working in the same room.
  BlockReader reader;
  std::vector<uint8_t> one = Encoded(Frame(3, 200000, 9));
  const uint8_t* first = nullptr;
  for (int i = 0; i < 200; ++i) {
    std::deque<HeldFrame> frames;
    std::vector<wire::Message> messages;
    Feed(reader, one, 16384, frames, messages);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].view.data[0], 9);
    if (i == 0) first = frames[0].view.data;
    // Frames read after earlier ones were released land at the start of a free block again.
    if (i > 0 && frames[0].view.data == first) break;
    ASSERT_LT(i, 199) << "the reader never came back to its first room";
  }
}

TEST(BlockReader, MalformedStreamFailsAndStaysFailed) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* reason;
  };
  std::vector<uint8_t> oversize = Encoded(wire::Ping{1});
  oversize[0] = 0xFF, oversize[1] = 0xFF, oversize[2] = 0xFF, oversize[3] = 0x7F;
  oversize.resize(wire::kHeaderSize);  // refused before any payload arrives
  std::vector<uint8_t> badFrame = Encoded(Frame(1, 10, 1));
  badFrame[wire::kHeaderSize + 4] = 64;  // channel 64
  const Case cases[] = {
      {"oversize header", oversize, "too long"},
      {"frame on channel 64", badFrame, "channel"},
      {"unknown type", wire::EncodeRaw(0x7777, 0, {}), "unknown message type"},
  };
  for (const Case& c : cases) {
    BlockReader reader;
    auto [room, size] = reader.Room();
    ASSERT_GE(size, c.bytes.size());
    std::memcpy(room, c.bytes.data(), c.bytes.size());
    reader.Commit(c.bytes.size());
    wire::Message m;
    wire::FrameView view;
    BlockHold hold;
    std::string error;
    EXPECT_EQ(reader.Next(m, view, hold, &error), BlockReader::Status::Error) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    error.clear();
    EXPECT_EQ(reader.Next(m, view, hold, &error), BlockReader::Status::Error) << c.what;
    EXPECT_FALSE(error.empty());
  }
}

TEST(BlockReader, HeldBytesCountWholeBlocksThatFramesKeep) {
  BlockReader reader;
  std::deque<HeldFrame> frames;
  std::vector<wire::Message> messages;
  // Small frames, each followed by a big one that does not fit behind it in the same block.
  for (int i = 0; i < 4; ++i) {
    Feed(reader, Encoded(Frame(0, 100, 1)), 65536, frames, messages);
    std::deque<HeldFrame> big;
    Feed(reader, Encoded(Frame(1, 900000, 2)), 65536, big, messages);
  }
  ASSERT_EQ(frames.size(), 4u);
  reader.Room();
  // 400 bytes of frames, spread over at least two blocks of 1 MiB that they keep whole.
  EXPECT_GE(reader.HeldBytes(), 2u * 1024u * 1024u);
  frames.clear();
  reader.Room();
  EXPECT_EQ(reader.HeldBytes(), 0u);
}

// The count is asked before each frame is let through: it must be today's, not the one from
// before the last read, when the previous frame still waited for its handler.
TEST(BlockReader, HeldBytesAreCountedAfreshAndLeaveOutTheBlockBeingFilled) {
  BlockReader reader;
  std::deque<HeldFrame> small;
  std::vector<wire::Message> messages;
  Feed(reader, Encoded(Frame(0, 100, 1)), 65536, small, messages);
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(reader.HeldBytes(), 0u) << "a frame in the block being read into keeps nothing extra";
  // Two big frames, released at once: the second does not fit behind the first, so reading
  // moves on to another block and leaves the small frame's block to it.
  for (int i = 0; i < 2; ++i) {
    std::deque<HeldFrame> big;
    Feed(reader, Encoded(Frame(1, 900000, 2)), 65536, big, messages);
    ASSERT_EQ(big.size(), 1u);
  }
  EXPECT_GE(reader.HeldBytes(), 1024u * 1024u);
  small.clear();
  EXPECT_EQ(reader.HeldBytes(), 0u) << "released without another read";
}
