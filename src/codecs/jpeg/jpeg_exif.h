// Where EXIF plugs into the JPEG codec: the APP1 block read after a load
// (values, orientation, resolution, thumbnail), the thumbnail served in
// place of the image, the image turned upright, and a fresh block for a
// save. The EXIF reading and writing themselves are in codecs/exif.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TLmBitmap;
struct TIOParamsVals;

// Reads the TIFF structure of an EXIF block (the data after "Exif", 0, 0)
// into the parameters: the EXIF values including orientation and
// resolution, ExifPresent, and, with `readThumbnail`, the thumbnail image
// turned upright. False when nothing was read.
bool ReadJpegExif(std::span<const uint8_t> tiffData, TIOParamsVals& params, bool readThumbnail);

// Moves the EXIF thumbnail that ReadJpegExif stored in the parameters into
// `bitmap` when it can stand in for the picture in a box of `boxWidth` x
// `boxHeight`: at least as large as the picture fitted into the box, and
// of the picture's shape. False (nothing moved) otherwise.
bool TakeExifThumbnail(TIOParamsVals& params, TLmBitmap& bitmap, int boxWidth, int boxHeight);

// Turns the decoded image upright by the EXIF orientation value and sets
// the orientation values to 1.
void ApplyExifOrientation(TIOParamsVals& params, TLmBitmap& bitmap);

// The APP1 segment a save writes ("Exif", 0, 0 and a block built from the
// EXIF values and the thumbnail); empty when it cannot fit in a segment.
std::vector<uint8_t> BuildJpegExifSegment(const TIOParamsVals& params);

}  // namespace lumora
