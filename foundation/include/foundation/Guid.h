#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// 16-byte identity of devices, labels, panes and recorded streams. Layout matches the
// classic Data1..Data4 split so the text form groups the bytes the usual way.
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend bool operator==(const GUID&, const GUID&) = default;
};

inline constexpr GUID GUID_NULL{};

// Upper-case "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", no braces.
std::string Guid_ToString(const GUID& guid);

// Parses the form Guid_ToString writes (either case). False and `out` untouched on bad text.
bool Guid_FromString(const std::string& text, GUID& out);

// A random (version 4) GUID from the OS. Answers the zero GUID when the OS cannot supply
// randomness, which callers treat as "no identity".
GUID Guid_NewRandom();

struct GuidHash {
  size_t operator()(const GUID& g) const noexcept;
};

template <>
struct std::hash<GUID> : GuidHash {};
