#pragma once

// Splits what the IO thread reads from the recorder into messages. The bytes are read straight
// into blocks, and a frame is handed to its handlers where it lies: the job holds the block until
// the handlers have returned, so frame bytes are never copied after the TLS read. Blocks are
// reused once no frame holds them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "linkvane/wire/Wire.h"

namespace linkvane::detail {

struct ReadBlock {
  explicit ReadBlock(size_t size) : data(new uint8_t[size]), capacity(size) {}
  std::unique_ptr<uint8_t[]> data;
  size_t capacity;
  std::atomic<int> holds{0};  // frames in this block not yet done with
};

// Keeps a block from being reused while a frame in it waits for or runs its handlers. The last
// release happens on the dispatch thread; the IO thread reuses the block only after it.
class BlockHold {
 public:
  BlockHold() = default;
  explicit BlockHold(ReadBlock* block) : m_block(block) {
    if (m_block) m_block->holds.fetch_add(1, std::memory_order_relaxed);
  }
  BlockHold(BlockHold&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
  BlockHold& operator=(BlockHold&& other) noexcept {
    if (this != &other) {
      Release();
      m_block = std::exchange(other.m_block, nullptr);
    }
    return *this;
  }
  BlockHold(const BlockHold&) = delete;
  BlockHold& operator=(const BlockHold&) = delete;
  ~BlockHold() { Release(); }
  void Release() {
    if (m_block) m_block->holds.fetch_sub(1, std::memory_order_release);
    m_block = nullptr;
  }

 private:
  ReadBlock* m_block = nullptr;
};

class BlockReader {
 public:
  enum class Status { NeedMore, Message, Frame, Error };

  // Where the next bytes from the stream go (never empty), and how many went there.
  std::pair<uint8_t*, size_t> Room();
  void Commit(size_t bytes);

  // Message: `message` holds the next message. Frame: `frame` views the next frame, whose bytes
  // stay valid while `hold` (or a hold moved from it) lives. Error: the stream is malformed
  // (see `error`) and stays so; the connection must be dropped.
  Status Next(wire::Message& message, wire::FrameView& frame, BlockHold& hold, std::string* error);

  // Bytes of the blocks that frames hold now, but for the block being read into (the reader
  // has that one anyway): what the frames waiting for their handlers really keep (a small
  // frame keeps its whole block).
  size_t HeldBytes() const;

  // The reader must outlive every hold it handed out.
  ~BlockReader() = default;

 private:
  size_t Wanted() const;
  ReadBlock* FreeBlock(size_t least);

  std::vector<std::unique_ptr<ReadBlock>> m_blocks;
  ReadBlock* m_block = nullptr;
  size_t m_begin = 0;  // unread bytes are [m_begin, m_end) of m_block
  size_t m_end = 0;
  bool m_failed = false;
  std::string m_error;
};

}  // namespace linkvane::detail
