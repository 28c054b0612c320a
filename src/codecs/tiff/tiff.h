// TIFF codec: pages of every photometric interpretation, bit depth, strip
// and tile layout and compression read into the pixel container; one page
// written as a new file or put into an existing one (insert, append,
// replace, delete). The row coders are in tiff_compression.h, the directory
// reader in tiff_directory.h, the camera metadata in codecs/exif.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "codecs/tiff/tiff_params.h"
#include "imageio/codec.h"

namespace lumora {

// How TiffReadImage is called; the defaults are those of a load.
struct TTiffReadOptions {
  int64_t Base = -1;               // position of the "II"/"MM" header; -1: the stream's position
  int32_t ImageIndex = -1;         // page to read; -1: params.TiffImageIndex
  bool Thumbnail = false;          // an EXIF thumbnail: at most 400 x 400, no size needed for JPEG
  bool IgnoreTransparency = false; // extra samples give no alpha channel
  bool ParamsOnly = false;         // the parameters only; the bitmap is left alone
};

// Reads one page (or its sub-directory, TiffSubIndex) into `bitmap` and
// the parameters. Returns the number of pages of the main chain. A page
// that is not there ends the read quietly (nothing changed, no failure);
// bad data give a reason through `progress`.
int TiffReadImage(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, const TTiffReadOptions& options,
                  TIOProgress& progress);

// Pages of the main chain of the TIFF file at the stream's position; the
// position is kept. 0 when it is no TIFF.
int TiffCountPages(TLmStream& stream);

// Writes `bitmap` as one page. Into an empty stream (or with `insert`
// false) a new little-endian file is written at the stream's position.
// With `insert` the stream holds a little-endian TIFF: the page is appended
// at its end and linked into the chain at TiffImageIndex (past the last
// page: appended). Returns the pages the file has afterwards, 0 on failure
// (reason in `progress`).
int TiffWrite(TLmStream& stream, bool insert, const TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress);

// ---- Pages of a file on disk ---------------------------------------------
// Each writes the whole new file beside the old one and puts it in its
// place only when the write succeeded; a failure leaves the old file byte
// for byte. They throw ELmFileError when the file cannot be read or written.

// Puts `bitmap` in as page TiffImageIndex (an index at or past the page
// count appends it); a file that does not exist yet is created. Returns
// the new page count, 0 on failure.
int TiffInsertPage(const std::filesystem::path& name, const TLmBitmap& bitmap, TIOParamsVals& params,
                   TIOProgress& progress);
// Replaces page `index` with `bitmap`. Returns the page count, 0 on failure.
int TiffReplacePage(const std::filesystem::path& name, int index, const TLmBitmap& bitmap, TIOParamsVals& params,
                    TIOProgress& progress);
// Removes page `index` (a file's only page cannot be removed). Returns the
// remaining page count, 0 on failure.
int TiffDeletePage(const std::filesystem::path& name, int index, TIOProgress& progress);

// ---- The codec shape (imageio/codec.h) --------------------------------------

void ReadTiff(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, bool paramsOnly, TIOProgress& progress);
void WriteTiff(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress);
int CountTiff(TLmStream& stream);
std::string DescribeTiff(const TIOParamsVals& params);

}  // namespace lumora
