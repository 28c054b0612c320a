/*
 * Shows a scrolling grid of thumbnails, one cell per item, decoded off the window thread by a pool
 * of worker threads. The window thread owns items_ and the geometry; on each paint QueueWanted
 * plans which items to load (visible ones first, then a look-ahead below and above), queues jobs
 * in the shared TPool under its critical section and starts workers up to PoolLimit. Workers
 * decode with LoadThumbnail, append results and post kThumbnailsReady once per batch; TakeResults
 * matches results to items by id, so a result for an item cleared, deleted or refreshed meanwhile
 * is dropped. StopWorkers retires a pool by flagging it and cancelling its loads, and later
 * workers get a fresh pool; during unloading, workers park forever instead of being joined.
 */
#include "controls/image_mview.h"

#include <algorithm>
#include <cstdlib>

#include "controls/win_util.h"
#include "draw/gdi.h"
#include "imageio/imageio.h"
#include "imageio/thumbnail.h"

namespace lumora {

namespace {

// Posted by a worker when results are waiting; the window thread drains them.
constexpr UINT kThumbnailsReady = WM_APP + 0x31;
// Pixels scrolled per WHEEL_DELTA of wheel movement; kLineStep is the step of one scroll-bar arrow
// click.
constexpr int kWheelStep = 60;
constexpr int kLineStep = 20;

// Bytes of a 24-bit row rounded up to a multiple of 4, as DIB rows require: width 5 gives 15
// bytes, (15 + 3) & ~3 = 16.
int PaddedRow(int width) { return (width * 3 + 3) & ~3; }

}  // namespace

namespace {
// Set while the library is being unloaded: nothing may wait for a thread.
std::atomic<bool> g_waitingForbidden{false};
}  // namespace

// The pool is held through shared_ptr by the view and by every worker, so its lock and condition
// variable outlive the view while any worker still runs; the destructor deletes only the lock,
// since condition variables need no cleanup.
TImageMView::TPool::TPool() {
  InitializeCriticalSection(&lock);
  InitializeConditionVariable(&wake);
}
TImageMView::TPool::~TPool() { DeleteCriticalSection(&lock); }

// The pool's lock for one scope.
class TImageMView::TPoolLock {
 public:
  explicit TPoolLock(TPool& pool) : pool_(pool) { EnterCriticalSection(&pool_.lock); }
  ~TPoolLock() { LeaveCriticalSection(&pool_.lock); }
  TPoolLock(const TPoolLock&) = delete;
  TPoolLock& operator=(const TPoolLock&) = delete;

 private:
  TPool& pool_;
};

// The window must exist before pool_->window is set: workers post their results to it.
TImageMView::TImageMView(const CreateArgs& args) : pool_(std::make_shared<TPool>()) {
  TCreateArgs create;
  create.parent = args.parent;
  create.style |= WS_VSCROLL | WS_TABSTOP;
  CreateHandle(L"LumoraImageMView", create);
  pool_->window = Handle();
}

// Unless waiting is forbidden, the workers are joined here, before the object's members go away.
TImageMView::~TImageMView() { StopWorkers(); }

// A process-wide flag: every later StopWorkers, in any view, parks its workers instead of joining
// them.
void TImageMView::ForbidWaiting() { g_waitingForbidden = true; }

void TImageMView::StopWorkers() {
  // Read once, so the pool's park flag and the waiting loop below agree.
  const bool park = g_waitingForbidden;
  std::shared_ptr<TPool> old = pool_;
  {
    TPoolLock lock(*old);
    // Under the lock: stopping ends the workers' wait, queued jobs and unclaimed results are
    // dropped, a null window stops further posts, and every running load is told to stop.
    old->stopping = true;
    old->park = park;
    old->jobs.clear();
    old->results.clear();
    old->window = nullptr;
    for (const TPool::TRunning& load : old->running) *load.cancel = true;
  }
  // Idle workers sleep on the condition variable and only see stopping once woken.
  WakeAllConditionVariable(&old->wake);
  // Workers started from now on share a fresh pool.
  pool_ = std::make_shared<TPool>();
  pool_->window = Handle();
  // Their jobs were dropped with the old pool, so they go back to Empty and the forced replan
  // queues them on the new pool. Done items keep their thumbnails.
  for (TItem& item : items_) {
    if (item.state == TItem::TState::Queued) item.state = TItem::TState::Empty;
  }
  planDirty_ = true;
  for (TWorker& worker : workers_) {
    if (park) {
      // Its loads are told to stop; the bound only guards against a load
      // that ignores that.
      WaitForSingleObject(worker.parked, 10000);
      // A parked thread and its handles stay: closing the event would not
      // matter, but the thread must never be woken.
      continue;
    }
    // A worker returns from Work once it sees stopping; one in the middle of a load first finishes
    // that cancelled load, discards its result and loops back to the check.
    WaitForSingleObject(worker.thread, INFINITE);
    CloseHandle(worker.thread);
    CloseHandle(worker.parked);
  }
  workers_.clear();
}

// Thumbnails are decoded on the processor, so loads beyond its count only
// share it: they slow one another down and leave more loads of an old page
// running when the user jumps (End on a large folder came up 0.15 s later
// with 10 loads on two cores than with 2). The pool size stays an upper bound.
int TImageMView::PoolLimit() const {
  // The processor count is read once per process.
  static const int processors = [] {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
  }();
  // A pool size of 10 on two processors gives 2; a pool size of 0 or less still gives 1, and no
  // view uses more than 64 workers.
  return std::clamp(std::min(threadPoolSize_, processors), 1, 64);
}

int TImageMView::LoadedCount() const {
  // Counts every loaded item, including those far outside the view.
  return static_cast<int>(std::count_if(items_.begin(), items_.end(),
                                        [](const TItem& item) { return item.state == TItem::TState::Done; }));
}

int TImageMView::VisibleCount() const {
  TRange visible = VisibleRange();
  // Counts every cell of the rows the view touches, including rows only partly shown.
  return visible.last - visible.first;
}

int TImageMView::VisibleLoadedCount() const {
  TRange visible = VisibleRange();
  int loaded = 0;
  for (int i = visible.first; i < visible.last; ++i) loaded += items_[i].state == TItem::TState::Done ? 1 : 0;
  return loaded;
}

UINT TImageMView::CountMessage() {
  // Registered once per process; every window using the same name receives the same id, so the
  // counts can be queried by message (WndProc reads wParam to choose which count).
  static const UINT message = RegisterWindowMessageW(L"LumoraThumbnailCount");
  return message;
}

void TImageMView::SetThumbWidth(int width) {
  // Sizes below 1 become 1. Every thumbnail was made for the old size, so all are dropped and
  // loaded again.
  width = std::max(1, width);
  if (width == thumbWidth_) return;
  thumbWidth_ = width;
  DropThumbnails();
  Relayout();
}

void TImageMView::SetThumbHeight(int height) {
  height = std::max(1, height);
  if (height == thumbHeight_) return;
  thumbHeight_ = height;
  DropThumbnails();
  Relayout();
}

// ---- Items -----------------------------------------------------------------

void TImageMView::UnlockPaint() {
  // Only the call that brings the count to zero relays out and repaints; calls with the count
  // already zero are ignored.
  if (lockCount_ > 0 && --lockCount_ == 0) Relayout();
}

// Only jobs not yet taken are removed; loads already running still deliver results, which match no
// item and are dropped by TakeResults because ids are never reused.
void TImageMView::Clear() {
  {
    TPoolLock lock(*pool_);
    pool_->jobs.clear();
  }
  items_.clear();
  planDirty_ = true;
  selected_ = -1;
  viewY_ = 0;
  Relayout();
}

int TImageMView::AppendImage() {
  TItem item;
  // nextId_ only grows, so each item's id is unique for the view's lifetime. A new item has no
  // file name and is never queued until it gets one.
  item.id = nextId_++;
  items_.push_back(std::move(item));
  planDirty_ = true;
  Relayout();
  return ImageCount() - 1;
}

void TImageMView::DeleteImage(int index) {
  if (index < 0 || index >= ImageCount()) return;
  items_.erase(items_.begin() + index);
  // With the last item deleted and none left, the selection becomes -1.
  if (selected_ >= ImageCount()) selected_ = ImageCount() - 1;
  planDirty_ = true;
  Relayout();
}

void TImageMView::SetImageFileName(int index, const std::wstring& fileName) {
  if (index < 0 || index >= ImageCount()) return;
  items_[index].fileName = fileName;
  // Goes through UpdateImage, so the item gets a new id and its thumbnail is loaded again.
  UpdateImage(index);
}

std::wstring TImageMView::ImageFileName(int index) const {
  return index >= 0 && index < ImageCount() ? items_[index].fileName : std::wstring();
}

void TImageMView::SetImageBottomText(int index, const std::wstring& text) {
  if (index < 0 || index >= ImageCount()) return;
  items_[index].bottomText = text;
  // Only the caption changes, so a repaint is enough and no reload is planned.
  if (lockCount_ == 0) Invalidate();
}

std::wstring TImageMView::ImageBottomText(int index) const {
  return index >= 0 && index < ImageCount() ? items_[index].bottomText : std::wstring();
}

int TImageMView::ImageOriginalWidth(int index) const {
  return index >= 0 && index < ImageCount() ? items_[index].originalW : 0;
}

int TImageMView::ImageOriginalHeight(int index) const {
  return index >= 0 && index < ImageCount() ? items_[index].originalH : 0;
}

bool TImageMView::ImageLoaded(int index) const {
  return index >= 0 && index < ImageCount() && items_[index].state == TItem::TState::Done;
}

void TImageMView::UpdateImage(int index) {
  if (index < 0 || index >= ImageCount()) return;
  TItem& item = items_[index];
  // An item without a file name is left as it is.
  if (item.fileName.empty()) return;
  // A new id: a result still on its way for the old one is dropped.
  item.id = nextId_++;
  item.state = TItem::TState::Empty;
  // The original size stays: only DropThumbnails resets it.
  item.pixels.clear();
  item.thumbW = item.thumbH = 0;
  planDirty_ = true;
  if (lockCount_ == 0) Invalidate();
}

void TImageMView::DropThumbnails() {
  {
    TPoolLock lock(*pool_);
    pool_->jobs.clear();
  }
  for (int i = 0; i < ImageCount(); ++i) {
    bool hadFile = !items_[i].fileName.empty();
    UpdateImage(i);
    // UpdateImage skipped items without a file, so only the reset ones lose their original size.
    if (hadFile) items_[i].originalW = items_[i].originalH = 0;
  }
}

int TImageMView::IndexOfId(unsigned id) const {
  // A linear scan; -1 means the id belongs to no item now.
  for (int i = 0; i < ImageCount(); ++i)
    if (items_[i].id == id) return i;
  return -1;
}

// ---- Geometry ----------------------------------------------------------------

int TImageMView::Columns() const {
  // A positive GridWidth fixes the column count. Otherwise as many cells as fit: with a 500-pixel
  // client, HorizBorder 4 and thumbnails 96 wide, (500 - 4) / 100 = 4 columns.
  if (GridWidth > 0) return GridWidth;
  RECT client{};
  GetClientRect(Handle(), &client);
  return std::max(1, static_cast<int>((client.right - HorizBorder) / (HorizBorder + thumbWidth_)));
}

int TImageMView::ImageY(int index) const {
  // Content coordinates: the cell's top before the scroll offset is taken off.
  return VertBorder + (index / Columns()) * (CellHeight() + VertBorder);
}

RECT TImageMView::ImageRect(int index) const {
  // Client coordinates: the scroll offset is subtracted from the content position.
  int left = HorizBorder + (index % Columns()) * (thumbWidth_ + HorizBorder);
  int top = ImageY(index) - viewY_;
  return {left, top, left + thumbWidth_, top + CellHeight()};
}

bool TImageMView::IsVisible(int index) const {
  if (index < 0 || index >= ImageCount()) return false;
  RECT client{}, cell = ImageRect(index), common{};
  GetClientRect(Handle(), &client);
  return IntersectRect(&common, &client, &cell) != FALSE;
}

int TImageMView::ImageAt(int x, int y) const {
  POINT point{x, y};
  int rowHeight = CellHeight() + VertBorder;
  // Finds the row under y and tests only that row's cells, so a point in a border gap or past the
  // last item gives -1.
  int first = std::max(0, (viewY_ + y - VertBorder) / rowHeight) * Columns();
  for (int i = first; i < ImageCount() && i < first + Columns(); ++i) {
    RECT cell = ImageRect(i);
    if (PtInRect(&cell, point)) return i;
  }
  return -1;
}

int TImageMView::MaxViewY() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  // Rows rounded up: 10 items in 4 columns take 3 rows. When the content fits the client, the
  // result is 0.
  int rows = (ImageCount() + Columns() - 1) / Columns();
  int total = VertBorder + rows * (CellHeight() + VertBorder);
  return std::max(0, total - static_cast<int>(client.bottom));
}

void TImageMView::SetViewY(int y) {
  y = std::clamp(y, 0, MaxViewY());
  if (y == viewY_) return;
  viewY_ = y;
  Relayout();
}

void TImageMView::Relayout() {
  // While painting is locked or before the window exists nothing happens; UnlockPaint calls this
  // again when the count reaches zero.
  if (lockCount_ > 0 || !Handle()) return;
  viewY_ = std::clamp(viewY_, 0, MaxViewY());
  RECT client{};
  GetClientRect(Handle(), &client);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // The range spans the whole content height (MaxViewY plus the client height), and the page is
  // the client height, so the thumb shows the visible part of the content.
  info.nMax = MaxViewY() + client.bottom - 1;
  info.nPage = client.bottom;
  info.nPos = viewY_;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
  Invalidate();
}

void TImageMView::Resized(int width, int height) { Relayout(); }

// ---- Selection -----------------------------------------------------------------

void TImageMView::SetSelectedItem(int index) {
  // An invalid index or the current one is ignored, so -1 cannot be set here; unlike SelectByUser,
  // no event is fired.
  if (index < 0 || index >= ImageCount() || index == selected_) return;
  selected_ = index;
  if (lockCount_ == 0) Invalidate();
}

void TImageMView::ScrollIntoView(int index) {
  RECT client{}, cell = ImageRect(index);
  GetClientRect(Handle(), &client);
  // Scrolls only as far as needed to show the cell with one border of space, up or down.
  if (cell.top < 0) {
    SetViewY(viewY_ + cell.top - VertBorder);
  } else if (cell.bottom > client.bottom) {
    SetViewY(viewY_ + cell.bottom - client.bottom + VertBorder);
  }
}

void TImageMView::SelectByUser(int index) {
  // A click on empty space gives -1 from ImageAt and is ignored here.
  if (index < 0 || index >= ImageCount()) return;
  SetSelectedItem(index);
  ScrollIntoView(index);
  if (OnImageSelect) OnImageSelect(*this, index);
}

void TImageMView::KeyDown(WORD key, TShiftState shift) {
  if (ImageCount() == 0) return;
  // With nothing selected, navigation starts from item 0.
  int current = std::max(0, selected_);
  int columns = Columns();
  RECT client{};
  GetClientRect(Handle(), &client);
  // Whole rows that fit the client; at least 1, so Page Up and Page Down always move.
  int pageRows = std::max(1, static_cast<int>(client.bottom) / (CellHeight() + VertBorder));
  int target = current;
  switch (key) {
    case VK_LEFT: target = current - 1; break;
    case VK_RIGHT: target = current + 1; break;
    case VK_UP: target = current - columns; break;
    case VK_DOWN: target = current + columns; break;
    case VK_PRIOR: target = current - columns * pageRows; break;
    case VK_NEXT: target = current + columns * pageRows; break;
    case VK_HOME: target = 0; break;
    case VK_END: target = ImageCount() - 1; break;
    default: return;
  }
  // Out-of-range targets land on the nearest end: with 4 columns, Up from item 2 gives -2 and
  // selects item 0.
  SelectByUser(std::clamp(target, 0, ImageCount() - 1));
}

void TImageMView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  SetFocus();
  // Selecting and drag-scrolling can both act on the same left click, depending on MouseInteract.
  if (button == TMouseButton::mbLeft && (MouseInteract & mmiSelect)) SelectByUser(ImageAt(x, y));
  if (button == TMouseButton::mbLeft && (MouseInteract & mmiScroll)) {
    dragging_ = true;
    dragMoved_ = false;
    dragStart_ = POINT{x, y};
    dragStartViewY_ = viewY_;
    SetCapture(Handle());
  }
  if (OnMouseDown) OnMouseDown(*this, button, shift, x, y);
}

void TImageMView::MouseMove(TShiftState shift, int x, int y) {
  if (!dragging_) return;
  // A click that wobbles a pixel or two is still a click, not a scroll.
  if (!dragMoved_ && std::abs(y - dragStart_.y) < GetSystemMetrics(SM_CYDRAG)) return;
  if (!dragMoved_) {
    dragMoved_ = true;
    ::SetCursor(LoadCursorW(nullptr, IDC_HAND));
  }
  // The content follows the pointer: dragging down 30 pixels lowers viewY_ by 30, clamped by
  // SetViewY.
  SetViewY(dragStartViewY_ - (y - dragStart_.y));
}

void TImageMView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button != TMouseButton::mbLeft || !dragging_) return;
  dragging_ = false;
  // If capture was lost another way, WM_CAPTURECHANGED in WndProc has already cleared dragging_.
  if (GetCapture() == Handle()) ReleaseCapture();
}

void TImageMView::DblClick() {
  if (OnDblClick) OnDblClick(*this);
}

bool TImageMView::MouseWheel(int delta, TShiftState shift, POINT client) {
  // One notch of 120 forward scrolls up 60 pixels; always reports the wheel as used.
  SetViewY(viewY_ - delta * kWheelStep / WHEEL_DELTA);
  return true;
}

void TImageMView::Scrolled(int bar, int code) {
  if (bar != SB_VERT) return;
  RECT client{};
  GetClientRect(Handle(), &client);
  SCROLLINFO info{};
  info.cbSize = sizeof(info);
  info.fMask = SIF_TRACKPOS;
  // The track position is read before the switch and used for both thumb codes.
  GetScrollInfo(Handle(), SB_VERT, &info);
  switch (code) {
    case SB_LINEUP: SetViewY(viewY_ - kLineStep); break;
    case SB_LINEDOWN: SetViewY(viewY_ + kLineStep); break;
    case SB_PAGEUP: SetViewY(viewY_ - client.bottom); break;
    case SB_PAGEDOWN: SetViewY(viewY_ + client.bottom); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: SetViewY(info.nTrackPos); break;
    case SB_TOP: SetViewY(0); break;
    case SB_BOTTOM: SetViewY(MaxViewY()); break;
    default: break;
  }
}

// ---- Painting ----------------------------------------------------------------

void TImageMView::Paint(HDC dc, const RECT& client) {
  // The background is filled even while painting is locked, so a locked view shows empty.
  FillSolidRect(dc, client, Color());
  if (lockCount_ > 0) return;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, FontColor());
  HGDIOBJ oldFont = SelectObject(dc, Font());
  // A thumbnail's arrival repaints its cell alone: the others stay as drawn.
  RECT area = client;
  // Narrows the work to the invalid region, so TakeResults can repaint one cell alone.
  GetClipBox(dc, &area);
  const int margin = ThumbnailsBorderWidth + SelectionWidth + 1;  // frames drawn around a cell
  TRange visible = VisibleRange();
  for (int i = visible.first; i < visible.last; ++i) {
    RECT cell = ImageRect(i);
    RECT outer{cell.left - margin, cell.top - margin, cell.right + margin, cell.bottom + margin};
    RECT overlap;
    // Cells whose frames do not reach the region are skipped.
    if (!IntersectRect(&overlap, &outer, &area)) continue;
    const TItem& item = items_[i];
    RECT frame{cell.left, cell.top + UpperGap, cell.right, cell.top + UpperGap + thumbHeight_};
    if (ThumbnailsBorderWidth > 0) {
      ScopedBrush border(CreateSolidBrush(ThumbnailsBorderColor));
      for (int k = 0; k < ThumbnailsBorderWidth; ++k) {
        RECT r{frame.left - k - 1, frame.top - k - 1, frame.right + k + 1, frame.bottom + k + 1};
        FrameRect(dc, &r, border.Get());
      }
    }
    if (item.state == TItem::TState::Done && !item.pixels.empty()) {
      // The thumbnail is centred in its thumbWidth_ by thumbHeight_ frame.
      int x = frame.left + (thumbWidth_ - item.thumbW) / 2;
      int y = frame.top + (thumbHeight_ - item.thumbH) / 2;
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(info.bmiHeader);
      info.bmiHeader.biWidth = item.thumbW;
      // A negative height makes a top-down DIB, matching the row order LoadThumbnail copies.
      info.bmiHeader.biHeight = -item.thumbH;
      info.bmiHeader.biPlanes = 1;
      info.bmiHeader.biBitCount = 24;
      SetDIBitsToDevice(dc, x, y, item.thumbW, item.thumbH, 0, 0, 0, item.thumbH, item.pixels.data(), &info,
                        DIB_RGB_COLORS);
      if (ThumbnailsInternalBorder) {
        ScopedBrush inner(CreateSolidBrush(ThumbnailsInternalBorderColor));
        RECT r{x - 1, y - 1, x + item.thumbW + 1, y + item.thumbH + 1};
        FrameRect(dc, &r, inner.Get());
      }
    }
    if (i == selected_ && SelectionWidth > 0) {
      ScopedBrush selection(CreateSolidBrush(SelectionColor));
      int outside = ThumbnailsBorderWidth;
      for (int k = 0; k < SelectionWidth; ++k) {
        RECT r{frame.left - outside - k - 1, frame.top - outside - k - 1, frame.right + outside + k + 1,
               frame.bottom + outside + k + 1};
        FrameRect(dc, &r, selection.Get());
      }
    }
    if (!item.bottomText.empty()) {
      RECT text{cell.left, frame.bottom + ThumbnailsBorderWidth + 2, cell.right, cell.bottom};
      DrawTextW(dc, item.bottomText.c_str(), static_cast<int>(item.bottomText.size()), &text,
                DT_CENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    }
  }
  SelectObject(dc, oldFont);
  // Planning follows painting, so loading tracks what the view shows now.
  QueueWanted();
}

// ---- Loading -------------------------------------------------------------------

TImageMView::TRange TImageMView::VisibleRange() const {
  RECT client{};
  GetClientRect(Handle(), &client);
  int rowHeight = CellHeight() + VertBorder;
  int firstRow = std::max(0, (viewY_ - VertBorder) / rowHeight);
  // Every row the client touches: with viewY_ 0, a 300-pixel client, row height 120 and VertBorder
  // 4, rows 0 to (300 - 4) / 120 = 2, so items 0 to 11 in 4 columns.
  int lastRow = std::max(firstRow, (viewY_ + static_cast<int>(client.bottom) - VertBorder) / rowHeight);
  int columns = Columns();
  // Computed in long long so row times columns cannot overflow, then clamped to the item count.
  long long first = static_cast<long long>(firstRow) * columns;
  long long last = (static_cast<long long>(lastRow) + 1) * columns;
  return {static_cast<int>(std::min<long long>(first, ImageCount())),
          static_cast<int>(std::min<long long>(last, ImageCount()))};
}

void TImageMView::QueueWanted() {
  if (lockCount_ > 0 || !Handle()) return;
  TRange visible = VisibleRange();
  // Nothing changed since the last plan: no work on repeated paints.
  if (!planDirty_ && visible == planned_) return;
  planDirty_ = false;
  planned_ = visible;
  int lookAhead = std::max(0, LookAhead);
  int keepFirst = std::max(0, visible.first - lookAhead);
  // The kept window is the view plus LookAhead items on each side; thumbnails beyond it are freed.
  int keepLast = static_cast<int>(std::min<long long>(ImageCount(), static_cast<long long>(visible.last) + lookAhead));
  DropFarThumbnails(keepFirst, keepLast);

  // Visible cells top-left first, then the items below the view (where
  // scrolling usually goes), then those above it, nearest first.
  std::vector<int> order;
  for (int i = visible.first; i < visible.last; ++i) order.push_back(i);
  for (int i = visible.last; i < keepLast; ++i) order.push_back(i);
  for (int i = visible.first - 1; i >= keepFirst; --i) order.push_back(i);

  int toStart = 0;
  {
    TPoolLock lock(*pool_);
    // Jobs not yet taken by a worker are planned anew: those of items that
    // left the view go back to Empty, the rest are queued in the new order.
    // Items whose job a worker holds stay Queued; their result will come.
    std::vector<unsigned> waiting;
    for (const TJob& job : pool_->jobs) waiting.push_back(job.id);
    std::sort(waiting.begin(), waiting.end());
    pool_->jobs.clear();
    for (TItem& item : items_) {
      if (item.state == TItem::TState::Queued && std::binary_search(waiting.begin(), waiting.end(), item.id))
        item.state = TItem::TState::Empty;
    }
    bool exifThumbnail = EnableExifThumbnail;
    for (int i : order) {
      TItem& item = items_[i];
      // Only Empty items with a file are queued; loaded ones and those a worker holds are skipped.
      if (item.state != TItem::TState::Empty || item.fileName.empty()) continue;
      item.state = TItem::TState::Queued;
      pool_->jobs.push_back({item.id, item.fileName, thumbWidth_, thumbHeight_, exifThumbnail, Color()});
    }
    // New workers only for the jobs the idle ones cannot take, up to the pool size.
    int busy = static_cast<int>(workers_.size()) - pool_->idle;
    // With 2 workers, 1 idle, 5 jobs and a limit of 4: busy 1, min(4, 6) = 4, minus 2 gives 2 new
    // workers. A zero or negative result starts none.
    toStart = std::min(PoolLimit(), busy + static_cast<int>(pool_->jobs.size())) - static_cast<int>(workers_.size());
  }
  // Wakes idle workers to take the new jobs.
  WakeAllConditionVariable(&pool_->wake);
  if (toStart > 0) StartWorkers(toStart);
  CancelLoadsOutside(visible);
}

void TImageMView::CancelLoadsOutside(TRange visible) {
  std::vector<unsigned> shown;
  for (int i = visible.first; i < visible.last; ++i) shown.push_back(items_[i].id);
  std::sort(shown.begin(), shown.end());
  TPoolLock lock(*pool_);
  // Only while items in view wait in the queue with no worker free.
  const bool visibleWaiting = std::any_of(pool_->jobs.begin(), pool_->jobs.end(), [&](const TJob& job) {
    return std::binary_search(shown.begin(), shown.end(), job.id);
  });
  // Loads outside the view are cancelled only when an item in view waits with no idle worker;
  // cancelled results come back flagged and TakeResults returns their items to Empty.
  if (!visibleWaiting || pool_->idle > 0) return;
  for (const TPool::TRunning& load : pool_->running) {
    if (!std::binary_search(shown.begin(), shown.end(), load.id)) *load.cancel = true;
  }
}

void TImageMView::StartWorkers(int count) {
  for (int i = 0; i < count; ++i) {
    // Manual-reset and initially unset; Park sets it.
    HANDLE parked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!parked) return;
    auto start = std::make_unique<TWorkerStart>(TWorkerStart{pool_, parked});
    HANDLE thread = CreateThread(nullptr, 0, &TImageMView::WorkerThread, start.get(), 0, nullptr);
    if (!thread) {
      CloseHandle(parked);
      // start is still owned by the unique_ptr here and is freed when it leaves scope.
      return;  // the jobs wait for the workers there are
    }
    (void)start.release();  // the worker owns it now
    workers_.push_back({thread, parked});
  }
}

void TImageMView::DropFarThumbnails(int keepFirst, int keepLast) {
  for (int i = 0; i < ImageCount(); ++i) {
    if (i >= keepFirst && i < keepLast) continue;
    TItem& item = items_[i];
    // Only loaded items are freed; queued ones keep their job.
    if (item.state != TItem::TState::Done) continue;
    // The full size stays: it was read from the file and is still right.
    item.state = TItem::TState::Empty;
    item.pixels = {};
    item.thumbW = item.thumbH = 0;
  }
}

DWORD WINAPI TImageMView::WorkerThread(void* param) {
  // The thread owns the start block; its copy of the pool's shared_ptr keeps the pool alive even
  // after the view has moved to a new one.
  std::unique_ptr<TWorkerStart> start(static_cast<TWorkerStart*>(param));
  std::shared_ptr<TPool> pool = std::move(start->pool);
  HANDLE parked = start->parked;
  start.reset();
  Work(*pool, parked);
  return 0;
}

void TImageMView::Park(HANDLE parked) {
  // Signalling and starting the endless wait are one call: once the
  // unloading sees the signal, this thread runs no code of the library.
  // The event waited on is never set.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // If the event cannot be made, the wait is on the process handle, which is signalled only when
  // the process ends. The loop repeats should a wait ever return.
  for (;;) SignalObjectAndWait(parked, never ? never : GetCurrentProcess(), INFINITE, FALSE);
}

void TImageMView::Work(TPool& pool, HANDLE parked) {
  for (;;) {
    TJob job;
    bool park = false;
    {
      TPoolLock lock(pool);
      // Idle is counted while waiting, so QueueWanted knows how many jobs existing workers can
      // take.
      ++pool.idle;
      while (!pool.stopping && pool.jobs.empty()) SleepConditionVariableCS(&pool.wake, &pool.lock, INFINITE);
      --pool.idle;
      if (pool.stopping) {
        // A stopped pool ends the thread, unless waiting is forbidden and it must park.
        if (!pool.park) return;
        park = true;
      } else {
        job = std::move(pool.jobs.front());
        pool.jobs.pop_front();
      }
    }
    // Park never returns, so a parking thread never reaches the load below.
    if (park) Park(parked);
    // The load runs outside the lock.
    TResult result = LoadThumbnail(job, pool);
    TPoolLock lock(pool);
    // A result of a stopped pool is discarded; the loop then returns or parks at the top.
    if (pool.stopping) continue;
    pool.results.push_back(std::move(result));
    // Posted only when the list goes from empty to one result: later ones join the batch, since
    // TakeResults takes them all at once.
    if (pool.results.size() == 1 && pool.window) PostMessageW(pool.window, kThumbnailsReady, 0, 0);
  }
}

TImageMView::TResult TImageMView::LoadThumbnail(const TJob& job, TPool& pool) {
  TResult result;
  result.id = job.id;
  // StopWorkers cancels this load through its flag.
  std::atomic<bool> cancel{false};
  {
    TPoolLock lock(pool);
    // A pool stopped between taking the job and here gives an empty result that Work discards.
    if (pool.stopping) return result;
    // Listed so StopWorkers and CancelLoadsOutside can set this load's flag; TUnlist removes the
    // entry on every return path, found by the flag's address.
    pool.running.push_back({job.id, &cancel});
  }
  struct TUnlist {
    TPool& pool;
    std::atomic<bool>* flag;
    ~TUnlist() {
      TPoolLock lock(pool);
      auto& running = pool.running;
      running.erase(std::remove_if(running.begin(), running.end(),
                                   [this](const TPool::TRunning& load) { return load.cancel == flag; }),
                    running.end());
    }
  } unlist{pool, &cancel};
  TThumbnailRequest request;
  request.Width = job.width;
  request.Height = job.height;
  request.AllowEmbedded = job.exifThumbnail;
  // Thumbnails stand upright, as the image does on the single-image page.
  request.AutoOrientation = true;
  request.Cancel = &cancel;
  request.Background = SwapRedBlue(job.background);
  TThumbnail thumbnail;
  // An unreadable file keeps an empty cell; the grid goes on.
  if (!lumora::LoadThumbnail(std::filesystem::path(job.fileName), request, thumbnail)) {
    // The result carries no pixels; if the load was not cancelled, TakeResults marks the item Done
    // with empty pixels, so it is not queued again and Paint draws no image.
    result.cancelled = cancel;
    return result;
  }
  const TLmBitmap& bitmap = thumbnail.Bitmap;
  const int w = bitmap.Width(), h = bitmap.Height();
  result.originalW = thumbnail.OriginalWidth;
  result.originalH = thumbnail.OriginalHeight;
  const int rowLen = PaddedRow(w);
  // Each scan line of w * 3 bytes is copied into a row padded to PaddedRow, so Paint can hand the
  // buffer straight to SetDIBitsToDevice.
  result.pixels.assign(static_cast<size_t>(rowLen) * h, 0);
  for (int y = 0; y < h; ++y)
    std::copy_n(thumbnail.Bitmap.ScanLine(y), static_cast<size_t>(w) * 3,
                result.pixels.data() + static_cast<size_t>(rowLen) * y);
  result.width = w;
  result.height = h;
  return result;
}

void TImageMView::TakeResults() {
  std::vector<TResult> results;
  {
    TPoolLock lock(*pool_);
    // Swapping keeps the lock held only for the exchange.
    results.swap(pool_->results);
  }
  const TRange visible = VisibleRange();
  bool shownChanged = false;
  for (TResult& result : results) {
    int index = IndexOfId(result.id);
    if (index < 0) continue;  // cleared, deleted or refreshed meanwhile
    TItem& item = items_[index];
    if (result.cancelled) {
      // Stopped to make way for the items in view: loaded again later.
      if (item.state == TItem::TState::Queued) item.state = TItem::TState::Empty;
      planDirty_ = true;
      continue;
    }
    // Only cells in view are invalidated; the paint comes later, after the item is filled in
    // below.
    if (index >= visible.first && index < visible.last && lockCount_ == 0) {
      RECT cell = ImageRect(index);
      InvalidateRect(Handle(), &cell, FALSE);
      shownChanged = true;
    }
    item.state = TItem::TState::Done;
    item.pixels = std::move(result.pixels);
    item.thumbW = result.width;
    item.thumbH = result.height;
    item.originalW = result.originalW;
    item.originalH = result.originalH;
  }
  // Thumbnails that arrived out of view cost no painting; a new plan (for
  // loads that were stopped) comes with the next paint, or now.
  if (planDirty_ && !shownChanged) QueueWanted();
}

LRESULT TImageMView::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == CountMessage()) {
    // wParam picks the count: 0 loaded, 1 all items, 2 loaded in view, 3 in view; any other value
    // gives -1.
    switch (wParam) {
      case 0: return LoadedCount();
      case 1: return ImageCount();
      case 2: return VisibleLoadedCount();
      case 3: return VisibleCount();
      default: return -1;
    }
  }
  switch (msg) {
    case kThumbnailsReady:
      TakeResults();
      return 0;
    case WM_GETDLGCODE:
      // Lets the arrow keys reach KeyDown when the view sits in a dialog.
      return DLGC_WANTARROWS;
    case WM_CAPTURECHANGED:
      // Capture taken away by someone else ends a drag that MouseUp would otherwise never see.
      dragging_ = false;
      return TControl::WndProc(msg, wParam, lParam);
    default:
      return TControl::WndProc(msg, wParam, lParam);
  }
}

}  // namespace lumora
