#include "codecs/jpeg/jpeg_exif.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "codecs/exif/exif.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "imageio/ioparams.h"
#include "imageio/orientation.h"

namespace lumora {

namespace {

// "Exif", 0, 0 in front of the TIFF structure.
constexpr uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
// A thumbnail whose shape differs more than this from the picture's is not
// the picture's (an edited photo keeps its camera's thumbnail).
constexpr double kMaxAspectDifference = 0.15;

}  // namespace

bool ReadJpegExif(std::span<const uint8_t> tiffData, TIOParamsVals& params, bool readThumbnail) {
  return ReadExifBlock(tiffData, params, readThumbnail);
}

bool TakeExifThumbnail(TIOParamsVals& params, TLmBitmap& bitmap, int boxWidth, int boxHeight) {
  if (!params.ExifThumbnail.HasImage()) return false;
  TLmBitmap& thumbnail = params.ExifThumbnail.Get();
  // The picture as it will stand, fitted into the box (never enlarged).
  double width = params.OriginalWidth, height = params.OriginalHeight;
  if (OrientationSwapsSides(params.ExifOrientation)) std::swap(width, height);
  if (width > 0 && height > 0) {
    const double aspect = width / height;
    const double thumbAspect = static_cast<double>(thumbnail.Width()) / thumbnail.Height();
    if (std::fabs(thumbAspect - aspect) / aspect > kMaxAspectDifference) return false;
    if (boxWidth > 0 && boxHeight > 0) {
      const double scale = std::min({1.0, boxWidth / width, boxHeight / height});
      if (thumbnail.Width() < std::floor(width * scale) || thumbnail.Height() < std::floor(height * scale))
        return false;
    }
  }
  bitmap.Assign(thumbnail);
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  // The thumbnail stands upright; so does the size reported for the picture.
  if (OrientationSwapsSides(params.ExifOrientation)) std::swap(params.OriginalWidth, params.OriginalHeight);
  return true;
}

void ApplyExifOrientation(TIOParamsVals& params, TLmBitmap& bitmap) {
  const int orientation = params.ExifOrientation;
  if (orientation < orTopRight || orientation > orLeftBottom) return;
  ApplyOrientation(bitmap, orientation);
  if (OrientationSwapsSides(orientation)) {
    std::swap(params.OriginalWidth, params.OriginalHeight);
    std::swap(params.DpiX, params.DpiY);
    std::swap(params.DpiXExact, params.DpiYExact);
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  params.ExifOrientation = orTopLeft;
  params.TiffOrientation = orTopLeft;
}

std::vector<uint8_t> BuildJpegExifSegment(const TIOParamsVals& params) {
  std::vector<uint8_t> block = BuildExifBlock(params, kJpegMaxMarkerData - sizeof kExifPrefix);
  if (block.empty()) return {};
  block.insert(block.begin(), std::begin(kExifPrefix), std::end(kExifPrefix));
  return block;
}

}  // namespace lumora
