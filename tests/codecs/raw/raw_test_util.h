// Helpers of the camera RAW tests: files in a folder of their own, loads
// through the I/O object, the pixels of a loaded picture.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dng_builder.h"
#include "imageio/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora::test {

// A folder no earlier run left behind (Wine reuses process ids), removed
// with the object.
class TRawTestFolder {
 public:
  TRawTestFolder() {
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / ("lumora-raw-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TRawTestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

// Loads `bytes` as camera RAW through the I/O object after `setup` set its
// parameters.
inline void LoadRaw(TImageIO& io, const std::vector<uint8_t>& bytes,
                    const std::function<void(TIOParamsVals&)>& setup = {}) {
  if (setup) setup(io.Params);
  TLmByteViewStream stream(std::span<const uint8_t>(bytes.data(), bytes.size()));
  io.LoadImageFromStreamAs(stream, ftRAW);
}

// Red, green, blue of a pixel of a pf24RGB or pfRGB48 bitmap.
inline std::array<int, 3> RgbAt(TLmBitmap& bitmap, int x, int y) {
  const uint8_t* row = bitmap.ScanLine(y);
  if (bitmap.PixelFormat() == pfRGB48) {
    std::array<uint16_t, 3> words;
    std::memcpy(words.data(), row + 6 * static_cast<size_t>(x), 6);
    return {words[0], words[1], words[2]};
  }
  const uint8_t* p = row + 3 * static_cast<size_t>(x);
  return {p[2], p[1], p[0]};
}

// The mean of each channel over the whole picture.
inline std::array<double, 3> ChannelMeans(TLmBitmap& bitmap) {
  std::array<double, 3> sum{};
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) {
      const auto rgb = RgbAt(bitmap, x, y);
      for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
    }
  const double pixels = static_cast<double>(bitmap.Width()) * bitmap.Height();
  for (double& s : sum) s /= pixels;
  return sum;
}

// An RGB preview picture: a colour ramp, red first.
inline std::vector<uint8_t> PreviewRamp(int width, int height) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x * 255 / (width - 1)), static_cast<uint8_t>(y * 255 / (height - 1)),
                             static_cast<uint8_t>(40 + (x + y) % 100)});
  return rgb;
}

}  // namespace lumora::test
