#include "tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// A setting, or the fallback where it is unset; set but empty, it names
// nothing (a target without that program).
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The settings of the target under test: QUILTAVO_TARGET names a file of
// NAME=VALUE lines (BUILD/targets/ROW.env, written from the row of
// tests/CMakeLists.txt), which are put in the suite's environment before any
// test reads a setting, and so reach every program the suite starts.
bool apply_target_settings() noexcept {
  const char* path = std::getenv("QUILTAVO_TARGET");
  if (path == nullptr || path[0] == '\0') {
    return false;
  }
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "QUILTAVO_TARGET names %s, which cannot be read\n", path);
    std::abort();
  }
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos &&
        setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1) != 0) {
      std::abort();
    }
    line.clear();
  }
  std::fclose(file);
  return true;
}
const bool target_settings_applied = apply_target_settings();

// A file's bytes, or none where it cannot be read, in a string or a vector
// of bytes. Read in blocks straight into it: the suite reads many record
// files, and its own code is built for a quick build, not a quick run.
template <typename Container>
Container whole_file(const std::string& path) {
  constexpr std::size_t kBlock = 1 << 16;
  Container bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return bytes;
  }
  // A short read is the end of the file, or a failure: no read follows it.
  for (std::size_t got = kBlock; got == kBlock;) {
    const std::size_t had = bytes.size();
    bytes.resize(had + kBlock);
    got = std::fread(&bytes[had], 1, kBlock, file);
    bytes.resize(had + got);
  }
  std::fclose(file);
  return bytes;
}

std::string slurp(const std::string& path) {
  return whole_file<std::string>(path);
}

// Sets NAME=VALUE in an environment list, replacing an earlier setting of NAME.
void set_variable(std::vector<std::string>& settings, const std::string& setting) {
  const std::string name = setting.substr(0, setting.find('=') + 1);
  settings.erase(std::remove_if(settings.begin(), settings.end(),
                                [&](const std::string& s) { return s.rfind(name, 0) == 0; }),
                 settings.end());
  settings.push_back(setting);
}

// Takes root's power to pass over mode bits out of the capabilities that
// this process and every program it starts may hold; false where that was
// refused. A user without the power has nothing to drop.
bool drop_mode_overrides() {
  if (geteuid() != 0) {
    return true;
  }
  // Out of the bounding set, which a program started gets its capabilities
  // from, and out of this process's own.
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      return false;
    }
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
    data[CAP_TO_INDEX(capability)].inheritable &= ~CAP_TO_MASK(capability);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Everything the child does between fork and exec; it reports nothing and
// ends with status 127 where a step fails.
[[noreturn]] void start_child(const Sandbox& box, const ToolRun& how, char** argv, char** envp) {
  if (chdir(box.work.c_str()) != 0) {
    _exit(127);
  }
  const int in = open("/dev/null", O_RDONLY);
  const int out = open(box.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(box.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(err, 2) < 0) {
    _exit(127);
  }
  switch (how.stdout_mode) {
    case Stdout::kCaptured:
      dup2(out, 1);
      break;
    case Stdout::kClosed:
      close(1);
      break;
    case Stdout::kFull: {
      const int full = open("/dev/full", O_WRONLY);
      if (full < 0 || dup2(full, 1) < 0) {
        _exit(127);
      }
      break;
    }
    case Stdout::kBrokenPipe: {
      int ends[2];
      if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 1) < 0) {
        _exit(127);
      }
      break;
    }
  }
  if (how.stderr_mode == Stderr::kBrokenPipe) {
    int ends[2];
    if (pipe(ends) != 0 || close(ends[0]) != 0 || dup2(ends[1], 2) < 0) {
      _exit(127);
    }
  }
  for (int fd = 3; fd < 64; ++fd) {
    close(fd);
  }
  // The tool must protect itself against a vanished reader.
  signal(SIGPIPE, SIG_DFL);
  if (how.as_user && !drop_mode_overrides()) {
    _exit(127);
  }
  if (how.file_size_limit > 0) {
    // A write past the limit then fails with EFBIG instead of ending the tool.
    const rlim_t limit = static_cast<rlim_t>(how.file_size_limit);
    const struct rlimit bound = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bound) != 0) {
      _exit(127);
    }
    signal(SIGXFSZ, SIG_IGN);
  }
  execvpe(argv[0], argv, envp);
  _exit(127);
}

// The emulator that runs the tool, if one is named: a command of words
// separated by blanks, such as QUILTAVO_EMULATOR=wine or
// QUILTAVO_EMULATOR="valgrind -q --error-exitcode=99".
const std::vector<std::string>& emulator_words() {
  static const std::vector<std::string> words = [] {
    const std::string command = env_or("QUILTAVO_EMULATOR", QUILTAVO_EMULATOR_DEFAULT);
    std::vector<std::string> split;
    for (std::size_t begin = command.find_first_not_of(' '); begin != std::string::npos;) {
      const std::size_t end = command.find(' ', begin);
      split.push_back(command.substr(begin, end - begin));
      begin = command.find_first_not_of(' ', end);
    }
    return split;
  }();
  return words;
}

}  // namespace

Sandbox::Sandbox() {
  std::string pattern = (fs::temp_directory_path() / "quiltavo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::abort();
  }
  root = pattern;
  work = root + "/work";
  fs::create_directory(work);
}

Sandbox::~Sandbox() {
  // What cannot be removed is left to the system's cleaning of its temporary
  // folder; a destructor has no one to tell.
  std::error_code failed;
  [[maybe_unused]] const std::uintmax_t removed = fs::remove_all(root, failed);
}

std::string Sandbox::file(const std::string& name) const {
  return root + "/" + name;
}

std::string Sandbox::in_work(const std::string& name) const {
  return work + "/" + name;
}

std::vector<std::string> Sandbox::work_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(work)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Bytes file_bytes(const std::string& path) {
  return whole_file<Bytes>(path);
}

Bytes Sandbox::read_work_file(const std::string& name) const {
  return file_bytes(in_work(name));
}

Outcome Sandbox::run(const std::vector<std::string>& args) const {
  return run_as({args, Stdout::kCaptured, "", {}, ""});
}

Outcome Sandbox::run_as(const ToolRun& how) const {
  // An emulator, when one is named, runs the tool.
  std::vector<std::string> words = emulator_words();
  words.push_back(how.tool.empty() ? tool_path() : how.tool);
  words.insert(words.end(), how.args.begin(), how.args.end());

  std::vector<std::string> settings;
  for (char** e = environ; *e != nullptr; ++e) {
    settings.emplace_back(*e);
  }
  for (const std::string& setting : how.env) {
    set_variable(settings, setting);
  }
  if (!how.preload.empty()) {
    // Under qemu the tool's own loader must get the library, not qemu's:
    // QEMU_SET_ENV=LD_PRELOAD=.
    set_variable(settings, env_or("QUILTAVO_PRELOAD_SETTING", QUILTAVO_PRELOAD_SETTING_DEFAULT) +
                               how.preload);
    // A sanitized tool insists that its runtime is loaded first; the
    // interposer forwards to it, so that order does not matter here.
    set_variable(settings,
                 "ASAN_OPTIONS=" + env_or("ASAN_OPTIONS", "") + ":verify_asan_link_order=0");
  }

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) {
    argv.push_back(w.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(settings.size() + 1);
  for (auto& s : settings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);

  // Wine, busy with many programs at once, now and then fails to start one
  // at all and says so in its own words (on either stream); the program
  // never ran, so the run is made again. Any other outcome, a failure of the program's included,
  // is the run's.
  constexpr int kStarts = 3;
  constexpr const char kWineCouldNotStart[] = "ShellExecuteEx failed";
  Outcome outcome;
  for (int start = 1; start <= kStarts; ++start) {
    const pid_t pid = fork();
    if (pid == 0) {
      start_child(*this, how, argv.data(), envp.data());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
      return Outcome{};
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(file("stdout"));
    outcome.err = slurp(file("stderr"));
    const bool not_started =
        outcome.status != 0 && (outcome.out.find(kWineCouldNotStart) != std::string::npos ||
                                outcome.err.find(kWineCouldNotStart) != std::string::npos);
    if (!not_started) {
      break;
    }
  }
  return outcome;
}

const std::string& tool_path() {
  static const std::string path = env_or("QUILTAVO_TOOL", QUILTAVO_TOOL_DEFAULT);
  return path;
}

const std::string& stamped_tool_path() {
  static const std::string path = env_or("QUILTAVO_STAMPED_TOOL", QUILTAVO_STAMPED_TOOL_DEFAULT);
  return path;
}

const std::string& utf8_tool_path() {
  static const std::string path = env_or("QUILTAVO_UTF8_TOOL", QUILTAVO_UTF8_TOOL_DEFAULT);
  return path;
}

bool mode_bits_bind() {
  static const bool bind = [] {
    const Sandbox box;
    const std::string closed = box.in_work("closed");
    if (mkdir(closed.c_str(), 0) != 0) {
      return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      DIR* dir = drop_mode_overrides() ? opendir(closed.c_str()) : nullptr;
      _exit(dir == nullptr && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    const bool refused =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    chmod(closed.c_str(), 0700);
    return refused;
  }();
  return bind;
}

bool tool_is_emulated() {
  return !emulator_words().empty();
}

bool tool_is_webassembly() {
  static const bool webassembly =
      env_or("QUILTAVO_TOOL_FORM", QUILTAVO_TOOL_FORM_DEFAULT) == "node";
  return webassembly;
}

const char* no_interposer_reason() {
  return tool_is_webassembly()
             ? "the tool is WebAssembly under Node: no interposed library reaches it"
             : "the tool is linked statically: no interposed library reaches it";
}

bool tool_is_posix() {
  static const bool posix = env_or("QUILTAVO_TOOL_IS_POSIX", "1") != "0";
  return posix;
}

bool helpers_convert() {
  static const bool convert = env_or("QUILTAVO_HELPERS_CONVERT", "1") != "0";
  return convert;
}

std::string windows_path(std::string path) {
  for (char& c : path) {
    if (c == '/') {
      c = '\\';
    }
  }
  return "Z:" + path;
}

const std::string& fault_library() {
  static const std::string path = env_or("QUILTAVO_FAULT_LIBRARY", QUILTAVO_FAULT_LIBRARY_DEFAULT);
  return path;
}

const std::string& banner() {
  static const std::string line = [] {
    Sandbox box;
    const std::string err = box.run(std::vector<std::string>{}).err;
    return err.substr(0, err.find_first_of("\r\n"));
  }();
  return line;
}

std::string text(const std::string& lines) {
  static const std::string line_end =
      env_or("QUILTAVO_LINE_END", QUILTAVO_LINE_END_DEFAULT) == "crlf" ? "\r\n" : "\n";
  std::string result;
  for (const char c : lines) {
    if (c == '\n') {
      result += line_end;
    } else {
      result += c;
    }
  }
  return result;
}

bool in_code_page(const char* code_page, const std::string& utf8, std::string& out) {
  iconv_t converter = iconv_open(code_page, "UTF-8");
  // iconv_open reports failure with the handle (iconv_t)-1.
  if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    std::abort();
  }
  std::string in = utf8;
  out.assign(in.size() * 2, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t src_left = in.size();
  std::size_t dst_left = out.size();
  const bool converted =
      iconv(converter, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
  iconv_close(converter);
  out.resize(converted ? out.size() - dst_left : 0);
  return converted;
}

std::string sjis(const std::string& utf8) {
  std::string out;
  if (!in_code_page("CP932", utf8, out)) {
    std::abort();
  }
  return out;
}
