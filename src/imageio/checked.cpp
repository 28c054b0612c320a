/*
 * Applies the process-wide ceilings in gLimits to sizes read from files: dimensions and row bytes
 * before anything is allocated, blocks read whole, and whether the amount of coded data can
 * describe the pixel count a header claims.
 */
#include "imageio/checked.h"

#include <algorithm>

namespace lumora {

namespace {
TImageLimits gLimits;
}

void SetImageLimits(const TImageLimits& limits) { gLimits = limits; }

const TImageLimits& ImageLimits() { return gLimits; }

TSizeCheck CheckImageDimensions(int64_t width, int64_t height, uint32_t bitsPerPixel) {
  if (width <= 0 || height <= 0 || bitsPerPixel == 0) return TSizeCheck::Invalid;
  const TImageLimits& limits = ImageLimits();
  if (width > limits.MaxDimension || height > limits.MaxDimension) return TSizeCheck::OverLimit;
  auto pixels = CheckedMul(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (!pixels || *pixels > limits.MaxPixels) return TSizeCheck::OverLimit;
  // Example: width 3000 at 24 bits is 72000 bits, padded to 72031 / 32 = 2250 words, so 9000 bytes
  // per row.
  auto row = PaddedRowLength(static_cast<uint64_t>(width), bitsPerPixel);
  if (!row || *row > limits.MaxReadBlock || !ImageByteSize(*row, static_cast<uint64_t>(height)))
    return TSizeCheck::OverLimit;
  return TSizeCheck::Ok;
}

TSizeCheck CheckReadBlock(uint64_t count, uint64_t elementSize, int64_t bytesLeft) {
  auto bytes = CheckedMul(count, elementSize);
  if (!bytes) return TSizeCheck::Invalid;
  // Overflow and a block longer than the data left are Invalid; a block over MaxReadBlock or too
  // big for size_t is OverLimit.
  if (bytesLeft >= 0 && *bytes > static_cast<uint64_t>(bytesLeft)) return TSizeCheck::Invalid;
  if (*bytes > ImageLimits().MaxReadBlock || !ToSizeT(*bytes)) return TSizeCheck::OverLimit;
  return TSizeCheck::Ok;
}

TSizeCheck CheckImageData(uint64_t pixels, int64_t dataBytes, uint64_t maxPixelsPerByte, uint64_t rows) {
  const auto rowCost = CheckedMul(rows, kRowCostInPixels);
  const auto cost = rowCost ? CheckedAdd(pixels, *rowCost) : std::nullopt;
  // Example: 4000 x 4000 pixels in 4000 rows cost 16,000,000 + 4000 * 64 = 16,256,000, within
  // 2^24, so any amount of data is accepted; a cost that overflows falls through to the data test.
  if (cost && *cost <= kAlwaysDecodedPixels) return TSizeCheck::Ok;
  const auto describable = CheckedMul(static_cast<uint64_t>(std::max<int64_t>(dataBytes, 0)), maxPixelsPerByte);
  // A negative byte count counts as no data, and a product that overflows is treated as able to
  // describe any pixel count.
  return !describable || pixels <= *describable ? TSizeCheck::Ok : TSizeCheck::Invalid;
}

}  // namespace lumora
