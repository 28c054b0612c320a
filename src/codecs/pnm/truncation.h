// The rule by which the PNM and WBMP readers tell a truncated file (whose
// rows read so far are shown) from a tiny header claiming a huge image
// (refused before anything is allocated).
#pragma once

#include <algorithm>
#include <cstdint>

#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora::pnm {

// `needed`: the fewest bytes that can hold the whole raster; `bitsPerPixel`:
// of the pixel store. False (aborting set) when the data cannot describe
// the image.
inline bool DataCanDescribeImage(TLmStream& stream, uint64_t needed, int64_t width, int64_t height,
                                 uint32_t bitsPerPixel, TIOProgress& progress) {
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(stream.BytesLeft(), 0));
  return lumora::DataCanDescribeImage(left, needed, width, height, bitsPerPixel, progress);
}

}  // namespace lumora::pnm
