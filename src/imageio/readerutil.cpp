/*
 * Implements the shared reader checks: each helper turns a size or data check into a failure
 * recorded on the progress object, then answers whether the reader may go on. FailSizeCheck is the
 * common path for results of the checked-size layer: AcceptImageSize and both block readers pass
 * their results through it. DataCanDescribeImage and AcceptImageData fail with their own reasons.
 * The block readers clear `out` first, so a false answer always leaves it empty.
 */
#include "imageio/readerutil.h"

#include <algorithm>

#include "imageio/checked.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

bool FailSizeCheck(TSizeCheck check, const char* what, TIOProgress& progress) {
  if (check == TSizeCheck::Ok) return true;
  // OverLimit becomes an OverLimit failure ("over our limit"); any other non-Ok result counts as
  // invalid data ("impossible").
  const bool over = check == TSizeCheck::OverLimit;
  progress.Fail(over ? TIOFailureKind::OverLimit : TIOFailureKind::InvalidData,
                std::string(what) + (over ? " over our limit" : " impossible"));
  return false;
}

bool AcceptImageSize(int64_t width, int64_t height, uint32_t bitsPerPixel, TIOProgress& progress) {
  return FailSizeCheck(CheckImageDimensions(width, height, bitsPerPixel), "image size", progress);
}

bool DataCanDescribeImage(uint64_t available, uint64_t needed, int64_t width, int64_t height, uint32_t bitsPerPixel,
                          TIOProgress& progress) {
  // With kMinPresentFraction 8, a raster needing 8000 bytes passes once 1000 bytes are left (8000
  // / 8), so a cut-short file still shows its first rows.
  if (available >= needed || available >= needed / kMinPresentFraction) return true;
  // Otherwise a short file passes only when its padded pixel store is at most kSmallImageBytes (16
  // MiB). A row length or store size that cannot be computed gives no value and falls through to
  // the failure.
  const auto row = PaddedRowLength(static_cast<uint64_t>(width), bitsPerPixel);
  const auto store = row ? ImageByteSize(*row, static_cast<uint64_t>(height)) : std::nullopt;
  if (store && *store <= kSmallImageBytes) return true;
  progress.Fail(TIOFailureKind::InvalidData, "image data far shorter than the image");
  return false;
}

bool DataCanDescribeImage(TLmStream& stream, uint64_t needed, int64_t width, int64_t height, uint32_t bitsPerPixel,
                          TIOProgress& progress) {
  // Clamped to 0 before the unsigned cast, so a negative count cannot wrap into a huge one.
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(stream.BytesLeft(), 0));
  return DataCanDescribeImage(left, needed, width, height, bitsPerPixel, progress);
}

bool AcceptImageData(uint64_t pixels, uint64_t rows, int64_t dataBytes, uint64_t maxPixelsPerByte,
                     TIOProgress& progress) {
  if (CheckImageData(pixels, dataBytes, maxPixelsPerByte, rows) == TSizeCheck::Ok) return true;
  progress.Fail(TIOFailureKind::InvalidData, "too little data for the image size");
  return false;
}

bool ReadWholeBlock(TLmStream& stream, uint64_t count, std::vector<uint8_t>& out, TIOProgress& progress) {
  out.clear();
  if (!FailSizeCheck(CheckReadBlock(count, 1, stream.BytesLeft()), "data block", progress)) return false;
  out.resize(static_cast<size_t>(count));
  if (!stream.ReadExact(out.data(), out.size())) {
    out.clear();
    progress.Fail(TIOFailureKind::InvalidData, "data end early");
    return false;
  }
  return true;
}

bool ReadAvailableBlock(TLmStream& stream, uint64_t count, std::vector<uint8_t>& out, TIOProgress& progress) {
  out.clear();
  uint64_t available = std::min<uint64_t>(count, static_cast<uint64_t>(stream.BytesLeft()));
  // `available` is already limited to what the stream holds, so only the block ceiling can fail
  // here.
  if (!FailSizeCheck(CheckReadBlock(available, 1, -1), "data block", progress)) return false;
  out.resize(static_cast<size_t>(available));
  // Read may deliver fewer bytes than asked; shrinking to the count read keeps `out` holding real
  // data only.
  out.resize(stream.Read(out.data(), out.size()));
  return true;
}

}  // namespace lumora
