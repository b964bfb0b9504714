// Image and record-file layout of quiltavo.
//
// Image (the first kImageSize bytes of the input file; a shorter file reads as
// if padded with zero bytes):
//
//   0x000  kRecordTableOffset bytes with no fixed meaning
//   0x200  record table: entry k is the little-endian 32-bit image offset of
//          record k; the walk ends before the entry whose successor is zero
//   ...    records, kRecordSpan bytes each, wherever their entries put them
//
// Record at image offset R:
//
//   R+0x00  lead block    (kBlockSize)    -> file kFileLeadOffset
//   R+0x20  second block  (kBlockSize)    -> file kFileSecondOffset
//   R+0x40  skipped block (kBlockSize)       not copied
//   R+0x60  payload       (kPayloadSize)  -> file kFilePayloadOffset
//
// Record file (kRecordFileSize bytes): zero except for the three copied pieces.
//
//   0x0000  64 zero bytes
//   0x0040  lead block
//   0x0060  second block
//   0x0080  32 zero bytes
//   0x00A0  payload
//   0x4EC0  zero to the end of the file

#ifndef QUILTAVO_LAYOUT_H
#define QUILTAVO_LAYOUT_H

#include <cstddef>

namespace layout {

// Bytes of the input file that are read; the rest of a longer file is ignored.
constexpr std::size_t kImageSize = 0x180000;
// The image buffer keeps a zero tail behind the image.
constexpr std::size_t kImageBufferSize = 0x180300;

constexpr std::size_t kRecordTableOffset = 0x200;
constexpr std::size_t kTableEntrySize = 4;
constexpr int kMaxRecords = 63;

// Where the pieces of a record lie, from the record's own offset.
constexpr std::size_t kBlockSize = 32;
constexpr std::size_t kLeadBlockOffset = 0x00;
constexpr std::size_t kSecondBlockOffset = kLeadBlockOffset + kBlockSize;
constexpr std::size_t kSkippedBlockOffset = kSecondBlockOffset + kBlockSize;
constexpr std::size_t kPayloadOffset = kSkippedBlockOffset + kBlockSize;
constexpr std::size_t kPayloadSize = 20000;
constexpr std::size_t kRecordSpan = kPayloadOffset + kPayloadSize;

// Where they go in the record file.
constexpr std::size_t kRecordFileSize = 0x6000;
constexpr std::size_t kFileLeadOffset = 0x40;
constexpr std::size_t kFileSecondOffset = kFileLeadOffset + kBlockSize;
constexpr std::size_t kFilePayloadOffset = 0xA0;

static_assert(kRecordSpan == 0x4E80, "a record spans 0x4E80 image bytes");
static_assert(kFilePayloadOffset + kPayloadSize == 0x4EC0, "payload ends at 0x4EC0");
static_assert(kFilePayloadOffset + kPayloadSize <= kRecordFileSize, "payload fits the file");
static_assert(kRecordTableOffset + (kMaxRecords + 1) * kTableEntrySize <= kImageBufferSize,
              "every table word the walk reads lies in the image");

}  // namespace layout

#endif  // QUILTAVO_LAYOUT_H
