// The Linux helpers' part of the system: see helper_posix.h.

#include "helper_posix.h"

#include "tool_text.h"

#include <dirent.h>
#include <fcntl.h>
#ifndef QUILTAVO_HELPER_NO_ICONV
#include <iconv.h>
#endif
#include <langinfo.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

namespace helper {

namespace {

constexpr const char* kToolName = tool_text::kToolName;

// Why the helper's standard output was lost: the error of the first write,
// flush or close that failed; 0 while none has.
int g_output_error = 0;

#ifndef QUILTAVO_HELPER_NO_ICONV
// Whether a locale's encoding is written as UTF-8: UTF-8 itself, and the C
// locale's ASCII, which has no Japanese at all (a script or a service often
// runs in it), so UTF-8 loses nothing there.
bool writes_utf8(const char* codeset) {
  return codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0 ||
         std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || std::strcmp(codeset, "ASCII") == 0;
}

// The length of the UTF-8 sequence that begins text (at most left bytes), or
// 0 where it is no UTF-8 sequence.
std::size_t utf8_length(const unsigned char* text, std::size_t left) {
  const unsigned char lead = text[0];
  std::size_t length = 0;
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (length > left) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((text[k] & 0xC0) != 0x80) {
      return 0;
    }
  }
  return length;
}

#endif

// One of the tool's streams as the helper reads it: the pipe's end, where
// it goes, and with as_text the line so far.
struct Stream {
  int fd;
  std::FILE* to;
  bool judged;
  std::string line;
  std::string* into;  // where given, what is passed on is added here
};

void pass_bytes(Stream& stream, const std::string& bytes) {
  if (stream.into != nullptr) {
    *stream.into += bytes;
  } else {
    write_block(stream.to, bytes);
  }
}

// Shows one whole line of the tool's (its line feed included) as text: its
// message in the locale's encoding, the name in it as given.
void show_line(const Locale& locale, Stream& stream) {
  std::string line = stream.line;
  const bool ends = !line.empty() && line.back() == '\n';
  if (ends) {
    line.pop_back();
  }
  std::string shown;
  if (locale.to_locale == nullptr) {
    shown = rules::tool_line_as_utf8(line);
  } else {
    const rules::ToolLine parts = rules::tool_line_parts(line);
    shown = in_locale(locale, parts.text);
    shown += parts.name;
    shown += in_locale(locale, parts.text_after);
  }
  if (ends) {
    shown += '\n';
  }
  pass_bytes(stream, shown);
  stream.line.clear();
}

// Passes on what came from the tool: its bytes, or its whole lines as text.
void pass_on(const Locale& locale, Stream& stream, const char* bytes, std::size_t count,
             bool as_text) {
  if (!as_text) {
    pass_bytes(stream, std::string(bytes, count));
    return;
  }
  for (std::size_t k = 0; k < count; ++k) {
    stream.line += bytes[k];
    if (bytes[k] == '\n') {
      show_line(locale, stream);
    }
  }
}

// Reads the tool's streams until both are closed.
void read_streams(const Locale& locale, Stream* streams, int count, bool as_text,
                  rules::Judgement& judgement) {
  int open = count;
  while (open > 0) {
    pollfd fds[2] = {};
    for (int k = 0; k < count; ++k) {
      fds[k].fd = streams[k].fd;
      fds[k].events = POLLIN;
    }
    if (poll(fds, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    for (int k = 0; k < count; ++k) {
      if (streams[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      char buffer[4096];
      const ssize_t got = read(streams[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        close(streams[k].fd);
        streams[k].fd = -1;
        --open;
        continue;
      }
      const auto size = static_cast<std::size_t>(got);
      if (streams[k].judged) {
        rules::judge(judgement, buffer, size);
      }
      pass_on(locale, streams[k], buffer, size, as_text);
    }
  }
  for (int k = 0; k < count; ++k) {
    if (streams[k].fd >= 0) {
      close(streams[k].fd);
    }
    // An unfinished last line is shown as it is.
    if (!streams[k].line.empty()) {
      show_line(locale, streams[k]);
    }
  }
}

}  // namespace

Locale open_locale() {
  Locale locale;
  const char* all = std::setlocale(LC_ALL, "");
  // Where the locale that the environment names is not installed, setlocale
  // keeps the C locale; the language is then read from the environment as
  // setlocale would have read it.
  const char* messages = std::setlocale(LC_MESSAGES, nullptr);
  if (all == nullptr) {
    messages = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      if (value != nullptr && value[0] != '\0') {
        messages = value;
        break;
      }
    }
  }
  locale.japanese = rules::is_japanese_locale(messages);
#ifndef QUILTAVO_HELPER_NO_ICONV
  const char* codeset = nl_langinfo(CODESET);
  if (!writes_utf8(codeset)) {
    iconv_t converter = iconv_open(codeset, "UTF-8");
    // iconv_open reports failure with the handle (iconv_t)-1; the text is
    // then written as UTF-8.
    if (converter != reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
      locale.to_locale = converter;
    }
  }
#endif
  return locale;
}

void close_locale(Locale& locale) {
#ifndef QUILTAVO_HELPER_NO_ICONV
  if (locale.to_locale != nullptr) {
    iconv_close(locale.to_locale);
  }
#endif
  locale.to_locale = nullptr;
}

std::string in_locale(const Locale& locale, const std::string& utf8) {
#ifdef QUILTAVO_HELPER_NO_ICONV
  // A static program cannot load the C library's converters: UTF-8 always.
  static_cast<void>(locale);
  return utf8;
#else
  if (locale.to_locale == nullptr || utf8.empty()) {
    return utf8;
  }
  // One converter, which keeps a state, serves every thread in turn.
  static std::mutex converting;
  const std::lock_guard<std::mutex> one_at_a_time(converting);
  iconv_t converter = locale.to_locale;
  std::string in = utf8;
  std::string out;
  char* src = in.data();
  std::size_t src_left = in.size();
  while (src_left > 0) {
    char buffer[1024];
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t done = iconv(converter, &src, &src_left, &dst, &dst_left);
    out.append(buffer, sizeof buffer - dst_left);
    if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
      continue;
    }
    // A character the encoding lacks becomes "?"; a byte that is no UTF-8
    // passes unchanged.
    const std::size_t length = utf8_length(reinterpret_cast<unsigned char*>(src), src_left);
    out += length > 0 ? std::string("?") : std::string(1, *src);
    const std::size_t skipped = length > 0 ? length : 1;
    src += skipped;
    src_left -= skipped;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
  }
  // The encoding's closing sequence, where it has one (ISO-2022-JP).
  char buffer[64];
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  iconv(converter, nullptr, nullptr, &dst, &dst_left);
  out.append(buffer, sizeof buffer - dst_left);
  return out;
#endif
}

std::string name_slot(int index) {
  return "%" + std::to_string(index + 1);
}

std::string said(const Locale& locale, const std::string& utf8,
                 const std::vector<std::string>& names) {
  return rules::fill(utf8, names,
                     [&locale](const std::string& text) { return in_locale(locale, text); });
}

void say(const Locale& locale, std::FILE* stream, const std::string& utf8,
         const std::vector<std::string>& names) {
  write_block(stream, said(locale, utf8, names));
}

// A write to standard output that fails (a full disk) is kept, for
// finish_output to report; the run goes on as it would. One to standard
// error has nowhere else to be reported.
void write_block(std::FILE* stream, const std::string& bytes) {
  errno = 0;
  int error = 0;
  if (std::fflush(stream) != 0) {
    error = errno != 0 ? errno : EIO;
  }
  const int fd = fileno(stream);
  std::size_t done = 0;
  while (error == 0 && done < bytes.size()) {
    const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      error = wrote < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (error != 0 && stream == stdout && g_output_error == 0) {
    g_output_error = error;
  }
}

bool finish_output(const Locale& locale, const rules::Text& lost) {
  errno = 0;
  if (std::fflush(stdout) != 0 && g_output_error == 0) {
    g_output_error = errno != 0 ? errno : EIO;
  }
  if (std::ferror(stdout) != 0 && g_output_error == 0) {
    g_output_error = EIO;
  }
  errno = 0;
  if (std::fclose(stdout) != 0 && g_output_error == 0) {
    g_output_error = errno != 0 ? errno : EIO;
  }
  if (g_output_error == 0) {
    return true;
  }
  // The system's reason is in the locale's encoding already.
  say(locale, stderr, rules::in(locale.japanese, lost), {std::strerror(g_output_error)});
  return false;
}

Tool tool_beside_program() {
  Tool tool;
  std::string self(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    if (length < 0) {
      tool.error = std::string("/proc/self/exe: ") + std::strerror(errno);
      return tool;
    }
    if (static_cast<std::size_t>(length) < self.size()) {
      self.resize(static_cast<std::size_t>(length));
      break;
    }
    self.resize(self.size() * 2);
  }
  tool.path = self.substr(0, self.find_last_of('/') + 1) + kToolName;
  return tool;
}

Ran run_tool(const Locale& locale, const Run& run) {
  Ran ran;
  if (run.tool.empty()) {
    ran.error = "no program path";
    return ran;
  }
  // posix_spawn says why a tool could not be started only where the C
  // library waits for the exec; under an emulator (qemu's user mode,
  // valgrind) the child reports it as exit status 127, which would read as
  // the tool's own. Asked first, the reason is the system's everywhere.
  if (access(run.tool.c_str(), X_OK) != 0) {
    ran.error = std::strerror(errno);
    return ran;
  }
  // The pipes' own ends close in the tool; only the copies on its
  // descriptors 1 and 2 stay open there.
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const bool read_err = run.as_text || run.err_text != nullptr;
  if (pipe2(out, O_CLOEXEC) != 0 || (read_err && pipe2(err, O_CLOEXEC) != 0)) {
    ran.error = std::strerror(errno);
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return ran;
  }
  posix_spawn_file_actions_t actions;
  int refused = posix_spawn_file_actions_init(&actions);
  const bool have_actions = refused == 0;
  if (refused == 0) {
    refused = posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  if (refused == 0 && read_err) {
    refused = posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  }
  if (refused == 0 && !run.folder.empty()) {
    refused = posix_spawn_file_actions_addchdir_np(&actions, run.folder.c_str());
  }
  if (refused != 0) {
    ran.error = std::strerror(refused);
    if (have_actions) {
      posix_spawn_file_actions_destroy(&actions);
    }
    for (const int fd : {out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) {
        close(fd);
      }
    }
    return ran;
  }
  // No shell: each argument reaches the tool as it is.
  std::vector<std::string> words = {run.tool};
  words.insert(words.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // posix_spawn takes the words as char*, so each is reached as a word that
  // may be written, which cppcheck 2.17 takes for a reference that could be
  // const.
  std::transform(words.begin(), words.end(), std::back_inserter(argv),
                 // cppcheck-suppress constParameterReference
                 [](std::string& word) { return word.data(); });
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, run.tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (read_err) {
    close(err[1]);
  }
  if (failed != 0) {
    ran.error = std::strerror(failed);
    close(out[0]);
    if (read_err) {
      close(err[0]);
    }
    return ran;
  }
  ran.started = true;
  Stream streams[2] = {{out[0], stdout, true, "", run.out_text},
                       {err[0], stderr, false, "", run.err_text}};
  read_streams(locale, streams, read_err ? 2 : 1, run.as_text, ran.judgement);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ran.status = -1;
      return ran;
    }
  }
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ran;
}

namespace {

// What a folder that is there is to the search: one that holds a record file
// or one that holds none. A folder that cannot be listed whole is neither: its
// names are not known, so it is a failure, with the system's reason in error.
rules::Place folder_place(const std::string& folder, int& error) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return rules::Place::kFailed;
  }
  bool any = false;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (rules::is_record_file_name(entry->d_name)) {
      any = true;
      break;
    }
    errno = 0;
  }
  const int failed = any ? 0 : errno;
  closedir(dir);
  if (failed != 0) {
    error = failed;
    return rules::Place::kFailed;
  }
  return any ? rules::Place::kRecordFolder : rules::Place::kFreeFolder;
}

rules::Entry entry_at(const std::string& path) {
  struct stat st = {};
  if (lstat(path.c_str(), &st) != 0) {
    return rules::Entry::kOther;
  }
  if (S_ISDIR(st.st_mode)) {
    return rules::Entry::kFolder;
  }
  if (S_ISLNK(st.st_mode)) {
    if (stat(path.c_str(), &st) != 0) {
      return rules::Entry::kOther;  // a dangling link
    }
    if (S_ISDIR(st.st_mode)) {
      return rules::Entry::kLinkToFolder;
    }
  }
  return S_ISREG(st.st_mode) ? rules::Entry::kFile : rules::Entry::kOther;
}

}  // namespace

rules::Kind what_is(const std::string& path) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) {
    return rules::Kind::kMissing;
  }
  return S_ISDIR(st.st_mode) ? rules::Kind::kFolder : rules::Kind::kFile;
}

rules::Listing list_folder(const std::string& folder) {
  rules::Listing listing;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    // The system's reason is in the locale's encoding already.
    listing.error = std::strerror(errno);
    return listing;
  }
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      listing.names.push_back({name, entry_at(rules::joined(folder, name, '/')), false});
    }
    errno = 0;
  }
  const int error = errno;
  closedir(dir);
  if (error != 0) {
    listing.names.clear();
    listing.error = std::strerror(error);
    return listing;
  }
  listing.read = true;
  return listing;
}

rules::Place try_folder(const std::string& path, int& error) {
  if (mkdir(path.c_str(), 0777) == 0) {
    return rules::Place::kMade;
  }
  if (errno != EEXIST) {
    error = errno;
    return rules::Place::kFailed;
  }
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return rules::Place::kFile;
  }
  return folder_place(path, error);
}

void make_folders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0777);
  }
  mkdir(path.c_str(), 0777);
}

// Why a path is no folder to unpack under: the system's reason, ENOTDIR
// for something else of that name, 0 for a folder.
int folder_error(const std::string& path) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0) {
    return errno;
  }
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void remove_empty_folder(const std::string& folder) {
  rmdir(folder.c_str());
}

bool folder_id(const std::string& path, FolderId& id) {
  struct stat st = {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  id.device = static_cast<unsigned long long>(st.st_dev);
  id.inode = static_cast<unsigned long long>(st.st_ino);
  return true;
}

// The image's path as the tool is given it: absolute, so that no name is
// taken for an option, and the same from the tool's own folder; and
// lexically normal, as the tool's messages show it: no "." and no empty
// part ("//"). A ".." goes with the part before it only where that part is
// a folder, not a symbolic link (through a link, "link/.." is the link
// target's parent, which the path does not name); elsewhere it stays.
std::string absolute(const std::string& image) {
  std::string path = image;
  if (image[0] != '/') {
    std::string here(256, '\0');
    while (getcwd(here.data(), here.size()) == nullptr) {
      if (errno != ERANGE) {
        return image;
      }
      here.resize(here.size() * 2);
    }
    here.resize(std::strlen(here.c_str()));
    path = rules::joined(here, image, '/');
  }
  std::vector<std::string> parts;
  std::string normal;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    struct stat st = {};
    if (part == ".." && !parts.empty() && parts.back() != ".." && lstat(normal.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode)) {
      parts.pop_back();
      normal.resize(normal.find_last_of('/'));
      continue;
    }
    parts.push_back(part);
    normal += "/" + part;
  }
  return normal.empty() ? std::string("/") : normal;
}

namespace {

void* run_work(void* threads) {
  static_cast<Threads*>(threads)->work();
  return nullptr;
}

}  // namespace

std::size_t start_threads(Threads& threads, std::size_t count) {
  threads.running.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_work, &threads) != 0) {
      break;
    }
    threads.running.push_back(thread);
  }
  return threads.running.size();
}

void join_threads(Threads& threads) {
  for (const pthread_t thread : threads.running) {
    pthread_join(thread, nullptr);
  }
  threads.running.clear();
}

int usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    return 1;
  }
  return std::max(1, CPU_COUNT(&set));
}

}  // namespace helper
