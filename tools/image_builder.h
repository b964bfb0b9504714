// Builds image files from a short description, for the sample image
// (tools/make_sample_image.cpp) and the tests, and works out independently,
// byte by byte, what a record file must hold.
//
// The formats are written down here again in their own numbers, as a user of
// them would state them, and not taken from the tool's layout header: a wrong
// constant there must not move the tests' expectations with it.

#ifndef QUILTAVO_TOOLS_IMAGE_BUILDER_H
#define QUILTAVO_TOOLS_IMAGE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

namespace format {

// The image: the first 0x180000 bytes of the file; the tool keeps 0x300 zero
// bytes behind them. The record table starts at 0x200, one 4-byte
// little-endian word per entry.
constexpr std::size_t kImageSize = 0x180000;
constexpr std::size_t kImageBufferSize = kImageSize + 0x300;
constexpr std::size_t kTableOffset = 0x200;
constexpr std::size_t kWordSize = 4;

// A record at R: lead block at R+0x00, second block at R+0x20, a skipped
// block at R+0x40, the payload at R+0x60.
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kLeadBlock = 0x00;
constexpr std::size_t kSecondBlock = 0x20;
constexpr std::size_t kSkippedBlock = 0x40;
constexpr std::size_t kPayload = 0x60;
constexpr std::size_t kPayloadSize = 20000;
constexpr std::size_t kRecordSpan = kPayload + kPayloadSize;

// The record file: 0x6000 bytes, the pieces at 0x40, 0x60 and 0xA0.
constexpr std::size_t kRecordFileSize = 0x6000;
constexpr std::size_t kFileLead = 0x40;
constexpr std::size_t kFileSecond = 0x60;
constexpr std::size_t kFilePayload = 0xA0;

}  // namespace format

// Stores a little-endian 32-bit word at offset, as far as the image reaches.
inline void put_word(Bytes& image, std::size_t offset, std::uint32_t word) {
  for (std::size_t i = 0; i < 4 && offset + i < image.size(); ++i) {
    image[offset + i] = static_cast<unsigned char>(word >> (8 * i));
  }
}

// Writes the record table words from entry 0 on.
inline void put_table(Bytes& image, const std::vector<std::uint32_t>& words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    put_word(image, format::kTableOffset + k * format::kWordSize, words[k]);
  }
}

// An image of size bytes in which neighbouring bytes differ and no byte is
// zero, so a piece copied from the wrong place, or a piece left out, shows in
// the record file; then the table words on top. Every 61 bytes it carries a
// carriage return, a line feed and a Ctrl-Z, which a text-mode read or write
// would change.
inline Bytes patterned_image(std::size_t size, const std::vector<std::uint32_t>& table) {
  constexpr std::size_t kTextTrapSpacing = 61;
  constexpr unsigned char kTextTrap[] = {'\r', '\n', 0x1A};
  // Written through a pointer, with the multiple and the phase carried from
  // byte to byte: the suite builds many images, and its own code is compiled
  // for a quick build rather than a quick run.
  Bytes image(size);
  unsigned char* const bytes = image.data();
  std::uint32_t mixed = 0;
  std::size_t phase = 0;
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = phase < sizeof kTextTrap ? kTextTrap[phase]
                                        : static_cast<unsigned char>(1 + (mixed >> 24) % 255);
    mixed += 2654435761u;
    phase = phase + 1 == kTextTrapSpacing ? 0 : phase + 1;
  }
  put_table(image, table);
  return image;
}

// The record file that the record at image offset r must yield, from the
// image file's bytes: what lies beyond the file or beyond the image reads as
// zero.
inline Bytes expected_record(const Bytes& file, std::uint64_t r) {
  using namespace format;
  auto at = [&](std::uint64_t offset) -> unsigned char {
    return offset < kImageSize && offset < file.size() ? file[offset] : 0;
  };
  Bytes record(kRecordFileSize, 0);
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    record[kFileLead + i] = at(r + kLeadBlock + i);
    record[kFileSecond + i] = at(r + kSecondBlock + i);
  }
  for (std::size_t i = 0; i < kPayloadSize; ++i) {
    record[kFilePayload + i] = at(r + kPayload + i);
  }
  return record;
}

inline bool write_file(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

#endif  // QUILTAVO_TOOLS_IMAGE_BUILDER_H
