// PNM reader and writer: the six variants, maximum values and their
// scaling, comments, the writer's variants read back by us and by netpbm,
// and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/pnm/pnm.h"
#include "external_decoder.h"
#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Copies the characters as bytes with no terminator, so whole files can be written as string
// literals and escapes such as "\x07" pass through as raw bytes.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The outcome of one load, kept after the TImageIO that produced it is gone, so one instance can
// be reused across several loads.
struct TLoaded {
  TLmBitmap Bitmap;
  TIOParamsVals Params;
  bool Aborting = false;
  TIOFailure Failure;
};

// The reader decodes straight into out.Bitmap, because the TImageIO is built on it; parameters,
// the abort flag and the failure are copied afterwards. With native set, the 16-bit cases below
// stay pf16g or pfRGB48 instead of becoming pf24RGB.
void Load(const std::vector<uint8_t>& file, TLoaded& out, bool native = false) {
  TImageIO io(out.Bitmap);
  io.Params.NativePixelFormat = native;
  TLmByteViewStream stream(file);
  io.LoadImageFromStreamAs(stream, ftPXM);
  out.Params = io.Params;
  out.Aborting = io.Aborting;
  out.Failure = io.LastFailure();
}

// Red, green, blue of one pixel.
std::vector<int> Rgb(TLmBitmap& bitmap, int x, int y) {
  // Works on a copy, so converting to pf24RGB leaves the caller's bitmap in its own format.
  TLmBitmap rgb;
  rgb.Assign(bitmap);
  rgb.SetPixelFormat(pf24RGB);
  const uint8_t* p = rgb.ScanLine(y) + 3 * x;
  // In memory pf24RGB holds blue first, so the bytes are read in reverse to give red, green, blue.
  return {p[2], p[1], p[0]};
}
std::vector<int> Gray(int v) { return {v, v, v}; }

TEST(PnmRead, HeaderTokensAndComments) {
  TLoaded t;
  // Comments between width and height, a zero that is no value, tabs.
  Load(Bytes("P2\t# first\n3 #second comment  \n0 1\n15\n0 7 15\n"), t);
  ASSERT_FALSE(t.Aborting) << t.Failure.Describe();
  EXPECT_EQ(t.Params.PxmComments, (std::vector<std::string>{"first", "second comment"}));
  EXPECT_EQ(t.Bitmap.Width(), 3);
  EXPECT_EQ(t.Bitmap.Height(), 1);
  // A text file with a maximum of 15 is still reported as 8 bits per sample.
  EXPECT_EQ(t.Params.BitsPerSample, 8);
  EXPECT_EQ(t.Params.SamplesPerPixel, 1);
  EXPECT_EQ(Rgb(t.Bitmap, 1, 0), Gray(119));  // trunc(7 / 15 * 255)
  EXPECT_EQ(Rgb(t.Bitmap, 2, 0), Gray(255));

  // A header of thousands of comments keeps the first thousand.
  std::string many = "P5\n";
  // Each "#c\n" is a separate comment line, 5000 in all.
  for (int i = 0; i < 5000; ++i) many += "#c\n";
  Load(Bytes(many + "1 1 255\n\x07"), t);
  ASSERT_FALSE(t.Aborting);
  EXPECT_EQ(t.Params.PxmComments.size(), 1000u);
  EXPECT_EQ(Rgb(t.Bitmap, 0, 0), Gray(7));

  // The comments of the last read only.
  Load(Bytes("P3 1 1 255 1 2 3"), t);
  // t is reused, so the thousand comments of the previous load must have been replaced rather than
  // added to; this header is separated by spaces only.
  EXPECT_TRUE(t.Params.PxmComments.empty());
  EXPECT_EQ(Rgb(t.Bitmap, 0, 0), (std::vector<int>{1, 2, 3}));
}

TEST(PnmRead, PlainBitsWithAndWithoutSeparators) {
  TLoaded a, b;
  // In plain bit files a 1 is black, so row 0 "0 1 0" reads as white, black, white.
  Load(Bytes("P1 3 2\n0 1 0\n1 1 0\n"), a);
  // Plain bits need no separators, and the digits inside the comment line are not counted as
  // samples.
  Load(Bytes("P1 3 2\n010\n# a comment 1111\n110"), b);
  ASSERT_FALSE(a.Aborting);
  ASSERT_FALSE(b.Aborting);
  for (TLoaded* t : {&a, &b}) {
    // Bit images stay pf1g even without the native flag.
    EXPECT_EQ(t->Bitmap.PixelFormat(), pf1g);
    EXPECT_EQ(Rgb(t->Bitmap, 0, 0), Gray(255));
    EXPECT_EQ(Rgb(t->Bitmap, 1, 0), Gray(0));
    EXPECT_EQ(Rgb(t->Bitmap, 0, 1), Gray(0));
    EXPECT_EQ(Rgb(t->Bitmap, 2, 1), Gray(255));
  }
}

TEST(PnmRead, BinaryBitsAreInverted) {
  // Ten pixels take two bytes a row; the last six bits of each second byte are padding.
  std::vector<uint8_t> file = Bytes("P4\n10 2\n");
  // In P4 a set bit is black: 0x80 blackens pixel 0, and 0x40, bit 1 of the second byte, blackens
  // pixel 9. Row 1 is white at pixel 0.
  file.insert(file.end(), {0b10000000, 0b01000000, 0x00, 0xFF});
  TLoaded t;
  Load(file, t);
  ASSERT_FALSE(t.Aborting);
  EXPECT_EQ(Rgb(t.Bitmap, 0, 0), Gray(0));
  EXPECT_EQ(Rgb(t.Bitmap, 1, 0), Gray(255));
  EXPECT_EQ(Rgb(t.Bitmap, 9, 0), Gray(0));
  EXPECT_EQ(Rgb(t.Bitmap, 0, 1), Gray(255));
}

TEST(PnmRead, BinarySamplesAreScaledByTheMaximum) {
  const struct {
    const char* Name;
    std::string Header;
    std::vector<uint8_t> Samples;
    bool Native;
    TLmPixelFormat Format;
    std::vector<int> First, Second;  // as 8-bit colour
  } cases[] = {
      {"P5 15", "P5 2 1 15\n", {15, 7}, false, pf24RGB, Gray(255), Gray(119)},
      {"P5 255", "P5 2 1 255\n", {200, 7}, false, pf24RGB, Gray(200), Gray(7)},
      {"P5 1000", "P5 2 1 1000\n", {0x03, 0xE8, 0x01, 0xF4}, false, pf24RGB, Gray(255), Gray(127)},
      {"P5 1000 native", "P5 2 1 1000\n", {0x03, 0xE8, 0x01, 0xF4}, true, pf16g, Gray(255), Gray(127)},
      {"P6 100", "P6 2 1 100\n", {100, 50, 0, 1, 2, 3}, false, pf24RGB, {255, 127, 0}, {2, 5, 7}},
      {"P6 65535", "P6 1 1 65535\n", {0xFF, 0xFF, 0x80, 0x00, 0x01, 0x01}, false, pf24RGB, {255, 127, 1}, {}},
      {"P6 65535 native", "P6 1 1 65535\n", {0xFF, 0xFF, 0x80, 0x00, 0x01, 0x01}, true, pfRGB48, {255, 128, 1}, {}},
      // Samples above the maximum count as the maximum.
      {"P5 over", "P5 2 1 100\n", {200, 100}, false, pf24RGB, Gray(255), Gray(255)},
  };
  // Each sample becomes trunc(v * 255 / max). For example, 500 of 1000 gives 127; 1, 2 and 3 of
  // 100 give 2, 5 and 7; 0x8000 of 65535 gives 127. Samples for a maximum above 255 take two
  // big-endian bytes: 0x03 0xE8 is 1000. The native pfRGB48 case instead shows 128 for 0x8000 once
  // viewed as 8 bits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> file = Bytes(c.Header);
    file.insert(file.end(), c.Samples.begin(), c.Samples.end());
    TLoaded t;
    Load(file, t, c.Native);
    ASSERT_FALSE(t.Aborting) << t.Failure.Describe();
    EXPECT_EQ(t.Bitmap.PixelFormat(), c.Format);
    EXPECT_EQ(Rgb(t.Bitmap, 0, 0), c.First);
    if (!c.Second.empty()) {
      EXPECT_EQ(Rgb(t.Bitmap, 1, 0), c.Second);
    }
  }
  // The native 16-bit forms keep the full range: 500 of 1000 is 32767.
  std::vector<uint8_t> file = Bytes("P5 1 1 1000\n");
  file.insert(file.end(), {0x01, 0xF4});
  TLoaded t;
  Load(file, t, true);
  // The native word is trunc(500 * 65535 / 1000) = 32767. It is read little-endian from the
  // bitmap, although the file stored it big-endian.
  EXPECT_EQ(ReadLE16(t.Bitmap.ScanLine(0)), 32767);
  EXPECT_EQ(t.Params.BitsPerSample, 16);
}

TEST(PnmRead, BrokenHeadersFailBeforeAllocating) {
  const struct {
    const char* Name;
    std::string File;
    TIOFailureKind Kind;
  } cases[] = {
      {"unknown magic", "P7 2 2 255\n1234", TIOFailureKind::InvalidData},
      {"no height", "P5 2", TIOFailureKind::InvalidData},
      {"maximum 0 then nothing", "P5 2 2 0", TIOFailureKind::InvalidData},
      {"maximum above 65535", "P5 2 2 65536\n1234", TIOFailureKind::InvalidData},
      {"text width", "P6 wide 2 255\n", TIOFailureKind::InvalidData},
      {"area over the limit", "P5 70000 70000 255\n", TIOFailureKind::OverLimit},
      {"huge image, no data", "P6 60000 60000 255\n", TIOFailureKind::InvalidData},
      {"huge text image", "P2 60000 60000 255\n1 2 3", TIOFailureKind::InvalidData},
  };
  // Every case must fail with the listed kind and leave the bitmap empty, so no pixels are
  // allocated for a header that cannot be satisfied. 70000 x 70000 is 4.9e9 pixels and reports
  // OverLimit. 60000 x 60000 is 3.6e9 pixels and is rejected only as invalid data, because its
  // samples are missing.
  for (const auto& c : cases) {
    TLoaded t;
    Load(Bytes(c.File), t);
    EXPECT_TRUE(t.Aborting) << c.Name;
    EXPECT_EQ(t.Failure.Kind, c.Kind) << c.Name << ": " << t.Failure.Describe();
    EXPECT_TRUE(t.Bitmap.IsEmpty()) << c.Name;
  }
}

TEST(PnmRead, TruncatedFilesKeepTheRowsRead) {
  // A 2 x 3 image with only three samples: row 0 is 16, 32, row 1 starts with 48, and row 2 gets
  // nothing.
  for (const std::string& file : {std::string("P5 2 3 255\n\x10\x20\x30"), std::string("P2 2 3 255\n16 32 48")}) {
    TLoaded t;
    Load(Bytes(file), t);
    EXPECT_TRUE(t.Aborting) << file;
    EXPECT_EQ(t.Failure.Kind, TIOFailureKind::InvalidData);
    // The full height is kept, and samples that were never read stay 0, as pixel 0 of row 2 shows.
    ASSERT_EQ(t.Bitmap.Height(), 3);
    EXPECT_EQ(Rgb(t.Bitmap, 1, 0), Gray(32));
    EXPECT_EQ(Rgb(t.Bitmap, 0, 1), Gray(48));
    EXPECT_EQ(Rgb(t.Bitmap, 0, 2), Gray(0));
  }
}

// ---- Writer ------------------------------------------------------------------

void FillPicture(TLmBitmap& bitmap, int width, int height) {
  // Byte 0 of each pixel is blue in pf24RGB, so red is 255 - x * 20, green y * 60 + 3 and blue x *
  // 25, all wrapping through uint8_t on wide pictures.
  ASSERT_TRUE(bitmap.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 25);
      row[3 * x + 1] = static_cast<uint8_t>(y * 60 + 3);
      row[3 * x + 2] = static_cast<uint8_t>(255 - x * 20);
    }
  }
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value.
std::vector<uint8_t> Save(TImageIO& io) {
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftPXM);
  EXPECT_FALSE(io.Aborting) << io.LastFailure().Describe();
  return out.Data();
}

TEST(PnmWrite, HeaderTextWithComments) {
  TImageIO io;
  FillPicture(io.Bitmap(), 640, 480);
  const std::vector<uint8_t> plain = Save(io);
  // Without comments the header is exactly these 15 characters, followed by the raw samples at 3
  // bytes a pixel.
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + 15), "P6 640 480 255\n");
  EXPECT_EQ(plain.size(), 15u + 640 * 480 * 3);

  io.Params.PxmComments = {"made by us", "two\nlines"};
  const std::vector<uint8_t> commented = Save(io);
  // Each comment gets its own "# " line after the magic, and its embedded newline becomes a space,
  // so reading back gives "two lines".
  const std::string header = "P6 \n# made by us\n\n# two lines\n640 480 255\n";
  EXPECT_EQ(std::string(commented.begin(), commented.begin() + static_cast<ptrdiff_t>(header.size())), header);
  TLoaded t;
  Load(commented, t);
  EXPECT_EQ(t.Params.PxmComments, (std::vector<std::string>{"made by us", "two lines"}));
}

// Each variant the writer chooses, read back by us and by netpbm.
TEST(PnmWrite, EveryVariantRoundTrips) {
  const struct {
    const char* Name;
    TLmPixelFormat Format;
    int BitsPerSample, SamplesPerPixel;
    std::string Magic;
    int MaxValue;
  } cases[] = {
      {"bits", pf1g, 1, 1, "P4", 1},
      {"gray", pf24RGB, 8, 1, "P5", 255},
      {"16-bit gray", pf16g, 16, 1, "P5", 65535},
      {"colour", pf24RGB, 8, 3, "P6", 255},
      {"colour as 16 bits", pf24RGB, 16, 3, "P6", 65535},
      {"48-bit colour", pfRGB48, 16, 3, "P6", 65535},
      {"palette", pf8p, 8, 3, "P6", 255},
  };
  const fs::path dir = fs::temp_directory_path() / "lumora_pnm_roundtrip";
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TImageIO io;
    FillPicture(io.Bitmap(), 11, 3);
    // The pixel format together with BitsPerSample and SamplesPerPixel selects the variant, as the
    // Magic column shows: one sample gives P5, three give P6, and 16 bits give a maximum of 65535.
    io.Bitmap().SetPixelFormat(c.Format);
    io.Params.BitsPerSample = c.BitsPerSample;
    io.Params.SamplesPerPixel = c.SamplesPerPixel;
    const std::vector<uint8_t> file = Save(io);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), c.Magic);

    TLoaded t;
    // Read natively so that 16-bit files come back as 16-bit bitmaps and can be compared word for
    // word.
    Load(file, t, true);
    ASSERT_FALSE(t.Aborting) << t.Failure.Describe();
    const bool gray = c.Magic == "P5";
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) {
        std::vector<int> expected = Rgb(io.Bitmap(), x, y);
        // P5 from a colour source stores the truncated gray (21 R + 71 G + 8 B) / 100; a pf16g
        // source is already gray and is compared unchanged.
        if (gray && c.Format != pf16g) expected = Gray((expected[0] * 21 + expected[1] * 71 + expected[2] * 8) / 100);
        ASSERT_EQ(Rgb(t.Bitmap, x, y), expected) << x << "," << y;
      }
    if (c.Format == pfRGB48 || c.Format == pf16g) {
      // The 16-bit words survive unchanged.
      ASSERT_EQ(t.Bitmap.PixelFormat(), c.Format);
      // Row bytes for 11 pixels: 2 per gray pixel, 6 per 48-bit pixel.
      const size_t bytes = static_cast<size_t>(11) * (c.Format == pf16g ? 2 : 6);
      EXPECT_EQ(std::memcmp(t.Bitmap.ScanLine(2), io.Bitmap().ScanLine(2), bytes), 0);
    }

#ifndef _WIN32
    // Without netpbm only the comparison against it is skipped for each case; our own read-back
    // above has already run.
    if (!fs::exists("/usr/bin/pamdepth")) continue;
    // Each case writes its own file, named by its index in cases.
    const fs::path path = dir / (std::string("v") + std::to_string(&c - cases) + ".pnm");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    // pamdepth brings every file to a maximum of 255 and ppmtoppm turns the result into PPM, so
    // every variant is compared as 8-bit RGB.
    auto out = test::CommandOutput("/usr/bin/pamdepth 255 '" + path.string() + "' 2>/dev/null | /usr/bin/ppmtoppm");
    auto ref = out ? test::ParsePnm(*out) : std::nullopt;
    ASSERT_TRUE(ref);
    TLmBitmap ours;
    ours.Assign(t.Bitmap);
    ours.SetPixelFormat(pf24RGB);
    // 16-bit samples become 8 bits by truncation here, by rounding in pamdepth.
    const int allowed = c.MaxValue == 65535 ? 1 : 0;
    // The reference holds R, G, B in that order while our pf24RGB bytes run B, G, R, hence the
    // index 3 * x + 2 - k.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x)
        for (int k = 0; k < 3; ++k)
          ASSERT_LE(std::abs(ours.ScanLine(y)[3 * x + 2 - k] - ref->Pixels[(y * 11 + x) * 3 + k]), allowed)
              << x << "," << y;
#endif
  }
  // All per-case files go at once with the directory.
  fs::remove_all(dir);
}

}  // namespace
}  // namespace lumora
