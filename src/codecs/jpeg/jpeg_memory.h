// The virtual arrays of one compressor or decompressor, served by us instead
// of the library's memory manager.
//
// Progressive and multi-scan JPEGs are decoded through whole-image arrays of
// coefficients (2 bytes per sample: 1 GB for a 15000 x 12000 4:4:4 picture),
// and the compressor keeps such arrays for progressive or optimised output.
// libjpeg-turbo as built has no backing store: arrays that do not fit its
// memory limit fail the image, and in a 32-bit process a gigabyte cannot be
// had at all. Here the arrays live in memory while they fit the pixel
// container's file threshold; beyond it they live in one of the I/O layer's
// temporary files, of which only a strip of rows around the rows the
// library asks for is held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/jpeg/jpeg_error.h"

namespace lumora {

class TJpegVirtualArrays {
 public:
  TJpegVirtualArrays();
  ~TJpegVirtualArrays();
  TJpegVirtualArrays(const TJpegVirtualArrays&) = delete;
  TJpegVirtualArrays& operator=(const TJpegVirtualArrays&) = delete;

  // Takes over the virtual-array methods of `cinfo`'s memory manager (and its
  // pool release, to free the arrays with the library's image pool); call
  // right after jpeg_create_compress or jpeg_create_decompress. Uses
  // `cinfo->client_data`. This object must outlive `cinfo`.
  void Install(j_common_ptr cinfo);

  // Bytes of arrays kept in memory; larger sets go to a temporary file.
  // Starts as the pixel container's file threshold.
  uint64_t MemoryBudget;
  // Whether the last realized arrays went to a temporary file.
  bool InFile() const { return inFile_; }

  class TArray;

 private:
  static TJpegVirtualArrays& Of(j_common_ptr cinfo);
  static jvirt_sarray_ptr RequestSampleArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION samplesPerRow,
                                             JDIMENSION rows, JDIMENSION maxAccess);
  static jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                            JDIMENSION rows, JDIMENSION maxAccess);
  static void Realize(j_common_ptr cinfo);
  static JSAMPARRAY AccessSampleArray(j_common_ptr cinfo, jvirt_sarray_ptr array, JDIMENSION start,
                                      JDIMENSION count, boolean writable);
  static JBLOCKARRAY AccessBlockArray(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start,
                                      JDIMENSION count, boolean writable);
  static void FreePool(j_common_ptr cinfo, int pool);
  static void SelfDestruct(j_common_ptr cinfo);

  TArray* Request(j_common_ptr cinfo, int pool, size_t rowBytes, JDIMENSION rows, JDIMENSION maxAccess,
                  bool blocks);
  TArray& Access(j_common_ptr cinfo, TArray* array, JDIMENSION start, JDIMENSION count, bool writable);
  void ReleaseArrays();

  std::vector<std::unique_ptr<TArray>> arrays_;
  bool inFile_ = false;
  // The library's own pool release, called after ours.
  void (*libraryFreePool_)(j_common_ptr, int) = nullptr;
  void (*librarySelfDestruct_)(j_common_ptr) = nullptr;
};

}  // namespace lumora
