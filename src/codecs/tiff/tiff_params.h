// TIFF fields of the I/O parameters (data only, but for the LZW routine
// hooks whose defaults come from the process-wide installation).
#pragma once

#include "codecs/tiff/tiff_lzw.h"

namespace lumora {

// TIFF fields of TIOParamsVals.
struct TTiffParams {
  // Null means the built-in routine.
  TTiffLzwDecoder TiffLzwDecoder = InstalledTiffLzwDecoder();
  TTiffLzwEncoder TiffLzwEncoder = InstalledTiffLzwEncoder();
};

}  // namespace lumora
