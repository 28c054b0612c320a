// From decoded sample values to the pixel container: gray images rescaled,
// windowed, stretched to the display range and (MONOCHROME1) inverted;
// colour images converted to RGB; palette images looked up. Every decoder
// of the DICOM reader hands its rows here, so that one image shows alike
// whatever its transfer syntax.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/dicom/dicom_format.h"
#include "imageio/bitmap.h"

namespace lumora {

class TIOProgress;

namespace dicom {

// What a decoder's sample values are.
struct TSampleFormat {
  int Samples = 1;       // per pixel, interleaved
  int BitsStored = 8;    // bits of each value (above Shift)
  int Shift = 0;         // bits below the value in its container (native and RLE data)
  bool Signed = false;   // gray and palette values are two's complement in BitsStored bits
  bool Bilevel = false;  // one bit per pixel: pf1g
  TPhotometric Photometric = TPhotometric::Monochrome2;
};

// The sample format of native and RLE data: the header's, containers and all.
TSampleFormat NativeSampleFormat(const TDicomHeader& header);

// The gray mapping: modality rescale, then the VOI window when the file
// gives one, then a stretch of the frame's range onto 0..Max.
struct TGrayMapping {
  double Slope = 1, Intercept = 0;
  double WindowCenter = -1, WindowWidth = -1;
  bool Windowed() const { return WindowCenter != -1 && WindowWidth >= 1; }
  // Rescaled and windowed; windowed values lie in 0..max.
  double Apply(int64_t value, double max) const;
};

class TFrameRenderer {
 public:
  TFrameRenderer(const TDicomHeader& header, const TSampleFormat& format, TLmBitmap& bitmap, TIOProgress& progress);

  // Checks the size, picks the pixel format and allocates the bitmap, all
  // black. False (with a reason) for sizes and sample layouts it cannot take.
  bool Begin(int width, int height);
  // Row y: width * Samples values, components interleaved, in their containers.
  void PutRow(int y, const uint32_t* values);
  // Gray images: the second pass that stretches and inverts the rows put.
  void Finish();

 private:
  // The value in a container; a value as a number (two's complement when signed).
  uint32_t Value(uint32_t raw) const;
  int64_t AsSigned(uint32_t value) const;
  void PutGray(int y, const uint32_t* values);
  void PutColor(int y, const uint32_t* values);
  void PutPalette(int y, const uint32_t* values);

  const TDicomHeader& header_;
  TSampleFormat format_;
  TLmBitmap& bitmap_;      // not owned
  TIOProgress& progress_;  // not owned
  TGrayMapping mapping_;
  int width_ = 0, height_ = 0;
  uint32_t mask_ = 0;
  double max_ = 255;                 // display range of gray output
  std::vector<uint32_t> wide_;       // gray values of more than 16 bits, until Finish
  std::vector<bool> rowPut_;
  double low_ = 0, high_ = 0;        // range of the mapped gray values put
  bool anyGray_ = false;
};

}  // namespace dicom
}  // namespace lumora
