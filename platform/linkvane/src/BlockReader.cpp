#include "BlockReader.h"

#include <algorithm>
#include <cstring>

namespace linkvane::detail {

namespace w = wire;

namespace {

// Blocks of this size take most messages; a bigger message gets a block of its own size, which
// is given back once it is free. A few free blocks are kept for reuse.
constexpr size_t kBlockBytes = 1024 * 1024;
constexpr size_t kSpareBlocks = 2;

bool IsFree(const ReadBlock& block) { return block.holds.load(std::memory_order_acquire) == 0; }

}  // namespace

size_t BlockReader::Wanted() const {
  const size_t have = m_end - m_begin;
  if (have < w::kHeaderSize) return w::kHeaderSize;
  const uint8_t* p = m_block->data.get() + m_begin;
  const uint32_t length = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  // A length beyond the bound is refused by Next before more is read.
  return w::kHeaderSize + std::min<size_t>(length, w::kMaxPayload);
}

ReadBlock* BlockReader::FreeBlock(size_t least) {
  ReadBlock* found = nullptr;
  size_t spare = 0;
  for (auto it = m_blocks.begin(); it != m_blocks.end();) {
    ReadBlock* b = it->get();
    if (b != m_block && IsFree(*b)) {
      if (!found && b->capacity >= least) {
        found = b;
      } else if (b->capacity > kBlockBytes || ++spare > kSpareBlocks) {
        it = m_blocks.erase(it);
        continue;
      }
    }
    ++it;
  }
  if (found) return found;
  m_blocks.push_back(std::make_unique<ReadBlock>(std::max(kBlockBytes, least)));
  return m_blocks.back().get();
}

std::pair<uint8_t*, size_t> BlockReader::Room() {
  if (!m_block) m_block = FreeBlock(kBlockBytes);
  const size_t have = m_end - m_begin;
  if (have == 0 && IsFree(*m_block)) m_begin = m_end = 0;
  const size_t wanted = Wanted();
  if (m_block->capacity - m_begin < wanted) {
    // The message does not fit behind its start: move what came of it to a block it fits in
    // (this one, when no frame holds it).
    ReadBlock* next = IsFree(*m_block) && m_block->capacity >= wanted ? m_block : FreeBlock(wanted);
    std::memmove(next->data.get(), m_block->data.get() + m_begin, have);
    m_block = next;
    m_begin = 0;
    m_end = have;
  }
  return {m_block->data.get() + m_end, m_block->capacity - m_end};
}

size_t BlockReader::HeldBytes() const {
  // Asked per frame and counted afresh: a count from before the last read would still see
  // frames whose handlers have long returned, and drop frames nothing holds up.
  size_t held = 0;
  for (const auto& b : m_blocks)
    if (b.get() != m_block && !IsFree(*b)) held += b->capacity;
  return held;
}

void BlockReader::Commit(size_t bytes) { m_end += bytes; }

BlockReader::Status BlockReader::Next(w::Message& message, w::FrameView& frame, BlockHold& hold,
                                      std::string* error) {
  auto fail = [&](const std::string& why) {
    m_failed = true;
    m_error = why;
    if (error) *error = why;
    return Status::Error;
  };
  if (m_failed) {
    if (error) *error = m_error;
    return Status::Error;
  }
  const size_t have = m_end - m_begin;
  if (have < w::kHeaderSize) return Status::NeedMore;
  const uint8_t* start = m_block->data.get() + m_begin;
  w::Header h;
  std::string why;
  if (!w::DecodeHeader(start, have, h, &why)) return fail(why);
  if (have - w::kHeaderSize < h.length) return Status::NeedMore;
  const uint8_t* payload = start + w::kHeaderSize;
  if (w::IsFrameType(h.type)) {
    if (!w::DecodeFrameView(h.type, payload, h.length, frame, &why)) return fail(why);
    hold = BlockHold(m_block);
    m_begin += w::kHeaderSize + h.length;
    return Status::Frame;
  }
  if (!w::DecodePayload(h.type, h.requestId, payload, h.length, message, &why)) return fail(why);
  m_begin += w::kHeaderSize + h.length;
  return Status::Message;
}

}  // namespace linkvane::detail
