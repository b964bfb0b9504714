// What the tests of the helpers share: the helper under test, the locales
// they run in, a stand-in for the tool, the tool's own output and record
// files to compare with, and the helpers' lines as each language has them
// (written out here, not taken from the rules), which the drop helper
// (drop_test.cpp, with its line ends made CR LF by text()) and
// quiltavo-each (each_test.cpp) print alike.

#ifndef QUILTAVO_TESTS_HELPER_TEST_SUPPORT_H
#define QUILTAVO_TESTS_HELPER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace helper_test {

namespace fs = std::filesystem;

// A helper under test: as the build placed it, or as QUILTAVO_EACH_TOOL /
// QUILTAVO_CHECKED_TOOL name it (the installed one, for autopkgtest); set
// but empty, none (a target without the Linux helpers).
inline std::string helper_path(const char* variable, const char* fallback) {
  const char* set = std::getenv(variable);
  return set != nullptr ? set : fallback;
}

// The stand-in for the tool (see stand_in_tool.cpp); empty where the build
// has none (a cross build's helpers run under an emulator).
inline std::string stand_in_path() {
  return helper_path("QUILTAVO_STAND_IN_TOOL", QUILTAVO_STAND_IN_TOOL_DEFAULT);
}

// The locale a helper runs in, whose language and encoding it writes; the
// drop helper under Wine takes the user's language from it.
struct Language {
  const char* name;
  const char* locale;
  bool japanese;
};

const Language kEnglish = {"English", "en_US.UTF-8", false};
const Language kJapanese = {"Japanese", "ja_JP.UTF-8", true};

inline void PrintTo(const Language& language, std::ostream* os) {
  *os << language.name;
}

inline std::vector<std::string> locale_settings(const Language& language) {
  return {std::string("LANG=") + language.locale, std::string("LC_ALL=") + language.locale};
}

inline bool locale_installed(const char* name) {
  const locale_t handle = newlocale(LC_ALL_MASK, name, locale_t{});
  if (handle == locale_t{}) {
    return false;
  }
  freelocale(handle);
  return true;
}

// Whether the programs under test run under qemu's user mode, where a
// thread never starts (qemu 7.2, Debian 12's: pthread_create does not
// return, even in a program of three lines).
inline bool under_qemu() {
  const char* set = std::getenv("QUILTAVO_EMULATOR");
  const std::string emulator = set != nullptr ? set : QUILTAVO_EMULATOR_DEFAULT;
  return emulator.find("qemu") != std::string::npos;
}

// Runs a helper in the sandbox's work folder. Under qemu, quiltavo-each is
// given -j 1 first, as its images at once need threads (a later -j is its
// case's own).
inline Outcome run_helper(const Sandbox& box, const std::string& helper,
                          const std::vector<std::string>& args,
                          const std::vector<std::string>& env) {
  std::vector<std::string> given = args;
  if (under_qemu() && fs::path(helper).filename() == "quiltavo-each") {
    given.insert(given.begin(), {"-j", "1"});
  }
  ToolRun how{given, Stdout::kCaptured, "", env, helper};
  return box.run_as(how);
}

// Why a helper cannot be tested here, or empty where it can: the Windows
// builds have none, and a helper under an emulator must be able to start the
// tool, which needs the emulator registered with the kernel (binfmt_misc);
// a case that starts no tool (its command line, its help) runs anyway.
inline std::string reason_to_skip(const std::string& helper, bool starts_tool_too = true) {
  if (!tool_is_posix()) {
    return "Linux only: the helper is a Linux program, and this build is for Windows";
  }
  if (helper.empty()) {
    return "the helper starts a Linux tool, and the tool under test is WebAssembly";
  }
  if (!locale_installed(kEnglish.locale) || !locale_installed(kJapanese.locale)) {
    return "the locales en_US.UTF-8 and ja_JP.UTF-8 are not installed; make them with localedef";
  }
  if (!starts_tool_too) {
    return "";
  }
  static const bool starts_tool = [&] {
    if (!tool_is_emulated()) {
      return true;
    }
    // Under the emulator, the helper starts another processor's tool only
    // where the kernel hands such programs to the emulator.
    Sandbox box;
    const std::string image = box.file("probe.img");
    EXPECT_TRUE(write_file(image, patterned_image(format::kImageSize, {0x1000, 0x6000, 0})));
    const Outcome outcome = run_helper(box, helper, {image}, {"LC_ALL=C"});
    return outcome.status == 0 && outcome.out.find("could not be started") == std::string::npos &&
           outcome.err.find("could not be started") == std::string::npos;
  }();
  if (!starts_tool) {
    return "the helper runs under an emulator that cannot start the tool from it (no "
           "binfmt_misc entry for the emulator)";
  }
  return "";
}

// What the tool prints for a good run of so many records.
inline std::string tool_output(int records) {
  std::string lines = banner() + "\n";
  for (int k = 0; k < records && k < 63; ++k) {
    lines += progress(k);
  }
  return lines + "done\n";
}

// The names and bytes of the files in a folder, folders left out.
inline std::vector<std::pair<std::string, Bytes>> folder_files(const std::string& folder) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) {
      continue;
    }
    files.emplace_back(entry.path().filename().string(), file_bytes(entry.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The record files that the tool itself writes for an image.
inline std::vector<std::pair<std::string, Bytes>> records_of(const Bytes& image) {
  Sandbox box;
  EXPECT_TRUE(write_file(box.file("image.img"), image));
  EXPECT_EQ(box.run({box.file("image.img")}).status, 0);
  return folder_files(box.work);
}

// A copy of a helper in a folder of the sandbox, with the stand-in beside it
// as its quiltavo. Returns the copy's path.
inline std::string helper_with_stand_in(const Sandbox& box, const std::string& helper) {
  const std::string bin = box.file("bin");
  fs::create_directories(bin);
  std::string copy = bin + "/" + fs::path(helper).filename().string();
  fs::copy_file(helper, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(stand_in_path(), bin + "/quiltavo", fs::copy_options::overwrite_existing);
  return copy;
}

// The settings that make the stand-in write these streams and end so.
inline std::vector<std::string> stand_in_settings(const std::string& out, const std::string& err,
                                                  int status) {
  return {"QUILTAVO_STAND_IN_OUT_TEXT=" + out, "QUILTAVO_STAND_IN_ERR_TEXT=" + err,
          "QUILTAVO_STAND_IN_STATUS=" + std::to_string(status), "LC_ALL=C"};
}

// base, "base (2)" ... "base (last)".
inline std::vector<std::string> numbered(const std::string& base, int last) {
  std::vector<std::string> names = {base};
  for (int n = 2; n <= last; ++n) {
    names.push_back(base + " (" + std::to_string(n) + ")");
  }
  return names;
}

// ---- The scenarios both helpers run ----------------------------------------

// Why the first folder name was passed over, where it was.
enum class Taken { kNot, kHoldsRecords, kIsFile };

// A folder name that is taken is left alone, and the next free one used;
// the folder's name is the image's, its last extension cut. Each helper
// makes the fixture with make_taken (beside the image) and runs it its way.
struct TakenCase {
  const char* name;
  const char* image;
  std::vector<std::string> record_folders;  // folders that hold a record file
  std::vector<std::string> files;           // files of a folder's name
  std::vector<std::string> plain_folders;   // folders without record files
  const char* used;
  Taken taken;                  // why the first name was passed over
  bool decoys = false;          // the record folders also hold EX!0.KMV, EXA0.KMV ...
  const char* first = nullptr;  // the folder's first name, where not the image's stem
  // Symbolic links to nothing. The initializer lets the table's rows leave
  // it out, which g++ would otherwise warn of.
  std::vector<std::string> dangling = {};  // NOLINT(readability-redundant-member-init)
};

inline void PrintTo(const TakenCase& c, std::ostream* os) {
  *os << c.name;
}

inline const std::vector<TakenCase>& taken_cases() {
  static const std::vector<TakenCase> cases = {
      {"FolderWithRecords", "save 1.img", {"save 1"}, {}, {}, "save 1 (2)", Taken::kHoldsRecords},
      {"TwoFoldersWithRecords",
       "save 1.img",
       {"save 1", "save 1 (2)"},
       {},
       {},
       "save 1 (3)",
       Taken::kHoldsRecords},
      {"FileOfTheName", "save 1.img", {}, {"save 1"}, {}, "save 1 (2)", Taken::kIsFile},
      // An image without an extension is itself the file of the folder's name.
      {"NoExtension", "save", {}, {}, {}, "save (2)", Taken::kIsFile},
      // A folder without record files takes them; what it holds stays.
      {"FolderWithoutRecords", "save 1.img", {}, {}, {"save 1"}, "save 1", Taken::kNot},
      // Among names of the record files' pattern that are none, one record
      // file takes the folder.
      {"FolderWithRecordsAmongOtherNames",
       "save 1.img",
       {"save 1"},
       {},
       {},
       "save 1 (2)",
       Taken::kHoldsRecords,
       true},
      // The last name tried is "(99)".
      {"LastFreeName", "save 1.img", {}, numbered("save 1", 98), {}, "save 1 (99)", Taken::kIsFile},
      // Each taken name is passed over, whatever took it.
      {"EachTakenNamePassedOver",
       "save.img",
       {"save", "save (3)"},
       {"save (2)"},
       {},
       "save (4)",
       Taken::kHoldsRecords},
      // The reason given is the first name's own, not the last one's.
      {"RecordsThenAFile",
       "save 1.img",
       {"save 1"},
       {"save 1 (2)"},
       {},
       "save 1 (3)",
       Taken::kHoldsRecords},
      {"AFileThenRecords",
       "save 1.img",
       {"save 1 (2)"},
       {"save 1"},
       {},
       "save 1 (3)",
       Taken::kIsFile},
      // A link to nothing stands at the name: no free folder, but taken as
      // something of that name, and the search goes on.
      {"DanglingLinkOfTheName",
       "save.img",
       {},
       {},
       {},
       "save (2)",
       Taken::kIsFile,
       false,
       nullptr,
       {"save"}},
      // The folder's name from the image's: the last extension cut, the
      // blanks and dots before it dropped (Windows would drop them, and the
      // records would land in the "save" beside it), the whole name where
      // nothing is left.
      {"OnlyTheLastExtension", "save.1.img", {}, {}, {}, "save.1", Taken::kNot},
      {"BlankBeforeTheExtension", "save .img", {}, {}, {}, "save", Taken::kNot},
      {"BlankBeforeTheExtensionBesideRecords",
       "save .img",
       {"save"},
       {},
       {},
       "save (2)",
       Taken::kHoldsRecords,
       false,
       "save"},
      {"DotBeforeTheExtensionBesideRecords",
       "save..img",
       {"save"},
       {},
       {},
       "save (2)",
       Taken::kHoldsRecords,
       false,
       "save"},
      // The image itself is then the file of the folder's name; without its
      // own name, the records would land beside the image.
      {"DotsAndAnExtension", "..img", {}, {}, {}, "..img (2)", Taken::kIsFile, false, "..img"},
      {"OnlyAnExtension", ".img", {}, {}, {}, ".img (2)", Taken::kIsFile},
  };
  return cases;
}

// Makes a taken case's fixture in folder, beside the image (written by the
// caller): its record folders (EX00.KMV and EX05.KMV, and the decoys), its
// files, its folders of notes and its dangling links.
inline void make_taken(const std::string& folder, const TakenCase& c) {
  const auto in = [&folder](const std::string& name) { return folder + "/" + name; };
  for (const std::string& f : c.record_folders) {
    ASSERT_TRUE(fs::create_directory(in(f)));
    ASSERT_TRUE(write_file(in(f + "/EX00.KMV"), Bytes(10, 'x')));
    ASSERT_TRUE(write_file(in(f + "/EX05.KMV"), Bytes(20, 'y')));
    // Wine lists a folder sorted, as NTFS does: these come before EX00.KMV.
    for (const char* decoy : {"!", "#", "$", "%", "&", "+", "-", "A", "Z"}) {
      if (c.decoys) {
        ASSERT_TRUE(write_file(in(f + "/EX" + decoy + "0.KMV"), Bytes(3, 'd')));
      }
    }
  }
  for (const std::string& f : c.files) {
    ASSERT_TRUE(write_file(in(f), Bytes(5, 'z')));
  }
  for (const std::string& f : c.plain_folders) {
    ASSERT_TRUE(fs::create_directory(in(f)));
    ASSERT_TRUE(write_file(in(f + "/notes.txt"), Bytes(7, 'n')));
  }
  for (const std::string& f : c.dangling) {
    fs::create_symlink("nowhere", in(f));
  }
}

// A folder of a name tried that is there but cannot be listed (of mode 0,
// for a run as a user): what it holds is not known, so it is no free folder
// but a failure of the image, with the system's reason; no later name is
// tried, the tool is not run, and nothing in the folders changes. Each
// helper makes the fixture with make_unlistable (beside the image).
struct UnlistableCase {
  const char* name;
  const char* image;
  std::vector<std::string> record_folders;  // folders of the names before it, with records
  const char* unlistable;                   // the name of the folder that cannot be listed
};

inline void PrintTo(const UnlistableCase& c, std::ostream* os) {
  *os << c.name;
}

inline const std::vector<UnlistableCase>& unlistable_cases() {
  static const std::vector<UnlistableCase> cases = {
      {"FirstName", "save 1.img", {}, "save 1"},
      {"AfterAFolderWithRecords", "save 1.img", {"save 1"}, "save 1 (2)"},
  };
  return cases;
}

// The folder that cannot be listed holds an earlier run's record file, which
// a run into it would overwrite.
inline void make_unlistable(const std::string& folder, const UnlistableCase& c) {
  const auto in = [&folder](const std::string& name) { return folder + "/" + name; };
  const std::string closed = in(c.unlistable);
  for (const std::string& f : c.record_folders) {
    ASSERT_TRUE(fs::create_directory(in(f)));
    ASSERT_TRUE(write_file(in(f + "/EX00.KMV"), Bytes(10, 'x')));
  }
  ASSERT_TRUE(fs::create_directory(closed));
  ASSERT_TRUE(write_file(closed + "/EX00.KMV", Bytes(10, 'x')));
  fs::permissions(closed, fs::perms::none);
}

// What an unlistable case leaves: the folder listable again (so that the
// sandbox can go), and the names of every folder beside the image with the
// names of the files in each.
inline std::vector<std::string> unlistable_after(const std::string& folder,
                                                 const UnlistableCase& c) {
  fs::permissions(folder + "/" + c.unlistable, fs::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory()) {
      names.push_back(entry.path().filename().string() + "/");
      for (const auto& [name, bytes] : folder_files(entry.path().string())) {
        names.push_back(entry.path().filename().string() + "/" + name + " " +
                        std::to_string(bytes.size()));
      }
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What unlistable_after finds where nothing changed.
inline std::vector<std::string> unlistable_before(const UnlistableCase& c) {
  std::vector<std::string> names = {std::string(c.unlistable) + "/",
                                    std::string(c.unlistable) + "/EX00.KMV 10"};
  for (const std::string& f : c.record_folders) {
    names.push_back(f + "/");
    names.push_back(f + "/EX00.KMV 10");
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A run of the tool that the real tool never makes, from a stand-in: each
// judged by the rule of quiltavo-checked, the folder made for a run that
// wrote nothing removed again. In the result lines IMAGE stands for the
// image as the helper shows it, FOLDER for its folder and TOOL for the
// tool's name ("quiltavo", "quiltavo.exe").
struct JudgedCase {
  const char* name;
  std::string output;   // what the stand-in writes (LF line ends)
  int status;           // and the exit status it ends with
  bool unpacked;        // whether the helper counts the image as unpacked
  const char* english;  // the result line
  const char* japanese;
};

inline void PrintTo(const JudgedCase& c, std::ostream* os) {
  *os << c.name;
}

inline const std::vector<JudgedCase>& judged_cases() {
  static const std::vector<JudgedCase> cases = {
      {"ExitStatus1", "QUILTAVO\n" + progress(0) + "done\n", 1, false,
       "FAILED: IMAGE: TOOL ended with exit status 1\n",
       "失敗: IMAGE: TOOL が終了ステータス 1 で終了しました\n"},
      {"ExitStatus1AfterDoneAlone", "done\n", 1, false,
       "FAILED: IMAGE: TOOL ended with exit status 1\n",
       "失敗: IMAGE: TOOL が終了ステータス 1 で終了しました\n"},
      {"ExitStatus2WithLocationLine", "QUILTAVO\nquiltavo:201\ndone\n", 2, false,
       "FAILED: IMAGE: TOOL ended with exit status 2\n",
       "失敗: IMAGE: TOOL が終了ステータス 2 で終了しました\n"},
      {"LocationLine", "QUILTAVO\n" + progress(0) + "quiltavo:301\ndone\n", 0, false,
       "FAILED: IMAGE: TOOL reported a failure (see above)\n",
       "失敗: IMAGE: TOOL がエラーを報告しました（上の出力を参照）\n"},
      {"LocationLineAlone", "quiltavo:201\ndone\n", 0, false,
       "FAILED: IMAGE: TOOL reported a failure (see above)\n",
       "失敗: IMAGE: TOOL がエラーを報告しました（上の出力を参照）\n"},
      {"NoDone", "QUILTAVO\n" + progress(0), 0, false,
       "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
      {"NoDoneAfterARecord", progress(0), 0, false,
       "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
      {"UnfinishedLineAfterDone", "QUILTAVO\n" + progress(0) + "done\nNo.02 ex", 0, false,
       "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
      {"UnfinishedLastLine", "done\ndo", 0, false,
       "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
      {"NoOutput", "", 0, false, "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
      // A good run is judged by its output alone: so many records announced.
      {"GoodRun", "QUILTAVO\n" + progress(0) + progress(1) + "done\n", 0, true,
       "Unpacked: 2 record files in FOLDER\n", "展開完了: FOLDER（レコードファイル 2 件）\n"},
      {"NoRecord", "done\n", 0, true, "No record: IMAGE holds no record\n",
       "レコードなし: IMAGE にはレコードがありません\n"},
      // The result starts a line of its own after a last line left unfinished.
      {"UnfinishedLineOfText", "done\nxyz", 0, false,
       "FAILED: IMAGE: TOOL did not finish with \"done\"\n",
       "失敗: IMAGE: TOOL の出力が「done」で終わっていません\n"},
  };
  return cases;
}

// A judged case's result line, its words replaced.
inline std::string judged_line(const Language& l, const JudgedCase& c, const std::string& image,
                               const std::string& folder, const std::string& tool) {
  std::string line = l.japanese ? c.japanese : c.english;
  for (const auto& [word, by] : {std::pair<const char*, const std::string&>{"IMAGE", image},
                                 std::pair<const char*, const std::string&>{"FOLDER", folder},
                                 std::pair<const char*, const std::string&>{"TOOL", tool}}) {
    const std::size_t at = line.find(word);
    if (at != std::string::npos) {
      line.replace(at, std::strlen(word), by);
    }
  }
  return line;
}

// ---- The helpers' lines, with line feeds ------------------------------------

inline std::string image_line(const Language& l, int number, int count, const std::string& image) {
  const std::string n =
      std::to_string(number) + (l.japanese ? "/" : " of ") + std::to_string(count);
  return (l.japanese ? "イメージ " : "Image ") + n + ": " + image + "\n";
}

inline std::string folder_line(const Language& l, const std::string& folder) {
  return (l.japanese ? "フォルダー: " : "Folder: ") + folder + "\n";
}

// The folder when its first name held record files, or was a file.
inline std::string taken_line(const Language& l, const std::string& folder,
                              const std::string& first, bool is_file) {
  if (l.japanese) {
    return "フォルダー: " + folder + "（「" + first +
           (is_file ? "」という名前のファイルがあるため）\n"
                    : "」には既にレコードファイルがあるため）\n");
  }
  return "Folder: " + folder + ", since \"" + first +
         (is_file ? "\" is a file\n" : "\" holds record files already\n");
}

inline std::string unpacked_line(const Language& l, int records, const std::string& folder) {
  const std::string n = std::to_string(records);
  if (l.japanese) {
    return "展開完了: " + folder + "（レコードファイル " + n + " 件）\n";
  }
  return records == 1 ? "Unpacked: 1 record file in " + folder + "\n"
                      : "Unpacked: " + n + " record files in " + folder + "\n";
}

inline std::string no_record_line(const Language& l, const std::string& image) {
  return l.japanese ? "レコードなし: " + image + " にはレコードがありません\n"
                    : "No record: " + image + " holds no record\n";
}

inline std::string missing_line(const Language& l, const std::string& path) {
  return l.japanese ? "スキップ: " + path + " が見つかりません\n"
                    : "Skipped: " + path + " does not exist\n";
}

// A folder given where only images are taken; with walk_hint (quiltavo-each
// without -r) the line says that -r would take its images.
inline std::string is_folder_line(const Language& l, const std::string& path,
                                  bool walk_hint = false) {
  if (walk_hint) {
    return l.japanese
               ? "スキップ: " + path +
                     " はイメージではなくフォルダーです（-r を付けると中のイメージを展開します）\n"
               : "Skipped: " + path + " is a folder, not an image (-r takes its images)\n";
  }
  return l.japanese ? "スキップ: " + path + " はイメージではなくフォルダーです\n"
                    : "Skipped: " + path + " is a folder, not an image\n";
}

// The start of the line for an image whose folder the system refused to
// make, up to the system's reason.
inline std::string no_folder_start(const Language& l, const std::string& image) {
  return l.japanese ? "失敗: " + image + " の展開先フォルダーを作成できません: "
                    : "FAILED: no folder could be made for " + image + ": ";
}

// Where every name from base to "base (99)" in folder was taken.
inline std::string no_free_name_line(const Language& l, const std::string& image,
                                     const std::string& folder, const std::string& base) {
  return l.japanese ? "失敗: " + image + " の展開先として、" + folder +
                          " の中に使えるフォルダー名がありません（「" + base + "」〜「" + base +
                          " (99)」はどれも使えません）\n"
                    : "FAILED: no free folder name in " + folder + " for " + image + " (\"" + base +
                          "\" to \"" + base + " (99)\")\n";
}

inline std::string reported_line(const Language& l, const std::string& image,
                                 const std::string& tool) {
  return l.japanese ? "失敗: " + image + ": " + tool + " がエラーを報告しました（上の出力を参照）\n"
                    : "FAILED: " + image + ": " + tool + " reported a failure (see above)\n";
}

inline std::string no_tool_line(const Language& l, const std::string& tool,
                                const std::string& reason) {
  return l.japanese ? "失敗: " + tool + " を起動できません: " + reason + "\n"
                    : "FAILED: " + tool + " could not be started: " + reason + "\n";
}

// The summary after the last image, with its blank line: count images
// given, unpacked of them unpacked, skipped of them no image.
inline std::string summary(const Language& l, int count, int unpacked, int skipped = 0) {
  const std::string c = std::to_string(count);
  const std::string u = std::to_string(unpacked);
  const int failed = count - unpacked - skipped;
  const std::string f = std::to_string(failed);
  const std::string s = std::to_string(skipped);
  if (unpacked == count) {
    if (count == 1) {
      return l.japanese ? "\nイメージを展開しました。\n" : "\nThe image was unpacked.\n";
    }
    return l.japanese ? "\nイメージ " + c + " 個をすべて展開しました。\n"
                      : "\nAll " + c + " images unpacked.\n";
  }
  const std::string lines = l.japanese
                                ? "\nイメージ " + c + " 個のうち " + u + " 個を展開しました。"
                                : "\n" + u + " of " + c + " images unpacked; ";
  if (failed > 0 && skipped > 0) {
    return lines + (l.japanese ? f + " 個は失敗し、" + s + " 個はスキップしました。\n"
                               : f + " failed, " + s + " skipped.\n");
  }
  if (failed > 0) {
    return lines + (l.japanese ? f + " 個は失敗しました。\n" : f + " failed.\n");
  }
  return lines + (l.japanese ? s + " 個はスキップしました。\n" : s + " skipped.\n");
}

// The length of the UTF-8 sequence that begins with this byte; 0 where no
// sequence begins with it.
inline std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead < 0xE0) {
    return 2;
  }
  if (lead >= 0xE0 && lead < 0xF0) {
    return 3;
  }
  return lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
}

// Whether bytes are UTF-8 throughout.
inline bool is_utf8(const std::string& bytes) {
  std::size_t k = 0;
  while (k < bytes.size()) {
    const std::size_t length = utf8_length(static_cast<unsigned char>(bytes[k]));
    if (length == 0 || k + length > bytes.size()) {
      return false;
    }
    for (std::size_t c = 1; c < length; ++c) {
      if ((static_cast<unsigned char>(bytes[k + c]) & 0xC0) != 0x80) {
        return false;
      }
    }
    k += length;
  }
  return true;
}

}  // namespace helper_test

#endif  // QUILTAVO_TESTS_HELPER_TEST_SUPPORT_H
