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

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    "skipped, 2 for a wrong command line.\n",
    "使い方: quiltavo-each [-C フォルダー] [--raw] [--] イメージ...\n"
    "このプログラムと同じフォルダーにある quiltavo で、イメージを 1 つずつ、\n"
    "イメージの名前のフォルダーに展開します。「cards/save 1.img」は\n"
    "「cards/save 1」に展開されます。その名前のフォルダーにレコードファイルが\n"
    "すでにあるとき、または同じ名前のファイルがあるときは、空いている次の名前\n"
    "「save 1 (2)」以降を使います。\n"
    "ファイルを混ぜたり、上書きしたり、削除したりすることはありません。\n"
    "\n"
    "  -C フォルダー  イメージと同じフォルダーではなく、指定したフォルダーの中に\n"
    "                 展開先のフォルダーを作ります\n"
    "  --raw          quiltavo の出力をバイトのまま（メッセージは Shift-JIS）で\n"
    "                 出力します\n"
    "  --help         このヘルプを表示して終了します\n"
    "\n"
    "終了ステータス: すべてのイメージを展開したときは 0、失敗またはスキップが\n"
    "あったときは 1、コマンドラインが誤っているときは 2 です。\n"};
const Text kNoImage = {"quiltavo-each: no image given\n",
                       "quiltavo-each: イメージが指定されていません\n"};
const Text kUnknownOption = {"quiltavo-each: unknown option: %s\n",
                             "quiltavo-each: 不明なオプションです: %s\n"};
const Text kNoFolderGiven = {"quiltavo-each: -C needs a folder\n",
                             "quiltavo-each: -C にはフォルダーを指定してください\n"};
const Text kTryHelp = {"Try 'quiltavo-each --help' for more information.\n",
                       "詳しくは「quiltavo-each --help」を参照してください。\n"};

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
  std::string line = in_language(text);
  const std::size_t slot = line.find("%s");
  if (slot != std::string::npos) {
    line.replace(slot, 2, first());
  }
  helper::say(g_locale, stderr, line + in_language(kTryHelp), {arg});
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

struct Folder {
  std::string path;  // as the lines show it, and as the tool's current folder
  bool made = false;
  int attempt = 0;
  rules::Taken why = rules::Taken::kHoldsRecords;  // why the first name was not taken
};

// The folder to unpack into: the first of "BASE", "BASE (2)", ... that is
// free (and then made) or a folder without record files. An empty path, with
// the reason said, where none can be had.
Folder choose_folder(const std::string& image, const std::string& where, const std::string& base) {
  Folder folder;
  for (int attempt = 1; attempt <= rules::kMaxFolderTries; ++attempt) {
    const std::string path = joined(where, rules::folder_candidate(base, attempt));
    if (mkdir(path.c_str(), 0777) == 0) {
      folder.path = path;
      folder.made = true;
      folder.attempt = attempt;
      return folder;
    }
    if (errno != EEXIST) {
      // The system's reason is in the locale's encoding already.
      say(rules::no_folder_line(g_locale.japanese, first(), second()),
          {image, std::strerror(errno)});
      return folder;
    }
    struct stat st = {};
    const bool is_folder = stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (is_folder && !holds_record_files(path)) {
      folder.path = path;
      folder.attempt = attempt;
      return folder;
    }
    if (attempt == 1) {
      folder.why = is_folder ? rules::Taken::kHoldsRecords : rules::Taken::kIsFile;
    }
  }
  say(rules::no_free_name_line(g_locale.japanese, first(), second()), {image, base});
  return folder;
}

// ---- Each image -------------------------------------------------------------

enum class Outcome { kUnpacked, kFailed, kSkipped };

// The image's path as the tool is given it: absolute, so that no name is
// taken for an option, and the same from the tool's own folder.
std::string absolute(const std::string& image) {
  if (image[0] == '/') {
    return image;
  }
  std::string here(256, '\0');
  while (getcwd(here.data(), here.size()) == nullptr) {
    if (errno != ERANGE) {
      return image;
    }
    here.resize(here.size() * 2);
  }
  here.resize(std::strlen(here.c_str()));
  return joined(here, image);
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
  const Folder folder = choose_folder(image, where, base);
  if (folder.path.empty()) {
    return Outcome::kFailed;
  }
  say(folder.attempt == 1
          ? rules::folder_line(g_locale.japanese, first())
          : rules::folder_taken_line(g_locale.japanese, first(), second(), folder.why),
      {folder.path, base});
  const helper::Ran ran =
      helper::run_tool(g_locale, {tool.path, {absolute(image)}, folder.path, !options.raw});
  bool good = false;
  if (!ran.started) {
    say(rules::no_tool_line(g_locale.japanese, first(), second()),
        {tool.path.empty() ? kToolShownName : tool.path,
         tool.path.empty() ? tool.error : ran.error});
  } else {
    if (!ran.judgement.line.empty()) {
      // The tool's last line was left unfinished; the result is a line of
      // its own.
      say("\n");
    }
    const rules::Verdict verdict = rules::verdict(ran.judgement, ran.status);
    good = verdict == rules::Verdict::kUnpacked;
    say(rules::result_line(g_locale.japanese, ran.judgement, verdict, ran.status, first(), second(),
                           kToolShownName),
        {image, folder.path});
  }
  if (folder.made) {
    // A folder that the run left empty goes again; one that holds anything
    // stays, and nothing in it is removed.
    rmdir(folder.path.c_str());
  }
  return good ? Outcome::kUnpacked : Outcome::kFailed;
}

int run_helper(int argc, char** argv) {
  g_locale = helper::open_locale();
  Options options;
  const int early = parse_arguments(argc, argv, options);
  if (options.help) {
    say(in_language(kHelp));
    return kExitAllUnpacked;
  }
  if (early >= 0) {
    return early;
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
  helper::close_locale(g_locale);
  return unpacked == count ? kExitAllUnpacked : kExitNotAll;
}

}  // namespace

int main(int argc, char** argv) {
  return run_helper(argc, argv);
}
