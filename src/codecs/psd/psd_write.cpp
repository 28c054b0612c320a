// PSD writer: the header, the colour-mode data, the image resources, the
// layer section (psd_layers_write.cpp) and the merged image, PackBits-coded
// with its table of row byte counts written after the rows.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd.h"
#include "codecs/psd/psd_sections.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/layers.h"
#include "imageio/packbits.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace psd {

// Produces one plane row in the file's big-endian layout. A channel number at or past the colour
// channels selects the alpha plane, taken from `alpha`, or 255 when it is null. 16-bit alpha is
// scaled by 257, so 255 becomes 65535. Formats without a case leave the plane untouched.
void SplitRow(TLmPixelFormat source, const TPixelLayout& layout, const uint8_t* row, const uint8_t* alpha, int width,
              int channel, uint8_t* plane) {
  const bool sixteen = layout.Depth == 16;
  if (channel >= layout.ColorChannels) {
    for (int x = 0; x < width; ++x) {
      const uint8_t a = alpha ? alpha[x] : 255;
      if (sixteen)
        WriteBE16(plane + 2 * x, static_cast<uint16_t>(a * 257));
      else
        plane[x] = a;
    }
    return;
  }
  switch (source) {
    // The whole packed row, its padding bits included, is inverted byte by byte.
    case pf1g:
      // A set bit is white here and black in the file.
      for (size_t i = 0; i < layout.RowBytes(width); ++i) plane[i] = static_cast<uint8_t>(~row[i]);
      break;
    case pf8g:
    case pf8p: std::memcpy(plane, row, static_cast<size_t>(width)); break;
    case pf16g:
      // Source samples are little-endian and are swapped to big-endian.
      for (int x = 0; x < width; ++x) WriteBE16(plane + 2 * x, ReadLE16(row + 2 * x));
      break;
    case pf24RGB:
    case pf32RGB: {
      const int step = source == pf24RGB ? 3 : 4;
      // The source stores blue first, so channel 0 (red) comes from byte 2 of each pixel and
      // channel 2 from byte 0; pf32RGB only adds a fourth byte to step over.
      for (int x = 0; x < width; ++x) plane[x] = row[step * x + 2 - channel];
      break;
    }
    case pfRGB48:
      // 48-bit pixels hold red, green and blue in that order, two little-endian bytes each.
      for (int x = 0; x < width; ++x) WriteBE16(plane + 2 * x, ReadLE16(row + 6 * x + 2 * channel));
      break;
    case pfCMYK:
      for (int x = 0; x < width; ++x) plane[x] = row[4 * x + channel];
      break;
    case pfCIELab:
      // L is copied, while a and b gain 128: a signed -10 (byte 246) becomes 118 once the sum is
      // cut to 8 bits.
      for (int x = 0; x < width; ++x)
        plane[x] = static_cast<uint8_t>(channel == 0 ? row[3 * x] : row[3 * x + channel] + 128);
      break;
    default:
      break;
  }
}

// A short write is reported as an I/O failure on the shared progress, so callers only test the
// result.
bool TBigEndianWriter::Put(const void* data, size_t count) {
  if (stream_.WriteExact(data, count)) return true;
  progress_.Fail(TIOFailureKind::IOError, "cannot write the file");
  return false;
}

bool TBigEndianWriter::PutBE16(uint16_t v) {
  uint8_t b[2];
  WriteBE16(b, v);
  return Put(b, 2);
}

bool TBigEndianWriter::PutBE32(uint32_t v) {
  uint8_t b[4];
  WriteBE32(b, v);
  return Put(b, 4);
}

// Returns to the position it found even when the write fails, so later writes continue at the end.
bool TBigEndianWriter::PatchBE32(int64_t at, uint32_t value) {
  const int64_t end = stream_.Position();
  stream_.SetPosition(at);
  const bool ok = PutBE32(value);
  stream_.SetPosition(end);
  return ok;
}

// `counts` must hold 2 * height bytes. Each row is packed on its own and written at once. Its
// coded length is cast to 16 bits, which RowsFitPackBits lets the caller check beforehand. A short
// write or a cancellation returns false without reporting a failure, leaving that to the caller.
bool WritePackedRows(TLmStream& stream, int height, size_t rowBytes,
                     const std::function<void(int y, uint8_t* plane)>& getRow, uint8_t* counts, TIOProgress& progress) {
  std::vector<uint8_t> plane(rowBytes), packed;
  for (int y = 0; y < height; ++y) {
    getRow(y, plane.data());
    packed.clear();
    PackBits(plane, packed);
    if (!stream.WriteExact(packed.data(), packed.size())) return false;
    WriteBE16(counts + 2 * static_cast<size_t>(y), static_cast<uint16_t>(packed.size()));
    if (progress.Aborting()) return false;
  }
  return true;
}

}  // namespace psd

namespace {

using namespace psd;

// The colour mode and depth a pixel format is stored in; Format pfNone
// for formats a Photoshop file cannot hold.
TPixelLayout LayoutOfBitmap(TLmPixelFormat format) {
  // pf24RGB and pf32RGB map to the same 8-bit RGB layout, and the fourth byte of pf32RGB is not
  // stored.
  switch (format) {
    case pf1g: return LayoutFor(cmBitmap, 1);
    case pf8p: return LayoutFor(cmIndexed, 8);
    case pf8g: return LayoutFor(cmGrayscale, 8);
    case pf16g: return LayoutFor(cmGrayscale, 16);
    case pf24RGB:
    case pf32RGB: return LayoutFor(cmRGB, 8);
    case pfRGB48: return LayoutFor(cmRGB, 16);
    case pfCMYK: return LayoutFor(cmCMYK, 8);
    case pfCIELab: return LayoutFor(cmLab, 8);
    default: return {};
  }
}

// Photoshop keeps no layers in bitmap and indexed pictures.
bool ModeHasLayers(const TPixelLayout& layout) { return layout.Mode != cmBitmap && layout.Mode != cmIndexed; }

// Writes one bitmap as a PSD, section by section. Write must run first: it sets layout_, alpha_
// and transparentIndex_, which the header, the resources and every row depend on. out_ writes to
// the same stream as stream_.
class TPsdWriter {
 public:
  TPsdWriter(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress), out_(stream, progress) {}

  void Write(TLmLayerList* layers);

 private:
  bool WriteHeader();
  bool WriteColorModeData();
  void ChooseTransparentIndex();
  bool WriteMergedImage();
  void GetRow(int channel, int y, uint8_t* plane);

  TLmStream& stream_;
  TLmBitmap& bitmap_;
  TIOParamsVals& params_;
  TIOProgress& progress_;
  TBigEndianWriter out_;
  TPixelLayout layout_;
  bool alpha_ = false;
  int transparentIndex_ = -1;
};

void TPsdWriter::Write(TLmLayerList* layers) {
  layout_ = LayoutOfBitmap(bitmap_.PixelFormat());
  if (bitmap_.IsEmpty() || layout_.Format == pfNone) {
    progress_.Fail(TIOFailureKind::Unsupported, "pixel format cannot be stored in a Photoshop file");
    return;
  }
  // Bitmap mode never gets an alpha channel, and an alpha channel that is fully opaque is left
  // out.
  alpha_ = layout_.Format != pf1g && bitmap_.HasAlphaChannel() && !bitmap_.AlphaIsOpaque();
  // Indexed pictures carry transparency as a palette entry instead of a channel. When every entry
  // is in use, no index is chosen and the transparency is dropped.
  if (layout_.Format == pf8p) {
    ChooseTransparentIndex();
    alpha_ = false;
  }
  progress_.ReportPercent(0);
  if (!WriteHeader() || !WriteColorModeData()) return;
  const std::vector<uint8_t> resources = BuildResources(params_, transparentIndex_);
  // The resource section is its 4-byte length followed by its blocks.
  if (!out_.PutBE32(static_cast<uint32_t>(resources.size())) || !out_.Put(resources.data(), resources.size())) return;
  // Layers are written only for modes that can hold them; otherwise a zero length marks an empty
  // layer section.
  if (layers && !layers->IsEmpty() && ModeHasLayers(layout_)) {
    WriteLayerSection(stream_, *layers, layout_, alpha_, progress_);
    if (progress_.Aborting()) return;
  } else if (!out_.PutBE32(0)) {
    return;
  }
  // Its result is not needed, since every failure it meets is already on progress_.
  WriteMergedImage();
}

bool TPsdWriter::WriteHeader() {
  // Bytes 6 to 11 stay zero. The channel count at offset 12 includes alpha, so RGB with alpha
  // records 4, and the height comes before the width.
  uint8_t h[kHeaderSize] = {};
  std::memcpy(h, kSignature, 4);
  WriteBE16(h + 4, kVersion);
  WriteBE16(h + 12, static_cast<uint16_t>(layout_.ColorChannels + (alpha_ ? 1 : 0)));
  WriteBE32(h + 14, static_cast<uint32_t>(bitmap_.Height()));
  WriteBE32(h + 18, static_cast<uint32_t>(bitmap_.Width()));
  WriteBE16(h + 22, static_cast<uint16_t>(layout_.Depth));
  WriteBE16(h + 24, layout_.Mode);
  return out_.Put(h, sizeof h);
}

bool TPsdWriter::WriteColorModeData() {
  // Modes other than indexed store an empty colour-mode section.
  if (layout_.Format != pf8p) return out_.PutBE32(0);
  uint8_t palette[kPaletteSize] = {};
  // The palette is planar: all red values, then all green values from 256, then blue from 512.
  // Entries beyond the bitmap's palette stay zero.
  for (int i = 0; i < std::min(256, bitmap_.PaletteLength()); ++i) {
    const TLmRGBTriple c = bitmap_.Palette()[i];
    palette[i] = c.r;
    palette[256 + i] = c.g;
    palette[512 + i] = c.b;
  }
  return out_.PutBE32(kPaletteSize) && out_.Put(palette, sizeof palette);
}

// An indexed picture keeps its transparency as one palette entry: one that
// no opaque pixel uses, so that no colour of the picture disappears.
void TPsdWriter::ChooseTransparentIndex() {
  // Only pixels with alpha of 128 or more count as using their entry, matching the cut GetRow
  // applies. The highest unused entry wins, so a picture using entries 0 to 199 gets 255.
  if (!bitmap_.HasAlphaChannel() || bitmap_.AlphaIsOpaque()) return;
  bool used[256] = {};
  TLmBitmap& alpha = bitmap_.AlphaChannel();
  for (int y = 0; y < bitmap_.Height(); ++y) {
    const uint8_t* row = bitmap_.ScanLine(y);
    const uint8_t* a = alpha.ScanLine(y);
    for (int x = 0; x < bitmap_.Width(); ++x)
      if (a[x] >= 128) used[row[x]] = true;
  }
  for (int i = 255; i >= 0; --i) {
    if (!used[i]) {
      transparentIndex_ = i;
      return;
    }
  }
}

void TPsdWriter::GetRow(int channel, int y, uint8_t* plane) {
  const int width = bitmap_.Width();
  // For an indexed picture with a chosen entry, the alpha is read even for the colour plane, so
  // that pixels with alpha below 128 can be given that entry.
  const bool needsAlpha = channel >= layout_.ColorChannels || transparentIndex_ >= 0;
  const uint8_t* alpha = needsAlpha && bitmap_.HasAlphaChannel() ? bitmap_.AlphaChannel().ScanLine(y) : nullptr;
  SplitRow(bitmap_.PixelFormat(), layout_, bitmap_.ScanLine(y), alpha, width, channel, plane);
  if (transparentIndex_ >= 0 && alpha)
    for (int x = 0; x < width; ++x)
      if (alpha[x] < 128) plane[x] = static_cast<uint8_t>(transparentIndex_);
}

bool TPsdWriter::WriteMergedImage() {
  // Pixel access stays in read mode for the whole write.
  TLmAccessScope readOnly(bitmap_, accRead);
  const int width = bitmap_.Width(), height = bitmap_.Height();
  const int channels = layout_.ColorChannels + (alpha_ ? 1 : 0);
  const size_t rowBytes = layout_.RowBytes(width);
  // Progress counts one unit per row per plane: 4 planes of 100 rows make 400, counted in `done`
  // across all planes.
  progress_.SetTotalUnits(int64_t{channels} * height);
  int64_t done = 0;
  // row(c) makes the row source for plane c, and every plane shares one counter, so progress runs
  // on from plane to plane.
  auto row = [&](int channel) {
    return [this, channel, &done](int y, uint8_t* plane) {
      GetRow(channel, y, plane);
      progress_.ReportIfChanged(++done);
    };
  };

  // Rows too long for a 16-bit byte count (wider than Photoshop's own
  // limit) are stored raw.
  if (!RowsFitPackBits(rowBytes)) {
    // The planes follow one another, all rows of a plane before the next, under a single
    // compression word and with no count table.
    if (!out_.PutBE16(kRaw)) return false;
    std::vector<uint8_t> plane(rowBytes);
    for (int c = 0; c < channels; ++c) {
      for (int y = 0; y < height; ++y) {
        row(c)(y, plane.data());
        if (!out_.Put(plane.data(), plane.size()) || progress_.Aborting()) return false;
      }
    }
    return true;
  }
  if (!out_.PutBE16(kRle)) return false;
  // The count table, 2 bytes per row per plane, sits before the rows but is only known after them.
  // It is written as zeros here, filled while packing and rewritten at tableAt. Three planes of
  // 100 rows need 600 bytes, with plane c's counts starting at 200 * c.
  const int64_t tableAt = stream_.Position();
  std::vector<uint8_t> table(2 * static_cast<size_t>(channels) * static_cast<size_t>(height));
  if (!out_.Put(table.data(), table.size())) return false;
  for (int c = 0; c < channels; ++c) {
    uint8_t* counts = table.data() + 2 * static_cast<size_t>(c) * static_cast<size_t>(height);
    if (!WritePackedRows(stream_, height, rowBytes, row(c), counts, progress_)) {
      // A cancellation already carries its own state; any other failure is a short write.
      if (!progress_.Aborting()) progress_.Fail(TIOFailureKind::IOError, "cannot write the file");
      return false;
    }
  }
  // The stream goes back to the end so that further writes follow the image.
  const int64_t end = stream_.Position();
  stream_.SetPosition(tableAt);
  if (!out_.Put(table.data(), table.size())) return false;
  stream_.SetPosition(end);
  return true;
}

}  // namespace

void PsdWrite(TLmStream& stream, TIOParamsVals& params, TIOProgress& progress, TLmLayerList* layers,
              TLmBitmap& bitmap) {
  TPsdWriter writer(stream, bitmap, params, progress);
  writer.Write(layers);
}

// Without layers, or in a mode that keeps none, the bitmap is written alone. Otherwise the merged
// image is the layers flattened at the bitmap's size and converted to its pixel format, and the
// given bitmap's pixels are not written.
void WritePsd(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  TLmLayerList* layers = params.ViewLayers;
  if (!layers || layers->IsEmpty() || !ModeHasLayers(LayoutOfBitmap(bitmap.PixelFormat()))) {
    PsdWrite(stream, params, progress, nullptr, bitmap);
    return;
  }
  // The merged image is what the layers show, in the picture's pixel format.
  TLmBitmap flattened;
  // A failed flatten is reported as over limit, and nothing is written.
  if (!layers->Flatten(flattened, bitmap.Width(), bitmap.Height())) {
    progress.Fail(TIOFailureKind::OverLimit, "no memory for the flattened layers");
    return;
  }
  flattened.SetPixelFormat(bitmap.PixelFormat());
  PsdWrite(stream, params, progress, layers, flattened);
}

}  // namespace lumora
