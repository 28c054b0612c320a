// Every pixel format we hold, written as GIF and read back by independent
// decoders (Pillow, ImageMagick): exact for images of at most 256 colours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "gif_test_util.h"
#include "imageio/bitmap.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"

namespace lumora {
namespace {

// One external decoder: it is skipped when `program` is absent, and `command` gets the GIF path
// through snprintf.
struct Decoder {
  const char* name;
  const char* program;  // must exist
  std::string command;  // %s: the file; prints raw RGBA
};

// Both commands print four bytes per pixel in row order, the layout the comparisons index into.
const Decoder kDecoders[] = {
    {"Pillow", "/usr/bin/python3",
     "/usr/bin/python3 -c \"import sys; from PIL import Image; "
     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '%s'"},
    {"ImageMagick", "/usr/bin/convert-im6.q16", "/usr/bin/convert-im6.q16 '%s' -depth 8 rgba:-"},
};

std::vector<uint8_t> RunDecoder(const Decoder& d, const std::filesystem::path& file) {
  // The path replaces the two-character %s, so template length plus path length plus one byte for
  // the terminator is always enough and snprintf does not truncate.
  std::vector<char> command(d.command.size() + file.string().size() + 1);
  std::snprintf(command.data(), command.size(), d.command.c_str(), file.string().c_str());
  // A failed run gives an empty vector, and the caller's size check then reports it.
  return test::CommandOutput(command.data(), false).value_or(std::vector<uint8_t>{});
}

// Fills a bitmap of `format` with a pattern of at most 256 colours.
void FillPattern(TLmBitmap& b) {
  const int w = b.Width();
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Every channel below comes from v alone, so any format holds at most 16 distinct colours;
      // for example x=2, y=3 gives (6+15)%16 = 5.
      const int v = (x * 3 + y * 5) % 16;  // 16 levels per channel at most
      switch (b.PixelFormat()) {
        case pf1g:
          // Bits are packed most significant first: pixel 9 uses mask 0x40 in byte 1.
          if ((x + y) % 3 == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
          break;
        case pf8p:  // below 255, which a writer with transparency reserves
          row[x] = static_cast<uint8_t>(v * 16);
          break;
        case pf8g:
          // Multiplying by 17 maps 0..15 exactly onto 0..255, so 8 bits hold every level without
          // rounding.
          row[x] = static_cast<uint8_t>(v * 17);
          break;
        case pf16g:
          row[2 * x] = 0;
          row[2 * x + 1] = static_cast<uint8_t>(v * 17);
          break;
        case pf32f: {
          const float f = static_cast<float>(v * 17) / 255.0f;
          std::memcpy(row + 4 * x, &f, 4);
          break;
        }
        case pfRGB48:
          for (int c = 0; c < 3; ++c) {
            row[6 * x + 2 * c] = 0;
            // Each channel is shifted by 5 levels so that the channels differ and a swapped
            // channel would show.
            row[6 * x + 2 * c + 1] = static_cast<uint8_t>(((v + 5 * c) % 16) * 17);
          }
          break;
        default:  // 3 or 4 bytes per pixel
          for (int c = 0; c < b.BitCount() / 8; ++c) row[b.BitCount() / 8 * x + c] = static_cast<uint8_t>(((v + 5 * c) % 16) * 17);
          break;
      }
    }
  }
  if (b.PixelFormat() == pf8p) {
    std::vector<TLmRGBTriple> palette(256);
    // Only indices that are multiples of 16 are used, and red equals the index, so every entry in
    // use is a distinct colour.
    for (int i = 0; i < 256; ++i) palette[i] = TLmRGBTriple::FromRGB(i, 255 - i, (i * 7) & 255);
    b.SetPalette(palette.data(), 256);
  }
}

// The colours the writer is expected to store: the image as pf24RGB.
std::vector<TLmRGBTriple> ExpectedColours(const TLmBitmap& b) {
  TLmBitmap rgb;
  rgb.Allocate(b.Width(), b.Height(), pf24RGB);
  // The library's own conversion to 8-bit RGB defines the expected colours that the decoders must
  // reproduce.
  rgb.CopyAndConvertFormat(b);
  std::vector<TLmRGBTriple> out;
  for (int y = 0; y < b.Height(); ++y) {
    const auto* row = reinterpret_cast<const TLmRGBTriple*>(rgb.ScanLine(y));
    out.insert(out.end(), row, row + b.Width());
  }
  return out;
}

class GifRoundTrip : public testing::TestWithParam<TLmPixelFormat> {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "the independent decoders run on the Linux host";
#endif
    // The file is named by the format's numeric value, so the parameterised instances do not share
    // a file.
    file_ = std::filesystem::temp_directory_path() /
            ("lumora-gif-roundtrip-" + std::to_string(static_cast<int>(GetParam())) + ".gif");
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
};

TEST_P(GifRoundTrip, IndependentDecodersSeeTheSamePixels) {
  const TLmPixelFormat format = GetParam();
  for (bool alpha : {false, true}) {
    for (bool interlaced : {false, true}) {
      TImageIO io;
      TLmBitmap& b = io.Bitmap();
      ASSERT_TRUE(b.Allocate(37, 23, format));
      FillPattern(b);
      // Expected colours are taken before alpha is set; transparent pixels are checked only by
      // their alpha.
      const std::vector<TLmRGBTriple> expected = ExpectedColours(b);
      if (alpha) {
        // Each row gets one transparent pixel at 7y mod 37; for example y=6 gives 42 mod 37 = 5.
        for (int y = 0; y < b.Height(); ++y) b.SetAlpha((y * 7) % b.Width(), y, 0);
      }
      // Only pf1g without alpha is written at 1 bit. Every other case asks for 8 bits, which
      // leaves room for the pattern plus a transparent entry.
      io.Params.BitsPerSample = format == pf1g && !alpha ? 1 : 8;
      io.Params.GifInterlaced = interlaced;
      io.SaveImage(file_);
      ASSERT_FALSE(io.Aborting) << PixelFormatName(format);

      for (const Decoder& d : kDecoders) {
        // A decoder that is not installed is skipped, so the test passes when neither decoder is
        // present.
        if (!std::filesystem::exists(d.program)) continue;
        const std::vector<uint8_t> rgba = RunDecoder(d, file_);
        ASSERT_EQ(rgba.size(), expected.size() * 4) << d.name << " " << PixelFormatName(format);
        // Mismatches are counted instead of asserted per pixel, which gives one message per
        // decoder and case.
        int wrong = 0;
        for (int y = 0; y < b.Height(); ++y) {
          for (int x = 0; x < b.Width(); ++x) {
            const size_t i = static_cast<size_t>(y) * b.Width() + x;
            const uint8_t* p = &rgba[4 * i];
            const bool transparent = alpha && x == (y * 7) % b.Width();
            // A transparent pixel's colour is up to the decoder. Every other pixel must be fully
            // opaque and exactly the expected colour.
            if (transparent) {
              wrong += p[3] != 0;
            } else {
              wrong += p[3] != 255 || p[0] != expected[i].r || p[1] != expected[i].g || p[2] != expected[i].b;
            }
          }
        }
        EXPECT_EQ(wrong, 0) << d.name << " " << PixelFormatName(format) << (alpha ? " alpha" : "")
                            << (interlaced ? " interlaced" : "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, GifRoundTrip,
                         testing::Values(pf1g, pf8p, pf8g, pf16g, pf24RGB, pf32f, pfCMYK, pfRGB48, pfCIELab,
                                         pf32RGB),
                         [](const testing::TestParamInfo<TLmPixelFormat>& i) { return PixelFormatName(i.param); });

TEST(GifRoundTripColour, ManyColoursAreReducedCloseToTheOriginal) {
#ifdef _WIN32
  GTEST_SKIP() << "the independent decoders run on the Linux host";
#endif
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "lumora-gif-roundtrip-many.gif";
  TImageIO io;
  TLmBitmap& b = io.Bitmap();
  // Red follows x, green follows y and blue falls by 2 per column, so the writer must reduce many
  // colours to one table.
  ASSERT_TRUE(b.Allocate(96, 64, pf24RGB));
  for (int y = 0; y < 64; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < 96; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / 95);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / 63);
      row[3 * x + 2] = static_cast<uint8_t>(255 - x * 2);
    }
  }
  const std::vector<TLmRGBTriple> original = ExpectedColours(b);
  io.SaveImage(file);
  ASSERT_FALSE(io.Aborting);
  // Only Pillow is used here. Without it, the empty result fails the assert below.
  const std::vector<uint8_t> rgba = RunDecoder(kDecoders[0], file);
  // The file is removed before the asserts, so a failed case still cleans up.
  std::filesystem::remove(file);
  ASSERT_FALSE(rgba.empty()) << "Pillow could not decode our file";
  ASSERT_EQ(rgba.size(), original.size() * 4);
  double error = 0;
  for (size_t i = 0; i < original.size(); ++i) {
    // The bytes promote to int before the subtraction, so std::abs gets signed differences; the
    // error adds all three channels of a pixel.
    error += std::abs(rgba[4 * i] - original[i].r) + std::abs(rgba[4 * i + 1] - original[i].g) +
             std::abs(rgba[4 * i + 2] - original[i].b);
  }
  // The mean is taken per pixel over three channels, so 24 allows about 8 levels per channel.
  EXPECT_LT(error / original.size(), 24.0);  // 6144 colours in 256 entries: a few levels per channel
}

}  // namespace
}  // namespace lumora
