// EXIF in JPEG files, against independent tools: photos of every
// orientation come out of imgtool as `convert -auto-orient` turns them; a
// camera-style file keeps every EXIF, GPS and maker-note value through a
// load and a save (read back by exiftool); the EXIF thumbnail serves a
// thumbnail box it fills and no larger one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/exif/exif_makernote.h"
#include "external_decoder.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

class JpegExif : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("lumora_exif_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

#ifndef _WIN32

// A picture whose every quarter has its own colour, with a gradient so
// that a mirror shows.
void Pattern(TLmBitmap& b, int width, int height) {
  ASSERT_TRUE(b.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x < width / 2 ? 40 : 220);
      p[1] = static_cast<uint8_t>(y < height / 2 ? 60 : 200);
      p[2] = static_cast<uint8_t>(x * 255 / width);
    }
}

fs::path SaveJpeg(TImageIO& io, const fs::path& name) {
  io.SaveImage(name);
  EXPECT_FALSE(io.Aborting) << io.LastFailure().Describe();
  return name;
}

std::string Shell(const std::string& command) {
  auto out = test::CommandOutput(command);
  return out ? std::string(out->begin(), out->end()) : std::string("<failed: " + command + ">");
}

TEST_F(JpegExif, EveryOrientationConvertsAsImageMagickTurnsIt) {
  TImageIO source;
  Pattern(source.Bitmap(), 64, 40);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const fs::path jpeg = SaveJpeg(source, dir_ / ("o" + std::to_string(orientation) + ".jpg"));
    // The tag comes from exiftool, not from our writer.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=" + std::to_string(orientation) + " '" +
                           jpeg.string() + "'")
                              .c_str()),
              0);
    const fs::path ours = dir_ / ("o" + std::to_string(orientation) + ".ppm");
    ASSERT_EQ(std::system(("'" LUMORA_IMGTOOL "' convert '" + jpeg.string() + "' '" + ours.string() + "'").c_str()), 0);
    auto theirs = test::CommandOutput("/usr/bin/convert-im6.q16 '" + jpeg.string() + "' -auto-orient -depth 8 ppm:-");
    ASSERT_TRUE(theirs);
    auto expected = test::ParsePnm(*theirs);
    std::ifstream in(ours, std::ios::binary);
    auto got = test::ParsePnm(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(expected && got);
    ASSERT_EQ(got->Width, expected->Width);
    ASSERT_EQ(got->Height, expected->Height);
    int worst = 0;
    for (size_t i = 0; i < got->Pixels.size(); ++i) worst = std::max(worst, std::abs(got->Pixels[i] - expected->Pixels[i]));
    EXPECT_LE(worst, 1);
  }
}

// The tag values exiftool sees in the EXIF groups of a file: "[Group] Tag" -> value.
std::map<std::string, std::string> ExifValues(const fs::path& file) {
  std::map<std::string, std::string> values;
  std::istringstream lines(
      Shell("exiftool -s -G1 -a -n -IFD0:all -ExifIFD:all -GPS:all -Canon:all -InteropIFD:all '" + file.string() + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    // "[Group]   Tag   : value": the group and the tag, one blank apart.
    std::istringstream words(line.substr(0, colon));
    std::string group, tag;
    words >> group >> tag;
    values[group + " " + tag] = line.substr(colon + 3);
  }
  return values;
}

// A Canon-style maker note (a plain directory whose offsets count from the
// TIFF header) as it would lie `at` bytes into the block.
std::vector<uint8_t> CanonNote(uint32_t at) {
  std::vector<uint8_t> note(2 + 4 * 12 + 4, 0);
  note[0] = 4;
  std::vector<uint8_t> data;
  auto entry = [&](int i, uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> value) {
    uint8_t* e = note.data() + 2 + 12 * i;
    e[0] = uint8_t(tag), e[1] = uint8_t(tag >> 8), e[2] = uint8_t(type), e[3] = uint8_t(type >> 8);
    for (int k = 0; k < 4; ++k) e[4 + k] = uint8_t(count >> (8 * k));
    if (value.size() <= 4) {
      std::copy(value.begin(), value.end(), e + 8);
      return;
    }
    const uint32_t offset = at + static_cast<uint32_t>(note.size() + data.size());
    for (int k = 0; k < 4; ++k) e[8 + k] = uint8_t(offset >> (8 * k));
    data.insert(data.end(), value.begin(), value.end());
    if (data.size() % 2) data.push_back(0);
  };
  auto text = [](const std::string& s, size_t size) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.resize(size, 0);
    return v;
  };
  entry(0, 0x0006, 2, 32, text("Canon EOS 5D Mark II", 32));           // image type
  entry(1, 0x0007, 2, 24, text("Firmware Version 2.1.2", 24));         // firmware
  entry(2, 0x0009, 2, 32, text("Lumora Tester", 32));                  // owner name
  entry(3, 0x0010, 4, 1, {0x18, 0x02, 0x00, 0x80});                    // model id
  note.insert(note.end(), data.begin(), data.end());
  return note;
}

TEST_F(JpegExif, CameraFileKeepsEveryValueAndItsMakerNoteThroughASave) {
  // A Canon file: maker note and camera values, then GPS and the rest added
  // by exiftool, which lays the whole EXIF block out anew.
  TImageIO camera;
  Pattern(camera.Bitmap(), 96, 64);
  camera.Params.ExifPresent = true;
  camera.Params.ExifMake = "Canon";
  camera.Params.ExifModel = "Canon EOS 5D Mark II";
  ReadMakerNote(CanonNote(0x1000), 0x1000, false, camera.Params.ExifMakerNote);
  const fs::path input = SaveJpeg(camera, dir_ / "camera.jpg");
  const std::string set =
      "exiftool -q -overwrite_original -DateTimeOriginal='2024:05:17 10:20:30' -CreateDate='2024:05:17 10:20:30' "
      "-ModifyDate='2024:05:18 08:00:00' -ExposureTime=1/125 -FNumber=5.6 -ISO=400 -FocalLength=50 -ExifIFD:Flash#=16 "
      "-ExposureProgram#=3 -MeteringMode#=5 -ExposureCompensation=-0.7 -MaxApertureValue=3.6 -WhiteBalance#=1 "
      "-FocalLengthIn35mmFormat=50 -SceneCaptureType#=0 -SubSecTimeOriginal=42 -ColorSpace#=1 "
      "-ExifImageWidth=96 -ExifImageHeight=64 -UserComment='holiday photo' -Artist='A. Photographer' "
      "-Copyright='(c) 2024' -Software='Camera 1.0' -ImageDescription='a test' -XPTitle='Title' "
      "-XPKeywords='one;two' -IFD0:Rating=4 "
      "-GPSLatitudeRef=N -GPSLatitude=48.8583 -GPSLongitudeRef=E -GPSLongitude=2.2945 -GPSAltitudeRef=0 "
      "-GPSAltitude=35.5 -GPSTimeStamp=10:20:30 -GPSDateStamp=2024:05:17 -GPSMapDatum=WGS-84 '" +
      input.string() + "'";
  ASSERT_EQ(std::system(set.c_str()), 0);
  const auto before = ExifValues(input);
  ASSERT_GT(before.count("[Canon] OwnerName"), 0u) << "exiftool does not see the maker note";
  ASSERT_GT(before.count("[GPS] GPSLatitude"), 0u);

  TImageIO io;
  io.LoadImage(input);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  const TLmTagsHandler note = io.Params.ExifMakerNote;
  ASSERT_EQ(note.Entries.size(), 4u);
  const fs::path output = SaveJpeg(io, dir_ / "saved.jpg");
  const auto after = ExifValues(output);

  // Values a save writes anew by its own rules; everything else must be equal.
  const std::map<std::string, std::string> rewritten = {
      {"[IFD0] ResolutionUnit", "written as inches from the image's resolution"},
      {"[IFD0] XResolution", "written from the image's resolution"},
      {"[IFD0] YResolution", "written from the image's resolution"},
      {"[IFD0] YCbCrPositioning", "a property of the JPEG data written now"},
  };
  for (const auto& [key, value] : before) {
    if (rewritten.count(key)) continue;
    auto found = after.find(key);
    if (found == after.end()) {
      ADD_FAILURE() << key << " lost (was " << value << ")";
      continue;
    }
    EXPECT_EQ(found->second, value) << key;
  }
  // The maker note's entries and their bytes, as read again from the save.
  TImageIO again;
  again.LoadImage(output);
  ASSERT_FALSE(again.Aborting);
  const TLmTagsHandler& back = again.Params.ExifMakerNote;
  ASSERT_EQ(back.Entries.size(), note.Entries.size());
  for (size_t i = 0; i < note.Entries.size(); ++i) {
    EXPECT_EQ(back.Entries[i].Tag, note.Entries[i].Tag);
    EXPECT_EQ(back.Entries[i].Count, note.Entries[i].Count);
    EXPECT_EQ(back.Entries[i].Inline, note.Entries[i].Inline);
  }
  EXPECT_EQ(back.Store, note.Store);
}

#endif  // _WIN32

// ---- The EXIF thumbnail --------------------------------------------------------

// A large blue picture whose EXIF thumbnail is red: a thumbnail tells which
// one it was made from.
fs::path PictureWithRedThumbnail(const fs::path& dir, int thumbWidth, int thumbHeight, int orientation) {
  TImageIO io;
  TLmBitmap& b = io.Bitmap();
  b.Allocate(1600, 1200, pf24RGB);
  b.Fill(0x0000FF);
  io.Params.ExifPresent = true;
  io.Params.TiffOrientation = orientation;
  TLmBitmap& thumbnail = io.Params.ExifThumbnail.Get();
  thumbnail.Allocate(thumbWidth, thumbHeight, pf24RGB);
  thumbnail.Fill(0xFF0000);
  const fs::path name = dir / "photo.jpg";
  io.SaveImage(name);
  return name;
}

TEST_F(JpegExif, ExifThumbnailServesBoxesItFillsAndScaledDecodingTheRest) {
  const fs::path photo = PictureWithRedThumbnail(dir_, 160, 120, 1);
  struct {
    int Box;
    bool FromThumbnail;
  } cases[] = {{100, true}, {160, true}, {200, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.Box);
    TThumbnailRequest request;
    request.Width = request.Height = c.Box;
    TThumbnail thumbnail;
    ASSERT_TRUE(LoadThumbnail(photo, request, thumbnail)) << thumbnail.Failure.Describe();
    const uint8_t* p = thumbnail.Bitmap.ScanLine(thumbnail.Bitmap.Height() / 2);
    EXPECT_EQ(p[2] > 128, c.FromThumbnail) << "red " << int(p[2]) << " blue " << int(p[0]);
    EXPECT_EQ(thumbnail.OriginalWidth, 1600);
    EXPECT_EQ(thumbnail.OriginalHeight, 1200);
  }
  // Not allowed to use it: always decoded.
  TThumbnailRequest request;
  request.Width = request.Height = 100;
  request.AllowEmbedded = false;
  TThumbnail thumbnail;
  ASSERT_TRUE(LoadThumbnail(photo, request, thumbnail));
  EXPECT_LT(thumbnail.Bitmap.ScanLine(10)[2], 128);
}

TEST_F(JpegExif, ThumbnailsAndImagesStandUpright) {
  // Stored 1600 x 1200 with orientation 6: seen as 1200 x 1600, and so is
  // its thumbnail (120 x 160 upright).
  const fs::path photo = PictureWithRedThumbnail(dir_, 120, 160, 6);
  for (bool embedded : {true, false}) {
    SCOPED_TRACE(embedded);
    TThumbnailRequest request;
    request.Width = request.Height = 160;
    request.AllowEmbedded = embedded;
    request.AutoOrientation = true;
    TThumbnail thumbnail;
    ASSERT_TRUE(LoadThumbnail(photo, request, thumbnail));
    EXPECT_EQ(thumbnail.Bitmap.Width(), 120);
    EXPECT_EQ(thumbnail.Bitmap.Height(), 160);
    EXPECT_EQ(thumbnail.OriginalWidth, 1200);
    EXPECT_EQ(thumbnail.OriginalHeight, 1600);
  }
  TImageIO io;
  io.Params.SetAutoOrientation(true);
  io.LoadImage(photo);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 1200);
  EXPECT_EQ(io.Params.Width, 1200);
  EXPECT_EQ(io.Params.ExifOrientation, 1);
  // Saved again, the upright image says so, and its thumbnail matches it.
  const fs::path saved = dir_ / "upright.jpg";
  io.SaveImage(saved);
  TImageIO back;
  back.LoadImage(saved);
  EXPECT_EQ(back.Params.ExifOrientation, 1);
  ASSERT_TRUE(back.Params.ExifThumbnail.HasImage());
  EXPECT_EQ(back.Params.ExifThumbnail.Peek()->Width(), 120);
}

}  // namespace
}  // namespace lumora
