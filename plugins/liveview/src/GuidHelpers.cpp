/*
 * Wraps GUID handling so that a null pointer copies and compares as GUID_NULL.
 */
#include "mosavel/GuidHelpers.h"

GUID Guid_Create() { return Guid_NewRandom(); }

GUID Guid_Copy(const GUID* guid) { return guid != nullptr ? *guid : GUID_NULL; }

bool Guid_IsNull(const GUID* guid) { return guid == nullptr || *guid == GUID_NULL; }

bool Guid_IsEqual(const GUID* a, const GUID* b) { return Guid_Copy(a) == Guid_Copy(b); }
