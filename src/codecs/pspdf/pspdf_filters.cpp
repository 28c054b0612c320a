/*
 * Carries out the steps the PostScript and PDF writers share: run-length packets, ASCII85 groups
 * that may be fed in pieces, fitting the image to the paper, reading rows as packed bits or red,
 * green, blue bytes, and coding whole pages in memory with the TIFF CCITT and LZW row coders or
 * the JPEG writer. WritePageDocument checks the input, wraps the bitmap in a TPageImage and runs
 * the writer's callback, whose bytes go out through WriteAll, which stops once progress is
 * aborting.
 */
#include "codecs/pspdf/pspdf_filters.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/jpeg/jpeg.h"
#include "codecs/pspdf/pspdf.h"
#include "codecs/tiff/tiff_compression.h"
#include "imageio/colorconv.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

// ---------------------------------------------------------------------------
// Run-length

namespace {

// A run's length byte is 257 - n and a literal's n - 1, so with n up to 128 neither reaches 128,
// the end-of-data byte.
constexpr size_t kMaxRunLengthPacket = 128;

}  // namespace

// Trace of A A A B C: the run of three gives 254 A, then B and C have no equal neighbour and
// become the literal packet 1 B C. A literal stops before a pair of equal bytes so the pair opens
// a run; empty input appends nothing.
void AppendRunLengthRuns(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  const size_t n = bytes.size();
  size_t j = 0;
  while (j < n) {
    size_t k = j + 1;
    if (k < n && bytes[k] == bytes[j]) {
      while (k < n && k - j < kMaxRunLengthPacket && bytes[k] == bytes[j]) ++k;
      out.push_back(static_cast<uint8_t>(257 - (k - j)));
      out.push_back(bytes[j]);
    } else {
      // Literals up to the first pair of equal neighbours.
      while (k < n && k - j < kMaxRunLengthPacket && !(k + 1 < n && bytes[k] == bytes[k + 1])) ++k;
      out.push_back(static_cast<uint8_t>(k - j - 1));
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(j),
                 bytes.begin() + static_cast<std::ptrdiff_t>(k));
    }
    j = k;
  }
}

size_t RunLengthEncode(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  const size_t before = out.size();
  AppendRunLengthRuns(bytes, out);
  out.push_back(kRunLengthEnd);
  return out.size() - before;
}

// ---------------------------------------------------------------------------
// ASCII85

namespace {

constexpr int kAscii85LineLimit = 74;

}  // namespace

// Four zero bytes become the single z, a short group never does; other groups are read as a
// big-endian number and written in base 85 from '!' upward, most significant digit first, so a
// group of 2 bytes gives 3 characters. Lines break once past 74 characters, so they reach at most
// 79, and the breaks are not counted in groupCharacters_.
void TAscii85Encoder::PutGroup(const uint8_t* group, int length, std::string& out) {
  int characters;
  if (length == 4 && group[0] == 0 && group[1] == 0 && group[2] == 0 && group[3] == 0) {
    out.push_back('z');
    characters = 1;
  } else {
    uint8_t padded[4] = {};
    std::memcpy(padded, group, static_cast<size_t>(length));
    uint32_t value = (uint32_t{padded[0]} << 24) | (uint32_t{padded[1]} << 16) | (uint32_t{padded[2]} << 8) | padded[3];
    char digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = static_cast<char>('!' + value % 85);
      value /= 85;
    }
    // A short group of n bytes keeps the first n + 1 digits.
    characters = length + 1;
    out.append(digits, static_cast<size_t>(characters));
  }
  groupCharacters_ += static_cast<uint64_t>(characters);
  lineLength_ += characters;
  if (lineLength_ > kAscii85LineLimit) {
    out += "\r\n";
    lineLength_ = 0;
  }
}

// Groups always fall on 4-byte boundaries of the whole input however it is split: bytes left from
// the last call are completed first, whole groups go straight out, and up to three wait. With 3
// waiting and 6 new bytes, one completes a group, four make another and one waits.
void TAscii85Encoder::Put(std::span<const uint8_t> bytes, std::string& out) {
  size_t i = 0;
  while (pendingLength_ > 0 && pendingLength_ < 4 && i < bytes.size()) pending_[pendingLength_++] = bytes[i++];
  if (pendingLength_ == 4) {
    PutGroup(pending_, 4, out);
    pendingLength_ = 0;
  }
  for (; i + 4 <= bytes.size(); i += 4) PutGroup(bytes.data() + i, 4, out);
  while (i < bytes.size()) pending_[pendingLength_++] = bytes[i++];
}

// Only here can a short group be written; lineLength_ restarts for a following block.
void TAscii85Encoder::Finish(std::string& out) {
  if (pendingLength_ > 0) PutGroup(pending_, pendingLength_, out);
  pendingLength_ = 0;
  out += "~>\r\n";
  lineLength_ = 0;
}

// Applies PutGroup's rules without encoding: 9 bytes whose first four are zero count 1 + 5 + 2 =
// 8.
uint64_t Ascii85GroupCharacters(std::span<const uint8_t> bytes) {
  uint64_t characters = 0;
  size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4)
    characters += (bytes[i] | bytes[i + 1] | bytes[i + 2] | bytes[i + 3]) == 0 ? 1 : 5;
  if (i < bytes.size()) characters += bytes.size() - i + 1;
  return characters;
}

size_t Ascii85Encode(std::span<const uint8_t> bytes, std::string& out, uint64_t& groupCharacters) {
  const size_t before = out.size();
  TAscii85Encoder encoder;
  encoder.Put(bytes, out);
  encoder.Finish(out);
  groupCharacters += encoder.GroupCharacters();
  return out.size() - before;
}

// ---------------------------------------------------------------------------
// The page

TPageFit FitImageToPage(int imageWidth, int imageHeight, int64_t pageWidth, int64_t pageHeight) {
  // Whole-number arithmetic: the side that limits the fit gets exactly the
  // page's size, which floating point could make one point smaller.
  const int64_t w = std::max(imageWidth, 1);
  // Zero or negative sizes count as 1, so neither division is by zero.
  const int64_t h = std::max(imageHeight, 1);
  TPageFit fit;
  // Compares pageWidth / w with pageHeight / h by cross-multiplying: image 1000 by 500 on 595 by
  // 842 gives 297,500 <= 842,000, so the width is 595 and the height 500 × 595 / 1000 = 297,
  // truncated.
  if (pageWidth * h <= pageHeight * w) {
    fit.Width = pageWidth;
    fit.Height = h * pageWidth / w;
  } else {
    fit.Height = pageHeight;
    fit.Width = w * pageHeight / h;
  }
  fit.Width = std::max<int64_t>(fit.Width, 1);
  fit.Height = std::max<int64_t>(fit.Height, 1);
  return fit;
}

size_t TPageImage::RowBytes() const {
  const size_t width = static_cast<size_t>(bitmap_.Width());
  // Bilevel rows pack eight pixels a byte, rounded up, so width 10 gives 2; colour rows hold three
  // bytes a pixel.
  return Bilevel() ? (width + 7) / 8 : width * 3;
}

void TPageImage::Row(int y, std::span<uint8_t> row, bool invert) const {
  const uint8_t* source = bitmap_.ScanLine(y);
  if (Bilevel()) {
    // The caller's buffer size sets how many bytes are copied; invert flips every bit, padding
    // bits included.
    std::memcpy(row.data(), source, row.size());
    if (invert)
      for (uint8_t& b : row) b = static_cast<uint8_t>(~b);
    return;
  }
  // Blue, green, red to red, green, blue.
  const int width = bitmap_.Width();
  if (bitmap_.PixelFormat() != pf24RGB) {
    PixelRowToBGR(bitmap_.PixelFormat(), source, row.data(), width, bitmap_.Palette(), bitmap_.PaletteLength());
    source = row.data();
  }
  // Works in place after a conversion into row, since each pixel's blue and red are read before
  // any of its three bytes is written.
  for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
    const uint8_t blue = source[x * 3];
    const uint8_t red = source[x * 3 + 2];
    row[x * 3 + 1] = source[x * 3 + 1];
    row[x * 3] = red;
    row[x * 3 + 2] = blue;
  }
}

void WritePageDocument(const TLmBitmap& bitmap, int32_t paperWidth, int32_t paperHeight, TIOProgress& progress,
                       const std::function<void(const TPageImage&)>& write) {
  if (bitmap.IsEmpty()) {
    progress.Fail(TIOFailureKind::InvalidData, "the image is empty");
    return;
  }
  if (paperWidth <= 0 || paperHeight <= 0) {
    progress.Fail(TIOFailureKind::InvalidData, "paper size not positive");
    return;
  }
  // Only std::bad_alloc is caught; other exceptions pass to the caller.
  try {
    const TPageImage page(bitmap);
    write(page);
  } catch (const std::bad_alloc&) {
    progress.Fail(TIOFailureKind::OverLimit, "not enough memory for the page");
  }
}

namespace {

// Codes every row of the image as one strip with a TIFF row coder.
std::vector<uint8_t> CodedStrip(const TPageImage& image, const TTiffRowLayout& layout, bool invert,
                                TIOProgress& progress) {
  TLmMemoryStream out;
  auto encoder = CreateTiffRowEncoder(layout, out);
  std::vector<uint8_t> row(image.RowBytes());
  progress.SetTotalUnits(image.Height());
  for (int y = 0; y < image.Height(); ++y) {
    image.Row(y, row, invert);
    encoder->EncodeRow(row);
    // A false answer from ReportIfChanged leaves an empty result rather than a partly coded strip.
    if (!progress.ReportIfChanged(y + 1)) return {};
  }
  encoder->Finish();
  return std::move(out.Data());
}

}  // namespace

std::vector<uint8_t> CcittStrip(const TPageImage& image, uint16_t compression, uint32_t t4Options,
                                TIOProgress& progress) {
  TTiffRowLayout layout;
  layout.Compression = compression;
  layout.T4Options = t4Options;
  layout.Width = static_cast<uint32_t>(image.Width());
  layout.RowBytes = image.RowBytes();
  layout.BitsPerSample = 1;
  // Rows are inverted before the CCITT coder sees them; LzwStrip codes them as they are.
  return CodedStrip(image, layout, true, progress);
}

std::vector<uint8_t> LzwStrip(const TPageImage& image, const TIOParamsVals& params, TIOProgress& progress) {
  TTiffRowLayout layout;
  layout.Compression = tcLzw;
  layout.Width = static_cast<uint32_t>(image.Width());
  layout.RowBytes = image.RowBytes();
  layout.BitsPerSample = image.Bilevel() ? 1 : 8;
  layout.LzwEncoder = params.TiffLzwEncoder;
  return CodedStrip(image, layout, false, progress);
}

bool JpegWritesGray(const TIOParamsVals& params) { return params.JpegColorSpace == kJpegGray; }

std::vector<uint8_t> JpegImage(const TPageImage& image, const TIOParamsVals& params, bool baseline,
                               TIOProgress& progress) {
  TIOParamsVals jpeg = params;
  // A page's image is gray or RGB; ink colour spaces would need the page
  // to say so, and the markers of the file last loaded belong to that file.
  if (jpeg.JpegColorSpace == kJpegCMYK || jpeg.JpegColorSpace == kJpegYCCK) jpeg.JpegColorSpace = kJpegYCbCr;
  if (baseline) jpeg.JpegProgressive = false;
  jpeg.JpegMarkers.Clear();
  TLmMemoryStream out;
  JpegWriteStream(out, image.Bitmap(), jpeg, progress);
  return std::move(out.Data());
}

bool WriteAll(TLmStream& stream, std::span<const uint8_t> bytes, TIOProgress& progress) {
  // Once aborting, nothing more reaches the stream; a short write fails the progress with an I/O
  // error.
  if (progress.Aborting()) return false;
  if (stream.WriteExact(bytes.data(), bytes.size())) return true;
  progress.Fail(TIOFailureKind::IOError, "short write");
  return false;
}

bool WriteAll(TLmStream& stream, const std::string& text, TIOProgress& progress) {
  return WriteAll(stream, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), progress);
}

}  // namespace lumora
