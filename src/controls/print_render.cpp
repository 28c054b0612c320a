/*
 * Draws a bitmap onto a GDI device context for printing and for the preview. PrintBitmap wraps one
 * page in a print job, reads the paper's size and resolution with PrinterPage, and passes both to
 * DrawPrintPage. DrawPrintPage places the image with ComputePrintLayout and moves the origin from
 * the printable area's corner to the paper's corner. DrawBitmapStretched then converts the image
 * in bands of rows to 24-bit DIBs through FillBand and stretches each band into its slice of the
 * destination, skipping bands that lie outside the clip.
 */
#include "controls/print_render.h"

#include <algorithm>
#include <vector>

#include "draw/gdi.h"
#include "imageio/imageproc.h"

namespace lumora {

namespace {

// Rows converted and sent to the device at once: at most about 4 MB.
constexpr uint64_t kBandBytes = uint64_t{4} << 20;

// One band of rows as a bottom-up 24-bit DIB, transparent pixels over white.
void FillBand(const TLmBitmap& bitmap, int firstRow, int rows, int stride, std::vector<uint8_t>& band) {
  const int width = bitmap.Width();
  std::vector<uint8_t> scratch;
  TLmBitmap* alpha = bitmap.HasAlphaChannel() ? &const_cast<TLmBitmap&>(bitmap).AlphaChannel() : nullptr;
  for (int i = 0; i < rows; ++i) {
    // A DIB with positive height is stored bottom-up, so image row i of the band goes to DIB row
    // rows-1-i, and the band's first image row is its last stored row.
    uint8_t* out = band.data() + static_cast<size_t>(stride) * (rows - 1 - i);
    AreaRowToBGR(bitmap, firstRow + i, 0, width, out, scratch);
    if (!alpha) continue;
    const uint8_t* a = alpha->ScanLine(firstRow + i);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = out[x * 3 + c];
        // Blends each channel over white with rounding: (v*a + 255*(255-a) + 127) / 255. Black at
        // a = 128 gives (0 + 32385 + 127) / 255 = 127, a mid grey; a = 255 keeps v and a = 0 gives
        // white.
        v = static_cast<uint8_t>((v * a[x] + 255 * (255 - a[x]) + 127) / 255);
      }
    }
  }
}

}  // namespace

TPrintPage PrinterPage(HDC printerDc) {
  TPrintPage page;
  page.PaperWidth = GetDeviceCaps(printerDc, PHYSICALWIDTH);
  page.PaperHeight = GetDeviceCaps(printerDc, PHYSICALHEIGHT);
  // Displays and metafiles have no paper: their whole surface is the page.
  if (page.PaperWidth <= 0 || page.PaperHeight <= 0) {
    page.PaperWidth = GetDeviceCaps(printerDc, HORZRES);
    page.PaperHeight = GetDeviceCaps(printerDc, VERTRES);
  }
  // Clamped to at least 1, so a device that reports no resolution still yields a positive one.
  page.DpiX = std::max(1, GetDeviceCaps(printerDc, LOGPIXELSX));
  page.DpiY = std::max(1, GetDeviceCaps(printerDc, LOGPIXELSY));
  return page;
}

bool DrawBitmapStretched(HDC dc, const TLmBitmap& bitmap, const TPrintRect& dest, const TPrintRect& clip) {
  if (bitmap.IsEmpty() || dest.IsEmpty()) return true;
  const int width = bitmap.Width(), height = bitmap.Height();
  // Each 24-bit DIB row is padded to a multiple of 4 bytes: a width of 5 needs 15 bytes, rounded
  // up to 16.
  const int stride = ((width * 3) + 3) & ~3;
  // Rows per band: 4 MB divided by the row size, at least one row and at most the whole image. An
  // image 10000 pixels wide has a stride of 30000, so a band holds 139 rows.
  const int bandRows = static_cast<int>(std::clamp<uint64_t>(kBandBytes / static_cast<uint64_t>(stride), 1, height));
  ScopedSaveDC saved(dc);
  IntersectClipRect(dc, clip.Left, clip.Top, clip.Right, clip.Bottom);
  // HALFTONE smooths the scaling; GDI requires the brush origin to be reset after this mode is
  // chosen.
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  std::vector<uint8_t> band;
  for (int first = 0; first < height; first += bandRows) {
    const int rows = std::min(bandRows, height - first);
    // The band's share of the destination, computed from the whole image so
    // that neighbouring bands meet without gaps.
    const int top = dest.Top + static_cast<int>(int64_t{dest.Height()} * first / height);
    // With 1000 image rows drawn into 500 device rows, the band of rows 139..277 spans device rows
    // 69..139. Each band's top is the previous band's bottom.
    const int bottom = dest.Top + static_cast<int>(int64_t{dest.Height()} * (first + rows) / height);
    // Bands wholly above or below the clip are neither converted nor drawn. A band that maps to
    // zero device rows, as when a large image is shrunk, is skipped as well.
    if (bottom <= clip.Top || top >= clip.Bottom || bottom <= top) continue;
    band.resize(static_cast<size_t>(stride) * rows);
    FillBand(bitmap, first, rows, stride, band);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = rows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    // A zero return stops the loop and fails the call; bands drawn before it stay on the page.
    if (StretchDIBits(dc, dest.Left, top, dest.Width(), bottom - top, 0, 0, width, rows, band.data(), &info,
                      DIB_RGB_COLORS, SRCCOPY) == 0)
      return false;
  }
  return true;
}

bool DrawPrintPage(HDC dc, const TLmBitmap& bitmap, int imageDpiX, int imageDpiY, const TPrintPage& page,
                   const TPrintOptions& options) {
  const TPrintLayout layout = ComputePrintLayout(bitmap.Width(), bitmap.Height(), imageDpiX, imageDpiY, page, options);
  ScopedSaveDC saved(dc);
  // A printer's origin is the corner of what it can print, not the paper's.
  POINT offset{GetDeviceCaps(dc, PHYSICALOFFSETX), GetDeviceCaps(dc, PHYSICALOFFSETY)};
  // Moving the viewport by the negative offset makes paper point (offset.x, offset.y) land on
  // device (0,0), so the layout's paper coordinates apply unchanged. ScopedSaveDC undoes the shift
  // on return.
  OffsetViewportOrgEx(dc, -offset.x, -offset.y, nullptr);
  return DrawBitmapStretched(dc, bitmap, layout.Image, layout.Area);
}

bool PrintBitmap(HDC printerDc, const TLmBitmap& bitmap, int imageDpiX, int imageDpiY,
                 const TPrintOptions& options, const std::wstring& jobName) {
  DOCINFOW doc{};
  doc.cbSize = sizeof doc;
  doc.lpszDocName = jobName.c_str();
  // A failed StartDocW opens no job, so there is nothing to abort.
  if (StartDocW(printerDc, &doc) <= 0) return false;
  if (StartPage(printerDc) <= 0) {
    AbortDoc(printerDc);
    return false;
  }
  // The page is read from the printer DC itself, so the layout follows the paper and orientation
  // chosen for this job.
  if (!DrawPrintPage(printerDc, bitmap, imageDpiX, imageDpiY, PrinterPage(printerDc), options)) {
    AbortDoc(printerDc);
    return false;
  }
  if (EndPage(printerDc) <= 0) {
    AbortDoc(printerDc);
    return false;
  }
  return EndDoc(printerDc) > 0;
}

}  // namespace lumora
