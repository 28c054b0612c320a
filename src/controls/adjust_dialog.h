// The image-adjustment dialog "Настройки изображения": brightness,
// contrast, gamma, hue, saturation and lightness on sliders, with a preview
// of the image that follows every move. OK applies them to the image;
// Cancel leaves it untouched.
#pragma once

#include <windows.h>

#include "imageio/bitmap.h"
#include "imageio/imageproc.h"

namespace lumora {

// Slider control ids, in the order of TColorAdjustments' fields.
enum TAdjustSlider : WORD {
  idBrightness = 301,
  idContrast,
  idGamma,  // in hundredths: 100 is 1.0
  idHue,
  idSaturation,
  idLightness,
};

// Runs the dialog on `bitmap`; true when confirmed and the bitmap changed.
// `chosen`, when given, receives the confirmed adjustments.
bool RunAdjustDialog(HWND owner, TLmBitmap& bitmap, TColorAdjustments* chosen = nullptr);

}  // namespace lumora
