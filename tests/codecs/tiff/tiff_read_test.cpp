// The TIFF reader on pages built byte by byte: every photometric
// interpretation and bit depth it maps, strips, tiles and planes, pages,
// orientation, and the parameters it fills.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/orientation.h"
#include "tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

// Builds small TIFF pages in memory with TTestTiff, loads them through Load into a TLoaded, and
// checks the bitmap's format, its pixels (read back with Pixel) and the parameters the reader
// fills. Page makes the common one-row page, Words turns 16-bit samples into file bytes, and
// SameColor compares a pixel with its expected colour within a tolerance. Rgb only spells an
// expected colour. The byte order given to TTestTiff must match the order the sample bytes were
// written in, or 16-bit cases read swapped values.
TLmRGBTriple Rgb(uint8_t r, uint8_t g, uint8_t b) { return TLmRGBTriple::FromRGB(r, g, b); }

::testing::AssertionResult SameColor(TLmRGBTriple actual, TLmRGBTriple expected, int tolerance = 0) {
  // Each channel is compared on its own, so a tolerance of 1 accepts (254,128,0) for (255,127,1);
  // the default 0 demands exact equality.
  if (std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.b - expected.b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got (" << int(actual.r) << "," << int(actual.g) << "," << int(actual.b)
                                       << ") want (" << int(expected.r) << "," << int(expected.g) << ","
                                       << int(expected.b) << ")";
}

// Low byte first unless bigEndian: 0x1234 gives {0x34, 0x12}, or {0x12, 0x34} when big-endian.
std::vector<uint8_t> Words(std::vector<uint16_t> values, bool bigEndian = false) {
  std::vector<uint8_t> b;
  for (uint16_t v : values) {
    if (bigEndian) b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  return b;
}

// Expected may be shorter than the row: the 8-pixel bilevel cases check only their first five
// pixels.
struct TPixelCase {
  const char* Name;
  TTestTiff File;
  bool Native;
  TLmPixelFormat Format;
  std::vector<TLmRGBTriple> Expected;  // pixels of row 0, left to right
  int Tolerance = 0;
};

// One row of `width` pixels with width, height 1, samples per pixel, one bits-per-sample entry per
// sample and the photometric tag, and all of `data` as a single block; bigEndian must agree with
// how `data` was written.
TTestTiff Page(uint32_t width, uint16_t samples, uint16_t bits, uint16_t photometric, std::vector<uint8_t> data,
               bool bigEndian = false) {
  TTestTiff t(bigEndian);
  t.Long(256, {width}).Long(257, {1}).Short(277, {samples}).Short(258, std::vector<uint16_t>(samples, bits));
  t.Short(262, {photometric}).Blocks({std::move(data)});
  return t;
}

TEST(TiffReadTest, PhotometricsAndBitDepthsMapToTheirPixels) {
  std::vector<uint16_t> palette(3 * 256, 0);
  // Tag 320 holds every red, then every green, then every blue, 256 entries each for 8 bits;
  // 0x8000 and 0x4000 are expected as 128 and 64.
  palette[1] = 0xFFFF, palette[256 + 2] = 0x8000, palette[512 + 3] = 0x4000;  // 1 red, 2 half green, 3 quarter blue
  std::vector<uint16_t> smallPalette(3 * 16, 0);
  // Sixteen entries for 4-bit indices; index 1 should show as (200,100,50).
  smallPalette[1] = 200, smallPalette[16 + 1] = 100, smallPalette[32 + 1] = 50;  // 8-bit levels kept as they are
  // Worked cases: 2-bit 0x1B packs 0,1,2,3, each times 85; 3-bit 0x1C packs 0 and 7, and 7 maps to
  // 255; white-is-zero 128 shows as 255 - 128 = 127; 16-bit 0x8080 shows as 128 and 0x0101 as 1;
  // 0xFF00 is about 254; tag 339 value 2 marks signed samples, shown here by their raw bits; tag
  // 530 gives the YCbCr subsampling, and Cb = Cr = 128 leaves gray.
  TPixelCase cases[] = {
      {"gray 8 black is zero", Page(3, 1, 8, 1, {0, 128, 255}), false, pf24RGB,
       {Rgb(0, 0, 0), Rgb(128, 128, 128), Rgb(255, 255, 255)}},
      {"gray 8 white is zero", Page(3, 1, 8, 0, {0, 128, 255}), true, pf8g,
       {Rgb(255, 255, 255), Rgb(127, 127, 127), Rgb(0, 0, 0)}},
      {"gray 4 bits widened", Page(2, 1, 4, 1, {0x0F}), true, pf8g, {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
      {"gray 2 bits widened", Page(4, 1, 2, 1, {0x1B}), false, pf24RGB,
       {Rgb(0, 0, 0), Rgb(85, 85, 85), Rgb(170, 170, 170), Rgb(255, 255, 255)}},
      {"gray 3 bits scaled to the full range", Page(2, 1, 3, 1, {0x1C}), true, pf8g,
       {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
      {"gray 16 little-endian", Page(2, 1, 16, 1, Words({0x0000, 0xFFFF})), false, pf24RGB,
       {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
      {"gray 16 big-endian", Page(2, 1, 16, 1, Words({0x8080, 0x0101}, true), true), false, pf24RGB,
       {Rgb(128, 128, 128), Rgb(1, 1, 1)}},
      {"bilevel black is zero", Page(8, 1, 1, 1, {0xF0}), false, pf1g,
       {Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(255, 255, 255), Rgb(0, 0, 0)}},
      {"bilevel white is zero", Page(8, 1, 1, 0, {0xF0}), false, pf1g,
       {Rgb(0, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 0), Rgb(0, 0, 0), Rgb(255, 255, 255)}},
      {"rgb 8", Page(2, 3, 8, 2, {10, 20, 30, 200, 100, 50}), false, pf24RGB, {Rgb(10, 20, 30), Rgb(200, 100, 50)}},
      {"rgb 16 big-endian", Page(1, 3, 16, 2, Words({0xFF00, 0x8000, 0x0000}, true), true), false, pf24RGB,
       {Rgb(254, 128, 0)}, 1},
      {"palette 8 with 16-bit levels", Page(4, 1, 8, 3, {0, 1, 2, 3}).Short(320, palette), false, pf24RGB,
       {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 128, 0), Rgb(0, 0, 64)}},
      {"palette 4 with 8-bit levels", Page(2, 1, 4, 3, {0x10}).Short(320, smallPalette), true, pf8p,
       {Rgb(200, 100, 50), Rgb(0, 0, 0)}},
      {"cmyk as inks", Page(2, 4, 8, 5, {0, 0, 0, 0, 0, 0, 0, 255}), false, pf24RGB,
       {Rgb(255, 255, 255), Rgb(0, 0, 0)}, 32},  // through the CMYK profile: a rich black
      {"ycbcr 1 x 1", Page(1, 3, 8, 6, {128, 128, 128}).Short(530, {1, 1}), false, pf24RGB, {Rgb(128, 128, 128)}},
      {"signed 8 shown by its bits", Page(2, 1, 8, 1, {0x80, 0x7F}).Short(339, {2}), true, pf8g,
       {Rgb(128, 128, 128), Rgb(127, 127, 127)}},
  };
  // An ASSERT inside this loop ends the whole test, so a case that fails to load hides every later
  // case.
  for (TPixelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLoaded loaded;
    Load(loaded, c.File.Bytes(), c.Native);
    ASSERT_TRUE(loaded.Ok) << loaded.Io.LastFailure().Describe();
    const TLmBitmap& b = loaded.Io.Bitmap();
    EXPECT_EQ(b.PixelFormat(), c.Format);
    for (size_t x = 0; x < c.Expected.size(); ++x)
      EXPECT_TRUE(SameColor(Pixel(b, static_cast<int>(x), 0), c.Expected[x], c.Tolerance)) << "x " << x;
  }
}

// Native loading keeps the file's samples in the bitmap instead of converting them to 24-bit RGB.
TEST(TiffReadTest, NativeFormatsKeepTheirSamples) {
  {
    TLoaded loaded;
    Load(loaded, Page(1, 1, 16, 1, Words({0x1234})).Bytes(), true);
    ASSERT_TRUE(loaded.Ok);
    ASSERT_EQ(loaded.Io.Bitmap().PixelFormat(), pf16g);
    // The 16-bit gray sample sits in the scan line low byte first.
    EXPECT_EQ(loaded.Io.Bitmap().ScanLine(0)[0] | (loaded.Io.Bitmap().ScanLine(0)[1] << 8), 0x1234);
  }
  {
    TLoaded loaded;
    Load(loaded, Page(1, 3, 16, 2, Words({0x1111, 0x2222, 0x3333}, true), true).Bytes(), true);
    ASSERT_TRUE(loaded.Ok);
    ASSERT_EQ(loaded.Io.Bitmap().PixelFormat(), pfRGB48);
    const uint8_t* p = loaded.Io.Bitmap().ScanLine(0);
    // Each value has two equal bytes, so this checks the samples but not their byte order inside
    // the bitmap.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), Words({0x1111, 0x2222, 0x3333}));
  }
  {
    TLoaded loaded;
    Load(loaded, Page(1, 4, 8, 5, {10, 20, 30, 40}).Bytes(), true);
    ASSERT_TRUE(loaded.Ok);
    ASSERT_EQ(loaded.Io.Bitmap().PixelFormat(), pfCMYK);
    const uint8_t* p = loaded.Io.Bitmap().ScanLine(0);
    // Inks 10, 20, 30, 40 are stored as 245, 235, 225, 215.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{245, 235, 225, 215}));  // pfCMYK is 255 - ink
  }
}

TEST(TiffReadTest, ExtraSamplesGiveAlphaAndAssociatedAlphaIsDividedOut) {
  // Tag 338 value 1 is associated (premultiplied) alpha, which is divided out: 50 * 255 / 128 is
  // about 100 and 100 * 255 / 128 about 199; value 2 keeps the colour as stored.
  for (uint16_t kind : {uint16_t{1}, uint16_t{2}}) {
    SCOPED_TRACE(kind);
    TTestTiff t = Page(1, 4, 8, 2, {50, 100, 25, 128});
    t.Short(338, {kind});
    TLoaded loaded;
    Load(loaded, t.Bytes());
    ASSERT_TRUE(loaded.Ok);
    TLmBitmap& b = loaded.Io.Bitmap();
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.Alpha(0, 0), 128);
    EXPECT_TRUE(SameColor(Pixel(b, 0, 0), kind == 1 ? Rgb(100, 199, 50) : Rgb(50, 100, 25), 1));
  }
  // Two gray samples and no tag 338: the second sample is still taken as alpha.
  TTestTiff gray = Page(2, 2, 8, 1, {10, 255, 20, 0});
  TLoaded loaded;
  Load(loaded, gray.Bytes());
  ASSERT_TRUE(loaded.Ok);
  EXPECT_EQ(loaded.Io.Bitmap().Alpha(0, 0), 255);
  EXPECT_EQ(loaded.Io.Bitmap().Alpha(1, 0), 0);
}

// The Software tag (305) with this text makes 16-bit gray read as 12-bit: 0x0800 = 2048 of 4095
// shows as 128.
TEST(TiffReadTest, LookAtMolliSixteenBitGrayIsTwelveBitData) {
  TTestTiff t = Page(1, 1, 16, 1, Words({0x0800}));
  t.Ascii(305, "Look@Molli v1.1 scanner");
  TLoaded loaded;
  Load(loaded, t.Bytes());
  ASSERT_TRUE(loaded.Ok);
  EXPECT_TRUE(SameColor(Pixel(loaded.Io.Bitmap(), 0, 0), Rgb(128, 128, 128)));
}

TEST(TiffReadTest, SubsampledYCbCrExpandsEachUnit) {
  // 4 x 2 pixels in 2 x 2 units: Y00 Y01 Y10 Y11 Cb Cr per unit.
  TTestTiff t;
  // Tag 530 {2, 2} makes each unit two pixels wide and two high; with neutral chroma every pixel
  // shows its own Y, so (3,1) is the last Y of the second unit, 230.
  t.Long(256, {4}).Long(257, {2}).Short(277, {3}).Short(258, {8, 8, 8}).Short(262, {6}).Short(530, {2, 2});
  t.Blocks({{10, 20, 30, 40, 128, 128, 200, 210, 220, 230, 128, 128}});
  TLoaded loaded;
  Load(loaded, t.Bytes());
  ASSERT_TRUE(loaded.Ok) << loaded.Io.LastFailure().Describe();
  const TLmBitmap& b = loaded.Io.Bitmap();
  EXPECT_TRUE(SameColor(Pixel(b, 0, 0), Rgb(10, 10, 10)));
  EXPECT_TRUE(SameColor(Pixel(b, 1, 0), Rgb(20, 20, 20)));
  EXPECT_TRUE(SameColor(Pixel(b, 0, 1), Rgb(30, 30, 30)));
  EXPECT_TRUE(SameColor(Pixel(b, 3, 1), Rgb(230, 230, 230)));
}

TEST(TiffReadTest, PlanesAndTilesAssembleThePicture) {
  // 20 x 10 RGB, planar: three planes of one strip each.
  std::vector<uint8_t> red(200), green(200), blue(200);
  for (int i = 0; i < 200; ++i) red[i] = uint8_t(i), green[i] = uint8_t(255 - i), blue[i] = uint8_t(i / 2);
  TTestTiff planar;
  // Tag 284 value 2 stores red, green and blue as separate planes.
  planar.Long(256, {20}).Long(257, {10}).Short(277, {3}).Short(258, {8, 8, 8}).Short(262, {2}).Short(284, {2});
  planar.Blocks({red, green, blue});
  // The same picture in 16 x 16 tiles: the right-hand and bottom ones are
  // cut by the picture's edge.
  std::vector<std::vector<uint8_t>> tiles(2, std::vector<uint8_t>(16 * 16 * 3, 0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      // Tile x / 16 holds the pixel at column x % 16 of its 16-pixel rows; everything past the
      // picture's 20 x 10 stays zero padding.
      uint8_t* p = tiles[x / 16].data() + (y * 16 + x % 16) * 3;
      const int i = y * 20 + x;
      p[0] = red[i], p[1] = green[i], p[2] = blue[i];
    }
  TTestTiff tiled;
  tiled.Long(256, {20}).Long(257, {10}).Short(277, {3}).Short(258, {8, 8, 8}).Short(262, {2});
  // Tags 322 and 323 set the 16 x 16 tile size.
  tiled.Long(322, {16}).Long(323, {16}).Blocks(tiles, true);
  for (TTestTiff* t : {&planar, &tiled}) {
    TLoaded loaded;
    Load(loaded, t->Bytes());
    ASSERT_TRUE(loaded.Ok) << loaded.Io.LastFailure().Describe();
    const TLmBitmap& b = loaded.Io.Bitmap();
    ASSERT_EQ(b.Width(), 20);
    ASSERT_EQ(b.Height(), 10);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const int i = y * 20 + x;
        // Stops at the first wrong pixel so one bad layout does not flood the output.
        ASSERT_TRUE(SameColor(Pixel(b, x, y), Rgb(red[i], green[i], blue[i]))) << x << "," << y;
      }
  }
}

// Three pages of 1 x 1 gray: 10, 20, 30.
TTestTiff ThreePages() {
  TTestTiff t;
  // Each Simple takes width, height, samples and data; NextPage starts the following page.
  t.Simple(1, 1, 1, {10}).NextPage().Simple(1, 1, 1, {20}).NextPage().Simple(1, 1, 1, {30});
  return t;
}

TEST(TiffReadTest, ImageIndexChoosesThePageAndAMissingPageChangesNothing) {
  const std::vector<uint8_t> bytes = ThreePages().Bytes();
  for (int index : {0, 1, 2}) {
    TLoaded loaded;
    // Page n holds level 10 * (n + 1), and every page reports the total of three pages.
    loaded.Io.Params.SetImageIndex(index);
    Load(loaded, bytes);
    ASSERT_TRUE(loaded.Ok);
    EXPECT_EQ(Pixel(loaded.Io.Bitmap(), 0, 0).g, 10 * (index + 1));
    EXPECT_EQ(loaded.Io.Params.TiffImageCount, 3);
    EXPECT_EQ(loaded.Io.Params.ImageCount, 3);
  }
  TLoaded loaded;
  // A bitmap already present lets the test see that loading page 5 of three leaves it untouched
  // while still reporting success and the page count.
  loaded.Io.Bitmap().Allocate(7, 5, pf24RGB);
  loaded.Io.Params.TiffImageIndex = 5;
  Load(loaded, bytes);
  EXPECT_TRUE(loaded.Ok);
  EXPECT_EQ(loaded.Io.Bitmap().Width(), 7);
  EXPECT_EQ(loaded.Io.Params.TiffImageCount, 3);
  TLmByteViewStream stream(bytes);
  EXPECT_EQ(TiffCountPages(stream), 3);
}

TEST(TiffReadTest, AutoOrientationTurnsEveryOrientationUpright) {
  // 3 x 2 pixels of distinct gray levels, stored with each orientation:
  // the upright picture is what EXIF (and convert -auto-orient) show.
  const std::vector<uint8_t> stored = {1, 2, 3, 4, 5, 6};
  // Rows of each upright picture; for orientation 6 the stored rows 1 2 3 / 4 5 6 become 4 1 / 5 2
  // / 6 3, two wide and three high.
  const std::vector<std::vector<uint8_t>> upright = {
      {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}, {4, 5, 6, 1, 2, 3},
      {1, 4, 2, 5, 3, 6}, {4, 1, 5, 2, 6, 3}, {6, 3, 5, 2, 4, 1}, {3, 6, 2, 5, 1, 4},
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    TTestTiff t;
    t.Simple(3, 2, 1, stored).Short(274, {static_cast<uint16_t>(orientation)});
    TLoaded loaded;
    loaded.Io.Params.SetAutoOrientation(true);
    // Native loading keeps 8-bit gray at one byte per pixel, so ScanLine(y)[x] is the gray level
    // itself.
    Load(loaded, t.Bytes(), true);
    ASSERT_TRUE(loaded.Ok);
    const TLmBitmap& b = loaded.Io.Bitmap();
    const bool swapped = OrientationSwapsSides(orientation);
    ASSERT_EQ(b.Width(), swapped ? 2 : 3);
    ASSERT_EQ(b.Height(), swapped ? 3 : 2);
    std::vector<uint8_t> got;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) got.push_back(b.ScanLine(y)[x]);
    EXPECT_EQ(got, upright[orientation - 1]);
    EXPECT_EQ(loaded.Io.Params.TiffOrientation, 1);  // a save keeps it upright
    // The reported size follows the turned bitmap, not the stored page.
    EXPECT_EQ(loaded.Io.Params.Width, b.Width());
  }
  // Without the flag the page stays as stored and the tag is reported.
  TTestTiff t;
  // Orientation 6 would swap the sides, so a width still at 100 shows that nothing was turned.
  t.Simple(100, 50, 1, std::vector<uint8_t>(5000, 7)).Short(274, {6});
  TLoaded loaded;
  Load(loaded, t.Bytes());
  EXPECT_EQ(loaded.Io.Bitmap().Width(), 100);
  EXPECT_EQ(loaded.Io.Params.TiffOrientation, 6);
}

TEST(TiffReadTest, ParametersTellWhatTheFileHolds) {
  // A big-endian file, hence TiffLittleEndian false below.
  TTestTiff t(true);
  t.Simple(2, 1, 3, {1, 2, 3, 4, 5, 6});
  // Resolutions 300/1 and 150/2 in unit 3 (centimetres): 300 * 2.54 = 762 and 75 * 2.54 = 190.5,
  // reported as 191; tag 297 gives page 2 of 5 and tag 266 the fill order.
  t.Rational(282, 300, 1).Rational(283, 150, 2).Short(296, {3}).Ascii(269, "doc").Ascii(270, "what").Ascii(285, "page");
  t.Short(297, {2, 5}).Short(266, {2});
  TLoaded loaded;
  Load(loaded, t.Bytes());
  ASSERT_TRUE(loaded.Ok);
  const TIOParamsVals& p = loaded.Io.Params;
  EXPECT_FALSE(p.TiffLittleEndian);
  EXPECT_EQ(p.DpiX, 762);  // per centimetre times 2.54
  EXPECT_EQ(p.DpiY, 191);
  EXPECT_EQ(p.TiffDocumentName, "doc");
  EXPECT_EQ(p.TiffImageDescription, "what");
  EXPECT_EQ(p.TiffPageName, "page");
  EXPECT_EQ(p.TiffPageNumber, 2);
  EXPECT_EQ(p.TiffPageCount, 5);
  EXPECT_EQ(p.TiffFillOrder, 2);
  EXPECT_EQ(p.TiffCompression, tcpNone);
  EXPECT_EQ(p.TiffPhotometric, tphRGB);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(loaded.Io.FileTypeDescription(), "TIFF Bitmap (TIF) Uncompressed");
}

}  // namespace
}  // namespace lumora
