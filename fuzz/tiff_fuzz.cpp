// libFuzzer target of the TIFF reader: the parameters-only read and the
// load as the viewer does them (with the options byte choosing native
// pixel formats, auto-orientation, the page and sub-directory), and, as the
// byte also chooses, the EXIF-thumbnail mode with the page count, or a save
// of small results through the writer.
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
    lumora::fuzz::TouchRows(io.Bitmap());

    if (options & 0x20) {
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
      lumora::fuzz::TouchRows(thumbnail);
    } else if (!io.Aborting && lumora::fuzz::SmallEnoughToWrite(io.Bitmap())) {
      // The writer on what was read, when it is small.
      io.Params.TiffCompression = static_cast<uint8_t>((options >> 6) * 3 + (options & 1) * 2);
      lumora::TLmMemoryStream out;
      io.SaveImageToStreamAs(out, lumora::ftTIFF);
    }
  } catch (const lumora::ELmIOError&) {
    // Out of memory or temporary-file space: a resource error, not a fault.
  }
  return 0;
}
