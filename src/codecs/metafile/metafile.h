// Windows metafiles (WMF, placeable or not) and enhanced metafiles (EMF),
// read only. The system's metafile objects (GDI) play the records into a
// 24-bit bitmap; a second rendering over a key colour gives the alpha
// channel, so that what the picture does not paint is transparent. Where
// the system has no metafile objects the reader answers "unsupported on
// this platform".
#pragma once

#include <cstdint>
#include <filesystem>

#include "codecs/metafile/metafile_params.h"
#include "imageio/codec.h"
#include "imageio/color.h"

namespace lumora {

// Longest side of a rendered metafile, in pixels: larger pictures are
// scaled down to it, keeping their aspect.
inline constexpr int MetafileMaxSize = 8000;

// Painted by the transparency pass where the picture leaves the bitmap
// alone: red 3, green 2, blue 1, a colour no drawing program offers.
inline constexpr TLmColor kMetafileKeyColor = 0x030201;

// How a metafile is rendered: the wanted size (see TMetafileParams), the
// transparency pass, and the colour under the picture.
struct TMetafileRequest {
  int Width = -1;
  int Height = -1;
  bool Transparency = true;
  TLmColor Background = 0;
};

// The size a picture of the natural size renders at for the wanted size,
// within MetafileMaxSize; false when it renders nothing (a wanted side of 0).
bool MetafileRenderSize(int naturalWidth, int naturalHeight, int wantedWidth, int wantedHeight, int& width,
                        int& height);

// Loads the metafile at the stream's position (WMF or EMF, told by its
// header) and renders it into `bitmap` (pf24RGB; with transparency an
// alpha channel). With `paramsOnly` the picture is loaded and measured but
// not rendered. Sets Width, Height, OriginalWidth, OriginalHeight (the
// rendered size), 8 bits, 3 samples, 300 dpi, no colour map.
void ImportMetafileStream(TLmStream& stream, const TMetafileRequest& request, TLmBitmap& bitmap,
                          TIOParamsVals& params, bool paramsOnly, TIOProgress& progress);
void ImportMetafile(const std::filesystem::path& name, const TMetafileRequest& request, TLmBitmap& bitmap,
                    TIOParamsVals& params, TIOProgress& progress);

// The codec shape (imageio/codec.h) for the WMF and EMF rows: the size the
// parameters ask for, transparency on, over the I/O object's background.
void ReadMetafile(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                  TIOProgress& progress);

// Thumbnails render straight at the width of their box.
void PrepareMetafileThumbnail(TIOParamsVals& params, const TThumbnailRequest& request);

}  // namespace lumora
