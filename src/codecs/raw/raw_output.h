// The output stage of the camera RAW reader: LibRaw's linear picture
// through our output curve into the pixel container, turned upright, and
// the colour matching to the embedded preview.
// Free of LibRaw's headers.
#pragma once

#include <cstdint>

namespace lumora {

class TIOProgress;
class TLmBitmap;

// Where each output pixel comes from under LibRaw's orientation bits (4
// transpose, 2 upside down, 1 mirrored) for a source of the given size.
class TFlipMap {
 public:
  TFlipMap(int sourceWidth, int sourceHeight, int flip)
      : width_(sourceWidth), height_(sourceHeight), flip_(flip & 7) {}
  int OutWidth() const { return flip_ & 4 ? height_ : width_; }
  int OutHeight() const { return flip_ & 4 ? width_ : height_; }
  // The source column and row of output pixel (x, y).
  void Source(int x, int y, int& column, int& row) const {
    row = y;
    column = x;
    if (flip_ & 4) {
      row = x;
      column = y;
    }
    if (flip_ & 2) row = height_ - 1 - row;
    if (flip_ & 1) column = width_ - 1 - column;
  }

 private:
  int width_, height_, flip_;
};

// The developed picture as LibRaw leaves it: four 16-bit values per pixel
// (red, green, blue, and a fourth that this stage overwrites).
struct TDevelopedPicture {
  uint16_t (*Pixels)[4] = nullptr;
  int Width = 0;
  int Height = 0;
  int Flip = 0;
  int Border = 0;  // columns and rows left out on each side
};

// How the output curve is made.
struct TOutputCurve {
  double Gamma = 0.6;
  double Brightness = 1.0;
  // Share of the pixels allowed above the white point.
  double AboveWhiteShare = 0.01;
  bool Words = false;  // pfRGB48 instead of pf24RGB
};

// Writes the picture into `bitmap` through the output curve: the white
// point from the histogram of the pixels' brightness, each channel times
// the curve's factor for its pixel's brightness. Reports progress from
// `fromPercent` to `toPercent`. False (reason given) when the bitmap
// cannot be had or the load is cancelled.
bool WriteThroughCurve(TDevelopedPicture& picture, const TOutputCurve& curve, TLmBitmap& bitmap,
                       TIOProgress& progress, int fromPercent, int toPercent);

// Maps each channel of `bitmap` (pf24RGB or pfRGB48) so that its
// histogram follows that of `reference` (pf24RGB): the colours of the
// picture become those of its preview.
void MatchColorsTo(TLmBitmap& bitmap, const TLmBitmap& reference);

}  // namespace lumora
