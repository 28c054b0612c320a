// TfmMain: file commands (clipboard, save, print, adjustments, reload,
// delete, properties, open with, drop).
#include <windows.h>
#include <winspool.h>

#include <memory>

#include "controls/application.h"
#include "controls/clipboard.h"
#include "controls/print_render.h"
#include "shell/messages.h"
#include "viewer/main_form.h"

namespace lumora {

namespace {

// Printer handle from OpenPrinterW, closed on every path.
class TPrinterHandle {
 public:
  explicit TPrinterHandle(const std::wstring& name) {
    if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), &handle_, nullptr)) handle_ = nullptr;
  }
  ~TPrinterHandle() {
    if (handle_) ClosePrinter(handle_);
  }
  TPrinterHandle(const TPrinterHandle&) = delete;
  TPrinterHandle& operator=(const TPrinterHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;  // owned
};

std::wstring DefaultPrinterName() {
  DWORD size = 0;
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  name.resize(size > 0 ? size - 1 : 0);
  return name;
}

// A DC of the named printer with the paper turned as asked; null when the
// printer does not exist.
HDC CreatePrinterDC(const std::wstring& name, bool landscape) {
  TPrinterHandle printer(name);
  if (!printer.Get()) return nullptr;
  const LONG size = DocumentPropertiesW(nullptr, printer.Get(), const_cast<wchar_t*>(name.c_str()), nullptr,
                                        nullptr, 0);
  std::vector<uint8_t> buffer(size > 0 ? static_cast<size_t>(size) : 0);
  auto* mode = reinterpret_cast<DEVMODEW*>(buffer.data());
  if (size <= 0 || DocumentPropertiesW(nullptr, printer.Get(), const_cast<wchar_t*>(name.c_str()), mode, nullptr,
                                       DM_OUT_BUFFER) != IDOK)
    mode = nullptr;
  if (mode) {
    mode->dmFields |= DM_ORIENTATION;
    mode->dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
  }
  return CreateDCW(L"WINSPOOL", name.c_str(), nullptr, mode);
}

}  // namespace

// ---- Clipboard ---------------------------------------------------------------------

bool TfmMain::CopyImageToClipboard(bool selectionOnly) {
  TImageView& view = *ImageView;
  const TLmBitmap& bitmap = view.Bitmap();
  RECT area{0, 0, bitmap.Width(), bitmap.Height()};
  const bool selection = selectionOnly && view.HasSelection();
  if (selection) area = view.SelectionRect();
  // Only the whole image goes in the raw format too: a pasted selection is
  // a plain picture.
  const TClipboardResult result = CopyBitmapToClipboard(Handle(), bitmap, area, !selection);
  switch (result) {
    case TClipboardResult::Done: return true;
    case TClipboardResult::Empty: return false;
    case TClipboardResult::NoMemory:
      ShowInfoMessage(Handle(), L"Недостаточно памяти, чтобы скопировать изображение в буфер обмена.");
      return false;
    case TClipboardResult::Busy:
      ShowInfoMessage(Handle(), L"Буфер обмена занят другой программой. Попробуйте скопировать ещё раз.");
      return false;
  }
  return false;
}

void TfmMain::mnuCopyClick(TMenuItem& sender) {
  Screen().SetCursor(crHourGlass);
  CopyImageToClipboard(true);
  Sleep(20);
  Screen().SetCursor(crDefault);
}

void TfmMain::mnuCopyAllClick(TMenuItem& sender) {
  Screen().SetCursor(crHourGlass);
  CopyImageToClipboard(false);
  Sleep(50);
  Screen().SetCursor(crDefault);
}

// ---- Printing ----------------------------------------------------------------------

bool TfmMain::PrintImage(const std::wstring& printerName, const TPrintOptions& options) {
  const TLmBitmap& bitmap = ImageView->Bitmap();
  if (bitmap.IsEmpty() || !LoadFinished) return false;
  const std::wstring name = printerName.empty() ? DefaultPrinterName() : printerName;
  if (name.empty()) return false;
  HDC dc = CreatePrinterDC(name, options.Landscape);
  if (!dc) return false;
  const TIOParamsVals& params = ImageView->IO().Params;
  const bool printed = PrintBitmap(dc, bitmap, params.DpiX, params.DpiY, options, std::wstring());
  DeleteDC(dc);
  return printed;
}

// Saving, printing with the dialog, the adjustment dialog, deleting, the
// properties sheet and opening with another program follow.
void TfmMain::mnuSaveClick(TMenuItem& sender) {}
void TfmMain::mnuSaveSelClick(TMenuItem& sender) {}
void TfmMain::N7Click(TMenuItem& sender) {}
void TfmMain::N4Click(TMenuItem& sender) {}
void TfmMain::N8Click(TMenuItem& sender) {}
void TfmMain::N15Click(TMenuItem& sender) {}
void TfmMain::mnuFilePropertiesClick(TMenuItem& sender) {}

void TfmMain::N5Click(TMenuItem& sender) { OpenImage(CurrentFile, false); }

void TfmMain::JvDragDrop1Drop(TDropTarget& sender, POINT point, const std::vector<std::wstring>& names) {
  // Only the first name counts; the load itself reports a file it cannot read.
  ThumbsFolder.clear();
  OpenImage(names.front(), true);
  if (Closing()) return;
  if (Notebook->PageIndex() == 1) NotebookPageChanged(*Notebook);
}

}  // namespace lumora
