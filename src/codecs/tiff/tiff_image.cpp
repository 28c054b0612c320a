/*
 * Turns one parsed TIFF directory into the TTiffImage description that decoding works from: size,
 * sample layout, compression, strip or tile positions, palette and JPEG and YCbCr parameters.
 * ParseTiffImage resets the image, then reads each tag with a default for its absence, clamping or
 * replacing values it cannot use. It fails only on an impossible sample count, mixed bit depths or
 * an unsupported bit depth, with a short reason in `why`. Array tags are read with ceilings, so a
 * corrupt count cannot allocate beyond the stream or a fixed limit.
 */
#include "codecs/tiff/tiff_image.h"

#include <algorithm>
#include <functional>

#include "codecs/tiff/tiff_directory.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// Most samples per pixel read: colour, a few inks and alpha channels. More
// is a corrupt directory (the tag holds 16 bits).
constexpr uint32_t kMaxSamplesPerPixel = 32;
// Largest JPEGTables block: quantisation and Huffman tables take a few
// hundred bytes.
constexpr uint64_t kMaxJpegTables = 1 << 16;
// Values of ExtraSamples kept.
constexpr uint64_t kMaxExtraSamples = kMaxSamplesPerPixel;

// Floating-point samples are accepted only at 16, 24, 32 or 64 bits, and integer samples from 1 to
// 32 bits.
bool ValidBitDepth(uint16_t bits, uint16_t format) {
  if (format == sfFloat) return bits == 16 || bits == 24 || bits == 32 || bits == 64;
  return bits >= 1 && bits <= 32;
}

// The photometric interpretation a directory without the tag means, as
// libtiff guesses it: colour for three samples, white-is-zero for fax data.
uint16_t GuessPhotometric(const TTiffImage& image) {
  // With JPEG compression, three or more samples are taken as YCbCr.
  if (image.Compression == 6 || image.Compression == 7) return image.SamplesPerPixel >= 3 ? ptYCbCr : ptBlackIsZero;
  if (image.SamplesPerPixel >= 3) return ptRGB;
  if (image.BitsPerSample == 1) return ptWhiteIsZero;
  return ptBlackIsZero;
}

// ColorMap: all reds, all greens, all blues, 16 bits each. Files that wrote
// 8-bit levels (every value below 256) are taken as they are.
std::vector<TLmRGBTriple> ReadColorMap(const TTiffDirectory& dir, uint16_t bits) {
  // Palettes are kept only up to 16 bits per sample, which allows 65536 entries per channel.
  if (bits > 16) return {};
  const uint64_t entries = uint64_t{1} << bits;
  std::vector<uint64_t> values = dir.Integers(320, entries * 3);
  if (values.size() < 3) return {};
  // The tag holds three equal runs and n is the length of each; a map shorter than 2^bits fills
  // only its first n entries, leaving the rest as constructed. Example: 4 bits and 48 values give
  // n = 16.
  const size_t n = values.size() / 3;
  // The scaling is decided once for the whole map: a value such as 0xFFFF is shifted right by 8 to
  // 0xFF, but if every value is below 256 all are used unchanged.
  const bool eightBit = std::all_of(values.begin(), values.end(), [](uint64_t v) { return v < 256; });
  auto level = [&](uint64_t v) { return static_cast<uint8_t>(eightBit ? v : (v >> 8)); };
  std::vector<TLmRGBTriple> map(static_cast<size_t>(entries));
  for (size_t i = 0; i < n && i < map.size(); ++i) {
    map[i].r = level(values[i]);
    map[i].g = level(values[n + i]);
    map[i].b = level(values[2 * n + i]);
  }
  return map;
}

}  // namespace

bool ParseTiffImage(const TTiffDirectory& dir, TTiffImage& image, std::string& why) {
  image = TTiffImage{};
  image.BigEndian = dir.BigEndian();
  const int64_t width = dir.Integer(256, 0), height = dir.Integer(257, 0);
  // Negative dimensions, or dimensions too large for 32 bits, are clamped; 0 means the tag is
  // missing.
  image.Width = static_cast<uint32_t>(std::clamp<int64_t>(width, 0, UINT32_MAX));
  image.Height = static_cast<uint32_t>(std::clamp<int64_t>(height, 0, UINT32_MAX));
  const int64_t samples = dir.Integer(277, 1);
  if (samples < 1 || samples > kMaxSamplesPerPixel) {
    why = "samples per pixel impossible";
    return false;
  }
  image.SamplesPerPixel = static_cast<uint16_t>(samples);

  // Every BitsPerSample value must be the same.
  std::vector<uint64_t> bits = dir.Integers(258, kMaxSamplesPerPixel);
  // The tag exists but the array read failed (too many values, or data outside the stream), so its
  // first value alone is used.
  if (dir.Has(258) && bits.empty()) bits.push_back(static_cast<uint64_t>(dir.Integer(258, 1)));
  if (bits.empty()) bits.push_back(1);
  // Any pair of differing neighbours rejects the image: 8,8,8 passes, 8,8,16 does not.
  if (std::adjacent_find(bits.begin(), bits.end(), std::not_equal_to<>()) != bits.end()) {
    why = "samples of different bit depths";
    return false;
  }
  const std::vector<uint64_t> formats = dir.Integers(339, kMaxSamplesPerPixel);
  image.SampleFormat = formats.empty() ? uint16_t{sfUnsigned} : static_cast<uint16_t>(formats[0]);
  // Unknown SampleFormat values are treated as unsigned integers.
  if (image.SampleFormat < sfUnsigned || image.SampleFormat > sfFloat) image.SampleFormat = sfUnsigned;
  // Checked before the cast to 16 bits, so a value such as 65544 is rejected instead of being
  // truncated to 8.
  if (bits[0] > 64 || !ValidBitDepth(static_cast<uint16_t>(bits[0]), image.SampleFormat)) {
    why = "bit depth unsupported";
    return false;
  }
  image.BitsPerSample = static_cast<uint16_t>(bits[0]);

  image.Compression = static_cast<uint16_t>(dir.Integer(259, 1));
  image.PhotometricMissing = !dir.Has(262);
  image.Photometric = image.PhotometricMissing ? GuessPhotometric(image) : static_cast<uint16_t>(dir.Integer(262, 1));
  // Any value other than 2 means the normal bit order.
  image.FillOrder = dir.Integer(266, 1) == 2 ? 2 : 1;
  image.Orientation = static_cast<uint16_t>(dir.Integer(274, 1));
  const int64_t rows = dir.Integer(278, 0);
  // A value of 0, a negative value, or one at least the height means one strip for the whole
  // image: 4294967295 with height 100 gives 100.
  image.RowsPerStrip =
      rows <= 0 || rows >= image.Height ? image.Height : static_cast<uint32_t>(rows);
  // Separate planes count only when there is more than one sample.
  image.Planar = dir.Integer(284, 1) == 2 && image.SamplesPerPixel > 1 ? 2 : 1;
  image.T4Options = static_cast<uint32_t>(dir.Integer(292, 0));
  image.T6Options = static_cast<uint32_t>(dir.Integer(293, 0));
  image.Predictor = static_cast<uint16_t>(dir.Integer(317, 1));
  image.InkSet = static_cast<uint16_t>(dir.Integer(332, 1));

  const int64_t tileWidth = dir.Integer(322, 0), tileLength = dir.Integer(323, 0);
  // The image is tiled only when both tile sizes are positive.
  if (tileWidth > 0 && tileLength > 0) {
    image.TileWidth = static_cast<uint32_t>(tileWidth);
    image.TileLength = static_cast<uint32_t>(tileLength);
  }
  // Offsets are at least 2 bytes each in the file, so no array is longer
  // than the stream.
  const uint64_t maxBlocks = static_cast<uint64_t>(std::max<int64_t>(dir.Stream()->Size(), 1));
  // A tiled directory without TileOffsets falls back to the strip tags 273 and 279.
  const bool tileTags = image.Tiled() && dir.Has(324);
  image.Offsets = dir.Integers(tileTags ? 324 : 273, maxBlocks);
  image.ByteCounts = dir.Integers(tileTags ? 325 : 279, maxBlocks);

  image.ColorMap = ReadColorMap(dir, image.BitsPerSample);
  for (uint64_t v : dir.Integers(338, kMaxExtraSamples)) image.ExtraSamples.push_back(static_cast<uint16_t>(v));
  if (auto tables = dir.Bytes(347, kMaxJpegTables)) image.JpegTables = std::move(*tables);
  image.JpegProc = static_cast<uint32_t>(dir.Integer(512, 0));
  image.JpegInterchangeOffset = static_cast<uint32_t>(dir.Integer(513, 0));
  image.JpegInterchangeLength = static_cast<uint32_t>(dir.Integer(514, 0));

  // Subsampling factors other than 1, 2 or 4, and a missing tag, give 2.
  auto subsampling = [](int64_t v) -> uint16_t { return v == 1 || v == 2 || v == 4 ? static_cast<uint16_t>(v) : 2; };
  image.YCbCrSubH = subsampling(dir.IntegerAt(530, 0, 2));
  image.YCbCrSubV = subsampling(dir.IntegerAt(530, 1, 2));
  // Coefficients are replaced only when at least three are present; an unreadable one keeps its
  // default.
  if (const TTiffEntry* e = dir.Find(529); e && e->Count >= 3)
    for (uint32_t i = 0; i < 3; ++i) image.YCbCrCoefficients[i] = dir.RealAt(529, i, image.YCbCrCoefficients[i]);
  if (const TTiffEntry* e = dir.Find(532); e && e->Count >= 6) {
    image.ReferenceBlackWhiteGiven = true;
    for (uint32_t i = 0; i < 6; ++i) image.ReferenceBlackWhite[i] = dir.RealAt(532, i, image.ReferenceBlackWhite[i]);
  }
  if (auto software = dir.Ascii(305)) image.Software = std::move(*software);
  // Sample value ranges are read only for floating-point data, with 0 and 1 when the tags are
  // missing.
  if (image.SampleFormat == sfFloat) {
    image.MinSampleValue = dir.Real(340, 0);
    image.MaxSampleValue = dir.Real(341, 1);
  }
  return true;
}

}  // namespace lumora
