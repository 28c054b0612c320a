/*
 * Loads a file through the general image loader with the thumbnail box as the target size, after
 * each built-in format's hook has adjusted the parameters for its fast path. The result is
 * converted to pf24RGB, shrunk into the box with its aspect kept, and optionally flattened over a
 * background colour. Every failure path, thrown exceptions included, frees the bitmap, stores the
 * reason in thumbnail.Failure and answers false.
 */
#include "imageio/thumbnail.h"

#include <algorithm>
#include <exception>

#include "imageio/formats.h"
#include "imageio/imageio.h"
#include "imageio/resample.h"

namespace lumora {

namespace {

// The largest size within the box with the picture's aspect; never larger
// than the picture itself.
void FitInBox(int width, int height, int boxWidth, int boxHeight, int& outWidth, int& outHeight) {
  // Example: 4000x3000 into a 200x200 box gives ratios 0.05 and 0.0667, so scale 0.05 and a
  // 200x150 result. For 100x50, the 1.0 keeps the picture at its own size.
  const double scale = std::min({1.0, static_cast<double>(boxWidth) / width, static_cast<double>(boxHeight) / height});
  // Rounded to the nearest pixel and at least 1. Example: 10000x10 into 100x100 gives scale 0.01
  // and a height of 0.1, which becomes 1.
  outWidth = std::max(1, static_cast<int>(width * scale + 0.5));
  outHeight = std::max(1, static_cast<int>(height * scale + 0.5));
}

}  // namespace

bool LoadThumbnail(const std::filesystem::path& name, const TThumbnailRequest& request, TThumbnail& thumbnail) {
  // The output is reset first, so nothing from an earlier call survives a failure.
  thumbnail.Bitmap.FreeImage();
  thumbnail.Failure = {};
  // A zero or negative box would give a zero or negative scale.
  if (request.Width <= 0 || request.Height <= 0) {
    thumbnail.Failure = {TIOFailureKind::InvalidData, "empty thumbnail box"};
    return false;
  }
  try {
    TImageIO io(thumbnail.Bitmap);
    io.SetCancelFlag(request.Cancel);
    // Scaled decoders aim at Width x Height.
    io.Params.Width = request.Width;
    io.Params.Height = request.Height;
    io.Params.SetAutoOrientation(request.AutoOrientation);
    // Every format's hook runs, whatever the file's type.
    for (const TFormatDescriptor& format : BuiltInFormats())
      if (format.PrepareThumbnail) format.PrepareThumbnail(io.Params, request);
    io.LoadImage(name);
    TLmBitmap& bitmap = thumbnail.Bitmap;
    // An aborted load or an empty bitmap is a failure; the loader's own reason is preferred over
    // "no image".
    if (io.Aborting || bitmap.Width() <= 0 || bitmap.Height() <= 0) {
      thumbnail.Failure = io.LastFailure() ? io.LastFailure() : TIOFailure{TIOFailureKind::InvalidData, "no image"};
      bitmap.FreeImage();
      return false;
    }
    // A scaled decode or a preview may report the stored size; otherwise the decoded bitmap's size
    // is the original one.
    thumbnail.OriginalWidth = io.Params.OriginalWidth > 0 ? io.Params.OriginalWidth : bitmap.Width();
    thumbnail.OriginalHeight = io.Params.OriginalHeight > 0 ? io.Params.OriginalHeight : bitmap.Height();
    // The bitmap is converted before resampling, so both the scaler and the caller get pf24RGB.
    if (bitmap.PixelFormat() != pf24RGB) bitmap.SetPixelFormat(pf24RGB);
    int width = 0, height = 0;
    FitInBox(bitmap.Width(), bitmap.Height(), request.Width, request.Height, width, height);
    // The bitmap is resampled only when its size changes; a false from the scaler is reported as
    // lack of memory.
    if ((width != bitmap.Width() || height != bitmap.Height()) && !ResampleBitmap(bitmap, width, height, true)) {
      thumbnail.Failure = {TIOFailureKind::OverLimit, "no memory to scale the thumbnail"};
      bitmap.FreeImage();
      return false;
    }
    if (request.Background) bitmap.RemoveAlphaChannel(true, *request.Background);
    return true;
  } catch (const std::exception& e) {
    thumbnail.Failure = {TIOFailureKind::IOError, e.what()};
  } catch (...) {
    thumbnail.Failure = {TIOFailureKind::IOError, "the file or stream failed"};
  }
  // Reached only from the catch blocks.
  thumbnail.Bitmap.FreeImage();
  return false;
}

}  // namespace lumora
