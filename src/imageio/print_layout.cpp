/*
 * Turns margins and the image's resolution into device-pixel rectangles. It computes the printable
 * area first, then the image rectangle, scaled to fit or kept at actual size and optionally
 * centred.
 */
#include "imageio/print_layout.h"

#include <algorithm>
#include <cmath>

#include "imageio/ioparams.h"

namespace lumora {

namespace {

constexpr double kMmPerInch = 25.4;

// Negative margins count as 0. Example: 10 mm at 600 dpi is 10 / 25.4 * 600 = 236.2, rounded to
// 236.
int MmToPixels(double mm, double dpi) { return static_cast<int>(std::lround(std::max(mm, 0.0) / kMmPerInch * dpi)); }

int Round(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

TPrintLayout ComputePrintLayout(int imageWidth, int imageHeight, double imageDpiX, double imageDpiY,
                                const TPrintPage& page, const TPrintOptions& options) {
  TPrintLayout layout;
  TPrintRect& area = layout.Area;
  area.Left = MmToPixels(options.MarginLeftMm, page.DpiX);
  area.Top = MmToPixels(options.MarginTopMm, page.DpiY);
  area.Right = std::max(area.Left, page.PaperWidth - MmToPixels(options.MarginRightMm, page.DpiX));
  area.Bottom = std::max(area.Top, page.PaperHeight - MmToPixels(options.MarginBottomMm, page.DpiY));
  // Degenerate input gives an empty image rectangle at the area's top-left corner.
  if (area.IsEmpty() || imageWidth <= 0 || imageHeight <= 0 || page.DpiX <= 0 || page.DpiY <= 0) {
    layout.Image = TPrintRect{area.Left, area.Top, area.Left, area.Top};
    return layout;
  }
  if (imageDpiX < 1) imageDpiX = kDefaultDpi;
  if (imageDpiY < 1) imageDpiY = kDefaultDpi;
  // The image's size on paper at its own resolution, in device pixels.
  double width = imageWidth / imageDpiX * page.DpiX;
  double height = imageHeight / imageDpiY * page.DpiY;
  if (options.Size == TPrintSize::FitToPage) {
    // The smaller ratio keeps the aspect and may enlarge. Example: 3000 pixels at 300 dpi on a 600
    // dpi page are 6000 wide before this scaling.
    const double scale = std::min(area.Width() / width, area.Height() / height);
    width *= scale;
    height *= scale;
  }
  const int w = std::max(1, Round(width));
  const int h = std::max(1, Round(height));
  int left = area.Left, top = area.Top;
  if (options.Centre) {
    // At actual size a larger image gets a negative offset, so it overhangs both sides of the area
    // equally.
    left += Round((area.Width() - w) / 2.0);
    top += Round((area.Height() - h) / 2.0);
  }
  layout.Image = TPrintRect{left, top, left + w, top + h};
  return layout;
}

}  // namespace lumora
