// The argument scan: usage text, option errors, exit statuses, and which
// argument becomes the image path.

#include <gtest/gtest.h>

#include <regex>

#include "test_support.h"

namespace {

std::string usage() {
  return text(banner() + "\nUsage: QUILTMAVO file\n");
}

TEST(BuildStamp, UsageTextIsBannerWithStampThenUsageLine) {
  const std::regex shape(
      "QUILTAVO by KuVo\\. (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "( [1-9]|[12][0-9]|3[01]) [0-9]{4} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
  EXPECT_TRUE(std::regex_match(banner(), shape)) << banner();
  Sandbox box;
  EXPECT_EQ(box.run({}).err, usage());
}

TEST(BuildStamp, SourceDateEpochFixesTheStamp) {
  Sandbox box;
  const Outcome outcome = box.run_as({{}, Stdout::kCaptured, "", {}, stamped_tool_path()});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, text("QUILTAVO by KuVo. Feb  2 2006 10:20:32\nUsage: QUILTMAVO file\n"));
}

TEST(Messages, ShiftJisTextsHaveTheirDocumentedSizes) {
  // The sizes with the line feed and before the placeholder is filled.
  EXPECT_EQ(bad_option_message("%s").size(), 27u);
  EXPECT_EQ(no_memory_message().size(), 17u);
  EXPECT_EQ(load_failed_message().size(), 13u);
  EXPECT_EQ(open_failed_message("%s").size(), 26u);
  EXPECT_EQ(read_failed_message("%s").size(), 26u);
  EXPECT_EQ(write_failed_message("%s").size(), 26u);
}

// What the scan does with an argument vector, before any image is read.
struct ScanCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* bad_option;  // the argument named in the option error, or null for usage
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << c.name;
}

class ArgumentScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ArgumentScan, EndsWithUsageOrOptionErrorAndTouchesNothing) {
  const ScanCase& c = GetParam();
  Sandbox box;
  // Every image path in the table names a real image, so a scan that let the
  // run go ahead would show a banner and files.
  ASSERT_TRUE(write_file(box.file("image.bin"), patterned_image(format::kImageSize, {1, 2, 0})));
  std::vector<std::string> args = c.args;
  for (auto& arg : args) {
    if (arg == "IMAGE") {
      arg = box.file("image.bin");
    }
  }
  const Outcome outcome = box.run(args);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.bad_option ? text(bad_option_message(c.bad_option)) : usage());
  EXPECT_TRUE(box.work_entries().empty());
}

const ScanCase kScanCases[] = {
    {"NoArguments", {}, 0, nullptr},
    {"EmptyPathAlone", {""}, 0, nullptr},
    {"EmptyPathLast", {"IMAGE", ""}, 0, nullptr},
    {"HelpLower", {"-h"}, 0, nullptr},
    {"HelpUpper", {"-H"}, 0, nullptr},
    {"HelpQuestion", {"-?"}, 0, nullptr},
    {"HelpSpelledOut", {"-help"}, 0, nullptr},
    {"HelpWithTrailingText", {"-Hxyz"}, 0, nullptr},
    {"HelpAfterPath", {"IMAGE", "-h"}, 0, nullptr},
    {"HelpBeforeBadOption", {"-h", "-x"}, 0, nullptr},
    {"BadOption", {"-x"}, 1, "-x"},
    {"LoneDash", {"-"}, 1, "-"},
    {"DoubleDash", {"--"}, 1, "--"},
    {"BadOptionBeforeHelp", {"-x", "-h"}, 1, "-x"},
    {"BadOptionAfterPath", {"IMAGE", "-x"}, 1, "-x"},
    {"LongBadOption", {"-verbose"}, 1, "-verbose"},
};

INSTANTIATE_TEST_SUITE_P(Table, ArgumentScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ArgumentScanPaths, ArgumentsArriveAsTypedWithoutWildcardExpansion) {
  // An image in the work folder that "*.bin" would match if it were expanded;
  // and a path with blanks, double quotes and a backslash, which must reach
  // the tool as one argument, as typed.
  Sandbox box;
  ASSERT_TRUE(write_file(box.in_work("image.bin"), patterned_image(format::kImageSize, {1, 2, 0})));
  for (const std::string& path : {std::string("*.bin"), box.file("a \"quoted\" name\\x.bin")}) {
    const Outcome outcome = box.run({path});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, text(image_open_failure_output(path)));
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_EQ(box.work_entries(), std::vector<std::string>{"image.bin"});
}

TEST(ConsoleText, LineEndsAreThePlatformsAndNoOtherByteChanges) {
  // Spelled out byte for byte here, apart from the text() helper the other
  // tests use: a line feed alone on POSIX, carriage return and line feed on
  // Windows, on both streams; the Shift-JIS bytes pass unchanged.
  const bool crlf = !tool_is_posix();
  const std::string end = crlf ? "\r\n" : "\n";
  Sandbox box;
  const Outcome usage_run = box.run({});
  EXPECT_EQ(usage_run.err, banner() + end + "Usage: QUILTMAVO file" + end);
  const Outcome bad = box.run({"-x"});
  EXPECT_EQ(
      bad.err,
      "\203I\203v\203V\203\207\203\223(-x)\202\252\210\331\217\355\202\305\202\267\201B" + end);
  const Outcome missing = box.run({"missing.bin"});
  EXPECT_EQ(missing.out,
            banner() + end + "quiltavo:201" + end +
                "\203t\203@\203C\203\213\203I\201[\203v\203\223\203G\203\211\201[:missing.bin" +
                end + "quiltavo:163" + end + "\221O\217\210\227\235\203G\203\211\201[" + end +
                "done" + end);
}

TEST(ArgumentScanPaths, OnlyTheLastPathIsRead) {
  Sandbox box;
  const Bytes image = patterned_image(format::kImageSize, {0x1000, 0x2000, 0});
  ASSERT_TRUE(write_file(box.file("second.bin"), image));
  const Outcome outcome = box.run({box.file("missing.bin"), box.file("second.bin")});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner() + "\n" + progress(0) + "done\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(box.work_entries(), std::vector<std::string>{"EX00.KMV"});
  EXPECT_EQ(box.read_work_file("EX00.KMV"), expected_record(image, 0x1000));
}

}  // namespace
