// Interposed with LD_PRELOAD: calloc fails the request for a buffer of
// QUILTAVO_FAIL_CALLOC_BYTES bytes (a request of that size, or up to 64 KiB
// more, which leaves the tool room to align the buffer), and passes every
// other request to the allocator that would have served it.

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
  constexpr std::size_t kSlack = 64 * 1024;
  const char* fail = std::getenv("QUILTAVO_FAIL_CALLOC_BYTES");
  if (fail != nullptr) {
    const std::size_t buffer = std::strtoull(fail, nullptr, 10);
    const std::size_t total = count * size;
    if (total >= buffer && total - buffer < kSlack) {
      return nullptr;
    }
  }
  return real(count, size);
}
