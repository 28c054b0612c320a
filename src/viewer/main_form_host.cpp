// TfmMain: what the host asks of a viewer beyond opening it: placement and
// colours (its show flags), another file in the same window, copying and
// selecting everything.
#include "viewer/main_form.h"

#include <uxtheme.h>

namespace lumora {

namespace {

// Dark colours, close to those dark-mode hosts use for their own panes.
constexpr COLORREF kDarkPage = RGB(32, 32, 32);
constexpr COLORREF kDarkBar = RGB(43, 43, 43);
constexpr COLORREF kDarkText = RGB(222, 222, 222);
constexpr COLORREF kDarkBevelShadow = RGB(20, 20, 20);
constexpr COLORREF kDarkBevelLight = RGB(72, 72, 72);

}  // namespace

COLORREF TfmMain::PageColor() const { return look_.Dark ? kDarkPage : GetSysColor(COLOR_BTNFACE); }

void TfmMain::PanelBevelColors(COLORREF& shadow, COLORREF& light) const {
  shadow = look_.Dark ? kDarkBevelShadow : GetSysColor(COLOR_BTNSHADOW);
  light = look_.Dark ? kDarkBevelLight : GetSysColor(COLOR_BTNHIGHLIGHT);
}

void TfmMain::SetLook(const TViewerLook& look) {
  const bool placementChanged = look.Fit != look_.Fit || look.Center != look_.Center;
  look_ = look;
  ImageView->SetAutoFit(look_.Fit);
  ImageView->SetCenter(look_.Center);
  ApplyColors();
  // Hosts also send their flags when nothing changed; only a new rule may
  // take away the zoom the user chose.
  if (placementChanged && !ImageView->Bitmap().IsEmpty()) {
    ImageView->SetZoom(ImageView->AutoFitZoom());
    if (Notebook->PageIndex() == 0) UpdateZoomPanel(0);
  }
}

void TfmMain::ApplyColors() {
  const bool dark = look_.Dark;
  const COLORREF page = PageColor();
  SetColor(page);
  // Full screen keeps its black until it ends.
  if (!mnuFullScreen->Checked()) ImageView->SetBackground(page);
  StatusBar1->SetColor(dark ? kDarkBar : GetSysColor(COLOR_BTNFACE));
  StatusBar1->SetFontColor(dark ? kDarkText : GetSysColor(COLOR_BTNTEXT));
  ImageMView->SetColor(page);
  ImageMView->SetFontColor(dark ? kDarkText : GetSysColor(COLOR_BTNTEXT));
  ImageMView->ThumbnailsBorderColor = page;
  ppView->SetDark(dark);
  ppThumbs->SetDark(dark);
  // Scroll bars are the system's: dark only when the host darkens native
  // controls as well (the theme is ignored where there is none).
  const wchar_t* theme = dark && look_.DarkNative ? L"DarkMode_Explorer" : nullptr;
  SetWindowTheme(ImageView->Handle(), theme, nullptr);
  SetWindowTheme(ImageMView->Handle(), theme, nullptr);
}

bool TfmMain::ShowFile(const std::wstring& fileName) {
  if (!LoadFinished || Closing()) return false;
  // A missing file is the host's to handle: no message, and the viewer
  // (which would close itself for it) stays as it is.
  const DWORD attributes = GetFileAttributesW(fileName.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  if (Notebook->PageIndex() != 0) Notebook->SetPageIndex(0);
  OpenImage(fileName, true);
  if (Closing()) return false;
  return !ImageView->IO().Aborting && CurrentFile == fileName;
}

bool TfmMain::CopyToClipboard() {
  if (ImageView->Bitmap().IsEmpty()) return false;
  return CopyImageToClipboard(ImageView->HasSelection());
}

bool TfmMain::SelectAll() {
  if (Notebook->PageIndex() != 0 || ImageView->Bitmap().IsEmpty()) return false;
  ImageView->Select(RECT{0, 0, ImageView->Bitmap().Width(), ImageView->Bitmap().Height()});
  return ImageView->HasSelection();
}

}  // namespace lumora
