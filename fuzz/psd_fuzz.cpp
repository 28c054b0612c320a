// libFuzzer target of the PSD reader, through the I/O object as the viewer
// reaches it (parameters only, then the load). The last byte picks the
// native pixel formats, the embedded thumbnail, the layers into a view
// (replacing or adding to its layers) and a write of what was read. The
// product's own limits apply; the harness only has to survive.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "imageio/errors.h"
#include "imageio/imageio.h"
#include "imageio/layers.h"
#include "imageio/stream.h"
#include "layered_view.h"

using namespace lumora;

namespace {

// Pictures up to this many pixels are written back.
constexpr int64_t kMaxWrittenPixels = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLmByteViewStream stream(std::span<const uint8_t>(data, size));
  const uint8_t options = size > 0 ? data[size - 1] : 0;
  test::TLayeredView view;
  TImageIO io;
  io.Params.NativePixelFormat = options & 1;
  io.Params.PsdGetThumbnail = options & 2;
  if (options & 4) {
    io.SetAttachedView(&view);
    io.Params.PsdLoadLayers = true;
    io.Params.PsdReplaceLayers = options & 8;
  }
  try {
    fuzz::ReadThenLoad(io, stream, ftPSD);
    // A second load adds its layers to the first one's.
    if (options & 32) fuzz::ReadThenLoad(io, stream, ftPSD);
    const TLmBitmap& bitmap = io.Bitmap();
    if (!io.Aborting && !bitmap.IsEmpty() && (options & 16) &&
        static_cast<int64_t>(bitmap.Width()) * bitmap.Height() <= kMaxWrittenPixels) {
      TLmMemoryStream out;
      io.SaveImageToStreamAs(out, ftPSD);
    }
  } catch (const ELmIOError&) {
    // Out of memory for a conversion: a resource error, not a crash.
  }
  io.SetAttachedView(nullptr);
  return 0;
}
