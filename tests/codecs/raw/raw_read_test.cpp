// Camera RAW reader: identification, sizes, the parameters' effect, the
// embedded preview and thumbnails, bad files, progress and cancelling.
// Runs natively and under Wine; the pixel comparisons with LibRaw's own
// tools are in raw_dcraw_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "codecs/raw/raw_metadata.h"
#include "codecs/jpeg/jpeg_params.h"
#include "imageio/detect.h"
#include "imageio/formats.h"
#include "imageio/registry.h"
#include "imageio/thumbnail.h"
#include "raw_test_util.h"

namespace lumora {
namespace {

using test::BuildDng;
using test::LoadRaw;
using test::TDngPreview;
using test::TDngSpec;

TDngSpec WithRgbPreview(TDngSpec spec, int width, int height) {
  spec.Preview = TDngPreview::Rgb;
  spec.PreviewWidth = width;
  spec.PreviewHeight = height;
  spec.PreviewRgb = test::PreviewRamp(width, height);
  return spec;
}

std::vector<uint8_t> JpegOf(int width, int height) {
  TImageIO io;
  io.Bitmap().Allocate(width, height, pf24RGB);
  const std::vector<uint8_t> rgb = test::PreviewRamp(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        io.Bitmap().ScanLine(y)[3 * x + 2 - c] = rgb[3 * (static_cast<size_t>(y) * width + x) + c];
  io.Params.JpegQuality = 95;
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftJPEG);
  return out.Data();
}

TEST(RawRead, IdentifiesTheCameraAndDescribesIt) {
  TImageIO io;
  const std::vector<uint8_t> dng = BuildDng({.Make = "Lumora", .Model = "Test Cam"});
  TLmByteViewStream stream(std::span<const uint8_t>(dng.data(), dng.size()));
  io.ReadParamsFromStreamAs(stream, ftRAW);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Params.FileType, ftRAW);
  EXPECT_EQ(io.Params.RawCameraName, "Lumora Test Cam");
  EXPECT_EQ(io.FileTypeDescription(), "Camera RAW (CRW) (Lumora Test Cam)");
  EXPECT_EQ(io.Params.DpiX, 300);
  EXPECT_EQ(io.Params.ImageCount, 1);
  EXPECT_TRUE(io.Bitmap().IsEmpty());

  // The next load forgets the name.
  LoadRaw(io, {'n', 'o', 't', ' ', 'r', 'a', 'w'});
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.Params.RawCameraName, "");
}

// The camera values come from the file's TIFF directories through the
// EXIF reader; the picture is delivered upright, and its tags say so.
TEST(RawRead, ReadsTheExifValuesOfItsTiffStructure) {
  TImageIO io;
  LoadRaw(io, BuildDng({.Orientation = 6}));
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_TRUE(io.Params.ExifPresent);
  EXPECT_EQ(io.Params.ExifMake, "Lumora");
  EXPECT_EQ(io.Params.ExifModel, "Test Cam");
  EXPECT_NEAR(io.Params.ExifExposureTime, 0.008, 1e-9);
  EXPECT_NEAR(io.Params.ExifFNumber, 5.6, 1e-9);
  EXPECT_EQ(io.Params.ExifISOSpeedRatings[0], 400);
  EXPECT_EQ(io.Params.ExifDateTimeOriginal, "2024:05:06 07:08:09");
  EXPECT_EQ(io.Params.ExifOrientation, 1);
  EXPECT_EQ(io.Params.DpiX, 300);

  TImageIO none;
  LoadRaw(none, BuildDng({.WithExif = false}));
  ASSERT_FALSE(none.Aborting);
  EXPECT_FALSE(none.Params.ExifPresent);
  EXPECT_EQ(none.Params.ExifExposureTime, -1);
}

// What a parameters-only read announces is what the load then gives: the
// sensor less a border of 1, halved (rounding up, no border) on request,
// turned by the camera's orientation.
TEST(RawRead, LoadsAtTheSizeAndDepthItsParametersAnnounce) {
  struct Case {
    int orientation;
    bool half, native;
    int width, height;
  };
  for (const Case& c : {Case{1, false, false, 62, 46}, Case{3, false, true, 62, 46}, Case{6, false, false, 46, 62},
                        Case{8, true, false, 24, 32}, Case{1, true, true, 32, 24}}) {
    SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " half " << c.half << " native " << c.native);
    const std::vector<uint8_t> dng = BuildDng({.Width = 64, .Height = 48, .Orientation = c.orientation});
    auto setup = [&](TIOParamsVals& p) {
      p.RawHalfSize = c.half;
      p.NativePixelFormat = c.native;
    };
    TImageIO info;
    setup(info.Params);
    TLmByteViewStream stream(std::span<const uint8_t>(dng.data(), dng.size()));
    info.ReadParamsFromStreamAs(stream, ftRAW);
    EXPECT_EQ(info.Params.Width, c.width);
    EXPECT_EQ(info.Params.Height, c.height);
    EXPECT_EQ(info.Params.OriginalWidth, c.orientation >= 5 ? 46 : 62);
    EXPECT_EQ(info.Params.BitsPerSample, c.native ? 16 : 8);
    EXPECT_EQ(info.Params.SamplesPerPixel, 3);

    TImageIO io;
    LoadRaw(io, dng, setup);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Bitmap().Width(), c.width);
    EXPECT_EQ(io.Bitmap().Height(), c.height);
    EXPECT_EQ(io.Bitmap().PixelFormat(), c.native ? pfRGB48 : pf24RGB);
    EXPECT_EQ(io.Params.Width, c.width);
    EXPECT_EQ(io.Params.Height, c.height);
  }
}

// The test scene: a warm patch at the top left, a cool one at the top
// right, light gray at the bottom left, dark gray at the bottom right.
TEST(RawRead, CameraWhiteBalanceGivesTheSceneItsColours) {
  TImageIO io;
  LoadRaw(io, BuildDng({}), [](TIOParamsVals& p) { p.RawCameraWB = true; });
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  const auto warm = test::RgbAt(io.Bitmap(), 10, 10), cool = test::RgbAt(io.Bitmap(), 50, 10);
  const auto light = test::RgbAt(io.Bitmap(), 10, 35), dark = test::RgbAt(io.Bitmap(), 50, 35);
  EXPECT_GT(warm[0], warm[2] + 60);
  EXPECT_GT(cool[2], cool[0] + 60);
  for (int c = 0; c < 3; ++c) EXPECT_GT(light[c], dark[c] + 80) << c;
}

// Each option moves the patches the way it should: measured at the centre
// of the dark gray patch, which no option drives into saturation.
TEST(RawRead, GammaBrightnessAndScalesChangeThePicture) {
  const std::vector<uint8_t> dng = BuildDng({});
  auto darkPatch = [&](const std::function<void(TIOParamsVals&)>& setup) {
    TImageIO io;
    LoadRaw(io, dng, [&](TIOParamsVals& p) {
      p.RawCameraWB = true;
      setup(p);
    });
    EXPECT_FALSE(io.Aborting) << io.LastFailure().Describe();
    return io.Aborting ? std::array<int, 3>{} : test::RgbAt(io.Bitmap(), 50, 35);
  };
  const auto base = darkPatch([](TIOParamsVals&) {});
  struct Case {
    const char* name;
    std::function<void(TIOParamsVals&)> setup;
    std::array<int, 3> direction;  // per channel: -1 darker, 0 the same or darker, 1 brighter
  };
  const Case cases[] = {
      {"brightness 0.7", [](TIOParamsVals& p) { p.RawBrightness = 0.7; }, {-1, -1, -1}},
      {"brightness 1.3", [](TIOParamsVals& p) { p.RawBrightness = 1.3; }, {1, 1, 1}},
      // Below half the white point a lower gamma lifts the tones.
      {"gamma 0.4", [](TIOParamsVals& p) { p.RawGamma = 0.4; }, {1, 1, 1}},
      {"red scale 1.6", [](TIOParamsVals& p) { p.RawRedScale = 1.6; }, {1, 0, 0}},
      {"blue scale 1.6", [](TIOParamsVals& p) { p.RawBlueScale = 1.6; }, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rgb = darkPatch(c.setup);
    for (int ch = 0; ch < 3; ++ch) {
      const int change = rgb[ch] - base[ch];
      const bool moved = c.direction[ch] > 0 ? change > 8 : c.direction[ch] < 0 ? change < -8 : change <= 1;
      EXPECT_TRUE(moved) << "channel " << ch << " went from " << base[ch] << " to " << rgb[ch];
    }
  }
}

TEST(RawRead, EmbeddedPreviewIsReturnedWhenAskedTurnedLikeThePicture) {
  const int pw = 40, ph = 30;
  for (int orientation : {1, 6}) {
    SCOPED_TRACE(orientation);
    TDngSpec spec = WithRgbPreview({.Orientation = orientation}, pw, ph);
    const std::vector<uint8_t> dng = BuildDng(spec);
    TImageIO io;
    LoadRaw(io, dng, [](TIOParamsVals& p) { p.RawGetExifThumbnail = true; });
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    TLmBitmap& preview = io.Bitmap();
    ASSERT_EQ(preview.PixelFormat(), pf24RGB);
    // The parameters still describe the RAW picture.
    EXPECT_EQ(io.Params.RawCameraName, "Lumora Test Cam");
    EXPECT_EQ(io.Params.Width, orientation == 6 ? 46 : 62);
    for (int y = 0; y < ph; ++y)
      for (int x = 0; x < pw; ++x) {
        // Orientation 6: the stored top row becomes the right column.
        const int ox = orientation == 6 ? ph - 1 - y : x, oy = orientation == 6 ? x : y;
        const uint8_t* want = &spec.PreviewRgb[3 * (static_cast<size_t>(y) * pw + x)];
        ASSERT_EQ(test::RgbAt(preview, ox, oy), (std::array<int, 3>{want[0], want[1], want[2]})) << x << "," << y;
      }
    EXPECT_EQ(preview.Width(), orientation == 6 ? ph : pw);
  }

  // No preview in the file: the sensor data are developed instead.
  TImageIO io;
  LoadRaw(io, BuildDng({}), [](TIOParamsVals& p) { p.RawGetExifThumbnail = true; });
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 62);
}

TEST(RawRead, ThumbnailsComeFromTheJpegPreviewAtTheScaleTheBoxNeeds) {
  test::TRawTestFolder folder;
  TDngSpec spec{.Width = 128, .Height = 96, .Preview = TDngPreview::Jpeg, .PreviewWidth = 320, .PreviewHeight = 240};
  spec.PreviewJpeg = JpegOf(320, 240);
  const auto withPreview = folder.Write("preview.nef", BuildDng(spec));
  const auto sensorOnly = folder.Write("sensor.nef", BuildDng({.Width = 128, .Height = 96}));
  EXPECT_TRUE(IsReadableExtension(withPreview));
  EXPECT_EQ(DetectFileType(withPreview, true), ftRAW);

  TThumbnail thumbnail;
  ASSERT_TRUE(LoadThumbnail(withPreview, {.Width = 80, .Height = 80}, thumbnail)) << thumbnail.Failure.Describe();
  EXPECT_EQ(thumbnail.Bitmap.Width(), 80);
  EXPECT_EQ(thumbnail.Bitmap.Height(), 60);
  EXPECT_EQ(thumbnail.OriginalWidth, 126);  // the RAW picture's size, not the preview's
  EXPECT_EQ(thumbnail.OriginalHeight, 94);
  // The preview's ramp: red grows to the right, green downwards.
  const auto left = test::RgbAt(thumbnail.Bitmap, 2, 30), right = test::RgbAt(thumbnail.Bitmap, 77, 30);
  EXPECT_LT(left[0], 20);
  EXPECT_GT(right[0], 235);

  // A preview whose start-of-image marker is damaged (LibRaw mends it) is
  // read from LibRaw's copy instead of in place, with the same result.
  TDngSpec damaged = spec;
  damaged.PreviewJpeg[1] = 0x00;
  const auto mended = folder.Write("mended.nef", BuildDng(damaged));
  TThumbnail fromCopy;
  ASSERT_TRUE(LoadThumbnail(mended, {.Width = 80, .Height = 80}, fromCopy)) << fromCopy.Failure.Describe();
  EXPECT_EQ(fromCopy.Bitmap.Width(), 80);
  EXPECT_EQ(test::RgbAt(fromCopy.Bitmap, 77, 30), right);

  // The thumbnail asks the preview's decoder for the scale the box needs
  // and the fast transform, as a JPEG's thumbnail does.
  TIOParamsVals prepared;
  FindBuiltInFormat(ftRAW)->PrepareThumbnail(prepared, {.Width = 80, .Height = 80});
  EXPECT_EQ(prepared.JpegScale, kJpegScaleAuto);
  EXPECT_EQ(prepared.JpegDctMethod, kJpegDctFast);

  // A quarter-scale decode served the box: the JPEG's own scaled output.
  TImageIO io;
  io.Params.JpegScale = kJpegScaleAuto;
  io.Params.Width = 80;
  io.Params.Height = 60;
  io.Params.RawGetExifThumbnail = true;
  io.LoadImage(withPreview);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 80);

  ASSERT_TRUE(LoadThumbnail(sensorOnly, {.Width = 80, .Height = 80}, thumbnail)) << thumbnail.Failure.Describe();
  EXPECT_EQ(thumbnail.Bitmap.Width(), 64);  // half size, no border
  EXPECT_EQ(thumbnail.OriginalWidth, 126);
}

// Auto-adjust takes the preview's colours: a picture whose preview is all
// green and dim comes out green and dim.
TEST(RawRead, AutoAdjustMatchesTheColoursOfThePreview) {
  TDngSpec spec = WithRgbPreview({}, 32, 24);
  for (size_t i = 0; i < spec.PreviewRgb.size(); i += 3) {
    spec.PreviewRgb[i] = static_cast<uint8_t>(20 + i % 20);
    spec.PreviewRgb[i + 1] = static_cast<uint8_t>(120 + i % 60);
    spec.PreviewRgb[i + 2] = static_cast<uint8_t>(30 + i % 10);
  }
  TImageIO io;
  LoadRaw(io, BuildDng(spec), [](TIOParamsVals& p) { p.RawAutoAdjustColors = true; });
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(io.Bitmap().Width(), 62);
  const auto means = test::ChannelMeans(io.Bitmap());
  EXPECT_NEAR(means[0], 29.5, 4);
  EXPECT_NEAR(means[1], 149.5, 6);
  EXPECT_NEAR(means[2], 34.5, 4);
}

TEST(RawRead, BadFilesEndWithAReason) {
  std::vector<uint8_t> notRaw(4096);
  for (size_t i = 0; i < notRaw.size(); ++i) notRaw[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<uint8_t> whole = BuildDng({});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    TIOFailureKind kind;
    const char* text;
  };
  const Case cases[] = {
      {"empty", {}, TIOFailureKind::InvalidData, "file cut short or corrupt before its camera was known"},
      {"no camera", notRaw, TIOFailureKind::Unsupported, "no known camera wrote this file"},
      {"sensor cut short", BuildDng({.CutAt = whole.size() - 2000}), TIOFailureKind::InvalidData,
       "sensor data end early"},
      {"directory cut short", BuildDng({.CutAt = 40}), TIOFailureKind::InvalidData,
       "file cut short or corrupt before its camera was known"},
      {"60000 x 60000 sensor in 7 KB", BuildDng({.ClaimedWidth = 60000, .ClaimedHeight = 60000}),
       TIOFailureKind::InvalidData, "sensor larger than the file can hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    LoadRaw(io, c.bytes);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LastFailure().Kind, c.kind) << io.LastFailure().Describe();
    EXPECT_EQ(io.LastFailure().Text, c.text);
  }
}

TEST(RawRead, ReportsProgressToTheEndAndStopsWhenCancelled) {
  const std::vector<uint8_t> dng = BuildDng({.Width = 256, .Height = 192});
  TImageIO io;
  std::vector<int> percents;
  io.OnProgress = [&](TImageIO&, int percent) { percents.push_back(percent); };
  LoadRaw(io, dng);
  ASSERT_FALSE(io.Aborting);
  ASSERT_FALSE(percents.empty());
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  for (int stage : {70, 85, 90, 100})
    EXPECT_NE(std::find(percents.begin(), percents.end(), stage), percents.end()) << stage;

  // Cancelled at each stage in turn: the load stops there and says so.
  for (int stopAt : {5, 50, 70, 86}) {
    SCOPED_TRACE(stopAt);
    TImageIO cancelled;
    int last = 0;
    cancelled.OnProgress = [&](TImageIO& sender, int percent) {
      if (percent >= stopAt && percent < 100) sender.Aborting = true;
      last = std::max(last, percent < 100 ? percent : last);
    };
    LoadRaw(cancelled, dng);
    EXPECT_TRUE(cancelled.Aborting);
    EXPECT_EQ(cancelled.LastFailure().Kind, TIOFailureKind::Cancelled) << cancelled.LastFailure().Describe();
    EXPECT_LT(last, stopAt + 16);
  }
}

TEST(RawMetadata, FindsTheTiffStructureWhereverTheFileStartsIt) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int64_t at;
  };
  std::vector<uint8_t> offsetHeader(300, 0);
  const uint8_t motorola[] = {'M', 'M', 0, 42, 0, 0, 0, 8};
  std::copy(std::begin(motorola), std::end(motorola), offsetHeader.begin() + 100);
  std::vector<uint8_t> olympus = {'I', 'I', 'R', 'O', 8, 0, 0, 0};
  olympus.resize(64);
  std::vector<uint8_t> offsetOutside = {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0};
  offsetOutside.resize(64);
  const Case cases[] = {{"DNG", BuildDng({}), 0},
                        {"after a header of its own", offsetHeader, 100},
                        {"Olympus", olympus, 0},
                        {"directory past the end", offsetOutside, -1},
                        {"none", std::vector<uint8_t>(500, 'I'), -1}};
  for (const Case& c : cases) {
    TLmByteViewStream stream(std::span<const uint8_t>(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(FindEmbeddedTiff(stream), c.at) << c.name;
  }
}

}  // namespace
}  // namespace lumora
