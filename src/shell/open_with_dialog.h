// The open-with dialog "Открыть с помощью": the user's own list of
// programs to open the current image with, kept under
// HKCU\Software\Lumora\OpenWith as values "1" .. "N" (program paths, in
// list order) and "LastSelected" (the index chosen last).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "shell/modal_dialog.h"

namespace lumora {

inline constexpr wchar_t kOpenWithKey[] = L"Software\\Lumora\\OpenWith";

// Runs the dialog; true and the chosen program's full path when the user
// confirmed a program that exists. The list is saved whatever the answer.
bool ChooseProgram(HWND owner, std::wstring& program);

// The program's file description from its version resource, or "".
std::wstring GetFileDescription(const std::wstring& path);

// The command line that opens `file` with `program`: the program always
// quoted, the file quoted when it holds a blank.
std::wstring OpenWithCommandLine(const std::wstring& program, const std::wstring& file);

class TForm1 : public TModalDialog {
 public:
  // Control ids (the form's components).
  enum : WORD { idListView1 = 101, idButton3 = 102, idBtDel = 103, idLabel1 = 104 };

  TForm1();
  ~TForm1() override;

  // Shows the dialog; IDOK or IDCANCEL.
  INT_PTR Execute(HWND owner);
  // The path of the entry the user confirmed ("" after a cancel).
  std::wstring SelectedPath() const;

  void AddProgram(const std::wstring& path);
  void SelectEntry(int index);
  int EntryCount() const { return static_cast<int>(paths_.size()); }

 protected:
  void InitDialog() override;
  bool Command(WORD id, WORD code, HWND control) override;
  bool CanAccept() override;
  bool Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override;

 private:
  void FormCreate();
  void FormActivate();
  void FormDestroy();
  void btOKClick();
  void Button3Click();
  void btDelClick();
  void ListView1Click();
  void ListView1DblClick();
  void ListView1Resize();
  void PlaceControls();
  HWND ListView1() const { return Item(idListView1); }
  int SelectedIndex() const;

  std::vector<std::wstring> paths_;  // the entries' paths, in list order (read before the window exists)
  int lastSelected_ = 0;             // written as "LastSelected"
  bool activated_ = false;
  std::wstring chosen_;
};

}  // namespace lumora
