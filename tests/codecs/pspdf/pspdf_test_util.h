// Test pictures of every pixel format for the PostScript and PDF writers,
// and the documents they write.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imageio/bitmap.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora::test {

// A folder of its own for the files of one test, removed afterwards.
class TScratch {
 public:
  TScratch() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("lumora-pspdf-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A picture of `format` whose pixels differ across and down, so that a
// flipped, shifted or swapped rendering shows.
inline void MakePicture(TLmBitmap& bitmap, int width, int height, TLmPixelFormat format) {
  bitmap.Allocate(width, height, format);
  if (format == pf8p) {
    std::vector<TLmRGBTriple> palette(256);
    for (int i = 0; i < 256; ++i)
      palette[i] = TLmRGBTriple::FromRGB(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                         static_cast<uint8_t>(64 + i / 2));
    bitmap.SetPalette(palette.data(), 256);
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Smooth ramps, so that JPEG stays close, with a few sharp steps.
      const uint8_t a = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      const uint8_t b = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));
      const uint8_t c = static_cast<uint8_t>((x < width / 3) ? 40 : 200);
      switch (format) {
        case pf1g:
          if (x == 0) std::memset(row, 0, bitmap.RowLen());
          if (((x / 3) + (y / 2)) % 3 == 0 || x == y) continue;
          row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
        case pf8p:
        case pf8g:
          row[x] = static_cast<uint8_t>(a / 2 + b / 2);
          break;
        case pf16g:
          row[2 * x] = a, row[2 * x + 1] = static_cast<uint8_t>(a / 2 + b / 2);
          break;
        case pf24RGB:
          row[3 * x] = a, row[3 * x + 1] = b, row[3 * x + 2] = c;
          break;
        case pf32RGB:
          row[4 * x] = a, row[4 * x + 1] = b, row[4 * x + 2] = c, row[4 * x + 3] = 0;
          break;
        case pfCMYK:
          row[4 * x] = a, row[4 * x + 1] = b, row[4 * x + 2] = c, row[4 * x + 3] = 230;
          break;
        case pfRGB48:
          for (int k = 0; k < 3; ++k) {
            const uint8_t v = k == 0 ? c : k == 1 ? b : a;
            row[6 * x + 2 * k] = v;
            row[6 * x + 2 * k + 1] = v;
          }
          break;
        default:
          break;
      }
    }
  }
}

// The picture as red, green, blue bytes, the way the writers see it.
inline std::vector<uint8_t> ExpectedRgb(const TLmBitmap& bitmap) {
  const int width = bitmap.Width();
  std::vector<uint8_t> rgb;
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
  for (int y = 0; y < bitmap.Height(); ++y) {
    PixelRowToBGR(bitmap.PixelFormat(), bitmap.ScanLine(y), bgr.data(), width, bitmap.Palette(),
                  bitmap.PaletteLength());
    for (int x = 0; x < width; ++x) {
      rgb.push_back(bgr[3 * x + 2]);
      rgb.push_back(bgr[3 * x + 1]);
      rgb.push_back(bgr[3 * x]);
    }
  }
  return rgb;
}

// Writes the bitmap as `fileType` into memory with the parameters `io`
// holds; the save must succeed.
inline std::string WriteDocument(TImageIO& io, TFileTypeId fileType) {
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, fileType);
  EXPECT_FALSE(io.Aborting) << io.LastFailure().Describe();
  return std::string(out.Data().begin(), out.Data().end());
}

}  // namespace lumora::test
