// Writes the demo's sample image: four records whose pieces are labelled in
// plain text, so that a hex dump of a record file shows where each piece went,
// and that the skipped block never arrives.

#include <cstdio>
#include <cstring>

#include "image_builder.h"
#include "layout.h"

namespace {

using namespace layout;

void put_text(Bytes& image, std::size_t offset, std::size_t size, const char* label) {
  const std::size_t length = std::strlen(label);
  for (std::size_t i = 0; i < size; ++i) {
    image[offset + i] = static_cast<unsigned char>(label[i % length]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample_image OUTPUT\n");
    return 2;
  }
  // Four records and an end mark. The image is cut short after the last
  // record: the tool reads the rest as zero.
  const std::uint32_t offsets[] = {0x1000, 0x6000, 0xB000, 0x10000};
  const std::size_t count = sizeof offsets / sizeof offsets[0];
  Bytes image(offsets[count - 1] + kRecordSpan, 0);
  std::vector<std::uint32_t> table(offsets, offsets + count);
  table.push_back(offsets[0]);  // the end mark: its offset is never used
  table.push_back(0);
  put_table(image, table);
  char label[40];
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t r = offsets[k];
    std::snprintf(label, sizeof label, "record %zu lead block.............", k);
    put_text(image, r + kLeadBlockOffset, kBlockSize, label);
    std::snprintf(label, sizeof label, "record %zu second block...........", k);
    put_text(image, r + kSecondBlockOffset, kBlockSize, label);
    put_text(image, r + kSkippedBlockOffset, kBlockSize, "skipped: never copied           ");
    std::snprintf(label, sizeof label, "record %zu payload | ", k);
    put_text(image, r + kPayloadOffset, kPayloadSize, label);
  }
  if (!write_file(argv[1], image)) {
    std::fprintf(stderr, "make_sample_image: cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %zu bytes, %zu records and an end mark in the table\n", argv[1], image.size(),
              count);
  return 0;
}
