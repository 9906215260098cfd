#pragma once

// Warble: plays decoded PCM blocks of a cell viewer through the machine's audio output.

#include <cstddef>
#include <cstdint>

// What libWarble.so exports; everything else in it is hidden.
#define WARBLE_API __attribute__((visibility("default")))

enum : int {
  WARBLE_ERROR_INVALID_ARGUMENT = 0x5000001,
  WARBLE_ERROR_OUT_OF_MEMORY = 0x5000002,
  WARBLE_ERROR_NO_GRAPH = 0x5000101,
  WARBLE_ERROR_CREATE_GRAPH = 0x5000102,
  WARBLE_ERROR_ADD_FILTER = 0x5000103,
  WARBLE_ERROR_RENDER_PIN = 0x5000104,
  WARBLE_ERROR_MEDIA_CONTROL = 0x5000105,
  WARBLE_ERROR_GET_BUFFER = 0x5000201,
  WARBLE_ERROR_NO_SAMPLE = 0x5000202,
  WARBLE_ERROR_GET_POINTER = 0x5000203,
  WARBLE_ERROR_NULL_POINTER = 0x5000204,
  WARBLE_ERROR_SET_LENGTH = 0x5000205,
  WARBLE_ERROR_DELIVER = 0x5000206,
};

class IWarbler {
 public:
  virtual int Play(int channels, int bits, int rate, const void* pcm, int size, int* extra) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IWarbler() = default;

 public:
  virtual int Initialize(int channel, int* extra) = 0;
  virtual void Close() = 0;
};

WARBLE_API IWarbler* CreateWarbler(int channel, int* result);

// ---- the device end, replaceable for tests ----

struct WarbleFormat {
  int channels = 0;
  int bits = 0;
  int rate = 0;
  int BlockAlign() const { return channels * bits / 8; }
  int BytesPerSecond() const { return BlockAlign() * rate; }
};

// Codes a device puts in `extra` when it fails (its own group 0x0507xxxx).
enum : int {
  WARBLE_DEVICE_NO_BACKEND = 0x5070001,    // built without an audio backend
  WARBLE_DEVICE_NO_OUTPUT = 0x5070002,     // no audio output device
  WARBLE_DEVICE_BAD_FORMAT = 0x5070003,    // the device refuses the format
  WARBLE_DEVICE_START_FAILED = 0x5070004,  // the device did not start
  WARBLE_DEVICE_TIMEOUT = 0x5070005,       // the output thread did not answer in time
  WARBLE_DEVICE_THREAD = 0x5070006,        // the output thread could not be started
  WARBLE_DEVICE_STALLED = 0x5070007,       // the device took no data for about a second
  WARBLE_DEVICE_FAILED = 0x5070008,        // the device reported an error while playing
};

// The delivery buffer: larger blocks go in pieces of this size.
inline constexpr size_t kWarbleDeliveryBufferSize = 0x100000;

// At most this much sound (in milliseconds of the stream's format) waits for the device; the
// oldest goes first, so a burst or a drifting clock never leaves the sound behind the picture.
inline constexpr int kWarbleMaxQueuedMs = 300;
// kWarbleMaxQueuedMs of the format in bytes, whole sample frames (at least one).
WARBLE_API size_t Warble_MaxQueuedBytes(const WarbleFormat& format);

// A device that takes no data for this long while sound waits counts as stalled, once the sound
// server has begun to read from it.
inline constexpr int kWarbleStallMs = 1000;
// A server starts reading a new stream only after it played out what it had rendered ahead
// (up to about 2 s): until then a device that took its first fill and no more is not stalled.
inline constexpr int kWarbleStartGraceMs = 5000;
// A device call that has not returned after this long is taken as hung: the output lets the
// thread inside it go and goes on with a new one.
inline constexpr int kWarbleHungCallMs = 1000;
