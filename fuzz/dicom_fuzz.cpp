// libFuzzer target of the DICOM reader, through the I/O object as the
// viewer reaches it: the parameters-only read, then the load, of a frame
// the last byte picks, at full size or reduced as for a thumbnail; then the
// frame count. The reader runs under the product's own limits: its checks
// must keep every run within the fuzzer's memory budget by themselves.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/dicom/dicom.h"
#include "fuzz_support.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLmByteViewStream stream(std::span<const uint8_t>(data, size));
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  TImageIO io;
  io.Params.SetImageIndex(options & 3);
  if (options & 4) {
    io.Params.DicomReducedDecode = true;
    io.Params.Width = io.Params.Height = 16;
  }
  fuzz::ReadThenLoad(io, stream, ftDICOM);
  stream.SetPosition(0);
  DicomFrameCount(stream);
  return 0;
}
