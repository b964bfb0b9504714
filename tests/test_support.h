// What the tests expect of the tool's console, built from its readable text.

#ifndef QUILTAVO_TESTS_TEST_SUPPORT_H
#define QUILTAVO_TESTS_TEST_SUPPORT_H

#include <cstdio>
#include <string>

#include "tool_runner.h"

// The tool's Japanese messages, as their Shift-JIS bytes with the line feed.
inline std::string bad_option_message(const std::string& arg) {
  return sjis("オプション(") + arg + sjis(")が異常です。\n");
}
inline std::string no_memory_message() {
  return sjis("メモリ確保エラー\n");
}
inline std::string load_failed_message() {
  return sjis("前処理エラー\n");
}
inline std::string open_failed_message(const std::string& name) {
  return sjis("ファイルオープンエラー:") + name + "\n";
}
inline std::string read_failed_message(const std::string& name) {
  return sjis("ファイル読み込みエラー:") + name + "\n";
}
inline std::string write_failed_message(const std::string& name) {
  return sjis("ファイル書き込みエラー:") + name + "\n";
}

inline std::string location(int site) {
  return "quiltavo:" + std::to_string(site) + "\n";
}

// What a run prints when its image cannot be opened, before text() is applied.
inline std::string image_open_failure_output(const std::string& path) {
  return banner() + "\n" + location(201) + open_failed_message(path) + location(163) +
         load_failed_message() + "done\n";
}

inline std::string record_name(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "EX%02d.KMV", index);
  return name;
}

inline std::string progress(int index) {
  char line[48];
  std::snprintf(line, sizeof line, "No.%02d ex file=%s\n", index + 1, record_name(index).c_str());
  return line;
}

#endif  // QUILTAVO_TESTS_TEST_SUPPORT_H
