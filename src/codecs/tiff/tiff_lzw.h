// The replaceable TIFF LZW routines (fields TiffLzwDecoder and
// TiffLzwEncoder of the parameters) and the built-in ones they default to.
// The row coders of tiff_compression.h call them for compression 5; the PDF
// writer's LZW filter uses the encoder too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora {

class TLmStream;

// Per-strip states, owned by the routine that made them.
struct TTiffLzwDecoderState;
struct TTiffLzwEncoderState;

// Decoder: on each call, decodes the next row of `rowLength` bytes from the
// strip `data` and returns a pointer to it (valid until the next call), or
// nullptr when the data are invalid. `state` starts null and is created on
// the first call of a strip. Called with an empty `data` span it releases
// the state (and returns nullptr).
using TTiffLzwDecoder = const uint8_t* (*)(std::span<const uint8_t> data, size_t rowLength,
                                           TTiffLzwDecoderState*& state, int fillOrder);
// Encoder: codes `row` into the strip written to `out`; `state` starts null.
// Called with an empty `row` it ends the strip (end code, last bits) and
// releases the state. Answers false when a write came up short.
using TTiffLzwEncoder = bool (*)(std::span<const uint8_t> row, TLmStream& out, TTiffLzwEncoderState*& state);

// The built-in routines. Rows the data do not fill are completed with zero
// bytes by the decoder.
const uint8_t* BuiltInTiffLzwDecode(std::span<const uint8_t> data, size_t rowLength, TTiffLzwDecoderState*& state,
                                    int fillOrder);
bool BuiltInTiffLzwEncode(std::span<const uint8_t> row, TLmStream& out, TTiffLzwEncoderState*& state);

// The routines new parameter records start with: the built-in ones unless
// replaced (null removes a routine: no LZW reading or writing then).
void InstallTiffLzwRoutines(TTiffLzwDecoder decoder, TTiffLzwEncoder encoder);
TTiffLzwDecoder InstalledTiffLzwDecoder();
TTiffLzwEncoder InstalledTiffLzwEncoder();

}  // namespace lumora
