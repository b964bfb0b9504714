// quiltavo-each: unpacks each image given into a folder of its own, by
// running the quiltavo that lies beside it; the drop helper's rules on Linux.
//
// For each path, in order: the image "cards/save 1.img" is unpacked into
// "cards/save 1" (or under FOLDER with -C FOLDER; "save 1 (2)", ... where
// that name holds record files or is a file), with the tool's output shown
// as it comes, then one result line judged as quiltavo-checked judges a run.
// A summary follows. The rules and the lines are helper_rules.h's; this
// unit holds the command line, the folders and the order of the run.

#include <sys/stat.h>
#include <sys/types.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "helper_posix.h"
#include "helper_rules.h"

namespace {

enum ExitStatus { kExitAllUnpacked = 0, kExitNotAll = 1, kExitBadCommandLine = 2 };

constexpr const char kToolShownName[] = "quiltavo";

using rules::Text;

const Text kHelp = {
    "Usage: quiltavo-each [-C FOLDER] [--raw] [--] IMAGE...\n"
    "Unpacks each IMAGE with the quiltavo beside this program, into a folder of\n"
    "its own named after the image: \"cards/save 1.img\" into \"cards/save 1\".\n"
    "Where a folder of that name holds record files already, or a file has that\n"
    "name, the next free name is taken: \"save 1 (2)\" and on. Nothing is mixed,\n"
    "overwritten or deleted.\n"
    "\n"
    "  -C FOLDER  make each image's folder under FOLDER, not beside the image\n"
    "  --raw      pass the tool's output on as its bytes (its messages in\n"
    "             Shift-JIS), not in the locale's encoding\n"
    "  --help     show this help and exit\n"
    "\n"
    "Exit status: 0 when every image was unpacked, 1 when any failed or was\n"
    "skipped or this output could not be written, 2 for a wrong command line\n"
    "(a -C FOLDER that is no folder among them).\n",
    "使い方: quiltavo-each [-C フォルダー] [--raw] [--] イメージ...\n"
    "このプログラムと同じフォルダーにある quiltavo で、イメージを一つずつ、\n"
    "イメージの名前のフォルダーに展開します。「cards/save 1.img」は\n"
    "「cards/save 1」に展開されます。その名前のフォルダーにレコードファイルが\n"
    "既にあるとき、または同じ名前のファイルがあるときは、「save 1 (2)」から順に、\n"
    "空いている名前を使います。ほかの実行のレコードと混ぜたり、ファイルを上書き\n"
    "したり削除したりすることはありません。\n"
    "\n"
    "  -C フォルダー  イメージと同じフォルダーではなく、指定したフォルダーの中に\n"
    "                 展開先のフォルダーを作ります\n"
    "  --raw          quiltavo の出力を変換せずバイトのまま（メッセージは\n"
    "                 Shift-JIS のまま）出力します\n"
    "  --help         このヘルプを表示して終了します\n"
    "\n"
    "終了ステータス: すべてのイメージを展開したときは 0、失敗またはスキップが\n"
    "あったとき、またはこの出力を書き込めなかったときは 1、コマンドラインが\n"
    "誤っているとき（-C に指定したフォルダーが存在しないときや、フォルダーで\n"
    "ないときを含む）は 2 です。\n"};
const Text kNoImage = {"quiltavo-each: no image given\n",
                       "quiltavo-each: イメージが指定されていません\n"};
const Text kUnknownOption = {"quiltavo-each: unknown option: %1\n",
                             "quiltavo-each: 不明なオプションです: %1\n"};
const Text kNoFolderGiven = {"quiltavo-each: -C needs a folder\n",
                             "quiltavo-each: -C にはフォルダーを指定してください\n"};
const Text kTryHelp = {"Try 'quiltavo-each --help' for more information.\n",
                       "詳しくは「quiltavo-each --help」を実行してください。\n"};
const Text kNoUsableFolder = {"quiltavo-each: -C: cannot use the folder %1: %2\n",
                              "quiltavo-each: -C: フォルダー %1 を使えません: %2\n"};
const Text kOutputLost = {"quiltavo-each: the output could not be written: %1\n",
                          "quiltavo-each: 出力を書き込めませんでした: %1\n"};

helper::Locale g_locale;

const char* in_language(const Text& text) {
  return rules::in(g_locale.japanese, text);
}

// One of the helper's lines, made with helper::name_slot(n) for the n-th
// of the names, which are written as given.
void say(const std::string& line, const std::vector<std::string>& names = {}) {
  helper::say(g_locale, stdout, line, names);
}

// The slots of the first and second name.
const std::string& first() {
  static const std::string slot = helper::name_slot(0);
  return slot;
}
const std::string& second() {
  static const std::string slot = helper::name_slot(1);
  return slot;
}

// ---- The command line -------------------------------------------------------

struct Options {
  std::string under;  // -C FOLDER; empty: beside each image
  bool raw = false;
  bool help = false;
  std::vector<std::string> images;
};

// A wrong command line, said on standard error with how to get help.
int wrong_command_line(const Text& text, const char* arg) {
  helper::say(g_locale, stderr, std::string(in_language(text)) + in_language(kTryHelp), {arg});
  return kExitBadCommandLine;
}

// Options come before the images; "--" ends them, so that an image's name
// may begin with "-". Returns an exit status where the run ends here.
int parse_arguments(int argc, char** argv, Options& options) {
  int k = 1;
  for (; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--") {
      ++k;
      break;
    }
    if (arg == "--help") {
      options.help = true;
      return kExitAllUnpacked;
    }
    if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "-C") {
      if (k + 1 >= argc || argv[k + 1][0] == '\0') {
        return wrong_command_line(kNoFolderGiven, "");
      }
      options.under = argv[++k];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return wrong_command_line(kUnknownOption, argv[k]);
    } else {
      break;
    }
  }
  options.images.assign(argv + k, argv + argc);
  if (options.images.empty()) {
    return wrong_command_line(kNoImage, "");
  }
  return -1;
}

// ---- The folder -------------------------------------------------------------

// A path in a folder as the user gave it: "name", "cards/name", "./name".
std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool holds_record_files(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return false;
  }
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    if (rules::is_record_file_name(entry->d_name)) {
      any = true;
      break;
    }
  }
  closedir(dir);
  return any;
}

// How the names tried for an image's folder stand in the file system: each
// tried by making it, as the shared search asks (rules::choose_folder).
// error keeps the system's reason where it refused.
struct Probe {
  const std::string& where;
  int error = 0;

  rules::Place operator()(const std::string& name) {
    const std::string path = joined(where, name);
    if (mkdir(path.c_str(), 0777) == 0) {
      return rules::Place::kMade;
    }
    if (errno != EEXIST) {
      error = errno;
      return rules::Place::kFailed;
    }
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return rules::Place::kFile;
    }
    return holds_record_files(path) ? rules::Place::kRecordFolder : rules::Place::kFreeFolder;
  }
};

// The folder where names are tried, as the lines show it: "." for the
// current one.
std::string shown_folder(const std::string& where) {
  std::string folder = where.empty() ? std::string(".") : where;
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

// Why a path is no folder to unpack under: the system's reason, ENOTDIR
// for something else of that name, 0 for a folder.
int folder_error(const std::string& path) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) {
    return errno;
  }
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// ---- Each image -------------------------------------------------------------

enum class Outcome { kUnpacked, kFailed, kSkipped };

// The image's path as the tool is given it: absolute, so that no name is
// taken for an option, and the same from the tool's own folder; and
// lexically normal, as the tool's messages show it: no "." and no empty
// part ("//"). A ".." goes with the part before it only where that part is
// a folder, not a symbolic link (through a link, "link/.." is the link
// target's parent, which the path does not name); elsewhere it stays.
std::string absolute(const std::string& image) {
  std::string path = image;
  if (image[0] != '/') {
    std::string here(256, '\0');
    while (getcwd(here.data(), here.size()) == nullptr) {
      if (errno != ERANGE) {
        return image;
      }
      here.resize(here.size() * 2);
    }
    here.resize(std::strlen(here.c_str()));
    path = joined(here, image);
  }
  std::vector<std::string> parts;
  std::string normal;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    struct stat st = {};
    if (part == ".." && !parts.empty() && parts.back() != ".." && lstat(normal.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      parts.pop_back();
      normal.resize(normal.find_last_of('/'));
      continue;
    }
    parts.push_back(part);
    normal += "/" + part;
  }
  return normal.empty() ? std::string("/") : normal;
}

Outcome take(const Options& options, const helper::Tool& tool, const std::string& image, int number,
             int count) {
  say(rules::image_line(g_locale.japanese, number, count, first()), {image});
  struct stat st = {};
  if (image.empty() || stat(image.c_str(), &st) != 0) {
    say(rules::missing_line(g_locale.japanese, first()), {image});
    return Outcome::kSkipped;
  }
  if (S_ISDIR(st.st_mode)) {
    say(rules::is_folder_line(g_locale.japanese, first()), {image});
    return Outcome::kSkipped;
  }
  const std::size_t slash = image.find_last_of('/');
  const std::string name = slash == std::string::npos ? image : image.substr(slash + 1);
  std::string where = options.under;
  if (where.empty() && slash != std::string::npos) {
    where = image.substr(0, slash + 1);
  }
  const std::string base = rules::folder_name(name);
  Probe probe{where};
  const rules::FolderSearch search = rules::choose_folder(base, std::ref(probe));
  if (search.state == rules::Search::kFailed) {
    // The system's reason is in the locale's encoding already.
    say(rules::no_folder_line(g_locale.japanese, first(), second()),
        {image, std::strerror(probe.error)});
    return Outcome::kFailed;
  }
  if (search.state != rules::Search::kFound) {
    say(rules::no_free_name_line(g_locale.japanese, first(), second(), helper::name_slot(2)),
        {image, shown_folder(where), base});
    return Outcome::kFailed;
  }
  const std::string folder = joined(where, rules::folder_to_try(search));
  say(search.passed_over
          ? rules::folder_taken_line(g_locale.japanese, first(), second(), search.why)
          : rules::folder_line(g_locale.japanese, first()),
      {folder, base});
  const helper::Ran ran =
      helper::run_tool(g_locale, {tool.path, {absolute(image)}, folder, !options.raw});
  bool good = false;
  if (!ran.started) {
    say(rules::no_tool_line(g_locale.japanese, first(), second()),
        {tool.path.empty() ? kToolShownName : tool.path,
         tool.path.empty() ? tool.error : ran.error});
  } else {
    const rules::Verdict verdict = rules::verdict(ran.judgement, ran.status);
    good = verdict == rules::Verdict::kUnpacked;
    say(rules::after_unfinished_line(ran.judgement) +
            rules::result_line(g_locale.japanese, ran.judgement, verdict, ran.status, first(),
                               second(), kToolShownName),
        {image, folder});
  }
  if (search.made) {
    // A folder that the run left empty goes again; one that holds anything
    // stays, and nothing in it is removed.
    rmdir(folder.c_str());
  }
  return good ? Outcome::kUnpacked : Outcome::kFailed;
}

int run_helper(int argc, char** argv) {
  g_locale = helper::open_locale();
  Options options;
  const int early = parse_arguments(argc, argv, options);
  if (options.help) {
    say(in_language(kHelp));
    return helper::finish_output(g_locale, kOutputLost) ? kExitAllUnpacked : kExitNotAll;
  }
  if (early >= 0) {
    return early;
  }
  // A -C FOLDER that is no folder is a wrong command line, said once,
  // before any image is tried.
  const int unusable = options.under.empty() ? 0 : folder_error(options.under);
  if (unusable != 0) {
    // The system's reason is in the locale's encoding already.
    helper::say(g_locale, stderr, in_language(kNoUsableFolder),
                {options.under, std::strerror(unusable)});
    return kExitBadCommandLine;
  }
  const helper::Tool tool = helper::tool_beside_program();
  const int count = static_cast<int>(options.images.size());
  int unpacked = 0;
  int skipped = 0;
  for (int k = 0; k < count; ++k) {
    if (k > 0) {
      say("\n");
    }
    const Outcome outcome =
        take(options, tool, options.images[static_cast<std::size_t>(k)], k + 1, count);
    unpacked += outcome == Outcome::kUnpacked ? 1 : 0;
    skipped += outcome == Outcome::kSkipped ? 1 : 0;
  }
  say(rules::summary(g_locale.japanese, count, unpacked, skipped));
  const bool written = helper::finish_output(g_locale, kOutputLost);
  helper::close_locale(g_locale);
  return unpacked == count && written ? kExitAllUnpacked : kExitNotAll;
}

}  // namespace

int main(int argc, char** argv) {
  return run_helper(argc, argv);
}
