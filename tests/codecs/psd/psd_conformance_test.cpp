// Conformance: Photoshop files made by ImageMagick decode as ImageMagick
// decodes them (merged image and layers), and the files our writer makes
// open in ImageMagick and Pillow with our pixels.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "imageio/imageio.h"
#include "imageio/layers.h"
#include "psd_builder.h"
#include "reference_image.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The independent decoders run on the Linux side only.
#ifndef _WIN32

class PsdConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::kImageMagick)) << "ImageMagick is not installed";
    dir_ = fs::temp_directory_path() / ("lumora-psd-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A Photoshop file made by ImageMagick from its arguments.
  fs::path MakeWithImageMagick(const std::string& name, const std::string& arguments) {
    const fs::path file = dir_ / (name + ".psd");
    const std::string command = std::string(test::kImageMagick) + " " + arguments + " '" + file.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return file;
  }

  fs::path dir_;
};

// Raw CMYK ink values (0 = no ink) of a file as ImageMagick reads them.
std::vector<uint8_t> ImageMagickInk(const fs::path& file) {
  auto out = test::CommandOutput(std::string(test::kImageMagick) + " '" + file.string() + "[0]' -depth 8 cmyk:-");
  return out ? *out : std::vector<uint8_t>{};
}

// Our pfCMYK bytes store the ink inverted.
int LargestInkDifference(TLmBitmap& ours, const std::vector<uint8_t>& ink) {
  if (ours.PixelFormat() != pfCMYK || ink.size() != static_cast<size_t>(ours.Width()) * ours.Height() * 4) return -1;
  int worst = 0;
  for (int y = 0; y < ours.Height(); ++y)
    for (size_t i = 0; i < static_cast<size_t>(ours.Width()) * 4; ++i)
      worst = std::max(worst, std::abs(255 - ours.ScanLine(y)[i] - ink[static_cast<size_t>(y) * ours.Width() * 4 + i]));
  return worst;
}

// A merged image and two layers, the second half transparent.
constexpr const char* kLayerArguments =
    "rose: \\( rose: -resize 30x20! \\) \\( logo: -resize 40x30! -alpha set -channel A -evaluate set 50% +channel \\)";

// ImageMagick takes the merged image of a file with transparency for one
// matted on white (Photoshop's habit) and "unblends" it, although its own
// writer does not matte: the comparisons read the pixels as stored.
const std::string kAsStored = "-define psd:alpha-unblend=off";

// 16-bit samples: we keep the high byte (v >> 8), ImageMagick rounds
// (v / 257); the two differ by at most 1.
constexpr int k16BitRounding = 1;

struct TMadeFile {
  const char* Name;
  const char* Arguments;
  int Allowed = 0;  // largest channel difference
};

const TMadeFile kMadeFiles[] = {
    {"rgb-rle", "rose: -compress RLE"},
    {"rgb-raw", "rose: -compress None"},
    {"gray", "rose: -colorspace Gray"},
    {"gray-raw", "rose: -colorspace Gray -compress None"},
    {"gray16", "rose: -colorspace Gray -depth 16", k16BitRounding},
    {"rgb16", "rose: -depth 16"},
    {"rgb16-raw", "rose: -depth 16 -compress None"},
    {"cmyk", "rose: -colorspace CMYK"},
    {"cmyk-raw", "rose: -colorspace CMYK -compress None"},
    {"cmyk16", "rose: -colorspace CMYK -depth 16", k16BitRounding},
    {"alpha", "rose: -alpha set -channel A -fx 'i/w' +channel"},
    {"alpha16", "rose: -depth 16 -alpha set -channel A -fx 'j/h' +channel", k16BitRounding},
    {"layers", kLayerArguments},
};

TEST_F(PsdConformance, MergedImagesDecodeAsImageMagickDecodesThem) {
  for (const TMadeFile& made : kMadeFiles) {
    SCOPED_TRACE(made.Name);
    const fs::path file = MakeWithImageMagick(made.Name, made.Arguments);
    const bool cmyk = std::string(made.Name).starts_with("cmyk");
    TImageIO io;
    io.Params.NativePixelFormat = cmyk;
    io.LoadImage(file);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Params.FileType, ftPSD);
    if (cmyk) {
      // Colour from CMYK depends on the profile each side uses: the ink is compared.
      const int difference = LargestInkDifference(io.Bitmap(), ImageMagickInk(file));
      EXPECT_TRUE(difference >= 0 && difference <= made.Allowed) << difference;
      continue;
    }
    test::TRgbaImage reference;
    ASSERT_TRUE(test::DecodeWithImageMagick(file.string() + "[0]", reference, "", kAsStored));
    const int difference = test::LargestDifference(io.Bitmap(), reference);
    EXPECT_TRUE(difference >= 0 && difference <= made.Allowed) << difference;
  }
}

TEST_F(PsdConformance, LayersDecodeAsImageMagickDecodesThem) {
  const fs::path file = MakeWithImageMagick("layers", kLayerArguments);
  test::TLayeredView view;
  TImageIO io;
  io.SetAttachedView(&view);
  io.Params.PsdLoadLayers = true;
  io.LoadImage(file);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(view.Layers.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    test::TRgbaImage reference;
    ASSERT_TRUE(test::DecodeWithImageMagick(file.string() + "[" + std::to_string(i + 1) + "]", reference, "", kAsStored));
    EXPECT_EQ(test::LargestDifference(view.Layers[i].Bitmap, reference), 0) << "layer " << i;
  }
  EXPECT_EQ(view.Bitmap.Width(), 70);
  io.SetAttachedView(nullptr);
}

// Pictures our writer stores, and which readers check them.
struct TWrittenCase {
  TLmPixelFormat Format;
  bool Alpha;
  bool Pillow;
  bool ImageMagick;
  int Allowed = 0;                // largest channel difference
  bool ImageMagickAlpha = true;   // ImageMagick's alpha compared too
};

const TWrittenCase kWritten[] = {
    // Pillow takes a set bit of a bitmap-mode file for white; in Photoshop
    // files (and for ImageMagick) it is black.
    {pf1g, false, false, true},
    // ImageMagick 6 refuses indexed Photoshop files, also its own.
    {pf8p, false, true, false},
    {pf8g, false, true, true},
    // ImageMagick takes the extra channel of a file without layers for a
    // spot channel; Pillow skips the row counts of one channel only when
    // a gray picture has more, and reads the rest of the table as pixels.
    {pf8g, true, false, true, 0, false},
    // Pillow reads no 16-bit Photoshop files.
    {pf16g, false, false, true, k16BitRounding},
    {pf24RGB, false, true, true},
    {pf24RGB, true, true, true, 0, false},
    {pf32RGB, false, true, true},
    {pfRGB48, false, false, true},
    {pfRGB48, true, false, true, 0, false},
};

void MakePicture(TLmBitmap& bmp, TLmPixelFormat format, bool alpha) {
  TLmBitmap rgb;
  ASSERT_TRUE(rgb.Allocate(61, 23, pf24RGB));
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 61; ++x) {
      uint8_t* p = rgb.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>((x / 5) * 40 + y);
      p[2] = static_cast<uint8_t>(y * 11);
    }
  bmp.Assign(rgb);
  bmp.SetPixelFormat(format);
  if (alpha)
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 61; ++x) bmp.SetAlpha(x, y, static_cast<uint8_t>(x * 4 + y));
}

TEST_F(PsdConformance, OurFilesOpenInImageMagickAndPillowWithOurPixels) {
  ASSERT_TRUE(fs::exists(test::kPython)) << "Python is not installed";
  for (const TWrittenCase& c : kWritten) {
    SCOPED_TRACE(std::string(PixelFormatName(c.Format)) + (c.Alpha ? " with alpha" : ""));
    TImageIO io;
    MakePicture(io.Bitmap(), c.Format, c.Alpha);
    const fs::path file = dir_ / (std::string(PixelFormatName(c.Format)) + (c.Alpha ? "a" : "") + ".psd");
    io.SaveImage(file);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    test::TRgbaImage reference;
    if (c.ImageMagick) {
      ASSERT_TRUE(test::DecodeWithImageMagick(file, reference, "", kAsStored));
      const int difference = test::LargestDifference(io.Bitmap(), reference, c.Alpha && c.ImageMagickAlpha);
      EXPECT_TRUE(difference >= 0 && difference <= c.Allowed) << "ImageMagick: " << difference;
    }
    if (c.Pillow) {
      ASSERT_TRUE(test::DecodeWithPillow(file, reference));
      const int difference = test::LargestDifference(io.Bitmap(), reference, c.Alpha);
      EXPECT_TRUE(difference >= 0 && difference <= c.Allowed) << "Pillow: " << difference;
    }
  }
}

TEST_F(PsdConformance, OurCmykFilesHoldOurInk) {
  TImageIO io;
  MakePicture(io.Bitmap(), pfCMYK, false);
  const fs::path file = dir_ / "cmyk.psd";
  io.SaveImage(file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(LargestInkDifference(io.Bitmap(), ImageMagickInk(file)), 0);
}

#endif  // !_WIN32

}  // namespace
}  // namespace lumora
