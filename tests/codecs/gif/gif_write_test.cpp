/*
 * Tests the GIF writer by saving bitmaps to memory, picking bytes out of the result, and loading
 * the result back through the test loader. Parse reads the screen descriptor, the global table and
 * the first control extension. The tests compare these with what they asked for: table size and
 * transparent slot, nearest-entry mapping, and round trips of metadata and comments. A stream that
 * stops taking bytes checks that short writes abort the save. The file fixture covers counting and
 * deleting frames.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codecs/gif/gif.h"
#include "gif_builder.h"
#include "gif_test_util.h"
#include "imageio/errors.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"

namespace lumora {
namespace {

using test::GifBuilder;
using test::LoadGif;
using test::PixelAt;
using test::Rgb;
using test::Triple;

// Writes the I/O object's bitmap as GIF and returns the bytes.
std::vector<uint8_t> Save(TImageIO& io) {
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftGIF);
  // EXPECT is used so that the bytes are still returned and the caller's checks still run.
  EXPECT_FALSE(io.Aborting);
  return out.Data();
}

void FillRgb(TLmBitmap& b, const std::vector<TLmRGBTriple>& pixels) {
  for (int y = 0; y < b.Height(); ++y) {
    auto* row = reinterpret_cast<TLmRGBTriple*>(b.ScanLine(y));
    // The list repeats in raster order across row ends; at width 4 with four colours, row 1 starts
    // again at the first colour.
    for (int x = 0; x < b.Width(); ++x) row[x] = pixels[(y * b.Width() + x) % pixels.size()];
  }
}

// The parts of a written file the tests look at.
struct Written {
  int bits = 0;
  int background = 0;
  std::vector<TLmRGBTriple> table;
  uint8_t controlPacked = 0;
  int transparent = 0;
};

Written Parse(const std::vector<uint8_t>& f) {
  Written w;
  // Bytes 0-12 are the GIF signature and the logical screen descriptor. The low three bits at
  // offset 10 give a table of 2^(n+1) entries, so a value of 3 means 16 entries.
  w.bits = (f.at(10) & 7) + 1;
  w.background = f.at(11);
  const size_t entries = size_t{1} << w.bits;
  for (size_t i = 0; i < entries; ++i) w.table.push_back(Triple(f.at(13 + 3 * i), f[14 + 3 * i], f[15 + 3 * i]));
  // The graphic control extension is expected right after the global table; 16 entries put it at
  // 13+48 = 61.
  const size_t gce = 13 + 3 * entries;
  EXPECT_EQ(f.at(gce), 0x21);
  EXPECT_EQ(f.at(gce + 1), 0xF9);
  // Bit 0 of the control packed byte is the transparency flag. The transparent index follows the
  // two delay bytes.
  w.controlPacked = f.at(gce + 3);
  w.transparent = f.at(gce + 6);
  return w;
}

const TLmRGBTriple kRed = Triple(255, 0, 0), kBlue = Triple(0, 0, 255), kGreen = Triple(0, 255, 0);

TEST(GifWrite, AlphaReservesTheLastEntryOfTheTable) {
  TImageIO io;
  TLmBitmap& b = io.Bitmap();
  b.Allocate(4, 2, pf24RGB);
  FillRgb(b, {kRed, kGreen, kBlue, Triple(9, 9, 9)});
  // One pixel is fully transparent and one has alpha 100; both must land on the single transparent
  // entry.
  b.SetAlpha(1, 0, 0);
  b.SetAlpha(2, 1, 100);
  io.Params.BitsPerSample = 4;
  const std::vector<uint8_t> f = Save(io);
  const Written w = Parse(f);
  EXPECT_EQ(w.bits, 4);
  EXPECT_EQ(w.table.size(), 16u);
  // Four colours plus transparency fit in 16 entries, and the transparent entry takes the last
  // one, 15.
  EXPECT_EQ(w.transparent, 15);
  EXPECT_EQ(w.controlPacked & 1, 1);
  EXPECT_TRUE(io.Params.GifHasTransparency);

  const auto back = LoadGif(f);
  ASSERT_FALSE(back->Aborting);
  ASSERT_TRUE(back->Bitmap().HasAlphaChannel());
  EXPECT_EQ(back->Bitmap().Alpha(1, 0), 0);
  EXPECT_EQ(back->Bitmap().Alpha(2, 1), 0);  // partly transparent counts as transparent
  EXPECT_EQ(back->Bitmap().Alpha(0, 0), 255);
  EXPECT_EQ(PixelAt(back->Bitmap(), 0, 0), kRed);
  EXPECT_EQ(PixelAt(back->Bitmap(), 3, 1), Triple(9, 9, 9));
}

// Two colours written at 1 bit keep their colours, the darker as entry 0;
// black and white read back as a 1-bit image.
TEST(GifWrite, TwoColoursAtOneBitKeepTheirColours) {
  TImageIO io;
  io.Bitmap().Allocate(3, 2, pf24RGB);
  FillRgb(io.Bitmap(), {kRed, kBlue, kBlue});
  io.Params.BitsPerSample = 1;
  const std::vector<uint8_t> f = Save(io);
  EXPECT_EQ(Parse(f).bits, 1);
  const auto back = LoadGif(f);
  ASSERT_FALSE(back->Aborting);
  EXPECT_EQ(back->Params.ColorMap[0], kBlue);
  EXPECT_EQ(PixelAt(back->Bitmap(), 0, 0), kRed);
  EXPECT_EQ(PixelAt(back->Bitmap(), 1, 0), kBlue);

  // The same object is saved again as white, black, black to check which format the reader picks.
  FillRgb(io.Bitmap(), {Triple(255, 255, 255), Triple(0, 0, 0), Triple(0, 0, 0)});
  const auto blackWhite = LoadGif(Save(io));
  ASSERT_FALSE(blackWhite->Aborting);
  EXPECT_EQ(blackWhite->Bitmap().PixelFormat(), pf1g);
  EXPECT_EQ(PixelAt(blackWhite->Bitmap(), 0, 0), Triple(255, 255, 255));
  EXPECT_EQ(PixelAt(blackWhite->Bitmap(), 1, 0), Triple(0, 0, 0));
}

TEST(GifWrite, OneBitImageWithAlphaKeepsWhiteAndGetsAThirdEntry) {
  TImageIO io;
  io.Bitmap().Allocate(9, 1, pf1g);
  io.Bitmap().Fill(0xFFFFFF);
  // 0x7F clears only the top bit, so pixel 0 is black and pixels 1-7 stay white; pixel 8 is in the
  // second byte.
  io.Bitmap().ScanLine(0)[0] = 0x7F;  // first pixel black
  io.Bitmap().SetAlpha(8, 0, 0);
  io.Params.BitsPerSample = 1;
  const std::vector<uint8_t> f = Save(io);
  const Written w = Parse(f);
  // Black, white and transparent need three slots, so the table grows to 2 bits and 4 entries,
  // with transparent at 3.
  EXPECT_EQ(w.bits, 2);
  EXPECT_EQ(w.transparent, 3);
  const auto back = LoadGif(f);
  ASSERT_FALSE(back->Aborting);
  EXPECT_EQ(PixelAt(back->Bitmap(), 0, 0), Triple(0, 0, 0));
  EXPECT_EQ(PixelAt(back->Bitmap(), 1, 0), Triple(255, 255, 255));
  EXPECT_EQ(back->Bitmap().Alpha(1, 0), 255);
  EXPECT_EQ(back->Bitmap().Alpha(8, 0), 0);
}

TEST(GifWrite, ColoursMissingFromAnExactPaletteGetTheNearestEntry) {
  TImageIO io;
  io.Bitmap().Allocate(3, 1, pf24RGB);
  FillRgb(io.Bitmap(), {kRed, kGreen, kBlue});
  io.Params.BitsPerSample = 2;
  io.Params.GifBackgroundColor = Triple(10, 10, 240);   // nearest: blue
  io.Params.GifTransparentColor = Triple(250, 20, 0);   // nearest: red
  io.Params.GifHasTransparency = true;
  const Written w = Parse(Save(io));
  // The index is bounded first so that the lookup stays inside the four entries.
  ASSERT_LT(w.background, 4);
  EXPECT_EQ(w.table[w.background], kBlue);
  ASSERT_LT(w.transparent, 4);
  EXPECT_EQ(w.table[w.transparent], kRed);
}

TEST(GifWrite, PalettedIndicesBeyondTheTableTakeTheNearestEntry) {
  TImageIO io;
  TLmBitmap& b = io.Bitmap();
  b.Allocate(3, 1, pf8p);
  const TLmRGBTriple palette[] = {Triple(0, 0, 0), Triple(255, 255, 255), Triple(200, 0, 0), Triple(0, 0, 200),
                                  Triple(250, 250, 240)};
  b.SetPalette(palette, 5);
  b.ScanLine(0)[0] = 2;
  // Entry 4 is only 5+5+15 away from white, nearer than any of the first four other entries.
  b.ScanLine(0)[1] = 4;  // past a 4-entry table: nearest is white
  b.ScanLine(0)[2] = 3;
  io.Params.BitsPerSample = 2;
  const auto back = LoadGif(Save(io));
  ASSERT_FALSE(back->Aborting);
  EXPECT_EQ(PixelAt(back->Bitmap(), 0, 0), Triple(200, 0, 0));
  EXPECT_EQ(PixelAt(back->Bitmap(), 1, 0), Triple(255, 255, 255));
  EXPECT_EQ(PixelAt(back->Bitmap(), 2, 0), Triple(0, 0, 200));
}

TEST(GifWrite, FieldsGoIntoTheFileAndComeBack) {
  TImageIO io;
  io.Bitmap().Allocate(5, 9, pf24RGB);
  FillRgb(io.Bitmap(), {kRed, kGreen, kBlue});
  io.Params.GifVersion = "GIF87a";
  io.Params.GifInterlaced = true;
  io.Params.GifDelay = 123;
  io.Params.GifDisposal = 3;
  io.Params.GifFrameLeft = 2;
  io.Params.GifFrameTop = 1;
  // The empty comment should vanish and the 300-character one should come back as 255 plus 45, the
  // GIF sub-block limit.
  io.Params.GifComments = {"short", "", std::string(300, 'x')};
  const std::vector<uint8_t> f = Save(io);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
  // 0x3B is the GIF trailer byte.
  EXPECT_EQ(f.back(), 0x3B);

  const auto back = LoadGif(f);
  ASSERT_FALSE(back->Aborting);
  const TIOParamsVals& p = back->Params;
  EXPECT_EQ(p.GifVersion, "GIF87a");
  EXPECT_TRUE(p.GifInterlaced);
  EXPECT_EQ(p.GifDelay, 123);
  EXPECT_EQ(p.GifDisposal, 3);
  EXPECT_EQ(p.GifFrameLeft, 2);
  EXPECT_EQ(p.GifFrameTop, 1);
  // The screen holds the frame at its position.
  EXPECT_EQ(p.GifScreenWidth, 7);
  // The screen is 2+5 = 7 wide and 1+9 = 10 high, the frame's offset plus its size.
  EXPECT_EQ(p.GifScreenHeight, 10);
  EXPECT_EQ(p.GifComments, (std::vector<std::string>{"short", std::string(255, 'x'), std::string(45, 'x')}));
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(PixelAt(back->Bitmap(), x, y), (std::vector{kRed, kGreen, kBlue})[(y * 5 + x) % 3]);
    }
  }
}

// A stream that takes only `room` bytes.
class TFullStream : public TLmMemoryStream {
 public:
  explicit TFullStream(size_t room) : room_(room) {}
  // Takes at most the remaining room and returns that shorter count, so the first write that
  // crosses the limit comes back short.
  size_t Write(const void* buffer, size_t count) override {
    const size_t n = std::min(count, room_);
    room_ -= n;
    return TLmMemoryStream::Write(buffer, n);
  }

 private:
  size_t room_;
};

TEST(GifWrite, ShortWritesSetTheAbortingFlag) {
  TImageIO io;
  io.Bitmap().Allocate(64, 64, pf24RGB);
  FillRgb(io.Bitmap(), {kRed, kGreen, kBlue, Triple(1, 2, 3), Triple(7, 7, 7)});
  TLmMemoryStream whole;
  io.SaveImageToStreamAs(whole, ftGIF);
  ASSERT_FALSE(io.Aborting);
  // Room 0 fails the very first write, and size-1 fails only the final byte.
  for (size_t room : {size_t{0}, size_t{10}, size_t{800}, whole.Data().size() - 30, whole.Data().size() - 1}) {
    TFullStream full(room);
    io.SaveImageToStreamAs(full, ftGIF);
    EXPECT_TRUE(io.Aborting) << room;
  }
}

// ---- GifCountFrames ------------------------------------------------------------

class GifFramesFile : public testing::Test {
 protected:
  void SetUp() override {
    // The fixture's address keeps the directory names of coexisting fixtures apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("lumora-gif-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path p = dir_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return p;
  }
  static std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::filesystem::path dir_;
};

std::vector<uint8_t> ThreeFrames() {
  const std::vector<Rgb> table{{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // Three frames, each after its own control extension with delays 11, 22 and 33, plus a comment
  // between the first frame and the second extension.
  return GifBuilder()
      .Header(2, 1, table, 0, "GIF87a")
      .Control(1, 11, false)
      .Image(0, 0, 2, 1, {1, 1})
      .Comment({"between"})
      .Control(1, 22, false)
      .Image(0, 0, 2, 1, {2, 2})
      .Control(1, 33, false)
      .Image(0, 0, 2, 1, {3, 3})
      .Trailer()
      .Bytes();
}

TEST_F(GifFramesFile, CountsAndDropsAFrameWithItsControlExtension) {
  const auto path = Write("anim.gif", ThreeFrames());
  EXPECT_EQ(GifCountFrames(path, -1, false), 3);
  // A frame index with false reports the count without that frame and leaves the file unchanged;
  // -1 drops nothing.
  EXPECT_EQ(GifCountFrames(path, 1, false), 2);
  EXPECT_EQ(ReadAll(path), ThreeFrames());  // counting leaves the file alone

  // With true, the frame and its control extension are removed from the file itself.
  EXPECT_EQ(GifCountFrames(path, 1, true), 2);
  EXPECT_EQ(GifCountFrames(path, -1, false), 2);
  const std::vector<uint8_t> rewritten = ReadAll(path);
  // The rewrite is headed GIF89a even though the file was written as GIF87a.
  EXPECT_EQ(std::string(rewritten.begin(), rewritten.begin() + 6), "GIF89a");
  const auto second = LoadGif(rewritten, 1);
  ASSERT_FALSE(second->Aborting);
  // Frame 1 is now the old third frame: delay 33 and index 3, which is blue. The comment before
  // the dropped extension is kept and is read with this frame.
  EXPECT_EQ(second->Params.GifDelay, 33);
  EXPECT_EQ(PixelAt(second->Bitmap(), 0, 0), Triple(0, 0, 255));
  EXPECT_EQ(second->Params.GifComments, std::vector<std::string>{"between"});
}

TEST_F(GifFramesFile, CountImagesUsesTheFrameCountAndZeroOnFailure) {
  TImageIO io;
  EXPECT_EQ(io.CountImages(Write("anim.gif", ThreeFrames())), 3);
  // CountImages gives 0 for a PNG signature and for a missing file, whereas GifCountFrames throws
  // on the missing file.
  EXPECT_EQ(io.CountImages(Write("png.gif", {0x89, 'P', 'N', 'G', 13, 10, 26, 10})), 0);
  EXPECT_EQ(io.CountImages(dir_ / "missing.gif"), 0);
  const auto notGif = Write("text.gif", {'h', 'e', 'l', 'l', 'o'});
  // A non-GIF file asked to drop a frame gives 0 and keeps its five bytes.
  EXPECT_EQ(GifCountFrames(notGif, 0, true), 0);
  EXPECT_EQ(ReadAll(notGif).size(), 5u);
  EXPECT_THROW(GifCountFrames(dir_ / "missing.gif", -1, false), ELmFileError);
}

}  // namespace
}  // namespace lumora
