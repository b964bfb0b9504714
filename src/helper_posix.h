// The Linux part that quiltavo-each and quiltavo-checked share: the locale
// (its language and its encoding), the quiltavo beside the program, and one
// run of it with its output read as it comes. The rules of a run and every
// line about it are in helper_rules.h; this unit only talks to the system.

#ifndef QUILTAVO_SRC_HELPER_POSIX_H
#define QUILTAVO_SRC_HELPER_POSIX_H

#include <cstdio>
#include <string>
#include <vector>

#include "helper_rules.h"

namespace helper {

// What the locale asks of the helpers' output, taken once at start, after
// setlocale(LC_ALL, "").
struct Locale {
  bool japanese = false;
  // The converter from UTF-8 to the locale's encoding (an iconv_t, which
  // the C library makes a void*), where that is not UTF-8; null where the
  // text is written as UTF-8.
  void* to_locale = nullptr;
};

Locale open_locale();
void close_locale(Locale& locale);

// UTF-8 text in the locale's encoding. Bytes that are not UTF-8 (a name in
// the locale's own encoding) pass unchanged; a character that the encoding
// lacks becomes "?".
std::string in_locale(const Locale& locale, const std::string& utf8);

// Writes UTF-8 text to a stream in the locale's encoding, at once. A line
// about names holds the rules' slots "%1", "%2" ... (rules::fill), made
// with name_slot(0), name_slot(1) ... where a rule takes the name
// (rules::image_line(japanese, 1, 2, helper::name_slot(0))); each slot is
// written as that name's bytes, as given, whatever the encoding.
void say(const Locale& locale, std::FILE* stream, const std::string& utf8,
         const std::vector<std::string>& names = {});
std::string name_slot(int index);

// Flushes and closes standard output, the last of the helper's writes there.
// True where every write to it, the flush and the close went through;
// otherwise the line lost says so on standard error, with the system's
// reason in its slot %1, and the output is lost: the run is not good.
bool finish_output(const Locale& locale, const rules::Text& lost);

// The quiltavo in the program's own folder, from /proc/self/exe. Where the
// program's own path cannot be read (no /proc), there is none: the path is
// empty and error says why, and no quiltavo is looked for anywhere else.
struct Tool {
  std::string path;
  std::string error;
};
Tool tool_beside_program();

// One run of the tool: started with these arguments in folder (the current
// folder where empty), its standard input the helper's. Its standard output
// is judged as it comes and passed on to the helper's. With as_text, each
// line of its output and standard error is shown in the locale's encoding
// (its Shift-JIS messages as text); otherwise its bytes pass unchanged, and
// its standard error is the helper's own.
struct Run {
  std::string tool;
  std::vector<std::string> args;
  std::string folder;
  bool as_text = false;
};

struct Ran {
  bool started = false;
  std::string error;  // why it could not be started
  int status = -1;    // its exit status, or 128 + the signal that ended it
  rules::Judgement judgement;
};

Ran run_tool(const Locale& locale, const Run& run);

}  // namespace helper

#endif  // QUILTAVO_SRC_HELPER_POSIX_H
