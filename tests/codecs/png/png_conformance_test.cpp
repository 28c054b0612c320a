// Conformance: PngSuite decodes to ImageMagick's pixels (checksums in
// pngsuite_reference.txt) and its corrupt files fail; every pixel format
// written by us reads back through ImageMagick with the expected pixels.

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "external_decoder.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"
#include "peer_compare.h"
#include "png_test_util.h"

namespace lumora::pngtest {
namespace {

// Checks the PNG codec against outside decoders in three ways. The PngSuite test reads each
// reference line into a TReference and decodes the named file with the codec. It then compares the
// size and a zlib CRC-32 of the RGBA, or expects Aborting for entries marked fail. On Linux, the
// corpus test passes every .png under the corpus directory to the shared peer comparison with
// ImageMagick and Pillow. The parameterised round trip builds a pattern in each pixel format with
// PatternIn, encodes it, and checks the pixels read back by the codec and, on Linux, by
// ImageMagick through DecodeWithImageMagick.
struct TReference {
  std::string Name;
  // Set for lines whose second field is the word fail; decoding must then abort, and Width, Height
  // and Crc stay 0 and are not checked.
  bool MustFail = false;
  int Width = 0, Height = 0;
  // CRC-32, seeded with 0, of the RGBA bytes that BitmapRgba makes from the decoded bitmap.
  uint32_t Crc = 0;
};

// Each line is either "name fail" or "name width height crc". The CRC is read as hexadecimal
// because std::hex is switched on only after Height. A second field that is neither fail nor a
// number makes std::stoi throw.
std::vector<TReference> LoadReferences() {
  std::vector<TReference> refs;
  std::ifstream in(PNG_REFERENCE_FILE);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TReference ref;
    std::string second;
    fields >> ref.Name >> second;
    if (second == "fail") {
      ref.MustFail = true;
    } else {
      ref.Width = std::stoi(second);
      fields >> ref.Height >> std::hex >> ref.Crc;
    }
    refs.push_back(ref);
  }
  return refs;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened gives an empty vector, which the
  // caller asserts against.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PngConformance, PngSuiteMatchesTheIndependentDecoder) {
  std::string dir = PngSuiteDir();
  if (dir.empty()) GTEST_SKIP() << "PngSuite not found under " << LUMORA_CORPUS_DIR;
  std::vector<TReference> refs = LoadReferences();
  // An unopened or truncated reference list would leave the loop with little or nothing to check,
  // so a minimum count is required.
  ASSERT_GT(refs.size(), 170u);
  int matched = 0, rejected = 0;
  for (const TReference& ref : refs) {
    SCOPED_TRACE(ref.Name);
    std::vector<uint8_t> file = ReadFile(std::filesystem::path(dir) / ref.Name);
    ASSERT_FALSE(file.empty());
    TDecoded out;
    DecodeWithCodec(file, out);
    if (ref.MustFail) {
      EXPECT_TRUE(out.Aborting);
      // Counted only for the printed summary; the EXPECT above is what fails the test.
      rejected += out.Aborting ? 1 : 0;
      continue;
    }
    EXPECT_FALSE(out.Aborting);
    EXPECT_EQ(out.Bitmap.Width(), ref.Width);
    EXPECT_EQ(out.Bitmap.Height(), ref.Height);
    std::vector<uint8_t> rgba = BitmapRgba(out.Bitmap);
    // Same checksum as the reference list: crc32 seeded with 0 over the whole RGBA buffer, so one
    // differing byte anywhere changes it.
    uint32_t crc = static_cast<uint32_t>(crc32(0, rgba.data(), static_cast<uInt>(rgba.size())));
    EXPECT_EQ(crc, ref.Crc) << std::hex << crc;
    matched += crc == ref.Crc ? 1 : 0;
  }
  std::printf("PngSuite: %d files match, %d corrupt files rejected, of %zu\n", matched, rejected, refs.size());
}

#ifndef _WIN32  // the peers run on the Linux side

// Every PNG of the public corpus (PngSuite, the image-rs files, the suites'
// reference renderings) that ImageMagick or Pillow opens, we open to the
// same RGBA; 16-bit samples may differ by one (their high byte here, rounded
// there). Files both refuse may go either way.
TEST(PngConformance, CorpusMatchesImageMagickOrPillow) {
  const std::filesystem::path corpus = LUMORA_CORPUS_DIR;
  const std::vector<std::filesystem::path> files = test::FilesWithExtensions(corpus, {".png"});
  // Requiring at least 400 files makes an absent or partial corpus fail instead of comparing
  // almost nothing.
  ASSERT_GE(files.size(), 400u) << "corpus missing: " << corpus;
  ASSERT_TRUE(std::filesystem::exists(test::kImageMagick)) << "ImageMagick missing";
  // The options lambda runs per file with that file's parameters, so the tolerance of one applies
  // only to 16-bit files. The exception list marks the one file whose refusal counts as intended.
  const test::TCorpusTally tally = test::CompareCorpus(
      corpus, files,
      {.Options =
           [](const TImageIO& io) {
             // 16-bit samples keep their high byte here and are rounded there;
             // ImageMagick is kept from applying gAMA: readers show the samples.
             return test::TPeerOptions{.Tolerance = io.Params.BitsPerSample == 16 ? 1 : 0,
                                       .ImageMagickOptions = "-set colorspace sRGB"};
           },
       .Exceptions = {
           {"xcsn0g01.png",
            {test::TCorpusException::kRefusedOnPurpose,
             "image data whose checksum is wrong is refused, as libpng and ImageMagick do and the suite asks; "
             "Pillow does not check it"}},
       }});
  std::printf("[ png corpus ] %d files match ImageMagick or Pillow, %d listed, %d files both refuse\n", tally.Matched,
              tally.Listed, tally.RefusedByAll);
}

#endif  // !_WIN32

// ImageMagick's 16-bit RGBA of a PNG file, or nothing when it cannot run.
std::optional<std::vector<uint16_t>> DecodeWithImageMagick(const std::vector<uint8_t>& png) {
#ifdef _WIN32
  (void)png;
  // The only caller sits inside a non-_WIN32 block, so this branch just keeps the function
  // compiling on Windows.
  return std::nullopt;
#else
  const char* magick = "/usr/bin/convert-im6.q16";
  // A missing binary gives nullopt, which the round-trip test reports as ImageMagick failing to
  // decode.
  if (!std::filesystem::exists(magick)) return std::nullopt;
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               ("lumora-png-" + std::to_string(getpid()) + ".png");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  std::string command =
      std::string(magick) + " '" + path.string() + "' -set colorspace sRGB -depth 16 -endian LSB RGBA:- 2>/dev/null";
  // A failed command becomes an empty vector rather than nullopt, so the caller's size assertion
  // is what catches it.
  const std::vector<uint8_t> bytes = test::CommandOutput(command, false).value_or(std::vector<uint8_t>{});
  std::filesystem::remove(path);
  std::vector<uint16_t> out;
  // Joins bytes low byte first, as -endian LSB asks: bytes 0x34, 0x12 give 0x1234. An odd trailing
  // byte is dropped.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return out;
#endif
}

// A test image in each pixel format, built from a pf24RGB pattern by the
// pixel container's own conversion (the pattern holds fewer than 256
// colours, so the palette formats hold it exactly).
std::unique_ptr<TLmBitmap> PatternIn(TLmPixelFormat format, int width, int height) {
  // The round trip uses 13 by 6 pixels, so the pattern has at most 78 distinct colours, well under
  // a palette's 256.
  TLmBitmap source;
  EXPECT_TRUE(source.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = source.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      // Channel values cycle with x, y and x + y; for example x = 7 gives 280 % 256 = 24 in the
      // first byte.
      row[3 * x] = static_cast<uint8_t>((x * 40) % 256);
      row[3 * x + 1] = static_cast<uint8_t>((y * 60 + 5) % 256);
      row[3 * x + 2] = static_cast<uint8_t>(((x + y) * 25) % 256);
    }
  }
  auto bitmap = std::make_unique<TLmBitmap>();
  if (format == pf24RGB) {
    bitmap->Assign(source);
    return bitmap;
  }
  if (format == pf8p) {
    bitmap->Assign(source);
    // pf8p is reached through SetPixelFormat on a copy, not through CopyAndConvertFormat like the
    // remaining formats.
    bitmap->SetPixelFormat(pf8p);
    return bitmap;
  }
  EXPECT_TRUE(bitmap->Allocate(width, height, format));
  // The expected pixels are later read from this converted bitmap, so any loss in the container's
  // conversion is not charged to the codec.
  bitmap->CopyAndConvertFormat(source);
  if (format == pf16g) {
    // Use all 16 bits, not only levels that are multiples of 257.
    for (int y = 0; y < height; ++y) {
      uint8_t* row = bitmap->ScanLine(y);
      // Only the low byte of each little-endian sample is replaced, and the converted high byte is
      // kept; for example x = 12, y = 5 gives 89.
      for (int x = 0; x < width; ++x) row[2 * x] = static_cast<uint8_t>(x * 7 + y);
    }
  }
  return bitmap;
}

// SamplesPerPixel and BitsPerSample are what the writer is asked for and may differ from the pixel
// format; Alpha adds a transparency pattern.
struct TRoundTripCase {
  const char* Name;
  TLmPixelFormat Format;
  int SamplesPerPixel;
  int BitsPerSample;
  bool Alpha;
  bool Interlaced;
};

class PngRoundTrip : public testing::TestWithParam<TRoundTripCase> {};

TEST_P(PngRoundTrip, IndependentDecoderSeesTheSamePixels) {
  const TRoundTripCase& c = GetParam();
  const int width = 13, height = 6;
  std::unique_ptr<TLmBitmap> bitmap = PatternIn(c.Format, width, height);
  // Alpha is 0 where x + y is a multiple of 3, as at (0,0), (1,2) and (3,0), and 255 elsewhere, so
  // no partial alpha occurs.
  if (c.Alpha)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) bitmap->SetAlpha(x, y, (x + y) % 3 == 0 ? 0 : 255);
  TIOParamsVals params;
  params.SamplesPerPixel = c.SamplesPerPixel;
  params.BitsPerSample = c.BitsPerSample;
  params.PngInterlaced = c.Interlaced;
  std::vector<uint8_t> png = EncodeWithCodec(*bitmap, params);

  // Our own reader first (runs everywhere, also under Wine).
  TDecoded back;
  DecodeWithCodec(png, back);
  ASSERT_FALSE(back.Aborting);
  auto expected = [&](int x, int y) {
    TRgba want = PixelRgba(*bitmap, x, y);
    if (c.Alpha && want.A != 255) want = TRgba{0, 0, 0, 0};  // only where transparent: colour is irrelevant
    return want;
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      TRgba got = PixelRgba(back.Bitmap, x, y), want = expected(x, y);
      // Transparent pixels are compared by alpha alone, since a writer may store any colour under
      // them.
      if (want.A == 0) {
        ASSERT_EQ(got.A, 0) << x << "," << y;
        continue;
      }
      ASSERT_EQ(got, want) << x << "," << y;
    }

#ifndef _WIN32  // ImageMagick runs on the Linux host only
  std::optional<std::vector<uint16_t>> magick = DecodeWithImageMagick(png);
  ASSERT_TRUE(magick) << "ImageMagick could not decode our file";
  // Four 16-bit samples per pixel: 13 * 6 * 4 = 312 values.
  ASSERT_EQ(magick->size(), size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint16_t* p = &(*magick)[(size_t(y) * width + x) * 4];
      TRgba want = expected(x, y);
      if (want.A == 0) {
        ASSERT_EQ(p[3], 0) << x << "," << y;
        continue;
      }
      // pf16g keeps 16 bits, so its gray is compared with the full little-endian source value
      // instead of an 8-bit level; only the first channel is checked.
      if (c.Format == pf16g) {
        const uint8_t* row = bitmap->ScanLine(y);
        uint16_t value = static_cast<uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
        ASSERT_EQ(p[0], value) << x << "," << y;
        continue;
      }
      // An 8-bit level v is v * 257 at 16 bits; for example 200 gives 51400, that is 0xC8C8.
      ASSERT_EQ(p[0], want.R * 257) << x << "," << y;
      ASSERT_EQ(p[1], want.G * 257) << x << "," << y;
      ASSERT_EQ(p[2], want.B * 257) << x << "," << y;
      ASSERT_EQ(p[3], want.A * 257) << x << "," << y;
    }
#endif
}

// Each Name becomes the test-name suffix. Several cases ask for other samples or depth than the
// format holds, such as pf24RGB with one sample and alpha, or pf8g as three samples.
INSTANTIATE_TEST_SUITE_P(
    EveryPixelFormat, PngRoundTrip,
    testing::Values(TRoundTripCase{"pf1g", pf1g, 1, 1, false, false},
                    TRoundTripCase{"pf8p", pf8p, 1, 8, false, false},
                    TRoundTripCase{"pf8g", pf8g, 1, 8, false, false},
                    TRoundTripCase{"pf16g", pf16g, 1, 16, false, false},
                    TRoundTripCase{"pf24RGB", pf24RGB, 3, 8, false, false},
                    TRoundTripCase{"pf24RGB_alpha", pf24RGB, 3, 8, true, false},
                    TRoundTripCase{"pf24RGB_palette_alpha", pf24RGB, 1, 8, true, false},
                    TRoundTripCase{"pf24RGB_interlaced_alpha", pf24RGB, 4, 8, true, true},
                    TRoundTripCase{"pf32f", pf32f, 3, 8, false, false},
                    TRoundTripCase{"pfCMYK", pfCMYK, 3, 8, false, false},
                    TRoundTripCase{"pfRGB48", pfRGB48, 3, 8, false, false},
                    TRoundTripCase{"pfCIELab", pfCIELab, 3, 8, false, false},
                    TRoundTripCase{"pf32RGB", pf32RGB, 3, 8, true, false},
                    TRoundTripCase{"pf8p_palette_alpha", pf8p, 1, 8, true, true},
                    TRoundTripCase{"pf8g_as_rgb", pf8g, 3, 8, false, false}),
    [](const testing::TestParamInfo<TRoundTripCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lumora::pngtest
