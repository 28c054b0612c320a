// libFuzzer target of the EXIF block: the block read (values, GPS, maker
// note, thumbnail), written again from what was read and read back, and the
// maker-note handler on the raw bytes as a note of every layout.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/exif/exif.h"
#include "codecs/exif/exif_makernote.h"
#include "imageio/errors.h"
#include "imageio/ioparams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> block(data, size);
  try {
    lumora::TIOParamsVals params;
    if (lumora::ReadExifBlock(block, params, true)) {
      const std::vector<uint8_t> written = lumora::BuildExifBlock(params, 65000);
      lumora::TIOParamsVals back;
      lumora::ReadExifBlock(written, back, true);
    }
    lumora::TLmTagsHandler note;
    lumora::ReadMakerNote(block, size > 4 ? data[0] * 256u + data[1] : 0, size > 2 && (data[2] & 1), note);
    const std::vector<uint8_t> moved = lumora::BuildMakerNote(note, 1000);
    lumora::TLmTagsHandler again;
    lumora::ReadMakerNote(moved, 1000, false, again);
  } catch (const lumora::ELmIOError&) {
  }
  return 0;
}
