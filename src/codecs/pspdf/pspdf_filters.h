// What the PostScript and PDF writers share: the run-length and ASCII85
// encoders, the image fitted onto the page, its rows as the formats take
// them, and its coded forms (CCITT, JPEG, LZW).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

struct TIOParamsVals;
class TIOProgress;
class TLmStream;

// Run-length data end with this byte.
inline constexpr uint8_t kRunLengthEnd = 128;

// Appends the runs of `bytes` without the end byte, so that rows coded one
// by one make one block.
void AppendRunLengthRuns(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// ASCII85 of one block fed in pieces: groups of four bytes become five
// characters ("z" for four zero bytes), a line break follows a group that
// leaves more than 74 characters on the line, "~>" ends the block.
class TAscii85Encoder {
 public:
  void Put(std::span<const uint8_t> bytes, std::string& out);
  // The last, short group and the end marker.
  void Finish(std::string& out);
  // Characters of the groups so far, without line breaks and end marker.
  uint64_t GroupCharacters() const { return groupCharacters_; }

 private:
  void PutGroup(const uint8_t* group, int length, std::string& out);

  uint8_t pending_[4] = {};
  int pendingLength_ = 0;
  int lineLength_ = 0;
  uint64_t groupCharacters_ = 0;
};

// Characters of the ASCII85 groups of `bytes` as one block.
uint64_t Ascii85GroupCharacters(std::span<const uint8_t> bytes);

// Size of the image on the page, in points: as large as fits, aspect ratio
// kept, at least one point each way.
struct TPageFit {
  int64_t Width = 1;
  int64_t Height = 1;
};
TPageFit FitImageToPage(int imageWidth, int imageHeight, int64_t pageWidth, int64_t pageHeight);

// The image a page shows: bilevel when it is pf1g, colour otherwise (rows
// converted one by one; the caller's bitmap is not changed).
class TPageImage {
 public:
  explicit TPageImage(const TLmBitmap& bitmap) : bitmap_(bitmap) {}
  TPageImage(const TPageImage&) = delete;
  TPageImage& operator=(const TPageImage&) = delete;

  bool Bilevel() const { return bitmap_.PixelFormat() == pf1g; }
  int Width() const { return bitmap_.Width(); }
  int Height() const { return bitmap_.Height(); }
  const TLmBitmap& Bitmap() const { return bitmap_; }
  // Bytes of a row as the formats take it: ceil(width / 8) bilevel (1 =
  // white), 3 x width colour (red, green, blue).
  size_t RowBytes() const;
  // Row `y` into `row` (RowBytes() long); bilevel rows inverted on request.
  void Row(int y, std::span<uint8_t> row, bool invert = false) const;

 private:
  const TLmBitmap& bitmap_;  // the caller's
};

// Checks the page, then runs `write`: an empty image or a paper size that
// is not positive fail the save, and so does a page too large for memory.
void WritePageDocument(const TLmBitmap& bitmap, int32_t paperWidth, int32_t paperHeight, TIOProgress& progress,
                       const std::function<void(const TPageImage&)>& write);

// The image as one CCITT strip (tcCcittFax4, or tcCcittFax3 with
// two-dimensional rows) for a /CCITTFaxDecode filter with /BlackIs1 true:
// the rows are coded inverted, so the white pixels come out as 1 bits and
// show white through a 1-bit gray image. Rows count for progress.
std::vector<uint8_t> CcittStrip(const TPageImage& image, uint16_t compression, uint32_t t4Options,
                                TIOProgress& progress);

// The image as one LZW strip through the parameters' TIFF LZW encoder.
std::vector<uint8_t> LzwStrip(const TPageImage& image, const TIOParamsVals& params, TIOProgress& progress);

// The colour image as a JPEG with the parameters' JPEG settings, in a
// colour space the page can show: CMYK and YCCK settings write YCbCr; with
// `baseline` a progressive setting is ignored.
std::vector<uint8_t> JpegImage(const TPageImage& image, const TIOParamsVals& params, bool baseline,
                               TIOProgress& progress);

// Whether the JPEG written for these parameters is gray.
bool JpegWritesGray(const TIOParamsVals& params);

// Writes `bytes`; a short write fails the operation. Answers whether it
// wrote them all.
bool WriteAll(TLmStream& stream, std::span<const uint8_t> bytes, TIOProgress& progress);
bool WriteAll(TLmStream& stream, const std::string& text, TIOProgress& progress);

}  // namespace lumora
