// PSD codec: Photoshop documents. The merged image in every colour mode
// (bitmap, gray, indexed, RGB, CMYK, Lab, duotone, multichannel; 8 and 16
// bits; raw and PackBits), the image resources that matter (resolution,
// IPTC, JPEG thumbnail, ICC profile, transparent index, XMP), and the
// layers, read into a layer list and written from one.
#pragma once

#include "codecs/psd/psd_params.h"
#include "imageio/codec.h"

namespace lumora {

class TLmLayerList;

// The codec shape (imageio/codec.h). A load with PsdLoadLayers and a view
// that shows layers (TIOParamsVals::ViewLayers) puts the file's layers into
// the view's list and their flattened picture into `bitmap`; otherwise the
// merged image is loaded, and a file with a single layer gives it that
// layer's transparency. A save writes the view's layers, when there are
// any, and their flattened picture as the merged image.
void ReadPsd(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress);
void WritePsd(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress);
// Thumbnail loads take the embedded thumbnail for small boxes.
void PreparePsdThumbnail(TIOParamsVals& params, const TThumbnailRequest& request);

// The full reader. With `layers` and `loadLayers` the layers go into the
// list and the merged image is not read (a file without layers gives its
// merged image as a single layer); the answer is then true. Otherwise the
// merged image (or, with PsdGetThumbnail, the embedded thumbnail) goes into
// `bitmap` and the answer is false.
bool PsdRead(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TLmLayerList* layers, bool loadLayers,
             bool paramsOnly, TIOProgress& progress);

// Writes `bitmap` as the merged image and `layers` (may be null) as the
// layers, each converted to the merged image's colour mode and depth.
void PsdWrite(TLmStream& stream, TIOParamsVals& params, TIOProgress& progress, TLmLayerList* layers,
              TLmBitmap& bitmap);

}  // namespace lumora
