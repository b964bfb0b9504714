// The helpers' shared rules: see helper_rules.h.

#include "helper_rules.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace rules {

namespace {

// Each of the helpers' lines, as printf formats in both languages.
struct Text {
  const char* english;
  const char* japanese;
};

const Text kImage = {"Image %d of %d: %s\n", "イメージ %d/%d: %s\n"};
const Text kFolder = {"Folder: %s\n", "フォルダー: %s\n"};
const Text kFolderHoldsRecords = {"Folder: %s, since \"%s\" holds record files already\n",
                                  "フォルダー: %s（「%s」には既にレコードファイルがあるため）\n"};
const Text kFolderIsFile = {"Folder: %s, since \"%s\" is a file\n",
                            "フォルダー: %s（「%s」は既にファイルの名前に使われているため）\n"};
const Text kMissing = {"Skipped: %s does not exist\n", "スキップ: %s が見つかりません\n"};
const Text kIsFolder = {"Skipped: %s is a folder, not an image\n",
                        "スキップ: %s はフォルダーで、イメージではありません\n"};
const Text kNoFolder = {"FAILED: no folder could be made for %s: %s\n",
                        "失敗: %s のフォルダーを作れません: %s\n"};
const Text kNoFreeName = {
    "FAILED: no free folder name beside %s (\"%s\" to \"%s (%d)\")\n",
    "失敗: %s と同じフォルダーに空いているフォルダー名がありません（「%s」〜「%s (%d)」）\n"};
const Text kNoTool = {"FAILED: %s could not be started: %s\n", "失敗: %s を起動できません: %s\n"};
const Text kUnpackedOne = {"Unpacked: 1 record file in %s\n",
                           "展開しました: %s にレコードファイル 1 件\n"};
const Text kUnpacked = {"Unpacked: %d record files in %s\n",
                        "展開しました: %s にレコードファイル %d 件\n"};
const Text kNoRecord = {"No record: %s holds no record\n",
                        "レコードなし: %s にはレコードがありません\n"};
const Text kExitStatus = {"FAILED: %s: %s ended with exit status %d\n",
                          "失敗: %s: %s の終了ステータスは %d でした\n"};
const Text kReported = {"FAILED: %s: %s reported a failure (see above)\n",
                        "失敗: %s: %s がエラーを報告しました（上を参照）\n"};
const Text kUnfinished = {"FAILED: %s: %s did not finish with \"done\"\n",
                          "失敗: %s: %s の出力が「done」で終わっていません\n"};
const Text kSummaryOne = {"\nThe image was unpacked.\n", "\nイメージを展開しました。\n"};
const Text kSummaryAll = {"\nAll %d images unpacked.\n",
                          "\n%d 個のイメージをすべて展開しました。\n"};
const Text kSummarySome = {"\n%d of %d images unpacked; ", "\n%d/%d 個のイメージを展開しました。"};
const Text kSummaryFailed = {"%d failed.\n", "%d 個は失敗しました。\n"};
const Text kSummarySkipped = {"%d skipped.\n", "%d 個はスキップしました。\n"};
const Text kSummaryBoth = {"%d failed, %d skipped.\n",
                           "%d 個は失敗し、%d 個はスキップしました。\n"};

// One line in the chosen language, formatted. A C-style variadic function,
// so that the compiler checks its arguments against the English format.
// The arguments are read twice: once for the length, once for the line.
// NOLINTNEXTLINE(cert-dcl50-cpp)
[[gnu::format(printf, 1, 2)]] std::string line_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // clang-tidy's analyzer takes the list that va_start began for unset.
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) {
    va_start(args, format);
    std::vsnprintf(line.data(), line.size() + 1, format, args);
    va_end(args);
  }
  return line;
}

const char* in(bool japanese, const Text& text) {
  return japanese ? text.japanese : text.english;
}

bool starts_with(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The tool's Japanese messages: the Shift-JIS bytes that begin each, what
// they say, and for the option error the bytes that end it after the
// argument.
struct ToolMessage {
  const char* sjis;
  const char* utf8;
  const char* sjis_end;
  const char* utf8_end;
};

const ToolMessage kToolMessages[] = {
    {"\203I\203v\203V\203\207\203\223(", "オプション(",
     ")\202\252\210\331\217\355\202\305\202\267\201B", ")が異常です。"},
    {"\203\201\203\202\203\212\212m\225\333\203G\203\211\201[", "メモリ確保エラー", "", ""},
    {"\221O\217\210\227\235\203G\203\211\201[", "前処理エラー", "", ""},
    {"\203t\203@\203C\203\213\203I\201[\203v\203\223\203G\203\211\201[:", "ファイルオープンエラー:",
     "", ""},
    {"\203t\203@\203C\203\213\223\307\202\335\215\236\202\335\203G\203\211\201[:",
     "ファイル読み込みエラー:", "", ""},
    {"\203t\203@\203C\203\213\217\221\202\253\215\236\202\335\203G\203\211\201[:",
     "ファイル書き込みエラー:", "", ""},
};

}  // namespace

std::string folder_name(const std::string& image_name) {
  std::string name = image_name;
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
    name.pop_back();
  }
  return name.empty() ? image_name : name;
}

std::string folder_candidate(const std::string& base, int attempt) {
  return attempt <= 1 ? base : base + " (" + std::to_string(attempt) + ")";
}

bool is_record_file_name(const std::string& name) {
  return name.size() == 8 && starts_with(name, "EX") && is_digit(name[2]) && is_digit(name[3]) &&
         name.compare(4, 4, ".KMV") == 0;
}

std::string record_file_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "EX%02d.KMV", index);
  return name;
}

void judge(Judgement& judgement, const char* bytes, std::size_t count) {
  static constexpr char kProgress[] = "No.";
  static constexpr char kRecord[] = " ex file=";
  for (std::size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n') {
      judgement.line += bytes[i];
      continue;
    }
    std::string& line = judgement.line;
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    judgement.location = judgement.location ||
                         (starts_with(line, "quiltavo:") && line.size() > 9 && is_digit(line[9]));
    const std::size_t record = line.find(kRecord);
    if (starts_with(line, kProgress) && record != std::string::npos) {
      ++judgement.announced;
      const std::string name = line.substr(record + std::strlen(kRecord));
      if (is_record_file_name(name)) {
        judgement.records |= 1ULL << ((name[2] - '0') * 10 + (name[3] - '0'));
      }
    }
    judgement.last = line;
    line.clear();
  }
}

Verdict verdict(const Judgement& judgement, int status) {
  if (status != 0) {
    return Verdict::kExitStatus;
  }
  if (judgement.location) {
    return Verdict::kReported;
  }
  if (judgement.last != "done" || !judgement.line.empty()) {
    return Verdict::kUnfinished;
  }
  return Verdict::kUnpacked;
}

bool announced(const Judgement& judgement, int index) {
  return index >= 0 && index < 64 && (judgement.records >> index & 1U) != 0;
}

bool is_japanese_locale(const char* name) {
  return name != nullptr && name[0] == 'j' && name[1] == 'a' &&
         (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@');
}

std::string image_line(bool japanese, int number, int count, const std::string& image) {
  return line_of(in(japanese, kImage), number, count, image.c_str());
}

std::string folder_line(bool japanese, const std::string& folder) {
  return line_of(in(japanese, kFolder), folder.c_str());
}

std::string folder_taken_line(bool japanese, const std::string& folder, const std::string& first,
                              Taken why) {
  const Text& text = why == Taken::kHoldsRecords ? kFolderHoldsRecords : kFolderIsFile;
  return line_of(in(japanese, text), folder.c_str(), first.c_str());
}

std::string missing_line(bool japanese, const std::string& image) {
  return line_of(in(japanese, kMissing), image.c_str());
}

std::string is_folder_line(bool japanese, const std::string& image) {
  return line_of(in(japanese, kIsFolder), image.c_str());
}

std::string no_folder_line(bool japanese, const std::string& image, const std::string& reason) {
  return line_of(in(japanese, kNoFolder), image.c_str(), reason.c_str());
}

std::string no_free_name_line(bool japanese, const std::string& image, const std::string& base) {
  return line_of(in(japanese, kNoFreeName), image.c_str(), base.c_str(), base.c_str(),
                 kMaxFolderTries);
}

std::string no_tool_line(bool japanese, const std::string& tool, const std::string& reason) {
  return line_of(in(japanese, kNoTool), tool.c_str(), reason.c_str());
}

std::string result_line(bool japanese, const Judgement& judgement, Verdict verdict, int status,
                        const std::string& image, const std::string& folder,
                        const std::string& tool) {
  switch (verdict) {
    case Verdict::kExitStatus:
      return line_of(in(japanese, kExitStatus), image.c_str(), tool.c_str(), status);
    case Verdict::kReported:
      return line_of(in(japanese, kReported), image.c_str(), tool.c_str());
    case Verdict::kUnfinished:
      return line_of(in(japanese, kUnfinished), image.c_str(), tool.c_str());
    case Verdict::kUnpacked:
      break;
  }
  if (judgement.announced == 0) {
    return line_of(in(japanese, kNoRecord), image.c_str());
  }
  if (judgement.announced == 1) {
    return line_of(in(japanese, kUnpackedOne), folder.c_str());
  }
  // The Japanese line names the folder first.
  return japanese ? line_of(kUnpacked.japanese, folder.c_str(), judgement.announced)
                  : line_of(kUnpacked.english, judgement.announced, folder.c_str());
}

std::string summary(bool japanese, int count, int unpacked, int skipped) {
  if (unpacked == count) {
    return count == 1 ? in(japanese, kSummaryOne) : line_of(in(japanese, kSummaryAll), count);
  }
  const int failed = count - unpacked - skipped;
  std::string lines = line_of(in(japanese, kSummarySome), unpacked, count);
  if (failed > 0 && skipped > 0) {
    return lines + line_of(in(japanese, kSummaryBoth), failed, skipped);
  }
  if (failed > 0) {
    return lines + line_of(in(japanese, kSummaryFailed), failed);
  }
  return lines + line_of(in(japanese, kSummarySkipped), skipped);
}

ToolLine tool_line_parts(const std::string& line) {
  ToolLine parts;
  for (const ToolMessage& message : kToolMessages) {
    if (!starts_with(line, message.sjis)) {
      continue;
    }
    parts.message = true;
    parts.text = message.utf8;
    parts.name = line.substr(std::strlen(message.sjis));
    if (!parts.name.empty() && parts.name.back() == '\r') {
      parts.text_after = "\r";
      parts.name.pop_back();
    }
    const std::size_t end_size = std::strlen(message.sjis_end);
    std::string& name = parts.name;
    if (end_size != 0 && name.size() >= end_size &&
        name.compare(name.size() - end_size, end_size, message.sjis_end) == 0) {
      name.resize(name.size() - end_size);
      parts.text_after.insert(0, message.utf8_end);
    }
    return parts;
  }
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

}  // namespace rules
