// Our development of RAW files against LibRaw's own tools: dcraw_emu with
// the same options develops the linear picture (-4: 16 bits, no curve), the
// output curve of our reader is applied to it, and every pixel must agree.
// The embedded preview must be the one simple_dcraw -e extracts.
// The tools run on the Linux side only: these are native tests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "raw_test_util.h"

namespace lumora {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;

constexpr const char* kDcrawEmu = "/usr/bin/dcraw_emu";
constexpr const char* kSimpleDcraw = "/usr/bin/simple_dcraw";
constexpr const char* kImageMagick = "/usr/bin/convert-im6.q16";

struct TLinear {
  int Width = 0, Height = 0;
  std::vector<std::array<uint16_t, 3>> Pixels;
};

// A binary P6 of 16-bit big-endian samples, as dcraw_emu -4 writes it.
std::optional<TLinear> ReadPpm16(const fs::path& file) {
  auto bytes = test::CommandOutput("cat '" + file.string() + "'");
  if (!bytes || bytes->size() < 2 || (*bytes)[0] != 'P' || (*bytes)[1] != '6') return std::nullopt;
  size_t pos = 2;
  int fields[3] = {};
  for (int& field : fields) {
    while (pos < bytes->size() && std::isspace((*bytes)[pos])) ++pos;
    while (pos < bytes->size() && std::isdigit((*bytes)[pos])) field = field * 10 + ((*bytes)[pos++] - '0');
  }
  ++pos;
  TLinear image{fields[0], fields[1], {}};
  if (fields[2] != 65535 || bytes->size() - pos != static_cast<size_t>(image.Width) * image.Height * 6)
    return std::nullopt;
  for (size_t i = pos; i < bytes->size(); i += 6) {
    std::array<uint16_t, 3> px;
    for (int c = 0; c < 3; ++c) px[c] = static_cast<uint16_t>(((*bytes)[i + 2 * c] << 8) | (*bytes)[i + 2 * c + 1]);
    image.Pixels.push_back(px);
  }
  return image;
}

// The output curve as the reader documents it, on a linear picture: the
// border of `border` pixels left out; brightness = |rgb| / 2; the white
// point where 1 % of the pixels lie above (in bins of 8, times 16); each
// channel times (2 b / white)^(gamma - 1) * brightness * 442 / white.
std::vector<std::array<int, 3>> ExpectedOutput(const TLinear& linear, int border, double gamma, double brightness,
                                               bool words, int& width, int& height) {
  width = linear.Width - 2 * border;
  height = linear.Height - 2 * border;
  std::vector<int> histogram(0x2000);
  auto pixel = [&](int x, int y) { return linear.Pixels[static_cast<size_t>(y + border) * linear.Width + x + border]; };
  auto magnitude = [](const std::array<uint16_t, 3>& p) {
    return static_cast<int>(std::min(std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]) / 2,
                                     65535.0));
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ++histogram[magnitude(pixel(x, y)) >> 3];
  const long allowed = static_cast<long>(width * height * 0.01);
  long total = 0;
  int level = 0x2000;
  while (--level > 0)
    if ((total += histogram[level]) > allowed) break;
  const double white = std::max(level << 4, 1);
  const double maxValue = words ? 65535 : 255;
  std::vector<std::array<int, 3>> out;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto p = pixel(x, y);
      const int m = magnitude(p);
      const double factor =
          m == 0 ? 0 : std::pow(2.0 * m / white, gamma - 1) * brightness * 442 / white * (words ? 65535.0 / 255 : 1);
      std::array<int, 3> rgb;
      for (int c = 0; c < 3; ++c) rgb[c] = static_cast<int>(std::min(std::trunc(p[c] * factor), maxValue));
      out.push_back(rgb);
    }
  return out;
}

struct TOptionsCase {
  const char* name;
  test::TDngSpec spec;
  std::function<void(TIOParamsVals&)> setup;
  std::string dcrawOptions;  // the same development for dcraw_emu
};

TEST(RawDcraw, DevelopsEveryPixelAsLibRawsOwnToolDoesUnderOurCurve) {
  ASSERT_TRUE(fs::exists(kDcrawEmu)) << "dcraw_emu is not installed (libraw-bin)";
  auto none = [](TIOParamsVals&) {};
  const std::vector<TOptionsCase> cases = {
      {"defaults (daylight balance)", {}, none, ""},
      {"half size", {}, [](TIOParamsVals& p) { p.RawHalfSize = true; }, "-h"},
      {"camera white balance", {}, [](TIOParamsVals& p) { p.RawCameraWB = true; }, "-w"},
      {"auto white balance", {}, [](TIOParamsVals& p) { p.RawAutoWB = true; }, "-a"},
      // A camera that stored no balance: the picture's average instead.
      {"camera balance missing", {.WithNeutral = false}, [](TIOParamsVals& p) { p.RawCameraWB = true; }, "-a"},
      {"four colours", {}, [](TIOParamsVals& p) { p.RawFourColorRGB = true; }, "-f"},
      {"turned right", {.Orientation = 6}, none, ""},
      {"upside down, 48-bit", {.Orientation = 3}, [](TIOParamsVals& p) { p.NativePixelFormat = true; }, ""},
      {"gamma and brightness",
       {},
       [](TIOParamsVals& p) {
         p.RawGamma = 0.45;
         p.RawBrightness = 1.4;
       },
       ""},
      // The camera's multipliers are 1 / AsShotNeutral = 2, 1, 2; the
      // scales multiply red and blue on top of them.
      {"red and blue scales",
       {},
       [](TIOParamsVals& p) {
         p.RawCameraWB = true;
         p.RawRedScale = 1.5;
         p.RawBlueScale = 1.25;
       },
       "-r 3 1 2.5 1"},
      {"larger sensor", {.Width = 300, .Height = 200}, [](TIOParamsVals& p) { p.RawCameraWB = true; }, "-w"},
  };
  test::TRawTestFolder folder;
  int compared = 0;
  for (const TOptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> dng = test::BuildDng(c.spec);
    const fs::path file = folder.Write("case" + std::to_string(compared) + ".dng", dng);
    ASSERT_TRUE(test::CommandOutput(std::string(kDcrawEmu) + " -4 -q 0 " + c.dcrawOptions + " '" + file.string() +
                                    "' >/dev/null 2>&1"));
    const std::optional<TLinear> linear = ReadPpm16(fs::path(file.string() + ".ppm"));
    ASSERT_TRUE(linear);

    TImageIO io;
    test::LoadRaw(io, dng, c.setup);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    const bool half = io.Params.RawHalfSize, words = io.Params.NativePixelFormat;
    int width = 0, height = 0;
    const auto expected =
        ExpectedOutput(*linear, half ? 0 : 1, io.Params.RawGamma, io.Params.RawBrightness, words, width, height);
    ASSERT_EQ(io.Bitmap().Width(), width);
    ASSERT_EQ(io.Bitmap().Height(), height);
    int differing = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const auto got = test::RgbAt(io.Bitmap(), x, y);
        const auto& want = expected[static_cast<size_t>(y) * width + x];
        for (int ch = 0; ch < 3; ++ch) {
          // The curve's factor is a power: one level apart where the
          // product lands on a whole number.
          ASSERT_LE(std::abs(got[ch] - want[ch]), 1) << x << "," << y << " channel " << ch;
          differing += got[ch] != want[ch];
        }
      }
    EXPECT_LE(differing, width * height * 3 / 1000);
    ++compared;
  }
  std::printf("[ raw ] %d developments compared with dcraw_emu\n", compared);
}

// simple_dcraw -e writes the preview LibRaw finds; ImageMagick decodes it.
TEST(RawDcraw, EmbeddedPreviewIsTheOneLibRawsToolExtracts) {
  ASSERT_TRUE(fs::exists(kSimpleDcraw)) << "simple_dcraw is not installed (libraw-bin)";
  ASSERT_TRUE(fs::exists(kImageMagick)) << "ImageMagick is not installed";
  test::TRawTestFolder folder;
  test::TDngSpec spec{.Preview = test::TDngPreview::Jpeg, .PreviewWidth = 96, .PreviewHeight = 64};
  {
    TImageIO io;
    io.Bitmap().Allocate(96, 64, pf24RGB);
    const auto rgb = test::PreviewRamp(96, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 96; ++x)
        for (int c = 0; c < 3; ++c) io.Bitmap().ScanLine(y)[3 * x + 2 - c] = rgb[3 * (static_cast<size_t>(y) * 96 + x) + c];
    TLmMemoryStream jpeg;
    io.SaveImageToStreamAs(jpeg, ftJPEG);
    spec.PreviewJpeg = jpeg.Data();
  }
  const std::vector<uint8_t> dng = test::BuildDng(spec);
  const fs::path file = folder.Write("preview.dng", dng);
  ASSERT_TRUE(test::CommandOutput(std::string(kSimpleDcraw) + " -e '" + file.string() + "' >/dev/null 2>&1"));
  const auto reference = test::CommandOutput(std::string(kImageMagick) + " '" + file.string() +
                                             ".thumb.jpg' -depth 8 ppm:- 2>/dev/null");
  ASSERT_TRUE(reference);
  const auto image = test::ParsePnm(*reference);
  ASSERT_TRUE(image);

  TImageIO io;
  test::LoadRaw(io, dng, [](TIOParamsVals& p) { p.RawGetExifThumbnail = true; });
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(io.Bitmap().Width(), image->Width);
  ASSERT_EQ(io.Bitmap().Height(), image->Height);
  for (int y = 0; y < image->Height; ++y)
    for (int x = 0; x < image->Width; ++x) {
      const auto got = test::RgbAt(io.Bitmap(), x, y);
      for (int c = 0; c < 3; ++c)
        ASSERT_NEAR(got[c], image->Pixels[3 * (static_cast<size_t>(y) * image->Width + x) + c], 1) << x << "," << y;
    }
}

#endif  // !_WIN32

}  // namespace
}  // namespace lumora
