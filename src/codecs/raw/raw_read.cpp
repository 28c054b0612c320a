// Camera RAW reader: identification, the embedded preview, development
// through LibRaw and our output stage.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <string>

#include "codecs/jpeg/jpeg.h"
#include "codecs/raw/raw.h"
#include "codecs/raw/raw_library.h"
#include "codecs/raw/raw_metadata.h"
#include "codecs/raw/raw_output.h"
#include "imageio/bitmap.h"
#include "imageio/ioparams.h"
#include "imageio/orientation.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"

namespace lumora {

namespace {

// Brightness factor of the output curve when the colours are matched to
// the preview afterwards: a darker start keeps the highlights apart for
// the matching to spread.
constexpr double kAutoAdjustBrightness = 0.5;
// Fujifilm's sensors keep more of their range for highlights: only half as
// many pixels may lie above the white point.
constexpr double kFujiAboveWhiteShare = 0.005;
constexpr double kAboveWhiteShare = 0.01;

bool IsColorFilterSensor(const libraw_data_t& data) { return data.idata.filters != 0; }

// LibRaw's orientation bits (4 transpose, 2 upside down, 1 mirrored) as the
// EXIF orientation value that turns the same way.
int OrientationOfFlip(int flip) {
  static constexpr int kOrientations[8] = {orTopLeft,  orTopRight,    orBottomLeft,  orBottomRight,
                                           orLeftTop,  orLeftBottom,  orRightTop,    orRightBottom};
  return kOrientations[flip & 7];
}

// What the reader delivers stands upright: the orientation tags say so,
// so that a save does not turn it again.
void MarkUpright(TIOParamsVals& params) {
  if (params.ExifOrientation > 0) params.ExifOrientation = orTopLeft;
  params.TiffOrientation = orTopLeft;
}

// Make, model and model extension, each once, joined by single spaces.
std::string CameraName(const libraw_data_t& data) {
  std::string name;
  for (const char* part : {data.idata.make, data.idata.model, data.color.model2}) {
    std::string text(part, strnlen(part, 64));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) continue;
    if (!name.empty()) name += ' ';
    name += text;
  }
  return name;
}

// The size a development gives, as LibRaw computes it (half size, pixel
// aspect, Fujifilm's turned sensors, orientation), less the border that
// interpolation leaves out.
void DevelopedSize(const libraw_data_t& data, bool halfSize, int& width, int& height) {
  const libraw_image_sizes_t& s = data.sizes;
  const int shrink = halfSize && IsColorFilterSensor(data) ? 1 : 0;
  double w = (s.width + shrink) >> shrink, h = (s.height + shrink) >> shrink;
  if (s.pixel_aspect < 0.995) h = std::floor(h / s.pixel_aspect + 0.5);
  if (s.pixel_aspect > 1.005) w = std::floor(w * s.pixel_aspect + 0.5);
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  if (s.flip & 4) std::swap(width, height);
  if (IsColorFilterSensor(data) && !shrink) {
    width -= 2;
    height -= 2;
  }
}

void SetImageParams(const libraw_data_t& data, TIOParamsVals& params) {
  params.RawCameraName = CameraName(data);
  params.ImageCount = 1;
  params.ColorMap.clear();
  params.SetDpi(kDefaultDpi, kDefaultDpi);
  params.BitsPerSample = params.NativePixelFormat ? 16 : 8;
  params.SamplesPerPixel = 3;
  DevelopedSize(data, false, params.OriginalWidth, params.OriginalHeight);
  DevelopedSize(data, params.RawHalfSize, params.Width, params.Height);
}

// How the embedded JPEG preview is decoded: at the JPEG settings of the
// load (a thumbnail load asks for the smallest scale that fills its box).
struct TPreviewScale {
  uint8_t JpegScale = kJpegScaleFull;
  uint8_t JpegDctMethod = kJpegDctAccurate;
  int Width = 0, Height = 0;  // the box of an automatic scale
};

bool DecodeJpegPreview(TLmStream& stream, const TPreviewScale& scale, TLmBitmap& preview) {
  TIOParamsVals params;
  params.JpegScale = scale.JpegScale;
  params.JpegDctMethod = scale.JpegDctMethod;
  params.Width = scale.Width;
  params.Height = scale.Height;
  TIOProgress quiet;
  TJpegReadOptions options;
  options.ReadIcc = false;
  options.ReadMetadata = false;
  JpegReadStream(stream, preview, params, options, quiet);
  if (!quiet.Aborting() && preview.PixelFormat() != pf24RGB) preview.SetPixelFormat(pf24RGB);
  return !quiet.Aborting() && !preview.IsEmpty();
}

// LibRaw's bitmap previews: 8-bit gray or RGB, rows without padding.
bool CopyBitmapPreview(const libraw_thumbnail_t& thumbnail, TLmBitmap& preview) {
  const int width = thumbnail.twidth, height = thumbnail.theight, colors = thumbnail.tcolors;
  if ((colors != 1 && colors != 3) || width <= 0 || height <= 0) return false;
  if (static_cast<uint64_t>(thumbnail.tlength) < static_cast<uint64_t>(width) * height * colors) return false;
  TIOProgress quiet;
  if (!AcceptImageSize(width, height, 24, quiet) || !preview.Allocate(width, height, pf24RGB)) return false;
  const auto* source = reinterpret_cast<const uint8_t*>(thumbnail.thumb);
  for (int y = 0; y < height; ++y) {
    uint8_t* out = preview.ScanLine(y);
    const uint8_t* in = source + static_cast<size_t>(y) * width * colors;
    for (int x = 0; x < width; ++x, in += colors, out += 3) {
      out[0] = in[colors - 1];
      out[1] = in[colors / 2];
      out[2] = in[0];
    }
  }
  return true;
}

// A JPEG preview stored whole is decoded where it lies in the file. LibRaw
// would copy it into a block of its own first: megabytes a thumbnail, and
// with several thumbnail loads at once in one process those fresh blocks
// slowed each other down.
bool DecodePreviewInPlace(TLmStream& stream, const TRawDecoder& raw, const TPreviewScale& scale,
                          TLmBitmap& preview) {
  const std::optional<TRawDecoder::TPlace> place = raw.JpegPreviewPlace();
  if (!place) return false;
  TLmSubStream jpeg(stream, place->Position, place->Length);
  uint8_t start[2] = {};
  // LibRaw mends the start-of-image marker of such previews; one that
  // needs mending goes its way.
  if (!jpeg.ReadExact(start, sizeof start) || start[0] != 0xFF || start[1] != 0xD8) return false;
  jpeg.SetPosition(0);
  return DecodeJpegPreview(jpeg, scale, preview);
}

bool DecodeUnpackedPreview(TRawDecoder& raw, const TPreviewScale& scale, TLmBitmap& preview) {
  const libraw_thumbnail_t* thumbnail = raw.Thumbnail();
  if (!thumbnail) return false;
  if (thumbnail->tformat == LIBRAW_THUMBNAIL_JPEG) {
    TLmByteViewStream jpeg({reinterpret_cast<const uint8_t*>(thumbnail->thumb), thumbnail->tlength});
    return DecodeJpegPreview(jpeg, scale, preview);
  }
  return thumbnail->tformat == LIBRAW_THUMBNAIL_BITMAP && CopyBitmapPreview(*thumbnail, preview);
}

// The embedded preview as a pf24RGB picture, turned like the developed
// picture would be; false when the file has none that we can show.
bool DecodePreview(TLmStream& stream, TRawDecoder& raw, const TPreviewScale& scale, TLmBitmap& preview) {
  bool ok = false;
  try {
    ok = DecodePreviewInPlace(stream, raw, scale, preview) || DecodeUnpackedPreview(raw, scale, preview);
    if (ok) ApplyOrientation(preview, OrientationOfFlip(raw.Data().sizes.flip));
  } catch (const ELmIOError&) {
    ok = false;  // no memory for the preview: the sensor data may still do
  }
  if (!ok) preview.FreeImage();
  return ok;
}

bool Develop(TRawDecoder& raw, const TIOParamsVals& params, double brightness, TLmBitmap& bitmap,
             TIOProgress& progress) {
  const TRawDevelopOptions options{.HalfSize = params.RawHalfSize,
                                   .FourColorRgb = params.RawFourColorRGB,
                                   .AutoWb = params.RawAutoWB,
                                   .CameraWb = params.RawCameraWB,
                                   .RedScale = params.RawRedScale,
                                   .BlueScale = params.RawBlueScale};
  TRawLinearImage linear;
  if (!raw.Develop(options, linear)) return false;
  const libraw_data_t& data = raw.Data();
  TDevelopedPicture picture{.Pixels = linear.Pixels,
                            .Width = linear.Width,
                            .Height = linear.Height,
                            .Flip = linear.Flip,
                            .Border = IsColorFilterSensor(data) && !params.RawHalfSize ? 1 : 0};
  const TOutputCurve curve{
      .Gamma = params.RawGamma,
      .Brightness = brightness,
      .AboveWhiteShare = std::strcmp(data.idata.make, "FUJIFILM") == 0 ? kFujiAboveWhiteShare : kAboveWhiteShare,
      .Words = params.NativePixelFormat};
  return WriteThroughCurve(picture, curve, bitmap, progress, 85, 90);
}

}  // namespace

void RawRead(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress) {
  // The load's JPEG settings and box, before the reader sets its sizes.
  const TPreviewScale previewScale{.JpegScale = params.JpegScale,
                                   .JpegDctMethod = params.JpegDctMethod,
                                   .Width = params.Width,
                                   .Height = params.Height};
  {
    TStreamPositionGuard keep(stream);
    // The preview stands in for the EXIF thumbnail when it is asked for.
    ReadRawMetadata(stream, params, !params.RawGetExifThumbnail);
  }
  TRawDecoder raw(stream, progress);
  if (!raw.Identify()) return;
  SetImageParams(raw.Data(), params);
  progress.ReportPercent(5);
  if (paramsOnly) return;

  if (params.RawGetExifThumbnail && DecodePreview(stream, raw, previewScale, bitmap)) {
    MarkUpright(params);
    progress.ReportPercent(100);
    return;
  }
  if (progress.Aborting()) return;

  // The colours are matched to the preview at any scale: the smallest will do.
  TLmBitmap preview;
  const bool matchColors =
      params.RawAutoAdjustColors &&
      DecodePreview(stream, raw, {.JpegScale = kJpegScaleEighth, .JpegDctMethod = kJpegDctFast}, preview);
  if (!Develop(raw, params, matchColors ? kAutoAdjustBrightness : params.RawBrightness, bitmap, progress)) return;
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  MarkUpright(params);
  progress.ReportPercent(90);
  if (matchColors) MatchColorsTo(bitmap, preview);
  progress.ReportPercent(100);
}

std::string DescribeRaw(const TIOParamsVals& params) {
  return params.RawCameraName.empty() ? std::string() : " (" + params.RawCameraName + ")";
}

void PrepareRawThumbnail(TIOParamsVals& params, const TThumbnailRequest& request) {
  // The embedded preview is a JPEG: decoded as a JPEG thumbnail is, scaled
  // down by the decoder to the box (a full-size preview decoded whole cost
  // more than the rest of the RAW file's thumbnail).
  PrepareJpegThumbnail(params, request);
  params.RawGetExifThumbnail = request.AllowEmbedded;
  // Without a preview the sensor data are developed; half size is plenty
  // for a thumbnail and four times quicker.
  params.RawHalfSize = true;
}

}  // namespace lumora
