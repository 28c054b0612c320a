// Camera RAW reader: LibRaw identifies the camera, loads the sensor data,
// balances and interpolates the colours; this layer sets the options from
// the parameters, keeps our limits, reports progress, cancels, and applies
// the output curve, the orientation and the colour matching itself
// (raw_library.h holds the LibRaw glue; this header stays free of it).
#pragma once

#include <string>

#include "codecs/raw/raw_params.h"
#include "imageio/codec.h"

namespace lumora {

// The reader (codec shape of imageio/codec.h). Without NativePixelFormat
// the picture is pf24RGB, with it pfRGB48. Failure gives a reason; a file
// whose sensor data end early keeps what was decoded, with the reason set.
void RawRead(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress);

// " (Canon EOS 350D)": the camera name after FileTypeDescription.
std::string DescribeRaw(const TIOParamsVals& params);

// Thumbnail loads take the embedded preview, decoded at the scale the box needs.
void PrepareRawThumbnail(TIOParamsVals& params, const TThumbnailRequest& request);

}  // namespace lumora
