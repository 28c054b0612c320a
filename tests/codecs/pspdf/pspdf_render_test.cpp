// What we write, as Ghostscript and poppler render it: pictures of every
// pixel format, in every compression, come out with their own pixels
// (within JPEG's error on the JPEG paths), placed at the top left of the
// page; qpdf finds nothing wrong with any PDF.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codecs/pspdf/pspdf.h"
#include "codecs/pspdf/pspdf_params.h"
#include "external_decoder.h"
#include "imageio/imageio.h"
#include "pspdf_test_util.h"

namespace lumora {
namespace {

// The renderers run on the Linux side only.
#ifndef _WIN32

using test::CommandOutput;
using test::TPnmImage;

struct TRendering {
  const char* Name;
  TPnmImage Image;
};

void Save(const std::filesystem::path& path, const std::string& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Renders at `scale` device pixels per point onto a page of the size the
// document gives (PostScript: the page size we pass to Ghostscript).
std::vector<TRendering> Render(const std::filesystem::path& file, bool pdf, int pageWidth, int pageHeight,
                               int scale = 1) {
  std::vector<TRendering> renderings;
  const std::string resolution = std::to_string(72 * scale);
  const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=png16m -r" + resolution + " -sOutputFile=- ";
  const std::string media = pdf ? ""
                                : "-dDEVICEWIDTHPOINTS=" + std::to_string(pageWidth) +
                                      " -dDEVICEHEIGHTPOINTS=" + std::to_string(pageHeight) + " -dFIXEDMEDIA ";
  // Ghostscript's PNG as a PPM without comments.
  std::vector<std::pair<const char*, std::string>> commands = {
      {"Ghostscript", gs + media + file.string() + " 2>/dev/null | pngtopnm"}};
  if (pdf) commands.push_back({"poppler", "pdftoppm -r " + resolution + " -singlefile " + file.string()});
  for (const auto& [name, command] : commands) {
    const auto output = CommandOutput(command + " 2>/dev/null");
    EXPECT_TRUE(output) << name << ": " << command;
    if (!output) continue;
    const auto image = test::ParsePnm(*output);
    EXPECT_TRUE(image) << name << " gave no PPM for " << file;
    if (image) renderings.push_back({name, *image});
  }
  return renderings;
}

// The pixel at the centre of each `scale` x `scale` block: the picture's
// own pixels when it was drawn `scale` times enlarged.
TPnmImage BlockCentres(const TPnmImage& image, int scale) {
  TPnmImage centres;
  centres.Width = image.Width / scale;
  centres.Height = image.Height / scale;
  centres.Channels = image.Channels;
  for (int y = 0; y < centres.Height; ++y)
    for (int x = 0; x < centres.Width; ++x)
      for (int c = 0; c < image.Channels; ++c)
        centres.Pixels.push_back(
            image.Pixels[(static_cast<size_t>(y * scale + scale / 2) * image.Width + x * scale + scale / 2) *
                             image.Channels +
                         c]);
  return centres;
}

void ExpectQpdfFindsNothingWrong(const std::filesystem::path& file) {
  const auto output = CommandOutput("qpdf --check " + file.string() + " 2>&1", false);
  ASSERT_TRUE(output);
  const std::string text(output->begin(), output->end());
  EXPECT_NE(text.find("No syntax or stream encoding errors found"), std::string::npos) << text;
  EXPECT_EQ(std::system(("qpdf --check " + file.string() + " >/dev/null 2>&1").c_str()), 0) << text;
}

struct TCase {
  TFileTypeId Type;
  int32_t Compression;
  bool Jpeg;
};

TEST(PsPdfRendering, EveryPixelFormatAndCompressionShowsItsPixels) {
  ASSERT_EQ(std::system("command -v gs >/dev/null && command -v pdftoppm >/dev/null && command -v qpdf >/dev/null"), 0)
      << "Ghostscript, poppler-utils and qpdf must be installed";
  const std::vector<TCase> bilevelCases = {
      {ftPS, kPsRunLength, false}, {ftPS, kPsG4, false},          {ftPS, kPsG3TwoD, false}, {ftPS, kPsJpeg, false},
      {ftPDF, kPdfNone, false},    {ftPDF, kPdfRunLength, false}, {ftPDF, kPdfG4, false},   {ftPDF, kPdfG3TwoD, false},
      {ftPDF, kPdfJpeg, false},    {ftPDF, kPdfLzw, false},       {ftPDF, 9, false},
  };
  const std::vector<TCase> colourCases = {
      {ftPS, kPsRunLength, false}, {ftPS, kPsJpeg, true},   {ftPDF, kPdfNone, false},
      {ftPDF, kPdfJpeg, true},     {ftPDF, kPdfLzw, false},
  };
  test::TScratch folder;
  // An odd width: bilevel rows end inside a byte.
  const int width = 61, height = 37;
  for (const TLmPixelFormat format : {pf1g, pf8g, pf8p, pf16g, pf24RGB, pf32RGB, pfCMYK, pfRGB48}) {
    for (const TCase& c : format == pf1g ? bilevelCases : colourCases) {
      const std::string what =
          std::string(PixelFormatName(format)) + (c.Type == ftPDF ? " PDF " : " PS ") + std::to_string(c.Compression);
      TImageIO io;
      test::MakePicture(io.Bitmap(), width, height, format);
      const std::vector<uint8_t> expected = test::ExpectedRgb(io.Bitmap());
      io.Params.PsPaperWidth = io.Params.PdfPaperWidth = width;
      io.Params.PsPaperHeight = io.Params.PdfPaperHeight = height;
      io.Params.PsCompression = io.Params.PdfCompression = c.Compression;
      const std::filesystem::path file = folder / (c.Type == ftPDF ? "page.pdf" : "page.ps");
      Save(file, test::WriteDocument(io, c.Type));
      if (c.Type == ftPDF) ExpectQpdfFindsNothingWrong(file);
      // Enlarged four times, so that no renderer smooths the picture
      // (poppler does below that), then sampled at the blocks' centres.
      constexpr int kScale = 4;
      for (const TRendering& enlarged : Render(file, c.Type == ftPDF, width, height, kScale)) {
        const TRendering rendering{enlarged.Name, BlockCentres(enlarged.Image, kScale)};
        ASSERT_EQ(rendering.Image.Width, width) << what << " " << rendering.Name;
        ASSERT_EQ(rendering.Image.Height, height) << what << " " << rendering.Name;
        int worst = 0;
        long total = 0;
        for (size_t i = 0; i < expected.size(); ++i) {
          const int difference = std::abs(int{expected[i]} - int{rendering.Image.Pixels[i]});
          worst = std::max(worst, difference);
          total += difference;
        }
        if (c.Jpeg) {
          EXPECT_LE(worst, 48) << what << " " << rendering.Name;
          EXPECT_LE(static_cast<double>(total) / static_cast<double>(expected.size()), 5.0)
              << what << " " << rendering.Name;
        } else {
          EXPECT_EQ(worst, 0) << what << " " << rendering.Name;
        }
      }
    }
  }
}

TEST(PsPdfRendering, ThePictureSitsAtTheTopLeftOfTheDefaultPaper) {
  test::TScratch folder;
  TImageIO io;
  // Red on the left, blue on the right.
  io.Bitmap().Allocate(100, 50, pf24RGB);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 100; ++x) {
      uint8_t* pixel = io.Bitmap().ScanLine(y) + 3 * x;
      pixel[0] = x < 50 ? 0 : 255;
      pixel[1] = 0;
      pixel[2] = x < 50 ? 255 : 0;
    }
  for (const TFileTypeId type : {ftPS, ftPDF}) {
    const std::filesystem::path file = folder / (type == ftPDF ? "a4.pdf" : "a4.ps");
    Save(file, test::WriteDocument(io, type));
    for (const TRendering& rendering : Render(file, type == ftPDF, 595, 842)) {
      ASSERT_EQ(rendering.Image.Width, 595) << rendering.Name;
      ASSERT_EQ(rendering.Image.Height, 842) << rendering.Name;
      const auto rgb = [&](int x, int y) {
        const uint8_t* p = &rendering.Image.Pixels[3 * (static_cast<size_t>(y) * 595 + x)];
        return std::vector<int>{p[0], p[1], p[2]};
      };
      // 595 x 297 points from the top.
      EXPECT_EQ(rgb(5, 5), (std::vector<int>{255, 0, 0})) << rendering.Name;
      EXPECT_EQ(rgb(590, 290), (std::vector<int>{0, 0, 255})) << rendering.Name;
      EXPECT_EQ(rgb(300, 300), (std::vector<int>{255, 255, 255})) << rendering.Name;
      EXPECT_EQ(rgb(5, 835), (std::vector<int>{255, 255, 255})) << rendering.Name;
    }
  }
}

TEST(PsPdfRendering, Ascii85AgreesWithPython) {
  std::mt19937 random(5);
  std::vector<uint8_t> data(1000);
  for (uint8_t& b : data) b = random() % 3 == 0 ? 0 : static_cast<uint8_t>(random());
  std::fill(data.begin() + 100, data.begin() + 120, 0);  // groups of zeros
  data.resize(999);                                      // a short last group
  std::string text;
  uint64_t groups = 0;
  Ascii85Encode(data, text, groups);
  test::TScratch folder;
  Save(folder / "a85.txt", text);
  const auto decoded = CommandOutput(
      "/usr/bin/python3 -c \"import sys, base64; sys.stdout.buffer.write("
      "base64.a85decode(open(sys.argv[1], 'rb').read().rstrip(), adobe=True))\" " +
      (folder / "a85.txt").string());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, data);
}

#endif

}  // namespace
}  // namespace lumora
