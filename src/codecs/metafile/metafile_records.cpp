// Record checks of WMF and EMF files. The system plays records trusting
// the counts, offsets and object indexes inside them (Wine's GDI does,
// and older Windows did): a text record whose string runs past its end,
// or a pen created at index 40 of a 3-entry object table, makes it read
// or write outside its buffers. So each record the system would read more
// than its fixed part of is checked here against its own size, each object
// index against the table the header declares, and each embedded bitmap
// against the bytes it brings; a file with one damaged record is refused.
#include "codecs/metafile/metafile_records.h"

#include <algorithm>
#include <string>

#include "imageio/byteorder.h"
#include "imageio/progress.h"

namespace lumora {

namespace {

// ---- Embedded bitmaps -------------------------------------------------------------

// Largest bitmap a metafile may embed: 2^27 pixels (512 MiB at 32 bits),
// well above a full-page scan at 600 dpi. The system would allocate the
// claimed size before it reads a byte of it.
constexpr uint64_t kMaxEmbeddedPixels = uint64_t{1} << 27;

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;

// What a BITMAPINFO (or BITMAPCOREINFO) header says of its bitmap.
struct TDibLayout {
  uint64_t Width = 0, Rows = 0;
  uint32_t BitCount = 0, Compression = kBiRgb;
  bool BottomUp = true;
  uint64_t HeaderAndTable = 0;  // bytes of the header and its colour table
};

// The header at the start of `dib`: plausible sizes and depth, and its
// colour table within `dib`; nullopt otherwise.
std::optional<TDibLayout> ParseDibHeader(std::span<const uint8_t> dib) {
  if (dib.size() < 12) return std::nullopt;
  const uint32_t size = ReadLE32(&dib[0]);
  TDibLayout layout;
  int64_t width, height;
  uint32_t colorsUsed = 0;
  uint64_t entryBytes = 4;
  if (size == 12) {  // OS/2 core header
    width = ReadLE16(&dib[4]);
    height = ReadLE16(&dib[6]);
    layout.BitCount = ReadLE16(&dib[10]);
    entryBytes = 3;
  } else {
    if (size < 40 || size > dib.size()) return std::nullopt;
    width = static_cast<int32_t>(ReadLE32(&dib[4]));
    height = static_cast<int32_t>(ReadLE32(&dib[8]));
    layout.BitCount = ReadLE16(&dib[14]);
    layout.Compression = ReadLE32(&dib[16]);
    colorsUsed = ReadLE32(&dib[32]);
  }
  layout.BottomUp = height > 0;
  layout.Rows = static_cast<uint64_t>(height < 0 ? -height : height);
  if (width <= 0 || layout.Rows == 0) return std::nullopt;
  layout.Width = static_cast<uint64_t>(width);
  if (layout.Width * layout.Rows > kMaxEmbeddedPixels) return std::nullopt;
  const uint32_t bits = layout.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  uint64_t entries = colorsUsed;
  if (bits <= 8 && (entries == 0 || entries > (1u << bits))) entries = 1u << bits;
  layout.HeaderAndTable = size + entries * entryBytes + (layout.Compression == kBiBitfields && size == 40 ? 12 : 0);
  if (layout.HeaderAndTable > dib.size()) return std::nullopt;
  return layout;
}

// Whether `bytes` of pixel bits hold every row the header promises
// (compressed bits: at least something, and RLE only bottom-up).
bool DibBitsFit(const TDibLayout& layout, uint64_t bytes) {
  if (layout.Compression == kBiRle8 || layout.Compression == kBiRle4) return layout.BottomUp && bytes >= 2;
  if (layout.Compression != kBiRgb && layout.Compression != kBiBitfields) return bytes > 0;  // JPEG, PNG
  const uint64_t stride = (layout.Width * layout.BitCount + 31) / 32 * 4;
  return stride * layout.Rows <= bytes;
}

bool DibIsSound(std::span<const uint8_t> header, std::span<const uint8_t> bits) {
  const std::optional<TDibLayout> layout = ParseDibHeader(header);
  return layout && DibBitsFit(*layout, bits.size());
}

// ---- EMF ------------------------------------------------------------------------------

// Record types (MS-EMF 2.1.1).
enum : uint32_t {
  kEmrHeader = 1, kEmrPolyBezier = 2, kEmrPolygon = 3, kEmrPolyline = 4, kEmrPolyBezierTo = 5,
  kEmrPolylineTo = 6, kEmrPolyPolyline = 7, kEmrPolyPolygon = 8, kEmrEof = 14, kEmrSelectObject = 37,
  kEmrCreatePen = 38, kEmrCreateBrushIndirect = 39, kEmrDeleteObject = 40, kEmrSelectPalette = 48,
  kEmrCreatePalette = 49, kEmrSetPaletteEntries = 50, kEmrResizePalette = 51, kEmrPolyDraw = 56,
  kEmrGdiComment = 70, kEmrFillRgn = 71, kEmrFrameRgn = 72, kEmrInvertRgn = 73, kEmrPaintRgn = 74,
  kEmrExtSelectClipRgn = 75, kEmrBitBlt = 76, kEmrStretchBlt = 77, kEmrMaskBlt = 78, kEmrPlgBlt = 79,
  kEmrSetDiBitsToDevice = 80, kEmrStretchDiBits = 81, kEmrExtCreateFontIndirectW = 82, kEmrExtTextOutA = 83,
  kEmrExtTextOutW = 84, kEmrPolyBezier16 = 85, kEmrPolygon16 = 86, kEmrPolyline16 = 87, kEmrPolyBezierTo16 = 88,
  kEmrPolylineTo16 = 89, kEmrPolyPolyline16 = 90, kEmrPolyPolygon16 = 91, kEmrPolyDraw16 = 92,
  kEmrCreateMonoBrush = 93, kEmrCreateDibPatternBrushPt = 94, kEmrExtCreatePen = 95, kEmrPolyTextOutA = 96,
  kEmrPolyTextOutW = 97, kEmrCreateColorSpace = 99, kEmrSetColorSpace = 100, kEmrDeleteColorSpace = 101,
  kEmrSmallTextOut = 108, kEmrAlphaBlend = 114, kEmrTransparentBlt = 116, kEmrCreateColorSpaceW = 122,
};

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
// The header record up to and including its palette entry count: the
// smallest one the format has known.
constexpr uint32_t kEmfMinHeaderSize = 88;
constexpr uint32_t kStockObject = 0x80000000;
constexpr uint32_t kEtoPdy = 0x2000, kEtoNoRect = 0x100, kEtoSmallChars = 0x200;

// One record: its bytes (type and size first) and the header's object table size.
class TEmfRecord {
 public:
  TEmfRecord(std::span<const uint8_t> bytes, uint32_t objects) : bytes_(bytes), objects_(objects) {}

  uint32_t U32(size_t at) const { return at + 4 <= bytes_.size() ? ReadLE32(&bytes_[at]) : 0; }
  // Whether `count` items of `itemSize` bytes from `at` lie in the record.
  bool Holds(uint64_t at, uint64_t count, uint64_t itemSize = 1) const {
    return at <= bytes_.size() && count <= (bytes_.size() - at) / std::max<uint64_t>(itemSize, 1);
  }
  bool Fixed(size_t size) const { return bytes_.size() >= size; }
  // A created object's slot: 1 .. table size - 1 (0 is the metafile's own).
  bool NewObject(size_t at) const { return Fixed(at + 4) && U32(at) >= 1 && U32(at) < objects_; }
  // A used object: a slot of the table or a stock object.
  bool Object(size_t at) const { return Fixed(at + 4) && ((U32(at) & kStockObject) || U32(at) < objects_); }

  // Points after a count at `countAt`: `pointSize` bytes each.
  bool Points(size_t countAt, size_t pointSize) const {
    return Fixed(countAt + 4) && Holds(countAt + 4, U32(countAt), pointSize);
  }
  // nPolys at `at`, the total points after it, the counts, then the points.
  bool PolyPoints(size_t at, size_t pointSize) const {
    if (!Fixed(at + 8)) return false;
    const uint64_t polys = U32(at), points = U32(at + 4);
    if (!Holds(at + 8, polys, 4)) return false;
    uint64_t total = 0;
    for (uint64_t i = 0; i < polys; ++i) total += U32(at + 8 + 4 * static_cast<size_t>(i));
    return total <= points && Holds(at + 8 + 4 * polys, points, pointSize);
  }
  // An EMRTEXT at `at`: nChars at +8, offString +12, options +16, offDx +36.
  bool Text(size_t at, size_t charSize) const {
    if (!Fixed(at + 40)) return false;
    const uint64_t chars = U32(at + 8), offString = U32(at + 12), options = U32(at + 16), offDx = U32(at + 36);
    if (!Holds(offString, chars, charSize)) return false;
    return offDx == 0 || Holds(offDx, chars, options & kEtoPdy ? 8 : 4);
  }
  // A bitmap given by offBmi, cbBmi, offBits, cbBits at `at`; none when cbBmi is 0.
  bool Bitmap(size_t at) const {
    if (!Fixed(at + 16)) return false;
    const uint32_t offBmi = U32(at), cbBmi = U32(at + 4), offBits = U32(at + 8), cbBits = U32(at + 12);
    if (cbBmi == 0) return true;
    if (!Holds(offBmi, cbBmi) || !Holds(offBits, cbBits)) return false;
    return DibIsSound(bytes_.subspan(offBmi, cbBmi), bytes_.subspan(offBits, cbBits));
  }
  // RGNDATA of cbRgnData (at `sizeAt`) bytes at `at`: its rectangles within.
  bool Region(size_t sizeAt, size_t at) const {
    if (!Fixed(sizeAt + 4)) return false;
    const uint32_t bytes = U32(sizeAt);
    if (!Holds(at, bytes) || bytes < 32) return false;
    return U32(at + 8) <= (bytes - 32) / 16;
  }

 private:
  std::span<const uint8_t> bytes_;
  uint32_t objects_;
};

// Whether the system may play the record; the sizes and offsets follow
// the record layouts of MS-EMF section 2.3.
bool EmfRecordIsSound(uint32_t type, const TEmfRecord& r) {
  switch (type) {
    case kEmrPolyBezier: case kEmrPolygon: case kEmrPolyline: case kEmrPolyBezierTo: case kEmrPolylineTo:
      return r.Points(24, 8);
    case kEmrPolyBezier16: case kEmrPolygon16: case kEmrPolyline16: case kEmrPolyBezierTo16: case kEmrPolylineTo16:
      return r.Points(24, 4);
    case kEmrPolyPolyline: case kEmrPolyPolygon: return r.PolyPoints(24, 8);
    case kEmrPolyPolyline16: case kEmrPolyPolygon16: return r.PolyPoints(24, 4);
    case kEmrPolyDraw: return r.Points(24, 9);     // a point and a type byte each
    case kEmrPolyDraw16: return r.Points(24, 5);
    case kEmrSelectObject: case kEmrDeleteObject: return r.Object(8);
    case kEmrCreatePen: return r.NewObject(8) && r.Fixed(28);
    case kEmrCreateBrushIndirect: return r.NewObject(8) && r.Fixed(24);
    case kEmrSelectPalette: return r.Object(8);
    case kEmrCreatePalette: return r.NewObject(8) && r.Fixed(16) && r.Holds(16, r.U32(12) >> 16, 4);
    case kEmrSetPaletteEntries: return r.Object(8) && r.Points(16, 4);
    case kEmrResizePalette: return r.Object(8);
    case kEmrCreateColorSpace: case kEmrCreateColorSpaceW: return r.NewObject(8);
    case kEmrSetColorSpace: case kEmrDeleteColorSpace: return r.Object(8);
    case kEmrExtCreateFontIndirectW: return r.NewObject(8) && r.Fixed(12 + 92);  // a whole LOGFONTW
    case kEmrCreateMonoBrush: case kEmrCreateDibPatternBrushPt: return r.NewObject(8) && r.Bitmap(16);
    case kEmrExtCreatePen: return r.NewObject(8) && r.Bitmap(12) && r.Points(48, 4);
    case kEmrGdiComment: return r.Points(8, 1);
    case kEmrFillRgn: return r.Object(28) && r.Region(24, 32);
    case kEmrFrameRgn: return r.Object(28) && r.Region(24, 40);
    case kEmrInvertRgn: case kEmrPaintRgn: return r.Region(24, 28);
    case kEmrExtSelectClipRgn: return r.Fixed(16) && (r.U32(8) == 0 || r.Region(8, 16));
    case kEmrBitBlt: case kEmrStretchBlt: case kEmrAlphaBlend: case kEmrTransparentBlt: return r.Bitmap(84);
    case kEmrMaskBlt: return r.Bitmap(84) && r.Bitmap(112);
    case kEmrPlgBlt: return r.Bitmap(96) && r.Bitmap(124);
    case kEmrSetDiBitsToDevice: case kEmrStretchDiBits: return r.Bitmap(48);
    case kEmrExtTextOutA: return r.Text(36, 1);
    case kEmrExtTextOutW: return r.Text(36, 2);
    case kEmrPolyTextOutA: case kEmrPolyTextOutW: {
      if (!r.Points(36, 40)) return false;
      for (uint32_t i = 0; i < r.U32(36); ++i)
        if (!r.Text(40 + 40 * static_cast<size_t>(i), type == kEmrPolyTextOutA ? 1 : 2)) return false;
      return true;
    }
    case kEmrSmallTextOut: {
      if (!r.Fixed(36)) return false;
      const uint32_t options = r.U32(20);
      return r.Holds(36 + (options & kEtoNoRect ? 0 : 16), r.U32(16), options & kEtoSmallChars ? 1 : 2);
    }
    default: return true;  // fixed-size records: the size check suffices
  }
}

std::string RecordFailure(uint32_t type, size_t at) {
  return "damaged metafile record of type " + std::to_string(type) + " at byte " + std::to_string(at);
}

// ---- WMF ------------------------------------------------------------------------------

constexpr size_t kWmfHeaderSize = 18;
constexpr uint32_t kWmfRecordHeaderWords = 3;

// Record functions (MS-WMF 2.1.1.1).
enum : uint16_t {
  kMetaEof = 0x0000, kMetaSetWindowOrg = 0x020B, kMetaSetWindowExt = 0x020C, kMetaSelectObject = 0x012D,
  kMetaDeleteObject = 0x01F0, kMetaSelectPalette = 0x0234, kMetaSelectClipRegion = 0x012C,
  kMetaFillRegion = 0x0228, kMetaFrameRegion = 0x0429, kMetaInvertRegion = 0x012A, kMetaPaintRegion = 0x012B,
  kMetaPolygon = 0x0324, kMetaPolyline = 0x0325, kMetaPolyPolygon = 0x0538, kMetaTextOut = 0x0521,
  kMetaExtTextOut = 0x0A32, kMetaCreatePalette = 0x00F7, kMetaSetPalEntries = 0x0037,
  kMetaAnimatePalette = 0x0436, kMetaCreateRegion = 0x06FF, kMetaDibCreatePatternBrush = 0x0142,
  kMetaCreatePatternBrush = 0x01F9, kMetaDibBitBlt = 0x0940, kMetaDibStretchBlt = 0x0B41,
  kMetaStretchDib = 0x0F43, kMetaSetDibToDev = 0x0D33, kMetaBitBlt = 0x0922, kMetaStretchBlt = 0x0B23,
  kMetaEscape = 0x0626, kMetaCreateFontIndirect = 0x02FB, kMetaCreatePenIndirect = 0x02FA,
  kMetaCreateBrushIndirect = 0x02FC,
};
constexpr uint16_t kEtoOpaque = 0x2, kEtoClipped = 0x4;

// One record's parameters (16-bit words) and the header's object table size.
class TWmfRecord {
 public:
  TWmfRecord(std::span<const uint8_t> parameters, uint32_t objects) : bytes_(parameters), objects_(objects) {}

  size_t Words() const { return bytes_.size() / 2; }
  uint16_t W(size_t word) const { return word < Words() ? ReadLE16(&bytes_[2 * word]) : 0; }
  bool Object(size_t word) const { return word < Words() && W(word) < objects_; }
  // A DIB from `word` to the end of the record: header, colour table, bits.
  bool Dib(size_t word) const {
    if (word >= Words()) return false;
    const std::span<const uint8_t> dib = bytes_.subspan(2 * word);
    const std::optional<TDibLayout> layout = ParseDibHeader(dib);
    return layout && DibBitsFit(*layout, dib.size() - layout->HeaderAndTable);
  }
  // A Windows 2 bitmap (Bitmap16) at `word`, its bits after `skipWords`
  // more words, running to the end of the record.
  bool Bitmap16(size_t word, size_t skipWords) const {
    if (word + 5 + skipWords > Words()) return false;
    const uint64_t width = W(word + 1), height = W(word + 2);
    const uint64_t planes = W(word + 4) & 0xFF, bitsPerPixel = W(word + 4) >> 8;
    const uint64_t rowBytes = (width * bitsPerPixel + 15) / 16 * 2;
    return width * height <= kMaxEmbeddedPixels && rowBytes * height * planes <= 2 * (Words() - word - 5 - skipWords);
  }
  // A LOGFONT16 whose face name ends within the record (the system copies
  // up to 32 bytes of it).
  bool LogFont16() const {
    constexpr size_t kFaceAt = 18, kFaceSize = 32;
    if (bytes_.size() < kFaceAt) return false;
    if (bytes_.size() >= kFaceAt + kFaceSize) return true;
    return std::find(bytes_.begin() + kFaceAt, bytes_.end(), 0) != bytes_.end();
  }

 private:
  std::span<const uint8_t> bytes_;
  uint32_t objects_;
};

bool WmfRecordIsSound(uint16_t function, const TWmfRecord& r) {
  const size_t words = r.Words();
  switch (function) {
    case kMetaSelectObject: case kMetaDeleteObject: case kMetaSelectPalette: case kMetaSelectClipRegion:
    case kMetaInvertRegion: case kMetaPaintRegion:
      return r.Object(0);
    case kMetaFillRegion: case kMetaFrameRegion: return r.Object(0) && r.Object(1);
    case kMetaPolygon: case kMetaPolyline: return words >= 1 && uint64_t{r.W(0)} * 2 + 1 <= words;
    case kMetaPolyPolygon: {
      if (words < 1 || uint64_t{r.W(0)} + 1 > words) return false;
      uint64_t points = 0;
      for (size_t i = 0; i < r.W(0); ++i) points += r.W(1 + i);
      return 1 + r.W(0) + 2 * points <= words;
    }
    case kMetaTextOut: return words >= 1 && 1 + (uint64_t{r.W(0)} + 1) / 2 + 2 <= words;
    case kMetaExtTextOut: {
      if (words < 4) return false;
      const uint64_t rect = r.W(3) & (kEtoOpaque | kEtoClipped) ? 4 : 0;
      return 4 + rect + (uint64_t{r.W(2)} + 1) / 2 <= words;
    }
    case kMetaCreatePalette: return words >= 2 && 2 + 2 * uint64_t{r.W(1)} <= words;
    case kMetaSetPalEntries: case kMetaAnimatePalette: return words >= 2 && 2 + 2 * uint64_t{r.W(1)} <= words;
    case kMetaCreateRegion: {
      // Ten words of header, then ScanCount scans of count, top, bottom,
      // count coordinates and the count again.
      if (words < 10) return false;
      size_t at = 10;
      for (uint16_t scan = 0; scan < r.W(4); ++scan) {
        if (at + 3 > words) return false;
        at += 3 + size_t{r.W(at)} + 1;
        if (at > words) return false;
      }
      return true;
    }
    case kMetaDibCreatePatternBrush: return r.Dib(2);
    // A Bitmap16 and 18 reserved bytes, then the pattern's bits.
    case kMetaCreatePatternBrush: return r.Bitmap16(0, 9);
    // The forms without a bitmap have 9 and 11 parameters.
    case kMetaDibBitBlt: return words <= 9 || r.Dib(8);
    case kMetaDibStretchBlt: return words <= 11 || r.Dib(10);
    case kMetaStretchDib: return r.Dib(11);
    case kMetaSetDibToDev: return r.Dib(9);
    case kMetaBitBlt: return words <= 9 || r.Bitmap16(8, 0);
    case kMetaStretchBlt: return words <= 11 || r.Bitmap16(10, 0);
    case kMetaEscape: return words >= 2 && 2 + (uint64_t{r.W(1)} + 1) / 2 <= words;
    case kMetaCreateFontIndirect: return r.LogFont16();
    case kMetaCreatePenIndirect: return words >= 5;
    case kMetaCreateBrushIndirect: return words >= 4;
    default: return true;
  }
}

// Calls `visit(function, parameters)` for each record of a WMF until the
// end record, a record running past the data or the end of the data (or
// until `visit` answers false); answers the length walked and whether a
// record ran past the data.
template <typename Visit>
size_t WalkWmf(std::span<const uint8_t> data, bool& pastEnd, Visit visit) {
  pastEnd = false;
  size_t pos = kWmfHeaderSize;
  while (pos + 6 <= data.size()) {
    const uint32_t words = ReadLE32(&data[pos]);
    const uint16_t function = ReadLE16(&data[pos + 4]);
    if (words < kWmfRecordHeaderWords || words > (data.size() - pos) / 2) {
      pastEnd = true;
      return pos;
    }
    const size_t length = size_t{words} * 2;
    if (function == kMetaEof) return pos + length;
    if (!visit(function, data.subspan(pos + 6, length - 6))) return pos + length;
    pos += length;
  }
  return pos;
}

}  // namespace

std::optional<size_t> CheckEmfRecords(std::span<const uint8_t> data, TIOProgress& progress) {
  if (data.size() < kEmfMinHeaderSize || ReadLE32(&data[0]) != kEmrHeader || ReadLE32(&data[40]) != kEmfSignature) {
    progress.Fail(TIOFailureKind::InvalidData, "enhanced metafile header missing or cut short");
    return std::nullopt;
  }
  const uint32_t headerSize = ReadLE32(&data[4]);
  const uint32_t descriptionChars = ReadLE32(&data[60]), descriptionAt = ReadLE32(&data[64]);
  if (headerSize < kEmfMinHeaderSize || headerSize > data.size() ||
      (descriptionChars != 0 && (descriptionAt > headerSize || descriptionChars > (headerSize - descriptionAt) / 2))) {
    progress.Fail(TIOFailureKind::InvalidData, "damaged enhanced metafile header");
    return std::nullopt;
  }
  const uint32_t objects = ReadLE16(&data[56]);
  size_t pos = 0;
  while (pos + 8 <= data.size()) {
    const uint32_t type = ReadLE32(&data[pos]);
    const uint32_t size = ReadLE32(&data[pos + 4]);
    if (size < 8 || size % 4 != 0 || size > data.size() - pos) {
      progress.Fail(TIOFailureKind::InvalidData, "metafile record past the end of the file");
      return std::nullopt;
    }
    if (!EmfRecordIsSound(type, TEmfRecord(data.subspan(pos, size), objects))) {
      progress.Fail(TIOFailureKind::InvalidData, RecordFailure(type, pos));
      return std::nullopt;
    }
    pos += size;
    if (type == kEmrEof) break;
  }
  return pos;
}

std::optional<size_t> CheckWmfRecords(std::span<const uint8_t> data, TIOProgress& progress) {
  if (data.size() < kWmfHeaderSize || ReadLE16(&data[2]) != 9) {
    progress.Fail(TIOFailureKind::InvalidData, "metafile header missing or cut short");
    return std::nullopt;
  }
  const uint32_t objects = ReadLE16(&data[10]);
  bool pastEnd = false;
  int damaged = -1;
  size_t damagedAt = 0;
  const size_t length = WalkWmf(data, pastEnd, [&](uint16_t function, std::span<const uint8_t> parameters) {
    if (WmfRecordIsSound(function, TWmfRecord(parameters, objects))) return true;
    damaged = function;
    damagedAt = static_cast<size_t>(parameters.data() - data.data()) - 6;
    return false;
  });
  if (pastEnd) {
    progress.Fail(TIOFailureKind::InvalidData, "metafile record past the end of the file");
    return std::nullopt;
  }
  if (damaged >= 0) {
    progress.Fail(TIOFailureKind::InvalidData, RecordFailure(static_cast<uint32_t>(damaged), damagedAt));
    return std::nullopt;
  }
  return length;
}

TWmfWindow FindWmfWindow(std::span<const uint8_t> data) {
  TWmfWindow window;
  bool origin = false, pastEnd = false;
  if (data.size() < kWmfHeaderSize) return window;
  WalkWmf(data, pastEnd, [&](uint16_t function, std::span<const uint8_t> parameters) {
    // Both records store y before x.
    if (parameters.size() < 4) return true;
    const int y = static_cast<int16_t>(ReadLE16(&parameters[0]));
    const int x = static_cast<int16_t>(ReadLE16(&parameters[2]));
    if (function == kMetaSetWindowOrg && !origin) {
      origin = true;
      window.OriginX = x;
      window.OriginY = y;
    }
    if (function == kMetaSetWindowExt && !window.HasExtent) {
      window.HasExtent = true;
      window.ExtentX = x;
      window.ExtentY = y;
    }
    return !(origin && window.HasExtent);
  });
  return window;
}

}  // namespace lumora
