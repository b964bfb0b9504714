// The table walk and the record files: which records are taken, in which
// order, announced how, and every byte of every file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "test_support.h"

namespace {

using namespace format;

// The last offset at which a whole record still lies in the image buffer.
constexpr std::uint32_t kLastWholeRecord = kImageBufferSize - kRecordSpan;

struct WalkCase {
  const char* name;
  std::size_t image_size;              // bytes of the image file
  std::vector<std::uint32_t> table;    // words from the table's start
  std::vector<std::uint32_t> records;  // offsets of the records expected, in order
};

void PrintTo(const WalkCase& c, std::ostream* os) {
  *os << c.name;
}

class TableWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(TableWalk, WritesEachRecordTakenAndAnnouncesIt) {
  const WalkCase& c = GetParam();
  Sandbox box;
  const Bytes image = patterned_image(c.image_size, c.table);
  ASSERT_TRUE(write_file(box.file("image.bin"), image));

  const Outcome outcome = box.run({box.file("image.bin")});

  std::string out = banner() + "\n";
  std::vector<std::string> names;
  for (std::size_t k = 0; k < c.records.size(); ++k) {
    out += progress(static_cast<int>(k));
    names.push_back(record_name(static_cast<int>(k)));
  }
  out += "done\n";
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(out));
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(box.work_entries(), names);
  for (std::size_t k = 0; k < c.records.size(); ++k) {
    EXPECT_EQ(box.read_work_file(names[k]), expected_record(image, c.records[k]))
        << names[k] << " from image offset " << c.records[k];
  }
}

std::vector<std::uint32_t> counting_table(std::size_t words, std::uint32_t then) {
  std::vector<std::uint32_t> table;
  table.reserve(words + 1);
  for (std::size_t k = 0; k < words; ++k) {
    table.push_back(static_cast<std::uint32_t>(0x1000 + 0x5000 * k));
  }
  table.push_back(then);
  return table;
}

std::vector<std::uint32_t> first(const std::vector<std::uint32_t>& table, std::size_t count) {
  return std::vector<std::uint32_t>(table.begin(), table.begin() + count);
}

const WalkCase kWalkCases[] = {
    // The entry before the zero word only marks the end: its offset is unused.
    {"EndMarkBeforeZeroWord",
     kImageSize,
     {0x1000, 0x6000, 0xB000, 0x10000, 0},
     {0x1000, 0x6000, 0xB000}},
    {"ZeroSecondWordYieldsNothing", kImageSize, {0x1000, 0, 0x6000, 0xB000}, {}},
    {"RecordAtOffsetZero", kImageSize, {0, 0x4000, 0}, {0}},
    {"ZeroWordAfterZeroEntryStillEnds", kImageSize, {0, 0}, {}},
    // Records may overlap the first bytes, the table and each other.
    {"OverlappingRecords",
     kImageSize,
     {0x1F0, 0x204, 0x3000, 0x3001, 0x7, 0},
     {0x1F0, 0x204, 0x3000, 0x3001}},
    // The walk stops at 63 records whether or not the word after them is zero,
    // so the word at the table's 64th entry is never read.
    {"LimitOf63ZeroAfter", kImageSize, counting_table(64, 0), first(counting_table(64, 0), 63)},
    {"LimitOf63NonZeroAfter", kImageSize, counting_table(64, 0x1234),
     first(counting_table(64, 0), 63)},
    // A short image reads as padded with zero bytes.
    {"ImageEndingInsideSecondWord", kTableOffset + kWordSize, {0x10, 0x20, 0x30}, {}},
    {"ImageEndingAfterSecondWord", kTableOffset + 2 * kWordSize, {0x100, 0x20, 0x30}, {0x100}},
    {"EmptyImage", 0, {}, {}},
    // A longer image is cut: its bytes past the image never reach a record.
    {"LongImageIsCut",
     kImageSize + 0x8000,
     {kLastWholeRecord, kImageSize - 0x100, 1, 0},
     {kLastWholeRecord, kImageSize - 0x100}},
    {"RecordEndingInZeroTail", kImageSize, {kLastWholeRecord, 1, 0}, {kLastWholeRecord}},
    // Entries beyond the buffer are clipped: what would lie past the image is zero.
    {"FarEntriesAreClippedWithZero",
     kImageSize,
     {kLastWholeRecord + 1, kImageSize - 0x20, kImageSize - 1, kImageSize, kImageBufferSize - 1,
      kImageBufferSize, 0x01001000, 0x7FFFFFFF, 0x80000100, 0xFFFFFFA0, 0xFFFFFFE0, 0xFFFFFFFF, 1,
      0},
     {kLastWholeRecord + 1, kImageSize - 0x20, kImageSize - 1, kImageSize, kImageBufferSize - 1,
      kImageBufferSize, 0x01001000, 0x7FFFFFFF, 0x80000100, 0xFFFFFFA0, 0xFFFFFFE0, 0xFFFFFFFF}},
};

INSTANTIATE_TEST_SUITE_P(Table, TableWalk, ::testing::ValuesIn(kWalkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordFile, HoldsThreePiecesAtTheirPlacesAndZeroElsewhere) {
  // Independent of the byte model: mark each piece of one record with its own
  // value and read the file's regions back.
  Sandbox box;
  constexpr std::uint32_t r = 0x9000;
  Bytes image(kImageSize, 0xEE);
  put_table(image, {r, 1, 0});
  std::fill_n(image.begin() + r + kLeadBlock, kBlockSize, 'L');
  std::fill_n(image.begin() + r + kSecondBlock, kBlockSize, 'S');
  std::fill_n(image.begin() + r + kSkippedBlock, kBlockSize, 'X');
  std::fill_n(image.begin() + r + kPayload, kPayloadSize, 'P');
  ASSERT_TRUE(write_file(box.file("image.bin"), image));

  ASSERT_EQ(box.run({box.file("image.bin")}).status, 0);
  const Bytes file = box.read_work_file("EX00.KMV");
  ASSERT_EQ(file.size(), 24576u);
  struct Region {
    std::size_t begin, end;
    unsigned char value;
  };
  const Region regions[] = {{0x0000, 0x0040, 0}, {0x0040, 0x0060, 'L'}, {0x0060, 0x0080, 'S'},
                            {0x0080, 0x00A0, 0}, {0x00A0, 0x4EC0, 'P'}, {0x4EC0, 0x6000, 0}};
  for (const Region& region : regions) {
    for (std::size_t i = region.begin; i < region.end; ++i) {
      ASSERT_EQ(file[i], region.value) << "record file offset " << i;
    }
  }
}

TEST(RecordFile, NoByteCarriesOverFromTheRecordBefore) {
  // A far record leaves most of its pieces empty; the record before it filled
  // them, so a buffer that was not cleared would show it.
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x1000, kImageSize - 8, 1, 0});
  ASSERT_TRUE(write_file(box.file("image.bin"), image));
  ASSERT_EQ(box.run({box.file("image.bin")}).status, 0);
  EXPECT_EQ(box.read_work_file("EX01.KMV"), expected_record(image, kImageSize - 8));
}

TEST(RecordFile, ExistingFileIsReplacedWhole) {
  Sandbox box;
  const Bytes image = patterned_image(kImageSize, {0x2000, 1, 0});
  ASSERT_TRUE(write_file(box.file("image.bin"), image));
  ASSERT_TRUE(write_file(box.in_work("EX00.KMV"), Bytes(kRecordFileSize * 2, 0x5A)));
  ASSERT_EQ(box.run({box.file("image.bin")}).status, 0);
  EXPECT_EQ(box.read_work_file("EX00.KMV"), expected_record(image, 0x2000));
}

// An image that the tool may read but not write is read like any other: the
// tool opens it for reading only. Its mode lets no one write it; root may
// write it all the same, so when the suite runs as root the image is also
// marked immutable, which stops root too, and Wine's server, which opens
// files for the tool as the same user, with it.
struct ImmutableMark {
  std::string path;
  bool set = false;
  explicit ImmutableMark(std::string marked) : path(std::move(marked)) {
    set = change(FS_IMMUTABLE_FL, 0);
  }
  ~ImmutableMark() {
    if (set) {
      change(0, FS_IMMUTABLE_FL);
    }
  }
  ImmutableMark(const ImmutableMark&) = delete;
  ImmutableMark& operator=(const ImmutableMark&) = delete;
  bool change(int add, int take) const {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
      return false;
    }
    int flags = 0;
    bool changed = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (changed) {
      flags = (flags | add) & ~take;
      changed = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return changed;
  }
};

TEST(ReadOnlyImage, IsUnpackedInFull) {
  Sandbox box;
  const std::vector<std::uint32_t> table = {0x1000, 0x6000, 0xB000, 0};
  const Bytes image = patterned_image(kImageSize, table);
  const std::string path = box.file("image.bin");
  ASSERT_TRUE(write_file(path, image));
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const bool root = geteuid() == 0;
  const ImmutableMark mark(root ? path : std::string());
  if (root && !mark.set) {
    GTEST_SKIP() << "root may write any file that is not immutable, and the immutable mark "
                    "cannot be set here (the file system lacks it, or CAP_LINUX_IMMUTABLE "
                    "is missing)";
  }
  const int writable = open(path.c_str(), O_RDWR);
  if (writable >= 0) {
    close(writable);
  }
  ASSERT_LT(writable, 0) << "the image can be opened for writing";

  const Outcome outcome = box.run({path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner() + "\n" + progress(0) + progress(1) + "done\n"));
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(box.work_entries(), (std::vector<std::string>{"EX00.KMV", "EX01.KMV"}));
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(box.read_work_file(record_name(k)), expected_record(image, table[k]))
        << record_name(k);
  }
}

// An image that is no regular file but can be read is read like any other.
constexpr const char kPosixFilesOnly[] = "POSIX only: /dev/null and FIFOs are POSIX files";

TEST(NonRegularImage, DevNullReadsAsAnEmptyImage) {
  if (!tool_is_posix()) {
    GTEST_SKIP() << kPosixFilesOnly;
  }
  Sandbox box;
  const Outcome outcome = box.run({"/dev/null"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner() + "\ndone\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(box.work_entries().empty());
}

TEST(NonRegularImage, FifoIsReadWhole) {
  // The record lies near the image's end, so it arrives only if the reading
  // goes on past the first pipeful.
  if (!tool_is_posix()) {
    GTEST_SKIP() << kPosixFilesOnly;
  }
  if (tool_is_webassembly()) {
    GTEST_SKIP() << "WebAssembly under Node: Emscripten's file system reads a file at an "
                    "offset (pread), which a FIFO refuses; a browser has no FIFO";
  }
  Sandbox box;
  const std::string fifo = box.file("image.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes image = patterned_image(kImageSize, {0x170000, 1, 0});
  // The feeder is a process of its own, ended after the run, so a tool that
  // never opened the FIFO cannot leave the test waiting for a reader.
  const pid_t feeder = fork();
  ASSERT_GE(feeder, 0);
  if (feeder == 0) {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < image.size();) {
      const ssize_t n = write(fd, image.data() + done, image.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  const Outcome outcome = box.run({fifo});
  kill(feeder, SIGKILL);
  waitpid(feeder, nullptr, 0);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner() + "\n" + progress(0) + "done\n"));
  EXPECT_EQ(outcome.err, "");
  ASSERT_EQ(box.work_entries(), std::vector<std::string>{"EX00.KMV"});
  EXPECT_EQ(box.read_work_file("EX00.KMV"), expected_record(image, 0x170000));
}

}  // namespace
