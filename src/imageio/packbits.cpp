/*
 * Codes and decodes PackBits rows. UnpackBits walks header bytes, copying literals or filling
 * repeats into a bounded output. PackBits scans for runs and flushes the pending literal bytes
 * through AppendLiterals before each repeat packet.
 */
#include "imageio/packbits.h"

#include <algorithm>
#include <cstring>

namespace lumora {

namespace {

constexpr size_t kMaxPacket = 128;
constexpr size_t kMinRepeat = 4;

void AppendLiterals(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  while (!bytes.empty()) {
    const size_t count = std::min(bytes.size(), kMaxPacket);
    // The header is count - 1, so a full 128-byte piece gets header 127.
    out.push_back(static_cast<uint8_t>(count - 1));
    out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    bytes = bytes.subspan(count);
  }
}

}  // namespace

TUnpacked UnpackBits(std::span<const uint8_t> in, std::span<uint8_t> out) {
  size_t i = 0, o = 0;
  while (o < out.size() && i < in.size()) {
    const int n = static_cast<int8_t>(in[i++]);
    if (n >= 0) {
      // Clamped to the input left, so a truncated literal copies only what exists.
      const size_t literal = std::min(static_cast<size_t>(n) + 1, in.size() - i);
      const size_t kept = std::min(literal, out.size() - o);
      std::memcpy(out.data() + o, in.data() + i, kept);
      i += literal;
      o += kept;
    } else if (n != -128) {
      if (i >= in.size()) break;
      const size_t kept = std::min(static_cast<size_t>(1 - n), out.size() - o);
      std::memset(out.data() + o, in[i++], kept);
      o += kept;
    }
  }
  return {i, o};
}

void PackBits(std::span<const uint8_t> row, std::vector<uint8_t>& out) {
  size_t literalStart = 0, i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < kMaxPacket && row[i + run] == row[i]) ++run;
    // Short runs stay in the pending literal, which begins at literalStart.
    if (run < kMinRepeat) {
      i += run;
      continue;
    }
    AppendLiterals(row.subspan(literalStart, i - literalStart), out);
    // Example: a run of 4 gives 253, read back as -3, which UnpackBits expands to 1 - (-3) = 4
    // bytes.
    out.push_back(static_cast<uint8_t>(257 - run));  // 1 - run as a signed byte
    out.push_back(row[i]);
    i += run;
    literalStart = i;
  }
  AppendLiterals(row.subspan(literalStart), out);
}

}  // namespace lumora
