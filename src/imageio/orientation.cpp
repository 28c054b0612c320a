#include "imageio/orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

namespace {

// Copies pixel `sx` of a source row to pixel `tx` of a target row.
inline void CopyPixel(const uint8_t* from, int sx, uint8_t* to, int tx, int bits) {
  if (bits == 1) {
    const bool on = from[sx >> 3] & (0x80 >> (sx & 7));
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (tx & 7));
    to[tx >> 3] = on ? (to[tx >> 3] | mask) : (to[tx >> 3] & ~mask);
    return;
  }
  const int bytes = bits / 8;
  std::memcpy(to + static_cast<size_t>(tx) * bytes, from + static_cast<size_t>(sx) * bytes, bytes);
}

// Mirrors one row left-right in place.
void MirrorRow(uint8_t* row, int width, int bits) {
  if (bits == 1) {
    std::vector<uint8_t> copy(row, row + (static_cast<size_t>(width) + 7) / 8);
    for (int x = 0; x < width; ++x) CopyPixel(copy.data(), width - 1 - x, row, x, 1);
    return;
  }
  const size_t bytes = static_cast<size_t>(bits / 8);
  for (int l = 0, r = width - 1; l < r; ++l, --r)
    std::swap_ranges(row + l * bytes, row + (l + 1) * bytes, row + r * bytes);
}

// Orientations 2 to 4 keep the size: rows are mirrored and swapped in
// place, one or two at a time (the file location keeps one row pointer).
void MirrorInPlace(TLmBitmap& bitmap, bool leftRight, bool topBottom) {
  const int w = bitmap.Width(), h = bitmap.Height(), bits = bitmap.BitCount();
  const size_t rowLen = bitmap.RowLen();
  if (topBottom) {
    std::vector<uint8_t> top(rowLen);
    for (int y = 0; y < h / 2; ++y) {
      std::copy_n(bitmap.ScanLine(y), rowLen, top.data());
      uint8_t* bottom = bitmap.ScanLine(h - 1 - y);
      std::vector<uint8_t> saved(bottom, bottom + rowLen);
      std::copy_n(top.data(), rowLen, bottom);
      if (leftRight) MirrorRow(bottom, w, bits);
      uint8_t* row = bitmap.ScanLine(y);
      std::copy_n(saved.data(), rowLen, row);
      if (leftRight) MirrorRow(row, w, bits);
    }
    if (leftRight && h % 2 == 1) MirrorRow(bitmap.ScanLine(h / 2), w, bits);
  } else if (leftRight) {
    for (int y = 0; y < h; ++y) MirrorRow(bitmap.ScanLine(y), w, bits);
  }
  bitmap.FlushRow();
}

// Orientations 5 to 8 swap the sides: the target is built from a copy of
// the source's rows. Target pixel (tx, ty) comes from source (sx, sy).
void TransposeInto(const TLmBitmap& source, TLmBitmap& target, int orientation) {
  const int w = source.Width(), h = source.Height(), bits = source.BitCount();
  if (!target.Allocate(h, w, source.PixelFormat())) throw ELmOutOfMemory("the turned image does not fit in memory");
  source.CopyPaletteTo(target);
  const size_t rowLen = source.RowLen();
  std::vector<uint8_t> pixels(rowLen * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) std::copy_n(source.ScanLine(y), rowLen, pixels.data() + rowLen * y);
  for (int ty = 0; ty < w; ++ty) {
    uint8_t* row = target.ScanLine(ty);
    for (int tx = 0; tx < h; ++tx) {
      int sx = 0, sy = 0;
      switch (orientation) {
        case orLeftTop: sx = ty, sy = tx; break;
        case orRightTop: sx = ty, sy = h - 1 - tx; break;
        case orRightBottom: sx = w - 1 - ty, sy = h - 1 - tx; break;
        default: sx = w - 1 - ty, sy = tx; break;  // orLeftBottom
      }
      CopyPixel(pixels.data() + rowLen * sy, sx, row, tx, bits);
    }
  }
  target.FlushRow();
}

void Transform(TLmBitmap& bitmap, int orientation) {
  if (bitmap.IsEmpty() || orientation < orTopRight || orientation > orLeftBottom) return;
  if (!OrientationSwapsSides(orientation)) {
    const bool leftRight = orientation == orTopRight || orientation == orBottomRight;
    const bool topBottom = orientation == orBottomLeft || orientation == orBottomRight;
    MirrorInPlace(bitmap, leftRight, topBottom);
    if (bitmap.HasAlphaChannel()) MirrorInPlace(bitmap.AlphaChannel(), leftRight, topBottom);
    return;
  }
  TLmBitmap turned;
  TransposeInto(bitmap, turned, orientation);
  if (bitmap.HasAlphaChannel()) TransposeInto(bitmap.AlphaChannel(), turned.AlphaChannel(), orientation);
  turned.SwapTo(bitmap);
}

}  // namespace

void ApplyOrientation(TLmBitmap& bitmap, int orientation) { Transform(bitmap, orientation); }

void UndoOrientation(TLmBitmap& bitmap, int orientation) {
  // Every transform undoes itself but the two quarter turns.
  if (orientation == orRightTop)
    orientation = orLeftBottom;
  else if (orientation == orLeftBottom)
    orientation = orRightTop;
  Transform(bitmap, orientation);
}

void RotateBitmap90(TLmBitmap& bitmap, bool clockwise) {
  Transform(bitmap, clockwise ? orRightTop : orLeftBottom);
}

}  // namespace lumora
