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
// cppcheck-suppress unusedFunction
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

// The line for a folder given where only images are taken; with
// walk_hint, it says that -r would take the folder's images
// (quiltavo-each without -r).
std::string is_folder_line(bool japanese, const std::string& image, bool walk_hint = false);
// A folder that was walked but holds no image to take.
std::string no_image_in_folder_line(bool japanese, const std::string& folder);
// A folder in a walk that could not be read, with the system's reason.
std::string unreadable_folder_line(bool japanese, const std::string& folder,
                                   const std::string& reason);

// ---- A folder stands for its images -----------------------------------------

// What a system's listing says of one name in a folder.
enum class Entry {
  kFile,          // a file, or a symbolic link to one
  kFolder,        // a folder itself, not a link
  kLinkToFolder,  // a symbolic link to a folder: never followed
  kOther,         // anything else (a dangling link, a device, a socket)
};

struct ListedName {
  std::string name;
  Entry entry = Entry::kFile;
  bool hidden = false;  // the system marks it hidden or a system file (Windows)
};

// A folder's listing as the system read it: every name but "." and "..",
// in any order; where it could not be read, why.
struct Listing {
  bool read = false;
  std::string error;
  std::vector<ListedName> names;
};

// What the walk found at one place of a tree, in the walk's order.
enum class Found {
  kImage,       // an image to unpack
  kUnreadable,  // a folder that could not be read: a failure of its own
  kNoImage,     // a folder given that holds no image at all
};

// One of the paths to take, as the run of an image is given it: a path
// given, or one that a walk of a folder given found.
struct Item {
  Found found = Found::kImage;
  std::string path;     // as the user gave it, the walk's names joined on
  std::string below;    // the folders between the folder given and the image,
                        // the folder given's own name first, each ended with
                        // the separator: "trip/slot 1/"; empty for a path given
  bool walked = false;  // found by a walk: an image by its listing
  std::string reason;   // kUnreadable: the system's reason
};

// How many files of the walked folders were passed over, and why.
struct PassedOver {
  int hidden = 0;          // a name that starts with "." or that the system hides
  int system = 0;          // Thumbs.db, desktop.ini, .DS_Store
  int records = 0;         // a record file (EXnn.KMV)
  int record_folders = 0;  // a folder that holds record files, not walked into
  int links = 0;           // a symbolic link to a folder, not followed
  int other = 0;           // neither file nor folder (a dangling link, a device)
};

// Whether a name is one of the usual system files that are never images
// (Thumbs.db, desktop.ini, .DS_Store, in any case of letters).
bool is_system_file_name(const std::string& name);

// The path of a name in a folder, as every system joins them: the folder as
// given, then separator unless the folder is empty or ends with one ('/', or
// separator itself): "cards" "save.img" -> "cards/save.img", "D:\\"
// "save.img" -> "D:\\save.img". For the drop helper's wide paths too.
template <typename String>
String joined(const String& folder, const String& name, typename String::value_type separator) {
  if (folder.empty()) {
    return name;
  }
  const auto last = folder.back();
  return last == separator || last == '/' ? folder + name : folder + separator + name;
}

// What a walk of a system's folders needs: the listing of a folder, and the
// separator that joins a folder and a name ('/', or '\\' on Windows).
struct WalkSystem {
  std::function<Listing(const std::string& folder)> list;
  char separator = '/';
};

// The images of a folder's tree, in the walk's order: each folder's names
// sorted byte-wise, a folder's images where its name stands among them.
// Hidden names, the usual system files, record files and anything that is
// neither file nor folder are no images; a folder that holds a record file
// (an earlier run's output), a hidden folder and a link to a folder are not
// walked into. A folder that cannot be read is an item of its own
// (kUnreadable), and the walk goes on; a folder given that holds no image
// at all is one too (kNoImage). folder is the path as given; below the
// folder given's own name as it goes in Item::below ("" for "." or "/").
std::vector<Item> walk(const std::string& folder, const WalkSystem& system, PassedOver& passed);

// The name of a folder given as the walk puts it first in Item::below: its
// last part, trailing separators dropped; empty for ".", "..", a root or a
// drive ("D:\\").
std::string walked_folder_name(const std::string& folder, char separator);

// The line after the summary that says what the walks passed over, or
// nothing where they passed over nothing.
std::string passed_over_line(bool japanese, const PassedOver& passed);

// ---- One image's run ------------------------------------------------------------

// What lies at a path given. kUnreadable: a file that the system could not
// read for the tool (the page reads each image itself; a helper's tool reads
// its own, and its system never says so).
enum class Kind { kMissing, kFolder, kFile, kUnreadable };

// What became of one item.
enum class Outcome { kUnpacked, kFailed, kSkipped };

// What a run of the tool came to, as the system saw it.
struct Ran {
  bool started = false;
  std::string error;  // why it could not be started, in the system's words
  int status = -1;    // its exit status
  Judgement judgement;
  // It started but the system stopped it inside, with no exit status (the
  // page: a trap or an abort in the tool, a worker that failed under it);
  // its output is not judged.
  bool stopped = false;
};

// What each system hands in for one image's run. The lines said hold the
// slots %1, %2 ... of fill, each standing for the name of that place in
// names, which a system writes as it writes a name (as given, where its
// text is converted).
struct ImageSystem {
  std::function<Kind(const std::string& path)> what_is;
  // Tries to make the folder of this path, as choose_folder's probe, and
  // says what it found; where it refused, probe_error gives the reason.
  std::function<Place(const std::string& folder)> probe;
  std::function<std::string()> probe_error;
  // Runs the tool on the image in the folder, passing its output on.
  std::function<Ran(const std::string& image, const std::string& folder)> run;
  // Removes the folder where it is empty (one the run made and left so).
  std::function<void(const std::string& folder)> remove_if_empty;
  std::function<void(const std::string& line, const std::vector<std::string>& names)> say;
};

// How one image is to be taken.
struct ImageRun {
  bool japanese = false;
  int position = 1;              // its number among the items, from 1
  int count = 1;                 // how many items there are
  Item item;                     // the image (or the walk's failure) and where it lies
  std::string where;             // where its folder's names are tried, ending with the
                                 // separator where not empty ("cards/", "D:\\cards\\")
  std::string shown_where;       // that folder as the no-free-name line shows it
  std::string tool;              // the tool's name in the result line ("quiltavo")
  std::string tool_path;         // the tool as the could-not-be-started line names it
  bool walk_hint = false;        // a folder's line says -r would take it
  const char* separators = "/";  // what ends a folder in a path ("\\/" on Windows;
                                 // "" where a name given is all name: the page's)
  bool portable = false;         // the folder's first choice made portable_name's (the
                                 // page's, whose folders go into zips)
};

// One item, step by step as every helper takes it: the blank line before
// every item but the first, the image line; a walk's failure or an empty
// folder said; a missing path or a folder skipped; the folder chosen
// (choose_folder with the system's probe), or the failure to make it or to
// find a free name; the folder line; the run, and its result line after an
// unfinished line's end; the folder removed where the run made it and left
// it empty.
Outcome run_image(const ImageRun& image, const ImageSystem& system);

// ---- One image's run, step by step ----------------------------------------------
// run_image's steps for a system that answers later (the page: its files are
// read, and the tool runs, asynchronously). start_image takes the first
// steps; each answer_* takes the system's answer to what the run asks, and
// the steps up to the next question. The lines said meanwhile wait in said,
// in order, for the system to take them before it answers.

// What the run asks of its system now.
enum class Ask {
  kWhatIs,         // what lies at the item's path (answer_what_is)
  kProbe,          // what stands at folder_to_probe's name (answer_probe)
  kRun,            // the run of the tool on the image in folder (answer_run)
  kRemoveIfEmpty,  // folder removed where the run left it empty (answer_removed)
  kNothing,        // the run has ended: outcome and ending say how
};

// How the run ended, each with its line: all but kUnreadable and kStopped
// with a line of the rules (said); those two are the system's own failures,
// which it words itself.
enum class Ending {
  kGoingOn,
  kUnreadableFolder,  // a walk's folder that could not be read: failed
  kNoImage,           // a folder given that holds no image: skipped
  kMissing,           // nothing at the path: skipped
  kIsFolder,          // a folder given where only images are taken: skipped
  kUnreadable,        // the system could not read the image: failed, no line
  kNoFolder,          // the system refused to make the folder: failed
  kNoFreeName,        // no free folder name: failed
  kNoTool,            // the tool could not be started: failed
  kStopped,           // the tool stopped inside: failed, no line
  kRan,               // the tool ran, and its verdict is the outcome
};

// A line said, with the names that stand in its slots (see ImageSystem::say).
struct Said {
  std::string line;
  std::vector<std::string> names;
};

struct ImageSteps {
  ImageRun image;
  Ask ask = Ask::kNothing;
  Ending ending = Ending::kGoingOn;
  Outcome outcome = Outcome::kFailed;
  std::string base;        // the folder's first choice ("save"), once asked for
  FolderSearch search;     // the search for the folder
  std::string folder;      // the folder found (where and the name), else empty
  std::vector<Said> said;  // the lines said that the system has not taken
};

// The blank line, the image line, and what follows from the item alone.
ImageSteps start_image(const ImageRun& image);

// kProbe: the folder to try now, where the folders are tried and the name.
std::string folder_to_probe(const ImageSteps& steps);

// Each takes the system's answer to the question asked; an answer to
// another question than the one asked is not taken. error: why the system
// refused (Place::kFailed), as probe_error gives it.
void answer_what_is(ImageSteps& steps, Kind kind);
void answer_probe(ImageSteps& steps, Place place, const std::string& error);
void answer_run(ImageSteps& steps, const Ran& ran);
void answer_removed(ImageSteps& steps);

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
