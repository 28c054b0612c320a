/*
 * Builds dialog templates in memory and runs them as modal system boxes. TDialogTemplate appends
 * the header, then each control, into one vector of WORDs, keeping the item count in the header
 * current. TModalDialog::ShowModal hands that buffer and the object's address to
 * DialogBoxIndirectParamW. Procedure finds the object again through DWLP_USER, and Dispatch routes
 * commands and messages to the virtual hooks until End is called.
 */
#include "shell/modal_dialog.h"

#include <commctrl.h>

#include <exception>

#include "shell/messages.h"

namespace lumora {

namespace {

// Ordinals of the predefined control classes, written after 0xFFFF in an item instead of a class
// name.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kEditAtom = 0x0081;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboBoxAtom = 0x0085;

// The module (plugin DLL or program) this code is linked into.
HINSTANCE OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return module;
}

// The conversion's count includes the terminating zero, which the resize drops: "ab" gives n = 3,
// then a string of 2. A failed conversion leaves one zero, which is resized to an empty string.
std::wstring WideText(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
  text.resize(text.size() - 1);
  return text;
}

void InitDialogControls() {
  // A static local's initialiser runs once, even with several threads, so the classes are
  // registered on the first box only.
  static const bool done = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    return InitCommonControlsEx(&icc) != FALSE;
  }();
  (void)done;
}

}  // namespace

// The header fields start at zero, so cdit counts from 0. Because DS_SETFONT is set, the point
// size and typeface must follow the caption.
TDialogTemplate::TDialogTemplate(std::wstring_view caption, short width, short height, DWORD extraStyle) {
  DLGTEMPLATE header{};
  header.style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU | extraStyle;
  header.cx = width;
  header.cy = height;
  const auto* raw = reinterpret_cast<const WORD*>(&header);
  words_.assign(raw, raw + sizeof header / sizeof(WORD));
  words_.push_back(0);  // no menu
  words_.push_back(0);  // the system's dialog class
  PutText(caption);
  words_.push_back(8);  // point size
  PutText(L"Tahoma");
}

// Each item must start on a DWORD boundary, so an odd count of WORDs gets one padding WORD.
void TDialogTemplate::Align() {
  if (words_.size() % 2) words_.push_back(0);
}

void TDialogTemplate::PutText(std::wstring_view text) {
  words_.insert(words_.end(), text.begin(), text.end());
  words_.push_back(0);
}

void TDialogTemplate::Add(std::wstring_view className, std::wstring_view text, WORD id, short x, short y,
                          short width, short height, DWORD style, DWORD exStyle) {
  Align();
  DLGITEMTEMPLATE item{};
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.dwExtendedStyle = exStyle;
  item.x = x;
  item.y = y;
  item.cx = width;
  item.cy = height;
  item.id = id;
  const auto* raw = reinterpret_cast<const WORD*>(&item);
  // The class, text and creation-data count follow the fixed part of the item, in that order.
  words_.insert(words_.end(), raw, raw + sizeof item / sizeof(WORD));
  // Predefined classes go by their atom.
  if (className == L"Button") {
    words_.insert(words_.end(), {0xFFFF, kButtonAtom});
  } else if (className == L"Edit") {
    words_.insert(words_.end(), {0xFFFF, kEditAtom});
  } else if (className == L"Static") {
    words_.insert(words_.end(), {0xFFFF, kStaticAtom});
  } else if (className == L"ComboBox") {
    words_.insert(words_.end(), {0xFFFF, kComboBoxAtom});
  } else {
    PutText(className);
  }
  PutText(text);
  words_.push_back(0);  // no creation data
  // The item count is the header's fifth word.
  auto* header = reinterpret_cast<DLGTEMPLATE*>(words_.data());
  ++header->cdit;
}

void TDialogTemplate::Label(std::wstring_view text, WORD id, short x, short y, short width, short height) {
  Add(L"Static", text, id, x, y, width, height, SS_LEFT);
}

void TDialogTemplate::Button(std::wstring_view text, WORD id, short x, short y, short width, short height,
                             bool isDefault) {
  Add(L"Button", text, id, x, y, width, height, WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON));
}

void TDialogTemplate::CheckBox(std::wstring_view text, WORD id, short x, short y, short width, short height) {
  Add(L"Button", text, id, x, y, width, height, WS_TABSTOP | BS_AUTOCHECKBOX);
}

void TDialogTemplate::Radio(std::wstring_view text, WORD id, short x, short y, short width, bool firstOfGroup) {
  // Only the first button carries WS_TABSTOP, so Tab stops once per group.
  Add(L"Button", text, id, x, y, width, 10, BS_AUTORADIOBUTTON | (firstOfGroup ? WS_GROUP | WS_TABSTOP : 0));
}

void TDialogTemplate::Edit(WORD id, short x, short y, short width, short height, DWORD style) {
  Add(L"Edit", L"", id, x, y, width, height, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | style);
}

void TDialogTemplate::DropDownList(WORD id, short x, short y, short width, short listHeight) {
  Add(L"ComboBox", L"", id, x, y, width, listHeight, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
}

void TDialogTemplate::GroupBox(std::wstring_view text, short x, short y, short width, short height) {
  // All group boxes share id 0xFFFF, because none is looked up by id.
  Add(L"Button", text, static_cast<WORD>(-1), x, y, width, height, BS_GROUPBOX);
}

INT_PTR TModalDialog::ShowModal(HWND owner, const TDialogTemplate& dialogTemplate) {
  InitDialogControls();
  const INT_PTR result = DialogBoxIndirectParamW(OwnModule(), dialogTemplate.Get(), owner, &TModalDialog::Procedure,
                                                 reinterpret_cast<LPARAM>(this));
  // Handle() answers null once the box has ended.
  handle_ = nullptr;
  // DialogBoxIndirectParamW gives -1 or 0 when the box cannot be made, so these become IDCANCEL.
  // End(0) also reads as IDCANCEL.
  return result <= 0 ? IDCANCEL : result;
}

std::wstring TModalDialog::ItemText(int id) const {
  HWND item = Item(id);
  // The extra character leaves room for the terminating zero. The resize keeps only what
  // GetWindowTextW copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(item)) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(item, text.data(), static_cast<int>(text.size()))));
  return text;
}

void TModalDialog::SetItemText(int id, std::wstring_view text) const {
  // A wstring_view need not end in a zero, so it is copied into a string first.
  SetDlgItemTextW(handle_, id, std::wstring(text).c_str());
}

INT_PTR CALLBACK TModalDialog::Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TModalDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    self = reinterpret_cast<TModalDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    self->handle_ = window;
  }
  // Messages that arrive before WM_INITDIALOG find no object, and FALSE leaves them to the system.
  if (!self) return FALSE;
  // Exceptions must not cross the system's frames.
  try {
    return self->Dispatch(msg, wParam, lParam);
  } catch (const std::exception& error) {
    ShowMessageBox({window, WideText(error.what()), L"Ошибка", MB_OK | MB_ICONERROR});
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

INT_PTR TModalDialog::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  INT_PTR result = 0;
  switch (msg) {
    case WM_INITDIALOG:
      InitDialog();
      return TRUE;  // the system focuses the first control that takes it
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      // The Command hook runs before the OK and Cancel handling, so a derived box can take over
      // either.
      if (Command(id, HIWORD(wParam), reinterpret_cast<HWND>(lParam))) return TRUE;
      if (id == IDOK) {
        // When CanAccept refuses, the box stays open.
        if (CanAccept()) End(IDOK);
        return TRUE;
      }
      if (id == IDCANCEL) {
        End(IDCANCEL);
        return TRUE;
      }
      return FALSE;
    }
    default:
      if (Message(msg, wParam, lParam, result)) {
        // A dialog procedure's return only says whether a message was handled, so the hook's
        // result goes through DWLP_MSGRESULT.
        SetWindowLongPtrW(handle_, DWLP_MSGRESULT, result);
        return TRUE;
      }
      return FALSE;
  }
}

}  // namespace lumora
