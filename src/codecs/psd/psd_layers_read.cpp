// The layer section of a Photoshop file, read: the layer records, the
// place of each channel's data, and the decoding of the layers into a
// layer list (or of a single layer's transparency into an alpha channel).
//
// Every count and length comes from the file and is checked against the
// bytes that are there before anything is allocated for it; a layer that
// claims far more pixels than its data can describe is refused.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd_sections.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/layers.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora::psd {

namespace {

// Longest layer name kept, in characters.
constexpr size_t kMaxLayerName = 1023;
// Bytes of a layer record before its channel list, and per channel.
constexpr uint64_t kRecordFixedSize = 34;
constexpr uint64_t kChannelInfoSize = 6;
// A layer mask record of at least this size holds a rectangle, a default
// colour and flags.
constexpr uint32_t kMaskRecordSize = 18;

// Big-endian fields read from the stream, never at or past `end`: a read
// beyond it yields zeros and clears Ok().
class TFieldReader {
 public:
  // `end` is an absolute stream position that bounds every read and seek. SetEnd can later narrow
  // it, as ReadLayerInfo does once the layer info's own end is known.
  TFieldReader(TLmStream& stream, int64_t end) : stream_(stream), end_(end) {}

  bool Ok() const { return ok_; }
  int64_t Position() { return stream_.Position(); }
  // Never negative, so the unsigned comparisons in Bytes and Skip still hold when the stream
  // stands past `end`.
  int64_t Left() { return std::max<int64_t>(0, end_ - Position()); }
  void SetEnd(int64_t end) { end_ = end; }

  bool Bytes(void* out, size_t count) {
    // A read that would cross `end` is refused before the stream is touched, so it cannot take
    // bytes from the next structure. The output is zeroed on failure, so callers may read a run of
    // fields and check Ok() once.
    if (static_cast<uint64_t>(Left()) < count || !stream_.ReadExact(out, count)) {
      std::memset(out, 0, count);
      // ok_ never turns true again after this, so one Ok() check covers every read before it.
      return ok_ = false;
    }
    return true;
  }
  uint8_t U8() {
    uint8_t b = 0;
    Bytes(&b, 1);
    return b;
  }
  uint16_t U16() {
    uint8_t b[2];
    Bytes(b, 2);
    // After a failed read `b` holds zeros, so the value is 0.
    return ReadBE16(b);
  }
  uint32_t U32() {
    uint8_t b[4];
    Bytes(b, 4);
    return ReadBE32(b);
  }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  // Moves to `position`, which must lie between here and the end.
  bool SeekTo(int64_t position) {
    // Only forward moves are allowed. A block end computed from a stored length can therefore be
    // passed here unchecked: one that runs past `end` fails.
    if (position < Position() || position > end_) return ok_ = false;
    stream_.SetPosition(position);
    return true;
  }
  bool Skip(uint64_t count) {
    // Checked against Left() first, so Position() + count cannot overflow.
    if (count > static_cast<uint64_t>(Left())) return ok_ = false;
    return SeekTo(Position() + static_cast<int64_t>(count));
  }

 private:
  TLmStream& stream_;
  int64_t end_;
  bool ok_ = true;
};

// The file orders the four signed 32-bit values top, left, bottom, right.
TRect ReadRect(TFieldReader& in) {
  TRect r;
  r.Top = in.I32();
  r.Left = in.I32();
  r.Bottom = in.I32();
  r.Right = in.I32();
  return r;
}

// UTF-16 code units to UTF-8, at most kMaxLayerName of them.
std::string Utf16ToUtf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    // A high surrogate followed by a low one becomes one code point. For example, D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is written as a three-byte
    // sequence.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The additional information blocks of a record, up to the end of its
// extra data: only the Unicode name ("luni") is used.
void ReadAdditionalInfo(TFieldReader& in, int64_t extraEnd, TLayerRecord& record) {
  // 12 bytes is a block header (signature, key, 32-bit length); with fewer left no further block
  // fits.
  while (in.Ok() && extraEnd - in.Position() >= 12) {
    uint8_t signature[4], key[4];
    in.Bytes(signature, 4);
    in.Bytes(key, 4);
    const uint32_t length = in.U32();
    const int64_t blockEnd = in.Position() + length;
    // A block reaching past the record's extra data ends the scan; ReadRecord then seeks to
    // extraEnd itself.
    if (!in.Ok() || blockEnd > extraEnd) return;
    if (std::memcmp(key, "luni", 4) == 0 && length >= 4) {
      // The stored unit count is capped by what the block holds after its 4-byte count, and then
      // at kMaxLayerName, so a huge count cannot size the vector.
      const uint32_t count = std::min<uint32_t>(in.U32(), (length - 4) / 2);
      std::vector<uint16_t> units(std::min<size_t>(count, kMaxLayerName));
      for (uint16_t& unit : units) unit = in.U16();
      while (!units.empty() && units.back() == 0) units.pop_back();
      // The Unicode name replaces the Pascal name only when every unit was read.
      if (in.Ok()) record.Name = Utf16ToUtf8(units);
    }
    // Skips units beyond kMaxLayerName and any padding, so the loop stays on block headers.
    in.SeekTo(blockEnd);
  }
}

// Leaves the reader at the record's extraEnd, which must lie within `infoEnd`. Channel Start
// positions are filled in later by ReadLayerInfo.
bool ReadRecord(TFieldReader& in, int64_t infoEnd, TLayerRecord& record) {
  record.Bounds = ReadRect(in);
  const uint16_t channels = in.U16();
  // The channel list is checked against the bytes left before resizing, so a count of 65535 over a
  // few bytes allocates nothing.
  if (!in.Ok() || channels * kChannelInfoSize > static_cast<uint64_t>(in.Left())) return false;
  record.Channels.resize(channels);
  for (TLayerChannel& channel : record.Channels) {
    channel.Id = in.I16();
    channel.Length = in.U32();
  }
  uint8_t signature[4], blendKey[4];
  in.Bytes(signature, 4);
  in.Bytes(blendKey, 4);
  // The blend signature is the record's one fixed marker; a mismatch shows the reads have lost
  // their place.
  if (!in.Ok() || std::memcmp(signature, kResourceSignature, 4) != 0) return false;
  record.Opacity = in.U8();
  in.U8();  // clipping
  record.Flags = in.U8();
  in.U8();  // filler
  const uint32_t extraLength = in.U32();
  const int64_t extraEnd = in.Position() + extraLength;
  if (!in.Ok() || extraEnd > infoEnd) return false;

  const uint32_t maskLength = in.U32();
  const int64_t maskEnd = in.Position() + maskLength;
  // A shorter mask record (such as an empty one) sets no mask. Fields past the flags in a longer
  // one are passed over by the seek to maskEnd.
  if (maskLength >= kMaskRecordSize) {
    record.HasMask = true;
    record.MaskBounds = ReadRect(in);
    record.MaskDefault = in.U8();
    record.MaskFlags = in.U8();
  }
  // Keeps the mask data inside the record's extra data.
  if (maskEnd > extraEnd || !in.SeekTo(maskEnd)) return false;
  const uint32_t rangesLength = in.U32();
  if (!in.Skip(rangesLength)) return false;

  // A Pascal string padded to a multiple of four bytes, its length byte included.
  const uint8_t nameLength = in.U8();
  std::string name(nameLength, '\0');
  in.Bytes(name.data(), name.size());
  record.Name = std::move(name);
  // Pads the length byte plus name to a multiple of four. A 5-character name takes 6 bytes and
  // needs 2 more; a 3-character name takes 4 and needs none.
  const uint64_t padding = (4 - (uint64_t{nameLength} + 1) % 4) % 4;
  // The skip is clipped to the extra data, so missing padding does not fail the record.
  in.Skip(std::min<uint64_t>(padding, static_cast<uint64_t>(std::max<int64_t>(0, extraEnd - in.Position()))));
  if (!in.Ok() || in.Position() > extraEnd) return false;
  ReadAdditionalInfo(in, extraEnd, record);
  // Ending at extraEnd places the reader at the next record, however much the info blocks
  // consumed.
  return in.SeekTo(extraEnd) && in.Ok();
}

// Finds the "Lr16" block that 16-bit files keep their layers in when the
// layer info proper is empty; `in` stands after the empty layer info.
// Sets `infoEnd` to the block's end.
bool FindLayersBlock(TFieldReader& in, int64_t& infoEnd) {
  // The global layer mask info follows the empty layer info; it is skipped whole, and the tagged
  // blocks after it are scanned.
  const uint32_t globalMaskLength = in.U32();
  if (!in.Skip(globalMaskLength)) return false;
  while (in.Ok() && in.Left() >= 12) {
    uint8_t signature[4], key[4];
    in.Bytes(signature, 4);
    in.Bytes(key, 4);
    const uint32_t length = in.U32();
    if (!in.Ok() || (std::memcmp(signature, "8BIM", 4) != 0 && std::memcmp(signature, "8B64", 4) != 0)) return false;
    if (std::memcmp(key, "Lr16", 4) == 0) {
      // The Lr16 block's data is read like layer info proper, starting with the layer count.
      if (length > static_cast<uint64_t>(in.Left())) return false;
      infoEnd = in.Position() + length;
      return true;
    }
    if (!in.Skip(length)) return false;
  }
  return false;
}

// The rows of one layer channel; `height` rows of `rowBytes`.
bool OpenLayerChannel(TLmStream& stream, const TLayerChannel& channel, int64_t height, size_t rowBytes,
                      TChannelRows& rows, TIOProgress& progress) {
  const int64_t end = channel.Start + static_cast<int64_t>(channel.Length);
  // A channel shorter than its compression word stores no rows. A Raw source whose start equals
  // its end yields only zero rows.
  if (channel.Length < 2) {
    rows = TChannelRows::Raw(end, end, rowBytes);  // nothing stored: rows of zeros
    return true;
  }
  uint8_t word[2];
  stream.SetPosition(channel.Start);
  if (!stream.ReadExact(word, 2)) {
    progress.Fail(TIOFailureKind::InvalidData, "layer data cut short");
    return false;
  }
  const uint16_t compression = ReadBE16(word);
  if (compression == kRaw) {
    rows = TChannelRows::Raw(channel.Start + 2, end, rowBytes);
    return true;
  }
  if (compression != kRle) {
    progress.Fail(TIOFailureKind::Unsupported, "layer channel compression " + std::to_string(compression));
    return false;
  }
  // A PackBits channel starts with one 16-bit byte count per row.
  const uint64_t tableSize = 2 * static_cast<uint64_t>(height);
  // Length is at least 2 here, so Length - 2 does not wrap.
  if (channel.Length - 2 < tableSize) {
    progress.Fail(TIOFailureKind::InvalidData, "layer row counts past the channel data");
    return false;
  }
  std::vector<uint8_t> counts;
  if (!ReadWholeBlock(stream, tableSize, counts, progress)) return false;
  rows = TChannelRows::Rle(channel.Start + 2 + static_cast<int64_t>(tableSize), end, counts, rowBytes);
  return true;
}

// The fewest bytes a channel of these rows can be stored in (PackBits of
// nothing but long runs).
uint64_t MinChannelBytes(int64_t height, size_t rowBytes) {
  // 2 bytes of compression word, then per row a 2-byte count plus the smallest packed row. For
  // height 10 and rowBytes 300: MinPackedRowSize is 3 * 2 = 6, giving 2 + 10 * 8 = 82.
  return 2 + static_cast<uint64_t>(height) * (2 + MinPackedRowSize(rowBytes));
}

// Hostile files declare many large layers over little data; each layer
// whose data cannot describe it uses up part of one allowance.
class TLayerBudget {
 public:
  // Sets the bytes the record stores for the channels in `ids` against the least those channels
  // could need. A channel the record lacks adds nothing to `available` but still adds its need.
  bool Accept(const TLayerRecord& record, const std::vector<int16_t>& ids, int64_t width, int64_t height,
              size_t rowBytes, uint32_t storeBits, TIOProgress& progress) {
    uint64_t available = 0, needed = 0;
    for (int16_t id : ids) {
      const TLayerChannel* channel = record.Channel(id);
      available += channel ? channel->Length : 0;
      needed += MinChannelBytes(height, rowBytes);
    }
    // Layers whose data reach this share of the minimum are not charged.
    if (available >= needed / kMinPresentFraction) return true;
    const auto row = PaddedRowLength(static_cast<uint64_t>(width), storeBits);
    const auto store = row ? ImageByteSize(*row, static_cast<uint64_t>(height)) : std::nullopt;
    // An unrepresentable size counts as more than the whole allowance. unbacked_ adds up over
    // every call, masks included, so many underfilled layers fail together.
    unbacked_ += store ? *store : kSmallImageBytes + 1;
    if (unbacked_ <= kSmallImageBytes) return true;
    progress.Fail(TIOFailureKind::InvalidData, "layer data far shorter than the layers");
    return false;
  }

 private:
  uint64_t unbacked_ = 0;
};

// Order: size check, then budget, then opening each channel (which reads PackBits count tables),
// and only then allocation. A layer is thus judged by its data before memory is taken.
bool DecodeLayerPixels(TLmStream& stream, const TLayerRecord& record, const TPixelLayout& layout,
                       const std::vector<TLmRGBTriple>& palette, TLayerBudget& budget, TLmLayer& layer,
                       TIOProgress& progress) {
  const int64_t width = record.Bounds.Width(), height = record.Bounds.Height();
  const uint32_t bits = static_cast<uint32_t>(PixelFormatBits(layout.Format));
  if (!AcceptImageSize(width, height, bits, progress)) return false;
  const size_t rowBytes = layout.RowBytes(static_cast<int>(width));

  std::vector<int16_t> ids;
  for (int c = 0; c < layout.ColorChannels; ++c) ids.push_back(static_cast<int16_t>(c));
  const TLayerChannel* transparency = record.Channel(kTransparencyChannel);
  if (transparency) ids.push_back(kTransparencyChannel);
  if (!budget.Accept(record, ids, width, height, rowBytes, bits, progress)) return false;

  TPictureChannels channels;
  channels.Color.resize(static_cast<size_t>(layout.ColorChannels));
  for (int c = 0; c < layout.ColorChannels; ++c) {
    const TLayerChannel* channel = record.Channel(static_cast<int16_t>(c));
    if (channel && !OpenLayerChannel(stream, *channel, height, rowBytes, channels.Color[static_cast<size_t>(c)], progress))
      return false;
  }
  if (transparency) {
    channels.HasAlpha = true;
    if (!OpenLayerChannel(stream, *transparency, height, rowBytes, channels.Alpha, progress)) return false;
  }
  if (!layer.Bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), layout.Format)) {
    progress.Fail(TIOFailureKind::OverLimit, "no memory for a layer");
    return false;
  }
  // Indexed layers use the merged image's palette.
  if (layout.Format == pf8p) layer.Bitmap.SetPalette(palette.data(), static_cast<int>(palette.size()));
  if (!DecodePicture(stream, channels, layout, layer.Bitmap, false, progress)) {
    // DecodePicture also returns false on cancel; only short data is reported here, so a cancel is
    // not turned into a data error.
    if (!progress.Aborting()) progress.Fail(TIOFailureKind::InvalidData, "layer data cut short");
    return false;
  }
  return true;
}

// Decodes one channel of `height` rows as 8-bit values, row by row, into `store`.
template <class TStore>
bool DecodeChannel8(TLmStream& stream, TChannelRows& rows, int depth, int64_t width, int64_t height, TStore store) {
  // Only Depth is used here. AssembleAlphaRow turns 16-bit values into their high byte.
  const TPixelLayout layout{.Depth = depth};
  std::vector<uint8_t> plane(layout.RowBytes(static_cast<int>(width)));
  std::vector<uint8_t> values(static_cast<size_t>(width));
  bool complete = true;
  for (int64_t y = 0; y < height; ++y) {
    // A short row does not stop the loop: later rows read as zeros and are still stored. The
    // answer tells whether every row was whole.
    complete &= rows.ReadRow(stream, plane.data());
    AssembleAlphaRow(layout, plane.data(), static_cast<int>(width), values.data());
    store(y, values.data());
  }
  return complete;
}

// The user mask becomes a layer of its own, flagged IsMask and placed at MaskBounds. DecodeLayers
// adds it right after its layer.
bool DecodeMaskLayer(TLmStream& stream, const TLayerRecord& record, int depth, TLayerBudget& budget, TLmLayer& mask,
                     TIOProgress& progress) {
  const TLayerChannel* channel = record.Channel(kUserMaskChannel);
  const int64_t width = record.MaskBounds.Width(), height = record.MaskBounds.Height();
  mask.IsMask = true;
  mask.PosX = record.MaskBounds.Left;
  mask.PosY = record.MaskBounds.Top;
  mask.MaskDefault = record.MaskDefault;
  mask.Visible = (record.MaskFlags & 2) == 0;  // bit 1: the mask is switched off
  // Without a channel or with an empty rectangle the mask layer keeps only its position, default
  // and visibility.
  if (!channel || record.MaskBounds.IsEmpty()) return true;
  if (!AcceptImageSize(width, height, 8, progress)) return false;
  const size_t rowBytes = TPixelLayout{.Depth = depth}.RowBytes(static_cast<int>(width));
  if (!budget.Accept(record, {kUserMaskChannel}, width, height, rowBytes, 8, progress)) return false;
  TChannelRows rows;
  if (!OpenLayerChannel(stream, *channel, height, rowBytes, rows, progress)) return false;
  if (!mask.Bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), pf8g)) {
    progress.Fail(TIOFailureKind::OverLimit, "no memory for a layer mask");
    return false;
  }
  TLmBitmap& bitmap = mask.Bitmap;
  if (!DecodeChannel8(stream, rows, depth, width, height, [&](int64_t y, const uint8_t* values) {
        std::memcpy(bitmap.ScanLine(static_cast<int>(y)), values, static_cast<size_t>(width));
      })) {
    progress.Fail(TIOFailureKind::InvalidData, "layer mask data cut short");
    return false;
  }
  return true;
}

// Layers without pixels (groups, adjustment layers) go, with their mask.
void RemoveEmptyLayers(TLmLayerList& layers) {
  // After a deletion i stays put, so the next element is examined. A mask right after an emptied
  // layer belongs to it and goes too; masks are never removed by the first test.
  for (int i = 0; i < layers.Count();) {
    if (layers[i].IsMask || !layers[i].Bitmap.IsEmpty()) {
      ++i;
      continue;
    }
    layers.Delete(i);
    if (i < layers.Count() && layers[i].IsMask) layers.Delete(i);
  }
}

}  // namespace

// Gives the first channel with this id, or null when there is none.
const TLayerChannel* TLayerRecord::Channel(int16_t id) const {
  for (const TLayerChannel& channel : Channels)
    if (channel.Id == id) return &channel;
  return nullptr;
}

// After the records, each channel's data start is set by laying all channel lengths end to end in
// record order. True with no records when there are no layers or more than `recordLimit`.
bool ReadLayerInfo(TLmStream& stream, int64_t sectionEnd, int recordLimit, TLayerInfo& info, TIOProgress& progress) {
  info = {};
  // The records are read a few bytes at a time.
  TLmBufferedReadStream buffered(stream);
  // The buffered stream starts at the same position, so the positions computed here hold for the
  // later direct seeks on `stream`.
  buffered.SetPosition(stream.Position());
  TFieldReader in(buffered, sectionEnd);
  if (in.Left() < 4) return true;  // no layers
  const uint32_t infoLength = in.U32();
  int64_t infoEnd = in.Position() + infoLength;
  if (infoLength > static_cast<uint64_t>(in.Left())) {
    progress.Fail(TIOFailureKind::InvalidData, "layer info past the end of the layer section");
    return false;
  }
  // An empty layer info means the layers, if any, are in an Lr16 block.
  if (infoLength == 0 && !FindLayersBlock(in, infoEnd)) return true;
  in.SetEnd(infoEnd);
  if (in.Left() < 2) return true;
  const int16_t count = in.I16();
  // The count is taken by its magnitude: -3 gives 3 layers.
  info.LayerCount = std::abs(int{count});
  // Above the limit only LayerCount is set and Records stay empty.
  if (info.LayerCount > recordLimit) return true;

  // Every record takes at least kRecordFixedSize bytes, so the count is checked before Records is
  // sized.
  if (info.LayerCount * kRecordFixedSize > static_cast<uint64_t>(in.Left())) {
    progress.Fail(TIOFailureKind::InvalidData, "more layers than the layer section holds");
    return false;
  }
  info.Records.resize(static_cast<size_t>(info.LayerCount));
  for (TLayerRecord& record : info.Records) {
    if (!ReadRecord(in, infoEnd, record)) {
      progress.Fail(TIOFailureKind::InvalidData, "layer record broken");
      return false;
    }
  }
  int64_t at = in.Position();
  for (TLayerRecord& record : info.Records) {
    for (TLayerChannel& channel : record.Channels) {
      // Compared with infoEnd - at, not at + Length, so the sum cannot overflow.
      if (channel.Length > static_cast<uint64_t>(infoEnd - at)) {
        progress.Fail(TIOFailureKind::InvalidData, "layer channel data past the end of the layer section");
        return false;
      }
      channel.Start = at;
      at += static_cast<int64_t>(channel.Length);
    }
  }
  return true;
}

// Records are visited in file order, each adding a layer and, when it has one, a mask layer. A
// failure returns at once and leaves the layers added so far in the list.
bool DecodeLayers(TLmStream& stream, const TLayerInfo& info, const TPixelLayout& layout,
                  const std::vector<TLmRGBTriple>& palette, TLmLayerList& layers, TIOProgress& progress) {
  TLayerBudget budget;
  const size_t count = info.Records.size();
  for (size_t i = 0; i < count; ++i) {
    // Progress counts layers; DecodePicture is not asked to report rows.
    progress.ReportPercent(static_cast<int>(i * 100 / count));
    if (progress.Aborting()) return false;
    const TLayerRecord& record = info.Records[i];
    TLmLayer& layer = layers.Add();
    layer.PosX = record.Bounds.Left;
    layer.PosY = record.Bounds.Top;
    layer.Opacity = record.Opacity;
    layer.Visible = !record.Hidden();
    layer.Name = record.Name.substr(0, kMaxLayerName);
    // A layer with empty bounds stays without pixels, and RemoveEmptyLayers drops it.
    if (!record.Bounds.IsEmpty() && !DecodeLayerPixels(stream, record, layout, palette, budget, layer, progress))
      return false;
    if (record.HasMask && record.Channel(kUserMaskChannel) &&
        !DecodeMaskLayer(stream, record, layout.Depth, budget, layers.Add(), progress))
      return false;
  }
  RemoveEmptyLayers(layers);
  return true;
}

// The alpha channel becomes the layer's transparency inside its bounds (255 without a transparency
// channel) and 0 outside. Every false answer comes before the alpha channel is touched.
bool ApplyLayerTransparency(TLmStream& stream, const TLayerRecord& layer, int depth, TLmBitmap& image) {
  const TRect& r = layer.Bounds;
  if (r.IsEmpty()) return false;
  const TLayerChannel* transparency = layer.Channel(kTransparencyChannel);
  const bool coversImage = r.Left <= 0 && r.Top <= 0 && r.Right >= image.Width() && r.Bottom >= image.Height();
  if (!transparency && coversImage) return false;  // opaque everywhere: nothing to add
  if (CheckImageDimensions(r.Width(), r.Height(), static_cast<uint32_t>(depth)) != TSizeCheck::Ok) return false;
  // Failures go to a separate progress, so they do not abort the outer load; they show only as
  // false.
  TIOProgress quiet;
  const size_t rowBytes = TPixelLayout{.Depth = depth}.RowBytes(static_cast<int>(r.Width()));
  TChannelRows rows;
  if (transparency && !OpenLayerChannel(stream, *transparency, r.Height(), rowBytes, rows, quiet)) return false;

  TLmBitmap& alpha = image.AlphaChannel();
  alpha.Fill(0);
  // Columns are clipped to the canvas. For a layer with Left -10 and Right 50 on a 100-wide
  // canvas, layer columns 10..59 go to canvas columns 0..49.
  const int64_t x0 = std::max<int64_t>(0, r.Left), x1 = std::min<int64_t>(image.Width(), r.Right);
  auto place = [&](int64_t y, const uint8_t* values) {
    const int64_t canvasY = r.Top + y;
    // Rows off the canvas are still decoded, keeping the channel's rows in step, and then dropped.
    if (canvasY < 0 || canvasY >= image.Height() || x0 >= x1) return;
    uint8_t* row = alpha.ScanLine(static_cast<int>(canvasY));
    if (values)
      std::memcpy(row + x0, values + (x0 - r.Left), static_cast<size_t>(x1 - x0));
    else
      std::memset(row + x0, 255, static_cast<size_t>(x1 - x0));
  };
  if (!transparency) {
    for (int64_t y = 0; y < r.Height(); ++y) place(y, nullptr);
    return true;
  }
  // Rows past the end of the data come out as 0, and the answer is still true.
  DecodeChannel8(stream, rows, depth, r.Width(), r.Height(), place);
  return true;
}

}  // namespace lumora::psd
