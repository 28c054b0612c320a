// Pictures of two colours saved at 1 bit keep their colours in every format
// that can store a two-entry palette; black and white stays black and white.
// Each file is read back by us and, on the Linux side, by Pillow.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "imageio/quantize.h"
#include "imageio/stream.h"
#include "peer_compare.h"

namespace lumora {
namespace {

const TLmRGBTriple kSkyBlue = TLmRGBTriple::FromRGB(135, 206, 235), kNavy = TLmRGBTriple::FromRGB(0, 0, 128),
                   kGreen = TLmRGBTriple::FromRGB(0, 160, 0), kBlack{}, kWhite = TLmRGBTriple::FromRGB(255, 255, 255);

// 13 x 5 (rows not a whole number of bytes) in a checker of runs.
void Paint(TLmBitmap& bitmap, TLmRGBTriple a, TLmRGBTriple b) {
  ASSERT_TRUE(bitmap.Allocate(13, 5, pf24RGB));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 13; ++x) {
      const TLmRGBTriple c = (x / 3 + y) % 2 ? b : a;
      std::memcpy(bitmap.ScanLine(y) + 3 * x, &c, 3);
    }
}

TEST(BilevelSave, TwoColoursKeepTheirColoursInEveryFormat) {
  const struct {
    TFileTypeId type;
    const char* extension;
  } formats[] = {{ftBMP, ".bmp"}, {ftPNG, ".png"}, {ftGIF, ".gif"}, {ftTGA, ".tga"}, {ftPCX, ".pcx"}};
  const struct {
    const char* name;
    TLmRGBTriple a, b;
  } pictures[] = {
      {"sky blue and navy", kSkyBlue, kNavy},
      {"green and blue", kGreen, TLmRGBTriple::FromRGB(0, 0, 255)},
      {"black and white", kBlack, kWhite},
      {"navy alone", kNavy, kNavy},
  };
  for (const auto& format : formats) {
    for (const auto& picture : pictures) {
      SCOPED_TRACE(std::string(format.extension) + ": " + picture.name);
      TImageIO io;
      Paint(io.Bitmap(), picture.a, picture.b);
      io.Params.BitsPerSample = 1;
      io.Params.SamplesPerPixel = 1;
      TLmMemoryStream file;
      io.SaveImageToStreamAs(file, format.type);
      ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
      const test::TRgbaImage expected = test::BitmapToRgba(io.Bitmap());

      TImageIO back;
      file.SetPosition(0);
      back.LoadImageFromStreamAs(file, format.type);
      ASSERT_FALSE(back.Aborting) << back.LastFailure().Describe();
      EXPECT_EQ(test::LargestRgbaDifference(test::BitmapToRgba(back.Bitmap()), expected), 0);
      // Other programs read 1-bit TGA and PCX files black and white: those
      // two keep other colours in the palette of an 8-bit image.
      const bool blackWhite = picture.a == kBlack && picture.b == kWhite;
      const bool eightBit = !blackWhite && (format.type == ftTGA || format.type == ftPCX);
      EXPECT_EQ(back.Params.BitsPerSample * back.Params.SamplesPerPixel, eightBit ? 8 : 1);
      if (blackWhite && format.type != ftTGA) {
        EXPECT_EQ(back.Bitmap().PixelFormat(), pf1g);
      }
#ifndef _WIN32  // the peers run on the Linux side
      const test::TPeerVerdict verdict = test::CompareWithPeers(
          test::TempFile(std::string("bilevel") + format.extension, file.Data()), &expected);
      EXPECT_TRUE(verdict.Matched) << verdict.Detail;
#endif
    }
  }
}

// What a writer gets: the bits and what they stand for.
TEST(BilevelSave, MakeBilevelKeepsColoursWhereThereAreAtMostTwo) {
  TLmBitmap image;
  Paint(image, kSkyBlue, kNavy);
  TLmBilevel two = MakeBilevel(image);
  EXPECT_EQ(two.Colors[0], kNavy);  // the darker
  EXPECT_EQ(two.Colors[1], kSkyBlue);
  EXPECT_FALSE(two.IsBlackAndWhite());
  EXPECT_EQ(two.Image->ScanLine(0)[0] >> 5, 0b111);  // sky blue first: bits 1

  Paint(image, kWhite, kWhite);
  TLmBilevel white = MakeBilevel(image);
  EXPECT_TRUE(white.IsBlackAndWhite());
  EXPECT_EQ(white.Image->ScanLine(4)[1] & 0xF8, 0xF8);

  Paint(image, kNavy, kNavy);
  TLmBilevel navy = MakeBilevel(image);
  EXPECT_EQ(navy.Colors[0], kNavy);
  EXPECT_EQ(navy.Image->ScanLine(2)[0], 0);

  TLmBitmap oneBit;
  ASSERT_TRUE(oneBit.Allocate(9, 1, pf1g));
  TLmBilevel same = MakeBilevel(oneBit);
  EXPECT_EQ(same.Image, &oneBit);
  EXPECT_TRUE(same.IsBlackAndWhite());

  // Three colours: the pixel container's conversion, black and white.
  Paint(image, kSkyBlue, kNavy);
  std::memcpy(image.ScanLine(4) + 36, &kGreen, 3);
  TLmBilevel converted = MakeBilevel(image);
  EXPECT_TRUE(converted.IsBlackAndWhite());
  EXPECT_EQ(converted.Image->PixelFormat(), pf1g);
}

}  // namespace
}  // namespace lumora
