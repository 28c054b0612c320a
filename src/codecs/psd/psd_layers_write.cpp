// The layer section of a Photoshop file, written: one record per layer
// (a user mask travels with the layer before it), then every channel's
// PackBits-coded data. Lengths that are known only after the data are
// patched in afterwards.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd_sections.h"
#include "imageio/byteorder.h"
#include "imageio/layers.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora::psd {

namespace {

// Pascal strings of layer names hold at most this many bytes.
constexpr size_t kMaxPascalName = 255;
// Size of a layer mask record: rectangle, default colour, flags, padding.
constexpr uint32_t kMaskRecordSize = 20;

class TLayerWriter {
 public:
  TLayerWriter(TLmStream& stream, const TPixelLayout& layout, TIOProgress& progress)
      : stream_(stream), layout_(layout), progress_(progress), out_(stream, progress) {}

  void Write(TLmLayerList& layers, bool mergedAlpha);

 private:
  // A layer as written: the layer, its mask (or null) and where its
  // channels' lengths wait to be patched.
  struct TEntry {
    TLmLayer* Layer = nullptr;
    TLmLayer* Mask = nullptr;
    std::vector<int16_t> ChannelIds;
    std::vector<int64_t> LengthAt;
  };

  bool PutRect(int64_t top, int64_t left, int64_t height, int64_t width) {
    return out_.PutBE32(static_cast<uint32_t>(top)) && out_.PutBE32(static_cast<uint32_t>(left)) &&
           out_.PutBE32(static_cast<uint32_t>(top + height)) && out_.PutBE32(static_cast<uint32_t>(left + width));
  }
  bool WriteRecord(TEntry& entry);
  bool WriteChannels(const TEntry& entry);
  bool WriteChannel(TLmBitmap& bitmap, const TPixelLayout& layout, int channel, int64_t lengthAt);

  TLmStream& stream_;
  const TPixelLayout& layout_;
  TIOProgress& progress_;
  TBigEndianWriter out_;
};

void TLayerWriter::Write(TLmLayerList& layers, bool mergedAlpha) {
  std::vector<TEntry> entries;
  for (int i = 0; i < layers.Count(); ++i) {
    TLmLayer& layer = layers[i];
    if (layer.IsMask || layer.Bitmap.IsEmpty()) continue;
    TEntry entry;
    entry.Layer = &layer;
    if (i + 1 < layers.Count() && layers[i + 1].IsMask && !layers[i + 1].Bitmap.IsEmpty()) entry.Mask = &layers[i + 1];
    if (layer.Bitmap.HasAlphaChannel()) entry.ChannelIds.push_back(kTransparencyChannel);
    for (int c = 0; c < layout_.ColorChannels; ++c) entry.ChannelIds.push_back(static_cast<int16_t>(c));
    if (entry.Mask) entry.ChannelIds.push_back(kUserMaskChannel);
    entries.push_back(std::move(entry));
  }

  const int64_t sectionAt = stream_.Position();
  if (!out_.PutBE32(0) || !out_.PutBE32(0)) return;
  const int64_t infoStart = stream_.Position();
  // A negative count says that the merged image's alpha channel holds the
  // transparency of the merged result.
  const int count = static_cast<int>(std::min<size_t>(entries.size(), INT16_MAX));
  if (!out_.PutBE16(static_cast<uint16_t>(mergedAlpha ? -count : count))) return;
  entries.resize(static_cast<size_t>(count));
  for (TEntry& entry : entries)
    if (!WriteRecord(entry)) return;
  for (const TEntry& entry : entries)
    if (!WriteChannels(entry)) return;
  if ((stream_.Position() - infoStart) % 2 != 0 && !out_.Put("", 1)) return;
  const int64_t infoEnd = stream_.Position();
  if (!out_.PutBE32(0)) return;  // no global layer mask
  out_.PatchBE32(sectionAt + 4, static_cast<uint32_t>(infoEnd - infoStart));
  out_.PatchBE32(sectionAt, static_cast<uint32_t>(stream_.Position() - sectionAt - 4));
}

bool TLayerWriter::WriteRecord(TEntry& entry) {
  const TLmLayer& layer = *entry.Layer;
  if (!PutRect(layer.PosY, layer.PosX, layer.Bitmap.Height(), layer.Bitmap.Width()) ||
      !out_.PutBE16(static_cast<uint16_t>(entry.ChannelIds.size())))
    return false;
  for (int16_t id : entry.ChannelIds) {
    if (!out_.PutBE16(static_cast<uint16_t>(id))) return false;
    entry.LengthAt.push_back(stream_.Position());
    if (!out_.PutBE32(0)) return false;
  }
  const uint8_t blend[12] = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', layer.Opacity, 0,
                             static_cast<uint8_t>(layer.Visible ? 0 : 2), 0};
  if (!out_.Put(blend, sizeof blend)) return false;

  const std::string name = layer.Name.substr(0, kMaxPascalName);
  const size_t namePadded = (name.size() + 1 + 3) / 4 * 4;
  const uint32_t maskSize = entry.Mask ? kMaskRecordSize : 0;
  if (!out_.PutBE32(static_cast<uint32_t>(4 + maskSize + 4 + namePadded)) || !out_.PutBE32(maskSize)) return false;
  if (entry.Mask) {
    const TLmLayer& mask = *entry.Mask;
    const uint8_t tail[4] = {mask.MaskDefault, static_cast<uint8_t>(mask.Visible ? 0 : 2), 0, 0};
    if (!PutRect(mask.PosY, mask.PosX, mask.Bitmap.Height(), mask.Bitmap.Width()) || !out_.Put(tail, sizeof tail))
      return false;
  }
  if (!out_.PutBE32(0)) return false;  // no blending ranges
  std::vector<uint8_t> pascal(namePadded, 0);
  pascal[0] = static_cast<uint8_t>(name.size());
  std::memcpy(pascal.data() + 1, name.data(), name.size());
  return out_.Put(pascal.data(), pascal.size());
}

bool TLayerWriter::WriteChannels(const TEntry& entry) {
  // The layer in the picture's colour mode and depth.
  TLmBitmap converted;
  converted.Assign(entry.Layer->Bitmap);
  converted.SetPixelFormat(layout_.Format);
  for (size_t i = 0; i < entry.ChannelIds.size(); ++i) {
    const int16_t id = entry.ChannelIds[i];
    bool ok;
    if (id == kUserMaskChannel) {
      const TPixelLayout maskLayout{.Mode = cmGrayscale, .Depth = layout_.Depth, .ColorChannels = 0, .Format = pf8g};
      ok = WriteChannel(entry.Mask->Bitmap, maskLayout, 0, entry.LengthAt[i]);
    } else {
      ok = WriteChannel(converted, layout_, id == kTransparencyChannel ? layout_.ColorChannels : id, entry.LengthAt[i]);
    }
    if (!ok || progress_.Aborting()) return false;
  }
  return true;
}

// One channel: compression, row byte counts and rows. The mask layout has
// no colour channels, so its only channel comes from the mask's values.
bool TLayerWriter::WriteChannel(TLmBitmap& bitmap, const TPixelLayout& layout, int channel, int64_t lengthAt) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const size_t rowBytes = layout.RowBytes(width);
  const bool isMask = layout.ColorChannels == 0;
  const int64_t start = stream_.Position();
  auto getRow = [&](int y, uint8_t* plane) {
    if (isMask) {
      SplitRow(pf8g, layout, nullptr, bitmap.ScanLine(y), width, 0, plane);
      return;
    }
    const bool alpha = channel >= layout.ColorChannels && bitmap.HasAlphaChannel();
    SplitRow(bitmap.PixelFormat(), layout, bitmap.ScanLine(y), alpha ? bitmap.AlphaChannel().ScanLine(y) : nullptr,
             width, channel, plane);
  };
  if (!RowsFitPackBits(rowBytes)) {
    std::vector<uint8_t> plane(rowBytes);
    if (!out_.PutBE16(kRaw)) return false;
    for (int y = 0; y < height; ++y) {
      getRow(y, plane.data());
      if (!out_.Put(plane.data(), plane.size())) return false;
    }
  } else {
    std::vector<uint8_t> counts(2 * static_cast<size_t>(height));
    if (!out_.PutBE16(kRle) || !out_.Put(counts.data(), counts.size())) return false;
    if (!WritePackedRows(stream_, height, rowBytes, getRow, counts.data(), progress_)) {
      if (!progress_.Aborting()) progress_.Fail(TIOFailureKind::IOError, "cannot write the file");
      return false;
    }
    const int64_t end = stream_.Position();
    stream_.SetPosition(start + 2);
    if (!out_.Put(counts.data(), counts.size())) return false;
    stream_.SetPosition(end);
  }
  return out_.PatchBE32(lengthAt, static_cast<uint32_t>(stream_.Position() - start));
}

}  // namespace

void WriteLayerSection(TLmStream& stream, TLmLayerList& layers, const TPixelLayout& layout, bool mergedAlpha,
                       TIOProgress& progress) {
  TLayerWriter writer(stream, layout, progress);
  writer.Write(layers, mergedAlpha);
}

}  // namespace lumora::psd
