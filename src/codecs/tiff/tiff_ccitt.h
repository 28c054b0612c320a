// The CCITT row coders (compressions 2, 3 and 4) behind CreateTiffRowDecoder
// and CreateTiffRowEncoder.
#pragma once

#include <memory>
#include <span>

#include "codecs/tiff/tiff_compression.h"

namespace lumora {

std::unique_ptr<TTiffRowDecoder> CreateCcittRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data);
std::unique_ptr<TTiffRowEncoder> CreateCcittRowEncoder(const TTiffRowLayout& layout, TLmStream& out);

}  // namespace lumora
