#pragma once

#include "foundation/Guid.h"

// GUID helpers of the live view. A null pointer reads as the null GUID, so callers that
// hand on an optional identity need no test of their own.

// A new random GUID; the null GUID when the system has no randomness to give.
GUID Guid_Create();
GUID Guid_Copy(const GUID* guid);
// All 16 bytes zero.
bool Guid_IsNull(const GUID* guid);
// The 16 bytes are equal.
bool Guid_IsEqual(const GUID* a, const GUID* b);
