// Where a printed image goes on the page.
//
// Everything is in device pixels of the page, with (0, 0) at the paper's
// top-left corner; the margins are measured from the paper's edges. The
// image's own resolution gives its size when printed at actual size.
#pragma once

namespace lumora {

enum class TPrintSize {
  FitToPage,   // as large as the area inside the margins allows, aspect kept
  ActualSize,  // the image's physical size from its resolution (cut at the margins)
};

struct TPrintPage {
  int PaperWidth = 0;        // device pixels
  int PaperHeight = 0;
  double DpiX = 600;         // device pixels per inch
  double DpiY = 600;
};

struct TPrintOptions {
  TPrintSize Size = TPrintSize::FitToPage;
  bool Centre = true;        // else at the top-left corner of the margins
  bool Landscape = false;    // paper turned (the dialog asks the printer for it)
  double MarginLeftMm = 10;
  double MarginTopMm = 10;
  double MarginRightMm = 10;
  double MarginBottomMm = 10;
};

struct TPrintRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  friend bool operator==(const TPrintRect&, const TPrintRect&) = default;
};

struct TPrintLayout {
  TPrintRect Area;   // inside the margins (empty when the margins leave nothing)
  TPrintRect Image;  // where the whole image is drawn; may reach past Area at actual size
};

// Resolutions below 1 dpi count as the I/O layer's default of 300.
TPrintLayout ComputePrintLayout(int imageWidth, int imageHeight, double imageDpiX, double imageDpiY,
                                const TPrintPage& page, const TPrintOptions& options);

}  // namespace lumora
