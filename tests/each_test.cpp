// quiltavo-each, as a black box: images given at once, each unpacked into a
// folder of its own by the quiltavo beside the helper; names that a shell
// would take apart; folders that are taken, on a second run too; -C FOLDER;
// an image that the tool fails on; paths that are no image; the log that its
// output makes, in the locale's encoding or as the tool's bytes with --raw;
// the command line and its exit statuses. Each case runs in English and in
// Japanese, whose lines the helper writes by the locale.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "helper_test_support.h"

namespace {

using namespace format;
using namespace helper_test;

const std::string& each_path() {
  static const std::string path = helper_path("QUILTAVO_EACH_TOOL", QUILTAVO_EACH_TOOL_DEFAULT);
  return path;
}

// What the tool prints when it cannot read /proc/self/mem, as text.
std::string unreadable_image_output() {
  return banner() + "\nquiltavo:210\nファイル読み込みエラー:/proc/self/mem\nquiltavo:163\n" +
         "前処理エラー\ndone\n";
}

Outcome each(const Language& l, const Sandbox& box, const std::vector<std::string>& args) {
  return run_helper(box, each_path(), args, locale_settings(l));
}

class Each : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(each_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, Each, ::testing::Values(kEnglish, kJapanese),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases that start no tool: they run under any emulator too.
class EachAlone : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(each_path(), false);
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Languages, EachAlone, ::testing::Values(kEnglish, kJapanese),
                         [](const auto& info) { return std::string(info.param.name); });

// Names that a shell would take apart, or the tool for an option, each
// unpacked in full into the folder of its own name, as the name was given;
// nothing that the names spell is run.
TEST_P(Each, UnpacksImagesOfAnyNameEachIntoItsOwnFolder) {
  const Language& l = GetParam();
  Sandbox box;
  struct Given {
    std::string image;   // as given, in the work folder
    std::string folder;  // as shown and made
    std::vector<std::uint32_t> table;
  };
  const Given given[] = {
      {"-x.img", "-x", {0x1000, 0x6000, 0xB000, 0}},
      {"save 1.img", "save 1", {0x2000, 0x7000, 0xC000, 0}},
      {"メモリ/イメージ.img", "メモリ/イメージ", {0x3000, 0x8000, 0xD000, 0x12000, 0}},
      {"$(touch made).img", "$(touch made)", {0x1000, 0x6000, 0xB000, 0}},
      {"`touch made`.bin", "`touch made`", {0x2000, 0x7000, 0xC000, 0}},
      {"a;touch made;.img", "a;touch made;", {0x3000, 0x8000, 0xD000, 0}},
      {"./cards/save.1.img", "./cards/save.1", {0x1000, 0x6000, 0xB000, 0}},
  };
  const int count = static_cast<int>(std::size(given));
  std::vector<std::string> args = {"--"};
  std::string expected;
  for (int k = 0; k < count; ++k) {
    const Given& g = given[k];
    fs::create_directories(fs::path(box.in_work(g.image)).parent_path());
    ASSERT_TRUE(write_file(box.in_work(g.image), patterned_image(kImageSize, g.table)));
    args.push_back(g.image);
    const int records = static_cast<int>(g.table.size()) - 2;
    expected += (k > 0 ? "\n" : "") + image_line(l, k + 1, count, g.image) +
                folder_line(l, g.folder) + tool_output(records) +
                unpacked_line(l, records, g.folder);
  }
  expected += summary(l, count, count, 0);
  const Outcome outcome = each(l, box, args);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  for (const Given& g : given) {
    EXPECT_EQ(folder_files(box.in_work(g.folder)), records_of(patterned_image(kImageSize, g.table)))
        << g.folder;
  }
  // Nothing that a name spells ran.
  EXPECT_FALSE(fs::exists(box.in_work("made")));
  EXPECT_FALSE(fs::exists(box.file("made")));
}

// A second run over the same images takes "NAME (2)" for each and leaves
// the first run's folders as they were; a third takes "NAME (3)".
TEST_P(Each, ASecondRunTakesTheNextFreeNameAndLeavesTheFirstAlone) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes first = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  const Bytes second = patterned_image(kImageSize, {0x2000, 0x7000, 0xC000, 0x11000, 0});
  ASSERT_TRUE(write_file(box.in_work("a.img"), first));
  ASSERT_TRUE(write_file(box.in_work("b b.img"), second));
  ASSERT_EQ(each(l, box, {"a.img", "b b.img"}).status, 0);
  const auto a_files = folder_files(box.in_work("a"));
  const auto b_files = folder_files(box.in_work("b b"));
  ASSERT_EQ(a_files, records_of(first));
  ASSERT_EQ(b_files, records_of(second));
  for (const char* n : {"2", "3"}) {
    const std::string a = std::string("a (") + n + ")";
    const std::string b = std::string("b b (") + n + ")";
    const Outcome outcome = each(l, box, {"a.img", "b b.img"});
    EXPECT_EQ(outcome.out, image_line(l, 1, 2, "a.img") + taken_line(l, a, "a", false) +
                               tool_output(2) + unpacked_line(l, 2, a) + "\n" +
                               image_line(l, 2, 2, "b b.img") + taken_line(l, b, "b b", false) +
                               tool_output(3) + unpacked_line(l, 3, b) + summary(l, 2, 2, 0));
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(folder_files(box.in_work(a)), a_files);
    EXPECT_EQ(folder_files(box.in_work(b)), b_files);
  }
  EXPECT_EQ(folder_files(box.in_work("a")), a_files);
  EXPECT_EQ(folder_files(box.in_work("b b")), b_files);
}

// Which folder an image goes into when names are in use (the table both
// helpers run): a folder with no record file is used, one with a record
// file, a file or a link of the name is passed over; nothing in them
// changes.
class EachTaken : public ::testing::TestWithParam<std::tuple<Language, TakenCase>> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(each_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
  }
};

std::string taken_name(const ::testing::TestParamInfo<std::tuple<Language, TakenCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, EachTaken,
                         ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                                            ::testing::ValuesIn(taken_cases())),
                         taken_name);

TEST_P(EachTaken, UsesTheFirstNameThatIsFree) {
  const Language& l = std::get<0>(GetParam());
  const TakenCase& c = std::get<1>(GetParam());
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  ASSERT_TRUE(write_file(box.in_work(c.image), image));
  make_taken(box.work, c);
  const auto before = folder_files(box.work);
  std::vector<std::vector<std::pair<std::string, Bytes>>> before_inside;
  before_inside.reserve(c.record_folders.size());
  for (const std::string& f : c.record_folders) {
    before_inside.push_back(folder_files(box.in_work(f)));
  }
  const Outcome outcome = each(l, box, {c.image});
  const std::string used = c.used;
  const std::string first = c.first != nullptr ? c.first : fs::path(c.image).stem().string();
  EXPECT_EQ(outcome.out,
            image_line(l, 1, 1, c.image) +
                (c.taken == Taken::kNot ? folder_line(l, used)
                                        : taken_line(l, used, first, c.taken == Taken::kIsFile)) +
                tool_output(2) + unpacked_line(l, 2, used) + summary(l, 1, 1, 0));
  EXPECT_EQ(outcome.status, 0);
  // Every file that was there is there still, unchanged.
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(box.read_work_file(name), bytes) << name;
  }
  for (std::size_t k = 0; k < c.record_folders.size(); ++k) {
    EXPECT_EQ(folder_files(box.in_work(c.record_folders[k])), before_inside[k]);
  }
  auto expected = records_of(image);
  if (!c.plain_folders.empty()) {
    expected.emplace_back("notes.txt", Bytes(7, 'n'));
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(folder_files(box.in_work(used)), expected);
  for (const std::string& f : c.dangling) {
    EXPECT_TRUE(fs::is_symlink(box.in_work(f))) << f;
    EXPECT_FALSE(fs::exists(box.in_work("nowhere"))) << f;
  }
}

// A folder of a name tried that cannot be listed (the table both helpers
// run): the image fails with the system's reason, and nothing changes.
class EachUnlistable : public ::testing::TestWithParam<std::tuple<Language, UnlistableCase>> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(each_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
    if (!mode_bits_bind()) {
      GTEST_SKIP() << "a run here may list a folder of mode 0 (root that cannot drop the power)";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(
    Table, EachUnlistable,
    ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                       ::testing::ValuesIn(unlistable_cases())),
    [](const ::testing::TestParamInfo<std::tuple<Language, UnlistableCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST_P(EachUnlistable, FailsTheImageWithTheSystemsReason) {
  const Language& l = std::get<0>(GetParam());
  const UnlistableCase& c = std::get<1>(GetParam());
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work(c.image), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  make_unlistable(box.work, c);
  // The system's reason in English (LANGUAGE), in either language's lines:
  // a static helper, or one in another processor's empty root, has no
  // message catalog to word it in Japanese.
  std::vector<std::string> env = locale_settings(l);
  env.emplace_back("LANGUAGE=en");
  ToolRun how{{c.image}, Stdout::kCaptured, "", env, each_path()};
  how.as_user = true;
  const Outcome outcome = box.run_as(how);
  const std::string start = image_line(l, 1, 1, c.image) + no_folder_start(l, c.image);
  EXPECT_EQ(outcome.out, start + "Permission denied\n" + summary(l, 1, 0, 0));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(unlistable_after(box.work, c), unlistable_before(c));
}

// With -C FOLDER every image's folder is made under FOLDER, named by the
// same rule; two images of one name get "NAME" and "NAME (2)"; the images'
// own folders get nothing.
TEST_P(Each, UnpacksUnderTheFolderThatIsGiven) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes one = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  const Bytes two = patterned_image(kImageSize, {0x2000, 0x7000, 0xC000, 0x11000, 0});
  fs::create_directories(box.in_work("cards/old"));
  fs::create_directories(box.in_work("out dir"));
  ASSERT_TRUE(write_file(box.in_work("cards/save.img"), one));
  ASSERT_TRUE(write_file(box.in_work("cards/old/save.img"), two));
  for (const char* under : {"out dir", "out dir/"}) {
    const Outcome outcome = each(l, box, {"-C", under, "cards/save.img", "cards/old/save.img"});
    const std::string first = std::string(under) + (under[7] == '/' ? "" : "/") + "save";
    const std::string second = first + " (2)";
    EXPECT_EQ(outcome.out, image_line(l, 1, 2, "cards/save.img") + folder_line(l, first) +
                               tool_output(2) + unpacked_line(l, 2, first) + "\n" +
                               image_line(l, 2, 2, "cards/old/save.img") +
                               taken_line(l, second, "save", false) + tool_output(3) +
                               unpacked_line(l, 3, second) + summary(l, 2, 2, 0))
        << under;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(folder_files(box.in_work("out dir/save")), records_of(one));
    EXPECT_EQ(folder_files(box.in_work("out dir/save (2)")), records_of(two));
    ASSERT_GT(fs::remove_all(box.in_work("out dir")), 0U);
    ASSERT_TRUE(fs::create_directory(box.in_work("out dir")));
  }
  EXPECT_EQ(folder_files(box.in_work("cards/old")),
            (decltype(folder_files("")){{"save.img", two}}));
}

// An image that opens but cannot be read (/proc/self/mem, the tool's own
// memory, unreadable at offset 0): the tool's report shown as text, one
// failed line, the folder made for it removed again, and the other images
// unpacked; paths that do not exist or are folders are skipped and counted
// apart. The whole log is UTF-8, the tool's Japanese messages included,
// in either language.
TEST_P(Each, CountsFailedAndSkippedImagesApartInAUtf8Log) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  ASSERT_TRUE(write_file(box.in_work("good.img"), image));
  fs::create_directory(box.in_work("out"));
  fs::create_directory(box.in_work("folder.img"));
  const Outcome outcome =
      each(l, box, {"-C", "out", "good.img", "/proc/self/mem", "gone.img", "folder.img"});
  EXPECT_EQ(outcome.out, image_line(l, 1, 4, "good.img") + folder_line(l, "out/good") +
                             tool_output(2) + unpacked_line(l, 2, "out/good") + "\n" +
                             image_line(l, 2, 4, "/proc/self/mem") + folder_line(l, "out/mem") +
                             unreadable_image_output() +
                             reported_line(l, "/proc/self/mem", "quiltavo") + "\n" +
                             image_line(l, 3, 4, "gone.img") + missing_line(l, "gone.img") + "\n" +
                             image_line(l, 4, 4, "folder.img") +
                             is_folder_line(l, "folder.img", true) + summary(l, 4, 1, 2));
  EXPECT_TRUE(is_utf8(outcome.out));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
  const std::vector<std::string> left = {"good"};
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(box.in_work("out"))) {
    made.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(made, left);
  EXPECT_EQ(folder_files(box.in_work("out/good")), records_of(image));
}

// The exit status is 0 only when every image unpacked: one that is skipped
// makes it 1, as one that fails does.
TEST_P(Each, ExitsWithZeroOnlyWhenEveryImageUnpacked) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work("good.img"),
                         patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"good.img"}, 0},
      {{"good.img", "gone.img"}, 1},
      {{"good.img", "."}, 1},
      {{"-C", "out", "/proc/self/mem"}, 1},
  };
  fs::create_directory(box.in_work("out"));
  for (const Case& c : cases) {
    EXPECT_EQ(each(l, box, c.args).status, c.status) << c.args.back();
  }
}

// --raw passes the tool's bytes on unchanged: its Shift-JIS messages stay
// Shift-JIS, between the helper's own lines in the locale's encoding.
TEST_P(Each, PassesTheToolsBytesWithRaw) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directory(box.in_work("out"));
  const Outcome outcome = each(l, box, {"--raw", "-C", "out", "/proc/self/mem"});
  EXPECT_EQ(outcome.out, image_line(l, 1, 1, "/proc/self/mem") + folder_line(l, "out/mem") +
                             banner() + "\n" + location(210) +
                             read_failed_message("/proc/self/mem") + location(163) +
                             load_failed_message() + "done\n" +
                             reported_line(l, "/proc/self/mem", "quiltavo") + summary(l, 1, 0, 0));
  EXPECT_EQ(outcome.status, 1);
}

// In the C locale (a script's, a service's), whose ASCII has no Japanese,
// the log is UTF-8 too, the tool's messages included, its lines in English.
TEST(EachInTheCLocale, WritesUtf8) {
  const std::string reason = reason_to_skip(each_path());
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  Sandbox box;
  fs::create_directory(box.in_work("out"));
  const Outcome outcome = run_helper(box, each_path(), {"-C", "out", "/proc/self/mem"},
                                     {"LANG=", "LC_MESSAGES=", "LC_ALL=C"});
  EXPECT_EQ(outcome.out, image_line(kEnglish, 1, 1, "/proc/self/mem") +
                             folder_line(kEnglish, "out/mem") + unreadable_image_output() +
                             reported_line(kEnglish, "/proc/self/mem", "quiltavo") +
                             summary(kEnglish, 1, 0, 0));
  EXPECT_EQ(outcome.status, 1);
}

// Where the locale's encoding is not UTF-8 (Japanese in EUC-JP), the
// helper's lines and the tool's messages are written in it, and a name in
// that encoding is shown as its bytes were given. A static helper (the
// archives' for any Linux) cannot load the C library's converters and
// writes UTF-8 in any locale, the name still as given.
TEST(EachInALocalesEncoding, WritesItsLinesAndTheToolsTextInIt) {
  const std::string reason = reason_to_skip(each_path());
  if (!reason.empty()) {
    GTEST_SKIP() << reason;
  }
  if (!locale_installed("ja_JP.EUC-JP")) {
    GTEST_SKIP() << "the locale ja_JP.EUC-JP is not installed; make it with localedef";
  }
  Sandbox box;
  std::string name;
  ASSERT_TRUE(in_code_page("EUC-JP", "イメージ.img", name));
  const std::string folder = name.substr(0, name.size() - 4);
  ASSERT_TRUE(
      write_file(box.in_work(name), patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
  fs::create_directory(box.in_work("out"));
  const Outcome outcome =
      run_helper(box, each_path(), {"-C", "out", name, "gone.img", "/proc/self/mem"},
                 {"LANG=ja_JP.EUC-JP", "LC_ALL=ja_JP.EUC-JP"});
  const std::string text =
      image_line(kJapanese, 1, 3, "NAME") + folder_line(kJapanese, "out/FOLDER") + tool_output(2) +
      unpacked_line(kJapanese, 2, "out/FOLDER") + "\n" + image_line(kJapanese, 2, 3, "gone.img") +
      missing_line(kJapanese, "gone.img") + "\n" + image_line(kJapanese, 3, 3, "/proc/self/mem") +
      folder_line(kJapanese, "out/mem") + unreadable_image_output() +
      reported_line(kJapanese, "/proc/self/mem", "quiltavo") + summary(kJapanese, 3, 1, 1);
  std::string lines = text;
  if (helpers_convert()) {
    ASSERT_TRUE(in_code_page("EUC-JP", text, lines));
  }
  for (const auto& [mark, bytes] : {std::pair{"NAME", name}, std::pair{"FOLDER", folder}}) {
    for (std::size_t at = lines.find(mark); at != std::string::npos; at = lines.find(mark)) {
      lines.replace(at, std::strlen(mark), bytes);
    }
  }
  EXPECT_EQ(outcome.out, lines);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.in_work("out/" + folder)),
            records_of(patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
}

// A wrong command line: a line on standard error with how to get help,
// exit status 2, nothing run. --help shows the usage on standard output.
TEST_P(EachAlone, SaysWhatIsWrongWithTheCommandLine) {
  const Language& l = GetParam();
  Sandbox box;
  const std::string try_help = l.japanese ? "詳しくは「quiltavo-each --help」を実行してください。\n"
                                          : "Try 'quiltavo-each --help' for more information.\n";
  struct Case {
    std::vector<std::string> args;
    const char* english;
    const char* japanese;
  };
  const Case cases[] = {
      {{}, "no image given", "イメージが指定されていません"},
      {{"--raw"}, "no image given", "イメージが指定されていません"},
      {{"--"}, "no image given", "イメージが指定されていません"},
      {{"-x", "a.img"}, "unknown option: -x", "不明なオプションです: -x"},
      {{"--utf8", "a.img"}, "unknown option: --utf8", "不明なオプションです: --utf8"},
      {{"-C"}, "-C needs a folder", "-C にはフォルダーを指定してください"},
      {{"-C", "", "a.img"}, "-C needs a folder", "-C にはフォルダーを指定してください"},
      {{"-j", "0", "a.img"},
       "-j needs a number of images at once, 1 or more: 0",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: 0"},
      {{"-jx", "a.img"},
       "-j needs a number of images at once, 1 or more: x",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: x"},
      {{"-j", "2x", "a.img"},
       "-j needs a number of images at once, 1 or more: 2x",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: 2x"},
      {{"-j"},
       "-j needs a number of images at once, 1 or more: ",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: "},
      {{"-j", "-1", "a.img"},
       "-j needs a number of images at once, 1 or more: -1",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: -1"},
      {{"-j", "-99999999999999999999", "a.img"},
       "-j needs a number of images at once, 1 or more: -99999999999999999999",
       "-j には同時に展開するイメージの数（1 以上）を指定してください: -99999999999999999999"},
      // Past the bound: a number of its own, then one past long's range.
      {{"-j", "4097", "a.img"},
       "-j takes 1 to 4096 images at once: 4097",
       "-j で同時に展開できるイメージの数は 1〜4096 です: 4097"},
      {{"-j99999999999999999999", "a.img"},
       "-j takes 1 to 4096 images at once: 99999999999999999999",
       "-j で同時に展開できるイメージの数は 1〜4096 です: 99999999999999999999"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = each(l, box, c.args);
    EXPECT_EQ(outcome.err, std::string("quiltavo-each: ") + (l.japanese ? c.japanese : c.english) +
                               "\n" + try_help);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.status, 2);
  }
  EXPECT_TRUE(box.work_entries().empty());
}

// --help: the usage in the locale's language, every line within 80 columns
// (a Japanese character taking two), each option named, exit status 0.
TEST_P(EachAlone, ShowsItsHelpInTheLocalesLanguage) {
  const Language& l = GetParam();
  Sandbox box;
  const Outcome outcome = each(l, box, {"--help"});
  const std::string usage =
      l.japanese ? "使い方: quiltavo-each [-C フォルダー] [-r] [-j N] [--raw] [--] "
                   "イメージ...\n"
                 : "Usage: quiltavo-each [-C FOLDER] [-r] [-j N] [--raw] [--] IMAGE...\n";
  EXPECT_EQ(outcome.out.substr(0, usage.size()), usage);
  EXPECT_TRUE(is_utf8(outcome.out));
  for (const char* option :
       {"\n  -C ", "\n  -r, --recursive\n", "\n  -j N ", "\n  --raw ", "\n  --help "}) {
    EXPECT_NE(outcome.out.find(option), std::string::npos) << option;
  }
  EXPECT_NE(outcome.out.find(l.japanese ? "終了ステータス: " : "Exit status: "), std::string::npos);
  EXPECT_EQ(outcome.out.back(), '\n');
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
}

// The runs that the real tool never makes (the table both helpers run),
// from a stand-in beside a copy of the helper: each is judged by the rule of
// quiltavo-checked, and the folder made for a run that wrote nothing is
// removed again.
class EachJudges : public ::testing::TestWithParam<std::tuple<Language, JudgedCase>> {
 protected:
  void SetUp() override {
    const std::string reason = reason_to_skip(each_path());
    if (!reason.empty()) {
      GTEST_SKIP() << reason;
    }
    if (stand_in_path().empty()) {
      GTEST_SKIP() << "the stand-in for the tool is built for this machine only";
    }
  }
};

std::string judged_name(const ::testing::TestParamInfo<std::tuple<Language, JudgedCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, EachJudges,
                         ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                                            ::testing::ValuesIn(judged_cases())),
                         judged_name);

TEST_P(EachJudges, JudgesEachRunByTheToolsOutputAndStatus) {
  const Language& l = std::get<0>(GetParam());
  const JudgedCase& c = std::get<1>(GetParam());
  Sandbox box;
  const std::string helper = helper_with_stand_in(box, each_path());
  ASSERT_TRUE(write_file(box.in_work("a.img"), Bytes(16, 1)));
  std::vector<std::string> env = stand_in_settings(c.output, "", c.status);
  const std::vector<std::string> language = locale_settings(l);
  env.insert(env.end(), language.begin(), language.end());
  const Outcome outcome = run_helper(box, helper, {"a.img"}, env);
  // The stand-in's bytes pass as they are, between the helper's lines; the
  // result starts a line of its own.
  const bool unfinished = !c.output.empty() && c.output.back() != '\n';
  EXPECT_EQ(outcome.out, image_line(l, 1, 1, "a.img") + folder_line(l, "a") + c.output +
                             (unfinished ? "\n" : "") +
                             judged_line(l, c, "a.img", "a", "quiltavo") +
                             summary(l, 1, c.unpacked ? 1 : 0, 0));
  EXPECT_EQ(outcome.status, c.unpacked ? 0 : 1);
  EXPECT_EQ(box.work_entries(), std::vector<std::string>{"a.img"});
}

}  // namespace

// ---- The cases of the drop helper's rules, on Linux -------------------------

namespace {

// A folder that was there before is the user's: used for an image with no
// record and kept, empty as it is; one that the helper made goes again.
TEST_P(Each, KeepsAnEmptyFolderThatWasThere) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directory(box.in_work("save"));
  ASSERT_TRUE(write_file(box.in_work("save.img"), patterned_image(kImageSize, {0x1000, 0})));
  ASSERT_TRUE(write_file(box.in_work("other.img"), patterned_image(kImageSize, {0x1000, 0})));
  const Outcome outcome = each(l, box, {"save.img", "other.img"});
  EXPECT_EQ(outcome.out, image_line(l, 1, 2, "save.img") + folder_line(l, "save") + tool_output(0) +
                             no_record_line(l, "save.img") + "\n" +
                             image_line(l, 2, 2, "other.img") + folder_line(l, "other") +
                             tool_output(0) + no_record_line(l, "other.img") + summary(l, 2, 2, 0));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(fs::is_directory(box.in_work("save")));
  EXPECT_TRUE(fs::is_empty(box.in_work("save")));
  EXPECT_FALSE(fs::exists(box.in_work("other")));
}

// Where no folder can be made (in /proc, even for root), the helper says so
// once, with the system's reason, tries no other name, and goes on.
TEST_P(Each, SaysOnceThatNoFolderCouldBeMade) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(
      write_file(box.in_work("good.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const Outcome outcome = each(l, box, {"/proc/cpuinfo", "good.img"});
  const std::string start =
      image_line(l, 1, 2, "/proc/cpuinfo") + no_folder_start(l, "/proc/cpuinfo");
  const std::string rest = "\n" + image_line(l, 2, 2, "good.img") + folder_line(l, "good") +
                           tool_output(1) + unpacked_line(l, 1, "good") + summary(l, 2, 1, 0);
  ASSERT_EQ(outcome.out.substr(0, start.size()), start) << outcome.out;
  const std::size_t reason_end = outcome.out.find('\n', start.size());
  ASSERT_NE(reason_end, std::string::npos) << outcome.out;
  EXPECT_GT(reason_end, start.size()) << outcome.out;
  EXPECT_EQ(outcome.out.substr(reason_end + 1), rest) << outcome.out;
  EXPECT_EQ(outcome.status, 1);
}

// All 63 records of a full image, counted as 63.
TEST_P(Each, CountsAllSixtyThreeRecords) {
  const Language& l = GetParam();
  Sandbox box;
  std::vector<std::uint32_t> table = {0x1000};
  for (std::uint32_t k = 0; k < 63; ++k) {
    table.push_back(0x2000 + 0x6000 * k);
  }
  table.push_back(0);
  const Bytes full = patterned_image(kImageSize, table);
  ASSERT_TRUE(write_file(box.in_work("full.img"), full));
  const Outcome outcome = each(l, box, {"full.img"});
  EXPECT_EQ(outcome.out,
            image_line(l, 1, 1, "full.img") + folder_line(l, "full") + tool_output(63) +
                unpacked_line(l, 63, "full") +
                (l.japanese ? "\nイメージを展開しました。\n" : "\nThe image was unpacked.\n"));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder_files(box.in_work("full")).size(), 63U);
  EXPECT_EQ(folder_files(box.in_work("full")), records_of(full));
}

// The language is the locale's for messages: LC_ALL, else LC_MESSAGES, else
// LANG; the locale for characters (LC_CTYPE) does not choose it.
TEST_P(Each, SpeaksTheLanguageOfTheLocaleForMessages) {
  const Language& l = GetParam();
  const Language& other = l.japanese ? kEnglish : kJapanese;
  const std::vector<std::vector<std::string>> settings = {
      {"LC_ALL=", std::string("LANG=") + other.locale, std::string("LC_CTYPE=") + other.locale,
       std::string("LC_MESSAGES=") + l.locale},
      {std::string("LC_ALL=") + l.locale, std::string("LANG=") + other.locale,
       std::string("LC_MESSAGES=") + other.locale},
      {"LC_ALL=", "LC_MESSAGES=", std::string("LANG=") + l.locale,
       std::string("LC_CTYPE=") + other.locale},
      // A locale that is not installed leaves the C locale; the language is
      // still read in setlocale's order.
      {"LC_ALL=", std::string("LANG=") + (other.japanese ? "ja_XX.UTF-8" : "en_XX.UTF-8"),
       std::string("LC_MESSAGES=") + l.locale},
  };
  for (const std::vector<std::string>& env : settings) {
    Sandbox box;
    ASSERT_TRUE(write_file(box.in_work("save.img"), patterned_image(kImageSize, {0x1000, 0})));
    const Outcome outcome = run_helper(box, each_path(), {"save.img"}, env);
    EXPECT_EQ(outcome.out,
              image_line(l, 1, 1, "save.img") + folder_line(l, "save") + tool_output(0) +
                  no_record_line(l, "save.img") +
                  (l.japanese ? "\nイメージを展開しました。\n" : "\nThe image was unpacked.\n"))
        << env[0] << " " << env[1] << " " << env[2];
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace

// ---- A lost log, a wrong -C, a system that refuses, a path made normal -----

namespace {

// A helper's standard output on /dev/full, where every write fails: the
// run goes on as it would, and its end says on standard error, in the
// locale's language, that the output was lost, with the system's reason;
// the exit status is 1 however the images went. --help too.
TEST_P(Each, SaysThatALostLogWasLostAndExitsWithOne) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  ASSERT_TRUE(write_file(box.in_work("a.img"), image));
  const std::string lost = l.japanese ? "quiltavo-each: 出力を書き込めませんでした: "
                                      : "quiltavo-each: the output could not be written: ";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"./a.img"}, std::vector<std::string>{"--help"}}) {
    ToolRun how{args, Stdout::kFull, "", locale_settings(l), each_path()};
    const Outcome outcome = box.run_as(how);
    EXPECT_EQ(outcome.err.substr(0, lost.size()), lost) << args[0] << ": " << outcome.err;
    EXPECT_GT(outcome.err.size(), lost.size() + 1) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << args[0] << ": " << outcome.err;
    EXPECT_EQ(outcome.status, 1) << args[0];
  }
  // The image was unpacked all the same.
  EXPECT_EQ(folder_files(box.in_work("a")), records_of(image));
}

// A log whose last bytes the system fails to take at its close (fclose
// reports EIO, as a disk may): the close is checked as every write is,
// and the run says so and exits with 1, the image unpacked all the same.
TEST_P(Each, SaysThatALogLostAtItsCloseWasLost) {
  const Language& l = GetParam();
  if (fault_library().empty() || tool_is_emulated()) {
    GTEST_SKIP() << "no library can be interposed in the helper here: " << no_interposer_reason();
  }
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  ASSERT_TRUE(write_file(box.in_work("a.img"), image));
  const std::string lost = l.japanese ? "quiltavo-each: 出力を書き込めませんでした: "
                                      : "quiltavo-each: the output could not be written: ";
  std::vector<std::string> env = locale_settings(l);
  env.push_back("QUILTAVO_FAIL_FCLOSE_NAME=stdout");
  ToolRun how{{"a.img"}, Stdout::kCaptured, fault_library(), env, each_path()};
  const Outcome outcome = box.run_as(how);
  // The reason is the system's, in the locale's language.
  const std::string reason = l.japanese
                                 ? outcome.err.substr(std::min(lost.size(), outcome.err.size()))
                                 : std::string(std::strerror(EIO)) + "\n";
  EXPECT_EQ(outcome.err, lost + reason);
  EXPECT_GT(reason.size(), 1U);
  EXPECT_EQ(outcome.status, 1);
  // Every line went out before the close.
  EXPECT_EQ(outcome.out, image_line(l, 1, 1, "a.img") + folder_line(l, "a") + tool_output(2) +
                             unpacked_line(l, 2, "a") + summary(l, 1, 1, 0));
  EXPECT_EQ(folder_files(box.in_work("a")), records_of(image));
}

// A -C FOLDER that does not exist, or is a file, is a wrong command line:
// one line on standard error naming it and the system's reason, exit
// status 2, before any image is tried.
TEST_P(EachAlone, SaysOnceThatTheFolderOfDashCCannotBeUsed) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work("a.img"), Bytes(16, 1)));
  ASSERT_TRUE(write_file(box.in_work("file"), Bytes(3, 'f')));
  struct Case {
    const char* folder;
    const char* reason;
  };
  const Case cases[] = {{"gone", "No such file or directory"},
                        {"file", "Not a directory"},
                        {"file/sub", "Not a directory"}};
  for (const Case& c : cases) {
    // The system's reason in English (LANGUAGE), in either language's lines.
    std::vector<std::string> env = locale_settings(l);
    env.emplace_back("LANGUAGE=en");
    const Outcome outcome = run_helper(box, each_path(), {"-C", c.folder, "a.img", "b.img"}, env);
    const std::string named = c.folder;
    EXPECT_EQ(outcome.err,
              (l.japanese ? "quiltavo-each: -C: フォルダー " + named + " を使えません: "
                          : "quiltavo-each: -C: cannot use the folder " + named + ": ") +
                  c.reason + "\n");
    EXPECT_EQ(outcome.out, "") << c.folder;
    EXPECT_EQ(outcome.status, 2) << c.folder;
  }
  EXPECT_EQ(box.work_entries(), (std::vector<std::string>{"a.img", "file"}));
}

// Where the system refuses a name for another reason than that it is there
// (here, a name too long once " (2)" is added), the image fails with that
// reason after that one refusal: no other name is tried, and the next image
// is unpacked.
TEST_P(Each, FailsAnImageAtTheSystemsFirstRefusal) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directory(box.in_work("out"));
  const std::string name(255, 'n');
  ASSERT_TRUE(write_file(box.in_work(name), Bytes(16, 1)));
  // "out/NAME" is taken by a file: the next name is one byte too long.
  ASSERT_TRUE(write_file(box.in_work("out/" + name), Bytes(3, 'f')));
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  ASSERT_TRUE(write_file(box.in_work("good.img"), image));
  std::vector<std::string> env = locale_settings(l);
  env.emplace_back("LANGUAGE=en");
  const Outcome outcome = run_helper(box, each_path(), {"-C", "out", name, "good.img"}, env);
  const std::string start = image_line(l, 1, 2, name) + no_folder_start(l, name);
  ASSERT_EQ(outcome.out.substr(0, start.size()), start) << outcome.out;
  const std::size_t reason_end = outcome.out.find('\n', start.size());
  ASSERT_NE(reason_end, std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.out.substr(start.size(), reason_end - start.size()), "File name too long");
  EXPECT_EQ(outcome.out.substr(reason_end + 1),
            "\n" + image_line(l, 2, 2, "good.img") + folder_line(l, "out/good") + tool_output(1) +
                unpacked_line(l, 1, "out/good") + summary(l, 2, 1));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.in_work("out/good")), records_of(image));
}

// Where all 99 names are taken, the line names the folder where they were
// tried: the one of -C, or the image's own ("." for the current one).
TEST_P(Each, NamesTheFolderWhereNoNameWasFree) {
  const Language& l = GetParam();
  struct Case {
    std::vector<std::string> args;
    const char* image;
    const char* where;  // where the names stand, in the work folder
    const char* shown;
  };
  const Case cases[] = {
      {{"-C", "out dir"}, "save.img", "out dir", "out dir"},
      {{"-C", "out dir/"}, "save.img", "out dir", "out dir"},
      {{}, "cards/save.img", "cards", "cards"},
      {{}, "save.img", "", "."},
  };
  for (const Case& c : cases) {
    Sandbox box;
    fs::create_directories(box.in_work("out dir"));
    fs::create_directories(box.in_work("cards"));
    ASSERT_TRUE(write_file(box.in_work(c.image), Bytes(16, 1)));
    for (const std::string& taken : numbered("save", 99)) {
      const std::string path = std::string(c.where) + (c.where[0] != '\0' ? "/" : "") + taken;
      ASSERT_TRUE(write_file(box.in_work(path), Bytes(1, 'f')));
    }
    std::vector<std::string> args = c.args;
    args.emplace_back(c.image);
    const Outcome outcome = each(l, box, args);
    EXPECT_EQ(outcome.out, image_line(l, 1, 1, c.image) +
                               no_free_name_line(l, c.image, c.shown, "save") + summary(l, 1, 0))
        << c.shown;
    EXPECT_EQ(outcome.status, 1);
  }
}

// The tool is given the image's path absolute and lexically normal, as its
// messages then show it: no "." and no "//"; a ".." after a folder goes
// with it, one after a symbolic link stays (the link's target's parent is
// not the folder that holds the link).
TEST_P(Each, GivesTheToolTheImagesNormalPath) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directories(box.in_work("out"));
  fs::create_directories(box.in_work("sub"));
  fs::create_directories(box.in_work("real/inner"));
  fs::create_directory_symlink("real/inner", box.in_work("link"));
  // Each reads as the tool's own memory, which it cannot read.
  fs::create_symlink("/proc/self/mem", box.in_work("mem.img"));
  fs::create_symlink("/proc/self/mem", box.in_work("real/mem.img"));
  struct Case {
    std::string given;
    std::string tool_sees;
  };
  const Case cases[] = {
      {"/proc//self/./mem", "/proc/self/mem"},
      {"./sub/.././/mem.img", box.work + "/mem.img"},
      {box.work + "/sub/../mem.img", box.work + "/mem.img"},
      {"link/../mem.img", box.work + "/link/../mem.img"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = each(l, box, {"-C", "out", c.given});
    EXPECT_NE(outcome.out.find("quiltavo:210\nファイル読み込みエラー:" + c.tool_sees + "\n"),
              std::string::npos)
        << c.given << ": " << outcome.out;
    EXPECT_EQ(outcome.status, 1);
  }
}

// With no quiltavo beside it, every image fails with the system's reason,
// and the folder made for it goes again.
TEST_P(Each, FailsEachImageWithNoToolBesideIt) {
  const Language& l = GetParam();
  Sandbox box;
  const std::string bin = box.file("bin");
  fs::create_directories(bin);
  const std::string helper = bin + "/quiltavo-each";
  fs::copy_file(each_path(), helper);
  ASSERT_TRUE(write_file(box.in_work("a.img"), Bytes(16, 1)));
  std::vector<std::string> env = locale_settings(l);
  env.emplace_back("LANGUAGE=en");
  const Outcome outcome = run_helper(box, helper, {"a.img"}, env);
  // The system's reason in English (LANGUAGE), in either language's lines.
  EXPECT_EQ(outcome.out, image_line(l, 1, 1, "a.img") + folder_line(l, "a") +
                             no_tool_line(l, bin + "/quiltavo", "No such file or directory") +
                             summary(l, 1, 0));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(box.work_entries(), std::vector<std::string>{"a.img"});
}

// The helper found from a folder whose path is longer than 256 bytes finds
// the tool beside it there.
TEST_P(Each, FindsTheToolFromALongFolder) {
  const Language& l = GetParam();
  if (stand_in_path().empty()) {
    GTEST_SKIP() << "the stand-in for the tool is built for this machine only";
  }
  Sandbox box;
  std::string deep = box.file("");
  while (deep.size() < 300) {
    deep += std::string(50, 'd') + "/";
  }
  fs::create_directories(deep);
  const std::string helper = deep + "quiltavo-each";
  fs::copy_file(each_path(), helper);
  fs::copy_file(stand_in_path(), deep + "quiltavo");
  ASSERT_TRUE(write_file(box.in_work("a.img"), Bytes(16, 1)));
  std::vector<std::string> env = stand_in_settings("done\n", "", 0);
  const std::vector<std::string> language = locale_settings(l);
  env.insert(env.end(), language.begin(), language.end());
  const Outcome outcome = run_helper(box, helper, {"a.img"}, env);
  EXPECT_EQ(outcome.out, image_line(l, 1, 1, "a.img") + folder_line(l, "a") + "done\n" +
                             no_record_line(l, "a.img") + summary(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);
}

// ---- A folder stands for its images; N images at once ---------------------

// A tree as users keep one: a folder of slots with a save of one name in
// each, an image beside them, and what is never an image: a hidden file, a
// system file, an earlier run's output with an image in it, a link back to
// the tree (a loop) and a link to nothing.
struct Trip {
  Bytes b = patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0});
  Bytes one = patterned_image(kImageSize, {0x2000, 0x7000, 0xC000, 0});
  Bytes two = patterned_image(kImageSize, {0x3000, 0x8000, 0xD000, 0x12000, 0});

  explicit Trip(const Sandbox& box) {
    fs::create_directories(box.in_work("trip/slot 1"));
    fs::create_directories(box.in_work("trip/slot 2"));
    fs::create_directories(box.in_work("trip/old"));
    EXPECT_TRUE(write_file(box.in_work("trip/b.img"), b));
    EXPECT_TRUE(write_file(box.in_work("trip/slot 1/save.img"), one));
    EXPECT_TRUE(write_file(box.in_work("trip/slot 2/save.img"), two));
    EXPECT_TRUE(write_file(box.in_work("trip/.hidden.img"), b));
    EXPECT_TRUE(write_file(box.in_work("trip/Thumbs.db"), Bytes(7, 1)));
    EXPECT_TRUE(write_file(box.in_work("trip/old/EX00.KMV"), Bytes(24576, 2)));
    EXPECT_TRUE(write_file(box.in_work("trip/old/x.img"), b));
    fs::create_directory_symlink("..", box.in_work("trip/slot 1/loop"));
    fs::create_symlink("nowhere", box.in_work("trip/dangling.img"));
  }
};

std::string passed_over(const Language& l) {
  return l.japanese
             ? "フォルダー内で対象外としたもの: 隠しファイル 1 件、システムファイル 1 件、"
               "レコードファイル 1 件（レコードのあるフォルダー 1 個）、フォルダーへのリンク "
               "1 件、ファイルでもフォルダーでもないもの 1 件。\n"
             : "Passed over in the folders: 1 hidden, 1 system file, 1 record file in 1 "
               "folder of records, 1 link to a folder, 1 neither file nor folder.\n";
}

// With -r a folder stands for the images of its tree, in byte order of
// their names, each unpacked beside itself; what is never an image is
// passed over and counted after the summary. Without -r the folder is
// skipped, its line saying that -r would take it.
TEST_P(Each, TakesTheImagesOfAFolderWithMinusR) {
  const Language& l = GetParam();
  Sandbox box;
  const Trip trip(box);
  const Outcome without = each(l, box, {"trip"});
  EXPECT_EQ(without.out,
            image_line(l, 1, 1, "trip") + is_folder_line(l, "trip", true) + summary(l, 1, 0, 1));
  EXPECT_EQ(without.status, 1);
  for (const char* option : {"-r", "--recursive"}) {
    const Outcome outcome = each(l, box, {option, "trip"});
    const bool again = std::string(option) != "-r";
    const std::string b = again ? "trip/b (2)" : "trip/b";
    const std::string one = again ? "trip/slot 1/save (2)" : "trip/slot 1/save";
    const std::string two = again ? "trip/slot 2/save (2)" : "trip/slot 2/save";
    const auto folder = [&](const std::string& used, const char* first) {
      return again ? taken_line(l, used, first, false) : folder_line(l, used);
    };
    // The first run's folders are an earlier run's output the second time:
    // passed over, never taken as images.
    std::string passed = passed_over(l);
    if (again) {
      passed = l.japanese ? "フォルダー内で対象外としたもの: 隠しファイル 1 件、システムファイル 1 "
                            "件、レコードファイル 8 件（レコードのあるフォルダー 4 個）、フォルダー"
                            "へのリンク 1 件、ファイルでもフォルダーでもないもの 1 件。\n"
                          : "Passed over in the folders: 1 hidden, 1 system file, 8 record files "
                            "in 4 folders of records, 1 link to a folder, 1 neither file nor "
                            "folder.\n";
    }
    EXPECT_EQ(outcome.out,
              image_line(l, 1, 3, "trip/b.img") + folder(b, "b") + tool_output(2) +
                  unpacked_line(l, 2, b) + "\n" + image_line(l, 2, 3, "trip/slot 1/save.img") +
                  folder(one, "save") + tool_output(2) + unpacked_line(l, 2, one) + "\n" +
                  image_line(l, 3, 3, "trip/slot 2/save.img") + folder(two, "save") +
                  tool_output(3) + unpacked_line(l, 3, two) + summary(l, 3, 3, 0) + passed)
        << option;
    EXPECT_EQ(outcome.err, "") << option;
    EXPECT_EQ(outcome.status, 0) << option;
    EXPECT_EQ(folder_files(box.in_work(b)), records_of(trip.b)) << option;
    EXPECT_EQ(folder_files(box.in_work(one)), records_of(trip.one)) << option;
    EXPECT_EQ(folder_files(box.in_work(two)), records_of(trip.two)) << option;
  }
  EXPECT_FALSE(fs::exists(box.in_work("trip/old/x")));
  EXPECT_FALSE(fs::exists(box.in_work("trip/.hidden")));
}

// With -C the tree is kept below the folder given: each image's folder at
// its path below -C, the folder given's own name first; nothing is made in
// the tree itself. A folder that cannot be read is a failure of its own,
// named, and the walk goes on; a folder with no image is skipped.
TEST_P(Each, KeepsTheTreeUnderTheFolderOfDashC) {
  const Language& l = GetParam();
  Sandbox box;
  const Trip trip(box);
  // Root reads a folder whatever its permissions: there the tree has no
  // folder that cannot be read (the rules' table has one).
  const bool locked = geteuid() != 0;
  if (locked) {
    fs::create_directories(box.in_work("trip/locked"));
    ASSERT_EQ(chmod(box.in_work("trip/locked").c_str(), 0), 0);
  }
  fs::create_directories(box.in_work("empty"));
  fs::create_directories(box.in_work("out"));
  const Outcome outcome = each(l, box, {"-r", "-C", "out", "./trip/", "empty"});
  if (locked) {
    ASSERT_EQ(chmod(box.in_work("trip/locked").c_str(), 0755), 0);
  }
  // The system's reason, in the locale's language.
  const locale_t language = newlocale(LC_ALL_MASK, l.locale, locale_t{});
  ASSERT_NE(language, locale_t{});
  const std::string denied = strerror_l(EACCES, language);
  freelocale(language);
  const int count = locked ? 5 : 4;
  const int at = locked ? 1 : 0;
  const std::string unreadable =
      !locked ? ""
              : image_line(l, 2, count, "./trip/locked") +
                    (l.japanese ? "失敗: フォルダー ./trip/locked を読み取れません: "
                                : "FAILED: the folder ./trip/locked could not be read: ") +
                    denied + "\n\n";
  EXPECT_EQ(outcome.out, image_line(l, 1, count, "./trip/b.img") + folder_line(l, "out/trip/b") +
                             tool_output(2) + unpacked_line(l, 2, "out/trip/b") + "\n" +
                             unreadable + image_line(l, 2 + at, count, "./trip/slot 1/save.img") +
                             folder_line(l, "out/trip/slot 1/save") + tool_output(2) +
                             unpacked_line(l, 2, "out/trip/slot 1/save") + "\n" +
                             image_line(l, 3 + at, count, "./trip/slot 2/save.img") +
                             folder_line(l, "out/trip/slot 2/save") + tool_output(3) +
                             unpacked_line(l, 3, "out/trip/slot 2/save") + "\n" +
                             image_line(l, 4 + at, count, "empty") +
                             (l.japanese ? "スキップ: empty にはイメージがありません\n"
                                         : "Skipped: empty holds no image\n") +
                             summary(l, count, 3, 1) + passed_over(l));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.in_work("out/trip/b")), records_of(trip.b));
  EXPECT_EQ(folder_files(box.in_work("out/trip/slot 1/save")), records_of(trip.one));
  EXPECT_EQ(folder_files(box.in_work("out/trip/slot 2/save")), records_of(trip.two));
  EXPECT_FALSE(fs::exists(box.in_work("trip/b")));
  EXPECT_FALSE(fs::exists(box.in_work("trip/slot 1/save")));
  EXPECT_FALSE(fs::exists(box.in_work("out/empty")));
}

// Every file in a tree and every folder, with the bytes of each file.
std::vector<std::pair<std::string, Bytes>> tree_files(const std::string& root) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (entry.is_symlink() || !entry.is_regular_file()) {
      files.emplace_back(name + (entry.is_directory() ? "/" : ""), Bytes());
      continue;
    }
    files.emplace_back(name, file_bytes(entry.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// -j 4 against -j 1 over the same images: the same log bytes, the same
// folders and files, the same status; two images that want one folder
// (a.img and a.bin, and the same image twice) get it in the order given, as
// one at a time gives it, with a failing and a skipped image among them and
// a folder walked.
TEST_P(Each, UnpacksNImagesAtOnceAsOneAtATimeWould) {
  const Language& l = GetParam();
  if (under_qemu()) {
    GTEST_SKIP() << "qemu's user mode starts no thread, and N images at once need them";
  }
  const auto make = [](const Sandbox& box) {
    fs::create_directories(box.in_work("cards"));
    for (int k = 0; k < 12; ++k) {
      const std::uint32_t start = 0x1000 * static_cast<std::uint32_t>(1 + k % 5);
      EXPECT_TRUE(write_file(box.in_work("cards/c" + std::to_string(k) + ".img"),
                             patterned_image(kImageSize, {start, start + 0x5000, 0})));
    }
    EXPECT_TRUE(
        write_file(box.in_work("a.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
    EXPECT_TRUE(write_file(box.in_work("a.bin"),
                           patterned_image(kImageSize, {0x2000, 0x7000, 0xC000, 0x11000, 0})));
    EXPECT_TRUE(write_file(box.in_work("short.img"), Bytes(100, 3)));
  };
  const std::vector<std::string> images = {"a.img", "a.bin", "gone.img", "short.img",
                                           "cards", "a.img", "a.bin"};
  Sandbox one;
  make(one);
  std::vector<std::string> args = {"-r", "-j", "1"};
  args.insert(args.end(), images.begin(), images.end());
  const Outcome first = each(l, one, args);
  EXPECT_EQ(first.status, 1);
  // Each image of one name after the first takes the next name.
  const std::pair<const char*, std::size_t> taken[] = {
      {"a", 2}, {"a (2)", 3}, {"a (3)", 2}, {"a (4)", 3}};
  for (const auto& [folder, records] : taken) {
    EXPECT_EQ(folder_files(one.in_work(folder)).size(), records) << folder;
  }
  EXPECT_NE(first.out.find(missing_line(l, "gone.img")), std::string::npos);
  // 4096, the most that -j takes, runs as many at once as there are items.
  for (const char* jobs : {"4", "2", "16", "4096"}) {
    Sandbox box;
    make(box);
    args[2] = jobs;
    const Outcome outcome = each(l, box, args);
    EXPECT_EQ(outcome.out, first.out) << "-j " << jobs;
    EXPECT_EQ(outcome.err, first.err) << "-j " << jobs;
    EXPECT_EQ(outcome.status, first.status) << "-j " << jobs;
    EXPECT_EQ(tree_files(box.work), tree_files(one.work)) << "-j " << jobs;
  }
}

}  // namespace
