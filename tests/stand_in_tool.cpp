// Stands in for the tool beside a copy of a helper in the helpers' tests,
// for the runs that the real tool never makes (another exit status, no
// "done", an unfinished last line): it writes the text of
// QUILTAVO_STAND_IN_OUT_TEXT to its standard output and that of
// QUILTAVO_STAND_IN_ERR_TEXT to its standard error, as they are, then the
// bytes of the file that QUILTAVO_STAND_IN_OUT_FILE names, and
// ends with the exit status QUILTAVO_STAND_IN_STATUS (0 where it is unset).
// A file carries bytes that an environment cannot, such as Shift-JIS
// through Wine, which takes the environment as text. Its arguments are
// ignored. Built for this machine and, in the nested Windows build, for
// Windows, where it is copied as quiltavo.exe beside quiltavo-drop.exe.
// On Windows, QUILTAVO_STAND_IN_MESSAGE=CODE makes it write instead
// Windows's own text for that error code (FormatMessageW's, in the user's
// language, as it comes, line end and all) in UTF-8, and end: the text a
// test expects the drop helper to give as its reason.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>
#endif

namespace {

// The stand-in's own failure, apart from any status a test asks for.
constexpr int kExitNoOutputFile = 120;
#ifdef _WIN32
constexpr int kExitNoMessage = 121;
#endif

void write_setting(const char* name, std::FILE* stream) {
  const char* value = std::getenv(name);
  if (value != nullptr) {
    [[maybe_unused]] const std::size_t written = std::fwrite(value, 1, std::strlen(value), stream);
    std::fflush(stream);
  }
}

// The file's bytes to standard output; false where it cannot be read.
bool write_file_named(const char* name) {
  const char* path = std::getenv(name);
  if (path == nullptr) {
    return true;
  }
  std::FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    return false;
  }
  // The stand-in's files are small: one read takes the whole of one, and a
  // longer one is refused rather than read on past the stream's end.
  char buffer[1 << 16];
  const std::size_t count = std::fread(buffer, 1, sizeof buffer, in);
  const bool whole = std::feof(in) != 0 && std::ferror(in) == 0;
  [[maybe_unused]] const std::size_t written = std::fwrite(buffer, 1, count, stdout);
  std::fclose(in);
  std::fflush(stdout);
  return whole;
}

#ifdef _WIN32
// Windows's text for the error code, in UTF-8; false where Windows has none.
bool write_windows_message(const char* code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(std::strtoul(code, nullptr, 10)), 0,
      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0) {
    return false;
  }
  std::string bytes(4 * static_cast<std::size_t>(length), '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, nullptr);
  LocalFree(message);
  [[maybe_unused]] const std::size_t written =
      std::fwrite(bytes.data(), 1, size > 0 ? static_cast<std::size_t>(size) : 0, stdout);
  return std::fflush(stdout) == 0 && size > 0;
}
#endif

}  // namespace

int main() {
#ifdef _WIN32
  // The bytes go out as they are: Windows's text mode would make every line
  // feed a CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  const char* message = std::getenv("QUILTAVO_STAND_IN_MESSAGE");
  if (message != nullptr) {
    return write_windows_message(message) ? 0 : kExitNoMessage;
  }
#endif
  write_setting("QUILTAVO_STAND_IN_OUT_TEXT", stdout);
  write_setting("QUILTAVO_STAND_IN_ERR_TEXT", stderr);
  if (!write_file_named("QUILTAVO_STAND_IN_OUT_FILE")) {
    std::fputs("stand-in tool: QUILTAVO_STAND_IN_OUT_FILE names no file it can read whole\n",
               stderr);
    return kExitNoOutputFile;
  }
  const char* status = std::getenv("QUILTAVO_STAND_IN_STATUS");
  return status != nullptr ? static_cast<int>(std::strtol(status, nullptr, 10)) : 0;
}
