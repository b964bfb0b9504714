// quiltavo: unpacks the numbered records of a memory image into record files.
//
// One run reads the image named on the command line, walks its record table
// and writes each record, rearranged into the fixed layout of layout.h, to
// EX00.KMV, EX01.KMV, ... in the current directory, announcing each one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "tool_text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

using namespace layout;
using namespace tool_text;

#ifdef _WIN32
// MinGW's C runtime can expand wildcards in the arguments; the tool takes
// every argument as typed, as the runtime of Windows's own compiler does.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

enum ExitStatus { kExitOk = 0, kExitBadOption = 1 };

// Location lines name the tool (tool_text::kLocationPrefix) and a fixed
// number for each failure site.
enum Site {
  kSiteImageBuffer = 147,
  kSiteRecordBuffer = 154,
  kSiteLoad = 163,
  kSiteImageOpen = 201,
  kSiteImageRead = 210,
  kSiteRecordOpen = 240,
  kSiteRecordWrite = 250,
};

// The build stamp, "Mmm dd yyyy hh:mm:ss": the moment of compilation, unless
// the build gives the moment it was made for (SOURCE_DATE_EPOCH).
#ifdef QUILTAVO_BUILD_STAMP
#define QUILTAVO_BANNER "QUILTAVO by KuVo. " QUILTAVO_BUILD_STAMP
#else
#define QUILTAVO_BANNER "QUILTAVO by KuVo. " __DATE__ " " __TIME__
#endif
constexpr const char kBannerLine[] = QUILTAVO_BANNER "\n";
constexpr const char kUsage[] = QUILTAVO_BANNER "\nUsage: QUILTMAVO file\n";
constexpr const char kProgressFormat[] = "No.%02d ex file=%s\n";
constexpr std::size_t kNameSize = 80;  // the record name's buffer
constexpr const char kDone[] = "done\n";

// Expands a format whose only conversions are "%02d", for a number from 0 to
// 99, and "%s" into out. The progress line needs no more than this, and an
// ordinary run that prints through it never brings printf's large machinery
// into memory.
void format_text(char* out, const char* format, int number, const char* text) {
  // Each character is looked at only once the ones before it matched, so
  // the scan never reads past the format's end.
  for (const char* f = format; *f != '\0'; ++f) {
    if (f[0] == '%' && f[1] == '0' && f[2] == '2' && f[3] == 'd') {
      *out++ = static_cast<char>('0' + number / 10 % 10);
      *out++ = static_cast<char>('0' + number % 10);
      f += 3;
    } else if (f[0] == '%' && f[1] == 's') {
      for (const char* t = text; *t != '\0'; ++t) {
        *out++ = *t;
      }
      f += 1;
    } else {
      *out++ = *f;
    }
  }
  *out = '\0';
}

// ---- Platform layer ---------------------------------------------------------

#ifdef _WIN32
// Windows hands a program its arguments as UTF-16. Taken through the ANSI
// code page instead, a name that the code page cannot hold would arrive
// changed: with a look-alike ("best fit") in place of each character it
// lacks, so that a fullwidth hyphen becomes an option's "-" and an accented
// name another file's. So the tool takes wide arguments (wmain, built with
// -municode) and opens the image by its wide name.
using ArgChar = wchar_t;

std::FILE* open_image(const wchar_t* path) {
  return _wfopen(path, L"rb");
}

// A name in a message is written in the system's ANSI code page, like the
// console's other text; a character that the code page lacks shows as "?",
// never as one that looks like it. The text stays until the next call. An
// argument holds at most 32,767 UTF-16 units, and each takes at most three
// bytes in any code page.
const char* shown(const wchar_t* text) {
  static char buffer[3 * 32768];
  int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, buffer, sizeof buffer,
                                   "?", nullptr);
  if (length == 0) {
    // A UTF-8 code page takes neither the flag nor a default character; it
    // holds every character anyway.
    length = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr, nullptr);
  }
  if (length == 0) {
    buffer[0] = '\0';
  }
  return buffer;
}

void format_record_name(char* name, int index) {
  wsprintfA(name, kRecordNameFormat, index);
}

// Windows refuses to open a directory as a file, so fopen has already failed.
bool is_directory(FILE*) {
  return false;
}

void prepare_console() {}
#else
// Arguments and names are bytes here, taken and shown as they are.
using ArgChar = char;

std::FILE* open_image(const char* path) {
  return std::fopen(path, "rb");
}

const char* shown(const char* text) {
  return text;
}

// Windows forms the names with wsprintfA; here the tool's own formatter does
// the same for the one "%02d" of the format.
void format_record_name(char* name, int index) {
  format_text(name, kRecordNameFormat, index, "");
}

// POSIX opens a directory for reading; the image must be a file.
bool is_directory(FILE* file) {
  struct stat info;
  return fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode);
}

// A reader that went away must not end the run before its files are written.
void prepare_console() {
  signal(SIGPIPE, SIG_IGN);
}
#endif

// ---- Process-wide state -----------------------------------------------------

const ArgChar* g_image_path = nullptr;  // the last path argument

// The buffers, owned by run_extraction; each lies in a block of its own.
unsigned char* g_image = nullptr;   // kImageBufferSize bytes
unsigned char* g_record = nullptr;  // kRecordFileSize bytes
void* g_image_block = nullptr;
void* g_record_block = nullptr;

std::size_t g_table_cursor = 0;  // image offset of the entry the next call reads
std::uint32_t g_record_offset = 0;
int g_extracted_count = 0;

// Writes the location line of a failure site; its message follows, each
// call site giving printf the message's own constant format.
void report_site(Site site) {
  std::printf("%s%d\n", tool_text::kLocationPrefix, static_cast<int>(site));
}

// ---- Image operations -------------------------------------------------------

std::uint32_t read_table_word(std::size_t offset) {
  const unsigned char* p = g_image + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Copies size bytes of the record in hand, from its piece_offset, to the
// record buffer. Bytes beyond the image buffer are left zero, so a table entry
// anywhere up to 0xFFFFFFFF reads nothing outside it.
void copy_record_piece(std::size_t file_offset, std::size_t piece_offset, std::size_t size) {
  const std::uint64_t start = std::uint64_t{g_record_offset} + piece_offset;
  if (start >= kImageBufferSize) {
    return;
  }
  const std::uint64_t available = kImageBufferSize - start;
  std::memcpy(g_record + file_offset, g_image + start,
              static_cast<std::size_t>(available < size ? available : size));
}

// A record file that did not reach the disk whole is not passed off as
// extracted: it is removed, or, where the folder does not allow that, emptied,
// so that no partial record remains under a record's name.
void discard_record_file(const char* name) {
  if (std::remove(name) == 0) {
    return;
  }
  std::FILE* file = std::fopen(name, "wb");
  if (file != nullptr) {
    std::fclose(file);
  }
}

int load_image(const ArgChar* path) {
  std::FILE* file = open_image(path);
  if (file != nullptr && is_directory(file)) {
    std::fclose(file);
    file = nullptr;
  }
  if (file == nullptr) {
    report_site(kSiteImageOpen);
    std::printf(kMsgOpenFailed, shown(path));
    return -1;
  }
  // One request for the whole image, straight into the buffer; whatever a
  // short file does not supply keeps the buffer's zero, so the count read
  // does not matter. A read that failed (a bad sector, say) is no short
  // file: its records would be unpacked as zeros and passed off as extracted.
  std::setvbuf(file, nullptr, _IONBF, 0);
  [[maybe_unused]] const std::size_t count = std::fread(g_image, 1, kImageSize, file);
  const bool read_failed = std::ferror(file) != 0;
  std::fclose(file);
  if (read_failed) {
    report_site(kSiteImageRead);
    std::printf(kMsgReadFailed, shown(path));
    return -1;
  }
  g_table_cursor = kRecordTableOffset;
  g_extracted_count = 0;
  return 0;
}

int extract_next_record(const char* name) {
  if (g_extracted_count >= kMaxRecords) {
    return -1;
  }
  g_record_offset = read_table_word(g_table_cursor);
  if (read_table_word(g_table_cursor + kTableEntrySize) == 0) {
    return -1;
  }
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) {
    report_site(kSiteRecordOpen);
    std::printf(kMsgOpenFailed, name);
    return -1;
  }
  std::setvbuf(file, nullptr, _IONBF, 0);

  std::memset(g_record, 0, kRecordFileSize);
  copy_record_piece(kFileLeadOffset, kLeadBlockOffset, kBlockSize);
  copy_record_piece(kFileSecondOffset, kSecondBlockOffset, kBlockSize);
  copy_record_piece(kFilePayloadOffset, kPayloadOffset, kPayloadSize);
  g_table_cursor += kTableEntrySize;
  ++g_extracted_count;
  char line[sizeof kProgressFormat + kNameSize];
  format_text(line, kProgressFormat, g_extracted_count, name);
  std::fputs(line, stdout);

  const bool written = std::fwrite(g_record, 1, kRecordFileSize, file) == kRecordFileSize;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    discard_record_file(name);
    report_site(kSiteRecordWrite);
    std::printf(kMsgWriteFailed, name);
    return -1;
  }
  return 0;
}

// ---- Driver -----------------------------------------------------------------

void print_usage() {
  std::fputs(kUsage, stderr);
}

void parse_arguments(int argc, ArgChar** argv) {
  for (int i = 1; i < argc; ++i) {
    const ArgChar* arg = argv[i];
    if (arg[0] != '-') {
      g_image_path = arg;
      continue;
    }
    const ArgChar option = arg[1];
    if (option == '?' || option == 'H' || option == 'h') {
      print_usage();
      std::exit(kExitOk);
    }
    std::fprintf(stderr, kMsgBadOption, shown(arg));
    std::exit(kExitBadOption);
  }
}

// Obtains a zero-filled buffer of size bytes that starts on a page boundary:
// the system reads a file into page-aligned memory markedly faster than into
// the 16-byte-aligned large blocks that calloc returns. Each block has a page
// to spare for that.
unsigned char* obtain_buffer(std::size_t size, void** block) {
  constexpr std::size_t kPageSize = 4096;
  *block = std::calloc(size + kPageSize, 1);
  if (*block == nullptr) {
    return nullptr;
  }
  const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(*block) % kPageSize;
  return static_cast<unsigned char*>(*block) + (kPageSize - misalignment) % kPageSize;
}

void release_buffers() {
  std::free(g_record_block);
  std::free(g_image_block);
  g_record_block = g_image_block = nullptr;
  g_record = g_image = nullptr;
}

void run_extraction(const ArgChar* path) {
  std::fputs(kBannerLine, stdout);
  g_image = obtain_buffer(kImageBufferSize, &g_image_block);
  if (g_image == nullptr) {
    report_site(kSiteImageBuffer);
    std::fputs(kMsgNoMemory, stdout);
    return;
  }
  g_record = obtain_buffer(kRecordFileSize, &g_record_block);
  if (g_record == nullptr) {
    report_site(kSiteRecordBuffer);
    std::fputs(kMsgNoMemory, stdout);
    release_buffers();
    return;
  }
  if (load_image(path) < 0) {
    report_site(kSiteLoad);
    std::fputs(kMsgLoadFailed, stdout);
    release_buffers();
    return;
  }
  char name[kNameSize];
  for (int index = 0; index < kMaxRecords; ++index) {
    format_record_name(name, index);
    if (extract_next_record(name) < 0) {
      break;
    }
  }
  release_buffers();
}

int run_tool(int argc, ArgChar** argv) {
  prepare_console();
  parse_arguments(argc, argv);
  if (g_image_path == nullptr || g_image_path[0] == '\0') {
    print_usage();
    return kExitOk;
  }
  run_extraction(g_image_path);
  std::fputs(kDone, stdout);
  return kExitOk;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  return run_tool(argc, argv);
}
#else
int main(int argc, char** argv) {
  return run_tool(argc, argv);
}
#endif
