// The tool's own text, byte for byte: the names of its record files and its
// Japanese messages, as their Shift-JIS (code page 932) bytes. The tool
// prints them (src/quiltavo.cpp) and the helpers' rules read them back in
// its output (src/helper_rules.cpp); both take them from here, and share
// nothing else. How many record files there can be, and the image's size,
// are layout.h's (layout::kMaxRecords, layout::kImageSize).

#ifndef QUILTAVO_SRC_TOOL_TEXT_H
#define QUILTAVO_SRC_TOOL_TEXT_H

namespace tool_text {

// The tool's name, as its location lines give it.
constexpr const char kToolName[] = "quiltavo";

// A location line starts so, the failure site's number following:
// "quiltavo:201". Its length is sizeof kLocationPrefix - 1.
constexpr const char kLocationPrefix[] = "quiltavo:";

// The record file of an index from 0: "EX00.KMV" to "EX62.KMV".
constexpr const char kRecordNameFormat[] = "EX%02d.KMV";

// The messages, each a format with at most one "%s" (the name or argument
// it is about) and its line end.
// "オプション(%s)が異常です。": option (%s) is invalid.
constexpr const char kMsgBadOption[] =
    "\203I\203v\203V\203\207\203\223(%s)\202\252\210\331\217\355\202\305\202\267\201B\n";
// "メモリ確保エラー": memory allocation error.
constexpr const char kMsgNoMemory[] = "\203\201\203\202\203\212\212m\225\333\203G\203\211\201[\n";
// "前処理エラー": pre-processing error (the image could not be loaded).
constexpr const char kMsgLoadFailed[] = "\221O\217\210\227\235\203G\203\211\201[\n";
// "ファイルオープンエラー:%s": file open error.
constexpr const char kMsgOpenFailed[] =
    "\203t\203@\203C\203\213\203I\201[\203v\203\223\203G\203\211\201[:%s\n";
// "ファイル読み込みエラー:%s": file read error.
constexpr const char kMsgReadFailed[] =
    "\203t\203@\203C\203\213\223\307\202\335\215\236\202\335\203G\203\211\201[:%s\n";
// "ファイル書き込みエラー:%s": file write error.
constexpr const char kMsgWriteFailed[] =
    "\203t\203@\203C\203\213\217\221\202\253\215\236\202\335\203G\203\211\201[:%s\n";

}  // namespace tool_text

#endif  // QUILTAVO_SRC_TOOL_TEXT_H
