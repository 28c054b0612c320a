// libFuzzer target of the TIFF LZW decoder, through the row decoder and
// through the replaceable routine. Input: an options byte (bit 0 fill order
// 2, bit 1 the routine), the row length (16 bits, little-endian), the row
// count, then the strip data. The rows decoded are coded again and must
// decode to themselves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/tiff/tiff_compression.h"
#include "codecs/tiff/tiff_lzw.h"
#include "imageio/stream.h"

using namespace lumora;

namespace {

constexpr size_t kHeader = 4;

// Rows up to the first that does not decode completely.
std::vector<uint8_t> DecodeRows(const TTiffRowLayout& layout, std::span<const uint8_t> data, int rows) {
  std::vector<uint8_t> pixels;
  std::vector<uint8_t> row(layout.RowBytes);
  auto decoder = CreateTiffRowDecoder(layout, data);
  if (!decoder) __builtin_trap();
  for (int r = 0; r < rows && decoder->DecodeRow(row) == TRowDecodeResult::Ok; ++r)
    pixels.insert(pixels.end(), row.begin(), row.end());
  return pixels;
}

void DecodeThroughRoutine(std::span<const uint8_t> data, size_t rowLength, int rows, int fillOrder) {
  if (data.empty()) return;
  TTiffLzwDecoderState* state = nullptr;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = BuiltInTiffLzwDecode(data, rowLength, state, fillOrder);
    if (!row) break;
    volatile uint8_t sink = row[rowLength - 1];
    (void)sink;
  }
  BuiltInTiffLzwDecode({}, 0, state, fillOrder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  TTiffRowLayout layout;
  layout.Compression = tcLzw;
  layout.FillOrder = (data[0] & 1) ? 2 : 1;
  layout.RowBytes = static_cast<size_t>(data[1] | (data[2] << 8));
  if (layout.RowBytes == 0) return 0;
  layout.Width = static_cast<uint32_t>(layout.RowBytes);
  const int rows = data[3];
  const std::span<const uint8_t> strip(data + kHeader, size - kHeader);
  if (data[0] & 2) {
    DecodeThroughRoutine(strip, layout.RowBytes, rows, layout.FillOrder);
    return 0;
  }
  const std::vector<uint8_t> pixels = DecodeRows(layout, strip, rows);

  TLmMemoryStream coded;
  auto encoder = CreateTiffRowEncoder(layout, coded);
  for (size_t pos = 0; pos < pixels.size(); pos += layout.RowBytes)
    encoder->EncodeRow(std::span(pixels).subspan(pos, layout.RowBytes));
  encoder->Finish();
  TTiffRowLayout plain = layout;
  plain.FillOrder = 1;  // our encoder writes most significant bit first
  if (DecodeRows(plain, coded.Data(), static_cast<int>(pixels.size() / layout.RowBytes)) != pixels) __builtin_trap();
  return 0;
}
