// The row coders against libtiff: strips that libtiff's tiffcp coded (from
// corpus pictures, in every scheme, fill order and strip height) decode to
// the rows of its uncompressed copy, and strips our encoders wrote are read
// back by tiffcp and by Pillow with the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "strip_image.h"

namespace lumora {
namespace {

// The independent tools run on the Linux side only.
#ifndef _WIN32

namespace fs = std::filesystem;
using test::TScratchFolder;
using test::TStripImage;

const fs::path kCorpus = fs::path(LUMORA_CORPUS_DIR) / "tiff";
const char* const kPython = "/usr/bin/python3";
const char* const kConvert = "/usr/bin/convert-im6.q16";

void RunTool(const std::string& command) { ASSERT_TRUE(test::CommandOutput(command + " 2>&1").has_value()) << command; }

// Whether two bilevel rows agree on their first `width` pixels.
bool SameBits(const uint8_t* a, const uint8_t* b, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x)
    if (((a[x / 8] ^ b[x / 8]) >> (7 - x % 8)) & 1) return false;
  return true;
}

// Compares what we decode of `coded` with the uncompressed rows of `plain`.
void ExpectSameRows(const fs::path& coded, const fs::path& plain, const std::string& what) {
  const auto image = test::ReadStripImage(coded);
  const auto reference = test::ReadStripImage(plain);
  ASSERT_TRUE(image && reference) << what;
  ASSERT_EQ(reference->Compression, tcNone) << what;
  ASSERT_EQ(reference->FillOrder, 1) << what;
  ASSERT_EQ(image->Width, reference->Width) << what;
  const std::vector<uint8_t> ours = test::DecodeAllRows(*image);
  std::vector<uint8_t> theirs = test::PlainRows(*reference);
  ASSERT_EQ(ours.size(), theirs.size()) << what;
  if (!IsCcittCompression(image->Compression)) {
    EXPECT_TRUE(ours == theirs) << what;
    return;
  }
  // CCITT codes white runs as 0 bits whatever the photometric; our rows
  // are 1 = white.
  for (uint8_t& b : theirs) b = static_cast<uint8_t>(~b);
  const size_t rowBytes = (image->Width + 7) / 8;
  for (size_t r = 0; r < image->Height; ++r)
    ASSERT_TRUE(SameBits(&ours[r * rowBytes], &theirs[r * rowBytes], image->Width)) << what << " row " << r;
}

struct TSource {
  const char* Path;  // below the corpus's tiff folder
  bool Bilevel;
};
const TSource kSources[] = {
    {"libtiffpic/jim___ah.tif", true},   // 664 x 813 bilevel, min-is-white
    {"images/fax4.tiff", true},          // Group 4, min-is-black
    {"libtiffpic/g3test.tif", true},     // Group 3 1D, fill order 2
    {"libtiffpic/jim___cg.tif", false},  // 8-bit gray
    {"libtiffpic/oxford.tif", false},    // RGB
    {"libtiffpic/strike.tif", false},    // RGBA
};

TEST(TiffCodersLibtiff, CorpusFaxFilesDecodeAsLibtiffDecodesThem) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  TScratchFolder folder;
  // Group 3 2D with end-of-line padding and fill order 2, Group 3 1D with
  // fill order 2, Group 4 both ways round, and one column of 65537 rows.
  for (const char* name : {"libtiffpic/fax2d.tif", "libtiffpic/g3test.tif", "images/fax4.tiff",
                           "images/imagemagick_group4.tiff", "images/big_g4.tif"}) {
    const fs::path plain = folder / "plain.tif";
    RunTool("tiffcp -c none -f msb2lsb " + (kCorpus / name).string() + " " + plain.string());
    ExpectSameRows(kCorpus / name, plain, name);
  }
}

TEST(TiffCodersLibtiff, EveryDecoderReadsWhatTiffcpCoded) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  TScratchFolder folder;
  const std::vector<std::string> byteSchemes = {"lzw", "zip", "packbits", "none"};
  const std::vector<std::string> faxSchemes = {"g3", "g3:2d", "g4", "lzw", "zip", "packbits"};
  for (const TSource& source : kSources) {
    const fs::path input = kCorpus / source.Path;
    for (const std::string& scheme : source.Bilevel ? faxSchemes : byteSchemes) {
      for (const std::string& layout : {std::string("-r 16"), std::string("-r 100000 -f lsb2msb")}) {
        const std::string options = layout;
        const fs::path coded = folder / "coded.tif";
        const fs::path plain = folder / "plain.tif";
        RunTool("tiffcp -p contig -c " + scheme + " " + options + " " + input.string() + " " + coded.string());
        RunTool("tiffcp -p contig -c none -f msb2lsb " + options.substr(0, options.find(" -f")) + " " + coded.string() +
                " " + plain.string());
        ExpectSameRows(coded, plain, std::string(source.Path) + " -c " + scheme + " " + options);
      }
    }
  }
}

TEST(TiffCodersLibtiff, GroupThreeTwoDimensionalWithKFourDecodes) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  TScratchFolder folder;
  // libtiff codes every fourth row one-dimensionally when the vertical
  // resolution is above 150 dpi, every second one below.
  for (const char* resolution : {"-y 200", "-y 100"}) {
    const fs::path fine = folder / "fine.tif";
    const fs::path coded = folder / "coded.tif";
    const fs::path plain = folder / "plain.tif";
    RunTool(std::string(kConvert) + " " + (kCorpus / "libtiffpic/jim___ah.tif").string() + " -units PixelsPerInch " +
            "-density " + (resolution[3] == '2' ? "200" : "100") + " -compress none " + fine.string());
    RunTool("tiffcp -c g3:2d " + fine.string() + " " + coded.string());
    RunTool("tiffcp -c none " + coded.string() + " " + plain.string());
    const auto image = test::ReadStripImage(coded);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->T4Options & kT4TwoDimensional, kT4TwoDimensional);
    ExpectSameRows(coded, plain, resolution);
  }
}

// Bilevel rows with runs of every length up to past the largest make-up
// code, 1 = white, padding white.
std::vector<uint8_t> RunPicture(uint32_t width, uint32_t rows) {
  const size_t rowBytes = (width + 7) / 8;
  std::vector<uint8_t> data(rowBytes * rows, 0xFF);
  std::mt19937 random(width);
  for (uint32_t r = 0; r < rows; ++r) {
    uint32_t x = 0;
    bool black = r % 2;
    while (x < width) {
      const uint32_t run = 1 + (r < 64 ? r * 41 % 2700 : static_cast<uint32_t>(random() % (random() % 4 ? 40 : 2700)));
      if (black)
        for (uint32_t k = x; k < std::min(width, x + run); ++k) data[r * rowBytes + k / 8] &= ~(0x80 >> (k % 8));
      x += run;
      black = !black;
    }
  }
  return data;
}

std::vector<uint8_t> GrayPicture(uint32_t width, uint32_t rows) {
  std::vector<uint8_t> data(size_t{width} * rows);
  std::mt19937 random(rows);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>((i / 97) % 3 == 0 ? random() : (i % width) * 255 / width);
  return data;
}

TEST(TiffCodersLibtiff, TiffcpAndPillowReadWhatOurEncodersWrote) {
  ASSERT_TRUE(fs::exists(kPython)) << "Pillow's Python is not installed";
  struct TCase {
    uint16_t Compression;
    uint32_t T4Options;
    uint16_t FillOrder;
    bool Bilevel;
  };
  const TCase cases[] = {
      {tcNone, 0, 1, false},
      {tcPackBits, 0, 1, false},
      {tcLzw, 0, 1, false},
      {tcAdobeDeflate, 0, 1, false},
      {tcDeflate, 0, 1, false},
      {tcLzw, 0, 1, true},
      {tcPackBits, 0, 1, true},
      {tcCcittRle, 0, 1, true},
      {tcCcittRle, 0, 2, true},
      {tcCcittFax3, 0, 1, true},
      {tcCcittFax3, 0, 2, true},
      {tcCcittFax3, kT4TwoDimensional, 1, true},
      {tcCcittFax3, kT4TwoDimensional, 2, true},
      {tcCcittFax4, 0, 1, true},
      {tcCcittFax4, 0, 2, true},
  };
  TScratchFolder folder;
  const uint32_t width = 2900, height = 90;
  for (const TCase& c : cases) {
    const std::string what = "compression " + std::to_string(c.Compression) + " T4 " + std::to_string(c.T4Options) +
                             " fill order " + std::to_string(c.FillOrder) + (c.Bilevel ? " bilevel" : " gray");
    const std::vector<uint8_t> picture = c.Bilevel ? RunPicture(width, height) : GrayPicture(width, height);
    const size_t rowBytes = c.Bilevel ? (width + 7) / 8 : width;
    TTiffRowLayout layout;
    layout.Compression = c.Compression;
    layout.T4Options = c.T4Options;
    layout.FillOrder = c.FillOrder;
    layout.Width = width;
    layout.RowBytes = rowBytes;
    layout.BitsPerSample = c.Bilevel ? 1 : 8;
    const std::vector<uint8_t> strip = test::EncodeStrip(layout, picture, rowBytes);
    // Bilevel pages are min-is-white with CCITT (0 bits white, as coded)
    // and min-is-black otherwise (1 bits white, as our rows hold them).
    const bool ccitt = IsCcittCompression(c.Compression);
    test::TWrapTags tags{.Width = width,
                         .Height = height,
                         .Compression = c.Compression,
                         .BitsPerSample = static_cast<uint16_t>(c.Bilevel ? 1 : 8),
                         .Photometric = static_cast<uint16_t>(ccitt ? 0 : 1),
                         .FillOrder = c.FillOrder,
                         .T4Options = c.T4Options};
    const fs::path ours = folder / "ours.tif";
    const fs::path plain = folder / "plain.tif";
    test::WriteBytes(ours, test::WrapStrip(tags, strip));

    RunTool("tiffcp -c none -f msb2lsb " + ours.string() + " " + plain.string());
    const auto decoded = test::ReadStripImage(plain);
    ASSERT_TRUE(decoded) << what;
    std::vector<uint8_t> rows = test::PlainRows(*decoded);
    if (ccitt)
      for (uint8_t& b : rows) b = static_cast<uint8_t>(~b);
    ASSERT_EQ(rows.size(), picture.size()) << what;
    for (uint32_t r = 0; r < height; ++r)
      ASSERT_TRUE(c.Bilevel ? SameBits(&rows[r * rowBytes], &picture[r * rowBytes], width)
                            : std::equal(picture.begin() + r * rowBytes, picture.begin() + (r + 1) * rowBytes,
                                         rows.begin() + r * rowBytes))
          << what << ": tiffcp row " << r;

    // Pillow: mode "1" packs 1 = white, like our rows; "L" gives the bytes.
    const auto pillow = test::CommandOutput(std::string(kPython) +
                                            " -c \"import sys; from PIL import Image; "
                                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())\" " +
                                            ours.string());
    ASSERT_TRUE(pillow) << what;
    ASSERT_EQ(pillow->size(), picture.size()) << what;
    for (uint32_t r = 0; r < height; ++r)
      ASSERT_TRUE(c.Bilevel ? SameBits(&(*pillow)[r * rowBytes], &picture[r * rowBytes], width)
                            : std::equal(picture.begin() + r * rowBytes, picture.begin() + (r + 1) * rowBytes,
                                         pillow->begin() + r * rowBytes))
          << what << ": Pillow row " << r;
  }
}

#endif

}  // namespace
}  // namespace lumora
