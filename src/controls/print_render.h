// Drawing an image on a page: the printer's and the print preview's.
#pragma once

#include <windows.h>

#include <string>

#include "imageio/bitmap.h"
#include "imageio/print_layout.h"

namespace lumora {

// The paper of a printer DC (its full size and resolution; the device's
// origin is moved to the paper's corner by PrintPageOn).
TPrintPage PrinterPage(HDC printerDc);

// Draws the whole bitmap stretched into `dest`, only where it lies within
// `clip` (both in the DC's logical coordinates), transparent pixels over
// white. Converts and sends at most a few megabytes of rows at a time, so
// images of any size print. False when a band cannot be drawn.
bool DrawBitmapStretched(HDC dc, const TLmBitmap& bitmap, const TPrintRect& dest, const TPrintRect& clip);

// Draws the image as the layout places it on the page of `dc`, whose
// origin is the printable area's corner: coordinates are shifted so that
// the layout's paper coordinates apply.
bool DrawPrintPage(HDC dc, const TLmBitmap& bitmap, int imageDpiX, int imageDpiY, const TPrintPage& page,
                   const TPrintOptions& options);

// One print job of one page on the printer DC. False when the printer
// refused the job or a page could not be drawn (the job is then aborted).
bool PrintBitmap(HDC printerDc, const TLmBitmap& bitmap, int imageDpiX, int imageDpiY,
                 const TPrintOptions& options, const std::wstring& jobName);

}  // namespace lumora
