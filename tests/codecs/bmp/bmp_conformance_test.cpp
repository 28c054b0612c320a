// Conformance: every BMP of the public corpus (the BMP suite's good,
// questionable and bad files, the image-rs files and their lenient ones)
// that ImageMagick or Pillow opens, we open to the same pixels; files both
// refuse may go either way, and the bad files that nobody can read end with
// the aborting flag and no crash. Disagreements are listed with a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imageio/imageio.h"
#include "peer_compare.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = LUMORA_CORPUS_DIR;

#ifndef _WIN32  // the peers run on the Linux side

// Where we differ from both ImageMagick and Pillow by design: the largest
// channel difference the design gives, or only that the file opens where
// the pictures differ in whole areas.
constexpr const char* kRunsPastTheRow =
    "runs and deltas past the row end are not stored, as the format says and browsers do; ImageMagick carries them "
    "into the following rows and Pillow skips two bytes too many after a delta";
constexpr int kOpensOnly = test::TCorpusException::kOpensOnly;
const std::map<std::string, test::TCorpusException> kExceptions = {
    {"badrle.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"badrle4.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"badrle4bis.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"badrle4ter.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"badrlebis.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"badrleter.bmp", {kOpensOnly, kRunsPastTheRow}},
    {"pal8badindex.bmp",
     {kOpensOnly, "an index past the colour table is black; Pillow shows its default grey ramp there, ImageMagick "
                  "refuses the file"}},
    {"pal4rlecut.bmp",
     {kOpensOnly, "what RLE data that ends early leaves is colour 0; Pillow skips two bytes too many after the "
                  "deltas of these files, ImageMagick refuses them"}},
    {"pal8rlecut.bmp", {kOpensOnly, "as pal4rlecut.bmp"}},
    {"rgb16.bmp", {7, "5-bit fields expand as v << 3 (the low bits zero); the peers scale to the full range"}},
    {"rgb16-565.bmp", {7, "5- and 6-bit fields expand with zero low bits"}},
    {"rgb16-565pal.bmp", {7, "5- and 6-bit fields expand with zero low bits"}},
    {"rgb16bfdef.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"rgb16faketrns.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"rgba16-5551.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"rgb16-3103.bmp", {31, "3-bit fields expand with zero low bits"}},
    {"rgb16-231.bmp", {127, "1- to 3-bit fields expand with zero low bits"}},
    {"rgba16-1924.bmp", {127, "1- and 2-bit fields expand with zero low bits"}},
    {"rgba16-4444.bmp", {15, "4-bit fields expand with zero low bits"}},
    {"V3_A4_R4_G4_B4.bmp", {15, "4-bit fields expand with zero low bits"}},
    {"V3_A4_R4_G4_B4_Top_Down.bmp", {15, "4-bit fields expand with zero low bits"}},
    {"V3_X4_R4_G4_B4.bmp", {15, "4-bit fields expand with zero low bits"}},
    {"V3_X4_R4_G4_B4_Top_Down.bmp", {15, "4-bit fields expand with zero low bits"}},
    {"V3_A1_R5_G5_B5.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"V3_A1_R5_G5_B5_Top_Down.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"V3_R5_G6_B5.bmp", {7, "5- and 6-bit fields expand with zero low bits"}},
    {"V3_R5_G6_B5_Top_Down.bmp", {7, "5- and 6-bit fields expand with zero low bits"}},
    {"Info_X1_R5_G5_B5.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"Info_X1_R5_G5_B5_Top_Down.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"V4_R5_G6_B5.bmp", {7, "5- and 6-bit fields expand with zero low bits"}},
    {"V5_A1_R5_G5_B5.bmp", {7, "5-bit fields expand with zero low bits"}},
    {"rgb16-880.bmp", {1, "8-bit fields inside 16-bit pixels keep their top bits; ImageMagick rounds"}},
    {"rgb32-111110.bmp", {1, "10- and 11-bit fields keep their top 8 bits; the peers round"}},
    {"rgba32-1010102.bmp", {1, "10-bit fields keep their top 8 bits; the peers round"}},
    {"rgb32-7187.bmp", {127, "1- and 7-bit fields expand with zero low bits"}},
    {"rgba32-61754.bmp", {63, "narrow fields expand with zero low bits"}},
    {"rgba32-81284.bmp", {15, "narrow fields expand with zero low bits"}},
};


TEST(BmpConformance, CorpusMatchesImageMagickOrPillow) {
  ASSERT_TRUE(fs::is_directory(kCorpus / "bmp")) << "corpus missing: " << kCorpus;
  ASSERT_TRUE(fs::exists(test::kImageMagick)) << "ImageMagick missing";
  const std::vector<fs::path> files = test::FilesWithExtensions(kCorpus, {".bmp"});
  ASSERT_GE(files.size(), 150u);
  // Loaded as the viewer loads (the fourth byte of 32-bit pixels is not alpha).
  const test::TCorpusTally tally = test::CompareCorpus(
      kCorpus, files, {.Options = [](const TImageIO&) { return test::TPeerOptions{.ColourOnly = true}; },
                       .Exceptions = kExceptions});
  std::printf("[ bmp corpus ] %d files match ImageMagick or Pillow, %d differ as listed, %d files both refuse\n",
              tally.Matched, tally.Listed, tally.RefusedByAll);
}

#endif  // !_WIN32

// The suite's bad files that neither peer reads stay refused, with the
// reason their fault deserves.
TEST(BmpConformance, UnreadableFilesFailWithTheirReason) {
  const struct {
    const char* file;
    TIOFailureKind kind;
  } cases[] = {
      {"bmp/b/badbitcount.bmp", TIOFailureKind::InvalidData},
      {"bmp/b/badwidth.bmp", TIOFailureKind::InvalidData},
      {"bmp/b/reallybig.bmp", TIOFailureKind::OverLimit},
      {"bmp/b/shortfile.bmp", TIOFailureKind::InvalidData},
  };
  for (const auto& c : cases) {
    TImageIO io;
    io.LoadImage(kCorpus / c.file);
    EXPECT_TRUE(io.Aborting) << c.file;
    EXPECT_EQ(io.LastFailure().Kind, c.kind) << c.file << ": " << io.LastFailure().Describe();
  }
}

}  // namespace
}  // namespace lumora
