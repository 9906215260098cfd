// The seams of glimp/GlimpTesting.h. They live in a static library of their own that only tests
// and benchmarks link in: the shipped libGlimp has neither the seams nor any other way to have
// its components swapped. The library asks for them through weak references, which stay empty
// in a process that does not carry this file.

#include <memory>
#include <mutex>

#include "glimp/GlimpTesting.h"

namespace {

std::mutex g_mutex;
// Only copies of the caller's table: a table of its own would name the real components and
// tie this library to them.
std::unique_ptr<GlimpMediaFactories> g_factories;
bool g_drawFormatSet = false;
int g_drawFormat = -1;

}  // namespace

void Glimp_SetMediaFactories(const GlimpMediaFactories* factories) {
  auto copy = factories ? std::make_unique<GlimpMediaFactories>(*factories) : nullptr;
  std::lock_guard lock(g_mutex);
  g_factories = std::move(copy);
}

void Glimp_LoadDefaultFormats(int (*query)(int)) {
  const int draw = query ? query(0) : -1;
  std::lock_guard lock(g_mutex);
  g_drawFormatSet = true;
  g_drawFormat = draw;
}

extern "C" GLIMP_API bool GlimpTestHooks_Factories(GlimpMediaFactories* out) {
  std::lock_guard lock(g_mutex);
  if (!g_factories) return false;
  *out = *g_factories;
  return true;
}

extern "C" GLIMP_API bool GlimpTestHooks_DrawFormat(int* out) {
  std::lock_guard lock(g_mutex);
  if (!g_drawFormatSet) return false;
  *out = g_drawFormat;
  return true;
}
