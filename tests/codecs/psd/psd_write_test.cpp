// The PSD writer, read back by our reader: every pixel format it takes,
// alpha, the resources and layers from a view.
#include <gtest/gtest.h>


#include "codecs/psd/psd_format.h"
#include "imageio/imageio.h"
#include "imageio/layers.h"
#include "imageio/stream.h"
#include "psd_builder.h"

namespace lumora {
namespace {

// A value per byte of the row that repeats over runs of 6 pixels, so that
// the writer makes both repeat and literal packets.
uint8_t PatternByte(int x, int y, int byte) { return static_cast<uint8_t>((x / 6) * 31 + y * 17 + byte * 7); }

// Allocates the bitmap and fills only the bytes that hold pixels, leaving row padding as the
// allocation left it. A failed ASSERT here returns from this helper only, so callers go on. For
// pf8p a 256-entry palette is set as well.
void FillPattern(TLmBitmap& bmp, TLmPixelFormat format, int width, int height) {
  ASSERT_TRUE(bmp.Allocate(width, height, format));
  // Bytes per pixel, rounded up: pf1g gives 1, pf24RGB 3, pfRGB48 6.
  const int bytes = (PixelFormatBits(format) + 7) / 8;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    // A pf1g row packs eight pixels a byte, so 37 pixels take 5 bytes. Other formats take width
    // times bytes, e.g. 37 × 3 = 111 for pf24RGB.
    const size_t used = format == pf1g ? (static_cast<size_t>(width) + 7) / 8 : static_cast<size_t>(width) * bytes;
    // i / bytes is the pixel and i % bytes the byte within it. For pf1g each byte counts as one
    // "pixel", so its runs are 6 bytes, which is 48 pixels.
    for (size_t i = 0; i < used; ++i) row[i] = PatternByte(static_cast<int>(i) / bytes, y, static_cast<int>(i % bytes));
  }
  if (format == pf8p) {
    std::vector<TLmRGBTriple> palette(256);
    // Every entry differs from its neighbours, so a palette read back shifted or reversed fails
    // the check below.
    for (int i = 0; i < 256; ++i) palette[i] = TLmRGBTriple::FromRGB(static_cast<uint8_t>(i), 7, static_cast<uint8_t>(255 - i));
    bmp.SetPalette(palette.data(), 256);
  }
}

// Writes into memory and returns the bytes. A failure is left in io.Aborting for the caller to
// check.
std::vector<uint8_t> Save(TImageIO& io) {
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftPSD);
  return out.Data();
}

// With NativePixelFormat set, the tests expect the file's own format back, e.g. pf16g as pf16g
// rather than converted.
void LoadNative(TImageIO& io, const std::vector<uint8_t>& bytes) {
  io.Params.NativePixelFormat = true;
  TLmByteViewStream stream(bytes);
  io.LoadImageFromStream(stream);
}

TEST(PsdWrite, EveryWritablePixelFormatComesBackAsItWas) {
  struct TCase {
    TLmPixelFormat Format, ReadBack;
    int Bits, Samples;
  };
  // Each case gives the format written, the format read back, and the BitsPerSample and
  // SamplesPerPixel the reader reports. pf32RGB comes back as pf24RGB with 3 samples, so its
  // fourth byte is not stored.
  const TCase cases[] = {{pf1g, pf1g, 1, 1},         {pf8p, pf8p, 8, 1},         {pf8g, pf8g, 8, 1},
                         {pf16g, pf16g, 16, 1},      {pf24RGB, pf24RGB, 8, 3},   {pf32RGB, pf24RGB, 8, 3},
                         {pfRGB48, pfRGB48, 16, 3},  {pfCMYK, pfCMYK, 8, 4},     {pfCIELab, pfCIELab, 8, 3}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(PixelFormatName(c.Format));
    TImageIO io;
    // 37 is odd: a bilevel row ends 5 bits into its last byte, and the 6-pixel runs end with one
    // short run of 1.
    FillPattern(io.Bitmap(), c.Format, 37, 5);
    const std::vector<uint8_t> file = Save(io);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    TImageIO back;
    LoadNative(back, file);
    ASSERT_FALSE(back.Aborting) << back.LastFailure().Describe();
    EXPECT_EQ(back.Params.FileType, ftPSD);
    EXPECT_EQ(back.Params.BitsPerSample, c.Bits);
    EXPECT_EQ(back.Params.SamplesPerPixel, c.Samples);
    TLmBitmap& got = back.Bitmap();
    ASSERT_EQ(got.PixelFormat(), c.ReadBack);
    ASSERT_EQ(got.Width(), 37);
    ASSERT_EQ(got.Height(), 5);
    EXPECT_FALSE(got.HasAlphaChannel());
    for (int y = 0; y < 5; ++y) {
      const uint8_t* a = io.Bitmap().ScanLine(y);
      const uint8_t* b = got.ScanLine(y);
      if (c.Format == pf1g) {
        // Compares bit by bit, most significant bit first, over the 37 pixels only. The 3 padding
        // bits of byte 4 are ignored.
        for (int x = 0; x < 37; ++x) ASSERT_EQ((a[x / 8] >> (7 - x % 8)) & 1, (b[x / 8] >> (7 - x % 8)) & 1) << x;
      } else if (c.Format == pf32RGB) {
        // The source has a stride of 4 bytes a pixel and the result a stride of 3. Only the first
        // three bytes of each source pixel are compared.
        for (int x = 0; x < 37; ++x)
          for (int k = 0; k < 3; ++k) ASSERT_EQ(a[4 * x + k], b[3 * x + k]) << x;
      } else {
        // The pixels only: the padding at the end of a row is not the picture's.
        const size_t used = static_cast<size_t>(37) * PixelFormatBits(c.Format) / 8;
        // For example, pf16g compares 37 × 16 / 8 = 74 bytes a row, and pfCMYK 148.
        ASSERT_EQ(std::vector<uint8_t>(a, a + used), std::vector<uint8_t>(b, b + used)) << y;
      }
    }
    if (c.Format == pf8p) {
      // Entry 40 is a sample of the palette round trip.
      EXPECT_EQ(got.GetPaletteColor(40), io.Bitmap().GetPaletteColor(40));
    }
  }
}

TEST(PsdWrite, AlphaIsAnExtraChannelAt8And16Bits) {
  for (TLmPixelFormat format : {pf8g, pf24RGB, pfRGB48, pfCMYK}) {
    SCOPED_TRACE(PixelFormatName(format));
    TImageIO io;
    FillPattern(io.Bitmap(), format, 9, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) io.Bitmap().SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
    const std::vector<uint8_t> file = Save(io);
    ASSERT_FALSE(io.Aborting);
    TImageIO back;
    LoadNative(back, file);
    ASSERT_FALSE(back.Aborting);
    ASSERT_TRUE(back.Bitmap().HasAlphaChannel());
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(back.Bitmap().Alpha(x, y), x * 30 + y);
  }
}

// An indexed picture with transparent pixels. It must come back with an alpha channel, and the
// opaque pixels must keep their indices.
TEST(PsdWrite, IndexedTransparencyTakesAnUnusedEntryAndLosesNoColour) {
  TImageIO io;
  TLmBitmap& bmp = io.Bitmap();
  ASSERT_TRUE(bmp.Allocate(16, 16, pf8p));
  // All entries hold the same colour, so only the index itself can show whether the opaque pixels
  // kept their entries. Indices 10 to 255 are unused by the pixels below.
  std::vector<TLmRGBTriple> palette(256, TLmRGBTriple::FromRGB(1, 2, 3));
  bmp.SetPalette(palette.data(), 256);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) bmp.ScanLine(y)[x] = static_cast<uint8_t>(x % 10);
  bmp.SetAlpha(3, 4, 0);
  bmp.SetAlpha(5, 6, 0);
  TImageIO back;
  LoadNative(back, Save(io));
  ASSERT_FALSE(back.Aborting);
  ASSERT_TRUE(back.Bitmap().HasAlphaChannel());
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool transparent = (x == 3 && y == 4) || (x == 5 && y == 6);
      EXPECT_EQ(back.Bitmap().Alpha(x, y), transparent ? 0 : 255) << x << "," << y;
      if (!transparent) {
        EXPECT_EQ(back.Bitmap().ScanLine(y)[x], x % 10);
      }
    }

  // Every entry in use by opaque pixels: no entry can mean transparent,
  // and every pixel keeps its colour.
  TImageIO full;
  TLmBitmap& all = full.Bitmap();
  // 17 rows of 16: rows 0 to 15 use all 256 indices once, and row 16 repeats indices 0 to 15.
  ASSERT_TRUE(all.Allocate(16, 17, pf8p));
  all.SetPalette(palette.data(), 256);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 16; ++x) all.ScanLine(y)[x] = static_cast<uint8_t>(y * 16 + x);
  // The pixel made transparent has index 0, which other pixels use opaquely. It comes back opaque,
  // and no alpha channel is read.
  all.SetAlpha(0, 16, 0);
  // back is reused, so this load replaces the first picture.
  LoadNative(back, Save(full));
  ASSERT_FALSE(back.Aborting);
  EXPECT_FALSE(back.Bitmap().HasAlphaChannel());
  // Index 15 × 16 + 15 = 255, the last entry, is kept.
  EXPECT_EQ(back.Bitmap().ScanLine(15)[15], 255);
  // The one pixel asked to be transparent keeps index 0.
  EXPECT_EQ(back.Bitmap().ScanLine(16)[0], 0);
}

TEST(PsdWrite, FormatsAPhotoshopFileCannotHoldAreRefused) {
  TImageIO io;
  // The writer refuses pf32f before writing anything. The stream must stay empty and the failure
  // must be Unsupported.
  ASSERT_TRUE(io.Bitmap().Allocate(4, 4, pf32f));
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftPSD);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::Unsupported);
  EXPECT_EQ(out.Data().size(), 0u);
}

TEST(PsdWrite, ResourcesComeBack) {
  TImageIO io;
  FillPattern(io.Bitmap(), pf24RGB, 8, 8);
  // Different horizontal and vertical resolutions, so swapped axes would show.
  io.Params.SetDpi(150, 75);
  // Two records with datasets 5 and 25. Their order and data are checked after the round trip.
  io.Params.IptcInfo.Records = {{2, 5, {'T', 'i', 't', 'l', 'e'}}, {2, 25, {'k', 'w'}}};
  io.Params.XmpPacket = "<x:xmpmeta/>";
  // Arbitrary profile bytes, compared as given after reading.
  io.Params.InputIccProfile = {0, 0, 1, 0, 'a', 'c', 's', 'p'};
  // 12 × 9, unlike the 8 × 8 picture, so a thumbnail taken from the main image would fail the size
  // checks.
  auto thumbnail = std::make_shared<TLmBitmap>();
  FillPattern(*thumbnail, pf24RGB, 12, 9);
  io.Params.PsdThumbnail = thumbnail;
  const std::vector<uint8_t> file = Save(io);
  ASSERT_FALSE(io.Aborting);

  TImageIO back;
  LoadNative(back, file);
  ASSERT_FALSE(back.Aborting);
  EXPECT_EQ(back.Params.DpiX, 150);
  EXPECT_EQ(back.Params.DpiY, 75);
  ASSERT_EQ(back.Params.IptcInfo.Records.size(), 2u);
  EXPECT_EQ(back.Params.IptcInfo.Records[0].Data, (std::vector<uint8_t>{'T', 'i', 't', 'l', 'e'}));
  EXPECT_EQ(back.Params.IptcInfo.Records[1].Dataset, 25);
  EXPECT_EQ(back.Params.XmpPacket, "<x:xmpmeta/>");
  EXPECT_EQ(back.Params.InputIccProfile, io.Params.InputIccProfile);
  ASSERT_TRUE(back.Params.PsdThumbnail);
  EXPECT_EQ(back.Params.PsdThumbnail->Width(), 12);
  EXPECT_EQ(back.Params.PsdThumbnail->Height(), 9);
}

// A view with two layers (the first masked) over a 7 x 5 picture.
void MakeLayers(test::TLayeredView& view, TLmPixelFormat format) {
  // The canvas is 7 × 5 in the given format. The layers are pf24RGB whatever the canvas format.
  ASSERT_TRUE(view.Bitmap.Allocate(7, 5, format));
  TLmLayer& first = view.Layers.Add();
  FillPattern(first.Bitmap, pf24RGB, 4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) first.Bitmap.SetAlpha(x, y, static_cast<uint8_t>(60 * x + y));
  first.PosX = 2;
  first.PosY = 1;
  first.Opacity = 200;
  first.Name = "first";
  TLmLayer& mask = view.Layers.Add();
  mask.IsMask = true;
  ASSERT_TRUE(mask.Bitmap.Allocate(2, 2, pf8g));
  mask.Bitmap.Fill(90);
  mask.PosX = 3;
  mask.PosY = 2;
  mask.MaskDefault = 255;
  TLmLayer& second = view.Layers.Add();
  FillPattern(second.Bitmap, pf24RGB, 3, 3);
  // Position (-1, 3) puts the 3 × 3 layer partly off the canvas, left and bottom. A negative
  // offset must still come back.
  second.PosX = -1;
  second.PosY = 3;
  second.Visible = false;
  // A 300-character name, which the check below expects back cut to 255.
  second.Name = std::string(300, 'n');
}

TEST(PsdWrite, ViewLayersAndTheirFlattenedPictureAreWritten) {
  for (TLmPixelFormat format : {pf24RGB, pfRGB48}) {
    SCOPED_TRACE(PixelFormatName(format));
    test::TLayeredView view;
    MakeLayers(view, format);
    TImageIO io;
    // The attached view supplies the layers the writer stores beside the merged picture.
    io.SetAttachedView(&view);
    const std::vector<uint8_t> file = Save(io);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    io.SetAttachedView(nullptr);

    // The layers come back as they were.
    test::TLayeredView other;
    TImageIO back;
    back.SetAttachedView(&other);
    // Asks the reader to fill the attached view with the file's layers.
    back.Params.PsdLoadLayers = true;
    LoadNative(back, file);
    ASSERT_FALSE(back.Aborting) << back.LastFailure().Describe();
    ASSERT_EQ(other.Layers.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      const TLmLayer& a = view.Layers[i];
      const TLmLayer& b = other.Layers[i];
      EXPECT_EQ(b.PosX, a.PosX) << i;
      EXPECT_EQ(b.PosY, a.PosY) << i;
      EXPECT_EQ(b.Visible, a.Visible) << i;
      EXPECT_EQ(b.IsMask, a.IsMask) << i;
      ASSERT_EQ(b.Bitmap.Width(), a.Bitmap.Width()) << i;
      ASSERT_EQ(b.Bitmap.Height(), a.Bitmap.Height()) << i;
    }
    EXPECT_EQ(other.Layers[0].Name, "first");
    EXPECT_EQ(other.Layers[0].Opacity, 200);
    EXPECT_EQ(other.Layers[1].MaskDefault, 255);
    // The mask's fill of 90 comes back.
    EXPECT_EQ(other.Layers[1].Bitmap.ScanLine(1)[1], 90);
    EXPECT_EQ(other.Layers[2].Name, std::string(255, 'n'));
    // The second layer was never given alpha and comes back without it.
    EXPECT_FALSE(other.Layers[2].Bitmap.HasAlphaChannel());
    TLmBitmap firstBack;
    // A copy brought to pf24RGB, the format the layer was filled in. Its bytes then compare at
    // stride 3 for both canvas formats.
    firstBack.Assign(other.Layers[0].Bitmap);
    firstBack.SetPixelFormat(pf24RGB);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(firstBack.Alpha(x, y), 60 * x + y);
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(firstBack.ScanLine(y)[3 * x + k], view.Layers[0].Bitmap.ScanLine(y)[3 * x + k]);
      }

    // The merged image is the flattened layers, with their coverage as alpha.
    TLmBitmap flattened;
    // The reference: the view's layers composited onto a 7 × 5 bitmap.
    ASSERT_TRUE(view.Layers.Flatten(flattened, 7, 5));
    TImageIO merged;
    TLmByteViewStream stream(file);
    // A plain load, without PsdLoadLayers or NativePixelFormat, yields the merged picture. It is
    // pf24RGB for both canvas formats.
    merged.LoadImageFromStream(stream);
    ASSERT_FALSE(merged.Aborting);
    ASSERT_EQ(merged.Bitmap().PixelFormat(), pf24RGB);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(merged.Bitmap().Alpha(x, y), flattened.Alpha(x, y)) << x << "," << y;
        // Colour is compared only where some layer covers the pixel.
        if (flattened.Alpha(x, y) > 0) {
          for (int k = 0; k < 3; ++k) EXPECT_EQ(merged.Bitmap().ScanLine(y)[3 * x + k], flattened.ScanLine(y)[3 * x + k]);
        }
      }
  }
}

TEST(PsdWrite, IndexedPicturesAreWrittenWithoutLayers) {
  test::TLayeredView view;
  MakeLayers(view, pf8p);
  // Every canvas pixel gets index 3.
  view.Bitmap.Fill(3);
  TImageIO io;
  io.SetAttachedView(&view);
  const std::vector<uint8_t> file = Save(io);
  ASSERT_FALSE(io.Aborting);
  io.SetAttachedView(nullptr);
  test::TLayeredView other;
  TImageIO back;
  back.SetAttachedView(&other);
  back.Params.PsdLoadLayers = true;
  LoadNative(back, file);
  ASSERT_FALSE(back.Aborting);
  // The file holds no layers, so the reader hands back the merged pf8p picture as the view's one
  // layer.
  ASSERT_EQ(other.Layers.Count(), 1);  // the merged image as the one layer
  EXPECT_EQ(other.Layers[0].Bitmap.PixelFormat(), pf8p);
  back.SetAttachedView(nullptr);
}

}  // namespace
}  // namespace lumora
