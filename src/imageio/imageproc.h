// Small image operations of the viewer's commands: copying an area out of
// an image, and the colour adjustments of the image-adjustment dialog
// (brightness, contrast, gamma, hue, saturation, lightness).
//
// Everything works row by row, so images kept in a temporary file are
// handled like any other.
#pragma once

#include <cstdint>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

// Pixels `left` .. `left + count - 1` of row `y` as blue, green, red bytes
// (3 * count of them). `scratch` holds the converted row between calls.
void AreaRowToBGR(const TLmBitmap& bitmap, int y, int left, int count, uint8_t* bgr, std::vector<uint8_t>& scratch);

// A pf24RGB copy of the area (clipped to the image), with the area of the
// alpha channel when the source has one. False (target empty) when the
// clipped area is empty or the copy cannot be allocated.
bool CopyAreaToBGR(const TLmBitmap& source, int left, int top, int width, int height, TLmBitmap& target);

// A pf24RGB copy reduced (never enlarged) to fit maxWidth x maxHeight,
// aspect kept, by picking the nearest pixel: previews of images of any
// size, at the cost of one row conversion per row of the result. The alpha
// channel comes along. False when the source is empty or the copy cannot be
// allocated.
bool ShrinkToBGR(const TLmBitmap& source, int maxWidth, int maxHeight, TLmBitmap& target);

struct TColorAdjustments {
  int Brightness = 0;   // -100 .. 100: adds up to a full step of 255
  int Contrast = 0;     // -100 .. 100: -100 flat gray, 100 a hard threshold
  double Gamma = 1.0;   // 0.1 .. 10: above 1 lightens the middle tones
  int Hue = 0;          // -180 .. 180 degrees around the colour wheel
  int Saturation = 0;   // -100 .. 100: -100 gray, 100 twice as saturated
  int Lightness = 0;    // -100 .. 100: -100 black, 100 white

  bool IsIdentity() const;
  bool ChangesHue() const { return Hue != 0 || Saturation != 0; }
  friend bool operator==(const TColorAdjustments&, const TColorAdjustments&) = default;
};

// The adjusted colour of one pixel (blue, green, red in place).
void AdjustPixel(const TColorAdjustments& adjustments, uint8_t bgr[3]);

// Applies the adjustments to the whole image. Palette images change their
// palette only; gray images stay gray (hue and saturation change no gray
// level); pf24RGB and pf32RGB change in place; other formats become pf24RGB
// first. The alpha channel is kept. Throws ELmOutOfMemory when a needed
// conversion cannot be allocated (the image is then unchanged).
void ApplyColorAdjustments(TLmBitmap& bitmap, const TColorAdjustments& adjustments);

}  // namespace lumora
