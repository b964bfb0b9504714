// Failures of a run: what the console shows, which files stay, and that the
// exit status stays 0 after every one of them; and a console that cannot be
// written to.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"

namespace {

using namespace format;

// A table of four records, so that a failure at the fourth file leaves three.
const std::vector<std::uint32_t> kFourRecords = {0x1000, 0x6000, 0xB000, 0x10000, 0x800, 0};

struct ImageFixture {
  Sandbox box;
  Bytes image = patterned_image(kImageSize, kFourRecords);
  std::string path = box.file("image.bin");
  ImageFixture() {
    EXPECT_TRUE(write_file(path, image));
  }
  void expect_records(int count) const {
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(box.read_work_file(record_name(k)), expected_record(image, kFourRecords[k]))
          << record_name(k);
    }
  }
};

// A static tool, or WebAssembly, loads no library that an interposer
// reaches; its build names no fault module.

std::string banner_line() {
  return banner() + "\n";
}

TEST(ImageOpenFailure, MissingImageIsReportedAndNothingIsWritten) {
  Sandbox box;
  const std::string path = box.file("no such image.bin");
  const Outcome outcome = box.run({path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(image_open_failure_output(path)));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(box.work_entries().empty());
}

TEST(ImageOpenFailure, DirectoryIsAnImageThatCannotBeOpened) {
  Sandbox box;
  const std::string path = box.file("image.dir");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  const Outcome outcome = box.run({path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(image_open_failure_output(path)));
  EXPECT_TRUE(box.work_entries().empty());
}

TEST(RecordOpenFailure, StopsTheWalkAndKeepsTheFilesBefore) {
  ImageFixture f;
  ASSERT_EQ(mkdir(f.box.in_work("EX03.KMV").c_str(), 0755), 0);
  const Outcome outcome = f.box.run({f.path});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner_line() + progress(0) + progress(1) + progress(2) +
                              location(240) + open_failed_message("EX03.KMV") + "done\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(f.box.work_entries(),
            (std::vector<std::string>{"EX00.KMV", "EX01.KMV", "EX02.KMV", "EX03.KMV"}));
  f.expect_records(3);
}

TEST(ImageReadFailure, UnreadableImageIsReportedNotUnpackedAsZeros) {
  // /proc/self/mem opens, but a read from its start fails with EIO, as a bad
  // sector does; the tool must not take it for an empty or short image.
  if (!tool_is_posix()) {
    GTEST_SKIP() << "POSIX only: the failing read comes from Linux's /proc/self/mem";
  }
  Sandbox box;
  const Outcome outcome = box.run({"/proc/self/mem"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            text(banner_line() + location(210) + read_failed_message("/proc/self/mem") +
                 location(163) + load_failed_message() + "done\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(box.work_entries().empty());
}

// A record file that does not reach the disk whole: its write fails, or its
// close does. Either way EX01.KMV is removed and the walk stops there.
struct WriteFailureCase {
  const char* name;
  void (*arrange)(const Sandbox& box, ToolRun& how);
  bool interposed;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordWriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(RecordWriteFailure, IncompleteFileIsRemovedAndReported) {
  if (!tool_is_posix()) {
    GTEST_SKIP() << "POSIX only: the failure comes from a link to /dev/full or from an "
                    "fclose interposed with LD_PRELOAD";
  }
  if (GetParam().interposed && fault_library().empty()) {
    GTEST_SKIP() << no_interposer_reason();
  }
  ImageFixture f;
  ToolRun how{{f.path}, Stdout::kCaptured, "", {}, ""};
  GetParam().arrange(f.box, how);
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner_line() + progress(0) + progress(1) + location(250) +
                              write_failed_message("EX01.KMV") + "done\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(f.box.work_entries(), std::vector<std::string>{"EX00.KMV"});
  f.expect_records(1);
}

// EX01.KMV leads to /dev/full, so its write fails with no space left.
void link_to_full_device(const Sandbox& box, ToolRun&) {
  ASSERT_EQ(symlink("/dev/full", box.in_work("EX01.KMV").c_str()), 0);
}

// The write is taken, but closing EX01.KMV reports an I/O error.
void fail_the_close(const Sandbox&, ToolRun& how) {
  how.preload = fault_library();
  how.env = {"QUILTAVO_FAIL_FCLOSE_NAME=EX01.KMV"};
}

INSTANTIATE_TEST_SUITE_P(Table, RecordWriteFailure,
                         ::testing::Values(WriteFailureCase{"WriteFails", link_to_full_device,
                                                            false},
                                           WriteFailureCase{"CloseFails", fail_the_close, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A record file whose write stops part-way: a file-size limit of 16 KiB
// lets the first 16,384 of its 24,576 bytes through. The incomplete file is
// removed, or, where it cannot be removed, emptied; either way no partial
// record stays under a record's name. Where it can be neither (a file system
// turned read-only after the write, say), the run still reports it and ends
// as usual.
enum class PartialFileLeft { kNone, kEmpty, kAsWritten };

struct PartialWriteCase {
  const char* name;
  std::vector<std::string> faults;  // the fault module's settings; none: no interposer
  PartialFileLeft left;
};

void PrintTo(const PartialWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class PartialRecordWrite : public ::testing::TestWithParam<PartialWriteCase> {};

TEST_P(PartialRecordWrite, LeavesNoPartialRecord) {
  // Under Wine the tool's writes are its own process's, so the limit holds
  // there too; but only an interposer can make remove fail for root, and
  // Windows's own means (a denying ACL, a file held open) Wine does not give.
  const PartialWriteCase& c = GetParam();
  if (!tool_is_posix() && !c.faults.empty()) {
    GTEST_SKIP() << "POSIX only: remove is made to fail by an interposer";
  }
  if (!c.faults.empty() && fault_library().empty()) {
    GTEST_SKIP() << no_interposer_reason();
  }
  ImageFixture f;
  ToolRun how{{f.path}, Stdout::kCaptured, "", {}, ""};
  how.file_size_limit = 16384;  // 16 KiB
  if (!c.faults.empty()) {
    how.preload = fault_library();
    how.env = c.faults;
  }
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, text(banner_line() + progress(0) + location(250) +
                              write_failed_message("EX00.KMV") + "done\n"));
  EXPECT_EQ(outcome.err, "");
  if (c.left == PartialFileLeft::kNone) {
    EXPECT_TRUE(f.box.work_entries().empty());
    return;
  }
  ASSERT_EQ(f.box.work_entries(), std::vector<std::string>{"EX00.KMV"});
  const Bytes record = expected_record(f.image, kFourRecords[0]);
  EXPECT_EQ(f.box.read_work_file("EX00.KMV"), c.left == PartialFileLeft::kEmpty
                                                  ? Bytes{}
                                                  : Bytes(record.begin(), record.begin() + 16384));
}

INSTANTIATE_TEST_SUITE_P(Table, PartialRecordWrite,
                         ::testing::Values(PartialWriteCase{"Removed", {}, PartialFileLeft::kNone},
                                           PartialWriteCase{"EmptiedWhenNotRemovable",
                                                            {"QUILTAVO_FAIL_REMOVE_NAME=EX00.KMV"},
                                                            PartialFileLeft::kEmpty},
                                           PartialWriteCase{"KeptWhenNeitherRemovableNorEmptiable",
                                                            {"QUILTAVO_FAIL_REMOVE_NAME=EX00.KMV",
                                                             "QUILTAVO_FAIL_REOPEN_NAME=EX00.KMV"},
                                                            PartialFileLeft::kAsWritten}),
                         [](const auto& info) { return std::string(info.param.name); });

// The interposed allocator fails the one request of the given size.
constexpr const char kInterposerIsPosixOnly[] =
    "POSIX only: the failing allocator is interposed with LD_PRELOAD";

struct AllocationCase {
  const char* name;
  std::size_t bytes;
  int site;
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.name;
}

class AllocationFailure : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationFailure, IsReportedAtItsSiteAndTheRunEnds) {
  if (!tool_is_posix()) {
    GTEST_SKIP() << kInterposerIsPosixOnly;
  }
  if (fault_library().empty()) {
    GTEST_SKIP() << no_interposer_reason();
  }
  ImageFixture f;
  ToolRun how{{f.path}, Stdout::kCaptured, "", {}, ""};
  how.preload = fault_library();
  how.env = {"QUILTAVO_FAIL_CALLOC_BYTES=" + std::to_string(GetParam().bytes)};
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            text(banner_line() + location(GetParam().site) + no_memory_message() + "done\n"));
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(f.box.work_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, AllocationFailure,
                         ::testing::Values(AllocationCase{"ImageBuffer", kImageBufferSize, 147},
                                           AllocationCase{"RecordBuffer", kRecordFileSize, 154}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AllocationFailure, InterposerPassesOtherRequestsThrough) {
  // The same library, failing a size the tool never asks for, changes
  // nothing; and it did see the tool's two buffer requests, so the failures
  // above come from the interposer and from nothing else.
  if (!tool_is_posix()) {
    GTEST_SKIP() << kInterposerIsPosixOnly;
  }
  if (fault_library().empty()) {
    GTEST_SKIP() << no_interposer_reason();
  }
  ImageFixture f;
  ToolRun how{{f.path}, Stdout::kCaptured, "", {}, ""};
  how.preload = fault_library();
  const std::string log = f.box.file("calloc.log");
  how.env = {"QUILTAVO_FAIL_CALLOC_BYTES=" + std::to_string(2 * kImageBufferSize),
             "QUILTAVO_FAULT_LOG=" + log};
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out,
            text(banner_line() + progress(0) + progress(1) + progress(2) + progress(3) + "done\n"));
  f.expect_records(4);

  // A buffer's request may ask for up to 64 KiB more, room to align it.
  std::ifstream noted(log);
  ASSERT_TRUE(noted.is_open()) << "the interposer was not in place: it noted no request";
  std::vector<std::size_t> requests;
  for (std::string line; std::getline(noted, line);) {
    requests.push_back(std::stoull(line.substr(line.find(' ') + 1)));
  }
  for (const std::size_t buffer : {kImageBufferSize, kRecordFileSize}) {
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(),
                            [&](std::size_t bytes) {
                              return bytes >= buffer && bytes - buffer < std::size_t{64} * 1024;
                            }))
        << "no request for the buffer of " << buffer << " bytes passed the interposer";
  }
}

// Standard output that cannot take the tool's lines changes nothing else.
struct ConsoleCase {
  const char* name;
  Stdout mode;
};

void PrintTo(const ConsoleCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwritableStdout : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(UnwritableStdout, FilesAndExitStatusAreAsUsual) {
  ImageFixture f;
  ToolRun how{{f.path}, Stdout::kCaptured, "", {}, ""};
  how.stdout_mode = GetParam().mode;
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(f.box.work_entries(),
            (std::vector<std::string>{"EX00.KMV", "EX01.KMV", "EX02.KMV", "EX03.KMV"}));
  f.expect_records(4);
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableStdout,
                         ::testing::Values(ConsoleCase{"Closed", Stdout::kClosed},
                                           ConsoleCase{"Full", Stdout::kFull},
                                           ConsoleCase{"ReaderGone", Stdout::kBrokenPipe}),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard error whose reader has gone: the usage text and the option error
// are lost, and the exit status is the one they would have ended with. The
// image named first would show a banner and files if the scan let the run
// go ahead.
struct StderrCase {
  const char* name;
  const char* option;
  int status;
};

void PrintTo(const StderrCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwritableStderr : public ::testing::TestWithParam<StderrCase> {};

TEST_P(UnwritableStderr, ExitStatusIsAsUsual) {
  ImageFixture f;
  ToolRun how{{f.path, GetParam().option}, Stdout::kCaptured, "", {}, ""};
  how.stderr_mode = Stderr::kBrokenPipe;
  const Outcome outcome = f.box.run_as(how);
  EXPECT_EQ(outcome.status, GetParam().status);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(f.box.work_entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableStderr,
                         ::testing::Values(StderrCase{"BadOptionReaderGone", "-x", 1},
                                           StderrCase{"HelpReaderGone", "-h", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
