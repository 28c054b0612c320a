// The PSD reader on files built byte by byte: every colour mode and depth,
// raw and PackBits, alpha, the image resources, the layers and bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <random>

#include "codecs/jpeg/jpeg.h"
#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/layers.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"
#include "psd_builder.h"

namespace lumora {
namespace {

using test::TPsdBuilder;
using test::TestPlane;

// Wraps the bytes in a view stream and forces the PSD reader, so a test never depends on type
// detection. Results are read back from io afterwards: Aborting, LastFailure, Bitmap and Params.
void Load(TImageIO& io, const std::vector<uint8_t>& bytes) {
  TLmByteViewStream stream(bytes);
  io.LoadImageFromStreamAs(stream, ftPSD);
}

// A builder of `channels` test planes in a mode and depth.
TPsdBuilder Picture(uint16_t mode, uint16_t depth, uint16_t channels, uint32_t width = 5, uint32_t height = 3) {
  // Each channel's TestPlane is appended in turn, so Planes is planar and channel-major. High and
  // Word rely on this order when they index c * Height * Width + y * Width + x.
  TPsdBuilder b;
  b.Mode = mode;
  b.Depth = depth;
  b.Channels = channels;
  b.Width = width;
  b.Height = height;
  for (int c = 0; c < channels; ++c) test::PutBytes(b.Planes, TestPlane(width, height, c, depth));
  return b;
}

// Sample (x, y) of channel c as the builder stored it: 8 bits, or the high
// and low bytes of 16.
uint8_t High(const TPsdBuilder& b, int c, int x, int y) {
  // Depth / 8 is 1 or 2 bytes per sample. At 16 bits the index lands on the first, big-endian
  // byte, which is the high byte. For example, with c = 1, x = 2, y = 1 and a 5 x 3 picture, the
  // offset is (15 + 5 + 2) * 2 = 44.
  const size_t bytes = b.Depth / 8;
  return b.Planes[(static_cast<size_t>(c) * b.Height * b.Width + static_cast<size_t>(y) * b.Width + x) * bytes];
}
uint16_t Word(const TPsdBuilder& b, int c, int x, int y) {
  // Uses the same planar index, times two bytes, and reads the whole big-endian sample. It is only
  // meaningful for builders with Depth 16.
  const size_t at = (static_cast<size_t>(c) * b.Height * b.Width + static_cast<size_t>(y) * b.Width + x) * 2;
  return ReadBE16(b.Planes.data() + at);
}

std::vector<uint8_t> GrayRamp256() {
  // Builds three 256-entry planes, red then green then blue: red i, green 255 - i, blue i / 2.
  // Entry 200 is therefore (200, 55, 100), which the mode test expects.
  std::vector<uint8_t> palette(768);
  for (int i = 0; i < 256; ++i) {
    palette[i] = static_cast<uint8_t>(i);
    palette[256 + i] = static_cast<uint8_t>(255 - i);
    palette[512 + i] = static_cast<uint8_t>(i / 2);
  }
  return palette;
}

// Holds one row per colour mode and depth. Mode, Depth and Channels go into the header, and Format
// is the pixel format expected when NativePixelFormat is set.
struct TModeCase {
  const char* Name;
  uint16_t Mode, Depth, Channels;
  TLmPixelFormat Format;
  // Whether pixel (x, y) of the loaded row holds what the file stores.
  std::function<bool(const TPsdBuilder&, const uint8_t* row, int x, int y)> Matches;
};

// There are eleven cases, each loaded raw and with PackBits below, 22 loads in all.
const TModeCase kModeCases[] = {
    {"gray8", 1, 8, 1, pf8g, [](auto& b, auto* r, int x, int y) { return r[x] == High(b, 0, x, y); }},
    {"gray16", 1, 16, 1, pf16g, [](auto& b, auto* r, int x, int y) { return ReadLE16(r + 2 * x) == Word(b, 0, x, y); }},
    {"duotone8", 8, 8, 1, pf8g, [](auto& b, auto* r, int x, int y) { return r[x] == High(b, 0, x, y); }},
    {"multichannel8", 7, 8, 1, pf8g, [](auto& b, auto* r, int x, int y) { return r[x] == High(b, 0, x, y); }},
    {"indexed8", 2, 8, 1, pf8p, [](auto& b, auto* r, int x, int y) { return r[x] == High(b, 0, x, y); }},
    {"rgb8", 3, 8, 3, pf24RGB,
     [](auto& b, auto* r, int x, int y) {
       // A loaded RGB row stores each pixel as blue, green, red, so byte 0 of a pixel is compared
       // with file channel 2.
       return r[3 * x] == High(b, 2, x, y) && r[3 * x + 1] == High(b, 1, x, y) && r[3 * x + 2] == High(b, 0, x, y);
     }},
    {"rgb16", 3, 16, 3, pfRGB48,
     [](auto& b, auto* r, int x, int y) {
       // 16-bit RGB stays at full depth. The samples come out little-endian in file order R, G, B,
       // six bytes per pixel.
       for (int c = 0; c < 3; ++c)
         if (ReadLE16(r + 6 * x + 2 * c) != Word(b, c, x, y)) return false;
       return true;
     }},
    {"cmyk8", 4, 8, 4, pfCMYK,
     [](auto& b, auto* r, int x, int y) {
       // CMYK keeps the file's four channels in order, one byte each.
       for (int c = 0; c < 4; ++c)
         if (r[4 * x + c] != High(b, c, x, y)) return false;
       return true;
     }},
    {"cmyk16", 4, 16, 4, pfCMYK,
     [](auto& b, auto* r, int x, int y) {
       // 16-bit CMYK also loads as pfCMYK, one byte per channel. Only the high byte of each stored
       // sample is compared.
       for (int c = 0; c < 4; ++c)
         if (r[4 * x + c] != High(b, c, x, y)) return false;
       return true;
     }},
    {"lab8", 9, 8, 3, pfCIELab,
     [](auto& b, auto* r, int x, int y) {
       // L is kept as stored, while a and b are shifted by 128 with byte wraparound. A stored 0x90
       // loads as 0x10, and a stored 0x10 loads as 0x90.
       return r[3 * x] == High(b, 0, x, y) && r[3 * x + 1] == static_cast<uint8_t>(High(b, 1, x, y) - 128) &&
              r[3 * x + 2] == static_cast<uint8_t>(High(b, 2, x, y) - 128);
     }},
    {"lab16", 9, 16, 3, pfCIELab,
     [](auto& b, auto* r, int x, int y) {
       // 16-bit Lab reduces to the high bytes, then applies the same shift of 128 to a and b.
       return r[3 * x] == High(b, 0, x, y) && r[3 * x + 1] == static_cast<uint8_t>(High(b, 1, x, y) - 128) &&
              r[3 * x + 2] == static_cast<uint8_t>(High(b, 2, x, y) - 128);
     }},
};

TEST(PsdRead, EveryModeAndDepthLoadsAsStoredRawAndPackBits) {
  for (const TModeCase& m : kModeCases) {
    for (bool rle : {false, true}) {
      SCOPED_TRACE(std::string(m.Name) + (rle ? " rle" : " raw"));
      TPsdBuilder b = Picture(m.Mode, m.Depth, m.Channels);
      b.Rle = rle;
      // Indexed mode takes its palette from the colour-mode data, so it needs the 768-byte ramp.
      if (m.Mode == 2) b.ColorModeData = GrayRamp256();
      TImageIO io;
      // With NativePixelFormat the bitmap keeps the file's mode and depth; the next test shows the
      // conversion that happens without it.
      io.Params.NativePixelFormat = true;
      Load(io, b.Build());
      ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
      TLmBitmap& bmp = io.Bitmap();
      ASSERT_EQ(bmp.PixelFormat(), m.Format);
      ASSERT_EQ(bmp.Width(), 5);
      ASSERT_EQ(bmp.Height(), 3);
      EXPECT_FALSE(bmp.HasAlphaChannel());
      // The parameters report what the file declares: its bits per sample and channel count, even
      // when the bitmap is converted.
      EXPECT_EQ(io.Params.BitsPerSample, m.Depth);
      EXPECT_EQ(io.Params.SamplesPerPixel, m.Channels);
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_TRUE(m.Matches(b, bmp.ScanLine(y), x, y)) << x << "," << y;
      if (m.Mode == 2) {
        ASSERT_EQ(io.Params.ColorMapCount(), 256);
        // Palette entry 200 of GrayRamp256 is (200, 55, 100).
        EXPECT_EQ(bmp.GetPaletteColor(200), TLmRGBTriple::FromRGB(200, 55, 100));
      }
    }
  }
}

TEST(PsdRead, WithoutNativeFormatColourBecomesRgbFromTheHighBytes) {
  // Without NativePixelFormat, 16-bit RGB becomes pf24RGB made from the high byte of each sample,
  // stored blue, green, red.
  TPsdBuilder b = Picture(3, 16, 3);
  TImageIO io;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting);
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf24RGB);
  const uint8_t* row = io.Bitmap().ScanLine(1);
  // Pixel 2 of row 1 starts at byte 6, and its byte 2 is red, which is channel 0.
  EXPECT_EQ(row[3 * 2 + 2], High(b, 0, 2, 1));
  EXPECT_EQ(row[3 * 2], High(b, 2, 2, 1));

  // Gray, indexed, CMYK and Lab at 8 bits each load as pf24RGB. CMYK needs four channels, Lab
  // three and the others one. The same io serves every load.
  for (uint16_t mode : {1, 2, 4, 9}) {
    TPsdBuilder other = Picture(mode, 8, mode == 4 ? 4 : mode == 9 ? 3 : 1);
    if (mode == 2) other.ColorModeData = GrayRamp256();
    Load(io, other.Build());
    ASSERT_FALSE(io.Aborting) << mode;
    EXPECT_EQ(io.Bitmap().PixelFormat(), pf24RGB) << mode;
  }
  // Indexed pixels take their palette colours.
  TPsdBuilder indexed = Picture(2, 8, 1);
  indexed.ColorModeData = GrayRamp256();
  Load(io, indexed.Build());
  const uint8_t index = High(indexed, 0, 3, 2);
  // Pixel 3 starts at byte 9. Its red byte is the index, green is 255 - index and blue is index /
  // 2, following the ramp.
  const uint8_t* px = io.Bitmap().ScanLine(2) + 9;
  EXPECT_EQ(px[2], index);
  EXPECT_EQ(px[1], 255 - index);
  EXPECT_EQ(px[0], index / 2);
}

TEST(PsdRead, OneBitRowsKeepEveryPixelAndTurnBlackOnesWhite) {
  // 10 pixels: two bytes per row; in the file a set bit is black.
  TPsdBuilder b;
  b.Mode = 0;
  b.Depth = 1;
  b.Channels = 1;
  b.Width = 10;
  b.Height = 2;
  // Each row of 10 pixels takes two bytes, most significant bit first, and the last six bits are
  // padding. Row 0 reads 1,0,1,1,0,0,0,0,0,1 in the file and inverts to the expected
  // 0,1,0,0,1,1,1,1,1,0.
  b.Planes = {0b10110000, 0b01000000, 0b00000000, 0b11000000};
  TImageIO io;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf1g);
  // Reads bit x of the loaded pf1g row, most significant bit first, where 1 means white.
  auto white = [&](int x, int y) { return (io.Bitmap().ScanLine(y)[x / 8] >> (7 - x % 8)) & 1; };
  const int expected[2][10] = {{0, 1, 0, 0, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(white(x, y), expected[y][x]) << x << "," << y;
}

TEST(PsdRead, ExtraChannelAfterTheColoursIsAlpha) {
  // This covers gray, RGB, CMYK and Lab at 8 and 16 bits, eight loads in all. At 16 bits the alpha
  // is compared with the high byte of the extra plane.
  for (auto [mode, colours] : {std::pair<uint16_t, uint16_t>{1, 1}, {3, 3}, {4, 4}, {9, 3}}) {
    for (uint16_t depth : {8, 16}) {
      SCOPED_TRACE(std::to_string(mode) + "/" + std::to_string(depth));
      // One channel more than the mode's colours. That last plane, index `colours`, is the one
      // expected as alpha.
      TPsdBuilder b = Picture(mode, depth, static_cast<uint16_t>(colours + 1));
      TImageIO io;
      Load(io, b.Build());
      ASSERT_FALSE(io.Aborting);
      ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(io.Bitmap().Alpha(x, y), High(b, colours, x, y));
    }
  }
  // Indexed pictures have no alpha channel: their extra channels are masks.
  TPsdBuilder indexed = Picture(2, 8, 2);
  // Two channels in indexed mode still give no alpha, unlike the colour modes above.
  indexed.ColorModeData = GrayRamp256();
  TImageIO io;
  Load(io, indexed.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_FALSE(io.Bitmap().HasAlphaChannel());
}

TEST(PsdRead, TransparentIndexGivesAlphaZeroExactlyThere) {
  TPsdBuilder b = Picture(2, 8, 1);
  b.ColorModeData = GrayRamp256();
  // Taking the index from pixel (1, 1) guarantees that at least one pixel matches. EXPECT_GE on
  // zeros checks that the test really exercised it.
  const uint8_t transparent = High(b, 0, 1, 1);
  // Resource 1047 carries the transparent index as a big-endian 16-bit value.
  b.AddResource(1047, {0, transparent});
  TImageIO io;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting);
  ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
  int zeros = 0;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool isTransparent = High(b, 0, x, y) == transparent;
      // Every pixel with that index gets alpha 0 and all other pixels get 255, with no partial
      // values.
      EXPECT_EQ(io.Bitmap().Alpha(x, y), isTransparent ? 0 : 255) << x << "," << y;
      zeros += isTransparent;
    }
  EXPECT_GE(zeros, 1);
}

TEST(PsdRead, ResourcesFillResolutionIptcXmpAndProfile) {
  TPsdBuilder b = Picture(3, 8, 3);
  std::vector<uint8_t> resolution;
  // The horizontal resolution is a 16.16 fixed-point value here, 300.75. DpiX comes out as 300, so
  // the fraction is dropped.
  AppendBE32(resolution, 300u << 16 | 0xC000);  // 300.75 ppi: whole part
  AppendBE32(resolution, 0x00010001);
  AppendBE32(resolution, 72u << 16);
  AppendBE32(resolution, 0x00010001);
  b.AddResource(1005, resolution);
  // Holds two IPTC records, each made of a 0x1C marker, record 2, a dataset number, a big-endian
  // 16-bit length and the data. They are dataset 5 with "Top" and dataset 120 with "hi".
  b.AddResource(1028, {0x1C, 2, 5, 0, 3, 'T', 'o', 'p', 0x1C, 2, 120, 0, 2, 'h', 'i'});
  // The XMP resource is taken as text, and resource 1039 is kept as raw ICC bytes.
  b.AddResource(1060, {'<', 'x', '/', '>'});
  b.AddResource(1039, {1, 2, 3, 4, 5});
  b.AddResource(2000, {9, 9, 9});  // a path: ignored
  TImageIO io;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_EQ(io.Params.DpiY, 72);
  ASSERT_EQ(io.Params.IptcInfo.Records.size(), 2u);
  EXPECT_EQ(io.Params.IptcInfo.Records[0].Dataset, 5);
  EXPECT_EQ(io.Params.IptcInfo.Records[1].Data, (std::vector<uint8_t>{'h', 'i'}));
  EXPECT_EQ(io.Params.XmpPacket, "<x/>");
  EXPECT_EQ(io.Params.InputIccProfile, (std::vector<uint8_t>{1, 2, 3, 4, 5}));

  // Without a resolution resource: Photoshop's 96.
  Load(io, Picture(3, 8, 3).Build());
  // The same io drops back to 96 when the file has no resolution resource, so the earlier 300 is
  // not carried over.
  EXPECT_EQ(io.Params.DpiX, 96);
}

TEST(PsdRead, ResourcesStopAtABlockThatIsNotPhotoshops) {
  TPsdBuilder b = Picture(1, 8, 1);
  b.AddResource(1060, {'a'});
  // Overwrites the first byte of the first block's signature. Reading stops at that block, so the
  // later, intact ICC block is lost too, yet the load itself succeeds.
  b.Resources[0] = 'X';  // the first block loses its signature
  b.AddResource(1039, {7});
  TImageIO io;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Params.XmpPacket.empty());
  EXPECT_TRUE(io.Params.InputIccProfile.empty());
}

TEST(PsdRead, PackBitsSkipsMinus128AndStopsAtTheRowsCount) {
  TPsdBuilder b;
  // Height 2 means the row-count table holds two entries.
  b.Mode = 1;
  b.Channels = 1;
  b.Width = 6;
  b.Height = 2;
  // Row 0: -128 (skipped), repeat 0x42 four times, literal 2 bytes.
  // Row 1: count 2 covers one repeat packet only: the rest stays 0.
  const std::vector<uint8_t> row0 = {0x80, 0xFD, 0x42, 0x01, 0x07, 0x08};
  const std::vector<uint8_t> row1 = {0xFE, 0x33, 0x01, 0x44, 0x55};
  // Replaces the merged image with compression word 1, then one big-endian byte count per row: 6
  // for row 0 and 2 for row 1.
  b.MergedOverride = {0, 1, 0, static_cast<uint8_t>(row0.size()), 0, 2};
  // In row 0, 0x80 is skipped, 0xFD (-3) repeats 0x42 four times and 0x01 copies the two literals
  // 07 and 08, six pixels in all.
  test::PutBytes(b.MergedOverride, row0);
  // Row 1's count of 2 covers only 0xFE 0x33, which gives three pixels of 0x33. The trailing 01 44
  // 55 are never read, so the other pixels stay 0.
  test::PutBytes(b.MergedOverride, row1);
  TImageIO io;
  io.Params.NativePixelFormat = true;
  Load(io, b.Build());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(std::vector<uint8_t>(io.Bitmap().ScanLine(0), io.Bitmap().ScanLine(0) + 6),
            (std::vector<uint8_t>{0x42, 0x42, 0x42, 0x42, 0x07, 0x08}));
  EXPECT_EQ(std::vector<uint8_t>(io.Bitmap().ScanLine(1), io.Bitmap().ScanLine(1) + 6),
            (std::vector<uint8_t>{0x33, 0x33, 0x33, 0, 0, 0}));
}

// A layer of w x h over the merged picture with a transparency channel.
test::TTestLayer AlphaLayer(int32_t top, int32_t left, uint32_t w, uint32_t h, bool rle) {
  // Channel -1 is the transparency plane, made from TestPlane seed 9; ids 0 to 2 are the colours.
  // Right and Bottom are exclusive edges.
  test::TTestLayer l;
  l.Top = top;
  l.Left = left;
  l.Bottom = top + static_cast<int32_t>(h);
  l.Right = left + static_cast<int32_t>(w);
  l.Rle = rle;
  l.Channels = {{-1, TestPlane(w, h, 9)}, {0, TestPlane(w, h, 0)}, {1, TestPlane(w, h, 1)}, {2, TestPlane(w, h, 2)}};
  return l;
}

TEST(PsdRead, SingleLayerTransparencyBecomesAlphaAtTheLayersPlace) {
  for (bool rle : {false, true}) {
    // The canvas is 6 x 5. The layer covers x 4 to 6 and y 2 to 5, so column 6 and row 5 fall off
    // the canvas.
    TPsdBuilder b = Picture(3, 8, 3, 6, 5);
    // 3 x 4 at (left 4, top 2): its right column and last row fall outside.
    b.Layers.push_back(AlphaLayer(2, 4, 3, 4, rle));
    TImageIO io;
    Load(io, b.Build());
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    ASSERT_TRUE(io.Bitmap().HasAlphaChannel());
    const std::vector<uint8_t> alpha = TestPlane(3, 4, 9);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        // Outside the layer the alpha is 0. Inside, it is the layer plane at (x - 4, y - 2), in
        // rows three wide.
        const bool inside = x >= 4 && y >= 2;
        const uint8_t expected = inside ? alpha[static_cast<size_t>(y - 2) * 3 + (x - 4)] : 0;
        EXPECT_EQ(io.Bitmap().Alpha(x, y), expected) << x << "," << y << (rle ? " rle" : " raw");
      }
  }
}

TEST(PsdRead, SeveralLayersOrAnOpaqueFullLayerAddNoAlpha) {
  TPsdBuilder two = Picture(3, 8, 3);
  // Two layers give no alpha at all, even though each has a transparency channel.
  two.Layers = {AlphaLayer(0, 0, 2, 2, false), AlphaLayer(1, 1, 2, 2, false)};
  TImageIO io;
  Load(io, two.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_FALSE(io.Bitmap().HasAlphaChannel());

  TPsdBuilder full = Picture(3, 8, 3);
  test::TTestLayer background = AlphaLayer(0, 0, 5, 3, false);
  // Erasing the first channel removes the -1 transparency plane. The layer covers the whole 5 x 3
  // picture, so it yields only opaque alpha.
  background.Channels.erase(background.Channels.begin());  // no transparency
  full.Layers = {background};
  Load(io, full.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_TRUE(io.Bitmap().AlphaIsOpaque());
}

TEST(PsdRead, BrokenLayerSectionStillShowsTheMergedImage) {
  TPsdBuilder b = Picture(3, 8, 3);
  b.Layers = {AlphaLayer(0, 0, 2, 2, false)};
  std::vector<uint8_t> file = b.Build();
  // The first channel's length (after header, empty colour data and
  // resources, section and info lengths, count, rectangle, channel count
  // and id) becomes far larger than the section.
  const size_t lengthAt = 26 + 4 + 4 + 4 + 4 + 2 + 16 + 2 + 2;
  WriteBE32(file.data() + lengthAt, 0x7FFFFFFF);
  TImageIO io;
  Load(io, file);
  // When layers are not asked for, the broken channel length does not stop the merged image; it
  // loads, just without layer alpha.
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Bitmap().Width(), 5);
  EXPECT_FALSE(io.Bitmap().HasAlphaChannel());

  io.Params.PsdLoadLayers = true;
  test::TLayeredView view;
  io.SetAttachedView(&view);
  Load(io, file);
  // Asking for layers makes the same file fail as invalid data, and the view is left with no
  // layers.
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::InvalidData);
  EXPECT_TRUE(view.Layers.IsEmpty());
  // Detaches the view before it goes out of scope.
  io.SetAttachedView(nullptr);
}

std::vector<uint8_t> JpegOf(int width, int height) {
  TLmBitmap thumbnail;
  // The thumbnail is a solid colour written by JpegWriteStream with default parameters into
  // memory.
  thumbnail.Allocate(width, height, pf24RGB);
  thumbnail.Fill(0x336699);
  auto params = std::make_unique<TIOParamsVals>();
  TLmMemoryStream out;
  TIOProgress progress;
  JpegWriteStream(out, thumbnail, *params, progress);
  return out.Data();
}

TEST(PsdRead, EmbeddedThumbnailIsKeptAndServesWhenAskedFor) {
  TPsdBuilder b = Picture(3, 8, 3);
  // The resource starts with 28 zero bytes before the JPEG data.
  std::vector<uint8_t> resource(28, 0);
  test::PutBytes(resource, JpegOf(16, 12));
  b.AddResource(1036, resource);
  const std::vector<uint8_t> file = b.Build();

  TImageIO io;
  Load(io, file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 5);
  // A plain load still decodes the embedded thumbnail into Params.PsdThumbnail, beside the 5-pixel
  // merged image.
  ASSERT_TRUE(io.Params.PsdThumbnail);
  EXPECT_EQ(io.Params.PsdThumbnail->Width(), 16);

  // With PsdGetThumbnail the thumbnail becomes the loaded bitmap, and OriginalWidth keeps the
  // file's width of 5.
  io.Params.PsdGetThumbnail = true;
  Load(io, file);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 16);
  EXPECT_EQ(io.Bitmap().Height(), 12);
  EXPECT_EQ(io.Params.OriginalWidth, 5);
  const uint8_t* px = io.Bitmap().ScanLine(5);
  // JPEG is lossy, so the colour bytes are only checked to within 3.
  EXPECT_NEAR(px[2], 0x33, 3);
  EXPECT_NEAR(px[0], 0x99, 3);

  // A file without a thumbnail gives its merged image all the same; a
  // broken thumbnail does not stop the picture.
  io.Params.PsdGetThumbnail = true;
  TPsdBuilder broken = Picture(3, 8, 3);
  // A thumbnail resource of 40 bytes of 0xFF fails to decode. The merged image is loaded instead,
  // and PsdThumbnail stays empty.
  broken.AddResource(1036, std::vector<uint8_t>(40, 0xFF));
  Load(io, broken.Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 5);
  EXPECT_FALSE(io.Params.PsdThumbnail);
}

TEST(PsdRead, ThumbnailsOfSmallBoxesComeFromTheEmbeddedOne) {
  TPsdBuilder b = Picture(3, 8, 3, 300, 200);
  std::vector<uint8_t> resource(28, 0);
  test::PutBytes(resource, JpegOf(30, 20));
  b.AddResource(1036, resource);
  const std::vector<uint8_t> bytes = b.Build();
  // A folder of its own: Wine reuses process ids.
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("lumora-psd-thumb-" + std::to_string(std::random_device{}()) + ".psd");
  {
    // The stream is scoped so that it closes before LoadThumbnail opens the file.
    TLmWideFileStream out(file, TFileOpenMode::Create);
    ASSERT_TRUE(out.WriteExact(bytes.data(), bytes.size()));
  }
  TThumbnail small, large;
  // A 100-pixel box is smaller than the 30 x 20 embedded picture allows for, so that picture is
  // used. A 250-pixel box needs more than it holds, so the 300 x 200 merged image is scaled
  // instead.
  const bool smallOk = LoadThumbnail(file, {.Width = 100, .Height = 100}, small);
  const bool largeOk = LoadThumbnail(file, {.Width = 250, .Height = 250}, large);
  // Removes the file before any assertion can leave the test early.
  std::filesystem::remove(file);
  ASSERT_TRUE(smallOk) << small.Failure.Describe();
  EXPECT_EQ(small.Bitmap.Width(), 30);  // the embedded picture, never enlarged
  EXPECT_EQ(small.OriginalWidth, 300);
  ASSERT_TRUE(largeOk) << large.Failure.Describe();
  EXPECT_EQ(large.Bitmap.Width(), 250);  // the merged image, scaled
  // Scaling 200 by 250 / 300 gives 166.7, which rounds to 167.
  EXPECT_EQ(large.Bitmap.Height(), 167);
}

// Two layers, the first with a user mask; a group divider without pixels
// (and a mask) between them.
TPsdBuilder LayeredPicture() {
  TPsdBuilder b = Picture(3, 8, 3, 6, 4);
  // The first layer is 3 x 2 at left 2, top 1, with PackBits channels.
  test::TTestLayer first = AlphaLayer(1, 2, 3, 2, true);
  first.Name = "first";
  first.Opacity = 128;
  first.HasMask = true;
  // The mask rectangle is 2 x 2. Plane -2 is read row by row, so row 0 is 0, 255 and row 1 is 128,
  // 64.
  first.MaskTop = 1, first.MaskLeft = 2, first.MaskBottom = 3, first.MaskRight = 4;
  first.MaskDefault = 255;
  first.Channels.push_back({-2, {0, 255, 128, 64}});
  test::TTestLayer group;
  group.Name = "group end";
  group.HasMask = true;
  group.MaskBottom = 1, group.MaskRight = 1;
  // The group divider has only a 1 x 1 mask channel and no pixels.
  group.Channels = {{-2, {1}}};
  test::TTestLayer second = AlphaLayer(0, 0, 6, 4, false);
  // Without its transparency plane, the second layer's bitmap has no alpha.
  second.Channels.erase(second.Channels.begin());
  second.Name = "second";
  second.Flags = 2;  // hidden
  b.Layers = {first, group, second};
  return b;
}

TEST(PsdRead, LayersGoIntoTheViewWhenAskedFor) {
  test::TLayeredView view;
  TImageIO io;
  io.SetAttachedView(&view);
  io.Params.PsdLoadLayers = true;
  Load(io, LayeredPicture().Build());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(view.Layers.Count(), 3);  // first, its mask, second
  const TLmLayer& first = view.Layers[0];
  EXPECT_EQ(first.Name, "first");
  EXPECT_EQ(first.PosX, 2);
  EXPECT_EQ(first.PosY, 1);
  EXPECT_EQ(first.Opacity, 128);
  EXPECT_TRUE(first.Visible);
  ASSERT_EQ(first.Bitmap.Width(), 3);
  ASSERT_EQ(first.Bitmap.PixelFormat(), pf24RGB);
  // Byte 3 * 2 + 2 of row 1 is the red of layer pixel (2, 1), which is element 1 * 3 + 2 = 5 of
  // plane 0.
  EXPECT_EQ(first.Bitmap.ScanLine(1)[3 * 2 + 2], TestPlane(3, 2, 0)[5]);
  EXPECT_EQ(first.Bitmap.Alpha(2, 1), TestPlane(3, 2, 9)[5]);
  const TLmLayer& mask = view.Layers[1];
  EXPECT_TRUE(mask.IsMask);
  EXPECT_EQ(mask.MaskDefault, 255);
  ASSERT_EQ(mask.Bitmap.Width(), 2);
  // Row 1 of the mask starts with 128, the third value of plane -2.
  EXPECT_EQ(mask.Bitmap.ScanLine(1)[0], 128);
  EXPECT_EQ(view.Layers[2].Name, "second");
  EXPECT_FALSE(view.Layers[2].Visible);
  EXPECT_FALSE(view.Layers[2].Bitmap.HasAlphaChannel());

  // The view's bitmap shows the visible layers: only "first", through its
  // opacity, alpha and mask; nothing where it does not reach.
  TLmBitmap& shown = view.Bitmap;
  ASSERT_EQ(shown.Width(), 6);
  EXPECT_EQ(shown.Alpha(0, 0), 0);
  // Canvas (2, 1) is layer pixel (0, 0), where the mask at the same place is 0.
  EXPECT_EQ(shown.Alpha(2, 1), 0);  // mask value 0
  // Canvas (3, 1) is layer pixel (1, 0), where the mask is 255. The alpha is opacity 128 times
  // alpha-plane element 1, over 255, rounded.
  EXPECT_NEAR(shown.Alpha(3, 1), (128 * TestPlane(3, 2, 9)[1] + 127) / 255, 1);  // mask 255

  // Without PsdReplaceLayers the loaded layers come after the old ones.
  io.Params.PsdReplaceLayers = false;
  Load(io, LayeredPicture().Build());
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(view.Layers.Count(), 6);
  io.SetAttachedView(nullptr);
}

TEST(PsdRead, AFileWithoutLayersGivesTheViewOneLayer) {
  test::TLayeredView view;
  TImageIO io;
  io.SetAttachedView(&view);
  io.Params.PsdLoadLayers = true;
  Load(io, Picture(3, 8, 3).Build());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  // With no layer section, the merged picture becomes the single layer, and the view's bitmap is
  // fully opaque.
  ASSERT_EQ(view.Layers.Count(), 1);
  EXPECT_EQ(view.Layers[0].Bitmap.Width(), 5);
  EXPECT_EQ(view.Bitmap.Width(), 5);
  EXPECT_TRUE(view.Bitmap.AlphaIsOpaque());
  io.SetAttachedView(nullptr);
}

struct TBadCase {
  const char* Name;
  std::function<std::vector<uint8_t>()> File;
  TIOFailureKind Kind;
  const char* Reason;  // part of the reason given
  // Set for the cases whose checks only run when layers are loaded into a view.
  bool LoadLayers = false;
};

// Writes a big-endian 2- or 4-byte value at the given offset, on a copy of the file.
std::vector<uint8_t> Patched(std::vector<uint8_t> file, size_t at, uint32_t value, int bytes) {
  if (bytes == 2)
    WriteBE16(file.data() + at, static_cast<uint16_t>(value));
  else
    WriteBE32(file.data() + at, value);
  return file;
}

// Header offsets used below are 4 for version, 12 for channels, 14 for height, 18 for width, 22
// for depth and 24 for mode. Then come the section lengths: 26 for colour data, 30 for resources,
// 34 for layers, and 38 for the compression word.
const TBadCase kBadCases[] = {
    {"header cut short", [] { auto f = Picture(3, 8, 3).Build(); f.resize(20); return f; }, TIOFailureKind::InvalidData, "header cut short"},
    {"signature", [] { auto f = Picture(3, 8, 3).Build(); f[0] = '7'; return f; }, TIOFailureKind::InvalidData, "not a Photoshop file"},
    {"version 2", [] { return Patched(Picture(3, 8, 3).Build(), 4, 2, 2); }, TIOFailureKind::Unsupported, "version 2"},
    {"no channels", [] { return Patched(Picture(3, 8, 3).Build(), 12, 0, 2); }, TIOFailureKind::InvalidData, "channel count"},
    {"25 channels", [] { return Patched(Picture(3, 8, 3).Build(), 12, 25, 2); }, TIOFailureKind::InvalidData, "channel count"},
    {"depth 32", [] { return Patched(Picture(3, 8, 3).Build(), 22, 32, 2); }, TIOFailureKind::InvalidData, "depth impossible"},
    {"depth 4", [] { return Patched(Picture(3, 8, 3).Build(), 22, 4, 2); }, TIOFailureKind::Unsupported, "colour mode 3 at 4 bits"},
    {"mode 10", [] { return Patched(Picture(3, 8, 3).Build(), 24, 10, 2); }, TIOFailureKind::InvalidData, "colour mode impossible"},
    {"mode 5", [] { return Patched(Picture(3, 8, 3).Build(), 24, 5, 2); }, TIOFailureKind::Unsupported, "colour mode 5"},
    {"zero width", [] { return Patched(Picture(3, 8, 3).Build(), 18, 0, 4); }, TIOFailureKind::InvalidData, "image size impossible"},
    {"RGB with two channels", [] { return Picture(3, 8, 2).Build(); }, TIOFailureKind::InvalidData, "fewer channels"},
    {"colour data past the end", [] { return Patched(Picture(3, 8, 3).Build(), 26, 1u << 30, 4); },
     TIOFailureKind::InvalidData, "colour-mode data past"},
    {"resources past the end", [] { return Patched(Picture(3, 8, 3).Build(), 30, 1u << 30, 4); },
     TIOFailureKind::InvalidData, "image resources past"},
    {"layer section past the end", [] { return Patched(Picture(3, 8, 3).Build(), 34, 1u << 30, 4); },
     TIOFailureKind::InvalidData, "layer section past"},
    {"compression 2", [] { return Patched(Picture(3, 8, 3).Build(), 38, 2, 2); }, TIOFailureKind::Unsupported, "compression 2"},
    {"no merged image", [] { auto f = Picture(3, 8, 3).Build(); f.resize(38); return f; }, TIOFailureKind::InvalidData, "merged image missing"},
    {"huge picture over a few bytes",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       // The header claims 60000 x 60000 but only the 5 x 3 planes follow. The reader must reject
       // this rather than read the tiny data as the image.
       b.Width = b.Height = 60000;
       return b.Build();
     },
     TIOFailureKind::InvalidData, "far shorter than the image"},
    {"huge PackBits picture over a few bytes",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       b.Width = b.Height = 30000;
       // Compression 1, then a row-count table of zeros for 3 channels times 30000 rows, two bytes
       // per count.
       b.MergedOverride = {0, 1};
       b.MergedOverride.resize(2 + 3 * 30000 * 2, 0);
       return b.Build();
     },
     TIOFailureKind::InvalidData, "far shorter than the image"},
    {"area over our limit", [] { return Patched(Patched(Picture(3, 8, 3).Build(), 14, 70000, 4), 18, 70000, 4); },
     TIOFailureKind::OverLimit, "over our limit"},
    {"pixels cut short", [] { auto f = Picture(3, 8, 3).Build(); f.resize(f.size() - 4); return f; },
     TIOFailureKind::InvalidData, "cut short"},
    {"PackBits rows cut short",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       b.Rle = true;
       auto f = b.Build();
       f.resize(f.size() - 3);
       return f;
     },
     TIOFailureKind::InvalidData, "cut short"},
    {"32767 layers in a small section",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       b.Layers = {AlphaLayer(0, 0, 2, 2, false)};
       // Declares 32767 layers where only one layer's records follow.
       b.LayerCount = 32767;
       return b.Build();
     },
     TIOFailureKind::InvalidData, "more layers than", true},
    {"-32768 layers",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       b.Layers = {AlphaLayer(0, 0, 2, 2, false)};
       b.LayerCount = -32768;
       return b.Build();
     },
     TIOFailureKind::InvalidData, "more layers than", true},
    {"huge layer over a few bytes",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       test::TTestLayer l = AlphaLayer(0, 0, 2, 2, false);
       // The rectangle claims 50000 x 50000 over 2 x 2 planes.
       l.Bottom = l.Right = 50000;
       b.Layers = {l};
       return b.Build();
     },
     TIOFailureKind::InvalidData, "far shorter than the layers", true},
    {"many layers of empty PackBits rows",
     [] {
       // Each layer alone is small enough to show what it holds; together
       // they would claim 600 MB over 1.2 MB of byte counts.
       TPsdBuilder b = Picture(3, 8, 3);
       test::TTestLayer l;
       l.Bottom = l.Right = 1000;
       std::vector<uint8_t> zeroCounts = {0, 1};
       zeroCounts.resize(2 + 2 * 1000, 0);
       l.Channels = {{0, {}, zeroCounts}, {1, {}, zeroCounts}, {2, {}, zeroCounts}};
       b.Layers.assign(200, l);
       return b.Build();
     },
     TIOFailureKind::InvalidData, "far shorter than the layers", true},
    {"layer PackBits counts past the channel",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       test::TTestLayer l = AlphaLayer(0, 0, 2, 2, true);
       // Index 2 is colour channel 1, since index 0 is the transparency plane.
       l.Channels[2].Rows.clear();  // a compression word and nothing else
       b.Layers = {l};
       return b.Build();
     },
     TIOFailureKind::InvalidData, "row counts past", true},
    {"layer channel shorter than its rows",
     [] {
       TPsdBuilder b = Picture(3, 8, 3);
       test::TTestLayer l = AlphaLayer(0, 0, 2, 2, false);
       // Gives the second plane only these two bytes.
       l.Channels[1].Rows = {0, 1};
       b.Layers = {l};
       return b.Build();
     },
     TIOFailureKind::InvalidData, "layer data cut short", true},
};

TEST(PsdRead, BadFilesFailWithAReason) {
  for (const TBadCase& c : kBadCases) {
    SCOPED_TRACE(c.Name);
    test::TLayeredView view;
    TImageIO io;
    if (c.LoadLayers) {
      io.SetAttachedView(&view);
      io.Params.PsdLoadLayers = true;
    }
    // Every case must set Aborting, report the expected failure kind, and contain Reason in its
    // text.
    Load(io, c.File());
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LastFailure().Kind, c.Kind) << io.LastFailure().Describe();
    EXPECT_NE(io.LastFailure().Text.find(c.Reason), std::string::npos) << io.LastFailure().Describe();
    io.SetAttachedView(nullptr);
  }
}

TEST(PsdRead, TruncatedPixelsKeepTheRowsThatArePresent) {
  TPsdBuilder b = Picture(1, 8, 1, 4, 4);
  auto file = b.Build();
  // A 4 x 4 8-bit plane is 16 bytes. Cutting 6 keeps rows 0 and 1 whole and half of row 2.
  file.resize(file.size() - 6);  // the last row and a half are missing
  TImageIO io;
  io.Params.NativePixelFormat = true;
  Load(io, file);
  EXPECT_TRUE(io.Aborting);
  // The failed load keeps the full height. Rows that were read stay filled, and the missing row 3
  // reads 0.
  ASSERT_EQ(io.Bitmap().Height(), 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(io.Bitmap().ScanLine(1)[x], High(b, 0, x, 1));
  EXPECT_EQ(io.Bitmap().ScanLine(3)[0], 0);
}

TEST(PsdRead, ParametersOnlyLeaveTheBitmapAlone) {
  TPsdBuilder b = Picture(4, 16, 5, 7, 2);
  TImageIO io;
  const std::vector<uint8_t> file = b.Build();
  TLmByteViewStream stream(file);
  // Reads only the header into Params: 16-bit CMYK with five channels, 7 x 2. The bitmap is never
  // decoded.
  io.ReadParamsFromStream(stream);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Params.FileType, ftPSD);
  EXPECT_EQ(io.Params.Width, 7);
  EXPECT_EQ(io.Params.BitsPerSample, 16);
  EXPECT_EQ(io.Params.SamplesPerPixel, 5);
  EXPECT_TRUE(io.Bitmap().IsEmpty());
}

}  // namespace
}  // namespace lumora
