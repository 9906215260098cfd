#include "WarbleDevices.h"

// A build without Qt has no audio backend: outputs fail to build their graph with
// WARBLE_DEVICE_NO_BACKEND in extra.
WarbleDeviceFactory Warble_BuiltInDeviceFactory() { return {}; }
