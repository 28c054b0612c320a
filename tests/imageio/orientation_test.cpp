// Quarter turns and mirrors of whole bitmaps: every orientation value on
// every pixel size, the alpha channel with them, and the inverse.
#include <gtest/gtest.h>

#include <vector>

#include "imageio/bitmap.h"
#include "imageio/orientation.h"

namespace lumora {
namespace {

// Where stored pixel (x, y) of a 3 x 2 picture ends up when turned upright,
// as EXIF readers (and convert -auto-orient) place it.
struct TPlace {
  int X, Y;
};
TPlace Upright(int orientation, int x, int y) {
  const int w = 3, h = 2;
  switch (orientation) {
    case 2: return {w - 1 - x, y};
    case 3: return {w - 1 - x, h - 1 - y};
    case 4: return {x, h - 1 - y};
    case 5: return {y, x};
    case 6: return {h - 1 - y, x};
    case 7: return {h - 1 - y, w - 1 - x};
    case 8: return {y, w - 1 - x};
    default: return {x, y};
  }
}

// A distinct value per pixel (bit set for odd values in pf1g).
uint32_t ValueAt(int x, int y) { return static_cast<uint32_t>(y * 3 + x + 1); }

void Fill(TLmBitmap& b) {
  const int bytes = b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t v = ValueAt(x, y);
      if (b.BitCount() == 1) {
        if (v & 1) row[x >> 3] |= 0x80 >> (x & 7);
        else row[x >> 3] &= ~(0x80 >> (x & 7));
      } else {
        for (int k = 0; k < bytes; ++k) row[x * bytes + k] = static_cast<uint8_t>(v + 16 * k);
      }
    }
  }
}

uint32_t Read(const TLmBitmap& b, int x, int y) {
  const uint8_t* row = b.ScanLine(y);
  if (b.BitCount() == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  return row[x * (b.BitCount() / 8)];
}

TEST(OrientationTest, EveryOrientationPutsEveryPixelWhereExifSays) {
  for (TLmPixelFormat format : {pf1g, pf8g, pf16g, pf24RGB, pfCMYK, pfRGB48}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      SCOPED_TRACE(::testing::Message() << PixelFormatName(format) << " orientation " << orientation);
      TLmBitmap b;
      ASSERT_TRUE(b.Allocate(3, 2, format));
      Fill(b);
      if (format == pf24RGB) {
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < 3; ++x) b.SetAlpha(x, y, static_cast<uint8_t>(100 + ValueAt(x, y)));
      }
      ApplyOrientation(b, orientation);
      const bool swapped = OrientationSwapsSides(orientation);
      ASSERT_EQ(b.Width(), swapped ? 2 : 3);
      ASSERT_EQ(b.Height(), swapped ? 3 : 2);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
          const TPlace p = Upright(orientation, x, y);
          const uint32_t want = format == pf1g ? ValueAt(x, y) & 1 : ValueAt(x, y);
          EXPECT_EQ(Read(b, p.X, p.Y), want) << x << "," << y;
          if (format == pf24RGB) {
            EXPECT_EQ(b.Alpha(p.X, p.Y), 100 + ValueAt(x, y));
          }
        }
      // Undoing gives the stored layout back.
      UndoOrientation(b, orientation);
      ASSERT_EQ(b.Width(), 3);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(Read(b, x, y), format == pf1g ? ValueAt(x, y) & 1 : ValueAt(x, y));
    }
  }
}

TEST(OrientationTest, QuarterTurnsAndOtherValuesAreWhatTheySay) {
  TLmBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, pf8g));
  Fill(b);
  RotateBitmap90(b, true);  // clockwise: the bottom-left corner goes to the top-left
  EXPECT_EQ(Read(b, 0, 0), ValueAt(0, 1));
  RotateBitmap90(b, false);
  EXPECT_EQ(Read(b, 0, 0), ValueAt(0, 0));
  for (int value : {0, 1, 9, -1}) {
    ApplyOrientation(b, value);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(Read(b, 2, 1), ValueAt(2, 1));
  }
}

}  // namespace
}  // namespace lumora
