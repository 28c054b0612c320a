// TIFF fields of the I/O parameters (data only, but for the LZW routine
// hooks whose defaults come from the process-wide installation).
#pragma once

#include <cstdint>
#include <string>

#include "codecs/tiff/tiff_lzw.h"

namespace lumora {

// TiffCompression values: what the reader found, what the writer writes.
enum TTiffCompression : uint8_t {
  tcpNone = 0,
  tcpCcittHuffman = 1,  // CCITT Modified Huffman (tag 2)
  tcpGroup3 = 2,        // Group 3 fax, one-dimensional
  tcpGroup3_2D = 3,     // Group 3 fax, two-dimensional
  tcpGroup4 = 4,
  tcpLzw = 5,
  tcpOldJpeg = 6,       // old-style JPEG (tag 6)
  tcpJpeg = 7,
  tcpPackBits = 8,
  tcpZip = 9,           // Deflate, tag 32946
  tcpDeflate = 10,      // Deflate, tag 8 (read only; written as 32946)
  tcpOther = 11,        // anything else (read only)
};

// TiffPhotometric values.
enum TTiffPhotometric : uint8_t {
  tphWhiteIsZero = 0,
  tphBlackIsZero = 1,
  tphRGB = 2,
  tphPalette = 3,
  tphMask = 4,
  tphSeparated = 5,  // CMYK
  tphYCbCr = 6,
  tphCIELab = 7,
};

// TiffJpegColorSpace values of the writer.
enum TTiffJpegColorSpace : uint8_t { tjcRGB = 0, tjcGray = 1, tjcYCbCr = 2, tjcCMYK = 3, tjcRGB2 = 4 };

// TIFF fields of TIOParamsVals.
struct TTiffParams {
  uint8_t TiffCompression = tcpNone;
  uint8_t TiffPhotometric = tphRGB;
  int32_t TiffPlanarConfig = 1;
  // Page (directory of the main chain) to read, 0-based; also where the
  // writer inserts a page.
  int32_t TiffImageIndex = 0;
  int32_t TiffImageCount = 0;     // directories of the main chain
  int32_t TiffSubIndex = -1;      // >= 0: read this sub-directory (SubIFDs) of the page instead
  int32_t TiffTileIndex = -1;     // >= 0: read only this tile
  int32_t TiffXPosition = 0;      // XPosition / YPosition in whole inches
  int32_t TiffYPosition = 0;
  std::string TiffDocumentName;
  std::string TiffImageDescription;
  std::string TiffPageName;
  int32_t TiffPageNumber = -1;    // the two values of the PageNumber tag
  int32_t TiffPageCount = -1;
  // Null means the built-in routine.
  TTiffLzwDecoder TiffLzwDecoder = InstalledTiffLzwDecoder();
  TTiffLzwEncoder TiffLzwEncoder = InstalledTiffLzwEncoder();
  // Turn the image upright by its Orientation tag after loading.
  bool TiffAutoOrientation = false;
  int32_t TiffJpegQuality = 80;
  uint8_t TiffJpegColorSpace = tjcYCbCr;
  uint8_t TiffZipLevel = 1;       // 0 fastest, 1 zlib's default, 2 best
  int32_t TiffFillOrder = 1;      // 2: bits of each byte least significant first
  bool TiffLittleEndian = true;   // the file read was "II"
  // Orientation tag as read (1 to 8); 1 once the reader has turned the
  // image upright, so that a save does not turn it again.
  int32_t TiffOrientation = 1;

  void ClearImageInfo() {
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
  }
  void SetImageIndex(int index) { TiffImageIndex = index; }
  void SetAutoOrientation(bool on) { TiffAutoOrientation = on; }
};

}  // namespace lumora
