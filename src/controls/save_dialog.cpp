/*
 * Builds the list of file types offered in the save-as dialog and runs the save flow. SaveFilters
 * keeps each familiar entry whose extension maps to a built-in writer of the same type, then
 * appends every other writable format from the format table. TSaveImageDialog::Execute shows the
 * system dialog with that list and adds the chosen entry's extension to a bare name. It then finds
 * the writer from the name's extension, applies the entry's variant and, when asked, runs
 * TFormatOptionsDialog on the attached I/O object's parameters. If that page is cancelled, the
 * fields the variant set are restored.
 */
#include "controls/save_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <filesystem>

#include "controls/format_options.h"
#include "shell/modal_dialog.h"
#include "controls/win_util.h"
#include "imageio/formats.h"
#include "imageio/imageio.h"
#include "imageio/osfile.h"
#include "imageio/registry.h"
#include "imageio/textutil.h"
#include "shell/messages.h"

namespace lumora {

namespace {

// The usual entries of the list, in their order.
const TSaveFilter kUsualFilters[] = {
    {L"JPEG Bitmap (JPG)", L"jpg", ftJPEG},
    {L"CompuServe Bitmap (GIF)", L"gif", ftGIF},
    {L"TIFF Bitmap (TIF)", L"tif", ftTIFF},
    {L"PaintBrush (PCX)", L"pcx", ftPCX},
    {L"Portable Network Graphics (PNG)", L"png", ftPNG},
    {L"Windows Bitmap (BMP)", L"bmp", ftBMP, TSaveVariant::WindowsBmp},
    {L"OS/2 Bitmap (BMP)", L"bmp", ftBMP, TSaveVariant::Os2Bmp},
    {L"Targa Bitmap (TGA)", L"tga", ftTGA},
    {L"Portable PixMap (PXM)", L"pxm", ftPXM},
    {L"Portable PixMap (PPM)", L"ppm", ftPXM, TSaveVariant::Ppm},
    {L"Portable GreyMap (PGM)", L"pgm", ftPXM, TSaveVariant::Pgm},
    {L"Portable Bitmap (PBM)", L"pbm", ftPXM, TSaveVariant::Pbm},
    {L"JPEG2000 (JP2)", L"jp2", ftJP2},
    {L"JPEG2000 Code Stream (J2K)", L"j2k", ftJ2K},
    {L"Multipage PCX (DCX)", L"dcx", ftDCX},
};

// BmpVersion values of the two header families the writer knows.
constexpr int32_t kBmpWindows = 1;
constexpr int32_t kBmpOs2 = 2;

// True only when the extension's built-in writer has the entry's type. An entry is dropped when
// its extension belongs to another format's writer or to none.
bool Writes(TFileTypeId fileType, const std::wstring& extension) {
  const TFormatDescriptor* writer = FindBuiltInWriter(WideToUtf8(extension));
  return writer && writer->FileType == fileType;
}

// Returns the first item of a semicolon-separated list: "tif;tiff" gives "tif". A list with no
// semicolon is returned whole.
std::string FirstListEntry(const char* list) {
  std::string text(list);
  return text.substr(0, text.find(';'));
}

// ---- The options page -------------------------------------------------------------

constexpr WORD kFirstOptionId = 1000;
constexpr short kRowHeight = 18;
constexpr short kDialogWidth = 260;
constexpr short kLabelWidth = 120;
constexpr short kFieldLeft = 132;
constexpr short kFieldWidth = 120;

// Holds one control per option of a format page, with ids counting up from kFirstOptionId in the
// page's order. InitDialog fills the controls from the parameters, and CanAccept writes them back
// only when every number is in range.
class TFormatOptionsDialog : public TModalDialog {
 public:
  TFormatOptionsDialog(const TFormatPage& page, TIOParamsVals& params) : page_(page), params_(params) {}

  bool Run(HWND owner) {
    const short rows = static_cast<short>(page_.Options.size());
    TDialogTemplate layout(L"Параметры сохранения: " + page_.Title, kDialogWidth,
                           static_cast<short>(rows * kRowHeight + 36));
    for (short i = 0; i < rows; ++i) {
      const TFormatOption& option = page_.Options[i];
      const WORD id = static_cast<WORD>(kFirstOptionId + i);
      const short y = static_cast<short>(8 + i * kRowHeight);
      switch (option.Kind) {
        case TFormatOption::TKind::Flag:
          layout.CheckBox(option.Label, id, 8, y, kDialogWidth - 16);
          break;
        case TFormatOption::TKind::Choice:
          // Labels all take id -1 because they are never looked up. Each label sits 2 below the
          // row's top.
          layout.Label(option.Label + L":", static_cast<WORD>(-1), 8, static_cast<short>(y + 2), kLabelWidth);
          layout.DropDownList(id, kFieldLeft, y, kFieldWidth);
          break;
        case TFormatOption::TKind::Number:
          layout.Label(option.Label + L":", static_cast<WORD>(-1), 8, static_cast<short>(y + 2), kLabelWidth);
          layout.Edit(id, kFieldLeft, y, 40, 12, ES_NUMBER);
          break;
        case TFormatOption::TKind::Text:
          layout.Label(option.Label + L":", static_cast<WORD>(-1), 8, static_cast<short>(y + 2), kLabelWidth);
          layout.Edit(id, kFieldLeft, y, kFieldWidth);
          break;
      }
    }
    // With 3 options the buttons start at 68; the 14-high OK button then ends at 82, leaving 8 at
    // the bottom of the 90-high dialog.
    const short buttonsTop = static_cast<short>(rows * kRowHeight + 14);
    layout.Button(L"OK", IDOK, kDialogWidth - 116, buttonsTop, 50, 14, true);
    layout.Button(L"Отмена", IDCANCEL, kDialogWidth - 58, buttonsTop);
    return ShowModal(owner, layout) == IDOK;
  }

 protected:
  void InitDialog() override {
    for (size_t i = 0; i < page_.Options.size(); ++i) {
      const TFormatOption& option = page_.Options[i];
      const int id = kFirstOptionId + static_cast<int>(i);
      switch (option.Kind) {
        case TFormatOption::TKind::Flag:
          // Any non-zero value checks the box.
          SetChecked(id, option.Get(params_) != 0);
          break;
        case TFormatOption::TKind::Choice:
          for (const std::wstring& choice : option.Choices)
            SendMessageW(Item(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(choice.c_str()));
          // The stored value is used as an index into Choices. An index outside the list leaves
          // the box with no selection.
          SendMessageW(Item(id), CB_SETCURSEL, option.Get(params_), 0);
          break;
        case TFormatOption::TKind::Number:
          SetItemText(id, std::to_wstring(option.Get(params_)));
          break;
        case TFormatOption::TKind::Text:
          SetItemText(id, option.GetText(params_));
          break;
      }
    }
  }

  bool CanAccept() override {
    // Numbers are checked first, so that nothing changes when one is wrong.
    for (size_t i = 0; i < page_.Options.size(); ++i) {
      const TFormatOption& option = page_.Options[i];
      if (option.Kind != TFormatOption::TKind::Number) continue;
      const int id = kFirstOptionId + static_cast<int>(i);
      BOOL ok = FALSE;
      // With the signed flag set, ok is false for empty or non-numeric text. For a range of
      // 1..100, a value of 0 or 150 shows the message.
      const int value = static_cast<int>(GetDlgItemInt(Handle(), id, &ok, TRUE));
      if (!ok || value < option.Min || value > option.Max) {
        ShowMessageBox({Handle(),
                        option.Label + L": введите число от " + std::to_wstring(option.Min) + L" до " +
                            std::to_wstring(option.Max) + L".",
                        L"Ошибка", MB_OK | MB_ICONEXCLAMATION});
        // Focus moves to the faulty field. Returning false keeps the dialog open, and no parameter
        // has changed yet.
        SetFocus(Item(id));
        return false;
      }
    }
    for (size_t i = 0; i < page_.Options.size(); ++i) {
      const TFormatOption& option = page_.Options[i];
      const int id = kFirstOptionId + static_cast<int>(i);
      switch (option.Kind) {
        case TFormatOption::TKind::Flag:
          option.Set(params_, Checked(id) ? 1 : 0);
          break;
        case TFormatOption::TKind::Choice:
          // The selected index is stored; CB_ERR (-1) is stored when nothing is selected.
          option.Set(params_, static_cast<int>(SendMessageW(Item(id), CB_GETCURSEL, 0, 0)));
          break;
        case TFormatOption::TKind::Number:
          // Every number was already checked above, so this read needs no success flag.
          option.Set(params_, static_cast<int>(GetDlgItemInt(Handle(), id, nullptr, TRUE)));
          break;
        case TFormatOption::TKind::Text:
          option.SetText(params_, ItemText(id));
          break;
      }
    }
    return true;
  }

 private:
  const TFormatPage& page_;
  TIOParamsVals& params_;
};

}  // namespace

std::vector<TSaveFilter> SaveFilters() {
  std::vector<TSaveFilter> filters;
  for (const TSaveFilter& filter : kUsualFilters)
    if (Writes(filter.FileType, filter.Extension)) filters.push_back(filter);
  // Writers the usual list does not name, in the format table's order.
  for (const TFormatDescriptor& format : BuiltInFormats()) {
    // Formats without a writer, or with an empty extension list, are skipped.
    if (!format.Write || !*format.SaveExtensions) continue;
    // Formats are matched by type against the list built so far. A type already reached through a
    // usual entry, or added earlier from the table, is not added again.
    const bool listed = std::any_of(filters.begin(), filters.end(),
                                    [&](const TSaveFilter& f) { return f.FileType == format.FileType; });
    if (listed) continue;
    const std::wstring extension = Utf8ToWide(FirstListEntry(format.SaveExtensions));
    const std::wstring upper = Utf8ToWide(AsciiUpper(FirstListEntry(format.SaveExtensions)));
    // The description is the display name followed by the first extension in capitals. The mask
    // uses the first extension as it is listed.
    filters.push_back({Utf8ToWide(format.DisplayName) + L" (" + upper + L")", extension, format.FileType});
  }
  return filters;
}

// Only the fields the variant names are changed; None leaves params as they are.
void ApplySaveVariant(TSaveVariant variant, TIOParamsVals& params) {
  switch (variant) {
    case TSaveVariant::None: break;
    case TSaveVariant::WindowsBmp: params.BmpVersion = kBmpWindows; break;
    case TSaveVariant::Os2Bmp: params.BmpVersion = kBmpOs2; break;
    case TSaveVariant::Ppm:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    case TSaveVariant::Pgm:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 1;
      break;
    case TSaveVariant::Pbm:
      params.BitsPerSample = 1;
      params.SamplesPerPixel = 1;
      break;
  }
}

bool EditFormatOptions(HWND owner, TFileTypeId fileType, TIOParamsVals& params, bool simplified) {
  const std::optional<TFormatPage> page = FormatOptionsPage(fileType, simplified);
  // A format with no page, or a page with no options, counts as accepted and shows nothing.
  if (!page || page->Options.empty()) return true;
  return TFormatOptionsDialog(*page, params).Run(owner);
}

bool TSaveImageDialog::Execute(HWND owner) {
  if (Filters.empty()) return false;
  // An index outside 1..size is pulled into range before use: 0 becomes 1, and 20 becomes 15 when
  // there are 15 entries.
  FilterIndex = std::clamp(FilterIndex, 1, static_cast<int>(Filters.size()));
  std::wstring filter;
  for (const TSaveFilter& entry : Filters) {
    // Each description and its mask is followed by a null character, and one more null after the
    // last pair ends the whole list.
    filter += entry.Description + L'\0' + L"*." + entry.Extension + L'\0';
  }
  filter += L'\0';
  // Long paths need more than MAX_PATH.
  std::wstring buffer(32768, L'\0');
  // The initial name is cut short enough to leave at least one null at the buffer's end, where the
  // dialog finds the name's end.
  std::copy_n(FileName.begin(), std::min(FileName.size(), buffer.size() - 1), buffer.begin());
  const std::wstring defaultExtension = Filters[FilterIndex - 1].Extension;

  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(FilterIndex);
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  // With a default extension the dialog adds the selected entry's extension
  // to a name typed without one (and asks about replacing that name).
  dialog.lpstrDefExt = defaultExtension.c_str();
  // OFN_NOCHANGEDIR leaves the process's current directory as it was after the user browses.
  dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  if (Options & ofOverwritePrompt) dialog.Flags |= OFN_OVERWRITEPROMPT;
  if (Options & ofHideReadOnly) dialog.Flags |= OFN_HIDEREADONLY;
  if (!GetSaveFileNameW(&dialog)) return false;

  // Reading stops at the first null, because the buffer is far longer than the name.
  FileName = buffer.c_str();
  // The dialog reports the entry that was selected last, which may differ from the one shown
  // first.
  FilterIndex = std::clamp(static_cast<int>(dialog.nFilterIndex), 1, static_cast<int>(Filters.size()));
  const TSaveFilter& chosen = Filters[FilterIndex - 1];
  if (ExtractExtension(std::filesystem::path(FileName), false).empty()) {
    // A dialog that left the name bare: the entry's extension, and the
    // question about replacing the name that now results.
    FileName += L"." + chosen.Extension;
    // The replace question is asked here only because the name changed here. Declining it cancels
    // the save.
    if ((Options & ofOverwritePrompt) && !ConfirmReplace(owner)) return false;
  }
  // Without an I/O object there are no parameters to set, so the confirmed name is the whole
  // result.
  if (!AttachedImageIO) return true;

  TIOParamsVals& params = AttachedImageIO->Params;
  // The writer follows the name's extension, not the selected entry: x.png typed under JPEG finds
  // the PNG writer.
  const TFormatDescriptor* writer = FindBuiltInWriter(ExtractExtension(std::filesystem::path(FileName), false));
  if (!writer) return true;  // the save itself says that nothing can be written
  // The entry's own settings apply when the name has the entry's format
  // (x.bmp chosen under "OS/2 Bitmap"); they are undone when the options
  // page is cancelled.
  const int32_t bmpVersion = params.BmpVersion, bits = params.BitsPerSample, samples = params.SamplesPerPixel;
  // x.bmp typed while JPEG is selected has a writer type that differs from the entry's, so no
  // variant applies.
  if (writer->FileType == chosen.FileType) ApplySaveVariant(chosen.Variant, params);
  // A cancelled options page restores the three fields a variant can set and cancels the save. The
  // page itself changes other parameters only on OK.
  if ((ExOptions & sdShowAdvanced) && !EditFormatOptions(owner, writer->FileType, params, AttachedImageIO->SimplifiedParamsDialogs)) {
    params.BmpVersion = bmpVersion;
    params.BitsPerSample = bits;
    params.SamplesPerPixel = samples;
    return false;
  }
  return true;
}

bool TSaveImageDialog::ConfirmReplace(HWND owner) const {
  // The question is asked only when the file exists; No is the default answer.
  if (!IsExistingFile(std::filesystem::path(FileName))) return true;
  const std::wstring text = L"Файл \"" + FileName + L"\" уже существует.\nЗаменить его?";
  return ShowMessageBox({owner, text, L"Сохранить как", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2}) == IDYES;
}

}  // namespace lumora
