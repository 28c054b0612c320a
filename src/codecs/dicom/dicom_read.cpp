// DicomReadStream: the parse, the image fields into the parameters, the
// frame choice, and the decode into the caller's bitmap (or, when that is
// a system bitmap, into one of ours first).
#include <algorithm>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/dicom_format.h"
#include "imageio/bitmap.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"

namespace lumora {
namespace {

using namespace dicom;

// When only one of bits allocated and bits stored is given, the other
// takes its value; the high bit defaults to the top stored bit.
void CompleteBitFields(TDicomHeader& h) {
  if (h.BitsAllocated <= 0) h.BitsAllocated = h.BitsStored;
  if (h.BitsStored <= 0 || h.BitsStored > h.BitsAllocated) h.BitsStored = h.BitsAllocated;
  if (h.HighBit < h.BitsStored - 1 || h.HighBit >= h.BitsAllocated) h.HighBit = h.BitsStored - 1;
}

void SetImageFields(const TDicomHeader& h, int frames, TIOParamsVals& params) {
  params.DicomTransferSyntax = h.TransferSyntax;
  params.BitsPerSample = h.BitsStored;
  params.SamplesPerPixel = h.SamplesPerPixel;
  params.Width = params.OriginalWidth = h.Columns;
  params.Height = params.OriginalHeight = h.Rows;
  params.ImageCount = frames;
  params.SetDpi(kDefaultDpi, kDefaultDpi);
  params.ColorMap.clear();
}

// Decodes into `target`, or through a bitmap of ours when the target keeps
// its pixels in a system bitmap, which holds only some pixel formats: the
// frame then arrives as pf24RGB (pf1g stays).
void DecodeInto(const TDicomHeader& h, int index, const TReducedDecode& reduced, TLmBitmap& target,
                TIOProgress& progress) {
  if (target.Location() != locSysBitmap) {
    DecodeFrame(h, index, reduced, target, progress);
    return;
  }
  TLmBitmap work;
  work.SetLocation(locMemory);
  DecodeFrame(h, index, reduced, work, progress);
  if (work.IsEmpty()) return;
  if (work.PixelFormat() != pf1g) work.SetPixelFormat(pf24RGB);
  target.Assign(work);
}

}  // namespace

void DicomReadStream(TLmStream& stream, TIOParamsVals& params, TLmBitmap* bitmap, bool paramsOnly,
                     TIOProgress& progress) {
  params.DicomTags.clear();
  params.DicomTransferSyntax.clear();
  // The box a reduced decode aims at, before the file's size replaces it.
  const TReducedDecode reduced{params.DicomReducedDecode, params.Width, params.Height};
  TDicomFile file;
  if (!ParseDicom(stream, file, params, progress)) return;
  TDicomHeader& h = file.Header;
  CompleteBitFields(h);
  const int frames = h.HasPixelData ? AvailableFrames(h) : h.Frames;
  SetImageFields(h, frames, params);
  const int index = std::clamp(params.DicomImageIndex, 0, frames - 1);
  params.SetImageIndex(index);
  if (paramsOnly || bitmap == nullptr) return;
  if (!h.HasPixelData) {
    progress.Fail(TIOFailureKind::InvalidData, "no pixel data");
    return;
  }
  if (h.Columns <= 0 || h.Rows <= 0) {
    progress.Fail(TIOFailureKind::InvalidData, "image size missing");
    return;
  }
  DecodeInto(h, index, reduced, *bitmap, progress);
  if (!bitmap->IsEmpty()) {
    params.Width = bitmap->Width();
    params.Height = bitmap->Height();
  }
}

void ReadDicom(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress) {
  DicomReadStream(stream, params, &bitmap, paramsOnly, progress);
}

int DicomFrameCount(TLmStream& stream) {
  TStreamPositionGuard keep(stream);
  TIOParamsVals params;
  TIOProgress progress;
  DicomReadStream(stream, params, nullptr, true, progress);
  return progress.Aborting() ? 0 : params.ImageCount;
}

std::string DescribeDicom(const TIOParamsVals& params) {
  const std::string_view ts = params.DicomTransferSyntax;
  switch (CodingOf(ts)) {
    case TCoding::Jpeg: return ts.ends_with(".57") || ts.ends_with(".70") ? " JPEG Lossless" : " JPEG";
    case TCoding::JpegLs: return " JPEG-LS";
    case TCoding::Jpeg2000: return " JPEG 2000";
    case TCoding::Rle: return " RLE";
    case TCoding::Video: return " Video";
    case TCoding::Native: break;
  }
  return ts == kDeflatedLittleEndian ? " Deflate" : "";
}

void PrepareDicomThumbnail(TIOParamsVals& params, const TThumbnailRequest&) { params.DicomReducedDecode = true; }

const TLmDICOMTag* FindDicomTag(const TLmDICOMTags& tags, uint16_t group, uint16_t element) {
  const auto found = std::find_if(tags.begin(), tags.end(),
                                  [&](const TLmDICOMTag& t) { return t.Group == group && t.Element == element; });
  return found == tags.end() ? nullptr : &*found;
}

}  // namespace lumora
