// Small helpers every reader uses, so that the size checks and the
// aborting rule are written once.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

class TLmStream;
class TIOProgress;

enum class TSizeCheck;

// Turns a failed size check into a reason ("<what> over our limit" or
// "<what> impossible") and answers whether the check passed.
bool FailSizeCheck(TSizeCheck check, const char* what, TIOProgress& progress);

// The limits check a reader runs on the dimensions it read, before it
// allocates anything. On failure (invalid or over our limits) it sets the
// aborting flag and answers false.
bool AcceptImageSize(int64_t width, int64_t height, uint32_t bitsPerPixel, TIOProgress& progress);

// A pixel store up to this size is allocated even for a file cut short.
inline constexpr uint64_t kSmallImageBytes = uint64_t{1} << 24;
// Larger images need at least this fraction (1/n) of their data.
inline constexpr uint64_t kMinPresentFraction = 8;

// Tells a truncated file (whose rows read so far are shown) from a tiny
// header claiming a huge image (refused before anything is allocated).
// `available`: the bytes the file still holds for the raster; `needed`: the
// fewest bytes that can hold the whole raster; `bitsPerPixel`: of the pixel
// store. False (aborting set) when the data cannot describe the image.
bool DataCanDescribeImage(uint64_t available, uint64_t needed, int64_t width, int64_t height, uint32_t bitsPerPixel,
                          TIOProgress& progress);
// The same for the raster that starts at the stream's position.
bool DataCanDescribeImage(TLmStream& stream, uint64_t needed, int64_t width, int64_t height, uint32_t bitsPerPixel,
                          TIOProgress& progress);

// The data check a reader runs before it allocates a picture of `pixels`
// pixels in `rows` rows from `dataBytes` of coded data whose densest coding
// describes `maxPixelsPerByte` pixels per byte (CheckImageData). On failure
// sets the aborting flag with "too little data for the image size" and
// answers false.
bool AcceptImageData(uint64_t pixels, uint64_t rows, int64_t dataBytes, uint64_t maxPixelsPerByte,
                     TIOProgress& progress);

// Reads `count` bytes in one piece (compressed data, tables) after checking
// them against the bytes left in the stream and our block ceiling. On
// failure sets the aborting flag, leaves `out` empty and answers false.
bool ReadWholeBlock(TLmStream& stream, uint64_t count, std::vector<uint8_t>& out, TIOProgress& progress);

// Like ReadWholeBlock, but a short stream is not a failure: reads up to
// `count` bytes (what is there), for formats that show what a truncated
// file holds. Answers false (aborting set) only when `count` is over our limit.
bool ReadAvailableBlock(TLmStream& stream, uint64_t count, std::vector<uint8_t>& out, TIOProgress& progress);

}  // namespace lumora
