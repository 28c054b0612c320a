// What the TIFF reader knows about one page (TTIFFVars): sizes, sample
// layout, photometric interpretation, strips or tiles, compression and its
// options, colour map, extra samples, YCbCr and JPEG details, read from the
// page's directory with every count checked.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imageio/color.h"

namespace lumora {

class TTiffDirectory;

// Photometric interpretation tag values.
enum TTiffPhotometricTag : uint16_t {
  ptWhiteIsZero = 0,
  ptBlackIsZero = 1,
  ptRGB = 2,
  ptPalette = 3,
  ptMask = 4,
  ptSeparated = 5,
  ptYCbCr = 6,
  ptCIELab = 8,
  ptICCLab = 9,
  ptITULab = 10,
};

// SampleFormat tag values.
enum TTiffSampleFormat : uint16_t { sfUnsigned = 1, sfSigned = 2, sfFloat = 3 };

// ExtraSamples values.
enum TTiffExtraSample : uint16_t { esUnspecified = 0, esAssociatedAlpha = 1, esUnassociatedAlpha = 2 };

struct TTiffImage {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint16_t SamplesPerPixel = 1;
  uint16_t BitsPerSample = 1;
  uint16_t SampleFormat = sfUnsigned;
  uint16_t Photometric = ptBlackIsZero;
  bool PhotometricMissing = false;
  uint16_t Planar = 1;
  uint16_t Compression = 1;
  uint16_t Predictor = 1;
  uint16_t FillOrder = 1;
  uint16_t Orientation = 1;
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  uint32_t RowsPerStrip = 0;   // limited to the height
  uint32_t TileWidth = 0;      // 0: strips
  uint32_t TileLength = 0;
  // Strip or tile data, as the directory gives them (one per strip or tile,
  // per plane with planar configuration 2).
  std::vector<uint32_t> Offsets;
  std::vector<uint32_t> ByteCounts;
  std::vector<TLmRGBTriple> ColorMap;
  std::vector<uint16_t> ExtraSamples;
  uint16_t YCbCrSubH = 2;
  uint16_t YCbCrSubV = 2;
  std::array<double, 3> YCbCrCoefficients{0.299, 0.587, 0.114};
  std::array<double, 6> ReferenceBlackWhite{0, 255, 128, 255, 128, 255};
  bool ReferenceBlackWhiteGiven = false;
  std::vector<uint8_t> JpegTables;
  uint32_t JpegInterchangeOffset = 0;   // old-style JPEG (tag 513)
  uint32_t JpegInterchangeLength = 0;   // (tag 514)
  uint32_t JpegProc = 0;
  uint16_t InkSet = 1;
  std::string Software;
  double MinSampleValue = 0;            // SMinSampleValue / SMaxSampleValue of floating-point data
  double MaxSampleValue = 1;
  bool BigEndian = false;

  bool Tiled() const { return TileWidth > 0 && TileLength > 0; }
  // Bytes of one uncompressed row of `width` pixels of the given plane
  // count (SamplesPerPixel with chunky data, 1 per plane otherwise).
  uint64_t RowBytes(uint32_t width, uint32_t samples) const {
    return (uint64_t{width} * samples * BitsPerSample + 7) / 8;
  }
  // Samples of each plane: all with chunky data, one per plane otherwise.
  uint32_t SamplesPerPlane() const { return Planar == 2 ? 1u : SamplesPerPixel; }
  uint32_t Planes() const { return Planar == 2 ? SamplesPerPixel : 1u; }
  // Whether the data are bilevel fax data (1 bit, one sample).
  bool Bilevel() const { return BitsPerSample == 1 && SamplesPerPixel == 1; }
  bool ChromaSubsampled() const {
    return Photometric == ptYCbCr && Compression != 7 && Compression != 6 && (YCbCrSubH > 1 || YCbCrSubV > 1);
  }
};

// Reads the description of the page whose directory is `dir`. False when
// the directory contradicts itself (BitsPerSample values that differ,
// sizes or sample counts we cannot read); `why` says what.
bool ParseTiffImage(const TTiffDirectory& dir, TTiffImage& image, std::string& why);

}  // namespace lumora
