/*
 * Builds and runs the modal image-adjustment dialog entirely in code. A TDialogTemplate lays out
 * an owner-drawn preview, six labelled trackbars with value labels, and Reset, OK and Cancel
 * buttons. InitDialog sets the slider ranges and shrinks the image once into original_. Each
 * slider move or Reset calls Refresh, which reads the sliders, rewrites the value labels and
 * re-adjusts a fresh copy of original_ into preview_, which is then painted on WM_DRAWITEM. Only
 * CanAccept touches the real bitmap, and Run reports true only when the dialog ends with IDOK
 * after CanAccept changed it.
 */
#include "controls/adjust_dialog.h"

#include <commctrl.h>

#include <cstdio>
#include <string>

#include "controls/application.h"
#include "controls/print_render.h"
#include "controls/win_util.h"
#include "shell/messages.h"
#include "shell/modal_dialog.h"

namespace lumora {

namespace {

constexpr WORD kPreviewId = 310;
// Value labels take ids 311 to 316, one per slider in kSliders order (kFirstValueId + i). This
// keeps them clear of the slider ids 301 to 306 and of kResetId.
constexpr WORD kFirstValueId = 311;
constexpr WORD kResetId = 320;

struct TSliderInfo {
  WORD id;
  const wchar_t* label;
  int min, max, neutral;
};

// The row order fixes the layout row, and with it the value label, of each slider. Neutral is the
// position Reset restores. Gamma runs from 10 to 500 hundredths, so 0.10 to 5.00, with 100 as
// neutral.
constexpr TSliderInfo kSliders[] = {
    {idBrightness, L"Яркость", -100, 100, 0}, {idContrast, L"Контраст", -100, 100, 0},
    {idGamma, L"Гамма", 10, 500, 100},        {idHue, L"Цветовой тон", -180, 180, 0},
    {idSaturation, L"Насыщенность", -100, 100, 0}, {idLightness, L"Светлота", -100, 100, 0},
};

class TAdjustDialog : public TModalDialog {
 public:
  explicit TAdjustDialog(TLmBitmap& bitmap) : bitmap_(bitmap) {}

  bool Run(HWND owner) {
    TDialogTemplate layout(L"Настройки изображения", 340, 176);
    layout.Add(L"Static", L"", kPreviewId, 7, 7, 150, 140, SS_OWNERDRAW | WS_BORDER);
    for (int i = 0; i < 6; ++i) {
      const TSliderInfo& slider = kSliders[i];
      // Rows are 23 dialog units apart, with the trackbar 9 units below its label. For example,
      // row 2 (gamma) has its label at y 53 and its trackbar at y 62.
      const short y = static_cast<short>(7 + i * 23);
      layout.Label(std::wstring(slider.label) + L":", static_cast<WORD>(-1), 165, y, 120);
      layout.Label(L"", static_cast<WORD>(kFirstValueId + i), 300, y, 33);
      layout.Add(TRACKBAR_CLASSW, L"", slider.id, 162, static_cast<short>(y + 9), 172, 13,
                 WS_TABSTOP | TBS_HORZ | TBS_NOTICKS);
    }
    layout.Button(L"Сбросить", kResetId, 7, 155, 50, 14);
    layout.Button(L"OK", IDOK, 228, 155, 50, 14, true);
    layout.Button(L"Отмена", IDCANCEL, 283, 155, 50, 14);
    // Pressing OK with every slider at a neutral value still returns false, because CanAccept
    // leaves changed_ unset when the adjustments are the identity.
    return ShowModal(owner, layout) == IDOK && changed_;
  }

  const TColorAdjustments& Chosen() const { return chosen_; }

 protected:
  void InitDialog() override {
    for (const TSliderInfo& slider : kSliders) {
      SendMessageW(Item(slider.id), TBM_SETRANGE, FALSE, MAKELPARAM(slider.min, slider.max));
      SendMessageW(Item(slider.id), TBM_SETPOS, TRUE, slider.neutral);
    }
    RECT box{};
    GetClientRect(Item(kPreviewId), &box);
    // A small copy serves the preview, whatever the image's size.
    if (!ShrinkToBGR(bitmap_, box.right - 2, box.bottom - 2, original_)) original_.FreeImage();
    Refresh();
  }

  bool Command(WORD id, WORD code, HWND control) override {
    // Every id other than Reset returns false and is left unhandled here.
    if (id != kResetId) return false;
    // TBM_SETPOS does not make a trackbar notify its parent, so Refresh has to be called
    // explicitly afterwards.
    for (const TSliderInfo& slider : kSliders) SendMessageW(Item(slider.id), TBM_SETPOS, TRUE, slider.neutral);
    Refresh();
    return true;
  }

  bool CanAccept() override {
    chosen_ = ReadSliders();
    // Neutral sliders leave the bitmap untouched and changed_ false.
    if (chosen_.IsIdentity()) return true;
    Screen().SetCursor(crHourGlass);
    // An ELmIOError while adjusting is shown as an out-of-memory message. Returning false keeps
    // the dialog open, and the hourglass cursor is restored on both the failure path and the
    // success path.
    try {
      ApplyColorAdjustments(bitmap_, chosen_);
    } catch (const ELmIOError&) {
      Screen().SetCursor(crDefault);
      ShowInfoMessage(Handle(), L"Недостаточно памяти, чтобы изменить изображение.");
      return false;
    }
    Screen().SetCursor(crDefault);
    changed_ = true;
    return true;
  }

  bool Message(UINT msg, WPARAM wParam, LPARAM lParam, INT_PTR& result) override {
    // Horizontal trackbars send WM_HSCROLL to the dialog on every move. Each move therefore
    // recomputes the whole preview and every value label.
    if (msg == WM_HSCROLL) {
      Refresh();
      result = 0;
      return true;
    }
    if (msg == WM_DRAWITEM && wParam == kPreviewId) {
      DrawPreview(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = TRUE;
      return true;
    }
    return false;
  }

 private:
  TColorAdjustments ReadSliders() const {
    auto pos = [this](WORD id) { return static_cast<int>(SendMessageW(Item(id), TBM_GETPOS, 0, 0)); };
    TColorAdjustments a;
    a.Brightness = pos(idBrightness);
    a.Contrast = pos(idContrast);
    // Positions are whole hundredths, so 150 becomes a gamma of 1.5.
    a.Gamma = pos(idGamma) / 100.0;
    a.Hue = pos(idHue);
    a.Saturation = pos(idSaturation);
    a.Lightness = pos(idLightness);
    return a;
  }

  void Refresh() {
    const TColorAdjustments a = ReadSliders();
    for (int i = 0; i < 6; ++i) {
      const int value = static_cast<int>(SendMessageW(Item(kSliders[i].id), TBM_GETPOS, 0, 0));
      wchar_t text[16];
      if (kSliders[i].id == idGamma)
        std::swprintf(text, 16, L"%d.%02d", value / 100, value % 100);
      else
        std::swprintf(text, 16, L"%d", value);
      SetItemText(kFirstValueId + i, text);
    }
    if (original_.IsEmpty()) return;
    // Starting from original_ each time means the adjustments never stack from one slider move to
    // the next.
    preview_.Assign(original_);
    ApplyColorAdjustments(preview_, a);
    InvalidateRect(Item(kPreviewId), nullptr, FALSE);
  }

  void DrawPreview(const DRAWITEMSTRUCT& item) const {
    const RECT box = item.rcItem;
    FillSolidRect(item.hDC, box, GetSysColor(COLOR_BTNFACE));
    if (preview_.IsEmpty()) return;
    // The preview is centred in the control. For example, a 150-pixel box and a 100-pixel preview
    // give left = box.left + 25. The button-face fill shows around it.
    const int left = box.left + (box.right - box.left - preview_.Width()) / 2;
    const int top = box.top + (box.bottom - box.top - preview_.Height()) / 2;
    const TPrintRect dest{left, top, left + preview_.Width(), top + preview_.Height()};
    DrawBitmapStretched(item.hDC, preview_, dest, TPrintRect{box.left, box.top, box.right, box.bottom});
  }

  TLmBitmap& bitmap_;   // not owned: the view's image
  TLmBitmap original_;  // the preview's source, reduced
  TLmBitmap preview_;   // the source adjusted as the sliders stand
  // Holds the values read at the last CanAccept, or default values if CanAccept never ran.
  TColorAdjustments chosen_;
  bool changed_ = false;
};

}  // namespace

bool RunAdjustDialog(HWND owner, TLmBitmap& bitmap, TColorAdjustments* chosen) {
  TAdjustDialog dialog(bitmap);
  const bool changed = dialog.Run(owner);
  // On Cancel, `chosen` still receives whatever the dialog holds, which is the last values
  // CanAccept read or default values.
  if (chosen) *chosen = dialog.Chosen();
  return changed;
}

}  // namespace lumora
