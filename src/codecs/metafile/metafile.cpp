// The portable half of the metafile reader: the file's kind and records,
// the rendered size, the two renderings and the alpha channel. The system
// half (metafile_system.h) loads and plays the records.
#include <algorithm>
#include <vector>

#include "codecs/metafile/metafile.h"
#include "codecs/metafile/metafile_records.h"
#include "codecs/metafile/metafile_system.h"
#include "imageio/bitmap.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"

namespace lumora {

namespace {

// Read little-endian from the first four bytes, this value marks a placeable header, which
// CheckedRecords skips by kPlaceableHeaderSize bytes before checking the WMF records.
constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;

// An EMF opens with a header record of type 1. Anything else is taken as a plain WMF, including
// data shorter than four bytes, and CheckWmfRecords later refuses it if its header is wrong.
TMetafileKind KindOf(std::span<const uint8_t> data) {
  if (data.size() >= 4 && ReadLE32(data.data()) == kPlaceableKey) return TMetafileKind::Placeable;
  if (data.size() >= 4 && ReadLE32(data.data()) == 1) return TMetafileKind::Enhanced;
  return TMetafileKind::Windows;
}

// The data the system is given: the metafile through its end record.
std::optional<std::span<const uint8_t>> CheckedRecords(std::span<const uint8_t> data, TMetafileKind kind,
                                                      TIOProgress& progress) {
  if (kind == TMetafileKind::Enhanced) {
    const std::optional<size_t> length = CheckEmfRecords(data, progress);
    if (!length) return std::nullopt;
    // The span ends just after the end record, or after the last whole record when there is none,
    // so any trailing bytes never reach the system.
    return data.first(*length);
  }
  // The returned span still starts at the placeable header: with a walked length of 100 bytes it
  // is the first skip + 100 bytes of data.
  const size_t skip = kind == TMetafileKind::Placeable ? kPlaceableHeaderSize : 0;
  if (data.size() < skip) {
    progress.Fail(TIOFailureKind::InvalidData, "placeable metafile header cut short");
    return std::nullopt;
  }
  const std::optional<size_t> length = CheckWmfRecords(data.subspan(skip), progress);
  if (!length) return std::nullopt;
  return data.first(skip + *length);
}

// The reported size is the rendered one, so OriginalWidth and OriginalHeight equal Width and
// Height, and the dpi is kDefaultDpi whatever the metafile's own units are.
void SetImageParams(int width, int height, TIOParamsVals& params) {
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  params.Width = params.OriginalWidth = width;
  params.Height = params.OriginalHeight = height;
  params.SetDpi(kDefaultDpi, kDefaultDpi);
  params.ColorMap.clear();
  params.ImageCount = 1;
}

}  // namespace

bool MetafileRenderSize(int naturalWidth, int naturalHeight, int wantedWidth, int wantedHeight, int& width,
                        int& height) {
  // The natural sides must be positive, since the derived-side branches divide by them.
  int64_t w = naturalWidth, h = naturalHeight;
  if (wantedWidth >= 1 && wantedHeight >= 1) {
    w = wantedWidth;
    h = wantedHeight;
  } else if (wantedWidth < 0 && wantedHeight >= 1) {
    h = wantedHeight;
    // With a natural size of 800x600 and wanted sides (-1, 300), the width is 300 * 800 / 600 =
    // 400.
    w = h * naturalWidth / naturalHeight;
  } else if (wantedHeight < 0 && wantedWidth >= 1) {
    w = wantedWidth;
    h = int64_t{naturalHeight} * w / naturalWidth;
  } else if (wantedWidth > 0 || wantedHeight > 0) {
    return false;  // a side of 0 beside a positive one
  }
  // A 16000x4000 result takes the else branch: h = 4000 * 8000 / 16000 = 2000 and w = 8000.
  if (w > MetafileMaxSize || h > MetafileMaxSize) {
    // The longer side becomes the limit; the shorter keeps the aspect (and
    // at least a pixel).
    if (w < h) {
      w = std::max<int64_t>(1, w * MetafileMaxSize / h);
      h = MetafileMaxSize;
    } else {
      h = std::max<int64_t>(1, h * MetafileMaxSize / w);
      w = MetafileMaxSize;
    }
  }
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  // A derived side can still round to 0. For example, a natural size of 1000x1 with wanted sides
  // (100, -1) gives h = 1 * 100 / 1000 = 0, so the call answers false.
  return w >= 1 && h >= 1;
}

void ImportMetafileStream(TLmStream& stream, const TMetafileRequest& request, TLmBitmap& bitmap,
                          TIOParamsVals& params, bool paramsOnly, TIOProgress& progress) {
  std::vector<uint8_t> data;
  // Reads every remaining byte, with a negative BytesLeft treated as 0.
  if (!ReadWholeBlock(stream, static_cast<uint64_t>(std::max<int64_t>(stream.BytesLeft(), 0)), data, progress))
    return;
  const TMetafileKind kind = KindOf(data);
  // The system is given only the span that passed the record checks, never the whole buffer.
  const std::optional<std::span<const uint8_t>> records = CheckedRecords(data, kind, progress);
  if (!records) return;
  const std::unique_ptr<TSystemMetafile> metafile = LoadSystemMetafile(*records, kind, progress);
  if (!metafile) return;
  // Checked here because MetafileRenderSize divides by both natural sides.
  if (metafile->NaturalWidth() <= 0 || metafile->NaturalHeight() <= 0) {
    progress.Fail(TIOFailureKind::InvalidData, "empty metafile");
    return;
  }
  int width = 0, height = 0;
  if (!MetafileRenderSize(metafile->NaturalWidth(), metafile->NaturalHeight(), request.Width, request.Height, width,
                          height)) {
    progress.Fail(TIOFailureKind::InvalidData, "rendered size of 0");
    return;
  }
  SetImageParams(width, height, params);
  // Even with paramsOnly the records are checked and loaded, so a damaged file still fails.
  if (paramsOnly) return;
  progress.ReportPercent(10);

  // The 24-bit size limit is applied before the bitmap is allocated.
  if (!AcceptImageSize(width, height, 24, progress)) return;
  if (!bitmap.Allocate(width, height, pf24RGB)) {
    progress.Fail(TIOFailureKind::OverLimit, "no memory for the rendered metafile");
    return;
  }
  // Any alpha the bitmap already holds is dropped here; only the transparency pass fills one
  // again.
  bitmap.RemoveAlphaChannel();
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // Each row arrives as width*3 bytes of blue, green, red triples, the order the alpha pass reads,
  // and is copied as it stands.
  auto copyRow = [&](int y, const uint8_t* bgr) { std::copy_n(bgr, rowBytes, bitmap.ScanLine(y)); };
  if (!metafile->Render(width, height, request.Background, copyRow, progress)) return;
  // When transparency is on, each of the two renderings accounts for half of the progress.
  progress.ReportPercent(request.Transparency ? 50 : 100);
  if (!request.Transparency) return;

  // What the picture paints covers the key colour; what still shows it
  // was never painted.
  TLmBitmap& alpha = bitmap.AlphaChannel();
  const TLmRGBTriple key = TLmRGBTriple::FromColor(kMetafileKeyColor);
  auto alphaRow = [&](int y, const uint8_t* bgr) {
    uint8_t* out = alpha.ScanLine(y);
    // A pixel is transparent only when all three bytes equal the key, so anything the picture
    // paints in exactly the key colour also becomes transparent.
    for (int x = 0; x < width; ++x, bgr += 3) out[x] = bgr[0] == key.b && bgr[1] == key.g && bgr[2] == key.r ? 0 : 255;
  };
  // The colour pixels come from the first rendering; this pass only fills the alpha channel.
  if (!metafile->Render(width, height, kMetafileKeyColor, alphaRow, progress)) return;
  progress.ReportPercent(100);
}

void ImportMetafile(const std::filesystem::path& name, const TMetafileRequest& request, TLmBitmap& bitmap,
                    TIOParamsVals& params, TIOProgress& progress) {
  TLmWideFileStream file(name, TFileOpenMode::ReadDenyWrite);
  // A file import always renders; it never stops after the parameters.
  ImportMetafileStream(file, request, bitmap, params, false, progress);
}

void ReadMetafile(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly,
                  TIOProgress& progress) {
  // The codec path always renders with transparency, over the I/O object's LoadBackground.
  const TMetafileRequest request{.Width = params.MetafileWidth,
                                 .Height = params.MetafileHeight,
                                 .Transparency = true,
                                 .Background = params.LoadBackground};
  ImportMetafileStream(stream, request, bitmap, params, paramsOnly, progress);
}

void PrepareMetafileThumbnail(TIOParamsVals& params, const TThumbnailRequest& request) {
  params.MetafileWidth = request.Width;
  // The height follows the picture's aspect from the box width, and the box height is not used.
  params.MetafileHeight = -1;
}

}  // namespace lumora
