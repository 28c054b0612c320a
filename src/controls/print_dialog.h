// The print-preview dialog: the page as it will print (fit to the page or
// actual size, centred or not, margins, orientation), then the system's
// print dialog for the printer and the copies, then the job.
#pragma once

#include <windows.h>

#include <string>

#include "imageio/bitmap.h"
#include "imageio/print_layout.h"
#include "shell/modal_dialog.h"

namespace lumora {

class TPrintPreviewDialog : public TModalDialog {
 public:
  // Control ids.
  enum : WORD {
    idFit = 201,
    idActual,
    idCentre,
    idPortrait,
    idLandscape,
    idMarginLeft,
    idMarginTop,
    idMarginRight,
    idMarginBottom,
    idPreview,
  };

  // `options` is read at the start and receives the user's choice when the
  // page is printed.
  TPrintPreviewDialog(const TLmBitmap& bitmap, int dpiX, int dpiY, TPrintOptions& options);

  // Shows the preview; "Печать..." opens the system print dialog and prints.
  // True when the job went to the printer.
  bool Execute(HWND owner, const std::wstring& caption, const std::wstring& jobName);

  // The page the preview shows: the default printer's paper, or A4 when
  // there is no printer.
  static TPrintPage PreviewPage(bool landscape);

 protected:
  void InitDialog() override;
  bool Command(WORD id, WORD code, HWND control) override;
  bool CanAccept() override;
  bool Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

 private:
  TPrintOptions ReadOptions() const;
  void DrawPreview(const DRAWITEMSTRUCT& item) const;
  bool PrintWithSystemDialog(const TPrintOptions& options);

  const TLmBitmap& bitmap_;  // not owned: the view's image
  int dpiX_, dpiY_;
  TPrintOptions& options_;   // not owned
  TLmBitmap thumbnail_;      // the preview's image, reduced
  TPrintPage portraitPage_;  // the paper shown, upright
  std::wstring jobName_;
  bool printed_ = false;
  bool ready_ = false;       // controls filled: changes redraw the preview
};

}  // namespace lumora
