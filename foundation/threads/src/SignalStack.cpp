#include <signal.h>

#include <cstdlib>

#include "foundation/Thread.h"

namespace {
// Room for the crash report's handler (its text buffers and backtrace()).
constexpr size_t kSignalStackBytes = 256 * 1024;
}  // namespace

extern "C" void* OrlaThread_EnterSignalStack() noexcept {
  stack_t current {};
  if (sigaltstack(nullptr, &current) != 0) return nullptr;
  if ((current.ss_flags & SS_DISABLE) == 0) return nullptr;  // one is there already (a sanitizer's)
  void* memory = std::malloc(kSignalStackBytes);
  if (memory == nullptr) return nullptr;
  stack_t stack {};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  if (sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return nullptr;
  }
  return memory;
}

extern "C" void OrlaThread_LeaveSignalStack(void* memory) noexcept {
  if (memory == nullptr) return;
  stack_t off {};
  off.ss_flags = SS_DISABLE;
  // While a handler runs on it the stack cannot be switched off; it is kept then.
  if (sigaltstack(&off, nullptr) != 0) return;
  std::free(memory);
}
