/*
 * A status bar control that paints its own panels and answers a subset of the common status bar
 * messages. Panels are kept in panels_ with fixed widths laid side by side from the left, and the
 * last panel stretches to the client area's right edge. PanelBounds is the one place where widths
 * become rectangles; painting, invalidation and SB_GETRECT all rely on it. Owner-drawn panels
 * receive PanelRect's smaller rectangle through OnDrawPanel. Text changes made through
 * SetPanelText or SB_SETTEXTW repaint only the panel they affect.
 */
#include "controls/status_bar.h"

#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "controls/win_util.h"
#include "draw/gdi.h"

namespace lumora {

namespace {

// Gap between two panels and the band above them, as in the common control.
constexpr int kPanelGap = 2;
constexpr int kTopBorder = 2;
constexpr int kTextIndent = 4;

}  // namespace

TStatusBar::TStatusBar(const CreateArgs& args) {
  TCreateArgs create;
  create.parent = args.parent;
  create.height = args.height;
  CreateHandle(L"LumoraStatusBar", create);
  SetAlign(TAlign::alBottom);
}

void TStatusBar::AddPanel(int width, TAlignment alignment, bool ownerDraw) {
  TStatusPanel panel;
  panel.Width = width;
  panel.Alignment = alignment;
  panel.OwnerDraw = ownerDraw;
  panels_.push_back(std::move(panel));
  // The previous last panel now has a fixed width instead of stretching, so the whole bar is
  // redrawn.
  Invalidate();
}

void TStatusBar::SetPanelText(int index, std::wstring text) {
  if (index < 0 || index >= PanelCount()) return;
  TStatusPanel& panel = panels_[static_cast<size_t>(index)];
  // Setting the same text again causes no repaint.
  if (panel.Text == text) return;
  panel.Text = std::move(text);
  InvalidatePanel(index);
}

// Reports the right edges the way SB_GETPARTS does: running sums of the widths, with -1 for the
// last panel, which reaches the bar's right edge. Widths 100, 50 and 80 give 100, 150, -1.
std::vector<int> TStatusBar::PanelEdges() const {
  std::vector<int> edges;
  int right = 0;
  for (size_t i = 0; i < panels_.size(); ++i) {
    right += panels_[i].Width;
    edges.push_back(i + 1 == panels_.size() ? -1 : right);
  }
  return edges;
}

// Panel i starts kPanelGap after the sum of the widths before it (the first panel starts at 0) and
// ends at that sum plus its own width; the last panel ends at the client's right edge. With widths
// 100 and 50 on a 300-wide bar, panel 0 spans 0..100 and panel 1 spans 102..300.
RECT TStatusBar::PanelBounds(int index) const {
  RECT client = ClientRect();
  RECT r{0, kTopBorder, 0, client.bottom};
  if (index < 0 || index >= PanelCount()) return RECT{0, 0, 0, 0};
  int left = 0;
  for (int i = 0; i < index; ++i) left += panels_[static_cast<size_t>(i)].Width;
  r.left = index == 0 ? 0 : left + kPanelGap;
  r.right = index + 1 == PanelCount() ? client.right : left + panels_[static_cast<size_t>(index)].Width;
  // A client area narrower than the panel's left edge gives an empty rectangle rather than an
  // inverted one.
  if (r.right < r.left) r.right = r.left;
  return r;
}

RECT TStatusBar::PanelRect(int index) const {
  RECT r = PanelBounds(index);
  // Shrinks the rectangle by one pixel on each side, inside the sunken edge drawn by
  // PaintPanelDefault, unless the panel is less than 2 wide.
  if (r.right - r.left >= 2) InflateRect(&r, -1, -1);
  return r;
}

void TStatusBar::InvalidatePanel(int index) {
  if (!Handle()) return;
  RECT r = PanelBounds(index);
  // No erase is requested, because Paint fills the whole client area itself.
  InvalidateRect(Handle(), &r, FALSE);
}

void TStatusBar::Paint(HDC dc, const RECT& client) {
  FillSolidRect(dc, client, Color());
  for (int i = 0; i < PanelCount(); ++i) {
    RECT bounds = PanelBounds(i);
    // Empty panels, such as the last one on a narrow bar, are skipped.
    if (bounds.right <= bounds.left) continue;
    // Clipping and text settings are saved and restored for each panel, so one panel's drawing
    // neither spills into the next panel nor changes its state.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, bounds.left, bounds.top, bounds.right, bounds.bottom);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, FontColor());
    // A panel marked owner-draw uses the default look when no OnDrawPanel handler is set.
    if (panels_[static_cast<size_t>(i)].OwnerDraw && OnDrawPanel) {
      OnDrawPanel(*this, i, dc, PanelRect(i));
    } else {
      PaintPanelDefault(dc, i, bounds);
    }
    RestoreDC(dc, saved);
  }
}

void TStatusBar::PaintPanelDefault(HDC dc, int index, const RECT& bounds) const {
  RECT r = bounds;
  DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  const TStatusPanel& panel = panels_[static_cast<size_t>(index)];
  UINT format = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS;
  switch (panel.Alignment) {
    case TAlignment::taCenter:
      format |= DT_CENTER;
      break;
    case TAlignment::taRightJustify:
      format |= DT_RIGHT;
      // Left- and right-aligned text is kept kTextIndent away from the edge; centred text is not
      // indented.
      r.right -= kTextIndent;
      break;
    case TAlignment::taLeftJustify:
      r.left += kTextIndent;
      break;
  }
  DrawTextW(dc, panel.Text.c_str(), static_cast<int>(panel.Text.size()), &r, format);
}

LRESULT TStatusBar::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case SB_GETPARTS: {
      std::vector<int> edges = PanelEdges();
      // With a null lParam only the count is returned; otherwise at most wParam edges are copied.
      if (auto* out = reinterpret_cast<int*>(lParam)) {
        size_t count = std::min(edges.size(), static_cast<size_t>(wParam));
        std::copy_n(edges.begin(), count, out);
      }
      return static_cast<LRESULT>(edges.size());
    }
    case SB_GETTEXTW:
    case SB_GETTEXTLENGTHW: {
      int index = LOWORD(wParam);
      if (index >= PanelCount()) return 0;
      const std::wstring& text = PanelText(index);
      if (msg == SB_GETTEXTW && lParam) {
        std::memcpy(reinterpret_cast<wchar_t*>(lParam), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
      }
      // The length goes in the low word and the high word is 0.
      return MAKELONG(static_cast<WORD>(text.size()), 0);
    }
    case SB_SETTEXTW: {
      // Only the low byte is the index; the high byte of the low word carries drawing-type flags,
      // which are ignored here.
      int index = LOBYTE(LOWORD(wParam));
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      if (index >= PanelCount()) return FALSE;
      // A null text clears the panel.
      SetPanelText(index, text ? text : L"");
      return TRUE;
    }
    case SB_GETRECT: {
      int index = static_cast<int>(wParam);
      if (index >= PanelCount() || !lParam) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = PanelBounds(index);
      return TRUE;
    }
    case WM_SIZE: {
      // The last panel stretches with the bar.
      LRESULT result = TControl::WndProc(msg, wParam, lParam);
      // The whole bar is redrawn because the last panel's width follows the client width.
      Invalidate();
      return result;
    }
  }
  return TControl::WndProc(msg, wParam, lParam);
}

}  // namespace lumora
