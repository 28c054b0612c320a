// The Lister plugin: the exports the host calls and the binding of each
// viewer form to the window handed to the host.
//
// Beyond ListGetDetectString, ListLoad and ListCloseWindow the plugin has
// the rest of the interface current hosts call: UTF-16 names (ListLoadW),
// the next file in the same window (ListLoadNext), commands and new show
// flags (ListSendCommand), the host's defaults (ListSetDefaultParams),
// pictures for the host's thumbnail view (ListGetPreviewBitmap) and
// printing (ListPrint). The W entries take UTF-16 names, the others names
// in the system's ANSI code page.
//
// ListLoad creates a TfmMain inside the Lister window, gives it to the
// application object, and subclasses its window with ViewerWindowProc; the
// window's user data points to the ViewerLink of the viewer. The viewer
// ends exactly once, through ListCloseWindow or through the WM_DESTROY of
// its window, whichever comes first (DestroyViewer).
#pragma once

#include <windows.h>

#include <string>

// Results and commands of the interface.
inline constexpr int LISTPLUGIN_OK = 0;
inline constexpr int LISTPLUGIN_ERROR = 1;
inline constexpr int lc_copy = 1;
inline constexpr int lc_newparams = 2;
inline constexpr int lc_selectall = 3;
inline constexpr int lc_setpercent = 4;

// What the host hands ListSetDefaultParams once, right after loading.
struct ListDefaultParamStruct {
  int size;
  DWORD PluginInterfaceVersionLow;
  DWORD PluginInterfaceVersionHi;
  char DefaultIniName[MAX_PATH];
};

namespace lumora {

class TfmMain;

// One per viewer window, from ListLoad to DestroyViewer.
struct ViewerLink {
  WNDPROC OldWndProc = nullptr;  // the form window's procedure before the subclass
  TfmMain* Viewer = nullptr;     // not owned: the application object owns the form
  HWND Window = nullptr;         // the window ListLoad returned
};

// The ViewerLink of a live viewer's window, or nullptr for any other window.
// Viewers are recognised by the list of live viewers, not by the window's
// procedure: a host may subclass the window after ListLoad.
ViewerLink* FindViewerLink(HWND window);

// Ends the viewer of `window` and frees its link. `windowIsDying` says that
// the window is already being destroyed (its WM_DESTROY), so it is not
// destroyed again. A viewer whose code is still running (a load letting
// messages run, a modal box) has its load cancelled and ends as soon as
// that code has returned. Windows that are not viewer windows are ignored.
// Errors are reported ("DestroyWindow error:"); nothing leaves.
void DestroyViewer(HWND window, bool windowIsDying = false);

LRESULT CALLBACK ViewerWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// ListLoad and ListLoadW: a viewer window inside `parentWin` for the file,
// or null when the file is not taken (its extension is not readable, and
// with lcp_forceshow its content neither) or the viewer could not be made
// ("Open error:").
HWND OpenViewer(HWND parentWin, const std::wstring& fileName, int showFlags);
// ListLoadNext: the viewer of `pluginWin` shows another file, window and
// handle unchanged. LISTPLUGIN_ERROR (the host then falls back) for a
// window that is not a live viewer, a file not taken, a missing or
// unreadable file, or a viewer busy with a load.
int LoadNextFile(HWND pluginWin, const std::wstring& fileName, int showFlags);
// ListSendCommand: lc_copy, lc_newparams and lc_selectall; other commands
// and windows that are not viewers give LISTPLUGIN_ERROR.
int SendViewerCommand(HWND listWin, int command, int parameter);
// ListSetDefaultParams: kept for later use; a null or short structure is
// ignored (a short one keeps what it holds).
void KeepHostDefaults(const ListDefaultParamStruct* params);
// ListPrint: the host's File > Print. The host has asked the user already,
// so the picture shown is printed without a dialog on the host's printer
// (the default one for none), with the host's margins (1/100 inch; absurd
// ones leave the viewer's). LISTPLUGIN_ERROR for a window that is not a
// viewer, no picture, no such printer or a failed job. The file named is
// the one shown: the viewer prints what it shows.
int PrintViewer(HWND listWin, const std::wstring& printerName, const RECT* margins);
// ListGetPreviewBitmap: by the extension, as ListLoad; see MakePreviewBitmap.
HBITMAP PreviewBitmap(const std::wstring& fileName, int width, int height);

// Frees every viewer still open, at once; used when the library is
// unloaded, when no code of a viewer can still be running.
void DestroyAllViewers();

}  // namespace lumora

extern "C" {
// Writes "MULTIMEDIA" into the buffer, cut to `maxlen` bytes including the
// terminating zero.
void __stdcall ListGetDetectString(char* detectString, int maxlen);
// A viewer window inside `parentWin` for the file (ANSI path), or null when
// the file's extension is not readable or the viewer could not be made.
HWND __stdcall ListLoad(HWND parentWin, char* fileToLoad, int showFlags);
HWND __stdcall ListLoadW(HWND parentWin, WCHAR* fileToLoad, int showFlags);
int __stdcall ListLoadNext(HWND parentWin, HWND pluginWin, char* fileToLoad, int showFlags);
int __stdcall ListLoadNextW(HWND parentWin, HWND pluginWin, WCHAR* fileToLoad, int showFlags);
void __stdcall ListCloseWindow(HWND listWin);
int __stdcall ListSendCommand(HWND listWin, int command, int parameter);
void __stdcall ListSetDefaultParams(ListDefaultParamStruct* dps);
// `contentbuf` (the file's first bytes) is not needed: the extension decides.
HBITMAP __stdcall ListGetPreviewBitmap(char* fileToLoad, int width, int height, char* contentbuf, int contentbuflen);
HBITMAP __stdcall ListGetPreviewBitmapW(WCHAR* fileToLoad, int width, int height, char* contentbuf,
                                        int contentbuflen);
// `printFlags` has no meaning yet in the interface.
int __stdcall ListPrint(HWND listWin, char* fileToPrint, char* defPrinter, int printFlags, RECT* margins);
int __stdcall ListPrintW(HWND listWin, WCHAR* fileToPrint, WCHAR* defPrinter, int printFlags, RECT* margins);
}
