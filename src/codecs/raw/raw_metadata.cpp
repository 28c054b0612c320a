#include "codecs/raw/raw_metadata.h"

#include <algorithm>
#include <vector>

#include "codecs/exif/exif.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// Camera files put their TIFF header at the start or after a header of
// their own (Fujifilm, Minolta, Canon CRW's JPEG): 128 KiB covers them.
constexpr size_t kTiffSearchWindow = 131072;
// TIFF, and Olympus's two variants of it ("IIRO", "IIRS").
constexpr uint16_t kTiffMagics[] = {42, 20306, 21330};

}  // namespace

int64_t FindEmbeddedTiff(TLmStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  std::vector<uint8_t> head(static_cast<size_t>(std::clamp<int64_t>(size, 0, kTiffSearchWindow)));
  head.resize(stream.Read(head.data(), head.size()));
  for (size_t i = 0; i + 8 <= head.size(); ++i) {
    const bool little = head[i] == 'I' && head[i + 1] == 'I';
    if (!little && !(head[i] == 'M' && head[i + 1] == 'M')) continue;
    const uint16_t magic = little ? ReadLE16(&head[i + 2]) : ReadBE16(&head[i + 2]);
    const uint32_t offset = little ? ReadLE32(&head[i + 4]) : ReadBE32(&head[i + 4]);
    if (std::find(std::begin(kTiffMagics), std::end(kTiffMagics), magic) != std::end(kTiffMagics) &&
        offset < static_cast<uint64_t>(size))
      return static_cast<int64_t>(i);
  }
  return -1;
}

void ReadRawMetadata(TLmStream& stream, TIOParamsVals& params, bool readThumbnail) {
  const int64_t start = stream.Position();
  const int64_t tiff = FindEmbeddedTiff(stream);
  if (tiff >= 0) ReadExifBlock(stream, start + tiff, params, readThumbnail);
}

}  // namespace lumora
