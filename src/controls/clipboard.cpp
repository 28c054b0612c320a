/*
 * Prepares clipboard copies of a bitmap in movable global memory and hands them over to the
 * clipboard. TGlobalBlock owns a GlobalAlloc block until Release passes it on, and TGlobalLock
 * keeps a block locked while it is filled. MakeClipboardDib writes a packed, bottom-up DIB of the
 * clipped area, while MakeRawFormat writes a header, palette, rows and alpha copy of the whole
 * container. CopyBitmapToClipboard builds both blocks before opening the clipboard, then releases
 * each block the clipboard accepted, so the destructors free only what was refused or never
 * offered.
 */
#include "controls/clipboard.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "imageio/checked.h"
#include "imageio/imageproc.h"

namespace lumora {

namespace {

// Another program may hold the clipboard open for a moment (clipboard
// managers read every new content): try again for about half a second.
constexpr int kOpenAttempts = 10;
// Ten attempts with a 50 ms pause before each one after the first give nine pauses, about 450 ms
// in all.
constexpr DWORD kOpenRetryMs = 50;

// Movable global memory that is freed unless handed over to the clipboard.
class TGlobalBlock {
 public:
  explicit TGlobalBlock(uint64_t size)
      : handle_(size <= SIZE_MAX ? GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size)) : nullptr) {}
  explicit TGlobalBlock(HGLOBAL adopted) : handle_(adopted) {}
  ~TGlobalBlock() {
    if (handle_) GlobalFree(handle_);
  }
  TGlobalBlock(const TGlobalBlock&) = delete;
  TGlobalBlock& operator=(const TGlobalBlock&) = delete;
  HGLOBAL Get() const { return handle_; }
  // Gives up ownership, after which the destructor frees nothing. This is used once
  // SetClipboardData has accepted the block.
  HGLOBAL Release() { return std::exchange(handle_, nullptr); }

 private:
  HGLOBAL handle_;  // owned until released
};

class TGlobalLock {
 public:
  // Data() is null when the lock fails, and the destructor unlocks only a block it actually
  // locked.
  explicit TGlobalLock(HGLOBAL block) : block_(block), data_(static_cast<uint8_t*>(GlobalLock(block))) {}
  ~TGlobalLock() {
    if (data_) GlobalUnlock(block_);
  }
  TGlobalLock(const TGlobalLock&) = delete;
  TGlobalLock& operator=(const TGlobalLock&) = delete;
  uint8_t* Data() const { return data_; }

 private:
  HGLOBAL block_;  // not owned
  uint8_t* data_;
};

// The result can be empty or inverted when the area lies outside the image, so callers test right
// > left and bottom > top.
RECT ClipToImage(const TLmBitmap& bitmap, RECT area) {
  area.left = std::max<LONG>(area.left, 0);
  area.top = std::max<LONG>(area.top, 0);
  area.right = std::min<LONG>(area.right, bitmap.Width());
  area.bottom = std::min<LONG>(area.bottom, bitmap.Height());
  return area;
}

HGLOBAL MakeRawFormat(const TLmBitmap& bitmap) {
  TRawClipboardHeader header;
  header.Width = bitmap.Width();
  header.Height = bitmap.Height();
  header.PixelFormat = bitmap.PixelFormat();
  header.RowLength = static_cast<uint32_t>(bitmap.RowLen());
  header.PaletteLength = static_cast<uint32_t>(bitmap.PaletteLength());
  header.HasAlpha = bitmap.HasAlphaChannel() ? 1 : 0;
  // For example, RowLength 300, Height 50 and an alpha channel with Width 100 need 15000 bytes of
  // rows plus 5000 bytes of alpha after the header and the palette.
  const uint64_t paletteBytes = uint64_t{header.PaletteLength} * sizeof(TLmRGBTriple);
  const auto pixels = CheckedMul(header.RowLength, static_cast<uint64_t>(header.Height));
  const auto alpha = CheckedMul(header.HasAlpha ? static_cast<uint64_t>(header.Width) : 0, header.Height);
  // An empty optional from CheckedMul means the product overflowed, and no block is made.
  if (!pixels || !alpha) return nullptr;
  TGlobalBlock block(sizeof header + paletteBytes + *pixels + *alpha);
  if (!block.Get()) return nullptr;
  {
    TGlobalLock lock(block.Get());
    uint8_t* out = lock.Data();
    if (!out) return nullptr;
    std::memcpy(out, &header, sizeof header);
    out += sizeof header;
    if (paletteBytes) std::memcpy(out, bitmap.Palette(), paletteBytes);
    out += paletteBytes;
    for (int y = 0; y < header.Height; ++y, out += header.RowLength)
      std::memcpy(out, bitmap.ScanLine(y), header.RowLength);
    if (header.HasAlpha) {
      // The const_cast is needed only because AlphaChannel is reached through a non-const
      // accessor. The channel's rows are copied, not changed.
      const TLmBitmap& channel = const_cast<TLmBitmap&>(bitmap).AlphaChannel();
      for (int y = 0; y < header.Height; ++y, out += header.Width)
        std::memcpy(out, channel.ScanLine(y), header.Width);
    }
  }
  return block.Release();
}

bool OpenClipboardWithRetry(HWND owner) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt) Sleep(kOpenRetryMs);
    if (OpenClipboard(owner)) return true;
  }
  return false;
}

}  // namespace

HGLOBAL MakeClipboardDib(const TLmBitmap& bitmap, RECT area) {
  area = ClipToImage(bitmap, area);
  const int width = area.right - area.left;
  const int height = area.bottom - area.top;
  if (width <= 0 || height <= 0) return nullptr;
  // An alpha channel that is fully opaque gives a 24-bit DIB, so the pre-multiplication is
  // skipped.
  const bool alpha = bitmap.HasAlphaChannel() && !bitmap.AlphaIsOpaque();
  const int bits = alpha ? 32 : 24;
  // Each DIB row is rounded up to whole 32-bit words. For example, width 5 at 24 bits gives (120 +
  // 31) / 32 * 4 = 16 bytes: 15 bytes of pixels and 1 byte of padding.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const auto pixels = CheckedMul(stride, static_cast<uint64_t>(height));
  // The header's size field is 32 bits.
  if (!pixels || *pixels > UINT32_MAX - sizeof(BITMAPINFOHEADER)) return nullptr;
  TGlobalBlock block(sizeof(BITMAPINFOHEADER) + *pixels);
  if (!block.Get()) return nullptr;
  {
    TGlobalLock lock(block.Get());
    uint8_t* out = lock.Data();
    if (!out) return nullptr;
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;  // bottom-up: what every reader of CF_DIB takes
    info.biPlanes = 1;
    info.biBitCount = static_cast<WORD>(bits);
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(*pixels);
    info.biXPelsPerMeter = info.biYPelsPerMeter = 0;
    std::memcpy(out, &info, sizeof info);
    uint8_t* rows = out + sizeof info;
    std::vector<uint8_t> bgr(static_cast<size_t>(width) * 3);
    std::vector<uint8_t> scratch;
    TLmBitmap* alphaChannel = alpha ? &const_cast<TLmBitmap&>(bitmap).AlphaChannel() : nullptr;
    for (int y = 0; y < height; ++y) {
      // Image row y is written to DIB row height - 1 - y, because the rows are stored bottom-up.
      uint8_t* row = rows + stride * static_cast<uint64_t>(height - 1 - y);
      // The scratch buffer is reused across rows, so AreaRowToBGR can convert any pixel format
      // without allocating per row.
      AreaRowToBGR(bitmap, area.top + y, area.left, width, bgr.data(), scratch);
      if (!alphaChannel) {
        std::memcpy(row, bgr.data(), bgr.size());
        // The padding bytes are zeroed so the block holds no leftover memory.
        std::memset(row + bgr.size(), 0, stride - bgr.size());
        continue;
      }
      const uint8_t* a = alphaChannel->ScanLine(area.top + y) + area.left;
      for (int x = 0; x < width; ++x) {
        // Pre-multiplied, as the 32-bit CF_DIB of other programs is.
        for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<uint8_t>((bgr[x * 3 + c] * a[x] + 127) / 255);
        row[x * 4 + 3] = a[x];
      }
    }
  }
  return block.Release();
}

TClipboardResult CopyBitmapToClipboard(HWND owner, const TLmBitmap& bitmap, RECT area, bool withRawFormat) {
  if (bitmap.IsEmpty()) return TClipboardResult::Empty;
  const RECT clipped = ClipToImage(bitmap, area);
  if (clipped.right <= clipped.left || clipped.bottom <= clipped.top) return TClipboardResult::Empty;
  // Everything is ready before the clipboard is touched: a copy that does
  // not fit leaves the old contents in place.
  TGlobalBlock dib(MakeClipboardDib(bitmap, clipped));
  if (!dib.Get()) return TClipboardResult::NoMemory;
  // The raw copy is a bonus for ourselves: without room for it, other
  // programs still get their picture.
  TGlobalBlock raw(withRawFormat ? MakeRawFormat(bitmap) : nullptr);
  // An early return here lets both destructors free the prepared blocks.
  if (!OpenClipboardWithRetry(owner)) return TClipboardResult::Busy;
  EmptyClipboard();
  // The clipboard owns a block once SetClipboardData accepted it.
  if (SetClipboardData(CF_DIB, dib.Get())) dib.Release();
  if (raw.Get()) {
    const UINT rawFormat = RegisterClipboardFormatW(kRawClipboardFormatName);
    // A format that cannot be registered, or a refused raw block, is silently dropped, and raw's
    // destructor frees it.
    if (rawFormat && SetClipboardData(rawFormat, raw.Get())) raw.Release();
  }
  CloseClipboard();
  return dib.Get() ? TClipboardResult::NoMemory : TClipboardResult::Done;
}

}  // namespace lumora
