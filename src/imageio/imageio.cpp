/*
 * Drives loading, parameter reading, image counting and saving for one bitmap, which the object
 * owns or borrows from the caller or an attached view. A public load or save first offers itself
 * to RunAsync, which replays the same call on a worker thread; there IsWorkerThread is true, so
 * the replay runs synchronously. Every operation runs BeginOperation, a codec from the built-in
 * table or the registry, then EndOperation, leaving the outcome in Aborting and lastFailure_.
 * TFinishGuard reports the end exactly once, even when a stream throws, and file saves replace the
 * old file only after a write that did not fail.
 */
#include "imageio/imageio.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "imageio/byteorder.h"
#include "imageio/formats.h"
#include "imageio/textutil.h"
#include "imageio/detect.h"
#include "imageio/errors.h"
#include "imageio/osfile.h"
#include "imageio/registry.h"
#include "imageio/resample.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// Readers that take their data in small pieces get a buffer of this size.
constexpr size_t kReadBufferSize = 8192;
// Size of the frame written before stream data when StreamHeaders is on:
// a 4-character tag, four zero bytes, the 32-bit little-endian data length.
constexpr size_t kStreamHeaderSize = 12;
// Resolutions below this are "not stored" and become the default.
constexpr int kMinUsableDpi = 2;

// Opens the new file of a replacement; a failure names the file the user
// asked for, not the hidden one beside it.
TLmWideFileStream CreateReplacementFile(const TFileReplacement& replacement) {
  // The error is rethrown with the same system error code, so only the message changes: it names
  // the expanded target path.
  try {
    return TLmWideFileStream(replacement.Name(), TFileOpenMode::Create);
  } catch (const ELmFileError& error) {
    throw ELmFileError("Cannot create file \"" + PathToUtf8(ExpandFileName(replacement.Target())) + "\". " +
                           SystemErrorText(error.SystemError()),
                       error.SystemError());
  }
}

// Lends the attached view's layers to the codec for one read or write.
class TViewLayersScope {
 public:
  // ViewLayers is null when no view is attached; the destructor clears it on every exit,
  // exceptions from the codec included, so no later operation sees layers lent to an earlier one.
  TViewLayersScope(TIOParamsVals& params, TIOAttachedView* view) : params_(params) {
    params.ViewLayers = view ? view->ViewLayers() : nullptr;
  }
  ~TViewLayersScope() { params_.ViewLayers = nullptr; }
  TViewLayersScope(const TViewLayersScope&) = delete;
  TViewLayersScope& operator=(const TViewLayersScope&) = delete;

 private:
  TIOParamsVals& params_;
};

}  // namespace

// One asynchronous operation (TLmIOThread).
struct TImageIO::TWorker {
  // Joined and removed by ReapFinishedWorkers once Done is set.
  std::thread Thread;
  // Until the thread sets it this holds the default id, which never equals a running thread's id,
  // so IsWorkerThread cannot match a worker that has not started.
  std::thread::id Id;  // set by the thread itself before the operation runs
  bool Done = false;   // guarded by threadsLock_
};

// Runs DoFinishWork exactly once per operation: explicitly at the normal
// end, or on the way out of an exception (which then also sets Aborting).
class TImageIO::TFinishGuard {
 public:
  // The number of exceptions in flight at construction lets the destructor tell an unwind through
  // this operation from a guard that was merely built inside a handler.
  explicit TFinishGuard(TImageIO& io) : io_(io), exceptions_(std::uncaught_exceptions()) {}
  ~TFinishGuard() {
    if (done_) return;
    // An unwind is recorded as an IOError failure, which also sets Aborting; DoFinishWork's own
    // exceptions are swallowed because a destructor throwing during unwinding would terminate the
    // program.
    if (std::uncaught_exceptions() > exceptions_) io_.Fail(TIOFailureKind::IOError, "the file or stream failed");
    try {
      io_.DoFinishWork();
    } catch (...) {
    }
  }
  // Setting done_ before the call leaves nothing for the destructor to do, even if DoFinishWork
  // throws.
  void Finish() {
    if (done_) return;
    done_ = true;
    io_.DoFinishWork();
  }
  TFinishGuard(const TFinishGuard&) = delete;
  TFinishGuard& operator=(const TFinishGuard&) = delete;

 private:
  TImageIO& io_;
  int exceptions_;
  bool done_ = false;
};

// Params defaults are taken from the size of the new, empty owned bitmap.
TImageIO::TImageIO() : ownBitmap_(std::make_unique<TLmBitmap>()), bitmap_(ownBitmap_.get()) {
  Params.SetDefaults(bitmap_->Width(), bitmap_->Height());
}

// Only a pointer is kept: the caller keeps ownership and the bitmap must outlive this object.
TImageIO::TImageIO(TLmBitmap& bitmap) : bitmap_(&bitmap) {
  Params.SetDefaults(bitmap_->Width(), bitmap_->Height());
}

// Waits for running workers without cancelling them, so no worker is left using a destroyed
// object.
TImageIO::~TImageIO() { WaitThreads(false); }

void TImageIO::SetAttachedView(TIOAttachedView* view) {
  view_ = view;
  if (view) {
    // The owned bitmap is freed once the view's bitmap takes over.
    bitmap_ = &view->ViewBitmap();
    ownBitmap_.reset();
  } else if (!ownBitmap_) {
    // Detaching always leaves a fresh empty owned bitmap, so a bitmap given to the second
    // constructor is not used again afterwards.
    ownBitmap_ = std::make_unique<TLmBitmap>();
    bitmap_ = ownBitmap_.get();
  }
}

// While a view is attached the background lives in the view, and background_ is not read.
TLmColor TImageIO::Background() const { return view_ ? view_->ViewBackground() : background_; }

void TImageIO::SetBackground(TLmColor color) {
  if (view_)
    view_->SetViewBackground(color);
  else
    background_ = color;
}

// ---- Loading -------------------------------------------------------------------

void TImageIO::LoadImage(const std::filesystem::path& name) {
  // The file type comes from the content first; the extension is consulted only when detection
  // gives ftUnknown.
  if (RunAsync([this, name] { LoadImage(name); })) return;
  TFileTypeId type = DetectFileType(name, false);
  if (type != ftUnknown)
    LoadImageAs(name, type);
  else
    LoadImageByExtension(name);
}

void TImageIO::LoadImageByExtension(const std::filesystem::path& name) {
  if (RunAsync([this, name] { LoadImageByExtension(name); })) return;
  const TLmFileFormatInfo* format = name.empty() ? nullptr : FindFormatByExtension(ExtractExtension(name, true));
  if (!format) {
    // No name, or an extension nobody reads (web addresses and video are
    // not handled by this I/O layer).
    TFinishGuard finish(*this);
    Fail(TIOFailureKind::Unsupported, "no reader for this file type");
    return;
  }
  LoadImageAs(name, format->FileTypeId);
}

void TImageIO::LoadImageAs(const std::filesystem::path& name, TFileTypeId fileType) {
  if (RunAsync([this, name, fileType] { LoadImageAs(name, fileType); })) return;
  TFinishGuard finish(*this);
  // The state reads as failed until LoadStream's BeginOperation resets it, so a file that cannot
  // be opened leaves Aborting set.
  Aborting = true;
  TLmWideFileStream file(name, TFileOpenMode::ReadDenyWrite);
  LoadStream(file, fileType, TStreamFrame::None, finish);
  // Set after LoadStream, which clears FileName for every load.
  Params.FileName = name;
  finish.Finish();
}

void TImageIO::LoadImageFromStream(TLmStream& stream) {
  // The stream is captured by reference, so the caller must keep it alive until the worker
  // finishes.
  if (RunAsync([this, &stream] { LoadImageFromStream(stream); })) return;
  // An undetected type still goes on; RunReader then fails it as Unsupported when it finds no
  // reader.
  TFileTypeId type = DetectStreamType(stream);
  LoadImageFromStreamAs(stream, type);
}

void TImageIO::LoadImageFromStreamAs(TLmStream& stream, TFileTypeId fileType) {
  if (RunAsync([this, &stream, fileType] { LoadImageFromStreamAs(stream, fileType); })) return;
  TFinishGuard finish(*this);
  LoadStream(stream, fileType, StreamFrame(), finish);
  finish.Finish();
}

void TImageIO::LoadStream(TLmStream& stream, TFileTypeId fileType, TStreamFrame frame, TFinishGuard&) {
  TIOProgress progress = BeginOperation(true);
  // The previous image's metadata is cleared and LoadBackground is seeded from the current
  // background before any codec runs.
  Params.ClearImageInfo();
  bitmap_->RemoveAlphaChannel(false);
  Params.LoadBackground = Background();

  RunReader(stream, fileType, false, frame, progress);
  EndOperation(progress);
  // Only the GIF entry has LoadedBackground; its colour is applied only when the call returns
  // true.
  if (const TFormatDescriptor* codec = FindBuiltInFormat(fileType); codec && codec->LoadedBackground) {
    TLmColor background = 0;
    if (codec->LoadedBackground(Params, background)) SetBackground(background);
  }

  // Each axis below 2 dpi takes the default on its own while the other axis keeps its exact value:
  // DpiX 0 with DpiY 300 becomes (default, 300).
  if (Params.DpiX < kMinUsableDpi) Params.SetDpi(kDefaultDpi, Params.DpiYExact);
  if (Params.DpiY < kMinUsableDpi) Params.SetDpi(Params.DpiXExact, kDefaultDpi);
  AdjustDpi();
  if (view_) view_->SetViewDpi(Params.DpiX, Params.DpiY);
  // Stream loads end without a name; LoadImageAs sets it again after this returns.
  Params.FileName.clear();
  Params.FileType = fileType;
  UpdateAfterLoad();
}

void TImageIO::RunReader(TLmStream& stream, TFileTypeId fileType, bool paramsOnly, TStreamFrame frame,
                         TIOProgress& progress) {
  TViewLayersScope layers(Params, view_);
  if (const TFormatDescriptor* codec = FindBuiltInFormat(fileType); codec && codec->Read) {
    TLmStream* source = &stream;
    std::optional<TLmSubStream> framed;
    int64_t afterFrame = -1;
    // The frame is read only when the caller asked for stream headers and the format has a tag;
    // the length at byte 8 is little-endian.
    if (frame == TStreamFrame::Header && codec->StreamHeaderTag) {
      uint8_t header[kStreamHeaderSize];
      if (!stream.ReadExact(header, sizeof header) || std::memcmp(header, codec->StreamHeaderTag, 4) != 0) {
        progress.Fail(TIOFailureKind::InvalidData, "stream header missing");
        return;
      }
      const int64_t dataStart = stream.Position();
      // The length is held to the bytes actually left: a header claiming 5000 bytes in a 3000-byte
      // stream with data at 12 gives 2988.
      const int64_t length = std::min<int64_t>(ReadLE32(header + 8), stream.Size() - dataStart);
      // The codec sees only the frame's bytes through the substream.
      framed.emplace(stream, dataStart, length);
      source = &*framed;
      afterFrame = dataStart + length;
    }
    if (codec->Flags & cfBufferedRead) {
      TLmBufferedReadStream buffered(*source, kReadBufferSize, /*relative=*/true);
      codec->Read(buffered, *bitmap_, Params, paramsOnly, progress);
    } else {
      codec->Read(*source, *bitmap_, Params, paramsOnly, progress);
    }
    // The outer stream ends at the frame's end whatever the codec consumed, so the next frame can
    // be read straight after.
    if (afterFrame >= 0) stream.SetPosition(afterFrame);
    return;
  }
  // Registry readers run only for formats not built in, and get the outer stream as it is, without
  // frame or read buffer.
  const TLmFileFormatInfo* format = FindFormatByType(fileType);
  if (format && !format->BuiltIn && format->Reader) {
    format->Reader(stream, *bitmap_, Params, paramsOnly, progress);
    return;
  }
  progress.Fail(TIOFailureKind::Unsupported, "no reader for this file type");
}

void TImageIO::AdjustDpi() {
  // Runs only on a loaded, non-empty image with differing positive resolutions.
  if (!AutoAdjustDPI || Aborting || bitmap_->IsEmpty()) return;
  const int dpiX = Params.DpiX, dpiY = Params.DpiY;
  if (dpiX <= 0 || dpiY <= 0 || dpiX == dpiY) return;
  int width = bitmap_->Width(), height = bitmap_->Height();
  // Example: 1000 x 500 at 200 x 100 dpi gives height 500 / 100 * 200 = 1000 and both axes at 200
  // dpi; a 500 x 1000 image at 100 x 200 dpi gives width 1000 and both at 200 dpi.
  if (height < width) {
    height = static_cast<int>(static_cast<double>(height) / dpiY * dpiX);
    Params.SetDpi(Params.DpiXExact, Params.DpiXExact);
  } else {
    width = static_cast<int>(static_cast<double>(width) / dpiX * dpiY);
    Params.SetDpi(Params.DpiYExact, Params.DpiYExact);
  }
  // The resolutions were already made equal; Width and Height follow the bitmap only after a
  // resample that succeeded.
  if (width < 1 || height < 1 || !ResampleBitmap(*bitmap_, width, height, FilteredAdjustDPI)) return;
  Params.Width = bitmap_->Width();
  Params.Height = bitmap_->Height();
}

void TImageIO::UpdateAfterLoad() {
  if (!view_) return;
  // From a worker thread with a parent window the refresh is posted; otherwise the view is updated
  // directly.
  if (PostsToView())
    view_->PostRefresh();
  else
    view_->UpdateView();
}

// ---- Parameters only -------------------------------------------------------------

void TImageIO::ReadParams(const std::filesystem::path& name) { ReadParamsAs(name, DetectFileType(name, true)); }

void TImageIO::ReadParamsAs(const std::filesystem::path& name, TFileTypeId fileType) {
  int error = 0;
  // TryOpen reports an open failure through an error code instead of throwing, so it can be turned
  // into an IOError failure with FileType ftUnknown.
  TOsFile probe = TOsFile::TryOpen(name, TFileOpenMode::ReadDenyWrite, error);
  if (!probe.IsOpen()) {
    Fail(TIOFailureKind::IOError, "cannot open the file");
    Params.FileType = ftUnknown;
  } else {
    probe.Close();
    try {
      TLmWideFileStream file(name, TFileOpenMode::ReadDenyWrite);
      TLmBufferedReadStream buffered(file, kReadBufferSize);
      ReadParamsStream(buffered, fileType, TStreamFrame::None);
    } catch (...) {
      Fail(TIOFailureKind::IOError, "the file or stream failed");
      Params.FileType = ftUnknown;
    }
  }
  // Set on every path, failed ones included.
  Params.FileName = name;
}

void TImageIO::ReadParamsFromStream(TLmStream& stream) { ReadParamsFromStreamAs(stream, DetectStreamType(stream)); }

void TImageIO::ReadParamsFromStreamAs(TLmStream& stream, TFileTypeId fileType) {
  try {
    // The caller may go on to load from the same place.
    TStreamPositionGuard keep(stream);
    ReadParamsStream(stream, fileType, StreamFrame());
  } catch (...) {
    Fail(TIOFailureKind::IOError, "the file or stream failed");
    Params.FileType = ftUnknown;
  }
  Params.FileName.clear();
}

void TImageIO::ReadParamsStream(TLmStream& stream, TFileTypeId fileType, TStreamFrame frame) {
  // Parameter reads report no progress, and RunReader is told paramsOnly so a codec can stop after
  // the header.
  TIOProgress progress = BeginOperation(false);
  Params.ClearImageInfo();
  RunReader(stream, fileType, true, frame, progress);
  EndOperation(progress);
  if (Params.DpiX < kMinUsableDpi) Params.SetDpi(kDefaultDpi, Params.DpiYExact);
  if (Params.DpiY < kMinUsableDpi) Params.SetDpi(Params.DpiXExact, kDefaultDpi);
  // A failed or cancelled read leaves ftUnknown, so callers can test FileType alone.
  Params.FileType = Aborting ? ftUnknown : fileType;
}

int TImageIO::CountImages(const std::filesystem::path& name) {
  // Works from the extension only: an unknown extension counts 0, a format without a Count
  // function counts 1.
  const TLmFileFormatInfo* format = FindFormatByExtension(ExtractExtension(name, true));
  if (!format) return 0;
  const TFormatDescriptor* codec = FindBuiltInFormat(format->FileTypeId);
  if (!codec || !codec->Count) return 1;
  try {
    TLmWideFileStream file(name, TFileOpenMode::ReadDenyWrite);
    TLmBufferedReadStream buffered(file, kReadBufferSize);
    // A negative count becomes 0 and any exception gives 0; neither records a failure nor touches
    // Aborting.
    return std::max(0, codec->Count(buffered));
  } catch (...) {
    return 0;
  }
}

// ---- Saving ----------------------------------------------------------------------

void TImageIO::SaveImage(const std::filesystem::path& name) {
  // An empty name returns at once, with no failure recorded and no finish callback.
  if (name.empty()) return;
  const std::string extension = ExtractExtension(name, false);
  // Built-in writers are chosen by save extension before any registry writer.
  if (const TFormatDescriptor* codec = FindBuiltInWriter(extension)) {
    SaveImageAs(name, codec->FileType);
    return;
  }
  const TLmFileFormatInfo* format = FindFormatByExtension(extension);
  if (format && !format->BuiltIn && format->Writer) {
    if (RunAsync([this, name, format] { SaveExternal(name, *format); })) return;
    SaveExternal(name, *format);
    return;
  }
  // Even the failure goes through RunAsync, so an asynchronous caller receives it on the worker's
  // finish callback.
  if (RunAsync([this, name] { SaveImage(name); })) return;
  TFinishGuard finish(*this);
  Fail(TIOFailureKind::Unsupported, "no writer for this file type");  // and no file is created
}

void TImageIO::SaveImageAs(const std::filesystem::path& name, TFileTypeId fileType) {
  if (RunAsync([this, name, fileType] { SaveImageAs(name, fileType); })) return;
  TFinishGuard finish(*this);
  // Recorded in advance so an early return leaves Unsupported; when a writer exists, SaveStream's
  // BeginOperation clears it.
  Fail(TIOFailureKind::Unsupported, "no writer for this file type");
  const TFormatDescriptor* codec = FindBuiltInFormat(fileType);
  if (!codec || !codec->Write) return;
  // The image goes to a new file that replaces the old one only when the
  // write succeeded: a failed save leaves the old file as it was.
  TFileReplacement replacement(name);
  {
    // The inner scope closes the file before Commit replaces the old one.
    TLmWideFileStream file = CreateReplacementFile(replacement);
    SaveStream(file, fileType, TStreamFrame::None);
  }
  // Returning here skips Commit and Finish; the guard's destructor still calls DoFinishWork.
  if (Aborting) return;
  replacement.Commit();
  Params.FileName = name;
  Params.FileType = fileType;
  finish.Finish();
}

void TImageIO::SaveImageToStreamAs(TLmStream& stream, TFileTypeId fileType) {
  if (RunAsync([this, &stream, fileType] { SaveImageToStreamAs(stream, fileType); })) return;
  TFinishGuard finish(*this);
  SaveStream(stream, fileType, StreamFrame());
  Params.FileName.clear();
  Params.FileType = fileType;
  finish.Finish();
}

void TImageIO::SaveStream(TLmStream& stream, TFileTypeId fileType, TStreamFrame frame) {
  TIOProgress progress = BeginOperation(true);
  WriteStream(stream, fileType, frame, progress);
  EndOperation(progress);
}

void TImageIO::WriteStream(TLmStream& stream, TFileTypeId fileType, TStreamFrame frame, TIOProgress& progress) {
  const TFormatDescriptor* codec = FindBuiltInFormat(fileType);
  if (!codec || !codec->Write) {
    progress.Fail(TIOFailureKind::Unsupported, "no writer for this file type");
    return;
  }
  if (bitmap_->IsEmpty()) {
    progress.Fail(TIOFailureKind::InvalidData, "the image is empty");
    return;
  }
  // Only DCX sets this flag; the stream is emptied before writing.
  if (codec->Flags & cfTruncateBeforeStreamSave) stream.SetSize(0);
  TViewLayersScope layers(Params, view_);
  if (!(frame == TStreamFrame::Header && codec->StreamHeaderTag)) {
    codec->Write(stream, *bitmap_, Params, progress);
    return;
  }
  const int64_t headerAt = stream.Position();
  // The length field stays zero until the data has been written and its size is known.
  uint8_t header[kStreamHeaderSize] = {};
  std::memcpy(header, codec->StreamHeaderTag, 4);
  if (!stream.WriteExact(header, sizeof header)) {
    progress.Fail(TIOFailureKind::IOError, "cannot write the stream header");
    return;
  }
  codec->Write(stream, *bitmap_, Params, progress);
  const int64_t end = stream.Position();
  // Example: header at 100 and data ending at 1112 gives a length of 1112 - 100 - 12 = 1000.
  WriteLE32(header + 8, static_cast<uint32_t>(end - headerAt - static_cast<int64_t>(kStreamHeaderSize)));
  stream.SetPosition(headerAt);
  if (!stream.WriteExact(header, sizeof header)) progress.Fail(TIOFailureKind::IOError, "cannot write the stream header");
  // Back to the end, so whatever follows goes after the frame.
  stream.SetPosition(end);
}

void TImageIO::SaveExternal(const std::filesystem::path& name, const TLmFileFormatInfo& format) {
  TFinishGuard finish(*this);
  // The state reads as failed until BeginOperation resets it, so a file that cannot be created
  // leaves Aborting set.
  Aborting = true;
  // Outside writers take pf24RGB or pf1g; the caller's image is not touched.
  TLmBitmap converted;
  TLmBitmap* source = bitmap_;
  // Any other pixel format is converted in a copy, leaving the caller's bitmap unchanged.
  if (source->PixelFormat() != pf24RGB && source->PixelFormat() != pf1g) {
    converted.Assign(*bitmap_);
    converted.SetPixelFormat(pf24RGB);
    source = &converted;
  }
  TFileReplacement replacement(name);
  Params.FileName = name;
  Params.FileType = format.FileTypeId;
  {
    TLmWideFileStream file = CreateReplacementFile(replacement);
    TIOProgress progress = BeginOperation(true);
    format.Writer(file, *source, Params, progress);
    EndOperation(progress);
  }
  // Without Commit the old file stays as it was.
  if (!Aborting) replacement.Commit();
  Params.FileName = name;
  Params.FileType = format.FileTypeId;
  finish.Finish();
}

// ---- Information -------------------------------------------------------------------

std::string TImageIO::FileTypeDescription() const {
  const TLmFileFormatInfo* format = FindFormatByType(Params.FileType);
  if (!format) return {};
  // The registry's display name and the upper-cased extension FormatExtension gives for index 0,
  // followed by any text from the built-in codec's Describe.
  std::string text = format->DisplayName + " (" + AsciiUpper(FormatExtension(Params.FileType, 0)) + ")";
  if (const TFormatDescriptor* codec = FindBuiltInFormat(Params.FileType); codec && codec->Describe) text += codec->Describe(Params);
  return text;
}

// ---- Progress and finish -------------------------------------------------------------

bool TImageIO::PostsToView() const { return view_ && view_->HasParentWindow() && IsWorkerThread(); }

void TImageIO::DoProgress(int percent) {
  if (!OnProgress) return;
  if (PostsToView())
    view_->PostProgress(percent);
  else
    OnProgress(*this, percent);
}

// Progress is reported at 100 before the finish callback, so a listener always sees the operation
// reach its end.
void TImageIO::DoFinishWork() {
  DoProgress(100);
  if (!OnFinishWork) return;
  if (PostsToView())
    view_->PostFinishWork();
  else
    OnFinishWork(*this);
}

// ---- Threads ---------------------------------------------------------------------------

bool TImageIO::RunAsync(std::function<void()> operation) {
  // Runs asynchronously only in AsyncMode, only when the object does not own its bitmap, and never
  // from a worker thread; a false result tells the caller to run the operation itself.
  if (!AsyncMode || ownBitmap_ || IsWorkerThread()) return false;
  std::lock_guard lock(threadsLock_);
  // Finished workers are joined at each start, so workers_ does not keep growing.
  ReapFinishedWorkers();
  auto worker = std::make_unique<TWorker>();
  TWorker* self = worker.get();
  workers_.push_back(std::move(worker));
  self->Thread = std::thread([this, self, operation = std::move(operation)] {
    {
      // The new thread blocks here until RunAsync releases the lock, so the worker is already in
      // workers_ when its Id is set.
      std::lock_guard start(threadsLock_);
      self->Id = std::this_thread::get_id();
    }
    try {
      operation();
    } catch (...) {
      // Any exception from the operation becomes an IOError failure, and the worker is still
      // marked Done.
      Fail(TIOFailureKind::IOError, "the file or stream failed");
    }
    std::lock_guard end(threadsLock_);
    self->Done = true;
    // Done is set and signalled under the lock, which wakes WaitThreads.
    threadsDone_.notify_all();
  });
  return true;
}

bool TImageIO::IsWorkerThread() const {
  const auto me = std::this_thread::get_id();
  std::lock_guard lock(threadsLock_);
  for (const auto& worker : workers_)
    if (worker->Id == me && !worker->Done) return true;
  return false;
}

// Joins workers that have finished (called with threadsLock_ held; a
// finished worker no longer needs the lock, so joining cannot deadlock).
void TImageIO::ReapFinishedWorkers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->Done) {
      if ((*it)->Thread.joinable()) (*it)->Thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

int TImageIO::RunningThreads() const {
  std::lock_guard lock(threadsLock_);
  return static_cast<int>(std::count_if(workers_.begin(), workers_.end(), [](const auto& w) { return !w->Done; }));
}

void TImageIO::WaitThreads(bool abort) {
  // A worker cannot wait for itself.
  if (IsWorkerThread()) return;
  std::unique_lock lock(threadsLock_);
  if (abort) {
    // cancel_ reaches operations through the pointer each TIOProgress holds; Aborting is set as
    // well.
    cancel_ = true;
    Aborting = true;
  }
  threadsDone_.wait(lock, [this] {
    return std::none_of(workers_.begin(), workers_.end(), [](const auto& w) { return !w->Done; });
  });
  ReapFinishedWorkers();
  // Cleared after all workers stopped, so the next operation does not start cancelled.
  cancel_ = false;
}

// ---- Outcome ---------------------------------------------------------------------------

void TImageIO::Fail(TIOFailureKind kind, std::string_view text) {
  // Overwrites any earlier failure; only the last one is kept.
  lastFailure_ = {kind, std::string(text)};
  Aborting = true;
}

void TImageIO::EndOperation(const TIOProgress& progress) {
  lastFailure_ = progress.Failure();
  // Replaces lastFailure_ with the operation's own outcome; an operation without a failure leaves
  // Aborting as it was.
  if (lastFailure_) Aborting = true;  // a cancelled operation failed too
}

TIOProgress TImageIO::BeginOperation(bool reportProgress) {
  Aborting = false;
  lastFailure_ = {};
  // Without reporting no progress callback is passed; either way the progress gets Aborting, the
  // cancel flag and outsideCancel_.
  if (!reportProgress) return TIOProgress(Aborting, {}, &cancel_, outsideCancel_);
  return TIOProgress(Aborting, [this](int percent) { DoProgress(percent); }, &cancel_, outsideCancel_);
}

}  // namespace lumora
