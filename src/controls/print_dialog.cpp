/*
 * Runs a modal dialog that previews how an image sits on a printed page and collects fit or actual
 * size, centring, orientation and four margins in millimetres. InitDialog fills the controls from
 * the caller's options, makes a small copy of the image and fetches the default printer's page in
 * portrait. Each relevant control change repaints the owner-drawn preview, which rereads the
 * controls through ReadOptions. Accepting runs the system print dialog and prints; only a
 * successful print writes the options back and makes Execute return true.
 */
#include "controls/print_dialog.h"

#include <commdlg.h>
#include <cderr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "controls/application.h"
#include "controls/print_render.h"
#include "controls/win_util.h"
#include "imageio/imageproc.h"
#include "shell/messages.h"

namespace lumora {

namespace {

// A4 at 600 dpi, for a preview without a printer.
constexpr TPrintPage kA4{4960, 7016, 600, 600};

std::wstring MarginText(double mm) {
  wchar_t text[32];
  std::swprintf(text, 32, L"%g", std::round(mm * 10) / 10);
  return text;
}

// Global memory of a DEVMODE or DEVNAMES, freed unless handed on.
struct TGlobalHandle {
  HGLOBAL handle = nullptr;
  // Frees the handle when the holder leaves scope, so every return path releases what the print
  // dialog hands back.
  ~TGlobalHandle() {
    if (handle) GlobalFree(handle);
  }
};

}  // namespace

TPrintPreviewDialog::TPrintPreviewDialog(const TLmBitmap& bitmap, int dpiX, int dpiY, TPrintOptions& options)
    : bitmap_(bitmap), dpiX_(dpiX), dpiY_(dpiY), options_(options) {}

// Falls back to A4 at 600 dpi when there is no default printer DC. Width, height and both dpi
// values are swapped together, so each dpi stays with its axis: asked for landscape, the portrait
// 4960 × 7016 page becomes 7016 × 4960.
TPrintPage TPrintPreviewDialog::PreviewPage(bool landscape) {
  TPrintPage page = kA4;
  PRINTDLGW query{};
  query.lStructSize = sizeof query;
  query.Flags = PD_RETURNDEFAULT | PD_RETURNDC;
  if (PrintDlgW(&query) && query.hDC) {
    page = PrinterPage(query.hDC);
    DeleteDC(query.hDC);
  }
  if (query.hDevMode) GlobalFree(query.hDevMode);
  if (query.hDevNames) GlobalFree(query.hDevNames);
  const bool wide = page.PaperWidth > page.PaperHeight;
  if (wide != landscape) {
    std::swap(page.PaperWidth, page.PaperHeight);
    std::swap(page.DpiX, page.DpiY);
  }
  return page;
}

bool TPrintPreviewDialog::Execute(HWND owner, const std::wstring& caption, const std::wstring& jobName) {
  jobName_ = jobName;
  TDialogTemplate layout(caption, 330, 200);
  layout.Add(L"Static", L"", idPreview, 7, 7, 150, 186, SS_OWNERDRAW);
  layout.GroupBox(L"Размер", 165, 5, 158, 38);
  layout.Radio(L"Вписать в страницу", idFit, 172, 16, 145, true);
  layout.Radio(L"Реальный размер", idActual, 172, 28, 145, false);
  layout.CheckBox(L"По центру страницы", idCentre, 172, 48, 145);
  layout.GroupBox(L"Ориентация", 165, 62, 158, 38);
  layout.Radio(L"Книжная", idPortrait, 172, 73, 145, true);
  layout.Radio(L"Альбомная", idLandscape, 172, 85, 145, false);
  layout.GroupBox(L"Поля, мм", 165, 104, 158, 48);
  layout.Label(L"Слева:", static_cast<WORD>(-1), 172, 117, 30);
  layout.Edit(idMarginLeft, 204, 115, 32);
  layout.Label(L"Справа:", static_cast<WORD>(-1), 244, 117, 32);
  layout.Edit(idMarginRight, 280, 115, 32);
  layout.Label(L"Сверху:", static_cast<WORD>(-1), 172, 134, 30);
  layout.Edit(idMarginTop, 204, 132, 32);
  layout.Label(L"Снизу:", static_cast<WORD>(-1), 244, 134, 32);
  layout.Edit(idMarginBottom, 280, 132, 32);
  layout.Button(L"Печать...", IDOK, 216, 179, 50, 14, true);
  layout.Button(L"Отмена", IDCANCEL, 273, 179, 50, 14);
  // Reset before showing, because only a successful print during the modal loop sets it.
  printed_ = false;
  ShowModal(owner, layout);
  return printed_;
}

void TPrintPreviewDialog::InitDialog() {
  CheckRadioButton(Handle(), idFit, idActual, options_.Size == TPrintSize::FitToPage ? idFit : idActual);
  SetChecked(idCentre, options_.Centre);
  CheckRadioButton(Handle(), idPortrait, idLandscape, options_.Landscape ? idLandscape : idPortrait);
  SetItemText(idMarginLeft, MarginText(options_.MarginLeftMm));
  SetItemText(idMarginTop, MarginText(options_.MarginTopMm));
  SetItemText(idMarginRight, MarginText(options_.MarginRightMm));
  SetItemText(idMarginBottom, MarginText(options_.MarginBottomMm));
  RECT box{};
  GetClientRect(Item(idPreview), &box);
  // The preview needs few pixels, whatever the image's size.
  if (!ShrinkToBGR(bitmap_, box.right * 2, box.bottom * 2, thumbnail_)) thumbnail_.FreeImage();
  // Kept in portrait; DrawPreview turns it on each paint, so a change of orientation needs no new
  // printer query.
  portraitPage_ = PreviewPage(false);
  // Set last, so Command ignores change notifications the control setup above may send before the
  // preview is ready.
  ready_ = true;
}

TPrintOptions TPrintPreviewDialog::ReadOptions() const {
  // Starts from the stored options, so any field the dialog has no control for passes through
  // unchanged.
  TPrintOptions options = options_;
  options.Size = Checked(idActual) ? TPrintSize::ActualSize : TPrintSize::FitToPage;
  options.Centre = Checked(idCentre);
  options.Landscape = Checked(idLandscape);
  auto margin = [this](int id, double current) {
    const std::wstring text = ItemText(id);
    wchar_t* end = nullptr;
    const double value = std::wcstod(text.c_str(), &end);
    // Half-typed values keep the last good one.
    return end != text.c_str() && value >= 0 && value <= 1000 ? value : current;
  };
  options.MarginLeftMm = margin(idMarginLeft, options_.MarginLeftMm);
  options.MarginTopMm = margin(idMarginTop, options_.MarginTopMm);
  options.MarginRightMm = margin(idMarginRight, options_.MarginRightMm);
  options.MarginBottomMm = margin(idMarginBottom, options_.MarginBottomMm);
  return options;
}

bool TPrintPreviewDialog::Command(WORD id, WORD code, HWND control) {
  if (!ready_) return false;
  // Only clicks on the option buttons and edits of the margin fields repaint; both tests take the
  // ids as consecutive ranges.
  const bool changed = (id >= idFit && id <= idLandscape && code == BN_CLICKED) ||
                       (id >= idMarginLeft && id <= idMarginBottom && code == EN_CHANGE);
  if (changed) InvalidateRect(Item(idPreview), nullptr, FALSE);
  return false;
}

bool TPrintPreviewDialog::Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  if (msg != WM_DRAWITEM || wParam != idPreview) return false;
  DrawPreview(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
  result = TRUE;
  return true;
}

void TPrintPreviewDialog::DrawPreview(const DRAWITEMSTRUCT& item) const {
  const RECT box = item.rcItem;
  FillSolidRect(item.hDC, box, GetSysColor(COLOR_APPWORKSPACE));
  // Read from the controls on every paint, so the preview shows edits that are not yet confirmed.
  const TPrintOptions options = ReadOptions();
  TPrintPage page = portraitPage_;
  if (options.Landscape) {
    std::swap(page.PaperWidth, page.PaperHeight);
    std::swap(page.DpiX, page.DpiY);
  }
  // The paper, scaled into the box with a little room around it.
  const double scale = std::min((box.right - box.left - 8) / static_cast<double>(page.PaperWidth),
                                (box.bottom - box.top - 8) / static_cast<double>(page.PaperHeight));
  TPrintPage small = page;
  small.PaperWidth = std::max(1, static_cast<int>(page.PaperWidth * scale));
  small.PaperHeight = std::max(1, static_cast<int>(page.PaperHeight * scale));
  small.DpiX = page.DpiX * scale;
  small.DpiY = page.DpiY * scale;
  const int left = box.left + (box.right - box.left - small.PaperWidth) / 2;
  const int top = box.top + (box.bottom - box.top - small.PaperHeight) / 2;
  const RECT paper{left, top, left + small.PaperWidth, top + small.PaperHeight};
  FillSolidRect(item.hDC, paper, RGB(255, 255, 255));
  FrameRect(item.hDC, &paper, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  if (bitmap_.IsEmpty()) return;
  // The layout of the real image, drawn with the reduced copy.
  TPrintLayout layout = ComputePrintLayout(bitmap_.Width(), bitmap_.Height(), dpiX_, dpiY_, small, options);
  auto shift = [&](TPrintRect r) {
    return TPrintRect{r.Left + left, r.Top + top, r.Right + left, r.Bottom + top};
  };
  const TPrintRect area = shift(layout.Area);
  DrawBitmapStretched(item.hDC, thumbnail_.IsEmpty() ? bitmap_ : thumbnail_, shift(layout.Image), area);
  // The margins as a dotted line.
  HPEN pen = CreatePen(PS_DOT, 1, RGB(160, 160, 160));
  HGDIOBJ oldPen = SelectObject(item.hDC, pen);
  HGDIOBJ oldBrush = SelectObject(item.hDC, GetStockObject(NULL_BRUSH));
  // Rectangle leaves out its right and bottom edges, so the + 1 makes the dotted line run through
  // area's Right and Bottom; the null brush keeps the image inside visible.
  Rectangle(item.hDC, area.Left, area.Top, area.Right + 1, area.Bottom + 1);
  SelectObject(item.hDC, oldBrush);
  SelectObject(item.hDC, oldPen);
  DeleteObject(pen);
}

bool TPrintPreviewDialog::CanAccept() {
  const TPrintOptions options = ReadOptions();
  // The caller's options change only after a successful print; a cancelled or failed print leaves
  // them as they were.
  if (!PrintWithSystemDialog(options)) return false;
  options_ = options;
  return true;
}

bool TPrintPreviewDialog::PrintWithSystemDialog(const TPrintOptions& options) {
  PRINTDLGW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle();
  dialog.Flags = PD_RETURNDC | PD_NOPAGENUMS | PD_NOSELECTION | PD_USEDEVMODECOPIESANDCOLLATE;
  dialog.nCopies = 1;
  // The orientation chosen here is where the printer dialog starts.
  PRINTDLGW defaults{};
  defaults.lStructSize = sizeof defaults;
  defaults.Flags = PD_RETURNDEFAULT;
  // The default printer's DEVMODE gets the chosen orientation and goes to the dialog with its
  // DEVNAMES; without a default printer, the dialog starts from its own choice.
  if (PrintDlgW(&defaults) && defaults.hDevMode) {
    if (auto* mode = static_cast<DEVMODEW*>(GlobalLock(defaults.hDevMode))) {
      mode->dmFields |= DM_ORIENTATION;
      mode->dmOrientation = options.Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
      GlobalUnlock(defaults.hDevMode);
    }
    dialog.hDevMode = defaults.hDevMode;
    dialog.hDevNames = defaults.hDevNames;
  }
  TGlobalHandle devMode, devNames;
  const BOOL confirmed = PrintDlgW(&dialog);
  // Taken after the dialog because it may replace the handles it was given; the holders free
  // whatever it ends with.
  devMode.handle = dialog.hDevMode;
  devNames.handle = dialog.hDevNames;
  if (!confirmed) {
    // Only a missing printer is reported; a cancel or any other failure returns quietly.
    if (CommDlgExtendedError() == PDERR_NODEFAULTPRN)
      ShowInfoMessage(Handle(), L"Не найдено ни одного принтера. Установите принтер и повторите печать.");
    return false;
  }
  Screen().SetCursor(crHourGlass);
  // The hourglass covers the print job, and the printer DC is deleted whatever the result.
  printed_ = PrintBitmap(dialog.hDC, bitmap_, dpiX_, dpiY_, options, jobName_);
  Screen().SetCursor(crDefault);
  DeleteDC(dialog.hDC);
  if (!printed_) ShowInfoMessage(Handle(), L"Не удалось напечатать изображение: принтер отказал в задании.");
  return printed_;
}

}  // namespace lumora
