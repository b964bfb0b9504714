// Interposed with LD_PRELOAD to make one call of the tool fail, as named in
// its environment; every other call goes to the function that would have
// served it.
//
//   QUILTAVO_FAIL_CALLOC_BYTES=N  calloc fails the request for a buffer of N
//                                 bytes (a request of that size, or up to
//                                 64 KiB more, which leaves the tool room to
//                                 align the buffer)
//   QUILTAVO_FAIL_FCLOSE_NAME=F   fclose of a stream on a file named F closes
//                                 it, then reports failure with EIO, as a
//                                 disk that failed to take the last bytes does
//   QUILTAVO_FAULT_LOG=L          every calloc request that is passed
//                                 through is noted in the file L as a line
//                                 "calloc BYTES", so a test can see that the
//                                 interposer was in place
//   QUILTAVO_FAIL_REMOVE_NAME=F   remove of a path whose last component is F
//                                 leaves the file and fails with EACCES, as
//                                 in a folder the user may not write to
//   QUILTAVO_FAIL_REOPEN_NAME=F   fopen of a path whose last component is F
//                                 serves the first open and fails every
//                                 later one with EROFS, as on a file system
//                                 turned read-only after the file was made

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CallocFn = void* (*)(std::size_t, std::size_t);
using FcloseFn = int (*)(std::FILE*);
using RemoveFn = int (*)(const char*);
using FopenFn = std::FILE* (*)(const char*, const char*);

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

bool last_component_is(const char* path, const char* name) {
  const char* slash = std::strrchr(path, '/');
  return std::strcmp(slash != nullptr ? slash + 1 : path, name) == 0;
}

// Appends "calloc BYTES" to the log, if one is named. It runs inside calloc,
// so it uses no allocating call.
void log_request(std::size_t bytes) {
  const char* log = std::getenv("QUILTAVO_FAULT_LOG");
  if (log == nullptr) {
    return;
  }
  char line[40] = "calloc ";
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + bytes % 10);
    bytes /= 10;
  } while (bytes != 0);
  std::size_t length = 7;
  while (count > 0) {
    line[length++] = digits[--count];
  }
  line[length++] = '\n';
  const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd >= 0) {
    [[maybe_unused]] const ssize_t written = write(fd, line, length);
    close(fd);
  }
}

// Whether the stream is open on a file whose last path component is name.
bool stream_names(std::FILE* stream, const char* name) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) {
    return false;
  }
  target[length] = '\0';
  return last_component_is(target, name);
}

}  // namespace

// The C library's headers name these parameters with reserved identifiers,
// which an interposer cannot take over.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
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
  constexpr std::size_t kSlack = std::size_t{64} * 1024;
  const char* fail = std::getenv("QUILTAVO_FAIL_CALLOC_BYTES");
  if (fail != nullptr) {
    const std::size_t buffer = std::strtoull(fail, nullptr, 10);
    const std::size_t total = count * size;
    if (total >= buffer && total - buffer < kSlack) {
      return nullptr;
    }
  }
  log_request(count * size);
  return real(count, size);
}

extern "C" int fclose(std::FILE* stream) {
  static const FcloseFn real = reinterpret_cast<FcloseFn>(dlsym(RTLD_NEXT, "fclose"));
  const char* fail = std::getenv("QUILTAVO_FAIL_FCLOSE_NAME");
  const bool failing = fail != nullptr && stream_names(stream, fail);
  const int result = real(stream);
  if (failing) {
    errno = EIO;
    return EOF;
  }
  return result;
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int remove(const char* path) {
  static const RemoveFn real = reinterpret_cast<RemoveFn>(dlsym(RTLD_NEXT, "remove"));
  const char* fail = std::getenv("QUILTAVO_FAIL_REMOVE_NAME");
  if (fail != nullptr && last_component_is(path, fail)) {
    errno = EACCES;
    return -1;
  }
  return real(path);
}

namespace {

// The opens of the file named in QUILTAVO_FAIL_REOPEN_NAME so far.
int g_opens_of_reopen_name = 0;

std::FILE* open_unless_reopened(FopenFn real, const char* path, const char* mode) {
  const char* fail = std::getenv("QUILTAVO_FAIL_REOPEN_NAME");
  if (fail != nullptr && last_component_is(path, fail) && ++g_opens_of_reopen_name > 1) {
    errno = EROFS;
    return nullptr;
  }
  return real(path, mode);
}

}  // namespace

// A build with 64-bit file offsets opens through fopen64, to which the C
// library's header then also points the name fopen.
#if !defined(_FILE_OFFSET_BITS) || _FILE_OFFSET_BITS != 64
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::FILE* fopen(const char* path, const char* mode) {
  static const FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, "fopen"));
  return open_unless_reopened(real, path, mode);
}
#endif

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" std::FILE* fopen64(const char* path, const char* mode) {
  static const FopenFn real = reinterpret_cast<FopenFn>(dlsym(RTLD_NEXT, "fopen64"));
  return open_unless_reopened(real, path, mode);
}
