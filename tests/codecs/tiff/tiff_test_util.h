// Small TIFF files built byte by byte for tests (independent of our
// writer): pages of entries in either byte order, strip or tile data laid
// out before each directory, and helpers to read them through the codec.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "imageio/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora::tifftest {

class TTestTiff {
 public:
  explicit TTestTiff(bool bigEndian = false) : bigEndian_(bigEndian) { pages_.emplace_back(); }

  // Entries of the current page; the data are values in native order.
  TTestTiff& Short(uint16_t tag, std::vector<uint16_t> values) {
    std::vector<uint8_t> b;
    for (uint16_t v : values) Put16(b, v);
    return Raw(tag, 3, static_cast<uint32_t>(values.size()), b);
  }
  TTestTiff& Long(uint16_t tag, std::vector<uint32_t> values) {
    std::vector<uint8_t> b;
    for (uint32_t v : values) Put32(b, v);
    return Raw(tag, 4, static_cast<uint32_t>(values.size()), b);
  }
  TTestTiff& Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
    std::vector<uint8_t> b;
    Put32(b, numerator);
    Put32(b, denominator);
    return Raw(tag, 5, 1, b);
  }
  TTestTiff& Ascii(uint16_t tag, const std::string& text) {
    std::vector<uint8_t> b(text.begin(), text.end());
    b.push_back(0);
    return Raw(tag, 2, static_cast<uint32_t>(b.size()), b);
  }
  // Bytes as they go into the file (already in its byte order).
  TTestTiff& Raw(uint16_t tag, uint16_t type, uint32_t count, std::vector<uint8_t> bytes) {
    pages_.back().Entries[tag] = {type, count, std::move(bytes), false};
    return *this;
  }
  // An entry whose value field holds `value` as given, whatever the count
  // (offsets and counts that lie, for bad-input tests).
  TTestTiff& Forged(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    std::vector<uint8_t> b;
    Put32(b, value);
    pages_.back().Entries[tag] = {type, count, std::move(b), true};
    return *this;
  }
  // The blocks of the page: their offsets and byte counts go into
  // StripOffsets/StripByteCounts (or the tile tags).
  TTestTiff& Blocks(std::vector<std::vector<uint8_t>> blocks, bool tiles = false) {
    pages_.back().Blocks = std::move(blocks);
    pages_.back().Tiles = tiles;
    return *this;
  }
  // A gray or RGB page of one strip holding `pixels` (8-bit samples).
  TTestTiff& Simple(uint32_t width, uint32_t height, uint16_t samples, std::vector<uint8_t> pixels,
                    uint16_t photometric = 0xFFFF) {
    Long(256, {width}).Long(257, {height}).Short(277, {samples});
    Short(258, std::vector<uint16_t>(samples, 8));
    Short(262, {photometric != 0xFFFF ? photometric : static_cast<uint16_t>(samples >= 3 ? 2 : 1)});
    return Blocks({std::move(pixels)});
  }
  TTestTiff& NextPage() {
    pages_.emplace_back();
    return *this;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out = {static_cast<uint8_t>(bigEndian_ ? 'M' : 'I'), static_cast<uint8_t>(bigEndian_ ? 'M' : 'I')};
    Put16(out, 42);
    Put32(out, 0);
    size_t linkAt = 4;
    for (const TPage& source : pages_) {
      TPage page = source;
      std::vector<uint8_t> offsets, counts;
      for (const auto& block : page.Blocks) {
        Align(out);
        Put32(offsets, static_cast<uint32_t>(out.size()));
        Put32(counts, static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
      }
      if (!page.Blocks.empty()) {
        const uint32_t n = static_cast<uint32_t>(page.Blocks.size());
        if (!page.Entries.count(page.Tiles ? 324 : 273)) page.Entries[page.Tiles ? 324 : 273] = {4, n, offsets, false};
        if (!page.Entries.count(page.Tiles ? 325 : 279)) page.Entries[page.Tiles ? 325 : 279] = {4, n, counts, false};
      }
      std::map<uint16_t, uint32_t> at;
      for (auto& [tag, e] : page.Entries) {
        if (e.Forged || e.Bytes.size() <= 4) continue;
        Align(out);
        at[tag] = static_cast<uint32_t>(out.size());
        out.insert(out.end(), e.Bytes.begin(), e.Bytes.end());
      }
      Align(out);
      Patch32(out, linkAt, static_cast<uint32_t>(out.size()));
      Put16(out, static_cast<uint16_t>(page.Entries.size()));
      for (auto& [tag, e] : page.Entries) {
        Put16(out, tag);
        Put16(out, e.Type);
        Put32(out, e.Count);
        if (e.Forged) {
          out.insert(out.end(), e.Bytes.begin(), e.Bytes.end());
        } else if (e.Bytes.size() <= 4) {
          std::vector<uint8_t> field = e.Bytes;
          field.resize(4, 0);
          out.insert(out.end(), field.begin(), field.end());
        } else {
          Put32(out, at[tag]);
        }
      }
      linkAt = out.size();
      Put32(out, 0);
    }
    return out;
  }

 private:
  struct TEntry {
    uint16_t Type = 0;
    uint32_t Count = 0;
    std::vector<uint8_t> Bytes;
    bool Forged = false;
  };
  struct TPage {
    std::map<uint16_t, TEntry> Entries;  // sorted by tag, as TIFF wants
    std::vector<std::vector<uint8_t>> Blocks;
    bool Tiles = false;
  };

  void Put16(std::vector<uint8_t>& b, uint16_t v) const {
    if (bigEndian_) b.insert(b.end(), {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
    else b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  }
  void Put32(std::vector<uint8_t>& b, uint32_t v) const {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (bigEndian_ ? 24 - 8 * i : 8 * i)));
  }
  void Patch32(std::vector<uint8_t>& b, size_t at, uint32_t v) const {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (bigEndian_ ? 24 - 8 * i : 8 * i));
  }
  static void Align(std::vector<uint8_t>& b) {
    if (b.size() % 2) b.push_back(0);
  }

  bool bigEndian_;
  std::vector<TPage> pages_;
};

// The result of reading bytes through the I/O object as the viewer does.
struct TLoaded {
  TImageIO Io;
  bool Ok = false;
};

inline void Load(TLoaded& loaded, const std::vector<uint8_t>& bytes, bool native = false) {
  TLmByteViewStream stream(bytes);
  loaded.Io.Params.NativePixelFormat = native;
  loaded.Io.LoadImageFromStreamAs(stream, ftTIFF);
  loaded.Ok = !loaded.Io.Aborting;
}

// The pixel (x, y) of a bitmap as blue, green, red bytes.
inline TLmRGBTriple Pixel(const TLmBitmap& b, int x, int y) {
  uint8_t bgr[3] = {};
  const uint8_t* row = b.ScanLine(y);
  switch (b.PixelFormat()) {
    case pf24RGB: std::memcpy(bgr, row + 3 * x, 3); break;
    case pf8g: bgr[0] = bgr[1] = bgr[2] = row[x]; break;
    case pf1g: bgr[0] = bgr[1] = bgr[2] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; break;
    case pf8p: {
      const TLmRGBTriple c = b.GetPaletteColor(row[x]);
      return c;
    }
    default: break;
  }
  return TLmRGBTriple{bgr[0], bgr[1], bgr[2]};
}

}  // namespace lumora::tifftest
