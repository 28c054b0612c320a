// From stored samples to pixels: the TIFF reader hands each decoded row
// (chunky samples as the file stores them, after the predictor is undone)
// to a converter that picks the pixel format once per page and turns every
// photometric interpretation, bit depth and sample format into rows of the
// pixel container and their alpha values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_image.h"
#include "imageio/bitmap.h"

namespace lumora {

class TTiffPixelConverter {
 public:
  // Chooses the pixel format for the page (pf8p, pf8g, pf16g, pfCMYK and
  // pfRGB48 only with `native`; pf24RGB otherwise; pf1g for bilevel data),
  // and which sample, if any, is alpha. False, with a reason, for
  // interpretations that cannot be shown.
  bool Setup(const TTiffImage& image, bool native, bool wantAlpha, std::string& why);

  TLmPixelFormat Format() const { return format_; }
  bool HasAlpha() const { return alphaSample_ >= 0; }
  // Bytes each stored row of `width` pixels needs before conversion (the
  // chunky row, whatever the planar configuration).
  uint64_t ChunkyRowBytes(uint32_t width) const { return image_->RowBytes(width, image_->SamplesPerPixel); }

  // Converts `count` pixels of the chunky row `src` into `dst`, a row of
  // the bitmap, from pixel `x` on; their alpha goes to `alpha` (a pf8g row)
  // from x on when there is an alpha sample and `alpha` is not null.
  void Convert(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t x, uint8_t* alpha);

 private:
  enum class TKind { Bilevel, Gray, Palette, RGB, CMYK, YCbCr, Lab };

  void Unpack(const uint8_t* src, uint32_t count);
  uint16_t Normalize(uint32_t raw) const;
  void ConvertGeneric(uint32_t count, uint8_t* dst, uint32_t x, uint8_t* alpha);
  bool ConvertFast(const uint8_t* src, uint32_t count, uint8_t* dst, uint32_t x);

  const TTiffImage* image_ = nullptr;  // not owned; outlives the converter
  TKind kind_ = TKind::Gray;
  TLmPixelFormat format_ = pf24RGB;
  bool invertBilevel_ = false;
  bool whiteIsZero_ = false;
  int alphaSample_ = -1;
  bool associatedAlpha_ = false;
  int colorSamples_ = 1;
  int grayShift_ = 0;                 // Look@Molli 12-bit data in 16-bit samples
  std::vector<uint16_t> samples_;     // normalised 16-bit samples of the row
  std::vector<uint32_t> raw_;         // palette indexes as stored
  std::vector<uint8_t> scratch_;      // colour bytes before a row conversion
};

}  // namespace lumora
