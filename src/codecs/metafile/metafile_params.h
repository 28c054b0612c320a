// Metafile fields of the I/O parameters (data only).
#pragma once

#include <cstdint>

namespace lumora {

// Metafile fields of TIOParamsVals: the size a load renders the picture at.
// A positive value is that many pixels; -1 derives the side from the other
// one keeping the picture's aspect; both -1 (or both not positive) is the
// picture's natural size; 0 beside a positive value renders nothing.
struct TMetafileParams {
  int32_t MetafileWidth = -1;
  int32_t MetafileHeight = -1;
};

}  // namespace lumora
