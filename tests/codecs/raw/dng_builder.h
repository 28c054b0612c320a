// Small DNG files written by the tests: a colour-filter sensor image
// (red, green / green, blue cells) with the tags a RAW decoder needs, an
// optional preview in the first directory (the sensor then in a
// sub-directory, as cameras and converters write them), and knobs for
// broken files. Written here byte by byte, not by our TIFF writer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lumora::test {

enum class TDngPreview { None, Rgb, Jpeg };

struct TDngSpec {
  int Width = 64;
  int Height = 48;
  std::string Make = "Lumora";
  std::string Model = "Test Cam";
  int Orientation = 1;  // the EXIF value
  uint16_t BlackLevel = 64;
  uint16_t WhiteLevel = 4095;
  bool WithNeutral = true;  // AsShotNeutral: the camera's white balance
  bool WithExif = true;     // an EXIF sub-directory: 1/125 s, f/5.6, ISO 400, 2024:05:06 07:08:09
  std::array<double, 3> AsShotNeutral = {0.5, 1.0, 0.5};
  // Width * Height values, row by row; empty: a test scene (below).
  std::vector<uint16_t> Sensor = {};

  TDngPreview Preview = TDngPreview::None;
  int PreviewWidth = 0, PreviewHeight = 0;
  std::vector<uint8_t> PreviewRgb = {};   // PreviewWidth * PreviewHeight * 3, red first
  std::vector<uint8_t> PreviewJpeg = {};  // a whole JPEG file

  // Hostile variants: the size the directory claims (0: the real one), and
  // where the file is cut (0: not cut).
  uint32_t ClaimedWidth = 0, ClaimedHeight = 0;
  size_t CutAt = 0;
};

// Colour patches over a gradient with some texture: every cell colour
// varies, so white balance and interpolation both show in the result.
// Under the camera's balance (red and blue doubled) the patches are warm
// (top left), cool (top right), light gray and dark gray (bottom).
inline std::vector<uint16_t> TestScene(int width, int height, uint16_t black, uint16_t white) {
  static constexpr std::array<std::array<int, 3>, 4> kPatches = {
      {{2000, 1500, 300}, {300, 1500, 1800}, {1200, 2400, 1200}, {300, 600, 300}}};
  std::vector<uint16_t> sensor(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int cell = (y & 1) + (x & 1);  // 0 red, 1 green, 2 blue
      const auto& patch = kPatches[static_cast<size_t>((y * 2 / height) * 2 + x * 2 / width)];
      int value = patch[static_cast<size_t>(cell)] + x * 3 - y * 2 + ((x * 7 + y * 13) % 37) * 2;
      sensor[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(std::clamp<int>(value + black, 0, white));
    }
  }
  return sensor;
}

// A little-endian TIFF assembled piece by piece.
class TTiffAssembler {
 public:
  enum : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSRational = 10 };
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Value;
  };

  TTiffAssembler() : bytes_{'I', 'I', 42, 0, 0, 0, 0, 0} {}

  static TEntry Shorts(uint16_t tag, std::vector<uint16_t> values) {
    TEntry e{tag, kShort, static_cast<uint32_t>(values.size()), {}};
    for (uint16_t v : values) e.Value.insert(e.Value.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    return e;
  }
  static TEntry Long(uint16_t tag, uint32_t value) {
    TEntry e{tag, kLong, 1, {}};
    AppendLE32(e.Value, value);
    return e;
  }
  static TEntry Bytes(uint16_t tag, std::vector<uint8_t> values) {
    return {tag, kByte, static_cast<uint32_t>(values.size()), std::move(values)};
  }
  static TEntry Ascii(uint16_t tag, const std::string& text) {
    TEntry e{tag, kAscii, static_cast<uint32_t>(text.size() + 1), {text.begin(), text.end()}};
    e.Value.push_back(0);
    return e;
  }
  // Fractions with denominator 10000, signed or not.
  static TEntry Rationals(uint16_t tag, const std::vector<double>& values, bool isSigned) {
    TEntry e{tag, isSigned ? kSRational : kRational, static_cast<uint32_t>(values.size()), {}};
    for (double v : values) {
      AppendLE32(e.Value, static_cast<uint32_t>(static_cast<int32_t>(v * 10000 + (v < 0 ? -0.5 : 0.5))));
      AppendLE32(e.Value, 10000);
    }
    return e;
  }

  // Appends a directory (entries sorted by tag, longer values after it);
  // answers its offset. Where each entry's value field lies is kept, so
  // that offsets known later can be patched in (PatchLong).
  uint32_t AppendIfd(std::vector<TEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    Align();
    const auto ifd = static_cast<uint32_t>(bytes_.size());
    uint32_t data = ifd + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> values;
    AppendLE16(bytes_, static_cast<uint16_t>(entries.size()));
    for (const TEntry& e : entries) {
      AppendLE16(bytes_, e.Tag);
      AppendLE16(bytes_, e.Type);
      AppendLE32(bytes_, e.Count);
      valueField_[{ifd, e.Tag}] = bytes_.size();
      if (e.Value.size() <= 4) {
        std::vector<uint8_t> inline4 = e.Value;
        inline4.resize(4);
        bytes_.insert(bytes_.end(), inline4.begin(), inline4.end());
      } else {
        AppendLE32(bytes_, data + static_cast<uint32_t>(values.size()));
        values.insert(values.end(), e.Value.begin(), e.Value.end());
        if (values.size() % 2) values.push_back(0);
      }
    }
    AppendLE32(bytes_, 0);  // no next directory
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return ifd;
  }
  uint32_t AppendData(const std::vector<uint8_t>& data) {
    Align();
    const auto at = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return at;
  }
  void PatchLong(uint32_t ifd, uint16_t tag, uint32_t value) { WriteLE32(valueField_.at({ifd, tag}), value); }
  void SetFirstIfd(uint32_t offset) { WriteLE32(4, offset); }
  std::vector<uint8_t>& Bytes() { return bytes_; }

 private:
  static void AppendLE16(std::vector<uint8_t>& out, uint16_t v) {
    out.insert(out.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  }
  static void AppendLE32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void WriteLE32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Align() {
    if (bytes_.size() % 2) bytes_.push_back(0);
  }

  std::vector<uint8_t> bytes_;
  std::map<std::pair<uint32_t, uint16_t>, size_t> valueField_;
};

inline std::vector<uint8_t> BuildDng(const TDngSpec& spec) {
  using T = TTiffAssembler;
  T tiff;
  const std::vector<uint16_t> sensor =
      spec.Sensor.empty() ? TestScene(spec.Width, spec.Height, spec.BlackLevel, spec.WhiteLevel) : spec.Sensor;
  std::vector<uint8_t> sensorBytes;
  for (uint16_t v : sensor) sensorBytes.insert(sensorBytes.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  const uint32_t width = spec.ClaimedWidth ? spec.ClaimedWidth : static_cast<uint32_t>(spec.Width);
  const uint32_t height = spec.ClaimedHeight ? spec.ClaimedHeight : static_cast<uint32_t>(spec.Height);

  // Tags of the main directory, whichever holds the sensor.
  std::vector<T::TEntry> main = {
      T::Ascii(271, spec.Make),
      T::Ascii(272, spec.Model),
      T::Shorts(274, {static_cast<uint16_t>(spec.Orientation)}),
      T::Bytes(50706, {1, 4, 0, 0}),
      T::Ascii(50708, spec.Make + " " + spec.Model),
      // XYZ to camera under D65, as converters store it for a typical sensor.
      T::Rationals(50721, {0.6461, -0.0907, -0.0882, -0.4300, 1.2184, 0.2378, -0.0819, 0.1944, 0.5931}, true),
      T::Shorts(50778, {21}),
  };
  if (spec.WithNeutral)
    main.push_back(T::Rationals(50728, {spec.AsShotNeutral[0], spec.AsShotNeutral[1], spec.AsShotNeutral[2]}, false));
  if (spec.WithExif) main.push_back(T::Long(34665, 0));
  std::vector<T::TEntry> raw = {
      T::Long(254, 0),
      T::Long(256, width),
      T::Long(257, height),
      T::Shorts(258, {16}),
      T::Shorts(259, {1}),
      T::Shorts(262, {32803}),
      T::Long(273, 0),
      T::Shorts(277, {1}),
      T::Long(278, height),
      T::Long(279, static_cast<uint32_t>(sensorBytes.size())),
      T::Shorts(284, {1}),
      T::Shorts(33421, {2, 2}),
      T::Bytes(33422, {0, 1, 1, 2}),
      T::Shorts(50714, {spec.BlackLevel}),
      T::Shorts(50717, {spec.WhiteLevel}),
  };

  uint32_t rawIfd = 0, previewIfd = 0, first = 0;
  if (spec.Preview == TDngPreview::None) {
    raw.insert(raw.end(), main.begin(), main.end());
    first = rawIfd = tiff.AppendIfd(raw);
  } else {
    const bool jpeg = spec.Preview == TDngPreview::Jpeg;
    const std::vector<uint8_t>& data = jpeg ? spec.PreviewJpeg : spec.PreviewRgb;
    std::vector<T::TEntry> preview = {
        T::Long(254, 1),
        T::Long(256, static_cast<uint32_t>(spec.PreviewWidth)),
        T::Long(257, static_cast<uint32_t>(spec.PreviewHeight)),
        T::Shorts(258, {8, 8, 8}),
        T::Shorts(259, {static_cast<uint16_t>(jpeg ? 7 : 1)}),
        T::Shorts(262, {static_cast<uint16_t>(jpeg ? 6 : 2)}),
        T::Long(273, 0),
        T::Shorts(277, {3}),
        T::Long(278, static_cast<uint32_t>(spec.PreviewHeight)),
        T::Long(279, static_cast<uint32_t>(data.size())),
        T::Shorts(284, {1}),
        T::Long(330, 0),
    };
    preview.insert(preview.end(), main.begin(), main.end());
    first = previewIfd = tiff.AppendIfd(preview);
    rawIfd = tiff.AppendIfd(raw);
    tiff.PatchLong(previewIfd, 330, rawIfd);
    tiff.PatchLong(previewIfd, 273, tiff.AppendData(data));
  }
  if (spec.WithExif) {
    const uint32_t exif = tiff.AppendIfd({T::Rationals(33434, {0.008}, false), T::Rationals(33437, {5.6}, false),
                                          T::Shorts(34855, {400}), T::Ascii(36867, "2024:05:06 07:08:09")});
    tiff.PatchLong(first, 34665, exif);
  }
  tiff.PatchLong(rawIfd, 273, tiff.AppendData(sensorBytes));
  tiff.SetFirstIfd(first);
  std::vector<uint8_t> file = std::move(tiff.Bytes());
  if (spec.CutAt > 0 && spec.CutAt < file.size()) file.resize(spec.CutAt);
  return file;
}

}  // namespace lumora::test
