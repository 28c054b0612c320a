// Comparing our pictures with what the independent decoders (ImageMagick,
// Pillow) make of the same file, as RGBA: the conformance tests of the
// corpus and the tables of lenient cases share it. The decoders run on the
// Linux side only (external_decoder.h); on Windows nothing here runs them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "imageio/bitmap.h"
#include "imageio/colorconv.h"
#include "imageio/imageio.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumora::test {

// Top-down rows of red, green, blue, alpha bytes.
struct TRgbaImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;
};

// Our bitmap as RGBA (alpha 255 without an alpha channel).
inline TRgbaImage BitmapToRgba(const TLmBitmap& bitmap) {
  TRgbaImage image;
  image.Width = bitmap.Width();
  image.Height = bitmap.Height();
  image.Rgba.reserve(4 * static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height));
  std::vector<uint8_t> bgr(3 * static_cast<size_t>(image.Width));
  for (int y = 0; y < image.Height; ++y) {
    PixelRowToBGR(bitmap.PixelFormat(), bitmap.ScanLine(y), bgr.data(), image.Width, bitmap.Palette(),
                  bitmap.PaletteLength());
    for (int x = 0; x < image.Width; ++x)
      image.Rgba.insert(image.Rgba.end(), {bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x], bitmap.Alpha(x, y)});
  }
  return image;
}

// A binary PAM (P7) of 8-bit RGB_ALPHA tuples; nullopt for anything else.
inline std::optional<TRgbaImage> ParseRgbaPam(const std::vector<uint8_t>& data) {
  const std::string text(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(data.size(), 256)));
  const size_t end = text.find("ENDHDR\n");
  if (text.rfind("P7\n", 0) != 0 || end == std::string::npos) return std::nullopt;
  auto field = [&](const char* name) {
    const size_t at = text.find(name);
    return at < end ? std::atoi(text.c_str() + at + std::char_traits<char>::length(name)) : -1;
  };
  if (field("DEPTH ") != 4 || field("MAXVAL ") != 255) return std::nullopt;
  TRgbaImage image;
  image.Width = field("WIDTH ");
  image.Height = field("HEIGHT ");
  image.Rgba.assign(data.begin() + static_cast<std::ptrdiff_t>(end + 7), data.end());
  if (image.Width <= 0 || image.Height <= 0 ||
      image.Rgba.size() != 4 * static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height))
    return std::nullopt;
  return image;
}

inline constexpr const char* kImageMagick = "/usr/bin/convert-im6.q16";

inline std::string Quoted(const std::filesystem::path& file) { return "'" + file.string() + "'"; }

// ImageMagick's picture of frame `frame`, or nullopt when it refuses the
// file (a non-zero exit status: it may still have written a picture, but
// it calls the file broken). `options` go before the output.
inline std::optional<TRgbaImage> ImageMagickRgba(const std::filesystem::path& file, int frame = 0,
                                                 const std::string& options = "") {
  auto out = CommandOutput(std::string(kImageMagick) + " " + Quoted(file.string() + "[" + std::to_string(frame) + "]") +
                           " " + options + " -type TrueColorAlpha -depth 8 pam:- 2>/dev/null");
  return out ? ParseRgbaPam(*out) : std::nullopt;
}

// Pillow's picture of frame `frame` (Debian's interpreter, which has PIL).
inline std::optional<TRgbaImage> PillowRgba(const std::filesystem::path& file, int frame = 0) {
  auto out = CommandOutput(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.seek(int(sys.argv[2])); "
      "im = im.convert('RGBA'); sys.stdout.buffer.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\n"
      "TUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())\" " +
      Quoted(file) + " " + std::to_string(frame) + " 2>/dev/null");
  return out ? ParseRgbaPam(*out) : std::nullopt;
}

// Pillow's pictures of many files from one interpreter (starting Python
// costs more than decoding a small file): entry i for files[i], nullopt
// where Pillow refuses.
inline std::vector<std::optional<TRgbaImage>> PillowRgbaBatch(const std::vector<std::filesystem::path>& files,
                                                              int frame = 0) {
  std::vector<std::optional<TRgbaImage>> pictures(files.size());
#ifndef _WIN32
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumora_pillow_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path list = dir / "files.txt";
  if (std::FILE* out = std::fopen(list.string().c_str(), "w")) {
    for (const auto& file : files) std::fprintf(out, "%s\n", file.string().c_str());
    std::fclose(out);
  }
  CommandOutput("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\n"
                "for i, name in enumerate(open(sys.argv[1]).read().splitlines()):\n"
                "  try:\n"
                "    im = Image.open(name); im.seek(int(sys.argv[3])); im = im.convert('RGBA')\n"
                "  except Exception: continue\n"
                "  open('%s/%d.pam' % (sys.argv[2], i), 'wb').write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\n"
                "MAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size + im.tobytes())\" " +
                    Quoted(list) + " " + Quoted(dir) + " " + std::to_string(frame) + " 2>/dev/null",
                false);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path pam = dir / (std::to_string(i) + ".pam");
    std::FILE* in = std::fopen(pam.string().c_str(), "rb");
    if (!in) continue;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(in);
    pictures[i] = ParseRgbaPam(bytes);
  }
  std::error_code error;
  std::filesystem::remove_all(dir, error);
#endif
  return pictures;
}

// Largest difference of any channel; colours count only where either
// picture is not fully transparent. -1 when the sizes differ.
inline int LargestRgbaDifference(const TRgbaImage& a, const TRgbaImage& b) {
  if (a.Width != b.Width || a.Height != b.Height || a.Rgba.size() != b.Rgba.size()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.Rgba.size(); i += 4) {
    worst = std::max(worst, std::abs(int{a.Rgba[i + 3]} - int{b.Rgba[i + 3]}));
    if (a.Rgba[i + 3] == 0 && b.Rgba[i + 3] == 0) continue;
    for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{a.Rgba[i + c]} - int{b.Rgba[i + c]}));
  }
  return worst;
}

// What the independent decoders make of a file, against our picture.
struct TPeerVerdict {
  bool AnyOpens = false;  // ImageMagick or Pillow gave a picture
  bool Matched = false;   // ours equals one of them within the tolerance
  std::string Detail;     // the differences, for the failure message
};

struct TPeerOptions {
  int Tolerance = 0;               // largest channel difference that still matches
  int Frame = 0;                   // of a multi-frame file
  bool ColourOnly = false;         // alpha ignored (formats read without alpha by default)
  std::string ImageMagickOptions;  // before the output, e.g. "-set colorspace sRGB"
  // Pillow's picture made beforehand by PillowRgbaBatch (holding nullopt
  // where Pillow refused); null: Pillow is run here.
  const std::optional<TRgbaImage>* Pillow = nullptr;
};

inline void MakeOpaque(TRgbaImage& image) {
  for (size_t i = 3; i < image.Rgba.size(); i += 4) image.Rgba[i] = 255;
}

// Compares `ours` (nullptr when we refused the file) with Pillow's and
// ImageMagick's pictures; ImageMagick is asked only when Pillow's picture
// does not settle it.
inline TPeerVerdict CompareWithPeers(const std::filesystem::path& file, const TRgbaImage* ours,
                                     const TPeerOptions& options = {}) {
  TPeerVerdict verdict;
  std::optional<TRgbaImage> opaqueOurs;
  if (ours && options.ColourOnly) {
    opaqueOurs = *ours;
    MakeOpaque(*opaqueOurs);
    ours = &*opaqueOurs;
  }
  auto judge = [&](const char* who, std::optional<TRgbaImage> reference) {
    if (!reference) {
      verdict.Detail += std::string(who) + " refuses; ";
      return;
    }
    verdict.AnyOpens = true;
    if (!ours) return;
    if (options.ColourOnly) MakeOpaque(*reference);
    const int difference = LargestRgbaDifference(*ours, *reference);
    verdict.Matched = verdict.Matched || (difference >= 0 && difference <= options.Tolerance);
    verdict.Detail += std::string(who) + (difference < 0 ? " has another size (" + std::to_string(reference->Width) +
                                                              " x " + std::to_string(reference->Height) + "); "
                                                        : " differs by " + std::to_string(difference) + "; ");
  };
  judge("Pillow", options.Pillow ? *options.Pillow : PillowRgba(file, options.Frame));
  if (!verdict.Matched) judge("ImageMagick", ImageMagickRgba(file, options.Frame, options.ImageMagickOptions));
  if (!ours) verdict.Detail += "we refuse";
  return verdict;
}

// Writes `bytes` to a file of this test process in the temporary folder
// (named after `leaf`, replaced by the next call with the same leaf) and
// returns its path, for the decoders that read files.
inline std::filesystem::path TempFile(const std::string& leaf, const std::vector<uint8_t>& bytes) {
#ifdef _WIN32
  const std::string process = "w";
#else
  const std::string process = std::to_string(getpid());
#endif
  const std::filesystem::path path = std::filesystem::temp_directory_path() / ("lumora_" + process + "_" + leaf);
  std::FILE* file = std::fopen(path.string().c_str(), "wb");
  if (file) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return path;
}

// Files under `root` (recursively) whose extension, lower-cased, is one of
// `extensions` (".bmp"), sorted.
inline std::vector<std::filesystem::path> FilesWithExtensions(const std::filesystem::path& root,
                                                              const std::vector<std::string>& extensions) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error)) {
    if (!entry.is_regular_file()) continue;
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Where a file of the corpus knowingly differs from both peers: compared
// with a tolerance, only required to open (kOpensOnly), or refused on
// purpose (kRefusedOnPurpose), always with the reason.
struct TCorpusException {
  static constexpr int kOpensOnly = -1;
  static constexpr int kRefusedOnPurpose = -2;
  int Tolerance;
  const char* Reason;
};

// How files of one format are loaded and compared.
struct TCorpusSetup {
  std::function<void(TImageIO&)> Prepare;                      // before the load; may be empty
  std::function<TPeerOptions(const TImageIO&)> Options;         // after the load; may be empty
  std::map<std::string, TCorpusException> Exceptions;           // by file name
};

struct TCorpusTally {
  int Matched = 0, Listed = 0, RefusedByAll = 0;
};

// Loads every file as the viewer does and holds it against ImageMagick and
// Pillow: where either opens the file, we must open it to the same pixels,
// unless the file is listed. Failures are reported with the file's path.
inline TCorpusTally CompareCorpus(const std::filesystem::path& corpus, const std::vector<std::filesystem::path>& files,
                                  const TCorpusSetup& setup) {
  const std::vector<std::optional<TRgbaImage>> pillow = PillowRgbaBatch(files);
  TCorpusTally tally;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path& file = files[i];
    SCOPED_TRACE(file.lexically_relative(corpus).string());
    TImageIO io;
    if (setup.Prepare) setup.Prepare(io);
    io.LoadImage(file);
    const bool opened = !io.Aborting;
    const auto exception = setup.Exceptions.find(file.filename().string());
    if (exception != setup.Exceptions.end() && exception->second.Tolerance < 0) {
      if (exception->second.Tolerance == TCorpusException::kRefusedOnPurpose)
        EXPECT_FALSE(opened) << exception->second.Reason;
      else
        EXPECT_TRUE(opened) << io.LastFailure().Describe();
      ++tally.Listed;
      continue;
    }
    const TRgbaImage ours = opened ? BitmapToRgba(io.Bitmap()) : TRgbaImage{};
    TPeerOptions options = setup.Options ? setup.Options(io) : TPeerOptions{};
    if (exception != setup.Exceptions.end()) options.Tolerance = exception->second.Tolerance;
    options.Pillow = &pillow[i];
    const TPeerVerdict verdict = CompareWithPeers(file, opened ? &ours : nullptr, options);
    if (!verdict.AnyOpens) {
      ++tally.RefusedByAll;
      continue;
    }
    EXPECT_TRUE(opened) << "refused (" << io.LastFailure().Describe() << "), but " << verdict.Detail;
    EXPECT_TRUE(verdict.Matched) << verdict.Detail;
    tally.Matched += verdict.Matched ? 1 : 0;
  }
  return tally;
}

}  // namespace lumora::test
