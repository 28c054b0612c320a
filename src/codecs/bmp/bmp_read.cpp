// BMP reader: OS/2 1.x, Windows 3 and later headers; 1, 4, 8, 16, 24 and
// 32 bits; RLE4, RLE8 and bit fields; the headerless form icons embed.
//
// Every size from the file is checked before it allocates or indexes: the
// dimensions through AcceptImageSize, the pixel data against the picture it
// claims (AcceptImageData), the compressed data against the bytes the
// stream holds, palette indexes against the palette, RLE runs against the
// row and the image.
//
// Like the other readers people use, it shows what a file's pixels hold and
// does not refuse a file for header fields that the pixels do not need:
// densities, image and file sizes, a colour count past the table's room,
// planes. RLE runs past the row end are cut there, RLE data that ends early
// leaves the rest colour 0, and an index past the colour table is black.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "codecs/bmp/bmp_format.h"
#include "imageio/bitmap.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

using namespace bmp;

// The densest codings, for the data check: uncompressed rows hold 8 / bits
// pixels per byte; an RLE pair draws at most 255 pixels.
constexpr uint64_t kMaxRlePixelsPerByte = 128;

// What the headers say about the pixel data.
struct TBmpInfo {
  int64_t Start = 0;          // stream position of the file header (or info header when headerless)
  int64_t BlockSize = 0;      // bytes of the whole BMP from Start, 0 when unknown
  uint32_t DataOffset = 0;    // pixel data offset from Start, 0 = right after the tables
  uint32_t HeaderSize = 0;
  int32_t Width = 0;
  int32_t Height = 0;         // positive
  bool TopDown = false;
  uint16_t Bits = 0;
  uint32_t Compression = kNone;
  uint32_t ImageSize = 0;     // from the header; 0 in many files
  uint32_t Masks[4] = {};     // red, green, blue, alpha (bit fields)
  bool HasAlphaMask = false;
};

// One channel of a bit-field mask: where it starts and how many bits the
// value keeps (the consecutive set bits from the lowest one).
struct TMaskChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;

  explicit TMaskChannel(uint32_t mask) : Mask(mask) {
    if (mask == 0) return;
    Shift = std::countr_zero(mask);
    Bits = std::countr_one(mask >> Shift);
  }
  // The channel as 8 bits: wider values keep their top 8 bits, narrower
  // ones are shifted up with zero low bits (5 bits -> v << 3).
  uint8_t Extract(uint32_t pixel) const {
    if (Bits == 0) return 0;
    uint32_t v = (pixel & Mask) >> Shift;
    v &= Bits >= 32 ? ~0u : ((1u << Bits) - 1);
    return static_cast<uint8_t>(Bits >= 8 ? v >> (Bits - 8) : v << (8 - Bits));
  }
};

class TBmpReader {
 public:
  TBmpReader(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress)
      : stream_(stream), bitmap_(bitmap), params_(params), progress_(progress) {}

  void Read(int64_t blockSize, bool ignoreAlpha, TLmMask* mask, bool headerless, bool paramsOnly);

 private:
  bool ReadFileHeader(int64_t blockSize, bool headerless);
  bool ReadInfoHeader();
  bool ReadOs2V1Header();
  bool ReadWindowsHeader();
  bool ReadColorTable(uint32_t count, int entrySize);
  uint32_t ColorTableRoom(int entrySize) const;
  bool CompressionFitsDepth() const;
  bool AcceptPixelData(int64_t dataBytes);
  void SetCommonParams();

  void DecodePixels(bool ignoreAlpha, TLmMask* mask);
  void DecodeUncompressed(bool ignoreAlpha, TLmMask* mask);
  void DecodeRle();
  void ApplyOneBitTable();

  int BitmapRow(int64_t storedRow) const {
    return static_cast<int>(info_.TopDown ? storedRow : info_.Height - 1 - storedRow);
  }
  // Indexes past the colour table are black.
  TLmRGBTriple Color(uint32_t index) const {
    return index < params_.ColorMap.size() ? params_.ColorMap[index] : TLmRGBTriple{};
  }
  bool Native() const { return bitmap_.PixelFormat() == pf8p; }
  bool OneBitAsIs() const;

  TLmStream& stream_;
  TLmBitmap& bitmap_;
  TIOParamsVals& params_;
  TIOProgress& progress_;
  TBmpInfo info_;
  bool invertOneBit_ = false;
};

void TBmpReader::Read(int64_t blockSize, bool ignoreAlpha, TLmMask* mask, bool headerless, bool paramsOnly) {
  if (!ReadFileHeader(blockSize, headerless || params_.BmpHeaderless)) {
    progress_.Fail(TIOFailureKind::InvalidData, "no bitmap file header");
    return;
  }
  params_.ColorMap.clear();
  if (!ReadInfoHeader()) {
    progress_.Fail(TIOFailureKind::InvalidData, "bad bitmap information header");
    return;
  }
  SetCommonParams();
  if (!CompressionFitsDepth()) {
    const int b = info_.Bits;
    const bool knownDepth = b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 24 || b == 32;
    if (knownDepth)
      progress_.Fail(TIOFailureKind::Unsupported, "compression unsupported at this bit depth");
    else
      progress_.Fail(TIOFailureKind::InvalidData, "no such bit depth");
    return;
  }
  if (info_.DataOffset != 0) stream_.SetPosition(info_.Start + info_.DataOffset);
  if (paramsOnly || info_.Width == 0 || info_.Height == 0) return;
  DecodePixels(ignoreAlpha, mask);
}

// Depths and compressions we decode; anything else (JPEG or PNG inside a
// BMP, RLE24, 64 bits, absurd depths) is reported as a failure rather than
// shown as an empty picture.
bool TBmpReader::CompressionFitsDepth() const {
  switch (info_.Bits) {
    case 1:
    case 2:
    case 24: return info_.Compression == kNone;
    case 4: return info_.Compression == kNone || info_.Compression == kRle4;
    case 8: return info_.Compression == kNone || info_.Compression == kRle8;
    case 16:
    case 32: return info_.Compression == kNone || info_.Compression == kBitFields;
    default: return false;
  }
}

// A picture beyond what decodes at once must bring the pixel data that
// could describe it: a header of 60000 x 60000 over a few bytes is refused
// before anything is allocated.
bool TBmpReader::AcceptPixelData(int64_t dataBytes) {
  const uint64_t pixels = static_cast<uint64_t>(info_.Width) * static_cast<uint64_t>(info_.Height);
  const bool rle = info_.Compression == kRle8 || info_.Compression == kRle4;
  const uint64_t perByte = rle ? kMaxRlePixelsPerByte : std::max(1, 8 / info_.Bits);
  return AcceptImageData(pixels, static_cast<uint64_t>(info_.Height), dataBytes, perByte, progress_);
}

bool TBmpReader::ReadFileHeader(int64_t blockSize, bool headerless) {
  info_.Start = stream_.Position();
  info_.BlockSize = blockSize;
  if (headerless) {
    // As if a header said "BM", file size = stream size, offset 0.
    if (info_.BlockSize <= 0) info_.BlockSize = stream_.Size() - info_.Start;
    return true;
  }
  uint8_t h[kFileHeaderSize];
  if (!stream_.ReadExact(h, sizeof h) || ReadLE16(h) != kSignature) return false;
  const uint32_t fileSize = ReadLE32(h + 2);
  if (info_.BlockSize <= 0 && static_cast<int32_t>(fileSize) > 0) info_.BlockSize = fileSize;
  info_.DataOffset = ReadLE32(h + 10);
  return true;
}

bool TBmpReader::ReadInfoHeader() {
  uint8_t sizeBytes[4];
  const int64_t at = stream_.Position();
  if (!stream_.ReadExact(sizeBytes, 4)) return false;
  stream_.SetPosition(at);
  info_.HeaderSize = ReadLE32(sizeBytes);
  return info_.HeaderSize == kOs2V1HeaderSize ? ReadOs2V1Header() : ReadWindowsHeader();
}

bool TBmpReader::ReadOs2V1Header() {
  uint8_t h[kOs2V1HeaderSize];
  if (!stream_.ReadExact(h, sizeof h)) return false;
  params_.BmpVersion = kVersionOs2V1;
  info_.Width = ReadLE16(h + 4);
  info_.Height = ReadLE16(h + 6);
  info_.Bits = ReadLE16(h + 10);
  info_.Compression = kNone;
  params_.SetDpi(kDefaultDpi, kDefaultDpi);
  if (info_.Bits <= 8) return ReadColorTable(std::min(1u << info_.Bits, ColorTableRoom(3)), 3);
  return true;
}

bool TBmpReader::ReadWindowsHeader() {
  uint8_t h[kOs2V2HeaderSize] = {};
  const uint32_t size = info_.HeaderSize;
  // Known sizes are 16 to 64 (OS/2 2.x, Windows 3 at 40, the Adobe variants
  // at 52 and 56), 108 and 124; others are read like them as long as the
  // header lies inside the file.
  if (size < 16 || size > static_cast<uint64_t>(stream_.BytesLeft())) return false;
  const uint32_t take = std::min<uint32_t>(size, sizeof h);
  if (!stream_.ReadExact(h, take)) return false;
  if (size > sizeof h) stream_.Seek(size - sizeof h, TSeekOrigin::Current);
  params_.BmpVersion = size == kOs2V2HeaderSize ? kVersionOs2V2 : size == kWindowsHeaderSize ? kVersionWindows
                                                                                                : kVersionOther;
  const int32_t width = static_cast<int32_t>(ReadLE32(h + 4));
  const int32_t height = static_cast<int32_t>(ReadLE32(h + 8));
  if (width < 0 || height == INT32_MIN) return false;
  info_.Width = width;
  info_.TopDown = height < 0;
  info_.Height = height < 0 ? -height : height;
  info_.Bits = ReadLE16(h + 14);
  info_.Compression = ReadLE32(h + 16);
  info_.ImageSize = ReadLE32(h + 20);
  // Planes other than 1, image sizes past the file and absurd densities are
  // wrong metadata over pixels that do not need them.
  const int32_t ppmX = static_cast<int32_t>(ReadLE32(h + 24)), ppmY = static_cast<int32_t>(ReadLE32(h + 28));
  auto dpi = [](int32_t pixelsPerMetre) {
    double v = RoundHalfEven(pixelsPerMetre / 100.0 * 2.54);
    return v == 0 ? double{kDefaultDpi} : v;
  };
  params_.SetDpi(dpi(ppmX), dpi(ppmY));

  // Bit-field masks sit inside headers of 52 bytes and more; a 40-byte
  // header is followed by them, before the colour table.
  if (info_.Compression == kBitFields) {
    if (size >= kHeaderWithMasks) {
      for (int i = 0; i < 3; ++i) info_.Masks[i] = ReadLE32(h + 40 + 4 * i);
      if (size >= kHeaderWithAlphaMask) {
        info_.Masks[3] = ReadLE32(h + 52);
        info_.HasAlphaMask = true;
      }
    } else {
      uint8_t m[12];
      if (!stream_.ReadExact(m, sizeof m)) return false;
      for (int i = 0; i < 3; ++i) info_.Masks[i] = ReadLE32(m + 4 * i);
    }
    // Any masks decode: a missing colour is 0, bits past the pixel never set.
  }

  uint32_t colors = ReadLE32(h + 32);
  if (colors > 256) colors = 0;
  if (colors == 0 && info_.Bits <= 8) colors = 1u << info_.Bits;
  colors = std::min(colors, ColorTableRoom(4));
  return colors == 0 || ReadColorTable(colors, 4);
}

// Entries that fit between here and the pixel data (when the file says where
// that starts): a table never reaches into the pixels.
uint32_t TBmpReader::ColorTableRoom(int entrySize) const {
  const int64_t here = stream_.Position() - info_.Start;
  if (info_.DataOffset == 0 || info_.DataOffset < here) return 256;
  return static_cast<uint32_t>(std::min<int64_t>(256, (info_.DataOffset - here) / entrySize));
}

bool TBmpReader::ReadColorTable(uint32_t count, int entrySize) {
  std::vector<uint8_t> table(static_cast<size_t>(count) * entrySize);
  // A table cut short keeps the entries that are there; the missing ones
  // read as black through Color().
  const size_t got = stream_.Read(table.data(), table.size());
  const size_t entries = got / entrySize;
  params_.ColorMap.resize(entries);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t* e = table.data() + i * entrySize;
    params_.ColorMap[i] = TLmRGBTriple::FromRGB(e[2], e[1], e[0]);
  }
  return true;
}

void TBmpReader::SetCommonParams() {
  params_.BmpCompression = info_.Compression == kRle8 || info_.Compression == kRle4 ? 1 : 0;
  params_.ImageCount = 1;
  params_.Width = params_.OriginalWidth = info_.Width;
  params_.Height = params_.OriginalHeight = info_.Height;
  params_.SetSamplesFromPixelDepth(info_.Bits);
}

// A 1-bit image stays 1-bit when its table is black/white (or white/black,
// stored inverted); other two-colour tables give colour pixels.
bool TBmpReader::OneBitAsIs() const {
  constexpr TLmRGBTriple black{}, white = TLmRGBTriple::FromRGB(255, 255, 255);
  const auto& map = params_.ColorMap;
  if (map.empty()) return true;
  if (map.size() < 2) return false;  // one colour: drawn through the table
  return (map[0] == black && map[1] == white) || (map[0] == white && map[1] == black);
}

void TBmpReader::DecodePixels(bool ignoreAlpha, TLmMask* mask) {
  const int bits = info_.Bits;
  TLmPixelFormat format = pf24RGB;
  if (bits == 1 && info_.Compression == kNone && OneBitAsIs()) {
    format = pf1g;
    invertOneBit_ = params_.ColorMap.size() >= 2 && params_.ColorMap[0].r == 255;
  } else if (bits <= 8 && params_.NativePixelFormat) {
    format = pf8p;
  }
  if (!AcceptImageSize(info_.Width, info_.Height, std::max(bits, 24), progress_)) return;
  const int64_t dataBytes =
      info_.BlockSize > 0 ? std::min(info_.BlockSize + info_.Start - stream_.Position(), stream_.BytesLeft())
                          : stream_.BytesLeft();
  if (!AcceptPixelData(dataBytes)) return;
  if (!bitmap_.Allocate(info_.Width, info_.Height, format)) {
    progress_.Fail(TIOFailureKind::OverLimit, "no memory for the image");
    return;
  }
  if (format == pf8p) {
    bitmap_.SetPalette(params_.ColorMap.data(), params_.ColorMapCount());
    bitmap_.TargetColorCount = bits < 8 ? 1 << bits : 256;
  }
  progress_.SetTotalUnits(info_.Height);

  const bool rle = (bits == 8 && info_.Compression == kRle8) || (bits == 4 && info_.Compression == kRle4);
  if (rle) {
    DecodeRle();
  } else if (info_.Compression == kNone || (info_.Compression == kBitFields && (bits == 16 || bits == 32))) {
    DecodeUncompressed(ignoreAlpha, mask);
  }
  // Other combinations (JPEG or PNG inside BMP, RLE at the wrong depth,
  // unknown depths): the image stays allocated but undrawn.
}

void TBmpReader::DecodeUncompressed(bool ignoreAlpha, TLmMask* mask) {
  const int width = info_.Width, bits = info_.Bits;
  const auto stride = PaddedRowLength(static_cast<uint64_t>(width), bits);
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return;
  std::vector<uint8_t> in(static_cast<size_t>(*stride));  // checked by AcceptImageSize
  const size_t meaningful = static_cast<size_t>((static_cast<uint64_t>(width) * bits + 7) / 8);
  std::vector<uint8_t> out;  // a bitmap row built here, then copied once

  const bool standardMasks32 = info_.Compression == kNone ||
                               (info_.Masks[0] == 0xFF0000 && info_.Masks[1] == 0xFF00 && info_.Masks[2] == 0xFF);
  const TMaskChannel red(info_.Compression == kBitFields ? info_.Masks[0] : (bits == 16 ? 0x7C00u : 0xFF0000u));
  const TMaskChannel green(info_.Compression == kBitFields ? info_.Masks[1] : (bits == 16 ? 0x03E0u : 0xFF00u));
  const TMaskChannel blue(info_.Compression == kBitFields ? info_.Masks[2] : (bits == 16 ? 0x001Fu : 0xFFu));
  const TMaskChannel alphaMask(info_.HasAlphaMask ? info_.Masks[3] : 0xFF000000u);

  // 32-bit alpha goes to the mask; the mask is kept only when the fourth
  // bytes say something (not all 0, not all 255).
  const bool wantAlpha = bits == 32 && !ignoreAlpha && mask && (standardMasks32 || info_.HasAlphaMask);
  if (wantAlpha && mask->IsEmpty() && !mask->Allocate(width, info_.Height, 8))
    return progress_.Fail(TIOFailureKind::OverLimit, "no memory for the alpha mask");
  bool allZero = true, allOpaque = true;

  for (int64_t k = 0; k < info_.Height; ++k) {
    if (!progress_.ReportIfChanged(k)) return;
    if (const size_t got = stream_.Read(in.data(), in.size()); got < in.size()) {
      // Some writers leave out the padding of the last row; anything
      // shorter is a truncated file, whose rows read so far stay.
      if (k + 1 < info_.Height || got < meaningful) {
        progress_.Fail(TIOFailureKind::InvalidData, "pixel data end early");
        return;
      }
      std::fill(in.begin() + static_cast<ptrdiff_t>(got), in.end(), 0);
    }
    const int y = BitmapRow(k);
    uint8_t* row = nullptr;
    switch (bits) {
      case 1:
        if (bitmap_.PixelFormat() == pf1g) {
          row = bitmap_.ScanLine(y);
          std::memcpy(row, in.data(), std::min(in.size(), bitmap_.RowLen()));
          if (invertOneBit_)
            for (size_t i = 0; i < bitmap_.RowLen(); ++i) row[i] = static_cast<uint8_t>(~row[i]);
          break;
        }
        [[fallthrough]];
      case 2:
      case 4:
      case 8: {
        const bool native = Native();
        out.assign(bitmap_.RowLen(), 0);
        for (int x = 0; x < width; ++x) {
          uint32_t index;
          if (bits == 8) index = in[x];
          else if (bits == 4) index = (in[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
          else if (bits == 2) index = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
          else index = (in[x >> 3] >> (7 - (x & 7))) & 1;
          if (native) {
            out[x] = static_cast<uint8_t>(index);
          } else {
            const TLmRGBTriple c = Color(index);
            std::memcpy(out.data() + 3 * x, &c, 3);
          }
        }
        std::memcpy(bitmap_.ScanLine(y), out.data(), out.size());
        break;
      }
      case 16: {
        row = bitmap_.ScanLine(y);
        for (int x = 0; x < width; ++x) {
          const uint32_t pixel = ReadLE16(in.data() + 2 * x);
          row[3 * x] = blue.Extract(pixel);
          row[3 * x + 1] = green.Extract(pixel);
          row[3 * x + 2] = red.Extract(pixel);
        }
        break;
      }
      case 24:
        std::memcpy(bitmap_.ScanLine(y), in.data(), static_cast<size_t>(width) * 3);
        break;
      case 32: {
        row = bitmap_.ScanLine(y);
        uint8_t* alphaRow = wantAlpha ? mask->ScanLine(y) : nullptr;
        for (int x = 0; x < width; ++x) {
          const uint8_t* p = in.data() + 4 * x;
          if (standardMasks32) {
            row[3 * x] = p[0];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[2];
          } else {
            const uint32_t pixel = ReadLE32(p);
            row[3 * x] = blue.Extract(pixel);
            row[3 * x + 1] = green.Extract(pixel);
            row[3 * x + 2] = red.Extract(pixel);
          }
          if (alphaRow) {
            const uint8_t a = alphaMask.Extract(ReadLE32(p));
            alphaRow[x] = a;
            allZero = allZero && a == 0;
            allOpaque = allOpaque && a == 255;
          }
        }
        break;
      }
    }
  }
  if (wantAlpha && (allZero || allOpaque)) mask->Free();
}

// RLE8 and RLE4: the compressed data is read whole (as much as the stream
// holds) and decoded into rows. Pixels beyond the right edge and rows
// outside the image are not stored; the commands go on being read, since
// encoders in the wild write runs past the row end. Pixels no command draws,
// and everything after data that ends early, are colour 0.
void TBmpReader::DecodeRle() {
  const int64_t position = stream_.Position();
  const int64_t size = info_.BlockSize > 0 ? info_.BlockSize + info_.Start - position : info_.ImageSize;
  std::vector<uint8_t> data;
  if (size > 0 && !ReadAvailableBlock(stream_, static_cast<uint64_t>(size), data, progress_)) return;
  const bool rle4 = info_.Compression == kRle4;
  const bool native = Native();
  // Zero costs nothing on a new bitmap; another colour 0 is written out.
  bitmap_.Fill(native ? 0 : Color(0).ToColor());
  const int64_t width = info_.Width;
  const int64_t height = info_.Height;
  int64_t k = 0;  // stored row
  int64_t x = 0;
  uint8_t* row = bitmap_.ScanLine(BitmapRow(0));

  auto put = [&](uint32_t index) {
    if (x < width && row) {
      if (native) {
        row[x] = static_cast<uint8_t>(index);
      } else {
        const TLmRGBTriple c = Color(index);
        std::memcpy(row + 3 * x, &c, 3);
      }
    }
    ++x;
  };
  auto moveToRow = [&](int64_t stored) {
    k = stored;
    row = k < height ? bitmap_.ScanLine(BitmapRow(k)) : nullptr;
  };

  size_t i = 0;
  while (i + 1 < data.size()) {
    const uint8_t first = data[i], second = data[i + 1];
    i += 2;
    if (first > 0) {
      const int count = std::min<int64_t>(first, std::max<int64_t>(width - x, 0));
      for (int n = 0; n < count; ++n) put(rle4 ? (n & 1 ? second & 0x0F : second >> 4) : second);
      x += first - count;
      continue;
    }
    if (second == 0) {  // end of line
      if (k + 1 >= height) break;
      moveToRow(k + 1);
      x = 0;
      if (!progress_.Report(k)) return;
    } else if (second == 1) {  // end of bitmap
      break;
    } else if (second == 2) {  // delta
      if (i + 1 >= data.size()) break;
      x += data[i];
      const int64_t dy = data[i + 1];
      i += 2;
      if (dy > 0) moveToRow(k + dy);
      if (k >= height) break;  // nothing more can be stored
    } else {  // absolute run
      const int count = second;
      const size_t bytes = rle4 ? (count + 1) / 2 : count;
      if (i + bytes > data.size()) break;
      const int64_t runStart = x;
      for (int n = 0; n < count && x < width; ++n)
        put(rle4 ? (n & 1 ? data[i + n / 2] & 0x0F : data[i + n / 2] >> 4) : data[i + n]);
      x = runStart + count;
      i += bytes + (bytes & 1);
    }
  }
}

}  // namespace

void BmpRead(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, const TBmpReadOptions& options,
             TIOProgress& progress) {
  TBmpReader(stream, bitmap, params, progress)
      .Read(options.BlockSize, options.IgnoreAlpha, options.Mask, options.Headerless, options.ParamsOnly);
}

}  // namespace lumora
