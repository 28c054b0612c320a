/*
 * Turns a frame's decoded samples into a bitmap. NativeSampleFormat copies the header fields that
 * decide the layout into a TSampleFormat. A TFrameRenderer is then used in order: Begin checks the
 * format, picks and allocates the pixel format and clears it; PutRow takes one row of raw values
 * per call and writes bilevel, gray, palette or colour pixels; Finish runs a second pass over the
 * gray rows. In that pass, values are mapped through rescale and window, stretched to the range
 * seen while putting rows, and inverted for MONOCHROME1.
 */
#include "codecs/dicom/dicom_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"

namespace lumora::dicom {
namespace {

// Rounds to the nearest integer, then holds the result to a byte: 255.6 gives 255 and -3.2 gives
// 0.
uint8_t ClampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Y, Cb, Cr to R, G, B (ITU-R BT.601): full range, or the partial range of
// YBR_PARTIAL_422 (luma 16..235, chroma 16..240).
void YbrToRgb(uint32_t y, uint32_t cb, uint32_t cr, bool partial, uint8_t rgb[3]) {
  // Chroma is centred on 128; for example, full range y 128, cb 128, cr 255 gives r 127, so R =
  // 128 + 1.402 * 127 ≈ 306, clamped to 255.
  const double b = static_cast<double>(cb) - 128, r = static_cast<double>(cr) - 128;
  if (partial) {
    // Partial-range luma is stretched by 255 / 219, so y 235 gives 1.1644 * 219 ≈ 255 and y 16
    // gives 0.
    const double l = 1.1644 * (static_cast<double>(y) - 16);
    rgb[0] = ClampByte(l + 1.5960 * r);
    rgb[1] = ClampByte(l - 0.3918 * b - 0.8130 * r);
    rgb[2] = ClampByte(l + 2.0172 * b);
  } else {
    const double l = y;
    rgb[0] = ClampByte(l + 1.402 * r);
    rgb[1] = ClampByte(l - 0.344136 * b - 0.714136 * r);
    rgb[2] = ClampByte(l + 1.772 * b);
  }
}

// Low byte first, as Finish reads it back with ReadLE16; bits above 16 are dropped.
void StoreWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

TSampleFormat NativeSampleFormat(const TDicomHeader& header) {
  TSampleFormat format;
  format.Samples = header.SamplesPerPixel;
  format.BitsStored = header.BitsStored;
  format.Shift = header.ValueShift();
  format.Signed = header.Signed();
  // Bilevel follows bits allocated, not bits stored.
  format.Bilevel = header.BitsAllocated == 1;
  format.Photometric = header.Photometric();
  return format;
}

double TGrayMapping::Apply(int64_t value, double max) const {
  double v = static_cast<double>(value) * Slope + Intercept;
  // Without a window the rescaled value comes back as it is, unclamped; Finish clamps it.
  if (!Windowed()) return v;
  // The linear VOI function: a window of width W centred on C maps
  // C - 0.5 - (W - 1) / 2 and below to black and C - 0.5 + (W - 1) / 2
  // and above to white.
  const double c = WindowCenter, w = WindowWidth;
  // Example: centre 40, width 400 gives low = trunc(-160) = -160 and high = trunc(239) = 239; v
  // 39.5 maps to (0 / 399 + 0.5) * 255 = 127.5.
  const double low = std::trunc(c - 0.5 - (w - 1) / 2), high = std::trunc(c - 0.5 + (w - 1) / 2);
  if (v <= low) return 0;
  if (v < high) return ((v - (c - 0.5)) / (w - 1) + 0.5) * max;
  return max;
}

TFrameRenderer::TFrameRenderer(const TDicomHeader& header, const TSampleFormat& format, TLmBitmap& bitmap,
                               TIOProgress& progress)
    : header_(header), format_(format), bitmap_(bitmap), progress_(progress) {
  mapping_.Slope = header.RescaleSlope;
  mapping_.Intercept = header.RescaleIntercept;
  mapping_.WindowCenter = header.WindowCenter;
  mapping_.WindowWidth = header.WindowWidth;
}

bool TFrameRenderer::Begin(int width, int height) {
  const TPhotometric p = format_.Photometric;
  const bool gray = p == TPhotometric::Monochrome1 || p == TPhotometric::Monochrome2;
  // The shift plus the stored bits must fit the 32-bit raw word, so that Value's shift and mask
  // and AsSigned's sign bit stay inside it.
  if (format_.BitsStored < 1 || format_.BitsStored > 32 || format_.Shift < 0 ||
      format_.Shift + format_.BitsStored > 32) {
    progress_.Fail(TIOFailureKind::InvalidData, "bits stored impossible");
    return false;
  }
  TLmPixelFormat pixelFormat = pfNone;
  // One-sample gray becomes pf1g, pf8g or pf16g by depth; a palette becomes 24- or 48-bit RGB.
  // YBR_RCT and YBR_ICT take the RGB path, and the other YBR kinds are accepted only up to 8 bits,
  // since YbrToRgb yields bytes.
  if (format_.Samples == 1 && (gray || p == TPhotometric::Palette)) {
    if (format_.Bilevel && gray)
      pixelFormat = pf1g;
    else if (gray)
      pixelFormat = format_.BitsStored <= 8 ? pf8g : pf16g;
    else
      pixelFormat = format_.BitsStored <= 8 ? pf24RGB : pfRGB48;
  } else if (format_.Samples == 3 && (p == TPhotometric::Rgb || p == TPhotometric::YbrRct || p == TPhotometric::YbrIct)) {
    pixelFormat = format_.BitsStored <= 8 ? pf24RGB : pfRGB48;
  } else if (format_.Samples == 3 && format_.BitsStored <= 8 &&
             (p == TPhotometric::YbrFull || p == TPhotometric::YbrFull422 || p == TPhotometric::YbrPartial422)) {
    pixelFormat = pf24RGB;
  }
  if (pixelFormat == pfNone) {
    progress_.Fail(TIOFailureKind::Unsupported, "photometric interpretation not supported");
    return false;
  }
  if (!AcceptImageSize(width, height, static_cast<uint32_t>(PixelFormatBits(pixelFormat)), progress_)) return false;
  // Gray samples over 16 bits do not fit a pf16g row, so the first pass keeps them in a 32-bit
  // buffer of width * height, checked against the read block limit.
  if (gray && format_.BitsStored > 16 && !format_.Bilevel) {
    const uint64_t count = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
    if (!FailSizeCheck(CheckReadBlock(count, sizeof(uint32_t), -1), "image", progress_)) return false;
    wide_.assign(static_cast<size_t>(count), 0);
  }
  if (!bitmap_.Allocate(width, height, pixelFormat)) {
    progress_.Fail(TIOFailureKind::IOError, "cannot allocate the image");
    return false;
  }
  // Rows that PutRow never receives stay black.
  bitmap_.Fill(0);
  width_ = width;
  height_ = height;
  // A shift by 32 is not defined for a 32-bit value, so a full 32-bit sample takes the whole mask
  // directly.
  mask_ = format_.BitsStored >= 32 ? 0xFFFFFFFFu : (1u << format_.BitsStored) - 1;
  // The target level: 65535 only for pf16g; 255 otherwise.
  max_ = pixelFormat == pf16g ? 65535 : 255;
  // Finish maps only the rows marked here.
  rowPut_.assign(static_cast<size_t>(height), false);
  return true;
}

uint32_t TFrameRenderer::Value(uint32_t raw) const { return (raw >> format_.Shift) & mask_; }

int64_t TFrameRenderer::AsSigned(uint32_t value) const {
  // Sign extension by hand: with 12 bits stored, 0xFFF gives 4095 - 4096 = -1.
  if (format_.Signed && (value >> (format_.BitsStored - 1)) & 1)
    return static_cast<int64_t>(value) - (int64_t{1} << format_.BitsStored);
  return value;
}

void TFrameRenderer::PutRow(int y, const uint32_t* values) {
  // Rows outside the frame are ignored.
  if (y < 0 || y >= height_) return;
  rowPut_[static_cast<size_t>(y)] = true;
  switch (bitmap_.PixelFormat()) {
    case pf1g: {
      uint8_t* row = bitmap_.ScanLine(y);
      std::memset(row, 0, (static_cast<size_t>(width_) + 7) / 8);
      // Under MONOCHROME1 a zero sample sets the bit; bits are packed most significant first.
      const bool invert = format_.Photometric == TPhotometric::Monochrome1;
      for (int x = 0; x < width_; ++x)
        if ((Value(values[x]) != 0) != invert) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    }
    case pf8g:
    case pf16g: PutGray(y, values); break;
    default:
      if (format_.Photometric == TPhotometric::Palette)
        PutPalette(y, values);
      else
        PutColor(y, values);
      break;
  }
}

// First pass: the values as stored, and the range of their mapping.
void TFrameRenderer::PutGray(int y, const uint32_t* values) {
  uint8_t* row = bitmap_.ScanLine(y);
  uint32_t* wide = wide_.empty() ? nullptr : wide_.data() + static_cast<size_t>(y) * width_;
  for (int x = 0; x < width_; ++x) {
    const uint32_t v = Value(values[x]);
    if (wide)
      wide[x] = v;
    else if (bitmap_.PixelFormat() == pf8g)
      row[x] = static_cast<uint8_t>(v);
    else
      StoreWord(row + 2 * x, v);
    // low_ and high_ span the mapped values of every row put so far; the first pixel seeds both.
    const double mapped = mapping_.Apply(AsSigned(v), max_);
    if (!anyGray_) {
      low_ = high_ = mapped;
      anyGray_ = true;
    }
    low_ = std::min(low_, mapped);
    high_ = std::max(high_, mapped);
  }
}

void TFrameRenderer::Finish() {
  const TLmPixelFormat pixelFormat = bitmap_.PixelFormat();
  // Only gray frames with at least one row put get the second pass.
  if (!anyGray_ || (pixelFormat != pf8g && pixelFormat != pf16g)) return;
  const bool invert = format_.Photometric == TPhotometric::Monochrome1;
  // Example: with low 100 and high 300 the span is 200, so mapped 200 gives trunc(100 / 200 * 255)
  // = 127. With a flat range the mapped value is used truncated and clamped.
  const bool stretch = high_ > low_;
  const double span = high_ - low_;
  for (int y = 0; y < height_; ++y) {
    if (!rowPut_[static_cast<size_t>(y)]) continue;
    uint8_t* row = bitmap_.ScanLine(y);
    const uint32_t* wide = wide_.empty() ? nullptr : wide_.data() + static_cast<size_t>(y) * width_;
    for (int x = 0; x < width_; ++x) {
      uint32_t stored;
      if (wide)
        stored = wide[x];
      else if (pixelFormat == pf8g)
        stored = row[x];
      else
        stored = ReadLE16(row + 2 * x);
      const double mapped = mapping_.Apply(AsSigned(stored), max_);
      double out = stretch ? std::trunc((mapped - low_) / span * max_) : std::trunc(mapped);
      out = std::clamp(out, 0.0, max_);
      auto level = static_cast<uint32_t>(out);
      // Inversion comes after the stretch, so MONOCHROME1 maps its lowest mapped value to white.
      if (invert) level = static_cast<uint32_t>(max_) - level;
      if (pixelFormat == pf8g)
        row[x] = static_cast<uint8_t>(level);
      else
        StoreWord(row + 2 * x, level);
    }
  }
  wide_.clear();
}

void TFrameRenderer::PutColor(int y, const uint32_t* values) {
  uint8_t* row = bitmap_.ScanLine(y);
  const int bits = format_.BitsStored;
  if (bitmap_.PixelFormat() == pfRGB48) {
    // Depth is scaled to 16 bits by shifting: 12-bit 4095 gives 65520, and 20-bit values lose
    // their low 4 bits.
    auto scale = [&](uint32_t v) -> uint32_t { return bits <= 16 ? v << (16 - bits) : v >> (bits - 16); };
    for (int x = 0; x < width_; ++x)
      for (int c = 0; c < 3; ++c) StoreWord(row + 6 * x + 2 * c, scale(Value(values[3 * x + c])));
    return;
  }
  const TPhotometric p = format_.Photometric;
  const bool ybr = p == TPhotometric::YbrFull || p == TPhotometric::YbrFull422 || p == TPhotometric::YbrPartial422;
  for (int x = 0; x < width_; ++x) {
    uint8_t rgb[3];
    const uint32_t* s = values + 3 * x;
    if (ybr) {
      YbrToRgb(Value(s[0]), Value(s[1]), Value(s[2]), p == TPhotometric::YbrPartial422, rgb);
    } else {
      // Samples under 8 bits are shifted up: 5-bit 31 gives 248.
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(Value(s[c]) << (8 - bits));
    }
    // The bytes go out blue, green, red.
    row[3 * x] = rgb[2];
    row[3 * x + 1] = rgb[1];
    row[3 * x + 2] = rgb[0];
  }
}

// Index minus the first mapped value, held to the table (values below it
// take the first entry, above it the last).
void TFrameRenderer::PutPalette(int y, const uint32_t* values) {
  uint8_t* row = bitmap_.ScanLine(y);
  const bool wide = bitmap_.PixelFormat() == pfRGB48;
  for (int x = 0; x < width_; ++x) {
    const int64_t index = AsSigned(Value(values[x]));
    for (int c = 0; c < 3; ++c) {
      const TLookupTable& table = header_.Palette[c];
      uint16_t entry = 0;
      // An empty table leaves its channel at 0.
      if (!table.Entries.empty()) {
        // Example: first value 100 and 256 entries; index 50 gives entry 0 and index 400 gives
        // entry 255.
        const int64_t i = std::clamp<int64_t>(index - table.FirstValue, 0, static_cast<int64_t>(table.Entries.size()) - 1);
        entry = table.Entries[static_cast<size_t>(i)];
      }
      if (wide)
        StoreWord(row + 6 * x + 2 * c, entry);
      else
        row[3 * x + 2 - c] = static_cast<uint8_t>(entry >> 8);
    }
  }
}

}  // namespace lumora::dicom
