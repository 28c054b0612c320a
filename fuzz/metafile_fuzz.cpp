// libFuzzer target of the metafile reader through the I/O object: WMF
// (placeable or not) and EMF, the parameters-only read then the load. On
// Linux the system's metafile objects are missing, so what runs is the
// reader's own part: the record checks that decide what the system may
// play, and the sizes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLmByteViewStream stream(std::span<const uint8_t>(data, size));
  const TFileTypeId type = size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0 && data[3] == 0 ? ftEMF : ftWMF;
  TImageIO io;
  fuzz::ReadThenLoad(io, stream, type);
  return 0;
}
