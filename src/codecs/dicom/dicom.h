// DICOM codec (read only): the element parser with its data dictionary,
// and one frame of the pixel data in every transfer syntax a viewer meets
// (native, deflated, RLE, JPEG, lossless JPEG, JPEG 2000), rescaled,
// windowed and stretched to the display range.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/dicom/dicom_params.h"
#include "imageio/codec.h"

namespace lumora {

// Reads the file at the stream's position: every element into
// params.DicomTags, the image fields, and (unless `paramsOnly`, or when
// `bitmap` is null) frame DicomImageIndex into the bitmap. Failure gives a
// reason; rows decoded before a failure stay in the bitmap.
void DicomReadStream(TLmStream& stream, TIOParamsVals& params, TLmBitmap* bitmap, bool paramsOnly,
                     TIOProgress& progress);

// Frames in the file (a parameters-only read with fresh parameters), or 0
// when it cannot be read. The stream's position is kept.
int DicomFrameCount(TLmStream& stream);

// The codec shape (imageio/codec.h).
void ReadDicom(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress);
std::string DescribeDicom(const TIOParamsVals& params);
// Thumbnail loads decode JPEG and JPEG 2000 frames at a reduced size.
void PrepareDicomThumbnail(TIOParamsVals& params, const TThumbnailRequest& request);

// The first element (group, element) of the list, or null.
const TLmDICOMTag* FindDicomTag(const TLmDICOMTags& tags, uint16_t group, uint16_t element);

}  // namespace lumora
