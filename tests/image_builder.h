// Builds image files for the tests and the demo from a short description, and
// works out independently, byte by byte, what a record file must hold.

#ifndef QUILTAVO_TESTS_IMAGE_BUILDER_H
#define QUILTAVO_TESTS_IMAGE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "layout.h"

using Bytes = std::vector<unsigned char>;

// Stores a little-endian 32-bit word at offset, as far as the image reaches.
inline void put_word(Bytes& image, std::size_t offset, std::uint32_t word) {
  for (std::size_t i = 0; i < 4 && offset + i < image.size(); ++i) {
    image[offset + i] = static_cast<unsigned char>(word >> (8 * i));
  }
}

// Writes the record table words from entry 0 on.
inline void put_table(Bytes& image, const std::vector<std::uint32_t>& words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    put_word(image, layout::kRecordTableOffset + k * layout::kTableEntrySize, words[k]);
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
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint32_t mixed = static_cast<std::uint32_t>(i) * 2654435761u;
    const std::size_t phase = i % kTextTrapSpacing;
    image[i] = phase < sizeof kTextTrap ? kTextTrap[phase]
                                        : static_cast<unsigned char>(1 + (mixed >> 24) % 255);
  }
  put_table(image, table);
  return image;
}

// The record file that the record at image offset r must yield, from the
// image file's bytes: what lies beyond the file or beyond the image reads as
// zero.
inline Bytes expected_record(const Bytes& file, std::uint64_t r) {
  using namespace layout;
  auto at = [&](std::uint64_t offset) -> unsigned char {
    return offset < kImageSize && offset < file.size() ? file[offset] : 0;
  };
  Bytes record(kRecordFileSize, 0);
  for (std::size_t i = 0; i < kBlockSize; ++i) {
    record[kFileLeadOffset + i] = at(r + kLeadBlockOffset + i);
    record[kFileSecondOffset + i] = at(r + kSecondBlockOffset + i);
  }
  for (std::size_t i = 0; i < kPayloadSize; ++i) {
    record[kFilePayloadOffset + i] = at(r + kPayloadOffset + i);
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

#endif  // QUILTAVO_TESTS_IMAGE_BUILDER_H
