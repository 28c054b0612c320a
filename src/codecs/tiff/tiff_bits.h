// Bit order of stored bytes: FillOrder 2 data run least significant bit
// first, and every coder turns them around once, up front, so that its hot
// loop only ever reads most significant bit first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

inline constexpr std::array<uint8_t, 256> kBitReversed = [] {
  std::array<uint8_t, 256> table{};
  for (int value = 0; value < 256; ++value) {
    int reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (value & (1 << bit)) reversed |= 0x80 >> bit;
    table[value] = static_cast<uint8_t>(reversed);
  }
  return table;
}();

inline void ReverseBitsInPlace(std::span<uint8_t> bytes) {
  for (uint8_t& b : bytes) b = kBitReversed[b];
}

// The data as a coder reads them: the bytes themselves for FillOrder 1, a
// bit-reversed copy kept in `storage` for FillOrder 2.
inline std::span<const uint8_t> MsbFirstData(std::span<const uint8_t> data, int fillOrder,
                                             std::vector<uint8_t>& storage) {
  if (fillOrder != 2) return data;
  storage.assign(data.begin(), data.end());
  ReverseBitsInPlace(storage);
  return storage;
}

}  // namespace lumora
