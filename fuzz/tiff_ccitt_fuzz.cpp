// libFuzzer target of the CCITT row decoders (TIFF compressions 2, 3 and 4).
// Input: an options byte (bits 0-1 the scheme: Modified Huffman, Group 3
// 1D, Group 3 2D, Group 4; bit 2 fill order 2; bit 3 widths times 64, up to
// our largest image width), the width (12 bits, little-endian), the row
// count, then the strip data. Whatever decodes is coded again with the same
// scheme and must decode to the same rows: the encoders and decoders agree
// on every picture (pictures up to a size that keeps the runs fast).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/tiff/tiff_compression.h"
#include "imageio/stream.h"

using namespace lumora;

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxRoundTrip = 1 << 16;

std::vector<uint8_t> DecodeStrip(const TTiffRowLayout& layout, std::span<const uint8_t> data, int rows,
                                 size_t rowBytes) {
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(rows));
  auto decoder = CreateTiffRowDecoder(layout, data);
  if (!decoder) __builtin_trap();
  for (int r = 0; r < rows; ++r) {
    const TRowDecodeResult result = decoder->DecodeRow(std::span(pixels).subspan(r * rowBytes, rowBytes));
    if (result == TRowDecodeResult::Failed) __builtin_trap();  // CCITT never fails
  }
  return pixels;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static constexpr uint16_t kSchemes[4] = {tcCcittRle, tcCcittFax3, tcCcittFax3, tcCcittFax4};
  TTiffRowLayout layout;
  layout.Compression = kSchemes[data[0] & 3];
  layout.T4Options = (data[0] & 3) == 2 ? kT4TwoDimensional : 0;
  layout.FillOrder = (data[0] & 4) ? 2 : 1;
  layout.Width = static_cast<uint32_t>((data[1] | (data[2] << 8)) & 0xFFF) * ((data[0] & 8) ? 64 : 1);
  if (layout.Width == 0) return 0;
  const size_t rowBytes = (layout.Width + 7) / 8;
  layout.RowBytes = rowBytes;
  const int rows = data[3];
  const std::span<const uint8_t> strip(data + kHeader, size - kHeader);
  const std::vector<uint8_t> pixels = DecodeStrip(layout, strip, rows, rowBytes);
  if (pixels.size() > kMaxRoundTrip) return 0;

  TLmMemoryStream coded;
  auto encoder = CreateTiffRowEncoder(layout, coded);
  for (int r = 0; r < rows; ++r) encoder->EncodeRow(std::span(pixels).subspan(r * rowBytes, rowBytes));
  encoder->Finish();
  if (DecodeStrip(layout, coded.Data(), rows, rowBytes) != pixels) __builtin_trap();
  return 0;
}
