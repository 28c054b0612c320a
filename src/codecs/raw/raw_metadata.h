// The camera metadata of RAW files: most of them are TIFF structures (or
// hold one near their start) whose directories carry the EXIF values.
#pragma once

#include <cstdint>

namespace lumora {

class TLmStream;
struct TIOParamsVals;

// Where the embedded TIFF structure starts, relative to the stream's
// position: the first place within the first 128 KiB holding "II" or "MM",
// then 42 (TIFF), 20306 or 21330 (Olympus) in that byte order, then a
// directory offset inside the file. -1 when there is none. The stream's
// position is left undefined.
int64_t FindEmbeddedTiff(TLmStream& stream);

// Reads the EXIF values of the file at the stream's position into the
// parameters (and, with `readThumbnail`, the EXIF thumbnail into
// ExifThumbnail). Missing or unreadable metadata leave them unset.
void ReadRawMetadata(TLmStream& stream, TIOParamsVals& params, bool readThumbnail);

}  // namespace lumora
