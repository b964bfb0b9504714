// The recipes that the documents give, run as they stand: the shell function
// that tells a failed run, the one that shows the messages on a UTF-8
// terminal, and the Windows cmd lines that tell a failed run. A recipe that
// drifts from what the tool does fails here.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "documents.h"
#include "test_support.h"

namespace {

using namespace format;

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(QUILTAVO_SOURCE_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the block that follows the line `begin` in a document: a
// fenced block ("```" lines), or the lines up to the line `end`.
std::string recipe(const std::string& document, const std::string& begin,
                   const std::string& end = "```") {
  std::istringstream in(source_file(document));
  std::string line;
  while (std::getline(in, line) && line != begin) {
  }
  std::string block;
  bool fenced = false;
  while (std::getline(in, line)) {
    if (block.empty() && !fenced && line.rfind("```", 0) == 0) {
      fenced = true;
      continue;
    }
    if (line == end || (fenced && line == "```")) {
      return block;
    }
    block += line + "\n";
  }
  ADD_FAILURE() << document << " has no recipe after the line " << begin;
  return "";
}

// Where the tool under test lies, so that a recipe finds it by its name.
std::string tool_folder() {
  const std::string& tool = tool_path();
  return tool.substr(0, tool.rfind('/'));
}

// The runs that each recipe tells apart: the tool's arguments, with IMAGE,
// EMPTY, MISSING and FOLDER standing for the fixtures' paths.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  bool good;
  bool record_file_blocked = false;  // EX01.KMV is a folder
};

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name;
}

const RunCase kRuns[] = {
    {"GoodImage", {"IMAGE"}, true},
    {"ImageWithNoRecords", {"EMPTY"}, true},
    {"MissingImage", {"MISSING"}, false},
    {"Folder", {"FOLDER"}, false},
    {"InvalidOption", {"-x"}, false},
    {"EmptyArgument", {""}, false},
    {"NoArgument", {}, false},
    {"RecordFileCannotBeWritten", {"IMAGE"}, false, true},
};

// Makes the fixtures, and returns the case's arguments with their paths.
std::vector<std::string> arrange(const Sandbox& box, const RunCase& c) {
  EXPECT_TRUE(
      write_file(box.file("image.bin"), patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0})));
  EXPECT_TRUE(write_file(box.file("empty.bin"), patterned_image(kImageSize, {0x1000, 0})));
  EXPECT_EQ(mkdir(box.file("folder").c_str(), 0755), 0);
  if (c.record_file_blocked) {
    EXPECT_EQ(mkdir(box.in_work("EX01.KMV").c_str(), 0755), 0);
  }
  const std::pair<const char*, const char*> fixtures[] = {{"IMAGE", "image.bin"},
                                                          {"EMPTY", "empty.bin"},
                                                          {"MISSING", "missing.bin"},
                                                          {"FOLDER", "folder"}};
  std::vector<std::string> args = c.args;
  for (std::string& arg : args) {
    for (const auto& [word, name] : fixtures) {
      if (arg == word) {
        arg = box.file(name);
      }
    }
  }
  return args;
}

// A recipe runs the tool by its name, with no emulator in between.
bool posix_recipes_can_run() {
  return tool_is_posix() && !tool_is_emulated() &&
         tool_path().substr(tool_path().rfind('/') + 1) == "quiltavo";
}
constexpr const char kPosixOnly[] =
    "POSIX only: the shell recipes run the tool by its name, by itself";

// A POSIX shell and what the script does around the function.
struct ShellMode {
  const char* name;
  const char* shell;
  const char* call;
};

void PrintTo(const ShellMode& m, std::ostream* os) {
  *os << m.name;
}

const ShellMode kShells[] = {
    {"Sh", "/bin/sh", "quiltavo_checked \"$@\"\n"},
    {"ShErrexit", "/bin/sh", "set -e\nquiltavo_checked \"$@\"\n"},
    {"BashPipefail", "/bin/bash", "set -e -o pipefail\nquiltavo_checked \"$@\" | cat\n"},
};

Outcome run_script(const Sandbox& box, const std::string& shell, const std::string& script,
                   const std::vector<std::string>& args) {
  const std::string path = box.file("recipe.sh");
  EXPECT_TRUE(write_file(path, Bytes(script.begin(), script.end())));
  ToolRun how{{path}, Stdout::kCaptured, "", {}, shell};
  how.args.insert(how.args.end(), args.begin(), args.end());
  how.env = {"PATH=" + tool_folder() + ":" + std::getenv("PATH")};
  return box.run_as(how);
}

class CheckedRun : public ::testing::TestWithParam<std::tuple<ShellMode, RunCase>> {};

TEST_P(CheckedRun, PassesTheOutputOnAndTellsAGoodRun) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  const ShellMode& mode = std::get<0>(GetParam());
  const RunCase& c = std::get<1>(GetParam());
  Sandbox box;
  const std::vector<std::string> args = arrange(box, c);
  const Outcome tool = box.run(args);
  const Outcome checked = run_script(
      box, mode.shell, recipe("README.md", "<!-- tested: quiltavo_checked -->") + mode.call, args);
  EXPECT_EQ(checked.status == 0, c.good) << "status " << checked.status;
  EXPECT_EQ(checked.out, tool.out);
  EXPECT_EQ(checked.err, tool.err);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CheckedRun, ::testing::Combine(::testing::ValuesIn(kShells), ::testing::ValuesIn(kRuns)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

TEST(Utf8Recipe, ShowsTheMessagesInUtf8AndEveryPathAsTyped) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  Sandbox box;
  const std::string script =
      recipe("README.md", "<!-- tested: quiltavo_utf8 -->") + "quiltavo_utf8 \"$@\"\n";
  // A missing image with a Japanese name: the messages in UTF-8 with the
  // path intact, and the lines after it, done included.
  const std::string missing = box.file("メモリ画像 (写し).img");
  EXPECT_EQ(run_script(box, "/bin/sh", script, {missing}).out,
            banner() + "\nquiltavo:201\nファイルオープンエラー:" + missing +
                "\nquiltavo:163\n前処理エラー\ndone\n");
  // The option error, from standard error, with its argument as typed.
  EXPECT_EQ(run_script(box, "/bin/sh", script, {"-ｘ(1)"}).out, "オプション(-ｘ(1))が異常です。\n");
  // An ordinary run is ASCII, and passes unchanged.
  ASSERT_TRUE(write_file(box.file("image.bin"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  EXPECT_EQ(run_script(box, "/bin/sh", script, {box.file("image.bin")}).out,
            banner() + "\n" + progress(0) + "done\n");
}

// The Windows lines, in the README and in the zip's README.txt.
std::string windows_recipe() {
  return recipe("README.md", "<!-- tested: quiltavo-checked.cmd -->");
}

TEST(WindowsRecipe, BothDocumentsGiveTheSameLines) {
  EXPECT_EQ(recipe("docs/windows/README.txt", "---- quiltavo-checked.cmd ----",
                   "---- end of quiltavo-checked.cmd ----"),
            windows_recipe());
}

std::vector<std::string> recipe_names(const std::vector<documents::Recipe>& recipes) {
  std::vector<std::string> names;
  names.reserve(recipes.size());
  for (const documents::Recipe& recipe : recipes) {
    names.push_back(recipe.name);
  }
  return names;
}

// The Japanese documents give the same recipes, in the same order, as their
// English twins: the same code, with only the comments in it translated.
TEST(JapaneseRecipes, AreTheEnglishCodeWithTranslatedComments) {
  for (const documents::Twins& twins : documents::heading_map()) {
    const std::vector<documents::Recipe> english = documents::recipes(twins.english);
    const std::vector<documents::Recipe> japanese = documents::recipes(twins.japanese);
    EXPECT_EQ(recipe_names(japanese), recipe_names(english))
        << twins.japanese << " and " << twins.english;
    for (size_t i = 0; i < std::min(english.size(), japanese.size()); ++i) {
      EXPECT_EQ(documents::without_comments(japanese[i]), documents::without_comments(english[i]))
          << "the recipe " << english[i].name << " of " << twins.japanese << " and of "
          << twins.english;
    }
  }
}

// The documents' recipes are found, so that the test above compares them.
TEST(JapaneseRecipes, TheEnglishRecipesAreFound) {
  EXPECT_FALSE(documents::recipes("README.md").empty());
  EXPECT_FALSE(documents::recipes("docs/windows/README.txt").empty());
}

// A folder of this machine as Wine names it, on its drive Z:.
std::string windows_path(std::string path) {
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return "Z:" + path;
}

class CheckedWindowsRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(CheckedWindowsRun, ShowsTheOutputAndSetsErrorlevel) {
  if (tool_is_posix()) {
    GTEST_SKIP() << "Windows only: the lines are for cmd";
  }
  const RunCase& c = GetParam();
  Sandbox box;
  const std::vector<std::string> args = arrange(box, c);
  const Outcome tool = box.run(args);
  // A batch file, with the line ends that cmd expects.
  const std::string script = text(windows_recipe());
  ASSERT_TRUE(write_file(box.file("quiltavo-checked.cmd"), Bytes(script.begin(), script.end())));
  ToolRun how{{"/c", windows_path(box.file("quiltavo-checked.cmd"))},
              Stdout::kCaptured,
              "",
              {"WINEPATH=" + windows_path(tool_folder())},
              "cmd"};
  how.args.insert(how.args.end(), args.begin(), args.end());
  const Outcome checked = box.run_as(how);
  EXPECT_EQ(checked.status == 0, c.good) << "status " << checked.status;
  EXPECT_EQ(checked.out, tool.out);
  EXPECT_EQ(checked.err, tool.err);
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedWindowsRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
