// What the PSD reader and writer share: the file's constants, PackBits,
// the pixel layout of a colour mode and depth, and the rows of one channel.
// Every number in a Photoshop file is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

class TLmStream;
class TIOProgress;

namespace psd {

inline constexpr uint8_t kSignature[4] = {'8', 'B', 'P', 'S'};
inline constexpr uint8_t kResourceSignature[4] = {'8', 'B', 'I', 'M'};
inline constexpr size_t kHeaderSize = 26;
inline constexpr uint16_t kVersion = 1;
inline constexpr uint16_t kMaxChannels = 24;
inline constexpr uint16_t kMaxDepth = 16;

enum TColorMode : uint16_t {
  cmBitmap = 0,
  cmGrayscale = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 7,
  cmDuotone = 8,
  cmLab = 9,
};
inline constexpr uint16_t kMaxColorMode = 9;

// Channel data compression.
inline constexpr uint16_t kRaw = 0;
inline constexpr uint16_t kRle = 1;

// Image resources.
inline constexpr uint16_t kResResolution = 1005;
inline constexpr uint16_t kResIptc = 1028;
inline constexpr uint16_t kResThumbnail = 1036;
inline constexpr uint16_t kResIccProfile = 1039;
inline constexpr uint16_t kResTransparentIndex = 1047;
inline constexpr uint16_t kResXmp = 1060;
// The thumbnail resource's header before its JPEG data.
inline constexpr size_t kThumbnailHeaderSize = 28;

// Colour-mode data that holds a palette: 256 reds, 256 greens, 256 blues.
inline constexpr uint32_t kPaletteSize = 768;

// Layer channel ids besides the colour channels 0, 1, 2, ...
inline constexpr int16_t kTransparencyChannel = -1;
inline constexpr int16_t kUserMaskChannel = -2;

struct THeader {
  uint16_t Channels = 0;
  uint32_t Height = 0;
  uint32_t Width = 0;
  uint16_t Depth = 0;
  uint16_t Mode = 0;
};

// --- PackBits ----------------------------------------------------------------

// The fewest bytes PackBits can code a row of `rowBytes` in (all repeats).
constexpr uint64_t MinPackedRowSize(uint64_t rowBytes) { return (rowBytes + 127) / 128 * 2; }

// --- Pixel layout ------------------------------------------------------------

// How the channels of a colour mode and depth fill the pixel container:
// the colour channels come first, an alpha channel (when the picture has
// one) after them.
struct TPixelLayout {
  TColorMode Mode = cmRGB;
  int Depth = 8;
  int ColorChannels = 3;
  TLmPixelFormat Format = pfNone;

  // Bytes of one stored row of one channel.
  size_t RowBytes(int width) const { return (static_cast<size_t>(width) * Depth + 7) / 8; }
};

// The layout of a mode and depth; Format is pfNone when we cannot show it.
TPixelLayout LayoutFor(uint16_t mode, uint16_t depth);

// Puts the decoded channel rows of one picture row together into a row of
// the layout's pixel format (`planes` holds ColorChannels rows), and the
// alpha row, when given, into `alphaOut` (8 bits: the high byte of 16-bit
// values).
void AssembleRow(const TPixelLayout& layout, const std::vector<std::vector<uint8_t>>& planes, int width,
                 uint8_t* out);
void AssembleAlphaRow(const TPixelLayout& layout, const uint8_t* plane, int width, uint8_t* alphaOut);

// --- Channel rows ---------------------------------------------------------------

// The rows of one channel as the file stores them, raw or PackBits, read
// one after the other. Rows whose data the file does not hold read as 0.
class TChannelRows {
 public:
  TChannelRows() = default;
  // Raw rows of `rowBytes` bytes from file position `start`, never
  // reading at or past `end`.
  static TChannelRows Raw(int64_t start, int64_t end, size_t rowBytes);
  // PackBits rows from `start`, with their byte counts (`height`
  // big-endian 16-bit values), never reading at or past `end`.
  static TChannelRows Rle(int64_t start, int64_t end, std::span<const uint8_t> counts, size_t rowBytes);

  // Decodes the next row into `out` (rowBytes bytes). False when its data
  // ended early (the rest of `out` is then 0).
  bool ReadRow(TLmStream& stream, uint8_t* out);

 private:
  int64_t next_ = 0;
  int64_t end_ = INT64_MAX;
  size_t rowBytes_ = 0;
  bool rle_ = false;
  std::vector<uint8_t> counts_;  // big-endian byte counts of the rows
  size_t row_ = 0;
  std::vector<uint8_t> packed_;
};

// Rows of a whole picture (the merged image or one layer): the colour
// channels and, when present, the alpha channel.
struct TPictureChannels {
  std::vector<TChannelRows> Color;
  bool HasAlpha = false;
  TChannelRows Alpha;
};

// Decodes the rows into `bitmap` (allocated with the layout's format and
// the picture's size) and its alpha channel. With `reportRows` each row is
// a unit of progress. False when data ended early (the rows stay) or the
// work was cancelled.
bool DecodePicture(TLmStream& stream, TPictureChannels& channels, const TPixelLayout& layout, TLmBitmap& bitmap,
                   bool reportRows, TIOProgress& progress);

}  // namespace psd
}  // namespace lumora
