// quiltavo-drop: unpacks each image dropped on it in Explorer into a folder
// beside the image, by running the quiltavo.exe that lies beside it.
//
// A folder dropped stands for the images of its tree (rules::walk), as
// Explorer gives no options. For each image, in order: "D:\cards\save 1.img"
// is unpacked into "D:\cards\save 1\" (or "save 1 (2)", ... where that name
// holds record files or is a file), with the tool's output shown as it
// comes, then one result line judged as quiltavo-checked.cmd judges a run:
// exit status 0, no location line, "done" last. A summary follows, and what
// the walks passed over; a console window made for the helper alone waits
// for a key before it closes. One image runs at a time, its output shown
// live in the window.
//
// The helper is Windows only. How it walks a folder, takes one image, names
// folders, judges a run and words its lines are the rules it shares with
// quiltavo-each and the page (helper_rules.h); this file holds its Windows
// part: paths, listing and making folders, the child process and the
// console.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "helper_rules.h"

// MinGW's C runtime can expand wildcards in the arguments; a dropped name is
// taken as it is, like the tool's arguments.
extern "C" {
int _dowildcard = 0;
}

namespace {

enum ExitStatus { kExitAllUnpacked = 0, kExitSomeFailed = 1 };

constexpr const wchar_t kToolName[] = L"quiltavo.exe";
constexpr UINT kToolCodePage = 932;  // the tool's messages are Shift-JIS

// ---- The helper's own lines -------------------------------------------------

// What the helper says about each image comes from the shared rules; only
// the how-to and the wait are its own. Japanese where the user's Windows
// speaks Japanese, English elsewhere.
struct Text {
  const wchar_t* english;
  const wchar_t* japanese;
};

const Text kHowTo = {
    L"quiltavo-drop unpacks memory images with the quiltavo.exe beside it,\n"
    L"each into a folder of its own beside the image.\n"
    L"\n"
    L"Drop one or more images, or folders of images, on quiltavo-drop.exe in\n"
    L"Explorer, on a shortcut to it, or send them to it with Explorer's\n"
    L"\"Send to\" menu. From a command prompt: quiltavo-drop.exe PATH...\n"
    L"\n"
    L"D:\\cards\\save 1.img is unpacked into the folder D:\\cards\\save 1\\; where\n"
    L"a folder of that name holds record files already, or a file has that\n"
    L"name, into \"save 1 (2)\". A folder stands for the images in its tree,\n"
    L"each unpacked beside itself, so that the tree is kept.\n",
    L"quiltavo-drop は、同じフォルダーにある quiltavo.exe でイメージファイルを\n"
    L"展開します。展開先は、イメージと同じ場所に作られる専用のフォルダーです。\n"
    L"\n"
    L"エクスプローラーで、イメージ（複数可）またはイメージの入ったフォルダーを\n"
    L"quiltavo-drop.exe またはそのショートカットにドロップするか、「送る」\n"
    L"メニューで送ってください。コマンドプロンプトからは: quiltavo-drop.exe パス...\n"
    L"\n"
    L"D:\\cards\\save 1.img はフォルダー D:\\cards\\save 1\\ に展開されます。\n"
    L"その名前のフォルダーにレコードファイルが既にあるとき、または同じ名前の\n"
    L"ファイルがあるときは「save 1 (2)」に展開されます。フォルダーを渡すと、\n"
    L"その中（サブフォルダーを含む）のイメージをそれぞれ同じ場所に展開するので、\n"
    L"フォルダーの構成はそのまま残ります。\n"};
const Text kPressAKey = {L"Press a key to close this window.",
                         L"何かキーを押すと、このウィンドウを閉じます。"};
const Text kOutputLost = {L"quiltavo-drop: the output could not be written: ",
                          L"quiltavo-drop: 出力を書き込めませんでした: "};

bool g_japanese = false;

// ---- Console ----------------------------------------------------------------

// The console's output code page before the helper changed it; 0 while it is
// unchanged. Restored on Ctrl+C too, when the helper runs in a command prompt
// that outlives it: Windows runs the handler on a thread of its own.
std::atomic<UINT> g_saved_code_page{0};

// Why the helper's output was lost: the Windows error of the first write
// that failed (ERROR_SUCCESS while none has), said at the end.
DWORD g_output_error = ERROR_SUCCESS;

void keep_output_error(DWORD error) {
  if (g_output_error == ERROR_SUCCESS) {
    g_output_error = error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
  }
}

// Writes bytes to standard output at once; a write or flush that fails is
// kept.
void write_bytes(const char* bytes, std::size_t count) {
  SetLastError(ERROR_SUCCESS);
  const bool written = std::fwrite(bytes, 1, count, stdout) == count;
  if (std::fflush(stdout) != 0 || !written) {
    keep_output_error(GetLastError());
  }
}

// Sends on what the C runtime holds of standard output; a flush that fails
// is kept.
void flush_output() {
  SetLastError(ERROR_SUCCESS);
  if (std::fflush(stdout) != 0) {
    keep_output_error(GetLastError());
  }
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

// UTF-8, as the shared rules write their lines, and UTF-16, as Windows names
// files, each made from the other.
std::wstring wide(const std::string& utf8) {
  const int size = static_cast<int>(utf8.size());
  std::wstring text(utf8.size(), L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), size);
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

std::string utf8(const std::wstring& text) {
  const int size = static_cast<int>(text.size());
  std::string bytes(4 * text.size(), '\0');
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return bytes;
}

// Writes characters to a console, a part at a time (older Windows refuses
// one write of more than about 64 KiB); a write that fails, or that takes
// none of them, is kept, and the rest is not written.
void write_console(HANDLE console, const std::wstring& text) {
  constexpr std::size_t kPart = 8192;
  for (std::size_t done = 0; done < text.size();) {
    const DWORD part = static_cast<DWORD>(std::min(kPart, text.size() - done));
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, part, &written, nullptr)) {
      keep_output_error(GetLastError());
      return;
    }
    if (written == 0 || written > part) {
      keep_output_error(ERROR_WRITE_FAULT);
      return;
    }
    done += written;
  }
}

// The helper's own lines are written as characters to a console, which then
// shows them right whatever its code page; elsewhere (a file, a pipe) as
// UTF-8. A write that fails changes nothing of what the helper does until
// its end, which reports it.
void write_text(const std::wstring& text) {
  std::wstring lines;
  for (const wchar_t c : text) {
    if (c == L'\n') {
      lines += L'\r';
    }
    lines += c;
  }
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  flush_output();
  if (is_console(out)) {
    write_console(out, lines);
    return;
  }
  const std::string bytes = utf8(lines);
  write_bytes(bytes.data(), bytes.size());
}

// One of the shared rules' lines.
void say(const std::string& line) {
  write_text(wide(line));
}

BOOL WINAPI restore_code_page_on_break(DWORD) {
  const UINT saved = g_saved_code_page.load();
  if (saved != 0) {
    SetConsoleOutputCP(saved);
  }
  return FALSE;  // and let the break end the helper
}

// While the tool writes, a console shows its Shift-JIS bytes as Japanese.
void switch_to_tool_code_page() {
  const UINT current = GetConsoleOutputCP();
  if (current != 0 && current != kToolCodePage && SetConsoleOutputCP(kToolCodePage)) {
    g_saved_code_page = current;
  }
}

void restore_code_page() {
  const UINT saved = g_saved_code_page.exchange(0);
  if (saved != 0) {
    SetConsoleOutputCP(saved);
  }
}

// A console window made for the helper alone (a drop, a double-click)
// closes when the helper ends; it waits for a key first, so that its lines
// can be read. Started from a command prompt or a script, it does not wait.
void wait_if_window_is_own() {
  DWORD processes[2];
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (GetConsoleProcessList(processes, 2) != 1 || !is_console(in)) {
    return;
  }
  write_text(L"\n");
  write_text(g_japanese ? kPressAKey.japanese : kPressAKey.english);
  // Keys pressed while the images were unpacked do not close the window.
  FlushConsoleInputBuffer(in);
  // cppcheck's Windows library has FlushConsoleInputBuffer as a function that
  // does not return, which it is not.
  // cppcheck-suppress unreachableCode
  INPUT_RECORD event;
  DWORD read = 0;
  while (ReadConsoleInputW(in, &event, 1, &read) && read != 0) {
    if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown) {
      return;
    }
  }
}

// ---- Paths ------------------------------------------------------------------

// Windows's text for an error code, in the user's language, without its line end.
std::wstring error_text(DWORD error) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = length != 0 ? std::wstring(message, length) : std::wstring();
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    wchar_t code[32];
    std::swprintf(code, 32, L"error %lu", error);
    text = code;
  }
  return text;
}

// Whether every line went out; where one did not, says so on standard error
// with Windows's reason.
bool output_written() {
  if (g_output_error == ERROR_SUCCESS) {
    return true;
  }
  const std::wstring line = std::wstring(g_japanese ? kOutputLost.japanese : kOutputLost.english) +
                            error_text(g_output_error) + L"\r\n";
  // Where this line is lost too, nothing more can be said: the exit status
  // tells the failure all the same.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (is_console(err)) {
    write_console(err, line);
  } else {
    const std::string bytes = utf8(line);
    DWORD written = 0;
    WriteFile(err, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  }
  return false;
}

// The full form of a path, for the helper's own calls to the file system:
// "\\?\" lifts the limit of 260 characters whatever the system's setting.
std::wstring long_form(const std::wstring& path) {
  if (path.size() < MAX_PATH - 12 || path.rfind(L"\\\\?\\", 0) == 0) {
    return path;
  }
  if (path.rfind(L"\\\\", 0) == 0) {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return L"\\\\?\\" + path;
}

std::wstring full_path(const wchar_t* path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFullPathNameW(path, static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) {
      return path;
    }
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// The quiltavo.exe beside the helper, found from the helper's own path.
std::wstring tool_path() {
  std::wstring self(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) {
      return kToolName;
    }
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  return self.substr(0, self.find_last_of(L'\\') + 1) + kToolName;
}

// Where the image's name starts in its full path.
std::size_t name_start(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? 0 : slash + 1;
}

// Whether a reparse point stands for another place (a symbolic link, a
// junction) rather than holding its data elsewhere (a cloud file, a
// deduplicated one), which is a file or a folder like any other. Wine lists
// a Linux symbolic link with the attribute and no tag.
bool is_link(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (found.dwReserved0 == 0 || IsReparseTagNameSurrogate(found.dwReserved0));
}

// Whether a link to a file leads to one: opening it follows it.
bool leads_somewhere(const std::wstring& path) {
  HANDLE file = CreateFileW(long_form(path).c_str(), 0,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  CloseHandle(file);
  return true;
}

// A folder's names but "." and "..", in the order Windows lists them, with
// what each is, as the shared walk takes them (rules::walk); where the
// folder could not be listed whole, Windows's reason. pattern narrows the
// names ("EX??.KMV"); "*" is all. code: Windows's error, ERROR_SUCCESS
// where the folder was listed whole.
rules::Listing list_folder(const std::wstring& folder, const wchar_t* pattern, DWORD& code) {
  rules::Listing listing;
  WIN32_FIND_DATAW found;
  const std::wstring names = rules::joined<std::wstring>(folder, pattern, L'\\');
  HANDLE search = FindFirstFileW(long_form(names).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // No name matched: a drive's empty root, or no name of the pattern.
    listing.read = error == ERROR_FILE_NOT_FOUND;
    listing.error = listing.read ? std::string() : utf8(error_text(error));
    code = listing.read ? ERROR_SUCCESS : error;
    return listing;
  }
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") {
      rules::ListedName listed{utf8(name)};
      const DWORD attributes = found.dwFileAttributes;
      const bool folder_attribute = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (!is_link(found)) {
        listed.entry = folder_attribute ? rules::Entry::kFolder : rules::Entry::kFile;
      } else if (folder_attribute) {
        listed.entry = rules::Entry::kLinkToFolder;
      } else {
        listed.entry = leads_somewhere(rules::joined(folder, name, L'\\')) ? rules::Entry::kFile
                                                                           : rules::Entry::kOther;
      }
      listed.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
      listing.names.push_back(listed);
    }
    if (!FindNextFileW(search, &found)) {
      error = GetLastError();
      break;
    }
  }
  FindClose(search);
  listing.read = error == ERROR_NO_MORE_FILES;
  listing.error = listing.read ? std::string() : utf8(error_text(error));
  code = listing.read ? ERROR_SUCCESS : error;
  return listing;
}

rules::Listing list_folder(const std::wstring& folder) {
  DWORD code = ERROR_SUCCESS;
  return list_folder(folder, L"*", code);
}

// What a folder that is there is to the search: one that holds a record file
// or one that holds none. A folder that cannot be listed whole is neither: its
// names are not known, so it is a failure, with Windows's reason in error.
rules::Place folder_place(const std::wstring& folder, DWORD& error) {
  DWORD code = ERROR_SUCCESS;
  const rules::Listing listing = list_folder(folder, L"EX??.KMV", code);
  if (!listing.read) {
    error = code;
    return rules::Place::kFailed;
  }
  const bool any = std::any_of(
      listing.names.begin(), listing.names.end(),
      [](const rules::ListedName& listed) { return rules::is_record_file_name(listed.name); });
  return any ? rules::Place::kRecordFolder : rules::Place::kFreeFolder;
}

// How the names tried for an image's folder stand in the file system: each
// tried by making it, as the shared search asks (rules::choose_folder).
// error keeps Windows's reason where it refused.
struct Probe {
  DWORD error = ERROR_SUCCESS;

  rules::Place operator()(const std::string& path) {
    const std::wstring folder = wide(path);
    if (CreateDirectoryW(long_form(folder).c_str(), nullptr)) {
      return rules::Place::kMade;
    }
    const DWORD refused = GetLastError();
    if (refused != ERROR_ALREADY_EXISTS) {
      error = refused;
      return rules::Place::kFailed;
    }
    const DWORD attributes = GetFileAttributesW(long_form(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return rules::Place::kFile;
    }
    return folder_place(folder, error);
  }
};

// The image's folder as the lines show it: without its last backslash,
// unless that is a drive's own ("D:\").
std::wstring shown_folder(std::wstring where) {
  if (where.size() > 1 && (where.back() == L'\\' || where.back() == L'/') &&
      where[where.size() - 2] != L':') {
    where.pop_back();
  }
  return where;
}

// ---- Running the tool ------------------------------------------------------

// The folder as the tool's current folder. A current folder is held to
// fewer than 260 characters unless the system's long-path setting is on;
// past that, the folder's short (8.3) form is taken where the volume keeps
// one.
std::wstring current_folder_form(const std::wstring& folder) {
  if (folder.size() < MAX_PATH - 1) {
    return folder;
  }
  std::wstring extended = long_form(folder);
  std::wstring short_form(extended.size() + 1, L'\0');
  const DWORD length =
      GetShortPathNameW(extended.c_str(), short_form.data(), static_cast<DWORD>(short_form.size()));
  if (length == 0 || length >= short_form.size()) {
    return folder;
  }
  short_form.resize(length);
  if (short_form.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    short_form = L"\\\\" + short_form.substr(8);
  } else if (short_form.rfind(L"\\\\?\\", 0) == 0) {
    short_form = short_form.substr(4);
  }
  return short_form.size() < folder.size() ? short_form : folder;
}

// An argument as the C runtime splits a command line back into arguments.
std::wstring quoted(const std::wstring& arg) {
  std::wstring result = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    result.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    result += c;
  }
  result.append(2 * backslashes, L'\\');
  return result + L"\"";
}

// Runs the tool on the image in the folder, passing its output on as it
// comes, and what it came to.
rules::Ran unpack(const std::wstring& tool, const std::wstring& image, const std::wstring& folder) {
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  rules::Ran ran;
  if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
    ran.error = utf8(error_text(GetLastError()));
    return ran;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  // Handed to the tool as they are; a console's handle of older Windows
  // takes no flag and is passed anyway.
  SetHandleInformation(in, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  SetHandleInformation(err, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = in;
  start.hStdOutput = write_end;
  start.hStdError = err;
  PROCESS_INFORMATION process = {};
  std::wstring command = quoted(tool) + L" " + quoted(image);
  flush_output();
  switch_to_tool_code_page();
  const BOOL started =
      CreateProcessW(tool.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     current_folder_form(folder).c_str(), &start, &process);
  const DWORD start_error = GetLastError();
  CloseHandle(write_end);
  if (!started) {
    restore_code_page();
    CloseHandle(read_end);
    ran.error = utf8(error_text(start_error));
    return ran;
  }
  ran.started = true;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &count, nullptr) && count > 0) {
    // What the console does with the tool's output does not change the
    // judgement, which is made of the output itself.
    write_bytes(buffer, count);
    rules::judge(ran.judgement, buffer, count);
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  // No status to be had is no good run: it is shown as -1.
  const bool got_status = GetExitCodeProcess(process.hProcess, &status) != 0;
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  restore_code_page();
  ran.status = got_status ? static_cast<int>(status) : -1;
  return ran;
}

// The drop helper's part of an image's run (rules::run_image): Windows's
// paths, folders and the child process; every line said in UTF-16.
rules::ImageSystem windows_system(const std::wstring& tool, Probe& probe) {
  rules::ImageSystem system;
  system.what_is = [](const std::string& path) {
    const DWORD attributes = GetFileAttributesW(long_form(wide(path)).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return rules::Kind::kMissing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? rules::Kind::kFolder : rules::Kind::kFile;
  };
  system.probe = [&probe](const std::string& folder) { return probe(folder); };
  system.probe_error = [&probe] { return utf8(error_text(probe.error)); };
  system.run = [&tool](const std::string& image, const std::string& folder) {
    return unpack(tool, wide(image), wide(folder));
  };
  system.remove_if_empty = [](const std::string& folder) {
    // Windows removes a folder only where it is empty.
    RemoveDirectoryW(long_form(wide(folder)).c_str());
  };
  system.say = [](const std::string& line, const std::vector<std::string>& names) {
    say(rules::fill(line, names));
  };
  return system;
}

// The paths given, each a path or, for a folder, the images of its tree
// (rules::walk), whose passed-over files are counted.
std::vector<rules::Item> items_of(int argc, wchar_t** argv, rules::PassedOver& passed) {
  rules::WalkSystem walking;
  walking.list = [](const std::string& folder) { return list_folder(wide(folder)); };
  walking.separator = '\\';
  std::vector<rules::Item> items;
  for (int k = 1; k < argc; ++k) {
    const std::wstring path = full_path(argv[k]);
    const DWORD attributes = GetFileAttributesW(long_form(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const std::vector<rules::Item> found = rules::walk(utf8(path), walking, passed);
      items.insert(items.end(), found.begin(), found.end());
    } else {
      rules::Item item;
      item.path = utf8(path);
      items.push_back(item);
    }
  }
  return items;
}

int run_helper(int argc, wchar_t** argv) {
  g_japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE;
  // The tool's bytes are passed on as they are, line ends included.
  _setmode(_fileno(stdout), _O_BINARY);
  SetConsoleCtrlHandler(restore_code_page_on_break, TRUE);
  if (argc < 2) {
    write_text(g_japanese ? kHowTo.japanese : kHowTo.english);
    wait_if_window_is_own();
    return kExitSomeFailed;
  }
  const std::wstring tool = tool_path();
  rules::PassedOver passed;
  const std::vector<rules::Item> items = items_of(argc, argv, passed);
  const int count = static_cast<int>(items.size());
  int unpacked = 0;
  int skipped = 0;
  for (int k = 0; k < count; ++k) {
    rules::ImageRun image;
    image.japanese = g_japanese;
    image.position = k + 1;
    image.count = count;
    image.item = items[static_cast<std::size_t>(k)];
    const std::wstring path = wide(image.item.path);
    const std::wstring where = path.substr(0, name_start(path));
    image.where = utf8(where);
    image.shown_where = utf8(shown_folder(where));
    image.tool = utf8(kToolName);
    image.tool_path = utf8(tool);
    image.separators = "\\/";
    Probe probe;
    const rules::Outcome outcome = rules::run_image(image, windows_system(tool, probe));
    unpacked += outcome == rules::Outcome::kUnpacked ? 1 : 0;
    skipped += outcome == rules::Outcome::kSkipped ? 1 : 0;
  }
  say(rules::summary(g_japanese, count, unpacked, skipped) +
      rules::passed_over_line(g_japanese, passed));
  bool written = output_written();
  wait_if_window_is_own();
  // The line that asks for a key comes after the report; where it is lost,
  // the exit status still says so.
  written = written && g_output_error == ERROR_SUCCESS;
  return unpacked == count && written ? kExitAllUnpacked : kExitSomeFailed;
}

}  // namespace

// The entry point, which the C runtime calls by this name.
int wmain(int argc, wchar_t** argv) {  // NOLINT(misc-use-internal-linkage)
  return run_helper(argc, argv);
}
