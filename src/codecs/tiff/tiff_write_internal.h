// What the TIFF writer and the page operations share.
#pragma once

#include <cstdint>

namespace lumora {

class TLmStream;
class TLmBitmap;
class TIOProgress;
struct TIOParamsVals;

// Writes one page at the stream's position (its data, then its directory,
// whose next-directory field is `nextOffset`), offsets counting from
// `base`. Returns the directory's offset, 0 on failure (reason set).
uint32_t WriteTiffPage(TLmStream& stream, int64_t base, const TLmBitmap& bitmap, TIOParamsVals& params,
                       uint32_t nextOffset, TIOProgress& progress);

// Appends a page to the little-endian TIFF at `base` and links it into the
// chain as page `index` (at or past the end: the last page). Returns the
// pages afterwards, 0 on failure.
int InsertTiffPage(TLmStream& stream, int64_t base, const TLmBitmap& bitmap, TIOParamsVals& params, int index,
                   TIOProgress& progress);

}  // namespace lumora
