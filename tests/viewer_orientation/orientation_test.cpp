// Photos stand upright in the Lister: a JPEG stored in each of the eight
// EXIF orientations, opened as the first image of a window in lister.exe,
// shows its four coloured quarters where the upright picture has them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// <windows.h> maps LoadImage to LoadImageW; TImageIO's member is meant.
#undef LoadImage

#include "imageio/imageio.h"
#include "imageio/orientation.h"
#include "lister_run.h"
#include "test_host.h"

namespace lumora::test {
namespace {

// The upright picture: 240 x 160, red top left, green top right, blue
// bottom left, yellow bottom right.
constexpr int kWidth = 240, kHeight = 160;
const TLmRGBTriple kQuarters[4] = {TLmRGBTriple::FromRGB(230, 20, 20), TLmRGBTriple::FromRGB(20, 200, 20),
                                   TLmRGBTriple::FromRGB(20, 20, 230), TLmRGBTriple::FromRGB(230, 220, 20)};

void Upright(TLmBitmap& b) {
  ASSERT_TRUE(b.Allocate(kWidth, kHeight, pf24RGB));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const TLmRGBTriple c = kQuarters[(y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1)];
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
}

bool Near(const uint8_t* bgr, TLmRGBTriple c) {
  return std::abs(bgr[0] - c.b) < 40 && std::abs(bgr[1] - c.g) < 40 && std::abs(bgr[2] - c.r) < 40;
}

TEST(ViewerOrientation, FirstImageOfTheWindowStandsUprightForEveryOrientation) {
  const std::wstring folder = MakeTempFolder();
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    // Stored as a camera of that orientation would store it.
    TImageIO io;
    Upright(io.Bitmap());
    UndoOrientation(io.Bitmap(), orientation);
    io.Params.ExifPresent = true;
    io.Params.TiffOrientation = orientation;
    io.Params.JpegQuality = 95;
    const std::wstring photo = folder + L"\\photo" + std::to_wstring(orientation) + L".jpg";
    io.SaveImage(std::filesystem::path(photo));
    ASSERT_FALSE(io.Aborting);

    const std::wstring shot = folder + L"\\shot" + std::to_wstring(orientation) + L".bmp";
    TListerRun run = RunLister(WindowsPath(LUMORA_LISTER_PATH), L"--quit --screenshot \"" + shot + L"\" \"" + photo + L"\"");
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.values["loaded"], "yes");
    EXPECT_EQ(run.values["panel1"].rfind("240 x 160", 0), 0u) << run.values["panel1"];

    TImageIO screen;
    screen.LoadImage(std::filesystem::path(shot));
    ASSERT_FALSE(screen.Aborting);
    TLmBitmap& picture = screen.Bitmap();
    // Where each quarter's colour lies on the screen: its centre.
    double sx[4] = {}, sy[4] = {};
    int count[4] = {};
    for (int y = 0; y < picture.Height(); ++y) {
      const uint8_t* row = picture.ScanLine(y);
      for (int x = 0; x < picture.Width(); ++x)
        for (int q = 0; q < 4; ++q)
          if (Near(row + 3 * x, kQuarters[q])) sx[q] += x, sy[q] += y, ++count[q];
    }
    for (int q = 0; q < 4; ++q) {
      ASSERT_GT(count[q], kWidth * kHeight / 8) << "quarter " << q << " not on the screen";
      sx[q] /= count[q], sy[q] /= count[q];
    }
    EXPECT_LT(sx[0], sx[1]);  // red left of green
    EXPECT_LT(sx[2], sx[3]);  // blue left of yellow
    EXPECT_LT(sy[0], sy[2]);  // red above blue
    EXPECT_LT(sy[1], sy[3]);  // green above yellow
    // The picture is wider than high, as it stands.
    EXPECT_GT(sx[1] - sx[0], sy[2] - sy[0]);
    DeleteFileW(photo.c_str());
    DeleteFileW(shot.c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace
}  // namespace lumora::test
