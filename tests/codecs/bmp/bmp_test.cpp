// BMP reader and writer: the layouts that matter, the writer round trip,
// and hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "codecs/bmp/bmp.h"
#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"
#include "peer_compare.h"

namespace lumora {
namespace {

// A BMP in memory, built field by field.
struct TBmpSpec {
  int32_t Width = 2, Height = 2;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t HeaderSize = 40;
  int32_t PixelsPerMetreX = 2835, PixelsPerMetreY = 2835;
  std::vector<TLmRGBTriple> Palette;
  std::vector<uint32_t> Masks;   // written after a 40-byte header or inside a longer one
  std::vector<uint8_t> Pixels;   // exactly as stored
  uint16_t Planes = 1;
  int32_t ColorsUsed = -1;       // -1: the palette size
};

// Lays out a BMP file in memory: a 14-byte file header, an info header of HeaderSize bytes, then
// the tables (masks, palette), then Pixels unchanged. Every count and offset in the headers is
// derived from the spec, so a test changes a field of the spec or damages the bytes afterwards to
// build a broken file.
std::vector<uint8_t> MakeBmp(const TBmpSpec& s) {
  // Zero-filled to the full size, so any header field this function does not write (colour space
  // and similar fields of the 108- and 124-byte headers) reads as zero.
  std::vector<uint8_t> header(s.HeaderSize, 0);
  WriteLE32(header.data(), s.HeaderSize);
  // A 12-byte header has 16-bit width, height, planes and bits only: widths above 65535 are cut to
  // their low 16 bits, and compression, densities, colour count and masks are not written at all.
  if (s.HeaderSize == 12) {
    WriteLE16(&header[4], static_cast<uint16_t>(s.Width));
    WriteLE16(&header[6], static_cast<uint16_t>(s.Height));
    WriteLE16(&header[8], s.Planes);
    WriteLE16(&header[10], s.Bits);
  } else {
    WriteLE32(&header[4], static_cast<uint32_t>(s.Width));
    WriteLE32(&header[8], static_cast<uint32_t>(s.Height));
    WriteLE16(&header[12], s.Planes);
    WriteLE16(&header[14], s.Bits);
    WriteLE32(&header[16], s.Compression);
    // The image size field is the number of stored pixel bytes, so it stays right for rows cut
    // short or RLE data; the damage functions overwrite it at byte 14 + 20 when a test needs it
    // wrong.
    WriteLE32(&header[20], static_cast<uint32_t>(s.Pixels.size()));
    WriteLE32(&header[24], static_cast<uint32_t>(s.PixelsPerMetreX));
    WriteLE32(&header[28], static_cast<uint32_t>(s.PixelsPerMetreY));
    // With ColorsUsed left at -1 the field matches the palette, e.g. 3 for three entries; setting
    // it explicitly (3, or 0x10000000) lets a test claim more colours than the table holds.
    WriteLE32(&header[32], static_cast<uint32_t>(s.ColorsUsed >= 0 ? s.ColorsUsed : int(s.Palette.size())));
    // Headers of 52 bytes or more carry the masks from byte 40 on; the bound stops a longer mask
    // list from writing past the header, e.g. with 52 bytes only three masks fit (bytes 40 to 51),
    // a fourth would need 56.
    if (s.HeaderSize >= 52)
      for (size_t i = 0; i < s.Masks.size() && 40 + 4 * i + 4 <= s.HeaderSize; ++i)
        WriteLE32(&header[40 + 4 * i], s.Masks[i]);
  }
  // Only a 40-byte header stores its masks after itself, as four little-endian bytes each, ahead
  // of the palette; a header of 41 to 51 bytes gets no masks anywhere.
  std::vector<uint8_t> tables;
  if (s.HeaderSize == 40)
    for (uint32_t m : s.Masks) tables.insert(tables.end(), {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)});
  // Palette entries are stored blue, green, red; every header but the 12-byte one adds a zero
  // fourth byte per entry.
  for (const TLmRGBTriple& c : s.Palette) {
    tables.insert(tables.end(), {c.b, c.g, c.r});
    if (s.HeaderSize != 12) tables.push_back(0);
  }
  // The 14-byte file header: "BM", the total size at byte 2 and the pixel offset at byte 10; the
  // reserved bytes 6 to 9 stay zero.
  std::vector<uint8_t> file(14, 0);
  file[0] = 'B';
  file[1] = 'M';
  // For the default spec the pixels start at 14 + 40 + 0 = 54 and the file is 54 + 16 = 70 bytes
  // long.
  const uint32_t offset = static_cast<uint32_t>(14 + header.size() + tables.size());
  WriteLE32(&file[2], static_cast<uint32_t>(offset + s.Pixels.size()));
  WriteLE32(&file[10], offset);
  file.insert(file.end(), header.begin(), header.end());
  file.insert(file.end(), tables.begin(), tables.end());
  file.insert(file.end(), s.Pixels.begin(), s.Pixels.end());
  return file;
}

struct TLoaded {
  TImageIO Io;
  bool Aborting = false;
};

// Loads through format detection from the bytes, so the data must start with "BM"; the tests that
// drop or damage the signature use LoadImageFromStreamAs instead.
void Load(TImageIO& io, const std::vector<uint8_t>& file) {
  TLmByteViewStream stream(file);
  io.LoadImageFromStream(stream);
}

// Copies the three bytes at 3 * x of row y; meaningful only for 24-bit bitmaps, which is what the
// callers check or expect.
TLmRGBTriple Pixel(TLmBitmap& bitmap, int x, int y) {
  TLmRGBTriple c;
  std::memcpy(&c, bitmap.ScanLine(y) + 3 * x, 3);
  return c;
}

// kBlack is value-initialized: all three channels zero.
const TLmRGBTriple kRed = TLmRGBTriple::FromRGB(255, 0, 0), kGreen = TLmRGBTriple::FromRGB(0, 255, 0),
                   kBlue = TLmRGBTriple::FromRGB(0, 0, 255), kWhite = TLmRGBTriple::FromRGB(255, 255, 255),
                   kBlack{};

// 2 x 2, 24-bit rows of 8 bytes: stored bottom row first unless top-down.
std::vector<uint8_t> Rows24(TLmRGBTriple a, TLmRGBTriple b, TLmRGBTriple c, TLmRGBTriple d) {
  // Each stored row is 2 pixels of 3 bytes plus 2 zero bytes, since BMP rows take a multiple of 4
  // bytes; a and b form the first stored row, c and d the second.
  return {a.b, a.g, a.r, b.b, b.g, b.r, 0, 0, c.b, c.g, c.r, d.b, d.g, d.r, 0, 0};
}

// A positive height stores the bottom row first, a negative one the top row first; both files must
// decode to red, green on top and blue, white below.
TEST(BmpRead, TopDownAndBottomUpGiveTheSamePicture) {
  TBmpSpec up;
  up.Pixels = Rows24(kBlue, kWhite, kRed, kGreen);  // bottom row: blue, white
  TBmpSpec down = up;
  down.Height = -2;
  down.Pixels = Rows24(kRed, kGreen, kBlue, kWhite);  // top row first
  for (const TBmpSpec& spec : {up, down}) {
    TImageIO io;
    Load(io, MakeBmp(spec));
    ASSERT_FALSE(io.Aborting);
    ASSERT_EQ(io.Bitmap().PixelFormat(), pf24RGB);
    EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kRed);
    EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), kGreen);
    EXPECT_EQ(Pixel(io.Bitmap(), 0, 1), kBlue);
    EXPECT_EQ(Pixel(io.Bitmap(), 1, 1), kWhite);
    // The height is reported as 2 for both files, the size and not the stored sign.
    EXPECT_EQ(io.Params.Height, 2);
    EXPECT_EQ(io.Params.FileType, ftBMP);
    // A stream has no name, so nothing is recorded.
    EXPECT_TRUE(io.Params.FileName.empty());
  }
}

// Stored rows are bottom first: 0x40 is the bottom row with indices 0 then 1, 0x80 the top row
// with indices 1 then 0.
TEST(BmpRead, OneBitTables) {
  // One row "10" (left pixel index 1) and one row "01".
  TBmpSpec spec;
  spec.Bits = 1;
  spec.Pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0};
  // White, black: stored inverted, so 1 must become black.
  spec.Palette = {kWhite, kBlack};
  TImageIO io;
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf1g);
  // The top row's indices 1, 0 are black, white; in the grey result a set bit is white, so its
  // bits read 01, i.e. 0x40, the stored bits inverted.
  EXPECT_EQ(io.Bitmap().ScanLine(0)[0] & 0xC0, 0x40);  // top row: black, white
  EXPECT_EQ(io.Bitmap().ScanLine(1)[0] & 0xC0, 0x80);

  // A coloured table is drawn through the table.
  spec.Palette = {kRed, kBlue};
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf24RGB);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kBlue);
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), kRed);
}

TEST(BmpRead, FourBitsExpandedOrNative) {
  TBmpSpec spec;
  spec.Bits = 4;
  spec.Palette.resize(16);
  for (int i = 0; i < 16; ++i) spec.Palette[i] = TLmRGBTriple::FromRGB(uint8_t(i * 16), 0, uint8_t(255 - i));
  // Two nibbles per byte with the high nibble on the left: bottom row 1, 2, top row 15, 0, each
  // row padded to 4 bytes.
  spec.Pixels = {0x12, 0, 0, 0, 0xF0, 0, 0, 0};
  TImageIO io;
  Load(io, MakeBmp(spec));
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf24RGB);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), spec.Palette[15]);
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 1), spec.Palette[2]);
  EXPECT_EQ(io.Params.BitsPerSample, 4);
  EXPECT_EQ(io.Params.ColorMapCount(), 16);

  // With the native format on, the indices stay: one byte per pixel in an 8-bit palette bitmap
  // that records its 16 colours.
  io.SetNativePixelFormat(true);
  Load(io, MakeBmp(spec));
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf8p);
  EXPECT_EQ(io.Bitmap().TargetColorCount, 16);
  EXPECT_EQ(io.Bitmap().ScanLine(0)[0], 15);
  EXPECT_EQ(io.Bitmap().ScanLine(1)[1], 2);
  EXPECT_EQ(io.Bitmap().GetPaletteColor(15), spec.Palette[15]);
}

TEST(BmpRead, BitFields) {
  TBmpSpec spec;
  spec.Width = 2;
  spec.Height = 1;
  spec.Bits = 16;
  spec.Compression = 3;
  // The 5-6-5 layout; the masks follow the 40-byte header because HeaderSize is still 40 here.
  spec.Masks = {0xF800, 0x07E0, 0x001F};
  // Little-endian 0x07E0 is green 63 and 0xF800 red 31; expanding with zero low bits gives 63 << 2
  // = 252 and 31 << 3 = 248, not 255.
  spec.Pixels = {0xE0, 0x07, 0x00, 0xF8};  // pure green, pure red
  TImageIO io;
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), TLmRGBTriple::FromRGB(0, 252, 0));
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), TLmRGBTriple::FromRGB(248, 0, 0));

  // Masks inside a 108-byte header, 32 bits in an unusual order.
  spec.HeaderSize = 108;
  spec.Bits = 32;
  spec.Masks = {0x000000FF, 0x0000FF00, 0x00FF0000};  // red in the low byte
  // Pixel 0 is the value 0x001E140A: red from the low byte is 10, green 20, blue 30.
  spec.Pixels = {10, 20, 30, 0, 40, 50, 60, 0};
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), TLmRGBTriple::FromRGB(10, 20, 30));

}

TEST(BmpRead, ThirtyTwoBitAlpha) {
  TBmpSpec spec;
  spec.Width = 2;
  spec.Height = 1;
  spec.Bits = 32;
  spec.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
  TImageIO io;
  io.Params.BmpUseAlpha = true;
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  // With BmpUseAlpha on, a fourth byte that is zero in every pixel still gives no alpha channel.
  EXPECT_FALSE(io.Bitmap().HasAlphaChannel());  // every fourth byte 0: no alpha

  spec.Pixels = {1, 2, 3, 128, 4, 5, 6, 128};
  io.Params.BmpUseAlpha = true;
  Load(io, MakeBmp(spec));
  ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
  EXPECT_EQ(io.Bitmap().Alpha(1, 0), 128);
  // Bytes 4, 5, 6 are blue, green, red, hence FromRGB(6, 5, 4); the fourth byte 128 becomes the
  // alpha.
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), TLmRGBTriple::FromRGB(6, 5, 4));

  // With the option off the same bytes load without alpha: the fourth byte is ignored.
  io.Params.BmpUseAlpha = false;
  Load(io, MakeBmp(spec));
  EXPECT_FALSE(io.Bitmap().HasAlphaChannel());
}

TEST(BmpRead, HeaderVariantsAndResolution) {
  struct Case {
    uint32_t headerSize;
    int32_t version;
    const char* description;
  };
  // Each header size maps to its own version and description; the 108- and 124-byte headers share
  // version 0.
  for (const Case& c : {Case{12, 2, "Windows Bitmap (BMP) OS/2 v.1"}, Case{40, 1, "Windows Bitmap (BMP) ver.3"},
                        Case{64, 3, "Windows Bitmap (BMP) OS/2 v.2"}, Case{108, 0, "Windows Bitmap (BMP) ver.1"},
                        Case{124, 0, "Windows Bitmap (BMP) ver.1"}}) {
    TBmpSpec spec;
    spec.HeaderSize = c.headerSize;
    spec.Bits = 8;
    spec.Palette = {kRed, kGreen, kBlue};
    spec.ColorsUsed = 3;
    spec.PixelsPerMetreX = 3780;
    spec.PixelsPerMetreY = 0;
    // Bottom row 2, 1 is blue, green; top row 0, 2 is red, blue; each row is 2 bytes padded to 4.
    spec.Pixels = {2, 1, 0, 0, 0, 2, 0, 0};
    if (c.headerSize == 12) spec.Palette.resize(256);  // OS/2 1.x tables are always 2^bits long
    TImageIO io;
    Load(io, MakeBmp(spec));
    ASSERT_FALSE(io.Aborting) << c.headerSize;
    EXPECT_EQ(io.Params.BmpVersion, c.version);
    EXPECT_EQ(io.FileTypeDescription(), c.description);
    // The table is read right after the header, whatever its size.
    EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kRed) << c.headerSize;
    EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), kBlue) << c.headerSize;
    EXPECT_EQ(Pixel(io.Bitmap(), 1, 1), kGreen) << c.headerSize;
    // 3780 pixels per metre is 96 dpi (3780 * 0.0254 = 96.01); a zero density, and the 12-byte
    // header that has no density fields, read as 300 dpi.
    EXPECT_EQ(io.Params.DpiX, c.headerSize == 12 ? 300 : 96);
    EXPECT_EQ(io.Params.DpiY, 300);
  }
}

TEST(BmpRead, LastRowWithoutPaddingIsAccepted) {
  TBmpSpec spec;
  spec.Width = 1;
  spec.Height = 2;
  // One 24-bit pixel takes 3 bytes padded to 4; the top row is stored last and gives blue 4, green
  // 5, red 6.
  spec.Pixels = {1, 2, 3, 0, 4, 5, 6};  // the final pad byte is missing
  TImageIO io;
  Load(io, MakeBmp(spec));
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), TLmRGBTriple::FromRGB(6, 5, 4));
}

TEST(BmpRead, ParametersOnlyLeavesTheBitmapAlone) {
  TBmpSpec spec;
  spec.Width = 3;
  spec.Height = 5;
  // Rows of 3 pixels are 9 bytes padded to 12, so 5 rows take 60 bytes.
  spec.Pixels.assign(60, 7);
  const auto file = MakeBmp(spec);
  TImageIO io;
  // A 1 x 1 bitmap put there before reading shows whether reading the parameters replaced it; the
  // stream must also be back at position 0 afterwards.
  io.Bitmap().Allocate(1, 1, pf8g);
  TLmByteViewStream stream(file);
  io.ReadParamsFromStream(stream);
  EXPECT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, ftBMP);
  EXPECT_EQ(io.Params.Width, 3);
  EXPECT_EQ(io.Params.Height, 5);
  EXPECT_EQ(io.Bitmap().Width(), 1);
  EXPECT_EQ(stream.Position(), 0);
}

TEST(BmpRead, HeaderlessFormStartsAtTheInfoHeader) {
  TBmpSpec spec;
  spec.Pixels = Rows24(kBlue, kWhite, kRed, kGreen);
  auto file = MakeBmp(spec);
  // Drops the 14-byte file header: the data now starts at the info header's size field.
  file.erase(file.begin(), file.begin() + 14);
  TImageIO io;
  io.Params.BmpHeaderless = true;
  TLmByteViewStream stream(file);
  io.LoadImageFromStreamAs(stream, ftBMP);  // nothing to detect without "BM"
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kRed);
}

TEST(BmpRead, RleDecoding) {
  TBmpSpec spec;
  spec.Width = 4;
  spec.Height = 2;
  spec.Bits = 8;
  // Compression 1 is RLE8.
  spec.Compression = 1;
  spec.Palette = {kBlack, kRed, kGreen, kBlue};
  // Row 1 (bottom): run of 3 reds, absolute run of 1? no: end of line.
  // Row 0 (top): delta 1 column, absolute run of 3 (2,3,1) + pad, end of bitmap.
  spec.Pixels = {3, 1, 0, 0, 0, 2, 1, 0, 0, 3, 2, 3, 1, 0, 0, 1};
  TImageIO io;
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.BmpCompression, 1);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 1), kRed);
  EXPECT_EQ(Pixel(io.Bitmap(), 2, 1), kRed);
  EXPECT_EQ(Pixel(io.Bitmap(), 3, 1), kBlack);   // skipped: colour 0
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kBlack);   // skipped by the delta
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), kGreen);
  EXPECT_EQ(Pixel(io.Bitmap(), 3, 0), kRed);

  // RLE4: 5 pixels alternating nibbles 1 and 2, end of bitmap.
  spec.Bits = 4;
  // Compression 2 is RLE4: the run of 5 takes its colours from the byte 0x12 by turns: 1, 2, 1, 2,
  // 1.
  spec.Compression = 2;
  spec.Width = 5;
  spec.Height = 1;
  // Resizing keeps the first four entries, so index 1 is still red and 2 green.
  spec.Palette.resize(16);
  spec.Pixels = {5, 0x12, 0, 1};
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(Pixel(io.Bitmap(), 0, 0), kRed);
  EXPECT_EQ(Pixel(io.Bitmap(), 1, 0), kGreen);
  EXPECT_EQ(Pixel(io.Bitmap(), 4, 0), kRed);
}

// Hostile and corrupt files: each ends with the aborting flag and its
// reason, quickly and without touching memory it does not own (the
// sanitizer build checks that).
// A file made from `spec` after `change`, its bytes then hurt by `damage`
// (either may be empty).
std::vector<uint8_t> MakeVariant(TBmpSpec spec, const std::function<void(TBmpSpec&)>& change,
                                 const std::function<void(std::vector<uint8_t>&)>& damage) {
  // The spec arrives by value, so the change applies to this copy only; the damage is done to the
  // finished bytes.
  if (change) change(spec);
  std::vector<uint8_t> file = MakeBmp(spec);
  if (damage) damage(file);
  return file;
}

// What cannot be decoded safely is refused, with the reason its fault
// deserves: sizes nobody can hold, depths and compressions we do not decode,
// headers or pixel data cut short, and headers over far too little data
// (which would otherwise take minutes and gigabytes to fill).
TEST(BmpRead, UndecodableFilesFailWithTheirReason) {
  // A sound 4 x 2, 8-bit file whose rows are 4 bytes with no padding, all index 1; each case
  // spoils it in one way.
  auto base = [] {
    TBmpSpec s;
    s.Width = 4;
    s.Height = 2;
    s.Bits = 8;
    s.Palette = {kBlack, kRed};
    s.Pixels.assign(8, 1);
    return s;
  };
  struct Case {
    const char* what;
    std::function<void(TBmpSpec&)> change;
    std::function<void(std::vector<uint8_t>&)> damage;
    TIOFailureKind kind = TIOFailureKind::InvalidData;
    bool rowsStay = false;  // the rows read before the fault stay in the bitmap
  };
  constexpr TIOFailureKind kOverLimit = TIOFailureKind::OverLimit, kUnsupported = TIOFailureKind::Unsupported;
  const std::vector<Case> cases = {
      {"huge width and height", [](TBmpSpec& s) { s.Width = 0x7FFFFFFF; s.Height = 0x7FFFFFFF; }, {}, kOverLimit},
      {"a row longer than a block", [](TBmpSpec& s) { s.Width = 0x7FFFFFFF; s.Height = 1; s.Bits = 24; }, {},
       kOverLimit},
      {"negative width", [](TBmpSpec& s) { s.Width = -4; }, {}},
      {"height INT_MIN", [](TBmpSpec& s) { s.Height = INT32_MIN; }, {}},
      {"32 bits per pixel claimed by an 8-bit body", [](TBmpSpec& s) { s.Bits = 30000; }, {}},
      {"JPEG inside BMP", [](TBmpSpec& s) { s.Compression = 4; }, {}, kUnsupported},
      {"header size past the file", [](TBmpSpec& s) { s.HeaderSize = 40; }, [](std::vector<uint8_t>& f) {
         // The info header's size field says 100000 bytes, far more than the file holds.
         WriteLE32(&f[14], 100000);
       }},
      {"truncated pixel data", {}, [](std::vector<uint8_t>& f) { f.resize(f.size() - 5); }, TIOFailureKind::InvalidData, true},
      {"truncated in the header", {}, [](std::vector<uint8_t>& f) { f.resize(30); }},
      {"no signature", {}, [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
      // 60000 x 60000 over a few bytes: 10.8 GB of pixels from nothing.
      {"RLE bomb: only end of bitmap",
       [](TBmpSpec& s) { s.Width = s.Height = 60000; s.Compression = 1; s.Pixels = {0, 1}; }, {}},
      {"uncompressed bomb", [](TBmpSpec& s) { s.Width = s.Height = 60000; s.Bits = 24; s.Palette.clear(); }, {}},
      {"RLE bomb with a long table", [](TBmpSpec& s) {
         s.Width = s.Height = 60000;
         s.Compression = 1;
         s.Palette.assign(256, kRed);
         s.Pixels.assign(1024, 0);
         s.Pixels.push_back(0), s.Pixels.push_back(1);
       }, {}},
  };
  // LoadImageFromStreamAs sends every case to the BMP reader, including the one with no signature,
  // which detection would otherwise refuse before the reader sees it.
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = MakeVariant(base(), c.change, c.damage);
    TImageIO io;
    TLmByteViewStream stream(file);
    io.LoadImageFromStreamAs(stream, ftBMP);
    EXPECT_TRUE(io.Aborting) << c.what;
    EXPECT_EQ(io.LastFailure().Kind, c.kind) << c.what << ": " << io.LastFailure().Describe();
    // Only the cut-short pixel data keeps the rows it read; every other refusal must leave the
    // bitmap empty.
    if (!c.rowsStay) {
      EXPECT_TRUE(io.Bitmap().IsEmpty()) << c.what << ": nothing is allocated for a refused file";
    }
  }
}

// RLE commands as pixel data. ImageMagick reads two bytes past the end of
// the data, so the files carry them.
std::function<void(TBmpSpec&)> Rle(std::vector<uint8_t> commands) {
  // The lambda holds its own copy of the commands, so the function it returns can run after Rle
  // has returned.
  return [commands](TBmpSpec& s) {
    s.Compression = 1;
    s.Pixels = commands;
    // The two zero bytes added are an end-of-line command.
    s.Pixels.insert(s.Pixels.end(), {0, 0});
  };
}

// Files the BMP suite calls bad but whose pixels are sound, and RLE data as
// encoders in the wild write it: they open, and show the picture given here
// (letters per pixel, top row first: G, R, B the colour table's entries 0 to
// 2, K black), which is what ImageMagick or Pillow shows unless the case
// says why not.
TEST(BmpRead, LenientFilesShowTheirPixels) {
  auto base = [] {
    TBmpSpec s;
    s.Width = 4;
    s.Height = 2;
    s.Bits = 8;
    s.Palette = {kGreen, kRed, kBlue};
    // Bottom row 1, 2, 1, 2 shows R B R B and top row 0, 1, 2, 1 shows G R B R: the "sound"
    // picture.
    s.Pixels = {1, 2, 1, 2, 0, 1, 2, 1};  // bottom row first
    return s;
  };
  struct Case {
    const char* what;
    std::function<void(TBmpSpec&)> change;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* picture;
    const char* peersDiffer = nullptr;  // why neither peer shows this picture
  };
  const char* const sound = "GRBR RBRB";
  const std::vector<Case> cases = {
      {"palette index beyond the table", [](TBmpSpec& s) { s.Pixels[3] = 200; }, {}, "GRBR RBRK",
       "Pillow shows its default grey ramp past the table, ImageMagick refuses"},
      {"planes not 1", [](TBmpSpec& s) { s.Planes = 3; }, {}, sound},
      {"unknown header size", [](TBmpSpec& s) { s.HeaderSize = 66; }, {}, sound},
      {"colour count beyond the bytes left", [](TBmpSpec& s) { s.ColorsUsed = 0x10000000; }, {}, sound,
       "both refuse the count"},
      {"absurd densities", [](TBmpSpec& s) { s.PixelsPerMetreX = 30000000; s.PixelsPerMetreY = 3; }, {}, sound},
      {"zero density", [](TBmpSpec& s) { s.PixelsPerMetreX = s.PixelsPerMetreY = 0; }, {}, sound},
      {"file size of several GB", {}, [](std::vector<uint8_t>& f) { WriteLE32(&f[2], 0x7E000000); }, sound},
      {"image size of several GB", {}, [](std::vector<uint8_t>& f) { WriteLE32(&f[14 + 20], 0x7E000000); }, sound},
      {"RLE run past the right edge", Rle({3, 1, 3, 2, 0, 0, 2, 2, 0, 1}), {}, "BBGG RRRB"},
      {"RLE absolute run past the edge", Rle({0, 6, 1, 2, 1, 2, 1, 2, 0, 0, 0, 1}), {}, "GGGG RBRB",
       "pixels past the right edge are not stored; both carry an absolute run into the next row"},
      {"RLE delta past the right edge", Rle({1, 1, 0, 2, 9, 0, 2, 2, 0, 0, 4, 2, 0, 1}), {}, "BBBB RGGG",
       "pixels past the right edge are not stored and the next row is read; both stop at such a delta"},
      {"RLE delta below the image", Rle({2, 1, 0, 2, 0, 200, 1, 1, 0, 1}), {}, "GGGG RRGG"},
      {"RLE data ending before the last row", [](TBmpSpec& s) { s.Compression = 1; s.Pixels = {4, 1, 0, 0}; }, {},
       "GGGG RRRR", "both refuse RLE data that ends before the picture does"},
      {"RLE end of bitmap before the last row", Rle({4, 1, 0, 0, 2, 2, 0, 1}), {}, "BBGG RRRR",
       "Pillow refuses a row left unfinished, ImageMagick refuses data that ends early"},
      {"RLE top-down", [](TBmpSpec& s) { s.Height = -2; Rle({4, 1, 0, 0, 4, 2, 0, 1})(s); }, {}, "RRRR BBBB"},
      {"bit fields without a blue mask",
       [](TBmpSpec& s) {
         s.Bits = 16;
         s.Compression = 3;
         s.Palette.clear();
         s.Masks = {0xFF00, 0x00FF, 0};
         // Red 0xFF00, green 0x00FF and 0xFFFF, which has no blue to show.
         s.Pixels = {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF};
       }, {}, "GRGR RGYR"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = MakeVariant(base(), c.change, c.damage);
    TImageIO io;
    TLmByteViewStream stream(file);
    io.LoadImageFromStreamAs(stream, ftBMP);
    // A lenient case must open; e.g. "RLE run past the right edge" fills the bottom row R R R and
    // only one B of its second run, ends the line, then 2, 2 gives B B on top and the rest stays
    // colour 0, which is G: "BBGG RRRB".
    ASSERT_FALSE(io.Aborting) << c.what << ": " << io.LastFailure().Describe();
    {
      // Letters go top row first with a space between rows; Y is the yellow of the bit fields
      // case, where 0xFFFF sets both the red and green masks, and any other colour shows as '?' so
      // it cannot match.
      std::string shown;
      for (int y = 0; y < 2; ++y) {
        if (y) shown += ' ';
        for (int x = 0; x < 4; ++x) {
          const TLmRGBTriple p = Pixel(io.Bitmap(), x, y);
          shown += p == kGreen ? 'G' : p == kRed ? 'R' : p == kBlue ? 'B' : p == kBlack ? 'K'
                 : p == TLmRGBTriple::FromRGB(255, 255, 0) ? 'Y' : '?';
        }
      }
      EXPECT_EQ(shown, c.picture) << c.what;
    }
#ifndef _WIN32  // the peers run on the Linux side
    // Only cases with no stated reason are checked against the peers, through a file written to
    // disk.
    if (!c.peersDiffer) {
      const test::TRgbaImage ours = test::BitmapToRgba(io.Bitmap());
      const test::TPeerVerdict verdict =
          test::CompareWithPeers(test::TempFile("lenient.bmp", file), &ours);
      EXPECT_TRUE(verdict.Matched) << c.what << ": " << verdict.Detail;
    }
#endif
  }
}

// A side alone is no measure of cost: a 300000 x 1 strip opens.
TEST(BmpRead, LongStripOpens) {
  TBmpSpec spec;
  spec.Width = 300000;
  spec.Height = 1;
  // 300000 pixels of 3 bytes are already a multiple of 4: no padding.
  spec.Pixels.assign(900000, 0);
  // Bytes are blue, green, red, so the third byte of the last pixel is its red.
  spec.Pixels[3 * 299999 + 2] = 255;  // the last pixel red
  TImageIO io;
  Load(io, MakeBmp(spec));
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Bitmap().Width(), 300000);
  EXPECT_EQ(Pixel(io.Bitmap(), 299999, 0), kRed);
}

// ---- Writer -------------------------------------------------------------------------

// A stream that accepts only so many bytes.
class TShortStream : public TLmMemoryStream {
 public:
  explicit TShortStream(size_t limit) : limit_(limit) {}
  size_t Write(const void* buffer, size_t count) override {
    // No room once the stored data has reached the limit; otherwise the rest up to the limit, and
    // Write reports how many bytes it actually took.
    size_t room = Data().size() >= limit_ ? 0 : limit_ - static_cast<size_t>(Position());
    return TLmMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  size_t limit_;
};

void FillPattern(TLmBitmap& bitmap, int colors) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Runs and literals alike, so that RLE meets both.
      const int v = (x / 3 + y * 7 + (x % 5 == 0)) % colors;
      if (bitmap.PixelFormat() == pf8p) {
        row[x] = static_cast<uint8_t>(v);
      } else {
        // Distinct values give distinct colours; with at most 6 values v * 40 stays within a byte.
        row[3 * x] = static_cast<uint8_t>(v * 40);
        row[3 * x + 1] = static_cast<uint8_t>(255 - v * 20);
        row[3 * x + 2] = static_cast<uint8_t>(v * 13);
      }
    }
  }
}

bool SamePixels(TLmBitmap& a, TLmBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  // Both are converted to 24 bits on copies, so a palette bitmap and an RGB one compare by colour;
  // only Width * 3 bytes of each row are compared, not the padding.
  TLmBitmap ca, cb;
  ca.Assign(a);
  cb.Assign(b);
  ca.SetPixelFormat(pf24RGB);
  cb.SetPixelFormat(pf24RGB);
  for (int y = 0; y < a.Height(); ++y) {
    std::vector<uint8_t> row(ca.ScanLine(y), ca.ScanLine(y) + a.Width() * 3);
    if (std::memcmp(row.data(), cb.ScanLine(y), row.size()) != 0) return false;
  }
  return true;
}

TEST(BmpWrite, RoundTripsEveryDepthVersionAndCompression) {
  struct Case {
    int bits;            // what the parameters ask for
    int version;
    int compression;
    int expectedBits;
  };
  // Bits, version, compression and the depth the file must record: compression 1 is tried with 8
  // and 4 bits, 24 bits with each version.
  const Case cases[] = {{24, 1, 0, 24}, {24, 2, 0, 24}, {24, 3, 0, 24}, {24, 0, 0, 24}, {8, 1, 0, 8},
                        {8, 1, 1, 8},   {8, 2, 1, 8},   {4, 1, 0, 4},   {4, 1, 1, 4},   {4, 3, 1, 4},
                        {1, 1, 0, 1},   {1, 2, 0, 1}};
  for (const Case& c : cases) {
    // Widths 1, 7 and 37 give different row paddings and make runs and literals end at odd
    // columns.
    for (int width : {1, 7, 37}) {
      TImageIO io;
      // 24-bit pictures use 6 pattern values, 8- and 4-bit ones 16, 1-bit ones 2.
      const int colors = c.bits == 24 ? 6 : 1 << std::min(c.bits, 4);
      io.Bitmap().Allocate(width, 5, c.bits <= 8 ? pf8p : pf24RGB);
      if (c.bits <= 8)
        for (int i = 0; i < 256; ++i) io.Bitmap().SetPaletteColor(i, TLmRGBTriple::FromRGB(uint8_t(i * 15), uint8_t(i * 50), uint8_t(255 - i)));
      FillPattern(io.Bitmap(), colors);
      io.Params.BitsPerSample = c.bits == 24 ? 8 : c.bits;
      io.Params.SamplesPerPixel = c.bits == 24 ? 3 : 1;
      io.Params.BmpVersion = c.version;
      io.Params.BmpCompression = c.compression;
      TLmMemoryStream stream;
      io.SaveImageToStreamAs(stream, ftBMP);
      ASSERT_FALSE(io.Aborting);
      const auto& file = stream.Data();
      // The file size field must equal the bytes written.
      ASSERT_EQ(ReadLE32(&file[2]), file.size());
      // Bits per pixel sits at byte 10 of the 12-byte header that version 2 writes, at byte 14 of
      // the longer ones.
      EXPECT_EQ(ReadLE16(&file[14 + (c.version == 2 ? 10 : 14)]), c.expectedBits);

      TImageIO back;
      stream.SetPosition(0);
      back.LoadImageFromStream(stream);
      ASSERT_FALSE(back.Aborting) << c.bits << "/" << c.version << "/" << c.compression << " width " << width;
      EXPECT_TRUE(SamePixels(io.Bitmap(), back.Bitmap()))
          << c.bits << "/" << c.version << "/" << c.compression << " width " << width;
    }
  }
}

TEST(BmpWrite, RleEightEndsWithEndOfLineAndEndOfBitmap) {
  TImageIO io;
  io.Bitmap().Allocate(3, 2, pf8p);
  FillPattern(io.Bitmap(), 4);
  io.Params.SamplesPerPixel = 1;
  io.Params.BmpCompression = 1;
  TLmMemoryStream stream;
  io.SaveImageToStreamAs(stream, ftBMP);
  const auto& f = stream.Data();
  // Byte 16 of the info header is the compression: 1, RLE8.
  EXPECT_EQ(ReadLE32(&f[14 + 16]), 1u);
  ASSERT_GE(f.size(), 4u);
  // The last four bytes are 0,0 (end of line) and 0,1 (end of bitmap).
  EXPECT_EQ((std::vector<uint8_t>(f.end() - 4, f.end())), (std::vector<uint8_t>{0, 0, 0, 1}));
}

TEST(BmpWrite, AlphaAndResolution) {
  TImageIO io;
  io.Bitmap().Allocate(2, 1, pf24RGB);
  io.Bitmap().Fill(0x102030);
  io.Bitmap().AlphaChannel().Fill(77);
  io.Params.SetDpi(96, 300);
  io.Params.BmpUseAlpha = true;
  TLmMemoryStream stream;
  io.SaveImageToStreamAs(stream, ftBMP);
  const auto& f = stream.Data();
  // Bytes 14 + 14: with alpha the pixels are written 32 bits deep.
  EXPECT_EQ(ReadLE16(&f[28]), 32);
  EXPECT_EQ(ReadLE32(&f[14 + 24]), 3780u);  // 96 / 2.54 * 100 = 3779.5 -> 3780 (half to even)
  // 300 dpi is 300 / 0.0254 = 11811.02 pixels per metre.
  EXPECT_EQ(ReadLE32(&f[14 + 28]), 11811u);
  // The fourth byte of the first stored pixel carries the alpha 77.
  EXPECT_EQ(f[ReadLE32(&f[10]) + 3], 77);

  TImageIO back;
  back.Params.BmpUseAlpha = true;
  stream.SetPosition(0);
  back.LoadImageFromStream(stream);
  ASSERT_TRUE(back.Bitmap().HasAlphaChannel());
  EXPECT_EQ(back.Bitmap().Alpha(1, 0), 77);
  EXPECT_EQ(back.Params.DpiX, 96);
}

TEST(BmpWrite, TwoColourImagesKeepTheirColours) {
  TImageIO io;
  io.Bitmap().Allocate(9, 3, pf24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) std::memcpy(io.Bitmap().ScanLine(y) + 3 * x, (x + y) % 2 ? &kRed : &kBlue, 3);
  // One bit per pixel from a red and blue picture: reading it back must give red and blue again.
  io.Params.BitsPerSample = 1;
  TLmMemoryStream stream;
  io.SaveImageToStreamAs(stream, ftBMP);
  ASSERT_FALSE(io.Aborting);
  TImageIO back;
  stream.SetPosition(0);
  back.LoadImageFromStream(stream);
  ASSERT_FALSE(back.Aborting);
  EXPECT_TRUE(SamePixels(io.Bitmap(), back.Bitmap()));
}

TEST(BmpWrite, ShortWriteAbortsAndLeavesHeadersUnpatched) {
  TImageIO io;
  io.Bitmap().Allocate(16, 16, pf24RGB);
  io.Bitmap().Fill(0xFFFFFF);
  // A 16 x 16, 24-bit file needs 54 + 16 * 48 = 822 bytes, far more than the 200 accepted.
  TShortStream stream(200);
  io.SaveImageToStreamAs(stream, ftBMP);
  EXPECT_TRUE(io.Aborting);
  // The size field is still zero: it is filled in only once all the data has been written.
  EXPECT_EQ(ReadLE32(&stream.Data()[2]), 0u);
}

TEST(BmpWrite, EmptyBitmapAborts) {
  // Nothing is allocated, so there is nothing to save and the write must abort.
  TImageIO io;
  TLmMemoryStream stream;
  io.SaveImageToStreamAs(stream, ftBMP);
  EXPECT_TRUE(io.Aborting);
}

}  // namespace
}  // namespace lumora
