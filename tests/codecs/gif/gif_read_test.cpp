/*
 * Tests the GIF reader on byte streams built with GifBuilder and loaded through LoadGif, which
 * returns an image object whose Aborting flag, bitmap and Params are checked. The tests cover the
 * choice of pixel format, interlacing, colour tables, transparency and what graphic control values
 * carry over from one frame to the next. They also cover reads of parameters alone, tolerance of
 * stray blocks, compositing of animation frames with disposal and clipping, refusal of malformed
 * or oversized headers, truncation and cost over many frames. The registry test swaps the globally
 * installed LZW routines and puts both back at its end, so tests that run after it can still read
 * and write GIF.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "codecs/gif/gif.h"
#include "gif_builder.h"
#include "gif_test_util.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/registry.h"

namespace lumora {
namespace {

using test::GifBuilder;
using test::LoadGif;
using test::PixelAt;
using test::Rgb;
using test::Triple;

// kFour has four entries, so indices 0 to 3 are valid and the reader reports 2 bits per sample for
// it.
const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};
const std::vector<Rgb> kFour{kBlack, kRed, kGreen, kBlue};

// Index i gets (7i + row) mod colours, and the row term shifts each row against the one above so
// that swapped rows show. For example, with width 5 and 4 colours, i=1 gives 7%4=3 and i=5 (row 1)
// gives 36%4=0.
std::vector<uint8_t> Pattern(int width, int height, int colours) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7 + i / width) % colours);
  return p;
}

// ---- Pixel formats and pixels -------------------------------------------------

TEST(GifRead, BlackWhiteTableGivesOneBitOtherTablesColour) {
  // Each case gives a colour table, the third LoadGif argument and the pixel format expected. Only
  // a black-then-white table gives pf1g. White-then-black gives pf8p with the flag and pf24RGB
  // without it.
  struct Case {
    std::vector<Rgb> table;
    bool native;
    TLmPixelFormat expected;
  } cases[] = {
      {{kBlack, kWhite}, false, pf1g},
      {{kBlack, kWhite}, true, pf1g},
      {{kWhite, kBlack}, false, pf24RGB},
      {{kWhite, kBlack}, true, pf8p},
      {kFour, false, pf24RGB},
  };
  for (const Case& c : cases) {
    // Widths 1, 9 and 17 give rows shorter than a byte, and rows that spill one pixel into a
    // second or a third byte when packed one bit per pixel.
    for (int width : {1, 9, 17}) {
      const std::vector<uint8_t> px = Pattern(width, 3, 2);
      const auto io = LoadGif(GifBuilder().Header(width, 3, c.table).Image(0, 0, width, 3, px).Trailer().Bytes(), 0,
                              c.native);
      ASSERT_FALSE(io->Aborting) << width;
      TLmBitmap& b = io->Bitmap();
      EXPECT_EQ(b.PixelFormat(), c.expected) << width;
      EXPECT_FALSE(b.HasAlphaChannel());
      for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < width; ++x) {
          const Rgb want = c.table[px[y * width + x]];
          EXPECT_EQ(PixelAt(b, x, y), Triple(want.R, want.G, want.B)) << width << " " << x << "," << y;
        }
      }
      // A table of 2 entries is expected to give 1 bit per sample, and the four-entry table 2.
      EXPECT_EQ(io->Params.BitsPerSample, 1 + (c.table.size() > 2 ? 1 : 0));
      EXPECT_EQ(io->Params.SamplesPerPixel, 1);
      EXPECT_EQ(io->Params.ColorMapCount(), static_cast<int>(c.table.size()));
      EXPECT_EQ(io->Params.DpiX, 300);
    }
  }
}

// GIF interlacing stores rows in four passes starting at rows 0, 4, 2 and 1. Heights below 9 leave
// some passes empty: at height 2, row 0 falls in pass 1 and row 1 in pass 4, while passes 2 and 3
// hold nothing.
TEST(GifRead, InterlacedFramesOfEveryShortHeightDecodeAllRows) {
  for (int height = 1; height <= 9; ++height) {
    const std::vector<uint8_t> px = Pattern(5, height, 4);
    // The empty braces mean no local table, and true makes the image interlaced.
    const auto io =
        LoadGif(GifBuilder().Header(5, height, kFour).Image(0, 0, 5, height, px, {}, true).Trailer().Bytes());
    ASSERT_FALSE(io->Aborting) << height;
    EXPECT_TRUE(io->Params.GifInterlaced);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < 5; ++x) {
        const Rgb want = kFour[px[y * 5 + x]];
        ASSERT_EQ(PixelAt(io->Bitmap(), x, y), Triple(want.R, want.G, want.B)) << height << " " << x << "," << y;
      }
    }
  }
}

TEST(GifRead, LocalTableWinsOverGlobalTable) {
  // The global table is black/white, but the local red/green table must supply the colours for
  // indices 0 and 1.
  const auto io = LoadGif(
      GifBuilder().Header(2, 1, {kBlack, kWhite}).Image(0, 0, 2, 1, {0, 1}, {kRed, kGreen}).Trailer().Bytes());
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(PixelAt(io->Bitmap(), 0, 0), Triple(255, 0, 0));
  EXPECT_EQ(PixelAt(io->Bitmap(), 1, 0), Triple(0, 255, 0));
}

// ---- Transparency and graphic control ---------------------------------------

TEST(GifRead, TransparentIndexBecomesAlphaOnlyWhenUsed) {
  // Control's arguments are disposal, delay, a transparency flag and the transparent index. Here
  // index 2 (green) is the transparent one, and only the middle pixel uses it.
  const auto used = LoadGif(
      GifBuilder().Header(3, 1, kFour).Control(0, 0, true, 2).Image(0, 0, 3, 1, {1, 2, 3}).Trailer().Bytes());
  ASSERT_FALSE(used->Aborting);
  ASSERT_TRUE(used->Bitmap().HasAlphaChannel());
  EXPECT_EQ(used->Bitmap().Alpha(0, 0), 255);
  EXPECT_EQ(used->Bitmap().Alpha(1, 0), 0);
  EXPECT_EQ(used->Bitmap().Alpha(2, 0), 255);
  EXPECT_TRUE(used->Params.GifHasTransparency);
  EXPECT_EQ(used->Params.GifTransparentColor, Triple(0, 255, 0));
  // With transparency in use, the background is set to the transparent colour.
  EXPECT_EQ(used->Background(), Triple(0, 255, 0).ToColor());  // the view shows the transparent colour

  // Index 0 is transparent but no pixel uses it, so no alpha channel is made, yet
  // GifHasTransparency still reports the control block's flag.
  const auto unused = LoadGif(
      GifBuilder().Header(3, 1, kFour).Control(0, 0, true, 0).Image(0, 0, 3, 1, {1, 2, 3}).Trailer().Bytes());
  ASSERT_FALSE(unused->Aborting);
  EXPECT_FALSE(unused->Bitmap().HasAlphaChannel());
  EXPECT_TRUE(unused->Params.GifHasTransparency);
}

// Calls GifReadFrame directly so that one frame's own parameters can be seen without compositing.
// Frame 1 has no control block and must not inherit frame 0's delay 50, disposal 1 or
// transparency.
TEST(GifRead, FrameWithoutControlExtensionHasNoneOfAnEarlierOne) {
  const std::vector<uint8_t> gif = GifBuilder()
                                       .Header(2, 2, kFour)
                                       .Control(1, 50, true, 3)
                                       .Image(0, 0, 2, 2, {1, 1, 1, 1})
                                       .Image(0, 0, 1, 1, {2})
                                       .Trailer()
                                       .Bytes();
  TIOParamsVals params;
  params.GifImageIndex = 1;
  TLmBitmap bitmap;
  std::unique_ptr<TLmMask> mask;
  TIOProgress progress;
  TLmByteViewStream stream(gif);
  // The test expects 2 from this call for this two-image file. The mask stays null because frame 1
  // has nothing transparent.
  EXPECT_EQ(GifReadFrame(stream, bitmap, false, mask, false, progress, params), 2);
  ASSERT_FALSE(progress.Aborting());
  EXPECT_EQ(params.GifDelay, 0);
  EXPECT_EQ(params.GifDisposal, 0);
  EXPECT_FALSE(params.GifHasTransparency);
  EXPECT_EQ(bitmap.Width(), 1);
  EXPECT_EQ(mask, nullptr);

  params.GifImageIndex = 0;
  // The first call has moved the stream past the data, so it is rewound before frame 0 is read
  // again.
  stream.SetPosition(0);
  GifReadFrame(stream, bitmap, false, mask, false, progress, params);
  EXPECT_EQ(params.GifDelay, 50);
  EXPECT_EQ(params.GifDisposal, 1);
  EXPECT_TRUE(params.GifHasTransparency);
}

TEST(GifRead, ParametersOnlyReadFillsFieldsWithoutTouchingTheBitmap) {
  // Header arguments after the table are the background index (2, green), the version string and
  // the aspect byte (49). The first image is interlaced, 10 x 11 at (5,6), with disposal 3 and
  // delay 7.
  const std::vector<uint8_t> gif = GifBuilder()
                                       .Header(40, 30, kFour, 2, "GIF87a", 49)
                                       .Comment({"one"})
                                       .Control(3, 7, false)
                                       .Image(5, 6, 10, 11, Pattern(10, 11, 4), {}, true)
                                       .Image(0, 0, 1, 1, {0})
                                       .Trailer()
                                       .Bytes();
  TImageIO io;
  // A 4 x 4 pf8g bitmap is put in place first so that the checks at the end prove a
  // parameters-only read leaves it untouched.
  io.Bitmap().Allocate(4, 4, pf8g);
  TLmByteViewStream stream(gif);
  io.ReadParamsFromStream(stream);
  ASSERT_FALSE(io.Aborting);
  const TIOParamsVals& p = io.Params;
  EXPECT_EQ(p.FileType, ftGIF);
  EXPECT_EQ(p.GifVersion, "GIF87a");
  EXPECT_EQ(p.GifScreenWidth, 40);
  EXPECT_EQ(p.GifScreenHeight, 30);
  EXPECT_EQ(p.GifAspectRatio, 49);
  EXPECT_EQ(p.GifBackgroundColor, Triple(0, 255, 0));
  EXPECT_EQ(io.Background(), 0u);  // reading parameters leaves the background alone
  // Width and Height are the first frame's size, not the 40 x 30 screen.
  EXPECT_EQ(p.Width, 10);
  EXPECT_EQ(p.Height, 11);
  EXPECT_EQ(p.GifFrameLeft, 5);
  EXPECT_EQ(p.GifFrameTop, 6);
  EXPECT_EQ(p.GifDelay, 7);
  EXPECT_EQ(p.GifDisposal, 3);
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_EQ(p.GifImageCount, 2);
  EXPECT_EQ(p.ImageCount, 2);
  EXPECT_EQ(p.GifComments, std::vector<std::string>{"one"});
  EXPECT_EQ(io.Bitmap().Width(), 4);
  EXPECT_EQ(io.Bitmap().PixelFormat(), pf8g);
  // The description gains "Interlaced" because the first frame is interlaced.
  EXPECT_EQ(io.FileTypeDescription(), "CompuServe Bitmap (GIF) Interlaced");
}

// ---- Block structure -------------------------------------------------------------

TEST(GifRead, CommentSubBlocksBecomeOneEntryEachWhenNotEmpty) {
  // Comment blocks before and after the image are all collected, with one entry for each non-empty
  // sub-block, in file order.
  const auto io = LoadGif(GifBuilder()
                              .Header(1, 1, kFour)
                              .Comment({"first", "second"})
                              .Image(0, 0, 1, 1, {1})
                              .Comment({"third"})
                              .Trailer()
                              .Bytes());
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(io->Params.GifComments, (std::vector<std::string>{"first", "second", "third"}));
}

TEST(GifRead, MissingTrailerAndStrayBytesAreTolerated) {
  // The 0x00 and 0x99 bytes stand where a block introducer belongs, a NETSCAPE application
  // extension is skipped, and the file ends with 0x42 instead of the 0x3B trailer. The image must
  // still decode, with index 3 giving blue at (1,0).
  const auto io = LoadGif(GifBuilder()
                              .Header(2, 1, kFour)
                              .Raw({0x00, 0x99})
                              .Extension(0xFF, {"NETSCAPE2.0", std::string("\x01\x00\x00", 3)})
                              .Image(0, 0, 2, 1, {1, 3})
                              .Raw({0x42})
                              .Bytes());
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(PixelAt(io->Bitmap(), 1, 0), Triple(0, 0, 255));
  EXPECT_EQ(io->Params.GifImageCount, 1);
}

// ---- Composited animation --------------------------------------------------------

// Five 4x4 frames: a red full frame, a 2x2 green frame at (1,1) disposed to
// background, a 1x1 blue frame at (0,0), a 4x1 white row at the bottom, and
// a last full frame.
std::vector<uint8_t> FiveFrames() {
  // The table is padded to 8 entries with black, and the header's background index 5 points into
  // the padding.
  const std::vector<Rgb> table{kBlack, kRed, kGreen, kBlue, kWhite, kBlack, kBlack, kBlack};
  return GifBuilder()
      .Header(4, 4, table, 5)
      .Control(1, 10, false)
      .Image(0, 0, 4, 4, std::vector<uint8_t>(16, 1))
      .Control(2, 10, false)
      .Image(1, 1, 2, 2, {2, 2, 2, 2})
      .Control(1, 10, true, 0)
      .Image(0, 0, 2, 1, {3, 0})
      .Control(0, 20, false)
      .Image(0, 3, 4, 1, {4, 4, 4, 4})
      .Image(0, 0, 4, 4, std::vector<uint8_t>(16, 3))
      .Trailer()
      .Bytes();
}

// Loading index 3 composites frames 0 to 3. Frame 1 has disposal 2, so its 2x2 area at (1,1)–(2,2)
// returns to a transparent background before frame 2 is drawn.
TEST(GifComposite, DisposalToBackgroundClearsTheFrameAreaBeforeTheNextFrame) {
  const auto io = LoadGif(FiveFrames(), 3);
  ASSERT_FALSE(io->Aborting);
  TLmBitmap& b = io->Bitmap();
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 4);
  ASSERT_TRUE(b.HasAlphaChannel());
  // Frame 0 (red) shows where nothing else was drawn.
  EXPECT_EQ(PixelAt(b, 3, 0), Triple(255, 0, 0));
  EXPECT_EQ(b.Alpha(3, 0), 255);
  // Frame 1's area went back to the background, transparent, except where
  // frame 2 and frame 3 drew on it afterwards.
  EXPECT_EQ(b.Alpha(1, 1), 0);
  EXPECT_EQ(b.Alpha(2, 2), 0);
  EXPECT_EQ(PixelAt(b, 2, 2), Triple(0, 0, 0));
  // Frame 2: blue at (0,0); its transparent pixel at (1,0) leaves red.
  EXPECT_EQ(PixelAt(b, 0, 0), Triple(0, 0, 255));
  EXPECT_EQ(PixelAt(b, 1, 0), Triple(255, 0, 0));
  // Frame 3: the white bottom row.
  EXPECT_EQ(PixelAt(b, 2, 3), Triple(255, 255, 255));
  EXPECT_EQ(b.Alpha(2, 3), 255);

  const TIOParamsVals& p = io->Params;
  // GifImageIndex echoes the index that was asked for, and GifImageCount counts all five images.
  EXPECT_EQ(p.GifImageCount, 5);
  EXPECT_EQ(p.GifImageIndex, 3);
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.GifFrameLeft, 0);
  EXPECT_EQ(p.GifFrameTop, 0);
  EXPECT_EQ(p.GifDelay, 20);
  EXPECT_EQ(p.Width, 4);
}

// Background index 3 is blue. With two images the first frame is placed on the full 3 x 2 screen,
// and the pixels it leaves uncovered stay transparent.
TEST(GifComposite, FirstFrameOfAnAnimationHasTheScreenSizeAndTransparentBackground) {
  const auto io = LoadGif(GifBuilder()
                              .Header(3, 2, kFour, 3)
                              .Image(1, 0, 1, 1, {1})
                              .Image(0, 0, 1, 1, {2})
                              .Trailer()
                              .Bytes());
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(io->Background(), Triple(0, 0, 255).ToColor());  // the screen background, entry 3
  TLmBitmap& b = io->Bitmap();
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(PixelAt(b, 1, 0), Triple(255, 0, 0));
  EXPECT_EQ(b.Alpha(1, 0), 255);
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_EQ(b.Alpha(2, 1), 0);
}

// Loading index 2 composites all three frames. The canvas is expected to be the widest frame by
// the highest: widths 3, 1, 1 and heights 1, 1, 3 give 3 x 3, which is why frame 0's pixel at x=3
// is lost. The 1x1 frame at (60000,60000) grows nothing.
TEST(GifComposite, FramesOutsideTheScreenAreClippedAndLargeFramesGrowTheCanvas) {
  const auto io = LoadGif(GifBuilder()
                              .Header(2, 2, kFour)
                              .Image(1, 1, 3, 1, {1, 2, 3})      // sticks out on the right
                              .Image(60000, 60000, 1, 1, {3})    // entirely outside
                              .Image(0, 0, 1, 3, {3, 3, 3})      // higher than the screen
                              .Trailer()
                              .Bytes(),
                          2);
  ASSERT_FALSE(io->Aborting);
  TLmBitmap& b = io->Bitmap();
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 3);
  EXPECT_EQ(PixelAt(b, 1, 1), Triple(255, 0, 0));
  EXPECT_EQ(PixelAt(b, 2, 1), Triple(0, 255, 0));  // its third pixel fell off the canvas
  EXPECT_EQ(PixelAt(b, 0, 2), Triple(0, 0, 255));
  // The third row, added only for frame 2's height, is filled with opaque background black where
  // no frame drew.
  EXPECT_EQ(PixelAt(b, 2, 2), Triple(0, 0, 0));  // the row added for frame 2: background, opaque
  EXPECT_EQ(b.Alpha(2, 2), 255);
  EXPECT_EQ(b.Alpha(1, 0), 0);
}

// Index 99 lies past the five images, and (0,0) shows frame 4's blue. The requested index is still
// reported unchanged.
TEST(GifComposite, IndexPastTheLastFrameShowsTheLastFrame) {
  const auto io = LoadGif(FiveFrames(), 99);
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(PixelAt(io->Bitmap(), 0, 0), Triple(0, 0, 255));
  EXPECT_EQ(io->Params.GifImageIndex, 99);
  EXPECT_EQ(io->Params.GifImageCount, 5);
}

// ---- Bad input -------------------------------------------------------------------

TEST(GifRead, BadFilesEndWithTheAbortingFlag) {
  // This valid file is loaded last so that the aborts above can be traced to each case's defect
  // rather than to the builder.
  GifBuilder valid;
  valid.Header(2, 2, kFour).Image(0, 0, 2, 2, {0, 1, 2, 3}).Trailer();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"not a GIF", {'G', 'I', 'G', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}},
      {"header only", GifBuilder().Header(1, 1, kFour).Bytes()},
      {"no frame", GifBuilder().Header(1, 1, kFour).Trailer().Bytes()},
      {"empty frame", GifBuilder().Header(1, 1, kFour).Image(0, 0, 0, 1, {}).Trailer().Bytes()},
      {"code size 1", GifBuilder().Header(1, 1, kFour).Descriptor(0, 0, 1, 1).Raw({1, 1, 0x01, 0, 0x3B}).Bytes()},
      {"code size 12", GifBuilder().Header(1, 1, kFour).Descriptor(0, 0, 1, 1).Raw({12, 1, 0x01, 0, 0x3B}).Bytes()},
      // 3-bit codes clear (4), 1, then 7 while the table ends at 6
      {"code past the table",
       GifBuilder().Header(2, 2, kFour).Descriptor(0, 0, 2, 2).Raw({2, 2, 0xCC, 0x01, 0, 0x3B}).Bytes()},
      {"huge frame, no data", GifBuilder().Header(1, 1, kFour).Descriptor(0, 0, 65535, 65535).Raw({2, 0, 0x3B}).Bytes()},
  };
  // Every case, from a bad signature to a 65535 x 65535 frame with no data, must set Aborting.
  for (const Case& c : cases) {
    const auto io = LoadGif(c.bytes);
    EXPECT_TRUE(io->Aborting) << c.name;
  }
  EXPECT_FALSE(LoadGif(valid.Bytes())->Aborting);
}

// A frame or screen over far too little data is refused (or, for a screen,
// not used) before anything of its size is allocated; a frame's area, not a
// side, is what counts.
TEST(GifRead, HeaderBombsAreRefusedBeforeAllocating) {
  // Each bomb declares 65535 x 65535 pixels over a single code, once with a colour table and once
  // with a black/white one.
  struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } bombs[] = {
      {"65535 x 65535 frame over one code",
       GifBuilder().Header(1, 1, kFour).Image(0, 0, 65535, 65535, {0}).Trailer().Bytes()},
      {"65535 x 65535 bilevel frame",
       GifBuilder().Header(1, 1, {kBlack, kWhite}).Image(0, 0, 65535, 65535, {0}).Trailer().Bytes()},
  };
  for (const auto& bomb : bombs) {
    const auto io = LoadGif(bomb.bytes);
    EXPECT_TRUE(io->Aborting) << bomb.name;
    // An InvalidData failure with an empty bitmap shows the size was refused before anything was
    // allocated.
    EXPECT_EQ(io->LastFailure().Kind, TIOFailureKind::InvalidData) << bomb.name << ": " << io->LastFailure().Describe();
    EXPECT_TRUE(io->Bitmap().IsEmpty()) << bomb.name;
  }

  // Frames each acceptable alone (empty ones decode at once) but together
  // beyond the file's data: a second empty frame of 2900 x 2900, and two
  // whose canvas (the widest by the highest) would be 65535 x 65535.
  const auto many = LoadGif(
      GifBuilder().Header(1, 1, kFour).Image(0, 0, 2900, 2900, {0}).Image(0, 0, 2900, 2900, {0}).Trailer().Bytes(), 1);
  // Two empty 2900 x 2900 frames are each acceptable alone, but loading index 1 needs both, which
  // is more than the file's data can hold.
  EXPECT_TRUE(many->Aborting);
  EXPECT_EQ(many->LastFailure().Kind, TIOFailureKind::InvalidData) << many->LastFailure().Describe();
  const auto crossed = LoadGif(
      GifBuilder().Header(1, 1, kFour).Image(0, 0, 65535, 2, {0}).Image(0, 0, 2, 65535, {0}).Trailer().Bytes(), 1);
  EXPECT_TRUE(crossed->Aborting);
  EXPECT_EQ(crossed->LastFailure().Kind, TIOFailureKind::InvalidData) << crossed->LastFailure().Describe();
  // The crossed 65535 x 2 and 2 x 65535 frames would need a 65535 x 65535 canvas, and that is
  // refused too.
  EXPECT_TRUE(crossed->Bitmap().IsEmpty());

  // Two tiny frames on a screen of 8000 x 8000: the canvas takes the frames'
  // size, not 256 MB of background.
  const auto io = LoadGif(
      GifBuilder().Header(8000, 8000, kFour).Image(0, 0, 2, 1, {1, 2}).Image(0, 0, 2, 1, {3, 0}).Trailer().Bytes());
  // The screen is 8000 x 8000, which would be 64 million pixels or 256 MB at four bytes each. The
  // canvas must instead take the frames' 2 x 1 size.
  ASSERT_FALSE(io->Aborting) << io->LastFailure().Describe();
  EXPECT_EQ(io->Bitmap().Width(), 2);
  EXPECT_EQ(io->Bitmap().Height(), 1);

  // A line 65535 pixels long in a few hundred bytes opens.
  const auto line = LoadGif(GifBuilder().Header(65535, 1, kFour).Image(0, 0, 65535, 1,
                                                                        std::vector<uint8_t>(65535, 2)).Trailer().Bytes());
  // A 65535-pixel line compresses small, so the area limit must let it through. The last pixel is
  // checked to show the whole row was decoded.
  ASSERT_FALSE(line->Aborting) << line->LastFailure().Describe();
  EXPECT_EQ(line->Bitmap().Width(), 65535);
  EXPECT_EQ(PixelAt(line->Bitmap(), 65534, 0), Triple(kFour[2].R, kFour[2].G, kFour[2].B));
}

// A transparent pixel stays transparent through load and save, also in a
// 1 x 1 picture whose only colour is the transparent one.
TEST(GifRead, TransparencySurvivesLoadAndSave) {
  // The first file is 1 x 1 with its only pixel transparent, and the second has one transparent
  // pixel among three.
  const std::vector<uint8_t> files[] = {
      GifBuilder().Header(1, 1, kFour).Control(0, 0, true, 0).Image(0, 0, 1, 1, {0}).Trailer().Bytes(),
      GifBuilder().Header(3, 1, kFour).Control(0, 0, true, 2).Image(0, 0, 3, 1, {1, 2, 3}).Trailer().Bytes(),
  };
  for (const auto& file : files) {
    const auto loaded = LoadGif(file);
    ASSERT_FALSE(loaded->Aborting);
    TLmMemoryStream saved;
    // Saving goes through a memory stream in GIF format, and the result is loaded again with the
    // same helper.
    loaded->SaveImageToStreamAs(saved, ftGIF);
    ASSERT_FALSE(loaded->Aborting);
    const auto back = LoadGif(saved.Data());
    ASSERT_FALSE(back->Aborting);
    ASSERT_EQ(back->Bitmap().Width(), loaded->Bitmap().Width());
    for (int x = 0; x < loaded->Bitmap().Width(); ++x) {
      EXPECT_EQ(back->Bitmap().Alpha(x, 0), loaded->Bitmap().Alpha(x, 0)) << x;
      // Colours are compared only where the pixel is opaque, since a transparent pixel's colour is
      // not part of the check.
      if (loaded->Bitmap().Alpha(x, 0) != 0) {
        EXPECT_EQ(PixelAt(back->Bitmap(), x, 0), PixelAt(loaded->Bitmap(), x, 0));
      }
    }
  }
}

// Each prefix of the five-frame file, from 0 bytes up to one byte short, is loaded at indices 0
// and 4. A load must either abort or give a non-empty bitmap that counts no more than 5 images.
TEST(GifRead, EveryTruncationOfAnAnimationEndsCleanly) {
  const std::vector<uint8_t> full = FiveFrames();
  for (size_t n = 0; n < full.size(); ++n) {
    const std::vector<uint8_t> cut(full.begin(), full.begin() + n);
    for (int index : {0, 4}) {
      const auto io = LoadGif(cut, index);
      if (!io->Aborting) {
        EXPECT_GT(io->Bitmap().Width(), 0) << n;
        EXPECT_LE(io->Params.GifImageCount, 5) << n;
      }
    }
  }
}

// The test loads frame 19999 of 20000, which must cost a single walk through the file. Frames
// cycle through indices 0 to 3, so 19999 & 3 = 3 and the pixel is expected to be blue.
TEST(GifRead, ManyTinyFramesCostOnePass) {
  // Loading the last of many frames must not walk the file once per frame
  // (that would take minutes here).
  constexpr int kFrames = 20000;
  std::vector<std::vector<uint8_t>> frames;
  // A builder without Header yields only one image block's bytes, and these are appended 20000
  // times with Raw.
  for (uint8_t i = 0; i < 4; ++i) frames.push_back(GifBuilder().Image(0, 0, 1, 1, {i}).Bytes());
  GifBuilder b;
  b.Header(1, 1, kFour);
  for (int i = 0; i < kFrames; ++i) b.Raw(frames[i & 3]);
  b.Trailer();
  const auto io = LoadGif(b.Bytes(), kFrames - 1);
  ASSERT_FALSE(io->Aborting);
  EXPECT_EQ(io->Params.GifImageCount, kFrames);
  EXPECT_EQ(PixelAt(io->Bitmap(), 0, 0), Triple(0, 0, 255));
}

// ---- LZW hooks ---------------------------------------------------------------------

int gDecoderCalls = 0;
// Wraps the built-in GifLzwExpand and counts calls in gDecoderCalls, so the test can see which
// decoder the reader picked.
void CountingDecoder(TLmStream& stream, int height, int width, bool interlaced, std::span<uint8_t> pixels) {
  ++gDecoderCalls;
  GifLzwExpand(stream, height, width, interlaced, pixels);
}
// Reads and writes nothing, and loading with it installed is expected to abort.
void FailingDecoder(TLmStream&, int, int, bool, std::span<uint8_t>) {}

TEST(GifRead, ReaderCallsTheDecoderOfTheRecordOrTheBuiltInOne) {
  const std::vector<uint8_t> gif = GifBuilder().Header(1, 1, kFour).Image(0, 0, 1, 1, {2}).Trailer().Bytes();
  // A null decoder in Params makes the reader use its built-in one, so loading succeeds and the
  // counter stays 0.
  for (TGifLzwDecoder decoder : {&CountingDecoder, static_cast<TGifLzwDecoder>(nullptr), &FailingDecoder}) {
    gDecoderCalls = 0;
    TImageIO io;
    io.Params.GifLzwDecoder = decoder;
    TLmByteViewStream stream(gif);
    io.LoadImageFromStream(stream);
    EXPECT_EQ(io.Aborting.load(), decoder == &FailingDecoder);
    EXPECT_EQ(gDecoderCalls, decoder == &CountingDecoder ? 1 : 0);
  }
}

// Installing a null decoder turns off GIF reading and keeps the writer, while installing a null
// encoder removes the writer. Default-constructed Params pick up whichever routines are installed,
// and the last call restores both so that later tests keep full GIF support.
TEST(GifRegistry, SlotsFollowTheInstalledRoutines) {
  const TLmFileFormatInfo* gif = FindFormatByType(ftGIF);
  ASSERT_NE(gif, nullptr);
  EXPECT_TRUE(IsReadableExtension("x.gif"));
  InstallGifLzwRoutines(nullptr, GifLzwCompress);
  EXPECT_FALSE(IsReadableExtension("x.gif"));
  EXPECT_NE(gif->Writer, nullptr);
  // Once the decoder is null, new Params default to a null decoder too.
  EXPECT_EQ(TIOParamsVals{}.GifLzwDecoder, nullptr);
  InstallGifLzwRoutines(GifLzwExpand, nullptr);
  EXPECT_TRUE(IsReadableExtension("x.gif"));
  EXPECT_EQ(gif->Writer, nullptr);
  InstallGifLzwRoutines(GifLzwExpand, GifLzwCompress);
  EXPECT_NE(gif->Writer, nullptr);
  EXPECT_EQ(TIOParamsVals{}.GifLzwEncoder, &GifLzwCompress);
}

}  // namespace
}  // namespace lumora
