// Pages written by libtiff's own tiffcp, from corpus pictures, in every
// compression, in tiles and in separate planes: we read each as the same
// picture as the uncompressed original (JPEG: as Pillow decodes it).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

// The first page as RGBA bytes.
std::vector<uint8_t> Pixels(const fs::path& file, int& width, int& height, std::string& failure) {
  TImageIO io;
  io.LoadImageAs(file, ftTIFF);
  failure = io.Aborting ? io.LastFailure().Describe() : "";
  TLmBitmap& b = io.Bitmap();
  width = b.Width(), height = b.Height();
  std::vector<uint8_t> out, bgr(size_t(width) * 3);
  for (int y = 0; y < height && failure.empty(); ++y) {
    PixelRowToBGR(b.PixelFormat(), b.ScanLine(y), bgr.data(), width, b.Palette(), b.PaletteLength());
    for (int x = 0; x < width; ++x) out.insert(out.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x], b.Alpha(x, y)});
  }
  return out;
}

TEST(TiffLibtiffFixtures, EveryTiffcpLayoutReadsAsItsSource) {
  static std::atomic<int> counter{0};
  const fs::path dir = fs::temp_directory_path() / ("lumora_tiffcp_" + std::to_string(counter++) + "_" +
                                                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  fs::create_directories(dir);
  const fs::path corpus = fs::path(LUMORA_CORPUS_DIR) / "tiff";
  ASSERT_TRUE(fs::is_directory(corpus));
  struct TSource {
    const char* File;
    bool Bilevel, Colour, Jpeg;
  } sources[] = {
      {"images/rgb-3c-8b.tiff", false, true, true},
      {"images/minisblack-1c-8b.tiff", false, false, true},
      {"images/palette-1c-8b.tiff", false, false, false},
      {"images/miniswhite-1c-1b.tiff", true, false, false},
      {"libtiffpic/strike.tif", false, true, false},  // RGBA: libtiff writes no JPEG of it
  };
  const std::vector<std::string> lossless = {"none", "lzw", "lzw:2", "zip", "zip:2", "packbits"};
  const std::vector<std::string> fax = {"g3", "g3:2d", "g3:fill", "g4"};
  const std::vector<std::string> layouts = {"", "-t -w 32 -l 32", "-p separate", "-r 7"};
  int compared = 0;
  for (const TSource& source : sources) {
    const fs::path original = corpus / source.File;
    int w0 = 0, h0 = 0;
    std::string failure;
    const std::vector<uint8_t> want = Pixels(original, w0, h0, failure);
    ASSERT_TRUE(failure.empty()) << source.File << ": " << failure;
    std::vector<std::string> schemes = lossless;
    if (source.Bilevel) {
      // libtiff has no predictor for 1-bit samples.
      schemes = {"none", "lzw", "zip", "packbits"};
      schemes.insert(schemes.end(), fax.begin(), fax.end());
    }
    if (source.Jpeg) schemes.push_back("jpeg:95");
    for (const std::string& scheme : schemes) {
      for (const std::string& layout : layouts) {
        if (layout == "-p separate" && !source.Colour) continue;
        // JPEG strips are whole rows of blocks; separate YCbCr planes (subsampled chroma planes) are
        // read by neither ImageMagick nor Pillow.
        if (scheme.rfind("jpeg", 0) == 0 && (layout == "-r 7" || layout == "-p separate")) continue;
        SCOPED_TRACE(::testing::Message() << source.File << " -c " << scheme << " " << layout);
        const fs::path made = dir / "made.tif";
        // JPEG strips hold whole rows of 16 x 16 blocks.
        const bool jpeg = scheme.rfind("jpeg", 0) == 0;
        const std::string rows = jpeg && layout.find("-t") == std::string::npos ? layout + " -r 16" : layout;
        const std::string command =
            "tiffcp -c " + scheme + " " + rows + " '" + original.string() + "' '" + made.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        int w = 0, h = 0;
        const std::vector<uint8_t> got = Pixels(made, w, h, failure);
        ASSERT_TRUE(failure.empty()) << failure;
        ASSERT_EQ(w, w0);
        ASSERT_EQ(h, h0);
        ++compared;
        if (scheme.rfind("jpeg", 0) != 0) {
          EXPECT_EQ(got, want);
          continue;
        }
        // JPEG: as libtiff and libjpeg (through Pillow) decode the same file.
        const auto pillow = test::PillowRgba(made.string());
        ASSERT_TRUE(pillow);
        double sum = 0;
        int worst = 0;
        for (size_t i = 0; i < got.size(); ++i) {
          const int d = std::abs(got[i] - pillow->Pixels[i]);
          sum += d, worst = std::max(worst, d);
        }
        EXPECT_LT(sum / got.size(), 1.0) << "worst " << worst;
      }
    }
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  std::cout << "compared " << compared << " pages written by tiffcp\n";
}

#endif  // _WIN32

}  // namespace
}  // namespace lumora
