// Names beyond ASCII: an image of any name opens, whatever the system's code
// page; no argument is changed into another on its way in; and a name that a
// message shows is written in the system's code page. On Windows (under
// Wine) each case runs with the system set to English (code page 1252) and
// to Japanese (code page 932), and a message also with UTF-8 as the code
// page; on Linux names are bytes and the locale changes nothing.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <tuple>

#include "test_support.h"

namespace {

using namespace format;

struct SystemLocale {
  const char* name;
  const char* unix_locale;     // the locale from which Wine takes the system's
  const char* code_page;       // ANSI code page, as iconv names it
  bool utf8_manifest = false;  // Windows: the tool asks for UTF-8 in a manifest
};

const SystemLocale kEnglish = {"English", "en_US.UTF-8", "CP1252"};
const SystemLocale kJapanese = {"Japanese", "ja_JP.UTF-8", "CP932"};
// Windows 10 (version 1903) and later give a program UTF-8 (code page 65001)
// as its ANSI code page when its manifest asks for it, and so does Wine; the
// build makes a copy of the tool whose manifest does. The system is English
// otherwise. Windows refuses the tool's first conversion there, and its
// second one shows the name; Wine takes the first one as it is.
const SystemLocale kUtf8 = {"Utf8", "en_US.UTF-8", "UTF-8", true};

Outcome run_in(const SystemLocale& locale, const Sandbox& box,
               const std::vector<std::string>& args) {
  ToolRun how{args, Stdout::kCaptured, "", {}, ""};
  how.env = {std::string("LANG=") + locale.unix_locale,
             std::string("LC_ALL=") + locale.unix_locale};
  if (!locale.utf8_manifest) {
    return box.run_as(how);
  }
  // The copy is stamped as the stamped copy is; its banner stands for the
  // tool's, which the other cases compare.
  how.tool = utf8_tool_path();
  Outcome outcome = box.run_as(how);
  const std::string stamped_banner = "QUILTAVO by KuVo. Feb  2 2006 10:20:32";
  if (outcome.out.compare(0, stamped_banner.size(), stamped_banner) == 0) {
    outcome.out.replace(0, stamped_banner.size(), banner());
  }
  return outcome;
}

// Wine takes the system's code page from the Unix locale, which must exist
// there; on Linux the locale changes nothing and need not exist.
void expect_locale_installed(const SystemLocale& locale) {
  if (tool_is_posix()) {
    return;
  }
  const locale_t handle = newlocale(LC_ALL_MASK, locale.unix_locale, locale_t{});
  ASSERT_NE(handle, locale_t{}) << "the locale " << locale.unix_locale
                                << " is not installed; make it with localedef";
  freelocale(handle);
}

// A name as a message shows it: on Linux the bytes as typed; on Windows
// each character in the system's code page, and a "?" for each UTF-16 unit
// of a character that the code page lacks, never a look-alike.
std::string shown(const SystemLocale& locale, const std::string& utf8) {
  if (tool_is_posix()) {
    return utf8;
  }
  std::string result;
  for (std::size_t i = 0; i < utf8.size();) {
    // A UTF-8 character's length, from its lead byte.
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = 1;
    for (unsigned char bit = 0x40; (lead & 0x80) != 0 && (lead & bit) != 0; bit >>= 1) {
      ++length;
    }
    std::string bytes;
    result += in_code_page(locale.code_page, utf8.substr(i, length), bytes)
                  ? bytes
                  : std::string(length == 4 ? 2 : 1, '?');
    i += length;
  }
  return result;
}

// Image names, each given as the argument itself, in the work folder.
struct NameCase {
  const char* name;
  const char* file;
};

const NameCase kNames[] = {
    {"Japanese", "イメージ.img"},
    // A fullwidth hyphen: best fit would make it "-", and the argument the
    // help option.
    {"FullwidthHyphen", "－h.img"},
    // Outside both code pages.
    {"Emoji", "😀.img"},
    // Code page 932 lacks the é; best fit would open cafe.img instead.
    {"Accented", "café.img"},
};

void PrintTo(const SystemLocale& locale, std::ostream* os) {
  *os << locale.name;
}

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageOfAnyName : public ::testing::TestWithParam<std::tuple<SystemLocale, NameCase>> {};

TEST_P(ImageOfAnyName, OpensAndUnpacksInFull) {
  const SystemLocale& locale = std::get<0>(GetParam());
  const std::string file = std::get<1>(GetParam()).file;
  expect_locale_installed(locale);
  Sandbox box;
  const std::vector<std::uint32_t> table = {0x1000, 0x6000, 0xB000, 0};
  const Bytes image = patterned_image(kImageSize, table);
  ASSERT_TRUE(write_file(box.in_work(file), image));
  // A name that a changed argument could reach instead, holding no record.
  ASSERT_TRUE(write_file(box.in_work("cafe.img"), patterned_image(kImageSize, {0x1000, 0})));

  const Outcome outcome = run_in(locale, box, {file});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner() + "\n" + progress(0) + progress(1) + "done\n"));
  EXPECT_EQ(outcome.err, "");
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(box.read_work_file(record_name(k)), expected_record(image, table[k]))
        << record_name(k);
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<SystemLocale, NameCase>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, ImageOfAnyName,
                         ::testing::Combine(::testing::Values(kEnglish, kJapanese),
                                            ::testing::ValuesIn(kNames)),
                         case_name);

class NameInMessage : public ::testing::TestWithParam<SystemLocale> {};

// The manifest is Windows's; on Linux names are bytes whatever the locale.
constexpr const char kManifestIsWindows[] =
    "Windows only: the UTF-8 code page is asked for in the .exe's manifest";

TEST_P(NameInMessage, MissingImageIsShownInTheCodePage) {
  const SystemLocale& locale = GetParam();
  if (tool_is_posix() && locale.utf8_manifest) {
    GTEST_SKIP() << kManifestIsWindows;
  }
  expect_locale_installed(locale);
  Sandbox box;
  // What Wine writes for a character outside the code page is pinned here:
  // a "?" for each UTF-16 unit, so two for the emoji. The é is 0xE9 in code
  // page 1252 and 0x82 in 437, the English console's OEM code page: the name
  // is shown in the ANSI one.
  for (const std::string path : {"無いイメージ.img", "😀無し.img", "café.img"}) {
    const Outcome outcome = run_in(locale, box, {path});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, text(image_open_failure_output(shown(locale, path))));
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_TRUE(box.work_entries().empty());
}

TEST_P(NameInMessage, LongNameIsShownWhole) {
  // 22,000 characters that take three bytes each in UTF-8, two in code page
  // 932: 66,000 bytes, more than two bytes for each of the 32,768 units an
  // argument may hold, so a name in UTF-8 needs all the room there is.
  const SystemLocale& locale = GetParam();
  if (tool_is_posix() && locale.utf8_manifest) {
    GTEST_SKIP() << kManifestIsWindows;
  }
  expect_locale_installed(locale);
  Sandbox box;
  std::string path;
  for (int k = 0; k < 22000; ++k) {
    path += "無";
  }
  const Outcome outcome = run_in(locale, box, {path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(image_open_failure_output(shown(locale, path))));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(box.work_entries().empty());
}

TEST_P(NameInMessage, InvalidOptionIsShownInTheCodePage) {
  const SystemLocale& locale = GetParam();
  if (tool_is_posix() && locale.utf8_manifest) {
    GTEST_SKIP() << kManifestIsWindows;
  }
  expect_locale_installed(locale);
  Sandbox box;
  const Outcome outcome = run_in(locale, box, {"-ｘ"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, text(bad_option_message(shown(locale, "-ｘ"))));
}

INSTANTIATE_TEST_SUITE_P(Table, NameInMessage, ::testing::Values(kEnglish, kJapanese, kUtf8),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
