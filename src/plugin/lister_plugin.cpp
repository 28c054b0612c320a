#include "plugin/lister_plugin.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controls/application.h"
#include "controls/win_util.h"
#include "draw/gdi.h"
#include "imageio/detect.h"
#include "imageio/print_layout.h"
#include "imageio/registry.h"
#include "plugin/preview_bitmap.h"
#include "shell/messages.h"
#include "viewer/main_form.h"

namespace lumora {

namespace {

constexpr char kDetectString[] = "MULTIMEDIA";

// The host passes file names in the system's ANSI code page (or, through
// the W entries, as UTF-16); null stands for no name.
std::wstring AnsiToWide(const char* text) {
  if (!text) return {};
  int length = static_cast<int>(std::strlen(text));
  if (length == 0) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, length, wide.data(), n);
  return wide;
}

// The message of the exception being handled (call inside a catch block).
std::wstring CurrentExceptionText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return Utf8ToWide(error.what());
  } catch (...) {
    return L"Неизвестная ошибка";
  }
}

// Show flags of the Lister interface that mean something to a picture viewer.
constexpr int lcp_fittowindow = 2;
constexpr int lcp_forceshow = 16;
constexpr int lcp_fitlargeronly = 32;
constexpr int lcp_center = 64;
constexpr int lcp_darkmode = 128;
constexpr int lcp_darkmodenative = 256;

// The viewer's look for the host's show flags. A host that says nothing
// about placement (none of the fit and centre bits: older hosts, or a
// caller passing 0) leaves the viewer's own rule.
TViewerLook LookFromShowFlags(int flags) {
  TViewerLook look;
  if (flags & (lcp_fittowindow | lcp_fitlargeronly | lcp_center)) {
    if (!(flags & lcp_fittowindow)) {
      look.Fit = TAutoFit::afActualSize;
    } else {
      look.Fit = flags & lcp_fitlargeronly ? TAutoFit::afShrinkLarger : TAutoFit::afFitAll;
    }
    look.Center = (flags & lcp_center) != 0;
  }
  look.Dark = (flags & lcp_darkmode) != 0;
  look.DarkNative = look.Dark && (flags & lcp_darkmodenative) != 0;
  return look;
}

// Whether the viewer takes a file: by its extension, as the host's other
// viewers expect; and when the user chose this plugin explicitly
// (lcp_forceshow), also by a content that a reader recognises.
bool AcceptsFile(const std::wstring& name, int showFlags) {
  if (name.empty()) return false;
  const std::filesystem::path path(name);
  if (IsReadableExtension(path)) return true;
  if (!(showFlags & lcp_forceshow)) return false;
  const TLmFileFormatInfo* format = FindFormatByType(DetectFileType(path, false));
  return format && format->Reader;
}

// The viewer's print layout with the host's page margins (1/100 inch).
// Margins that leave less than a hand's width of page are not margins the
// user chose: the viewer's own are kept then.
TPrintOptions PrintOptionsForHost(TPrintOptions options, const RECT* margins) {
  constexpr double kMmPerUnit = 0.254;
  constexpr LONG kMostUnits = 400;  // 4 inches on any side
  if (!margins) return options;
  for (LONG side : {margins->left, margins->top, margins->right, margins->bottom}) {
    if (side < 0 || side > kMostUnits) return options;
  }
  options.MarginLeftMm = margins->left * kMmPerUnit;
  options.MarginTopMm = margins->top * kMmPerUnit;
  options.MarginRightMm = margins->right * kMmPerUnit;
  options.MarginBottomMm = margins->bottom * kMmPerUnit;
  return options;
}

}  // namespace

namespace {

// Links of the viewers from ListLoad to their teardown (user-interface
// thread only).
std::vector<ViewerLink*>& LiveLinks() {
  static std::vector<ViewerLink*> links;
  return links;
}

void Forget(ViewerLink* link) {
  auto& links = LiveLinks();
  links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

// The teardown proper: the form leaves the application object and is freed
// (its FormDestroy writes the settings), then the link goes.
void FinishViewer(ViewerLink* raw) {
  std::unique_ptr<ViewerLink> link(raw);
  try {
    std::unique_ptr<TForm> form = Application().RemoveComponent(link->Viewer);
    Application().SetHandle(nullptr);
    if (form) link->Viewer->Teardown();
  } catch (...) {
    ShowInfoMessage(nullptr, L"DestroyWindow error:\r" + CurrentExceptionText());
  }
}

// Unbinds the viewer from its window and ends it, now or (allowDefer) once
// its running code has returned.
void EndViewer(ViewerLink* link, bool windowIsDying, bool allowDefer) {
  Forget(link);
  HWND window = link->Window;
  if (GetWindowLongPtrW(window, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(link)) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  // The previous procedure goes back only while ours is the one installed:
  // a host that subclassed the window after ListLoad keeps its chain, which
  // still passes through ViewerWindowProc (and from there to the form).
  if (GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&ViewerWindowProc)) {
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(link->OldWndProc));
  }
  TfmMain* viewer = link->Viewer;
  if (windowIsDying) viewer->WindowIsBeingDestroyed();
  if (allowDefer && viewer->Busy()) {
    // A load (or a modal loop) of the viewer let this close in; freeing the
    // form now would pull it from under that code.
    viewer->CancelLoad();
    viewer->RunWhenIdle([link] { FinishViewer(link); });
    return;
  }
  FinishViewer(link);
}

}  // namespace

ViewerLink* FindViewerLink(HWND window) {
  if (!window) return nullptr;
  for (ViewerLink* link : LiveLinks()) {
    if (link->Window == window) return link;
  }
  return nullptr;
}

void DestroyViewer(HWND window, bool windowIsDying) {
  if (ViewerLink* link = FindViewerLink(window)) EndViewer(link, windowIsDying, true);
}

LRESULT CALLBACK ViewerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  ViewerLink* link = FindViewerLink(window);
  if (!link) {
    // Ended already, but a host's subclass above us still calls down the
    // chain: the form's own class procedure takes the message.
    auto classProc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(window, GCLP_WNDPROC));
    return CallWindowProcW(classProc, window, msg, wParam, lParam);
  }
  if (msg == WM_DESTROY) {
    // The host destroys the window without ListCloseWindow (for example
    // together with the Lister window): the viewer ends here.
    DestroyViewer(window, true);
    return 0;
  }
  return CallWindowProcW(link->OldWndProc, window, msg, wParam, lParam);
}

// ListLoad and ListLoadW: the viewer of a file inside the Lister window.
HWND OpenViewer(HWND parentWin, const std::wstring& fileName, int showFlags) {
  try {
    if (!AcceptsFile(fileName, showFlags)) return nullptr;
  } catch (...) {
    return nullptr;
  }

  std::unique_ptr<ViewerLink> link;
  std::unique_ptr<TfmMain> form;
  HWND window = nullptr;
  try {
    link = std::make_unique<ViewerLink>();
    form = std::make_unique<TfmMain>(parentWin, fileName, LookFromShowFlags(showFlags));
    // The first load lets messages run; a host that closed the Lister
    // window meanwhile took the form's window with it: no viewer then.
    if (!form->Handle()) return nullptr;
    link->Viewer = form.get();
    form->Show();
    window = form->Handle();
    Application().SetHandle(parentWin);
    Application().InsertComponent(std::move(form));
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(link.get()));
    link->Window = window;
    link->OldWndProc =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ViewerWindowProc)));
    LiveLinks().push_back(link.get());
    if (!link->Viewer->HostIsChild) PostMessageW(window, WM_SETFOCUS, 0, 0);
    (void)link.release();  // from now on freed by DestroyViewer
    return window;
  } catch (...) {
    std::wstring message = CurrentExceptionText();
    // Nothing of the failed viewer stays behind: the window loses the
    // subclass and the link, the form (and with it the window) is freed.
    try {
      if (link) Forget(link.get());
      if (window && link) {
        if (link->OldWndProc) SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(link->OldWndProc));
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      }
      if (!form && link && link->Viewer) {
        std::unique_ptr<TForm> owned = Application().RemoveComponent(link->Viewer);
        if (owned) Application().SetHandle(nullptr);
      }
      form.reset();
      link.reset();
    } catch (...) {
    }
    ShowInfoMessage(parentWin, L"Open error:\r" + message);
    return nullptr;
  }
}

namespace {

// The host's settings of ListSetDefaultParams, kept for later use.
struct THostDefaults {
  DWORD InterfaceVersionHi = 0;
  DWORD InterfaceVersionLow = 0;
  std::wstring IniName;  // the host's suggested ini file
};
THostDefaults& HostDefaults() {
  static THostDefaults defaults;
  return defaults;
}

}  // namespace

int LoadNextFile(HWND pluginWin, const std::wstring& fileName, int showFlags) {
  ViewerLink* link = FindViewerLink(pluginWin);
  if (!link || link->Viewer->Closing() || !AcceptsFile(fileName, showFlags)) return LISTPLUGIN_ERROR;
  TfmMain* viewer = link->Viewer;
  // A close that the load lets in waits until this call has returned.
  TForm::TBusyScope busy(viewer);
  try {
    viewer->SetLook(LookFromShowFlags(showFlags));
    return viewer->ShowFile(fileName) ? LISTPLUGIN_OK : LISTPLUGIN_ERROR;
  } catch (...) {
    // Reported like an error of any viewer command; the viewer stays.
    Application().HandleCurrentException();
    return LISTPLUGIN_ERROR;
  }
}

int SendViewerCommand(HWND listWin, int command, int parameter) {
  ViewerLink* link = FindViewerLink(listWin);
  if (!link || link->Viewer->Closing()) return LISTPLUGIN_ERROR;
  TfmMain* viewer = link->Viewer;
  TForm::TBusyScope busy(viewer);
  try {
    switch (command) {
      case lc_copy:
        return viewer->CopyToClipboard() ? LISTPLUGIN_OK : LISTPLUGIN_ERROR;
      case lc_newparams:
        viewer->SetLook(LookFromShowFlags(parameter));
        return LISTPLUGIN_OK;
      case lc_selectall:
        return viewer->SelectAll() ? LISTPLUGIN_OK : LISTPLUGIN_ERROR;
      default:
        // lc_setpercent and anything newer: a picture has no text position.
        return LISTPLUGIN_ERROR;
    }
  } catch (...) {
    Application().HandleCurrentException();
    return LISTPLUGIN_ERROR;
  }
}

void KeepHostDefaults(const ListDefaultParamStruct* params) {
  if (!params || params->size < static_cast<int>(offsetof(ListDefaultParamStruct, DefaultIniName))) return;
  THostDefaults& defaults = HostDefaults();
  defaults.InterfaceVersionLow = params->PluginInterfaceVersionLow;
  defaults.InterfaceVersionHi = params->PluginInterfaceVersionHi;
  // The name only when the structure holds all of it, up to its first zero.
  if (params->size >= static_cast<int>(sizeof(ListDefaultParamStruct))) {
    const char* name = params->DefaultIniName;
    std::string ansi(name, strnlen(name, sizeof(params->DefaultIniName)));
    defaults.IniName = AnsiToWide(ansi.c_str());
  }
}

int PrintViewer(HWND listWin, const std::wstring& printerName, const RECT* margins) {
  ViewerLink* link = FindViewerLink(listWin);
  if (!link || link->Viewer->Closing()) return LISTPLUGIN_ERROR;
  TfmMain* viewer = link->Viewer;
  TForm::TBusyScope busy(viewer);
  try {
    return viewer->PrintImage(printerName, PrintOptionsForHost(viewer->PrintSettings, margins)) ? LISTPLUGIN_OK
                                                                                              : LISTPLUGIN_ERROR;
  } catch (...) {
    Application().HandleCurrentException();
    return LISTPLUGIN_ERROR;
  }
}

HBITMAP PreviewBitmap(const std::wstring& fileName, int width, int height) {
  try {
    // Like ListLoad, by the extension alone: the host asks for every file
    // of a folder, and reading each would slow its thumbnail view down.
    if (fileName.empty() || !IsReadableExtension(std::filesystem::path(fileName))) return nullptr;
    return MakePreviewBitmap(std::filesystem::path(fileName), width, height);
  } catch (...) {
    return nullptr;
  }
}

void DestroyAllViewers() {
  std::vector<ViewerLink*> links = LiveLinks();
  for (ViewerLink* link : links) EndViewer(link, false, false);
  Application().FreeComponents();
}

}  // namespace lumora

using namespace lumora;

extern "C" void __stdcall ListGetDetectString(char* detectString, int maxlen) {
  if (!detectString || maxlen <= 0) return;
  size_t count = std::min(std::strlen(kDetectString), static_cast<size_t>(maxlen) - 1);
  std::memcpy(detectString, kDetectString, count);
  detectString[count] = '\0';
}

extern "C" void __stdcall ListCloseWindow(HWND listWin) {
  try {
    DestroyViewer(listWin);
  } catch (...) {
  }
}

extern "C" HWND __stdcall ListLoad(HWND parentWin, char* fileToLoad, int showFlags) {
  if (!fileToLoad) return nullptr;
  return OpenViewer(parentWin, AnsiToWide(fileToLoad), showFlags);
}

extern "C" HWND __stdcall ListLoadW(HWND parentWin, WCHAR* fileToLoad, int showFlags) {
  if (!fileToLoad) return nullptr;
  return OpenViewer(parentWin, fileToLoad, showFlags);
}

extern "C" int __stdcall ListLoadNext(HWND parentWin, HWND pluginWin, char* fileToLoad, int showFlags) {
  if (!fileToLoad) return LISTPLUGIN_ERROR;
  return LoadNextFile(pluginWin, AnsiToWide(fileToLoad), showFlags);
}

extern "C" int __stdcall ListLoadNextW(HWND parentWin, HWND pluginWin, WCHAR* fileToLoad, int showFlags) {
  if (!fileToLoad) return LISTPLUGIN_ERROR;
  return LoadNextFile(pluginWin, fileToLoad, showFlags);
}

extern "C" int __stdcall ListSendCommand(HWND listWin, int command, int parameter) {
  return SendViewerCommand(listWin, command, parameter);
}

extern "C" void __stdcall ListSetDefaultParams(ListDefaultParamStruct* dps) {
  try {
    KeepHostDefaults(dps);
  } catch (...) {
  }
}

extern "C" HBITMAP __stdcall ListGetPreviewBitmap(char* fileToLoad, int width, int height, char* contentbuf,
                                                  int contentbuflen) {
  if (!fileToLoad) return nullptr;
  return PreviewBitmap(AnsiToWide(fileToLoad), width, height);
}

extern "C" HBITMAP __stdcall ListGetPreviewBitmapW(WCHAR* fileToLoad, int width, int height, char* contentbuf,
                                                   int contentbuflen) {
  if (!fileToLoad) return nullptr;
  return PreviewBitmap(fileToLoad, width, height);
}

extern "C" int __stdcall ListPrint(HWND listWin, char* fileToPrint, char* defPrinter, int printFlags, RECT* margins) {
  return PrintViewer(listWin, AnsiToWide(defPrinter), margins);
}

extern "C" int __stdcall ListPrintW(HWND listWin, WCHAR* fileToPrint, WCHAR* defPrinter, int printFlags,
                                   RECT* margins) {
  return PrintViewer(listWin, defPrinter ? std::wstring(defPrinter) : std::wstring(), margins);
}
