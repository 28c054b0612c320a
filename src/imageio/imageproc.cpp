/*
 * Applies colour adjustments to a TLmBitmap and copies a clipped area or a shrunken copy of it
 * into a 24-bit BGR target. ChannelTable folds brightness, contrast and gamma into one 256-entry
 * lookup. TPixelAdjuster applies that table to each channel and then, only when hue, saturation or
 * lightness change, runs an HSL round trip. ApplyColorAdjustments recolours the palette for pf8p,
 * builds a gray table for pf8g, and otherwise works on pf24RGB or pf32RGB pixels in place.
 * CopyAreaToBGR and ShrinkToBGR convert source rows through PixelRowToBGR and carry an alpha
 * channel along on the same columns.
 */
#include "imageio/imageproc.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imageio/colorconv.h"

namespace lumora {

namespace {

uint8_t ClampByte(double value) { return static_cast<uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

// Brightness, contrast and gamma act on each channel alike: one table.
std::array<uint8_t, 256> ChannelTable(const TColorAdjustments& a) {
  const int contrast = std::clamp(a.Contrast, -100, 100);
  // Symmetric around 0: -50 halves the distance to the middle, +50 doubles
  // it; +100 would be infinite and is a threshold at the middle.
  const double factor = contrast <= 0 ? (100.0 + contrast) / 100.0 : 100.0 / std::max(100 - contrast, 1);
  const double gamma = std::clamp(a.Gamma, 0.1, 10.0);
  std::array<uint8_t, 256> table{};
  for (int v = 0; v < 256; ++v) {
    // The steps run in a fixed order: brightness shifts by up to ±255, contrast scales around
    // 127.5, and gamma comes last. Gamma 2 maps 64 to 255·sqrt(64/255) ≈ 128.
    double x = v + std::clamp(a.Brightness, -100, 100) * 2.55;
    x = (x - 127.5) * factor + 127.5;
    // Clamping before pow keeps the base non-negative, since a negative base with a fractional
    // exponent yields NaN.
    x = std::clamp(x, 0.0, 255.0);
    x = 255.0 * std::pow(x / 255.0, 1.0 / gamma);
    table[v] = ClampByte(x);
  }
  return table;
}

struct THsl {
  double h, s, l;  // h in degrees 0..360, s and l 0..1
};

// Channels are 0..1. A gray input (max equals min) returns hue 0 and saturation 0. When red is the
// maximum, the sector value lies in -1..1, and adding 6 to negatives keeps the hue in 0..360 after
// the ×60.
THsl ToHsl(double r, double g, double b) {
  const double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
  THsl hsl{0, 0, (maxc + minc) / 2};
  const double d = maxc - minc;
  if (d <= 0) return hsl;
  hsl.s = hsl.l > 0.5 ? d / (2 - maxc - minc) : d / (maxc + minc);
  if (maxc == r)
    hsl.h = (g - b) / d + (g < b ? 6 : 0);
  else if (maxc == g)
    hsl.h = (b - r) / d + 2;
  else
    hsl.h = (r - g) / d + 4;
  hsl.h *= 60;
  return hsl;
}

// t is wrapped into 0..1 once; the channel rises from p to q, holds q, then falls back to p across
// the hue circle.
double HueChannel(double p, double q, double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0 / 6) return p + (q - p) * 6 * t;
  if (t < 0.5) return q;
  if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

void FromHsl(const THsl& hsl, double& r, double& g, double& b) {
  if (hsl.s <= 0) {
    r = g = b = hsl.l;
    return;
  }
  // q is the largest channel value and p the smallest; the hue picks where each of r, g, b lies
  // between them.
  const double q = hsl.l < 0.5 ? hsl.l * (1 + hsl.s) : hsl.l + hsl.s - hsl.l * hsl.s;
  const double p = 2 * hsl.l - q;
  const double h = hsl.h / 360;
  r = HueChannel(p, q, h + 1.0 / 3);
  g = HueChannel(p, q, h);
  b = HueChannel(p, q, h - 1.0 / 3);
}

// The whole adjustment with its table computed once.
class TPixelAdjuster {
 public:
  // hsl_ is false when ChangesHue reports no change and Lightness is 0, so Apply skips the costly
  // HSL conversion.
  explicit TPixelAdjuster(const TColorAdjustments& a)
      : a_(a), table_(ChannelTable(a)), hsl_(a.ChangesHue() || a.Lightness != 0) {}

  // Byte 0 is blue and byte 2 is red; the HSL step works on the values the table already produced.
  void Apply(uint8_t* bgr) const {
    for (int c = 0; c < 3; ++c) bgr[c] = table_[bgr[c]];
    if (!hsl_) return;
    THsl hsl = ToHsl(bgr[2] / 255.0, bgr[1] / 255.0, bgr[0] / 255.0);
    // Adding 360 before fmod keeps the hue non-negative for shifts down to -360; for example, 10
    // with Hue -30 gives 340.
    hsl.h = std::fmod(hsl.h + a_.Hue + 360.0, 360.0);
    hsl.s = std::clamp(hsl.s * (1 + std::clamp(a_.Saturation, -100, 100) / 100.0), 0.0, 1.0);
    const double lightness = std::clamp(a_.Lightness, -100, 100) / 100.0;
    // Positive lightness moves toward white, negative toward black: l 0.4 becomes 0.7 at +50 and
    // 0.2 at -50.
    hsl.l += lightness > 0 ? (1 - hsl.l) * lightness : hsl.l * lightness;
    double r, g, b;
    FromHsl(hsl, r, g, b);
    bgr[0] = ClampByte(b * 255);
    bgr[1] = ClampByte(g * 255);
    bgr[2] = ClampByte(r * 255);
  }

 private:
  TColorAdjustments a_;
  std::array<uint8_t, 256> table_;
  bool hsl_;
};

}  // namespace

// The whole row is converted into scratch, which is reused across calls, and then count pixels
// from left are copied. left + count must not exceed the width.
void AreaRowToBGR(const TLmBitmap& bitmap, int y, int left, int count, uint8_t* bgr, std::vector<uint8_t>& scratch) {
  const int width = bitmap.Width();
  scratch.resize(static_cast<size_t>(width) * 3);
  PixelRowToBGR(bitmap.PixelFormat(), bitmap.ScanLine(y), scratch.data(), width, bitmap.Palette(),
                bitmap.PaletteLength());
  std::copy_n(scratch.data() + static_cast<size_t>(left) * 3, static_cast<size_t>(count) * 3, bgr);
}

// The rectangle is clipped to the source, with 64-bit sums so left + width cannot overflow. A
// 50-wide area at -10 on a 30-wide source gives columns 0..30. It returns false, with target
// freed, when nothing overlaps or allocation fails.
bool CopyAreaToBGR(const TLmBitmap& source, int left, int top, int width, int height, TLmBitmap& target) {
  target.FreeImage();
  const int x0 = std::max(left, 0), y0 = std::max(top, 0);
  const int x1 = std::min<int64_t>(int64_t{left} + width, source.Width());
  const int y1 = std::min<int64_t>(int64_t{top} + height, source.Height());
  if (x1 <= x0 || y1 <= y0) return false;
  if (!target.Allocate(x1 - x0, y1 - y0, pf24RGB)) return false;
  std::vector<uint8_t> scratch;
  for (int y = y0; y < y1; ++y) AreaRowToBGR(source, y, x0, x1 - x0, target.ScanLine(y - y0), scratch);
  if (source.HasAlphaChannel()) {
    TLmBitmap& alpha = const_cast<TLmBitmap&>(source).AlphaChannel();
    TLmBitmap& out = target.AlphaChannel();
    for (int y = y0; y < y1; ++y) {
      const uint8_t* from = alpha.ScanLine(y) + x0;
      std::copy_n(from, x1 - x0, out.ScanLine(y - y0));
    }
  }
  return true;
}

// scale never exceeds 1, so the image is never enlarged and keeps its aspect: 400×200 into 100×100
// gives scale 0.25 and 100×50. Each output pixel takes the source pixel at its centre; column 0
// reads (1·400)/(200) = 2.
bool ShrinkToBGR(const TLmBitmap& source, int maxWidth, int maxHeight, TLmBitmap& target) {
  target.FreeImage();
  if (source.IsEmpty() || maxWidth <= 0 || maxHeight <= 0) return false;
  const double scale = std::min({1.0, static_cast<double>(maxWidth) / source.Width(),
                                 static_cast<double>(maxHeight) / source.Height()});
  const int width = std::max(1, static_cast<int>(source.Width() * scale));
  const int height = std::max(1, static_cast<int>(source.Height() * scale));
  if (!target.Allocate(width, height, pf24RGB)) return false;
  std::vector<int> columns(width);
  for (int x = 0; x < width; ++x) columns[x] = static_cast<int>((int64_t{2} * x + 1) * source.Width() / (2 * width));
  std::vector<uint8_t> row(static_cast<size_t>(source.Width()) * 3);
  TLmBitmap* alpha = source.HasAlphaChannel() ? &const_cast<TLmBitmap&>(source).AlphaChannel() : nullptr;
  TLmBitmap* alphaOut = alpha ? &target.AlphaChannel() : nullptr;
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>((int64_t{2} * y + 1) * source.Height() / (2 * height));
    PixelRowToBGR(source.PixelFormat(), source.ScanLine(sy), row.data(), source.Width(), source.Palette(),
                  source.PaletteLength());
    uint8_t* out = target.ScanLine(y);
    for (int x = 0; x < width; ++x) std::copy_n(row.data() + static_cast<size_t>(columns[x]) * 3, 3, out + x * 3);
    if (!alpha) continue;
    const uint8_t* a = alpha->ScanLine(sy);
    uint8_t* aOut = alphaOut->ScanLine(y);
    for (int x = 0; x < width; ++x) aOut[x] = a[columns[x]];
  }
  return true;
}

bool TColorAdjustments::IsIdentity() const {
  return Brightness == 0 && Contrast == 0 && Gamma == 1.0 && Hue == 0 && Saturation == 0 && Lightness == 0;
}

void AdjustPixel(const TColorAdjustments& adjustments, uint8_t bgr[3]) { TPixelAdjuster(adjustments).Apply(bgr); }

void ApplyColorAdjustments(TLmBitmap& bitmap, const TColorAdjustments& adjustments) {
  // An empty bitmap or identity settings return before any pixel-format change.
  if (bitmap.IsEmpty() || adjustments.IsIdentity()) return;
  const TPixelAdjuster adjuster(adjustments);
  switch (bitmap.PixelFormat()) {
    // Adjusting the palette recolours every pixel without touching pixel data.
    case pf8p:
      for (int i = 0; i < bitmap.PaletteLength(); ++i) {
        TLmRGBTriple c = bitmap.GetPaletteColor(i);
        uint8_t bgr[3] = {c.b, c.g, c.r};
        adjuster.Apply(bgr);
        bitmap.SetPaletteColor(i, TLmRGBTriple::FromRGB(bgr[2], bgr[1], bgr[0]));
      }
      return;
    case pf8g: {
      // Hue and saturation leave a gray level gray, so one table serves.
      std::array<uint8_t, 256> table{};
      for (int v = 0; v < 256; ++v) {
        uint8_t bgr[3] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
        adjuster.Apply(bgr);
        table[v] = RGBToGray(bgr[2], bgr[1], bgr[0]);
      }
      for (int y = 0; y < bitmap.Height(); ++y) {
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < bitmap.Width(); ++x) row[x] = table[row[x]];
      }
      return;
    }
    case pf24RGB:
    case pf32RGB:
      break;
    default:
      // Any other format is converted to pf24RGB first, so the bitmap's pixel format changes.
      bitmap.SetPixelFormat(pf24RGB);
      break;
  }
  // In pf32RGB only the first three bytes of each pixel are adjusted; the fourth is left as is.
  const int step = bitmap.PixelFormat() == pf32RGB ? 4 : 3;
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) adjuster.Apply(row + static_cast<size_t>(x) * step);
  }
}

}  // namespace lumora
