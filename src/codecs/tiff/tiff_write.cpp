// TiffWrite: one page as a new little-endian file or inserted into an
// existing one. The parameters choose the layout (bilevel, gray, palette,
// RGB, CMYK, CIELab; JPEG in YCbCr, gray, RGB or CMYK) and the compression;
// the rows go to the row coders of tiff_compression.h strip by strip.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/exif/exif.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_compression.h"
#include "codecs/tiff/tiff_ifd_writer.h"
#include "codecs/tiff/tiff_image.h"
#include "codecs/tiff/tiff_predictor.h"
#include "codecs/tiff/tiff_write_internal.h"
#include "imageio/byteorder.h"
#include "imageio/colorconv.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/quantize.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// Strips hold about this many bytes of image each.
constexpr uint64_t kStripBytes = 524288;

// The six ways a page can be stored; ChooseLayout picks one, and both TRowMaker::Make and
// PhotometricTag switch on it.
enum class TMode { Bilevel, Gray, Palette, RGB, CMYK, Lab };

// The settled form of the page, filled by ChooseLayout and then only read, except that TRowMaker
// uses the Quantizer. Bits is per sample; Compression holds the TIFF tag value, not the parameter
// code.
struct TLayout {
  TMode Mode = TMode::RGB;
  uint16_t Bits = 8;
  uint16_t Samples = 3;        // stored samples, alpha included
  bool Alpha = false;
  uint16_t Compression = tcNone;
  // Set by CompressionTag, and non-zero only for two-dimensional Group 3; it is written as the
  // T4Options tag only when Compression is Group 3 fax.
  uint32_t T4Options = 0;
  bool Predictor = false;
  uint8_t JpegColorSpace = tjcYCbCr;
  std::vector<TLmRGBTriple> Palette;       // palette mode: the entries written
  std::unique_ptr<TLmQuantizer> Quantizer;  // palette mode from a colour image
  bool OwnPalette = false;                  // palette mode from a pf8p image: its indexes as they are
};

// Single-channel formats. pf32f counts as gray here, although ChooseLayout turns a pf32f bitmap
// into pf24RGB before asking.
bool IsGrayFormat(TLmPixelFormat f) { return f == pf1g || f == pf8g || f == pf16g || f == pf32f; }

// Whether every pixel of the image is gray.
bool IsGrayImage(const TLmBitmap& image) {
  // For pf8p, only the palette entries are tested, not which of them the pixels use, so one
  // coloured entry makes the image non-gray even if no pixel uses it. Other formats are converted
  // to BGR row by row, and the scan stops at the first pixel whose three channels differ. An image
  // with no rows counts as gray.
  if (IsGrayFormat(image.PixelFormat())) return true;
  if (image.PixelFormat() == pf8p) {
    for (int i = 0; i < image.PaletteLength(); ++i) {
      const TLmRGBTriple c = image.Palette()[i];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  std::vector<uint8_t> bgr(size_t(image.Width()) * 3);
  for (int y = 0; y < image.Height(); ++y) {
    PixelRowToBGR(image.PixelFormat(), image.ScanLine(y), bgr.data(), image.Width());
    for (size_t i = 0; i < bgr.size(); i += 3)
      if (bgr[i] != bgr[i + 1] || bgr[i + 1] != bgr[i + 2]) return false;
  }
  return true;
}

// Depths other readers take for gray levels and palette indexes.
uint16_t StoredDepth(int bits) { return bits <= 2 ? 2 : bits <= 4 ? 4 : bits <= 8 ? 8 : 16; }

// Makes the pf1g copy for a bilevel page. The two-colour path is tried first. Otherwise the copy
// takes over the source's OneBitConversion setting before the general format conversion. A failed
// allocation throws rather than returning null.
std::unique_ptr<TLmBitmap> BilevelCopy(const TLmBitmap& bitmap) {
  TLmRGBTriple first, second;
  if (auto bilevel = TwoColorToBilevel(bitmap, first, second)) {
    // TwoColorToBilevel gives the darker colour bit 0, which pf1g reads as black.
    return bilevel;
  }
  auto copy = std::make_unique<TLmBitmap>();
  copy->OneBitConversion = bitmap.OneBitConversion;
  if (!copy->Allocate(bitmap.Width(), bitmap.Height(), pf1g)) throw ELmOutOfMemory("not enough memory for the TIFF page");
  copy->CopyAndConvertFormat(bitmap);
  return copy;
}

// Assigns and then converts a new bitmap, so the caller's bitmap keeps its format.
std::unique_ptr<TLmBitmap> ConvertedCopy(const TLmBitmap& bitmap, TLmPixelFormat format) {
  auto copy = std::make_unique<TLmBitmap>();
  copy->Assign(bitmap);
  copy->SetPixelFormat(format);
  return copy;
}

// Maps the parameter's compression code to the TIFF Compression tag value. Zip and Deflate both
// map to Deflate, and unknown codes map to none. t4Options is cleared first, so only the
// two-dimensional Group 3 case leaves it set.
uint16_t CompressionTag(uint8_t compression, uint32_t& t4Options) {
  t4Options = 0;
  switch (compression) {
    case tcpCcittHuffman: return tcCcittRle;
    case tcpGroup3: return tcCcittFax3;
    case tcpGroup3_2D: t4Options = kT4TwoDimensional; return tcCcittFax3;
    case tcpGroup4: return tcCcittFax4;
    case tcpLzw: return tcLzw;
    case tcpOldJpeg: return tcOJpeg;
    case tcpJpeg: return tcJpeg;
    case tcpPackBits: return tcPackBits;
    case tcpZip:
    case tcpDeflate: return tcDeflate;
    default: return tcNone;
  }
}

// The page's layout from the parameters and the image, and the working
// image it is written from (the bitmap itself or a converted copy).
const TLmBitmap& ChooseLayout(const TLmBitmap& bitmap, TIOParamsVals& params, TLayout& layout,
                              std::unique_ptr<TLmBitmap>& owned) {
  // work starts as the caller's bitmap and is replaced each time a converted copy is made. owned
  // keeps the newest copy alive, so the returned reference stays valid while owned lives.
  const TLmBitmap* work = &bitmap;
  int bits = params.BitsPerSample, samples = params.SamplesPerPixel;
  uint8_t photometric = params.TiffPhotometric;
  uint8_t compression = params.TiffCompression;

  // A bilevel request converts any non-pf1g image. Otherwise, pf1g, float, 32-bit RGB and CIELab
  // bitmaps are first brought to pf24RGB so that the later rules see an ordinary 8-bit image.
  if (bits == 1 && samples == 1) {
    if (bitmap.PixelFormat() != pf1g) work = (owned = BilevelCopy(bitmap)).get();
  } else if (bitmap.PixelFormat() == pf1g || bitmap.PixelFormat() == pf32f || bitmap.PixelFormat() == pf32RGB ||
             bitmap.PixelFormat() == pfCIELab) {
    work = (owned = ConvertedCopy(bitmap, pf24RGB)).get();
  }

  // A single sample of 2 to 16 bits becomes gray if every pixel is gray and palette otherwise,
  // whatever photometric was asked for. JPEG and fax schemes are dropped because they do not apply
  // to these. Palette depth is capped at 8 before rounding: bits 12 on a colour image gives 8.
  if (samples == 1 && bits >= 2 && bits <= 16 && work->PixelFormat() != pf1g) {
    if (compression == tcpJpeg || compression == tcpOldJpeg || (compression >= tcpCcittHuffman && compression <= tcpGroup4))
      compression = tcpNone;
    if (IsGrayImage(*work)) {
      photometric = tphBlackIsZero;
      bits = StoredDepth(bits);
    } else {
      photometric = tphPalette;
      bits = StoredDepth(std::min(bits, 8));
    }
  }
  // The parameters brought into line with the image, in this order.
  if (photometric == tphPalette && samples > 1) photometric = tphRGB;
  if (work->PixelFormat() == pfRGB48) samples = 3, bits = 16, photometric = tphRGB;
  // A multi-sample request deeper than 8 bits is cut to 8-bit RGB. For a pfRGB48 image, the
  // next-but-one rule makes it 16-bit again.
  if (bits > 8 && samples > 1) samples = 3, bits = 8, photometric = tphRGB;
  if ((photometric == tphWhiteIsZero || photometric == tphBlackIsZero) && samples == 3 && bits == 8)
    photometric = tphRGB;
  if (photometric == tphRGB && samples == 1 && bits == 1) photometric = tphBlackIsZero;
  // YCbCr is kept only with JPEG, where the JPEG coder produces it. Any other compression stores
  // RGB.
  if (photometric == tphYCbCr && compression != tcpJpeg) photometric = tphRGB;
  if (photometric == tphRGB && samples > 3) samples = 3;
  if (work->PixelFormat() == pfRGB48) samples = 3, bits = 16, photometric = tphRGB;
  if (work->PixelFormat() == pfCMYK) samples = 4, bits = 8, photometric = tphSeparated;

  // The photometric now picks the mode, and each mode forces its sample count. A pf1g image is
  // bilevel whatever the parameters say. Anything not gray, palette, separated or CIELab falls to
  // RGB.
  if (work->PixelFormat() == pf1g) {
    layout.Mode = TMode::Bilevel;
    bits = 1, samples = 1;
  } else if (photometric == tphWhiteIsZero || photometric == tphBlackIsZero) {
    layout.Mode = TMode::Gray;
    samples = 1;
  } else if (photometric == tphPalette) {
    layout.Mode = TMode::Palette;
    samples = 1;
  } else if (photometric == tphSeparated) {
    layout.Mode = TMode::CMYK;
    samples = 4, bits = 8;
  } else if (photometric == tphCIELab) {
    layout.Mode = TMode::Lab;
    samples = 3, bits = 8;
  } else {
    layout.Mode = TMode::RGB;
    samples = 3;
    // 16-bit RGB survives only for pfRGB48, whose rows are copied as they are. Every other RGB
    // page is 8-bit.
    if (bits != 16 || work->PixelFormat() != pfRGB48) bits = 8;
  }
  // Gray levels come from the image's own levels (16 bits from 16-bit gray
  // only); colour images are turned into 8-bit RGB first.
  if (layout.Mode == TMode::Gray)
    bits = bits >= 16 && work->PixelFormat() == pf16g ? 16 : StoredDepth(std::clamp(bits, 2, 8));
  if (layout.Mode == TMode::Palette) bits = StoredDepth(std::clamp(bits, 2, 8));
  // Make needs pf24RGB for 8-bit RGB and CIELab, and pf24RGB or pfCMYK for CMYK. Any other working
  // format is converted once more here.
  if ((layout.Mode == TMode::RGB && bits == 8 && work->PixelFormat() != pf24RGB) ||
      (layout.Mode == TMode::Lab && work->PixelFormat() != pf24RGB) ||
      (layout.Mode == TMode::CMYK && work->PixelFormat() != pf24RGB && work->PixelFormat() != pfCMYK))
    work = (owned = ConvertedCopy(*work, pf24RGB)).get();

  layout.Bits = static_cast<uint16_t>(bits);
  layout.Samples = static_cast<uint16_t>(samples);
  layout.Compression = CompressionTag(compression, layout.T4Options);
  // Fax schemes code bilevel pages only; JPEG codes 8-bit colour and gray.
  if (IsCcittCompression(layout.Compression) && layout.Mode != TMode::Bilevel) layout.Compression = tcNone;
  // JPEG is kept only for 8-bit gray, RGB or CMYK pages.
  if ((layout.Compression == tcJpeg || layout.Compression == tcOJpeg) &&
      (layout.Mode == TMode::Bilevel || layout.Mode == TMode::Palette || layout.Mode == TMode::Lab || layout.Bits != 8))
    layout.Compression = tcNone;
  // Without an LZW routine (the parameters' was removed) the page goes uncompressed.
  if (layout.Compression == tcLzw && !params.TiffLzwEncoder) layout.Compression = tcNone;
  // Gray and CMYK pages fix the JPEG colour space. Only RGB pages take the parameter's choice; it
  // is used only when the page is JPEG-coded.
  layout.JpegColorSpace = layout.Mode == TMode::Gray   ? uint8_t{tjcGray}
                          : layout.Mode == TMode::CMYK ? uint8_t{tjcCMYK}
                                                       : params.TiffJpegColorSpace;

  // Alpha is tested on the caller's bitmap, not the working copy. Only 8-bit RGB pages without
  // JPEG carry it, and then each pixel stores 4 samples.
  layout.Alpha = layout.Mode == TMode::RGB && bits == 8 && bitmap.HasAlphaChannel() && !bitmap.AlphaIsOpaque() &&
                 layout.Compression != tcJpeg && layout.Compression != tcOJpeg;
  if (layout.Alpha) layout.Samples = 4;
  // After the checks above, only 8-bit RGB without alpha and CIELab pages qualify, both with 3
  // samples; the predictor is horizontal differencing on bytes.
  layout.Predictor = layout.Compression == tcLzw && layout.Bits == 8 && (layout.Samples == 1 || layout.Samples == 3) &&
                     layout.Mode != TMode::Gray && layout.Mode != TMode::Palette && !layout.Alpha;

  // Palette mode builds the colour map. A pf8p image whose palette fits keeps its own entries and
  // indexes. Anything else is quantized to at most 2^Bits colours, and the quantizer fills Palette
  // in place.
  if (layout.Mode == TMode::Palette) {
    const int colors = std::min(1 << layout.Bits, 256);
    if (work->PixelFormat() == pf8p && work->PaletteLength() <= colors) {
      layout.OwnPalette = true;
      layout.Palette.assign(work->Palette(), work->Palette() + work->PaletteLength());
    } else {
      layout.Palette.assign(static_cast<size_t>(colors), TLmRGBTriple{});
      layout.Quantizer = std::make_unique<TLmQuantizer>(*work, colors, layout.Palette.data());
    }
    // The map is padded with zero entries to exactly 2^Bits. For example, a 5-entry own palette at
    // 4 bits becomes 16 entries, as the ColorMap tag needs.
    layout.Palette.resize(static_cast<size_t>(1) << layout.Bits);
  }

  // The parameters are rewritten with what is actually stored, so the caller sees the real depth
  // and sample count. Gray and palette report 1 even though Samples may hold another value.
  params.BitsPerSample = layout.Bits;
  params.SamplesPerPixel = layout.Mode == TMode::Bilevel || layout.Mode == TMode::Gray || layout.Mode == TMode::Palette
                               ? 1
                               : layout.Samples;
  return *work;
}

// Packs 8-bit values into `bits`-bit samples, most significant bit first.
void PackSamples(const uint8_t* values, uint32_t count, uint16_t bits, uint8_t* out) {
  // Rows are packed MSB-first. With 4 bits, value i goes to byte i*4/8, shifted by 8-4-(at&7): i=0
  // shifts 4 and i=1 shifts 0. The values must already fit in `bits`, because nothing is masked.
  // The output is cleared first because the packing only ORs into it.
  if (bits == 8) {
    std::memcpy(out, values, count);
    return;
  }
  std::memset(out, 0, (size_t{count} * bits + 7) / 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = uint64_t{i} * bits;
    out[at >> 3] |= static_cast<uint8_t>(values[i] << (8 - bits - (at & 7)));
  }
}

// Builds the stored rows of the page.
class TRowMaker {
 public:
  // Holds references only. The image, the original bitmap and the layout must outlive the row
  // maker, and Make may use the layout's quantizer.
  TRowMaker(const TLmBitmap& image, const TLmBitmap& original, TLayout& layout)
      : image_(image), original_(original), layout_(layout) {}

  // Stored row length in bytes, rounded up to a whole byte. For example, 10 pixels of 1 sample at
  // 2 bits give 20 bits, which is 3 bytes.
  size_t RowBytes() const { return (size_t(image_.Width()) * layout_.Samples * layout_.Bits + 7) / 8; }

  // Fills out with row y as the file stores it, before compression. values_ and bgr_ are reused
  // between calls to avoid reallocating for every row.
  void Make(int y, std::vector<uint8_t>& out) {
    const int width = image_.Width();
    out.resize(RowBytes());
    const uint8_t* row = image_.ScanLine(y);
    switch (layout_.Mode) {
      case TMode::Bilevel: std::memcpy(out.data(), row, out.size()); break;
      case TMode::Gray:
        // 16-bit gray comes only from pf16g, read and written as little-endian words, which
        // matches the file's byte order.
        if (layout_.Bits == 16) {
          for (int x = 0; x < width; ++x) WriteLE16(out.data() + 2 * x, ReadLE16(row + 2 * x));
        } else {
          values_.resize(size_t(width));
          PixelRowToGray(image_.PixelFormat(), row, values_.data(), width, image_.Palette(), image_.PaletteLength());
          const int max = (1 << layout_.Bits) - 1;
          // Rescales 0..255 to 0..max with rounding. At 4 bits, 255 gives (3825+127)/255 = 15 and
          // 128 gives 2047/255 = 8.
          for (uint8_t& v : values_) v = static_cast<uint8_t>((v * max + 127) / 255);
          PackSamples(values_.data(), static_cast<uint32_t>(width), layout_.Bits, out.data());
        }
        break;
      case TMode::Palette:
        values_.resize(size_t(width));
        if (layout_.OwnPalette) {
          std::memcpy(values_.data(), row, size_t(width));
        } else {
          bgr_.resize(size_t(width) * 3);
          PixelRowToBGR(image_.PixelFormat(), row, bgr_.data(), width, image_.Palette(), image_.PaletteLength());
          for (int x = 0; x < width; ++x) {
            const TLmRGBTriple c{bgr_[3 * x], bgr_[3 * x + 1], bgr_[3 * x + 2]};
            // The quantizer's index is checked against the map. An index out of range falls back
            // to the nearest map entry, so every stored index names a real entry.
            int index = layout_.Quantizer->Index(c);
            if (index < 0 || index >= static_cast<int>(layout_.Palette.size()))
              index = NearestPaletteEntry(c, layout_.Palette.data(), static_cast<int>(layout_.Palette.size()));
            values_[size_t(x)] = static_cast<uint8_t>(index);
          }
        }
        PackSamples(values_.data(), static_cast<uint32_t>(width), layout_.Bits, out.data());
        break;
      case TMode::RGB:
        // Only pfRGB48 reaches 16-bit RGB.
        if (layout_.Bits == 16) {
          std::memcpy(out.data(), row, out.size());  // pfRGB48 words are red, green, blue, little-endian
        } else if (layout_.Alpha) {
          // Layout.Alpha is set only when the alpha channel exists, so
          // asking for it creates nothing.
          const uint8_t* alpha = const_cast<TLmBitmap&>(original_).AlphaChannel().ScanLine(y);
          for (int x = 0; x < width; ++x) {
            uint8_t* p = out.data() + 4 * x;
            // The 24-bit bitmap rows are blue, green, red, as the clBGR conversions read them, so
            // the bytes are swapped into the red-first order TIFF uses. The alpha byte follows
            // unchanged, which is why the layout marks it unassociated.
            p[0] = row[3 * x + 2], p[1] = row[3 * x + 1], p[2] = row[3 * x], p[3] = alpha[x];
          }
        } else {
          for (int x = 0; x < width; ++x) {
            uint8_t* p = out.data() + 3 * x;
            p[0] = row[3 * x + 2], p[1] = row[3 * x + 1], p[2] = row[3 * x];
          }
        }
        break;
      case TMode::CMYK:
        // pfCMYK holds 255 - ink; TIFF stores the ink.
        if (image_.PixelFormat() == pfCMYK)
          std::memcpy(out.data(), row, out.size());
        else
          ConvertRow(row, clBGR, out.data(), size_t(width), clCMYK);
        // The inversion runs after either branch, on the whole stored row.
        for (uint8_t& b : out) b = static_cast<uint8_t>(255 - b);
        break;
      case TMode::Lab: ConvertRow(row, clBGR, out.data(), size_t(width), clCIELab); break;
    }
    // The predictor runs on the finished row, after packing and before the row coder, so it
    // differences the stored bytes.
    if (layout_.Predictor) ApplyTiffPredictor8(out.data(), static_cast<uint32_t>(width), layout_.Samples);
  }

 private:
  const TLmBitmap& image_;
  const TLmBitmap& original_;  // the caller's bitmap: its alpha channel
  TLayout& layout_;
  std::vector<uint8_t> values_;
  std::vector<uint8_t> bgr_;
};

// One entry per strip in each vector, in file order. Offsets are relative to base, the position of
// the file header.
struct TStrips {
  std::vector<uint32_t> Offsets;
  std::vector<uint32_t> ByteCounts;
  uint32_t RowsPerStrip = 0;
};

// Offsets are measured from base so that a file written in the middle of a stream has correct
// internal offsets. The result is truncated to 32 bits.
uint32_t OffsetFrom(TLmStream& stream, int64_t base) { return static_cast<uint32_t>(stream.Position() - base); }

// Writes the rows strip by strip through the row coders.
bool WriteStrips(TLmStream& stream, int64_t base, const TLmBitmap& image, TRowMaker& rows, const TLayout& layout,
                 const TIOParamsVals& params, TStrips& strips, TIOProgress& progress) {
  // The strip count comes from the bitmap's row length, not the stored row length. For example,
  // 1000 rows of 3000 bytes give 3,000,000/524288 = 5 strips, so 200 rows per strip. Deflate pages
  // always use a single strip. When height does not divide evenly, the loop adds a shorter last
  // strip: 1001 rows give six strips.
  const int height = image.Height();
  const uint64_t bitmapRow = image.RowLen();
  uint32_t count = 1;
  if (layout.Compression != tcDeflate && layout.Compression != tcAdobeDeflate)
    count = static_cast<uint32_t>(std::max<uint64_t>(uint64_t(height) * bitmapRow / kStripBytes, 1));
  strips.RowsPerStrip = std::max<uint32_t>(static_cast<uint32_t>(height) / count, 1);

  TTiffRowLayout coder;
  coder.Compression = layout.Compression;
  // FillOrder 2 is honoured only for fax schemes. Other coders always get 1.
  coder.FillOrder = IsCcittCompression(layout.Compression) && params.TiffFillOrder == 2 ? 2 : 1;
  coder.T4Options = layout.T4Options;
  coder.Width = static_cast<uint32_t>(image.Width());
  coder.RowBytes = rows.RowBytes();
  coder.BitsPerSample = layout.Bits;
  coder.ZipLevel = params.TiffZipLevel;
  coder.LzwEncoder = params.TiffLzwEncoder;

  progress.SetTotalUnits(height);
  std::vector<uint8_t> row;
  // Each strip gets a fresh encoder, so every strip is coded on its own and can be decoded
  // independently.
  for (int y0 = 0; y0 < height; y0 += static_cast<int>(strips.RowsPerStrip)) {
    strips.Offsets.push_back(OffsetFrom(stream, base));
    auto encoder = CreateTiffRowEncoder(coder, stream);
    if (!encoder) {
      progress.Fail(TIOFailureKind::Unsupported, "compression unsupported for writing");
      return false;
    }
    const int y1 = std::min(height, y0 + static_cast<int>(strips.RowsPerStrip));
    for (int y = y0; y < y1; ++y) {
      rows.Make(y, row);
      encoder->EncodeRow(row);
      // A coder failure stops the row loop. Finish still runs, and the second Ok check reports it
      // as an I/O failure. A false from ReportIfChanged returns at once, without calling Fail.
      if (!encoder->Ok()) break;
      if (!progress.ReportIfChanged(y + 1)) return false;
    }
    encoder->Finish();
    if (!encoder->Ok()) {
      progress.Fail(TIOFailureKind::IOError, "cannot write the strip");
      return false;
    }
    strips.ByteCounts.push_back(OffsetFrom(stream, base) - strips.Offsets.back());
  }
  return true;
}

// JPEG (7): the whole page as one JPEG stream. Old-style JPEG (6) the same,
// described by JPEGInterchangeFormat as well.
bool WriteJpegStrip(TLmStream& stream, int64_t base, const TLmBitmap& image, const TLayout& layout,
                    const TIOParamsVals& params, TStrips& strips, TIOProgress& progress) {
  // A separate parameter set carries only the quality and colour space to the JPEG writer, so the
  // page's TIFF settings do not reach it.
  TIOParamsVals jpeg;
  jpeg.JpegQuality = params.TiffJpegQuality;
  switch (layout.JpegColorSpace) {
    case tjcGray: jpeg.JpegColorSpace = kJpegGray; break;
    case tjcCMYK: jpeg.JpegColorSpace = kJpegCMYK; break;
    case tjcRGB:
    case tjcRGB2: jpeg.JpegColorSpace = kJpegRGB; break;
    default: jpeg.JpegColorSpace = kJpegYCbCr; break;
  }
  jpeg.JpegChromaSubsampling = 1;  // 2 x 2, as YCbCrSubSampling says
  strips.Offsets.push_back(OffsetFrom(stream, base));
  JpegWriteStream(stream, image, jpeg, progress);
  if (progress.Aborting()) return false;
  strips.ByteCounts.push_back(OffsetFrom(stream, base) - strips.Offsets.back());
  // The whole image is one strip, so RowsPerStrip equals the height.
  strips.RowsPerStrip = static_cast<uint32_t>(image.Height());
  return true;
}

// For JPEG pages, the photometric follows the JPEG colour space, not the mode. Bilevel pages are
// declared WhiteIsZero under fax schemes and BlackIsZero otherwise.
uint16_t PhotometricTag(const TLayout& layout) {
  if (layout.Compression == tcJpeg || layout.Compression == tcOJpeg) {
    switch (layout.JpegColorSpace) {
      case tjcGray: return ptBlackIsZero;
      case tjcCMYK: return ptSeparated;
      case tjcRGB:
      case tjcRGB2: return ptRGB;
      default: return ptYCbCr;
    }
  }
  switch (layout.Mode) {
    case TMode::Bilevel: return IsCcittCompression(layout.Compression) ? ptWhiteIsZero : ptBlackIsZero;
    case TMode::Gray: return ptBlackIsZero;
    case TMode::Palette: return ptPalette;
    case TMode::CMYK: return ptSeparated;
    case TMode::Lab: return ptCIELab;
    default: return ptRGB;
  }
}

void WriteDescriptiveTags(TTiffIfdWriter& ifd, const TIOParamsVals& params) {
  // With EXIF data present, the EXIF writer supplies the descriptive set. Otherwise
  // ImageDescription, X/YResolution with a default when unset, and ResolutionUnit 2 (inches) are
  // written.
  if (params.ExifPresent) {
    WriteExifSet(ifd, params);
  } else {
    ifd.Ascii(270, params.TiffImageDescription);
    ifd.Rational(282, params.DpiXExact > 0 ? params.DpiXExact : kDefaultDpi);
    ifd.Rational(283, params.DpiYExact > 0 ? params.DpiYExact : kDefaultDpi);
    ifd.Short(296, 2);
  }
  ifd.Ascii(269, params.TiffDocumentName);
  ifd.Ascii(285, params.TiffPageName);
  if (params.TiffXPosition != 0) ifd.Rational(286, params.TiffXPosition);
  if (params.TiffYPosition != 0) ifd.Rational(287, params.TiffYPosition);
  // PageNumber is written when either value is set. A negative value becomes 0, so number 3 with
  // an unknown count is written as 3, 0.
  if (params.TiffPageNumber >= 0 || params.TiffPageCount >= 0) {
    const uint16_t page[2] = {static_cast<uint16_t>(std::max(params.TiffPageNumber, 0)),
                              static_cast<uint16_t>(std::max(params.TiffPageCount, 0))};
    ifd.Shorts(297, page);
  }
  if (!params.IptcInfo.Records.empty()) {
    std::vector<TIptcRecord> records;
    for (const TLmIPTCRecord& r : params.IptcInfo.Records) records.push_back({r.Record, r.Dataset, r.Data});
    std::vector<uint8_t> bytes = BuildIptcRecords(records);
    // IPTC data is written as LONGs, so it is padded with zeros to a multiple of 4 bytes. For
    // example, 10 bytes become 12, written with a count of 3.
    bytes.resize((bytes.size() + 3) / 4 * 4, 0);
    if (!bytes.empty()) ifd.Raw(33723, ttLong, static_cast<uint32_t>(bytes.size() / 4), bytes);
  }
  if (!params.XmpPacket.empty())
    ifd.Raw(700, ttByte, static_cast<uint32_t>(params.XmpPacket.size()),
            std::span(reinterpret_cast<const uint8_t*>(params.XmpPacket.data()), params.XmpPacket.size()));
  if (!params.InputIccProfile.empty())
    ifd.Raw(34675, ttUndefined, static_cast<uint32_t>(params.InputIccProfile.size()), params.InputIccProfile);
}

// Little-endian words in file order for the LONG/SHORT arrays built here.
void WriteStripTags(TTiffIfdWriter& ifd, const TStrips& strips) {
  // RowsPerStrip, StripOffsets and StripByteCounts.
  ifd.Long(278, strips.RowsPerStrip);
  ifd.Longs(273, strips.Offsets);
  ifd.Longs(279, strips.ByteCounts);
}

}  // namespace

// Writes one page: first the image data at an aligned offset, then its directory after the data.
// nextOffset links the directory to the one that follows. The return value is the directory's
// offset from base, or 0 on failure.
uint32_t WriteTiffPage(TLmStream& stream, int64_t base, const TLmBitmap& bitmap, TIOParamsVals& params,
                       uint32_t nextOffset, TIOProgress& progress) {
  TLayout layout;
  std::unique_ptr<TLmBitmap> owned;
  const TLmBitmap& image = ChooseLayout(bitmap, params, layout, owned);
  // The working image stays open for reading while its rows are read, including by the JPEG
  // writer.
  TLmAccessScope readOnly(const_cast<TLmBitmap&>(image), accRead);

  TStrips strips;
  TRowMaker rows(image, bitmap, layout);
  const bool jpeg = layout.Compression == tcJpeg || layout.Compression == tcOJpeg;
  TTiffIfdWriter ifd(stream, base);
  // Aligns the stream before the first strip. Strip offsets are taken from the stream position, so
  // this must come before the strips are written.
  ifd.AlignedOffset();
  if (!(jpeg ? WriteJpegStrip(stream, base, image, layout, params, strips, progress)
             : WriteStrips(stream, base, image, rows, layout, params, strips, progress)))
    return 0;

  // NewSubfileType 0, then the width and height of the working image.
  ifd.Long(254, 0);
  ifd.Long(256, static_cast<uint32_t>(image.Width()));
  ifd.Long(257, static_cast<uint32_t>(image.Height()));
  // JPEG pages declare the JPEG stream's own component count at 8 bits each. Other pages repeat
  // layout.Bits once per stored sample, alpha included.
  const uint16_t samples = jpeg ? (layout.JpegColorSpace == tjcGray ? 1 : layout.JpegColorSpace == tjcCMYK ? 4 : 3)
                                : layout.Samples;
  std::vector<uint16_t> bits(samples, jpeg ? 8 : layout.Bits);
  ifd.Shorts(258, bits);
  ifd.Short(259, layout.Compression);
  ifd.Short(262, PhotometricTag(layout));
  ifd.Short(277, samples);
  // PlanarConfiguration 1: the samples of each pixel are stored together.
  ifd.Short(284, 1);
  WriteStripTags(ifd, strips);
  if (IsCcittCompression(layout.Compression)) {
    ifd.Short(266, params.TiffFillOrder == 2 ? 2 : 1);
    // Fax pages add CleanFaxData 0, and T4Options or T6Options to match the scheme.
    ifd.Short(327, 0);
    if (layout.Compression == tcCcittFax3) ifd.Long(292, layout.T4Options);
    if (layout.Compression == tcCcittFax4) ifd.Long(293, 0);
  }
  if (layout.Alpha) ifd.Short(338, esUnassociatedAlpha);
  if (layout.Predictor) ifd.Short(317, 2);
  // YCbCrSubSampling 2, 2, matching the chroma setting given to the JPEG writer.
  if (jpeg && layout.JpegColorSpace == tjcYCbCr) {
    const uint16_t subsampling[2] = {2, 2};
    ifd.Shorts(530, subsampling);
  }
  // Old-style JPEG also points JPEGInterchangeFormat and its length at the single strip, with
  // JPEGProc 1.
  if (layout.Compression == tcOJpeg) {
    ifd.Long(512, 1);
    ifd.Long(513, strips.Offsets[0]);
    ifd.Long(514, strips.ByteCounts[0]);
  }
  if (layout.Mode == TMode::Palette) {
    // ColorMap holds all red values, then all green, then all blue. Multiplying by 257 spreads 8
    // bits over 16: 255 gives 65535 and 128 gives 32896.
    std::vector<uint16_t> map(layout.Palette.size() * 3);
    const size_t n = layout.Palette.size();
    for (size_t i = 0; i < n; ++i) {
      map[i] = static_cast<uint16_t>(layout.Palette[i].r * 257);
      map[n + i] = static_cast<uint16_t>(layout.Palette[i].g * 257);
      map[2 * n + i] = static_cast<uint16_t>(layout.Palette[i].b * 257);
    }
    ifd.Shorts(320, map);
  }
  WriteDescriptiveTags(ifd, params);
  // Writes the directory, linked to nextOffset, and returns its offset; 0 means the write failed.
  const uint32_t at = ifd.Finish(nextOffset);
  if (!at) progress.Fail(TIOFailureKind::IOError, "cannot write the directory");
  return at;
}

// Returns 1 when a new file is written. Insertion returns whatever InsertTiffPage returns.
// Failures return 0 after reporting through progress.
int TiffWrite(TLmStream& stream, bool insert, const TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  if (bitmap.IsEmpty()) {
    progress.Fail(TIOFailureKind::InvalidData, "the image is empty");
    return 0;
  }
  const int64_t base = stream.Position();
  // A new file is written when insertion is not asked for, or when nothing follows base. Otherwise
  // the page is inserted into the existing file at params.TiffImageIndex.
  if (!insert || stream.Size() - base <= 0) {
    // Little-endian header: "II", 42, then a first-directory offset left at 0 until the page's
    // directory offset is known.
    uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    if (!stream.WriteExact(header, sizeof header)) {
      progress.Fail(TIOFailureKind::IOError, "cannot write the header");
      return 0;
    }
    const uint32_t at = WriteTiffPage(stream, base, bitmap, params, 0, progress);
    if (!at) return 0;
    const int64_t end = stream.Position();
    // The header is written again at base with the real directory offset, and the stream is
    // returned to the end of the page so later writes follow it.
    WriteLE32(header + 4, at);
    stream.SetPosition(base);
    if (!stream.WriteExact(header, sizeof header)) {
      progress.Fail(TIOFailureKind::IOError, "cannot write the header");
      return 0;
    }
    stream.SetPosition(end);
    return 1;
  }
  return InsertTiffPage(stream, base, bitmap, params, params.TiffImageIndex, progress);
}

// Always writes a new file. The result is not returned, so callers learn of a failure only through
// progress.
void WriteTiff(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  TiffWrite(stream, false, bitmap, params, progress);
}

}  // namespace lumora
