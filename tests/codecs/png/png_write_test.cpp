// The writer: colour type, depth and palette chosen from the parameters
// and the image, the ancillary chunks, filters, and failures. Files are
// inspected with libpng directly.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>

#include "imageio/errors.h"
#include "imageio/progress.h"
#include "imageio/stream.h"
#include "png_test_util.h"

namespace lumora::pngtest {
namespace {

// A pf24RGB image of the given colours, cycling along each row.
void FillColours(TLmBitmap& bitmap, int width, int height, const std::vector<TLmRGBTriple>& colours) {
  // Tests the PNG writer by encoding TLmBitmap images and reading the file with libpng through
  // InspectWithLibpng. That gives the colour type, depth, palette, tRNS, chunks and raw samples.
  // FillColours and FillRamps make pf24RGB inputs with few or many colours, which steer the writer
  // to palette, gray or quantized output. Some tests also decode with the codec's own reader, or
  // build input files with libpng through MakeSpec and EncodeWithLibpng. Two stream subclasses
  // make writes fall short or throw, to check how failures reach the caller.
  ASSERT_TRUE(bitmap.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Colours cycle along x + y, so each row is shifted by one; with three colours, pixel (1,1)
      // takes colour 2.
      const TLmRGBTriple& c = colours[static_cast<size_t>(x + y) % colours.size()];
      // Bytes are stored blue, green, red; OpaqueAlphaChannelWritesRgb checks that red still comes
      // first in the file.
      row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
    }
  }
}

// Smooth colour ramps: far more than 256 colours.
void FillRamps(TLmBitmap& bitmap, int width, int height) {
  ASSERT_TRUE(bitmap.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Three independent ramps; at 64 by 64 this gives far more than 256 colours, which forces
      // quantizing when a palette is asked for.
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x * y) % 256);
    }
  }
}

TEST(PngWrite, ResolutionInPixelsPerMetre) {
  TLmBitmap bitmap;
  FillColours(bitmap, 3, 3, {TLmRGBTriple::FromRGB(1, 2, 3)});
  TIOParamsVals params;
  params.DpiX = 72;
  params.DpiY = 300;
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  ASSERT_TRUE(file.HasPhys);
  // pHYs holds pixels per metre: 72 / 0.0254 = 2834.6, rounded to 2835, and 300 / 0.0254 =
  // 11811.02, rounded to 11811.
  EXPECT_EQ(file.PhysX, 2835u);
  EXPECT_EQ(file.PhysY, 11811u);
  EXPECT_EQ(file.PhysUnit, PNG_RESOLUTION_METER);
}

TEST(PngWrite, OpaqueAlphaChannelWritesRgb) {
  TLmBitmap bitmap;
  FillColours(bitmap, 4, 4, {TLmRGBTriple::FromRGB(10, 20, 30), TLmRGBTriple::FromRGB(40, 50, 60)});
  // An alpha channel that is 255 everywhere carries nothing, and the writer drops it and writes
  // plain RGB.
  bitmap.AlphaChannel();  // all 255
  TIOParamsVals params;
  std::vector<uint8_t> opaque = EncodeWithCodec(bitmap, params);
  TPngFileInfo file = InspectWithLibpng(opaque);
  EXPECT_EQ(file.ColorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(file.BitDepth, 8);
  EXPECT_EQ(file.Sample(1, 0, 0), 40u);  // red first in the file
  EXPECT_EQ(file.Sample(1, 0, 2), 60u);

  // One alpha value below 255 switches the whole file to RGB with alpha.
  bitmap.SetAlpha(2, 3, 99);
  file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  EXPECT_EQ(file.ColorType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(file.Sample(2, 3, 3), 99u);
  EXPECT_EQ(file.Sample(0, 0, 3), 255u);
}

// A palette picture with partial transparency keeps every alpha level: one
// entry per colour and alpha, entry 0 the transparent background, tRNS
// holding the levels of the entries that are not opaque.
TEST(PngWrite, OneSampleWithTransparencyKeepsEveryAlphaLevel) {
  TLmBitmap bitmap;
  const std::vector<TLmRGBTriple> colours = {TLmRGBTriple::FromRGB(200, 0, 0), TLmRGBTriple::FromRGB(0, 200, 0),
                                             TLmRGBTriple::FromRGB(0, 0, 200)};
  FillColours(bitmap, 6, 5, colours);
  bitmap.SetAlpha(0, 0, 0);
  bitmap.SetAlpha(1, 0, 128);
  bitmap.SetAlpha(2, 0, 64);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 4;
  params.PngBackground = TLmRGBTriple::FromRGB(7, 8, 9);
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  // The 4 bits requested come back as 8: the writer updates the caller's parameters with the depth
  // it used.
  EXPECT_EQ(params.BitsPerSample, 8);
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(file.BitDepth, 8);
  // Entry 0 is alpha 0 with the background colour, then green at 128 and blue at 64, then red,
  // green and blue opaque.
  ASSERT_EQ(file.Palette.size(), 6u);  // transparent, two partly transparent, three opaque
  EXPECT_EQ(file.Palette[0].red, 7);
  EXPECT_EQ(file.Palette[0].green, 8);
  EXPECT_EQ(file.Palette[0].blue, 9);
  // tRNS lists only the entries that are not opaque, in palette order, so entries 3 to 5 default
  // to opaque.
  ASSERT_EQ(file.PaletteAlpha, (std::vector<uint8_t>{0, 128, 64}));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const unsigned index = file.Sample(x, y, 0);
      // An index past the end of tRNS is opaque, as PNG defines.
      const uint8_t alpha = index < file.PaletteAlpha.size() ? file.PaletteAlpha[index] : 255;
      ASSERT_EQ(alpha, bitmap.Alpha(x, y)) << x << "," << y;
      // Fully transparent pixels share entry 0, whose colour is the background, so their colour is
      // not compared.
      if (alpha == 0) continue;
      const png_color& entry = file.Palette[index];
      ASSERT_EQ(TLmRGBTriple::FromRGB(entry.red, entry.green, entry.blue),
                colours[static_cast<size_t>(x + y) % colours.size()])
          << x << "," << y;
    }
  ASSERT_TRUE(file.HasBackground);
  EXPECT_EQ(file.Background.index, 0);
}

// More colour and alpha pairs than a palette holds: the colours are reduced
// and whatever is not opaque becomes entry 0, the transparent background.
TEST(PngWrite, OneSampleWithTransparencyOfManyColoursMakesEntryZeroTransparent) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 64, 64);
  bitmap.SetAlpha(0, 0, 0);
  bitmap.SetAlpha(1, 0, 128);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 8;
  params.PngBackground = TLmRGBTriple::FromRGB(7, 8, 9);
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(file.Palette.size(), 256u);
  EXPECT_EQ(file.Palette[0].red, 7);
  // Only entry 0 is not opaque: the alpha-0 and alpha-128 pixels both map to it, and every opaque
  // pixel gets an index of 1 or more.
  ASSERT_EQ(file.PaletteAlpha, (std::vector<uint8_t>{0}));
  EXPECT_EQ(file.Sample(0, 0, 0), 0u);
  EXPECT_EQ(file.Sample(1, 0, 0), 0u);
  EXPECT_GE(file.Sample(2, 0, 0), 1u);
}

// Palette files with transparency, loaded and saved again as the viewer
// does (the loaded BitsPerSample carries into the save), keep every alpha
// level and every colour that shows.
TEST(PngWrite, PaletteTransparencySurvivesLoadAndSave) {
  const png_color red{200, 0, 0}, green{0, 200, 0}, blue{0, 0, 200}, yellow{255, 255, 0};
  struct Case {
    const char* what;
    int width, bitDepth;
    std::vector<png_color> palette;
    std::vector<uint8_t> alpha;
    std::vector<unsigned> indexes;
  };
  // The third case lists an opaque 255 in tRNS before a partial level; the second is a single
  // pixel whose only entry is transparent.
  const Case cases[] = {
      {"partial alpha levels", 4, 2, {red, green, blue, yellow}, {0, 64, 128}, {0, 1, 2, 3}},
      {"1 x 1, entry 0 transparent", 1, 1, {red}, {0}, {0}},
      {"1-bit, one entry half transparent", 3, 1, {red, blue}, {255, 100}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPngSpec spec = MakeSpec(c.width, 1, PNG_COLOR_TYPE_PALETTE, c.bitDepth);
    spec.Palette = c.palette;
    spec.PaletteAlpha = c.alpha;
    for (int x = 0; x < c.width; ++x) spec.SetSample(x, 0, 0, c.indexes[static_cast<size_t>(x)]);
    TDecoded loaded;
    // The input is written by libpng, not by the codec, so the load and save start from an
    // independent file.
    DecodeWithCodec(EncodeWithLibpng(spec), loaded);
    ASSERT_FALSE(loaded.Aborting);
    std::vector<uint8_t> before = BitmapRgba(loaded.Bitmap);
    for (int x = 0; x < c.width; ++x) {
      const unsigned i = c.indexes[static_cast<size_t>(x)];
      ASSERT_EQ(before[4 * x + 3], i < c.alpha.size() ? c.alpha[i] : 255) << x;
    }

    TDecoded saved;
    // loaded.Params carries the BitsPerSample read from the file, here 1 or 2, into the save.
    DecodeWithCodec(EncodeWithCodec(loaded.Bitmap, loaded.Params), saved);
    ASSERT_FALSE(saved.Aborting);
    std::vector<uint8_t> after = BitmapRgba(saved.Bitmap);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); i += 4) {
      EXPECT_EQ(after[i + 3], before[i + 3]) << i / 4;
      // Colour is compared only where a pixel shows; a transparent pixel may change colour.
      if (before[i + 3] != 0) {
        EXPECT_EQ(std::vector(after.begin() + i, after.begin() + i + 3),
                  std::vector(before.begin() + i, before.begin() + i + 3))
            << i / 4;
      }
    }
  }
}

TEST(PngWrite, GrayImagesWriteGrayLevels) {
  // pf24RGB with gray pixels, pf8g, a pf8p image with a gray palette in
  // shuffled order: all become 8-bit gray with their levels.
  TLmBitmap rgb;
  FillColours(rgb, 5, 3, {TLmRGBTriple::FromRGB(0, 0, 0), TLmRGBTriple::FromRGB(77, 77, 77), TLmRGBTriple::FromRGB(255, 255, 255)});
  TLmBitmap gray;
  ASSERT_TRUE(gray.Allocate(5, 3, pf8g));
  TLmBitmap paletted;
  ASSERT_TRUE(paletted.Allocate(5, 3, pf8p));
  // Index i holds gray 255 - i, so the writer must map indexes to levels rather than copy them;
  // index 50 is level 205.
  for (int i = 0; i < 256; ++i) paletted.SetPaletteColor(i, TLmRGBTriple::FromRGB(255 - i, 255 - i, 255 - i));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      gray.ScanLine(y)[x] = static_cast<uint8_t>(x * 50 + y);
      paletted.ScanLine(y)[x] = static_cast<uint8_t>(x * 50 + y);
    }
  for (TLmBitmap* bitmap : {&rgb, &gray, &paletted}) {
    TIOParamsVals params;
    params.SamplesPerPixel = 1;
    params.BitsPerSample = 8;
    std::vector<uint8_t> png = EncodeWithCodec(*bitmap, params);
    TPngFileInfo file = InspectWithLibpng(png);
    ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_GRAY) << PixelFormatName(bitmap->PixelFormat());
    EXPECT_EQ(file.BitDepth, 8);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(file.Sample(x, y, 0), PixelRgba(*bitmap, x, y).R) << x << "," << y;
  }
}

TEST(PngWrite, SixteenBitGrayKeepsEveryBit) {
  TLmBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(4, 2, pf16g));
  const uint16_t values[] = {0, 1, 0x1234, 0xFFFF, 0x8001, 0x00FF, 0xFF00, 777};
  for (int i = 0; i < 8; ++i) {
    // Eight values over a 4 by 2 image, low byte first: value i goes to row i / 4, column i % 4.
    uint8_t* p = bitmap.ScanLine(i / 4) + 2 * (i % 4);
    p[0] = static_cast<uint8_t>(values[i]);
    p[1] = static_cast<uint8_t>(values[i] >> 8);
  }
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 16;
  std::vector<uint8_t> png = EncodeWithCodec(bitmap, params);
  TPngFileInfo file = InspectWithLibpng(png);
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_GRAY);
  ASSERT_EQ(file.BitDepth, 16);
  // libpng returns 16-bit samples as whole values, so 0x1234 coming back exactly shows both bytes
  // and their order survive.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(file.Sample(i % 4, i / 4, 0), values[i]);
  // And back through the reader, natively.
  TDecoded out;
  DecodeWithCodec(png, out, true);
  ASSERT_EQ(out.Bitmap.PixelFormat(), pf16g);
  // 8 bytes is one whole row: 4 pixels of 2 bytes each.
  for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(out.Bitmap.ScanLine(y), bitmap.ScanLine(y), 8));
}

TEST(PngWrite, ColourPaletteImageKeepsItsIndexes) {
  TLmBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(7, 3, pf8p));
  // Entry i is (i, 255 - i, 5 i mod 256): entry 200 is (200, 55, 232) and entry 10 is (10, 245,
  // 50).
  for (int i = 0; i < 256; ++i) bitmap.SetPaletteColor(i, TLmRGBTriple::FromRGB(i, 255 - i, (i * 5) % 256));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) bitmap.ScanLine(y)[x] = static_cast<uint8_t>(x * 37 + y);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 8;
  params.PngBackground = TLmRGBTriple::FromRGB(10, 245, 50);  // entry 10
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(file.Palette.size(), 256u);
  EXPECT_EQ(file.Palette[200].red, 200);
  EXPECT_EQ(file.Palette[200].green, 55);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x) ASSERT_EQ(file.Sample(x, y, 0), unsigned(x * 37 + y));
  EXPECT_EQ(file.Background.index, 10);
}

TEST(PngWrite, ManyColoursAreQuantized) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 64, 64);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 8;
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_PALETTE);
  // Each pixel's entry is near its colour.
  int worst = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const png_color& e = file.Palette[file.Sample(x, y, 0)];
      TRgba c = PixelRgba(bitmap, x, y);
      // The error sums the three channel differences, so a limit of 120 allows about 40 per
      // channel.
      worst = std::max(worst, std::abs(e.red - c.R) + std::abs(e.green - c.G) + std::abs(e.blue - c.B));
    }
  EXPECT_LT(worst, 120);
}

TEST(PngWrite, OneBitOutput) {
  // Two colours: the darker becomes 0 whatever its position.
  TLmBitmap twoColours;
  FillColours(twoColours, 9, 2, {TLmRGBTriple::FromRGB(255, 0, 0), TLmRGBTriple::FromRGB(0, 0, 255)});
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 1;
  // Two colours other than black and white keep their colours in a 1-bit
  // palette, the darker as entry 0 whatever its position.
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(twoColours, params));
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_PALETTE);
  ASSERT_EQ(file.BitDepth, 1);
  ASSERT_EQ(file.Palette.size(), 2u);
  // Blue counts as darker than red, so it takes entry 0 though red comes first in the cycle.
  EXPECT_EQ(file.Palette[0].blue, 255);  // blue, the darker
  EXPECT_EQ(file.Palette[1].red, 255);
  EXPECT_EQ(file.Sample(0, 0, 0), 1u);  // red
  EXPECT_EQ(file.Sample(1, 0, 0), 0u);  // blue

  // Black and white stay a gray 1-bit image.
  TLmBitmap blackWhite;
  FillColours(blackWhite, 9, 2, {TLmRGBTriple::FromRGB(255, 255, 255), TLmRGBTriple{}});
  file = InspectWithLibpng(EncodeWithCodec(blackWhite, params));
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_GRAY);
  ASSERT_EQ(file.BitDepth, 1);
  // In 1-bit gray, 1 is white; pixel (0,0) is white, the first colour of the cycle.
  EXPECT_EQ(file.Sample(0, 0, 0), 1u);
  EXPECT_EQ(file.Sample(1, 0, 0), 0u);

  // A pf1g bitmap is written as it is.
  TLmBitmap bilevel;
  ASSERT_TRUE(bilevel.Allocate(10, 1, pf1g));
  bilevel.ScanLine(0)[0] = 0xA5;
  bilevel.ScanLine(0)[1] = 0x40;
  file = InspectWithLibpng(EncodeWithCodec(bilevel, params));
  ASSERT_EQ(file.BitDepth, 1);
  // 0xA5 is 10100101 and 0x40 is 01000000; their first 10 bits, most significant first, give this
  // row.
  const unsigned want[] = {1, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(file.Sample(x, 0, 0), want[x]) << x;

  // Many colours go through the 1-bit conversion of the pixel container.
  TLmBitmap ramps;
  FillRamps(ramps, 16, 16);
  file = InspectWithLibpng(EncodeWithCodec(ramps, params));
  // Only validity and depth are checked, since the pixels depend on the container's conversion.
  EXPECT_TRUE(file.Ok);
  EXPECT_EQ(file.BitDepth, 1);
}

TEST(PngWrite, SixteenBitPaletteIsRefused) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 8, 8);
  TIOParamsVals params;
  params.SamplesPerPixel = 1;
  params.BitsPerSample = 16;
  try {
    EncodeWithCodec(bitmap, params);
    FAIL() << "no exception";
  } catch (const ELmCodecError& e) {
    // The encoder reports the refusal through ELmCodecError with this message instead of writing a
    // file.
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
}

TEST(PngWrite, InterlacedFileReadsBackTheSame) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 23, 11);
  // Pixel (x, x % 11) gets alpha x * 10, so (5,5) gets 50 and (0,0) gets 0; the file needs alpha,
  // and Adam7 passes reorder pixels of varied alpha.
  for (int x = 0; x < 23; ++x) bitmap.SetAlpha(x, x % 11, static_cast<uint8_t>(x * 10));
  TIOParamsVals params;
  params.PngInterlaced = true;
  std::vector<uint8_t> png = EncodeWithCodec(bitmap, params);
  EXPECT_EQ(InspectWithLibpng(png).Interlace, PNG_INTERLACE_ADAM7);
  TDecoded out;
  DecodeWithCodec(png, out);
  ASSERT_FALSE(out.Aborting);
  // The whole RGBA is compared, including the colour under the transparent pixel at (0,0).
  EXPECT_EQ(BitmapRgba(out.Bitmap), BitmapRgba(bitmap));
}

// The filter byte in front of each row of the decompressed image data.
std::vector<uint8_t> RowFilters(const std::vector<uint8_t>& png, int height, size_t rowBytes) {
  std::vector<uint8_t> zdata;
  for (const TChunkRef& ref : ListChunks(png))
    if (ref.Type == "IDAT") zdata.insert(zdata.end(), png.begin() + ref.Offset + 8, png.begin() + ref.Offset + 8 + ref.Length);
  // Each row of a non-interlaced image is a filter byte plus rowBytes of data, so the filter byte
  // of row y sits at y * (rowBytes + 1).
  std::vector<uint8_t> raw((rowBytes + 1) * height);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, zdata.data(), zdata.size()), Z_OK);
  std::vector<uint8_t> filters;
  for (int y = 0; y < height; ++y) filters.push_back(raw[y * (rowBytes + 1)]);
  return filters;
}

TEST(PngWrite, FilterChoice) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 32, 8);
  const struct {
    uint8_t Setting;
    int RowFilter;  // -1: any
  } cases[] = {{0, 0}, {1, 1}, {2, 4}, {9, -1}};
  for (const auto& c : cases) {
    TIOParamsVals params;
    params.PngFilter = c.Setting;
    // 32 pixels of 8-bit RGB give 96 bytes per row.
    std::vector<uint8_t> filters = RowFilters(EncodeWithCodec(bitmap, params), 8, 32 * 3);
    for (uint8_t f : filters) {
      if (c.RowFilter >= 0)
        EXPECT_EQ(f, c.RowFilter) << int(c.Setting);
      else
        EXPECT_LE(f, 4);
    }
  }
}

TEST(PngWrite, CompressionLevel) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 64, 64);
  TIOParamsVals params;
  params.PngCompression = 0;
  size_t stored = EncodeWithCodec(bitmap, params).size();
  params.PngCompression = 9;
  size_t best = EncodeWithCodec(bitmap, params).size();
  // Level 0 stores without compression, so the file exceeds the 12288 bytes of raw RGB.
  EXPECT_GT(stored, 64u * 64u * 3u);
  EXPECT_LT(best, stored);
  params.PngCompression = 1000;  // out of range: the strongest level
  // Matching the level-9 size shows the value is clamped, not refused or wrapped.
  EXPECT_EQ(EncodeWithCodec(bitmap, params).size(), best);
}

TEST(PngWrite, BackgroundChunk) {
  TLmBitmap bitmap;
  FillColours(bitmap, 2, 2, {TLmRGBTriple::FromRGB(1, 1, 1)});
  TIOParamsVals params;
  params.PngBackground = TLmRGBTriple::FromRGB(10, 20, 30);
  TPngFileInfo file = InspectWithLibpng(EncodeWithCodec(bitmap, params));
  ASSERT_TRUE(file.HasBackground);
  EXPECT_EQ(file.Background.red, 10);
  EXPECT_EQ(file.Background.green, 20);
  EXPECT_EQ(file.Background.blue, 30);
  // And it reads back.
  TDecoded out;
  DecodeWithCodec(EncodeWithCodec(bitmap, params), out);
  EXPECT_EQ(out.Params.PngBackground, params.PngBackground);
}

TEST(PngWrite, TextChunksRoundTrip) {
  TPngSpec spec = MakeSpec(3, 3, PNG_COLOR_TYPE_RGB, 8);
  // Two texts before the image data and one after it, so both positions are read.
  spec.Texts = {{"Title", "Caf\xE9"}, {"Software", "x"}};
  spec.TextsAfter = {{"Comment", "after"}};
  TDecoded read;
  DecodeWithCodec(EncodeWithLibpng(spec), read);
  // Text read from a file is written back; a text outside Latin-1 goes
  // into an iTXt chunk; more keys than values write only the pairs.
  read.Params.PngTextKeys.push_back("Description");
  read.Params.PngTextValues.push_back("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  read.Params.PngTextKeys.push_back("");  // never reaches libpng, which would refuse it
  read.Params.PngTextValues.push_back("no key");
  read.Params.PngTextKeys.push_back("Orphan");
  std::vector<uint8_t> png = EncodeWithCodec(read.Bitmap, read.Params);
  TPngFileInfo file = InspectWithLibpng(png);
  // Four texts are written: the three read from the input and Description. The empty key and the
  // unpaired sixth key are dropped.
  ASSERT_EQ(file.Texts.size(), 4u);
  EXPECT_EQ(file.Texts[0], (std::pair<std::string, std::string>{"Title", "Caf\xE9"}));
  EXPECT_EQ(file.TextCompression[0], PNG_TEXT_COMPRESSION_NONE);
  EXPECT_EQ(file.Texts[2].first, "Comment");
  // The added text is in an iTXt chunk, as its compression field shows.
  EXPECT_EQ(file.TextCompression[3], PNG_ITXT_COMPRESSION_NONE);
  TDecoded again;
  DecodeWithCodec(png, again);
  EXPECT_EQ(again.Params.PngTextKeys,
            (std::vector<std::string>{"Title", "Software", "Comment", "Description"}));
  // The single byte from tEXt comes back as a two-byte sequence, while the file written still
  // holds the one byte, so both reader and writer convert it.
  EXPECT_EQ(again.Params.PngTextValues[0], "Caf\xC3\xA9");
  EXPECT_EQ(again.Params.PngTextValues[3], read.Params.PngTextValues[3]);
}

// Streams that fail while the file is written.
class TShortStream : public TLmMemoryStream {
 public:
  explicit TShortStream(size_t capacity) : capacity_(capacity) {}
  size_t Write(const void* buffer, size_t count) override {
    // Room is what remains below capacity; once Data() holds capacity bytes, every Write returns
    // 0, a short count.
    size_t room = Data().size() < capacity_ ? capacity_ - Data().size() : 0;
    return TLmMemoryStream::Write(buffer, std::min(count, room));
  }

 private:
  size_t capacity_;
};

class TThrowingStream : public TLmMemoryStream {
 public:
  // Every Write throws, so the failure reaches the writer as an exception, not a short count.
  size_t Write(const void*, size_t) override { throw ELmStreamError("disk full"); }
};

TEST(PngWrite, ShortWriteSetsAborting) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 64, 64);
  TIOParamsVals params;
  // 500 bytes is far less than the encoded 64 by 64 ramps, so a write falls short partway through.
  TShortStream stream(500);
  TIOProgress progress;
  WritePng(stream, bitmap, params, progress);
  // A short write is reported through progress.Aborting(), not by an exception.
  EXPECT_TRUE(progress.Aborting());
}

TEST(PngWrite, StreamExceptionPropagates) {
  TLmBitmap bitmap;
  FillRamps(bitmap, 8, 8);
  TIOParamsVals params;
  TThrowingStream stream;
  TIOProgress progress;
  EXPECT_THROW(WritePng(stream, bitmap, params, progress), ELmStreamError);
}

TEST(PngWrite, MaskArgument) {
  TLmBitmap bitmap;
  FillColours(bitmap, 4, 3, {TLmRGBTriple::FromRGB(5, 6, 7)});
  TLmMask mask;
  ASSERT_TRUE(mask.Allocate(4, 3));
  mask.Fill(255);
  mask.SetPixel(3, 2, 40);
  TIOParamsVals params;
  TLmMemoryStream stream;
  TIOProgress progress;
  // The mask is passed apart from the bitmap and supplies the alpha samples; its one value of 40
  // forces RGB with alpha.
  PngWriteStream(stream, bitmap, params, &mask, progress);
  TPngFileInfo file = InspectWithLibpng(stream.Data());
  ASSERT_EQ(file.ColorType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(file.Sample(3, 2, 3), 40u);
  EXPECT_EQ(file.Sample(0, 0, 3), 255u);
}

}  // namespace
}  // namespace lumora::pngtest
