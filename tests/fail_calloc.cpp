// Interposed with LD_PRELOAD: calloc fails for the one request whose total
// size is QUILTAVO_FAIL_CALLOC_BYTES, and serves every other request from the
// allocator that would have served it.

#include <dlfcn.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

using CallocFn = void* (*)(std::size_t, std::size_t);

// dlsym may itself ask calloc for memory before the real one is known; such
// early requests are served from here and never freed.
alignas(std::max_align_t) unsigned char g_early[4096];
std::size_t g_early_used = 0;

void* early_calloc(std::size_t total) {
  total = (total + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  if (total > sizeof g_early - g_early_used) {
    return nullptr;
  }
  void* block = g_early + g_early_used;
  g_early_used += total;
  return block;
}

}  // namespace

extern "C" void* calloc(std::size_t count, std::size_t size) {
  static CallocFn real = nullptr;
  static bool resolving = false;
  if (real == nullptr) {
    if (resolving) {
      return early_calloc(count * size);
    }
    resolving = true;
    real = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    resolving = false;
  }
  const char* fail = std::getenv("QUILTAVO_FAIL_CALLOC_BYTES");
  if (fail != nullptr && count * size == std::strtoull(fail, nullptr, 10)) {
    return nullptr;
  }
  return real(count, size);
}
