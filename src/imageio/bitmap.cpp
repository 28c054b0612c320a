/*
 * Stores raster images for the image I/O layer. TLmBitmap keeps the size, pixel format, palette
 * and alpha channel, and puts its rows in one of four places chosen by size and a process-wide
 * policy: one 64-byte-aligned heap block, a set of segments, a sparse temporary file with one
 * buffered row, or a Windows DIB section that it owns or has adopted. Rows are reached through
 * rowOrigin_ and rowStep_ when these are set, and through ScanLineSlow otherwise; ScanLineSlow
 * writes the previous file row back with FlushRow. Changes of layout, location, format or size
 * fill a sibling bitmap and take its storage with TakeImage. TLmMask is a plain 1- or 8-bit
 * in-memory mask that can be filled from the alpha channel.
 */
#include "imageio/bitmap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "imageio/bitmap_sys.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/colorconv.h"
#include "imageio/osfile.h"
#include "imageio/quantize.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lumora {

// ---- Pixel formats ----------------------------------------------------------

namespace {

// Bits per pixel, channel count and display name of one pixel format.
struct TFormatInfo {
  int bits, channels;
  const char* name;
};
// Indexed directly by the TLmPixelFormat value, so the entries must follow the enumeration's
// order. Entry 0 is pfNone with no bits, so PixelFormatBits(pfNone) is 0.
constexpr TFormatInfo kFormats[kPixelFormatCount] = {
    {0, 0, "none"},     {1, 1, "pf1g"},     {8, 1, "pf8p"},   {8, 1, "pf8g"},
    {16, 1, "pf16g"},   {24, 3, "pf24RGB"}, {32, 1, "pf32f"}, {32, 4, "pfCMYK"},
    {48, 3, "pfRGB48"}, {24, 3, "pfCIELab"}, {32, 4, "pf32RGB"},
};

// Rejects pfNone and every value from kPixelFormatCount up. The allocation paths call this before
// they read kFormats.
bool ValidFormat(TLmPixelFormat f) { return f > pfNone && f < kPixelFormatCount; }

}  // namespace

// A value past the table gives 0 instead of reading beyond kFormats.
int PixelFormatBits(TLmPixelFormat format) { return format < kPixelFormatCount ? kFormats[format].bits : 0; }
int PixelFormatChannels(TLmPixelFormat format) {
  return format < kPixelFormatCount ? kFormats[format].channels : 0;
}
// Gives "?" past the table. SizeText uses this in out-of-memory messages.
const char* PixelFormatName(TLmPixelFormat format) {
  return format < kPixelFormatCount ? kFormats[format].name : "?";
}

// ---- Process policy ---------------------------------------------------------

namespace {

// Settings read by every allocation: block limit, segments, file fallback, temporary directory and
// file threshold. SetBitmapPolicy replaces them all at once.
TLmBitmapPolicy gPolicy;

// Small blocks come from the heap, large ones straight from the system
// allocator; on both platforms malloc does this split itself.
constexpr uint64_t kBlockSlack = 128;  // 64 to align the start, 64 spare at the end
// TAlignedBlock rounds its start up to a multiple of this. Since kBlockSlack keeps 64 bytes for
// the rounding, the aligned start never leaves the block.
constexpr size_t kBlockAlignment = 64;

// In a 32-bit process the address space, not physical memory, is the limit:
// above this size an image goes to a temporary file so that the viewer keeps
// room for everything else.
constexpr int64_t kMaxFileThreshold32 = int64_t{512} << 20;
// When the system does not say how much memory it has.
constexpr int64_t kFallbackFileThreshold = 0x2000000;  // 32 MB

// Temporary files: tries before giving up on finding a free name.
constexpr int kTempNameTries = 64;
// Piece size of file-to-file copies.
constexpr size_t kCopyPiece = size_t{1} << 20;

}  // namespace

// The constructor copies FileThreshold into each bitmap, so a new threshold reaches only bitmaps
// created afterwards. The other fields are read at every allocation.
void SetBitmapPolicy(const TLmBitmapPolicy& policy) { gPolicy = policy; }
const TLmBitmapPolicy& BitmapPolicy() { return gPolicy; }

// Computed once per process, on first use. It is physical memory divided by 1.3: for example 8 GiB
// gives about 6.15 GiB. When the memory is unknown it is kFallbackFileThreshold, and in a 32-bit
// build it is at most kMaxFileThreshold32.
int64_t AutomaticFileThreshold() {
  static const int64_t threshold = [] {
    uint64_t memory = detail::TotalPhysicalMemory();
    int64_t t = memory == 0 ? kFallbackFileThreshold : static_cast<int64_t>(static_cast<double>(memory) / 1.3);
    // Because of if constexpr, the clamp is compiled only where pointers are four bytes wide.
    if constexpr (sizeof(void*) == 4) t = std::min(t, kMaxFileThreshold32);
    return t;
  }();
  return threshold;
}

#ifndef _WIN32
// Pages times page size, both from sysconf. Gives 0 when either is zero or negative, which
// AutomaticFileThreshold treats as unknown memory.
uint64_t detail::TotalPhysicalMemory() {
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
#endif

// ---- Storage ----------------------------------------------------------------

namespace {

// One owned block whose usable start is 64-byte aligned.
class TAlignedBlock {
 public:
  TAlignedBlock() = default;
  ~TAlignedBlock() { std::free(raw_); }
  // The source is left with null pointers, so only one destructor frees raw_. The noexcept lets
  // std::vector move blocks when it grows.
  TAlignedBlock(TAlignedBlock&& other) noexcept : raw_(other.raw_), data_(other.data_) {
    other.raw_ = other.data_ = nullptr;
  }
  // Assignment is deleted: a block is filled in place by Allocate and is only moved into
  // containers.
  TAlignedBlock& operator=(TAlignedBlock&&) = delete;
  TAlignedBlock(const TAlignedBlock&) = delete;

  // False when `size` plus the slack cannot be had. The block starts all
  // zero: large blocks come as fresh pages that the system zeroes only when
  // they are first touched, so an image whose rows are never written costs
  // no time.
  bool Allocate(uint64_t size) {
    // CheckedAdd fails on overflow. The total must also stay within the policy's MaxBlockSize and
    // fit in size_t.
    auto total = CheckedAdd(size, kBlockSlack);
    if (!total || *total > BitmapPolicy().MaxBlockSize || !ToSizeT(*total)) return false;
    // calloc gives the all-zero start that Allocate's zeroed_ relies on.
    raw_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(*total), 1));
    if (!raw_) return false;
    auto address = reinterpret_cast<uintptr_t>(raw_);
    // Rounds up to the next multiple of 64. An address ending in 40 moves forward 24 bytes; an
    // aligned address moves 0, thanks to the outer modulo.
    data_ = raw_ + ((kBlockAlignment - address % kBlockAlignment) % kBlockAlignment);
    return true;
  }
  uint8_t* Data() const { return data_; }

 private:
  uint8_t* raw_ = nullptr;   // owned (malloc)
  uint8_t* data_ = nullptr;  // aligned start inside raw_
};

// A DIB section the bitmap owns or has adopted.
struct TSysBitmap {
  void* handle = nullptr;  // HBITMAP; destroyed here only when owned
  bool owned = false;
  uint8_t* bits = nullptr;  // not owned: the section's pixels

  TSysBitmap() = default;
  TSysBitmap(const TSysBitmap&) = delete;
  TSysBitmap& operator=(const TSysBitmap&) = delete;
  // Only an owned section is destroyed. A section adopted by EncapsulateTBitmap is left to its
  // owner.
  ~TSysBitmap() {
#ifdef _WIN32
    if (owned && handle) detail::DestroyDib(handle);
#endif
  }
};

// Draws numbers for temporary-file names; seeded per thread from the clock
// and the system's entropy, since names only need to differ, not be secret.
uint32_t RandomBelow2To31() {
  // Seeded once per thread from random_device and both halves of the steady clock, so different
  // threads and different runs draw different names.
  thread_local std::mt19937 engine = [] {
    std::random_device device;
    auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::seed_seq seed{device(), static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32)};
    return std::mt19937(seed);
  }();
  // Keeps the low 31 bits, so the result is below 2^31 as the name says.
  return static_cast<uint32_t>(engine() & 0x7FFFFFFF);
}

// For example "640 x 480 pf24RGB".
std::string SizeText(int width, int height, TLmPixelFormat format) {
  return std::to_string(width) + " x " + std::to_string(height) + " " + PixelFormatName(format);
}

// Sets a bitmap's access for a scope and puts it back on every path.
class TAccessScope {
 public:
  // Saves the current value and sets the temporary one in one step. The destructor restores it,
  // even when an exception leaves the scope.
  TAccessScope(TLmAccess& access, TLmAccess temporary) : access_(access), saved_(access) { access = temporary; }
  ~TAccessScope() { access_ = saved_; }
  TAccessScope(const TAccessScope&) = delete;
  TAccessScope& operator=(const TAccessScope&) = delete;

 private:
  TLmAccess& access_;  // not owned: the bitmap's field
  TLmAccess saved_;
};

// Whole-image operations report every allocation failure, their working
// buffers' std::bad_alloc included, as ELmOutOfMemory (function-try-blocks
// below), so that callers catching the I/O layer's exceptions see them.
[[noreturn]] void ThrowOutOfMemory(int width, int height, TLmPixelFormat format) {
  throw ELmOutOfMemory("Not enough memory or disk space for a " + SizeText(width, height, format) + " image");
}

// The formats a DIB section can hold. pf16g is included because AllocateStorage stores it as pf8g
// under Windows.
bool SysBitmapFormatAllowed(TLmPixelFormat format) {
  return format == pf1g || format == pf8p || format == pf8g || format == pf16g || format == pf24RGB ||
         format == pf32RGB;
}

// pf32f, pfCMYK and pfRGB48 each get their own message. Allocate calls this only after ValidFormat
// passed and SysBitmapFormatAllowed refused, so the default case is reached by pfCIELab.
[[noreturn]] void ThrowSysBitmapFormat(TLmPixelFormat format) {
  switch (format) {
    case pf32f:
      throw ELmBitmapError(
          "pf32f pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false.");
    case pfCMYK:
      throw ELmBitmapError(
          "pfCMYK pixel format not allowed when Location=locSysBitmap. Please set TImageView.LegacyBitmap=false.");
    case pfRGB48:
      throw ELmBitmapError(
          "pfRGB48 pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false.");
    default:
      throw ELmBitmapError(
          "pfCIELab pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false.");
  }
}

}  // namespace

// Tries up to kTempNameTries random names of the form IMG-xxxxxxxx.tmp. They go in the policy's
// TempDirectory, or the system's temporary folder when that is empty. If no name works, throws
// ELmFileError with the last name tried and the last error.
TOsFile CreateImageTempFile() {
  std::filesystem::path dir = BitmapPolicy().TempDirectory;
  if (dir.empty()) dir = SystemTemporaryDirectory();
  std::filesystem::path name;
  int error = 0;
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "IMG-%08X.tmp", static_cast<unsigned>(RandomBelow2To31()));
    name = dir / leaf;
    // A name that already exists is skipped without an attempt to create it.
    if (IsExistingFile(name)) continue;
    TOsFile file = TOsFile::CreateTemporary(name, error);
    if (file.IsOpen()) return file;
    // Creation failed and the name still does not exist. Another random name will not help, so the
    // loop stops early.
    if (!IsExistingFile(name)) break;  // not a name clash: the folder refuses
  }
  throw ELmFileError("Unable to create " + PathToUtf8(name), error);
}

// Where the pixels of a bitmap are. Exactly one of the parts is in use.
struct TLmBitmap::TStore {
  TAlignedBlock block;                  // locMemory, one block (rows bottom-up)
  std::vector<TAlignedBlock> segments;  // locMemory, segments (rows top-down)
  // Number of rows in each segment. Row r is in segment r / rowsPerSegment, at offset (r %
  // rowsPerSegment) * rowLen_.
  int rowsPerSegment = 0;
  uint8_t* external = nullptr;          // WrapMemory: not owned
  TOsFile file;                         // locFile: rows top-down
  std::vector<uint8_t> rowBuffer;       // locFile: the one row in memory
  std::vector<uint8_t> rowAsRead;       // locFile: the row as read, to skip unchanged write-backs
  bool rowAsReadValid = false;
  // The row held in rowBuffer, or -1 for none. FlushRow writes it back before another row is
  // loaded.
  int bufferedRow = -1;
  TSysBitmap sys;                       // locSysBitmap
};

// ---- TLmBitmap: allocation --------------------------------------------------

TLmBitmap::TLmBitmap()
    : fileThreshold_(BitmapPolicy().FileThreshold != -1 ? BitmapPolicy().FileThreshold : AutomaticFileThreshold()) {}

// Defined here, where TStore is complete, so the unique_ptr to it can destroy it.
TLmBitmap::~TLmBitmap() = default;

// Clears the size and the row access but keeps storage, palette and location. Also used on a
// bitmap whose store_ has been moved away.
void TLmBitmap::ResetGeometry() {
  width_ = height_ = 0;
  format_ = pfNone;
  rowLen_ = 0;
  rowOrigin_ = nullptr;
  rowStep_ = 0;
}

// Destroys the TStore together with whatever storage it holds. The geometry is left for
// ResetGeometry.
void TLmBitmap::ReleaseStorage() {
  store_.reset();
  rowOrigin_ = nullptr;
  rowStep_ = 0;
  zeroed_ = false;
}

// Leaves the bitmap empty. Location, row alignment and threshold stay, so the next Allocate uses
// them. With withAlpha false, the alpha channel survives.
void TLmBitmap::FreeImage(bool withAlpha) {
  ReleaseStorage();
  ResetGeometry();
  palette_.clear();
  sizeChanged_ = true;
  if (withAlpha) alpha_.reset();
}

// Returns true at once when the same size and format are already allocated. Otherwise everything
// is freed, alpha included, and the pixels are lost. A pf8p palette survives the reallocation and
// is grown to 256 entries. Returns false for a bad size or format or for failed storage. Throws
// ELmBitmapError when locSysBitmap cannot hold the format.
bool TLmBitmap::Allocate(int width, int height, TLmPixelFormat format) {
  if (!sizeChanged_ && !IsEmpty() && width == width_ && height == height_ && format == format_) return true;

  std::vector<TLmRGBTriple> keptPalette;
  if (format == pf8p) keptPalette.swap(palette_);
  FreeImage(true);
  // A bad size or format leaves the bitmap empty.
  if (width <= 0 || height <= 0 || !ValidFormat(format)) return false;
  if (CheckImageDimensions(width, height, static_cast<uint32_t>(PixelFormatBits(format))) != TSizeCheck::Ok)
    return false;
  if (location_ == locSysBitmap && !SysBitmapFormatAllowed(format)) ThrowSysBitmapFormat(format);

  width_ = width;
  height_ = height;
  format_ = format;
  try {
    if (format == pf8p) {
      keptPalette.resize(256);
      palette_.swap(keptPalette);
    }
    // AllocateStorage may have left a partial store_. FreeImage clears it before failure is
    // reported.
    if (!AllocateStorage()) {
      FreeImage(true);
      return false;
    }
    // Every location starts all zero (calloc'ed memory, a DIB section, a
    // temporary file whose rows read as zero until written): until the
    // first row is handed out, Fill(0) has nothing to do.
    zeroed_ = true;
    UpdateRowAccess();
  } catch (const std::bad_alloc&) {
    FreeImage(true);
    return false;
  }
  // With sizeChanged_ false, the next Allocate with the same size and format keeps the storage.
  sizeChanged_ = false;
  return true;
}

// Chooses the location by size and gets the storage, falling back from one
// block to segments to a temporary file. Width, height and format are set.
bool TLmBitmap::AllocateStorage() {
#ifdef _WIN32
  if (location_ == locSysBitmap && format_ == pf16g) format_ = pf8g;  // a DIB has no 16-bit gray
#endif
  // A DIB needs rows padded to 32 bits; other locations use rowAlignment_, counted in bits. For
  // example, 10 pixels of pf24RGB are 240 bits, which padded to 32 bits gives a 32-byte row.
  const int alignment = location_ == locSysBitmap ? 32 : rowAlignment_;
  auto rowLen = PaddedRowLength(static_cast<uint64_t>(width_), static_cast<uint32_t>(BitCount()),
                                static_cast<uint32_t>(alignment));
  // A row length that overflows or does not fit in size_t fails the allocation.
  if (!rowLen || !ToSizeT(*rowLen)) return false;
  auto size = ImageByteSize(*rowLen, static_cast<uint64_t>(height_));
  if (!size) return false;
  rowLen_ = static_cast<size_t>(*rowLen);
  store_ = std::make_unique<TStore>();

  if (location_ == locSysBitmap) {
#ifdef _WIN32
    if (AllocateSysBitmap()) return true;
    return false;
#else
    location_ = locMemory;  // no system bitmaps here: plain memory serves
#endif
  }
  // A threshold below zero never sends an image to a file. A larger image goes to a file; a
  // locFile request for a smaller image goes to memory and stays a file only at exactly the
  // threshold. For example, with a 100 MB threshold a 150 MB locMemory image becomes locFile, and
  // a 60 MB locFile image becomes locMemory.
  const int64_t threshold = fileThreshold_;
  const bool overThreshold = threshold >= 0 && *size > static_cast<uint64_t>(threshold);
  if (location_ == locFile && !overThreshold && *size != static_cast<uint64_t>(threshold)) location_ = locMemory;
  if (location_ == locMemory && overThreshold) location_ = locFile;

  // Keeps the fallback from creating a second temporary file after the first one failed.
  bool triedFile = false;
  if (location_ == locFile) {
    if (AllocateFile(*size)) return true;
    triedFile = true;
  }
  // Memory comes next: one block, then segments, then a file if the policy allows it and none was
  // tried yet.
  location_ = locMemory;
  if (AllocateMemory(*size)) return true;
  if (BitmapPolicy().UseSegments && AllocateSegments()) return true;
  if (BitmapPolicy().UseFileFallback && !triedFile && AllocateFile(*size)) return true;
  return false;
}

bool TLmBitmap::AllocateMemory(uint64_t size) {
  if (!store_->block.Allocate(size)) return false;
  location_ = locMemory;
  UpdateRowAccess();
  return true;
}

// s = 4, 8, 16, ... segments of ceil(height / s) rows each; a segment below
// the policy's minimum is not worth it once more than four are needed.
bool TLmBitmap::AllocateSegments() {
  const auto& policy = BitmapPolicy();
  // The segment count doubles on each try while it stays below the height. For 1000 rows, s = 4
  // gives 250 rows per segment and s = 8 gives 125. An image of four rows or fewer is never
  // segmented.
  for (int64_t s = 4; s < height_; s *= 2) {
    const int64_t rows = (height_ + s - 1) / s;
    const uint64_t segmentSize = static_cast<uint64_t>(rows) * rowLen_;
    // The first try, with four segments, is made whatever its size. Later tries stop once a
    // segment would be smaller than MinSegmentSize.
    if (s > 4 && segmentSize < policy.MinSegmentSize) break;
    // Rounding can leave fewer segments than s. For example, height 10 with s = 8 gives 2 rows
    // each, so 5 segments.
    const int64_t count = (height_ + rows - 1) / rows;
    std::vector<TAlignedBlock> segments;
    segments.reserve(static_cast<size_t>(count));
    bool ok = true;
    for (int64_t i = 0; i < count && ok; ++i) {
      segments.emplace_back();
      // A failed block ends this try. The blocks already made are freed with the local vector
      // before a smaller size is tried.
      ok = segments.back().Allocate(segmentSize);
    }
    if (ok) {
      store_->segments = std::move(segments);
      store_->rowsPerSegment = static_cast<int>(rows);
      location_ = locMemory;
      UpdateRowAccess();
      return true;
    }
  }
  return false;
}

// The file is given its size without writing it: rows never written read
// as zero (the system keeps the unwritten parts sparse).
bool TLmBitmap::AllocateFile(uint64_t size) {
  // I/O errors and bad_alloc both become false, so AllocateStorage can fall back to memory.
  try {
    TOsFile file = CreateImageTempFile();
    file.SetSize(static_cast<int64_t>(size));
    // rowBuffer has kBlockSlack spare bytes after the row; rowAsRead holds exactly one row.
    store_->rowBuffer.assign(rowLen_ + kBlockSlack, 0);
    store_->rowAsRead.assign(rowLen_, 0);
    store_->file = std::move(file);
    store_->bufferedRow = -1;
  } catch (const ELmIOError&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  location_ = locFile;
  UpdateRowAccess();
  return true;
}

#ifdef _WIN32
// Refuses an image larger than physical memory when that size is known. Then builds the colour
// table the DIB needs: black and white for pf1g, a gray ramp for pf8g (which also becomes the
// palette), and the current palette for pf8p.
bool TLmBitmap::AllocateSysBitmap() {
  const uint64_t size = static_cast<uint64_t>(rowLen_) * static_cast<uint64_t>(height_);
  const uint64_t memory = detail::TotalPhysicalMemory();
  if (memory != 0 && memory < size) return false;
  int bits = BitCount();
  std::vector<TLmRGBTriple> table;
  if (format_ == pf1g) {
    table = {TLmRGBTriple::FromRGB(0, 0, 0), TLmRGBTriple::FromRGB(255, 255, 255)};
  } else if (format_ == pf8g) {
    table.resize(256);
    for (int i = 0; i < 256; ++i) table[i] = TLmRGBTriple::FromRGB(i, i, i);
    palette_ = table;
  } else if (format_ == pf8p) {
    table = palette_;
  }
  uint8_t* pixels = nullptr;
  // CreateDib returns the section handle and passes its pixel pointer back through pixels.
  void* dib = detail::CreateDib(width_, height_, bits, table.data(), static_cast<int>(table.size()), &pixels);
  if (!dib) return false;
  store_->sys.handle = dib;
  store_->sys.owned = true;
  store_->sys.bits = pixels;
  location_ = locSysBitmap;
  UpdateRowAccess();
  return true;
}
#else
// Without Windows there are no DIB sections, so the request fails.
bool TLmBitmap::AllocateSysBitmap() { return false; }
#endif

// Sets the fast path only for one bottom-up run of rows, either a single block or a DIB section.
// Row 0 is the last row in memory and each next row lies rowLen_ bytes lower. For example, with
// 100 rows of 40 bytes, row 0 is at offset 3960 and row 1 at 3920. Segments and files keep
// rowOrigin_ null.
void TLmBitmap::UpdateRowAccess() const {
  rowOrigin_ = nullptr;
  rowStep_ = 0;
  // While the image is known to be zero, rows go through ScanLineSlow, which
  // notes that the contents may change.
  if (!store_ || height_ == 0 || zeroed_) return;
  const auto step = static_cast<ptrdiff_t>(rowLen_);
  uint8_t* bottomUp = nullptr;
  if (store_->block.Data()) bottomUp = store_->block.Data();
  if (store_->sys.bits) bottomUp = store_->sys.bits;
  if (bottomUp) {
    rowOrigin_ = bottomUp + step * (height_ - 1);
    rowStep_ = -step;
  }
}

// Serves the rows the fast path does not: the first row after allocation, segmented rows and file
// rows.
uint8_t* TLmBitmap::ScanLineSlow(int row) const {
  if (!store_) return nullptr;
  // The first row is being handed out, so the image may now change and Fill(0) must write again.
  // From here on, a block or DIB takes the fast path.
  if (zeroed_) {
    zeroed_ = false;
    UpdateRowAccess();
    if (rowOrigin_) return rowOrigin_ + rowStep_ * row;
  }
  TStore& s = *store_;
  if (!s.segments.empty()) {
    const int k = s.rowsPerSegment;
    // With 250 rows per segment, row 600 lies in segment 2, 100 rows in.
    return s.segments[static_cast<size_t>(row / k)].Data() + static_cast<size_t>(row % k) * rowLen_;
  }
  if (s.file.IsOpen()) {
    // The same row again: the buffer is returned as it is, including changes the caller already
    // made.
    if (row == s.bufferedRow) return s.rowBuffer.data();
    FlushRow();
    s.rowAsReadValid = false;
    // Without read access, the buffer keeps whatever the previous row left in it. This suits
    // callers that overwrite the row whole.
    if (access_ & accRead) {
      size_t got = s.file.ReadAt(static_cast<int64_t>(row) * static_cast<int64_t>(rowLen_), s.rowBuffer.data(),
                                 rowLen_);
      // A short read, such as one past the written end, is padded with zeros.
      if (got < rowLen_) std::memset(s.rowBuffer.data() + got, 0, rowLen_ - got);
      // Readers of the image (writers, conversions) leave rows unchanged:
      // remembering the row spares writing it back.
      if (access_ & accWrite) {
        std::memcpy(s.rowAsRead.data(), s.rowBuffer.data(), rowLen_);
        s.rowAsReadValid = true;
      }
    }
    s.bufferedRow = row;
    return s.rowBuffer.data();
  }
  return nullptr;
}

// Writes the buffered row back only with write access, and only when it differs from what was
// read. A row loaded without read access is written whenever write access is set.
void TLmBitmap::FlushRow() const {
  if (!store_ || !store_->file.IsOpen() || store_->bufferedRow < 0) return;
  TStore& s = *store_;
  const int row = s.bufferedRow;
  const bool unchanged = s.rowAsReadValid && std::memcmp(s.rowAsRead.data(), s.rowBuffer.data(), rowLen_) == 0;
  s.bufferedRow = -1;  // a failed write must not be retried on every call
  s.rowAsReadValid = false;
  if ((access_ & accWrite) && !unchanged)
    s.file.WriteAt(static_cast<int64_t>(row) * static_cast<int64_t>(rowLen_), s.rowBuffer.data(), rowLen_);
}

// The alpha channel follows the same threshold. The new value takes effect at the next allocation.
void TLmBitmap::SetFileThreshold(int64_t bytes) {
  fileThreshold_ = bytes;
  if (alpha_) alpha_->fileThreshold_ = bytes;
}

// The buffered row is written back under the old access before the new access applies.
void TLmBitmap::SetAccess(TLmAccess access) {
  FlushRow();
  access_ = access;
}

// ---- TLmBitmap: moving images between bitmaps ------------------------------

std::unique_ptr<TLmBitmap> TLmBitmap::MakeSibling(TLmLocation location) const {
  // Creates an empty bitmap carrying this one's settings (the given location, threshold,
  // alignment, alpha role and conversion options) but no pixels and no alpha channel. It serves as
  // the target of relayouts and conversions.
  auto sibling = std::make_unique<TLmBitmap>();
  sibling->location_ = location;
  sibling->fileThreshold_ = fileThreshold_;
  sibling->rowAlignment_ = rowAlignment_;
  sibling->isAlphaChannel_ = isAlphaChannel_;
  sibling->OneBitConversion = OneBitConversion;
  sibling->TargetColorCount = TargetColorCount;
  return sibling;
}

// Takes the image (pixels, palette, geometry, location) of `other`, which is
// left empty; the alpha channels of both stay where they are.
void TLmBitmap::TakeImage(TLmBitmap& other) {
  // Writes other's buffered row into its file before the file changes hands.
  other.FlushRow();
  // This bitmap's storage is released first. The fast-path pointers are then copied, because they
  // point into the store that moves with them.
  ReleaseStorage();
  width_ = other.width_;
  height_ = other.height_;
  format_ = other.format_;
  rowLen_ = other.rowLen_;
  rowAlignment_ = other.rowAlignment_;
  location_ = other.location_;
  sizeChanged_ = other.sizeChanged_;
  palette_ = std::move(other.palette_);
  store_ = std::move(other.store_);
  rowOrigin_ = other.rowOrigin_;
  rowStep_ = other.rowStep_;
  zeroed_ = other.zeroed_;
  // Cleared explicitly so other is empty, whatever the move left behind.
  other.palette_.clear();
  other.ResetGeometry();
  other.sizeChanged_ = true;
}

// Gives target this bitmap's image and alpha channel, replacing target's own, and leaves this
// bitmap empty with no alpha.
void TLmBitmap::SwapTo(TLmBitmap& target) {
  if (&target == this) return;
  target.FreeImage(true);
  target.TakeImage(*this);
  target.alpha_ = std::move(alpha_);
}

// Copies the rows of a bitmap of the same size (the row lengths may differ
// when the alignments do; the formats only when a location changed it).
void TLmBitmap::CopyRowsFrom(const TLmBitmap& source) {
  if (format_ != source.format_) {  // a DIB section holds pf16g as pf8g
    CopyAndConvertFormat(source);
    return;
  }
  source.FlushRow();
  // When the alignments differ, only the shorter row length is copied, so both rows stay in
  // bounds: for example 30 bytes between a 32-byte and a 30-byte row.
  const size_t bytes = std::min(rowLen_, source.rowLen_);
  const bool fileToFile = store_ && source.store_ && store_->file.IsOpen() && source.store_->file.IsOpen() &&
                          rowLen_ == source.rowLen_;
  // Two files with the same row length are copied in 1 MiB pieces, bypassing the row buffer.
  // zeroed_ is cleared because the target's contents change.
  if (fileToFile) {
    FlushRow();
    zeroed_ = false;
    std::vector<uint8_t> piece(kCopyPiece);
    const int64_t total = static_cast<int64_t>(rowLen_) * height_;
    for (int64_t done = 0; done < total;) {
      size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kCopyPiece), total - done));
      size_t got = source.store_->file.ReadAt(done, piece.data(), n);
      // Whatever the source file cannot supply is written as zeros.
      if (got < n) std::memset(piece.data() + got, 0, n - got);
      store_->file.WriteAt(done, piece.data(), n);
      done += static_cast<int64_t>(n);
    }
    return;
  }
  TAccessScope writeOnly(access_, accWrite);  // rows are overwritten whole: no need to read them first
  for (int y = 0; y < height_; ++y) std::memcpy(ScanLine(y), source.ScanLine(y), bytes);
  // Writes back the last row when the target is a file.
  FlushRow();
}

// Copies pixels, palette, row alignment, conversion options and alpha channel. An empty source
// empties this bitmap. Every allocation failure surfaces as ELmOutOfMemory.
void TLmBitmap::Assign(const TLmBitmap& source) try {
  if (&source == this) return;
  OneBitConversion = source.OneBitConversion;
  TargetColorCount = source.TargetColorCount;
  if (source.IsEmpty()) {
    FreeImage(true);
    return;
  }
  rowAlignment_ = source.rowAlignment_;
  // Forces a fresh allocation even when size and format match, so the new alignment takes effect.
  sizeChanged_ = true;
  if (!Allocate(source.width_, source.height_, source.format_))
    ThrowOutOfMemory(source.width_, source.height_, source.format_);
  CopyRowsFrom(source);
  palette_ = source.palette_;
  // AlphaChannel creates this bitmap's channel if needed, and Assign then copies the source
  // channel into it.
  if (source.alpha_)
    AlphaChannel().Assign(*source.alpha_);
  else
    alpha_.reset();
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Values past locSysBitmap are ignored, and an empty bitmap only records the location for its next
// Allocate. Otherwise the image is copied into a sibling at the new location and taken over. The
// alpha channel moves along.
void TLmBitmap::SetLocation(TLmLocation location) try {
  if (location > locSysBitmap) return;
  if (IsEmpty()) {
    location_ = location;
    sizeChanged_ = true;
    return;
  }
  if (location == location_) return;
  auto moved = MakeSibling(location);
  // Allocate can settle somewhere else. A memory request over the threshold goes to a file, and
  // off Windows a system bitmap becomes memory.
  if (!moved->Allocate(width_, height_, format_)) ThrowOutOfMemory(width_, height_, format_);
  moved->CopyRowsFrom(*this);
  if (!palette_.empty()) moved->palette_ = palette_;
  TakeImage(*moved);
#ifdef _WIN32
  // The DIB was created before the palette was copied into the sibling, so the section's colour
  // table is written now.
  if (location_ == locSysBitmap && store_->sys.handle && !palette_.empty())
    detail::WriteDibPalette(store_->sys.handle, palette_.data(), static_cast<int>(palette_.size()));
#endif
  if (alpha_) alpha_->SetLocation(location);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Accepts multiples of 8 from 8 to 512 bits; other values and the current one are ignored. For an
// empty bitmap or a DIB only the setting changes. Otherwise the rows are copied into a sibling
// laid out with the new alignment.
void TLmBitmap::SetRowAlignment(int bits) try {
  if (bits < 8 || bits > 512 || bits % 8 != 0 || bits == rowAlignment_) return;
  if (IsEmpty() || location_ == locSysBitmap) {
    rowAlignment_ = bits;  // a DIB keeps 32-bit rows; the next allocation elsewhere uses this
    sizeChanged_ = true;
    return;
  }
  auto relaid = MakeSibling(location_);
  relaid->rowAlignment_ = bits;
  if (!relaid->Allocate(width_, height_, format_)) ThrowOutOfMemory(width_, height_, format_);
  relaid->CopyRowsFrom(*this);
  relaid->palette_ = palette_;
  TakeImage(*relaid);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Points the bitmap at the caller's block without copying or owning it, so the block must outlive
// its use here. Invalid arguments leave the bitmap empty.
void TLmBitmap::WrapMemory(int width, int height, TLmPixelFormat format, void* block, bool topDown) {
  FreeImage(true);
  if (!block || width <= 0 || height <= 0 || !ValidFormat(format)) return;
  auto rowLen = PaddedRowLength(static_cast<uint64_t>(width), static_cast<uint32_t>(PixelFormatBits(format)),
                                static_cast<uint32_t>(rowAlignment_));
  if (!rowLen || !ToSizeT(*rowLen) || !ImageByteSize(*rowLen, static_cast<uint64_t>(height)) ||
      !ToSizeT(*rowLen * static_cast<uint64_t>(height)))
    return;
  width_ = width;
  height_ = height;
  format_ = format;
  rowLen_ = static_cast<size_t>(*rowLen);
  location_ = locMemory;
  store_ = std::make_unique<TStore>();
  store_->external = static_cast<uint8_t*>(block);
  const auto step = static_cast<ptrdiff_t>(rowLen_);
  // topDown decides where row 0 is: at the block start stepping forward, or at the last row
  // stepping back.
  rowOrigin_ = topDown ? store_->external : store_->external + step * (height - 1);
  rowStep_ = topDown ? step : -step;
  // A pf8p image gets 256 default entries until SetPalette is called.
  if (format == pf8p) palette_.resize(256);
  sizeChanged_ = false;
}

// ---- TLmBitmap: palette -----------------------------------------------------

TLmRGBTriple TLmBitmap::GetPaletteColor(int index) const {
  // An index out of range gives a default-constructed colour.
  if (index < 0 || index >= PaletteLength()) return {};
  return palette_[static_cast<size_t>(index)];
}

// An index out of range is ignored. A DIB section's colour table is updated too.
void TLmBitmap::SetPaletteColor(int index, TLmRGBTriple color) {
  if (index < 0 || index >= PaletteLength()) return;
  palette_[static_cast<size_t>(index)] = color;
#ifdef _WIN32
  if (location_ == locSysBitmap && store_ && store_->sys.handle)
    detail::WriteDibPalette(store_->sys.handle, palette_.data(), PaletteLength());
#endif
}

// Keeps at most 256 colours and pads a pf8p palette to 256 entries. A count of 0 empties the
// palette of any other format.
void TLmBitmap::SetPalette(const TLmRGBTriple* colors, int count) {
  count = std::clamp(count, 0, 256);
  palette_.assign(colors, colors + count);
  if (format_ == pf8p && palette_.size() < 256) palette_.resize(256);
#ifdef _WIN32
  if (location_ == locSysBitmap && store_ && store_->sys.handle && !palette_.empty())
    detail::WriteDibPalette(store_->sys.handle, palette_.data(), PaletteLength());
#endif
}

void TLmBitmap::CopyPaletteTo(TLmBitmap& target) const {
  if (&target == this) return;
  target.SetPalette(palette_.data(), PaletteLength());
  target.TargetColorCount = TargetColorCount;
}

// ---- TLmBitmap: conversion --------------------------------------------------

namespace {

bool IsGrayFormat(TLmPixelFormat f) { return f == pf1g || f == pf8g || f == pf16g || f == pf32f; }

// Gray formats and RGB48 as 16-bit levels, so that conversions among them
// keep their precision instead of passing through 8-bit colour.
void PixelRowToGray16(TLmPixelFormat format, const uint8_t* src, uint16_t* gray, int width) {
  // pf8g is multiplied by 257, so 128 becomes 32896 and 255 becomes exactly 65535. pf1g reads its
  // bits from the most significant down. pf32f is clamped to 0..1, and NaN gives 0.
  for (int x = 0; x < width; ++x) {
    switch (format) {
      case pf1g: gray[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 65535 : 0; break;
      case pf8g: gray[x] = static_cast<uint16_t>(src[x] * 257); break;
      case pf16g: gray[x] = ReadLE16(src + x * 2); break;
      case pf32f: {
        float f;
        std::memcpy(&f, src + x * 4, 4);
        gray[x] = !(f > 0.0f) ? 0 : f >= 1.0f ? 65535 : static_cast<uint16_t>(std::lround(f * 65535.0f));
        break;
      }
      case pfRGB48: {
        const uint8_t* p = src + x * 6;
        // The weights sum to 10000, so white (65535) stays 65535. The 32-bit sum cannot overflow:
        // 65535 * 10000 is below 2^32.
        uint32_t v = (ReadLE16(p) * 2126u + ReadLE16(p + 2) * 7152u + ReadLE16(p + 4) * 722u) / 10000u;
        gray[x] = static_cast<uint16_t>(v);
        break;
      }
      default: gray[x] = 0; break;
    }
  }
}

void Gray16ToPixelRow(TLmPixelFormat format, const uint16_t* gray, uint8_t* dst, int width) {
  for (int x = 0; x < width; ++x) {
    switch (format) {
      // Keeps the high byte, so 32896 becomes 128.
      case pf8g: dst[x] = static_cast<uint8_t>(gray[x] >> 8); break;
      case pf16g: WriteLE16(dst + x * 2, gray[x]); break;
      case pf32f: {
        float f = static_cast<float>(gray[x] / 65535.0);
        std::memcpy(dst + x * 4, &f, 4);
        break;
      }
      // A gray level going into RGB48 is repeated in all three channels.
      case pfRGB48:
        WriteLE16(dst + x * 6, gray[x]);
        WriteLE16(dst + x * 6 + 2, gray[x]);
        WriteLE16(dst + x * 6 + 4, gray[x]);
        break;
      default: break;
    }
  }
}

// Handles gray to gray, gray to RGB48 and RGB48 to gray. pf1g can be a source but never a target
// here, because pf1g targets are handled earlier.
bool UsesGray16Path(TLmPixelFormat from, TLmPixelFormat to) {
  const bool toGray = to == pf8g || to == pf16g || to == pf32f;
  return (IsGrayFormat(from) && (toGray || to == pfRGB48)) || (from == pfRGB48 && toGray);
}

}  // namespace

// Converts source's pixels into this bitmap's format and does nothing unless both have the same
// size. A matching format is copied as is. A pf8p target is quantised, or gets a two-colour
// palette from pf1g. A pf1g target is dithered or thresholded. Gray and RGB48 pairs keep 16 bits.
// Every other pair passes through 8-bit BGR.
void TLmBitmap::CopyAndConvertFormat(const TLmBitmap& source) try {
  if (&source == this || source.IsEmpty() || IsEmpty() || source.width_ != width_ || source.height_ != height_)
    return;
  source.FlushRow();
  const TLmPixelFormat from = source.format_, to = format_;
  const int w = width_;
  TAccessScope writeOnly(access_, accWrite);  // every destination row is written whole

  if (from == to) {
    CopyRowsFrom(source);
    if (to == pf8p) palette_ = source.palette_;
  } else if (to == pf8p) {
    std::vector<TLmRGBTriple> table(256);
    if (from == pf1g) {
      table[1] = TLmRGBTriple::FromRGB(255, 255, 255);
      for (int y = 0; y < height_; ++y) {
        const uint8_t* s = source.ScanLine(y);
        uint8_t* d = ScanLine(y);
        // Each bit becomes index 0 or 1, most significant first. table[1] is white; table[0] stays
        // a default entry.
        for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
      }
    } else {
      // TargetColorCount is held to between 2 and 256 colours.
      const int n = std::clamp(TargetColorCount, 2, 256);
      TLmQuantizer quantizer(source, n, table.data());
      std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
      for (int y = 0; y < height_; ++y) {
        PixelRowToBGR(from, source.ScanLine(y), bgr.data(), w, source.Palette(), source.PaletteLength());
        uint8_t* d = ScanLine(y);
        const auto* px = reinterpret_cast<const TLmRGBTriple*>(bgr.data());
        for (int x = 0; x < w; ++x)
          d[x] = x > 0 && px[x] == px[x - 1] ? d[x - 1] : static_cast<uint8_t>(std::max(quantizer.Index(px[x]), 0));
      }
    }
    SetPalette(table.data(), 256);
  } else if (to == pf1g) {
    std::vector<uint8_t> gray(static_cast<size_t>(w));
    // OneBitConversion 0 dithers. Any other value thresholds at the Otsu level of the whole image,
    // which costs a first pass over every row to build the histogram.
    int threshold = 127;
    if (OneBitConversion != 0) {
      uint64_t histogram[256] = {};
      for (int y = 0; y < height_; ++y) {
        PixelRowToGray(from, source.ScanLine(y), gray.data(), w, source.Palette(), source.PaletteLength());
        for (uint8_t v : gray) ++histogram[v];
      }
      threshold = OtsuThreshold(histogram);
    }
    for (int y = 0; y < height_; ++y) {
      PixelRowToGray(from, source.ScanLine(y), gray.data(), w, source.Palette(), source.PaletteLength());
      if (OneBitConversion == 0)
        DitherGrayRow(gray.data(), ScanLine(y), w, y);
      else
        ThresholdGrayRow(gray.data(), ScanLine(y), w, threshold);
    }
  } else if (UsesGray16Path(from, to)) {
    std::vector<uint16_t> gray(static_cast<size_t>(w));
    for (int y = 0; y < height_; ++y) {
      PixelRowToGray16(from, source.ScanLine(y), gray.data(), w);
      Gray16ToPixelRow(to, gray.data(), ScanLine(y), w);
    }
  } else {
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * 3);
    for (int y = 0; y < height_; ++y) {
      PixelRowToBGR(from, source.ScanLine(y), bgr.data(), w, source.Palette(), source.PaletteLength());
      BGRToPixelRow(to, bgr.data(), ScanLine(y), w);
    }
  }
  FlushRow();
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Converts in place through a sibling at the same location. Ignored for the current format, an
// empty bitmap or an invalid format. The alpha channel is kept.
void TLmBitmap::SetPixelFormat(TLmPixelFormat format) try {
  if (format == format_ || IsEmpty() || !ValidFormat(format)) return;
  auto converted = MakeSibling(location_);
  if (!converted->Allocate(width_, height_, format)) ThrowOutOfMemory(width_, height_, format);
  converted->CopyAndConvertFormat(*this);
  TakeImage(*converted);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format);
}

// value is read per format. For pf1g any nonzero value sets every bit. pf8p and pf8g take its low
// byte, pf16g its low 16 bits, and pf32f its low byte scaled to 0..1 (255 gives 1.0). All other
// formats convert it as a colour through BGRToPixelRow.
void TLmBitmap::Fill(TLmColor value) try {
  if (IsEmpty()) return;
  // Filling with zero often needs no writes at all.
  if (value == 0 && FillZeroWithoutWriting()) return;
  // One row of the pattern, then every row gets it.
  std::vector<uint8_t> pattern(rowLen_, 0);
  const size_t w = static_cast<size_t>(width_);
  switch (format_) {
    case pf1g: std::memset(pattern.data(), value ? 0xFF : 0, rowLen_); break;
    case pf8p:
    case pf8g: std::memset(pattern.data(), static_cast<uint8_t>(value), w); break;
    case pf16g:
      for (size_t x = 0; x < w; ++x) WriteLE16(pattern.data() + x * 2, static_cast<uint16_t>(value));
      break;
    case pf32f: {
      float f = static_cast<float>((value & 0xFF) / 255.0);
      for (size_t x = 0; x < w; ++x) std::memcpy(pattern.data() + x * 4, &f, 4);
      break;
    }
    default: {
      TLmRGBTriple c = TLmRGBTriple::FromColor(value);
      std::vector<uint8_t> bgr(w * 3);
      for (size_t x = 0; x < w; ++x) std::memcpy(bgr.data() + x * 3, &c, 3);
      BGRToPixelRow(format_, bgr.data(), pattern.data(), width_);
      break;
    }
  }
  // File rows are written straight from the pattern. Any buffered row is dropped without being
  // written back, because every row is overwritten.
  if (store_ && store_->file.IsOpen()) {
    // Straight to the file: nothing needs reading.
    zeroed_ = false;
    store_->bufferedRow = -1;
    store_->rowAsReadValid = false;
    for (int y = 0; y < height_; ++y)
      store_->file.WriteAt(static_cast<int64_t>(y) * static_cast<int64_t>(rowLen_), pattern.data(), rowLen_);
    return;
  }
  // In memory, each row comes through ScanLine, which ends the zeroed state.
  for (int y = 0; y < height_; ++y) std::memcpy(ScanLine(y), pattern.data(), rowLen_);
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Black (zero) without writing every row: nothing to do while the image is
// as allocated; a temporary file is cut to nothing and given its size again,
// which the system answers with zeros. Memory has to be written.
bool TLmBitmap::FillZeroWithoutWriting() {
  // Nothing has been handed out since allocation, so the image is still all zero.
  if (zeroed_) return true;
  if (!store_ || !store_->file.IsOpen()) return false;
  // The buffered row is dropped because the file beneath it is about to read as zero.
  store_->bufferedRow = -1;
  store_->rowAsReadValid = false;
  const int64_t size = static_cast<int64_t>(rowLen_) * height_;
  store_->file.SetSize(0);
  store_->file.SetSize(size);
  return true;
}

// Keeps the top-left part: the rows and columns both sizes share are copied, new area is zero and
// new alpha is opaque. When the new storage cannot be had, returns false and leaves the image and
// alpha unchanged. A bad_alloc also becomes false.
bool TLmBitmap::Resize(int width, int height) try {
  if (IsEmpty()) return false;
  if (width == width_ && height == height_) return true;
  auto resized = MakeSibling(location_);
  try {
    if (!resized->Allocate(width, height, format_)) return false;
  } catch (const ELmBitmapError&) {
    return false;
  }
  resized->Fill(0);
  const int rows = std::min(height, height_);
  // Counting in bits lets formats smaller than a byte keep partial bytes. For example, pf1g going
  // from 13 pixels to 10 copies one whole byte plus the top 2 bits of the next (mask 0xC0).
  const size_t commonBits = static_cast<size_t>(std::min(width, width_)) * static_cast<size_t>(BitCount());
  const size_t wholeBytes = commonBits / 8;
  const int spareBits = static_cast<int>(commonBits % 8);
  FlushRow();
  for (int y = 0; y < rows; ++y) {
    const uint8_t* s = ScanLine(y);
    uint8_t* d = resized->ScanLine(y);
    std::memcpy(d, s, wholeBytes);
    // Bits past the common width come from the zero fill, so old pixels beyond the new width do
    // not reappear.
    if (spareBits) d[wholeBytes] = static_cast<uint8_t>(s[wholeBytes] & (0xFF << (8 - spareBits)));
  }
  resized->FlushRow();
  resized->palette_ = palette_;
  if (format_ == pf8p) resized->palette_.resize(256);

  std::unique_ptr<TLmBitmap> alpha;
  if (alpha_) {
    // The old channel is taken out so a failure can put it back unchanged.
    alpha = std::move(alpha_);
    TLmBitmap& a = *alpha;
    auto newAlpha = a.MakeSibling(a.location_);
    bool ok = false;
    try {
      ok = newAlpha->Allocate(width, height, pf8g);
    } catch (const ELmIOError&) {
    }
    if (!ok) {
      alpha_ = std::move(alpha);
      return false;
    }
    newAlpha->Fill(255);
    // Alpha rows hold one byte per pixel, so the common width is copied as bytes.
    for (int y = 0; y < rows; ++y)
      std::memcpy(newAlpha->ScanLine(y), a.ScanLine(y), static_cast<size_t>(std::min(width, width_)));
    newAlpha->FlushRow();
    alpha = std::move(newAlpha);
  }
  TakeImage(*resized);
  alpha_ = std::move(alpha);
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

// A failed Resize is thrown as ELmOutOfMemory.
void TLmBitmap::SetWidth(int width) {
  if (!Resize(width, height_)) ThrowOutOfMemory(width, height_, format_);
}

// A failed Resize is thrown as ELmOutOfMemory.
void TLmBitmap::SetHeight(int height) {
  if (!Resize(width_, height)) ThrowOutOfMemory(width_, height, format_);
}

// ---- TLmBitmap: alpha channel -----------------------------------------------

TLmBitmap& TLmBitmap::AlphaChannel() try {
  if (isAlphaChannel_) return *this;  // an alpha channel has none of its own
  if (!alpha_) {
    auto alpha = MakeSibling(location_);
    alpha->isAlphaChannel_ = true;
    // The channel uses 32-bit row alignment, whatever its parent uses.
    alpha->rowAlignment_ = 32;
    // An empty bitmap gets an empty channel.
    if (IsEmpty()) {
      alpha_ = std::move(alpha);
      return *alpha_;
    }
    bool ok = false;
    try {
      ok = alpha->Allocate(width_, height_, pf8g);
    } catch (const ELmIOError&) {
    }
    if (!ok) ThrowOutOfMemory(width_, height_, pf8g);
    // A new channel starts fully opaque.
    alpha->Fill(255);
    alpha_ = std::move(alpha);
  }
  return *alpha_;
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Without a channel, every pixel reads as 255 (opaque). x and y must lie inside the image.
uint8_t TLmBitmap::Alpha(int x, int y) const {
  if (!alpha_ || alpha_->IsEmpty()) return 255;
  return alpha_->ScanLine(y)[x];
}

// Creates the channel, fully opaque, on first use.
void TLmBitmap::SetAlpha(int x, int y, uint8_t value) { AlphaChannel().ScanLine(y)[x] = value; }

// With merge, blends the colour over background first. This applies only to pf24RGB and pf32RGB,
// and only when the channel has the same size. The channel is removed in every case.
void TLmBitmap::RemoveAlphaChannel(bool merge, TLmColor background) try {
  if (!alpha_) return;
  if (merge && !alpha_->IsEmpty() && (format_ == pf24RGB || format_ == pf32RGB) && alpha_->width_ == width_ &&
      alpha_->height_ == height_) {
    const TLmRGBTriple bg = TLmRGBTriple::FromColor(background);
    const int bgc[3] = {bg.b, bg.g, bg.r};
    const int step = format_ == pf24RGB ? 3 : 4;
    // Blending by alpha / 255, rounded, so that opaque pixels keep their
    // colour and transparent ones become the background exactly.
    std::vector<uint8_t> alphaRow(static_cast<size_t>(width_));
    for (int y = 0; y < height_; ++y) {
      std::memcpy(alphaRow.data(), alpha_->ScanLine(y), alphaRow.size());
      uint8_t* p = ScanLine(y);
      for (int x = 0; x < width_; ++x, p += step) {
        const int a = alphaRow[static_cast<size_t>(x)];
        for (int c = 0; c < 3; ++c) {
          // Rounds half away from zero. For example, colour 200 over background 0 at alpha 128:
          // 25600 plus 127, divided by 255, gives 100. At alpha 255 the colour comes back exactly.
          const int diff = (p[c] - bgc[c]) * a;
          p[c] = static_cast<uint8_t>(bgc[c] + (diff >= 0 ? (diff + 127) / 255 : -((-diff + 127) / 255)));
        }
      }
    }
    FlushRow();
  }
  alpha_.reset();
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// Resets the channel to opaque, then copies the mask over the area both share: 8-bit masks byte
// for byte, 1-bit masks as 0 or 255. A null or empty mask leaves the channel opaque. An alpha
// channel itself is skipped.
void TLmBitmap::SetAlphaFromMask(const TLmMask* mask) try {
  if (IsEmpty() || isAlphaChannel_) return;
  TLmBitmap& alpha = AlphaChannel();
  alpha.Fill(255);
  if (!mask || mask->IsEmpty()) return;
  const int rows = std::min(height_, mask->Height());
  const int cols = std::min(width_, mask->Width());
  for (int y = 0; y < rows; ++y) {
    uint8_t* d = alpha.ScanLine(y);
    const uint8_t* s = mask->ScanLine(y);
    if (mask->BitsPerPixel() == 8)
      std::memcpy(d, s, static_cast<size_t>(cols));
    else
      for (int x = 0; x < cols; ++x) d[x] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
  }
  alpha.FlushRow();
} catch (const std::bad_alloc&) {
  ThrowOutOfMemory(width_, height_, format_);
}

// No channel, or an empty one, counts as opaque. Otherwise every byte must be 255.
bool TLmBitmap::AlphaIsOpaque() const {
  if (!alpha_ || alpha_->IsEmpty()) return true;
  const size_t w = static_cast<size_t>(alpha_->width_);
  for (int y = 0; y < alpha_->height_; ++y) {
    const uint8_t* row = alpha_->ScanLine(y);
    for (size_t x = 0; x < w; ++x)
      if (row[x] != 255) return false;
  }
  return true;
}

// ---- TLmBitmap: system bitmaps ----------------------------------------------

#ifdef _WIN32
void TLmBitmap::EncapsulateTBitmap(void* dibSection, bool freeFirst) {
  // Adopts a caller's DIB section without owning it, reading and writing its pixels in place. An
  // invalid handle throws ELmBitmapError, and frees the current image first only when freeFirst is
  // set.
  detail::TDibInfo info;
  if (!dibSection || !detail::QueryDib(dibSection, info) || !info.Bits) {
    if (freeFirst) FreeImage(true);
    throw ELmBitmapError("The system bitmap is not a device-independent bitmap");
  }
  TLmPixelFormat format;
  std::vector<TLmRGBTriple> table(256);
  int entries = 0;
  switch (info.BitCount) {
    case 1: format = pf1g; break;
    case 8: {
      entries = detail::ReadDibPalette(dibSection, table.data(), 256);
      // An 8-bit section becomes pf8g when its table is exactly the 256-entry gray ramp, or
      // whenever this bitmap is an alpha channel. Otherwise it becomes pf8p.
      bool grayRamp = entries == 256;
      for (int i = 0; i < entries && grayRamp; ++i) grayRamp = table[i] == TLmRGBTriple::FromRGB(i, i, i);
      format = (grayRamp || isAlphaChannel_) ? pf8g : pf8p;
      break;
    }
    case 24: format = pf24RGB; break;
    case 32: format = pf32RGB; break;
    // Any other depth throws before the current image is touched.
    default: throw ELmBitmapError("Unsupported system bitmap depth " + std::to_string(info.BitCount));
  }
  FreeImage(true);
  width_ = info.Width;
  height_ = info.Height;
  format_ = format;
  // Uses the section's bit count with PaddedRowLength's default alignment, not rowAlignment_.
  rowLen_ = static_cast<size_t>(*PaddedRowLength(static_cast<uint64_t>(width_), static_cast<uint32_t>(info.BitCount)));
  location_ = locSysBitmap;
  store_ = std::make_unique<TStore>();
  store_->sys.handle = dibSection;
  store_->sys.owned = false;
  store_->sys.bits = info.Bits;
  const auto step = static_cast<ptrdiff_t>(rowLen_);
  // Sections may be top-down or bottom-up, and the fast path follows either. zeroed_ stays false
  // after FreeImage, so rows are used as they are.
  rowOrigin_ = info.TopDown ? info.Bits : info.Bits + step * (height_ - 1);
  rowStep_ = info.TopDown ? step : -step;
  // The table read from the section is kept as the palette, padded to 256 entries.
  if (format == pf8p || format == pf8g) {
    table.resize(256);
    palette_ = table;
  }
  sizeChanged_ = false;
}

// Moves the image into a DIB section first if needed, which can throw, then returns the handle the
// bitmap holds.
void* TLmBitmap::VclBitmap() {
  if (IsEmpty()) return nullptr;
  if (location_ != locSysBitmap) SetLocation(locSysBitmap);
  if (zeroed_) {  // the caller may draw into the section
    zeroed_ = false;
    UpdateRowAccess();
  }
  return store_ ? store_->sys.handle : nullptr;
}
#endif

// ---- TLmMask ----------------------------------------------------------------

bool TLmMask::Allocate(int width, int height, int bitsPerPixel) {
  // Previous contents are dropped first, so a failed call leaves an empty mask.
  Free();
  if (bitsPerPixel != 1 && bitsPerPixel != 8) return false;
  if (CheckImageDimensions(width, height, static_cast<uint32_t>(bitsPerPixel)) != TSizeCheck::Ok) return false;
  auto rowLen = PaddedRowLength(static_cast<uint64_t>(width), static_cast<uint32_t>(bitsPerPixel));
  auto size = ImageByteSize(*rowLen, static_cast<uint64_t>(height));
  if (!size || !ToSizeT(*size)) return false;
  try {
    data_.assign(static_cast<size_t>(*size), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  bits_ = bitsPerPixel;
  rowLen_ = static_cast<size_t>(*rowLen);
  // A new mask is all zero: not full, and with empty bounds.
  Full = false;
  BoundLeft = BoundTop = BoundRight = BoundBottom = 0;
  return true;
}

void TLmMask::Free() {
  data_.clear();
  data_.shrink_to_fit();
  width_ = height_ = bits_ = 0;
  rowLen_ = 0;
  Full = false;
  BoundLeft = BoundTop = BoundRight = BoundBottom = 0;
}

// Outside the mask reads 0. A 1-bit pixel reads as 0 or 255.
uint8_t TLmMask::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* row = ScanLine(y);
  if (bits_ == 8) return row[x];
  return (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// Outside the mask is ignored. In a 1-bit mask, any nonzero value sets the bit.
void TLmMask::SetPixel(int x, int y, uint8_t value) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  uint8_t* row = ScanLine(y);
  if (bits_ == 8) {
    row[x] = value;
  } else if (value) {
    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  } else {
    row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
  }
}

// A 1-bit mask ends up all set or all clear, and its padding bits are filled too.
void TLmMask::Fill(uint8_t value) {
  if (bits_ == 8)
    std::fill(data_.begin(), data_.end(), value);
  else
    std::fill(data_.begin(), data_.end(), value ? 0xFF : 0);
}

// One pass over every pixel. Full is true only for a non-empty mask whose pixels are all 255. The
// bounds are the smallest box around nonzero pixels, as half-open ranges: a single nonzero pixel
// at (3,5) gives left 3, right 4, top 5, bottom 6.
bool TLmMask::ScanOpacity() {
  bool full = width_ > 0;
  int left = width_, top = height_, right = 0, bottom = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const uint8_t v = Pixel(x, y);
      if (v != 255) full = false;
      if (v != 0) {
        left = std::min(left, x);
        right = std::max(right, x + 1);
        top = std::min(top, y);
        bottom = std::max(bottom, y + 1);
      }
    }
  }
  // With no nonzero pixel, all bounds become 0 instead of staying at the width and height.
  if (right == 0) left = top = 0;
  BoundLeft = left;
  BoundTop = top;
  BoundRight = right;
  BoundBottom = bottom;
  Full = full;
  return Full;
}

// Sizes the mask as an 8-bit copy of the bitmap's alpha channel. A bitmap without a channel gives
// a full, opaque mask, and no channel is created for it. Returns false for an empty bitmap or a
// failed allocation.
bool TLmMask::AssignAlpha(TLmBitmap& bitmap) {
  if (bitmap.IsEmpty() || !Allocate(bitmap.Width(), bitmap.Height(), 8)) return false;
  if (!bitmap.HasAlphaChannel()) {
    Fill(255);
    Full = true;
    return true;
  }
  TLmBitmap& alpha = bitmap.AlphaChannel();
  for (int y = 0; y < height_; ++y) std::memcpy(ScanLine(y), alpha.ScanLine(y), static_cast<size_t>(width_));
  ScanOpacity();
  return true;
}

}  // namespace lumora
