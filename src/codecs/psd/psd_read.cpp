// PSD reader: the header, the colour-mode data, the image resources, the
// layer section and the merged image.
//
// The merged image stores its channels one after the other; rows are read
// row by row across the channels (each channel's next row is at a known
// place), so that every row of the pixel container is written once, also
// when it lives in a temporary file.
#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd.h"
#include "codecs/psd/psd_sections.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/ioparams.h"
#include "imageio/layers.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"

namespace lumora {

namespace {

using namespace psd;

// Photoshop's resolution when the file does not state one.
constexpr int kPsdDefaultDpi = 96;
// Embedded thumbnails are at most 160 x 160: they serve boxes up to this size.
constexpr int kThumbnailBox = 200;

// ReadHeader fills h_ and layout_, and ReadResourceSection fills resources_; every later step
// reads those members, so Read calls the steps in the order of the sections in the file.
class TPsdReader {
 public:
  TPsdReader(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  // The result is true only when layers went into the list. A finished merged-only read, a
  // paramsOnly read and a delivered thumbnail all return false, so callers judge success by the
  // progress state.
  bool Read(TLmLayerList* layers, bool loadLayers, bool paramsOnly);

 private:
  bool ReadHeader();
  void SetCommonParams();
  bool ReadSectionLength(const std::string& what, uint32_t& length);
  bool ReadColorModeData();
  bool ReadResourceSection();
  void DecodeThumbnail();
  bool DeliverThumbnail();
  bool LoadLayers(const TLayerInfo& info, TLmLayerList& layers);
  bool CanvasIsBacked(int64_t mergedStart);
  bool ReadMergedImage();
  bool OpenMergedChannels(uint16_t compression, int used, size_t rowBytes, TPictureChannels& channels);
  void ApplyTransparentIndex();
  void ToDisplayFormat(TLmBitmap& bitmap) const;
  bool Fail(TIOFailureKind kind, const std::string& reason) {
    progress_.Fail(kind, reason);
    return false;
  }

  TLmStream& stream_;
  TLmBitmap& bitmap_;
  TIOParamsVals& params_;
  TIOProgress& progress_;
  THeader h_;
  TPixelLayout layout_;
  TResources resources_;
};

bool TPsdReader::Read(TLmLayerList* layers, bool loadLayers, bool paramsOnly) {
  progress_.ReportPercent(0);
  if (!ReadHeader()) return false;
  SetCommonParams();
  if (!ReadColorModeData() || !ReadResourceSection()) return false;
  DecodeThumbnail();
  // With paramsOnly, reading stops once the header parameters, palette, resources and thumbnail
  // are in params_; it returns false even though those were read.
  if (paramsOnly) return false;

  uint32_t sectionLength;
  if (!ReadSectionLength("layer section", sectionLength)) return false;
  // The merged image begins at sectionEnd, and ReadSectionLength has already checked that the
  // section fits in the bytes left.
  const int64_t sectionEnd = stream_.Position() + sectionLength;

  // A delivered thumbnail ends the read: bitmap_ holds the thumbnail, and neither the layers nor
  // the merged image are decoded.
  if (params_.PsdGetThumbnail && DeliverThumbnail()) return false;

  const bool intoList = loadLayers && layers;
  TLayerInfo info;
  if (intoList) {
    // INT_MAX places no limit on the number of layer records.
    if (!ReadLayerInfo(stream_, sectionEnd, INT_MAX, info, progress_)) return false;
    if (!LoadLayers(info, *layers)) return false;
    // When layers were loaded, the merged image is not decoded, and the result rests on the canvas
    // check alone. An empty record list falls through, so the merged image becomes the single
    // Background layer.
    if (!layers->IsEmpty()) return CanvasIsBacked(sectionEnd);
  } else {
    // Only a single layer matters here (its transparency); a broken layer
    // section does not stop the merged image.
    TIOProgress quiet;
    // At most one record is requested, and failures go to a throwaway progress object, so they
    // neither fail the load nor are reported; the records are then dropped.
    if (!ReadLayerInfo(stream_, sectionEnd, 1, info, quiet)) info.Records.clear();
  }

  // ReadLayerInfo may leave the stream anywhere inside the section, so reading returns to where
  // the merged image starts.
  stream_.SetPosition(sectionEnd);
  if (!ReadMergedImage()) return false;
  ApplyTransparentIndex();
  // Layer transparency is applied only when exactly one record was kept. It comes before
  // ToDisplayFormat, while the bitmap still has its decoded format.
  if (!intoList && info.Records.size() == 1)
    ApplyLayerTransparency(stream_, info.Records[0], layout_.Depth, bitmap_);
  ToDisplayFormat(bitmap_);
  if (!intoList) return false;
  // A file without layers shows its merged image as the one layer.
  TLmLayer& background = layers->Add();
  background.Name = "Background";
  background.Bitmap.Assign(bitmap_);
  return true;
}

bool TPsdReader::ReadHeader() {
  uint8_t b[kHeaderSize];
  if (!stream_.ReadExact(b, sizeof b)) return Fail(TIOFailureKind::InvalidData, "header cut short");
  if (std::memcmp(b, kSignature, 4) != 0) return Fail(TIOFailureKind::InvalidData, "not a Photoshop file");
  const uint16_t version = ReadBE16(b + 4);
  h_.Channels = ReadBE16(b + 12);
  h_.Height = ReadBE32(b + 14);
  h_.Width = ReadBE32(b + 18);
  h_.Depth = ReadBE16(b + 22);
  h_.Mode = ReadBE16(b + 24);
  if (version != kVersion) return Fail(TIOFailureKind::Unsupported, "version " + std::to_string(version));
  // Each of the header's counts and codes is checked against a fixed upper limit before LayoutFor
  // uses it.
  if (h_.Channels < 1 || h_.Channels > kMaxChannels) return Fail(TIOFailureKind::InvalidData, "channel count impossible");
  if (h_.Depth < 1 || h_.Depth > kMaxDepth) return Fail(TIOFailureKind::InvalidData, "depth impossible");
  if (h_.Mode > kMaxColorMode) return Fail(TIOFailureKind::InvalidData, "colour mode impossible");
  layout_ = LayoutFor(h_.Mode, h_.Depth);
  return true;
}

void TPsdReader::SetCommonParams() {
  params_.ImageCount = 1;
  // The sizes are clamped to INT32_MAX for the parameters; whether an image of that size is
  // allowed is decided later by AcceptImageSize.
  params_.Width = params_.OriginalWidth = static_cast<int32_t>(std::min<uint32_t>(h_.Width, INT32_MAX));
  params_.Height = params_.OriginalHeight = static_cast<int32_t>(std::min<uint32_t>(h_.Height, INT32_MAX));
  params_.BitsPerSample = h_.Depth;
  params_.SamplesPerPixel = h_.Channels;
  params_.SetDpi(kPsdDefaultDpi, kPsdDefaultDpi);
  // The palette is cleared so that none carries over from an earlier load; ReadColorModeData
  // refills it only for a block of exactly kPaletteSize bytes.
  params_.ColorMap.clear();
}

// The length that opens each section, checked against the bytes left.
bool TPsdReader::ReadSectionLength(const std::string& what, uint32_t& length) {
  uint8_t b[4];
  if (!stream_.ReadExact(b, 4)) return Fail(TIOFailureKind::InvalidData, what + " cut short");
  length = ReadBE32(b);
  if (length > static_cast<uint64_t>(stream_.BytesLeft()))
    return Fail(TIOFailureKind::InvalidData, what + " past the end of the file");
  return true;
}

bool TPsdReader::ReadColorModeData() {
  uint32_t length;
  if (!ReadSectionLength("colour-mode data", length)) return false;
  // Colour-mode data of any other length is skipped without being read.
  if (length != kPaletteSize) {
    stream_.Seek(length, TSeekOrigin::Current);
    return true;
  }
  uint8_t palette[kPaletteSize];
  if (!stream_.ReadExact(palette, sizeof palette)) return Fail(TIOFailureKind::InvalidData, "palette cut short");
  params_.ColorMap.resize(256);
  // The palette stores 256 reds, then 256 greens, then 256 blues.
  for (int i = 0; i < 256; ++i) params_.ColorMap[i] = TLmRGBTriple::FromRGB(palette[i], palette[256 + i], palette[512 + i]);
  return true;
}

bool TPsdReader::ReadResourceSection() {
  uint32_t length;
  if (!ReadSectionLength("image resources", length)) return false;
  if (length == 0) return true;
  std::vector<uint8_t> section;
  if (!ReadWholeBlock(stream_, length, section, progress_)) return false;
  ReadResources(section, params_, resources_);
  return true;
}

// A broken thumbnail leaves the picture readable: it is decoded on the side.
void TPsdReader::DecodeThumbnail() {
  if (resources_.ThumbnailJpeg.empty()) return;
  TLmByteViewStream jpeg(resources_.ThumbnailJpeg);
  // The JPEG reader gets scratch parameters, so it cannot overwrite the PSD's width, height or
  // resolution in params_.
  auto scratch = std::make_unique<TIOParamsVals>();
  TJpegReadOptions options;
  options.NativePixelFormat = params_.NativePixelFormat;
  options.ReadIcc = false;
  options.ReadMetadata = false;
  TIOProgress quiet;
  auto thumbnail = std::make_shared<TLmBitmap>();
  JpegReadStream(jpeg, *thumbnail, *scratch, options, quiet);
  // A thumbnail that fails to decode or comes out empty is dropped, and PsdThumbnail then keeps
  // whatever value it already had.
  if (!quiet.Aborting() && !thumbnail->IsEmpty()) params_.PsdThumbnail = std::move(thumbnail);
}

bool TPsdReader::DeliverThumbnail() {
  if (!params_.PsdThumbnail) return false;
  bitmap_.FreeImage();
  bitmap_.Assign(*params_.PsdThumbnail);
  // The reported size becomes the thumbnail's size instead of the header's.
  params_.Width = bitmap_.Width();
  params_.Height = bitmap_.Height();
  return true;
}

bool TPsdReader::LoadLayers(const TLayerInfo& info, TLmLayerList& layers) {
  // With no records, the list is left untouched and true is returned; Read then sees an empty list
  // and decodes the merged image.
  if (info.Records.empty()) return true;
  if (layout_.Format == pfNone)
    return Fail(TIOFailureKind::Unsupported, "colour mode " + std::to_string(h_.Mode) + " at " +
                                                 std::to_string(h_.Depth) + " bits");
  if (!DecodeLayers(stream_, info, layout_, params_.ColorMap, layers, progress_)) return false;
  for (int i = 0; i < layers.Count(); ++i)
    if (!layers[i].IsMask) ToDisplayFormat(layers[i].Bitmap);
  return true;
}

// The layers are shown on a canvas of the picture's size, which only the
// merged image after them backs with data: tiny layers on a huge canvas
// are a hostile header like any other.
bool TPsdReader::CanvasIsBacked(int64_t mergedStart) {
  if (!AcceptImageSize(h_.Width, h_.Height, 32, progress_)) return false;
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(0, stream_.Size() - mergedStart));
  // A lower bound on the merged data: each colour row needs at least its 2-byte count plus the
  // smallest packed row. For example, an RGB canvas of height 1000 needs 3000 such rows.
  const uint64_t rows = uint64_t{h_.Height} * layout_.ColorChannels;
  const uint64_t needed = rows * (2 + MinPackedRowSize(layout_.RowBytes(static_cast<int>(h_.Width))));
  return DataCanDescribeImage(left, needed, h_.Width, h_.Height, 32, progress_);
}

bool TPsdReader::ReadMergedImage() {
  if (layout_.Format == pfNone)
    return Fail(TIOFailureKind::Unsupported, "colour mode " + std::to_string(h_.Mode) + " at " +
                                                 std::to_string(h_.Depth) + " bits");
  if (h_.Channels < layout_.ColorChannels)
    return Fail(TIOFailureKind::InvalidData, "fewer channels than the colour mode needs");
  uint8_t b[2];
  if (!stream_.ReadExact(b, 2)) return Fail(TIOFailureKind::InvalidData, "merged image missing");
  const uint16_t compression = ReadBE16(b);
  if (compression != kRaw && compression != kRle)
    return Fail(TIOFailureKind::Unsupported, "compression " + std::to_string(compression));
  const uint32_t bits = static_cast<uint32_t>(PixelFormatBits(layout_.Format));
  if (!AcceptImageSize(h_.Width, h_.Height, bits, progress_)) return false;

  // Bitmap and indexed pictures have no alpha channel: their extra
  // channels are masks or spot colours.
  const bool alpha = h_.Channels > layout_.ColorChannels && layout_.Format != pf1g && layout_.Format != pf8p;
  const int used = layout_.ColorChannels + (alpha ? 1 : 0);
  const size_t rowBytes = layout_.RowBytes(static_cast<int>(h_.Width));
  TPictureChannels channels;
  if (!OpenMergedChannels(compression, used, rowBytes, channels)) return false;
  channels.HasAlpha = alpha;
  if (alpha) {
    // The alpha channel is the last one opened, so it is the channel with index ColorChannels.
    channels.Alpha = std::move(channels.Color.back());
    channels.Color.pop_back();
  }

  bitmap_.FreeImage();
  if (!bitmap_.Allocate(static_cast<int>(h_.Width), static_cast<int>(h_.Height), layout_.Format))
    return Fail(TIOFailureKind::OverLimit, "no memory for the image");
  // An indexed bitmap takes the palette read from the colour-mode data.
  if (layout_.Format == pf8p) bitmap_.SetPalette(params_.ColorMap.data(), params_.ColorMapCount());
  if (!DecodePicture(stream_, channels, layout_, bitmap_, true, progress_)) {
    if (!progress_.Aborting()) Fail(TIOFailureKind::InvalidData, "image data cut short");
    return false;
  }
  return true;
}

// Channel c's rows: raw channels lie one after the other; PackBits
// channels start where the byte counts of the channels before them end.
bool TPsdReader::OpenMergedChannels(uint16_t compression, int used, size_t rowBytes, TPictureChannels& channels) {
  const uint64_t height = h_.Height;
  const int64_t start = stream_.Position();
  const uint64_t left = static_cast<uint64_t>(std::max<int64_t>(stream_.BytesLeft(), 0));
  const uint32_t bits = static_cast<uint32_t>(PixelFormatBits(layout_.Format));
  if (compression == kRaw) {
    const uint64_t channelBytes = height * rowBytes;  // within the image limits
    if (!DataCanDescribeImage(left, channelBytes * static_cast<uint64_t>(used), h_.Width, h_.Height, bits, progress_))
      return false;
    for (int c = 0; c < used; ++c) {
      const int64_t from = start + static_cast<int64_t>(channelBytes) * c;
      channels.Color.push_back(TChannelRows::Raw(from, from + static_cast<int64_t>(channelBytes), rowBytes));
    }
    return true;
  }
  // The count table covers all h_.Channels channels, not only the ones used, so PackBits data
  // starts after the whole table. For example, 4 channels at height 100 give an 800-byte table.
  const uint64_t tableBytes = 2 * height * h_.Channels;
  const uint64_t needed = tableBytes + static_cast<uint64_t>(used) * height * MinPackedRowSize(rowBytes);
  if (!DataCanDescribeImage(left, needed, h_.Width, h_.Height, bits, progress_)) return false;
  std::vector<uint8_t> table;
  // Passing DataCanDescribeImage does not prove the table itself fits, so the table's size is
  // checked on its own.
  if (tableBytes > left) return Fail(TIOFailureKind::InvalidData, "row byte counts cut short");
  if (!ReadWholeBlock(stream_, tableBytes, table, progress_)) return false;
  int64_t from = start + static_cast<int64_t>(tableBytes);
  for (int c = 0; c < used; ++c) {
    const std::span<const uint8_t> counts(table.data() + 2 * height * c, 2 * height);
    int64_t length = 0;
    // A channel's length is the sum of its row counts, and the next channel starts right after it.
    for (size_t i = 0; i < counts.size(); i += 2) length += ReadBE16(counts.data() + i);
    channels.Color.push_back(TChannelRows::Rle(from, from + length, counts, rowBytes));
    from += length;
  }
  return true;
}

// The transparent palette entry of an indexed picture becomes alpha 0.
void TPsdReader::ApplyTransparentIndex() {
  const int index = resources_.TransparentIndex;
  // An index outside 0..255, such as a negative one, leaves the bitmap without an alpha channel.
  if (layout_.Format != pf8p || index < 0 || index > 255) return;
  TLmBitmap& alpha = bitmap_.AlphaChannel();
  for (int y = 0; y < bitmap_.Height(); ++y) {
    const uint8_t* row = bitmap_.ScanLine(y);
    uint8_t* a = alpha.ScanLine(y);
    for (int x = 0; x < bitmap_.Width(); ++x) a[x] = row[x] == index ? 0 : 255;
  }
}

void TPsdReader::ToDisplayFormat(TLmBitmap& bitmap) const {
  const TLmPixelFormat format = bitmap.PixelFormat();
  // NativePixelFormat keeps the decoded format, and pf1g and pf24RGB are never converted; every
  // other format becomes pf24RGB.
  if (params_.NativePixelFormat || format == pf1g || format == pf24RGB || bitmap.IsEmpty()) return;
  bitmap.SetPixelFormat(pf24RGB);
}

}  // namespace

bool PsdRead(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TLmLayerList* layers, bool loadLayers,
             bool paramsOnly, TIOProgress& progress) {
  TPsdReader reader(stream, bitmap, params, progress);
  return reader.Read(layers, loadLayers, paramsOnly);
}

void ReadPsd(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress) {
  TLmLayerList* view = params.ViewLayers;
  // Layers are loaded only when PsdLoadLayers is set, a view is attached and the call is not
  // paramsOnly; otherwise only the merged image is read.
  if (!params.PsdLoadLayers || !view || paramsOnly) {
    PsdRead(stream, bitmap, params, nullptr, false, paramsOnly, progress);
    return;
  }
  TLmLayerList loaded;
  // Layers are read into a local list, so the view's layers stay as they were after a failure or
  // an abort.
  if (!PsdRead(stream, bitmap, params, &loaded, true, false, progress) || progress.Aborting()) return;
  if (params.PsdReplaceLayers) view->Clear();
  view->Append(loaded);
  // The view's full layer list, including layers kept when PsdReplaceLayers is off, is flattened
  // into bitmap at the header's size.
  if (!view->Flatten(bitmap, params.Width, params.Height))
    progress.Fail(TIOFailureKind::OverLimit, "no memory for the flattened layers");
}

void PreparePsdThumbnail(TIOParamsVals& params, const TThumbnailRequest& request) {
  // The embedded thumbnail is asked for only when the request allows it and both sides of the box
  // are at most kThumbnailBox.
  params.PsdGetThumbnail =
      request.AllowEmbedded && request.Width <= kThumbnailBox && request.Height <= kThumbnailBox;
}

}  // namespace lumora
