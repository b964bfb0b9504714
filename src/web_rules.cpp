// The helpers' rules (helper_rules.h) as the page calls them: plain C
// functions of the page's WebAssembly, each taking and giving UTF-8 text.
// The page keeps no rule of its own; it asks here how to name a folder, how
// to judge a run and what to say about it.
//
// A function that gives text returns a pointer to this unit's one result
// buffer, valid until the next call; the page copies it at once.

#include <emscripten.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "helper_rules.h"
#include "layout.h"
#include "tool_text.h"

namespace {

std::string g_result;          // the text the last call returned
rules::Judgement g_judgement;  // the last run judged, for the calls after it
// The folder searches going on, by the number that started each: the page
// may search for a save's folders while it names a new choice's.
std::map<int, rules::FolderSearch> g_searches;
int g_last_search = 0;

// The walks of a choice's folders: the listings that the page read, the
// items that the rules' walk found in them and what it passed over.
struct PageWalk {
  std::map<std::string, rules::Listing> listings;
  std::vector<rules::Item> items;
  rules::PassedOver passed;
};
std::map<int, PageWalk> g_walks;
int g_last_walk = 0;

PageWalk* walk_of(int id) {
  const auto found = g_walks.find(id);
  return found == g_walks.end() ? nullptr : &found->second;
}

const rules::Item* walk_item(int id, int index) {
  const PageWalk* walk = walk_of(id);
  if (walk == nullptr || index < 0 || static_cast<std::size_t>(index) >= walk->items.size()) {
    return nullptr;
  }
  return &walk->items[static_cast<std::size_t>(index)];
}

// The runs of images going on, by the number that started each: the page
// steps an image's run while the tool runs in a worker, and takes its
// answers as they come.
std::map<int, rules::ImageSteps> g_images;
int g_last_image = 0;

rules::ImageSteps* image_of(int id) {
  const auto found = g_images.find(id);
  return found == g_images.end() ? nullptr : &found->second;
}

// The enum's value of this number, where it is one of all's.
template <typename Enum>
bool known_as(int number, std::initializer_list<Enum> all, Enum& value) {
  for (const Enum each : all) {
    if (number == static_cast<int>(each)) {
      value = each;
      return true;
    }
  }
  return false;
}

// The folders of a walk's below ("trip/slot 1/"), each made a name that
// every system can make and ended with "/", as the page's zips hold them.
std::string portable_folders(const std::string& below) {
  std::string folders;
  std::size_t start = 0;
  while (start < below.size()) {
    std::size_t end = below.find('/', start);
    if (end == std::string::npos) {
      end = below.size();
    }
    if (end > start) {
      folders += rules::portable_name(below.substr(start, end - start)) + "/";
    }
    start = end + 1;
  }
  return folders;
}

rules::FolderSearch* search_of(int id) {
  const auto found = g_searches.find(id);
  return found == g_searches.end() ? nullptr : &found->second;
}

const char* give(std::string text) {
  g_result = std::move(text);
  return g_result.c_str();
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int quiltavo_web_is_record_file_name(const char* name) {
  return rules::is_record_file_name(name) ? 1 : 0;
}

// Whether a language tag of the browser's ("ja", "ja-JP") is Japanese: the
// tag is read as a locale's name, its "-" as "_".
EMSCRIPTEN_KEEPALIVE int quiltavo_web_is_japanese(const char* tag) {
  std::string name = tag;
  for (char& c : name) {
    if (c == '-') {
      c = '_';
    }
  }
  return rules::is_japanese_locale(name.c_str()) ? 1 : 0;
}

// Judges a finished run from its whole standard output and exit status, and
// keeps the judgement for the calls below. Returns the verdict, a
// rules::Verdict as quiltavo_web_verdict_* give it.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_judge(const char* out, int size, int status) {
  g_judgement = rules::Judgement{};
  rules::judge(g_judgement, out, static_cast<std::size_t>(size));
  return static_cast<int>(rules::verdict(g_judgement, status));
}

// Whether the run judged last announced the record file of this index.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_announced(int index) {
  return rules::announced(g_judgement, index) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_record_file_name(int index) {
  return give(rules::record_file_name(index));
}

// The result line of a finished run, from its whole standard output and
// exit status.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_result_line(const char* out, int size, int status,
                                                          int japanese, const char* image,
                                                          const char* folder) {
  rules::Judgement judgement;
  rules::judge(judgement, out, static_cast<std::size_t>(size));
  const rules::Verdict verdict = rules::verdict(judgement, status);
  return give(rules::result_line(japanese != 0, judgement, verdict, status, image, folder,
                                 tool_text::kToolName));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_image_line(int japanese, int number, int count,
                                                         const char* image) {
  return give(rules::image_line(japanese != 0, number, count, image));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_folder_line(int japanese, const char* folder) {
  return give(rules::folder_line(japanese != 0, folder));
}

// why: 0 the first choice holds record files, 1 it is a file.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_folder_taken_line(int japanese, const char* folder,
                                                                const char* first, int why) {
  return give(
      rules::folder_taken_line(japanese != 0, folder, first,
                               why == 0 ? rules::Taken::kHoldsRecords : rules::Taken::kIsFile));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_no_folder_line(int japanese, const char* image,
                                                             const char* reason) {
  return give(rules::no_folder_line(japanese != 0, image, reason));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_no_free_name_line(int japanese, const char* image,
                                                                const char* base,
                                                                const char* folder) {
  return give(
      rules::no_free_name_line(japanese != 0, image, folder != nullptr ? folder : "", base));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_summary(int japanese, int count, int unpacked,
                                                      int skipped) {
  return give(rules::summary(japanese != 0, count, unpacked, skipped));
}

// The tool's output (or standard error) as UTF-8 text, line by line.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_tool_text(const char* bytes, int size) {
  std::string text;
  std::string line;
  for (int i = 0; i < size; ++i) {
    if (bytes[i] == '\n') {
      text += rules::tool_line_as_utf8(line) + "\n";
      line.clear();
    } else {
      line += bytes[i];
    }
  }
  return give(text + rules::tool_line_as_utf8(line));
}

// The bytes of a file that the tool reads: the page reads no more.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_image_size() {
  return static_cast<int>(layout::kImageSize);
}

// ---- The search for a folder, stepped by the page --------------------------
// The page starts a search, asks for the name to try, finds out
// asynchronously what is there and answers with next, until the search
// ends; then it reads the end and frees the search.

// Starts a search from the folder's first choice; returns its number.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_folder_search_start(const char* base) {
  ++g_last_search;
  g_searches[g_last_search] = rules::start_folder_search(base);
  return g_last_search;
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_folder_search_name(int id) {
  const rules::FolderSearch* search = search_of(id);
  return give(search == nullptr ? std::string() : rules::folder_to_try(*search));
}

// place: what is at the name tried, a rules::Place as quiltavo_web_place_*
// give it. Returns 1 while the search goes on.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_folder_search_next(int id, int place) {
  rules::FolderSearch* search = search_of(id);
  if (search == nullptr) {
    return 0;
  }
  for (const rules::Place known :
       {rules::Place::kMade, rules::Place::kFreeFolder, rules::Place::kRecordFolder,
        rules::Place::kFile, rules::Place::kFailed}) {
    if (place == static_cast<int>(known)) {
      return rules::next_folder(*search, known) ? 1 : 0;
    }
  }
  return 0;
}

// The end the search came to, a rules::Search as quiltavo_web_search_* give
// it; -1 for no such search.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_folder_search_state(int id) {
  const rules::FolderSearch* search = search_of(id);
  return search == nullptr ? -1 : static_cast<int>(search->state);
}

// Why the first name was passed over: -1 it was not, 0 it holds record
// files, 1 it is a file.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_folder_search_why(int id) {
  const rules::FolderSearch* search = search_of(id);
  if (search == nullptr || !search->passed_over) {
    return -1;
  }
  return search->why == rules::Taken::kIsFile ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void quiltavo_web_folder_search_free(int id) {
  g_searches.erase(id);
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_no_tool_line(int japanese, const char* tool,
                                                           const char* reason) {
  return give(rules::no_tool_line(japanese != 0, tool, reason));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_is_folder_line(int japanese, const char* image) {
  return give(rules::is_folder_line(japanese != 0, image));
}

// ---- A folder stands for its images: the walk, on listings the page read --
// The page reads a dropped or chosen folder's tree first (a browser lists a
// folder only asynchronously), hands in each folder's listing by its path
// ("trip", "trip/slot 1"), then asks the rules' walk for the images of each
// folder given, in the walk's order, and for what it passed over. A folder
// whose listing the page did not hand in is one that could not be read.

// Starts the walks of one choice; returns their number.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_walk_start() {
  ++g_last_walk;
  g_walks[g_last_walk] = PageWalk{};
  return g_last_walk;
}

// A folder's listing: read, or not, with the browser's reason.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_walk_listing(int id, const char* folder, int read,
                                                    const char* error) {
  PageWalk* walk = walk_of(id);
  if (walk != nullptr) {
    rules::Listing& listing = walk->listings[folder];
    listing.read = read != 0;
    listing.error = error;
  }
}

// One name in a folder's listing; kind: "file", "folder", "link-to-folder"
// or anything else for neither.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_walk_name(int id, const char* folder, const char* name,
                                                 const char* kind) {
  PageWalk* walk = walk_of(id);
  if (walk == nullptr) {
    return;
  }
  rules::ListedName listed;
  listed.name = name;
  const std::string entry = kind;
  listed.entry = rules::Entry::kOther;
  if (entry == "file") {
    listed.entry = rules::Entry::kFile;
  } else if (entry == "folder") {
    listed.entry = rules::Entry::kFolder;
  } else if (entry == "link-to-folder") {
    listed.entry = rules::Entry::kLinkToFolder;
  }
  walk->listings[folder].names.push_back(listed);
}

// Walks a folder given, on the listings handed in since the last walk, its
// items after those of the walks before it; returns how many items the
// walks have found in all.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_walk(int id, const char* folder) {
  PageWalk* walk = walk_of(id);
  if (walk == nullptr) {
    return 0;
  }
  rules::WalkSystem system;
  system.list = [walk](const std::string& path) {
    const auto found = walk->listings.find(path);
    if (found == walk->listings.end()) {
      rules::Listing unread;
      unread.error = "not listed";
      return unread;
    }
    return found->second;
  };
  system.separator = '/';
  const std::vector<rules::Item> items = rules::walk(folder, system, walk->passed);
  walk->items.insert(walk->items.end(), items.begin(), items.end());
  // The next folder given hands in its own listings (two may share a name).
  walk->listings.clear();
  return static_cast<int>(walk->items.size());
}

// What the item of this index is, by name: "image", "unreadable" (a folder
// that could not be read) or "no-image" (a folder given that holds none);
// empty for no such item.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_walk_found(int id, int index) {
  const rules::Item* item = walk_item(id, index);
  if (item == nullptr) {
    return give(std::string());
  }
  switch (item->found) {
    case rules::Found::kImage:
      return give("image");
    case rules::Found::kUnreadable:
      return give("unreadable");
    case rules::Found::kNoImage:
      return give("no-image");
  }
  return give(std::string());
}

// The item's path: "trip/slot 1/save.img", or the folder's.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_walk_path(int id, int index) {
  const rules::Item* item = walk_item(id, index);
  return give(item == nullptr ? std::string() : item->path);
}

// The folders between the folder given and the image, its own name first,
// each ended with "/": "trip/slot 1/".
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_walk_below(int id, int index) {
  const rules::Item* item = walk_item(id, index);
  return give(item == nullptr ? std::string() : item->below);
}

// An unreadable folder's reason, as its listing gave it.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_walk_reason(int id, int index) {
  const rules::Item* item = walk_item(id, index);
  return give(item == nullptr ? std::string() : item->reason);
}

// The line after the summary that says what the walks passed over, or
// nothing.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_walk_passed_over_line(int id, int japanese) {
  const PageWalk* walk = walk_of(id);
  return give(walk == nullptr ? std::string()
                              : rules::passed_over_line(japanese != 0, walk->passed));
}

EMSCRIPTEN_KEEPALIVE void quiltavo_web_walk_free(int id) {
  g_walks.erase(id);
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_unreadable_folder_line(int japanese,
                                                                     const char* folder,
                                                                     const char* reason) {
  return give(rules::unreadable_folder_line(japanese != 0, folder, reason));
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_no_image_in_folder_line(int japanese,
                                                                      const char* folder) {
  return give(rules::no_image_in_folder_line(japanese != 0, folder));
}

// ---- One image's run, stepped by the page ---------------------------------
// The page starts an image's run, asks what it asks (quiltavo_web_ask_*),
// answers each question when it has the answer (what lies at the path, what
// stands at a folder's name among the results, the run of the tool in a
// worker), until the run has ended; then it reads the end (its outcome, how
// it ended and the folder) and frees the run. The rules' lines are the
// helpers' log, which the page does not show: it words each end itself
// (quiltavo_web_ending_* by name), from its own words and the lines here.

// found: "image", "unreadable" or "no-image", as quiltavo_web_walk_found
// gives it; below: the walk's, "" for a name given (all name, "/" and all);
// reason: an unreadable folder's. Returns the run's number.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_image_start(int position, int count, const char* found,
                                                  const char* path, const char* below,
                                                  const char* reason) {
  rules::ImageRun image;
  image.position = position;
  image.count = count;
  const std::string kind = found;
  image.item.found = rules::Found::kImage;
  if (kind == "unreadable") {
    image.item.found = rules::Found::kUnreadable;
  } else if (kind == "no-image") {
    image.item.found = rules::Found::kNoImage;
  }
  image.item.path = path;
  image.item.below = below;
  image.item.walked = !image.item.below.empty();
  image.item.reason = reason;
  image.where = portable_folders(image.item.below);
  image.tool = tool_text::kToolName;
  image.tool_path = tool_text::kToolName;
  image.separators = image.item.walked ? "/" : "";
  image.portable = true;
  ++g_last_image;
  rules::ImageSteps& steps = g_images[g_last_image] = rules::start_image(image);
  steps.said.clear();
  return g_last_image;
}

// What the run asks now, a rules::Ask as quiltavo_web_ask_* give it; for
// no such run, that it asks nothing.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_image_ask(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return static_cast<int>(steps == nullptr ? rules::Ask::kNothing : steps->ask);
}

// The folder to try now ("trip/slot 1/save (2)"), for the probe.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_image_probe_name(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return give(steps == nullptr ? std::string() : rules::folder_to_probe(*steps));
}

// kind: what lies at the path, a rules::Kind as quiltavo_web_kind_* give it.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_image_what_is(int id, int kind) {
  rules::ImageSteps* steps = image_of(id);
  rules::Kind value = rules::Kind::kFile;
  if (steps != nullptr && known_as(kind,
                                   {rules::Kind::kMissing, rules::Kind::kFolder, rules::Kind::kFile,
                                    rules::Kind::kUnreadable},
                                   value)) {
    rules::answer_what_is(*steps, value);
    steps->said.clear();
  }
}

// place: what stands at the folder tried, a rules::Place as
// quiltavo_web_place_* give it.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_image_probed(int id, int place) {
  rules::ImageSteps* steps = image_of(id);
  rules::Place value = rules::Place::kFailed;
  if (steps != nullptr &&
      known_as(place,
               {rules::Place::kMade, rules::Place::kFreeFolder, rules::Place::kRecordFolder,
                rules::Place::kFile, rules::Place::kFailed},
               value)) {
    rules::answer_probe(*steps, value, std::string());
    steps->said.clear();
  }
}

// The run of the tool: not started (no instance was made), stopped inside
// (a trap, a worker that failed), or ended with this exit status and its
// whole standard output.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_image_ran(int id, int started, int stopped, int status,
                                                 const char* out, int size) {
  rules::ImageSteps* steps = image_of(id);
  if (steps == nullptr) {
    return;
  }
  rules::Ran ran;
  ran.started = started != 0;
  ran.stopped = stopped != 0;
  ran.status = status;
  rules::judge(ran.judgement, out, static_cast<std::size_t>(size));
  rules::answer_run(*steps, ran);
  steps->said.clear();
}

// The folder is left as it is: a result keeps its folder's name until Clear.
EMSCRIPTEN_KEEPALIVE void quiltavo_web_image_removed(int id) {
  rules::ImageSteps* steps = image_of(id);
  if (steps != nullptr) {
    rules::answer_removed(*steps);
  }
}

// How the run ended, a rules::Ending as quiltavo_web_ending_* give it.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_image_ending(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return static_cast<int>(steps == nullptr ? rules::Ending::kGoingOn : steps->ending);
}

// What became of the image, a rules::Outcome as quiltavo_web_outcome_* give it.
EMSCRIPTEN_KEEPALIVE int quiltavo_web_image_outcome(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return static_cast<int>(steps == nullptr ? rules::Outcome::kFailed : steps->outcome);
}

// The folder found ("trip/slot 1/save (2)"), empty where none was.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_image_folder(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return give(steps == nullptr ? std::string() : steps->folder);
}

// The folder's first choice ("save"), for the line that says no name was free.
EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_image_base(int id) {
  const rules::ImageSteps* steps = image_of(id);
  return give(steps == nullptr ? std::string() : steps->base);
}

EMSCRIPTEN_KEEPALIVE void quiltavo_web_image_free(int id) {
  g_images.erase(id);
}

EMSCRIPTEN_KEEPALIVE const char* quiltavo_web_missing_line(int japanese, const char* image) {
  return give(rules::missing_line(japanese != 0, image));
}

// ---- The rules' numbers, by name --------------------------------------------
// The page reads each value that it passes to the rules or compares with
// theirs from these at its start, and writes none out itself: an enum
// reordered here is reordered for the page too.

EMSCRIPTEN_KEEPALIVE int quiltavo_web_place_made() {
  return static_cast<int>(rules::Place::kMade);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_place_free_folder() {
  return static_cast<int>(rules::Place::kFreeFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_place_record_folder() {
  return static_cast<int>(rules::Place::kRecordFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_place_file() {
  return static_cast<int>(rules::Place::kFile);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_place_failed() {
  return static_cast<int>(rules::Place::kFailed);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_search_found() {
  return static_cast<int>(rules::Search::kFound);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_search_failed() {
  return static_cast<int>(rules::Search::kFailed);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_search_no_free_name() {
  return static_cast<int>(rules::Search::kNoFreeName);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_verdict_unpacked() {
  return static_cast<int>(rules::Verdict::kUnpacked);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_verdict_unfinished() {
  return static_cast<int>(rules::Verdict::kUnfinished);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ask_what_is() {
  return static_cast<int>(rules::Ask::kWhatIs);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ask_probe() {
  return static_cast<int>(rules::Ask::kProbe);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ask_run() {
  return static_cast<int>(rules::Ask::kRun);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ask_remove_if_empty() {
  return static_cast<int>(rules::Ask::kRemoveIfEmpty);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ask_nothing() {
  return static_cast<int>(rules::Ask::kNothing);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_kind_missing() {
  return static_cast<int>(rules::Kind::kMissing);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_kind_folder() {
  return static_cast<int>(rules::Kind::kFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_kind_file() {
  return static_cast<int>(rules::Kind::kFile);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_kind_unreadable() {
  return static_cast<int>(rules::Kind::kUnreadable);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_outcome_unpacked() {
  return static_cast<int>(rules::Outcome::kUnpacked);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_outcome_failed() {
  return static_cast<int>(rules::Outcome::kFailed);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_outcome_skipped() {
  return static_cast<int>(rules::Outcome::kSkipped);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_unreadable_folder() {
  return static_cast<int>(rules::Ending::kUnreadableFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_no_image() {
  return static_cast<int>(rules::Ending::kNoImage);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_missing() {
  return static_cast<int>(rules::Ending::kMissing);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_is_folder() {
  return static_cast<int>(rules::Ending::kIsFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_unreadable() {
  return static_cast<int>(rules::Ending::kUnreadable);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_no_folder() {
  return static_cast<int>(rules::Ending::kNoFolder);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_no_free_name() {
  return static_cast<int>(rules::Ending::kNoFreeName);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_no_tool() {
  return static_cast<int>(rules::Ending::kNoTool);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_stopped() {
  return static_cast<int>(rules::Ending::kStopped);
}
EMSCRIPTEN_KEEPALIVE int quiltavo_web_ending_ran() {
  return static_cast<int>(rules::Ending::kRan);
}

}  // extern "C"
