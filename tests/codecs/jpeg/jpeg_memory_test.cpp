// The whole-image coefficient arrays of progressive and multi-scan JPEGs
// (reading) and of progressive or optimised output (writing) live in memory
// while they fit the file threshold, beyond it in a temporary file: the
// pictures and files are the same either way, and a 15000 x 12000
// progressive 4:4:4 picture (1 GB of coefficients) opens, in a 32-bit
// process too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "imageio/bitmap.h"
#include "imageio/imageio.h"
#include "jpeg_test_util.h"

namespace lumora {
namespace {

using namespace jpegtest;

// The pixel container's policy for one test, restored afterwards.
class TPolicyScope {
 public:
  explicit TPolicyScope(int64_t fileThreshold, const std::filesystem::path& tempDirectory = {})
      : saved_(BitmapPolicy()) {
    TLmBitmapPolicy policy = saved_;
    policy.FileThreshold = fileThreshold;
    policy.TempDirectory = tempDirectory;
    SetBitmapPolicy(policy);
  }
  ~TPolicyScope() { SetBitmapPolicy(saved_); }

 private:
  TLmBitmapPolicy saved_;
};

TEST(JpegMemory, ArraysPastTheThresholdGoToATemporaryFileAndDecodeTheSame) {
  const TTestImage image = MakePattern(700, 500, 3);
  const std::vector<std::vector<uint8_t>> files = {
      EncodeJpeg(image, {.Progressive = true, .LumaH = 1, .LumaV = 1}),
      EncodeJpeg(image, {.Progressive = true}),
      EncodeJpeg(MakePattern(700, 500, 1), {.In = JCS_GRAYSCALE, .Progressive = true}),
  };
  for (const auto& jpeg : files) {
    auto inMemory = Decode(jpeg);
    ASSERT_FALSE(inMemory->Aborting);
    std::unique_ptr<TDecoded> inFile;
    {
      TPolicyScope smallThreshold(64 * 1024);  // the strips cover a few rows at a time
      inFile = Decode(jpeg);
    }
    ASSERT_FALSE(inFile->Aborting);
    for (int y = 0; y < 500; ++y)
      ASSERT_EQ(std::memcmp(inFile->Bitmap.ScanLine(y), inMemory->Bitmap.ScanLine(y), inMemory->Bitmap.RowLen()), 0)
          << y;
  }

  // Where no temporary file can be made, arrays past the threshold fail the
  // read with a reason (proving they went there), and arrays within it do not.
  TPolicyScope nowhere(64 * 1024, std::filesystem::path(LUMORA_CORPUS_DIR) / "no such folder");
  TImageIO io;
  TLmByteViewStream stream(files[0]);
  io.LoadImageFromStreamAs(stream, ftJPEG);
  EXPECT_TRUE(io.Aborting);
  EXPECT_NE(io.LastFailure().Text.find("work arrays"), std::string::npos) << io.LastFailure().Describe();
}

TEST(JpegMemory, WriterArraysPastTheThresholdWriteTheSameFile) {
  TLmBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(640, 360, pf24RGB));
  const TTestImage image = MakePattern(640, 360, 3);
  for (int y = 0; y < 360; ++y) std::memcpy(bitmap.ScanLine(y), image.Row(y), 640 * 3);
  for (bool progressive : {false, true}) {
    TIOParamsVals params;
    params.JpegProgressive = progressive;
    params.JpegOptimalHuffman = true;
    const std::vector<uint8_t> inMemory = WriteWithCodec(bitmap, params);
    TPolicyScope smallThreshold(64 * 1024);
    bool aborting = true;
    EXPECT_EQ(WriteWithCodec(bitmap, params, &aborting), inMemory) << progressive;
    EXPECT_FALSE(aborting);
  }
}

// 15000 x 12000, progressive, no chroma subsampling: 1.08 GB of
// coefficients, more than a 32-bit process can hold beside the picture.
// Written by our writer (whose arrays are as large) and read back.
TEST(JpegMemory, HugeProgressiveFourFourFourPictureOpens) {
  constexpr int kWidth = 15000, kHeight = 12000;
  // The arrays go to a file natively too (the 32-bit process's threshold).
  TPolicyScope threshold(sizeof(void*) == 4 ? -1 : int64_t{512} << 20);
  std::vector<uint8_t> jpeg;
  {
    TLmBitmap picture;
    ASSERT_TRUE(picture.Allocate(kWidth, kHeight, pf24RGB));
    std::vector<uint8_t> row(size_t{kWidth} * 3);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / kWidth);  // blue: a ramp
      row[3 * x + 1] = 128;
      row[3 * x + 2] = static_cast<uint8_t>(x % 512 < 256 ? 40 : 220);  // red: bands
    }
    for (int y = 0; y < kHeight; ++y) {
      row[3 * (y % kWidth) + 1] = static_cast<uint8_t>(y * 255 / kHeight);
      std::memcpy(picture.ScanLine(y), row.data(), row.size());
    }
    TIOParamsVals params;
    params.JpegProgressive = true;
    params.JpegChromaSubsampling = 2;  // 1 x 1: 4:4:4
    params.JpegQuality = 75;
    bool aborting = true;
    jpeg = WriteWithCodec(picture, params, &aborting);
    ASSERT_FALSE(aborting);
  }
  const TReference header = ReferenceDecode(jpeg, JCS_UNKNOWN, 1, true);
  ASSERT_TRUE(header.Progressive);
  ASSERT_EQ(header.LumaH, 1);

  TImageIO io;
  TLmByteViewStream stream(jpeg);
  io.LoadImageFromStreamAs(stream, ftJPEG);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  TLmBitmap& b = io.Bitmap();
  ASSERT_EQ(b.Width(), kWidth);
  ASSERT_EQ(b.Height(), kHeight);
  for (int y : {0, 3001, 7777, kHeight - 1}) {
    const uint8_t* p = b.ScanLine(y);
    for (int x : {100, 200, 7000, 7300, kWidth - 100}) {
      EXPECT_NEAR(p[3 * x], x * 255 / kWidth, 4) << x << "," << y;
      EXPECT_NEAR(p[3 * x + 2], x % 512 < 256 ? 40 : 220, 6) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace lumora
