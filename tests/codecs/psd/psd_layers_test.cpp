// The layer list: flattening layers onto a canvas.
#include <gtest/gtest.h>

#include "imageio/layers.h"

namespace lumora {
namespace {

TLmLayer& SolidLayer(TLmLayerList& list, int width, int height, TLmColor colour, int x, int y) {
  TLmLayer& layer = list.Add();
  EXPECT_TRUE(layer.Bitmap.Allocate(width, height, pf24RGB));
  layer.Bitmap.Fill(colour);
  layer.PosX = x;
  layer.PosY = y;
  return layer;
}

TLmColor ColourAt(const TLmBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + 3 * x;
  return TLmRGBTriple::FromRGB(p[2], p[1], p[0]).ToColor();
}

TEST(LayerList, FlattenStacksVisibleLayersThroughOpacityAlphaAndMask) {
  TLmLayerList list;
  SolidLayer(list, 4, 2, 0xFF0000, 0, 0);                         // red, opaque, top two rows
  TLmLayer& half = SolidLayer(list, 2, 3, 0x0000FF, -1, 0);       // blue at half opacity, one column off the canvas
  half.Opacity = 128;
  TLmLayer& hidden = SolidLayer(list, 4, 3, 0x00FF00, 0, 0);      // green, hidden
  hidden.Visible = false;
  TLmLayer& alpha = SolidLayer(list, 1, 1, 0xFFFFFF, 3, 2);       // white with alpha 0: leaves nothing
  alpha.Bitmap.AlphaChannel().Fill(0);
  TLmLayer& masked = SolidLayer(list, 2, 1, 0x00FF00, 2, 0);      // green, its mask hides the left pixel
  TLmLayer& mask = list.Add();
  mask.IsMask = true;
  ASSERT_TRUE(mask.Bitmap.Allocate(1, 1, pf8g));
  mask.Bitmap.Fill(0);
  mask.PosX = 2;
  mask.MaskDefault = 255;
  (void)masked;

  TLmBitmap canvas;
  ASSERT_TRUE(list.Flatten(canvas, 4, 3));
  ASSERT_EQ(canvas.PixelFormat(), pf24RGB);
  // Red under half blue.
  EXPECT_EQ(canvas.Alpha(0, 0), 255);
  const TLmColor mixed = ColourAt(canvas, 0, 0);
  EXPECT_NEAR(static_cast<int>(mixed >> 16), 127, 1);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 1);
  // Half blue over nothing: blue, half covered.
  EXPECT_EQ(canvas.Alpha(0, 2), 128);
  EXPECT_EQ(ColourAt(canvas, 0, 2), 0x0000FFu);
  // Masked pixel stays red; the one beside it turns green.
  EXPECT_EQ(ColourAt(canvas, 2, 0), 0xFF0000u);
  EXPECT_EQ(ColourAt(canvas, 3, 0), 0x00FF00u);
  // Nothing reaches these: transparent and white.
  EXPECT_EQ(canvas.Alpha(3, 2), 0);
  EXPECT_EQ(canvas.Alpha(2, 2), 0);
  EXPECT_EQ(ColourAt(canvas, 2, 2), 0xFFFFFFu);
}

TEST(LayerList, AppendMovesAndDeleteRemoves) {
  TLmLayerList a, b;
  SolidLayer(a, 1, 1, 0, 0, 0).Name = "a";
  SolidLayer(b, 1, 1, 0, 0, 0).Name = "b1";
  SolidLayer(b, 1, 1, 0, 0, 0).Name = "b2";
  a.Append(b);
  EXPECT_TRUE(b.IsEmpty());
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a[2].Name, "b2");
  a.Delete(0);
  a.Delete(7);
  ASSERT_EQ(a.Count(), 2);
  EXPECT_EQ(a[0].Name, "b1");
}

}  // namespace
}  // namespace lumora
