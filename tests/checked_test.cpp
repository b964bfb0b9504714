// quiltavo-checked, as a black box: one run of the quiltavo beside it, in
// the current folder, its output passed on byte for byte (or as text in the
// locale's encoding with --utf8), and the run judged by the rule of
// quiltavo-checked.cmd; record files that the run did not announce named on
// standard error; its own command line and help.

#include <gtest/gtest.h>

#include "helper_test_support.h"

namespace {

using namespace format;
using namespace helper_test;

const std::string& checked_path() {
  static const std::string path =
      helper_path("QUILTAVO_CHECKED_TOOL", QUILTAVO_CHECKED_TOOL_DEFAULT);
  return path;
}

Outcome checked(const Language& l, const Sandbox& box, const std::vector<std::string>& args) {
  return run_helper(box, checked_path(), args, locale_settings(l));
}

// A record file left from another run, named in the locale's language.
std::string stray_line(const Language& l, const std::string& record) {
  return "quiltavo-checked: " + record +
         (l.japanese ? " はこの実行で書き出されたものではありません\n" : " is not from this run\n");
}

class Checked : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(checked_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, Checked, ::testing::Values(kEnglish, kJapanese),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases that start no tool: they run under any emulator too.
class CheckedAlone : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(checked_path(), false);
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, CheckedAlone, ::testing::Values(kEnglish, kJapanese),
                         [](const auto& info) { return std::string(info.param.name); });

// The tool's two streams and its record files, byte for byte as the tool
// gives them when it runs alone, for arguments that a shell would take
// apart too; the exit status says whether the run was good.
TEST_P(Checked, PassesTheToolsOutputOnUnchanged) {
  const Language& l = GetParam();
  struct Case {
    const char* name;
    std::vector<std::string> args;  // in the work folder, after the image is written
    const char* image;              // the image's name in the work folder; none where empty
    int status;
  };
  const Case cases[] = {
      {"an image of a plain name", {"a.img"}, "a.img", 0},
      {"names that a shell takes apart",
       {"$(touch made) `touch made`;.img"},
       "$(touch made) `touch made`;.img",
       0},
      {"a Japanese name", {"イメージ.img"}, "イメージ.img", 0},
      {"an image that cannot be read", {"/proc/self/mem"}, "", 1},
      {"an image that does not exist", {"gone.img"}, "", 1},
      {"an option the tool does not know", {"-q"}, "", 1},
      {"after --, a name that begins with -", {"--", "-x.img"}, "", 1},
      {"no argument: the tool's usage", {}, "", 1},
  };
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0x10000, 0});
  for (const Case& c : cases) {
    Sandbox alone;
    Sandbox box;
    std::vector<std::string> tool_args = c.args;
    if (!tool_args.empty() && tool_args[0] == "--") {
      tool_args.erase(tool_args.begin());
    }
    if (c.image[0] != '\0') {
      ASSERT_TRUE(write_file(alone.in_work(c.image), image));
      ASSERT_TRUE(write_file(box.in_work(c.image), image));
    }
    const Outcome expected = alone.run(tool_args);
    const Outcome outcome = checked(l, box, c.args);
    EXPECT_EQ(outcome.out, expected.out) << c.name;
    EXPECT_EQ(outcome.err, expected.err) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
    EXPECT_EQ(box.work_entries(), alone.work_entries()) << c.name;
    for (const std::string& name : alone.work_entries()) {
      EXPECT_EQ(box.read_work_file(name), alone.read_work_file(name)) << c.name << ": " << name;
    }
  }
}

// A record file here that the run did not announce is left from another
// run: it is named on standard error and the run is not good; a folder of a
// record file's name is none, and the run's own record files are its own.
TEST_P(Checked, NamesRecordFilesThatAreNotFromThisRun) {
  const Language& l = GetParam();
  struct Case {
    const char* name;
    std::vector<std::string> files;    // record files left here before the run
    std::vector<std::string> folders;  // folders of a record file's name
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"none left", {}, {}, "", 0},
      {"one left", {"EX05.KMV"}, {}, stray_line(l, "EX05.KMV"), 1},
      {"the last one", {"EX62.KMV"}, {}, stray_line(l, "EX62.KMV"), 1},
      {"two left",
       {"EX09.KMV", "EX40.KMV"},
       {},
       stray_line(l, "EX09.KMV") + stray_line(l, "EX40.KMV"),
       1},
      {"one the run overwrote", {"EX01.KMV"}, {}, "", 0},
      {"a folder of the name", {}, {"EX07.KMV"}, "", 0},
      {"no record file's name", {"EX63.KMV", "ex05.kmv", "EX5.KMV"}, {}, "", 0},
  };
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  for (const Case& c : cases) {
    Sandbox box;
    ASSERT_TRUE(write_file(box.file("a.img"), image));
    for (const std::string& f : c.files) {
      ASSERT_TRUE(write_file(box.in_work(f), Bytes(5, 'x')));
    }
    for (const std::string& f : c.folders) {
      fs::create_directory(box.in_work(f));
    }
    const Outcome outcome = checked(l, box, {box.file("a.img")});
    EXPECT_EQ(outcome.out, tool_output(2)) << c.name;
    EXPECT_EQ(outcome.err, c.err) << c.name;
    EXPECT_EQ(outcome.status, c.status) << c.name;
  }
}

// --utf8 shows the tool's text in the locale's encoding: its Shift-JIS
// messages on either stream as UTF-8, the names in them as given; the
// judgement is the same.
TEST_P(Checked, ShowsTheToolsTextAsUtf8WithTheOption) {
  const Language& l = GetParam();
  Sandbox box;
  const Outcome unreadable = checked(l, box, {"--utf8", "/proc/self/mem"});
  EXPECT_EQ(unreadable.out, banner() + "\nquiltavo:210\nファイル読み込みエラー:/proc/self/mem\n" +
                                "quiltavo:163\n前処理エラー\ndone\n");
  EXPECT_EQ(unreadable.err, "");
  EXPECT_EQ(unreadable.status, 1);
  const Outcome option = checked(l, box, {"--utf8", "--", "-é"});
  EXPECT_EQ(option.out, "");
  EXPECT_EQ(option.err, "オプション(-é)が異常です。\n");
  EXPECT_EQ(option.status, 1);
  ASSERT_TRUE(
      write_file(box.in_work("a.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
  const Outcome good = checked(l, box, {"--utf8", "a.img"});
  EXPECT_EQ(good.out, tool_output(2));
  EXPECT_EQ(good.status, 0);
}

// Its own command line: --help shows the usage in the locale's language on
// standard output; an unknown "--word" before the tool's arguments is a
// mistake (exit status 2, the tool not run).
TEST_P(CheckedAlone, HasHelpAndSaysWhatIsWrongWithItsCommandLine) {
  const Language& l = GetParam();
  Sandbox box;
  const Outcome help = checked(l, box, {"--help"});
  const std::string usage = l.japanese ? "使い方: quiltavo-checked [--utf8] [--] [引数...]\n"
                                       : "Usage: quiltavo-checked [--utf8] [--] [ARGUMENTS...]\n";
  EXPECT_EQ(help.out.substr(0, usage.size()), usage);
  for (const char* option : {"\n  --utf8 ", "\n  --help "}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_TRUE(is_utf8(help.out));
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  const Outcome wrong = checked(l, box, {"--bogus", "a.img"});
  EXPECT_EQ(wrong.out, "");
  EXPECT_EQ(wrong.err, l.japanese ? "quiltavo-checked: 不明なオプションです: --bogus\n"
                                    "詳しくは「quiltavo-checked --help」を実行してください。"
                                    "「--」の後の引数は\nすべて quiltavo に渡されます。\n"
                                  : "quiltavo-checked: unknown option: --bogus\nTry "
                                    "'quiltavo-checked --help' for more information; after "
                                    "\"--\" every\nargument goes to quiltavo.\n");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_TRUE(box.work_entries().empty());
}

// The runs that the real tool never makes, from a stand-in beside a copy of
// the helper, its output passed on as it was written.
struct StandInCase {
  const char* name;
  const char* out;
  const char* err;
  int status;
  int expected;
};

void PrintTo(const StandInCase& c, std::ostream* os) {
  *os << c.name;
}

const StandInCase kStandInCases[] = {
    {"a good run", "banner\nNo.01 ex file=EX00.KMV\ndone\n", "", 0, 0},
    {"a good run with CR LF", "banner\r\ndone\r\n", "", 0, 0},
    {"exit status 1", "done\n", "", 1, 1},
    {"exit status 3", "done\n", "", 3, 1},
    {"a location line", "quiltavo:201\ndone\n", "", 0, 1},
    {"no done", "banner\n", "", 0, 1},
    {"done not last", "done\nmore\n", "", 0, 1},
    {"an unfinished last line", "done\ndo", "", 0, 1},
    {"no line feed after done", "done", "", 0, 1},
    {"a message on standard error", "done\n", "note\n", 0, 0},
};

// A table of runs of quiltavo-checked with the stand-in in the tool's
// place: skipped where the helper or the stand-in is not this target's.
template <typename Case>
class WithStandIn : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(checked_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
    if (stand_in_path().empty()) {
      GTEST_SKIP() << "the stand-in for the tool is built for this machine only";
    }
  }
};

class CheckedJudges : public WithStandIn<StandInCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, CheckedJudges, ::testing::ValuesIn(kStandInCases));

TEST_P(CheckedJudges, JudgesTheRunByTheToolsOutputAndStatus) {
  const StandInCase& c = GetParam();
  Sandbox box;
  const std::string helper = helper_with_stand_in(box, checked_path());
  const Outcome outcome =
      run_helper(box, helper, {"a.img"}, stand_in_settings(c.out, c.err, c.status));
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.expected);
}

}  // namespace

namespace {

// Standard output on /dev/full: the run is not good whatever the tool did,
// and standard error says so in the locale's language; --help too.
TEST_P(Checked, SaysThatALostOutputWasLostAndExitsWithOne) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(
      write_file(box.in_work("a.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
  std::vector<std::string> env = locale_settings(l);
  env.emplace_back("LANGUAGE=en");
  const std::string lost = l.japanese ? "quiltavo-checked: 出力を書き込めませんでした: "
                                      : "quiltavo-checked: the output could not be written: ";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"a.img"}, std::vector<std::string>{"--utf8", "a.img"},
        std::vector<std::string>{"--help"}}) {
    ToolRun how{args, Stdout::kFull, "", env, checked_path()};
    const Outcome outcome = box.run_as(how);
    EXPECT_EQ(outcome.err, lost + "No space left on device\n") << args[0];
    EXPECT_EQ(outcome.status, 1) << args[0];
  }
}

// With no quiltavo beside it: the system's reason on standard error, and
// the run is not good.
TEST_P(Checked, SaysThatTheToolCouldNotBeStarted) {
  const Language& l = GetParam();
  Sandbox box;
  const std::string bin = box.file("bin");
  fs::create_directories(bin);
  fs::copy_file(checked_path(), bin + "/quiltavo-checked");
  std::vector<std::string> env = locale_settings(l);
  env.emplace_back("LANGUAGE=en");
  const Outcome outcome = run_helper(box, bin + "/quiltavo-checked", {"a.img"}, env);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, no_tool_line(l, bin + "/quiltavo", "No such file or directory"));
  EXPECT_EQ(outcome.status, 1);
}

// Runs the stand-in judge, each with record files left from before it.
struct StrayCase {
  const char* name;
  const char* out;
  std::vector<std::string> left;   // record files here before the run
  std::vector<std::string> named;  // of them, those named as not from this run
  int status;                      // the stand-in's exit status
  int expected;                    // the helper's
};

void PrintTo(const StrayCase& c, std::ostream* os) {
  *os << c.name;
}

const StrayCase kStrayCases[] = {
    // A failed run names every stray file all the same.
    {"a failed run", "done\n", {"EX05.KMV", "EX40.KMV"}, {"EX05.KMV", "EX40.KMV"}, 1, 1},
    {"a location line", "quiltavo:250\ndone\n", {"EX05.KMV"}, {"EX05.KMV"}, 0, 1},
    // A record name past the last bit kept marks no other file announced:
    // EX70.KMV is not EX06.KMV (70 - 64).
    {"EX70 announced", "No.01 ex file=EX70.KMV\ndone\n", {"EX06.KMV"}, {"EX06.KMV"}, 0, 1},
    {"EX99 announced", "No.01 ex file=EX99.KMV\ndone\n", {"EX35.KMV"}, {"EX35.KMV"}, 0, 1},
    {"EX62 announced", "No.01 ex file=EX62.KMV\ndone\n", {"EX62.KMV"}, {}, 0, 0},
};

class CheckedStray : public WithStandIn<StrayCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, CheckedStray, ::testing::ValuesIn(kStrayCases));

TEST_P(CheckedStray, NamesEveryRecordFileNotFromThisRun) {
  const StrayCase& c = GetParam();
  Sandbox box;
  const std::string helper = helper_with_stand_in(box, checked_path());
  for (const std::string& f : c.left) {
    ASSERT_TRUE(write_file(box.in_work(f), Bytes(5, 'x')));
  }
  const Outcome outcome =
      run_helper(box, helper, {"a.img"}, stand_in_settings(c.out, "", c.status));
  std::string err;
  for (const std::string& f : c.named) {
    err += stray_line(kEnglish, f);
  }
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, err);
  EXPECT_EQ(outcome.status, c.expected);
}

// The helper found from a folder whose path is longer than 256 bytes finds
// the tool beside it there.
TEST(CheckedFromALongFolder, FindsTheToolBesideIt) {
  const std::string reason = reason_to_skip(checked_path());
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (stand_in_path().empty()) {
    GTEST_SKIP() << "the stand-in for the tool is built for this machine only";
  }
  Sandbox box;
  std::string deep = box.file("");
  while (deep.size() < 300) {
    deep += std::string(50, 'd') + "/";
  }
  fs::create_directories(deep);
  fs::copy_file(checked_path(), deep + "quiltavo-checked");
  fs::copy_file(stand_in_path(), deep + "quiltavo");
  const Outcome outcome = run_helper(box, deep + "quiltavo-checked", {"a.img"},
                                     stand_in_settings("banner\ndone\n", "", 0));
  EXPECT_EQ(outcome.out, "banner\ndone\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// In a locale whose encoding is not UTF-8 (Japanese in EUC-JP), --utf8
// writes the whole of the tool's option message in it, the argument as it
// was given; a static helper, which cannot convert, writes UTF-8.
TEST(CheckedInALocalesEncoding, WritesTheToolsWholeMessageInIt) {
  const std::string reason = reason_to_skip(checked_path());
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (!locale_installed("ja_JP.EUC-JP")) {
    GTEST_SKIP() << "the locale ja_JP.EUC-JP is not installed; make it with localedef";
  }
  Sandbox box;
  const Outcome outcome = run_helper(box, checked_path(), {"--utf8", "--", "-x"},
                                     {"LANG=ja_JP.EUC-JP", "LC_ALL=ja_JP.EUC-JP"});
  std::string message = "オプション(-x)が異常です。\n";
  if (helpers_convert()) {
    ASSERT_TRUE(in_code_page("EUC-JP", "オプション(-x)が異常です。\n", message));
  }
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, message);
  EXPECT_EQ(outcome.status, 1);
}

}  // namespace
