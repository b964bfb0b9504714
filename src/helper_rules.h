// The rules that the helpers share: quiltavo-drop on Windows, quiltavo-each
// on Linux and the page that runs the tool in a browser. How an image's
// folder is named, how one run of the tool is judged, and every line the
// helpers print about it, in English and Japanese, live here and nowhere
// else. Each program keeps only its system's part: starting the tool,
// making folders, writing to the console.
//
// Text here is UTF-8 with "\n" line ends; a program converts it for its
// console (UTF-16 on Windows, the locale's encoding on Linux).

#ifndef QUILTAVO_SRC_HELPER_RULES_H
#define QUILTAVO_SRC_HELPER_RULES_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace rules {

// "save 1", "save 1 (2)" ... "save 1 (99)"
constexpr int kMaxFolderTries = 99;

// ---- The folder -------------------------------------------------------------

// The folder's name for an image's file name (no folder part): the name
// without its last extension, trailing dots and blanks dropped (Windows drops
// them from a folder name, and the helpers name folders alike everywhere);
// the whole name where nothing would be left. "save 1.img" -> "save 1",
// "save.1.img" -> "save.1", ".img" -> ".img", "..img" -> "..img".
std::string folder_name(const std::string& image_name);

// The try-th name for a folder whose first choice is base: base itself for
// try 1, "base (try)" after it.
std::string folder_candidate(const std::string& base, int attempt);

// Whether a file's name is a record file's, EX00.KMV to EX99.KMV in any
// case of letters (a folder that holds one is taken).
bool is_record_file_name(const std::string& name);

// ---- Choosing the folder ----------------------------------------------------

// What a helper's system found when it tried to make a folder of a name.
enum class Place {
  kMade,          // nothing was there: the folder is made now
  kFreeFolder,    // a folder that holds no record file: used as it is
  kRecordFolder,  // a folder that holds a record file: passed over
  kFile,          // something of that name that is not a folder: passed over
  kFailed,        // the system refused for another reason: the image fails
};

// Why the first folder name was not taken.
enum class Taken { kHoldsRecords, kIsFile };

// Where a search for an image's folder stands.
enum class Search { kGoingOn, kFound, kFailed, kNoFreeName };

// The search for an image's folder: "BASE", "BASE (2)" ... "BASE (99)", the
// first that the system makes or finds as a folder without record files.
// A helper whose system answers at once calls choose_folder; one whose
// system answers later (the page) steps it with next_folder.
struct FolderSearch {
  std::string base;
  int attempt = 1;                   // the name tried now, folder_candidate's
  Search state = Search::kGoingOn;   // the end it came to
  bool made = false;                 // found: the system made the folder
  bool passed_over = false;          // the first name was not taken...
  Taken why = Taken::kHoldsRecords;  // ...for this reason
};

FolderSearch start_folder_search(const std::string& base);

// The name to try now.
std::string folder_to_try(const FolderSearch& search);

// Takes what the system found at the name tried: the search ends, or moves
// to the next name. Whether it goes on.
bool next_folder(FolderSearch& search, Place place);

// The whole search, the system's part being probe, which tries to make a
// folder of the name and says what it found.
template <typename Probe>
FolderSearch choose_folder(const std::string& base, Probe probe) {
  FolderSearch search = start_folder_search(base);
  while (next_folder(search, probe(folder_to_try(search)))) {
  }
  return search;
}

// ---- Judging a run ----------------------------------------------------------

// What the tool's standard output showed, read line by line as it comes.
struct Judgement {
  std::string line;                // the line so far
  std::string last;                // the last whole line
  bool location = false;           // a location line ("quiltavo:201") was seen
  int announced = 0;               // progress lines ("No.01 ex file=EX00.KMV")
  unsigned long long records = 0;  // bit n: EXnn.KMV was announced (n < kRecordBits)
};

// The record files whose announcement a judgement keeps: EX00.KMV to
// EX63.KMV, past the tool's last (EX62.KMV); a name past them is counted
// as announced but marks none.
constexpr int kRecordBits = 64;

// Reads more of the tool's output into the judgement.
void judge(Judgement& judgement, const char* bytes, std::size_t count);

enum class Verdict {
  kUnpacked,    // exit status 0, no location line, "done" last
  kExitStatus,  // the tool ended with another exit status
  kReported,    // the tool reported a failure (a location line)
  kUnfinished,  // the output did not end with the line "done"
};

// The judgement of a finished run, given the tool's exit status.
Verdict verdict(const Judgement& judgement, int status);

// Whether the run announced the record file EXnn.KMV of this index; false
// for any index outside 0 to kRecordBits - 1.
bool announced(const Judgement& judgement, int index);

// The name of the record file of this index: "EX00.KMV".
std::string record_file_name(int index);

// ---- The helpers' lines -----------------------------------------------------

// A line with its values filled in: %1 to %9 stand for the values in order,
// so that a language may name them in an order of its own; a slot past the
// values given stays as it is. Where convert is given, each stretch of the
// format's own text is passed through it, the values not (a helper writes
// its text in the locale's encoding and a name as the bytes it was given).
// Every line of the rules is filled so, and a helper fills its own lines so.
std::string fill(const std::string& format, const std::vector<std::string>& values,
                 const std::function<std::string(const std::string&)>& convert = {});

// A text in both languages, as each line here is kept; the programs keep
// their own texts (their help) so too.
struct Text {
  const char* english;
  const char* japanese;
};

// The text in the language that japanese picks.
const char* in(bool japanese, const Text& text);

// Whether a locale's name (as LC_MESSAGES or LANG give it: "ja_JP.UTF-8")
// is Japanese.
bool is_japanese_locale(const char* name);

// Every line the helpers print about an image, without the language's
// choice at each call: japanese picks the text.
std::string image_line(bool japanese, int position, int count, const std::string& image);
std::string folder_line(bool japanese, const std::string& folder);
std::string folder_taken_line(bool japanese, const std::string& folder, const std::string& first,
                              Taken why);
std::string missing_line(bool japanese, const std::string& image);
std::string is_folder_line(bool japanese, const std::string& image);
std::string no_folder_line(bool japanese, const std::string& image, const std::string& reason);
// folder: where the names were tried, as the user knows it ("cards", "out").
std::string no_free_name_line(bool japanese, const std::string& image, const std::string& folder,
                              const std::string& base);
std::string no_tool_line(bool japanese, const std::string& tool, const std::string& reason);

// The result line of a finished run: the records unpacked into folder, no
// record at all, or the failure that the verdict names. tool is the tool's
// name as the user knows it ("quiltavo.exe", "quiltavo").
std::string result_line(bool japanese, const Judgement& judgement, Verdict verdict, int status,
                        const std::string& image, const std::string& folder,
                        const std::string& tool);

// What a helper writes between the tool's output and its result line, so
// that the result starts a line of its own: "\n" where the output ended
// inside a line, nothing otherwise.
std::string after_unfinished_line(const Judgement& judgement);

// The summary after the last image, its blank line before it included:
// count images given, unpacked of them unpacked, skipped of them not images.
std::string summary(bool japanese, int count, int unpacked, int skipped);

// ---- The tool's own text ----------------------------------------------------

// One line of the tool's output (or standard error) in UTF-8: its Shift-JIS
// messages as text, with the name that follows a message's colon, or stands
// in its parentheses, kept as the bytes it was given. Every other byte passes
// unchanged; a line that holds no message of the tool comes back as it was.
std::string tool_line_as_utf8(const std::string& line);

// The same line in its parts, for a helper that writes the text in another
// encoding and the name as given: the message's text before the name and
// after it, in UTF-8, and the name as its bytes. A line that holds no
// message of the tool is all name.
struct ToolLine {
  bool message = false;    // the line holds one of the tool's messages
  std::string text;        // "ファイルオープンエラー:", "オプション("
  std::string name;        // the bytes the tool was given
  std::string text_after;  // ")が異常です。", and a carriage return that ended the line
};
ToolLine tool_line_parts(const std::string& line);

// ---- A name that every system can make ----------------------------------------

// The folder's name as an entry of a zip that any system unpacks as it is:
// each character that Windows, macOS or Linux refuses in a name or reads as
// a separator (\ / : * ? " < > |), each control character (U+0000-001F,
// U+007F, U+0080-009F) and each bidirectional control (U+202A-202E,
// U+2066-2069) becomes "_"; a name left empty, "." or ".." becomes "_".
// Other bytes pass as they are. "c:d*e?" -> "c_d_e_", ".." -> "_".
std::string portable_name(const std::string& name);

}  // namespace rules

#endif  // QUILTAVO_SRC_HELPER_RULES_H
