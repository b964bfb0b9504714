// The Linux part that quiltavo-each and quiltavo-checked share: the locale
// (its language and its encoding), the quiltavo beside the program, and one
// run of it with its output read as it comes. The rules of a run and every
// line about it are in helper_rules.h; this unit only talks to the system.

#ifndef QUILTAVO_SRC_HELPER_POSIX_H
#define QUILTAVO_SRC_HELPER_POSIX_H

#include <pthread.h>

#include <cstdio>
#include <functional>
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
  // Where given, what the tool writes to its standard output (and error) is
  // added here as the helper would have written it, not written; its
  // standard error is then always read, passed on as its bytes without
  // as_text.
  std::string* out_text = nullptr;
  std::string* err_text = nullptr;
};

struct Ran {
  bool started = false;
  std::string error;  // why it could not be started
  int status = -1;    // its exit status, or 128 + the signal that ended it
  rules::Judgement judgement;
};

Ran run_tool(const Locale& locale, const Run& run);

// The bytes that say would write.
std::string said(const Locale& locale, const std::string& utf8,
                 const std::vector<std::string>& names = {});

// Writes bytes to a stream in one call where the system takes them whole
// (the stream's buffer flushed first), as say and the tool's output passed
// on are written. A failed write to standard output is kept for
// finish_output.
void write_block(std::FILE* stream, const std::string& bytes);

// ---- Folders ----------------------------------------------------------------

// What lies at a path, a symbolic link followed: nothing that can be
// reached (missing), a folder, or anything else (a file).
rules::Kind what_is(const std::string& path);

// A folder's listing for the walk of a folder given (rules::walk): each
// name with what it is, a symbolic link told apart as a link to a folder,
// to a file, or to nothing; where it cannot be read, the system's reason.
rules::Listing list_folder(const std::string& folder);

// Tries to make the folder of a path, as the shared search asks
// (rules::choose_folder); error keeps the system's reason where it refused,
// or where a folder of the name is there but cannot be listed.
rules::Place try_folder(const std::string& path, int& error);

// Makes each folder of a path that is not there yet ("out/trip/slot 1/"),
// the last part of it included; a refusal is left for the next call on the
// path to meet and report.
void make_folders(const std::string& path);

// Removes a folder where it is empty; one that holds anything stays.
void remove_empty_folder(const std::string& folder);

// Why a path is no folder to unpack under: the system's reason, ENOTDIR
// for something else of that name, 0 for a folder.
int folder_error(const std::string& path);

// Which folder a path reaches (a symbolic link followed), so that two
// paths to one folder are known as one; false where it reaches none.
struct FolderId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  bool operator==(const FolderId& other) const {
    return device == other.device && inode == other.inode;
  }
};
bool folder_id(const std::string& path, FolderId& id);

// The image's path as the tool is given it: absolute, and lexically normal
// (see helper_posix.cpp).
std::string absolute(const std::string& image);

// How many processors the process may run on (sched_getaffinity), at least 1.
int usable_processors();

// Threads that each run work until it returns: up to count, as many as the
// system gives (none where it gives none, and the caller then does the work
// itself). join waits for them all.
struct Threads {
  std::function<void()> work;
  std::vector<pthread_t> running;
};
std::size_t start_threads(Threads& threads, std::size_t count);
void join_threads(Threads& threads);

}  // namespace helper

#endif  // QUILTAVO_SRC_HELPER_POSIX_H
