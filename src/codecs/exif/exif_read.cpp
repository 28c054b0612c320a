// Reading EXIF, GPS and maker-note values from TIFF directories, and the
// EXIF block entry point with its thumbnail.
#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/exif/exif.h"
#include "codecs/exif/exif_makernote.h"
#include "codecs/exif/exif_tags.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_directory.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/orientation.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

using namespace exif;

// Largest maker note read: notes live in the 64 KB EXIF segment of a JPEG,
// and RAW files' notes stay well below a megabyte.
constexpr uint64_t kMaxMakerNoteRead = 1 << 20;
// Largest EXIF thumbnail side (TIFF thumbnail mode).
constexpr int kMaxThumbnailSide = 400;
// Bytes of the character-code prefix of UserComment.
constexpr size_t kUserCommentCodeSize = 8;

// Each table row pairs a tag with a member pointer into TExifParams; a field changes only when the
// directory yields text for its tag.
void ReadTexts(const TTiffDirectory& dir, std::span<const TTextTag> tags, TExifParams& exif) {
  for (const TTextTag& t : tags)
    if (auto text = dir.Ascii(t.Tag)) exif.*t.Field = std::move(*text);
}

// The field's current value, normally its marker, is passed to Integer as the fallback.
void ReadInts(const TTiffDirectory& dir, std::span<const TIntTag> tags, TExifParams& exif) {
  for (const TIntTag& t : tags)
    if (dir.Has(t.Tag)) exif.*t.Field = static_cast<int32_t>(dir.Integer(t.Tag, exif.*t.Field));
}

template <size_t N>
void ReadArray(const TTiffDirectory& dir, const TArrayTag<N>& t, TExifParams& exif) {
  const TTiffEntry* e = dir.Find(t.Tag);
  // An entry with fewer than N values is ignored entirely, so an array is never partly read from
  // the file.
  if (!e || e->Count < N) return;
  for (size_t i = 0; i < N; ++i) (exif.*t.Field)[i] = dir.RealAt(t.Tag, static_cast<uint32_t>(i), -1);
}

void ReadMain(const TTiffDirectory& dir, TIOParamsVals& params) {
  TExifParams& exif = params;
  ReadTexts(dir, kMainTexts, exif);
  ReadInts(dir, kMainInts, exif);
  for (const TUtf16Tag& t : kMainUtf16)
    if (auto text = dir.Utf16(t.Tag)) exif.*t.Field = std::move(*text);
  ReadArray(dir, kWhitePoint, exif);
  ReadArray(dir, kPrimaryChromaticities, exif);
  ReadArray(dir, kYCbCrCoefficients, exif);
  ReadArray(dir, kReferenceBlackWhite, exif);
  // Tags 282, 283 and 296 are the TIFF resolution and its unit, kept as stored; only ReadExifBlock
  // turns them into dots per inch.
  if (dir.Has(282)) exif.ExifXResolution = dir.Real(282, -1);
  if (dir.Has(283)) exif.ExifYResolution = dir.Real(283, -1);
  if (dir.Has(296)) exif.ExifResolutionUnit = static_cast<int32_t>(dir.Integer(296, -1));
  // Only orientations 1 to 8 are taken. Anything else, or a missing tag read as 0, leaves both
  // orientation fields untouched.
  if (const int64_t orientation = dir.Integer(kOrientationTag, 0); orientation >= 1 && orientation <= 8) {
    exif.ExifOrientation = static_cast<int32_t>(orientation);
    params.TiffOrientation = exif.ExifOrientation;
  }
}

// UserComment: an 8-byte character code, then the text (UTF-16 in the
// file's byte order for "UNICODE", 8-bit text otherwise).
void ReadUserComment(const TTiffDirectory& dir, TExifParams& exif) {
  auto bytes = dir.Bytes(kUserCommentTag, kMaxTiffTextCount);
  if (!bytes) return;
  // Once the tag exists, the code defaults to UNICODE with empty text, which is what remains when
  // the value has no room past its 8-byte code.
  exif.ExifUserCommentCode = "UNICODE";
  exif.ExifUserComment.clear();
  if (bytes->size() <= kUserCommentCodeSize) return;
  std::string code(bytes->begin(), bytes->begin() + kUserCommentCodeSize);
  // The code is cut at its first zero byte, so a code padded with zeros compares equal to the
  // plain word.
  code.resize(std::strlen(code.c_str()));
  exif.ExifUserCommentCode = code;
  std::u16string text;
  if (code == "UNICODE") {
    // Pairs of bytes in the directory's order are read until a zero character; an odd byte at the
    // end is ignored.
    for (size_t i = kUserCommentCodeSize; i + 1 < bytes->size(); i += 2) {
      const char16_t c = dir.BigEndian() ? ReadBE16(bytes->data() + i) : ReadLE16(bytes->data() + i);
      if (c == 0) break;
      text.push_back(c);
    }
  } else {
    // For other codes, each byte becomes one UTF-16 unit unchanged, up to the first zero.
    for (size_t i = kUserCommentCodeSize; i < bytes->size() && (*bytes)[i] != 0; ++i) text.push_back((*bytes)[i]);
  }
  exif.ExifUserComment = std::move(text);
}

void ReadExifDirectory(const TTiffDirectory& dir, TExifParams& exif) {
  // A new EXIF directory brings its own maker note or none.
  exif.ExifMakerNote.Clear();
  ReadTexts(dir, kExifTexts, exif);
  ReadInts(dir, kExifInts, exif);
  for (const TRealTag& t : kExifReals)
    if (dir.Has(t.Tag)) exif.*t.Field = dir.Real(t.Tag, exif.*t.Field);
  if (dir.Has(kIsoSpeedTag)) {
    // Two speed values are read, each with the fallback -1.
    exif.ExifISOSpeedRatings[0] = static_cast<int32_t>(dir.IntegerAt(kIsoSpeedTag, 0, -1));
    exif.ExifISOSpeedRatings[1] = static_cast<int32_t>(dir.IntegerAt(kIsoSpeedTag, 1, -1));
  }
  ReadUserComment(dir, exif);
  if (const TTiffEntry* note = dir.Find(kMakerNoteTag); note && note->Count > 0) {
    // The note's value offset, or 0 when the note is inline, tells ReadMakerNote where the note
    // lies after the TIFF header. It needs this for layouts whose offsets count from that header.
    if (auto bytes = dir.ValueBytes(*note, kMaxMakerNoteRead))
      ReadMakerNote(*bytes, note->Inline() ? 0 : note->Value, dir.BigEndian(), exif.ExifMakerNote);
  }
}

void ReadGpsDirectory(const TTiffDirectory& dir, TExifParams& exif) {
  if (const TTiffEntry* e = dir.Find(kGpsVersionTag); e && e->Count >= 4) {
    std::string version;
    for (uint32_t i = 0; i < 4; ++i) {
      if (i > 0) version += '.';
      version += std::to_string(dir.IntegerAt(kGpsVersionTag, i, 0));
    }
    exif.GpsVersionID = version;
  }
  ReadTexts(dir, kGpsTexts, exif);
  if (dir.Has(kGpsAltitudeRefTag)) exif.GpsAltitudeRef = static_cast<int32_t>(dir.Integer(kGpsAltitudeRefTag, -1));
  for (const TGpsRealTag& t : kGpsReals)
    if (dir.Has(t.Tag)) exif.*t.Field = dir.Real(t.Tag, 0);
  for (const TTripleTag& t : kGpsTriples)
    for (uint32_t i = 0; i < 3; ++i) exif.*t.Values[i] = dir.RealAt(t.Tag, i, exif.*t.Values[i]);
}

// A sub-directory that a pointer tag of `main` names.
bool ReadSubDirectory(const TTiffDirectory& main, uint16_t tag, TTiffDirectory& sub) {
  const int64_t offset = main.Integer(tag, 0);
  // A missing pointer (read as 0), or one that points back to the main directory itself, is
  // refused, so that one-directory loop is not followed.
  if (offset <= 0 || offset == main.Offset()) return false;
  // The sub-directory is read with the main directory's stream, base and byte order.
  return sub.Read(*main.Stream(), main.Base(), static_cast<uint32_t>(offset), main.BigEndian());
}

// Directory 1 of an EXIF block: an old-style JPEG stream (JPEGInterchange-
// Format and its length) or strips read by the TIFF reader.
void ReadThumbnail(TLmStream& stream, int64_t base, const TTiffDirectory& dir0, TIOParamsVals& params) {
  TLmBitmap& thumbnail = params.ExifThumbnail.Get();
  // Freed first, so every early return leaves ExifThumbnail empty.
  thumbnail.FreeImage();
  const uint32_t next = dir0.NextOffset();
  // An offset below 8 would fall inside the TIFF header; the offset of directory 0 itself is
  // refused so that directory is not read twice.
  if (next < 8 || next == dir0.Offset()) return;
  TTiffDirectory dir1;
  if (!dir1.Read(stream, base, next, dir0.BigEndian())) return;
  TIOProgress progress;
  if (dir1.Has(513)) {
    const int64_t start = base + dir1.Integer(513, 0);
    // The declared length is clipped to the bytes the stream holds from the start onward.
    const int64_t length = std::min<int64_t>(dir1.Integer(514, 0), stream.Size() - start);
    // start <= base rejects a missing or zero offset.
    if (start <= base || length <= 0) return;
    TLmSubStream jpeg(stream, start, length);
    TIOParamsVals scratch;
    TJpegReadOptions options;
    options.ReadIcc = false;
    options.ReadMetadata = false;
    options.ParamsOnly = true;
    // The first pass reads only the parameters, into scratch, so the thumbnail's own metadata
    // never reaches params. An image over 400 pixels on a side is rejected before any pixel is
    // decoded.
    JpegReadStream(jpeg, thumbnail, scratch, options, progress);
    if (progress.Aborting() || scratch.Width > kMaxThumbnailSide || scratch.Height > kMaxThumbnailSide) return;
    // Rewound for the second, full decode.
    jpeg.SetPosition(0);
    options.ParamsOnly = false;
    JpegReadStream(jpeg, thumbnail, scratch, options, progress);
  } else {
    TTiffReadOptions options;
    options.Base = base;
    options.ImageIndex = 1;
    options.Thumbnail = true;
    TIOParamsVals scratch;
    // Without a JPEG offset, the TIFF reader decodes image 1 of the block in its thumbnail mode,
    // again into scratch parameters.
    TiffReadImage(stream, thumbnail, scratch, options, progress);
  }
  if (progress.Aborting() || thumbnail.IsEmpty()) {
    thumbnail.FreeImage();
    return;
  }
  // ExifOrientation was already set from directory 0 by ReadExifValues, which ReadExifBlock calls
  // before this.
  ApplyOrientation(thumbnail, params.ExifOrientation);
}

}  // namespace

void ReadExifValues(const TTiffDirectory& main, TIOParamsVals& params) {
  ReadMain(main, params);
  TTiffDirectory sub;
  if (main.Has(kExifIfdTag)) {
    // ExifPresent depends on the pointer alone; it is set even when the sub-directory cannot be
    // read.
    params.ExifPresent = true;
    if (ReadSubDirectory(main, kExifIfdTag, sub)) ReadExifDirectory(sub, params);
  }
  // The GPS directory is read whether or not there is an EXIF one; the same `sub` object is used
  // again.
  if (ReadSubDirectory(main, kGpsIfdTag, sub)) ReadGpsDirectory(sub, params);
}

bool ReadExifBlock(TLmStream& stream, int64_t base, TIOParamsVals& params, bool readThumbnail) {
  const auto header = ReadTiffHeader(stream, base);
  if (!header) return false;
  TTiffDirectory dir0;
  if (!dir0.Read(stream, base, header->FirstIfdOffset, header->BigEndian)) return false;
  ReadExifValues(dir0, params);
  if (dir0.Has(282) && dir0.Has(283)) {
    // Unit 3 means centimetres, so the values are scaled to inches; a missing unit counts as
    // inches. Example: 118 per centimetre gives 299.72 dpi.
    const double factor = dir0.Integer(296, 2) == 3 ? 2.54 : 1.0;
    params.SetDpi(dir0.Real(282, 0) * factor, dir0.Real(283, 0) * factor);
  }
  if (readThumbnail) ReadThumbnail(stream, base, dir0, params);
  return true;
}

bool ReadExifBlock(std::span<const uint8_t> block, TIOParamsVals& params, bool readThumbnail) {
  TLmByteViewStream stream(block);
  // Offsets in a memory block count from its first byte, so the base is 0.
  return ReadExifBlock(stream, 0, params, readThumbnail);
}

}  // namespace lumora
