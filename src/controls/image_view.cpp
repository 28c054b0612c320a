/*
 * Shows one bitmap scaled to a zoom and scrolled within the client area, with an optional
 * selection frame, drag-to-select or drag-to-scroll with the left button, and wheel zooming.
 * Painting draws from a cached 32-bit surface that RenderView refills only when TViewKey changes.
 * That key holds the client and image rectangles, the filter, the background and a generation
 * counter, which Update, Fill and UpdateView raise when pixels change in place. Zoom and view
 * offsets are kept consistent through UpdateScrollBars and SetViewXY, which clamp the view to
 * 0..MaxView. The attached TImageIO reports back through messages posted to the window, which
 * WndProc turns into UpdateView and the progress and finish events.
 */
#include "controls/image_view.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "controls/win_util.h"
#include "draw/dib_surface.h"
#include "draw/gdi.h"
#include "imageio/colorconv.h"

namespace lumora {

namespace {

constexpr int kLineScroll = 20;        // pixels per scroll-bar arrow click
constexpr double kWheelStep = 1.25;    // zoom factor per wheel notch
constexpr double kMinZoom = 0.1;       // percent; keeps the extent computable
constexpr double kMaxZoom = 100000.0;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Source rows of the bitmap as blue, green, red bytes, already blended over
// the background, for the columns first .. last. Keeps the last two rows:
// zooming in reads each row many times, the bilinear filter two at a time.
class TSourceRows {
 public:
  // first and last are inclusive source columns. Every row buffer holds only those columns, so a
  // zoomed-in view converts a narrow strip rather than the whole row.
  TSourceRows(const TLmBitmap& bitmap, int first, int last, COLORREF background)
      : bitmap_(bitmap),
        first_(first),
        count_(last - first + 1),
        background_{GetBValue(background), GetGValue(background), GetRValue(background)} {
    // pf1g packs eight pixels in a byte: start converting at a byte boundary.
    start_ = bitmap.PixelFormat() == pf1g ? first & ~7 : first;
    // raw_ spans from the byte-aligned start_ to last, so it may be wider than count_. Convert
    // later copies out just the first..last part.
    raw_.resize(static_cast<size_t>(last - start_ + 1) * 3);
    for (auto& slot : slots_) slot.bgr.resize(static_cast<size_t>(count_) * 3);
  }

  // Returns the row from whichever slot already holds it, or converts it into the slot used least
  // recently. For example, with rows 5 and 6 held, asking for 6 marks row 5's slot as next; asking
  // for 7 then replaces row 5 and keeps row 6.
  const uint8_t* Row(int y) {
    for (int i = 0; i < 2; ++i) {
      if (slots_[i].y != y) continue;
      next_ = 1 - i;  // the other slot is now the older one
      return slots_[i].bgr.data();
    }
    Slot& slot = slots_[next_];
    next_ = 1 - next_;
    slot.y = y;
    Convert(y, slot.bgr.data());
    return slot.bgr.data();
  }

 private:
  struct Slot {
    int y = -1;
    std::vector<uint8_t> bgr;
  };

  // Converts the row from start_ on, then copies from first_. With pf1g and first 13, start_ is 8,
  // so the copy begins 5 pixels (15 bytes) into raw_. Pixels whose alpha is below 255 are then
  // blended over the background with rounding. For example, a value of 200 at alpha 128 over black
  // gives (25600 + 127) / 255 = 100.
  void Convert(int y, uint8_t* out) {
    const int bits = bitmap_.BitCount();
    const uint8_t* src = bitmap_.ScanLine(y) + static_cast<size_t>(start_) * bits / 8;
    const int width = static_cast<int>(raw_.size() / 3);
    PixelRowToBGR(bitmap_.PixelFormat(), src, raw_.data(), width, bitmap_.Palette(), bitmap_.PaletteLength());
    std::copy_n(raw_.data() + static_cast<size_t>(first_ - start_) * 3, static_cast<size_t>(count_) * 3, out);
    if (!bitmap_.HasAlphaChannel()) return;
    // The alpha plane is one byte per pixel, so it is indexed by first_ directly, without the pf1g
    // byte alignment.
    const uint8_t* alpha = const_cast<TLmBitmap&>(bitmap_).AlphaChannel().ScanLine(y) + first_;
    for (int x = 0; x < count_; ++x) {
      const unsigned a = alpha[x];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) {
        uint8_t& v = out[x * 3 + c];
        v = static_cast<uint8_t>((v * a + background_[c] * (255 - a) + 127) / 255);
      }
    }
  }

  const TLmBitmap& bitmap_;
  int first_;
  int count_;
  int start_;
  uint8_t background_[3];
  std::vector<uint8_t> raw_;
  Slot slots_[2];
  int next_ = 0;  // the slot to fill next: the one used least recently
};

// Where destination pixel d of an extent of `extent` pixels samples a source
// of `size` pixels: the source pixel and, for the bilinear filter, the weight
// (0..256) of the next one.
struct TSample {
  // Source pixel sampled, relative to the column range once RenderView rebases it.
  int index;
  // The second source pixel for blending. It equals index for nearest sampling and at the last
  // source pixel.
  int next;
  // Weight in 1/256 of next. When it is 0, only index contributes.
  int weight;
};

// Maps the centre of destination pixel d into the source. For example, extent 200 over size 100
// sends d = 3 to 7 * 100 / 400 = 1.
TSample NearestSample(int64_t d, int64_t extent, int size) {
  int index = static_cast<int>((2 * d + 1) * size / (2 * extent));
  index = std::clamp(index, 0, size - 1);
  return TSample{index, index, 0};
}

// Example at 4x zoom (size 100, extent 400): d = 5 gives 11 * 25600 / 800 - 128 = 224, so index 0,
// next 1, weight 224. d = 0 gives -96, which is clamped to 0, so the first pixels show the edge
// without blending.
TSample LinearSample(int64_t d, int64_t extent, int size) {
  // Pixel centres line up: (d + 0.5) * size / extent - 0.5, in 1/256 steps.
  int64_t pos = ((2 * d + 1) * size * 256) / (2 * extent) - 128;
  pos = std::clamp<int64_t>(pos, 0, static_cast<int64_t>(size - 1) * 256);
  int index = static_cast<int>(pos >> 8);
  int next = std::min(index + 1, size - 1);
  return TSample{index, next, static_cast<int>(pos & 255)};
}

}  // namespace

TImageView::TImageView(const CreateArgs& args) {
  TCreateArgs create;
  create.parent = args.parent;
  CreateHandle(L"LumoraImageView", create);
  io_.SetAttachedView(this);
  // Forwards the I/O object's events under this view as sender, and only if a handler is set.
  io_.OnProgress = [this](TImageIO&, int percent) {
    if (OnProgress) OnProgress(*this, percent);
  };
  io_.OnFinishWork = [this](TImageIO&) {
    if (OnFinishWork) OnFinishWork(*this);
  };
}

TImageView::~TImageView() {
  // io_'s threads are waited for before the view is detached from io_.
  io_.WaitThreads(true);
  io_.SetAttachedView(nullptr);
}

// ---- Zoom ----------------------------------------------------------------------

void TImageView::SetZoom(double percent) {
  // Non-positive percentages are ignored, as in the two setters below.
  if (percent > 0) ChangeZoom(percent, percent);
}

void TImageView::SetZoomX(double percent) {
  if (percent > 0) ChangeZoom(percent, zoomY_);
}

void TImageView::SetZoomY(double percent) {
  if (percent > 0) ChangeZoom(zoomX_, percent);
}

// Largest zoom that shows the whole bitmap. For example, a client of 800 x 600 and a bitmap of
// 1600 x 900 give min(50, 66.7) = 50. An empty bitmap gives 100.
double TImageView::FitZoom() const {
  if (bitmap_.IsEmpty()) return 100;
  double byWidth = 100.0 * Width() / bitmap_.Width();
  double byHeight = 100.0 * Height() / bitmap_.Height();
  return std::min(byWidth, byHeight);
}

double TImageView::AutoFitZoom() const {
  switch (autoFit_) {
    case TAutoFit::afFitAll: return FitZoom();
    case TAutoFit::afActualSize: return 100;
    case TAutoFit::afShrinkLarger: break;
  }
  // afShrinkLarger: images larger than the client are fitted, and smaller ones stay at 100
  // percent.
  return std::min(100.0, FitZoom());
}

void TImageView::Fit() {
  double zoom = FitZoom();
  if (zoom > 0) ChangeZoom(zoom, zoom);
}

// Keeps the bitmap point at the client's middle fixed. For example, with the middle at x 400,
// image.left at -100 and an old zoom of 200, bitmapX is 250. At a new zoom of 400 that point lies
// at 1000, so viewX becomes 600.
void TImageView::ChangeZoom(double zoomX, double zoomY) {
  zoomX = std::clamp(zoomX, kMinZoom, kMaxZoom);
  zoomY = std::clamp(zoomY, kMinZoom, kMaxZoom);
  RECT client = ClientRect();
  POINT middle{client.right / 2, client.bottom / 2};
  // Bitmap point under the middle of the view, kept there.
  RECT image = ImageRect();
  double bitmapX = (middle.x - image.left) * 100.0 / zoomX_;
  double bitmapY = (middle.y - image.top) * 100.0 / zoomY_;
  zoomX_ = zoomX;
  zoomY_ = zoomY;
  // The bars are updated first so that the client size used by SetViewXY already reflects bars
  // shown or hidden by the new extent. The second call sets their positions, since SetViewXY skips
  // the update when the view did not move.
  UpdateScrollBars();
  SetViewXY(static_cast<int>(std::lround(bitmapX * zoomX_ / 100.0)) - client.right / 2,
            static_cast<int>(std::lround(bitmapY * zoomY_ / 100.0)) - client.bottom / 2);
  UpdateScrollBars();
  Invalidate();
}

// ---- Geometry ------------------------------------------------------------------

int TImageView::ExtentX() const { return static_cast<int>(std::lround(bitmap_.Width() * zoomX_ / 100.0)); }
int TImageView::ExtentY() const { return static_cast<int>(std::lround(bitmap_.Height() * zoomY_ / 100.0)); }

int TImageView::MaxViewX() const { return std::max(0, ExtentX() - static_cast<int>(ClientRect().right)); }
int TImageView::MaxViewY() const { return std::max(0, ExtentY() - static_cast<int>(ClientRect().bottom)); }

// When the extent is smaller than the client along an axis, the view offset is ignored on that
// axis. The image is placed centred (center_) or at 0.
RECT TImageView::ImageRect() const {
  RECT client = ClientRect();
  int width = ExtentX();
  int height = ExtentY();
  int left = width < client.right ? (center_ ? (client.right - width) / 2 : 0) : -viewX_;
  int top = height < client.bottom ? (center_ ? (client.bottom - height) / 2 : 0) : -viewY_;
  return RECT{left, top, left + width, top + height};
}

POINT TImageView::BitmapToClient(POINT p) const {
  RECT image = ImageRect();
  return POINT{image.left + static_cast<LONG>(std::lround(p.x * zoomX_ / 100.0)),
               image.top + static_cast<LONG>(std::lround(p.y * zoomY_ / 100.0))};
}

POINT TImageView::ClientToBitmap(POINT p) const {
  RECT image = ImageRect();
  // floor rather than truncation keeps points left of or above the image negative. For example,
  // -50 at 200 percent gives -0.25, which becomes -1, not 0.
  return POINT{static_cast<LONG>(std::floor((p.x - image.left) * 100.0 / zoomX_)),
               static_cast<LONG>(std::floor((p.y - image.top) * 100.0 / zoomY_))};
}

// ---- Scrolling -----------------------------------------------------------------

void TImageView::SetViewX(int x) { SetViewXY(x, viewY_); }
void TImageView::SetViewY(int y) { SetViewXY(viewX_, y); }

// Both coordinates are clamped to 0..MaxView. An unchanged result returns without updating the
// bars or repainting.
void TImageView::SetViewXY(int x, int y) {
  x = std::clamp(x, 0, MaxViewX());
  y = std::clamp(y, 0, MaxViewY());
  if (x == viewX_ && y == viewY_) return;
  viewX_ = x;
  viewY_ = y;
  UpdateScrollBars();
  Invalidate();
}

void TImageView::UpdateScrollBars() {
  // The flag stops nested calls, such as through Resized, which calls this again while the bars
  // are being changed.
  if (!Handle() || updatingScrollBars_) return;
  updatingScrollBars_ = true;
  // Showing or hiding one bar changes the room for the other: two rounds.
  for (int round = 0; round < 2; ++round) {
    RECT client = ClientRect();
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = std::max(0, ExtentX() - 1);
    info.nPage = static_cast<UINT>(std::max(0L, client.right));  // a page as large as the range hides the bar
    // The view is clamped against the current client width before the bar is set, because the
    // previous round or bar may have changed that width.
    viewX_ = std::clamp(viewX_, 0, MaxViewX());
    info.nPos = viewX_;
    SetScrollInfo(Handle(), SB_HORZ, &info, TRUE);
    client = ClientRect();
    info.nMax = std::max(0, ExtentY() - 1);
    info.nPage = static_cast<UINT>(std::max(0L, client.bottom));
    viewY_ = std::clamp(viewY_, 0, MaxViewY());
    info.nPos = viewY_;
    SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
  }
  // Clamped again after the last round, since setting the vertical bar can change the width the
  // horizontal clamp used.
  viewX_ = std::clamp(viewX_, 0, MaxViewX());
  viewY_ = std::clamp(viewY_, 0, MaxViewY());
  updatingScrollBars_ = false;
}

void TImageView::Scrolled(int bar, int code) {
  RECT client = ClientRect();
  int page = bar == SB_HORZ ? client.right : client.bottom;
  int position = bar == SB_HORZ ? viewX_ : viewY_;
  switch (code) {
    case SB_LINEUP: position -= kLineScroll; break;
    case SB_LINEDOWN: position += kLineScroll; break;
    case SB_PAGEUP: position -= page; break;
    case SB_PAGEDOWN: position += page; break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = bar == SB_HORZ ? MaxViewX() : MaxViewY(); break;
    // nTrackPos gives the full 32-bit track position, rather than the position packed into the
    // scroll message.
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{};
      info.cbSize = sizeof(info);
      info.fMask = SIF_TRACKPOS;
      GetScrollInfo(Handle(), bar, &info);
      position = info.nTrackPos;
      break;
    }
    // Other codes, such as SB_ENDSCROLL, leave the view as it is.
    default: return;
  }
  if (bar == SB_HORZ) {
    SetViewX(position);
  } else {
    SetViewY(position);
  }
}

// A new client size changes MaxViewX/Y and whether bars are needed.
void TImageView::Resized(int width, int height) {
  UpdateScrollBars();
  Invalidate();
}

// ---- Appearance ----------------------------------------------------------------

void TImageView::SetBackground(COLORREF colour) {
  if (background_ == colour) return;
  background_ = colour;
  Invalidate();
}

void TImageView::SetCenter(bool on) {
  if (center_ == on) return;
  center_ = on;
  Invalidate();
}

void TImageView::SetZoomFilter(TResampleFilter filter) {
  if (zoomFilter_ == filter) return;
  zoomFilter_ = filter;
  Invalidate();
}

void TImageView::Fill(COLORREF colour) {
  // The bitmap stores colours with red and blue swapped relative to COLORREF. Update then forces a
  // re-render, since the geometry is unchanged.
  bitmap_.Fill(SwapRedBlue(colour));
  Update();
}

void TImageView::Update() {
  // Raising generation_ makes the cached surface's key stale, so the next paint renders again.
  ++generation_;
  Invalidate();
}

// ---- Selection -----------------------------------------------------------------

void TImageView::Select(RECT r) {
  r.left = std::clamp<LONG>(r.left, 0, bitmap_.Width());
  r.right = std::clamp<LONG>(r.right, 0, bitmap_.Width());
  r.top = std::clamp<LONG>(r.top, 0, bitmap_.Height());
  r.bottom = std::clamp<LONG>(r.bottom, 0, bitmap_.Height());
  if (r.right <= r.left || r.bottom <= r.top) {
    Deselect();
    return;
  }
  hasSelection_ = true;
  selection_ = r;
  Invalidate();
}

void TImageView::Deselect() {
  if (!hasSelection_) return;
  hasSelection_ = false;
  selection_ = RECT{0, 0, 0, 0};
  Invalidate();
}

// ---- Painting ------------------------------------------------------------------

void TImageView::Paint(HDC dc, const RECT& client) {
  DrawImage(dc, client);
  if (hasSelection_) DrawSelection(dc);
  if (OnDrawCanvas) OnDrawCanvas(*this, dc, client);
}

void TImageView::DrawImage(HDC dc, const RECT& client) {
  TViewKey key{client, ImageRect(), zoomFilter_, background_, generation_};
  // A re-render happens only when the client, image placement, filter, background or generation
  // differs from the last render. Scrolling changes the image rectangle, so it always re-renders.
  if (!viewCache_ || !key.SameAs(viewCacheKey_)) {
    RenderView(client);
    viewCacheKey_ = key;
  }
  viewCache_->Draw(dc, 0, 0);
}

bool TImageView::TViewKey::SameAs(const TViewKey& other) const {
  return SameRect(client, other.client) && SameRect(image, other.image) && filter == other.filter &&
         background == other.background && generation == other.generation;
}

void TImageView::RenderView(const RECT& client) {
  if (!viewCache_) viewCache_ = std::make_unique<TDibSurface>(client.right, client.bottom);
  viewCache_->SetWidth(client.right);
  viewCache_->SetHeight(client.bottom);
  // Filled first, so any area outside the image shows the background.
  viewCache_->Fill(background_);
  if (bitmap_.IsEmpty() || viewCache_->IsEmpty()) return;
  const RECT image = ImageRect();
  RECT visible;
  // Nothing more to draw when the image lies wholly outside the client.
  if (!IntersectRect(&visible, &image, &client)) return;
  const int64_t extentX = image.right - image.left;
  const int64_t extentY = image.bottom - image.top;
  const bool linear = zoomFilter_ == TResampleFilter::rfFastLinear;
  auto sample = [linear](int64_t d, int64_t extent, int size) {
    return linear ? LinearSample(d, extent, size) : NearestSample(d, extent, size);
  };

  std::vector<TSample> columns;
  columns.reserve(static_cast<size_t>(visible.right - visible.left));
  // One sample per visible destination column is computed once and reused for every row.
  for (int x = visible.left; x < visible.right; ++x) columns.push_back(sample(x - image.left, extentX, bitmap_.Width()));
  // first and last bound the source columns the visible part needs. The samples are then rebased
  // so they index into TSourceRows' narrower rows.
  const int first = columns.front().index;
  const int last = columns.back().next;
  for (TSample& c : columns) {
    c.index -= first;
    c.next -= first;
  }
  TSourceRows rows(bitmap_, first, last, background_);
  int previousIndex = -1, previousNext = -1, previousWeight = -1;
  uint8_t* previousOut = nullptr;
  for (int y = visible.top; y < visible.bottom; ++y) {
    TSample row = sample(y - image.top, extentY, bitmap_.Height());
    uint8_t* out = viewCache_->Row(y) + static_cast<size_t>(visible.left) * 4;
    // When zoomed in, consecutive destination rows often sample the same source rows with the same
    // weight. Such a row is copied from the one above instead of being computed again.
    if (previousOut && row.index == previousIndex && row.next == previousNext && row.weight == previousWeight) {
      std::copy_n(previousOut, columns.size() * 4, out);  // zoomed in: the same source row again
      continue;
    }
    const uint8_t* upper = rows.Row(row.index);
    // With no vertical weight, only the upper row is needed, so the row cache does not convert a
    // second row.
    const uint8_t* lower = row.weight ? rows.Row(row.next) : upper;
    uint8_t* p = out;
    for (const TSample& c : columns) {
      const uint8_t* a = upper + c.index * 3;
      if (!linear || (c.weight == 0 && row.weight == 0)) {
        p[0] = a[0];
        p[1] = a[1];
        p[2] = a[2];
      } else {
        const uint8_t* b = upper + c.next * 3;
        const uint8_t* d = lower + c.index * 3;
        const uint8_t* e = lower + c.next * 3;
        const int wx = c.weight, wy = row.weight;
        for (int k = 0; k < 3; ++k) {
          int top = a[k] * (256 - wx) + b[k] * wx;
          int bottom = d[k] * (256 - wx) + e[k] * wx;
          // Both weights are in 1/256 steps, so the product is in 1/65536. Adding 32768 before the
          // shift rounds to nearest.
          p[k] = static_cast<uint8_t>((top * (256 - wy) + bottom * wy + 32768) >> 16);
        }
      }
      // The fourth byte of each 32-bit destination pixel is written as 0.
      p[3] = 0;
      p += 4;
    }
    previousIndex = row.index;
    previousNext = row.next;
    previousWeight = row.weight;
    previousOut = out;
  }
  GdiFlush();
}

void TImageView::DrawSelection(HDC dc) const {
  // The selection is stored in bitmap pixels and is converted to client coordinates at the current
  // zoom and scroll.
  POINT topLeft = BitmapToClient(POINT{selection_.left, selection_.top});
  POINT bottomRight = BitmapToClient(POINT{selection_.right, selection_.bottom});
  RECT frame{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkColor(dc, RGB(255, 255, 255));
  DrawFocusRect(dc, &frame);
}

// ---- Mouse ---------------------------------------------------------------------

void TImageView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (button != TMouseButton::mbLeft) return;
  SetFocus();
  actionStart_ = POINT{x, y};
  // When both miSelect and miScroll are set, selecting takes precedence.
  if (mouseInteract_ & miSelect) {
    POINT p = ClientToBitmap(actionStart_);
    // The origin may equal Width or Height, so a drag can reach the right and bottom edges of the
    // bitmap.
    actionOrigin_ = POINT{std::clamp<LONG>(p.x, 0, bitmap_.Width()), std::clamp<LONG>(p.y, 0, bitmap_.Height())};
    Deselect();
    mouseAction_ = TMouseAction::Selecting;
  } else if (mouseInteract_ & miScroll) {
    actionOrigin_ = POINT{viewX_, viewY_};
    mouseAction_ = TMouseAction::Scrolling;
  } else {
    return;
  }
  // Capture keeps mouse moves and the button release arriving while the pointer is outside the
  // window.
  SetCapture(Handle());
}

void TImageView::MouseMove(TShiftState shift, int x, int y) {
  switch (mouseAction_) {
    case TMouseAction::Scrolling:
      // The image follows the pointer. Moving 30 pixels right lowers viewX by 30 from where the
      // drag began.
      SetViewXY(actionOrigin_.x - (x - actionStart_.x), actionOrigin_.y - (y - actionStart_.y));
      break;
    case TMouseAction::Selecting: {
      POINT p = ClientToBitmap(POINT{x, y});
      // The rectangle spans from the press point to the current point in either direction; Select
      // clamps it to the bitmap.
      Select(RECT{std::min(actionOrigin_.x, p.x), std::min(actionOrigin_.y, p.y), std::max(actionOrigin_.x, p.x),
                  std::max(actionOrigin_.y, p.y)});
      break;
    }
    case TMouseAction::None:
      break;
  }
}

void TImageView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == TMouseButton::mbLeft) EndMouseAction();
}

void TImageView::EndMouseAction() {
  if (mouseAction_ == TMouseAction::None) return;
  mouseAction_ = TMouseAction::None;
  // Capture is released only if this window holds it.
  if (GetCapture() == Handle()) ReleaseCapture();
}

void TImageView::DblClick() {
  if (OnDblClick) OnDblClick(*this);
}

bool TImageView::MouseWheel(int delta, TShiftState shift, POINT client) {
  if (bitmap_.IsEmpty() || delta == 0) return true;
  // One notch (WHEEL_DELTA) zooms by 1.25. Two notches (delta 240) give 1.25 squared, 1.5625, and
  // a negative delta zooms out.
  double factor = std::pow(kWheelStep, delta / static_cast<double>(WHEEL_DELTA));
  // The anchor is taken before the zoom changes, so it refers to the image under the pointer as it
  // was shown.
  POINT anchor = ClientToBitmap(client);
  double oldZoom = zoomX_;
  ChangeZoom(zoomX_ * factor, zoomY_ * factor);
  // Keep the image point under the pointer where it was.
  SetViewXY(static_cast<int>(std::lround(anchor.x * zoomX_ / 100.0)) - client.x,
            static_cast<int>(std::lround(anchor.y * zoomY_ / 100.0)) - client.y);
  // The events compare against the zoom before the change. At the kMinZoom or kMaxZoom limit the
  // zoom does not change, so neither event runs.
  if (zoomX_ > oldZoom && OnZoomIn) OnZoomIn(*this, zoomX_);
  if (zoomX_ < oldZoom && OnZoomOut) OnZoomOut(*this, zoomX_);
  // The wheel is reported as handled in every case, also when no image is shown.
  return true;
}

// ---- The attached I/O object ------------------------------------------------------

TLmColor TImageView::ViewBackground() const { return SwapRedBlue(background_); }

// TLmColor has red and blue swapped relative to COLORREF, as in ViewBackground above.
void TImageView::SetViewBackground(TLmColor color) { SetBackground(SwapRedBlue(color)); }

void TImageView::SetViewDpi(int dpiX, int dpiY) {
  dpiX_ = dpiX;
  dpiY_ = dpiY;
}

// Runs on kIOMessageRefresh. It scrolls back to the top left, clips any selection to the new
// bitmap's size and, with autoShrink_, applies the auto-fit zoom before the bars are recomputed.
void TImageView::UpdateView() {
  ++generation_;
  viewX_ = 0;
  viewY_ = 0;
  if (hasSelection_) Select(selection_);  // clipped to the new image
  if (autoShrink_) {
    double zoom = AutoFitZoom();
    zoomX_ = zoom;
    zoomY_ = zoom;
  }
  UpdateScrollBars();
  Invalidate();
}

bool TImageView::HasParentWindow() const { return Handle() && GetParent(Handle()); }

// PostMessageW only queues the message, so the work happens later in WndProc on the window's
// thread.
void TImageView::PostRefresh() { PostMessageW(Handle(), kIOMessageRefresh, 0, 0); }
void TImageView::PostProgress(int percent) { PostMessageW(Handle(), kIOMessageProgress, static_cast<WPARAM>(percent), 0); }
void TImageView::PostFinishWork() { PostMessageW(Handle(), kIOMessageFinishWork, 0, 0); }

LRESULT TImageView::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case kIOMessageRefresh:
      UpdateView();
      return 0;
    case kIOMessageProgress:
      if (OnProgress) OnProgress(*this, static_cast<int>(wParam));
      return 0;
    case kIOMessageFinishWork:
      if (OnFinishWork) OnFinishWork(*this);
      return 0;
    // When capture is lost without a button release, any drag in progress ends here.
    case WM_CAPTURECHANGED:
      mouseAction_ = TMouseAction::None;
      return 0;
  }
  return TControl::WndProc(msg, wParam, lParam);
}

}  // namespace lumora
