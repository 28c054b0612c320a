// What the parts of the TIFF reader share: one page being read, its strip
// or tile geometry, and the JPEG paths (tiff_read_jpeg.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/tiff/tiff_image.h"
#include "imageio/bitmap.h"

namespace lumora {

class TLmStream;
class TTiffDirectory;
class TIOProgress;
struct TIOParamsVals;

// Strips are blocks one image wide; tiles are blocks of the tile size.
struct TTiffBlockGeometry {
  uint32_t Width = 0, Height = 0;    // of one block
  uint32_t Across = 1, Down = 1;     // blocks per plane
  uint32_t PerPlane() const { return Across * Down; }
};
TTiffBlockGeometry BlockGeometry(const TTiffImage& image);

struct TTiffPage {
  TLmStream& Stream;
  int64_t Base;                 // offsets count from here
  const TTiffDirectory& Directory;
  const TTiffImage& Image;
  TLmBitmap& Bitmap;            // allocated in its final format
  TIOProgress& Progress;
  bool NativePixelFormat;
};

// Bytes of block `index` (offset and count from the directory, cut to the
// stream; a missing or zero count reads to the end of the stream, at least
// `minBytes`). Empty when the block lies outside the stream.
bool ReadTiffBlock(const TTiffPage& page, size_t index, uint64_t minBytes, std::vector<uint8_t>& data);

// Compression 7: every strip or tile is a JPEG stream (with the page's
// JPEGTables as tables) decoded by the JPEG codec.
void ReadTiffJpegBlocks(const TTiffPage& page);
// Compression 6: old-style JPEG, whole (JPEGInterchangeFormat) or rebuilt
// per strip or tile from the table tags.
void ReadTiffOldJpeg(const TTiffPage& page);

}  // namespace lumora
