// Plain Win32 dialog boxes built in memory: TDialogTemplate lays out the
// controls (in dialog units), TModalDialog runs one modally and turns its
// messages into virtual hooks. The boxes are ordinary system dialogs
// (class "#32770"): keyboard navigation, Enter and Esc behave as users
// expect, and a test's dialog responder can answer them like any other.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class TDialogTemplate {
 public:
  // A captioned, centred modal box in Tahoma 8 pt; width and height in
  // dialog units.
  TDialogTemplate(std::wstring_view caption, short width, short height, DWORD extraStyle = 0);

  // Any control, by class name. The first control of a group of radio
  // buttons, or any control the Tab key should stop at, carries
  // WS_GROUP / WS_TABSTOP in `style`.
  void Add(std::wstring_view className, std::wstring_view text, WORD id, short x, short y, short width, short height,
           DWORD style, DWORD exStyle = 0);

  void Label(std::wstring_view text, WORD id, short x, short y, short width, short height = 8);
  void Button(std::wstring_view text, WORD id, short x, short y, short width = 50, short height = 14,
              bool isDefault = false);
  void CheckBox(std::wstring_view text, WORD id, short x, short y, short width, short height = 10);
  void Radio(std::wstring_view text, WORD id, short x, short y, short width, bool firstOfGroup);
  void Edit(WORD id, short x, short y, short width, short height = 12, DWORD style = 0);
  void DropDownList(WORD id, short x, short y, short width, short listHeight = 100);
  void GroupBox(std::wstring_view text, short x, short y, short width, short height);

  const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void Align();
  void PutText(std::wstring_view text);

  std::vector<WORD> words_;  // the template, DWORD-aligned as the system reads it
};

class TModalDialog {
 public:
  TModalDialog() = default;
  virtual ~TModalDialog() = default;
  TModalDialog(const TModalDialog&) = delete;
  TModalDialog& operator=(const TModalDialog&) = delete;

  // Runs the box; answers the result it ended with (IDOK, IDCANCEL, ...),
  // IDCANCEL when it could not be created.
  INT_PTR ShowModal(HWND owner, const TDialogTemplate& dialogTemplate);
  HWND Handle() const { return handle_; }

 protected:
  virtual void InitDialog() {}
  // A command from a control; true when handled. OK ends the box with IDOK
  // when CanAccept agrees, Cancel (and Esc, and the close box) with IDCANCEL.
  virtual bool Command(WORD id, WORD code, HWND control) { return false; }
  virtual bool CanAccept() { return true; }
  // Any other message; answer true when handled (result in `result`).
  virtual bool Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) { return false; }

  void End(INT_PTR result) { EndDialog(handle_, result); }
  HWND Item(int id) const { return GetDlgItem(handle_, id); }
  std::wstring ItemText(int id) const;
  void SetItemText(int id, std::wstring_view text) const;
  bool Checked(int id) const { return IsDlgButtonChecked(handle_, id) == BST_CHECKED; }
  void SetChecked(int id, bool on) const { CheckDlgButton(handle_, id, on ? BST_CHECKED : BST_UNCHECKED); }

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  INT_PTR Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;  // the box while it runs (owned by the system's dialog loop)
};

}  // namespace lumora
