// Camera RAW fields of the I/O parameters (data only).
#pragma once

#include <string>

namespace lumora {

// Camera RAW fields of TIOParamsVals: how the sensor data are developed.
struct TRawParams {
  // One output pixel per colour-filter cell: half the width and height,
  // no interpolation, about four times faster.
  bool RawHalfSize = false;
  // The output curve: gamma and brightness factor.
  double RawGamma = 0.6;
  double RawBrightness = 1.0;
  // Extra multipliers of the red and blue channels on top of the white balance.
  double RawRedScale = 1.0;
  double RawBlueScale = 1.0;
  // White balance from the picture's own average.
  bool RawAutoWB = false;
  // White balance the camera stored (the average when it stored none).
  bool RawCameraWB = false;
  // The two greens of a three-colour sensor interpolated as colours of their own.
  bool RawFourColorRGB = false;
  // Deliver the embedded preview instead of developing the sensor data
  // when the file holds one.
  bool RawGetExifThumbnail = false;
  // Match the developed colours to those of the embedded preview.
  bool RawAutoAdjustColors = false;
  // Reader: make, model and model extension of the camera.
  std::string RawCameraName;

  void ClearImageInfo() { RawCameraName.clear(); }
};

}  // namespace lumora
