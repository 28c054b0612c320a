// PackBits, the pixel layout of each colour mode and depth, and the
// decoding of channel rows into the pixel container, shared by the merged
// image and the layers.
#include <algorithm>
#include <cstring>

#include "codecs/psd/psd_format.h"
#include "imageio/byteorder.h"
#include "imageio/packbits.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora::psd {

// --- Pixel layout ------------------------------------------------------------

TPixelLayout LayoutFor(uint16_t mode, uint16_t depth) {
  // Mode and depth pairs that no case handles leave Format as the layout was default-built, while
  // ColorChannels is still set for every mode that has a case.
  TPixelLayout layout;
  layout.Mode = static_cast<TColorMode>(mode);
  layout.Depth = depth;
  const bool eight = depth == 8, sixteen = depth == 16;
  switch (mode) {
    case cmBitmap:
      layout.ColorChannels = 1;
      // Bitmap mode gets a container format only at 1 bit per sample.
      if (depth == 1) layout.Format = pf1g;
      break;
    case cmGrayscale:
    case cmMultichannel:
    case cmDuotone:
      layout.ColorChannels = 1;
      // Depths other than 8 and 16 give pfNone here: a 32-bit grayscale file, for example, is then
      // refused by LoadLayers and ReadMergedImage as unsupported.
      layout.Format = eight ? pf8g : sixteen ? pf16g : pfNone;
      break;
    case cmIndexed:
      layout.ColorChannels = 1;
      if (eight) layout.Format = pf8p;
      break;
    case cmRGB:
      layout.ColorChannels = 3;
      layout.Format = eight ? pf24RGB : sixteen ? pfRGB48 : pfNone;
      break;
    case cmCMYK:
      layout.ColorChannels = 4;
      // One format serves both depths; at 16 bits AssembleRow keeps only the high byte of each
      // sample through Sample8.
      if (eight || sixteen) layout.Format = pfCMYK;
      break;
    case cmLab:
      layout.ColorChannels = 3;
      if (eight || sixteen) layout.Format = pfCIELab;
      break;
    default:
      break;
  }
  return layout;
}

namespace {

// Sample x of a channel row as 8 bits (the high byte of a 16-bit value).
inline uint8_t Sample8(const uint8_t* plane, int depth, int x) { return depth == 16 ? plane[2 * x] : plane[x]; }

}  // namespace

void AssembleRow(const TPixelLayout& layout, const std::vector<std::vector<uint8_t>>& planes, int width,
                 uint8_t* out) {
  // planes holds one row of each colour channel in file order, with big-endian samples; out
  // receives one scan line of layout.Format.
  const int depth = layout.Depth;
  switch (layout.Format) {
    case pf1g: {
      // In the file a set bit is black; in pf1g it is white.
      const std::vector<uint8_t>& bits = planes[0];
      // The loop runs over the packed plane's bytes rather than over width, so the unused bits at
      // the end of the last byte are inverted as well.
      for (size_t i = 0; i < bits.size(); ++i) out[i] = static_cast<uint8_t>(~bits[i]);
      break;
    }
    case pf8g:
    case pf8p:
      // One byte per pixel: gray values or palette indexes are copied unchanged.
      std::memcpy(out, planes[0].data(), static_cast<size_t>(width));
      break;
    case pf16g:
      // Each sample is turned from big-endian into little-endian: the file bytes 0x12 0x34 hold
      // 0x1234, which is stored as 0x34 0x12.
      for (int x = 0; x < width; ++x) WriteLE16(out + 2 * x, ReadBE16(planes[0].data() + 2 * x));
      break;
    case pf24RGB:
      for (int x = 0; x < width; ++x) {
        // The file's channels come as R, G, B; pf24RGB stores each pixel as B, G, R.
        out[3 * x] = planes[2][x];
        out[3 * x + 1] = planes[1][x];
        out[3 * x + 2] = planes[0][x];
      }
      break;
    case pfRGB48:
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) WriteLE16(out + 6 * x + 2 * c, ReadBE16(planes[c].data() + 2 * x));
      break;
    case pfCMYK:
      // Both store the ink inverted: 255 is no ink.
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) out[4 * x + c] = Sample8(planes[c].data(), depth, x);
      break;
    case pfCIELab:
      // a and b are stored offset by 128; pfCIELab holds them signed.
      for (int x = 0; x < width; ++x) {
        out[3 * x] = Sample8(planes[0].data(), depth, x);
        // A stored 128 (neutral) becomes 0; a stored 0 becomes 128 as a byte, which is -128 when
        // read signed.
        out[3 * x + 1] = static_cast<uint8_t>(Sample8(planes[1].data(), depth, x) - 128);
        out[3 * x + 2] = static_cast<uint8_t>(Sample8(planes[2].data(), depth, x) - 128);
      }
      break;
    default:
      break;
  }
}

// The alpha plane is reduced to 8 bits the same way, whatever the colour format.
void AssembleAlphaRow(const TPixelLayout& layout, const uint8_t* plane, int width, uint8_t* alphaOut) {
  for (int x = 0; x < width; ++x) alphaOut[x] = Sample8(plane, layout.Depth, x);
}

// --- Channel rows ---------------------------------------------------------------

TChannelRows TChannelRows::Raw(int64_t start, int64_t end, size_t rowBytes) {
  TChannelRows rows;
  rows.next_ = start;
  rows.end_ = end;
  rows.rowBytes_ = rowBytes;
  return rows;
}

TChannelRows TChannelRows::Rle(int64_t start, int64_t end, std::span<const uint8_t> counts, size_t rowBytes) {
  TChannelRows rows;
  rows.next_ = start;
  rows.end_ = end;
  rows.rowBytes_ = rowBytes;
  rows.rle_ = true;
  // The counts are copied, so the table they came from may be released once the channels are
  // opened.
  rows.counts_.assign(counts.begin(), counts.end());
  return rows;
}

bool TChannelRows::ReadRow(TLmStream& stream, uint8_t* out) {
  size_t decoded = 0;
  bool complete = false;
  if (!rle_) {
    // Only the bytes before end_ are read, so a row that runs past the channel's end is read in
    // part and zero-filled below.
    const int64_t present = std::clamp<int64_t>(end_ - next_, 0, static_cast<int64_t>(rowBytes_));
    stream.SetPosition(next_);
    decoded = stream.Read(out, static_cast<size_t>(present));
    // The position moves by a whole row even after a short read, which keeps every later row at
    // its fixed offset.
    next_ += static_cast<int64_t>(rowBytes_);
    complete = decoded == rowBytes_;
  } else if (2 * row_ + 1 < counts_.size()) {
    const uint16_t count = ReadBE16(counts_.data() + 2 * row_);
    const int64_t present = std::clamp<int64_t>(end_ - next_, 0, count);
    packed_.resize(static_cast<size_t>(present));
    stream.SetPosition(next_);
    const size_t got = stream.Read(packed_.data(), packed_.size());
    // The packed bytes obtained are clamped by end_, and the unpacked output is bounded by
    // rowBytes.
    decoded = UnpackBits({packed_.data(), got}, {out, rowBytes_}).Produced;
    // The position moves by the stated count, not by the bytes read, so the next row starts where
    // the table puts it.
    next_ += count;
    // A row counts as complete when all its packed bytes were read; any shortfall in the unpacked
    // output is zero-filled below.
    complete = got == count;
  }
  ++row_;
  // decoded never exceeds rowBytes, because both branches limit their output to rowBytes.
  std::memset(out + decoded, 0, rowBytes_ - decoded);
  return complete;
}

// Rows are taken across the channels one y at a time, and each TChannelRows seeks its own
// position, so each scan line of the bitmap is written exactly once.
bool DecodePicture(TLmStream& stream, TPictureChannels& channels, const TPixelLayout& layout, TLmBitmap& bitmap,
                   bool reportRows, TIOProgress& progress) {
  const int width = bitmap.Width(), height = bitmap.Height();
  const size_t rowBytes = layout.RowBytes(width);
  std::vector<std::vector<uint8_t>> planes(channels.Color.size(), std::vector<uint8_t>(rowBytes));
  std::vector<uint8_t> alphaPlane(channels.HasAlpha ? rowBytes : 0);
  TLmBitmap* alpha = channels.HasAlpha ? &bitmap.AlphaChannel() : nullptr;
  if (reportRows) progress.SetTotalUnits(height);
  bool complete = true;
  for (int y = 0; y < height; ++y) {
    // A short channel does not stop the loop: its rows come back zero-filled, the picture is
    // decoded to the end, and the shortfall is reported only in the result.
    for (size_t c = 0; c < planes.size(); ++c) complete &= channels.Color[c].ReadRow(stream, planes[c].data());
    AssembleRow(layout, planes, width, bitmap.ScanLine(y));
    if (alpha) {
      complete &= channels.Alpha.ReadRow(stream, alphaPlane.data());
      AssembleAlphaRow(layout, alphaPlane.data(), width, alpha->ScanLine(y));
    }
    // With reportRows each row is a progress unit, and a false result from ReportIfChanged means
    // abort; without it only the abort flag is checked.
    if (reportRows ? !progress.ReportIfChanged(y + 1) : progress.Aborting()) return false;
  }
  return complete;
}

}  // namespace lumora::psd
