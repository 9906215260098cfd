/*
 * Writes trace lines to stderr, one at a time across threads.
 */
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

void Trace_Write(std::string_view text) {
  std::lock_guard lock(TraceMutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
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
