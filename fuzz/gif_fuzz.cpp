// libFuzzer target of the GIF reader: the composited load of a frame picked
// by the first input byte, the parameters-only read, and the frame counter,
// all through the I/O object as the viewer reaches them, under the product's
// own limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/gif/gif.h"
#include "fuzz_support.h"
#include "imageio/bitmap.h"
#include "imageio/errors.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int frame = data[0] & 7;
  const std::span<const uint8_t> gif(data + 1, size - 1);

  lumora::TImageIO io;
  io.Params.GifImageIndex = frame;
  io.Params.NativePixelFormat = (data[0] & 8) != 0;
  lumora::TLmByteViewStream stream(gif);
  try {
    io.LoadImageFromStreamAs(stream, lumora::ftGIF);
  } catch (const lumora::ELmIOError&) {
    return 0;  // out of memory for a canvas within the limits: a resource error, not a fault
  }
  if (!io.Aborting) lumora::fuzz::TouchRows(io.Bitmap());

  lumora::TLmByteViewStream again(gif);
  io.ReadParamsFromStreamAs(again, lumora::ftGIF);

  lumora::TLmByteViewStream counted(gif);
  lumora::TLmMemoryStream copy;
  try {
    lumora::GifCopyFrames(counted, frame, &copy);
  } catch (const lumora::ELmIOError&) {
  }
  return 0;
}
