#include "codecs/tiff/tiff_lzw.h"

namespace lumora {

// No built-in LZW coder is installed yet.
TTiffLzwDecoder InstalledTiffLzwDecoder() { return nullptr; }
TTiffLzwEncoder InstalledTiffLzwEncoder() { return nullptr; }

}  // namespace lumora
