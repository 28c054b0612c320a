// Conformance with ImageMagick (and Pillow where ImageMagick gives up):
// every TIFF of the public corpus that they decode, we decode to the same
// pixels, but for the files listed below with their reasons; the malformed
// files of the fuzz folders end with a reason or a picture, never a crash
// or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>

#include "external_decoder.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32

// A file we knowingly show differently from the reference decoders, and
// what we show instead: the same picture as a twin file that the
// references do read alike (the suite names twins by the checksum of
// their pixels), libtiff's own RGBA reading (tiff2rgba), or nothing better
// than the reason.
struct TException {
  std::string Reason;
  std::string Twin = {};      // a file of the corpus we must show exactly alike
  bool Tiff2Rgba = false;     // we must show what tiff2rgba gives
  bool Refused = false;       // we must refuse it, with a reason
};

const std::string kMinIsWhite =
    "ImageMagick 6 ignores MinIsWhite at this bit depth (it inverts 1- and 8-bit data only); we invert, as the "
    "TIFF 6.0 format and libtiff do";
const std::string kThreeGraySamples =
    "ImageMagick 6 takes three gray samples for four (gray and alpha of neighbouring pixels run together); we "
    "show the gray and the first extra sample as alpha, as it does for two samples";
const std::string kPackedYCbCr =
    "ImageMagick 6 shows subsampled YCbCr samples as they are packed; libtiff expands them, as we do";
const std::string kOldLzw =
    "old-style LZW (least significant bit first, from libtiff before 1991): the row coders decode the TIFF 6.0 "
    "variant only, and we refuse the page with that reason rather than show noise";
const std::string kLogLuv =
    "SGI LogL/LogLuv high-dynamic-range encoding: no decoder for it here; the page is refused with a reason";
const std::string kWideSamples = "ImageMagick 6 misreads 24-bit samples (its gradient is not even monotonic)";

// Relative to the corpus's tiff folder.
const std::map<std::string, TException>& Exceptions() {
  static const std::map<std::string, TException> exceptions = {
      {"images/miniswhite-1c-3b.tiff", {kMinIsWhite}},
      {"images/miniswhite-1c-6b.tiff", {kMinIsWhite}},
      {"images/miniswhite-1c-12b.tiff", {kMinIsWhite}},
      {"images/seq/seq-1c-3b-miniswhite-ef237c07.tiff", {kMinIsWhite, "images/seq/seq-1c-3b-ef237c07.tiff"}},
      {"images/seq/seq-1c-4b-miniswhite-fb92dcae.tiff", {kMinIsWhite, "images/seq/seq-1c-4b-fb92dcae.tiff", true}},
      {"images/seq/seq-1c-5b-miniswhite-73098d17.tiff", {kMinIsWhite, "images/seq/seq-1c-5b-73098d17.tiff"}},
      {"images/seq/seq-1c-6b-miniswhite-79cafbb6.tiff", {kMinIsWhite}},
      {"images/seq/seq-1c-7b-miniswhite-9c61ba70.tiff", {kMinIsWhite, "images/seq/seq-1c-7b-9c61ba70.tiff"}},
      {"images/seq/seq-1c-10b-miniswhite-6d739fa2.tiff", {kMinIsWhite, "images/seq/seq-1c-10b-6d739fa2.tiff"}},
      {"images/seq/seq-1c-12b-miniswhite-47c39b31.tiff", {kMinIsWhite, "images/seq/seq-1c-12b-47c39b31.tiff"}},
      {"images/seq/seq-1c-14b-miniswhite-e883657f.tiff", {kMinIsWhite, "images/seq/seq-1c-14b-e883657f.tiff"}},
      {"images/seq/seq-1c-24b-miniswhite-072a9dc9.tiff", {kMinIsWhite + "; " + kWideSamples,
                                                          "images/seq/seq-1c-24b-072a9dc9.tiff"}},
      {"images/seq/seq-1c-24b-072a9dc9.tiff", {kWideSamples, "images/seq/seq-1c-24b-hpredict-072a9dc9.tiff"}},
      {"images/seq/seq-1c-24b-hpredict-072a9dc9.tiff", {kWideSamples}},
      {"images/seq/seq-3c-24b-contig-27b9f8ce.tiff", {kWideSamples}},
      {"images/seq/seq-3c-24b-planar-6296c0c9.tiff", {kWideSamples}},
      {"libtiffpic/depth/flower-minisblack-24.tif", {kWideSamples}},
      {"libtiffpic/depth/flower-rgb-contig-24.tif", {kWideSamples}},
      {"libtiffpic/depth/flower-rgb-planar-24.tif", {kWideSamples, "libtiffpic/depth/flower-rgb-contig-24.tif"}},
      {"images/seq/seq-3c-i8-d7550ce4.tiff", {kThreeGraySamples}},
      {"images/seq/seq-3c-i16-f7fcf423.tiff", {kThreeGraySamples}},
      {"libtiffpic/dscf0013.tif", {kPackedYCbCr, "", true}},
      {"libtiffpic/ycbcr-cat.tif", {kPackedYCbCr, "", true}},
      {"images/minisblack-2c-8b-alpha.tiff",
       {"ImageMagick 6 drops the alpha plane of separate planes; libtiff keeps it", "", true}},
      {"images/quad-lzw-compat.tiff", {kOldLzw, "", false, true}},
      {"libtiffpic/quad-lzw.tif", {kOldLzw, "", false, true}},
      {"images/int16_zstd.tif", {"Zstandard compression: no Zstandard library among our dependencies", "", false, true}},
      {"images/logluv-3c-16b.tiff", {kLogLuv, "", false, true}},
      {"libtiffpic/off_l16.tif", {kLogLuv, "", false, true}},
      {"libtiffpic/off_luv24.tif", {kLogLuv, "", false, true}},
      {"libtiffpic/off_luv32.tif", {kLogLuv, "", false, true}},
  };
  return exceptions;
}

// TIFF and BigTIFF files under `root`, by content.
std::vector<fs::path> TiffFiles(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    const bool ii = head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0;
    const bool mm = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    if (ii || mm) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The first page as ImageMagick decodes it, else as Pillow does.
std::optional<test::TPamImage> Reference(const fs::path& file, std::string& decoder) {
  if (auto out = test::CommandOutput("/usr/bin/convert-im6.q16 " + Quoted(file.string() + "[0]") +
                                     " -depth 8 pam:- 2>/dev/null")) {
    if (auto pam = test::ParsePam(*out)) {
      decoder = "ImageMagick";
      return pam;
    }
  }
  if (auto pam = test::PillowRgba(file.string())) {
    decoder = "Pillow";
    return pam;
  }
  return std::nullopt;
}

// Our first page in the reference's terms: RGB(A) or CMYK samples.
std::vector<uint8_t> Ours(TLmBitmap& bitmap, const test::TPamImage& reference, bool& sameKind) {
  const int w = bitmap.Width(), h = bitmap.Height();
  std::vector<uint8_t> out;
  sameKind = true;
  if (reference.TupleType.rfind("CMYK", 0) == 0) {
    sameKind = bitmap.PixelFormat() == pfCMYK;
    if (!sameKind) return out;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        for (int c = 0; c < 4; ++c) out.push_back(static_cast<uint8_t>(255 - row[4 * x + c]));  // pfCMYK is 255 - ink
        if (reference.Depth == 5) out.push_back(bitmap.Alpha(x, y));
      }
    }
    return out;
  }
  const bool alpha = reference.Depth == 2 || reference.Depth == 4;
  std::vector<uint8_t> bgr(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    PixelRowToBGR(bitmap.PixelFormat(), bitmap.ScanLine(y), bgr.data(), w, bitmap.Palette(), bitmap.PaletteLength());
    for (int x = 0; x < w; ++x) {
      out.insert(out.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]});
      if (alpha) out.push_back(bitmap.Alpha(x, y));
    }
  }
  return out;
}

int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels, bool alpha);

// Our first page as RGBA bytes, or nullopt when we fail.
std::optional<std::vector<uint8_t>> OursAsRgba(const fs::path& file, int& width, int& height) {
  TImageIO io;
  io.LoadImageAs(file, ftTIFF);
  if (io.Aborting) return std::nullopt;
  test::TPamImage rgba;
  rgba.Depth = 4;
  rgba.TupleType = "RGB_ALPHA";
  bool sameKind = true;
  width = io.Bitmap().Width();
  height = io.Bitmap().Height();
  return Ours(io.Bitmap(), rgba, sameKind);
}

// libtiff's RGBA reading of a file, through tiff2rgba.
std::optional<test::TPamImage> Tiff2Rgba(const fs::path& file) {
  const std::string temporary = (fs::temp_directory_path() / ("lumora_t2r_" + file.filename().string())).string();
  if (std::system(("tiff2rgba -c none " + Quoted(file) + " '" + temporary + "' 2>/dev/null").c_str()) != 0)
    return std::nullopt;
  auto out = test::CommandOutput("/usr/bin/convert-im6.q16 '" + temporary + "[0]' -depth 8 pam:- 2>/dev/null");
  std::remove(temporary.c_str());
  return out ? test::ParsePam(*out) : std::nullopt;
}

// Checks what an exception promises: problem text, empty when kept.
std::string CheckException(const fs::path& root, const fs::path& file, const TException& exception) {
  if (exception.Refused) {
    TImageIO io;
    io.LoadImageAs(file, ftTIFF);
    if (!io.Aborting) return "listed as refused, but we read it";
    if (io.LastFailure().Kind != TIOFailureKind::Unsupported) return "refused for another reason: " + io.LastFailure().Describe();
    return {};
  }
  int w = 0, h = 0;
  const auto ours = OursAsRgba(file, w, h);
  if (!ours) return "we fail to read it";
  if (!exception.Twin.empty()) {
    int tw = 0, th = 0;
    const auto twin = OursAsRgba(root / exception.Twin, tw, th);
    if (!twin || tw != w || th != h || *twin != *ours) return "we show it unlike its twin " + exception.Twin;
  }
  if (exception.Tiff2Rgba) {
    const auto libtiff = Tiff2Rgba(file);
    if (!libtiff) return "tiff2rgba cannot read it";
    if (libtiff->Width != w || libtiff->Height != h || libtiff->TupleType != "RGB_ALPHA" ||
        WorstDifference(*ours, libtiff->Pixels, 4, true) > 1)
      return "we show it unlike tiff2rgba";
  }
  return {};
}

// The reference as RGB(A) (gray repeated), or CMYK as it is.
std::vector<uint8_t> Expanded(const test::TPamImage& pam) {
  if (pam.Depth >= 3) return pam.Pixels;
  std::vector<uint8_t> out;
  for (size_t i = 0; i < pam.Pixels.size(); i += pam.Depth) {
    out.insert(out.end(), {pam.Pixels[i], pam.Pixels[i], pam.Pixels[i]});
    if (pam.Depth == 2) out.push_back(pam.Pixels[i + 1]);
  }
  return out;
}

// Largest difference of a colour sample between two images of the same
// layout; colours under (nearly) transparent pixels do not count.
int WorstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int channels, bool alpha) {
  int worst = 0;
  for (size_t i = 0; i + channels <= a.size(); i += channels) {
    const int colours = alpha ? channels - 1 : channels;
    if (alpha) worst = std::max(worst, std::abs(a[i + colours] - b[i + colours]));
    if (alpha && b[i + colours] < 16) continue;
    for (int c = 0; c < colours; ++c) worst = std::max(worst, std::abs(a[i + c] - b[i + c]));
  }
  return worst;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(a[i] - b[i]);
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

TEST(TiffConformance, CorpusDecodesAsImageMagickAndPillowDo) {
  const fs::path root = fs::path(LUMORA_CORPUS_DIR) / "tiff";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::vector<std::string> failures;
  std::set<std::string> excepted;
  int compared = 0, refused = 0;
  for (const fs::path& file : TiffFiles(root)) {
    const std::string name = fs::relative(file, root).generic_string();
    if (name.rfind("fuzz_images/", 0) == 0) continue;
    std::string decoder;
    const auto reference = Reference(file, decoder);
    TImageIO io;
    io.Params.NativePixelFormat = true;
    io.LoadImageAs(file, ftTIFF);
    std::string problem;
    if (!reference) {
      ++refused;
      continue;  // nobody reads it: whatever we do, we did not crash
    }
    if (io.Aborting) {
      problem = "we fail (" + io.LastFailure().Describe() + ") where " + decoder + " decodes";
    } else if (io.Bitmap().Width() != reference->Width || io.Bitmap().Height() != reference->Height) {
      problem = "size " + std::to_string(io.Bitmap().Width()) + "x" + std::to_string(io.Bitmap().Height()) + ", " +
                decoder + " " + std::to_string(reference->Width) + "x" + std::to_string(reference->Height);
    } else {
      bool sameKind = true;
      const std::vector<uint8_t> ours = Ours(io.Bitmap(), *reference, sameKind);
      const std::vector<uint8_t> theirs = Expanded(*reference);
      const int channels = reference->Depth == 1 ? 3 : reference->Depth == 2 ? 4 : reference->Depth;
      const bool alpha = reference->TupleType.find("ALPHA") != std::string::npos;
      // Every compression is exact but for rounding, except JPEG: libtiff
      // replicates subsampled chroma where libjpeg interpolates it, which
      // moves pixels at sharp colour edges; on average the pictures agree.
      const bool jpeg = io.Params.TiffCompression == tcpJpeg || io.Params.TiffCompression == tcpOldJpeg;
      if (!sameKind) {
        problem = decoder + " gives " + reference->TupleType + ", we give " + PixelFormatName(io.Bitmap().PixelFormat());
      } else if (const int worst = WorstDifference(ours, theirs, channels, alpha); worst > (jpeg ? 64 : 1)) {
        problem = "pixels differ by up to " + std::to_string(worst) + " from " + decoder;
      } else if (jpeg && MeanDifference(ours, theirs) > 2.0) {
        problem = "pixels differ by " + std::to_string(MeanDifference(ours, theirs)) + " on average from " + decoder;
      }
    }
    ++compared;
    if (auto listed = Exceptions().find(name); listed != Exceptions().end()) {
      excepted.insert(name);
      if (problem.empty()) failures.push_back(name + ": listed as an exception but now agrees; remove it");
      if (const std::string broken = CheckException(root, file, listed->second); !broken.empty())
        failures.push_back(name + ": " + broken);
      continue;
    }
    if (!problem.empty()) failures.push_back(name + ": " + problem);
  }
  for (const auto& [name, exception] : Exceptions())
    if (!excepted.count(name)) failures.push_back(name + ": listed as an exception but not in the corpus");
  std::cout << "compared " << compared << " TIFF files with ImageMagick or Pillow (" << excepted.size()
            << " listed exceptions); " << refused << " files neither decodes\n";
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(TiffConformance, MalformedFilesEndWithAReason) {
  const fs::path root = fs::path(LUMORA_CORPUS_DIR) / "tiff" / "fuzz_images";
  ASSERT_TRUE(fs::is_directory(root)) << root;
  int files = 0, failed = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    TImageIO io;
    io.LoadImageAs(entry.path(), ftTIFF);
    if (io.Aborting) {
      ++failed;
      // A failure says why.
      EXPECT_NE(io.LastFailure().Kind, TIOFailureKind::None) << entry.path();
    }
  }
  EXPECT_GT(files, 100);
  std::cout << files << " malformed files: " << failed << " refused with a reason, " << files - failed
            << " decoded\n";
}

#endif  // _WIN32

}  // namespace
}  // namespace lumora
