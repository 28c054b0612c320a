// Putting images on the clipboard.
//
// Other programs paste a device-independent bitmap (CF_DIB): 24 bits per
// pixel for opaque images, 32 bits with pre-multiplied alpha for images with
// an alpha channel (what programs that honour alpha in CF_DIB expect; those
// that ignore it see the image over black). The whole image also goes in the
// registered format "LUMORA RAW FORMAT", a raw copy of the pixel container
// that keeps the pixel format, palette and alpha exactly (layout below).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "imageio/bitmap.h"

namespace lumora {

inline constexpr wchar_t kRawClipboardFormatName[] = L"LUMORA RAW FORMAT";

// Header of the raw format; the palette (TLmRGBTriple entries) follows, then
// the rows top to bottom (RowLength bytes each), then, when HasAlpha, the
// alpha rows (Width bytes each, 255 opaque).
struct TRawClipboardHeader {
  char Magic[4] = {'L', 'M', 'R', 'F'};
  uint32_t Version = 1;
  int32_t Width = 0;
  int32_t Height = 0;
  uint32_t PixelFormat = 0;     // TLmPixelFormat
  uint32_t RowLength = 0;       // bytes per stored row, as in the container
  uint32_t PaletteLength = 0;   // entries
  uint32_t HasAlpha = 0;
};

enum class TClipboardResult {
  Done,
  Empty,     // nothing to copy (no image, or an area outside it)
  NoMemory,  // the copy does not fit in memory; the clipboard is unchanged
  Busy,      // another program keeps the clipboard open; it is unchanged
};

// Replaces the clipboard's contents with `area` (bitmap coordinates, right
// and bottom exclusive, clipped to the image) of the bitmap as CF_DIB and,
// with `withRawFormat`, the whole image in the raw format. Everything is
// prepared before the clipboard is opened; a clipboard that another program
// holds is tried again for about half a second.
TClipboardResult CopyBitmapToClipboard(HWND owner, const TLmBitmap& bitmap, RECT area, bool withRawFormat);

// The packed DIB (BITMAPINFOHEADER and bottom-up rows) of `area` as CF_DIB
// carries it, in movable global memory owned by the caller; null when the
// area is empty or the memory cannot be had.
HGLOBAL MakeClipboardDib(const TLmBitmap& bitmap, RECT area);

}  // namespace lumora
