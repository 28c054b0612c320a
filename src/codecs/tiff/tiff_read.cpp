// TiffReadImage: the directory walk, the page's parameters, the size checks,
// and the strip and tile decoding through the row coders and the pixel
// converter. JPEG-compressed pages are in tiff_read_jpeg.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "codecs/exif/exif.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_compression.h"
#include "codecs/tiff/tiff_directory.h"
#include "codecs/tiff/tiff_image.h"
#include "codecs/tiff/tiff_pixels.h"
#include "codecs/tiff/tiff_predictor.h"
#include "codecs/tiff/tiff_read_internal.h"
#include "imageio/checked.h"
#include "imageio/ioparams.h"
#include "imageio/orientation.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// EXIF thumbnails (thumbnail mode) are small: a larger image in that place
// is not one.
constexpr uint32_t kMaxThumbnailSide = 400;
// Uncompressed strips are read this many bytes at a time, so that a page
// stored as one huge strip never needs a buffer of its size.
constexpr uint64_t kUncompressedChunk = 1 << 20;
// Largest metadata blocks kept from a page (XMP, IPTC, ICC profile).
constexpr uint64_t kMaxMetadataBlock = 16 << 20;
// Slack on top of the expansion ratios below: small pages always pass.
constexpr uint64_t kExpansionSlack = 1 << 16;

// How many bytes of image a byte of compressed data can describe at most,
// with room to spare: LZW tops out near 1365, Deflate at 1032, PackBits at
// 64; a fax row costs at least one bit whatever its width; JPEG spends
// bits on every block. Uncompressed data may be cut short by a factor of 16
// and still show what they hold. A page that claims more than this over
// the data it has is refused before anything is allocated for it.
uint64_t MaxExpansion(uint16_t compression) {
  switch (compression) {
    case tcNone: return 16;
    case tcPackBits: return 128;
    case tcLzw:
    case tcAdobeDeflate:
    case tcDeflate: return 2048;
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4: return 16384;
    default: return 1024;  // JPEG
  }
}

uint8_t CompressionEnum(uint16_t tag, uint32_t t4Options) {
  switch (tag) {
    case tcNone: return tcpNone;
    case tcCcittRle: return tcpCcittHuffman;
    case tcCcittFax3: return (t4Options & kT4TwoDimensional) ? tcpGroup3_2D : tcpGroup3;
    case tcCcittFax4: return tcpGroup4;
    case tcLzw: return tcpLzw;
    case tcOJpeg: return tcpOldJpeg;
    case tcJpeg: return tcpJpeg;
    case tcAdobeDeflate: return tcpDeflate;
    case tcPackBits: return tcpPackBits;
    case tcDeflate: return tcpZip;
    default: return tcpOther;
  }
}

bool SupportedCompression(uint16_t tag) {
  switch (tag) {
    case tcNone:
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4:
    case tcLzw:
    case tcOJpeg:
    case tcJpeg:
    case tcAdobeDeflate:
    case tcPackBits:
    case tcDeflate: return true;
    default: return false;
  }
}

// The directory of the page (or of its sub-directory) to read.
bool SelectDirectory(TLmStream& stream, int64_t base, const TTiffHeader& header, uint64_t offset, int subIndex,
                     TTiffDirectory& dir) {
  if (!dir.Read(stream, base, offset, header.BigEndian, header.Big)) return false;
  if (subIndex < 0) return true;
  const std::vector<uint64_t> subs = dir.Integers(330, kMaxTiffPages);
  if (static_cast<size_t>(subIndex) >= subs.size()) return true;
  TTiffDirectory sub;
  if (!sub.Read(stream, base, subs[static_cast<size_t>(subIndex)], header.BigEndian, header.Big)) return true;
  dir = std::move(sub);
  return true;
}

void StoreParameters(const TTiffDirectory& dir, const TTiffImage& image, int pages, bool tileOnly,
                     TIOParamsVals& params) {
  params.BitsPerSample = image.BitsPerSample;
  params.SamplesPerPixel = image.SamplesPerPixel;
  params.Width = static_cast<int32_t>(tileOnly ? image.TileWidth : image.Width);
  params.Height = static_cast<int32_t>(tileOnly ? image.TileLength : image.Height);
  params.OriginalWidth = params.Width;
  params.OriginalHeight = params.Height;
  params.TiffLittleEndian = !image.BigEndian;
  params.TiffImageCount = pages;
  params.ImageCount = pages;
  params.TiffOrientation = image.Orientation >= 1 && image.Orientation <= 8 ? image.Orientation : 1;
  params.TiffCompression = CompressionEnum(image.Compression, image.T4Options);
  if (image.Photometric <= ptYCbCr)
    params.TiffPhotometric = static_cast<uint8_t>(image.Photometric);
  else if (image.Photometric == ptCIELab)
    params.TiffPhotometric = tphCIELab;
  params.TiffPlanarConfig = image.Planar;
  params.TiffFillOrder = image.FillOrder;
  params.TiffDocumentName = dir.Ascii(269).value_or("");
  params.TiffImageDescription = dir.Ascii(270).value_or("");
  params.TiffPageName = dir.Ascii(285).value_or("");
  params.TiffPageNumber = static_cast<int32_t>(dir.IntegerAt(297, 0, -1));
  params.TiffPageCount = static_cast<int32_t>(dir.IntegerAt(297, 1, -1));
  params.ColorMap = image.ColorMap;

  // Resolution and position, per inch.
  const double factor = dir.Integer(296, 2) == 3 ? 2.54 : 1.0;
  double dpiX = dir.Real(282, 0) * factor, dpiY = dir.Real(283, 0) * factor;
  if (std::lround(dpiX) == 0) dpiX = kDefaultDpi;
  if (std::lround(dpiY) == 0) dpiY = kDefaultDpi;
  params.SetDpi(dpiX, dpiY);
  params.TiffXPosition = SaturatedInt32(dir.Real(286, 0) * factor);
  params.TiffYPosition = SaturatedInt32(dir.Real(287, 0) * factor);

  ReadExifValues(dir, params);
  params.IptcInfo.Clear();
  if (auto iptc = dir.Bytes(33723, kMaxMetadataBlock)) {
    std::vector<TIptcRecord> records;
    ParseIptcApp13(*iptc, records);
    for (TIptcRecord& r : records) params.IptcInfo.Records.push_back({r.Record, r.Dataset, std::move(r.Data)});
  }
  if (const TTiffEntry* xmp = dir.Find(700); xmp && (xmp->Type == ttByte || xmp->Type == ttUndefined)) {
    if (auto packet = dir.ValueBytes(*xmp, kMaxMetadataBlock)) params.XmpPacket.assign(packet->begin(), packet->end());
  }
  if (auto icc = dir.Bytes(34675, kMaxMetadataBlock)) params.InputIccProfile = std::move(*icc);
}

// Whether the compressed data could describe the page at all (see
// MaxExpansion); answers with a reason when not.
bool PlausibleForData(const TTiffPage& page, const TTiffBlockGeometry& blocks, TIOProgress& progress) {
  const TTiffImage& image = page.Image;
  const int64_t size = page.Stream.Size();
  uint64_t available = 0;
  for (size_t i = 0; i < image.Offsets.size(); ++i) {
    if (image.Offsets[i] >= static_cast<uint64_t>(size)) continue;
    const int64_t start = page.Base + static_cast<int64_t>(image.Offsets[i]);
    if (start >= size) continue;
    const uint64_t left = static_cast<uint64_t>(size - start);
    const uint64_t count = i < image.ByteCounts.size() && image.ByteCounts[i] > 0 ? image.ByteCounts[i] : left;
    available += std::min(count, left);
  }
  const uint64_t rowBytes = image.RowBytes(blocks.Width, image.SamplesPerPixel);
  const auto blockBytes = CheckedMul(rowBytes, blocks.Height);
  const auto total = blockBytes ? CheckedMul(*blockBytes, blocks.PerPlane()) : std::nullopt;
  if (available == 0) {
    progress.Fail(TIOFailureKind::InvalidData, image.Offsets.empty() ? "no strip or tile offsets"
                                                                     : "no image data in the file");
    return false;
  }
  const auto allowed = CheckedAdd(available * MaxExpansion(image.Compression), kExpansionSlack);
  if (!total || (allowed && *total > *allowed)) {
    progress.Fail(TIOFailureKind::InvalidData, "image size impossible for the data the file holds");
    return false;
  }
  return true;
}

// LZW data written by libtiff before 1991 pack their codes least
// significant bit first: the first code, a clear code, then starts with a
// zero byte whose successor has its low bit set, as libtiff tells them
// apart. TIFF 6.0 data start with 0x80.
bool IsOldStyleLzw(std::span<const uint8_t> data) { return data.size() >= 2 && data[0] == 0 && (data[1] & 1); }

// Interleaves one row of each plane into a chunky row (any bit depth).
void InterleavePlanes(const std::vector<std::vector<uint8_t>>& planes, uint32_t width, uint16_t bits,
                      std::vector<uint8_t>& chunky) {
  const size_t samples = planes.size();
  if (bits % 8 == 0) {
    const size_t bytes = bits / 8;
    for (uint32_t x = 0; x < width; ++x)
      for (size_t p = 0; p < samples; ++p)
        std::memcpy(chunky.data() + (x * samples + p) * bytes, planes[p].data() + x * bytes, bytes);
    return;
  }
  std::fill(chunky.begin(), chunky.end(), 0);
  for (uint32_t x = 0; x < width; ++x)
    for (size_t p = 0; p < samples; ++p)
      for (uint16_t b = 0; b < bits; ++b) {
        const uint64_t from = uint64_t{x} * bits + b;
        if ((planes[p][from >> 3] >> (7 - (from & 7))) & 1) {
          const uint64_t to = (uint64_t{x} * samples + p) * bits + b;
          chunky[to >> 3] |= static_cast<uint8_t>(0x80 >> (to & 7));
        }
      }
}

// Expands one row of subsampled YCbCr units (subH x subV luma samples, then
// Cb and Cr) into `lines` rows of Y, Cb, Cr per pixel.
void ExpandYCbCrUnits(const uint8_t* units, uint32_t width, uint16_t subH, uint16_t subV,
                      std::vector<std::vector<uint8_t>>& lines) {
  const uint32_t unitsAcross = (width + subH - 1) / subH;
  const size_t unitBytes = size_t{subH} * subV + 2;
  for (uint32_t u = 0; u < unitsAcross; ++u) {
    const uint8_t* unit = units + u * unitBytes;
    const uint8_t cb = unit[size_t{subH} * subV], cr = unit[size_t{subH} * subV + 1];
    for (uint16_t v = 0; v < subV; ++v)
      for (uint16_t h = 0; h < subH; ++h) {
        const uint32_t x = u * subH + h;
        if (x >= width) continue;
        uint8_t* p = lines[v].data() + size_t{x} * 3;
        p[0] = unit[v * subH + h], p[1] = cb, p[2] = cr;
      }
  }
}

// Decodes every strip or tile: row coders per plane, predictor, planes
// interleaved, subsampled YCbCr expanded, then the converter.
class TBlockReader {
 public:
  TBlockReader(const TTiffPage& page, TTiffPixelConverter& converter, bool alpha, TTiffLzwDecoder lzwDecoder)
      : page_(page),
        image_(page.Image),
        converter_(converter),
        alpha_(alpha),
        lzwDecoder_(lzwDecoder),
        geometry_(BlockGeometry(image_)) {}

  // Every block, or with `onlyTile` >= 0 that tile alone, whole, into a
  // bitmap of the tile's size.
  void Run(int64_t onlyTile) {
    const TTiffImage& image = image_;
    planeRows_.assign(image.Planes(), {});
    onlyTile_ = onlyTile;
    progress().SetTotalUnits(int64_t{geometry_.PerPlane()} * geometry_.Height);
    for (uint32_t b = 0; b < geometry_.PerPlane(); ++b) {
      if (onlyTile >= 0 && b != onlyTile) continue;
      if (!ReadBlock(b)) return;
    }
  }

 private:
  TIOProgress& progress() { return page_.Progress; }

  TTiffRowLayout Layout(uint32_t samples) const {
    TTiffRowLayout layout;
    layout.Compression = image_.Compression;
    layout.FillOrder = image_.FillOrder;
    layout.T4Options = image_.T4Options;
    layout.T6Options = image_.T6Options;
    layout.Width = geometry_.Width;
    layout.BitsPerSample = image_.BitsPerSample;
    layout.RowBytes = static_cast<size_t>(image_.RowBytes(geometry_.Width, samples));
    if (image_.ChromaSubsampled()) {
      const uint32_t unitsAcross = (geometry_.Width + image_.YCbCrSubH - 1) / image_.YCbCrSubH;
      layout.RowBytes = size_t{unitsAcross} * (size_t{image_.YCbCrSubH} * image_.YCbCrSubV + 2);
    }
    layout.LzwDecoder = lzwDecoder_;
    return layout;
  }

  // One plane's coded rows of a block: the data and its decoder. Data of
  // uncompressed blocks are read a chunk of rows at a time.
  struct TPlaneSource {
    size_t Index = 0;
    std::vector<uint8_t> Data;
    std::unique_ptr<TTiffRowDecoder> Decoder;
    uint32_t RowsLeftInChunk = 0;
    int64_t NextChunkAt = -1;  // stream position of the next chunk (uncompressed only)
    int64_t BlockEnd = 0;
  };

  bool OpenPlane(uint32_t plane, uint32_t block, uint32_t codedRows, TPlaneSource& source) {
    source = TPlaneSource{};
    source.Index = size_t{plane} * geometry_.PerPlane() + block;
    const TTiffRowLayout layout = Layout(image_.SamplesPerPlane());
    if (image_.Compression == tcNone) {
      // Read lazily, a chunk at a time.
      const int64_t size = page_.Stream.Size();
      if (source.Index < image_.Offsets.size() && image_.Offsets[source.Index] < static_cast<uint64_t>(size) &&
          page_.Base + static_cast<int64_t>(image_.Offsets[source.Index]) < size) {
        const int64_t start = page_.Base + static_cast<int64_t>(image_.Offsets[source.Index]);
        const uint64_t wanted = uint64_t{layout.RowBytes} * codedRows;
        const uint64_t count = source.Index < image_.ByteCounts.size() && image_.ByteCounts[source.Index] > 0
                                   ? std::max<uint64_t>(image_.ByteCounts[source.Index], wanted)
                                   : wanted;
        source.NextChunkAt = start;
        source.BlockEnd = start + static_cast<int64_t>(std::min<uint64_t>(count, static_cast<uint64_t>(size - start)));
      }
      return true;
    }
    if (!ReadTiffBlock(page_, source.Index, 0, source.Data)) return false;
    if (image_.Compression == tcLzw && IsOldStyleLzw(source.Data)) {
      progress().Fail(TIOFailureKind::Unsupported, "old-style LZW unsupported");
      return false;
    }
    source.Decoder = CreateTiffRowDecoder(layout, source.Data);
    if (!source.Decoder) {
      progress().Fail(TIOFailureKind::Unsupported, "compression unsupported");
      return false;
    }
    return true;
  }

  // The next coded row of a plane; false with the reason set when the
  // decoder found the data contradicting themselves.
  bool NextRow(TPlaneSource& source, std::vector<uint8_t>& row) {
    std::fill(row.begin(), row.end(), 0);
    if (image_.Compression == tcNone && source.RowsLeftInChunk == 0) {
      source.Decoder.reset();
      if (source.NextChunkAt < 0 || source.NextChunkAt >= source.BlockEnd) return true;  // no data: the row stays 0
      const uint64_t rows = std::max<uint64_t>(1, kUncompressedChunk / std::max<size_t>(row.size(), 1));
      const uint64_t bytes = std::min<uint64_t>(rows * row.size(), static_cast<uint64_t>(source.BlockEnd - source.NextChunkAt));
      page_.Stream.SetPosition(source.NextChunkAt);
      if (!ReadAvailableBlock(page_.Stream, bytes, source.Data, progress())) return false;
      source.NextChunkAt += static_cast<int64_t>(bytes);
      source.RowsLeftInChunk = static_cast<uint32_t>(rows);
      source.Decoder = CreateTiffRowDecoder(Layout(image_.SamplesPerPlane()), source.Data);
    }
    if (!source.Decoder) return true;
    if (source.RowsLeftInChunk > 0) --source.RowsLeftInChunk;
    if (source.Decoder->DecodeRow(row) == TRowDecodeResult::Failed) {
      progress().Fail(TIOFailureKind::InvalidData, source.Decoder->Failure().empty() ? "compressed data corrupt"
                                                                                   : source.Decoder->Failure());
      return false;
    }
    return true;
  }

  bool ReadBlock(uint32_t block) {
    const TTiffImage& image = image_;
    const uint32_t bx = block % geometry_.Across, by = block / geometry_.Across;
    uint32_t x0 = bx * geometry_.Width, y0 = by * geometry_.Height;
    if (y0 >= image.Height || x0 >= image.Width) return true;
    uint32_t rows = std::min(geometry_.Height, image.Height - y0);
    uint32_t visible = std::min(geometry_.Width, image.Width - x0);
    if (onlyTile_ >= 0) {  // the tile alone, edges included
      x0 = y0 = 0;
      rows = geometry_.Height;
      visible = geometry_.Width;
    }
    const bool subsampled = image.ChromaSubsampled();
    const uint32_t lines = subsampled ? image.YCbCrSubV : 1;
    const uint32_t codedRows = (rows + lines - 1) / lines;
    const uint32_t planes = image.Planes();
    const size_t planeRowBytes = Layout(image.SamplesPerPlane()).RowBytes;

    std::vector<TPlaneSource> sources(planes);
    for (uint32_t p = 0; p < planes; ++p) {
      planeRows_[p].assign(planeRowBytes, 0);
      if (!OpenPlane(p, block, codedRows, sources[p])) return false;
    }
    chunky_.assign(static_cast<size_t>(converter_.ChunkyRowBytes(geometry_.Width)) + 8, 0);
    std::vector<std::vector<uint8_t>> expanded(lines, std::vector<uint8_t>(size_t{geometry_.Width} * 3));

    for (uint32_t r = 0; r < codedRows; ++r) {
      for (uint32_t p = 0; p < planes; ++p) {
        if (!NextRow(sources[p], planeRows_[p])) return false;
        if (image.Compression == tcLzw || image.Compression == tcAdobeDeflate || image.Compression == tcDeflate)
          UndoTiffPredictor(planeRows_[p].data(), geometry_.Width, image.SamplesPerPlane(), image.BitsPerSample,
                            image.BigEndian, image.Predictor, scratch_);
      }
      if (subsampled) {
        ExpandYCbCrUnits(planeRows_[0].data(), geometry_.Width, image.YCbCrSubH, image.YCbCrSubV, expanded);
        for (uint32_t v = 0; v < lines && r * lines + v < rows; ++v) Put(y0 + r * lines + v, x0, visible, expanded[v].data());
      } else if (planes > 1) {
        InterleavePlanes(planeRows_, geometry_.Width, image.BitsPerSample, chunky_);
        Put(y0 + r, x0, visible, chunky_.data());
      } else {
        Put(y0 + r, x0, visible, planeRows_[0].data());
      }
      if (!progress().ReportIfChanged(int64_t{block} * geometry_.Height + (r + 1) * lines)) return false;
    }
    return true;
  }

  void Put(uint32_t y, uint32_t x, uint32_t count, const uint8_t* samples) {
    uint8_t* alpha = alpha_ ? page_.Bitmap.AlphaChannel().ScanLine(static_cast<int>(y)) : nullptr;
    converter_.Convert(samples, count, page_.Bitmap.ScanLine(static_cast<int>(y)), x, alpha);
  }

  const TTiffPage& page_;
  const TTiffImage& image_;
  TTiffPixelConverter& converter_;
  bool alpha_;
  TTiffLzwDecoder lzwDecoder_;  // null: the built-in one
  TTiffBlockGeometry geometry_;
  int64_t onlyTile_ = -1;
  std::vector<std::vector<uint8_t>> planeRows_;
  std::vector<uint8_t> chunky_;
  std::vector<uint8_t> scratch_;
};

bool OldStyleJpeg(const TTiffImage& image) {
  return (image.Compression == tcOJpeg || (image.JpegInterchangeOffset > 0 && image.Compression != tcLzw)) &&
         image.JpegProc < 2;
}

}  // namespace

TTiffBlockGeometry BlockGeometry(const TTiffImage& image) {
  TTiffBlockGeometry g;
  if (image.Tiled()) {
    g.Width = image.TileWidth;
    g.Height = image.TileLength;
    g.Across = static_cast<uint32_t>((uint64_t{image.Width} + g.Width - 1) / g.Width);
    g.Down = static_cast<uint32_t>((uint64_t{image.Height} + g.Height - 1) / g.Height);
  } else {
    g.Width = image.Width;
    g.Height = std::max<uint32_t>(image.RowsPerStrip, 1);
    g.Down = static_cast<uint32_t>((uint64_t{image.Height} + g.Height - 1) / g.Height);
  }
  return g;
}

bool ReadTiffBlock(const TTiffPage& page, size_t index, uint64_t minBytes, std::vector<uint8_t>& data) {
  data.clear();
  const TTiffImage& image = page.Image;
  const int64_t size = page.Stream.Size();
  if (index >= image.Offsets.size() || image.Offsets[index] >= static_cast<uint64_t>(size)) return true;
  const int64_t start = page.Base + static_cast<int64_t>(image.Offsets[index]);
  if (start >= size) return true;
  const uint64_t left = static_cast<uint64_t>(size - start);
  uint64_t count = index < image.ByteCounts.size() && image.ByteCounts[index] > 0 ? image.ByteCounts[index] : left;
  count = std::min(std::max(count, minBytes), left);
  page.Stream.SetPosition(start);
  return ReadAvailableBlock(page.Stream, count, data, page.Progress);
}

int TiffReadImage(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, const TTiffReadOptions& options,
                  TIOProgress& progress) {
  const int64_t base = options.Base >= 0 ? options.Base : stream.Position();
  const auto header = ReadTiffHeader(stream, base);
  if (!header) {
    progress.Fail(TIOFailureKind::InvalidData, "no TIFF header");
    return 0;
  }
  if (header->FirstIfdOffset == 0) return 0;
  const std::vector<uint64_t> chain =
      WalkTiffChain(stream, base, header->FirstIfdOffset, header->BigEndian, header->Big);
  const int pages = static_cast<int>(chain.size());
  const int index = options.ImageIndex >= 0 ? options.ImageIndex : params.TiffImageIndex;
  if (index < 0 || index >= pages) {
    // Nothing to read: the bitmap stays as it was; the page count is news.
    params.TiffImageCount = params.ImageCount = pages;
    return pages;
  }

  TTiffDirectory dir;
  if (!SelectDirectory(stream, base, *header, chain[static_cast<size_t>(index)], params.TiffSubIndex, dir))
    return pages;
  TTiffImage image;
  std::string why;
  if (!ParseTiffImage(dir, image, why)) {
    progress.Fail(TIOFailureKind::InvalidData, why);
    return pages;
  }
  const bool tileOnly = params.TiffTileIndex >= 0 && image.Tiled();
  StoreParameters(dir, image, pages, tileOnly, params);
  if (options.ParamsOnly) return pages;

  const bool oldJpeg = OldStyleJpeg(image);
  if (!oldJpeg && (image.Width == 0 || image.Height == 0)) {
    progress.Fail(TIOFailureKind::InvalidData, "image size impossible");
    return pages;
  }
  if (options.Thumbnail && (image.Width > kMaxThumbnailSide || image.Height > kMaxThumbnailSide)) {
    progress.Fail(TIOFailureKind::OverLimit, "thumbnail larger than 400 pixels");
    return pages;
  }
  if (!SupportedCompression(image.Compression)) {
    progress.Fail(TIOFailureKind::Unsupported, "compression " + std::to_string(image.Compression) + " unsupported");
    return pages;
  }

  // Subsampled YCbCr comes in units of luma and chroma samples: 8-bit, three
  // samples, one plane, as libtiff reads it too.
  if (image.ChromaSubsampled() && (image.SamplesPerPixel != 3 || image.BitsPerSample != 8 || image.Planar != 1)) {
    progress.Fail(TIOFailureKind::Unsupported, "subsampled YCbCr other than 8-bit, 3 samples, contiguous");
    return pages;
  }
  if (image.Compression == tcLzw && !params.TiffLzwDecoder) {
    progress.Fail(TIOFailureKind::Unsupported, "no LZW decoder installed");
    return pages;
  }
  TTiffPixelConverter converter;
  if (!converter.Setup(image, params.NativePixelFormat, !options.IgnoreTransparency, why)) {
    progress.Fail(TIOFailureKind::Unsupported, why);
    return pages;
  }
  TTiffPage page{stream, base, dir, image, bitmap, progress, params.NativePixelFormat};
  if (oldJpeg) {
    ReadTiffOldJpeg(page);
  } else {
    const TTiffBlockGeometry geometry = BlockGeometry(image);
    if (!AcceptImageSize(image.Width, image.Height, PixelFormatBits(converter.Format()), progress) ||
        !AcceptImageSize(geometry.Width, geometry.Height, image.SamplesPerPixel * image.BitsPerSample, progress) ||
        !PlausibleForData(page, geometry, progress))
      return pages;
    // A single tile (TiffTileIndex) makes a picture of the tile's size.
    const int64_t onlyTile =
        tileOnly && params.TiffTileIndex < int64_t{geometry.PerPlane()} ? params.TiffTileIndex : -1;
    if (tileOnly && onlyTile < 0) {
      progress.Fail(TIOFailureKind::InvalidData, "no such tile");
      return pages;
    }
    const uint32_t width = tileOnly ? geometry.Width : image.Width;
    const uint32_t height = tileOnly ? geometry.Height : image.Height;
    if (!bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), converter.Format())) {
      progress.Fail(TIOFailureKind::OverLimit, "no memory for the image");
      return pages;
    }
    if (converter.Format() == pf8p) bitmap.SetPalette(image.ColorMap.data(), static_cast<int>(std::min<size_t>(image.ColorMap.size(), 256)));
    if (options.Thumbnail) bitmap.Fill(0);
    if (converter.HasAlpha()) bitmap.AlphaChannel();
    if (image.Compression == tcJpeg) {
      ReadTiffJpegBlocks(page, onlyTile);
    } else {
      TBlockReader(page, converter, converter.HasAlpha(), params.TiffLzwDecoder).Run(onlyTile);
    }
  }
  bitmap.FlushRow();
  if (bitmap.IsEmpty()) return pages;
  if (params.TiffAutoOrientation && params.TiffOrientation != orTopLeft) {
    ApplyOrientation(bitmap, params.TiffOrientation);
    if (OrientationSwapsSides(params.TiffOrientation)) {
      std::swap(params.OriginalWidth, params.OriginalHeight);
      std::swap(params.DpiXExact, params.DpiYExact);
      std::swap(params.DpiX, params.DpiY);
    }
    // The pixels now stand upright; a save must not turn them again.
    params.TiffOrientation = orTopLeft;
  }
  params.Width = bitmap.Width();
  params.Height = bitmap.Height();
  return pages;
}

int TiffCountPages(TLmStream& stream) {
  TStreamPositionGuard keep(stream);
  const int64_t base = stream.Position();
  const auto header = ReadTiffHeader(stream, base);
  if (!header) return 0;
  return static_cast<int>(WalkTiffChain(stream, base, header->FirstIfdOffset, header->BigEndian, header->Big).size());
}

void ReadTiff(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress) {
  TTiffReadOptions options;
  options.ParamsOnly = paramsOnly;
  options.IgnoreTransparency = paramsOnly;
  TiffReadImage(stream, bitmap, params, options, progress);
}

int CountTiff(TLmStream& stream) { return TiffCountPages(stream); }

std::string DescribeTiff(const TIOParamsVals& params) {
  static constexpr const char* kNames[] = {" Uncompressed",  " Huffman",   " Group 3 Fax", " Group 3 Fax 2D",
                                           " Group 4 Fax",   " LZW",       " Jpeg v.5",    " Jpeg",
                                           " PackBits RLE",  " ZIP",       " Deflate"};
  return params.TiffCompression < std::size(kNames) ? kNames[params.TiffCompression] : "";
}

}  // namespace lumora
