#include "codecs/raw/raw_output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "imageio/bitmap.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"

namespace lumora {

namespace {

// Brightness is kept in 16 bits and counted in bins of 8 levels.
constexpr int kBrightnessBinShift = 3;
constexpr int kBrightnessBins = 0x10000 >> kBrightnessBinShift;
// The curve maps a white pixel (r = g = b = white / sqrt(3), so that its
// brightness is white / 2) to 255: 442 is 255 * sqrt(3).
constexpr double kCurveScale = 442.0;

// Half the length of the pixel's colour vector, the brightness that the
// curve is indexed by; stored in the pixel's fourth value.
uint16_t Brightness(const uint16_t* pixel) {
  const double r = pixel[0], g = pixel[1], b = pixel[2];
  const double magnitude = std::sqrt(r * r + g * g + b * b) / 2;
  return static_cast<uint16_t>(std::min(magnitude, 65535.0));
}

// The level below which all but `share` of the pixels lie, from the
// brightness histogram, times 16 (the bins are 8 levels wide and the
// white point is twice the brightness); at least 1.
double WhitePoint(const std::vector<uint32_t>& histogram, uint64_t pixels, double share) {
  const auto allowed = static_cast<uint64_t>(static_cast<double>(pixels) * share);
  uint64_t total = 0;
  int level = kBrightnessBins;
  while (--level > 0)
    if ((total += histogram[static_cast<size_t>(level)]) > allowed) break;
  const int white = level << 4;
  return white > 0 ? white : 1;
}

// The curve's factors up to the brightest level the picture holds.
std::vector<double> BuildCurve(double white, const TOutputCurve& curve, uint16_t brightest) {
  const double scale = curve.Words ? 65535.0 / 255.0 : 1.0;
  std::vector<double> factors(size_t{brightest} + 1);
  factors[0] = 0;
  for (size_t i = 1; i < factors.size(); ++i)
    factors[i] = std::pow(2.0 * static_cast<double>(i) / white, curve.Gamma - 1) * curve.Brightness * kCurveScale /
                 white * scale;
  return factors;
}

}  // namespace

bool WriteThroughCurve(TDevelopedPicture& picture, const TOutputCurve& curve, TLmBitmap& bitmap,
                       TIOProgress& progress, int fromPercent, int toPercent) {
  const int border = picture.Border;
  const int width = picture.Width - 2 * border, height = picture.Height - 2 * border;
  const TLmPixelFormat format = curve.Words ? pfRGB48 : pf24RGB;
  if (!AcceptImageSize(width, height, static_cast<uint32_t>(PixelFormatBits(format)), progress)) return false;

  std::vector<uint32_t> histogram(kBrightnessBins);
  uint16_t brightest = 0;
  for (int y = 0; y < height; ++y) {
    uint16_t(*row)[4] = picture.Pixels + static_cast<size_t>(y + border) * picture.Width + border;
    for (int x = 0; x < width; ++x) {
      row[x][3] = Brightness(row[x]);
      brightest = std::max(brightest, row[x][3]);
      ++histogram[row[x][3] >> kBrightnessBinShift];
    }
  }
  const std::vector<double> factors = BuildCurve(
      WhitePoint(histogram, static_cast<uint64_t>(width) * height, curve.AboveWhiteShare), curve, brightest);

  const TFlipMap flip(width, height, picture.Flip);
  if (!bitmap.Allocate(flip.OutWidth(), flip.OutHeight(), format)) {
    progress.Fail(TIOFailureKind::OverLimit, "no memory for the picture");
    return false;
  }
  const double maxValue = curve.Words ? 65535.0 : 255.0;
  auto output = [&](const uint16_t* pixel, int channel) {
    return std::min(std::trunc(pixel[channel] * factors[pixel[3]]), maxValue);
  };
  const int outHeight = flip.OutHeight(), outWidth = flip.OutWidth();
  int reported = -1;
  for (int y = 0; y < outHeight; ++y) {
    const int percent = fromPercent + static_cast<int>(static_cast<int64_t>(toPercent - fromPercent) * y / outHeight);
    if (percent != reported) progress.ReportPercent(reported = percent);
    if (progress.Aborting()) return false;
    uint8_t* out = bitmap.ScanLine(y);
    for (int x = 0; x < outWidth; ++x) {
      int column, row;
      flip.Source(x, y, column, row);
      const uint16_t* pixel = picture.Pixels[static_cast<size_t>(row + border) * picture.Width + column + border];
      if (curve.Words) {
        uint16_t words[3];
        for (int c = 0; c < 3; ++c) words[c] = static_cast<uint16_t>(output(pixel, c));
        std::memcpy(out + 6 * static_cast<size_t>(x), words, sizeof words);
      } else {
        for (int c = 0; c < 3; ++c) out[3 * static_cast<size_t>(x) + 2 - c] = static_cast<uint8_t>(output(pixel, c));
      }
    }
  }
  return true;
}

void MatchColorsTo(TLmBitmap& bitmap, const TLmBitmap& reference) {
  if (bitmap.IsEmpty() || reference.IsEmpty() || reference.PixelFormat() != pf24RGB) return;
  const bool words = bitmap.PixelFormat() == pfRGB48;
  if (!words && bitmap.PixelFormat() != pf24RGB) return;
  const int levels = words ? 0x10000 : 0x100;
  // Channel c of a pixel: red, green, blue.
  auto sample = [words](const uint8_t* row, int x, int c) -> uint32_t {
    if (!words) return row[3 * static_cast<size_t>(x) + 2 - c];
    uint16_t word;
    std::memcpy(&word, row + 6 * static_cast<size_t>(x) + 2 * c, 2);
    return word;
  };

  std::array<std::vector<uint64_t>, 3> wanted, have;
  for (int c = 0; c < 3; ++c) {
    wanted[c].assign(256, 0);
    have[c].assign(static_cast<size_t>(levels), 0);
  }
  for (int y = 0; y < reference.Height(); ++y) {
    const uint8_t* row = reference.ScanLine(y);
    for (int x = 0; x < reference.Width(); ++x)
      for (int c = 0; c < 3; ++c) ++wanted[c][row[3 * static_cast<size_t>(x) + 2 - c]];
  }
  {
    TLmAccessScope readOnly(bitmap, accRead);
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x)
        for (int c = 0; c < 3; ++c) ++have[c][sample(row, x, c)];
    }
  }

  // Each level goes to the first reference level whose share of pixels at
  // or below it reaches the level's own share.
  const uint64_t referencePixels = static_cast<uint64_t>(reference.Width()) * reference.Height();
  const uint64_t pixels = static_cast<uint64_t>(bitmap.Width()) * bitmap.Height();
  std::array<std::vector<uint16_t>, 3> maps;
  for (int c = 0; c < 3; ++c) {
    maps[c].resize(static_cast<size_t>(levels));
    uint64_t below = 0, referenceBelow = wanted[c][0];
    int target = 0;
    for (int level = 0; level < levels; ++level) {
      below += have[c][static_cast<size_t>(level)];
      // below / pixels <= referenceBelow / referencePixels, without division.
      while (target < 255 && static_cast<double>(referenceBelow) * static_cast<double>(pixels) <
                                 static_cast<double>(below) * static_cast<double>(referencePixels))
        referenceBelow += wanted[c][static_cast<size_t>(++target)];
      maps[c][static_cast<size_t>(level)] = static_cast<uint16_t>(words ? target * 257 : target);
    }
  }

  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      for (int c = 0; c < 3; ++c) {
        const uint16_t value = maps[c][sample(row, x, c)];
        if (words)
          std::memcpy(row + 6 * static_cast<size_t>(x) + 2 * c, &value, 2);
        else
          row[3 * static_cast<size_t>(x) + 2 - c] = static_cast<uint8_t>(value);
      }
    }
  }
}

}  // namespace lumora
