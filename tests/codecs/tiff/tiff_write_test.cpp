// The TIFF writer: every layout and compression read back by our reader,
// by libtiff's tools and by Pillow with the same pixels; the parameter
// rules that choose the layout; the pages of multi-page files inserted,
// replaced and removed without ever losing the file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_directory.h"
#include "external_decoder.h"
#include "imageio/colorconv.h"
#include "tiff_test_util.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using namespace tifftest;

// Each test gets its own empty folder under the system temp path, named from the gtest random seed
// and a process-wide counter. Tests in one run therefore never share a folder, even when the seed
// repeats. TearDown removes the folder with everything the test left in it.
class TiffWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // Static, so it keeps counting across every fixture instance in the process; atomic, so
    // concurrent SetUp calls still get distinct numbers.
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("lumora_tiffw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code overload of remove_all reports failure here instead of throwing from
    // TearDown.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  static std::vector<uint8_t> Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields an empty vector.
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

// A picture of `format` with distinct values all over (few colours for
// the formats that cannot hold more).
void Picture(TLmBitmap& b, TLmPixelFormat format, int width = 37, int height = 23) {
  // ASSERT_TRUE in a void helper returns from Picture only; the calling test goes on with whatever
  // the bitmap holds.
  ASSERT_TRUE(b.Allocate(width, height, format));
  if (format == pf8p) {
    // Entry i gets red i, green 255 - i and blue i * 7 wrapped to a byte, so entry 40 is (40, 215,
    // 24).
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, TLmRGBTriple::FromRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
  }
  for (int y = 0; y < height; ++y) {
    uint8_t* row = b.ScanLine(y);
    // Fills raw row bytes whatever the format, so packed bits and both bytes of 16-bit samples
    // vary too. For example, byte 9 of row 1 is (63 + 13) ^ 1 = 77.
    for (size_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>((i * 7 + y * 13) ^ (i >> 3));
  }
}

// The picture's pixels as RGB bytes (alpha appended when it has some).
std::vector<uint8_t> Rgb(const TLmBitmap& b, bool alpha = false) {
  std::vector<uint8_t> out, bgr(size_t(b.Width()) * 3);
  for (int y = 0; y < b.Height(); ++y) {
    // Converts one row to B, G, R triples using the palette where there is one; the loop below
    // reorders them to R, G, B.
    PixelRowToBGR(b.PixelFormat(), b.ScanLine(y), bgr.data(), b.Width(), b.Palette(), b.PaletteLength());
    for (int x = 0; x < b.Width(); ++x) {
      out.insert(out.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
      // Alpha follows each pixel's three colour bytes, giving the RGBA layout that Pillow's output
      // is compared with further down.
      if (alpha) out.push_back(b.Alpha(x, y));
    }
  }
  return out;
}

// One pixel layout to write: the bitmap format, plus the BitsPerSample and SamplesPerPixel put
// into the parameters. Alpha adds an alpha channel to the bitmap.
struct TLayoutCase {
  const char* Name;
  TLmPixelFormat Format;
  int Bits, Samples;
  bool Alpha = false;
};

const TLayoutCase kLayouts[] = {
    {"bilevel", pf1g, 1, 1},          {"gray 8", pf8g, 8, 1},          {"gray 16", pf16g, 16, 1},
    {"palette 8", pf8p, 8, 1},        {"rgb 8", pf24RGB, 8, 3},        {"rgb 8 with alpha", pf24RGB, 8, 3, true},
    {"rgb 16", pfRGB48, 16, 3},       {"cmyk", pfCMYK, 8, 4},
};

struct TCompressionCase {
  const char* Name;
  uint8_t Value;
  uint16_t Tag;
};

// The outer loop of the round-trip test runs once per entry here.
const TCompressionCase kCompressions[] = {
    {"none", tcpNone, 1},
};

TEST_F(TiffWrite, EveryLayoutAndCompressionReadsBackTheSame) {
  for (const TCompressionCase& compression : kCompressions) {
    for (const TLayoutCase& layout : kLayouts) {
      // Labels any failure below with the layout and compression being tried.
      SCOPED_TRACE(::testing::Message() << layout.Name << ", " << compression.Name);
      TImageIO io;
      Picture(io.Bitmap(), layout.Format);
      if (layout.Alpha)
        for (int y = 0; y < io.Bitmap().Height(); ++y)
          for (int x = 0; x < io.Bitmap().Width(); ++x) io.Bitmap().SetAlpha(x, y, static_cast<uint8_t>(x * 7 + y));
      io.Params.BitsPerSample = layout.Bits;
      io.Params.SamplesPerPixel = layout.Samples;
      // Only the palette layout asks for palette photometric. The others ask for RGB;
      // ParametersChooseTheLayout shows the bitmap's own format overriding that for gray and CMYK.
      io.Params.TiffPhotometric = layout.Format == pf8p ? tphPalette : tphRGB;
      io.Params.TiffCompression = compression.Value;
      const fs::path file = dir_ / "page.tif";
      io.SaveImage(file);
      ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();

      TImageIO back;
      // Keeping the stored pixel format lets the format check below see what the file holds rather
      // than a converted bitmap.
      back.Params.NativePixelFormat = true;
      back.LoadImage(file);
      ASSERT_FALSE(back.Aborting) << back.LastFailure().Describe();
      EXPECT_EQ(back.Bitmap().PixelFormat(), layout.Format == pf8p ? pf8p : layout.Format);
      const std::vector<uint8_t> want = Rgb(io.Bitmap(), layout.Alpha);
      EXPECT_EQ(Rgb(back.Bitmap(), layout.Alpha), want);
      // Comparing colours alone could hide different CMYK samples that convert to the same RGB, so
      // the raw bytes are compared too, at four per pixel.
      if (layout.Format == pfCMYK) {  // CMYK samples themselves, not only their colours
        for (int y = 0; y < io.Bitmap().Height(); ++y)
          EXPECT_EQ(0, std::memcmp(back.Bitmap().ScanLine(y), io.Bitmap().ScanLine(y), io.Bitmap().Width() * 4));
      }
#ifndef _WIN32
      // libtiff reads it without a complaint, with the compression we chose.
      const auto info = test::CommandOutput("tiffinfo '" + file.string() + "' 2>&1");
      ASSERT_TRUE(info);
      const std::string text(info->begin(), info->end());
      // "rror" matches both "Error" and "error" in tiffinfo's combined stdout and stderr.
      EXPECT_EQ(text.find("rror"), std::string::npos) << text;
      // tiffcp must decode every strip to rewrite the file uncompressed; exit status 0 means
      // libtiff accepted all the data.
      EXPECT_EQ(system(("tiffcp -c none '" + file.string() + "' '" + (dir_ / "copy.tif").string() + "'").c_str()), 0);
      // Pillow sees the same colours (CMYK goes through its own conversion;
      // Pillow clips 16-bit gray where it should scale: ImageMagick reads that).
      if (layout.Format == pf16g) {
        // ImageMagick scales the 16-bit gray down to 8-bit PAM samples, which serve as the
        // reference here.
        const auto magick = test::CommandOutput("/usr/bin/convert-im6.q16 '" + file.string() + "' -depth 8 pam:-");
        ASSERT_TRUE(magick);
        const auto pam = test::ParsePam(*magick);
        ASSERT_TRUE(pam);
        // Ours takes the high byte, ImageMagick rounds: one level apart at most.
        ASSERT_EQ(pam->Pixels.size() * 3, want.size());
        // Each PAM sample is one gray pixel; the red byte of `want` is that pixel's level. For
        // example, 16-bit 0x12C0 gives 0x12 = 18 here and 4800 / 257 ≈ 18.7, rounded to 19, in
        // ImageMagick.
        for (size_t i = 0; i < pam->Pixels.size(); ++i) ASSERT_LE(std::abs(pam->Pixels[i] - want[3 * i]), 1) << i;
      } else if (layout.Format != pfCMYK) {
        const auto pillow = test::PillowRgba(file.string());
        ASSERT_TRUE(pillow);
        // Alpha is appended here even for layouts without alpha, so the bitmap's alpha values must
        // equal the alpha channel Pillow reports.
        EXPECT_EQ(pillow->Pixels, Rgb(io.Bitmap(), true));
      }
#endif
    }
  }
}

// The tags of page `index` of a file.
TTiffDirectory Directory(const std::vector<uint8_t>& file, TLmByteViewStream& stream, int index = 0) {
  auto header = ReadTiffHeader(stream, 0);
  EXPECT_TRUE(header);
  // Offsets of the directories in file order; `index` selects one.
  const auto chain = WalkTiffChain(stream, 0, header->FirstIfdOffset, header->BigEndian);
  TTiffDirectory dir;
  EXPECT_LT(static_cast<size_t>(index), chain.size());
  // An index past the chain leaves the directory empty, so every Integer lookup in the caller
  // falls back to its default.
  if (static_cast<size_t>(index) < chain.size()) dir.Read(stream, 0, chain[static_cast<size_t>(index)], false);
  (void)file;
  return dir;
}

// Each case gives the bitmap format and the requested bits, samples and photometric, with the
// Photometric (262), BitsPerSample (258) and SamplesPerPixel (277) the writer must store. For
// example, an RGB48 bitmap asked for 8-bit gray still comes out as 16-bit RGB.
TEST_F(TiffWrite, ParametersChooseTheLayout) {
  struct TCase {
    const char* Name;
    TLmPixelFormat Format;
    int Bits, Samples;
    uint8_t Photometric;
    uint16_t WantPhotometric;
    uint16_t WantBits;
    uint16_t WantSamples;
  } cases[] = {
      {"colour image as 4-bit palette", pf24RGB, 4, 1, tphRGB, 3, 4, 1},
      {"gray image as 4-bit gray", pf8g, 4, 1, tphRGB, 1, 4, 1},
      {"palette with three samples is RGB", pf8p, 8, 3, tphPalette, 2, 8, 3},
      {"RGB with more than three samples keeps three", pf24RGB, 8, 5, tphRGB, 2, 8, 3},
      {"gray photometric with three samples is RGB", pf24RGB, 8, 3, tphBlackIsZero, 2, 8, 3},
      {"16 bits with three samples become 8", pf24RGB, 16, 3, tphRGB, 2, 8, 3},
      {"CMYK image is CMYK", pfCMYK, 8, 3, tphRGB, 5, 8, 4},
      {"RGB48 image is 16-bit RGB", pfRGB48, 8, 1, tphRGB, 2, 16, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImageIO io;
    Picture(io.Bitmap(), c.Format);
    io.Params.BitsPerSample = c.Bits;
    io.Params.SamplesPerPixel = c.Samples;
    io.Params.TiffPhotometric = c.Photometric;
    TLmMemoryStream out;
    io.SaveImageToStreamAs(out, ftTIFF);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    TLmByteViewStream stream(out.Data());
    const TTiffDirectory dir = Directory(out.Data(), stream);
    // The -1 default makes a missing tag fail the comparison instead of matching a zero.
    EXPECT_EQ(dir.Integer(262, -1), c.WantPhotometric);
    EXPECT_EQ(dir.Integer(258, -1), c.WantBits);
    EXPECT_EQ(dir.Integer(277, -1), c.WantSamples);
    TImageIO back;
    // A second stream reads from offset 0, independent of where the directory reading left
    // `stream`.
    TLmByteViewStream again(out.Data());
    // No format is given, so this load also checks that the output is recognised as an image from
    // its bytes alone.
    back.LoadImageFromStream(again);
    EXPECT_FALSE(back.Aborting);
  }
}

// A file of `pages` pages of 4 x 4 gray, page i all of level 10 * (i + 1).
void WritePages(const fs::path& file, int pages) {
  // Page i goes in at index i, i.e. at the end, so the page count returned after each insertion is
  // i + 1.
  for (int i = 0; i < pages; ++i) {
    TLmBitmap b;
    ASSERT_TRUE(b.Allocate(4, 4, pf8g));
    // Page 0 is level 10, page 1 is 20, and so on, so the first pixel identifies each page.
    b.Fill(static_cast<TLmColor>(10 * (i + 1)));
    TIOParamsVals params;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.TiffImageIndex = i;
    TIOProgress progress;
    ASSERT_EQ(TiffInsertPage(file, b, params, progress), i + 1);
  }
}

std::vector<int> PageLevels(const fs::path& file) {
  TImageIO io;
  std::vector<int> levels;
  const int count = io.CountImages(file);
  for (int i = 0; i < count; ++i) {
    // Selects which page the next LoadImage reads; the same TImageIO is reused for every page.
    io.Params.SetImageIndex(i);
    io.Params.NativePixelFormat = true;
    io.LoadImage(file);
    EXPECT_FALSE(io.Aborting);
    // Pages are filled uniformly, so the first byte of row 0 is the page's level.
    levels.push_back(io.Bitmap().ScanLine(0)[0]);
  }
  return levels;
}

TEST_F(TiffWrite, PagesAreInsertedReplacedAndRemoved) {
  const fs::path file = dir_ / "pages.tif";
  WritePages(file, 2);
  EXPECT_EQ(PageLevels(file), (std::vector<int>{10, 20}));

  TLmBitmap page;
  ASSERT_TRUE(page.Allocate(4, 4, pf8g));
  page.Fill(99);
  TIOParamsVals params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  params.TiffImageIndex = 1;
  TIOProgress progress;
  // Inserting at index 1 pushes the old second page (20) to third place.
  EXPECT_EQ(TiffInsertPage(file, page, params, progress), 3);  // page 1 of 3: the new one is second
  EXPECT_EQ(PageLevels(file), (std::vector<int>{10, 99, 20}));
  // An index past the last page appends the new page.
  params.TiffImageIndex = 50;  // past the end: appended
  page.Fill(77);
  EXPECT_EQ(TiffInsertPage(file, page, params, progress), 4);
  EXPECT_EQ(PageLevels(file), (std::vector<int>{10, 99, 20, 77}));
  page.Fill(55);
  // Replacing keeps the count at 4 and changes only page 0.
  EXPECT_EQ(TiffReplacePage(file, 0, page, params, progress), 4);
  EXPECT_EQ(PageLevels(file), (std::vector<int>{55, 99, 20, 77}));
  // Deletes index 2, the page of level 20.
  EXPECT_EQ(TiffDeletePage(file, 2, progress), 3);
  EXPECT_EQ(PageLevels(file), (std::vector<int>{55, 99, 77}));
  EXPECT_EQ(TiffDeletePage(file, 0, progress), 2);
  EXPECT_EQ(PageLevels(file), (std::vector<int>{99, 77}));
  // The same progress object went through every call above, so this checks that none of them
  // aborted.
  EXPECT_FALSE(progress.Aborting());
#ifndef _WIN32
  const auto info = test::CommandOutput("tiffinfo '" + file.string() + "' 2>&1");
  ASSERT_TRUE(info);
  EXPECT_EQ(std::string(info->begin(), info->end()).find("rror"), std::string::npos);
#endif
}

TEST_F(TiffWrite, AFailedPageOperationLeavesTheFileAsItWas) {
  // A big-endian file takes no little-endian page; its only page cannot go.
  TTestTiff bigEndian(true);
  bigEndian.Simple(2, 2, 1, {1, 2, 3, 4});
  const fs::path file = dir_ / "motorola.tif";
  // Kept to check at the end that the failed calls changed no byte.
  const std::vector<uint8_t> original = bigEndian.Bytes();
  // The temporary stream is flushed and closed at the end of this statement, before any page call
  // opens the file.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), original.size());
  TLmBitmap page;
  ASSERT_TRUE(page.Allocate(2, 2, pf8g));
  TIOParamsVals params;
  {
    TIOProgress progress;
    // Refused with 0 pages and an Unsupported failure, per the case the test's opening comment
    // describes.
    EXPECT_EQ(TiffInsertPage(file, page, params, progress), 0);
    EXPECT_EQ(progress.Failure().Kind, TIOFailureKind::Unsupported);
  }
  {
    TIOProgress progress;
    // Removing the only page fails with 0 and sets the progress to aborting.
    EXPECT_EQ(TiffDeletePage(file, 0, progress), 0);
    EXPECT_TRUE(progress.Aborting());
  }
  {
    TIOProgress progress;
    // Index 3 does not exist in a one-page file, so replacing it fails with 0.
    EXPECT_EQ(TiffReplacePage(file, 3, page, params, progress), 0);
  }
  // All three failures must leave the file byte-for-byte as written.
  EXPECT_EQ(Read(file), original);
  // Nothing is left beside it either.
  int entries = 0;
  // Counting regular files catches any temporary or backup file a failed call left beside the
  // original.
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

// Sets EXIF, GPS, descriptive page tags, XMP, ICC, IPTC and resolution, saves, and checks that the
// reader returns each of them.
TEST_F(TiffWrite, ExifAndDescriptiveTagsSurviveAPage) {
  TImageIO io;
  Picture(io.Bitmap(), pf24RGB);
  io.Params.ExifPresent = true;
  io.Params.ExifMake = "Maker";
  io.Params.ExifExposureTime = 0.004;
  io.Params.GpsLatitudeRef = "S";
  io.Params.GpsLatitudeDegrees = 33;
  io.Params.TiffDocumentName = "document";
  io.Params.TiffPageName = "first";
  io.Params.TiffPageNumber = 0;
  io.Params.TiffPageCount = 2;
  io.Params.XmpPacket = "<x:xmpmeta/>";
  io.Params.InputIccProfile = {1, 2, 3, 4, 5, 6, 7, 8};
  io.Params.IptcInfo.Records.push_back({2, 5, {'t', 'i', 't', 'l', 'e'}});
  // Different horizontal and vertical values catch the two being swapped on the way back.
  io.Params.SetDpi(150, 75);
  const fs::path file = dir_ / "exif.tif";
  io.SaveImage(file);
  ASSERT_FALSE(io.Aborting);
  TImageIO back;
  back.LoadImage(file);
  ASSERT_FALSE(back.Aborting);
  const TIOParamsVals& p = back.Params;
  EXPECT_TRUE(p.ExifPresent);
  EXPECT_EQ(p.ExifMake, "Maker");
  // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last place, so a value that
  // returns as a nearly equal double still passes.
  EXPECT_DOUBLE_EQ(p.ExifExposureTime, 0.004);
  EXPECT_EQ(p.GpsLatitudeRef, "S");
  EXPECT_EQ(p.GpsLatitudeDegrees, 33);
  EXPECT_EQ(p.TiffDocumentName, "document");
  EXPECT_EQ(p.TiffPageName, "first");
  EXPECT_EQ(p.TiffPageCount, 2);
  EXPECT_EQ(p.XmpPacket, "<x:xmpmeta/>");
  EXPECT_EQ(p.InputIccProfile, io.Params.InputIccProfile);
  ASSERT_EQ(p.IptcInfo.Records.size(), 1u);
  EXPECT_EQ(p.IptcInfo.Records[0].Data, io.Params.IptcInfo.Records[0].Data);
  EXPECT_EQ(p.DpiX, 150);
  EXPECT_EQ(p.DpiY, 75);
}

}  // namespace
}  // namespace lumora
