/*
 * Lets the user keep a list of programs in the registry, pick one in a modal dialog, and returns
 * the confirmed path. ChooseProgram runs Execute, which builds a dialog template and shows it
 * modally. InitDialog then moves the controls to pixel places, sets up the list view and calls
 * FormCreate, which loads the registry values into paths_ and list rows that share one index.
 * btOKClick ends the dialog only for an existing file. Once ShowModal returns, FormDestroy
 * rewrites the whole key, so adds and deletes are saved even after a cancel.
 */
#include "shell/open_with_dialog.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <climits>
#include <cwchar>

#include "shell/messages.h"
#include "shell/rect_size.h"

namespace lumora {

namespace {

// Value name of the saved index; FormCreate skips it when collecting program paths.
constexpr wchar_t kLastSelected[] = L"LastSelected";
constexpr int kExclamationIcon = 32515;

// Client area and control places of the form, in pixels.
constexpr int kClientWidth = 423;
constexpr int kClientHeight = 305;
// One control's id and bounds in client pixels; PlaceControls moves each control there, replacing
// the dialog-unit positions the template gave.
struct TPlace {
  int id, x, y, width, height;
};
constexpr TPlace kPlaces[] = {
    {TForm1::idLabel1, 8, 8, 320, 14},  {TForm1::idListView1, 8, 24, 324, 273}, {IDOK, 341, 24, 75, 25},
    {IDCANCEL, 341, 56, 75, 25},        {TForm1::idButton3, 341, 104, 75, 25},  {TForm1::idBtDel, 341, 136, 75, 25},
};

// Owns one HKEY and closes it on destruction. A failed open or create leaves it null; reads then
// return "" or the default, and writes do nothing.
class TRegKey {
 public:
  TRegKey(HKEY root, const wchar_t* path, bool create) {
    const LONG status = create ? RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr)
                               : RegOpenKeyExW(root, path, 0, KEY_READ, &key_);
    if (status != ERROR_SUCCESS) key_ = nullptr;
  }
  ~TRegKey() {
    if (key_) RegCloseKey(key_);
  }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  HKEY Get() const { return key_; }

  std::wstring ReadString(const wchar_t* name) const {
    wchar_t buffer[1024] = {};
    // One wchar_t is held back so a value stored without a terminating null still ends at the
    // zeroed last element.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    // A missing value or a non-string type (for example a DWORD) reads as "".
    if (!key_ || RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return {};
    return buffer;
  }
  // wcstol skips leading blanks and trailing blanks are skipped here; any other trailing text
  // gives the default: "3 " gives 3, "3x" and "" give defaultValue.
  int ReadInteger(const wchar_t* name, int defaultValue) const {
    const std::wstring text = ReadString(name);
    if (text.empty()) return defaultValue;
    wchar_t* end = nullptr;
    const long value = std::wcstol(text.c_str(), &end, 10);
    while (end && *end == L' ') ++end;
    return end && *end == 0 ? static_cast<int>(value) : defaultValue;
  }
  void WriteString(const wchar_t* name, const std::wstring& value) const {
    if (key_)
      RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }

 private:
  HKEY key_ = nullptr;  // owned
};

// Text after the last backslash, slash or colon: "C:\\a\\b.exe" gives "b.exe", "C:x.exe" gives
// "x.exe"; with no separator the whole path.
std::wstring FileNamePart(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/:");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// With SHGFI_SYSICONINDEX the call returns the system image list itself; the empty path only
// serves to fetch it.
HIMAGELIST SystemSmallIcons() {
  SHFILEINFOW info{};
  return reinterpret_cast<HIMAGELIST>(
      SHGetFileInfoW(L"", 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
}

}  // namespace

// Uses the first language/code-page pair of the version resource. Language 0x0419 with code page
// 0x04B0 gives "\\StringFileInfo\\041904B0\\FileDescription". Any failed step returns "".
std::wstring GetFileDescription(const std::wstring& path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) return {};
  struct TTranslation {
    WORD Language;
    WORD CodePage;
  };
  TTranslation* translation = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof(TTranslation))
    return {};
  wchar_t key[64];
  std::swprintf(key, 64, L"\\StringFileInfo\\%04X%04X\\FileDescription", translation->Language, translation->CodePage);
  wchar_t* description = nullptr;
  if (!VerQueryValueW(buffer.data(), key, reinterpret_cast<void**>(&description), &length) || !description ||
      length == 0)
    return {};
  // length counts characters; wcsnlen stops at the first null so the terminator is not copied.
  return std::wstring(description, wcsnlen(description, length));
}

std::wstring OpenWithCommandLine(const std::wstring& program, const std::wstring& file) {
  // Only a blank triggers quoting: "C:\\p.exe" with "a b.jpg" gives "\"C:\\p.exe\" \"a b.jpg\"",
  // with "ab.jpg" gives "\"C:\\p.exe\" ab.jpg".
  const std::wstring argument = file.find(L' ') != std::wstring::npos ? L"\"" + file + L"\"" : file;
  return L"\"" + program + L"\" " + argument;
}

TForm1::TForm1() = default;
TForm1::~TForm1() = default;

INT_PTR TForm1::Execute(HWND owner) {
  TDialogTemplate layout(L"Открыть с помощью", 282, 187);
  layout.Label(L"Выберите программу для открытия файла:", idLabel1, 5, 5, 213);
  layout.Add(WC_LISTVIEWW, L"", idListView1, 5, 16, 216, 170,
             WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                 LVS_SHAREIMAGELISTS);
  layout.Button(L"OK", IDOK, 227, 16, 50, 16, true);
  layout.Button(L"Отмена", IDCANCEL, 227, 37, 50, 16);
  layout.Button(L"Добавить", idButton3, 227, 69, 50, 16);
  layout.Add(L"Button", L"Удалить", idBtDel, 227, 91, 50, 16, WS_TABSTOP | WS_DISABLED | BS_PUSHBUTTON);
  // Cleared so that after a cancel SelectedPath answers "".
  chosen_.clear();
  const INT_PTR result = ShowModal(owner, layout);
  // Runs whatever ShowModal returned.
  FormDestroy();
  return result;
}

void TForm1::InitDialog() {
  PlaceControls();
  HWND list = ListView1();
  ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
  // The system's list: shared, never destroyed here.
  ListView_SetImageList(list, SystemSmallIcons(), LVSIL_SMALL);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  // A first width only; ListView1Resize sets the real one from the control's size.
  column.cx = 200;
  ListView_InsertColumn(list, 0, &column);
  ListView1Resize();
  // After the image list and column exist, because AddProgram inserts rows that use both.
  FormCreate();
  SetFocus(list);
}

void TForm1::PlaceControls() {
  RECT window{}, client{};
  GetWindowRect(Handle(), &window);
  GetClientRect(Handle(), &client);
  // Window minus client size is the frame; adding it gives a window whose client area is exactly
  // 423 by 305.
  const int width = RectWidth(window) - RectWidth(client) + kClientWidth;
  const int height = RectHeight(window) - RectHeight(client) + kClientHeight;
  // Centred on the screen, as the form asks.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  MoveWindow(Handle(), x, y, width, height, FALSE);
  for (const TPlace& place : kPlaces) MoveWindow(Item(place.id), place.x, place.y, place.width, place.height, FALSE);
}

void TForm1::FormCreate() {
  activated_ = false;
  paths_.clear();
  TRegKey section(HKEY_CURRENT_USER, kOpenWithKey, false);
  if (section.Get()) {
    // Every value but "LastSelected" names a program, whatever the order
    // the registry lists them in; the names "1" .. "N" give the list's order.
    std::vector<std::pair<long, std::wstring>> programs;
    // Enumeration order is the registry's; the sort below restores list order.
    for (DWORD index = 0;; ++index) {
      wchar_t name[256];
      // Reset on each pass because RegEnumValueW overwrites it with the name's length.
      DWORD length = 256;
      if (RegEnumValueW(section.Get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (_wcsicmp(name, kLastSelected) == 0) continue;
      const std::wstring path = section.ReadString(name);
      if (path.empty()) continue;
      wchar_t* end = nullptr;
      const long order = std::wcstol(name, &end, 10);
      // Names that are not plain numbers sort last. For values "2"=B, "1"=A, "x"=C the list
      // becomes A, B, C.
      programs.emplace_back(end && *end == 0 ? order : LONG_MAX, path);
    }
    // A stable sort keeps enumeration order among equal keys, such as two non-numeric names.
    std::stable_sort(programs.begin(), programs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& program : programs) AddProgram(program.second);
    lastSelected_ = section.ReadInteger(kLastSelected, 0);
  } else {
    lastSelected_ = 0;
  }
  // An index outside the list selects nothing.
  SelectEntry(lastSelected_);
  // Sets the Delete button to match whether a row is selected.
  ListView1Click();
}

// Acts on the first activation only. A non-zero "SnapToDefaultButton" in the user's mouse settings
// moves the cursor to the centre of OK.
void TForm1::FormActivate() {
  if (activated_) return;
  activated_ = true;
  TRegKey mouse(HKEY_CURRENT_USER, L"Control Panel\\Mouse", false);
  if (mouse.ReadInteger(L"SnapToDefaultButton", 0) == 0) return;
  RECT r{};
  GetWindowRect(Item(IDOK), &r);
  SetCursorPos(r.left + RectWidth(r) / 2, r.top + RectHeight(r) / 2);
}

void TForm1::FormDestroy() {
  // Deleting first drops stale values, so deleted or renumbered entries leave nothing behind and
  // the names stay "1" to "N" without gaps.
  RegDeleteTreeW(HKEY_CURRENT_USER, kOpenWithKey);
  TRegKey section(HKEY_CURRENT_USER, kOpenWithKey, true);
  for (size_t i = 0; i < paths_.size(); ++i) section.WriteString(std::to_wstring(i + 1).c_str(), paths_[i]);
  section.WriteString(kLastSelected, std::to_wstring(lastSelected_));
}

void TForm1::AddProgram(const std::wstring& path) {
  // The path is kept even when the window does not exist yet; only the row is skipped.
  paths_.push_back(path);
  HWND list = ListView1();
  if (!list) return;
  std::wstring caption = GetFileDescription(path);
  if (caption.empty()) caption = FileNamePart(path);
  SHFILEINFOW info{};
  const bool hasIcon = SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON) != 0;
  LVITEMW item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE;
  // Appended at the end so the row index equals the index in paths_.
  item.iItem = ListView_GetItemCount(list);
  item.pszText = caption.data();
  // Icon 0 when the shell gives no icon for the path.
  item.iImage = hasIcon ? info.iIcon : 0;
  ListView_InsertItem(list, &item);
}

void TForm1::SelectEntry(int index) {
  // Rejects -1 and any index on an empty list.
  if (paths_.empty() || index < 0 || index >= static_cast<int>(paths_.size())) return;
  HWND list = ListView1();
  ListView_SetItemState(list, index, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED);
  ListView_EnsureVisible(list, index, FALSE);
  lastSelected_ = index;
}

int TForm1::SelectedIndex() const { return ListView_GetNextItem(ListView1(), -1, LVNI_SELECTED); }

std::wstring TForm1::SelectedPath() const { return chosen_; }

// Returning false keeps the base from closing the dialog; btOKClick calls End(IDOK) only after its
// checks pass.
bool TForm1::CanAccept() {
  btOKClick();
  return false;  // btOKClick ends the dialog itself when it may
}

void TForm1::btOKClick() {
  const int index = SelectedIndex();
  if (index < 0) {
    MessageBoxWithIcon(Handle(), L"Ничего не выбрано", L"Ошибка", kExclamationIcon, 0);
    return;
  }
  // The selected row index is also the index into paths_. A missing file keeps the dialog open.
  const std::wstring path = paths_[index];
  if (!FileExists(path)) {
    MessageBoxWithIcon(Handle(), L"Файл \"" + path + L"\" не найден", L"Ошибка", kExclamationIcon, 0);
    return;
  }
  // Only a confirmed choice updates the saved index.
  lastSelected_ = index;
  chosen_ = path;
  End(IDOK);
}

void TForm1::Button3Click() {
  // Zero-filled so the file box starts with no name; the filter holds display/pattern pairs ending
  // in a double null.
  std::wstring buffer(32768, L'\0');
  static constexpr wchar_t kFilter[] = L"Программы (*.exe)\0*.exe\0Все файлы (*.*)\0*.*\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = Handle();
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_ENABLESIZING | OFN_NOCHANGEDIR;
  if (!GetOpenFileNameW(&dialog)) return;
  // c_str stops at the first null, so the padding is not stored. The same path can be added again.
  AddProgram(buffer.c_str());
}

void TForm1::btDelClick() {
  const int index = SelectedIndex();
  if (index < 0) return;
  if (ShowMessageBox({Handle(), L"Удалить запись?", L"Внимание", MB_YESNO | MB_ICONQUESTION}) != IDYES) return;
  // Row and path are removed at the same index, keeping both lists aligned.
  ListView_DeleteItem(ListView1(), index);
  paths_.erase(paths_.begin() + index);
  ListView1Click();
}

void TForm1::ListView1Click() { EnableWindow(Item(idBtDel), SelectedIndex() >= 0); }

void TForm1::ListView1DblClick() {
  if (SelectedIndex() >= 0) btOKClick();
}

void TForm1::ListView1Resize() {
  RECT r{};
  GetWindowRect(ListView1(), &r);
  // Leaves room for a vertical scroll bar and 4 pixels of border, so the single column spans the
  // visible width.
  ListView_SetColumnWidth(ListView1(), 0, RectWidth(r) - GetSystemMetrics(SM_CXVSCROLL) - 4);
}

// Only Add and Delete are handled here; every other id returns false to the base dialog.
bool TForm1::Command(WORD id, WORD code, HWND control) {
  switch (id) {
    case idButton3: Button3Click(); return true;
    case idBtDel: btDelClick(); return true;
    default: return false;
  }
}

bool TForm1::Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) {
  if (msg == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) {
    FormActivate();
    // Returns false so the base still handles activation.
    return false;
  }
  if (msg != WM_NOTIFY) return false;
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->idFrom != idListView1) return false;
  // Item changes track selection by keyboard as well as by mouse, keeping Delete in step.
  if (header->code == LVN_ITEMCHANGED) {
    ListView1Click();
  } else if (header->code == NM_DBLCLK) {
    ListView1DblClick();
  } else {
    return false;
  }
  result = 0;
  return true;
}

bool ChooseProgram(HWND owner, std::wstring& program) {
  TForm1 form;
  // False for a cancel, or when no path was chosen.
  if (form.Execute(owner) != IDOK) return false;
  program = form.SelectedPath();
  return !program.empty();
}

}  // namespace lumora
