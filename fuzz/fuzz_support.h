// What the fuzz targets share: the way the viewer reaches a reader, and
// touching what it left. The targets run under the product's own limits:
// the readers' checks of a picture against its data are what keeps a run
// within libFuzzer's memory and time budget, as they keep the viewer.
#pragma once

#include "imageio/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora::fuzz {

// The parameters-only read, then the load from the same start, as the
// viewer does with every file.
inline void ReadThenLoad(TImageIO& io, TLmStream& stream, TFileTypeId type) {
  const int64_t start = stream.Position();
  io.ReadParamsFromStreamAs(stream, type);
  stream.SetPosition(start);
  io.LoadImageFromStreamAs(stream, type);
}

// Writers get back only pictures up to this size: a few bytes can describe
// a picture of millions of pixels that reads at once (a black one), but
// writing it (quantising, compressing) takes long under the sanitizers and
// would stall the runs on such inputs. 64 x 64 still spans several strips,
// blocks and palette choices.
inline constexpr int64_t kMaxPixelsWrittenBack = int64_t{1} << 12;
inline bool SmallEnoughToWrite(const TLmBitmap& bitmap) {
  return !bitmap.IsEmpty() && int64_t{bitmap.Width()} * bitmap.Height() <= kMaxPixelsWrittenBack;
}

// Reads the last byte of every row, so that the sanitizers see rows the
// reader left unallocated or the storage failed to give.
inline void TouchRows(TLmBitmap& bitmap) {
  volatile uint8_t sink = 0;
  for (int y = 0; y < bitmap.Height(); ++y) sink = sink + bitmap.ScanLine(y)[bitmap.RowLen() - 1];
}

}  // namespace lumora::fuzz
