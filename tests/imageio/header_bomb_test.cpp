// Header bombs: a few dozen bytes whose header claims a picture of
// gigabytes. Every reader refuses them before allocating anything, with the
// reason "invalid data" (the data cannot describe the picture) or "over a
// limit", instead of filling the picture for minutes. Had a reader allocated
// and filled first, these would exhaust the memory or the disk of the test.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

namespace lumora {
namespace {

using TBytes = std::vector<uint8_t>;

void Le16(TBytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void Le32(TBytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
void Be16(TBytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
void Be32(TBytes& b, uint32_t v) { b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}); }
void Add(TBytes& b, const std::string& text) { b.insert(b.end(), text.begin(), text.end()); }
void Add(TBytes& b, const TBytes& more) { b.insert(b.end(), more.begin(), more.end()); }

TBytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression, const TBytes& data) {
  TBytes palette;
  for (int i = 0; bits <= 8 && i < (1 << bits); ++i) Add(palette, TBytes{uint8_t(i), uint8_t(i), uint8_t(i), 0});
  TBytes b = {'B', 'M'};
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  Le32(b, offset + static_cast<uint32_t>(data.size()));
  Le32(b, 0);
  Le32(b, offset);
  Le32(b, 40);
  Le32(b, static_cast<uint32_t>(width));
  Le32(b, static_cast<uint32_t>(height));
  Le16(b, 1);
  Le16(b, bits);
  Le32(b, compression);
  Le32(b, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) Le32(b, 0);
  Add(b, palette);
  Add(b, data);
  return b;
}

void PngChunk(TBytes& b, const char* type, const TBytes& data) {
  Be32(b, static_cast<uint32_t>(data.size()));
  TBytes typed(type, type + 4);
  Add(typed, data);
  Add(b, typed);
  Be32(b, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
}

TBytes Png(uint32_t width, uint32_t height, uint8_t colorType, uint8_t interlace) {
  TBytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  TBytes ihdr;
  Be32(ihdr, width);
  Be32(ihdr, height);
  Add(ihdr, TBytes{8, colorType, 0, 0, interlace});
  PngChunk(b, "IHDR", ihdr);
  PngChunk(b, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});  // one zero byte
  PngChunk(b, "IEND", {});
  return b;
}

TBytes Gif(uint16_t width, uint16_t height) {
  TBytes b;
  Add(b, "GIF89a");
  Le16(b, 1);
  Le16(b, 1);
  Add(b, TBytes{0x81, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0});  // 4 colours
  b.push_back(0x2C);
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, width);
  Le16(b, height);
  Add(b, TBytes{0, 2, 2, 0x44, 0x01, 0, 0x3B});  // clear, 0, end
  return b;
}

// A baseline JPEG of 8 x 8 written by our writer, its frame header then
// claiming `side` x `side`.
TBytes Jpeg(uint16_t side) {
  TImageIO io;
  io.Bitmap().Allocate(8, 8, pf24RGB);
  TLmMemoryStream out;
  io.SaveImageToStreamAs(out, ftJPEG);
  TBytes b = out.Data();
  for (size_t at = 2; at + 9 < b.size(); at += 2 + (b[at + 2] << 8 | b[at + 3])) {
    if (b[at] == 0xFF && b[at + 1] == 0xC0) {
      WriteBE16(&b[at + 5], side);
      WriteBE16(&b[at + 7], side);
      break;
    }
  }
  return b;
}

TBytes Tga(uint8_t type) {
  TBytes b = {0, 0, type, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Le16(b, 60000);
  Le16(b, 60000);
  Add(b, TBytes{24, 0x20});
  Add(b, TBytes(16, 0));
  return b;
}

TBytes Pnm(const std::string& header, const std::string& data) {
  TBytes b;
  Add(b, header);
  Add(b, data);
  return b;
}

TBytes Wbmp() {
  // Type 0, then 60000 twice as multi-byte integers (7 bits a byte, high first).
  TBytes b = {0, 0, 0x83, 0xD4, 0x60, 0x83, 0xD4, 0x60};
  Add(b, TBytes(16, 0));
  return b;
}

TBytes Icon(const TBytes& image) {
  TBytes b;
  Le16(b, 0);
  Le16(b, 1);
  Le16(b, 1);
  Add(b, TBytes{0, 0, 0, 0});
  Le16(b, 1);
  Le16(b, 32);
  Le32(b, static_cast<uint32_t>(image.size()));
  Le32(b, 22);
  Add(b, image);
  return b;
}

TBytes IconBmp() {
  TBytes b;
  Le32(b, 40);
  Le32(b, 60000);
  Le32(b, 120000);  // twice the height: the image and its mask
  Le16(b, 1);
  Le16(b, 32);
  for (int i = 0; i < 6; ++i) Le32(b, 0);
  Add(b, TBytes(16, 0));
  return b;
}

TBytes Pcx() {
  TBytes b(128, 0);
  b[0] = 10;
  b[1] = 5;
  b[2] = 1;
  b[3] = 8;
  WriteLE16(&b[8], 65533);
  WriteLE16(&b[10], 65533);
  b[65] = 3;
  WriteLE16(&b[66], 65534);
  for (int i = 0; i < 8; ++i) Add(b, TBytes{0xC1, 0});
  return b;
}

TBytes Dcx() {
  TBytes b;
  Le32(b, 987654321);
  Le32(b, 12);
  Le32(b, 0);
  Add(b, Pcx());
  return b;
}

TBytes J2k(uint32_t width, uint32_t height, uint16_t components) {
  TBytes b = {0xFF, 0x4F, 0xFF, 0x51};
  Be16(b, 38 + 3 * components);
  Be16(b, 0);
  for (uint32_t v : {width, height, 0u, 0u, width, height, 0u, 0u}) Be32(b, v);
  Be16(b, components);
  for (int c = 0; c < components; ++c) Add(b, TBytes{7, 1, 1});
  Add(b, TBytes{0xFF, 0x52, 0, 12, 0, 0, 0, 1, 0, 5, 4, 4, 0, 0});  // COD
  Add(b, TBytes{0xFF, 0x5C, 0, 4, 0x40, 0x40});                     // QCD
  Add(b, TBytes{0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0, 1});        // SOT
  Add(b, TBytes{0xFF, 0x93, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xD9});
  return b;
}

TEST(HeaderBombs, EveryReaderRefusesBeforeAllocating) {
  constexpr TIOFailureKind kInvalid = TIOFailureKind::InvalidData, kOverLimit = TIOFailureKind::OverLimit;
  const struct {
    const char* what;
    TFileTypeId type;
    TBytes bytes;
    TIOFailureKind kind;
  } bombs[] = {
      {"BMP 60000 x 60000, RLE data only end of bitmap", ftBMP, Bmp(60000, 60000, 8, 1, {0, 1}), kInvalid},
      {"BMP 60000 x 60000, 24 bits", ftBMP, Bmp(60000, 60000, 24, 0, TBytes(16, 0)), kInvalid},
      {"PNG 60000 x 60000 gray", ftPNG, Png(60000, 60000, 0, 0), kInvalid},
      {"PNG 60000 x 60000 interlaced", ftPNG, Png(60000, 60000, 0, 1), kInvalid},
      {"PNG 65536 x 65537: more pixels than any picture", ftPNG, Png(65536, 65537, 6, 0), kOverLimit},
      {"GIF 65535 x 65535 frame", ftGIF, Gif(65535, 65535), kInvalid},
      {"JPEG 65500 x 65500", ftJPEG, Jpeg(65500), kInvalid},
      {"TGA 60000 x 60000", ftTGA, Tga(2), kInvalid},
      {"TGA 60000 x 60000, RLE", ftTGA, Tga(10), kInvalid},
      {"PPM 60000 x 60000", ftPXM, Pnm("P6 60000 60000 255\n", std::string(16, '\0')), kInvalid},
      {"PBM 60000 x 60000", ftPXM, Pnm("P4 60000 60000\n", std::string(16, '\0')), kInvalid},
      {"plain PBM 60000 x 60000", ftPXM, Pnm("P1 60000 60000\n", "0 1 0 1\n"), kInvalid},
      {"plain PPM 60000 x 60000", ftPXM, Pnm("P3 60000 60000 255\n", "0 1 0 1\n"), kInvalid},
      {"WBMP 60000 x 60000", ftWBMP, Wbmp(), kInvalid},
      {"ICO of a 60000 x 60000 bitmap", ftICO, Icon(IconBmp()), kInvalid},
      {"ICO of a 60000 x 60000 PNG", ftICO, Icon(Png(60000, 60000, 6, 0)), kInvalid},
      {"CUR of a 60000 x 60000 bitmap", ftCUR, Icon(IconBmp()), kInvalid},
      {"PCX 65534 x 65534, 24 bits", ftPCX, Pcx(), kInvalid},
      {"DCX of that PCX", ftDCX, Dcx(), kInvalid},
      {"JPEG 2000 15000 x 15000 gray", ftJ2K, J2k(15000, 15000, 1), kInvalid},
      {"JPEG 2000 5000 x 5000 colour", ftJ2K, J2k(5000, 5000, 3), kInvalid},
      {"JPEG 2000 60000 x 60000 colour", ftJ2K, J2k(60000, 60000, 3), kOverLimit},
  };
  for (const auto& bomb : bombs) {
    TImageIO io;
    TLmByteViewStream stream(bomb.bytes);
    io.LoadImageFromStreamAs(stream, bomb.type);
    EXPECT_TRUE(io.Aborting) << bomb.what;
    EXPECT_EQ(io.LastFailure().Kind, bomb.kind) << bomb.what << ": " << io.LastFailure().Describe();
    EXPECT_TRUE(io.Bitmap().IsEmpty()) << bomb.what;
  }
}

}  // namespace
}  // namespace lumora
