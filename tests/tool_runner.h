// Runs the built tool as a black box: in a fresh temporary folder, with an
// exact argument vector, capturing its exit status and both streams as bytes.

#ifndef QUILTAVO_TESTS_TOOL_RUNNER_H
#define QUILTAVO_TESTS_TOOL_RUNNER_H

#include <string>
#include <vector>

#include "image_builder.h"

// Where the tool's standard output goes.
enum class Stdout {
  kCaptured,    // a file, read back after the run
  kClosed,      // descriptor 1 closed before the tool starts
  kFull,        // /dev/full: every write fails with no space left
  kBrokenPipe,  // a pipe whose reader has already gone
};

// Where the tool's standard error goes.
enum class Stderr {
  kCaptured,    // a file, read back after the run
  kBrokenPipe,  // a pipe whose reader has already gone
};

struct ToolRun {
  std::vector<std::string> args;  // after the program name, passed exactly as given
  Stdout stdout_mode = Stdout::kCaptured;
  std::string preload;           // a library to interpose, if any
  std::vector<std::string> env;  // extra NAME=VALUE settings
  std::string tool;              // empty: the tool under test
  long file_size_limit = 0;      // bytes a file may grow to (SIGXFSZ ignored); 0: none
  Stderr stderr_mode = Stderr::kCaptured;
  // Run without root's power to pass over a file's mode bits (CAP_DAC_OVERRIDE
  // and CAP_DAC_READ_SEARCH), as a user's run is: a folder of mode 0 cannot
  // be listed then. See mode_bits_bind().
  bool as_user = false;
};

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the tool
  std::string out;
  std::string err;
};

// A fresh temporary folder, removed again with everything in it. The tool
// runs in work(); captures and images made with file() lie beside it, so the
// work folder holds only what the tool (or the test) put there.
struct Sandbox {
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string file(const std::string& name) const;  // a path outside the work folder
  std::string in_work(const std::string& name) const;
  std::vector<std::string> work_entries() const;  // names in the work folder, sorted
  Bytes read_work_file(const std::string& name) const;

  Outcome run(const std::vector<std::string>& args) const;
  Outcome run_as(const ToolRun& how) const;

  std::string root;
  std::string work;
};

// The tool under test, the copy built with a fixed build stamp and the
// fault-injecting library, as the build placed them (no library for a static
// tool, which no interposer reaches).
const std::string& tool_path();
const std::string& stamped_tool_path();
// Windows only: a copy of the tool whose manifest asks for UTF-8 as its ANSI
// code page; empty elsewhere.
const std::string& utf8_tool_path();
const std::string& fault_library();

// Whether a run with ToolRun::as_user is refused a folder of mode 0 here (as
// root, it needs the power to drop those capabilities).
bool mode_bits_bind();

// Whether the tool under test runs under an emulator (Wine, qemu, valgrind)
// rather than by itself.
bool tool_is_emulated();

// Whether the tool under test is its WebAssembly, run by Node on the real
// file system (QUILTAVO_TOOL_FORM=node).
bool tool_is_webassembly();

// Why no interposed library reaches the tool under test, where none does: a
// static tool loads no library, and WebAssembly under Node none of the C
// library's.
const char* no_interposer_reason();

// Whether the tool under test is a POSIX build (QUILTAVO_TOOL_IS_POSIX=0 says
// it is not); a Windows build runs under an emulator, where faults made with
// POSIX means (an interposed library, /dev/full, a pipe without a reader) say
// nothing about Windows.
bool tool_is_posix();

// Whether the Linux helpers under test write in the locale's encoding
// (QUILTAVO_HELPERS_CONVERT=0 says they do not): a static build's helpers
// cannot load iconv's converters and write UTF-8 in any locale.
bool helpers_convert();

// A file's bytes, or none where it cannot be read.
Bytes file_bytes(const std::string& path);

// A path of this machine as Wine names it, on its drive Z:.
std::string windows_path(std::string path);

// The banner line without its line end, as the tool under test was stamped:
// the first line of its usage text.
const std::string& banner();

// Text as the tool writes it on this platform: every line feed becomes the
// platform's line end.
std::string text(const std::string& lines);

// UTF-8 text converted to a code page, as iconv names it (an unknown one
// aborts); false, with out empty, where the code page lacks a character.
bool in_code_page(const char* code_page, const std::string& utf8, std::string& out);

// UTF-8 text converted to its Shift-JIS (code page 932) bytes.
std::string sjis(const std::string& utf8);

#endif  // QUILTAVO_TESTS_TOOL_RUNNER_H
