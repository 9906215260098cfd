#pragma once

#include "warble/Warble.h"

// The device the build brings: Qt Multimedia's audio sink, or none in a build without Qt.
WarbleDeviceFactory Warble_BuiltInDeviceFactory();
