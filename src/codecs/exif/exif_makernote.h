// The camera maker's note (EXIF tag 37500): recognised by its signature,
// parsed into entries that a save can write again at another position.
//
// A maker note is a directory of the maker's own tags behind a signature.
// Where its value offsets count from (the file's TIFF header, a TIFF header
// of its own, or the note's start) and its byte order depend on the maker;
// the device table in exif_makernote.cpp lists the layouts known here. A
// note of another layout is kept raw and written back byte for byte.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/exif/exif_params.h"

namespace lumora {

// Most entries a maker note may declare: more means the note is not a
// directory we understand (it is then kept raw).
inline constexpr uint32_t kMaxMakerNoteEntries = 256;
// Longest note a save writes: EXIF blocks live in one 64 KB JPEG segment.
inline constexpr size_t kMaxMakerNoteBytes = 65000;

// Reads `note`, which starts `noteOffset` bytes after the TIFF header of a
// file of the given byte order, into `handler` (cleared first). A note of
// at most 1 byte is dropped.
void ReadMakerNote(std::span<const uint8_t> note, uint32_t noteOffset, bool fileBigEndian, TLmTagsHandler& handler);

// The note as a little-endian EXIF block stores it `noteOffset` bytes after
// its TIFF header: the signature, the directory with every value offset
// pointing where the reader of that layout looks, and the values. A note
// kept raw comes back as read. Empty when there is no note or it would
// exceed kMaxMakerNoteBytes.
std::vector<uint8_t> BuildMakerNote(const TLmTagsHandler& handler, uint32_t noteOffset);

}  // namespace lumora
