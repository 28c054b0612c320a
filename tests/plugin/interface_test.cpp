// lumora.wlx's interface beyond its three core exports, through the built
// DLL as a host uses it: UTF-16 names, the next file in the same window,
// pictures for the host's thumbnail view (from several threads at once),
// commands and show flags, the host's defaults and the version resource.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// <windows.h> maps LoadImage to LoadImageW; TImageIO's member is meant.
#undef LoadImage

#include "dialog_responder/dialog_responder.h"
#include "imageio/imageio.h"
#include "test_host.h"

namespace lumora::test {
namespace {

constexpr int kOk = 0;     // LISTPLUGIN_OK
constexpr int kError = 1;  // LISTPLUGIN_ERROR
constexpr int lc_copy = 1, lc_newparams = 2, lc_selectall = 3;
constexpr int lcp_fittowindow = 2, lcp_forceshow = 16, lcp_fitlargeronly = 32, lcp_center = 64, lcp_darkmode = 128;

struct ListDefaultParamStruct {
  int size;
  DWORD PluginInterfaceVersionLow;
  DWORD PluginInterfaceVersionHi;
  char DefaultIniName[MAX_PATH];
};

using LoadProc = HWND(__stdcall*)(HWND, char*, int);
using LoadWProc = HWND(__stdcall*)(HWND, wchar_t*, int);
using LoadNextProc = int(__stdcall*)(HWND, HWND, char*, int);
using LoadNextWProc = int(__stdcall*)(HWND, HWND, wchar_t*, int);
using CloseProc = void(__stdcall*)(HWND);
using SendCommandProc = int(__stdcall*)(HWND, int, int);
using DefaultsProc = void(__stdcall*)(ListDefaultParamStruct*);
using PreviewProc = HBITMAP(__stdcall*)(char*, int, int, char*, int);
using PreviewWProc = HBITMAP(__stdcall*)(wchar_t*, int, int, char*, int);
using PrintProc = int(__stdcall*)(HWND, char*, char*, int, RECT*);
using PrintWProc = int(__stdcall*)(HWND, wchar_t*, wchar_t*, int, RECT*);

template <typename T>
T Export(HMODULE module, const char* name) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::wstring PanelText(HWND viewer, int index) {
  HWND statusBar = FindDescendant(viewer, L"statusbar");
  if (!statusBar) return L"<no status bar>";
  wchar_t text[256] = {};
  SendMessageW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring Caption(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return text;
}

// One pixel of what a window shows, as 0x00RRGGBB.
uint32_t PixelAt(HWND window, int x, int y) {
  RECT client{};
  GetClientRect(window, &client);
  std::vector<uint32_t> pixels = WindowPixels(window);
  size_t index = static_cast<size_t>(y) * client.right + x;
  return index < pixels.size() ? pixels[index] : 0xFFFFFFFFu;
}

uint32_t ToRgb(COLORREF colour) { return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour); }

bool IsDark(uint32_t rgb) {
  return ((rgb >> 16) & 255) < 64 && ((rgb >> 8) & 255) < 64 && (rgb & 255) < 64;
}

// A picture written through our own writers (by the file name's extension).
void WritePicture(const std::wstring& path, int width, int height, bool halfTransparent = false) {
  TLmBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(width, height, pf24RGB));
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);  // blue grows to the right
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = 200;
    }
  }
  if (halfTransparent) {
    // The left half transparent, the right half opaque.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) bitmap.SetAlpha(x, y, x < width / 2 ? 0 : 255);
  }
  TImageIO io(bitmap);
  io.SaveImage(std::filesystem::path(path));
  ASSERT_FALSE(io.Aborting) << Narrow(path);
}

class PluginInterface : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = LoadLibraryW(WindowsPath(LUMORA_PLUGIN_PATH).c_str());
    ASSERT_NE(module_, nullptr) << "cannot load " << LUMORA_PLUGIN_PATH;
    load_ = Export<LoadProc>(module_, "ListLoad");
    loadW_ = Export<LoadWProc>(module_, "ListLoadW");
    loadNext_ = Export<LoadNextProc>(module_, "ListLoadNext");
    loadNextW_ = Export<LoadNextWProc>(module_, "ListLoadNextW");
    close_ = Export<CloseProc>(module_, "ListCloseWindow");
    send_ = Export<SendCommandProc>(module_, "ListSendCommand");
    defaults_ = Export<DefaultsProc>(module_, "ListSetDefaultParams");
    preview_ = Export<PreviewProc>(module_, "ListGetPreviewBitmap");
    previewW_ = Export<PreviewWProc>(module_, "ListGetPreviewBitmapW");
    print_ = Export<PrintProc>(module_, "ListPrint");
    printW_ = Export<PrintWProc>(module_, "ListPrintW");
    folder_ = MakeTempFolder();
    WritePicture(folder_ + L"\\photo.jpg", 640, 480);
    WritePicture(folder_ + L"\\alpha.png", 64, 48, true);
    ASSERT_TRUE(WriteGradientBmp(folder_ + L"\\wide.bmp", 200, 100));
    ASSERT_TRUE(WriteGradientBmp(folder_ + L"\\small.bmp", 40, 30));
    WriteBytes(folder_ + L"\\corrupt.jpg", std::string("\xFF\xD8\xFF\xE0 this is no JPEG at all", 28));
    WriteBytes(folder_ + L"\\notes.txt", "plain text");
  }
  static void TearDownTestSuite() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(load_ && loadW_ && loadNext_ && loadNextW_ && close_ && send_ && defaults_ && preview_ && previewW_ &&
                print_ && printW_);
    DeleteSettings();
  }

  static void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(out);
  }
  static std::wstring In(const std::wstring& name) { return folder_ + L"\\" + name; }
  static HWND Load(HWND parent, const std::wstring& name, int flags = 0) {
    std::string path = Narrow(In(name));
    return load_(parent, path.data(), flags);
  }
  static int Next(HWND parent, HWND viewer, const std::wstring& path, int flags = 0) {
    std::string ansi = Narrow(path);
    return loadNext_(parent, viewer, ansi.data(), flags);
  }

  static inline HMODULE module_ = nullptr;
  static inline LoadProc load_ = nullptr;
  static inline LoadWProc loadW_ = nullptr;
  static inline LoadNextProc loadNext_ = nullptr;
  static inline LoadNextWProc loadNextW_ = nullptr;
  static inline CloseProc close_ = nullptr;
  static inline SendCommandProc send_ = nullptr;
  static inline DefaultsProc defaults_ = nullptr;
  static inline PreviewProc preview_ = nullptr;
  static inline PreviewWProc previewW_ = nullptr;
  static inline PrintProc print_ = nullptr;
  static inline PrintWProc printW_ = nullptr;
  static inline std::wstring folder_;
};

TEST_F(PluginInterface, UnicodeNamesOpenStepAndShowThroughListLoadW) {
  // Cyrillic and CJK: outside the ANSI code page the host would have to
  // use, so only the W entry can name these files.
  const std::wstring folder = MakeTempFolder() + L"\\Снимки_写真";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring first = folder + L"\\Кошка_猫.bmp";
  const std::wstring second = folder + L"\\Собака_犬.bmp";
  ASSERT_TRUE(WriteGradientBmp(first, 200, 100));
  ASSERT_TRUE(WriteGradientBmp(second, 40, 30));
  TTestHost host;
  std::wstring name = first;
  HWND viewer = loadW_(host.Handle(), name.data(), 0);
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  EXPECT_EQ(PanelText(viewer, 1), L"200 x 100 x 24 Бит");
  EXPECT_NE(Caption(host.Handle()).find(L"[" + first + L"]"), std::wstring::npos) << Narrow(Caption(host.Handle()));

  // The folder list holds both names: a step reaches the other picture.
  const std::wstring position = PanelText(viewer, 0);
  ASSERT_TRUE(position == L"1/2" || position == L"2/2") << Narrow(position);
  SetForegroundWindow(host.Handle());
  SetFocus(FindDescendant(viewer, L"imageview"));
  PressKey(position == L"1/2" ? VK_NEXT : VK_PRIOR);
  EXPECT_EQ(PanelText(viewer, 1), L"40 x 30 x 24 Бит");
  EXPECT_NE(Caption(host.Handle()).find(L"[" + second + L"]"), std::wstring::npos) << Narrow(Caption(host.Handle()));
  close_(viewer);
}

TEST_F(PluginInterface, ListLoadNextShowsTheNextFileInTheSameWindow) {
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"wide.bmp");
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  ASSERT_EQ(PanelText(viewer, 1), L"200 x 100 x 24 Бит");

  EXPECT_EQ(Next(host.Handle(), viewer, In(L"small.bmp")), kOk);
  PumpMessages();
  EXPECT_TRUE(IsWindow(viewer));
  EXPECT_EQ(ChildWindows(host.Handle()), std::vector<HWND>{viewer});
  EXPECT_EQ(PanelText(viewer, 1), L"40 x 30 x 24 Бит");
  EXPECT_NE(Caption(host.Handle()).find(L"small.bmp]"), std::wstring::npos);

  std::wstring jpeg = In(L"photo.jpg");
  EXPECT_EQ(loadNextW_(host.Handle(), viewer, jpeg.data(), 0), kOk);
  PumpMessages();
  EXPECT_EQ(PanelText(viewer, 1), L"640 x 480 x 24 Бит");
  EXPECT_EQ(ChildWindows(host.Handle()), std::vector<HWND>{viewer});
  close_(viewer);
  EXPECT_FALSE(IsWindow(viewer));
}

TEST_F(PluginInterface, ListLoadNextRefusesWhatItCannotShowAndKeepsThePicture) {
  TTestHost host;
  TTestHost other;
  HWND viewer = Load(host.Handle(), L"small.bmp");
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  TDialogResponder responder(IDOK);
  const std::wstring jpeg = In(L"photo.jpg");
  // Windows that are not viewers of ours.
  for (HWND window : {static_cast<HWND>(nullptr), host.Handle(), other.Handle(), GetDesktopWindow()}) {
    EXPECT_EQ(Next(host.Handle(), window, jpeg), kError);
  }
  // No name, an empty one, names the viewer does not take or cannot find:
  // an answer, and no message for the user.
  EXPECT_EQ(loadNext_(host.Handle(), viewer, nullptr, 0), kError);
  EXPECT_EQ(loadNextW_(host.Handle(), viewer, nullptr, 0), kError);
  EXPECT_EQ(Next(host.Handle(), viewer, L""), kError);
  EXPECT_EQ(Next(host.Handle(), viewer, In(L"notes.txt")), kError);
  EXPECT_EQ(Next(host.Handle(), viewer, In(L"gone.bmp")), kError);
  EXPECT_EQ(Next(host.Handle(), viewer, folder_), kError);
  PumpMessages();
  EXPECT_TRUE(responder.Dialogs().empty());
  // A file that the viewer takes but cannot read: it says so (as for any
  // load) and the host hears that the file is not shown.
  EXPECT_EQ(Next(host.Handle(), viewer, In(L"corrupt.jpg")), kError);
  PumpMessages();
  ASSERT_EQ(responder.Dialogs().size(), 1u);
  // Through all of it the viewer kept its window and its picture.
  EXPECT_TRUE(IsWindow(viewer));
  EXPECT_EQ(PanelText(viewer, 1), L"40 x 30 x 24 Бит");
  close_(viewer);
}

// The previews of one file, checked on the thread that asked.
struct PreviewCase {
  std::wstring name;
  int width, height;
  int expectedWidth, expectedHeight;  // 0 x 0: no bitmap
};

// The size of a bitmap the plugin returned, which is then deleted as the
// host does; {-1, -1} for a handle that is no bitmap.
SIZE TakeBitmap(HBITMAP bitmap) {
  BITMAP shape{};
  if (!GetObjectW(bitmap, sizeof(shape), &shape)) return SIZE{-1, -1};
  SIZE size{shape.bmWidth, shape.bmHeight};
  if (!DeleteObject(bitmap)) return SIZE{-1, -1};
  return size;
}

TEST_F(PluginInterface, PreviewBitmapsKeepTheAspectWithinTheBoxOnFourThreads) {
  // Viewers may be open while the host's threads ask.
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"wide.bmp");
  ASSERT_NE(viewer, nullptr);
  const std::vector<PreviewCase> cases = {
      {L"photo.jpg", 100, 100, 100, 75},   {L"photo.jpg", 96, 200, 96, 72},
      {L"alpha.png", 64, 64, 64, 48},      {L"wide.bmp", 50, 50, 50, 25},
      {L"small.bmp", 400, 400, 40, 30},    // never larger than the picture
      {L"corrupt.jpg", 100, 100, 0, 0},    {L"notes.txt", 100, 100, 0, 0},
      {L"gone.jpg", 100, 100, 0, 0},       {L"photo.jpg", 0, 0, 0, 0},
      {L"photo.jpg", -5, 100, 0, 0},       {L"photo.jpg", 100000, 100000, 640, 480},
  };
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> finished{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (const PreviewCase& c : cases) {
          std::wstring path = In(c.name);
          std::string ansi = Narrow(path);
          // The ANSI and the W entry by turns, each with the file's first bytes.
          char content[16] = "\xFF\xD8";
          HBITMAP bitmap = (t + round) % 2 ? previewW_(path.data(), c.width, c.height, content, 2)
                                           : preview_(ansi.data(), c.width, c.height, content, 2);
          SIZE size = bitmap ? TakeBitmap(bitmap) : SIZE{0, 0};
          if (size.cx != c.expectedWidth || size.cy != c.expectedHeight) {
            failures[t].push_back(Narrow(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                  " gave " + std::to_string(size.cx) + "x" + std::to_string(size.cy));
          }
        }
      }
      ++finished;
    });
  }
  // The viewer's thread keeps handling its messages meanwhile.
  while (finished < kThreads) PumpMessages(20);
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t][0];
  EXPECT_TRUE(IsWindow(viewer));
  close_(viewer);
}

TEST_F(PluginInterface, PreviewPixelsShowThePictureOverTheWindowColour) {
  std::wstring path = In(L"alpha.png");
  HBITMAP bitmap = previewW_(path.data(), 64, 48, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 64;
  info.bmiHeader.biHeight = -48;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<uint32_t> pixels(64 * 48);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, bitmap, 0, 48, pixels.data(), &info, DIB_RGB_COLORS), 48);
  ReleaseDC(nullptr, screen);
  DeleteObject(bitmap);
  // Transparent left half: the colour of the host's window background;
  // opaque right half: the picture (red 200 at every pixel).
  EXPECT_EQ(pixels[10 * 64 + 5] & 0xFFFFFF, ToRgb(GetSysColor(COLOR_WINDOW)));
  EXPECT_EQ((pixels[10 * 64 + 50] >> 16) & 255, 200u);
}

TEST_F(PluginInterface, HugeFilePreviewEndsWithoutStallingTheHostThread) {
  // A BMP header promising 18000 x 18000 pixels, the file as long as that
  // (about 1 GB, sparse): too large to decode for a preview, it gets none,
  // without the host's thread waiting for a gigabyte to be read.
  std::wstring path = In(L"huge.bmp");
  const int side = 18000;
  const DWORD row = (side * 3 + 3) & ~3u;
  const ULONGLONG pixels = static_cast<ULONGLONG>(row) * side;
  BITMAPFILEHEADER file{};
  BITMAPINFOHEADER bmp{};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof(file) + sizeof(bmp);
  file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels);
  bmp.biSize = sizeof(bmp);
  bmp.biWidth = side;
  bmp.biHeight = side;
  bmp.biPlanes = 1;
  bmp.biBitCount = 24;
  HANDLE out = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(out, &file, sizeof(file), &written, nullptr);
  WriteFile(out, &bmp, sizeof(bmp), &written, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(file.bfOffBits + pixels);
  SetFilePointerEx(out, end, nullptr, FILE_BEGIN);
  ASSERT_TRUE(SetEndOfFile(out));
  CloseHandle(out);

  const DWORD start = GetTickCount();
  HBITMAP bitmap = previewW_(path.data(), 200, 200, nullptr, 0);
  const DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(bitmap, nullptr);
  if (bitmap) DeleteObject(bitmap);
  // A bound for a hang, with room for a loaded machine, not a speed goal.
  EXPECT_LT(elapsed, 20000u);
  DeleteFileW(path.c_str());
}

TEST_F(PluginInterface, CopyPutsTheWholePictureOnTheClipboard) {
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"wide.bmp");
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  ASSERT_TRUE(OpenClipboard(host.Handle()));
  EmptyClipboard();
  CloseClipboard();
  ASSERT_EQ(send_(viewer, lc_copy, 0), kOk);
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_DIB));
  ASSERT_TRUE(OpenClipboard(host.Handle()));
  HANDLE data = GetClipboardData(CF_DIB);
  ASSERT_NE(data, nullptr);
  const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->biWidth, 200);
  EXPECT_EQ(std::abs(header->biHeight), 100);
  GlobalUnlock(data);
  CloseClipboard();
  close_(viewer);
}

TEST_F(PluginInterface, DarkModeDarkensTheViewAndTheStatusBar) {
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"small.bmp", lcp_darkmode);
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  HWND view = FindDescendant(viewer, L"imageview");
  HWND statusBar = FindDescendant(viewer, L"statusbar");
  ASSERT_TRUE(view && statusBar);
  // The small picture sits in the middle: the corner is background.
  EXPECT_TRUE(IsDark(PixelAt(view, 2, 2))) << std::hex << PixelAt(view, 2, 2);
  EXPECT_TRUE(IsDark(PixelAt(statusBar, 400, 1))) << std::hex << PixelAt(statusBar, 400, 1);

  ASSERT_EQ(send_(viewer, lc_newparams, 0), kOk);
  PumpMessages();
  EXPECT_EQ(PixelAt(view, 2, 2), ToRgb(GetSysColor(COLOR_BTNFACE)));
  EXPECT_EQ(PixelAt(statusBar, 400, 1), ToRgb(GetSysColor(COLOR_BTNFACE)));

  ASSERT_EQ(send_(viewer, lc_newparams, lcp_darkmode | lcp_fittowindow | lcp_fitlargeronly | lcp_center), kOk);
  PumpMessages();
  EXPECT_TRUE(IsDark(PixelAt(view, 2, 2)));
  close_(viewer);
}

TEST_F(PluginInterface, ShowFlagsPlaceThePicture) {
  struct Case {
    int flags;
    const wchar_t* zoom;  // panel 3; nullptr: anything above 100 %
    bool atCorner;        // the picture starts at the view's top-left corner
  };
  const Case cases[] = {
      {0, L"100%", false},                                                  // no placement flags: the viewer's rule
      {lcp_fittowindow | lcp_fitlargeronly | lcp_center, L"100%", false},   // small pictures stay small
      {lcp_fittowindow | lcp_center, nullptr, false},                       // fitted up as well
      {lcp_fittowindow | lcp_fitlargeronly, L"100%", true},                 // not centred
      {lcp_center, L"100%", false},                                         // no fitting
  };
  for (const Case& c : cases) {
    TTestHost host;
    HWND viewer = Load(host.Handle(), L"small.bmp", c.flags);
    ASSERT_NE(viewer, nullptr);
    PumpMessages();
    std::wstring zoom = PanelText(viewer, 3);
    if (c.zoom) {
      EXPECT_EQ(zoom, c.zoom) << "flags " << c.flags;
    } else {
      EXPECT_GT(std::stoi(zoom), 100) << "flags " << c.flags;
    }
    HWND view = FindDescendant(viewer, L"imageview");
    // The gradient picture's top-left pixel: red 3, green 29, blue 0.
    const uint32_t corner = PixelAt(view, 0, 0);
    EXPECT_EQ(corner == 0x031D00u, c.atCorner) << "flags " << c.flags << std::hex << " corner " << corner;
    close_(viewer);
  }

  // The same parameters again keep the zoom the user chose; a new
  // placement rule re-places the picture shown.
  const int shrinkOnly = lcp_fittowindow | lcp_fitlargeronly | lcp_center;
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"small.bmp", shrinkOnly);
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  SendMessageW(FindDescendant(viewer, L"imageview"), WM_KEYDOWN, VK_ADD, 0);
  PumpMessages();
  ASSERT_EQ(PanelText(viewer, 3), L"107%");
  ASSERT_EQ(send_(viewer, lc_newparams, shrinkOnly | lcp_darkmode), kOk);
  PumpMessages();
  EXPECT_EQ(PanelText(viewer, 3), L"107%");
  ASSERT_EQ(send_(viewer, lc_newparams, lcp_fittowindow | lcp_center), kOk);
  PumpMessages();
  EXPECT_GT(std::stoi(PanelText(viewer, 3)), 107);
  close_(viewer);
}

TEST_F(PluginInterface, CommandsAnswerOnlyForViewersAndWhereTheyMeanSomething) {
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"wide.bmp");
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  EXPECT_EQ(send_(viewer, lc_selectall, 0), kOk);
  EXPECT_EQ(send_(viewer, 4 /* lc_setpercent */, 50), kError);
  EXPECT_EQ(send_(viewer, 99, 0), kError);
  for (HWND window : {static_cast<HWND>(nullptr), host.Handle(), GetDesktopWindow()}) {
    EXPECT_EQ(send_(window, lc_copy, 0), kError);
    EXPECT_EQ(send_(window, lc_newparams, lcp_darkmode), kError);
  }
  // On the thumbnail page there is no picture to select.
  SetForegroundWindow(host.Handle());
  SetFocus(FindDescendant(viewer, L"imageview"));
  PressKey(VK_RETURN);
  ASSERT_TRUE(IsWindowVisible(FindDescendant(viewer, L"imagemview")));
  EXPECT_EQ(send_(viewer, lc_selectall, 0), kError);
  close_(viewer);
  EXPECT_EQ(send_(viewer, lc_selectall, 0), kError);
}

TEST_F(PluginInterface, PrintAnswersWithoutAskingAndOnlyForViewers) {
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"wide.bmp");
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  TDialogResponder responder(IDCANCEL);
  std::wstring file = In(L"wide.bmp");
  std::wstring printer = L"No printer of this name";
  RECT margins{50, 50, 50, 50};
  std::string ansi = Narrow(file);
  // The host asked the user already: a printer that is not there is an
  // error, not a dialog.
  EXPECT_EQ(printW_(viewer, file.data(), printer.data(), 0, &margins), kError);
  std::string ansiPrinter = Narrow(printer);
  EXPECT_EQ(print_(viewer, ansi.data(), ansiPrinter.data(), 0, nullptr), kError);
  for (HWND window : {static_cast<HWND>(nullptr), host.Handle()}) {
    EXPECT_EQ(print_(window, ansi.data(), nullptr, 0, &margins), kError);
  }
  PumpMessages();
  EXPECT_TRUE(responder.Dialogs().empty());
  EXPECT_TRUE(IsWindow(viewer));
  close_(viewer);
}

TEST_F(PluginInterface, ForceShowTriesAFileByItsContent) {
  TTestHost host;
  ASSERT_TRUE(WriteGradientBmp(In(L"picture.dat"), 40, 30));
  WriteBytes(In(L"notes.dat"), "plain text, no picture");
  EXPECT_EQ(Load(host.Handle(), L"picture.dat"), nullptr);
  EXPECT_EQ(Load(host.Handle(), L"notes.dat", lcp_forceshow), nullptr);
  EXPECT_TRUE(ChildWindows(host.Handle()).empty());
  HWND viewer = Load(host.Handle(), L"picture.dat", lcp_forceshow);
  ASSERT_NE(viewer, nullptr);
  PumpMessages();
  EXPECT_EQ(PanelText(viewer, 1), L"40 x 30 x 24 Бит");
  close_(viewer);
}

TEST_F(PluginInterface, DefaultParamsOfAnyShapeAreTaken) {
  defaults_(nullptr);
  ListDefaultParamStruct params{};
  params.size = 4;  // too short for anything but its size
  defaults_(&params);
  params.size = sizeof(params);
  params.PluginInterfaceVersionHi = 2;
  params.PluginInterfaceVersionLow = 10;
  std::memset(params.DefaultIniName, 'x', sizeof(params.DefaultIniName));  // no terminating zero
  defaults_(&params);
  // The plugin still works as before.
  TTestHost host;
  HWND viewer = Load(host.Handle(), L"small.bmp");
  ASSERT_NE(viewer, nullptr);
  close_(viewer);
}

TEST_F(PluginInterface, VersionResourceNamesTheProductAndTheProjectVersion) {
  const std::wstring path = WindowsPath(LUMORA_PLUGIN_PATH);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
  auto text = [&](const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return std::wstring();
    return std::wstring(value);
  };
  EXPECT_EQ(text(L"ProductName"), L"Lumora");
  EXPECT_FALSE(text(L"FileDescription").empty());
  const std::string version = LUMORA_PROJECT_VERSION;
  EXPECT_EQ(text(L"ProductVersion"), std::wstring(version.begin(), version.end()));
  EXPECT_EQ(text(L"FileVersion"), std::wstring(version.begin(), version.end()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>((LUMORA_PROJECT_VERSION_MAJOR << 16) | LUMORA_PROJECT_VERSION_MINOR));
}

}  // namespace
}  // namespace lumora::test
