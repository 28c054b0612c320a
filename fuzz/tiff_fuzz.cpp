// libFuzzer target of the TIFF reader: the parameters-only read and the
// load as the viewer does them (with the options byte choosing native
// pixel formats, auto-orientation, the page and sub-directory), the page
// count, the EXIF-thumbnail mode, and a save of small results through the
// writer, the layout chosen by the same byte.
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/tiff/tiff.h"
#include "fuzz_support.h"
#include "imageio/bitmap.h"
#include "imageio/errors.h"
#include "imageio/imageio.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace {

void TouchRows(lumora::TLmBitmap& b) {
  volatile uint8_t sink = 0;
  for (int y = 0; y < b.Height(); ++y) sink = sink + b.ScanLine(y)[b.RowLen() - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t options = data[0];
  const std::span<const uint8_t> file(data + 1, size - 1);
  try {
    lumora::TImageIO io;
    io.Params.NativePixelFormat = (options & 1) != 0;
    io.Params.SetAutoOrientation((options & 2) != 0);
    io.Params.SetImageIndex((options >> 2) & 3);
    io.Params.TiffSubIndex = (options & 0x10) ? 0 : -1;
    lumora::TLmByteViewStream stream(file);
    lumora::fuzz::ReadThenLoad(io, stream, lumora::ftTIFF);
    TouchRows(io.Bitmap());

    lumora::TLmByteViewStream counted(file);
    lumora::TiffCountPages(counted);

    lumora::TLmBitmap thumbnail;
    lumora::TIOParamsVals params;
    lumora::TIOProgress progress;
    lumora::TTiffReadOptions thumbnailMode;
    thumbnailMode.Thumbnail = true;
    thumbnailMode.ImageIndex = 1;
    lumora::TLmByteViewStream again(file);
    lumora::TiffReadImage(again, thumbnail, params, thumbnailMode, progress);
    TouchRows(thumbnail);

    // The writer on what was read, when it is small.
    if (!io.Aborting && int64_t{io.Bitmap().Width()} * io.Bitmap().Height() <= 65536) {
      io.Params.TiffCompression = static_cast<uint8_t>((options >> 5) + (options & 1) * 3);
      lumora::TLmMemoryStream out;
      io.SaveImageToStreamAs(out, lumora::ftTIFF);
    }
  } catch (const lumora::ELmIOError&) {
    // Out of memory or temporary-file space: a resource error, not a fault.
  }
  return 0;
}
