// libFuzzer target of the camera RAW reader, through the I/O object: the
// load with options taken from the last byte (half size, 48-bit output, the
// white balances, four colours, the embedded preview, colour matching).
// The viewer's parameters-only read is the first part of a load (the same
// identification), so one run in eight makes only that and the others only
// the load: each run costs one LibRaw object, not two. The product's own
// limits apply, with LibRaw's memory ceiling as the reader sets it: the
// reader's plausibility checks are what keeps each run small.
#include <cstddef>
#include <cstdint>
#include <span>

#include "imageio/errors.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLmByteViewStream stream(std::span<const uint8_t>(data, size));
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  TImageIO io;
  io.Params.RawHalfSize = options & 1;
  io.Params.NativePixelFormat = options & 2;
  io.Params.RawCameraWB = options & 4;
  io.Params.RawAutoWB = options & 8;
  io.Params.RawFourColorRGB = options & 16;
  io.Params.RawGetExifThumbnail = options & 32;
  io.Params.RawAutoAdjustColors = options & 64;
  io.Params.RawRedScale = options & 128 ? 1.5 : 1.0;
  try {
    if ((options & 0x70) == 0x70)
      io.ReadParamsFromStreamAs(stream, ftRAW);
    else
      io.LoadImageFromStreamAs(stream, ftRAW);
  } catch (const ELmIOError&) {
    return 0;  // a resource error (no memory for a picture within the limits), not a fault
  }
  return 0;
}
