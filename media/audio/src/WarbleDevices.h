#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "warble/Warble.h"

// One audio output device. Made, used and destroyed on the output's own thread only.
class IWarbleDevice {
 public:
  virtual ~IWarbleDevice() = default;
  // Connects to the device with the format; 0 or a WARBLE_DEVICE_ code.
  virtual int Open(const WarbleFormat& format) = 0;
  // Starts playing; 0 or a WARBLE_DEVICE_ code.
  virtual int Start() = 0;
  // Bytes the device takes now without blocking.
  virtual size_t Writable() = 0;
  // Hands bytes to the device; answers how many it took.
  virtual size_t Write(const uint8_t* data, size_t size) = 0;
  // Lets the device run its own housekeeping for up to `ms` milliseconds.
  virtual void Idle(int ms) = 0;
  virtual void Stop() = 0;
  // Non-zero (a WARBLE_DEVICE_ code) once the device failed while playing.
  virtual int Error() { return 0; }
};

using WarbleDeviceFactory = std::function<std::unique_ptr<IWarbleDevice>()>;

// Devices for outputs created from now on; an empty factory restores the built-in one. A seam of
// the tests and benchmarks (they link warble_static): the shared library does not export it.
void Warble_SetDeviceFactory(WarbleDeviceFactory factory);

// The device the build brings: Qt Multimedia's audio sink, or none in a build without Qt.
WarbleDeviceFactory Warble_BuiltInDeviceFactory();
