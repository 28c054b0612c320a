// JPEG-compressed TIFF pages: compression 7 (each strip or tile a JPEG
// stream that may take its tables from JPEGTables) and old-style JPEG
// (compression 6), whose files either hold a whole JPEG stream at
// JPEGInterchangeFormat or keep only the tables in tags, from which each
// strip's or tile's stream is rebuilt.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_compression.h"
#include "codecs/tiff/tiff_directory.h"
#include "codecs/tiff/tiff_pixels.h"
#include "codecs/tiff/tiff_read_internal.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// JPEG markers used when a stream is rebuilt.
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kSof0 = 0xC0, kDht = 0xC4, kDqt = 0xDB, kDri = 0xDD;
// Bytes of one quantisation table in the JPEGQTables data.
constexpr size_t kQuantTableSize = 64;
// Largest Huffman table: 16 counts and at most 256 symbols.
constexpr size_t kMaxHuffmanTable = 16 + 256;

// The rows and columns of a decoded block placed at (x, y) that lie inside
// the page (and within `rows`, the block's share of the page).
struct TVisible {
  uint32_t Rows, Columns;
};
TVisible VisiblePart(const TLmBitmap& block, const TLmBitmap& page, uint32_t x, uint32_t y, uint32_t rows) {
  return {std::min<uint32_t>({rows, static_cast<uint32_t>(block.Height()), static_cast<uint32_t>(page.Height()) - y}),
          std::min<uint32_t>(static_cast<uint32_t>(block.Width()), static_cast<uint32_t>(page.Width()) - x)};
}

// Copies a decoded block into the page at (x, y): the part that lies
// inside the page, converted to the page's pixel format when it differs.
void PlaceBlock(TLmBitmap& block, TLmBitmap& page, uint32_t x, uint32_t y, uint32_t rows) {
  if (block.PixelFormat() != page.PixelFormat()) block.SetPixelFormat(page.PixelFormat());
  const auto [visibleRows, visible] = VisiblePart(block, page, x, y, rows);
  const size_t bytes = size_t{visible} * page.BitCount() / 8;
  const size_t at = size_t{x} * page.BitCount() / 8;
  std::vector<uint8_t> row(block.RowLen());
  for (uint32_t r = 0; r < visibleRows; ++r) {
    std::memcpy(row.data(), block.ScanLine(static_cast<int>(r)), block.RowLen());
    std::memcpy(page.ScanLine(static_cast<int>(y + r)) + at, row.data(), bytes);
  }
}

// Rows decoded as raw components (Y, Cb, Cr) go through the TIFF colour
// conversion, which honours ReferenceBlackWhite as libtiff does.
void PlaceRawYCbCr(TLmBitmap& block, const TTiffPage& page, uint32_t x, uint32_t y, uint32_t rows) {
  TTiffImage ycbcr = page.Image;
  ycbcr.SamplesPerPixel = 3;
  ycbcr.BitsPerSample = 8;
  ycbcr.SampleFormat = sfUnsigned;
  ycbcr.Photometric = ptYCbCr;
  ycbcr.ExtraSamples.clear();
  TTiffPixelConverter converter;
  std::string why;
  if (!converter.Setup(ycbcr, false, false, why)) return;
  const auto [visibleRows, visible] = VisiblePart(block, page.Bitmap, x, y, rows);
  std::vector<uint8_t> row(block.RowLen());
  for (uint32_t r = 0; r < visibleRows; ++r) {
    std::memcpy(row.data(), block.ScanLine(static_cast<int>(r)), block.RowLen());
    converter.Convert(row.data(), visible, page.Bitmap.ScanLine(static_cast<int>(y + r)), x, nullptr);
  }
}

// Swaps the first and third byte of every pixel (R, G, B as stored to the
// blue-first order of pf24RGB).
void SwapRedBlue(TLmBitmap& block) {
  for (int y = 0; y < block.Height(); ++y) {
    uint8_t* row = block.ScanLine(y);
    for (int x = 0; x < block.Width(); ++x) std::swap(row[3 * x], row[3 * x + 2]);
  }
  block.FlushRow();
}

// Decodes one JPEG stream into `block`; false when nothing was decoded.
bool DecodeJpeg(std::span<const uint8_t> data, std::span<const uint8_t> tables, const TJpegReadOptions& base,
                TLmBitmap& block, TIOParamsVals& scratch, int maxRows) {
  TLmByteViewStream stream(data);
  TLmByteViewStream tableStream(tables);
  TJpegReadOptions options = base;
  options.Tables = tables.empty() ? nullptr : &tableStream;
  options.MaxRows = maxRows;
  options.ReadIcc = false;
  options.ReadMetadata = false;
  TIOProgress progress;
  const int rows = JpegReadStream(stream, block, scratch, options, progress);
  return rows > 0 && !block.IsEmpty();
}

// Whether a JPEG stream's segments reach a start-of-scan marker (a whole
// image rather than tables only).
bool HasScan(std::span<const uint8_t> data) {
  size_t at = 2;
  if (data.size() < 4 || data[0] != 0xFF || data[1] != kSoi) return false;
  while (at + 4 <= data.size()) {
    if (data[at] != 0xFF) return false;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == kSos) return true;
    if (marker == kEoi) return false;
    at += 2 + ReadBE16(data.data() + at + 2);
  }
  return false;
}

// Position of the first segment whose marker `wanted` accepts, walking the
// segments from the start of image; npos when there is none.
template <class TWanted>
size_t FindSegment(std::span<const uint8_t> data, TWanted wanted) {
  size_t at = 2;
  while (at + 4 <= data.size() && data[at] == 0xFF) {
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (wanted(marker)) return at;
    if (marker == kEoi || marker == kSos) break;
    at += 2 + ReadBE16(data.data() + at + 2);
  }
  return std::string::npos;
}

bool IsFrame(uint8_t marker) { return marker >= 0xC0 && marker <= 0xCF && marker != kDht && marker != 0xC8 && marker != 0xCC; }

// Old cameras wrote baseline scans with a spectral end of 0, which no
// decoder accepts: a baseline scan always covers coefficients 0 to 63.
void RepairBaselineScan(std::vector<uint8_t>& data) {
  const size_t frame = FindSegment(data, IsFrame);
  const size_t scan = FindSegment(data, [](uint8_t m) { return m == kSos; });
  if (frame == std::string::npos || scan == std::string::npos || data[frame + 1] > 0xC1) return;
  if (scan + 5 > data.size()) return;
  const size_t end = scan + 5 + 2 * size_t{data[scan + 4]};
  if (end + 3 > data.size()) return;
  data[end] = 0, data[end + 1] = 63, data[end + 2] = 0;
}

// Sets the frame's size to that of one strip or tile.
void SetFrameSize(std::vector<uint8_t>& header, uint32_t width, uint32_t height) {
  const size_t frame = FindSegment(header, IsFrame);
  if (frame == std::string::npos || frame + 9 > header.size()) return;
  WriteBE16(header.data() + frame + 5, static_cast<uint16_t>(height));
  WriteBE16(header.data() + frame + 7, static_cast<uint16_t>(width));
}

void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, std::span<const uint8_t> body) {
  out.push_back(0xFF);
  out.push_back(marker);
  const size_t length = body.size() + 2;
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), body.begin(), body.end());
}

// A scan of every component of the frame in `header`, with the tables
// component i has in the table tags (i for the quantisation, DC and AC
// tables), or the first tables for luma and the second for chroma when the
// tables come from the interchange format.
bool AppendScan(std::vector<uint8_t>& header, bool tablesPerComponent) {
  const size_t frame = FindSegment(header, IsFrame);
  if (frame == std::string::npos || frame + 10 > header.size()) return false;
  const uint8_t components = header[frame + 9];
  if (components == 0 || frame + 10 + 3 * size_t{components} > header.size()) return false;
  std::vector<uint8_t> scan = {components};
  for (uint8_t c = 0; c < components; ++c) {
    const uint8_t tables = tablesPerComponent ? static_cast<uint8_t>((c << 4) | c) : (c == 0 ? 0x00 : 0x11);
    scan.insert(scan.end(), {header[frame + 10 + 3 * size_t{c}], tables});
  }
  scan.insert(scan.end(), {0, 63, 0});
  AppendSegment(header, kSos, scan);
  return true;
}

// The header of an old-style JPEG stream rebuilt from the table tags
// (JPEGQTables, JPEGDCTables, JPEGACTables, JPEGRestartInterval), as
// libtiff does for files that keep no interchange format: the tables, a
// baseline frame of the block's size and a scan of every component.
bool RebuildHeader(const TTiffPage& page, const TTiffDirectory& dir, uint32_t width, uint32_t height,
                   std::vector<uint8_t>& header) {
  const TTiffImage& image = page.Image;
  const uint32_t components = image.SamplesPerPixel >= 3 ? 3 : 1;
  header = {0xFF, kSoi};
  auto table = [&](uint16_t tag, uint32_t i, size_t maxSize, bool huffman) -> std::vector<uint8_t> {
    const int64_t offset = dir.IntegerAt(tag, i, -1);
    if (offset <= 0) return {};
    TLmStream& s = page.Stream;
    const int64_t at = page.Base + offset;
    if (at >= s.Size()) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(maxSize), s.Size() - at)));
    s.SetPosition(at);
    bytes.resize(s.Read(bytes.data(), bytes.size()));
    if (!huffman) return bytes.size() == kQuantTableSize ? bytes : std::vector<uint8_t>{};
    if (bytes.size() < 16) return {};
    size_t symbols = 0;
    for (int k = 0; k < 16; ++k) symbols += bytes[k];
    if (symbols > 256 || bytes.size() < 16 + symbols) return {};
    bytes.resize(16 + symbols);
    return bytes;
  };
  for (uint32_t c = 0; c < components; ++c) {
    std::vector<uint8_t> q = table(519, c, kQuantTableSize, false);
    std::vector<uint8_t> dc = table(520, c, kMaxHuffmanTable, true);
    std::vector<uint8_t> ac = table(521, c, kMaxHuffmanTable, true);
    if (q.empty() || dc.empty() || ac.empty()) return false;
    q.insert(q.begin(), static_cast<uint8_t>(c));
    AppendSegment(header, kDqt, q);
    dc.insert(dc.begin(), static_cast<uint8_t>(c));
    AppendSegment(header, kDht, dc);
    ac.insert(ac.begin(), static_cast<uint8_t>(0x10 | c));
    AppendSegment(header, kDht, ac);
  }
  if (const int64_t restart = dir.Integer(515, 0); restart > 0 && restart <= 0xFFFF) {
    const uint8_t dri[2] = {static_cast<uint8_t>(restart >> 8), static_cast<uint8_t>(restart)};
    AppendSegment(header, kDri, dri);
  }
  std::vector<uint8_t> frame = {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                                static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                                static_cast<uint8_t>(components)};
  for (uint32_t c = 0; c < components; ++c) {
    const uint8_t sampling =
        c == 0 && components == 3 ? static_cast<uint8_t>((image.YCbCrSubH << 4) | image.YCbCrSubV) : 0x11;
    frame.insert(frame.end(), {static_cast<uint8_t>(c + 1), sampling, static_cast<uint8_t>(c)});
  }
  AppendSegment(header, kSof0, frame);
  return AppendScan(header, true);
}

TJpegReadOptions OldJpegOptions(const TTiffPage& page) {
  TJpegReadOptions options;
  options.NativePixelFormat = page.Bitmap.PixelFormat() == pf8g;
  // YCbCr is converted by the TIFF rules (ReferenceBlackWhite), as libtiff does.
  options.RawYCbCr = page.Image.Photometric == ptYCbCr;
  return options;
}

void PlaceOldJpeg(TLmBitmap& block, const TTiffPage& page, uint32_t x, uint32_t y, uint32_t rows) {
  if (page.Image.Photometric == ptYCbCr)
    PlaceRawYCbCr(block, page, x, y, rows);
  else
    PlaceBlock(block, page.Bitmap, x, y, rows);
}

// Huffman-coded JPEG data describe at most this many pixels a byte (the
// bound of the JPEG reader): a few bytes of old-style JPEG claiming a huge
// page are refused before the page is allocated.
constexpr uint64_t kMaxOldJpegPixelsPerByte = 1024;

bool AllocatePage(const TTiffPage& page, uint32_t width, uint32_t height, TLmPixelFormat format) {
  if (!AcceptImageSize(width, height, PixelFormatBits(format), page.Progress)) return false;
  const int64_t dataBytes = page.Stream.Size() - page.Base;
  if (!AcceptImageData(uint64_t{width} * height, height, dataBytes, kMaxOldJpegPixelsPerByte, page.Progress))
    return false;
  if (!page.Bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) {
    page.Progress.Fail(TIOFailureKind::OverLimit, "no memory for the image");
    return false;
  }
  page.Bitmap.Fill(0);
  return true;
}

}  // namespace

// JPEG data in separate planes: each plane's block is a one-component JPEG
// stream; the planes' samples are put together and converted as chunky
// 8-bit samples of the page's photometric interpretation.
void ReadSeparateJpegPlanes(const TTiffPage& page) {
  const TTiffImage& image = page.Image;
  const TTiffBlockGeometry geometry = BlockGeometry(image);
  TTiffImage chunky = image;
  chunky.Planar = 1;
  chunky.BitsPerSample = 8;
  chunky.SampleFormat = sfUnsigned;
  TTiffPixelConverter converter;
  std::string why;
  if (!converter.Setup(chunky, page.Bitmap.PixelFormat() != pf24RGB, page.Bitmap.HasAlphaChannel(), why)) {
    page.Progress.Fail(TIOFailureKind::Unsupported, why);
    return;
  }
  TJpegReadOptions options;
  options.NativePixelFormat = true;  // one component: its samples as pf8g
  page.Bitmap.Fill(0);
  page.Progress.SetTotalUnits(geometry.PerPlane());
  const uint32_t planes = image.Planes();
  bool failed = false;
  std::vector<uint8_t> data, samples;
  for (uint32_t b = 0; b < geometry.PerPlane(); ++b) {
    const uint32_t x = (b % geometry.Across) * geometry.Width, y = (b / geometry.Across) * geometry.Height;
    const uint32_t rows = std::min(geometry.Height, image.Height - y);
    const uint32_t visible = std::min(geometry.Width, image.Width - x);
    std::vector<TLmBitmap> blocks(planes);
    bool complete = true;
    for (uint32_t p = 0; p < planes && complete; ++p) {
      if (!ReadTiffBlock(page, size_t{p} * geometry.PerPlane() + b, 0, data)) return;
      TIOParamsVals scratch;
      complete = !data.empty() && DecodeJpeg(data, image.JpegTables, options, blocks[p], scratch, -1) &&
                 blocks[p].PixelFormat() == pf8g && blocks[p].Width() >= static_cast<int>(visible) &&
                 blocks[p].Height() >= static_cast<int>(rows);
    }
    failed = failed || !complete;
    samples.assign(size_t{visible} * planes, 0);
    for (uint32_t r = 0; complete && r < rows; ++r) {
      for (uint32_t p = 0; p < planes; ++p) {
        const uint8_t* plane = blocks[p].ScanLine(static_cast<int>(r));
        for (uint32_t i = 0; i < visible; ++i) samples[size_t{i} * planes + p] = plane[i];
      }
      uint8_t* alpha = converter.HasAlpha() ? page.Bitmap.AlphaChannel().ScanLine(static_cast<int>(y + r)) : nullptr;
      converter.Convert(samples.data(), visible, page.Bitmap.ScanLine(static_cast<int>(y + r)), x, alpha);
    }
    if (!page.Progress.ReportIfChanged(b + 1)) return;
  }
  if (failed) page.Progress.Fail(TIOFailureKind::InvalidData, "JPEG data corrupt");
}

void ReadTiffJpegBlocks(const TTiffPage& page, int64_t onlyTile) {
  const TTiffImage& image = page.Image;
  if (image.Planes() > 1) {
    if (onlyTile >= 0) {
      page.Progress.Fail(TIOFailureKind::Unsupported, "single JPEG tiles of separate planes unsupported");
      return;
    }
    ReadSeparateJpegPlanes(page);
    return;
  }
  const TTiffBlockGeometry geometry = BlockGeometry(image);
  TJpegReadOptions options;
  options.NativePixelFormat = page.Bitmap.PixelFormat() != pf24RGB;
  options.InvertCmyk = image.Photometric == ptSeparated;
  page.Bitmap.Fill(0);
  page.Progress.SetTotalUnits(geometry.PerPlane());
  bool failed = false;
  std::vector<uint8_t> data;
  for (uint32_t b = 0; b < geometry.PerPlane(); ++b) {
    if (onlyTile >= 0 && b != onlyTile) continue;
    const uint32_t x = onlyTile >= 0 ? 0 : (b % geometry.Across) * geometry.Width;
    const uint32_t y = onlyTile >= 0 ? 0 : (b / geometry.Across) * geometry.Height;
    if (!ReadTiffBlock(page, b, 0, data)) return;
    TLmBitmap block;
    TIOParamsVals scratch;
    bool raw = false;
    if (image.Photometric == ptRGB) {
      // RGB pages whose JPEG data the library would take for YCbCr are
      // decoded without conversion: the components are red, green, blue.
      TJpegReadOptions header = options;
      header.ParamsOnly = true;
      DecodeJpeg(data, image.JpegTables, header, block, scratch, -1);
      raw = scratch.JpegColorSpace == kJpegYCbCr;
    }
    TJpegReadOptions blockOptions = options;
    blockOptions.RawYCbCr = raw;
    if (data.empty() || !DecodeJpeg(data, image.JpegTables, blockOptions, block, scratch, -1)) {
      failed = true;
    } else {
      if (raw) SwapRedBlue(block);
      PlaceBlock(block, page.Bitmap, x, y, geometry.Height);
    }
    if (!page.Progress.ReportIfChanged(b + 1)) return;
  }
  if (failed) page.Progress.Fail(TIOFailureKind::InvalidData, "JPEG data corrupt");
}

void ReadTiffOldJpeg(const TTiffPage& page) {
  const TTiffImage& image = page.Image;
  TLmStream& stream = page.Stream;
  const TLmPixelFormat format = page.NativePixelFormat && image.SamplesPerPixel == 1 ? pf8g : pf24RGB;
  TJpegReadOptions options = OldJpegOptions(page);
  options.NativePixelFormat = format == pf8g;

  // The interchange format: a whole JPEG stream, or its tables and frame.
  std::vector<uint8_t> interchange;
  if (image.JpegInterchangeOffset > 0) {
    const int64_t start = page.Base + image.JpegInterchangeOffset;
    if (start >= stream.Size()) {
      page.Progress.Fail(TIOFailureKind::InvalidData, "JPEG data outside the file");
      return;
    }
    stream.SetPosition(start);
    const int64_t length = std::max<int64_t>(JpegStreamLength(stream), image.JpegInterchangeLength);
    stream.SetPosition(start);
    if (!ReadAvailableBlock(stream, static_cast<uint64_t>(length), interchange, page.Progress)) return;
  }
  if (HasScan(interchange)) {
    RepairBaselineScan(interchange);
    TIOParamsVals scratch;
    TLmBitmap block;
    TJpegReadOptions header = options;
    header.ParamsOnly = true;
    DecodeJpeg(interchange, {}, header, block, scratch, -1);
    const uint32_t width = image.Width > 0 ? image.Width : static_cast<uint32_t>(scratch.Width);
    const uint32_t height = image.Height > 0 ? image.Height : static_cast<uint32_t>(scratch.Height);
    if (!AllocatePage(page, width, height, format)) return;
    if (!DecodeJpeg(interchange, {}, options, block, scratch, -1)) {
      page.Progress.Fail(TIOFailureKind::InvalidData, "JPEG data corrupt");
      return;
    }
    PlaceOldJpeg(block, page, 0, 0, height);
    return;
  }

  // Each strip or tile gets a header: the interchange format's tables and
  // frame, or one rebuilt from the table tags.
  if (image.Width == 0 || image.Height == 0) {
    page.Progress.Fail(TIOFailureKind::InvalidData, "image size impossible");
    return;
  }
  if (!interchange.empty() && interchange.size() >= 2 && interchange[interchange.size() - 2] == 0xFF &&
      interchange.back() == kEoi)
    interchange.resize(interchange.size() - 2);
  const TTiffBlockGeometry geometry = BlockGeometry(image);
  if (!AllocatePage(page, image.Width, image.Height, format)) return;
  page.Progress.SetTotalUnits(geometry.PerPlane());
  bool failed = false;
  std::vector<uint8_t> data, jpeg;
  for (uint32_t b = 0; b < geometry.PerPlane(); ++b) {
    const uint32_t x = (b % geometry.Across) * geometry.Width, y = (b / geometry.Across) * geometry.Height;
    const uint32_t rows = std::min(geometry.Height, image.Height - y);
    const uint32_t frameHeight = image.Tiled() ? geometry.Height : rows;
    if (!ReadTiffBlock(page, b, 0, data)) return;
    bool ready = !data.empty();
    if (ready && !interchange.empty()) {
      jpeg = interchange;
      SetFrameSize(jpeg, geometry.Width, frameHeight);
      const bool ownScan = data.size() >= 2 && data[0] == 0xFF && data[1] == kSos;
      if (!ownScan) ready = AppendScan(jpeg, false);
    } else if (ready) {
      ready = RebuildHeader(page, page.Directory, geometry.Width, frameHeight, jpeg);
    }
    if (ready) {
      jpeg.insert(jpeg.end(), data.begin(), data.end());
      jpeg.insert(jpeg.end(), {0xFF, kEoi});
      TLmBitmap block;
      TIOParamsVals scratch;
      ready = DecodeJpeg(jpeg, {}, options, block, scratch, -1);
      if (ready) PlaceOldJpeg(block, page, x, y, rows);
    }
    failed = failed || !ready;
    if (!page.Progress.ReportIfChanged(b + 1)) return;
  }
  if (failed) page.Progress.Fail(TIOFailureKind::InvalidData, "old-style JPEG data unreadable");
}

}  // namespace lumora
