// The system half of the metafile reader on GDI: enhanced metafiles as
// HENHMETAFILE, Windows metafiles as HMETAFILE played under the mapping
// their placeable header or their own window records give, both played
// record by record into a DIB section so that a cancel stops between
// records.
#include <windows.h>

#include <algorithm>
#include <cstdlib>

#include "codecs/metafile/metafile_records.h"
#include "codecs/metafile/metafile_system.h"
#include "imageio/byteorder.h"
#include "imageio/progress.h"

namespace lumora {

namespace {

// ---- Owners of the GDI handles used here ---------------------------------------

// Owns a metafile handle and deletes it with `Delete`.
template <typename Handle, BOOL(WINAPI* Delete)(Handle)>
class TOwnedMetafile {
 public:
  explicit TOwnedMetafile(Handle handle = nullptr) : handle_(handle) {}
  ~TOwnedMetafile() {
    if (handle_) Delete(handle_);
  }
  TOwnedMetafile(const TOwnedMetafile&) = delete;
  TOwnedMetafile& operator=(const TOwnedMetafile&) = delete;
  Handle Get() const { return handle_; }

 private:
  Handle handle_;  // owned
};
using TEnhMetafileHandle = TOwnedMetafile<HENHMETAFILE, DeleteEnhMetaFile>;
using TMetafileHandle = TOwnedMetafile<HMETAFILE, DeleteMetaFile>;

class TScreenDC {
 public:
  TScreenDC() : dc_(GetDC(nullptr)) {}
  ~TScreenDC() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  TScreenDC(const TScreenDC&) = delete;
  TScreenDC& operator=(const TScreenDC&) = delete;
  int Caps(int index) const { return dc_ ? GetDeviceCaps(dc_, index) : 0; }

 private:
  HDC dc_;  // owned (released)
};

// A DIB section selected into a memory DC for one rendering.
class TRenderTarget {
 public:
  TRenderTarget(int width, int height) : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    if (dc_) dib_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    if (dib_) old_ = SelectObject(dc_, dib_);
  }
  ~TRenderTarget() {
    if (old_) SelectObject(dc_, old_);
    if (dib_) DeleteObject(dib_);
    if (dc_) DeleteDC(dc_);
  }
  TRenderTarget(const TRenderTarget&) = delete;
  TRenderTarget& operator=(const TRenderTarget&) = delete;

  bool Ok() const { return dib_ && bits_; }
  HDC Dc() const { return dc_; }
  const uint8_t* Bits() const { return static_cast<const uint8_t*>(bits_); }

 private:
  HDC dc_;                  // owned
  HBITMAP dib_ = nullptr;   // owned
  HGDIOBJ old_ = nullptr;   // not owned: the DC's bitmap before ours
  void* bits_ = nullptr;    // owned by dib_
};

void Fill(HDC dc, int width, int height, TLmColor color) {
  const HBRUSH brush = CreateSolidBrush(SwapRedBlue(color));
  if (!brush) return;
  const RECT all = {0, 0, width, height};
  FillRect(dc, &all, brush);
  DeleteObject(brush);
}

// What the record callbacks need: the progress to stop on and to report.
struct TPlayback {
  TIOProgress* Progress;
  int Records;  // expected, for the progress; 0 when unknown
  int Played = 0;
  int From, To;
  bool Next() {
    ++Played;
    if (Records > 0 && Played % 64 == 0)
      Progress->ReportPercent(From + static_cast<int>(static_cast<int64_t>(To - From) * std::min(Played, Records) /
                                                      Records));
    return !Progress->Aborting();
  }
};

int CALLBACK PlayEnhRecord(HDC dc, HANDLETABLE* table, const ENHMETARECORD* record, int objects, LPARAM data) {
  auto* playback = reinterpret_cast<TPlayback*>(data);
  PlayEnhMetaFileRecord(dc, table, record, static_cast<UINT>(objects));
  return playback->Next() ? 1 : 0;
}

int CALLBACK PlayRecord(HDC dc, HANDLETABLE* table, METARECORD* record, int objects, LPARAM data) {
  auto* playback = reinterpret_cast<TPlayback*>(data);
  PlayMetaFileRecord(dc, table, record, static_cast<UINT>(objects));
  return playback->Next() ? 1 : 0;
}

// The rendering both kinds share: fill, play, hand the rows over.
class TGdiMetafile : public TSystemMetafile {
 public:
  int NaturalWidth() const override { return naturalWidth_; }
  int NaturalHeight() const override { return naturalHeight_; }

  bool Render(int width, int height, TLmColor fill, const TRowSink& row, TIOProgress& progress) override {
    TRenderTarget target(width, height);
    if (!target.Ok()) {
      progress.Fail(TIOFailureKind::OverLimit, "no memory for the rendered metafile");
      return false;
    }
    Fill(target.Dc(), width, height, fill);
    TPlayback playback{&progress, records_, 0, passes_ == 0 ? 10 : 50, passes_ == 0 ? 50 : 95};
    ++passes_;
    const int saved = SaveDC(target.Dc());
    Play(target.Dc(), width, height, playback);
    RestoreDC(target.Dc(), saved);
    GdiFlush();
    if (progress.Aborting()) return false;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
    for (int y = 0; y < height; ++y) row(y, target.Bits() + stride * static_cast<size_t>(height - 1 - y));
    return true;
  }

 protected:
  virtual void Play(HDC dc, int width, int height, TPlayback& playback) = 0;

  int naturalWidth_ = 0, naturalHeight_ = 0;
  int records_ = 0;

 private:
  int passes_ = 0;
};

class TEnhancedMetafile : public TGdiMetafile {
 public:
  explicit TEnhancedMetafile(HENHMETAFILE handle) : handle_(handle) {
    ENHMETAHEADER header = {};
    if (!GetEnhMetaFileHeader(handle, sizeof header, &header)) return;
    records_ = static_cast<int>(std::min<DWORD>(header.nRecords, INT32_MAX));
    // The frame is in hundredths of a millimetre; the reference device of
    // the recording says how many of its pixels make a millimetre.
    const int64_t frameWidth = std::abs(int64_t{header.rclFrame.right} - header.rclFrame.left);
    const int64_t frameHeight = std::abs(int64_t{header.rclFrame.bottom} - header.rclFrame.top);
    if (header.szlMillimeters.cx > 0 && header.szlMillimeters.cy > 0 && header.szlDevice.cx > 0 &&
        header.szlDevice.cy > 0) {
      naturalWidth_ = ToPixels(frameWidth, header.szlDevice.cx, header.szlMillimeters.cx);
      naturalHeight_ = ToPixels(frameHeight, header.szlDevice.cy, header.szlMillimeters.cy);
    }
  }

 private:
  static int ToPixels(int64_t hundredthsMm, int64_t devicePixels, int64_t deviceMm) {
    return static_cast<int>(std::min<int64_t>((hundredthsMm * devicePixels + deviceMm * 50) / (deviceMm * 100),
                                              INT32_MAX));
  }
  void Play(HDC dc, int width, int height, TPlayback& playback) override {
    const RECT area = {0, 0, width, height};
    EnumEnhMetaFile(dc, handle_.Get(), PlayEnhRecord, &playback, &area);
  }

  TEnhMetafileHandle handle_;
};

// A WMF has no size of its own: the placeable header or its window records
// say which logical area is the picture, played onto the target's pixels.
class TWindowsMetafile : public TGdiMetafile {
 public:
  TWindowsMetafile(HMETAFILE handle, int records, POINT origin, SIZE extent, int naturalWidth, int naturalHeight)
      : handle_(handle), origin_(origin), extent_(extent) {
    records_ = records;
    naturalWidth_ = naturalWidth;
    naturalHeight_ = naturalHeight;
  }

 private:
  void Play(HDC dc, int width, int height, TPlayback& playback) override {
    SetMapMode(dc, MM_ANISOTROPIC);
    SetWindowOrgEx(dc, origin_.x, origin_.y, nullptr);
    SetWindowExtEx(dc, extent_.cx, extent_.cy, nullptr);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    SetViewportExtEx(dc, width, height, nullptr);
    EnumMetaFile(dc, handle_.Get(), PlayRecord, reinterpret_cast<LPARAM>(&playback));
  }

  TMetafileHandle handle_;
  POINT origin_;
  SIZE extent_;
};

// Records in a WMF, for the progress (a guess from its size is enough).
int RecordGuess(size_t bytes) { return static_cast<int>(std::min<size_t>(bytes / 16, INT32_MAX)); }

// Where a WMF without any size information draws: recorded once into an
// enhanced metafile, whose bounds GDI computes.
bool DrawnBounds(HMETAFILE handle, RECT& bounds) {
  const HDC recorder = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
  if (!recorder) return false;
  PlayMetaFile(recorder, handle);
  TEnhMetafileHandle recorded(CloseEnhMetaFile(recorder));
  ENHMETAHEADER header = {};
  if (!recorded.Get() || !GetEnhMetaFileHeader(recorded.Get(), sizeof header, &header)) return false;
  bounds = {header.rclBounds.left, header.rclBounds.top, header.rclBounds.right, header.rclBounds.bottom};
  return bounds.right >= bounds.left && bounds.bottom >= bounds.top;
}

std::unique_ptr<TSystemMetafile> LoadPlaceable(std::span<const uint8_t> data, TIOProgress& progress) {
  const int left = static_cast<int16_t>(ReadLE16(&data[6])), top = static_cast<int16_t>(ReadLE16(&data[8]));
  const int right = static_cast<int16_t>(ReadLE16(&data[10])), bottom = static_cast<int16_t>(ReadLE16(&data[12]));
  const int unitsPerInch = ReadLE16(&data[14]);
  if (unitsPerInch == 0) {
    progress.Fail(TIOFailureKind::InvalidData, "placeable metafile without units per inch");
    return nullptr;
  }
  const std::span<const uint8_t> records = data.subspan(kPlaceableHeaderSize);
  const HMETAFILE handle = SetMetaFileBitsEx(static_cast<UINT>(records.size()), records.data());
  if (!handle) {
    progress.Fail(TIOFailureKind::InvalidData, "the system cannot read this metafile");
    return nullptr;
  }
  // The bounding box in metafile units at the screen's resolution.
  TScreenDC screen;
  const int width = MulDiv(std::abs(right - left), std::max(screen.Caps(LOGPIXELSX), 1), unitsPerInch);
  const int height = MulDiv(std::abs(bottom - top), std::max(screen.Caps(LOGPIXELSY), 1), unitsPerInch);
  return std::make_unique<TWindowsMetafile>(handle, RecordGuess(records.size()), POINT{left, top},
                                            SIZE{right - left, bottom - top}, width, height);
}

std::unique_ptr<TSystemMetafile> LoadPlain(std::span<const uint8_t> data, TIOProgress& progress) {
  const HMETAFILE handle = SetMetaFileBitsEx(static_cast<UINT>(data.size()), data.data());
  if (!handle) {
    progress.Fail(TIOFailureKind::InvalidData, "the system cannot read this metafile");
    return nullptr;
  }
  // Its own window extent, one logical unit a pixel; else where it draws.
  const TWmfWindow window = FindWmfWindow(data);
  POINT origin = {window.OriginX, window.OriginY};
  SIZE extent = {window.ExtentX, window.ExtentY};
  if (!window.HasExtent || extent.cx == 0 || extent.cy == 0) {
    RECT bounds = {};
    if (!DrawnBounds(handle, bounds)) bounds = {0, 0, -1, -1};
    origin = {bounds.left, bounds.top};
    extent = {bounds.right - bounds.left + 1, bounds.bottom - bounds.top + 1};
  }
  return std::make_unique<TWindowsMetafile>(handle, RecordGuess(data.size()), origin, extent, std::abs(extent.cx),
                                            std::abs(extent.cy));
}

}  // namespace

std::unique_ptr<TSystemMetafile> LoadSystemMetafile(std::span<const uint8_t> data, TMetafileKind kind,
                                                    TIOProgress& progress) {
  switch (kind) {
    case TMetafileKind::Enhanced: {
      const HENHMETAFILE handle = SetEnhMetaFileBits(static_cast<UINT>(data.size()), data.data());
      if (!handle) {
        progress.Fail(TIOFailureKind::InvalidData, "the system cannot read this metafile");
        return nullptr;
      }
      return std::make_unique<TEnhancedMetafile>(handle);
    }
    case TMetafileKind::Placeable: return LoadPlaceable(data, progress);
    case TMetafileKind::Windows: return LoadPlain(data, progress);
  }
  return nullptr;
}

}  // namespace lumora
