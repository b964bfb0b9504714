// The floor for quiltavo's job: the same image read and record files written,
// with nothing but the system calls the job needs. No stdio, no heap, no
// messages, and buffers on page boundaries, where the system copies file data
// fastest. Part of the benchmark, never installed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "layout.h"

using namespace layout;

namespace {

alignas(4096) unsigned char g_image[kImageBufferSize];
alignas(4096) unsigned char g_record[kRecordFileSize];

std::uint32_t word_at(std::size_t offset) {
  const unsigned char* p = g_image + offset;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void copy_piece(std::uint32_t r, std::size_t file_offset, std::size_t piece_offset,
                std::size_t size) {
  const std::uint64_t start = std::uint64_t{r} + piece_offset;
  if (start < kImageBufferSize) {
    const std::uint64_t available = kImageBufferSize - start;
    std::memcpy(g_record + file_offset, g_image + start,
                static_cast<std::size_t>(available < size ? available : size));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) {
    return 1;
  }
  if (read(in, g_image, kImageSize) < 0) {
    return 1;
  }
  close(in);
  char name[] = "EX00.KMV";
  for (int k = 0; k < kMaxRecords; ++k) {
    const std::size_t entry = kRecordTableOffset + k * kTableEntrySize;
    if (word_at(entry + kTableEntrySize) == 0) {
      break;
    }
    const std::uint32_t r = word_at(entry);
    name[2] = static_cast<char>('0' + k / 10);
    name[3] = static_cast<char>('0' + k % 10);
    const int out = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) {
      return 1;
    }
    std::memset(g_record, 0, kRecordFileSize);
    copy_piece(r, kFileLeadOffset, kLeadBlockOffset, kBlockSize);
    copy_piece(r, kFileSecondOffset, kSecondBlockOffset, kBlockSize);
    copy_piece(r, kFilePayloadOffset, kPayloadOffset, kPayloadSize);
    if (write(out, g_record, kRecordFileSize) != static_cast<ssize_t>(kRecordFileSize)) {
      return 1;
    }
    close(out);
  }
  return 0;
}
