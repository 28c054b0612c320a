// The viewer's image operations: colour adjustments, area copies, previews,
// and where a printed image goes on the page.
#include "imageio/imageproc.h"

#include <gtest/gtest.h>

#include "imageio/print_layout.h"

namespace lumora {
namespace {

struct TPixelCase {
  const char* name;
  TColorAdjustments adjust;
  uint8_t in[3];   // blue, green, red
  uint8_t out[3];
};

TEST(ColorAdjustments, EachControlMovesPixelsAsItsScaleSays) {
  auto with = [](auto set) {
    TColorAdjustments a;
    set(a);
    return a;
  };
  const TPixelCase cases[] = {
      {"identity", {}, {10, 128, 250}, {10, 128, 250}},
      {"brightness +100 saturates", with([](auto& a) { a.Brightness = 100; }), {10, 128, 0}, {255, 255, 255}},
      {"brightness -50", with([](auto& a) { a.Brightness = -50; }), {200, 128, 100}, {73, 1, 0}},
      {"contrast -100 is flat gray", with([](auto& a) { a.Contrast = -100; }), {0, 77, 255}, {128, 128, 128}},
      {"contrast +50 doubles the distance", with([](auto& a) { a.Contrast = 50; }), {100, 160, 128}, {73, 193, 129}},
      {"contrast +100 thresholds", with([](auto& a) { a.Contrast = 100; }), {120, 135, 140}, {0, 255, 255}},
      {"gamma 2 lifts the middle", with([](auto& a) { a.Gamma = 2; }), {64, 0, 255}, {128, 0, 255}},
      {"hue +120 turns red green", with([](auto& a) { a.Hue = 120; }), {0, 0, 255}, {0, 255, 0}},
      {"hue -120 turns red blue", with([](auto& a) { a.Hue = -120; }), {0, 0, 255}, {255, 0, 0}},
      {"saturation -100 is gray", with([](auto& a) { a.Saturation = -100; }), {0, 0, 255}, {128, 128, 128}},
      {"lightness +100 is white", with([](auto& a) { a.Lightness = 100; }), {10, 20, 30}, {255, 255, 255}},
      {"lightness -100 is black", with([](auto& a) { a.Lightness = -100; }), {10, 20, 30}, {0, 0, 0}},
      {"lightness +50 halves the way to white", with([](auto& a) { a.Lightness = 50; }), {0, 0, 0}, {128, 128, 128}},
  };
  for (const TPixelCase& c : cases) {
    uint8_t pixel[3] = {c.in[0], c.in[1], c.in[2]};
    AdjustPixel(c.adjust, pixel);
    EXPECT_EQ(pixel[0], c.out[0]) << c.name;
    EXPECT_EQ(pixel[1], c.out[1]) << c.name;
    EXPECT_EQ(pixel[2], c.out[2]) << c.name;
  }
}

TEST(ColorAdjustments, FormatsKeepTheirNatureAndTheAlphaChannel) {
  TColorAdjustments brighter;
  brighter.Brightness = 20;  // +51

  // A palette image changes its palette, not its indexes.
  TLmBitmap palette;
  ASSERT_TRUE(palette.Allocate(4, 2, pf8p));
  palette.SetPaletteColor(0, TLmRGBTriple::FromRGB(10, 20, 30));
  palette.ScanLine(0)[0] = 0;
  palette.ScanLine(1)[3] = 0;
  ApplyColorAdjustments(palette, brighter);
  EXPECT_EQ(palette.PixelFormat(), pf8p);
  EXPECT_EQ(palette.GetPaletteColor(0), TLmRGBTriple::FromRGB(61, 71, 81));
  EXPECT_EQ(palette.ScanLine(1)[3], 0);

  // Gray stays gray, even when hue and saturation move.
  TLmBitmap gray;
  ASSERT_TRUE(gray.Allocate(3, 1, pf8g));
  gray.ScanLine(0)[0] = 100;
  TColorAdjustments mixed = brighter;
  mixed.Hue = 90;
  mixed.Saturation = 80;
  ApplyColorAdjustments(gray, mixed);
  EXPECT_EQ(gray.PixelFormat(), pf8g);
  EXPECT_EQ(gray.ScanLine(0)[0], 151);

  // Formats without room for colour become pf24RGB; alpha stays as it was.
  TLmBitmap bilevel;
  ASSERT_TRUE(bilevel.Allocate(9, 2, pf1g));
  bilevel.Fill(0);
  bilevel.SetAlpha(8, 1, 40);
  ApplyColorAdjustments(bilevel, brighter);
  ASSERT_EQ(bilevel.PixelFormat(), pf24RGB);
  EXPECT_EQ(bilevel.ScanLine(1)[8 * 3], 51);
  EXPECT_EQ(bilevel.Alpha(8, 1), 40);

  // No change asked, nothing converted.
  TLmBitmap untouched;
  ASSERT_TRUE(untouched.Allocate(2, 2, pf16g));
  ApplyColorAdjustments(untouched, TColorAdjustments{});
  EXPECT_EQ(untouched.PixelFormat(), pf16g);
}

// 8 x 6, pixel (x, y) = blue x, green y, red 200; alpha 10 * x.
void MakeSource(TLmBitmap& source) {
  ASSERT_TRUE(source.Allocate(8, 6, pf24RGB));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      uint8_t* p = source.ScanLine(y) + x * 3;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = 200;
      source.SetAlpha(x, y, static_cast<uint8_t>(10 * x));
    }
  }
}

TEST(CopyAreaToBGR, CopiesTheClippedAreaWithItsAlpha) {
  TLmBitmap source;
  MakeSource(source);
  TLmBitmap area;
  ASSERT_TRUE(CopyAreaToBGR(source, 5, -2, 10, 4, area));  // clipped to x 5..7, y 0..1
  ASSERT_EQ(area.Width(), 3);
  ASSERT_EQ(area.Height(), 2);
  EXPECT_EQ(area.PixelFormat(), pf24RGB);
  EXPECT_EQ(area.ScanLine(1)[2 * 3 + 0], 7);
  EXPECT_EQ(area.ScanLine(1)[2 * 3 + 1], 1);
  EXPECT_EQ(area.Alpha(2, 1), 70);
  EXPECT_FALSE(CopyAreaToBGR(source, 8, 0, 5, 5, area));
  EXPECT_TRUE(area.IsEmpty());
}

TEST(ShrinkToBGR, ReducesToFitPickingPixelCentresAndNeverEnlarges) {
  TLmBitmap source;
  MakeSource(source);
  TLmBitmap small;
  ASSERT_TRUE(ShrinkToBGR(source, 4, 100, small));
  ASSERT_EQ(small.Width(), 4);
  ASSERT_EQ(small.Height(), 3);
  // Column 1 of 4 samples source column 3 (centre 1.5 * 2), row 2 of 3 source row 5.
  EXPECT_EQ(small.ScanLine(2)[1 * 3 + 0], 3);
  EXPECT_EQ(small.ScanLine(2)[1 * 3 + 1], 5);
  EXPECT_EQ(small.Alpha(1, 2), 30);
  ASSERT_TRUE(ShrinkToBGR(source, 1000, 1000, small));
  EXPECT_EQ(small.Width(), 8);
  EXPECT_EQ(small.Height(), 6);
  TLmBitmap empty;
  EXPECT_FALSE(ShrinkToBGR(empty, 10, 10, small));
}

// A4 at 600 dpi: 4961 x 7016 device pixels; 10 mm margins are 236 pixels.
constexpr TPrintPage kA4{4961, 7016, 600, 600};

TEST(PrintLayout, FitFillsTheMarginsKeepingTheAspect) {
  TPrintOptions options;
  const TPrintLayout layout = ComputePrintLayout(3000, 2000, 300, 300, kA4, options);
  EXPECT_EQ(layout.Area, (TPrintRect{236, 236, 4725, 6780}));
  EXPECT_EQ(layout.Image.Width(), 4489);
  EXPECT_EQ(layout.Image.Height(), 2993);
  EXPECT_EQ(layout.Image.Left, 236);
  EXPECT_EQ(layout.Image.Top, 236 + (6544 - 2993 + 1) / 2);

  options.Centre = false;
  const TPrintLayout corner = ComputePrintLayout(3000, 2000, 300, 300, kA4, options);
  EXPECT_EQ(corner.Image.Left, 236);
  EXPECT_EQ(corner.Image.Top, 236);

  // 100 x 200 pixels at 100 x 200 dpi are an inch square.
  const TPrintLayout stretched = ComputePrintLayout(100, 200, 100, 200, kA4, options);
  EXPECT_EQ(stretched.Image.Width(), stretched.Image.Height());
}

TEST(PrintLayout, ActualSizeFollowsTheImageResolution) {
  TPrintOptions options;
  options.Size = TPrintSize::ActualSize;
  // 600 x 300 pixels at 300 dpi: 2 x 1 inches, 1200 x 600 device pixels.
  const TPrintLayout layout = ComputePrintLayout(600, 300, 300, 300, kA4, options);
  EXPECT_EQ(layout.Image.Width(), 1200);
  EXPECT_EQ(layout.Image.Height(), 600);
  EXPECT_EQ(layout.Image.Left, 236 + (4489 - 1200 + 1) / 2);
  // No resolution in the file: the default 300 dpi.
  EXPECT_EQ(ComputePrintLayout(600, 300, 0, 0, kA4, options).Image.Width(), 1200);
  // Larger than the paper: centred on the area, reaching past it.
  const TPrintLayout big = ComputePrintLayout(6000, 300, 300, 300, kA4, options);
  EXPECT_LT(big.Image.Left, big.Area.Left);
  EXPECT_GT(big.Image.Right, big.Area.Right);
}

TEST(PrintLayout, MarginsThatLeaveNothingGiveAnEmptyPlace) {
  TPrintOptions options;
  options.MarginLeftMm = 150;
  options.MarginRightMm = 150;
  const TPrintLayout layout = ComputePrintLayout(100, 100, 300, 300, kA4, options);
  EXPECT_TRUE(layout.Area.IsEmpty());
  EXPECT_TRUE(layout.Image.IsEmpty());
  EXPECT_TRUE(ComputePrintLayout(0, 100, 300, 300, kA4, TPrintOptions{}).Image.IsEmpty());
}

}  // namespace
}  // namespace lumora
