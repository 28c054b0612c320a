// No system metafile objects outside Windows: the reader says so.
#include "codecs/metafile/metafile_system.h"

#include "imageio/progress.h"

namespace lumora {

std::unique_ptr<TSystemMetafile> LoadSystemMetafile(std::span<const uint8_t>, TMetafileKind, TIOProgress& progress) {
  progress.Fail(TIOFailureKind::Unsupported, "unsupported on this platform");
  return nullptr;
}

}  // namespace lumora
