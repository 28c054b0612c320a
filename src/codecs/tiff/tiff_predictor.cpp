/*
 * Reverses TIFF predictors in place on decoded rows and applies 8-bit horizontal differencing for
 * writing. UndoTiffPredictor dispatches on the predictor value. Differencing adds to each sample
 * the same sample of the pixel before, wrapping at the bit depth. The floating-point predictor
 * first undoes byte-wise differencing over the whole row, then gathers the byte planes back into
 * samples through the caller's scratch buffer.
 */
#include "codecs/tiff/tiff_predictor.h"

#include <algorithm>

#include "imageio/byteorder.h"

namespace lumora {

namespace {

// Sums of samples wrap around at their bit depth; samples that do not fill
// whole bytes are read and written bit by bit.
uint32_t GetBits(const uint8_t* row, uint64_t bit, uint16_t bits) {
  uint32_t v = 0;
  for (uint16_t b = 0; b < bits; ++b, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
  return v;
}

void PutBits(uint8_t* row, uint64_t bit, uint16_t bits, uint32_t v) {
  // Writes v's low `bits` bits, most significant first, leaving the other bits of each byte as
  // they were.
  for (int b = bits - 1; b >= 0; --b, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (bit & 7));
    if ((v >> b) & 1u)
      row[bit >> 3] |= mask;
    else
      row[bit >> 3] &= static_cast<uint8_t>(~mask);
  }
}

// Works left to right, so each predecessor is already restored: in 8-bit RGB, row[3] gets row[0]
// added.
void UndoDifferencing(uint8_t* row, uint32_t width, uint32_t samples, uint16_t bits, bool bigEndian) {
  const size_t count = size_t{width} * samples;
  switch (bits) {
    case 8:
      // The 8-bit sum wraps: 200 + 100 stores 44.
      for (size_t i = samples; i < count; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
      return;
    case 16:
      for (size_t i = samples; i < count; ++i) {
        uint8_t* p = row + 2 * i;
        const uint8_t* q = row + 2 * (i - samples);
        if (bigEndian)
          WriteBE16(p, static_cast<uint16_t>(ReadBE16(p) + ReadBE16(q)));
        else
          WriteLE16(p, static_cast<uint16_t>(ReadLE16(p) + ReadLE16(q)));
      }
      return;
    case 32:
      for (size_t i = samples; i < count; ++i) {
        uint8_t* p = row + 4 * i;
        const uint8_t* q = row + 4 * (i - samples);
        if (bigEndian)
          WriteBE32(p, ReadBE32(p) + ReadBE32(q));
        else
          WriteLE32(p, ReadLE32(p) + ReadLE32(q));
      }
      return;
    default:
      if (bits > 32) return;
      for (size_t i = samples; i < count; ++i) {
        // The mask wraps sums at the depth: 4-bit 12 + 7 = 19 stores 3.
        const uint32_t mask = bits == 32 ? ~0u : (1u << bits) - 1;
        const uint32_t v = (GetBits(row, uint64_t{i} * bits, bits) + GetBits(row, uint64_t{i - samples} * bits, bits));
        PutBits(row, uint64_t{i} * bits, bits, v & mask);
      }
  }
}

// Predictor 3: the bytes of each row were split into planes (most
// significant first) and then differenced byte by byte.
void UndoFloatingPoint(uint8_t* row, uint32_t width, uint32_t samples, uint16_t bits, bool bigEndian,
                       std::vector<uint8_t>& scratch) {
  if (bits % 8 != 0 || bits == 0) return;
  const size_t bytes = bits / 8;
  const size_t count = size_t{width} * samples;
  const size_t total = count * bytes;
  // Undoes differencing over all count * bytes bytes with a stride of `samples`, across plane
  // boundaries.
  for (size_t i = samples; i < total; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
  scratch.assign(row, row + total);
  for (size_t i = 0; i < count; ++i)
    for (size_t b = 0; b < bytes; ++b) {
      // Plane b holds the b-th most significant byte; the row goes back in
      // the file's byte order.
      const size_t at = bigEndian ? b : bytes - 1 - b;
      row[bytes * i + at] = scratch[b * count + i];
    }
}

}  // namespace

void UndoTiffPredictor(uint8_t* row, uint32_t width, uint32_t samples, uint16_t bits, bool bigEndian,
                       uint16_t predictor, std::vector<uint8_t>& scratch) {
  // A row of one pixel has nothing to add for Predictor 2; Predictor 3 still runs.
  if (width < 2 && predictor == 2) return;
  if (predictor == 2)
    UndoDifferencing(row, width, samples, bits, bigEndian);
  else if (predictor == 3)
    UndoFloatingPoint(row, width, samples, bits, bigEndian, scratch);
}

void ApplyTiffPredictor8(uint8_t* row, uint32_t width, uint32_t samples) {
  const size_t count = size_t{width} * samples;
  // Going from the right keeps each left neighbour unchanged until it is used; the first pixel is
  // never altered.
  for (size_t i = count; i-- > samples;) row[i] = static_cast<uint8_t>(row[i] - row[i - samples]);
}

}  // namespace lumora
