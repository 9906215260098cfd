#include "foundation/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
std::mutex& TraceMutex() {
  // Created on first use, so tracing also works during static initialization.
  static std::mutex m;
  return m;
}
}  // namespace

// Traces carry recorder and file texts: a control byte in them (a line end, an escape
// sequence for the terminal) is written as \xNN, so every call stays one line of plain text.
std::string Trace_Escape(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // the line's own end
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 1);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  out += '\n';
  return out;
}

void Trace_Write(std::string_view text) {
  const std::string line = Trace_Escape(text);
  std::lock_guard lock(TraceMutex());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void Trace_Format(const char* format, ...) {
  char buf[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so it is capped at the 1023 characters that buf can
  // hold.
  Trace_Write(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}
