// The helpers' shared rules (src/helper_rules.h), tested directly: the
// folder's name for an image's name, the names tried after it, which files
// are record files, the judgement of a run from the tool's output and exit
// status, every line in both languages, the locale that picks the language,
// and the tool's Shift-JIS messages as UTF-8. The drop helper on Windows and
// quiltavo-each on Linux print what these give, so every suite runs them.
// The texts expected are written out here, not taken from the unit.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../src/helper_rules.h"
#include "test_support.h"

namespace {

// ---- The folder -------------------------------------------------------------

struct NameCase {
  const char* name;
  const char* image;
  const char* folder;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

const NameCase kNames[] = {
    {"Extension", "save 1.img", "save 1"},
    {"OnlyTheLastExtension", "save.1.img", "save.1"},
    {"TwoExtensions", "archive.tar.gz", "archive.tar"},
    {"OtherExtension", "a&b%PATH%^!.bin", "a&b%PATH%^!"},
    {"NoExtension", "save", "save"},
    {"BlankBeforeTheExtension", "save .img", "save"},
    {"DotBeforeTheExtension", "save..img", "save"},
    {"BlanksAndDotsBeforeTheExtension", "save. . .img", "save"},
    {"TrailingDot", "save.", "save"},
    {"BlankInside", "save 1 2.img", "save 1 2"},
    {"LeadingBlankKept", " save.img", " save"},
    // Where nothing would be left, the whole name.
    {"OnlyAnExtension", ".img", ".img"},
    {"DotsAndAnExtension", "..img", "..img"},
    {"BlankAndAnExtension", " .img", " .img"},
    {"OnlyDots", "...", "..."},
    {"NotASCII", "メモリ😀.img", "メモリ😀"},
    {"DotInsideNotASCII", "イメージ.1.img", "イメージ.1"},
};

class FolderName : public ::testing::TestWithParam<NameCase> {};

TEST_P(FolderName, IsTheImagesNameWithoutItsLastExtension) {
  EXPECT_EQ(rules::folder_name(GetParam().image), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(Table, FolderName, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

// "save 1", then "save 1 (2)" to "save 1 (99)": 99 names, all different.
TEST(FolderCandidates, AreTheNameThenTheNumbersFrom2To99) {
  EXPECT_EQ(rules::folder_candidate("save 1", 1), "save 1");
  EXPECT_EQ(rules::folder_candidate("save 1", 2), "save 1 (2)");
  EXPECT_EQ(rules::folder_candidate("save 1", 10), "save 1 (10)");
  EXPECT_EQ(rules::folder_candidate("save 1", 99), "save 1 (99)");
  std::set<std::string> names;
  for (int n = 1; n <= 99; ++n) {
    names.insert(rules::folder_candidate("x", n));
  }
  EXPECT_EQ(names.size(), 99U);
}

// The search for a folder, against a system given as what stands at each
// name: made where nothing stands, passed over where a record folder or a
// file stands, given up at the 99th name or at the system's refusal.
struct SearchCase {
  const char* what;
  std::map<std::string, rules::Place> there;  // a name not here is made
  rules::Search end;
  const char* folder;  // the name found, or the last one tried
  bool made;
  bool passed_over;
  rules::Taken why;
};

std::map<std::string, rules::Place> all_taken(rules::Place place) {
  std::map<std::string, rules::Place> there;
  for (int n = 1; n <= 99; ++n) {
    there[n == 1 ? "a" : "a (" + std::to_string(n) + ")"] = place;
  }
  return there;
}

TEST(FolderSearch, TakesTheFirstNameMadeOrFreeAndSaysWhyTheFirstWasPassedOver) {
  using rules::Place;
  using rules::Search;
  using rules::Taken;
  const SearchCase cases[] = {
      {"nothing there", {}, Search::kFound, "a", true, false, Taken::kHoldsRecords},
      {"an empty folder",
       {{"a", Place::kFreeFolder}},
       Search::kFound,
       "a",
       false,
       false,
       Taken::kHoldsRecords},
      {"records, then a file: the first name's reason",
       {{"a", Place::kRecordFolder}, {"a (2)", Place::kFile}},
       Search::kFound,
       "a (3)",
       true,
       true,
       Taken::kHoldsRecords},
      {"a file, then records: the first name's reason",
       {{"a", Place::kFile}, {"a (2)", Place::kRecordFolder}, {"a (3)", Place::kFreeFolder}},
       Search::kFound,
       "a (3)",
       false,
       true,
       Taken::kIsFile},
      {"refused at the second name",
       {{"a", Place::kFile}, {"a (2)", Place::kFailed}},
       Search::kFailed,
       "a (2)",
       false,
       true,
       Taken::kIsFile},
      {"all 99 taken", all_taken(Place::kRecordFolder), Search::kNoFreeName, "a (99)", false, true,
       Taken::kHoldsRecords},
  };
  for (const SearchCase& c : cases) {
    std::vector<std::string> tried;
    const rules::FolderSearch search = rules::choose_folder("a", [&](const std::string& name) {
      tried.push_back(name);
      const auto found = c.there.find(name);
      return found == c.there.end() ? Place::kMade : found->second;
    });
    EXPECT_EQ(search.state, c.end) << c.what;
    EXPECT_EQ(rules::folder_to_try(search), c.folder) << c.what;
    EXPECT_EQ(tried.back(), c.folder) << c.what;
    EXPECT_EQ(tried.size(), static_cast<std::size_t>(search.attempt)) << c.what;
    EXPECT_EQ(search.made, c.made) << c.what;
    EXPECT_EQ(search.passed_over, c.passed_over) << c.what;
    if (c.passed_over) {
      EXPECT_EQ(search.why, c.why) << c.what;
    }
  }
}

// An ended search takes no more answers: a caller that steps it once too
// often keeps what it found.
TEST(FolderSearch, EndsOnceAndStaysEnded) {
  rules::FolderSearch search = rules::start_folder_search("a");
  EXPECT_TRUE(rules::next_folder(search, rules::Place::kFile));
  EXPECT_FALSE(rules::next_folder(search, rules::Place::kFreeFolder));
  EXPECT_FALSE(rules::next_folder(search, rules::Place::kFailed));
  EXPECT_EQ(search.state, rules::Search::kFound);
  EXPECT_EQ(rules::folder_to_try(search), "a (2)");
}

struct RecordNameCase {
  const char* name;
  bool record;
};

TEST(RecordFileName, IsEXTwoDigitsDotKMVInAnyCase) {
  const RecordNameCase cases[] = {
      {"EX00.KMV", true},      {"EX62.KMV", true},   {"EX99.KMV", true},   {"ex01.kmv", true},
      {"Ex05.Kmv", true},      {"EX0.KMV", false},   {"EX000.KMV", false}, {"EXA0.KMV", false},
      {"EX0A.KMV", false},     {"EX00.KMVX", false}, {"EX00.KM", false},   {"EX00KMV", false},
      {"EX00_KMV", false},     {" EX00.KMV", false}, {"EX00.KMV ", false}, {"XE00.KMV", false},
      {"EX00.KMV.txt", false}, {"", false},
  };
  for (const RecordNameCase& c : cases) {
    EXPECT_EQ(rules::is_record_file_name(c.name), c.record) << '"' << c.name << '"';
  }
  EXPECT_EQ(rules::record_file_name(0), "EX00.KMV");
  EXPECT_EQ(rules::record_file_name(7), "EX07.KMV");
  EXPECT_EQ(rules::record_file_name(62), "EX62.KMV");
}

// ---- Judging a run ----------------------------------------------------------

std::string crlf(const std::string& lines) {
  std::string result;
  for (const char c : lines) {
    result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return result;
}

// A good run's output of so many records, with LF line ends.
std::string good_output(int records) {
  std::string lines = "QUILTAVO by KuVo. Dec 20 2026 17:56:02\n";
  for (int k = 0; k < records; ++k) {
    lines += progress(k);
  }
  return lines + "done\n";
}

// The judgement of output read whole, and read in pieces of every size from
// one byte up: the helpers read the tool's output as it comes, and a line
// may arrive in parts.
rules::Judgement judged(const std::string& output, std::size_t piece) {
  rules::Judgement judgement;
  if (piece == 0) {
    rules::judge(judgement, output.data(), output.size());
    return judgement;
  }
  for (std::size_t at = 0; at < output.size(); at += piece) {
    rules::judge(judgement, output.data() + at, std::min(piece, output.size() - at));
  }
  return judgement;
}

struct RunCase {
  const char* name;
  std::string output;
  int status;
  rules::Verdict verdict;
  int announced;
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

const RunCase kRuns[] = {
    {"GoodRun", good_output(3), 0, rules::Verdict::kUnpacked, 3},
    {"GoodRunCrLf", crlf(good_output(3)), 0, rules::Verdict::kUnpacked, 3},
    {"NoRecord", good_output(0), 0, rules::Verdict::kUnpacked, 0},
    {"AllRecords", good_output(63), 0, rules::Verdict::kUnpacked, 63},
    {"AllRecordsCrLf", crlf(good_output(63)), 0, rules::Verdict::kUnpacked, 63},
    {"ExitStatus1", good_output(2), 1, rules::Verdict::kExitStatus, 2},
    {"ExitStatus255", good_output(2), 255, rules::Verdict::kExitStatus, 2},
    {"ExitStatusBeforeLocation", "quiltavo:201\ndone\n", 1, rules::Verdict::kExitStatus, 0},
    {"LocationLine",
     "QUILTAVO\nquiltavo:201\n" + open_failed_message("x.img") + "quiltavo:163\n" +
         load_failed_message() + "done\n",
     0, rules::Verdict::kReported, 0},
    {"LocationLineCrLf", crlf("QUILTAVO\nquiltavo:210\ndone\n"), 0, rules::Verdict::kReported, 0},
    {"LocationLineAfterRecords", good_output(2) + "quiltavo:301\ndone\n", 0,
     rules::Verdict::kReported, 2},
    // "quiltavo:" without a number after it is no location line.
    {"ColonWithoutNumber", "QUILTAVO\nquiltavo: x\nquiltavo:\ndone\n", 0, rules::Verdict::kUnpacked,
     0},
    {"LocationNotAtLineStart", "QUILTAVO\nsee quiltavo:201\ndone\n", 0, rules::Verdict::kUnpacked,
     0},
    {"NoDone", "QUILTAVO\n" + progress(0), 0, rules::Verdict::kUnfinished, 1},
    {"NoOutput", "", 0, rules::Verdict::kUnfinished, 0},
    {"LineAfterDone", good_output(1) + progress(1), 0, rules::Verdict::kUnfinished, 2},
    {"UnfinishedLineAfterDone", good_output(1) + "No.02 ex", 0, rules::Verdict::kUnfinished, 1},
    {"UnfinishedLineAfterDoneCrLf", crlf(good_output(1)) + "\r", 0, rules::Verdict::kUnfinished, 1},
    {"DoneWithoutLineEnd", "QUILTAVO\ndone", 0, rules::Verdict::kUnfinished, 0},
    {"DoneWithBlank", "QUILTAVO\ndone \n", 0, rules::Verdict::kUnfinished, 0},
    {"DoneInCapitals", "QUILTAVO\nDone\n", 0, rules::Verdict::kUnfinished, 0},
    {"DoneWithTwoCarriageReturns", "QUILTAVO\ndone\r\r\n", 0, rules::Verdict::kUnfinished, 0},
};

class RunJudgement : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunJudgement, ComesFromTheExitStatusTheLocationLinesAndTheLastLine) {
  const RunCase& c = GetParam();
  for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
    const rules::Judgement judgement = judged(c.output, piece);
    EXPECT_EQ(rules::verdict(judgement, c.status), c.verdict) << "read in pieces of " << piece;
    EXPECT_EQ(judgement.announced, c.announced) << "read in pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RunJudgement, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

// Which record files a run announced, by their numbers, up to EX62.KMV.
TEST(RunJudgement, KnowsEachRecordFileAnnounced) {
  const rules::Judgement all = judged(crlf(good_output(63)), 3);
  for (int k = 0; k < 63; ++k) {
    EXPECT_TRUE(rules::announced(all, k)) << k;
  }
  EXPECT_FALSE(rules::announced(all, 63));
  EXPECT_FALSE(rules::announced(all, -1));
  const rules::Judgement some =
      judged("QUILTAVO\nNo.01 ex file=EX04.KMV\nNo.02 ex file=EX62.KMV\ndone\n", 0);
  EXPECT_EQ(some.announced, 2);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(rules::announced(some, k), k == 4 || k == 62) << k;
  }
}

// A record name past the bits kept (EX64.KMV to EX99.KMV) is counted as
// announced and marks no record file: EX70.KMV is not EX06.KMV.
TEST(RunJudgement, MarksNoRecordFileForANamePastTheBitsKept) {
  for (const char* name : {"EX64.KMV", "EX70.KMV", "EX99.KMV"}) {
    const rules::Judgement judgement =
        judged(std::string("QUILTAVO\nNo.01 ex file=") + name + "\ndone\n", 0);
    EXPECT_EQ(judgement.announced, 1) << name;
    EXPECT_EQ(judgement.records, 0U) << name;
    EXPECT_EQ(rules::verdict(judgement, 0), rules::Verdict::kUnpacked) << name;
    for (int k = -1; k < 100; ++k) {
      EXPECT_FALSE(rules::announced(judgement, k)) << name << " " << k;
    }
  }
}

// The step between the tool's output and a helper's result line: a line
// feed where the output ended inside a line, nothing where it ended one.
TEST(RunJudgement, EndsAnUnfinishedLineBeforeTheResult) {
  const struct {
    std::string output;
    const char* between;
  } cases[] = {
      {"done\nxyz", "\n"}, {"done\n", ""}, {"", ""}, {"done\r\n", ""}, {"done\r", "\n"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      EXPECT_EQ(rules::after_unfinished_line(judged(c.output, piece)), c.between) << c.output;
    }
  }
}

// A line's slots: %1 to %9 in any order, each value put in once and never
// read for slots itself; a slot past the values stays; convert reaches the
// format's own text only.
TEST(FilledLine, PutsEachValueInItsSlotAndConvertsOnlyTheText) {
  EXPECT_EQ(rules::fill("%2 of %1", {"a", "b"}), "b of a");
  EXPECT_EQ(rules::fill("%1 %1 %3", {"x", "y"}), "x x %3");
  EXPECT_EQ(rules::fill("100% %1", {"%2"}), "100% %2");
  EXPECT_EQ(rules::fill("no slot", {}), "no slot");
  const auto upper = [](const std::string& text) {
    std::string result = text;
    for (char& c : result) {
      c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    }
    return result;
  };
  EXPECT_EQ(rules::fill("name %1: %2.", {"abc", "def"}, upper), "NAME abc: def.");
  EXPECT_EQ(rules::fill("%1", {"abc"}, upper), "abc");
}

// ---- The helpers' lines -----------------------------------------------------

struct LineCase {
  const char* name;
  std::string line;
  const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

rules::Judgement announcing(int records) {
  return judged(good_output(records), 0);
}

const char kImage[] = "D:\\cards\\save 1.img";
const char kFolder[] = "D:\\cards\\save 1";

const LineCase kLines[] = {
    {"Image", rules::image_line(false, 2, 3, kImage), "Image 2 of 3: D:\\cards\\save 1.img\n"},
    {"ImageJa", rules::image_line(true, 2, 3, kImage), "イメージ 2/3: D:\\cards\\save 1.img\n"},
    {"Folder", rules::folder_line(false, kFolder), "Folder: D:\\cards\\save 1\n"},
    {"FolderJa", rules::folder_line(true, kFolder), "フォルダー: D:\\cards\\save 1\n"},
    {"FolderHoldsRecords",
     rules::folder_taken_line(false, "D:\\s (2)", "s", rules::Taken::kHoldsRecords),
     "Folder: D:\\s (2), since \"s\" holds record files already\n"},
    {"FolderHoldsRecordsJa",
     rules::folder_taken_line(true, "D:\\s (2)", "s", rules::Taken::kHoldsRecords),
     "フォルダー: D:\\s (2)（「s」には既にレコードファイルがあるため）\n"},
    {"FolderIsFile", rules::folder_taken_line(false, "D:\\s (2)", "s", rules::Taken::kIsFile),
     "Folder: D:\\s (2), since \"s\" is a file\n"},
    {"FolderIsFileJa", rules::folder_taken_line(true, "D:\\s (2)", "s", rules::Taken::kIsFile),
     "フォルダー: D:\\s (2)（「s」という名前のファイルがあるため）\n"},
    {"Missing", rules::missing_line(false, kImage),
     "Skipped: D:\\cards\\save 1.img does not exist\n"},
    {"MissingJa", rules::missing_line(true, kImage),
     "スキップ: D:\\cards\\save 1.img が見つかりません\n"},
    {"IsFolder", rules::is_folder_line(false, kFolder),
     "Skipped: D:\\cards\\save 1 is a folder, not an image\n"},
    {"IsFolderJa", rules::is_folder_line(true, kFolder),
     "スキップ: D:\\cards\\save 1 はイメージではなくフォルダーです\n"},
    {"NoFolder", rules::no_folder_line(false, kImage, "Access denied."),
     "FAILED: no folder could be made for D:\\cards\\save 1.img: Access denied.\n"},
    {"NoFolderJa", rules::no_folder_line(true, kImage, "アクセスが拒否されました。"),
     "失敗: D:\\cards\\save 1.img の展開先フォルダーを作成できません: "
     "アクセスが拒否されました。\n"},
    {"NoFreeName", rules::no_free_name_line(false, kImage, "D:\\cards", "save 1"),
     "FAILED: no free folder name in D:\\cards for D:\\cards\\save 1.img (\"save 1\" to \"save 1 "
     "(99)\")\n"},
    {"NoFreeNameJa", rules::no_free_name_line(true, kImage, "D:\\cards", "save 1"),
     "失敗: D:\\cards\\save 1.img の展開先として、D:\\cards の中に使えるフォルダー名がありません"
     "（「save 1」〜「save 1 (99)」はどれも使えません）\n"},
    {"NoTool", rules::no_tool_line(false, "D:\\q\\quiltavo.exe", "File not found."),
     "FAILED: D:\\q\\quiltavo.exe could not be started: File not found.\n"},
    {"NoToolJa", rules::no_tool_line(true, "D:\\q\\quiltavo.exe", "見つかりません。"),
     "失敗: D:\\q\\quiltavo.exe を起動できません: 見つかりません。\n"},
    {"Unpacked63",
     rules::result_line(false, announcing(63), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "Unpacked: 63 record files in D:\\cards\\save 1\n"},
    {"Unpacked63Ja",
     rules::result_line(true, announcing(63), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "展開完了: D:\\cards\\save 1（レコードファイル 63 件）\n"},
    {"UnpackedTwo",
     rules::result_line(false, announcing(2), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "Unpacked: 2 record files in D:\\cards\\save 1\n"},
    {"UnpackedOne",
     rules::result_line(false, announcing(1), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "Unpacked: 1 record file in D:\\cards\\save 1\n"},
    {"UnpackedOneJa",
     rules::result_line(true, announcing(1), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "展開完了: D:\\cards\\save 1（レコードファイル 1 件）\n"},
    {"NoRecord",
     rules::result_line(false, announcing(0), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "No record: D:\\cards\\save 1.img holds no record\n"},
    {"NoRecordJa",
     rules::result_line(true, announcing(0), rules::Verdict::kUnpacked, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "レコードなし: D:\\cards\\save 1.img にはレコードがありません\n"},
    {"ExitStatus",
     rules::result_line(false, announcing(2), rules::Verdict::kExitStatus, 3, kImage, kFolder,
                        "quiltavo"),
     "FAILED: D:\\cards\\save 1.img: quiltavo ended with exit status 3\n"},
    {"ExitStatusJa",
     rules::result_line(true, announcing(2), rules::Verdict::kExitStatus, 3, kImage, kFolder,
                        "quiltavo"),
     "失敗: D:\\cards\\save 1.img: quiltavo が終了ステータス 3 で終了しました\n"},
    {"Reported",
     rules::result_line(false, announcing(0), rules::Verdict::kReported, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "FAILED: D:\\cards\\save 1.img: quiltavo.exe reported a failure (see above)\n"},
    {"ReportedJa",
     rules::result_line(true, announcing(0), rules::Verdict::kReported, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "失敗: D:\\cards\\save 1.img: quiltavo.exe がエラーを報告しました（上の出力を参照）\n"},
    {"Unfinished",
     rules::result_line(false, announcing(1), rules::Verdict::kUnfinished, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "FAILED: D:\\cards\\save 1.img: quiltavo.exe did not finish with \"done\"\n"},
    {"UnfinishedJa",
     rules::result_line(true, announcing(1), rules::Verdict::kUnfinished, 0, kImage, kFolder,
                        "quiltavo.exe"),
     "失敗: D:\\cards\\save 1.img: quiltavo.exe の出力が「done」で終わっていません\n"},
    // The summary: images given, unpacked of them, skipped of them.
    {"SummaryOne", rules::summary(false, 1, 1, 0), "\nThe image was unpacked.\n"},
    {"SummaryOneJa", rules::summary(true, 1, 1, 0), "\nイメージを展開しました。\n"},
    {"SummaryAll", rules::summary(false, 3, 3, 0), "\nAll 3 images unpacked.\n"},
    {"SummaryAllJa", rules::summary(true, 3, 3, 0), "\nイメージ 3 個をすべて展開しました。\n"},
    {"SummaryOneFailed", rules::summary(false, 1, 0, 0), "\n0 of 1 images unpacked; 1 failed.\n"},
    {"SummaryFailed", rules::summary(false, 3, 1, 0), "\n1 of 3 images unpacked; 2 failed.\n"},
    {"SummaryFailedJa", rules::summary(true, 3, 1, 0),
     "\nイメージ 3 個のうち 1 個を展開しました。2 個は失敗しました。\n"},
    {"SummarySkipped", rules::summary(false, 3, 2, 1), "\n2 of 3 images unpacked; 1 skipped.\n"},
    {"SummarySkippedJa", rules::summary(true, 3, 2, 1),
     "\nイメージ 3 個のうち 2 個を展開しました。1 個はスキップしました。\n"},
    {"SummaryBoth", rules::summary(false, 5, 1, 2),
     "\n1 of 5 images unpacked; 2 failed, 2 skipped.\n"},
    {"SummaryBothJa", rules::summary(true, 5, 1, 2),
     "\nイメージ 5 個のうち 1 個を展開しました。2 個は失敗し、2 個はスキップしました。\n"},
    {"SummaryAllSkipped", rules::summary(false, 2, 0, 2), "\n0 of 2 images unpacked; 2 skipped.\n"},
};

class HelperLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HelperLine, ReadsAsWritten) {
  EXPECT_EQ(GetParam().line, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HelperLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// Japanese where the locale for messages names Japanese: "ja" and what
// follows it as a locale's name goes on.
TEST(JapaneseLocale, IsANameThatStartsWithJa) {
  const RecordNameCase cases[] = {
      {"ja_JP.UTF-8", true},  {"ja_JP.eucJP", true}, {"ja_JP", true},
      {"ja", true},           {"ja.UTF-8", true},    {"ja@x", true},
      {"en_US.UTF-8", false}, {"C", false},          {"POSIX", false},
      {"C.UTF-8", false},     {"", false},           {"j", false},
      {"jam", false},         {"jv_ID", false},      {"de_DE.UTF-8", false},
  };
  for (const RecordNameCase& c : cases) {
    EXPECT_EQ(rules::is_japanese_locale(c.name), c.record) << '"' << c.name << '"';
  }
  EXPECT_FALSE(rules::is_japanese_locale(nullptr));
}

// ---- The tool's own text ----------------------------------------------------

// The tool's messages become UTF-8 text; the name in a message stays the
// bytes it was given (here Shift-JIS, as a Japanese system would give it),
// and every line that holds no message passes as it is.
TEST(ToolLine, ShowsTheToolsMessagesInUtf8AndKeepsTheNames) {
  const std::string sjis_name = sjis("メモリ.img");
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {sjis("オプション(") + "-x" + sjis(")が異常です。"), "オプション(-x)が異常です。"},
      {sjis("オプション(") + "-x" + sjis(")が異常です。") + "\r", "オプション(-x)が異常です。\r"},
      {sjis("オプション(") + sjis_name + sjis(")が異常です。"),
       "オプション(" + sjis_name + ")が異常です。"},
      {sjis("オプション(") + "a)b" + sjis(")が異常です。"), "オプション(a)b)が異常です。"},
      {sjis("メモリ確保エラー"), "メモリ確保エラー"},
      {sjis("前処理エラー") + "\r", "前処理エラー\r"},
      {sjis("ファイルオープンエラー:") + sjis_name, "ファイルオープンエラー:" + sjis_name},
      {sjis("ファイルオープンエラー:") + "C:\\x.img\r", "ファイルオープンエラー:C:\\x.img\r"},
      {sjis("ファイル読み込みエラー:") + "x.img", "ファイル読み込みエラー:x.img"},
      {sjis("ファイル書き込みエラー:") + "EX00.KMV", "ファイル書き込みエラー:EX00.KMV"},
      {"quiltavo:201", "quiltavo:201"},
      {"No.01 ex file=EX00.KMV\r", "No.01 ex file=EX00.KMV\r"},
      {"done", "done"},
      {"", ""},
      {sjis_name, sjis_name},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules::tool_line_as_utf8(c.line), c.expected);
  }
}

// ---- A name that every system can make --------------------------------------

// Each character that a system refuses or reads as a separator, each control
// and each bidirectional control becomes "_"; a name left empty, "." or ".."
// becomes "_"; every other character, Japanese and the neighbours of the
// replaced ranges included, passes as it is.
TEST(PortableName, ReplacesWhatAnySystemRefusesAndNothingElse) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"sample", "sample"},
      {"レコード 一", "レコード 一"},
      {"a/b", "a_b"},
      {"..\\..\\x", ".._.._x"},
      {"c:d*e?", "c_d_e_"},
      {"\"<>|", "____"},
      {"line\nbreak\ttab\r", "line_break_tab_"},
      {std::string("nul\0x", 5), "nul_x"},
      {"del\x7f", "del_"},
      {"\x1f \x20", "_  "},
      {"c1\xc2\x80\xc2\x9f", "c1__"},                 // U+0080, U+009F
      {"\xc2\xa0nbsp\xc2\x7f", "\xc2\xa0nbsp\xc2_"},  // U+00A0 stays; a stray lead byte too
      {"\xe2\x80\xaervo\xe2\x80\xac", "_rvo_"},       // U+202E, U+202C
      {"\xe2\x80\xaa\xe2\x80\xad\xe2\x80\xac\xe2\x80\xac", "____"},  // U+202A, U+202D, U+202C
      {"\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},      // U+2029, U+202F stay
      {"\xe2\x81\xa6x\xe2\x81\xa9", "_x_"},                          // U+2066, U+2069
      {"\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},      // U+2065, U+206A stay
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"...", "..."},
      {"/", "_"},
      {". .", ". ."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rules::portable_name(c.name), c.expected) << c.name;
  }
}

// ---- A folder stands for its images -----------------------------------------

// A file system of the test's own making: each folder's listing by its path,
// or the reason it cannot be read. Names are listed in an order of their own
// (not sorted), as a system lists them.
struct Tree {
  std::map<std::string, std::vector<rules::ListedName>> folders;
  std::map<std::string, std::string> unreadable;
};

rules::ListedName file(const char* name, bool hidden = false) {
  return {name, rules::Entry::kFile, hidden};
}
rules::ListedName folder(const char* name) {
  return {name, rules::Entry::kFolder, false};
}

rules::WalkSystem walk_system(const Tree& tree, char separator, std::vector<std::string>& read) {
  rules::WalkSystem system;
  system.separator = separator;
  system.list = [&tree, &read](const std::string& path) {
    read.push_back(path);
    rules::Listing listing;
    const auto refused = tree.unreadable.find(path);
    if (refused != tree.unreadable.end()) {
      listing.error = refused->second;
      return listing;
    }
    const auto found = tree.folders.find(path);
    EXPECT_NE(found, tree.folders.end()) << "listed " << path << ", which is no folder";
    if (found != tree.folders.end()) {
      listing.read = true;
      listing.names = found->second;
    }
    return listing;
  };
  return system;
}

struct WalkCase {
  const char* name;
  std::string given;
  Tree tree;
  // Each item as "path|below", "!path|reason" for a folder not read, or
  // "-path" for a folder given that holds no image.
  std::vector<std::string> items;
  rules::PassedOver passed;  // hidden, system, records, record folders, links, other
  char separator = '/';
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

const WalkCase kWalks[] = {
    {"ImagesOfOneFolder",
     "trip",
     {{{"trip", {file("b.img"), file("a.img")}}}, {}},
     {"trip/a.img|trip/", "trip/b.img|trip/"},
     {}},
    {"TheTreeKeptBelowTheFolderGiven",
     "trip",
     {{{"trip", {folder("slot 1"), file("top.img")}},
       {"trip/slot 1", {file("save.img"), folder("deep")}},
       {"trip/slot 1/deep", {file("x")}}},
      {}},
     {"trip/slot 1/deep/x|trip/slot 1/deep/", "trip/slot 1/save.img|trip/slot 1/",
      "trip/top.img|trip/"},
     {}},
    {"HiddenNames",
     "t",
     {{{"t", {file(".hidden.img"), file("a.img"), folder(".git"), file("marked", true)}}}, {}},
     {"t/a.img|t/"},
     {3, 0, 0, 0, 0, 0}},
    {"SystemFiles",
     "t",
     {{{"t",
        {file("Thumbs.db"), file("desktop.ini"), file("DESKTOP.INI"), file(".DS_Store"),
         file("thumbs.DB"), file("a.img"), file("Thumbs.db.img")}}},
      {}},
     {"t/Thumbs.db.img|t/", "t/a.img|t/"},
     {0, 5, 0, 0, 0, 0}},
    // A record file's folder is an earlier run's output: nothing in it is
    // taken, its images neither, nor is it walked into; a record file
    // elsewhere cannot be, as its folder is such a folder.
    {"FolderOfRecords",
     "t",
     {{{"t", {folder("save"), file("b.img")}},
       {"t/save", {file("EX00.KMV"), file("ex01.kmv"), file("x.img"), folder("sub")}}},
      {}},
     {"t/b.img|t/"},
     {0, 0, 2, 1, 0, 0}},
    {"FolderGivenIsOneOfRecords",
     "save",
     {{{"save", {file("Ex62.Kmv"), file("x.img")}}}, {}},
     {"-save"},
     {0, 0, 1, 1, 0, 0}},
    {"RecordNamesThatAreNotRecordFiles",
     "t",
     {{{"t", {file("EX0.KMV"), file("EX000.KMV"), file("EX00.KMV.img"), folder("EX00.KMV")}},
       {"t/EX00.KMV", {file("a.img")}}},
      {}},
     {"t/EX0.KMV|t/", "t/EX00.KMV/a.img|t/EX00.KMV/", "t/EX00.KMV.img|t/", "t/EX000.KMV|t/"},
     {}},
    // A link to a folder is never followed: a loop ends at once.
    {"LinkLoop",
     "t",
     {{{"t", {{"loop", rules::Entry::kLinkToFolder, false}, file("a.img"), folder("sub")}},
       {"t/sub", {{"up", rules::Entry::kLinkToFolder, false}}}},
      {}},
     {"t/a.img|t/"},
     {0, 0, 0, 0, 2, 0}},
    {"NeitherFileNorFolder",
     "t",
     {{{"t", {{"dangling", rules::Entry::kOther, false}, file("a.img")}}}, {}},
     {"t/a.img|t/"},
     {0, 0, 0, 0, 0, 1}},
    // A folder that cannot be read is a failure in its place; the walk goes on.
    {"UnreadableFolder",
     "t",
     {{{"t", {file("z.img"), folder("locked"), file("a.img")}}},
      {{"t/locked", "Permission denied"}}},
     {"t/a.img|t/", "!t/locked|Permission denied", "t/z.img|t/"},
     {}},
    {"UnreadableFolderGiven",
     "t",
     {{}, {{"t", "Permission denied"}}},
     {"!t|Permission denied"},
     {}},
    // Byte-wise: capitals before small letters, "_" between them, UTF-8
    // after ASCII; a locale's collation would put "a" before "B" and "é"
    // beside "e". A folder stands where its name does among the files.
    {"ByteOrderNotTheLocales",
     "t",
     {{{"t",
        {file("é.img"), file("a.img"), file("f.img"), file("B.img"), file("_x.img"), file("Z.img"),
         file("a b.img"), folder("a"), file("a.img.1")}},
       {"t/a", {file("x.img")}}},
      {}},
     {"t/B.img|t/", "t/Z.img|t/", "t/_x.img|t/", "t/a/x.img|t/a/", "t/a b.img|t/", "t/a.img|t/",
      "t/a.img.1|t/", "t/f.img|t/", "t/é.img|t/"},
     {}},
    {"EmptyFolder", "t", {{{"t", {}}}, {}}, {"-t"}, {}},
    {"EmptyFolderInside",
     "t",
     {{{"t", {folder("e"), file("a.img")}}, {"t/e", {}}}, {}},
     {"t/a.img|t/"},
     {}},
    {"OnlyHiddenFiles", "t", {{{"t", {file(".a.img")}}}, {}}, {"-t"}, {1, 0, 0, 0, 0, 0}},
    // The folder given's own name heads the tree kept, as its last part.
    {"FolderGivenWithItsPath",
     "/home/u/trip/",
     {{{"/home/u/trip/", {file("a.img")}}}, {}},
     {"/home/u/trip/a.img|trip/"},
     {}},
    {"CurrentFolderGiven", ".", {{{".", {file("a.img")}}}, {}}, {"./a.img|"}, {}},
    {"ParentFolderGiven", "x/..", {{{"x/..", {file("a.img")}}}, {}}, {"x/../a.img|"}, {}},
    {"RootGiven", "/", {{{"/", {file("a.img")}}}, {}}, {"/a.img|"}, {}},
    {"WindowsFolder",
     "D:\\cards",
     {{{"D:\\cards", {folder("slot"), file("b.img")}}, {"D:\\cards\\slot", {file("a.img")}}}, {}},
     {"D:\\cards\\b.img|cards\\", "D:\\cards\\slot\\a.img|cards\\slot\\"},
     {},
     '\\'},
    {"WindowsDrive", "D:\\", {{{"D:\\", {file("a.img")}}}, {}}, {"D:\\a.img|"}, {}, '\\'},
};

std::string shown(const rules::Item& item) {
  switch (item.found) {
    case rules::Found::kUnreadable:
      return "!" + item.path + "|" + item.reason;
    case rules::Found::kNoImage:
      return "-" + item.path;
    case rules::Found::kImage:
      break;
  }
  return item.path + "|" + item.below;
}

class FolderWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(FolderWalk, TakesTheImagesOfTheTreeInByteOrderAndCountsWhatItPassedOver) {
  const WalkCase& c = GetParam();
  std::vector<std::string> read;
  rules::PassedOver passed;
  std::vector<std::string> items;
  for (const rules::Item& item :
       rules::walk(c.given, walk_system(c.tree, c.separator, read), passed)) {
    items.push_back(shown(item));
    EXPECT_EQ(item.walked, item.found == rules::Found::kImage) << item.path;
  }
  EXPECT_EQ(items, c.items);
  EXPECT_EQ(passed.hidden, c.passed.hidden);
  EXPECT_EQ(passed.system, c.passed.system);
  EXPECT_EQ(passed.records, c.passed.records);
  EXPECT_EQ(passed.record_folders, c.passed.record_folders);
  EXPECT_EQ(passed.links, c.passed.links);
  EXPECT_EQ(passed.other, c.passed.other);
  // Each folder is read once, and none that is not walked into.
  std::set<std::string> once(read.begin(), read.end());
  EXPECT_EQ(once.size(), read.size());
}

INSTANTIATE_TEST_SUITE_P(Table, FolderWalk, ::testing::ValuesIn(kWalks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FolderWalk, SaysWhatItPassedOverInBothLanguages) {
  EXPECT_EQ(rules::passed_over_line(false, {}), "");
  EXPECT_EQ(rules::passed_over_line(true, {}), "");
  EXPECT_EQ(rules::passed_over_line(false, {2, 1, 0, 0, 0, 0}),
            "Passed over in the folders: 2 hidden, 1 system file.\n");
  EXPECT_EQ(rules::passed_over_line(false, {0, 3, 126, 2, 1, 4}),
            "Passed over in the folders: 3 system files, 126 record files in 2 folders of "
            "records, 1 link to a folder, 4 neither file nor folder.\n");
  EXPECT_EQ(rules::passed_over_line(false, {0, 0, 63, 1, 2, 0}),
            "Passed over in the folders: 63 record files in 1 folder of records, 2 links to "
            "folders.\n");
  EXPECT_EQ(rules::passed_over_line(true, {2, 1, 63, 1, 1, 1}),
            "フォルダー内で対象外としたもの: 隠しファイル 2 件、システムファイル 1 件、"
            "レコードファイル 63 件（レコードのあるフォルダー 1 個）、フォルダーへのリンク 1 件、"
            "ファイルでもフォルダーでもないもの 1 件。\n");
}

// ---- One image's run ------------------------------------------------------------

// A system of the test's own making for one image's run: what lies at each
// path, what stands at each folder's name, and what the run comes to. Each
// call of the rule's is written down in order, each line said with its
// names filled in, each other call as "<call argument>".
struct FakeSystem {
  std::map<std::string, rules::Kind> kinds;
  std::map<std::string, rules::Place> places;  // kMade where none is given
  std::string refusal = "Permission denied";
  rules::Ran ran;
  std::string tool_output;  // what the run passes on as it comes
  std::string log;

  rules::ImageSystem hooks() {
    rules::ImageSystem system;
    system.what_is = [this](const std::string& path) {
      log += "<what " + path + ">";
      const auto found = kinds.find(path);
      return found == kinds.end() ? rules::Kind::kFile : found->second;
    };
    system.probe = [this](const std::string& path) {
      log += "<probe " + path + ">";
      const auto found = places.find(path);
      return found == places.end() ? rules::Place::kMade : found->second;
    };
    system.probe_error = [this] { return refusal; };
    system.run = [this](const std::string& image, const std::string& folder) {
      log += "<run " + image + " in " + folder + ">" + tool_output;
      return ran;
    };
    system.remove_if_empty = [this](const std::string& folder) {
      log += "<remove " + folder + ">";
    };
    system.say = [this](const std::string& line, const std::vector<std::string>& names) {
      log += rules::fill(line, names);
    };
    return system;
  }
};

rules::Ran ran(int records, int status = 0, const std::string& output = "") {
  rules::Ran result;
  result.started = true;
  result.status = status;
  const std::string text = output.empty() ? good_output(records) : output;
  rules::judge(result.judgement, text.data(), text.size());
  return result;
}

rules::Ran not_started(const char* why) {
  rules::Ran result;
  result.error = why;
  return result;
}

rules::Ran stopped_inside() {
  rules::Ran result = ran(2);
  result.stopped = true;
  return result;
}

struct ImageCase {
  const char* name;
  rules::Item item;
  std::string where;
  FakeSystem system;
  rules::Outcome outcome;
  rules::Ending ending;
  std::string log;
  int position = 1;
  bool walk_hint = false;
  bool japanese = false;
  const char* separators = "\\/";
  bool portable = false;
};

void PrintTo(const ImageCase& c, std::ostream* os) {
  *os << c.name;
}

rules::Item given(const char* path) {
  rules::Item item;
  item.path = path;
  return item;
}

rules::Item found(rules::Found what, const char* path, const char* reason = "") {
  rules::Item item;
  item.found = what;
  item.path = path;
  item.reason = reason;
  return item;
}

FakeSystem with(std::map<std::string, rules::Kind> kinds,
                std::map<std::string, rules::Place> places, rules::Ran result,
                std::string output = "") {
  FakeSystem system;
  system.kinds = std::move(kinds);
  system.places = std::move(places);
  system.ran = std::move(result);
  system.tool_output = std::move(output);
  return system;
}

std::map<std::string, rules::Place> taken_to(const std::string& base, int last,
                                             rules::Place place) {
  std::map<std::string, rules::Place> places;
  for (int n = 1; n <= last; ++n) {
    places[rules::folder_candidate(base, n)] = place;
  }
  return places;
}

const char kTried[] = "<what c/save.img><probe c/save>";

const ImageCase kImages[] = {
    {"Unpacked", given("c/save.img"), "c/", with({}, {}, ran(3), "OUT\n"),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>OUT\nUnpacked: 3 record files in c/save\n"
         "<remove c/save>"},
    {"UnpackedOneRecord", given("c/save.img"), "c/", with({}, {}, ran(1)),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>Unpacked: 1 record file in c/save\n"
         "<remove c/save>"},
    {"NoRecordStillGood", given("c/save.img"), "c/", with({}, {}, ran(0)),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>No record: c/save.img holds no record\n"
         "<remove c/save>"},
    // A folder found free is used as it is, and never removed.
    {"FreeFolderKept", given("c/save.img"), "c/",
     with({}, {{"c/save", rules::Place::kFreeFolder}}, ran(2)), rules::Outcome::kUnpacked,
     rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>Unpacked: 2 record files in c/save\n"},
    {"LaterImageAfterABlankLine", given("save.img"), "", with({}, {}, ran(2)),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     "\nImage 2 of 3: save.img\n<what save.img><probe save>Folder: save\n"
     "<run save.img in save>Unpacked: 2 record files in save\n<remove save>",
     2},
    {"Missing", given("c/save.img"), "c/",
     with({{"c/save.img", rules::Kind::kMissing}}, {}, ran(0)), rules::Outcome::kSkipped,
     rules::Ending::kMissing,
     "Image 1 of 1: c/save.img\n<what c/save.img>Skipped: c/save.img does not exist\n"},
    // An empty name is missing without a look at the system.
    {"EmptyPathMissing", given(""), "", with({}, {}, ran(0)), rules::Outcome::kSkipped,
     rules::Ending::kMissing, "Image 1 of 1: \nSkipped:  does not exist\n"},
    {"FolderSkipped", given("c/trip"), "c/", with({{"c/trip", rules::Kind::kFolder}}, {}, ran(0)),
     rules::Outcome::kSkipped, rules::Ending::kIsFolder,
     "Image 1 of 1: c/trip\n<what c/trip>Skipped: c/trip is a folder, not an image\n"},
    {"FolderSkippedSaysMinusR", given("c/trip"), "c/",
     with({{"c/trip", rules::Kind::kFolder}}, {}, ran(0)), rules::Outcome::kSkipped,
     rules::Ending::kIsFolder,
     "Image 1 of 1: c/trip\n<what c/trip>Skipped: c/trip is a folder, not an image (-r takes its "
     "images)\n",
     1, true},
    {"FolderSkippedSaysMinusRInJapanese", given("c/trip"), "c/",
     with({{"c/trip", rules::Kind::kFolder}}, {}, ran(0)), rules::Outcome::kSkipped,
     rules::Ending::kIsFolder,
     "イメージ 1/1: c/trip\n<what c/trip>スキップ: c/trip はイメージではなくフォルダーです"
     "（-r を付けると中のイメージを展開します）\n",
     1, true, true},
    {"UnreadableFolder", found(rules::Found::kUnreadable, "t/locked", "Permission denied"), "",
     with({}, {}, ran(0)), rules::Outcome::kFailed, rules::Ending::kUnreadableFolder,
     "Image 1 of 1: t/locked\nFAILED: the folder t/locked could not be read: Permission denied\n"},
    {"FolderWithNoImage", found(rules::Found::kNoImage, "t"), "", with({}, {}, ran(0)),
     rules::Outcome::kSkipped, rules::Ending::kNoImage,
     "Image 1 of 1: t\nSkipped: t holds no image\n"},
    {"FolderRefused", given("c/save.img"), "c/",
     with({}, {{"c/save", rules::Place::kFailed}}, ran(3)), rules::Outcome::kFailed,
     rules::Ending::kNoFolder,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "FAILED: no folder could be made for c/save.img: Permission denied\n"},
    {"FirstNameHoldsRecords", given("c/save.img"), "c/",
     with({}, {{"c/save", rules::Place::kRecordFolder}}, ran(3)), rules::Outcome::kUnpacked,
     rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "<probe c/save (2)>Folder: c/save (2), since \"save\" holds record files already\n"
         "<run c/save.img in c/save (2)>Unpacked: 3 record files in c/save (2)\n"
         "<remove c/save (2)>"},
    // The reason is the first name's, whatever stood at the names after it.
    {"FirstNameIsAFile", given("c/save.img"), "c/",
     with({},
          {{"c/save", rules::Place::kFile},
           {"c/save (2)", rules::Place::kRecordFolder},
           {"c/save (3)", rules::Place::kFreeFolder}},
          ran(3)),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "<probe c/save (2)><probe c/save (3)>Folder: c/save (3), since \"save\" is a file\n"
         "<run c/save.img in c/save (3)>Unpacked: 3 record files in c/save (3)\n"},
    {"NoFreeName", given("c/save.img"), "c/",
     with({}, taken_to("c/save", 99, rules::Place::kRecordFolder), ran(3)), rules::Outcome::kFailed,
     rules::Ending::kNoFreeName,
     [] {
       std::string log = std::string("Image 1 of 1: c/save.img\n") + kTried;
       for (int n = 2; n <= 99; ++n) {
         log += "<probe c/save (" + std::to_string(n) + ")>";
       }
       return log +
              "FAILED: no free folder name in SHOWN for c/save.img (\"save\" to \"save "
              "(99)\")\n";
     }()},
    {"ToolNotStarted", given("c/save.img"), "c/", with({}, {}, not_started("No such file")),
     rules::Outcome::kFailed, rules::Ending::kNoTool,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>FAILED: /bin/quiltavo could not be started: "
         "No such file\n<remove c/save>"},
    {"ExitStatus", given("c/save.img"), "c/", with({}, {}, ran(2, 3)), rules::Outcome::kFailed,
     rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>FAILED: c/save.img: quiltavo ended with exit "
         "status 3\n<remove c/save>"},
    {"Reported", given("c/save.img"), "c/", with({}, {}, ran(0, 0, "Q\nquiltavo:201\ndone\n")),
     rules::Outcome::kFailed, rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>FAILED: c/save.img: quiltavo reported a "
         "failure (see above)\n<remove c/save>"},
    // An output that ended inside a line: its line ended before the result.
    {"UnfinishedLineEnded", given("c/save.img"), "c/",
     with({}, {}, ran(0, 0, "Q\nNo.01 ex"), "Q\nNo.01 ex"), rules::Outcome::kFailed,
     rules::Ending::kRan,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>Q\nNo.01 ex\nFAILED: c/save.img: quiltavo did "
         "not finish with \"done\"\n<remove c/save>"},
    // Names are written as given, never read for slots.
    {"NamesWithSlots", given("%2/%1.img"), "%2/", with({}, {}, ran(1)), rules::Outcome::kUnpacked,
     rules::Ending::kRan,
     "Image 1 of 1: %2/%1.img\n<what %2/%1.img><probe %2/%1>Folder: %2/%1\n"
     "<run %2/%1.img in %2/%1>Unpacked: 1 record file in %2/%1\n<remove %2/%1>"},
    // Windows's separator ends a folder too: the name is after it.
    {"WindowsPath", given("D:\\c\\save 1.img"), "D:\\c\\", with({}, {}, ran(1)),
     rules::Outcome::kUnpacked, rules::Ending::kRan,
     "Image 1 of 1: D:\\c\\save 1.img\n<what D:\\c\\save 1.img><probe D:\\c\\save 1>Folder: "
     "D:\\c\\save 1\n<run D:\\c\\save 1.img in D:\\c\\save 1>Unpacked: 1 record file in "
     "D:\\c\\save "
     "1\n<remove D:\\c\\save 1>"},
    // The page's own failures: an image that it could not read is failed
    // without a folder, a tool that stopped inside without a result line,
    // its folder removed where the run made it; the page words both.
    {"UnreadableImage", given("c/save.img"), "c/",
     with({{"c/save.img", rules::Kind::kUnreadable}}, {}, ran(3)), rules::Outcome::kFailed,
     rules::Ending::kUnreadable, "Image 1 of 1: c/save.img\n<what c/save.img>"},
    {"StoppedInside", given("c/save.img"), "c/", with({}, {}, stopped_inside(), "Q\n"),
     rules::Outcome::kFailed, rules::Ending::kStopped,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>Q\n<remove c/save>"},
    {"StoppedInsideAFreeFolder", given("c/save.img"), "c/",
     with({}, {{"c/save", rules::Place::kFreeFolder}}, stopped_inside()), rules::Outcome::kFailed,
     rules::Ending::kStopped,
     std::string("Image 1 of 1: c/save.img\n") + kTried +
         "Folder: c/save\n<run c/save.img in c/save>"},
    // The page's name given is all name, "/" and all, and its folder's name
    // is one that every system can make: the first choice, the names after
    // it and the lines that name it.
    {"PortableNameGivenWhole", given("a/b:c.img"), "trip/",
     with({}, {{"trip/a_b_c", rules::Place::kRecordFolder}}, ran(1)), rules::Outcome::kUnpacked,
     rules::Ending::kRan,
     "Image 1 of 1: a/b:c.img\n<what a/b:c.img><probe trip/a_b_c><probe trip/a_b_c (2)>Folder: "
     "trip/a_b_c (2), since \"a_b_c\" holds record files already\n<run a/b:c.img in trip/a_b_c "
     "(2)>Unpacked: 1 record file in trip/a_b_c (2)\n<remove trip/a_b_c (2)>",
     1, false, false, "", true},
    {"PortableNameWithNoFreeName", given("c:d.img"), "",
     with({}, taken_to("c_d", 99, rules::Place::kRecordFolder), ran(1)), rules::Outcome::kFailed,
     rules::Ending::kNoFreeName,
     [] {
       std::string log = "Image 1 of 1: c:d.img\n<what c:d.img>";
       for (int n = 1; n <= 99; ++n) {
         log += "<probe " + rules::folder_candidate("c_d", n) + ">";
       }
       return log + "FAILED: no free folder name in SHOWN for c:d.img (\"c_d\" to \"c_d (99)\")\n";
     }(),
     1, false, false, "", true},
    // A walked image's name follows its folders, "/" ending them.
    {"PortableNameAfterItsFolders", found(rules::Found::kImage, "trip/slot 1/s*1.img"),
     "trip/slot 1/", with({}, {}, ran(1)), rules::Outcome::kUnpacked, rules::Ending::kRan,
     "Image 1 of 1: trip/slot 1/s*1.img\n<what trip/slot 1/s*1.img><probe trip/slot 1/s_1>"
     "Folder: trip/slot 1/s_1\n<run trip/slot 1/s*1.img in trip/slot 1/s_1>Unpacked: 1 record "
     "file in trip/slot 1/s_1\n<remove trip/slot 1/s_1>",
     1, false, false, "/", true},
};

class ImageRunRule : public ::testing::TestWithParam<ImageCase> {};

rules::ImageRun image_of(const ImageCase& c) {
  rules::ImageRun image;
  image.japanese = c.japanese;
  image.position = c.position;
  image.count = c.position == 1 ? 1 : 3;
  image.item = c.item;
  image.where = c.where;
  image.shown_where = "SHOWN";
  image.tool = "quiltavo";
  image.tool_path = "/bin/quiltavo";
  image.walk_hint = c.walk_hint;
  image.separators = c.separators;
  image.portable = c.portable;
  return image;
}

TEST_P(ImageRunRule, TakesTheStepsInOrderAndSaysTheLines) {
  const ImageCase& c = GetParam();
  FakeSystem system = c.system;
  EXPECT_EQ(rules::run_image(image_of(c), system.hooks()), c.outcome);
  EXPECT_EQ(system.log, c.log);
}

// Whether an answer changed the steps: what is asked, the lines said, the
// search and the folder.
bool same_steps(const rules::ImageSteps& a, const rules::ImageSteps& b) {
  return a.ask == b.ask && a.ending == b.ending && a.said.size() == b.said.size() &&
         a.search.attempt == b.search.attempt && a.search.state == b.search.state &&
         a.folder == b.folder;
}

// The page's way, a question at a time, each answer handed in when the
// system has it, and the lines taken when the system takes them: the same
// calls, lines and end as run_image's. Before each answer, an answer to
// every other question is handed in, and none is taken.
TEST_P(ImageRunRule, EndsAlikeWhenSteppedByASystemThatAnswersLater) {
  const ImageCase& c = GetParam();
  FakeSystem fake = c.system;
  const rules::ImageSystem system = fake.hooks();
  rules::ImageSteps steps = rules::start_image(image_of(c));
  for (int step = 0; step < 200 && steps.ask != rules::Ask::kNothing; ++step) {
    for (const rules::Said& said : steps.said) {
      system.say(said.line, said.names);
    }
    steps.said.clear();
    const rules::ImageSteps before = steps;
    if (steps.ask != rules::Ask::kWhatIs) {
      rules::answer_what_is(steps, rules::Kind::kFile);
    }
    if (steps.ask != rules::Ask::kProbe) {
      rules::answer_probe(steps, rules::Place::kMade, "");
    }
    if (steps.ask != rules::Ask::kRun) {
      rules::answer_run(steps, ran(1));
    }
    if (steps.ask != rules::Ask::kRemoveIfEmpty) {
      rules::answer_removed(steps);
    }
    EXPECT_TRUE(same_steps(steps, before)) << "an answer to another question was taken";
    switch (steps.ask) {
      case rules::Ask::kWhatIs:
        rules::answer_what_is(steps, system.what_is(steps.image.item.path));
        break;
      case rules::Ask::kProbe: {
        const rules::Place place = system.probe(rules::folder_to_probe(steps));
        rules::answer_probe(steps, place, place == rules::Place::kFailed ? fake.refusal : "");
        break;
      }
      case rules::Ask::kRun:
        rules::answer_run(steps, system.run(steps.image.item.path, steps.folder));
        break;
      case rules::Ask::kRemoveIfEmpty:
        system.remove_if_empty(steps.folder);
        rules::answer_removed(steps);
        break;
      case rules::Ask::kNothing:
        break;
    }
  }
  for (const rules::Said& said : steps.said) {
    system.say(said.line, said.names);
  }
  EXPECT_EQ(steps.ask, rules::Ask::kNothing);
  EXPECT_EQ(fake.log, c.log);
  EXPECT_EQ(steps.outcome, c.outcome);
  EXPECT_EQ(steps.ending, c.ending);
  // A folder is known once the tool was asked to run, and only then.
  const bool ran_tool = c.ending == rules::Ending::kRan || c.ending == rules::Ending::kNoTool ||
                        c.ending == rules::Ending::kStopped;
  EXPECT_EQ(steps.folder.empty(), !ran_tool) << steps.folder;
}

INSTANTIATE_TEST_SUITE_P(Table, ImageRunRule, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
