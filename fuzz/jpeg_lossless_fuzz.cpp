// libFuzzer target of the lossless JPEG decoder on its own (the DICOM
// target reaches it only behind a data set): markers, Huffman tables,
// restart intervals and the entropy-coded data, under the product's limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/ljpeg/ljpeg.h"
#include "imageio/progress.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> stream(data, size);
  FindJpegFrameHeader(stream);
  TLosslessJpegImage image;
  TIOProgress progress;
  DecodeLosslessJpeg(stream, image, progress);
  return 0;
}
