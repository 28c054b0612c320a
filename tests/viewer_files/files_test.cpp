// The viewer's file commands driven inside a stand-in Lister window, with
// their dialogs answered by the dialog responder: clipboard, save as with
// the format options, failed saves, print, adjustments, delete, open with.
#include <windows.h>
#include <commctrl.h>
// TImageIO::LoadImage keeps its name.
#undef LoadImage

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controls/adjust_dialog.h"
#include "controls/clipboard.h"
#include "controls/format_options.h"
#include "controls/print_dialog.h"
#include "controls/print_render.h"
#include "controls/save_dialog.h"
#include "dialog_responder/dialog_responder.h"
#include "imageio/formats.h"
#include "imageio/imageio.h"
#include "shell/messages.h"
#include "shell/open_with_dialog.h"
#include "test_host.h"
#include "viewer/main_form.h"

namespace lumora::test {
namespace {

// Message boxes the code under test showed, answered with OK (or Yes).
std::vector<std::wstring> g_messages;
// Stores the text and answers the box as a user accepting it: IDYES for a yes/no box, IDOK for any
// other. Masking with MB_TYPEMASK keeps icon and default-button flags from changing which answer
// is chosen. The tests then look for their expected text in g_messages.
int RecordMessage(const TMessageBoxRequest& request) {
  g_messages.emplace_back(request.Text);
  return (request.Style & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
}

// True when any recorded text holds `part` anywhere in it; an empty list gives false.
bool Contains(const std::vector<std::wstring>& texts, const std::wstring& part) {
  return std::any_of(texts.begin(), texts.end(), [&](const std::wstring& t) { return t.find(part) != std::wstring::npos; });
}

// Pixel (x, y) of the test images: red x * 5, green y * 7, blue 77.
uint8_t RedAt(int x) { return static_cast<uint8_t>(x * 5); }
// The cast wraps modulo 256. Row 29 of the 30-row files gives 203, but row 40 of a taller image
// gives 280 - 256 = 24, so the pattern repeats in large images.
uint8_t GreenAt(int y) { return static_cast<uint8_t>(y * 7); }

// Each 3-byte pixel is stored as blue, green, red, which is the order the checks below read back:
// byte 1 is green and byte 2 is red.
void FillPattern(TLmBitmap& bitmap, int w, int h) {
  ASSERT_TRUE(bitmap.Allocate(w, h, pf24RGB));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[x * 3] = 77;
      row[x * 3 + 1] = GreenAt(y);
      row[x * 3 + 2] = RedAt(x);
    }
  }
}

// Saves through TImageIO, so the viewer opens files made by the same library it uses. Aborting
// left set means the save failed.
void WriteBmp(const std::wstring& path, int w, int h) {
  TLmBitmap bitmap;
  FillPattern(bitmap, w, h);
  TImageIO io(bitmap);
  io.SaveImage(std::filesystem::path(path));
  ASSERT_FALSE(io.Aborting);
}

// Reads the whole file as bytes. A file that is missing or cannot be opened gives an empty string.
std::string ReadBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file, so the file afterwards holds exactly `bytes`.
void WriteBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out << bytes;
}

// Any path whose attributes can be read counts, folders included; the vanished-folder check relies
// on this.
bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The error_code overload keeps a missing folder from throwing during cleanup.
void RemoveTree(const std::wstring& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(folder), ignored);
}

// The system file dialog's name box (Explorer style).
constexpr int kFileNameCombo = 0x47C;  // cmb13
// The dialog may have either the combo or the plain edit box, so both ids are tried.
constexpr int kFileNameEdit = 0x480;   // edt1

// Treats a dialog as the file dialog when it has either name control.
bool IsFileDialog(HWND dialog) { return GetDlgItem(dialog, kFileNameCombo) || GetDlgItem(dialog, kFileNameEdit); }

// Writes the name into every name control the dialog has; pressing OK is left to the caller.
void FillFileDialog(HWND dialog, const std::wstring& name) {
  for (int id : {kFileNameCombo, kFileNameEdit})
    if (GetDlgItem(dialog, id)) SetDlgItemTextW(dialog, id, name.c_str());
}

// Matches by prefix (find == 0), so any text following the title is allowed. It also serves as the
// predicate for count_if.
bool IsOptionsPage(const TSeenDialog& dialog) { return dialog.caption.find(L"Параметры сохранения") == 0; }

// The options page control of the option whose label starts with `label`.
HWND OptionControl(HWND dialog, TFileTypeId fileType, const std::wstring& label) {
  // The option at index i of the format's page has control id 1000 + i, so this follows the page's
  // order. Labels match by prefix and the first match wins. The result is null when the format has
  // no page or no option matches.
  const std::optional<TFormatPage> page = FormatOptionsPage(fileType);
  if (!page) return nullptr;
  for (size_t i = 0; i < page->Options.size(); ++i)
    if (page->Options[i].Label.rfind(label, 0) == 0) return GetDlgItem(dialog, 1000 + static_cast<int>(i));
  return nullptr;
}

void ChooseText(HWND combo, const std::wstring& text) {
  // wParam -1 searches the whole list from the start. When the text is not found the index is
  // CB_ERR, and selecting it clears the selection.
  const LRESULT index = SendMessageW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  SendMessageW(combo, CB_SETCURSEL, index, 0);
}

class FileCommands : public ::testing::Test {
 protected:
  // The interceptor goes in before any window can show a box. Deleting the settings means no
  // stored state leaks in from earlier runs. The folder name has a blank and Cyrillic letters.
  // Files a..e are 40..44 pixels wide and 30 high, so b is 41 x 30.
  void SetUp() override {
    previous_ = SetMessageBoxInterceptor(&RecordMessage);
    g_messages.clear();
    DeleteSettings();
    folder_ = MakeTempFolder() + L"\\фото 1\\";
    CreateDirectoryW(folder_.c_str(), nullptr);
    for (wchar_t c = L'a'; c <= L'e'; ++c) WriteBmp(Path(c), 40 + (c - L'a'), 30);
  }
  // The form is destroyed before the host whose window it lives in. The interceptor is restored
  // before the settings are removed. substr drops the trailing backslash before the folder is
  // removed.
  void TearDown() override {
    form_.reset();
    host_.reset();
    SetMessageBoxInterceptor(previous_);
    DeleteSettings();
    RemoveTree(folder_.substr(0, folder_.size() - 1));
  }
  std::wstring Path(wchar_t letter) const { return folder_ + letter + L".bmp"; }

  // The host must exist first because the form is built on its window handle. Pumping messages
  // after Show lets the first load finish before the test acts.
  TfmMain& MakeForm(wchar_t letter = L'b') {
    host_ = std::make_unique<TTestHost>();
    form_ = std::make_unique<TfmMain>(host_->Handle(), Path(letter));
    form_->Show();
    PumpMessages();
    return *form_;
  }

  // The interceptor that was in place before SetUp, put back in TearDown.
  MessageBoxInterceptor previous_ = nullptr;
  std::wstring folder_;
  std::unique_ptr<TTestHost> host_;
  std::unique_ptr<TfmMain> form_;
};

// ---- Clipboard ---------------------------------------------------------------------

struct TClipboardImage {
  // Copied from the start of the CF_DIB block.
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> rows;  // as stored, bottom-up
  std::vector<uint8_t> raw;   // the raw format, when present
  bool hasRaw = false;
  bool hasBitmap = false;     // the system offers CF_BITMAP made from it
};

// Copies the DIB from biSize to the end of the block. This assumes the pixels follow the header
// directly, as for 24-bit BI_RGB. When the clipboard cannot be opened, the result is all empty and
// the size checks fail.
TClipboardImage ReadClipboard() {
  TClipboardImage image;
  if (!OpenClipboard(nullptr)) return image;
  if (HGLOBAL dib = GetClipboardData(CF_DIB)) {
    const auto* data = static_cast<const uint8_t*>(GlobalLock(dib));
    const SIZE_T size = GlobalSize(dib);
    std::memcpy(&image.header, data, sizeof image.header);
    image.rows.assign(data + image.header.biSize, data + size);
    GlobalUnlock(dib);
  }
  if (HGLOBAL raw = GetClipboardData(RegisterClipboardFormatW(kRawClipboardFormatName))) {
    const auto* data = static_cast<const uint8_t*>(GlobalLock(raw));
    image.raw.assign(data, data + GlobalSize(raw));
    image.hasRaw = true;
    GlobalUnlock(raw);
  }
  image.hasBitmap = IsClipboardFormatAvailable(CF_BITMAP);
  CloseClipboard();
  return image;
}

// Blue, green, red of pixel (x, y) of a 24-bit bottom-up DIB.
std::array<uint8_t, 3> DibPixel(const TClipboardImage& image, int x, int y) {
  // DIB rows are padded to 4 bytes: 41 pixels make 123 bytes, stored as 124.
  const int stride = (image.header.biWidth * 3 + 3) & ~3;
  // Bottom-up storage: image row y is stored row biHeight - 1 - y.
  const uint8_t* p = image.rows.data() + static_cast<size_t>(stride) * (image.header.biHeight - 1 - y) + x * 3;
  return {p[0], p[1], p[2]};
}

TEST_F(FileCommands, CtrlCPutsTheWholeImageAsDibAndRawFormat) {
  // b is 41 x 30, so (40, 29) is the bottom-right pixel.
  TfmMain& form = MakeForm(L'b');  // 41 x 30
  form.FormKeyDown(form, 'C', ssCtrl);
  const TClipboardImage image = ReadClipboard();
  ASSERT_EQ(image.header.biWidth, 41);
  ASSERT_EQ(image.header.biHeight, 30);
  EXPECT_EQ(image.header.biBitCount, 24);
  EXPECT_EQ(image.header.biCompression, static_cast<DWORD>(BI_RGB));
  // The four pixels are three corners plus one point on the last row, so both the row order and
  // the column order are checked.
  for (auto [x, y] : {std::pair{0, 0}, {40, 0}, {7, 29}, {40, 29}})
    EXPECT_EQ(DibPixel(image, x, y), (std::array<uint8_t, 3>{77, GreenAt(y), RedAt(x)})) << x << "," << y;
  EXPECT_TRUE(image.hasBitmap);
  ASSERT_TRUE(image.hasRaw);
  TRawClipboardHeader raw;
  std::memcpy(&raw, image.raw.data(), sizeof raw);
  // The raw container starts with a header read straight from the clipboard bytes; its rows
  // follow, each RowLength bytes long.
  EXPECT_EQ(std::string(raw.Magic, 4), "LMRF");
  EXPECT_EQ(raw.Width, 41);
  EXPECT_EQ(raw.Height, 30);
  EXPECT_EQ(raw.PixelFormat, static_cast<uint32_t>(pf24RGB));
  // Row 2, pixel 3, straight from the container (top-down rows).
  const uint8_t* pixel = image.raw.data() + sizeof raw + 2 * raw.RowLength + 3 * 3;
  EXPECT_EQ(pixel[1], GreenAt(2));
  EXPECT_EQ(pixel[2], RedAt(3));
}

TEST_F(FileCommands, CtrlCWithASelectionPutsOnlyTheRectangle) {
  TfmMain& form = MakeForm(L'b');
  // The right and bottom edges are exclusive: {5, 6, 15, 26} is 10 x 20. Its last pixel, (9, 19),
  // is image pixel (14, 25).
  form.ImageView->Select(RECT{5, 6, 15, 26});
  form.FormKeyDown(form, 'C', ssCtrl);
  const TClipboardImage image = ReadClipboard();
  ASSERT_EQ(image.header.biWidth, 10);
  ASSERT_EQ(image.header.biHeight, 20);
  EXPECT_EQ(DibPixel(image, 0, 0), (std::array<uint8_t, 3>{77, GreenAt(6), RedAt(5)}));
  EXPECT_EQ(DibPixel(image, 9, 19), (std::array<uint8_t, 3>{77, GreenAt(25), RedAt(14)}));
  // A selection is copied only as a DIB; the raw format is offered only for the whole image.
  EXPECT_FALSE(image.hasRaw);
}

TEST(ClipboardDib, AlphaGoesPremultipliedInThirtyTwoBits) {
  TLmBitmap bitmap;
  FillPattern(bitmap, 4, 2);
  // One half-transparent pixel is enough to make the DIB 32-bit.
  bitmap.SetAlpha(3, 0, 128);
  HGLOBAL dib = MakeClipboardDib(bitmap, RECT{0, 0, 4, 2});
  ASSERT_NE(dib, nullptr);
  const auto* data = static_cast<const uint8_t*>(GlobalLock(dib));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(data);
  EXPECT_EQ(header->biBitCount, 32);
  // Each row holds 4 pixels of 4 bytes. Bottom-up storage puts image row 0 second, one row past
  // the header.
  const uint8_t* topRow = data + header->biSize + 4 * 4;  // bottom-up: row 0 is stored second
  // Premultiplied with rounding: (77 * 128 + 127) / 255 = 39.
  EXPECT_EQ(topRow[3 * 4 + 0], (77 * 128 + 127) / 255);
  EXPECT_EQ(topRow[3 * 4 + 2], (RedAt(3) * 128 + 127) / 255);
  EXPECT_EQ(topRow[3 * 4 + 3], 128);
  // Pixels without alpha stay at 255.
  EXPECT_EQ(topRow[0 * 4 + 3], 255);
  GlobalUnlock(dib);
  GlobalFree(dib);
  // An area outside the image gives nothing.
  EXPECT_EQ(MakeClipboardDib(bitmap, RECT{4, 0, 9, 2}), nullptr);
}

// A second thread's window holds the clipboard open, so CopyImageToClipboard cannot open it while
// it retries. The events are manual-reset, and each wait gives up after 10 seconds so the test
// cannot hang.
TEST_F(FileCommands, ABusyClipboardIsTriedAgainThenReportedAndKeepsItsContents) {
  TfmMain& form = MakeForm(L'b');
  // Text another program put there, and that program keeps the clipboard open.
  ASSERT_TRUE(OpenClipboard(host_->Handle()));
  EmptyClipboard();
  const wchar_t kText[] = L"kept";
  HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof kText);
  std::memcpy(GlobalLock(text), kText, sizeof kText);
  GlobalUnlock(text);
  SetClipboardData(CF_UNICODETEXT, text);
  // The release event lets the holder thread close the clipboard only after the copy attempt has
  // failed.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CloseClipboard();
  std::thread holder([&] {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    OpenClipboard(window);
    SetEvent(opened);
    WaitForSingleObject(release, 10000);
    CloseClipboard();
    DestroyWindow(window);
  });
  // The copy must not start before the holder has the clipboard, or it could succeed.
  WaitForSingleObject(opened, 10000);
  EXPECT_FALSE(form.CopyImageToClipboard(false));
  SetEvent(release);
  holder.join();
  CloseHandle(release);
  CloseHandle(opened);
  EXPECT_TRUE(Contains(g_messages, L"Буфер обмена занят")) << g_messages.size();
  ASSERT_TRUE(OpenClipboard(nullptr));
  HGLOBAL kept = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(kept))), L"kept");
  GlobalUnlock(kept);
  CloseClipboard();
}

// ---- Save as -----------------------------------------------------------------------

// Writes the reference picture as a binary PPM, for the Linux side.
void WriteReferencePpm(const std::wstring& path, int w, int h) {
  // PPM pixels are red, green, blue, unlike the blue-first rows of the bitmap.
  std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) data += {static_cast<char>(RedAt(x)), static_cast<char>(GreenAt(y)), char(77)};
  WriteBytes(path, data);
}

// One save through Ctrl+S: the file dialog opens on the entry `filterIndex`
// (as it does on the one chosen last) and gets `name`; `options` fills the
// options page; `answer` the overwrite question. Returns the dialogs seen.
std::vector<TSeenDialog> SaveWithDialogs(TfmMain& form, const std::wstring& name, int filterIndex,
                                         const std::function<void(TSeenDialog&)>& options = nullptr,
                                         int answer = IDYES) {
  // FilterIndex is 1-based, so filters[i] is entry i + 1.
  form.SaveDialog->FilterIndex = filterIndex;
  TDialogResponder responder(IDOK);
  // The file dialog gets the name; the options page is left to the callback, keeping the
  // responder's IDOK unless the callback changes it. Any other dialog is taken as the overwrite
  // question and gets `answer`.
  responder.OnDialog = [&](TSeenDialog& dialog) {
    if (IsFileDialog(dialog.window)) {
      FillFileDialog(dialog.window, name);
      dialog.button = IDOK;
    } else if (IsOptionsPage(dialog)) {
      if (options) options(dialog);
    } else {
      dialog.button = answer;  // the system's question about replacing a file
    }
  };
  form.FormKeyDown(form, 'S', ssCtrl);
  PumpMessages();
  return responder.Dialogs();
}

// Each format is written into LUMORA_SAVED_DIR, together with a reference PPM and a manifest of
// file name, description and expected options. The Linux side uses these to check the files.
TEST_F(FileCommands, CtrlSWritesEveryFormatOfTheListWithItsOptions) {
  TfmMain& form = MakeForm(L'b');
  const std::wstring saved = WindowsPath(LUMORA_SAVED_DIR) + L"\\";
  RemoveTree(saved.substr(0, saved.size() - 1));
  std::filesystem::create_directories(std::filesystem::path(saved));
  WriteReferencePpm(saved + L"reference.ppm", 41, 30);
  std::wstring manifest;
  const std::vector<TSaveFilter> filters = SaveFilters();
  ASSERT_FALSE(filters.empty());
  EXPECT_EQ(filters.front().Description, L"JPEG Bitmap (JPG)");
  // The list follows the format table: every writer is offered, nothing else.
  for (const TFormatDescriptor& format : BuiltInFormats()) {
    const bool listed = std::any_of(filters.begin(), filters.end(),
                                    [&](const TSaveFilter& f) { return f.FileType == format.FileType; });
    // A format must be listed exactly when it has a writer and its first save extension is not
    // empty.
    EXPECT_EQ(listed, format.Write != nullptr && *format.SaveExtensions) << format.DisplayName;
  }
  for (size_t i = 0; i < filters.size(); ++i) {
    const TSaveFilter& filter = filters[i];
    wchar_t name[64];
    // Entry i is saved as out{i:02}.{extension}, for example out03.png for a PNG entry at index 3.
    std::swprintf(name, 64, L"out%02zu.%ls", i, filter.Extension.c_str());
    std::wstring expect;
    auto options = [&](TSeenDialog& dialog) {
      if (filter.FileType == ftJPEG) {
        SetWindowTextW(OptionControl(dialog.window, ftJPEG, L"Качество"), L"55");
        SendMessageW(OptionControl(dialog.window, ftJPEG, L"Прогрессивный"), BM_SETCHECK, BST_CHECKED, 0);
        expect = L"quality=55,progressive";
      } else if (filter.FileType == ftPNG) {
        SendMessageW(OptionControl(dialog.window, ftPNG, L"Чересстрочный"), BM_SETCHECK, BST_CHECKED, 0);
        expect = L"interlace";
      } else if (filter.FileType == ftTIFF) {
        ChooseText(OptionControl(dialog.window, ftTIFF, L"Сжатие"), L"LZW");
        expect = L"compression=lzw";
      }
    };
    const std::vector<TSeenDialog> dialogs = SaveWithDialogs(form, saved + name, static_cast<int>(i) + 1, options);
    const bool hasPage = FormatOptionsPage(filter.FileType).has_value();
    // The options page must appear exactly once for a format that has one, and never otherwise.
    EXPECT_EQ(std::count_if(dialogs.begin(), dialogs.end(), IsOptionsPage), hasPage ? 1 : 0) << Narrow(name);
    ASSERT_TRUE(Exists(saved + name)) << Narrow(filter.Description);
    if (FindBuiltInFormat(filter.FileType)->Read) {
      TImageIO check;
      check.LoadImage(std::filesystem::path(saved + name));
      EXPECT_FALSE(check.Aborting) << Narrow(name);
    } else {
      // Page descriptions we only write; the Linux side renders them.
      const std::string head = ReadBytes(saved + name).substr(0, 5);
      EXPECT_TRUE(head == (filter.FileType == ftPDF ? "%PDF-" : "%!PS-")) << Narrow(name) << ": " << head;
    }
    // A format without options gets an empty third column.
    manifest += std::wstring(name) + L"\t" + filter.Description + L"\t" + expect + L"\n";
  }
  EXPECT_TRUE(g_messages.empty()) << Narrow(g_messages.empty() ? L"" : g_messages.front());
  WriteBytes(saved + L"manifest.txt", Narrow(manifest));
  // The view's image and file are as they were.
  EXPECT_EQ(form.CurrentFile, Path(L'b'));
  EXPECT_EQ(form.ImageView->Bitmap().Width(), 41);
}

TEST_F(FileCommands, SaveOfTheSelectionWritesOnlyTheRectangleAndKeepsTheViewsParameters) {
  TfmMain& form = MakeForm(L'b');
  // {3, 4, 13, 9} is 10 x 5 pixels; the saved first pixel must be image pixel (3, 4).
  form.ImageView->Select(RECT{3, 4, 13, 9});
  const int quality = form.ImageView->IO().Params.JpegQuality;
  const std::wstring target = folder_ + L"part.png";
  SaveWithDialogs(form, target, 1);
  TImageIO check;
  check.LoadImage(std::filesystem::path(target));
  ASSERT_FALSE(check.Aborting);
  ASSERT_EQ(check.Bitmap().Width(), 10);
  ASSERT_EQ(check.Bitmap().Height(), 5);
  const uint8_t* p = check.Bitmap().ScanLine(0);
  EXPECT_EQ(p[1], GreenAt(4));
  EXPECT_EQ(p[2], RedAt(3));
  // The save dialog works with the view's own IO, and the save must leave its JPEG quality as it
  // was.
  EXPECT_EQ(form.SaveDialog->AttachedImageIO, &form.ImageView->IO());
  EXPECT_EQ(form.ImageView->IO().Params.JpegQuality, quality);
}

TEST_F(FileCommands, FailedSavesLeaveTheOldFileByteForByteAndSayWhy) {
  TfmMain& form = MakeForm(L'b');
  const std::string old = "the old file, not an image";

  // A read-only file cannot be replaced.
  const std::wstring locked = folder_ + L"locked.png";
  WriteBytes(locked, old);
  // The read-only flag is cleared right after the save so the file can still be read and later
  // removed.
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_READONLY);
  SaveWithDialogs(form, locked, 1);
  SetFileAttributesW(locked.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(locked), old);
  ASSERT_FALSE(g_messages.empty());
  EXPECT_TRUE(Contains(g_messages, L"Не удалось сохранить файл")) << Narrow(g_messages.back());

  // The writer gives up half-way: an OS/2 header has 16-bit sizes.
  g_messages.clear();
  TLmBitmap& shown = form.ImageView->Bitmap();
  // A width of 70000 does not fit the 16-bit sizes of the OS/2 header (at most 65535), so the
  // writer stops after it has started.
  FillPattern(shown, 70000, 2);
  const std::wstring wide = folder_ + L"wide.bmp";
  WriteBytes(wide, old);
  const std::vector<TSaveFilter> filters = SaveFilters();
  const auto os2 = std::find_if(filters.begin(), filters.end(),
                                [](const TSaveFilter& f) { return f.Variant == TSaveVariant::Os2Bmp; });
  ASSERT_NE(os2, filters.end());
  SaveWithDialogs(form, wide, static_cast<int>(os2 - filters.begin()) + 1);
  EXPECT_EQ(ReadBytes(wide), old);
  EXPECT_TRUE(Contains(g_messages, L"Прежний файл не изменён"));

  // The folder vanishes between the choice of the name and the writing.
  g_messages.clear();
  FillPattern(shown, 8, 8);
  const std::wstring gone = folder_ + L"gone\\";
  CreateDirectoryW(gone.c_str(), nullptr);
  // The options page shows after the name is chosen and before writing, so removing the folder
  // there puts the removal between the two.
  SaveWithDialogs(form, gone + L"x.png", 1, [&](TSeenDialog&) { RemoveDirectoryW(gone.c_str()); });
  EXPECT_FALSE(Exists(gone));
  EXPECT_TRUE(Contains(g_messages, L"Не удалось сохранить файл"));
  std::vector<std::wstring> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(folder_)))
    leftovers.push_back(entry.path().filename().wstring());
  // Seven entries: the five pictures a..e, locked.png and wide.bmp.
  EXPECT_EQ(leftovers.size(), 7u) << "no temporary file may stay behind";
}

TEST_F(FileCommands, NoSaveWhileALoadRuns) {
  TfmMain& form = MakeForm(L'b');
  // A load still running is simulated; the flag is restored before the checks so TearDown sees a
  // finished form.
  form.LoadFinished = false;
  TDialogResponder responder(IDCANCEL);
  form.FormKeyDown(form, 'S', ssCtrl);
  form.LoadFinished = true;
  EXPECT_TRUE(responder.Dialogs().empty());
  EXPECT_TRUE(Contains(g_messages, L"Дождитесь окончания загрузки"));
}

// ---- Adjustments and printing ----------------------------------------------------------

TEST_F(FileCommands, AdjustmentsChangeTheImageOnlyWhenConfirmed) {
  TfmMain& form = MakeForm(L'b');
  // The same form goes through Cancel and then OK, so the OK pass shows the change applied once to
  // an unchanged image.
  for (int button : {IDCANCEL, IDOK}) {
    TDialogResponder responder(button);
    responder.OnDialog = [](TSeenDialog& dialog) {
      SendMessageW(GetDlgItem(dialog.window, idBrightness), TBM_SETPOS, TRUE, 20);
    };
    form.N4Click(*form.N4);
    ASSERT_EQ(responder.Dialogs().size(), 1u);
    EXPECT_EQ(responder.Dialogs()[0].caption, L"Настройки изображения");
    const uint8_t* row = form.ImageView->Bitmap().ScanLine(2);
    // Slider position 20 is expected to add 51 to each channel: red at x = 3 goes from 15 to 66,
    // and blue from 77 to 128.
    EXPECT_EQ(row[3 * 3 + 2], button == IDOK ? RedAt(3) + 51 : RedAt(3)) << button;
    EXPECT_EQ(row[3 * 3 + 0], button == IDOK ? 77 + 51 : 77) << button;
  }
}

TEST_F(FileCommands, PrintPreviewOpensWithItsCaptionAndCancelPrintsNothing) {
  TfmMain& form = MakeForm(L'b');
  // Centre is turned off first so the dialog shows the stored setting, not a default.
  form.PrintSettings.Centre = false;
  TDialogResponder responder(IDCANCEL);
  bool centreShown = true;
  responder.OnDialog = [&](TSeenDialog& dialog) {
    centreShown = IsDlgButtonChecked(dialog.window, TPrintPreviewDialog::idCentre) == BST_CHECKED;
    // Landscape is clicked but the dialog is cancelled, so the settings must not change.
    SendMessageW(GetDlgItem(dialog.window, TPrintPreviewDialog::idLandscape), BM_CLICK, 0, 0);
  };
  form.N7Click(*form.N7);
  ASSERT_EQ(responder.Dialogs().size(), 1u);
  EXPECT_EQ(responder.Dialogs()[0].caption, L"Печать");
  EXPECT_FALSE(centreShown);
  EXPECT_FALSE(form.PrintSettings.Landscape) << "a cancelled dialog keeps the settings";
  // An unknown printer name must make the print fail.
  EXPECT_FALSE(form.PrintImage(L"no such printer", form.PrintSettings));
}

// A 32-bit white surface to draw pages on.
struct TSurface {
  // A negative height makes the DIB top-down, so bits[y * width + x] is pixel (x, y). It starts
  // white so that untouched pixels can be told apart.
  explicit TSurface(int w, int h) : width(w), height(h) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bitmap);
    std::fill(bits, bits + static_cast<size_t>(w) * h, 0x00FFFFFFu);
  }
  // The old object is selected back into the DC before the bitmap is deleted.
  ~TSurface() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  // Masking drops the top byte, leaving 0xRRGGBB for comparison.
  uint32_t At(int x, int y) const { return bits[static_cast<size_t>(y) * width + x] & 0xFFFFFF; }
  int width, height;
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
  uint32_t* bits = nullptr;
};

TEST(PrintRender, BandsMeetWithoutGapsAndNothingLeavesTheClip) {
  // Taller than one band (4 MB of rows): two bands at 1:1.
  TLmBitmap image;
  // 1500 x 1000 x 3 bytes is 4.5 MB, more than one 4 MB band, so the picture is drawn in two
  // bands. Every row of column 9 is checked for a seam.
  FillPattern(image, 1500, 1000);
  TSurface page(1500, 1000);
  ASSERT_TRUE(DrawBitmapStretched(page.dc, image, TPrintRect{0, 0, 1500, 1000}, TPrintRect{0, 0, 1500, 1000}));
  GdiFlush();
  for (int y = 0; y < 1000; ++y) {
    // Red at x = 9 is 45 (0x2D) in the top byte; green wraps with y as GreenAt does.
    const uint32_t expected = (uint32_t{RedAt(9)} << 16) | (uint32_t{GreenAt(y)} << 8) | 77;
    ASSERT_EQ(page.At(9, y), expected) << "row " << y;
  }
  // Twice the size, clipped to the left half: the right half stays white.
  TLmBitmap small;
  FillPattern(small, 20, 10);
  TSurface clipped(40, 20);
  // The picture is stretched to 40 x 20 but clipped to 20 x 20, so x = 30 stays white and x = 10
  // is painted.
  ASSERT_TRUE(DrawBitmapStretched(clipped.dc, small, TPrintRect{0, 0, 40, 20}, TPrintRect{0, 0, 20, 20}));
  GdiFlush();
  EXPECT_EQ(clipped.At(30, 10), 0xFFFFFFu);
  EXPECT_NE(clipped.At(10, 10), 0xFFFFFFu);
}

// ---- Delete, open with -------------------------------------------------------------------

TEST_F(FileCommands, DeleteAsksThenRecyclesAndStepsOrKeepsEverything) {
  TfmMain& form = MakeForm(L'b');
  const std::vector<std::wstring> before = form.FolderFiles;
  const int index = form.CurrentIndex;
  {
    // IDNO declines the delete: the file, the list and the index must stay as they were.
    TDialogResponder decline(IDNO);
    form.FormKeyDown(form, VK_DELETE, 0);
    EXPECT_EQ(decline.Dialogs().size(), 1u);
  }
  EXPECT_TRUE(Exists(Path(L'b')));
  EXPECT_EQ(form.FolderFiles, before);
  EXPECT_EQ(form.CurrentIndex, index);
  {
    TDialogResponder confirm(IDYES);
    form.FormKeyDown(form, VK_DELETE, 0);
    EXPECT_EQ(confirm.Dialogs().size(), 1u);
  }
  PumpMessages();
  EXPECT_FALSE(Exists(Path(L'b')));
  ASSERT_EQ(form.FolderFiles.size(), before.size() - 1);
  // The index stays put, or becomes the last index when the last file was deleted: with 5 files
  // and index 4 it becomes min(4, 3) = 3.
  const int expected = std::min(index, static_cast<int>(before.size()) - 2);
  EXPECT_EQ(form.CurrentIndex, expected);
  EXPECT_EQ(form.CurrentFile, form.FolderFiles[expected]);
  EXPECT_TRUE(host_->Alive());
}

TEST_F(FileCommands, DeleteOnTheThumbnailPageDropsTheGridItem) {
  TfmMain& form = MakeForm(L'b');
  form.mnuThumbsClick(*form.mnuThumbs);
  PumpMessages();
  ASSERT_EQ(form.ImageMView->ImageCount(), 5);
  form.CurrentIndex = 4;
  // Item 4 is the last of the five thumbnails; after deleting it, both the index and the selection
  // move to 3.
  form.ImageMView->SetSelectedItem(4);
  const std::wstring last = form.FolderFiles[4];
  {
    TDialogResponder confirm(IDYES);
    form.N9->Click();
  }
  EXPECT_FALSE(Exists(last));
  EXPECT_EQ(form.ImageMView->ImageCount(), 4);
  EXPECT_EQ(form.CurrentIndex, 3);
  EXPECT_EQ(form.ImageMView->SelectedItem(), 3);
}

TEST_F(FileCommands, AFileGoneBehindTheViewersBackIsDroppedOrReportedWithoutClosing) {
  TfmMain& form = MakeForm(L'b');
  ASSERT_TRUE(DeleteFileW(Path(L'b').c_str()));
  // Reload keeps the picture: it may be the only copy now.
  form.FormKeyDown(form, 'R', ssCtrl);
  PumpMessages();
  EXPECT_TRUE(Contains(g_messages, L"не найден"));
  EXPECT_TRUE(host_->Alive());
  EXPECT_EQ(form.ImageView->Bitmap().Width(), 41);
  // Delete forgets it without asking the shell.
  const size_t count = form.FolderFiles.size();
  TDialogResponder responder(IDYES);
  form.FormKeyDown(form, VK_DELETE, 0);
  // A file that is already gone is dropped from the list without the confirmation dialog.
  EXPECT_TRUE(responder.Dialogs().empty());
  EXPECT_EQ(form.FolderFiles.size(), count - 1);
}

TEST_F(FileCommands, DeletingTheOnlyImageClosesTheViewer) {
  for (wchar_t c : {L'a', L'c', L'd', L'e'}) DeleteFileW(Path(c).c_str());
  TfmMain& form = MakeForm(L'b');
  // Only b is left, so deleting it leaves nothing to show and must close the host window.
  ASSERT_EQ(form.FolderFiles.size(), 1u);
  {
    TDialogResponder confirm(IDYES);
    form.FormKeyDown(form, VK_DELETE, 0);
  }
  PumpMessages();
  EXPECT_FALSE(host_->Alive());
}

// The recorder, copied to a folder whose name has a blank and Cyrillic letters.
std::wstring InstallRecorder(const std::wstring& folder) {
  // The blank and Cyrillic letters in both folder and file name test the quoting of the started
  // command line.
  const std::wstring dir = folder + L"мои программы";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring program = dir + L"\\рек орд.exe";
  CopyFileW(WindowsPath(LUMORA_RECORD_ARGS).c_str(), program.c_str(), FALSE);
  return program;
}

// A string value of the OpenWith section; "<missing>" when it is not there.
std::wstring OpenWithValue(const wchar_t* name) {
  // RegGetValueW takes the buffer size in bytes. Any failure, including a value too long for the
  // buffer, gives "<missing>".
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kOpenWithKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS)
    return L"<missing>";
  return value;
}

std::wstring WaitForRecord(const std::wstring& record) {
  // Waits up to 100 x 50 ms for the record to appear, then 100 ms more so the recorder can finish
  // writing.
  for (int i = 0; i < 100 && !Exists(record); ++i) Sleep(50);
  Sleep(100);
  const std::string bytes = ReadBytes(record);
  // The record is read as UTF-16; an odd trailing byte is dropped by the division.
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

TEST_F(FileCommands, OpenWithAddsAProgramAndStartsItWithTheQuotedImagePath) {
  const std::wstring program = InstallRecorder(folder_);
  const std::wstring record = folder_ + L"record.txt";
  // The started recorder inherits this process's environment and finds the record path there.
  SetEnvironmentVariableW(L"LUMORA_RECORD_FILE", record.c_str());
  TfmMain& form = MakeForm(L'b');
  int step = 0;
  TDialogResponder responder(IDOK);
  responder.OnDialog = [&](TSeenDialog& dialog) {
    if (IsFileDialog(dialog.window)) {
      FillFileDialog(dialog.window, program);
      return;
    }
    if (dialog.caption != L"Открыть с помощью") return;
    // The first appearance presses the add button, which opens the file dialog and fills in the
    // program. The second appearance checks and selects the new entry, then the responder's IDOK
    // starts it.
    if (step++ == 0) {
      dialog.button = TForm1::idButton3;  // "Добавить"
      return;
    }
    // The new entry is not selected by itself.
    HWND list = GetDlgItem(dialog.window, TForm1::idListView1);
    EXPECT_EQ(ListView_GetItemCount(list), 1);
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_SELECTED), -1);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  };
  form.FormKeyDown(form, VK_F4, 0);
  // Both the program and the image path contain blanks, so both must be quoted.
  EXPECT_EQ(WaitForRecord(record), L"\"" + program + L"\" \"" + Path(L'b') + L"\"");
  // The added program is stored as entry 1, and the selected entry 0 as LastSelected.
  EXPECT_EQ(OpenWithValue(L"1"), program);
  EXPECT_EQ(OpenWithValue(L"LastSelected"), L"0");
}

TEST(OpenWithCommandLine, QuotesTheProgramAlwaysAndTheFileOnlyWithABlank) {
  EXPECT_EQ(OpenWithCommandLine(L"C:\\Tools\\edit.exe", L"C:\\My Pictures\\a.jpg"),
            L"\"C:\\Tools\\edit.exe\" \"C:\\My Pictures\\a.jpg\"");
  EXPECT_EQ(OpenWithCommandLine(L"C:\\Tools\\edit.exe", L"C:\\pics\\a.jpg"), L"\"C:\\Tools\\edit.exe\" C:\\pics\\a.jpg");
}

// Writes the OpenWith section as FormDestroy leaves it.
void WriteOpenWith(const std::vector<std::wstring>& programs, const std::wstring& lastSelected) {
  // The key is cleared first so that no entries from earlier tests remain.
  RegDeleteTreeW(HKEY_CURRENT_USER, kOpenWithKey);
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CURRENT_USER, kOpenWithKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  auto put = [&](const std::wstring& name, const std::wstring& value) {
    // The size in bytes includes the terminating null.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  };
  for (size_t i = 0; i < programs.size(); ++i) put(std::to_wstring(i + 1), programs[i]);
  put(L"LastSelected", lastSelected);
  RegCloseKey(key);
}

TEST_F(FileCommands, OpenWithRefusesNothingSelectedAndAMissingProgramAndKeepsTheList) {
  const std::wstring program = InstallRecorder(folder_);
  const std::wstring missing = folder_ + L"gone.exe";
  // LastSelected out of range: nothing selected, so OK says so.
  WriteOpenWith({missing, program}, L"7");
  std::vector<int> counts;
  TDialogResponder responder(IDOK);
  responder.OnDialog = [&](TSeenDialog& dialog) {
    HWND list = GetDlgItem(dialog.window, TForm1::idListView1);
    counts.push_back(ListView_GetItemCount(list));
    // With nothing selected, the delete button must be disabled.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.window, TForm1::idBtDel)));
    // OK with nothing selected, then with the missing program, then cancel.
    SendMessageW(dialog.window, WM_COMMAND, IDOK, 0);
    ListView_SetItemState(list, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SendMessageW(dialog.window, WM_COMMAND, IDOK, 0);
    dialog.button = IDCANCEL;
  };
  std::wstring chosen;
  EXPECT_FALSE(ChooseProgram(nullptr, chosen));
  // One entry in counts means the dialog was shown once and stayed open through both refused OKs.
  EXPECT_EQ(counts, (std::vector<int>{2}));
  ASSERT_EQ(g_messages.size(), 2u);
  EXPECT_EQ(g_messages[0], L"Ничего не выбрано");
  // The missing program is reported by its full path in quotes.
  EXPECT_EQ(g_messages[1], L"Файл \"" + missing + L"\" не найден");
  // Both programs stay, and the cancelled dialog keeps LastSelected.
  EXPECT_EQ(OpenWithValue(L"2"), program);
  EXPECT_EQ(OpenWithValue(L"LastSelected"), L"7");
}

}  // namespace
}  // namespace lumora::test
