#include "codecs/jpeg/jpeg_memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imageio/bitmap.h"
#include "imageio/checked.h"
#include "imageio/osfile.h"

namespace lumora {

namespace {

// Memory a file-backed array holds at a time: enough rows that the strip is
// moved in large pieces, far less than the array.
constexpr uint64_t kStripBytes = uint64_t{16} << 20;

// The library's SIMD code reads coefficient blocks and sample rows with
// aligned loads (a misaligned block faults in the 32-bit build), so rows
// start on this boundary, as the library's own memory manager keeps them.
constexpr size_t kRowAlignment = 64;

size_t AlignedRowBytes(size_t rowBytes) { return (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment; }

struct TFree {
  void operator()(uint8_t* p) const { std::free(p); }
};

}  // namespace

// One virtual array: its rows, all in memory or a strip of them over a
// temporary file. Rows never written read as zero in both (zeroed memory, a
// sparse file), which is what the library's pre-zeroed arrays need.
class TJpegVirtualArrays::TArray {
 public:
  TArray(size_t rowBytes, JDIMENSION rows, JDIMENSION maxAccess, bool blocks)
      : RowBytes(AlignedRowBytes(rowBytes)), Rows(rows), MaxAccess(maxAccess), Blocks(blocks) {}

  const size_t RowBytes;
  const JDIMENSION Rows, MaxAccess;
  const bool Blocks;  // rows of JBLOCKs, else of samples

  bool Realized() const { return rows_ != nullptr; }
  uint64_t Bytes() const { return uint64_t{RowBytes} * Rows; }

  // Every row in memory; false when that much cannot be had.
  bool RealizeInMemory() { return Hold(Rows); }

  // A strip of rows in memory over a temporary file. Throws ELmIOError or
  // std::bad_alloc.
  void RealizeInFile(JDIMENSION stripRows) {
    auto file = std::make_unique<TOsFile>(CreateImageTempFile());
    file->SetSize(static_cast<int64_t>(Bytes()));
    if (!Hold(stripRows)) throw std::bad_alloc();
    file_ = std::move(file);
  }

  // Makes rows [start, start + count) available (count <= the strip),
  // writing back the strip they replace when it was changed. Throws
  // ELmIOError when the temporary file fails.
  void Bring(JDIMENSION start, JDIMENSION count, bool writable) {
    if (file_) {
      const JDIMENSION end = start + count;
      if (start < first_ || end > first_ + held_) {
        WriteBack();
        // Forward the strip starts at the rows asked for; backward it ends there.
        JDIMENSION first = start > first_ ? start : (end > held_ ? end - held_ : 0);
        first = std::min(first, Rows - held_);
        const size_t bytes = RowBytes * held_;
        const size_t got = file_->ReadAt(static_cast<int64_t>(uint64_t{first} * RowBytes), rows_, bytes);
        if (got < bytes) std::memset(rows_ + got, 0, bytes - got);
        first_ = first;
      }
    }
    if (writable) dirty_ = true;
  }

  JSAMPARRAY SampleRows(JDIMENSION start) { return sampleRows_.data() + (start - first_); }
  JBLOCKARRAY BlockRows(JDIMENSION start) { return blockRows_.data() + (start - first_); }

 private:
  // `rows` rows of zeroed, aligned memory, with their row pointers. calloc
  // leaves pages that are never touched unwritten.
  bool Hold(JDIMENSION rows) {
    const auto rowsBytes = CheckedMul(RowBytes, rows);
    const auto bytes = rowsBytes ? CheckedAdd(*rowsBytes, uint64_t{kRowAlignment}) : std::nullopt;
    if (!bytes || !ToSizeT(*bytes)) return false;
    data_.reset(static_cast<uint8_t*>(std::calloc(static_cast<size_t>(*bytes), 1)));
    if (!data_) return false;
    const auto address = reinterpret_cast<uintptr_t>(data_.get());
    rows_ = data_.get() + (kRowAlignment - address % kRowAlignment) % kRowAlignment;
    held_ = rows;
    for (JDIMENSION i = 0; i < rows; ++i) {
      uint8_t* row = rows_ + RowBytes * i;
      if (Blocks)
        blockRows_.push_back(reinterpret_cast<JBLOCKROW>(row));
      else
        sampleRows_.push_back(reinterpret_cast<JSAMPROW>(row));
    }
    return true;
  }

  void WriteBack() {
    if (!dirty_) return;
    dirty_ = false;
    const size_t bytes = RowBytes * held_;
    if (file_->WriteAt(static_cast<int64_t>(uint64_t{first_} * RowBytes), rows_, bytes) != bytes)
      throw ELmFileError("Cannot write the JPEG work file", 0);
  }

  std::unique_ptr<uint8_t, TFree> data_;  // the allocation holding the rows
  uint8_t* rows_ = nullptr;               // all rows, or the strip (aligned, in data_)
  JDIMENSION held_ = 0;                   // rows in data_
  JDIMENSION first_ = 0;                  // the first of them
  bool dirty_ = false;                    // the strip was handed out for writing
  std::unique_ptr<TOsFile> file_;         // the whole array, when it is not all in memory
  std::vector<JSAMPROW> sampleRows_;      // into data_
  std::vector<JBLOCKROW> blockRows_;      // into data_
};

TJpegVirtualArrays::TJpegVirtualArrays()
    : MemoryBudget(static_cast<uint64_t>(
          BitmapPolicy().FileThreshold != -1 ? BitmapPolicy().FileThreshold : AutomaticFileThreshold())) {}

TJpegVirtualArrays::~TJpegVirtualArrays() = default;

void TJpegVirtualArrays::Install(j_common_ptr cinfo) {
  cinfo->client_data = this;
  jpeg_memory_mgr& mem = *cinfo->mem;
  mem.request_virt_sarray = RequestSampleArray;
  mem.request_virt_barray = RequestBlockArray;
  mem.realize_virt_arrays = Realize;
  mem.access_virt_sarray = AccessSampleArray;
  mem.access_virt_barray = AccessBlockArray;
  libraryFreePool_ = mem.free_pool;
  librarySelfDestruct_ = mem.self_destruct;
  mem.free_pool = FreePool;
  mem.self_destruct = SelfDestruct;
}

TJpegVirtualArrays& TJpegVirtualArrays::Of(j_common_ptr cinfo) {
  return *static_cast<TJpegVirtualArrays*>(cinfo->client_data);
}

// The callbacks below run inside library calls: a failure leaves through
// the library's error exit (ERREXIT, JpegFailFromCallback), and only after
// every C++ object of the frame is gone.

TJpegVirtualArrays::TArray* TJpegVirtualArrays::Request(j_common_ptr cinfo, int pool, size_t rowBytes,
                                                        JDIMENSION rows, JDIMENSION maxAccess, bool blocks) {
  if (pool != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
  TArray* array = nullptr;
  try {
    arrays_.push_back(std::make_unique<TArray>(rowBytes, rows, std::min(maxAccess, rows), blocks));
    array = arrays_.back().get();
  } catch (const std::bad_alloc&) {
  }
  if (!array) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
  return array;
}

jvirt_sarray_ptr TJpegVirtualArrays::RequestSampleArray(j_common_ptr cinfo, int pool, boolean, JDIMENSION samplesPerRow,
                                                        JDIMENSION rows, JDIMENSION maxAccess) {
  TArray* array = Of(cinfo).Request(cinfo, pool, size_t{samplesPerRow} * sizeof(JSAMPLE), rows, maxAccess, false);
  return reinterpret_cast<jvirt_sarray_ptr>(array);
}

jvirt_barray_ptr TJpegVirtualArrays::RequestBlockArray(j_common_ptr cinfo, int pool, boolean, JDIMENSION blocksPerRow,
                                                       JDIMENSION rows, JDIMENSION maxAccess) {
  TArray* array = Of(cinfo).Request(cinfo, pool, size_t{blocksPerRow} * sizeof(JBLOCK), rows, maxAccess, true);
  return reinterpret_cast<jvirt_barray_ptr>(array);
}

void TJpegVirtualArrays::Realize(j_common_ptr cinfo) {
  TJpegVirtualArrays& self = Of(cinfo);
  uint64_t total = 0;
  for (const auto& array : self.arrays_)
    if (!array->Realized()) total += array->Bytes();
  self.inFile_ = total > self.MemoryBudget;
  bool ok = true;
  try {
    for (const auto& array : self.arrays_) {
      if (array->Realized()) continue;
      if (!self.inFile_ && array->RealizeInMemory()) continue;
      const uint64_t stripRows = std::clamp<uint64_t>(kStripBytes / std::max<size_t>(array->RowBytes, 1),
                                                      array->MaxAccess, array->Rows);
      array->RealizeInFile(static_cast<JDIMENSION>(stripRows));
      self.inFile_ = true;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok) JpegFailFromCallback(cinfo, "Not enough memory or disk space for the JPEG work arrays");
}

TJpegVirtualArrays::TArray& TJpegVirtualArrays::Access(j_common_ptr cinfo, TArray* array, JDIMENSION start,
                                                       JDIMENSION count, bool writable) {
  if (!array || !array->Realized() || count > array->MaxAccess || start > array->Rows ||
      count > array->Rows - start)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  bool ok = true;
  try {
    array->Bring(start, count, writable);
  } catch (...) {
    ok = false;
  }
  if (!ok) JpegFailFromCallback(cinfo, "Error reading or writing the JPEG work file");
  return *array;
}

JSAMPARRAY TJpegVirtualArrays::AccessSampleArray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION start,
                                                 JDIMENSION count, boolean writable) {
  return Of(cinfo).Access(cinfo, reinterpret_cast<TArray*>(array), start, count, writable).SampleRows(start);
}

JBLOCKARRAY TJpegVirtualArrays::AccessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                                                 JDIMENSION count, boolean writable) {
  return Of(cinfo).Access(cinfo, reinterpret_cast<TArray*>(array), start, count, writable).BlockRows(start);
}

void TJpegVirtualArrays::ReleaseArrays() { arrays_.clear(); }

void TJpegVirtualArrays::FreePool(j_common_ptr cinfo, int pool) {
  TJpegVirtualArrays& self = Of(cinfo);
  if (pool == JPOOL_IMAGE) self.ReleaseArrays();
  self.libraryFreePool_(cinfo, pool);
}

void TJpegVirtualArrays::SelfDestruct(j_common_ptr cinfo) {
  TJpegVirtualArrays& self = Of(cinfo);
  self.ReleaseArrays();
  self.librarySelfDestruct_(cinfo);
}

}  // namespace lumora
