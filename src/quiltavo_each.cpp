// quiltavo-each: unpacks each image given into a folder of its own, by
// running the quiltavo that lies beside it; the drop helper's rules on Linux.
//
// For each path, in order: the image "cards/save 1.img" is unpacked into
// "cards/save 1" (or under FOLDER with -C FOLDER; "save 1 (2)", ... where
// that name holds record files or is a file), with the tool's output, then
// one result line judged as quiltavo-checked judges a run. With -r a folder
// stands for the images of its tree. A summary follows. With -j N, N images
// are unpacked at once, their folders chosen and their lines written as one
// at a time would. The rules, the steps of an image and the lines are
// helper_rules.h's; this unit holds the command line and the order of work,
// and helper_posix.cpp the system's part.

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "helper_posix.h"
#include "helper_rules.h"
#include "tool_text.h"

namespace {

enum ExitStatus { kExitAllUnpacked = 0, kExitNotAll = 1, kExitBadCommandLine = 2 };

constexpr const char* kToolShownName = tool_text::kToolName;

using rules::Text;

const Text kHelp = {
    "Usage: quiltavo-each [-C FOLDER] [-r] [-j N] [--raw] [--] IMAGE...\n"
    "Unpacks each IMAGE with the quiltavo beside this program, into a folder of\n"
    "its own named after the image: \"cards/save 1.img\" into \"cards/save 1\".\n"
    "Where a folder of that name holds record files already, or a file has that\n"
    "name, the next free name is taken: \"save 1 (2)\" and on. Nothing is mixed,\n"
    "overwritten or deleted.\n"
    "\n"
    "  -C FOLDER  make each image's folder under FOLDER, not beside the image\n"
    "  -r, --recursive\n"
    "             take a FOLDER given as its images: the files of its tree, in\n"
    "             byte order of their names; hidden and system files, record\n"
    "             files and folders that hold them are passed over, links to\n"
    "             folders not followed. Each image is unpacked beside itself,\n"
    "             or under -C FOLDER at its path below the folder given\n"
    "  -j N       unpack N images at once (default: one for each processor\n"
    "             this program may use); the folders and the lines are the\n"
    "             same as one at a time\n"
    "  --raw      pass the tool's output on as its bytes (its messages in\n"
    "             Shift-JIS), not in the locale's encoding\n"
    "  --help     show this help and exit\n"
    "\n"
    "Exit status: 0 when every image was unpacked, 1 when any failed or was\n"
    "skipped or this output could not be written, 2 for a wrong command line\n"
    "(a -C FOLDER that is no folder among them).\n",
    "使い方: quiltavo-each [-C フォルダー] [-r] [-j N] [--raw] [--] イメージ...\n"
    "このプログラムと同じフォルダーにある quiltavo で、イメージを一つずつ、\n"
    "イメージの名前のフォルダーに展開します。「cards/save 1.img」は\n"
    "「cards/save 1」に展開されます。その名前のフォルダーにレコードファイルが\n"
    "既にあるとき、または同じ名前のファイルがあるときは、「save 1 (2)」から順に、\n"
    "空いている名前を使います。ほかの実行のレコードと混ぜたり、ファイルを上書き\n"
    "したり削除したりすることはありません。\n"
    "\n"
    "  -C フォルダー  イメージと同じフォルダーではなく、指定したフォルダーの中に\n"
    "                 展開先のフォルダーを作ります\n"
    "  -r, --recursive\n"
    "                 フォルダーを、その中のイメージとして扱います。中のすべての\n"
    "                 ファイルを名前のバイト順に展開します。隠しファイル、システム\n"
    "                 ファイル、レコードファイルとそれを含むフォルダーは対象外で、\n"
    "                 フォルダーへのリンクはたどりません。各イメージはそれ自身と\n"
    "                 同じ場所に、-C があればそのフォルダーの下の同じ相対パスに\n"
    "                 展開します\n"
    "  -j N           N 個のイメージを同時に展開します（省略時: このプログラムが\n"
    "                 使えるプロセッサーの数）。フォルダーと出力は一つずつ展開した\n"
    "                 ときと同じです\n"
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
const Text kNoJobs = {"quiltavo-each: -j needs a number of images at once, 1 or more: %1\n",
                      "quiltavo-each: -j には同時に展開するイメージの数（1 以上）を"
                      "指定してください: %1\n"};
// The most images at once that -j takes.
constexpr long kMaxJobs = 4096;
const Text kTooManyJobs = {"quiltavo-each: -j takes 1 to 4096 images at once: %1\n",
                           "quiltavo-each: -j で同時に展開できるイメージの数は 1〜4096 です: %1\n"};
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

// ---- The command line -------------------------------------------------------

struct Options {
  std::string under;  // -C FOLDER; empty: beside each image
  bool recursive = false;
  int jobs = 0;  // -j N; 0: one for each processor the process may use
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
    } else if (arg == "-r" || arg == "--recursive") {
      options.recursive = true;
    } else if (arg.compare(0, 2, "-j") == 0) {
      // -jN, or -j N.
      const char* number = argv[k] + 2;
      if (arg.size() == 2) {
        number = k + 1 < argc ? argv[++k] : "";
      }
      char* end = nullptr;
      errno = 0;
      const long jobs = std::strtol(number, &end, 10);
      const bool whole = end != number && *end == '\0';
      // A number past long's range (ERANGE) is past the bound too.
      if (whole && jobs > 0 && (jobs > kMaxJobs || errno != 0)) {
        return wrong_command_line(kTooManyJobs, number);
      }
      if (!whole || errno != 0 || jobs < 1) {
        return wrong_command_line(kNoJobs, number);
      }
      options.jobs = static_cast<int>(jobs);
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

// ---- The folders ------------------------------------------------------------

// A folder's path ended with its "/", where it is not empty: where names are
// tried.
std::string with_slash(const std::string& folder) {
  return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

// The folder where names are tried, as the lines show it: "." for the
// current one.
std::string shown_folder(const std::string& where) {
  std::string folder = where.empty() ? std::string(".") : where;
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return folder;
}

// Where an item's folder names are tried: beside the image, or under -C at
// the image's path below the folder given.
std::string where_for(const Options& options, const rules::Item& item) {
  if (!options.under.empty()) {
    return with_slash(options.under) + item.below;
  }
  const std::size_t slash = item.path.find_last_of('/');
  return slash == std::string::npos ? std::string() : item.path.substr(0, slash + 1);
}

// The paths given, each folder among them walked with -r.
std::vector<rules::Item> items_of(const Options& options, rules::PassedOver& passed, bool& walked) {
  rules::WalkSystem system;
  system.list = helper::list_folder;
  std::vector<rules::Item> items;
  for (const std::string& path : options.images) {
    if (options.recursive && !path.empty() && helper::what_is(path) == rules::Kind::kFolder) {
      const std::vector<rules::Item> found = rules::walk(path, system, passed);
      items.insert(items.end(), found.begin(), found.end());
      walked = true;
    } else {
      rules::Item item;
      item.path = path;
      items.push_back(item);
    }
  }
  return items;
}

// ---- Each image, N at once --------------------------------------------------

// One item's work: its lines and the tool's output, written as one block
// once the items before it are written.
struct Job {
  rules::Item item;
  std::string out;
  std::string err;
  rules::Outcome outcome = rules::Outcome::kFailed;
  bool done = false;
};

// A folder that an item's run is writing in, until the item is done.
struct Busy {
  std::size_t item;
  // Read in Work's look-ups, which cppcheck 2.17 does not follow into lambdas.
  // cppcheck-suppress unusedStructMember
  helper::FolderId id;
};

// The items and the order they are worked in. Each item looks at the file
// system (what lies at its path, the names of its folder) only once the
// items before it have chosen their folders, in the order given; where it
// meets a folder that an earlier item's run is still writing in (two
// images that want one name, a path through such a folder) it waits for
// that item to be done, and so sees what one at a time would have shown.
struct Work {
  const Options& options;
  const helper::Tool& tool;
  std::vector<Job> jobs;
  std::mutex lock;
  std::condition_variable changed;
  std::size_t choosing = 0;  // the item whose turn it is to choose its folder
  std::size_t next = 0;      // the next item to be taken up
  std::size_t written = 0;   // the items written so far
  std::size_t ahead = 1;     // how many items may be taken up past the last written
  std::vector<Busy> busy;

  // Waits, with the lock held, until no earlier item's run writes in the
  // folder that path reaches.
  void wait_while_busy(std::unique_lock<std::mutex>& held, const std::string& path) {
    for (;;) {
      helper::FolderId id;
      const bool folder = !busy.empty() && helper::folder_id(path, id);
      if (!folder ||
          std::none_of(busy.begin(), busy.end(), [&id](const Busy& b) { return b.id == id; })) {
        return;
      }
      changed.wait(held);
    }
  }

  // The same for each folder that the path goes through, and the path.
  void wait_for_path(std::unique_lock<std::mutex>& held, const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      wait_while_busy(held, path.substr(0, slash));
    }
    wait_while_busy(held, path);
  }

  void take(std::size_t index) {
    Job& job = jobs[index];
    std::unique_lock<std::mutex> held(lock);
    changed.wait(held, [&] { return choosing == index; });
    bool chosen = false;
    const auto choice_made = [&] {
      if (!chosen) {
        chosen = true;
        ++choosing;
        changed.notify_all();
      }
    };
    rules::ImageSystem system;
    system.what_is = [&](const std::string& path) {
      wait_for_path(held, path);
      return helper::what_is(path);
    };
    int error = 0;
    bool folders_made = false;
    system.probe = [&](const std::string& folder) {
      wait_for_path(held, folder);
      if (!folders_made && !job.item.below.empty() && !options.under.empty()) {
        // The folders between -C's and the image's, as the tree has them.
        folders_made = true;
        helper::make_folders(folder.substr(0, folder.find_last_of('/')));
      }
      return helper::try_folder(folder, error);
    };
    system.probe_error = [&] { return std::string(std::strerror(error)); };
    system.run = [&](const std::string& image, const std::string& folder) {
      helper::FolderId id;
      if (helper::folder_id(folder, id)) {
        busy.push_back({index, id});
      }
      choice_made();
      held.unlock();
      helper::Run run{tool.path, {helper::absolute(image)}, folder, !options.raw, &job.out,
                      &job.err};
      const helper::Ran ran = helper::run_tool(g_locale, run);
      held.lock();
      rules::Ran result;
      result.started = ran.started;
      result.error = tool.path.empty() ? tool.error : ran.error;
      result.status = ran.status;
      result.judgement = ran.judgement;
      return result;
    };
    system.remove_if_empty = helper::remove_empty_folder;
    system.say = [&job](const std::string& line, const std::vector<std::string>& names) {
      job.out += helper::said(g_locale, line, names);
    };
    rules::ImageRun image;
    image.japanese = g_locale.japanese;
    image.position = static_cast<int>(index) + 1;
    image.count = static_cast<int>(jobs.size());
    image.item = job.item;
    image.where = where_for(options, job.item);
    image.shown_where = shown_folder(image.where);
    image.tool = kToolShownName;
    image.tool_path = tool.path.empty() ? kToolShownName : tool.path;
    image.walk_hint = !options.recursive;
    job.outcome = rules::run_image(image, system);
    choice_made();
    busy.erase(std::remove_if(busy.begin(), busy.end(),
                              [index](const Busy& b) { return b.item == index; }),
               busy.end());
    job.done = true;
    changed.notify_all();
  }

  // A worker: takes up the next item while there is one, never too far
  // ahead of the output.
  void work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [&] { return next >= jobs.size() || next < written + ahead; });
        if (next >= jobs.size()) {
          return;
        }
        index = next++;
      }
      take(index);
    }
  }

  // Writes each item's block in the order given, once it is done.
  void write_in_order(std::size_t index) {
    Job& job = jobs[index];
    {
      std::unique_lock<std::mutex> held(lock);
      changed.wait(held, [&job] { return job.done; });
    }
    helper::write_block(stdout, job.out);
    if (!job.err.empty()) {
      helper::write_block(stderr, job.err);
    }
    std::string().swap(job.out);
    std::string().swap(job.err);
    const std::lock_guard<std::mutex> held(lock);
    ++written;
    changed.notify_all();
  }
};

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
  const int unusable = options.under.empty() ? 0 : helper::folder_error(options.under);
  if (unusable != 0) {
    // The system's reason is in the locale's encoding already.
    helper::say(g_locale, stderr, in_language(kNoUsableFolder),
                {options.under, std::strerror(unusable)});
    return kExitBadCommandLine;
  }
  const helper::Tool tool = helper::tool_beside_program();
  rules::PassedOver passed;
  bool walked = false;
  Work work{options, tool, {}, {}, {}, 0, 0, 0, 1, {}};
  for (rules::Item& item : items_of(options, passed, walked)) {
    work.jobs.push_back({std::move(item), "", "", rules::Outcome::kFailed, false});
  }
  const std::size_t count = work.jobs.size();
  const std::size_t jobs = std::min<std::size_t>(
      count,
      static_cast<std::size_t>(options.jobs > 0 ? options.jobs : helper::usable_processors()));
  work.ahead = 4 * jobs;
  // Where no thread can be had, one image after the other, as -j 1.
  helper::Threads workers{[&work] { work.work(); }, {}};
  if (jobs <= 1 || helper::start_threads(workers, jobs) == 0) {
    for (std::size_t k = 0; k < count; ++k) {
      work.take(k);
      work.write_in_order(k);
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      work.write_in_order(k);
    }
    helper::join_threads(workers);
  }
  int unpacked = 0;
  int skipped = 0;
  for (const Job& job : work.jobs) {
    unpacked += job.outcome == rules::Outcome::kUnpacked ? 1 : 0;
    skipped += job.outcome == rules::Outcome::kSkipped ? 1 : 0;
  }
  const int total = static_cast<int>(count);
  std::string end = rules::summary(g_locale.japanese, total, unpacked, skipped);
  if (walked) {
    end += rules::passed_over_line(g_locale.japanese, passed);
  }
  helper::write_block(stdout, helper::said(g_locale, end));
  const bool written = helper::finish_output(g_locale, kOutputLost);
  helper::close_locale(g_locale);
  return unpacked == total && written ? kExitAllUnpacked : kExitNotAll;
}

}  // namespace

int main(int argc, char** argv) {
  return run_helper(argc, argv);
}
