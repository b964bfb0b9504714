// The recipes that the documents give, run as they stand: the first try on
// the sample image, the manual page's examples, and the Windows cmd lines
// that tell a failed run, which the zip holds as quiltavo-checked.cmd. A
// recipe that drifts from what the tool does fails here.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// The lines of an example of the manual page that follow the comment
// `.\" tested: NAME`, up to its `.EE`, as the page shows them: `\-` is a
// hyphen and `\e` a backslash.
std::string manual_recipe(const std::string& name) {
  const std::string source = recipe("man/quiltavo.1", ".\\\" tested: " + name, ".EE");
  std::string shown;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\\' && i + 1 < source.size() &&
        (source[i + 1] == '-' || source[i + 1] == 'e')) {
      shown += source[++i] == '-' ? '-' : '\\';
    } else {
      shown += source[i];
    }
  }
  return shown;
}

// Text with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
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

Outcome run_script(const Sandbox& box, const std::string& shell, const std::string& script,
                   const std::vector<std::string>& args) {
  const std::string path = box.file("recipe.sh");
  EXPECT_TRUE(write_file(path, Bytes(script.begin(), script.end())));
  ToolRun how{{path}, Stdout::kCaptured, "", {}, shell};
  how.args.insert(how.args.end(), args.begin(), args.end());
  how.env = {"PATH=" + tool_folder() + ":" + std::getenv("PATH")};
  return box.run_as(how);
}

// A folder of images with awkward names, each with records of its own, and
// one that cannot be opened (a folder named like an image).
struct NamedImage {
  std::string name;                    // in the work folder
  std::string folder;                  // the folder it is unpacked into
  std::vector<std::uint32_t> offsets;  // of its records; none: it fails
};

const std::vector<NamedImage>& named_images() {
  static const std::vector<NamedImage> images = {
      {"a.img", "a", {0x1000, 0x6000, 0xB000}},
      {"-dash.img", "-dash", {0x2000}},
      {"two words.img", "two words", {}},
      {"日本語 (1).img", "日本語 (1)", {0x3000, 0x8000}},
      {"$(x).img", "$(x)", {0x4000, 0x9000, 0xE000, 0x13000}},
  };
  return images;
}

void make_named_images(const Sandbox& box) {
  for (const NamedImage& image : named_images()) {
    if (image.offsets.empty()) {
      ASSERT_EQ(mkdir(box.in_work(image.name).c_str(), 0755), 0);
      continue;
    }
    std::vector<std::uint32_t> table = image.offsets;
    table.push_back(0x1000);  // the end mark
    table.push_back(0);
    ASSERT_TRUE(write_file(box.in_work(image.name), patterned_image(kImageSize, table)));
  }
}

// The names in a folder, sorted.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Each image that unpacks has a folder that holds exactly its records.
void expect_unpacked(const Sandbox& box, const std::string& under = "") {
  for (const NamedImage& image : named_images()) {
    if (image.offsets.empty()) {
      continue;
    }
    const std::string folder = under + image.folder;
    std::vector<std::string> names;
    names.reserve(image.offsets.size());
    for (std::size_t k = 0; k < image.offsets.size(); ++k) {
      names.push_back(record_name(static_cast<int>(k)));
    }
    ASSERT_EQ(entries(box.in_work(folder)), names) << folder;
    const Bytes file = box.read_work_file(image.name);
    for (std::size_t k = 0; k < image.offsets.size(); ++k) {
      EXPECT_EQ(box.read_work_file(folder + "/" + names[k]),
                expected_record(file, image.offsets[k]))
          << folder << "/" << names[k];
    }
  }
}

// The manual page's loop over many images: each into a folder of its own;
// run again, it unpacks nothing over the folders that are there.
TEST(ManualExamples, ManyImages) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  Sandbox box;
  make_named_images(box);
  const std::string script = manual_recipe("many images");
  run_script(box, "/bin/sh", script, {});
  expect_unpacked(box);
  for (const NamedImage& image : named_images()) {
    if (!image.offsets.empty()) {
      ASSERT_TRUE(write_file(box.in_work(image.folder + "/EX00.KMV"), {'o', 'l', 'd'}));
    }
  }
  run_script(box, "/bin/sh", script, {});
  for (const NamedImage& image : named_images()) {
    if (!image.offsets.empty()) {
      EXPECT_EQ(box.read_work_file(image.folder + "/EX00.KMV"), (Bytes{'o', 'l', 'd'}))
          << image.folder << " was unpacked again";
    }
  }
}

TEST(ManualExamples, FreshDirectory) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  Sandbox box;
  ASSERT_TRUE(
      write_file(box.in_work("dump.img"), patterned_image(kImageSize, {0x1000, 0x6000, 0})));
  const Outcome run = run_script(box, "/bin/sh", manual_recipe("fresh directory"), {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, banner() + "\n" + progress(0) + "done\n");
  EXPECT_EQ(entries(box.in_work("records")), std::vector<std::string>{"EX00.KMV"});
}

// The first try, in the README and the manual page, on the sample image that
// the build made, where the package installs it.
const char kInstalledSample[] = "/usr/share/quiltavo/sample.img";

// The output that a document shows: its "$ " lines are the commands.
std::string shown_output(const std::string& block) {
  std::istringstream in(block);
  std::string line;
  std::string shown;
  while (std::getline(in, line)) {
    if (line.rfind("$ ", 0) == 0) {
      continue;
    }
    shown += line.rfind("QUILTAVO by KuVo. ", 0) == 0 ? banner() : line;
    shown += "\n";
  }
  return shown;
}

// The README's first try: the line that names the package's sample image,
// pointed at the one the build made, then the commands, which print what the
// README shows. The archive's line runs in the install recipe's test
// (tests/check_install_recipe.py).
TEST(FirstTry, PrintsWhatTheReadmeShows) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  Sandbox box;
  const std::string sample = recipe("README.md", "<!-- tested: sample of the package -->");
  ASSERT_EQ(sample, std::string("sample=") + kInstalledSample + "\n");
  const std::string script = replaced(sample, kInstalledSample, QUILTAVO_SAMPLE_IMAGE) +
                             recipe("README.md", "<!-- tested: first try -->");
  const Outcome run = run_script(box, "/bin/sh", script, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, shown_output(recipe("README.md", "<!-- output: first try -->")));
  EXPECT_EQ(entries(box.in_work("first-try")),
            (std::vector<std::string>{"EX00.KMV", "EX01.KMV", "EX02.KMV", "EX03.KMV"}));
}

TEST(FirstTry, ManualPage) {
  if (!posix_recipes_can_run()) {
    GTEST_SKIP() << kPosixOnly;
  }
  Sandbox box;
  const std::string script =
      replaced(manual_recipe("sample image"), kInstalledSample, QUILTAVO_SAMPLE_IMAGE);
  ASSERT_NE(script.find(QUILTAVO_SAMPLE_IMAGE), std::string::npos);
  const Outcome run = run_script(box, "/bin/sh", script, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            banner() + "\n" + progress(0) + progress(1) + progress(2) + progress(3) + "done\n");
}

// The zip's quiltavo-checked.cmd, whose lines the zip's README.txt shows.
TEST(WindowsRecipe, TheReadmeShowsTheScriptsLines) {
  EXPECT_EQ(recipe("docs/windows/README.txt", "---- quiltavo-checked.cmd ----",
                   "---- end of quiltavo-checked.cmd ----"),
            source_file("docs/windows/quiltavo-checked.cmd"));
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
  EXPECT_FALSE(documents::recipes("man/quiltavo.1").empty());
}

// The script as the build makes it for the zip, beside the quiltavo.exe
// under test, run by its full path from the work folder; neither the Path
// nor the work folder leads to the tool, so the script finds it only beside
// itself.
Outcome run_checked_cmd(const Sandbox& box, const std::vector<std::string>& args) {
  ToolRun how{{"/c", windows_path(tool_folder() + "/quiltavo-checked.cmd")},
              Stdout::kCaptured,
              "",
              {},
              "cmd"};
  how.args.insert(how.args.end(), args.begin(), args.end());
  return box.run_as(how);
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
  const Outcome checked = run_checked_cmd(box, args);
  EXPECT_EQ(checked.status == 0, c.good) << "status " << checked.status;
  EXPECT_EQ(checked.out, tool.out);
  EXPECT_EQ(checked.err, tool.err);
}

// Record files in the current folder from before the run: one that the run
// writes again is its own; one that it does not write fails the run, and
// the script names it.
struct LeftoverCase {
  const char* name;
  std::vector<std::string> before;  // record files there before the run
  std::string named;                // what the script says, if anything
};

void PrintTo(const LeftoverCase& c, std::ostream* os) {
  *os << c.name;
}

const LeftoverCase kLeftovers[] = {
    {"NotWrittenByTheRun", {"EX05.KMV"}, "quiltavo-checked: EX05.KMV is not from this run\n"},
    {"LastOfAll", {"EX62.KMV"}, "quiltavo-checked: EX62.KMV is not from this run\n"},
    {"WrittenAgain", {"EX00.KMV", "EX02.KMV"}, ""},
    {"TwoNotWritten",
     {"EX01.KMV", "EX03.KMV", "EX40.KMV"},
     "quiltavo-checked: EX03.KMV is not from this run\n"
     "quiltavo-checked: EX40.KMV is not from this run\n"},
};

class CheckedWindowsLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(CheckedWindowsLeftovers, FailTheRunWhenItDidNotWriteThem) {
  if (tool_is_posix()) {
    GTEST_SKIP() << "Windows only: the lines are for cmd";
  }
  const LeftoverCase& c = GetParam();
  Sandbox box;
  // Three records: EX00.KMV to EX02.KMV.
  ASSERT_TRUE(write_file(box.file("image.bin"),
                         patterned_image(kImageSize, {0x1000, 0x6000, 0xB000, 0x10000, 0})));
  for (const std::string& name : c.before) {
    ASSERT_TRUE(write_file(box.in_work(name), Bytes(3, 'x')));
  }
  const Outcome checked = run_checked_cmd(box, {box.file("image.bin")});
  EXPECT_EQ(checked.status == 0, c.named.empty()) << "status " << checked.status;
  EXPECT_EQ(checked.out,
            text(banner() + "\n" + progress(0) + progress(1) + progress(2) + "done\n"));
  EXPECT_EQ(checked.err, text(c.named));
}

INSTANTIATE_TEST_SUITE_P(Table, CheckedWindowsLeftovers, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, CheckedWindowsRun, ::testing::ValuesIn(kRuns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
