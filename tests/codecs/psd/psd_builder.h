// Photoshop files put together byte by byte, with every field under the
// test's control, and a view that shows layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imageio/bitmap.h"
#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/layers.h"
#include "layered_view.h"

namespace lumora::test {

inline void PutBytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// PackBits as literal packets only: a coder independent of the codec's.
inline std::vector<uint8_t> LiteralPackBits(const uint8_t* row, size_t count) {
  std::vector<uint8_t> out;
  for (size_t at = 0; at < count; at += 128) {
    const size_t n = std::min<size_t>(128, count - at);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), row + at, row + at + n);
  }
  return out;
}

// One channel of a layer: its id and its rows, stored raw or PackBits.
struct TTestChannel {
  int16_t Id = 0;
  std::vector<uint8_t> Rows;  // height x row bytes
  // When not empty, the channel's bytes as stored (compression word first).
  std::vector<uint8_t> Stored = {};
};

struct TTestLayer {
  int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  std::vector<TTestChannel> Channels;
  uint8_t Opacity = 255;
  uint8_t Flags = 0;
  std::string Name = "Layer";
  bool Rle = false;
  // A user mask rectangle, default colour and flags (with a -2 channel).
  bool HasMask = false;
  int32_t MaskTop = 0, MaskLeft = 0, MaskBottom = 0, MaskRight = 0;
  uint8_t MaskDefault = 0, MaskFlags = 0;
};

struct TPsdBuilder {
  uint16_t Channels = 3;
  uint32_t Width = 4, Height = 3;
  uint16_t Depth = 8, Mode = 3;
  uint16_t Version = 1;
  std::vector<uint8_t> ColorModeData;
  std::vector<uint8_t> Resources;
  std::vector<TTestLayer> Layers;
  int16_t LayerCount = 0;  // 0: the number of Layers
  // The merged image: channel after channel, rows of RowBytes() each.
  std::vector<uint8_t> Planes;
  bool Rle = false;
  // Replaces everything after the layer section when not empty.
  std::vector<uint8_t> MergedOverride;

  size_t RowBytes(uint32_t width) const { return (size_t{width} * Depth + 7) / 8; }

  void AddResource(uint16_t id, const std::vector<uint8_t>& data) {
    const uint8_t sig[] = {'8', 'B', 'I', 'M'};
    Resources.insert(Resources.end(), sig, sig + 4);
    AppendBE16(Resources, id);
    AppendBE16(Resources, 0);
    AppendBE32(Resources, static_cast<uint32_t>(data.size()));
    PutBytes(Resources, data);
    if (data.size() % 2) Resources.push_back(0);
  }

  // Row bytes of a channel: the layer's width, or the mask's for -2.
  size_t ChannelRowBytes(const TTestLayer& l, int16_t id) const {
    const int32_t width = id == -2 ? l.MaskRight - l.MaskLeft : l.Right - l.Left;
    return RowBytes(static_cast<uint32_t>(std::max(0, width)));
  }

  std::vector<uint8_t> ChannelData(const TTestLayer& l, const TTestChannel& c) const {
    if (!c.Stored.empty()) return c.Stored;
    std::vector<uint8_t> out;
    AppendBE16(out, l.Rle ? 1 : 0);
    if (!l.Rle) {
      PutBytes(out, c.Rows);
      return out;
    }
    const size_t rowBytes = ChannelRowBytes(l, c.Id);
    std::vector<uint8_t> table, data;
    for (size_t at = 0; rowBytes > 0 && at + rowBytes <= c.Rows.size(); at += rowBytes) {
      const std::vector<uint8_t> packed = LiteralPackBits(c.Rows.data() + at, rowBytes);
      AppendBE16(table, static_cast<uint16_t>(packed.size()));
      PutBytes(data, packed);
    }
    PutBytes(out, table);
    PutBytes(out, data);
    return out;
  }

  std::vector<uint8_t> LayerSection() const {
    if (Layers.empty() && LayerCount == 0) return {};
    std::vector<uint8_t> info;
    AppendBE16(info, static_cast<uint16_t>(LayerCount != 0 ? LayerCount : static_cast<int16_t>(Layers.size())));
    for (const TTestLayer& l : Layers) {
      for (int32_t v : {l.Top, l.Left, l.Bottom, l.Right}) AppendBE32(info, static_cast<uint32_t>(v));
      AppendBE16(info, static_cast<uint16_t>(l.Channels.size()));
      for (const TTestChannel& c : l.Channels) {
        AppendBE16(info, static_cast<uint16_t>(c.Id));
        AppendBE32(info, static_cast<uint32_t>(ChannelData(l, c).size()));
      }
      for (char ch : std::string("8BIMnorm")) info.push_back(static_cast<uint8_t>(ch));
      info.insert(info.end(), {l.Opacity, 0, l.Flags, 0});
      std::vector<uint8_t> extra;
      if (l.HasMask) {
        AppendBE32(extra, 20);
        for (int32_t v : {l.MaskTop, l.MaskLeft, l.MaskBottom, l.MaskRight}) AppendBE32(extra, static_cast<uint32_t>(v));
        extra.insert(extra.end(), {l.MaskDefault, l.MaskFlags, 0, 0});
      } else {
        AppendBE32(extra, 0);
      }
      AppendBE32(extra, 0);  // blending ranges
      extra.push_back(static_cast<uint8_t>(l.Name.size()));
      extra.insert(extra.end(), l.Name.begin(), l.Name.end());
      extra.insert(extra.end(), (4 - (l.Name.size() + 1) % 4) % 4, 0);
      AppendBE32(info, static_cast<uint32_t>(extra.size()));
      PutBytes(info, extra);
    }
    for (const TTestLayer& l : Layers)
      for (const TTestChannel& c : l.Channels) PutBytes(info, ChannelData(l, c));
    if (info.size() % 2) info.push_back(0);
    std::vector<uint8_t> section;
    AppendBE32(section, static_cast<uint32_t>(info.size()));
    PutBytes(section, info);
    AppendBE32(section, 0);  // global layer mask
    return section;
  }

  std::vector<uint8_t> Merged() const {
    if (!MergedOverride.empty()) return MergedOverride;
    std::vector<uint8_t> out;
    AppendBE16(out, Rle ? 1 : 0);
    if (!Rle) {
      PutBytes(out, Planes);
      return out;
    }
    const size_t rowBytes = RowBytes(Width);
    std::vector<uint8_t> table, data;
    for (size_t at = 0; at + rowBytes <= Planes.size(); at += rowBytes) {
      const std::vector<uint8_t> packed = LiteralPackBits(Planes.data() + at, rowBytes);
      AppendBE16(table, static_cast<uint16_t>(packed.size()));
      PutBytes(data, packed);
    }
    PutBytes(out, table);
    PutBytes(out, data);
    return out;
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
    AppendBE16(out, Version);
    out.insert(out.end(), 6, 0);
    AppendBE16(out, Channels);
    AppendBE32(out, Height);
    AppendBE32(out, Width);
    AppendBE16(out, Depth);
    AppendBE16(out, Mode);
    AppendBE32(out, static_cast<uint32_t>(ColorModeData.size()));
    PutBytes(out, ColorModeData);
    AppendBE32(out, static_cast<uint32_t>(Resources.size()));
    PutBytes(out, Resources);
    const std::vector<uint8_t> layers = LayerSection();
    AppendBE32(out, static_cast<uint32_t>(layers.size()));
    PutBytes(out, layers);
    PutBytes(out, Merged());
    return out;
  }
};

// A plane of `width` x `height` samples that differ from pixel to pixel
// and from channel to channel (8-bit, or 16-bit big-endian).
inline std::vector<uint8_t> TestPlane(uint32_t width, uint32_t height, int channel, int depth = 8) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t v = static_cast<uint8_t>(x * 37 + y * 11 + channel * 71 + 5);
      out.push_back(v);
      if (depth == 16) out.push_back(static_cast<uint8_t>(v ^ 0x5A));
    }
  return out;
}

}  // namespace lumora::test
