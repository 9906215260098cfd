#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

// Memory that a codec routine writes into. libswscale's SIMD output stores whole blocks of
// pixels, so for a narrow picture it writes past the last pixel of the last row (up to 56 bytes
// for a 2-pixel RGB32 row with AVX-512); the sanitizers cannot see it, the library being
// uninstrumented. Every such buffer starts on a 64-byte boundary and has spare bytes after its
// last element, as libavcodec's own frame buffers do. size() stays the element count that
// readers see.
inline constexpr std::size_t kCodecBufferAlignment = 64;
inline constexpr std::size_t kCodecBufferPadding = 128;  // two 64-byte blocks past the end

template <typename T>
class CodecBuffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  CodecBuffer() = default;
  explicit CodecBuffer(std::size_t count) { resize(count); }
  CodecBuffer(const CodecBuffer&) = delete;
  CodecBuffer& operator=(const CodecBuffer&) = delete;
  CodecBuffer(CodecBuffer&&) noexcept = default;
  CodecBuffer& operator=(CodecBuffer&&) noexcept = default;

  // Keeps the elements when the capacity suffices; a larger size gets new zeroed memory.
  // Throws std::bad_alloc.
  void resize(std::size_t count) {
    if (count > m_capacity) {
      const std::size_t bytes = count * sizeof(T) + kCodecBufferPadding;
      auto* raw = static_cast<T*>(::operator new(bytes, std::align_val_t{kCodecBufferAlignment}));
      std::memset(static_cast<void*>(raw), 0, bytes);
      m_data.reset(raw);
      m_capacity = count;
    }
    m_size = count;
  }

  T* data() { return m_data.get(); }
  const T* data() const { return m_data.get(); }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  T& operator[](std::size_t i) { return m_data.get()[i]; }
  const T& operator[](std::size_t i) const { return m_data.get()[i]; }
  T* begin() { return data(); }
  T* end() { return data() + m_size; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + m_size; }

 private:
  struct AlignedDelete {
    void operator()(T* p) const { ::operator delete(static_cast<void*>(p), std::align_val_t{kCodecBufferAlignment}); }
  };
  std::unique_ptr<T, AlignedDelete> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};
