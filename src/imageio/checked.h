// Overflow-checked size arithmetic and the image-size ceiling.
//
// Every size that comes out of a file goes through these helpers before it
// allocates memory or indexes a buffer. The rules, written once:
//  - divide before multiply: `a > max / b` is tested before `a * b`;
//  - "the file is invalid" (zero or negative sizes, lengths past the data)
//    is kept apart from "the file is valid but over our limit", so callers
//    and tests can tell a hostile file from a merely huge one;
//  - every limit is a named constant that says where it comes from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumora {

// Largest width or height: what the pixel container's 32-bit signed sizes
// hold. A side alone says little about cost (a 300000 x 1 strip is a
// small picture); the area, the image's bytes and the row below are what is
// bounded.
inline constexpr int64_t kMaxImageDimension = INT32_MAX;

// Largest number of pixels in one image: 2^32, e.g. 65536 x 65536. A 20000 x
// 20000 picture (4e8 pixels) is well inside; beyond this the temporary-file
// location would need hundreds of gigabytes even at 8 bits per pixel.
inline constexpr uint64_t kMaxImagePixels = uint64_t{1} << 32;

// Largest block a reader may allocate in one piece for data it reads whole
// (compressed strips, RLE data, metadata), independent of the pixel store,
// which can live in segments or a temporary file. 1 GiB cannot be had in a
// 32-bit process anyway; readers still check the bytes left in the stream.
// One row of an image is such a block too: readers and the temporary-file
// location hold a whole row in memory.
inline constexpr uint64_t kMaxReadBlock = uint64_t{1} << 30;

// Pictures up to this many pixels decode in a fraction of a second whatever
// their data holds, so they are never refused for having too little data: a
// truncated file shows what it has. Beyond it a header must bring the data
// that could describe its pixels (CheckImageData), so that a few bytes cannot
// claim a picture that takes minutes or gigabytes to fill.
inline constexpr uint64_t kAlwaysDecodedPixels = uint64_t{1} << 24;
// What a row costs beside its pixels (the calls and bookkeeping around it),
// counted in pixels against kAlwaysDecodedPixels: a picture one pixel wide
// and millions of rows high is not cheap.
inline constexpr uint64_t kRowCostInPixels = 64;

// Outcome of a size check.
enum class TSizeCheck {
  Ok,
  Invalid,    // the file contradicts itself: zero/negative size, overflow, data missing
  OverLimit,  // the file is well-formed but exceeds one of our ceilings
};

// Process-wide ceilings. The defaults above serve every program, the fuzz
// harnesses included; tests lower them to reach the limits cheaply.
struct TImageLimits {
  int64_t MaxDimension = kMaxImageDimension;
  uint64_t MaxPixels = kMaxImagePixels;
  uint64_t MaxReadBlock = kMaxReadBlock;
};

// Set once at start-up, before any I/O runs (not synchronised).
void SetImageLimits(const TImageLimits& limits);
const TImageLimits& ImageLimits();

// a * b, or nullopt when it does not fit in 64 bits.
constexpr std::optional<uint64_t> CheckedMul(uint64_t a, uint64_t b) {
  if (b != 0 && a > std::numeric_limits<uint64_t>::max() / b) return std::nullopt;
  return a * b;
}

// a + b, or nullopt when it does not fit in 64 bits.
constexpr std::optional<uint64_t> CheckedAdd(uint64_t a, uint64_t b) {
  if (a > std::numeric_limits<uint64_t>::max() - b) return std::nullopt;
  return a + b;
}

// `value` without its fraction, held to the range of int32_t (NaN gives 0):
// a position or size read from a file as a real number, whatever it holds.
constexpr int32_t SaturatedInt32(double value) {
  if (!(value == value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

// A 64-bit size as size_t, or nullopt when it does not fit (32-bit builds).
constexpr std::optional<size_t> ToSizeT(uint64_t value) {
  if (value > std::numeric_limits<size_t>::max()) return std::nullopt;
  return static_cast<size_t>(value);
}

// Bytes in a row of `width` pixels of `bitsPerPixel` bits, padded to a
// multiple of `alignBits` bits (32 for BMP rows and our pixel container, 8
// for byte-aligned rows). nullopt on overflow or a zero alignment.
constexpr std::optional<uint64_t> PaddedRowLength(uint64_t width, uint32_t bitsPerPixel,
                                                  uint32_t alignBits = 32) {
  if (alignBits == 0 || alignBits % 8 != 0) return std::nullopt;
  auto bits = CheckedMul(width, bitsPerPixel);
  if (!bits) return std::nullopt;
  auto padded = CheckedAdd(*bits, alignBits - 1);
  if (!padded) return std::nullopt;
  return (*padded / alignBits) * (alignBits / 8);
}

// Row length times height, or nullopt on overflow.
constexpr std::optional<uint64_t> ImageByteSize(uint64_t rowLength, uint64_t height) {
  return CheckedMul(rowLength, height);
}

// The one check every reader runs on the dimensions it read, before it
// allocates anything: positive sizes, each side and the pixel count within
// the limits, and a row of `bitsPerPixel` bits within the block ceiling.
TSizeCheck CheckImageDimensions(int64_t width, int64_t height, uint32_t bitsPerPixel);

// Whether a block of `count` elements of `elementSize` bytes may be read
// whole: computable, within MaxReadBlock, and not larger than the
// `bytesLeft` that the stream still holds (a negative `bytesLeft` means the
// size is unknown and only the ceiling applies).
TSizeCheck CheckReadBlock(uint64_t count, uint64_t elementSize, int64_t bytesLeft);

// Whether `dataBytes` of coded data can describe a picture of `pixels`
// pixels in `rows` rows when one byte describes at most `maxPixelsPerByte`
// of them (the format's densest coding): Ok while the pixels and the rows'
// cost stay within kAlwaysDecodedPixels whatever the data, Invalid when the
// data is too little for a larger claim.
TSizeCheck CheckImageData(uint64_t pixels, int64_t dataBytes, uint64_t maxPixelsPerByte, uint64_t rows = 0);

}  // namespace lumora
