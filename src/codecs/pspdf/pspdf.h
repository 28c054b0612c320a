// PostScript (Level 2: PS, EPS) and PDF 1.4 writers: one raster image on one
// page, bilevel images through the CCITT coders, colour ones through the
// JPEG writer, and the run-length and ASCII85 encodings the two formats
// share. Write-only formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imageio/codec.h"

namespace lumora {

// The codec shape (imageio/codec.h). Images other than pf24RGB and pf1g are
// written from a pf24RGB copy; the caller's bitmap is not changed.
void PsWrite(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress);
void PdfWrite(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress);

// RunLengthDecode data of `bytes`, appended to `out`, ending with the
// end-of-data byte 128. Answers the bytes appended.
size_t RunLengthEncode(std::span<const uint8_t> bytes, std::vector<uint8_t>& out);

// ASCII85Decode data of `bytes` as one block, appended to `out`: lines
// broken after more than 74 characters, "~>" and a line break at the end.
// Answers the characters appended and adds those of the groups (without
// line breaks and end marker) to `groupCharacters`.
size_t Ascii85Encode(std::span<const uint8_t> bytes, std::string& out, uint64_t& groupCharacters);

}  // namespace lumora
