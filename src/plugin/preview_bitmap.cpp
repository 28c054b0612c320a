#include "plugin/preview_bitmap.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// <windows.h> maps LoadImage to LoadImageW; TImageIO's member is meant.
#undef LoadImage

#include "imageio/color.h"
#include "imageio/formats.h"
#include "imageio/imageio.h"
#include "imageio/thumbnail.h"

namespace lumora {

namespace {

// Sets a flag once a time has passed (a timer of the system's timer queue).
class TDeadline {
 public:
  explicit TDeadline(DWORD milliseconds) {
    if (!CreateTimerQueueTimer(&timer_, nullptr, &TDeadline::Expire, &expired_, milliseconds, 0,
                               WT_EXECUTEONLYONCE)) {
      timer_ = nullptr;  // no timer: the load just runs to its end
    }
  }
  ~TDeadline() {
    // Waits for a callback that is running: the flag must outlive it.
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
  }
  TDeadline(const TDeadline&) = delete;
  TDeadline& operator=(const TDeadline&) = delete;

  const std::atomic<bool>* Flag() const { return &expired_; }

 private:
  static VOID CALLBACK Expire(PVOID flag, BOOLEAN) { static_cast<std::atomic<bool>*>(flag)->store(true); }

  std::atomic<bool> expired_{false};
  HANDLE timer_ = nullptr;  // owned
};

// A bottom-up 24-bit DIB section holding a pf24RGB picture; null when the
// system has no room for it.
HBITMAP ToDibSection(const TLmBitmap& picture) {
  const int width = picture.Width(), height = picture.Height();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap || !bits) {
    if (bitmap) DeleteObject(bitmap);
    return nullptr;
  }
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  auto* out = static_cast<uint8_t*>(bits);
  for (int y = 0; y < height; ++y) {
    std::memcpy(out + stride * static_cast<size_t>(height - 1 - y), picture.ScanLine(y), static_cast<size_t>(width) * 3);
  }
  GdiFlush();
  return bitmap;
}

// Whether decoding the picture for a preview would take more memory than
// kMaxPreviewDecodeBytes, by its header. A header that cannot be read says
// nothing: the load then finds out itself.
bool TooLargeForPreview(const std::filesystem::path& file) {
  TImageIO probe;
  probe.ReadParams(file);
  const TIOParamsVals& params = probe.Params;
  if (probe.Aborting || params.Width <= 0 || params.Height <= 0) return false;
  // Formats that decode at a reduction do so at 1/8 of each side for thumbnails.
  const TFormatDescriptor* format = FindBuiltInFormat(params.FileType);
  const long long reduction = format && format->PrepareThumbnail ? 64 : 1;
  const long long bytes = static_cast<long long>(params.Width) * params.Height * 4 / reduction;
  return bytes > kMaxPreviewDecodeBytes;
}

}  // namespace

HBITMAP MakePreviewBitmap(const std::filesystem::path& file, int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  TDeadline deadline(kPreviewTimeLimitMs);
  if (TooLargeForPreview(file)) return nullptr;
  TThumbnailRequest request;
  request.Width = std::min(width, kMaxPreviewSide);
  request.Height = std::min(height, kMaxPreviewSide);
  // Upright like the viewer shows it; an embedded preview serves when it
  // is large enough for the box.
  request.AutoOrientation = true;
  request.Cancel = deadline.Flag();
  request.Background = SwapRedBlue(GetSysColor(COLOR_WINDOW));
  TThumbnail thumbnail;
  if (!LoadThumbnail(file, request, thumbnail)) return nullptr;
  return ToDibSection(thumbnail.Bitmap);
}

}  // namespace lumora
