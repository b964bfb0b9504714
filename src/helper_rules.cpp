// The helpers' shared rules: see helper_rules.h.

#include "helper_rules.h"

#include "tool_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace rules {

namespace {

// Each of the helpers' lines in both languages, with slots for their values.
const Text kImage = {"Image %1 of %2: %3\n", "イメージ %1/%2: %3\n"};
const Text kFolder = {"Folder: %1\n", "フォルダー: %1\n"};
const Text kFolderHoldsRecords = {"Folder: %1, since \"%2\" holds record files already\n",
                                  "フォルダー: %1（「%2」には既にレコードファイルがあるため）\n"};
const Text kFolderIsFile = {"Folder: %1, since \"%2\" is a file\n",
                            "フォルダー: %1（「%2」という名前のファイルがあるため）\n"};
const Text kMissing = {"Skipped: %1 does not exist\n", "スキップ: %1 が見つかりません\n"};
const Text kIsFolder = {"Skipped: %1 is a folder, not an image\n",
                        "スキップ: %1 はイメージではなくフォルダーです\n"};
const Text kNoFolder = {"FAILED: no folder could be made for %1: %2\n",
                        "失敗: %1 の展開先フォルダーを作成できません: %2\n"};
// The slots follow the order of the values in no_free_name_line: %1 the image, %2 the base name,
// %3 the highest number tried, %4 the folder searched. A slot may be used twice and in any order,
// so each language can arrange its own sentence.
const Text kNoFreeName = {"FAILED: no free folder name in %4 for %1 (\"%2\" to \"%2 (%3)\")\n",
                          "失敗: %1 の展開先として、%4 の中に使えるフォルダー名がありません"
                          "（「%2」〜「%2 (%3)」はどれも使えません）\n"};
const Text kNoTool = {"FAILED: %1 could not be started: %2\n", "失敗: %1 を起動できません: %2\n"};
const Text kUnpackedOne = {"Unpacked: 1 record file in %1\n",
                           "展開完了: %1（レコードファイル 1 件）\n"};
const Text kUnpacked = {"Unpacked: %1 record files in %2\n",
                        "展開完了: %2（レコードファイル %1 件）\n"};
const Text kNoRecord = {"No record: %1 holds no record\n",
                        "レコードなし: %1 にはレコードがありません\n"};
const Text kExitStatus = {"FAILED: %1: %2 ended with exit status %3\n",
                          "失敗: %1: %2 が終了ステータス %3 で終了しました\n"};
const Text kReported = {"FAILED: %1: %2 reported a failure (see above)\n",
                        "失敗: %1: %2 がエラーを報告しました（上の出力を参照）\n"};
const Text kUnfinished = {"FAILED: %1: %2 did not finish with \"done\"\n",
                          "失敗: %1: %2 の出力が「done」で終わっていません\n"};
const Text kIsFolderWalkHint = {"Skipped: %1 is a folder, not an image (-r takes its images)\n",
                                "スキップ: %1 はイメージではなくフォルダーです"
                                "（-r を付けると中のイメージを展開します）\n"};
const Text kNoImageInFolder = {"Skipped: %1 holds no image\n",
                               "スキップ: %1 にはイメージがありません\n"};
const Text kUnreadableFolder = {"FAILED: the folder %1 could not be read: %2\n",
                                "失敗: フォルダー %1 を読み取れません: %2\n"};
const Text kPassedOver = {"Passed over in the folders: %1.\n",
                          "フォルダー内で対象外としたもの: %1。\n"};
const Text kPassedSeparator = {", ", "、"};
const Text kPassedHidden = {"%1 hidden", "隠しファイル %1 件"};
const Text kPassedSystem = {"%1 system files", "システムファイル %1 件"};
const Text kPassedSystemOne = {"1 system file", "システムファイル 1 件"};
const Text kPassedRecords = {"%1 record files in %2 folders of records",
                             "レコードファイル %1 件（レコードのあるフォルダー %2 個）"};
const Text kPassedRecordsOne = {"%1 record files in 1 folder of records",
                                "レコードファイル %1 件（レコードのあるフォルダー 1 個）"};
// Filled with the same two values as the two texts above, but it has no slot for them; fill
// ignores values that no slot asks for.
const Text kPassedRecordOne = {"1 record file in 1 folder of records",
                               "レコードファイル 1 件（レコードのあるフォルダー 1 個）"};
const Text kPassedLinks = {"%1 links to folders", "フォルダーへのリンク %1 件"};
const Text kPassedLinkOne = {"1 link to a folder", "フォルダーへのリンク 1 件"};
const Text kPassedOther = {"%1 neither file nor folder",
                           "ファイルでもフォルダーでもないもの %1 件"};
const Text kSummaryOne = {"\nThe image was unpacked.\n", "\nイメージを展開しました。\n"};
const Text kSummaryAll = {"\nAll %1 images unpacked.\n",
                          "\nイメージ %1 個をすべて展開しました。\n"};
// Only the start of the summary: it ends without a line feed, and summary adds one of the next
// three texts to complete the line.
const Text kSummarySome = {"\n%1 of %2 images unpacked; ",
                           "\nイメージ %2 個のうち %1 個を展開しました。"};
const Text kSummaryFailed = {"%1 failed.\n", "%1 個は失敗しました。\n"};
const Text kSummarySkipped = {"%1 skipped.\n", "%1 個はスキップしました。\n"};
const Text kSummaryBoth = {"%1 failed, %2 skipped.\n",
                           "%1 個は失敗し、%2 個はスキップしました。\n"};

// A value is put in as given and not searched for slots again. Passing "%1" as a value therefore
// leaves an open slot in the result, which the steps below use to build a line first and have its
// names filled in later.
std::string fill(const char* format, std::initializer_list<std::string> values) {
  return rules::fill(format, std::vector<std::string>(values));
}

std::string number(int value) {
  return std::to_string(value);
}

bool starts_with(const std::string& s, const char* prefix) {
  // compare clamps the length to what s holds, so a string shorter than the prefix is simply
  // unequal.
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The name with its ASCII letters in upper case, as Windows compares names.
std::string folded_upper(const std::string& name) {
  std::string folded;
  for (const char c : name) {
    // The ASCII small letters lie 32 above the capitals: 'k' (107) becomes 'K' (75). Other bytes
    // are kept, whatever the locale.
    folded += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return folded;
}

bool is_digit(char c) {
  // Compared directly, since std::isdigit is undefined for a negative char, which a byte above
  // 0x7F is where char is signed.
  return c >= '0' && c <= '9';
}

// The tool's Japanese messages: the format that it prints each with
// (tool_text.h) and what the text before its "%s" and after it says.
struct ToolMessage {
  const char* format;
  const char* utf8;
  // Used only where the format has text after its "%s" and the line really ends with that text.
  const char* utf8_end;
};

// tool_line_parts takes the first entry whose start matches, so an entry whose start is a prefix
// of another's must come after it.
const ToolMessage kToolMessages[] = {
    {tool_text::kMsgBadOption, "オプション(", ")が異常です。"},
    {tool_text::kMsgNoMemory, "メモリ確保エラー", ""},
    {tool_text::kMsgLoadFailed, "前処理エラー", ""},
    {tool_text::kMsgOpenFailed, "ファイルオープンエラー:", ""},
    {tool_text::kMsgReadFailed, "ファイル読み込みエラー:", ""},
    {tool_text::kMsgWriteFailed, "ファイル書き込みエラー:", ""},
};

// A message's bytes before its "%s" (the whole text where it has none) and
// after it, its line end left out.
std::string message_start(const char* format) {
  const std::string text = format;
  // find gives npos, the largest value, for what is not there, so min picks whichever comes first
  // and keeps the whole text where neither is present. "ab%s\n" gives "ab".
  return text.substr(0, std::min(text.find("%s"), text.find('\n')));
}

std::string message_end(const char* format) {
  const std::string text = format;
  const std::size_t slot = text.find("%s");
  // For "ab%scd\n" the slot is at 2 and the line feed at 6, so 6 - 2 - 2 = 2 bytes are taken from
  // 4 on: "cd". Without a line feed the length is still huge, and substr stops at the end of the
  // text.
  return slot == std::string::npos ? std::string()
                                   : text.substr(slot + 2, text.find('\n') - slot - 2);
}

}  // namespace

// Copies the format into text until a slot comes, then adds that text, converted where convert is
// given, and the value as its raw bytes. With the values "a" and "b", "%2: %1 100%" becomes "b: a
// 100%": the last "%" has no digit after it and stays.
std::string fill(const std::string& format, const std::vector<std::string>& values,
                 const std::function<std::string(const std::string&)>& convert) {
  std::string line;
  std::string text;
  for (std::size_t k = 0; k < format.size(); ++k) {
    const char c = format[k];
    const char next = k + 1 < format.size() ? format[k + 1] : '\0';
    // Slots are one digit, so "%10" is slot 1 followed by "0". A number with no value behind it is
    // ordinary text.
    const bool slot = c == '%' && next >= '1' && next <= '9' &&
                      static_cast<std::size_t>(next - '1') < values.size();
    if (!slot) {
      text += c;
      continue;
    }
    // convert gets the text piece by piece, and an empty piece where a slot opens the format or
    // follows another, so it must accept an empty string.
    line += convert ? convert(text) : text;
    text.clear();
    line += values[static_cast<std::size_t>(next - '1')];
    // Steps over the digit; the loop's own increment has room only for one of the slot's two
    // characters.
    ++k;
  }
  line += convert ? convert(text) : text;
  return line;
}

const char* in(bool japanese, const Text& text) {
  return japanese ? text.japanese : text.english;
}

std::string folder_name(const std::string& image_name) {
  std::string name = image_name;
  const std::size_t dot = name.find_last_of('.');
  // A dot in first place is part of the name and no extension: ".img" stays ".img", while
  // "a.b.img" becomes "a.b".
  if (dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  // Windows drops dots and spaces at the end of a name, so a folder made with them would go by
  // another name there. "trip. .img" is first cut to "trip. " and then to "trip".
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.pop_back();
  }
  // A name of nothing but dots and spaces would end up empty; the image's own name is used
  // instead.
  return name.empty() ? image_name : name;
}

std::string folder_candidate(const std::string& base, int attempt) {
  // The first attempt is the bare name and numbering starts at 2: "trip", "trip (2)", "trip (3)".
  return attempt <= 1 ? base : base + " (" + std::to_string(attempt) + ")";
}

FolderSearch start_folder_search(const std::string& base) {
  FolderSearch search;
  search.base = base;
  return search;
}

std::string folder_to_try(const FolderSearch& search) {
  return folder_candidate(search.base, search.attempt);
}

// Takes the answer for the name that folder_to_try gave. True means that the search has moved to
// another name, which must be probed next; false means that it is over and state says how.
bool next_folder(FolderSearch& search, Place place) {
  // An ended search keeps its result, whatever answer comes after.
  if (search.state != Search::kGoingOn) {
    return false;
  }
  switch (place) {
    case Place::kMade:
    case Place::kFreeFolder:
      search.state = Search::kFound;
      search.made = place == Place::kMade;
      return false;
    case Place::kFailed:
      search.state = Search::kFailed;
      return false;
    case Place::kRecordFolder:
    case Place::kFile:
      break;
  }
  // Only the reason for the bare name is kept, because the line shown to the user explains why
  // that one was not used, not the numbered ones after it.
  if (search.attempt == 1) {
    search.passed_over = true;
    search.why = place == Place::kFile ? Taken::kIsFile : Taken::kHoldsRecords;
  }
  // The bare name counts as a try, so the last name tried is "base (kMaxFolderTries)", the same
  // one that no_free_name_line shows as the end of the range.
  if (search.attempt >= kMaxFolderTries) {
    search.state = Search::kNoFreeName;
    return false;
  }
  ++search.attempt;
  return true;
}

// In any case of letters: on Windows "ex01.kmv" is the file that the tool
// would open as EX01.KMV.
bool is_record_file_name(const std::string& name) {
  const std::string folded = folded_upper(name);
  // The length is checked first, which makes the fixed positions after it valid. "ex07.kmv"
  // passes; "EX7.KMV" has seven characters and does not.
  return folded.size() == 8 && starts_with(folded, "EX") && is_digit(folded[2]) &&
         is_digit(folded[3]) && folded.compare(4, 4, ".KMV") == 0;
}

std::string record_file_name(int index) {
  char name[16];
  // snprintf cuts at the buffer's size, the terminating null included, so a long number cannot
  // write past name.
  std::snprintf(name, sizeof name, tool_text::kRecordNameFormat, index);
  return name;
}

// May be called with pieces cut anywhere: bytes gather in judgement.line until a line feed
// completes them, and only whole lines are judged. What remains there after the last call is an
// unfinished line, which verdict and after_unfinished_line look at.
void judge(Judgement& judgement, const char* bytes, std::size_t count) {
  static constexpr char kProgress[] = "No.";
  static constexpr char kRecord[] = " ex file=";
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n') {
      judgement.line += bytes[i];
      continue;
    }
    std::string& line = judgement.line;
    // A line that ends in "\r\n" is judged like one that ends in "\n"; otherwise "done\r" would
    // not match "done".
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // sizeof counts the terminating null, so one is taken off to get the position just after the
    // prefix.
    constexpr std::size_t kPrefix = sizeof tool_text::kLocationPrefix - 1;
    // Once set, it stays set for the whole run. The prefix alone is not enough: a digit must
    // follow it directly.
    judgement.location = judgement.location || (starts_with(line, tool_text::kLocationPrefix) &&
                                                line.size() > kPrefix && is_digit(line[kPrefix]));
    const std::size_t record = line.find(kRecord);
    if (starts_with(line, kProgress) && record != std::string::npos) {
      // Counts each progress line that names a file, even where the name is not a record file's;
      // records below marks only names it can turn into an index.
      ++judgement.announced;
      const std::string name = line.substr(record + std::strlen(kRecord));
      // "EX12.KMV" gives 1 * 10 + 2 = 12 and so sets bit 12.
      const int index = is_record_file_name(name) ? (name[2] - '0') * 10 + (name[3] - '0') : -1;
      // Shifting by the width of the type or more is undefined, so an index outside the mask is
      // left out of records and still counted in announced.
      if (index >= 0 && index < kRecordBits) {
        judgement.records |= 1ULL << index;
      }
    }
    // Empty lines count too: a blank line after "done" becomes the last line, and the run is then
    // judged unfinished.
    judgement.last = line;
    line.clear();
  }
}

Verdict verdict(const Judgement& judgement, int status) {
  // The checks go from the strongest sign to the weakest: a bad exit status hides a reported
  // location, and that hides a missing "done".
  if (status != 0) {
    return Verdict::kExitStatus;
  }
  if (judgement.location) {
    return Verdict::kReported;
  }
  // Bytes left in line mean that output followed the last line feed. A "done" without its line
  // feed is therefore unfinished: it is still in line, not in last.
  if (judgement.last != "done" || !judgement.line.empty()) {
    return Verdict::kUnfinished;
  }
  return Verdict::kUnpacked;
}

bool announced(const Judgement& judgement, int index) {
  // The range is checked before the shift, which is undefined for a negative or too large count.
  return index >= 0 && index < kRecordBits && (judgement.records >> index & 1U) != 0;
}

bool is_japanese_locale(const char* name) {
  // The tests run left to right and stop at the first mismatch, so a name shorter than three
  // characters is not read past its null. "ja" and "ja_JP.UTF-8" match; "jam" does not.
  return name != nullptr && name[0] == 'j' && name[1] == 'a' &&
         (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

std::string image_line(bool japanese, int position, int count, const std::string& image) {
  return fill(in(japanese, kImage), {number(position), number(count), image});
}

std::string folder_line(bool japanese, const std::string& folder) {
  return fill(in(japanese, kFolder), {folder});
}

std::string folder_taken_line(bool japanese, const std::string& folder, const std::string& first,
                              Taken why) {
  const Text& text = why == Taken::kHoldsRecords ? kFolderHoldsRecords : kFolderIsFile;
  return fill(in(japanese, text), {folder, first});
}

std::string missing_line(bool japanese, const std::string& image) {
  return fill(in(japanese, kMissing), {image});
}

std::string is_folder_line(bool japanese, const std::string& image, bool walk_hint) {
  return fill(in(japanese, walk_hint ? kIsFolderWalkHint : kIsFolder), {image});
}

std::string no_image_in_folder_line(bool japanese, const std::string& folder) {
  return fill(in(japanese, kNoImageInFolder), {folder});
}

std::string unreadable_folder_line(bool japanese, const std::string& folder,
                                   const std::string& reason) {
  return fill(in(japanese, kUnreadableFolder), {folder, reason});
}

std::string no_folder_line(bool japanese, const std::string& image, const std::string& reason) {
  return fill(in(japanese, kNoFolder), {image, reason});
}

std::string no_free_name_line(bool japanese, const std::string& image, const std::string& folder,
                              const std::string& base) {
  // The values are in the order of the text's slots, not of the parameters: folder comes last, as
  // %4.
  return fill(in(japanese, kNoFreeName), {image, base, number(kMaxFolderTries), folder});
}

std::string no_tool_line(bool japanese, const std::string& tool, const std::string& reason) {
  return fill(in(japanese, kNoTool), {tool, reason});
}

std::string after_unfinished_line(const Judgement& judgement) {
  // The tool's unfinished line has left the output in mid-line; a line feed first puts the result
  // on a line of its own.
  return judgement.line.empty() ? std::string() : std::string("\n");
}

std::string result_line(bool japanese, const Judgement& judgement, Verdict verdict, int status,
                        const std::string& image, const std::string& folder,
                        const std::string& tool) {
  switch (verdict) {
    case Verdict::kExitStatus:
      return fill(in(japanese, kExitStatus), {image, tool, number(status)});
    case Verdict::kReported:
      return fill(in(japanese, kReported), {image, tool});
    case Verdict::kUnfinished:
      return fill(in(japanese, kUnfinished), {image, tool});
    case Verdict::kUnpacked:
      break;
  }
  // A finished run that announced nothing is still a success; only the wording differs.
  if (judgement.announced == 0) {
    return fill(in(japanese, kNoRecord), {image});
  }
  if (judgement.announced == 1) {
    return fill(in(japanese, kUnpackedOne), {folder});
  }
  return fill(in(japanese, kUnpacked), {number(judgement.announced), folder});
}

std::string summary(bool japanese, int count, int unpacked, int skipped) {
  if (unpacked == count) {
    return count == 1 ? in(japanese, kSummaryOne)
                      : fill(in(japanese, kSummaryAll), {number(count)});
  }
  // Failures are whatever is neither unpacked nor skipped, so those two together must not exceed
  // count. With 5 images, 3 unpacked and 1 skipped, 1 failed: "3 of 5 images unpacked; 1 failed, 1
  // skipped."
  const int failed = count - unpacked - skipped;
  std::string lines = fill(in(japanese, kSummarySome), {number(unpacked), number(count)});
  if (failed > 0 && skipped > 0) {
    return lines + fill(in(japanese, kSummaryBoth), {number(failed), number(skipped)});
  }
  if (failed > 0) {
    return lines + fill(in(japanese, kSummaryFailed), {number(failed)});
  }
  // Not all were unpacked and none failed, so the rest must have been skipped.
  return lines + fill(in(japanese, kSummarySkipped), {number(skipped)});
}

// Splits a line, given without its line feed, into translated text, the name's raw bytes and
// translated text after it. Callers can then convert the message to their encoding and leave the
// name untouched.
ToolLine tool_line_parts(const std::string& line) {
  ToolLine parts;
  for (const ToolMessage& message : kToolMessages) {
    const std::string start = message_start(message.format);
    if (line.compare(0, start.size(), start) != 0) {
      continue;
    }
    parts.message = true;
    parts.text = message.utf8;
    parts.name = line.substr(start.size());
    // The carriage return moves to text_after before the message's end is looked for, as that end
    // would otherwise not be the last thing in the name.
    if (!parts.name.empty() && parts.name.back() == '\r') {
      parts.text_after = "\r";
      parts.name.pop_back();
    }
    const std::string end = message_end(message.format);
    const std::size_t end_size = end.size();
    std::string& name = parts.name;
    if (end_size != 0 && name.size() >= end_size &&
        name.compare(name.size() - end_size, end_size, end) == 0) {
      name.resize(name.size() - end_size);
      // Inserted in front, since text_after may already hold the "\r" that must stay last.
      parts.text_after.insert(0, message.utf8_end);
    }
    return parts;
  }
  // A line that is none of the messages is all name, so it passes through with its bytes
  // unchanged.
  parts.name = line;
  return parts;
}

std::string tool_line_as_utf8(const std::string& line) {
  const ToolLine parts = tool_line_parts(line);
  std::string text = parts.text;
  text += parts.name;
  text += parts.text_after;
  return text;
}

// ---- A folder stands for its images -----------------------------------------

namespace {

struct Walk {
  const WalkSystem& system;
  // A reference to the caller's counts: all levels of the recursion add to the same ones.
  PassedOver& passed;
  std::vector<Item> items;

  // Goes through one folder and, by recursion, those below it. below is the path from the folder
  // given, with a separator at its end: for "out/trip" it starts as "trip/" and becomes "trip/slot
  // 1/" one level down.
  void visit(const std::string& folder, const std::string& below) {
    Listing listing = system.list(folder);
    // A folder that cannot be listed becomes an item of its own, so that it is reported as a
    // failure while the walk goes on with its neighbours.
    if (!listing.read) {
      Item item;
      item.found = Found::kUnreadable;
      item.path = folder;
      item.below = below;
      item.reason = listing.error;
      items.push_back(item);
      return;
    }
    const auto records =
        std::count_if(listing.names.begin(), listing.names.end(), [](const ListedName& listed) {
          return listed.entry == Entry::kFile && is_record_file_name(listed.name);
        });
    // One record file is enough to leave out the whole folder, its subfolders included. Only files
    // count here; a folder with such a name does not.
    if (records > 0) {
      // An earlier run's output: nothing in it is taken.
      passed.records += static_cast<int>(records);
      ++passed.record_folders;
      return;
    }
    // Sorted by bytes, so the images come in the same order however the system lists the folder.
    std::sort(listing.names.begin(), listing.names.end(),
              [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
    for (const ListedName& listed : listing.names) {
      const std::string path = joined(folder, listed.name, system.separator);
      // The order of these tests decides where a name is counted, once only. System files come
      // before hidden ones, or ".DS_Store" would count as hidden; hidden comes before folder, so a
      // hidden folder is not entered.
      if (is_system_file_name(listed.name)) {
        ++passed.system;
      } else if (listed.hidden || listed.name.rfind('.', 0) == 0) {
        ++passed.hidden;
      } else if (listed.entry == Entry::kLinkToFolder) {
        // Links to folders are counted and not entered, so a link back to a folder above cannot
        // make the walk endless.
        ++passed.links;
      } else if (listed.entry == Entry::kOther) {
        ++passed.other;
      } else if (listed.entry == Entry::kFolder) {
        visit(path, below + listed.name + system.separator);
      } else {
        // No extension is looked at: what is left is taken as an image, and the tool finds out
        // whether it is one.
        Item item;
        item.path = path;
        item.below = below;
        item.walked = true;
        items.push_back(item);
      }
    }
  }
};

}  // namespace

bool is_system_file_name(const std::string& name) {
  const std::string folded = folded_upper(name);
  // The name was folded to upper case, so these must be written in capitals to match.
  return folded == "THUMBS.DB" || folded == "DESKTOP.INI" || folded == ".DS_STORE";
}

std::string walked_folder_name(const std::string& folder, char separator) {
  std::string path = folder;
  const auto ends = [separator](char c) { return c == separator || c == '/'; };
  // Stops at one character, so that the root "/" is not cut to nothing. "out/trip//" becomes
  // "out/trip" here and "trip" below.
  while (path.size() > 1 && ends(path.back())) {
    path.pop_back();
  }
  std::size_t start = path.size();
  while (start > 0 && !ends(path[start - 1])) {
    --start;
  }
  const std::string name = path.substr(start);
  const bool drive = name.size() == 2 && name[1] == ':';
  // ".", ".." and a drive such as "C:" give no name that a folder could be made with, so the
  // result is empty and walk starts below as empty too.
  return name == "." || name == ".." || drive || (name.size() == 1 && ends(name[0])) ? std::string()
                                                                                     : name;
}

std::vector<Item> walk(const std::string& folder, const WalkSystem& system, PassedOver& passed) {
  Walk walk{system, passed, {}};
  const std::string name = walked_folder_name(folder, system.separator);
  walk.visit(folder, name.empty() ? std::string() : name + system.separator);
  // Nothing taken and nothing unreadable: one item stands for the folder, so the result always has
  // at least one and the folder still gets its line.
  if (walk.items.empty()) {
    Item item;
    item.found = Found::kNoImage;
    item.path = folder;
    walk.items.push_back(item);
  }
  return walk.items;
}

std::string passed_over_line(bool japanese, const PassedOver& passed) {
  std::vector<std::string> parts;
  if (passed.hidden > 0) {
    parts.push_back(fill(in(japanese, kPassedHidden), {number(passed.hidden)}));
  }
  if (passed.system > 0) {
    parts.push_back(passed.system == 1
                        ? in(japanese, kPassedSystemOne)
                        : fill(in(japanese, kPassedSystem), {number(passed.system)}));
  }
  // A folder is counted only with at least one record file in it, so records is above 0 here, and
  // a single record means a single folder. That is why the one-record case is tested first.
  if (passed.record_folders > 0) {
    const Text* records = &kPassedRecords;
    if (passed.records == 1) {
      records = &kPassedRecordOne;
    } else if (passed.record_folders == 1) {
      records = &kPassedRecordsOne;
    }
    parts.push_back(
        fill(in(japanese, *records), {number(passed.records), number(passed.record_folders)}));
  }
  if (passed.links > 0) {
    parts.push_back(passed.links == 1 ? in(japanese, kPassedLinkOne)
                                      : fill(in(japanese, kPassedLinks), {number(passed.links)}));
  }
  if (passed.other > 0) {
    parts.push_back(fill(in(japanese, kPassedOther), {number(passed.other)}));
  }
  // With nothing passed over the result is empty, and no sentence is made.
  if (parts.empty()) {
    return std::string();
  }
  std::string list;
  for (const std::string& part : parts) {
    list += (list.empty() ? "" : in(japanese, kPassedSeparator)) + part;
  }
  return fill(in(japanese, kPassedOver), {list});
}

// ---- One image's run ------------------------------------------------------------

namespace {

// Only queues the line. Its slots stay open and the names travel beside it, so that whoever writes
// it can convert the text and leave the names' bytes alone.
void say(ImageSteps& steps, std::string line, std::vector<std::string> names) {
  steps.said.push_back({std::move(line), std::move(names)});
}

void end_as(ImageSteps& steps, Ending ending, Outcome outcome) {
  steps.ask = Ask::kNothing;
  steps.ending = ending;
  steps.outcome = outcome;
}

// The run's end once the tool has been asked to run: the folder removed
// where the run made it (and left it empty), first.
void end_after_run(ImageSteps& steps, Ending ending, Outcome outcome) {
  end_as(steps, ending, outcome);
  // made is set only where this run created the folder; a free folder that was there before is
  // left in place even if it is empty.
  if (steps.search.made) {
    // A folder that the run left empty goes again; one that holds anything
    // stays, and nothing in it is removed.
    steps.ask = Ask::kRemoveIfEmpty;
  }
}

}  // namespace

// Begins the exchange that decides one image's run without touching the system: ask says what is
// wanted next, and the matching answer function takes the reply, queues lines and sets the next
// ask. Each answer function ignores a reply that was not asked for.
ImageSteps start_image(const ImageRun& image) {
  ImageSteps steps;
  steps.image = image;
  const bool ja = image.japanese;
  const Item& item = image.item;
  const std::string& path = item.path;
  if (image.position > 1) {
    say(steps, "\n", {});
  }
  // The name given to image_line is "%1" itself, so the finished line still holds a slot for the
  // path.
  say(steps, image_line(ja, image.position, image.count, "%1"), {path});
  if (item.found == Found::kUnreadable) {
    say(steps, unreadable_folder_line(ja, "%1", "%2"), {path, item.reason});
    end_as(steps, Ending::kUnreadableFolder, Outcome::kFailed);
  } else if (item.found == Found::kNoImage) {
    say(steps, no_image_in_folder_line(ja, "%1"), {path});
    end_as(steps, Ending::kNoImage, Outcome::kSkipped);
  } else {
    // Must be set before the call below, as answer_what_is does nothing unless this is the open
    // question.
    steps.ask = Ask::kWhatIs;
    if (path.empty()) {
      // An empty name is missing without a look at the system.
      answer_what_is(steps, Kind::kMissing);
    }
  }
  return steps;
}

void answer_what_is(ImageSteps& steps, Kind kind) {
  if (steps.ask != Ask::kWhatIs) {
    return;
  }
  const bool ja = steps.image.japanese;
  const std::string& path = steps.image.item.path;
  switch (kind) {
    case Kind::kMissing:
      say(steps, missing_line(ja, "%1"), {path});
      end_as(steps, Ending::kMissing, Outcome::kSkipped);
      return;
    case Kind::kFolder:
      say(steps, is_folder_line(ja, "%1", steps.image.walk_hint), {path});
      end_as(steps, Ending::kIsFolder, Outcome::kSkipped);
      return;
    case Kind::kUnreadable:
      // No line is queued for this case; the ending is what tells the caller.
      end_as(steps, Ending::kUnreadable, Outcome::kFailed);
      return;
    case Kind::kFile:
      break;
  }
  const std::size_t slash = path.find_last_of(steps.image.separators);
  // With '/' as separator, "pics/trip.img" gives "trip.img" and then the base "trip".
  steps.base = folder_name(slash == std::string::npos ? path : path.substr(slash + 1));
  if (steps.image.portable) {
    steps.base = portable_name(steps.base);
  }
  steps.search = start_folder_search(steps.base);
  steps.ask = Ask::kProbe;
}

std::string folder_to_probe(const ImageSteps& steps) {
  // Nothing is put between the two, so where must bring its own separator at the end.
  return steps.image.where + folder_to_try(steps.search);
}

void answer_probe(ImageSteps& steps, Place place, const std::string& error) {
  // Where next_folder returns true, ask stays kProbe and folder_to_probe already gives the next
  // name. The test of ask comes first because next_folder changes the search.
  if (steps.ask != Ask::kProbe || next_folder(steps.search, place)) {
    return;
  }
  const bool ja = steps.image.japanese;
  const std::string& path = steps.image.item.path;
  if (steps.search.state == Search::kFailed) {
    say(steps, no_folder_line(ja, "%1", "%2"), {path, error});
    end_as(steps, Ending::kNoFolder, Outcome::kFailed);
    return;
  }
  if (steps.search.state != Search::kFound) {
    say(steps, no_free_name_line(ja, "%1", "%2", "%3"),
        {path, steps.image.shown_where, steps.base});
    end_as(steps, Ending::kNoFreeName, Outcome::kFailed);
    return;
  }
  // The attempt is not advanced when a name is accepted, so this is the very folder that was just
  // probed.
  steps.folder = folder_to_probe(steps);
  // Both names are passed in either case; the plain folder line has only %1 and leaves the second
  // unused.
  say(steps,
      steps.search.passed_over ? folder_taken_line(ja, "%1", "%2", steps.search.why)
                               : folder_line(ja, "%1"),
      {steps.folder, steps.base});
  steps.ask = Ask::kRun;
}

void answer_run(ImageSteps& steps, const Ran& ran) {
  if (steps.ask != Ask::kRun) {
    return;
  }
  const bool ja = steps.image.japanese;
  if (!ran.started) {
    say(steps, no_tool_line(ja, "%1", "%2"), {steps.image.tool_path, ran.error});
    end_after_run(steps, Ending::kNoTool, Outcome::kFailed);
    return;
  }
  // A stopped run gets no result line, and its verdict is not asked for.
  if (ran.stopped) {
    end_after_run(steps, Ending::kStopped, Outcome::kFailed);
    return;
  }
  const Verdict judged = verdict(ran.judgement, ran.status);
  say(steps,
      after_unfinished_line(ran.judgement) +
          result_line(ja, ran.judgement, judged, ran.status, "%1", "%2", steps.image.tool),
      {steps.image.item.path, steps.folder});
  // An image that holds no record counts as unpacked here, since its verdict is the same.
  end_after_run(steps, Ending::kRan,
                judged == Verdict::kUnpacked ? Outcome::kUnpacked : Outcome::kFailed);
}

void answer_removed(ImageSteps& steps) {
  if (steps.ask == Ask::kRemoveIfEmpty) {
    steps.ask = Ask::kNothing;
  }
}

// Plays the system's side of the steps until nothing more is asked. Queued lines are written
// before each question is acted on, so the folder line appears ahead of the tool's own output.
Outcome run_image(const ImageRun& image, const ImageSystem& system) {
  ImageSteps steps = start_image(image);
  for (;;) {
    for (const Said& said : steps.said) {
      system.say(said.line, said.names);
    }
    // Without this the same lines would be written again on the next round.
    steps.said.clear();
    switch (steps.ask) {
      case Ask::kWhatIs:
        answer_what_is(steps, system.what_is(steps.image.item.path));
        break;
      case Ask::kProbe: {
        const Place place = system.probe(folder_to_probe(steps));
        // The error is fetched only after a failed probe, and before another probe can replace it.
        answer_probe(steps, place, place == Place::kFailed ? system.probe_error() : std::string());
        break;
      }
      case Ask::kRun:
        answer_run(steps, system.run(steps.image.item.path, steps.folder));
        break;
      case Ask::kRemoveIfEmpty:
        system.remove_if_empty(steps.folder);
        answer_removed(steps);
        break;
      case Ask::kNothing:
        return steps.outcome;
    }
  }
}

// ---- A name that every system can make ----------------------------------------

std::string portable_name(const std::string& name) {
  std::string portable;
  const std::size_t size = name.size();
  for (std::size_t i = 0; i < size; ++i) {
    // Unsigned, or bytes above 0x7F could be negative and pass the test for control characters.
    const auto byte = static_cast<unsigned char>(name[i]);
    const auto next = [&](std::size_t k) {
      // Past the end it gives 0, which is in none of the ranges below, so a sequence cut short is
      // copied byte by byte.
      return i + k < size ? static_cast<unsigned char>(name[i + k]) : 0U;
    };
    // Control characters and those that Windows forbids in names: "a:b?" becomes "a_b_". The first
    // test also keeps a null byte from strchr, which would find it at the end of its list.
    if (byte < 0x20 || byte == 0x7F || std::strchr("\\/:*?\"<>|", byte) != nullptr) {
      portable += '_';
    } else if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      portable += '_';  // U+0080-009F
      // The whole sequence becomes one "_": this skips its second byte, and the loop skips the
      // first.
      i += 1;
    } else if (byte == 0xE2 && ((next(1) == 0x80 && next(2) >= 0xAA && next(2) <= 0xAE) ||
                                (next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9))) {
      // These are the marks that change the direction of text, so a name holding them could be
      // shown in another order than it is stored. U+202E, for one, is E2 80 AE.
      portable += '_';  // U+202A-202E, U+2066-2069
      i += 2;
    } else {
      portable += name[i];
    }
  }
  // An empty name, "." and ".." cannot name a new folder.
  return portable.empty() || portable == "." || portable == ".." ? "_" : portable;
}

}  // namespace rules
