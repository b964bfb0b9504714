// quiltavo-checked: one run of the quiltavo beside it, in the current
// folder, with the arguments exactly as given, judged as the Windows script
// quiltavo-checked.cmd judges it: the tool's exit status 0, no location
// line, "done" last, and no record file here that the run did not announce.
// The tool's output passes on unchanged, so that a script still sees its
// bytes; with --utf8 it is shown as text in the locale's encoding instead.

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "helper_posix.h"
#include "helper_rules.h"
#include "layout.h"
#include "tool_text.h"

namespace {

enum ExitStatus { kExitGoodRun = 0, kExitBadRun = 1, kExitBadCommandLine = 2 };

constexpr int kRecordFiles = layout::kMaxRecords;  // EX00.KMV to EX62.KMV

using rules::Text;

const Text kHelp = {
    "Usage: quiltavo-checked [--utf8] [--] [ARGUMENTS...]\n"
    "Runs the quiltavo beside this program once, in the current folder, with\n"
    "ARGUMENTS exactly as given, and passes its output on unchanged. The exit\n"
    "status is 0 only for a good run: the tool's exit status 0, no location\n"
    "line (\"quiltavo:NNN\"), \"done\" as the last line, and no record file\n"
    "EX00.KMV to EX62.KMV here that this run did not announce; each such file\n"
    "is named on standard error.\n"
    "\n"
    "  --utf8  show the tool's output in the locale's encoding (UTF-8 on a\n"
    "          usual system), its Shift-JIS messages as text\n"
    "  --help  show this help and exit\n"
    "\n"
    "Exit status: 0 for a good run, 1 for any other or where this output could\n"
    "not be written, 2 for a wrong command line.\n",
    "使い方: quiltavo-checked [--utf8] [--] [引数...]\n"
    "このプログラムと同じフォルダーにある quiltavo を、作業フォルダーで、\n"
    "引数をそのまま渡して 1 回実行し、その出力を変えずにそのまま表示します。\n"
    "終了ステータスが 0 になるのは、次の条件をすべて満たすときだけです:\n"
    "quiltavo の終了ステータスが 0、位置行（「quiltavo:NNN」）がない、最後の行が\n"
    "done、この実行が報告していないレコードファイル（EX00.KMV〜EX62.KMV）が作業\n"
    "フォルダーにない。そのようなファイルは標準エラー出力に名前を示します。\n"
    "\n"
    "  --utf8  quiltavo の出力をロケールの文字コード（通常のシステムでは\n"
    "          UTF-8）で表示します（Shift-JIS のメッセージも読める文字に変換します）\n"
    "  --help  このヘルプを表示して終了します\n"
    "\n"
    "終了ステータス: 正常な実行では 0、それ以外の実行またはこの出力を書き込め\n"
    "なかったときは 1、コマンドラインが誤っているときは 2 です。\n"};
const Text kUnknownOption = {"quiltavo-checked: unknown option: %1\n",
                             "quiltavo-checked: 不明なオプションです: %1\n"};
const Text kTryHelp = {
    "Try 'quiltavo-checked --help' for more information; after \"--\" every\n"
    "argument goes to quiltavo.\n",
    "詳しくは「quiltavo-checked --help」を参照してください。「--」の後の引数は\n"
    "すべて quiltavo に渡されます。\n"};
// A record file left from another run; in English as the Windows script
// words it.
const Text kStrayRecord = {"quiltavo-checked: %1 is not from this run\n",
                           "quiltavo-checked: %1 はこの実行で書き出されたものではありません\n"};
const Text kOutputLost = {"quiltavo-checked: the output could not be written: %1\n",
                          "quiltavo-checked: 出力を書き込めませんでした: %1\n"};

helper::Locale g_locale;

const char* in_language(const Text& text) {
  return rules::in(g_locale.japanese, text);
}

struct Options {
  bool utf8 = false;
  bool help = false;
  std::vector<std::string> args;
};

// The helper's own options come first; the first argument that is none of
// them, or the one after "--", begins the tool's. Any other "--word" there
// is a mistake, not an argument for the tool, which has no such option.
// Returns an exit status where the run ends here.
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
      return kExitGoodRun;
    }
    if (arg == "--utf8") {
      options.utf8 = true;
    } else if (arg.rfind("--", 0) == 0) {
      helper::say(g_locale, stderr,
                  std::string(in_language(kUnknownOption)) + in_language(kTryHelp), {arg});
      return kExitBadCommandLine;
    } else {
      break;
    }
  }
  options.args.assign(argv + k, argv + argc);
  return -1;
}

// Names each record file here that the run did not announce; true where
// there is none. A folder of a record file's name is no record file.
bool only_announced_records(const rules::Judgement& judgement) {
  bool none = true;
  for (int index = 0; index < kRecordFiles; ++index) {
    const std::string name = rules::record_file_name(index);
    struct stat st = {};
    if (stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || rules::announced(judgement, index)) {
      continue;
    }
    helper::say(g_locale, stderr, in_language(kStrayRecord), {name});
    none = false;
  }
  return none;
}

int run_helper(int argc, char** argv) {
  g_locale = helper::open_locale();
  Options options;
  const int early = parse_arguments(argc, argv, options);
  if (options.help) {
    helper::say(g_locale, stdout, in_language(kHelp));
    return helper::finish_output(g_locale, kOutputLost) ? kExitGoodRun : kExitBadRun;
  }
  if (early >= 0) {
    return early;
  }
  const helper::Tool tool = helper::tool_beside_program();
  const helper::Ran ran = helper::run_tool(g_locale, {tool.path, options.args, "", options.utf8});
  if (!ran.started) {
    // The system's reason is in the locale's encoding already.
    helper::say(g_locale, stderr,
                rules::no_tool_line(g_locale.japanese, helper::name_slot(0), helper::name_slot(1)),
                {tool.path.empty() ? std::string(tool_text::kToolName) : tool.path,
                 tool.path.empty() ? tool.error : ran.error});
    helper::finish_output(g_locale, kOutputLost);
    return kExitBadRun;
  }
  const bool good = rules::verdict(ran.judgement, ran.status) == rules::Verdict::kUnpacked;
  // Every stray record file is named, whatever else the run did.
  const bool clean = only_announced_records(ran.judgement);
  const bool written = helper::finish_output(g_locale, kOutputLost);
  helper::close_locale(g_locale);
  return good && clean && written ? kExitGoodRun : kExitBadRun;
}

}  // namespace

int main(int argc, char** argv) {
  return run_helper(argc, argv);
}
