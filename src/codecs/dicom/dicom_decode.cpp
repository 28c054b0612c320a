// One frame of DICOM pixel data, by transfer syntax: native data read row
// by row from the stream, encapsulated frames gathered from their
// fragments and handed to the RLE decoder, the lossless JPEG decoder, the
// JPEG codec or the JPEG 2000 codec. Every decoder gives its rows to the
// frame renderer (dicom_render.h).
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "codecs/dicom/dicom_format.h"
#include "codecs/dicom/dicom_render.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/ljpeg/ljpeg.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/ioparams.h"
#include "imageio/packbits.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora::dicom {
namespace {

// PackBits turns a 2-byte run packet into at most 128 bytes.
constexpr uint64_t kMaxRleExpansion = 64;

// ---- Native data -------------------------------------------------------------

enum class TNativeLayout {
  Interleaved,  // whole bytes per sample, the samples of a pixel together
  Planar,       // whole bytes per sample, one plane per sample
  Pairs422,     // YBR 4:2:2: Y Y Cb Cr for each pair of pixels
  Packed,       // bits allocated not a whole number of bytes: a little-endian bit stream (1 and 12 bits)
};

struct TNativeGeometry {
  TNativeLayout Layout = TNativeLayout::Interleaved;
  int BytesPerSample = 0;
  uint64_t RowBytes = 0;   // interleaved and 4:2:2 rows; the row of one plane when planar
  uint64_t FrameBits = 0;  // the frame in the data, in bits
};

std::optional<TNativeGeometry> NativeGeometry(const TDicomHeader& h) {
  const int samples = h.SamplesPerPixel, bits = h.BitsAllocated;
  if (h.Columns <= 0 || h.Rows <= 0 || samples < 1 || samples > 4 || bits < 1 || bits > 32) return std::nullopt;
  TNativeGeometry g;
  const uint64_t width = static_cast<uint32_t>(h.Columns), height = static_cast<uint32_t>(h.Rows);
  const TPhotometric p = h.Photometric();
  if (bits % 8 != 0) {
    g.Layout = TNativeLayout::Packed;
    g.FrameBits = width * height * samples * bits;
    return g;
  }
  g.BytesPerSample = bits / 8;
  if (samples == 3 && bits == 8 && (p == TPhotometric::YbrFull422 || p == TPhotometric::YbrPartial422)) {
    g.Layout = TNativeLayout::Pairs422;
    g.RowBytes = (width + 1) / 2 * 4;
  } else if (samples > 1 && h.PlanarConfiguration == 1) {
    g.Layout = TNativeLayout::Planar;
    g.RowBytes = width * g.BytesPerSample;
  } else {
    g.RowBytes = width * samples * g.BytesPerSample;
  }
  g.FrameBits = (g.Layout == TNativeLayout::Planar ? g.RowBytes * samples : g.RowBytes) * height * 8;
  return g;
}

uint32_t ReadSample(const uint8_t* p, int bytes, bool littleEndian) {
  uint32_t v = 0;
  for (int b = 0; b < bytes; ++b) v |= uint32_t{p[littleEndian ? b : bytes - 1 - b]} << (8 * b);
  return v;
}

// Bits [bit, bit + count) of a little-endian bit stream (bit 0 is the
// lowest bit of the first byte); count at most 32.
uint32_t ReadBits(const std::vector<uint8_t>& data, uint64_t bit, int count) {
  uint64_t v = 0;
  const uint64_t first = bit / 8;
  const int skip = static_cast<int>(bit % 8);
  for (int i = 0; i < (skip + count + 7) / 8 && first + i < data.size(); ++i) v |= uint64_t{data[first + i]} << (8 * i);
  return static_cast<uint32_t>((v >> skip) & ((uint64_t{1} << count) - 1));
}

// Reads up to `count` bytes at `position`; answers the bytes read.
size_t ReadAt(TLmStream& stream, int64_t position, uint8_t* out, size_t count) {
  if (count == 0) return 0;
  stream.SetPosition(position);
  return stream.Read(out, count);
}

// A truncated file shows the rows it holds, but a large image of which
// almost nothing is present is a hostile header (the rule of readerutil.h).
bool AcceptPresentData(uint64_t needed, uint64_t present, TIOProgress& progress) {
  if (needed > kSmallImageBytes && present < needed / kMinPresentFraction) {
    progress.Fail(TIOFailureKind::InvalidData, "pixel data far shorter than the image");
    return false;
  }
  return true;
}

void DecodeNative(const TDicomHeader& h, int index, TLmBitmap& bitmap, TIOProgress& progress) {
  const std::optional<TNativeGeometry> geometry = NativeGeometry(h);
  if (!geometry) {
    progress.Fail(TIOFailureKind::Unsupported, "pixel layout not supported");
    return;
  }
  const TNativeGeometry& g = *geometry;
  const int width = h.Columns, height = h.Rows, samples = h.SamplesPerPixel;
  const auto startBit = CheckedMul(g.FrameBits, static_cast<uint64_t>(index));
  if (!startBit || (index > 0 && *startBit / 8 >= h.PixelDataLength)) {
    progress.Fail(TIOFailureKind::InvalidData, "frame outside the pixel data");
    return;
  }
  const int64_t start = h.PixelData + static_cast<int64_t>(*startBit / 8);
  const uint64_t frameBytes = (*startBit % 8 + g.FrameBits + 7) / 8;
  const uint64_t present = std::min(frameBytes, h.PixelDataLength - *startBit / 8);
  if (!AcceptPresentData(frameBytes, present, progress)) return;

  TFrameRenderer renderer(h, NativeSampleFormat(h), bitmap, progress);
  if (!renderer.Begin(width, height)) return;

  // Bit-packed frames are read whole; so are frames of 8-bit samples in
  // the OW value of a big-endian data set, whose bytes come swapped in
  // pairs (counted from the start of the value).
  const bool swapPairs = !h.LittleEndian && h.PixelDataInWords && h.BitsAllocated <= 8;
  std::vector<uint8_t> whole;
  uint64_t wholeOrigin = 0, wholePresent = 0;
  if (g.Layout == TNativeLayout::Packed || swapPairs) {
    const uint64_t valueOffset = *startBit / 8;
    wholeOrigin = swapPairs ? valueOffset % 2 : 0;
    const uint64_t size = wholeOrigin + frameBytes + (swapPairs ? 1 : 0);
    if (!FailSizeCheck(CheckReadBlock(size, 1, -1), "frame", progress)) return;
    whole.resize(static_cast<size_t>(size));
    const uint64_t available = std::min<uint64_t>(size, h.PixelDataLength - (valueOffset - wholeOrigin));
    const size_t got = ReadAt(*h.Data, start - static_cast<int64_t>(wholeOrigin), whole.data(), static_cast<size_t>(available));
    if (swapPairs)
      for (size_t i = 0; i + 1 < got; i += 2) std::swap(whole[i], whole[i + 1]);
    wholePresent = std::min<uint64_t>(got > wholeOrigin ? got - wholeOrigin : 0, present);
  }
  // Bytes [offset, offset + out.size()) of the frame; false (and `cut`)
  // when the data end before them.
  bool cut = false;
  auto readFrame = [&](uint64_t offset, std::vector<uint8_t>& out) {
    size_t got = 0;
    if (!whole.empty()) {
      got = offset < wholePresent ? static_cast<size_t>(std::min<uint64_t>(out.size(), wholePresent - offset)) : 0;
      std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(wholeOrigin + offset), got, out.begin());
    } else if (offset < present) {
      got = ReadAt(*h.Data, start + static_cast<int64_t>(offset), out.data(),
                   static_cast<size_t>(std::min<uint64_t>(out.size(), present - offset)));
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), 0);
    cut |= got < out.size();
    return got == out.size();
  };
  std::vector<uint32_t> values(static_cast<size_t>(width) * samples);
  std::vector<uint8_t> row(static_cast<size_t>(g.RowBytes));
  if (g.Layout == TNativeLayout::Packed) cut = wholePresent < frameBytes;
  const uint64_t rowBits = uint64_t{values.size()} * h.BitsAllocated;
  progress.SetTotalUnits(height);
  for (int y = 0; y < height; ++y) {
    const uint64_t rowIndex = static_cast<uint32_t>(y);
    bool complete = true;
    switch (g.Layout) {
      case TNativeLayout::Packed: {
        const uint64_t rowBit = *startBit % 8 + rowIndex * rowBits;
        complete = (rowBit + rowBits + 7) / 8 <= wholePresent;
        for (size_t i = 0; i < values.size(); ++i)
          values[i] = ReadBits(whole, wholeOrigin * 8 + rowBit + i * h.BitsAllocated, h.BitsAllocated);
        break;
      }
      case TNativeLayout::Planar:
        for (int s = 0; s < samples; ++s) {
          complete &= readFrame((static_cast<uint64_t>(s) * height + rowIndex) * g.RowBytes, row);
          for (int x = 0; x < width; ++x)
            values[static_cast<size_t>(x) * samples + s] =
                ReadSample(&row[static_cast<size_t>(x) * g.BytesPerSample], g.BytesPerSample, h.LittleEndian);
        }
        break;
      case TNativeLayout::Pairs422:
        complete = readFrame(rowIndex * g.RowBytes, row);
        for (int x = 0; x < width; ++x) {
          const uint8_t* pair = &row[static_cast<size_t>(x / 2) * 4];
          values[3 * static_cast<size_t>(x)] = pair[x % 2];
          values[3 * static_cast<size_t>(x) + 1] = pair[2];
          values[3 * static_cast<size_t>(x) + 2] = pair[3];
        }
        break;
      case TNativeLayout::Interleaved:
        complete = readFrame(rowIndex * g.RowBytes, row);
        for (size_t i = 0; i < values.size(); ++i)
          values[i] = ReadSample(&row[i * g.BytesPerSample], g.BytesPerSample, h.LittleEndian);
        break;
    }
    if (!complete) {
      cut = true;
      break;
    }
    renderer.PutRow(y, values.data());
    if (!progress.ReportIfChanged(y + 1)) break;
  }
  renderer.Finish();
  if (cut) progress.Fail(TIOFailureKind::InvalidData, "pixel data cut short");
}

// ---- Encapsulated data ---------------------------------------------------------

bool LooksLikeCodeStream(std::span<const uint8_t> data) {
  return data.size() >= 4 && ReadBE32(data.data()) == 0xFF4FFF51;  // SOC, SIZ
}
bool LooksLikeJp2File(std::span<const uint8_t> data) {
  return data.size() >= 12 && ReadBE32(data.data()) == 12 && ReadBE32(data.data() + 4) == 0x6A502020;
}
bool LooksLikeJ2k(std::span<const uint8_t> data) { return LooksLikeCodeStream(data) || LooksLikeJp2File(data); }
bool LooksLikeJpeg(std::span<const uint8_t> data) {
  return data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Whether a fragment starts a JPEG or JPEG 2000 stream.
bool StartsFrame(TLmStream& stream, const TFragment& fragment) {
  uint8_t head[12] = {};
  const size_t got = ReadAt(stream, fragment.Offset, head, std::min<size_t>(fragment.Length, sizeof head));
  const std::span<const uint8_t> start(head, got);
  return LooksLikeJpeg(start) || LooksLikeJ2k(start);
}

// The fragments of frame `index`: through the basic offset table when it
// points at fragments; else one frame of all fragments, one fragment per
// frame, or frames that start where a JPEG or JPEG 2000 stream does.
std::vector<TFragment> FrameFragments(const TDicomHeader& h, int index) {
  const std::vector<TFragment>& all = h.Fragments;
  if (all.empty()) return {};
  std::vector<size_t> starts;
  if (!h.OffsetTable.empty()) {
    size_t f = 0;
    for (uint32_t offset : h.OffsetTable) {
      while (f < all.size() && all[f].ItemStart < offset) ++f;
      if (f == all.size() || all[f].ItemStart != offset) {
        starts.clear();  // not an offset of ours: the table is wrong
        break;
      }
      starts.push_back(f);
    }
  }
  if (starts.empty()) {
    const int frames = h.Frames;
    if (frames <= 1) {
      starts.push_back(0);
    } else if (all.size() == static_cast<size_t>(frames)) {
      for (size_t f = 0; f < all.size(); ++f) starts.push_back(f);
    } else {
      for (size_t f = 0; f < all.size(); ++f)
        if (f == 0 || StartsFrame(*h.Data, all[f])) starts.push_back(f);
      if (starts.size() != static_cast<size_t>(frames)) {
        // Nothing tells where the frames start: one fragment each.
        starts.clear();
        for (size_t f = 0; f < all.size(); ++f) starts.push_back(f);
      }
    }
  }
  if (static_cast<size_t>(index) >= starts.size()) return {};
  const size_t end = static_cast<size_t>(index) + 1 < starts.size() ? starts[index + 1] : all.size();
  return {all.begin() + static_cast<std::ptrdiff_t>(starts[index]), all.begin() + static_cast<std::ptrdiff_t>(end)};
}

bool GatherFrame(const TDicomHeader& h, const std::vector<TFragment>& fragments, std::vector<uint8_t>& data,
                 TIOProgress& progress) {
  uint64_t total = 0;
  for (const TFragment& f : fragments) total += f.Length;
  if (!FailSizeCheck(CheckReadBlock(total, 1, -1), "frame data", progress)) return false;
  data.resize(static_cast<size_t>(total));
  size_t at = 0;
  for (const TFragment& f : fragments) {
    const size_t got = ReadAt(*h.Data, f.Offset, data.data() + at, f.Length);
    at += got;
    if (got < f.Length) break;
  }
  data.resize(at);
  return true;
}

// Rows of a decoded image (bitmap) back to sample values.
void BitmapRowValues(const TLmBitmap& decoded, int y, bool componentOrder, std::vector<uint32_t>& values) {
  const uint8_t* row = decoded.ScanLine(y);
  const int width = decoded.Width();
  switch (decoded.PixelFormat()) {
    case pf1g:
      for (int x = 0; x < width; ++x) values[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
      break;
    case pf8g:
      for (int x = 0; x < width; ++x) values[x] = row[x];
      break;
    case pf16g:
      for (int x = 0; x < width; ++x) values[x] = ReadLE16(row + 2 * x);
      break;
    case pfRGB48:
      for (int i = 0; i < 3 * width; ++i) values[i] = ReadLE16(row + 2 * i);
      break;
    default:  // pf24RGB: blue, green, red, unless the decoder kept the file's component order
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) values[3 * x + c] = row[3 * x + (componentOrder ? c : 2 - c)];
      break;
  }
}

void RenderDecoded(const TDicomHeader& h, const TLmBitmap& decoded, int rows, const TSampleFormat& format,
                   bool componentOrder, TLmBitmap& bitmap, TIOProgress& progress) {
  if (decoded.IsEmpty()) return;
  TFrameRenderer renderer(h, format, bitmap, progress);
  if (!renderer.Begin(decoded.Width(), decoded.Height())) return;
  std::vector<uint32_t> values(static_cast<size_t>(decoded.Width()) * format.Samples);
  for (int y = 0; y < std::min(rows, decoded.Height()); ++y) {
    BitmapRowValues(decoded, y, componentOrder, values);
    renderer.PutRow(y, values.data());
  }
  renderer.Finish();
}

// Gray and colour sample formats of what a compressed frame decodes to:
// values as they are (no container), the header's sign and photometric.
TSampleFormat CodedSampleFormat(const TDicomHeader& h, int samples, int precision) {
  TSampleFormat format;
  format.Samples = samples;
  format.BitsStored = h.BitsStored > 0 ? std::min(h.BitsStored, 32) : precision;
  format.Signed = h.Signed();
  format.Photometric = PhotometricOf(h.PhotometricText, samples);
  const TPhotometric p = format.Photometric;
  if (samples == 1 && p != TPhotometric::Monochrome1 && p != TPhotometric::Palette) format.Photometric = TPhotometric::Monochrome2;
  return format;
}

// ---- RLE ---------------------------------------------------------------------

void DecodeRle(const TDicomHeader& h, std::span<const uint8_t> data, TLmBitmap& bitmap, TIOProgress& progress) {
  const int width = h.Columns, height = h.Rows, samples = h.SamplesPerPixel;
  if (h.BitsAllocated % 8 != 0 || h.BitsAllocated < 8 || h.BitsAllocated > 32 || samples < 1 || samples > 4) {
    progress.Fail(TIOFailureKind::Unsupported, "RLE pixel layout not supported");
    return;
  }
  const int bytesPerSample = h.BitsAllocated / 8;
  if (data.size() < 64) {
    progress.Fail(TIOFailureKind::InvalidData, "RLE header cut short");
    return;
  }
  const uint32_t segments = ReadLE32(data.data());
  if (segments != static_cast<uint32_t>(samples * bytesPerSample) || segments > 15) {
    progress.Fail(TIOFailureKind::InvalidData, "RLE segment count does not fit the pixels");
    return;
  }
  if (!AcceptImageSize(width, height, static_cast<uint32_t>(h.BitsAllocated * samples), progress)) return;
  const uint64_t planeBytes = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height);
  if (planeBytes * segments > kMaxRleExpansion * data.size()) {
    progress.Fail(TIOFailureKind::InvalidData, "RLE data too short for the image");
    return;
  }
  std::vector<std::vector<uint8_t>> planes(segments);
  bool cut = false;
  for (uint32_t s = 0; s < segments; ++s) {
    const uint32_t begin = ReadLE32(data.data() + 4 + 4 * s);
    uint32_t end = s + 1 < segments ? ReadLE32(data.data() + 8 + 4 * s) : static_cast<uint32_t>(data.size());
    if (end > data.size() || end < begin) end = static_cast<uint32_t>(data.size());
    planes[s].assign(static_cast<size_t>(planeBytes), 0);
    if (begin < 64 || begin > data.size()) {
      cut = true;
      continue;
    }
    cut |= UnpackBits(data.subspan(begin, end - begin), planes[s]).Produced < planeBytes;
  }
  TFrameRenderer renderer(h, NativeSampleFormat(h), bitmap, progress);
  if (!renderer.Begin(width, height)) return;
  std::vector<uint32_t> values(static_cast<size_t>(width) * samples);
  progress.SetTotalUnits(height);
  for (int y = 0; y < height; ++y) {
    const size_t rowStart = static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      for (int s = 0; s < samples; ++s) {
        uint32_t v = 0;
        for (int b = 0; b < bytesPerSample; ++b) v = (v << 8) | planes[s * bytesPerSample + b][rowStart + x];
        values[static_cast<size_t>(x) * samples + s] = v;
      }
    }
    renderer.PutRow(y, values.data());
    if (!progress.ReportIfChanged(y + 1)) break;
  }
  renderer.Finish();
  if (cut) progress.Fail(TIOFailureKind::InvalidData, "RLE data cut short");
}

// ---- JPEG ----------------------------------------------------------------------

void DecodeLossless(const TDicomHeader& h, std::span<const uint8_t> data, TLmBitmap& bitmap, TIOProgress& progress) {
  TLosslessJpegImage image;
  DecodeLosslessJpeg(data, image, progress);
  if (image.RowsDecoded == 0) return;
  const TSampleFormat format = CodedSampleFormat(h, image.Components, image.Precision);
  TFrameRenderer renderer(h, format, bitmap, progress);
  if (!renderer.Begin(image.Width, image.Height)) return;
  const size_t rowSamples = static_cast<size_t>(image.Width) * image.Components;
  std::vector<uint32_t> values(rowSamples);
  for (int y = 0; y < image.RowsDecoded; ++y) {
    std::copy_n(image.Samples.data() + rowSamples * y, rowSamples, values.begin());
    renderer.PutRow(y, values.data());
  }
  renderer.Finish();
}

void DecodeJpeg(const TDicomHeader& h, std::span<const uint8_t> data, const TReducedDecode& reduced,
                TLmBitmap& bitmap, TIOProgress& progress) {
  const std::optional<TJpegFrameKind> frame = FindJpegFrameHeader(data);
  if (frame && frame->Marker == 0xC3) {
    DecodeLossless(h, data, bitmap, progress);
    return;
  }
  if (frame && frame->Marker == 0xF7) {
    progress.Fail(TIOFailureKind::Unsupported, "JPEG-LS not supported");
    return;
  }
  if (frame && frame->Precision != 8) {
    progress.Fail(TIOFailureKind::Unsupported, "JPEG of more than 8 bits per sample not supported");
    return;
  }
  TIOParamsVals jpeg;
  TLmByteViewStream stream(data);
  TLmBitmap decoded;
  TJpegReadOptions options;
  options.NativePixelFormat = true;
  options.ReadMetadata = false;
  options.ParamsOnly = true;
  JpegReadStream(stream, decoded, jpeg, options, progress);
  if (progress.Aborting()) return;
  // The library takes three components without a JFIF or Adobe marker for
  // YCbCr; the photometric interpretation knows better when it says RGB.
  options.RawYCbCr = jpeg.JpegColorSpace == kJpegYCbCr && h.Photometric() == TPhotometric::Rgb;
  options.ParamsOnly = false;
  if (reduced.On) {
    jpeg.JpegScale = kJpegScaleAuto;
    jpeg.JpegDctMethod = kJpegDctFast;
    jpeg.Width = reduced.Width;
    jpeg.Height = reduced.Height;
  }
  stream.SetPosition(0);
  const int rows = JpegReadStream(stream, decoded, jpeg, options, progress);
  const int samples = decoded.PixelFormat() == pf8g ? 1 : 3;
  TSampleFormat format = CodedSampleFormat(h, samples, 8);
  format.BitsStored = 8;
  if (samples == 3) format.Photometric = TPhotometric::Rgb;
  RenderDecoded(h, decoded, rows, format, options.RawYCbCr, bitmap, progress);
}

// ---- JPEG 2000 -------------------------------------------------------------------


// Whether the first component of the code stream holds signed samples (the
// top bit of its Ssiz byte in the SIZ marker segment).
bool J2kFirstComponentSigned(std::span<const uint8_t> data) {
  constexpr size_t kSsizOffset = 40;  // from the SIZ marker to the first component's Ssiz
  const size_t limit = std::min<size_t>(data.size(), 1 << 16);
  for (size_t i = 0; i + 4 <= limit; ++i)
    if (ReadBE32(&data[i]) == 0xFF4FFF51 && i + 2 + kSsizOffset < data.size()) return (data[i + 2 + kSsizOffset] & 0x80) != 0;
  return false;
}

// The JPEG 2000 reader gives samples at 8 or 16 bits: shifted up by half
// their range when signed, stretched when narrower. Undone here, exactly
// (the stretch rounds to the nearest level, and no two values share one),
// so that the gray mapping sees the values as coded.
uint32_t J2kStoredValue(uint32_t sample, int precision, bool isSigned, int levelBits) {
  const int64_t maxValue = (int64_t{1} << std::min(precision, 31)) - 1;
  const int64_t levelMax = (int64_t{1} << levelBits) - 1;
  int64_t v;
  if (precision > levelBits)
    v = int64_t{sample} << (precision - levelBits);
  else if (precision < levelBits)
    v = (int64_t{sample} * maxValue + levelMax / 2) / levelMax;
  else
    v = sample;
  if (isSigned) v -= int64_t{1} << (precision - 1);
  return static_cast<uint32_t>(v);
}

// OpenJPEG, reading leniently so that a code stream cut short still shows
// what it holds, allocates a tile-part's data at the length its SOT marker
// claims: up to 4 GiB from a few hundred bytes. The frame is our copy, so
// lengths past its end are cut to what is there first. Every SOT segment
// counts, wherever it stands, since OpenJPEG looks for the next marker past
// one it does not know; entropy-coded data never hold 0xFF 0x90.
void CutTilePartLengths(std::vector<uint8_t>& data) {
  constexpr size_t kSotSegment = 12;  // marker, Lsot (10), Isot, Psot, TPsot, TNsot
  for (size_t pos = 0; pos + kSotSegment <= data.size(); ++pos) {
    if (data[pos] != 0xFF || data[pos + 1] != 0x90 || ReadBE16(&data[pos + 2]) != 10) continue;
    const size_t left = data.size() - pos;
    if (ReadBE32(&data[pos + 6]) > left) WriteBE32(&data[pos + 6], static_cast<uint32_t>(left));
  }
}

void DecodeJ2k(const TDicomHeader& h, std::vector<uint8_t>& data, const TReducedDecode& reduced,
               TLmBitmap& bitmap, TIOProgress& progress) {
  CutTilePartLengths(data);
  TIOParamsVals j2k;
  j2k.NativePixelFormat = true;
  if (reduced.On) {
    j2k.J2000Reduce = kJ2000ReduceAuto;
    j2k.Width = reduced.Width;
    j2k.Height = reduced.Height;
  }
  TLmByteViewStream stream(data);
  TLmBitmap decoded;
  J2kReadStream(stream, decoded, j2k, false, progress);
  if (decoded.IsEmpty()) return;
  const bool gray = decoded.PixelFormat() == pf8g || decoded.PixelFormat() == pf16g || decoded.PixelFormat() == pf1g;
  const int precision = std::clamp(j2k.BitsPerSample, 1, 32);
  TSampleFormat format = CodedSampleFormat(h, gray ? 1 : 3, precision);
  if (!gray) {
    format.BitsStored = decoded.PixelFormat() == pfRGB48 ? 16 : 8;
    // The decoder undoes the code stream's colour transform (YBR_RCT,
    // YBR_ICT) and a JP2 file's colour space; only YCbCr samples of a bare
    // code stream remain ours to convert.
    const TPhotometric p = format.Photometric;
    const bool ybr = p == TPhotometric::YbrFull || p == TPhotometric::YbrFull422 || p == TPhotometric::YbrPartial422;
    if (!ybr || !LooksLikeCodeStream(data)) format.Photometric = TPhotometric::Rgb;
    RenderDecoded(h, decoded, decoded.Height(), format, false, bitmap, progress);
    return;
  }
  // Gray: back to the values as coded, in the sample format's bits.
  const bool isSigned = J2kFirstComponentSigned(data);
  const int levelBits = decoded.PixelFormat() == pf16g ? 16 : decoded.PixelFormat() == pf8g ? 8 : 1;
  TFrameRenderer renderer(h, format, bitmap, progress);
  if (!renderer.Begin(decoded.Width(), decoded.Height())) return;
  std::vector<uint32_t> values(static_cast<size_t>(decoded.Width()));
  for (int y = 0; y < decoded.Height(); ++y) {
    BitmapRowValues(decoded, y, false, values);
    if (levelBits > 1)
      for (uint32_t& v : values) v = J2kStoredValue(v, precision, isSigned, levelBits);
    renderer.PutRow(y, values.data());
  }
  renderer.Finish();
}


void DecodeEncapsulated(const TDicomHeader& h, int index, const TReducedDecode& reduced, TLmBitmap& bitmap,
                        TIOProgress& progress) {
  const std::vector<TFragment> fragments = FrameFragments(h, index);
  if (fragments.empty()) {
    progress.Fail(TIOFailureKind::InvalidData, "frame not found in the pixel data");
    return;
  }
  std::vector<uint8_t> data;
  if (!GatherFrame(h, fragments, data, progress)) return;
  const TCoding coding = CodingOf(h.TransferSyntax);
  switch (coding) {
    case TCoding::JpegLs: progress.Fail(TIOFailureKind::Unsupported, "JPEG-LS not supported"); return;
    case TCoding::Video: progress.Fail(TIOFailureKind::Unsupported, "video transfer syntax not supported"); return;
    case TCoding::Rle: DecodeRle(h, data, bitmap, progress); return;
    default: break;
  }
  // Other transfer syntaxes by what the data are: writers label JPEG data
  // loosely, and an unknown UID with encapsulated data is still one of these.
  if (LooksLikeJpeg(data)) {
    DecodeJpeg(h, data, reduced, bitmap, progress);
  } else if (LooksLikeJ2k(data)) {
    DecodeJ2k(h, data, reduced, bitmap, progress);
  } else if (data.size() >= 64 && ReadLE32(data.data()) >= 1 && ReadLE32(data.data()) <= 15 &&
             ReadLE32(data.data() + 4) == 64) {
    DecodeRle(h, data, bitmap, progress);
  } else {
    progress.Fail(TIOFailureKind::InvalidData, "compressed pixel data of an unknown kind");
  }
}

}  // namespace

int AvailableFrames(const TDicomHeader& h) {
  if (h.Encapsulated) return std::clamp(static_cast<int>(std::min<size_t>(h.Fragments.size(), INT32_MAX)), 1, h.Frames);
  const std::optional<TNativeGeometry> g = NativeGeometry(h);
  if (!g || g->FrameBits == 0) return 1;
  const uint64_t fit = h.PixelDataLength * 8 / g->FrameBits;
  return static_cast<int>(std::clamp<uint64_t>(fit, 1, static_cast<uint64_t>(h.Frames)));
}

void DecodeFrame(const TDicomHeader& header, int index, const TReducedDecode& reduced, TLmBitmap& bitmap,
                 TIOProgress& progress) {
  if (header.Encapsulated)
    DecodeEncapsulated(header, index, reduced, bitmap, progress);
  else if (CodingOf(header.TransferSyntax) == TCoding::Native)
    DecodeNative(header, index, bitmap, progress);
  else
    progress.Fail(TIOFailureKind::InvalidData, "compressed transfer syntax without encapsulated pixel data");
}

TCoding CodingOf(std::string_view ts) {
  constexpr std::string_view kJpegRoot = "1.2.840.10008.1.2.4.";
  if (ts == "1.2.840.10008.1.2.5") return TCoding::Rle;
  if (ts.substr(0, kJpegRoot.size()) != kJpegRoot) return TCoding::Native;
  int process = 0;
  for (char c : ts.substr(kJpegRoot.size())) {
    if (c < '0' || c > '9') return TCoding::Native;
    process = process * 10 + (c - '0');
    if (process > 1000) return TCoding::Native;
  }
  if (process >= 50 && process <= 70) return TCoding::Jpeg;
  if (process == 80 || process == 81) return TCoding::JpegLs;
  if ((process >= 90 && process <= 93) || (process >= 201 && process <= 204)) return TCoding::Jpeg2000;
  if (process >= 100 && process <= 108) return TCoding::Video;
  return TCoding::Native;
}

TPhotometric PhotometricOf(std::string_view text, int samplesPerPixel) {
  if (text == "MONOCHROME1") return TPhotometric::Monochrome1;
  if (text == "MONOCHROME2") return TPhotometric::Monochrome2;
  if (text == "PALETTE COLOR") return TPhotometric::Palette;
  if (text == "RGB") return TPhotometric::Rgb;
  if (text == "YBR_FULL") return TPhotometric::YbrFull;
  if (text == "YBR_FULL_422") return TPhotometric::YbrFull422;
  if (text == "YBR_PARTIAL_422") return TPhotometric::YbrPartial422;
  if (text == "YBR_RCT") return TPhotometric::YbrRct;
  if (text == "YBR_ICT") return TPhotometric::YbrIct;
  // Missing (old ACR-NEMA files): gray or RGB by the samples.
  if (text.empty()) return samplesPerPixel == 3 ? TPhotometric::Rgb : TPhotometric::Monochrome2;
  return TPhotometric::Other;
}

}  // namespace lumora::dicom
