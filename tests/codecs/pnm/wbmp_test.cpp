// WBMP reader and writer: multi-byte sizes, the writer's size limit and
// scaling, read back by us and by netpbm, and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "external_decoder.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// The outcome of one load, kept after the TImageIO that produced it is gone.
struct TLoaded {
  TLmBitmap Bitmap;
  TIOParamsVals Params;
  bool Aborting = false;
  TIOFailure Failure;
};

void Load(const std::vector<uint8_t>& file, TLoaded& out) {
  TImageIO io(out.Bitmap);
  TLmByteViewStream stream(file);
  io.LoadImageFromStreamAs(stream, ftWBMP);
  out.Params = io.Params;
  out.Aborting = io.Aborting;
  out.Failure = io.LastFailure();
}

// Pixel x sits in bit 7 - (x & 7) of byte x >> 3, with the leftmost pixel in the high bit; a set
// bit is white.
bool White(TLmBitmap& bitmap, int x, int y) { return (bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

TEST(WbmpRead, MultiByteWidth) {
  // Type 0 and fixed header 0, then the width as a multi-byte integer of seven bits per byte, the
  // high bit meaning more follows: 0x82 0x2C is 2 * 128 + 44 = 300. The height of 2 fits in one
  // byte.
  std::vector<uint8_t> file = {0, 0, 0x82, 0x2C, 2};
  // 300 pixels need 38 bytes a row, the last four bits being padding.
  std::vector<uint8_t> rows(2 * 38, 0);
  rows[0] = 0x80;        // first pixel of row 0 white
  // 299 >> 3 = 37 and 7 - (299 & 7) = 4, hence bit 4 of byte 37.
  rows[38 + 37] = 0x10;  // pixel 299 of row 1 white
  file.insert(file.end(), rows.begin(), rows.end());
  TLoaded t;
  Load(file, t);
  ASSERT_FALSE(t.Aborting) << t.Failure.Describe();
  EXPECT_EQ(t.Bitmap.Width(), 300);
  EXPECT_EQ(t.Bitmap.Height(), 2);
  EXPECT_EQ(t.Params.BitsPerSample, 1);
  EXPECT_EQ(t.Params.DpiX, 300);
  EXPECT_TRUE(White(t.Bitmap, 0, 0));
  EXPECT_FALSE(White(t.Bitmap, 1, 0));
  EXPECT_TRUE(White(t.Bitmap, 299, 1));
}

TEST(WbmpRead, BrokenFilesFail) {
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    TIOFailureKind Kind;
  } cases[] = {
      {"type 1", {1, 0, 8, 1, 0xFF}, TIOFailureKind::Unsupported},
      {"fixed header", {0, 2, 8, 1, 0xFF}, TIOFailureKind::Unsupported},
      {"zero width", {0, 0, 0, 1, 0xFF}, TIOFailureKind::InvalidData},
      {"five-byte size", {0, 0, 0x81, 0x81, 0x81, 0x81, 0x01, 1}, TIOFailureKind::InvalidData},
      {"header cut short", {0, 0, 8}, TIOFailureKind::InvalidData},
      {"area over the limit", {0, 0, 0x84, 0xA2, 0x70, 0x84, 0xA2, 0x70}, TIOFailureKind::OverLimit},
      {"huge image, no data", {0, 0, 0x83, 0x8D, 0x20, 0x83, 0x8D, 0x20, 0}, TIOFailureKind::InvalidData},
  };
  // The multi-byte sizes decode as 70000 (4 * 16384 + 34 * 128 + 112) and 50848. The first reports
  // OverLimit; the second reports InvalidData because its rows are missing. Neither case may
  // allocate the bitmap.
  for (const auto& c : cases) {
    TLoaded t;
    Load(c.File, t);
    EXPECT_TRUE(t.Aborting) << c.Name;
    EXPECT_EQ(t.Failure.Kind, c.Kind) << c.Name << ": " << t.Failure.Describe();
    EXPECT_TRUE(t.Bitmap.IsEmpty()) << c.Name;
  }
}

TEST(WbmpRead, TruncatedFileKeepsTheRowsRead) {
  TLoaded t;
  // An 8 x 3 image at one byte a row with data for two rows: row 0 is all white, row 1 is white
  // only in pixels 4 to 7 (0x0F), and row 2 is missing and stays black.
  Load({0, 0, 8, 3, 0xFF, 0x0F}, t);
  EXPECT_TRUE(t.Aborting);
  ASSERT_EQ(t.Bitmap.Height(), 3);
  EXPECT_TRUE(White(t.Bitmap, 0, 0));
  EXPECT_TRUE(White(t.Bitmap, 7, 1));
  EXPECT_FALSE(White(t.Bitmap, 0, 1));
  EXPECT_FALSE(White(t.Bitmap, 7, 2));
}

std::vector<uint8_t> Save(TImageIO& io) {
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftWBMP);
  EXPECT_FALSE(io.Aborting) << io.LastFailure().Describe();
  return out.Data();
}

TEST(WbmpWrite, SmallImageAsIsReadBackByNetpbm) {
  TImageIO io;
  ASSERT_TRUE(io.Bitmap().Allocate(9, 2, pf1g));
  // Nine pixels take two bytes a row, and only the top bit of each second byte is a pixel.
  io.Bitmap().ScanLine(0)[0] = 0xA5, io.Bitmap().ScanLine(0)[1] = 0x80;
  io.Bitmap().ScanLine(1)[0] = 0x0F, io.Bitmap().ScanLine(1)[1] = 0x00;
  const std::vector<uint8_t> file = Save(io);
  // A pf1g bitmap no larger than 255 in each direction is written byte for byte, with one-byte
  // width and height.
  EXPECT_EQ(file, (std::vector<uint8_t>{0, 0, 9, 2, 0xA5, 0x80, 0x0F, 0x00}));
  TLoaded t;
  Load(file, t);
  ASSERT_FALSE(t.Aborting);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(White(t.Bitmap, x, y), White(io.Bitmap(), x, y)) << x << "," << y;

#ifndef _WIN32
  if (!fs::exists("/usr/bin/wbmptopbm")) return;
  const fs::path path = fs::temp_directory_path() / "lumora_wbmp_roundtrip.wbmp";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  auto out = test::CommandOutput("/usr/bin/wbmptopbm '" + path.string() + "' | /usr/bin/pamdepth 255 2>/dev/null | /usr/bin/ppmtoppm");
  // The file is removed before the checks, so a failing assertion leaves nothing behind.
  fs::remove(path);
  auto ref = out ? test::ParsePnm(*out) : std::nullopt;
  ASSERT_TRUE(ref);
  // After pamdepth and ppmtoppm a white pixel is 255 in every channel, so the red byte alone
  // decides.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(ref->Pixels[(y * 9 + x) * 3] == 255, White(io.Bitmap(), x, y)) << x << "," << y;
#endif
}

TEST(WbmpWrite, LargeImagesAreScaledToFit255) {
  TImageIO io;
  ASSERT_TRUE(io.Bitmap().Allocate(300, 100, pf1g));
  io.Bitmap().Fill(0xFFFFFF);
  const std::vector<uint8_t> file = Save(io);
  ASSERT_GE(file.size(), 5u);
  // 300 x 100 shrinks by 255 / 300 to 255 x 85: the width 0x81 0x7F is 128 + 127 = 255 and the
  // height 0x55 is 85.
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0x7F, 0x55}));
  // 255 pixels need 32 bytes a row, for 85 rows.
  EXPECT_EQ(file.size(), 5u + 32 * 85);
  EXPECT_EQ(file[5], 0xFF);  // white stays white
  // The scaling works on a copy, so io's bitmap keeps its size.
  EXPECT_EQ(io.Bitmap().Width(), 300);
  EXPECT_EQ(io.Bitmap().Height(), 100);

  // Colour images are converted; tall ones keep their height at 255.
  TImageIO tall;
  ASSERT_TRUE(tall.Bitmap().Allocate(20, 510, pf24RGB));
  tall.Bitmap().Fill(0);
  const std::vector<uint8_t> scaled = Save(tall);
  // 510 rows scale by one half to 255, so the width of 20 becomes 10.
  EXPECT_EQ(std::vector<uint8_t>(scaled.begin(), scaled.begin() + 5), (std::vector<uint8_t>{0, 0, 10, 0x81, 0x7F}));
  // The conversion to bits also leaves the source's pixel format unchanged.
  EXPECT_EQ(tall.Bitmap().PixelFormat(), pf24RGB);
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// The fuzzers' seeds and the inputs they kept load, or fail with a reason.
TEST(PnmAndWbmpRead, FuzzInputsLoadOrFailWithAReason) {
  // The fuzz directories are looked up two levels above the test data directory.
  const fs::path root = fs::path(LUMORA_TEST_DATA_DIR).parent_path().parent_path();
  int count = 0;
  for (const auto& [name, type] : {std::pair{"pnm", ftPXM}, std::pair{"wbmp", ftWBMP}}) {
    for (const fs::path& dir : {root / "fuzz" / "seeds" / name, root / "out" / "fuzz" / (std::string(name) + "_fuzz")}) {
      std::error_code ec;
      // With the error_code overload, a missing directory yields no entries instead of throwing.
      for (const auto& entry : fs::directory_iterator(dir, ec)) {
        TImageIO io;
        io.LoadImageAs(entry.path(), type);
        // A failure must carry a real reason: neither None nor Cancelled, since nothing cancels
        // these loads.
        if (io.Aborting) {
          EXPECT_NE(io.LastFailure().Kind, TIOFailureKind::None) << entry.path();
          EXPECT_NE(io.LastFailure().Kind, TIOFailureKind::Cancelled) << entry.path();
        }
        ++count;
      }
    }
  }
  // At least eight files must have been found, so an empty or moved seed directory cannot pass
  // unnoticed.
  EXPECT_GE(count, 8);
}

}  // namespace
}  // namespace lumora
