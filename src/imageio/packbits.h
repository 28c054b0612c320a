// PackBits, the byte-oriented run-length coding of TIFF, Photoshop and
// DICOM RLE: a header byte n, then n + 1 literal bytes (n >= 0) or one
// byte repeated 1 - n times (-127 <= n <= -1); -128 is nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

struct TUnpacked {
  size_t Consumed = 0;  // bytes of `in` used up
  size_t Produced = 0;  // bytes written to `out`
};

// Decodes `in` into `out` until `out` is full or `in` ends. A packet that
// reaches past the end of `out` is consumed whole (its extra bytes are
// dropped), so that the next row starts at its own header.
TUnpacked UnpackBits(std::span<const uint8_t> in, std::span<uint8_t> out);

// Appends the coding of `row`: runs of 4 to 128 equal bytes as repeat
// packets (shorter runs cost as much as a literal and would split it),
// everything else as literal packets of up to 128 bytes.
void PackBits(std::span<const uint8_t> row, std::vector<uint8_t>& out);

}  // namespace lumora
