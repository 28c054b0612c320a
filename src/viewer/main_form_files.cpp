// TfmMain: file commands (clipboard, save, print, adjustments, reload,
// delete, properties, open with, drop).
#include <windows.h>
#include <shellapi.h>
#include <winspool.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>

#include "controls/adjust_dialog.h"
#include "controls/application.h"
#include "controls/clipboard.h"
#include "controls/print_dialog.h"
#include "controls/print_render.h"
#include "controls/win_util.h"
#include "imageio/imageproc.h"
#include "imageio/osfile.h"
#include "shell/messages.h"
#include "shell/open_with_dialog.h"
#include "shell/shell_operations.h"
#include "viewer/main_form.h"

namespace lumora {

namespace {

bool FileExists(const std::wstring& path) { return IsExistingFile(std::filesystem::path(path)); }

// Why a save failed, for the user.
std::wstring SaveFailureText(const TIOFailure& failure) {
  switch (failure.Kind) {
    case TIOFailureKind::Unsupported:
      return L"Этот формат не поддерживает запись такого изображения или не может быть записан.";
    case TIOFailureKind::OverLimit: return L"Изображение слишком велико для этого формата.";
    case TIOFailureKind::IOError: return L"Ошибка записи: нет места на диске или нет доступа к папке.";
    case TIOFailureKind::Cancelled: return L"Сохранение прервано.";
    case TIOFailureKind::InvalidData:
    case TIOFailureKind::None: break;
  }
  return L"Изображение не может быть записано в этом формате.";
}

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

void TfmMain::N7Click(TMenuItem& sender) {
  const TLmBitmap& bitmap = ImageView->Bitmap();
  if (bitmap.IsEmpty() || !LoadFinished) return;
  const TIOParamsVals& params = ImageView->IO().Params;
  TPrintPreviewDialog dialog(bitmap, params.DpiX, params.DpiY, PrintSettings);
  dialog.Execute(Handle(), L"Печать", std::wstring());
}

// ---- Saving ------------------------------------------------------------------------

bool TfmMain::ReadyToSave() {
  if (!LoadFinished) {
    // The bitmap is being filled by a load: what would be written is
    // neither the old image nor the new one.
    ShowInfoMessage(Handle(), L"Дождитесь окончания загрузки изображения, затем сохраните его.");
    return false;
  }
  return !ImageView->Bitmap().IsEmpty();
}

void TfmMain::SaveThrough(TImageIO& io, const std::wstring& fileName) {
  const DWORD attributes = GetFileAttributesW(fileName.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    // The user protected it; a rename would replace it all the same on
    // some systems.
    ShowInfoMessage(Handle(), L"Не удалось сохранить файл \"" + fileName +
                                  L"\": он доступен только для чтения.\nПрежний файл не изменён.");
    return;
  }
  // No load may start in this bitmap while the writer reads it (progress
  // reports let messages run): loads wait for LoadFinished.
  LoadFinished = false;
  Screen().SetCursor(crHourGlass);
  std::wstring error;
  try {
    io.SaveImage(std::filesystem::path(fileName));
    if (io.Aborting) error = SaveFailureText(io.LastFailure());
  } catch (const std::exception& failure) {
    error = Utf8ToWide(failure.what());
  }
  Screen().SetCursor(crDefault);
  LoadFinished = true;
  if (Closing() || error.empty()) return;
  ShowInfoMessage(Handle(), L"Не удалось сохранить файл \"" + fileName + L"\".\n" + error +
                                (FileExists(fileName) ? L"\nПрежний файл не изменён." : L""));
}

void TfmMain::mnuSaveClick(TMenuItem& sender) {
  if (!ReadyToSave()) return;
  SaveDialog->FileName.clear();
  SaveDialog->InitialDir = std::filesystem::path(CurrentFile).parent_path().wstring();
  SaveDialog->AttachedImageIO = &ImageView->IO();
  // The depth chosen on an options page is that save's: the parameters
  // keep describing the image shown, and the next save in another format
  // starts from it.
  TIOParamsVals& params = ImageView->IO().Params;
  struct TDepthKeeper {
    TIOParamsVals& params;
    const int32_t bits = params.BitsPerSample, samples = params.SamplesPerPixel;
    ~TDepthKeeper() {
      params.BitsPerSample = bits;
      params.SamplesPerPixel = samples;
    }
  } keepDepth{params};
  if (!SaveDialog->Execute(Handle())) return;
  SaveThrough(ImageView->IO(), SaveDialog->FileName);
}

void TfmMain::mnuSaveSelClick(TMenuItem& sender) {
  if (!ReadyToSave()) return;
  if (!ImageView->HasSelection()) {
    mnuSaveClick(sender);
    return;
  }
  const RECT area = ImageView->SelectionRect();
  TLmBitmap selection;
  if (!CopyAreaToBGR(ImageView->Bitmap(), area.left, area.top, area.right - area.left, area.bottom - area.top,
                     selection)) {
    ShowInfoMessage(Handle(), L"Недостаточно памяти, чтобы сохранить выделенную область.");
    return;
  }
  TImageIO io(selection);
  const TIOParamsVals& shown = ImageView->IO().Params;
  io.Params.SetDpi(shown.DpiXExact, shown.DpiYExact);
  io.SimplifiedParamsDialogs = ImageView->IO().SimplifiedParamsDialogs;
  // The dialog edits the selection's parameters for this one save.
  struct TReattach {
    TfmMain& form;
    ~TReattach() { form.SaveDialog->AttachedImageIO = &form.ImageView->IO(); }
  } reattach{*this};
  SaveDialog->FileName.clear();
  SaveDialog->InitialDir = std::filesystem::path(CurrentFile).parent_path().wstring();
  SaveDialog->AttachedImageIO = &io;
  if (!SaveDialog->Execute(Handle())) return;
  SaveThrough(io, SaveDialog->FileName);
}

// ---- Adjustments, reload -------------------------------------------------------------

void TfmMain::N4Click(TMenuItem& sender) {
  if (!LoadFinished || ImageView->Bitmap().IsEmpty()) return;
  // The dialog changes the bitmap only when confirmed; no load may replace
  // it meanwhile.
  LoadFinished = false;
  const bool changed = RunAdjustDialog(Handle(), ImageView->Bitmap());
  LoadFinished = true;
  if (changed) ImageView->Update();
}

void TfmMain::N5Click(TMenuItem& sender) {
  if (!FileExists(CurrentFile)) {
    // The picture on screen may now be the only copy: the viewer stays.
    ShowInfoMessage(Handle(), L"Файл \"" + CurrentFile +
                                  L"\" не найден: он удалён или перемещён. Изображение остаётся на экране, его "
                                  L"можно сохранить (Ctrl+S).");
    return;
  }
  OpenImage(CurrentFile, false);
}

// ---- Delete, properties, open with -----------------------------------------------------

std::wstring TfmMain::CommandFile() const {
  if (Notebook->PageIndex() == 0) return CurrentFile;
  if (CurrentIndex < 0 || CurrentIndex >= static_cast<int>(FolderFiles.size())) return {};
  return FolderFiles[CurrentIndex];
}

void TfmMain::N8Click(TMenuItem& sender) {
  if (FolderFiles.empty() || CurrentIndex < 0 || CurrentIndex >= static_cast<int>(FolderFiles.size())) return;
  // The file being loaded is not deleted under the load.
  if (!LoadFinished) return;
  const std::wstring file = FolderFiles[CurrentIndex];
  if (FileExists(file)) {
    // The shell asks, and moves the file to the recycle bin.
    if (!ShellFileOperation(Handle(), std::span(&file, 1), L"", FO_DELETE)) return;
  } else {
    // Gone behind the viewer's back: the list forgets it all the same.
    ShowInfoMessage(Handle(), L"Файл \"" + file + L"\" уже удалён или перемещён.");
  }
  if (Closing()) return;
  ImageMView->DeleteImage(CurrentIndex);
  FolderFiles.erase(FolderFiles.begin() + CurrentIndex);
  if (FolderFiles.empty()) {
    CloseViewer();
    return;
  }
  CurrentIndex = std::clamp(CurrentIndex, 0, static_cast<int>(FolderFiles.size()) - 1);
  if (Notebook->PageIndex() == 0) {
    OpenImage(FolderFiles[CurrentIndex], false);
    ThumbsFolder.clear();
  } else {
    ImageMView->SetSelectedItem(CurrentIndex);
  }
}

void TfmMain::mnuFilePropertiesClick(TMenuItem& sender) {
  const std::wstring file = CommandFile();
  if (file.empty()) return;
  if (!FileExists(file)) {
    ShowInfoMessage(Handle(), L"Файл \"" + file + L"\" не найден: он удалён или перемещён.");
    return;
  }
  ShowFileProperties(file);
}

void TfmMain::N15Click(TMenuItem& sender) {
  std::wstring program;
  if (!ChooseProgram(Handle(), program)) return;
  const std::wstring file = CommandFile();
  if (file.empty()) return;
  // The wide call passes any file name as it is; the ANSI one would lose
  // characters outside the system code page.
  std::wstring commandLine = OpenWithCommandLine(program, file);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    ShowInfoMessage(Handle(), L"Не удалось запустить программу \"" + program + L"\".\n" +
                                  Utf8ToWide(SystemErrorText(static_cast<int>(GetLastError()))));
    return;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

void TfmMain::JvDragDrop1Drop(TDropTarget& sender, POINT point, const std::vector<std::wstring>& names) {
  // Only the first name counts; the load itself reports a file it cannot read.
  ThumbsFolder.clear();
  OpenImage(names.front(), true);
  if (Closing()) return;
  if (Notebook->PageIndex() == 1) NotebookPageChanged(*Notebook);
}

}  // namespace lumora
