// The drop helper, quiltavo-drop.exe, under Wine: images given at once, each
// unpacked into a folder beside it by the quiltavo.exe beside the helper;
// folders that are taken; paths that are no image; a run that the tool
// fails; and no path at all. Each case runs with the system set to English
// and to Japanese, whose lines the helper writes in the user's language.
// The helper's own lines go to a file here, as UTF-8; the tool's output
// passes through between them as the tool wrote it. Runs that the real
// tool never makes come from a stand-in copied as quiltavo.exe beside a
// copy of the helper; the wait for a key and the console's code page are
// seen in a pseudo-terminal, which Wine makes the helper's console.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "helper_test_support.h"

namespace {

using namespace format;
namespace fs = std::filesystem;

const std::string& drop_path() {
  static const std::string path = [] {
    const char* set = std::getenv("QUILTAVO_DROP_TOOL");
    return std::string(set != nullptr && set[0] != '\0' ? set : QUILTAVO_DROP_TOOL_DEFAULT);
  }();
  return path;
}

constexpr const char kWindowsOnly[] = "Windows only: the drop helper is a Windows program";

using helper_test::folder_files;
using helper_test::kEnglish;
using helper_test::kJapanese;
using helper_test::Language;
using helper_test::records_of;

Outcome drop(const Language& language, const Sandbox& box, const std::vector<std::string>& args) {
  ToolRun how{args, Stdout::kCaptured, "", {}, drop_path()};
  how.env = {std::string("LANG=") + language.locale, std::string("LC_ALL=") + language.locale};
  return box.run_as(how);
}

// The lines that the helper writes, in UTF-8 with CR LF: the helpers'
// lines, each made CR LF.
std::string image_text(const Language& l, int number, int count, const std::string& path) {
  return text(helper_test::image_line(l, number, count, path));
}

// Why a folder's first name was passed over.
using helper_test::Taken;

std::string folder_text(const Language& l, const std::string& folder, const std::string& first,
                        Taken taken) {
  return text(taken == Taken::kNot
                  ? helper_test::folder_line(l, folder)
                  : helper_test::taken_line(l, folder, first, taken == Taken::kIsFile));
}

std::string folder_text(const Language& l, const std::string& folder) {
  return folder_text(l, folder, "", Taken::kNot);
}

std::string unpacked_text(const Language& l, int records, const std::string& folder) {
  return text(helper_test::unpacked_line(l, records, folder));
}

// The summary of count images of which unpacked were unpacked and skipped
// were no image.
std::string summary_text(const Language& l, int count, int unpacked, int skipped = 0) {
  return text(helper_test::summary(l, count, unpacked, skipped));
}

// What the tool prints for a good run of so many records.
std::string tool_output(int records) {
  return text(helper_test::tool_output(records));
}

// The stand-in for the tool, built for Windows (see stand_in_tool.cpp).
const std::string& windows_stand_in_path() {
  static const std::string path = [] {
    const char* set = std::getenv("QUILTAVO_WINDOWS_STAND_IN");
    return std::string(set != nullptr && set[0] != '\0' ? set : QUILTAVO_WINDOWS_STAND_IN_DEFAULT);
  }();
  return path;
}

// Windows's error codes whose text the cases expect as the helper's reason.
constexpr unsigned kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND
constexpr unsigned kDiskFull = 112;    // ERROR_DISK_FULL
constexpr unsigned kAccessDenied = 5;  // ERROR_ACCESS_DENIED

// Windows's own text for an error code in the language's system, without
// its line end: what FormatMessageW gives, as the stand-in asks it.
std::string windows_message(const Language& l, unsigned code) {
  Sandbox box;
  ToolRun how{{}, Stdout::kCaptured, "", {}, windows_stand_in_path()};
  how.env = {std::string("LANG=") + l.locale, std::string("LC_ALL=") + l.locale,
             "QUILTAVO_STAND_IN_MESSAGE=" + std::to_string(code)};
  const Outcome outcome = box.run_as(how);
  EXPECT_EQ(outcome.status, 0) << "Windows has no text for error " << code;
  std::string message = outcome.out;
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' ')) {
    message.pop_back();
  }
  EXPECT_NE(message, "") << "Windows has no text for error " << code;
  return message;
}

// A folder dropped that holds no image.
std::string no_image_line(const Language& l, const std::string& folder) {
  return l.japanese ? "スキップ: " + folder + " にはイメージがありません\n"
                    : "Skipped: " + folder + " holds no image\n";
}

void expect_locale_installed(const Language& language) {
  const locale_t handle = newlocale(LC_ALL_MASK, language.locale, locale_t{});
  ASSERT_NE(handle, locale_t{}) << "the locale " << language.locale
                                << " is not installed; make it with localedef";
  freelocale(handle);
}

class DropHelper : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    if (tool_is_posix()) {
      GTEST_SKIP() << kWindowsOnly;
    }
    expect_locale_installed(GetParam());
  }
};

// Three images at once, in three folders, named with a space, in Japanese
// with an emoji, and with & % ^ ! and parentheses: each into its own folder
// beside it, in full.
TEST_P(DropHelper, UnpacksEachImageIntoAFolderBesideIt) {
  const Language& l = GetParam();
  Sandbox box;
  struct Given {
    std::string image;
    std::string folder;
    std::vector<std::uint32_t> table;
  };
  const Given given[] = {
      {"cards/save 1.img", "cards/save 1", {0x1000, 0x6000, 0}},
      {"メモリ/イメージ😀.img", "メモリ/イメージ😀", {0x2000, 0x7000, 0xC000, 0x11000, 0}},
      {"odd (1)/a&b%PATH%^!.bin", "odd (1)/a&b%PATH%^!", {0x3000, 0x8000, 0xD000, 0}},
  };
  std::vector<std::string> args;
  for (const Given& g : given) {
    fs::create_directories(fs::path(box.file(g.image)).parent_path());
    ASSERT_TRUE(write_file(box.file(g.image), patterned_image(kImageSize, g.table)));
    args.push_back(windows_path(box.file(g.image)));
  }
  const Outcome outcome = drop(l, box, args);
  std::string expected;
  for (int k = 0; k < 3; ++k) {
    const int records = static_cast<int>(given[k].table.size()) - 2;
    const std::string folder = windows_path(box.file(given[k].folder));
    expected += (k > 0 ? text("\n") : "") + image_text(l, k + 1, 3, args[k]) +
                folder_text(l, folder) + tool_output(records) + unpacked_text(l, records, folder);
  }
  expected += summary_text(l, 3, 3);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);
  for (const Given& g : given) {
    EXPECT_EQ(folder_files(box.file(g.folder)), records_of(patterned_image(kImageSize, g.table)))
        << g.folder;
  }
  // Nothing lands in the folder the helper was started in.
  EXPECT_TRUE(box.work_entries().empty());
}

// A folder name that is taken is left alone, and the next free one used:
// the table both helpers run.
using helper_test::TakenCase;

class TakenFolder : public ::testing::TestWithParam<std::tuple<Language, TakenCase>> {
 protected:
  void SetUp() override {
    if (tool_is_posix()) {
      GTEST_SKIP() << kWindowsOnly;
    }
    expect_locale_installed(std::get<0>(GetParam()));
  }
};

TEST_P(TakenFolder, IsLeftAloneAndTheNextFreeNameUsed) {
  const Language& l = std::get<0>(GetParam());
  const TakenCase& c = std::get<1>(GetParam());
  Sandbox box;
  const std::vector<std::uint32_t> table = {0x1000, 0x6000, 0xB000, 0};
  ASSERT_TRUE(write_file(box.file(c.image), patterned_image(kImageSize, table)));
  helper_test::make_taken(box.root, c);
  const auto before = folder_files(box.root);
  std::vector<std::vector<std::pair<std::string, Bytes>>> before_inside;
  before_inside.reserve(c.record_folders.size());
  for (const std::string& folder : c.record_folders) {
    before_inside.push_back(folder_files(box.file(folder)));
  }

  const std::string image = windows_path(box.file(c.image));
  const std::string used = windows_path(box.file(c.used));
  const std::string first = c.first != nullptr ? c.first : fs::path(c.image).stem().string();
  const Outcome outcome = drop(l, box, {image});
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, used, first, c.taken) +
                             tool_output(2) + unpacked_text(l, 2, used) + summary_text(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);

  // Every file that was there is there still, unchanged.
  for (const auto& [name, bytes] : before) {
    EXPECT_EQ(file_bytes(box.file(name)), bytes) << name;
  }
  for (std::size_t k = 0; k < c.record_folders.size(); ++k) {
    EXPECT_EQ(folder_files(box.file(c.record_folders[k])), before_inside[k]);
  }
  auto records = records_of(patterned_image(kImageSize, table));
  if (!c.plain_folders.empty()) {
    records.emplace_back("notes.txt", Bytes(7, 'n'));
    std::sort(records.begin(), records.end());
  }
  EXPECT_EQ(folder_files(box.file(c.used)), records);
}

std::string taken_name(const ::testing::TestParamInfo<std::tuple<Language, TakenCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, TakenFolder,
                         ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                                            ::testing::ValuesIn(helper_test::taken_cases())),
                         taken_name);

// A folder of a name tried that cannot be listed (the table both helpers
// run): the image fails with Windows's reason, and nothing changes.
using helper_test::UnlistableCase;

class UnlistableFolder : public ::testing::TestWithParam<std::tuple<Language, UnlistableCase>> {
 protected:
  void SetUp() override {
    if (tool_is_posix()) {
      GTEST_SKIP() << kWindowsOnly;
    }
    if (!mode_bits_bind()) {
      GTEST_SKIP() << "a run here may list a folder of mode 0 (root that cannot drop the power)";
    }
    expect_locale_installed(std::get<0>(GetParam()));
  }
};

TEST_P(UnlistableFolder, FailsTheImageWithWindowsReason) {
  const Language& l = std::get<0>(GetParam());
  const UnlistableCase& c = std::get<1>(GetParam());
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work(c.image), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  helper_test::make_unlistable(box.work, c);
  const std::string image = windows_path(box.in_work(c.image));
  ToolRun how{{image}, Stdout::kCaptured, "", helper_test::locale_settings(l), drop_path()};
  how.as_user = true;
  const Outcome outcome = box.run_as(how);
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) +
                             text(helper_test::no_folder_start(l, image) +
                                  windows_message(l, kAccessDenied) + "\n") +
                             summary_text(l, 1, 0));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(helper_test::unlistable_after(box.work, c), helper_test::unlistable_before(c));
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnlistableFolder,
    ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                       ::testing::ValuesIn(helper_test::unlistable_cases())),
    [](const ::testing::TestParamInfo<std::tuple<Language, UnlistableCase>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// The same image dropped a second time: a new folder, the first one as it was.
TEST_P(DropHelper, SecondDropUsesANewFolder) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.file("save.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const std::string image = windows_path(box.file("save.img"));
  ASSERT_EQ(drop(l, box, {image}).status, 0);
  const auto first = folder_files(box.file("save"));
  ASSERT_EQ(first.size(), 1U);
  const Outcome again = drop(l, box, {image});
  const std::string used = windows_path(box.file("save (2)"));
  EXPECT_EQ(again.out, image_text(l, 1, 1, image) +
                           folder_text(l, used, "save", Taken::kHoldsRecords) + tool_output(1) +
                           unpacked_text(l, 1, used) + summary_text(l, 1, 1));
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(folder_files(box.file("save")), first);
  EXPECT_EQ(folder_files(box.file("save (2)")), first);
}

// A folder that holds no image, a missing path, an image for which no
// folder can be had, and an image that the tool fails on; the good image
// after them is unpacked.
TEST_P(DropHelper, SaysWhatWentWrongForEachPathAndGoesOn) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_EQ(mkdir(box.file("a folder").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(box.file("full.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  ASSERT_TRUE(write_file(box.file("full"), Bytes(1, 'f')));
  for (int n = 2; n <= 99; ++n) {
    ASSERT_TRUE(write_file(box.file("full (" + std::to_string(n) + ")"), Bytes(1, 'f')));
  }
  // Reading fails at once: under Wine the tool's read comes to Linux's
  // /proc/self/mem, whose first page no process has.
  ASSERT_EQ(symlink("/proc/self/mem", box.file("unreadable.img").c_str()), 0);
  ASSERT_TRUE(write_file(box.file("good.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const std::vector<std::string> args = {
      windows_path(box.file("a folder")), windows_path(box.file("missing.img")),
      windows_path(box.file("full.img")), windows_path(box.file("unreadable.img")),
      windows_path(box.file("good.img"))};
  const Outcome outcome = drop(l, box, args);

  const std::string unreadable = windows_path(box.file("unreadable.img"));
  const std::string good = windows_path(box.file("good"));
  const std::string expected =
      image_text(l, 1, 5, args[0]) + text(no_image_line(l, args[0])) + text("\n") +
      image_text(l, 2, 5, args[1]) +
      text(l.japanese ? "スキップ: " + args[1] + " が見つかりません\n"
                      : "Skipped: " + args[1] + " does not exist\n") +
      text("\n") + image_text(l, 3, 5, args[2]) +
      text(helper_test::no_free_name_line(l, args[2], windows_path(box.root), "full")) +
      text("\n") + image_text(l, 4, 5, unreadable) +
      folder_text(l, windows_path(box.file("unreadable"))) +
      text(banner() + "\n" + location(210) + read_failed_message(unreadable) + location(163) +
           load_failed_message() + "done\n") +
      text(helper_test::reported_line(l, unreadable, "quiltavo.exe")) + text("\n") +
      image_text(l, 5, 5, args[4]) + folder_text(l, good) + tool_output(1) +
      unpacked_text(l, 1, good) + summary_text(l, 5, 1, 2);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.status, 1);
  // Nothing is made for the paths that are no image; the folder of the run
  // that failed is removed again, being empty.
  EXPECT_FALSE(fs::exists(box.file("missing")));
  EXPECT_FALSE(fs::exists(box.file("unreadable")));
  EXPECT_EQ(folder_files(box.file("a folder")).size(), 0U);
  EXPECT_EQ(folder_files(box.file("good")),
            records_of(patterned_image(kImageSize, {0x1000, 0x6000, 0})));
}

// An image whose path, and its folder's, are longer than 260 characters.
TEST_P(DropHelper, UnpacksAnImageOfALongPath) {
  const Language& l = GetParam();
  Sandbox box;
  std::string deep = "long";
  for (int k = 0; k < 5; ++k) {
    deep += "/" + std::string(60, static_cast<char>('a' + k));
  }
  fs::create_directories(box.file(deep));
  const std::vector<std::uint32_t> table = {0x1000, 0x6000, 0xB000, 0};
  ASSERT_TRUE(write_file(box.file(deep + "/image.img"), patterned_image(kImageSize, table)));
  const std::string image = windows_path(box.file(deep + "/image.img"));
  const std::string folder = windows_path(box.file(deep + "/image"));
  ASSERT_GT(folder.size(), 260U);
  const Outcome outcome = drop(l, box, {image});
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, folder) + tool_output(2) +
                             unpacked_text(l, 2, folder) + summary_text(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder_files(box.file(deep + "/image")),
            records_of(patterned_image(kImageSize, table)));
}

// Started with no path, as by a double-click: how to use it. Its input is no
// console of its own here, so it does not wait.
TEST_P(DropHelper, WithNoPathSaysHowToUseIt) {
  const Language& l = GetParam();
  Sandbox box;
  const Outcome outcome = drop(l, box, {});
  const std::string english =
      "quiltavo-drop unpacks memory images with the quiltavo.exe beside it,\n"
      "each into a folder of its own beside the image.\n"
      "\n"
      "Drop one or more images, or folders of images, on quiltavo-drop.exe in\n"
      "Explorer, on a shortcut to it, or send them to it with Explorer's\n"
      "\"Send to\" menu. From a command prompt: quiltavo-drop.exe PATH...\n"
      "\n"
      "D:\\cards\\save 1.img is unpacked into the folder D:\\cards\\save 1\\; where\n"
      "a folder of that name holds record files already, or a file has that\n"
      "name, into \"save 1 (2)\". A folder stands for the images in its tree,\n"
      "each unpacked beside itself, so that the tree is kept.\n";
  const std::string japanese =
      "quiltavo-drop は、同じフォルダーにある quiltavo.exe でイメージファイルを\n"
      "展開します。展開先は、イメージと同じ場所に作られる専用のフォルダーです。\n"
      "\n"
      "エクスプローラーで、イメージ（複数可）またはイメージの入ったフォルダーを\n"
      "quiltavo-drop.exe またはそのショートカットにドロップするか、「送る」\n"
      "メニューで送ってください。コマンドプロンプトからは: quiltavo-drop.exe パス...\n"
      "\n"
      "D:\\cards\\save 1.img はフォルダー D:\\cards\\save 1\\ に展開されます。\n"
      "その名前のフォルダーにレコードファイルが既にあるとき、または同じ名前の\n"
      "ファイルがあるときは「save 1 (2)」に展開されます。フォルダーを渡すと、\n"
      "その中（サブフォルダーを含む）のイメージをそれぞれ同じ場所に展開するので、\n"
      "フォルダーの構成はそのまま残ります。\n";
  EXPECT_EQ(outcome.out, text(l.japanese ? japanese : english));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_TRUE(box.work_entries().empty());
}

// A folder that was there before is the user's: used for an image with no
// record, and kept, empty as it is. One that the helper made for such an
// image goes again.
TEST_P(DropHelper, KeepsAnEmptyFolderThatWasThere) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_EQ(mkdir(box.file("save").c_str(), 0755), 0);
  ASSERT_TRUE(write_file(box.file("save.img"), patterned_image(kImageSize, {0x1000, 0})));
  ASSERT_TRUE(write_file(box.file("other.img"), patterned_image(kImageSize, {0x1000, 0})));
  const std::vector<std::string> args = {windows_path(box.file("save.img")),
                                         windows_path(box.file("other.img"))};
  const Outcome outcome = drop(l, box, args);
  const std::string save = windows_path(box.file("save"));
  const std::string other = windows_path(box.file("other"));
  const auto no_record = [&](const std::string& image) {
    return text(l.japanese ? "レコードなし: " + image + " にはレコードがありません\n"
                           : "No record: " + image + " holds no record\n");
  };
  EXPECT_EQ(outcome.out, image_text(l, 1, 2, args[0]) + folder_text(l, save) + tool_output(0) +
                             no_record(args[0]) + text("\n") + image_text(l, 2, 2, args[1]) +
                             folder_text(l, other) + tool_output(0) + no_record(args[1]) +
                             summary_text(l, 2, 2));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_TRUE(fs::is_directory(box.file("save")));
  EXPECT_TRUE(fs::is_empty(box.file("save")));
  EXPECT_FALSE(fs::exists(box.file("other")));
}

// Where no folder can be made (Wine's Z: reaches Linux's /proc), the helper
// says so once, with Windows's reason, tries no other name, and goes on.
TEST_P(DropHelper, SaysOnceThatNoFolderCouldBeMade) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.file("good.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const std::vector<std::string> args = {"Z:\\proc\\cpuinfo", windows_path(box.file("good.img"))};
  const Outcome outcome = drop(l, box, args);
  const std::string start =
      image_text(l, 1, 2, args[0]) + text(helper_test::no_folder_start(l, "Z:\\proc\\cpuinfo"));
  const std::string good = windows_path(box.file("good"));
  const std::string rest = text("\n") + image_text(l, 2, 2, args[1]) + folder_text(l, good) +
                           tool_output(1) + unpacked_text(l, 1, good) + summary_text(l, 2, 1);
  // Windows's reason for the call that refused, in its own words: under
  // Wine, Linux's refusal of a folder in /proc (ENOENT) is
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(outcome.out, start + text(windows_message(l, kFileNotFound) + "\n") + rest);
  EXPECT_EQ(outcome.status, 1);
}

// ---- A dropped folder ---------------------------------------------------------

// What the walks passed over, as the line after the summary says it: here
// 2 hidden, 2 system files, 2 record files in 1 folder of records and 1 link.
std::string passed_over_text(const Language& l) {
  return text(l.japanese ? "フォルダー内で対象外としたもの: 隠しファイル 2 件、システムファイル 2 "
                           "件、レコードファイル 2 件（レコードのあるフォルダー 1 個）、"
                           "フォルダーへのリンク 1 件。\n"
                         : "Passed over in the folders: 2 hidden, 2 system files, 2 record files "
                           "in 1 folder of records, 1 link to a folder.\n");
}

// Every name in a folder's tree, a folder's ending with "/", sorted.
std::vector<std::string> tree_names(const std::string& folder) {
  std::vector<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
    const bool is_folder = it->is_directory() && !it->is_symlink();
    names.push_back(fs::relative(it->path(), folder).string() + (is_folder ? "/" : ""));
    if (it->is_symlink()) {
      it.disable_recursion_pending();
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A folder dropped, beside an image: the images of its tree, in byte order
// of their names, each unpacked beside itself, so that the same name in two
// folders goes into two folders. A hidden name, a file that Windows hides,
// Thumbs.db and desktop.ini are no images; a folder that holds record files
// (an earlier run's output) is not walked into, nor a link to a folder (here
// one that would loop). The summary counts the images; the line after it,
// what was passed over.
TEST_P(DropHelper, UnpacksTheImagesOfADroppedFolderEachBesideItself) {
  const Language& l = GetParam();
  Sandbox box;
  const std::vector<std::uint32_t> tables[] = {{0x1000, 0x6000, 0},
                                               {0x2000, 0x7000, 0xC000, 0},
                                               {0x3000, 0x8000, 0xD000, 0x12000, 0},
                                               {0x4000, 0x9000, 0},
                                               {0x5000, 0xA000, 0xF000, 0}};
  // In the order of the walk: "Z" before "b" before "s", byte-wise.
  const char* const images[] = {"trip/Zeta.img", "trip/b.img", "trip/slot 1/save.img",
                                "trip/slot 2/save.img"};
  for (const char* folder : {"trip/slot 1", "trip/slot 2", "trip/old"}) {
    fs::create_directories(box.file(folder));
  }
  for (std::size_t k = 0; k < 4; ++k) {
    ASSERT_TRUE(write_file(box.file(images[k]), patterned_image(kImageSize, tables[k])));
  }
  ASSERT_TRUE(write_file(box.file("other.img"), patterned_image(kImageSize, tables[4])));
  const Bytes some = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  for (const char* passed : {"trip/.hidden.img", "trip/secret.img", "trip/Thumbs.db",
                             "trip/slot 1/desktop.ini", "trip/old/notes.img"}) {
    ASSERT_TRUE(write_file(box.file(passed), some));
  }
  ASSERT_TRUE(write_file(box.file("trip/old/EX00.KMV"), Bytes(10, 'x')));
  ASSERT_TRUE(write_file(box.file("trip/old/ex05.kmv"), Bytes(20, 'y')));
  ASSERT_EQ(symlink("..", box.file("trip/slot 2/loop").c_str()), 0);
  // Windows's hidden attribute, which Wine keeps in an extended attribute
  // of the file where the file system has them.
  ToolRun hide{{"/c", "attrib", "+h", windows_path(box.file("trip/secret.img"))},
               Stdout::kCaptured,
               "",
               {},
               "cmd"};
  ASSERT_EQ(box.run_as(hide).status, 0);
  if (getxattr(box.file("trip/secret.img").c_str(), "user.DOSATTRIB", nullptr, 0) < 0) {
    GTEST_SKIP() << "the file system keeps no extended attribute, where Wine keeps a file's "
                    "hidden attribute";
  }
  const std::vector<std::string> before = tree_names(box.file("trip"));

  const std::vector<std::string> args = {windows_path(box.file("trip")),
                                         windows_path(box.file("other.img"))};
  const Outcome outcome = drop(l, box, args);
  std::string expected;
  const auto add = [&](int number, const std::string& image, int records) {
    const std::string path = windows_path(box.file(image));
    const std::string folder = path.substr(0, path.size() - 4);
    expected += (number > 1 ? text("\n") : "") + image_text(l, number, 5, path) +
                folder_text(l, folder) + tool_output(records) + unpacked_text(l, records, folder);
  };
  for (std::size_t k = 0; k < 4; ++k) {
    add(static_cast<int>(k) + 1, images[k], static_cast<int>(tables[k].size()) - 2);
  }
  add(5, "other.img", static_cast<int>(tables[4].size()) - 2);
  expected += summary_text(l, 5, 5) + passed_over_text(l);
  EXPECT_EQ(outcome.out, expected);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.status, 0);

  // The tree as it was, with each image's folder beside it and nothing more.
  std::vector<std::string> after = before;
  for (const char* folder : {"Zeta/", "b/", "slot 1/save/", "slot 2/save/"}) {
    after.emplace_back(folder);
  }
  std::vector<std::string> records_in_tree;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string folder = std::string(images[k]).substr(0, std::strlen(images[k]) - 4);
    EXPECT_EQ(folder_files(box.file(folder)), records_of(patterned_image(kImageSize, tables[k])))
        << folder;
    for (const auto& [name, bytes] : folder_files(box.file(folder))) {
      after.push_back(folder.substr(5) + "/" + name);
    }
  }
  std::sort(after.begin(), after.end());
  EXPECT_EQ(tree_names(box.file("trip")), after);
  EXPECT_EQ(folder_files(box.file("other")), records_of(patterned_image(kImageSize, tables[4])));
}

// Windows's codes for a folder whose Linux path is too long to be opened:
// Wine 8's server, which cannot map Linux's ENAMETOOLONG, gives
// ERROR_GEN_FAILURE; a Wine that maps it, ERROR_FILENAME_EXCED_RANGE.
constexpr unsigned kGeneralFailure = 31;  // ERROR_GEN_FAILURE
constexpr unsigned kNameTooLong = 206;    // ERROR_FILENAME_EXCED_RANGE

// A folder in a dropped one that cannot be read (under Wine, one whose Linux
// path is longer than Linux lets a call name): named with Windows's reason
// and failed, in its place among the images; the walk goes on after it.
TEST_P(DropHelper, FailsAFolderThatCannotBeReadAndGoesOn) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  fs::create_directories(box.file("top/deep"));
  ASSERT_TRUE(write_file(box.file("top/a.img"), image));
  ASSERT_TRUE(write_file(box.file("top/z.img"), image));
  // Folders of 200 characters, each made from the one above it, until one's
  // path is past PATH_MAX (4,096 bytes): Wine 8 cannot list its parent,
  // whose own path is shorter (another Wine may list the parent and fail on
  // the folder itself).
  std::string path = box.file("top/deep");
  std::string parent;
  int folder = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  while (path.size() < 4096) {
    const std::string name(path.size() + 201 >= 4090 && path.size() + 201 <= 4100 ? 190 : 200, 'd');
    ASSERT_EQ(mkdirat(folder, name.c_str(), 0755), 0);
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(folder);
    folder = next;
    ASSERT_GE(folder, 0);
    parent = path;
    path += "/" + name;
  }
  close(folder);
  const std::string top = windows_path(box.file("top"));
  const Outcome outcome = drop(l, box, {top});
  const std::string before = image_text(l, 1, 3, top + "\\a.img") + folder_text(l, top + "\\a") +
                             tool_output(1) + unpacked_text(l, 1, top + "\\a") + text("\n");
  const std::string after = text("\n") + image_text(l, 3, 3, top + "\\z.img") +
                            folder_text(l, top + "\\z") + tool_output(1) +
                            unpacked_text(l, 1, top + "\\z") + summary_text(l, 3, 2);
  // The folder named, with Windows's reason for it in its own words.
  const auto failed = [&](const std::string& unreadable, unsigned code) {
    return before + image_text(l, 2, 3, unreadable) +
           text(l.japanese ? "失敗: フォルダー " + unreadable +
                                 " を読み取れません: " + windows_message(l, code) + "\n"
                           : "FAILED: the folder " + unreadable +
                                 " could not be read: " + windows_message(l, code) + "\n") +
           after;
  };
  bool named = false;
  for (const std::string& unreadable : {windows_path(parent), windows_path(path)}) {
    for (const unsigned code : {kGeneralFailure, kNameTooLong}) {
      named = named || outcome.out == failed(unreadable, code);
    }
  }
  EXPECT_TRUE(named) << outcome.out;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.file("top/a")), records_of(image));
  EXPECT_EQ(folder_files(box.file("top/z")), records_of(image));
}

// A drive of Wine's for a case: a link in the prefix's dosdevices to a
// folder, under the first letter from Q: on that no drive has, gone again
// with the value. letter is 0 where none could be had.
struct WineDrive {
  std::string link;
  char letter = 0;

  explicit WineDrive(const std::string& folder) {
    const char* prefix = std::getenv("WINEPREFIX");
    for (char c = 'q'; prefix != nullptr && prefix[0] != '\0' && c <= 'y'; ++c) {
      const std::string name = std::string(prefix) + "/dosdevices/" + c + ":";
      if (symlink(folder.c_str(), name.c_str()) == 0) {
        link = name;
        letter = static_cast<char>(c - 'a' + 'A');
        return;
      }
      if (errno != EEXIST) {
        return;
      }
    }
  }
  ~WineDrive() {
    if (!link.empty()) {
      unlink(link.c_str());
    }
  }
  WineDrive(const WineDrive&) = delete;
  WineDrive& operator=(const WineDrive&) = delete;
};

// Images at a drive's root: the folder beside one, and for one whose every
// name is taken, the no-free-name line naming the root as "Q:\", not as
// "Q:" (which is the drive's current folder, not its root).
TEST_P(DropHelper, NamesADrivesRootWithItsBackslash) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directory(box.file("drive"));
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  ASSERT_TRUE(write_file(box.file("drive/full.img"), image));
  ASSERT_TRUE(write_file(box.file("drive/good.img"), image));
  for (const std::string& name : helper_test::numbered("full", 99)) {
    ASSERT_TRUE(write_file(box.file("drive/" + name), Bytes(1, 'f')));
  }
  const WineDrive drive(box.file("drive"));
  ASSERT_NE(drive.letter, 0) << "no drive letter to be had in $WINEPREFIX/dosdevices";
  const std::string root = std::string(1, drive.letter) + ":\\";
  const Outcome outcome = drop(l, box, {root + "full.img", root + "good.img"});
  EXPECT_EQ(outcome.out,
            image_text(l, 1, 2, root + "full.img") +
                text(helper_test::no_free_name_line(l, root + "full.img", root, "full")) +
                text("\n") + image_text(l, 2, 2, root + "good.img") +
                folder_text(l, root + "good") + tool_output(1) +
                unpacked_text(l, 1, root + "good") + summary_text(l, 2, 1));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.file("drive/good")), records_of(image));
}

// A drive's root dropped: its tree walked from "Q:\", each path joined with
// one backslash.
TEST_P(DropHelper, WalksADroppedDrivesRoot) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directories(box.file("drive/sub"));
  const Bytes card = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  const Bytes deep = patterned_image(kImageSize, {0x2000, 0x7000, 0xC000, 0});
  ASSERT_TRUE(write_file(box.file("drive/card.img"), card));
  ASSERT_TRUE(write_file(box.file("drive/sub/deep.img"), deep));
  const WineDrive drive(box.file("drive"));
  ASSERT_NE(drive.letter, 0) << "no drive letter to be had in $WINEPREFIX/dosdevices";
  const std::string root = std::string(1, drive.letter) + ":\\";
  const Outcome outcome = drop(l, box, {root});
  EXPECT_EQ(outcome.out, image_text(l, 1, 2, root + "card.img") + folder_text(l, root + "card") +
                             tool_output(1) + unpacked_text(l, 1, root + "card") + text("\n") +
                             image_text(l, 2, 2, root + "sub\\deep.img") +
                             folder_text(l, root + "sub\\deep") + tool_output(2) +
                             unpacked_text(l, 2, root + "sub\\deep") + summary_text(l, 2, 2));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder_files(box.file("drive/card")), records_of(card));
  EXPECT_EQ(folder_files(box.file("drive/sub/deep")), records_of(deep));
}

// All 63 records of a full image, counted as 63.
TEST_P(DropHelper, CountsAllSixtyThreeRecords) {
  const Language& l = GetParam();
  Sandbox box;
  std::vector<std::uint32_t> table = {0x1000};
  for (std::uint32_t k = 0; k < 63; ++k) {
    table.push_back(0x2000 + 0x6000 * k);
  }
  table.push_back(0);
  const Bytes full = patterned_image(kImageSize, table);
  ASSERT_TRUE(write_file(box.file("full.img"), full));
  const std::string image = windows_path(box.file("full.img"));
  const std::string folder = windows_path(box.file("full"));
  const Outcome outcome = drop(l, box, {image});
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, folder) + tool_output(63) +
                             unpacked_text(l, 63, folder) + summary_text(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);
  const auto records = folder_files(box.file("full"));
  EXPECT_EQ(records.size(), 63U);
  EXPECT_EQ(records, records_of(full));
}

// A path that is already in the long form "\\?\Z:\...", past 260 characters:
// taken as it is, and the folder made beside the image in the same form.
TEST_P(DropHelper, TakesAPathInTheLongFormAsItIs) {
  const Language& l = GetParam();
  Sandbox box;
  const std::string deep = "long/" + std::string(120, 'a') + "/" + std::string(120, 'b');
  fs::create_directories(box.file(deep));
  const std::vector<std::uint32_t> table = {0x1000, 0x6000, 0xB000, 0};
  ASSERT_TRUE(write_file(box.file(deep + "/image.img"), patterned_image(kImageSize, table)));
  const std::string image = "\\\\?\\" + windows_path(box.file(deep + "/image.img"));
  const std::string folder = "\\\\?\\" + windows_path(box.file(deep + "/image"));
  ASSERT_GT(folder.size(), 260U);
  const Outcome outcome = drop(l, box, {image});
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, folder) + tool_output(2) +
                             unpacked_text(l, 2, folder) + summary_text(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(folder_files(box.file(deep + "/image")),
            records_of(patterned_image(kImageSize, table)));
}

// "*.img" is a name like any other, which no file can have on Windows; the
// image in the folder is not taken for it.
TEST_P(DropHelper, TakesAWildcardAsAName) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work("a.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const Outcome outcome = drop(l, box, {"*.img"});
  const std::string named = windows_path(box.in_work("*.img"));
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, named) +
                             text(l.japanese ? "スキップ: " + named + " が見つかりません\n"
                                             : "Skipped: " + named + " does not exist\n") +
                             summary_text(l, 1, 0, 1));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(box.work_entries(), std::vector<std::string>{"a.img"});
}

// The helper speaks the user's language, not the system's: Wine takes the
// user's from LC_MESSAGES and the system's from LC_CTYPE, so here the two
// differ, the user's being the language of the case.
TEST_P(DropHelper, SpeaksTheUsersLanguageNotTheSystems) {
  const Language& l = GetParam();
  const Language& system = l.japanese ? kEnglish : kJapanese;
  expect_locale_installed(system);
  Sandbox box;
  ASSERT_TRUE(write_file(box.file("save.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const std::string image = windows_path(box.file("save.img"));
  ToolRun how{{image}, Stdout::kCaptured, "", {}, drop_path()};
  how.env = {"LC_ALL=", std::string("LANG=") + system.locale,
             std::string("LC_CTYPE=") + system.locale, std::string("LC_MESSAGES=") + l.locale};
  const Outcome outcome = box.run_as(how);
  const std::string folder = windows_path(box.file("save"));
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, folder) + tool_output(1) +
                             unpacked_text(l, 1, folder) + summary_text(l, 1, 1));
  EXPECT_EQ(outcome.status, 0);
}

// ---- The judgement of a run, with a stand-in for the tool -------------------

// The real tool never ends a run with another exit status, without "done",
// or with an unfinished line; the stand-in copied as quiltavo.exe beside a
// copy of the helper does, writing what a case gives.

using helper_test::JudgedCase;

class JudgedRun : public ::testing::TestWithParam<std::tuple<Language, JudgedCase>> {
 protected:
  void SetUp() override {
    if (tool_is_posix()) {
      GTEST_SKIP() << kWindowsOnly;
    }
    expect_locale_installed(std::get<0>(GetParam()));
  }
};

// A copy of the helper in the sandbox's folder "helper", with the stand-in
// beside it as quiltavo.exe; its path.
std::string helper_copy(const Sandbox& box) {
  fs::create_directory(box.file("helper"));
  fs::copy_file(drop_path(), box.file("helper/quiltavo-drop.exe"));
  fs::copy_file(windows_stand_in_path(), box.file("helper/quiltavo.exe"));
  return box.file("helper/quiltavo-drop.exe");
}

TEST_P(JudgedRun, IsJudgedByTheExitStatusTheLocationLinesAndTheLastLine) {
  const Language& l = std::get<0>(GetParam());
  const JudgedCase& c = std::get<1>(GetParam());
  Sandbox box;
  const std::string helper = helper_copy(box);
  const std::string output = text(c.output);
  ASSERT_TRUE(write_file(box.file("output"), Bytes(output.begin(), output.end())));
  ASSERT_TRUE(write_file(box.file("save.img"), Bytes(10, 'i')));
  const std::string image = windows_path(box.file("save.img"));
  ToolRun how = {{image}, Stdout::kCaptured, "", {}, helper};
  how.env = {std::string("LANG=") + l.locale, std::string("LC_ALL=") + l.locale,
             "QUILTAVO_STAND_IN_OUT_FILE=" + windows_path(box.file("output")),
             "QUILTAVO_STAND_IN_STATUS=" + std::to_string(c.status)};
  const Outcome outcome = box.run_as(how);
  const std::string folder = windows_path(box.file("save"));
  const std::string result = helper_test::judged_line(l, c, image, folder, "quiltavo.exe");
  // The stand-in's bytes pass as they are, between the helper's lines; the
  // result starts a line of its own.
  const bool unfinished = !output.empty() && output.back() != '\n';
  EXPECT_EQ(outcome.out, image_text(l, 1, 1, image) + folder_text(l, folder) + output +
                             text((unfinished ? "\n" : "") + result) +
                             summary_text(l, 1, c.unpacked ? 1 : 0));
  EXPECT_EQ(outcome.status, c.unpacked ? 0 : 1);
  // The folder that the helper made is left empty by the stand-in, and goes.
  EXPECT_FALSE(fs::exists(box.file("save")));
}

std::string judged_name(const ::testing::TestParamInfo<std::tuple<Language, JudgedCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, JudgedRun,
                         ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                                            ::testing::ValuesIn(helper_test::judged_cases())),
                         judged_name);

// ---- The wait for a key ----------------------------------------------------

// What a run in a terminal showed, and whether it ended by itself.
struct TerminalRun {
  bool ended = false;  // before the time allowed was up, with no key pressed
  int status = -1;
  std::string shown;  // everything written to the terminal, escapes and all
};

// The emulator's words, as the runner has them (QUILTAVO_EMULATOR).
std::vector<std::string> emulator() {
  const char* set = std::getenv("QUILTAVO_EMULATOR");
  const std::string command = set != nullptr && set[0] != '\0' ? set : QUILTAVO_EMULATOR_DEFAULT;
  std::vector<std::string> words;
  for (std::size_t begin = command.find_first_not_of(' '); begin != std::string::npos;) {
    const std::size_t end = command.find(' ', begin);
    words.push_back(command.substr(begin, end - begin));
    begin = command.find_first_not_of(' ', end);
  }
  return words;
}

// Runs a command with a pseudo-terminal as its controlling terminal and its
// three streams, in the sandbox's work folder. Where it has not ended after
// the time allowed, a key is pressed for it, and it is ended if it still
// waits.
TerminalRun run_in_terminal(const Sandbox& box, const std::vector<std::string>& words,
                            const std::vector<std::string>& env) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return run;
  }
  const std::string slave = ptsname(master);
  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e) {
    settings.emplace_back(*e);
  }
  settings.insert(settings.end(), env.begin(), env.end());
  std::vector<std::string> argv_words = words;
  std::vector<char*> argv;
  argv.reserve(argv_words.size() + 1);
  for (std::string& w : argv_words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(settings.size() + 1);
  for (std::string& e : settings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int terminal = setsid() < 0 ? -1 : open(slave.c_str(), O_RDWR);
    if (terminal < 0 || dup2(terminal, 0) < 0 || dup2(terminal, 1) < 0 || dup2(terminal, 2) < 0 ||
        chdir(box.work.c_str()) != 0) {
      _exit(127);
    }
    for (int fd = 3; fd < 64; ++fd) {
      close(fd);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Time enough for a few images under Wine on a slow machine; the helper
  // that waits wrongly waits for ever.
  const auto key_at = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto give_up_at = key_at + std::chrono::seconds(10);
  int status = 0;
  bool key_pressed = false;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < give_up_at) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    // Once the child has ended, what it wrote is read to the end.
    pollfd ready = {master, POLLIN, 0};
    while (poll(&ready, 1, 100) > 0 && (ready.revents & POLLIN) != 0) {
      char buffer[4096];
      const ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      run.shown.append(buffer, static_cast<std::size_t>(count));
    }
    if ((ready.revents & POLLHUP) != 0) {
      // No one holds the terminal open: poll would not wait.
      usleep(100 * 1000);
    }
    if (!ended && !key_pressed && std::chrono::steady_clock::now() >= key_at) {
      key_pressed = write(master, "x", 1) == 1;
    }
  }
  if (ended) {
    run.ended = !key_pressed;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (run.status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(master);
  return run;
}

// Started from a command prompt (cmd /c, as a script would), the helper
// ends by itself, without asking for a key, whether it was given an image
// or nothing. Its console is the terminal here, so that the test of the
// wait is made, as in a window.
TEST_P(DropHelper, StartedFromACommandPromptDoesNotWaitForAKey) {
  const Language& l = GetParam();
  Sandbox box;
  ASSERT_TRUE(write_file(box.file("save.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const std::vector<std::string> env = {std::string("LANG=") + l.locale,
                                        std::string("LC_ALL=") + l.locale};
  const std::string press_a_key = l.japanese ? "何かキーを押すと、このウィンドウを閉じます。"
                                             : "Press a key to close this window.";
  const std::string how_to =
      l.japanese ? "同じフォルダーにある quiltavo.exe" : "with the quiltavo.exe beside it";
  const std::string unpacked = l.japanese ? "イメージを展開しました。" : "The image was unpacked.";
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    int status;
  };
  const Case cases[] = {{{windows_path(box.file("save.img"))}, unpacked, 0}, {{}, how_to, 1}};
  for (const Case& c : cases) {
    std::vector<std::string> words = emulator();
    words.insert(words.end(), {"cmd", "/c", windows_path(drop_path())});
    words.insert(words.end(), c.args.begin(), c.args.end());
    const TerminalRun run = run_in_terminal(box, words, env);
    EXPECT_TRUE(run.ended) << "it waited for a key; it showed: " << run.shown;
    EXPECT_EQ(run.status, c.status) << run.shown;
    EXPECT_NE(run.shown.find(c.shown), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find(press_a_key), std::string::npos) << run.shown;
  }
}

// In a console, the tool's Shift-JIS messages read as Japanese on a system
// whose console shows another code page: the helper switches the console to
// code page 932 while the tool writes. Wine's console converts what is
// written by its code page, so the terminal shows which one was in force;
// cmd's chcp names the page the console had before. (That the helper puts
// the page back cannot be seen here: under Wine a program's change of it
// does not outlive the program, and cmd's chcp after it names the old page
// whatever the helper did.)
TEST(DropHelperConsole, ShowsTheToolsJapaneseInCodePage932) {
  if (tool_is_posix()) {
    GTEST_SKIP() << kWindowsOnly;
  }
  expect_locale_installed(kEnglish);
  Sandbox box;
  const std::string helper = windows_path(helper_copy(box));
  const std::string output = text("QUILTAVO\n" + sjis("前処理エラー") + "\ndone\n");
  ASSERT_TRUE(write_file(box.file("output"), Bytes(output.begin(), output.end())));
  ASSERT_TRUE(write_file(box.file("save.img"), Bytes(10, 'i')));
  std::vector<std::string> words = emulator();
  words.insert(words.end(),
               {"cmd", "/c", "chcp & " + helper + " " + windows_path(box.file("save.img"))});
  const TerminalRun run =
      run_in_terminal(box, words,
                      {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8",
                       "QUILTAVO_STAND_IN_OUT_FILE=" + windows_path(box.file("output"))});
  EXPECT_TRUE(run.ended) << run.shown;
  // The English system's console: code page 437, in which the first bytes
  // of the message, those of 前 (0x91 0x4F), read as "æO".
  const std::string page = "Active code page: ";
  const std::size_t before = run.shown.find(page);
  ASSERT_NE(before, std::string::npos) << run.shown;
  ASSERT_EQ(run.shown.substr(before + page.size(), 4), "437\r") << run.shown;
  // Wine 8's C runtime writes the tool's bytes to the console one by one,
  // and its console then shows each lead byte of code page 932 as "・";
  // whole, they read as 前処理エラー.
  EXPECT_EQ(run.shown.find("æ"), std::string::npos) << run.shown;
  EXPECT_TRUE(run.shown.find("前処理エラー") != std::string::npos ||
              run.shown.find("・") != std::string::npos)
      << run.shown;
  EXPECT_NE(run.shown.find("No record"), std::string::npos) << run.shown;
}

// Its standard output on a full device (/dev/full, a file to Wine): the
// images are unpacked all the same, standard error says that the output
// was lost and why, and the exit status is 1.
TEST_P(DropHelper, SaysThatALostOutputWasLost) {
  const Language& l = GetParam();
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, 0x6000, 0});
  ASSERT_TRUE(write_file(box.file("save.img"), image));
  ToolRun how{{windows_path(box.file("save.img"))}, Stdout::kFull, "", {}, drop_path()};
  how.env = {std::string("LANG=") + l.locale, std::string("LC_ALL=") + l.locale};
  const Outcome outcome = box.run_as(how);
  const std::string lost = l.japanese ? "quiltavo-drop: 出力を書き込めませんでした: "
                                      : "quiltavo-drop: the output could not be written: ";
  // The reason is Windows's for the first write that failed: /dev/full's
  // ENOSPC is ERROR_DISK_FULL.
  EXPECT_EQ(outcome.err, lost + text(windows_message(l, kDiskFull) + "\n"));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(folder_files(box.file("save")), records_of(image));
}

// With no quiltavo.exe beside it, each image fails with Windows's reason,
// and the folder made for it goes again.
TEST_P(DropHelper, FailsEachImageWithNoToolBesideIt) {
  const Language& l = GetParam();
  Sandbox box;
  fs::create_directory(box.file("helper"));
  fs::copy_file(drop_path(), box.file("helper/quiltavo-drop.exe"));
  ASSERT_TRUE(write_file(box.file("save.img"), Bytes(10, 'i')));
  const std::string image = windows_path(box.file("save.img"));
  ToolRun how{{image}, Stdout::kCaptured, "", {}, box.file("helper/quiltavo-drop.exe")};
  how.env = {std::string("LANG=") + l.locale, std::string("LC_ALL=") + l.locale};
  const Outcome outcome = box.run_as(how);
  const std::string start =
      image_text(l, 1, 1, image) + folder_text(l, windows_path(box.file("save"))) +
      text(l.japanese
               ? "失敗: " + windows_path(box.file("helper/quiltavo.exe")) + " を起動できません: "
               : "FAILED: " + windows_path(box.file("helper/quiltavo.exe")) +
                     " could not be started: ");
  // CreateProcessW's reason: no such file.
  EXPECT_EQ(outcome.out,
            start + text(windows_message(l, kFileNotFound) + "\n") + summary_text(l, 1, 0));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(fs::exists(box.file("save")));
}

INSTANTIATE_TEST_SUITE_P(Table, DropHelper, ::testing::Values(kEnglish, kJapanese),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- quiltavo-checked.cmd, with a stand-in for the tool ----------------------

// The script's location line is the shared rules': a line that starts with
// "quiltavo:" and a digit. "quiltavo:" elsewhere, or without a digit, is
// none; the output is shown unchanged either way.
TEST(CheckedScript, TakesALocationLineAsTheRulesDo) {
  if (tool_is_posix()) {
    GTEST_SKIP() << kWindowsOnly;
  }
  struct Case {
    const char* name;
    std::string output;
    bool good;
  };
  const Case cases[] = {
      {"a good run", "QUILTAVO\n" + progress(0) + "done\n", true},
      {"quiltavo: inside a line", "QUILTAVO\nsee quiltavo:201 & more\ndone\n", true},
      {"quiltavo: without a digit", "QUILTAVO\nquiltavo: x\nquiltavo:\nquiltavo:a1\ndone\n", true},
      {"a location line", "QUILTAVO\nquiltavo:201\ndone\n", false},
      {"a location line after records", "QUILTAVO\n" + progress(0) + "quiltavo:250\ndone\n", false},
  };
  for (const Case& c : cases) {
    Sandbox box;
    fs::create_directory(box.file("helper"));
    fs::copy_file(windows_stand_in_path(), box.file("helper/quiltavo.exe"));
    std::ifstream in(std::string(QUILTAVO_SOURCE_DIR) + "/docs/windows/quiltavo-checked.cmd",
                     std::ios::binary);
    const std::string script = text(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(
        write_file(box.file("helper/quiltavo-checked.cmd"), Bytes(script.begin(), script.end())));
    const std::string output = text(c.output);
    ASSERT_TRUE(write_file(box.file("output"), Bytes(output.begin(), output.end())));
    ToolRun how{{"/c", windows_path(box.file("helper/quiltavo-checked.cmd")), "a.img"},
                Stdout::kCaptured,
                "",
                {"QUILTAVO_STAND_IN_OUT_FILE=" + windows_path(box.file("output"))},
                "cmd"};
    const Outcome outcome = box.run_as(how);
    EXPECT_EQ(outcome.out, output) << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, c.good ? 0 : 1) << c.name;
  }
}

}  // namespace
