// EXIF, GPS and maker notes: camera metadata read from TIFF structures and
// written back as TIFF structures. One reader serves TIFF files (a page's
// directory), the APP1 segment of JPEG files and the TIFF headers embedded
// in camera RAW files; one writer serves the TIFF writer and the JPEG
// writer's EXIF segment. The values are the fields of exif_params.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TLmStream;
class TTiffDirectory;
class TTiffIfdWriter;
struct TIOParamsVals;

// ---- Reading ------------------------------------------------------------

// Reads the camera values reachable from a page's main directory: its own
// tags (make, model, dates, orientation, the Windows property texts...), the
// EXIF sub-directory (tag 34665) with its maker note, and the GPS
// sub-directory (tag 34853). ExifPresent is set when there is an EXIF
// pointer. Values the directories lack keep their "not present" markers.
void ReadExifValues(const TTiffDirectory& main, TIOParamsVals& params);

// The entry point for an EXIF block: a TIFF structure whose 8-byte header
// ("II" or "MM", 42, first directory) lies at `base` in `stream`, with every
// offset counting from there. That is the APP1 payload of a JPEG file after
// its "Exif", 0, 0 prefix, or the TIFF header of a camera RAW file.
//
// Reads ReadExifValues of directory 0; sets TiffOrientation and
// ExifOrientation from its Orientation tag, and DpiX/DpiY (with their exact
// twins) from its resolution when it has one. With `readThumbnail`, the
// image of directory 1 (old-style JPEG or uncompressed strips, at most 400
// pixels a side) goes into ExifThumbnail, turned upright by the
// orientation; a thumbnail that cannot be read leaves ExifThumbnail empty.
// False (and nothing changed) when there is no TIFF header or directory 0
// cannot be read. Never throws for bad data; the stream's position is
// undefined afterwards.
bool ReadExifBlock(TLmStream& stream, int64_t base, TIOParamsVals& params, bool readThumbnail);
// The same over a block held in memory (offsets count from its first byte).
bool ReadExifBlock(std::span<const uint8_t> block, TIOParamsVals& params, bool readThumbnail);

// ---- Writing ------------------------------------------------------------

// Adds the EXIF set to a main directory being written (in place of the
// plain description and resolution entries): the main-directory values,
// the EXIF sub-directory with the values present and the maker note, and a
// GPS sub-directory when GpsLatitudeRef is set. The sub-directories are
// written to the directory writer's stream at once.
void WriteExifSet(TTiffIfdWriter& main, const TIOParamsVals& params);

// A whole EXIF block for a JPEG APP1 segment (without the "Exif", 0, 0
// prefix): header, directory 0 with the EXIF set and, when ExifThumbnail
// holds an image, directory 1 with the thumbnail as old-style JPEG, laid
// out again as the orientation tag says. When the block would exceed
// `maxBytes` it is built again without the thumbnail, then without the
// maker note; empty when even that does not fit.
std::vector<uint8_t> BuildExifBlock(const TIOParamsVals& params, size_t maxBytes);

}  // namespace lumora
