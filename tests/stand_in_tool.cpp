// A stand-in for the tool, for the helpers' tests: copied as quiltavo.exe
// (or quiltavo) beside a copy of a helper, it writes the bytes of the file
// that QUILTAVO_STAND_IN_OUTPUT names to its standard output, exactly, and
// ends with the exit status that QUILTAVO_STAND_IN_STATUS gives (0 where it
// is unset). The real tool never ends a run with another status, without
// "done" or with an unfinished line; this one does whatever a test asks,
// so that the helpers' judgement of a run can be seen from outside.
//
// It writes no record file and takes no notice of its arguments.

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Exit statuses of the stand-in's own failures, apart from any a test asks for.
enum { kExitNoOutputFile = 120, kExitWriteFailed = 121 };

int status_asked() {
  const char* status = std::getenv("QUILTAVO_STAND_IN_STATUS");
  return status != nullptr ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}

}  // namespace

int main() {
#ifdef _WIN32
  // The bytes go out as they are: a Windows program's standard output would
  // make every line feed a CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  const char* path = std::getenv("QUILTAVO_STAND_IN_OUTPUT");
  std::FILE* in = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (in == nullptr) {
    std::fputs("stand-in tool: QUILTAVO_STAND_IN_OUTPUT names no readable file\n", stderr);
    return kExitNoOutputFile;
  }
  char buffer[4096];
  bool written = true;
  std::size_t count = std::fread(buffer, 1, sizeof buffer, in);
  while (count > 0) {
    written = written && std::fwrite(buffer, 1, count, stdout) == count;
    count = std::fread(buffer, 1, sizeof buffer, in);
  }
  std::fclose(in);
  if (std::fflush(stdout) != 0 || !written) {
    return kExitWriteFailed;
  }
  return status_asked();
}
