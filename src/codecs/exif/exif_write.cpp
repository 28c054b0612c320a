// Writing the EXIF set: main-directory values, the EXIF and GPS
// sub-directories with the maker note, and the EXIF block of JPEG files
// with its thumbnail.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/exif/exif.h"
#include "codecs/exif/exif_makernote.h"
#include "codecs/exif/exif_tags.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/tiff/tiff_ifd_writer.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/orientation.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

using namespace exif;

// What not present looks like: the defaults.
const TExifParams& NotPresent() {
  // Function-local static: one default-constructed TExifParams, built on the first call and used
  // as the baseline for every presence test.
  static const TExifParams none;
  return none;
}

template <class T>
bool Present(const TExifParams& exif, T TExifParams::*field) {
  // A field holding exactly its default value is indistinguishable from one never set, and is
  // therefore not written.
  return exif.*field != NotPresent().*field;
}

void WriteTexts(TTiffIfdWriter& ifd, std::span<const TTextTag> tags, const TExifParams& exif) {
  for (const TTextTag& t : tags) {
    const std::string& text = exif.*t.Field;
    if (text.empty()) continue;
    // ttUndefined text goes out as raw bytes with count equal to its length and no terminating
    // zero.
    if (t.Type == ttUndefined)
      ifd.Raw(t.Tag, ttUndefined, static_cast<uint32_t>(text.size()),
              std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    else
      ifd.Ascii(t.Tag, text);
  }
}

void WriteInt(TTiffIfdWriter& ifd, uint16_t tag, uint16_t type, int32_t value) {
  switch (type) {
    case ttLong: ifd.Long(tag, static_cast<uint32_t>(value)); break;
    case ttUndefined:
    case ttByte: {
      const uint8_t byte = static_cast<uint8_t>(value);
      // Only the low 8 bits survive, so 258 is written as 2.
      ifd.Raw(tag, type, 1, std::span(&byte, 1));
      break;
    }
    // Covers ttShort and any other type: the value is truncated to 16 bits.
    default: ifd.Short(tag, static_cast<uint16_t>(value)); break;
  }
}

void WriteInts(TTiffIfdWriter& ifd, std::span<const TIntTag> tags, const TExifParams& exif) {
  for (const TIntTag& t : tags)
    if (Present(exif, t.Field)) WriteInt(ifd, t.Tag, t.Type, exif.*t.Field);
}

template <size_t N>
void WriteArray(TTiffIfdWriter& ifd, const TArrayTag<N>& t, const TExifParams& exif) {
  const auto& values = exif.*t.Field;
  // If any element is not -1, all N elements are written, including any that are still -1.
  if (std::any_of(values.begin(), values.end(), [](double v) { return v != -1; })) ifd.Rationals(t.Tag, values);
}

void WriteUserComment(TTiffIfdWriter& ifd, const TExifParams& exif) {
  // Either part being set is enough, so an empty comment with a code still yields the 8-byte code
  // plus a terminator.
  if (exif.ExifUserComment.empty() && exif.ExifUserCommentCode.empty()) return;
  // Any code other than exactly "ASCII", including an empty one, is written as UNICODE.
  const bool unicode = exif.ExifUserCommentCode != "ASCII";
  // Zero-filled 8-byte code field: "ASCII" fills 5 bytes and "UNICODE" fills 7, and the rest stay
  // 0.
  std::vector<uint8_t> bytes(8, 0);
  const char* code = unicode ? "UNICODE" : "ASCII";
  std::memcpy(bytes.data(), code, std::strlen(code));
  for (char16_t c : exif.ExifUserComment) {
    if (unicode) {
      // Each UTF-16 unit goes out low byte first.
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    } else {
      // ASCII keeps only the low byte of each unit, so characters above 0xFF lose their high byte.
      bytes.push_back(static_cast<uint8_t>(c));
    }
  }
  // The terminator is one zero byte for ASCII and two for UNICODE; for example, "Hi" as UNICODE
  // gives 8 + 4 + 2 = 14 bytes.
  bytes.push_back(0);
  if (unicode) bytes.push_back(0);
  ifd.Raw(kUserCommentTag, ttUndefined, static_cast<uint32_t>(bytes.size()), bytes);
}

// The EXIF sub-directory; returns its offset (0 when a write failed).
uint32_t WriteExifDirectory(TLmStream& stream, int64_t base, const TExifParams& exif, bool withMakerNote) {
  // A separate directory writer on the same stream and base; its Finish returns the offset that
  // WriteSet stores under kExifIfdTag.
  TTiffIfdWriter ifd(stream, base);
  WriteTexts(ifd, kExifTexts, exif);
  if (exif.ExifVersion.empty()) ifd.Raw(kExifVersionTag, ttUndefined, 4, std::span(reinterpret_cast<const uint8_t*>("0220"), 4));
  WriteInts(ifd, kExifInts, exif);
  for (const TRealTag& t : kExifReals) {
    if (!Present(exif, t.Field)) continue;
    if (t.Type == ttSRational)
      ifd.SRational(t.Tag, exif.*t.Field);
    else
      ifd.Rational(t.Tag, exif.*t.Field);
  }
  // A negative first rating means none; the second is added only when it is non-negative too.
  if (exif.ExifISOSpeedRatings[0] >= 0) {
    const uint16_t iso[2] = {static_cast<uint16_t>(exif.ExifISOSpeedRatings[0]),
                             static_cast<uint16_t>(exif.ExifISOSpeedRatings[1])};
    ifd.Shorts(kIsoSpeedTag, std::span(iso, exif.ExifISOSpeedRatings[1] >= 0 ? 2 : 1));
  }
  WriteUserComment(ifd, exif);
  // The maker note goes last, after every other value: its offsets depend
  // on where it lands.
  if (withMakerNote && !exif.ExifMakerNote.Empty()) {
    // The note must land exactly at this offset, so WriteData comes next and DataAt points the tag
    // at the same value.
    const uint32_t at = ifd.AlignedOffset();
    const std::vector<uint8_t> note = BuildMakerNote(exif.ExifMakerNote, at);
    // An empty build leaves the tag out rather than writing an entry with zero length.
    if (!note.empty()) {
      ifd.WriteData(note);
      ifd.DataAt(kMakerNoteTag, ttUndefined, static_cast<uint32_t>(note.size()), at);
    }
  }
  // 0 as the next-directory link: a sub-directory ends its own chain.
  return ifd.Finish(0);
}

// Without a latitude reference no GPS directory is written, and every other GPS value is dropped
// with it.
bool HasGps(const TExifParams& exif) { return !exif.GpsLatitudeRef.empty(); }

uint32_t WriteGpsDirectory(TLmStream& stream, int64_t base, const TExifParams& exif) {
  TTiffIfdWriter ifd(stream, base);
  // VersionID: four numbers, 2.2.0.0 unless the file said otherwise.
  uint8_t version[4] = {2, 2, 0, 0};
  if (!exif.GpsVersionID.empty()) {
    int parts[4] = {};
    if (std::sscanf(exif.GpsVersionID.c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4)
      for (int i = 0; i < 4; ++i) version[i] = static_cast<uint8_t>(parts[i]);
  }
  ifd.Raw(kGpsVersionTag, ttByte, 4, version);
  WriteTexts(ifd, kGpsTexts, exif);
  if (exif.GpsAltitudeRef >= 0) WriteInt(ifd, kGpsAltitudeRefTag, ttByte, exif.GpsAltitudeRef);
  for (const TGpsRealTag& t : kGpsReals) {
    // Altitude (tag 6) has no Ref pointer, so a set GpsAltitudeRef lets a 0 altitude still be
    // written.
    const bool referenced = t.Ref ? !(exif.*t.Ref).empty() : (t.Tag == 6 && exif.GpsAltitudeRef >= 0);
    if (referenced || exif.*t.Field != 0) ifd.Rational(t.Tag, exif.*t.Field);
  }
  for (const TTripleTag& t : kGpsTriples) {
    const double values[3] = {exif.*t.Values[0], exif.*t.Values[1], exif.*t.Values[2]};
    // The time stamp has no Ref, so a set GpsDateStamp keeps a 00:00:00 time.
    const bool referenced = t.Ref ? !(exif.*t.Ref).empty() : !exif.GpsDateStamp.empty();
    if (referenced || values[0] != 0 || values[1] != 0 || values[2] != 0) ifd.Rationals(t.Tag, values);
  }
  return ifd.Finish(0);
}

void WriteSet(TTiffIfdWriter& main, TLmStream& stream, int64_t base, const TIOParamsVals& params,
              bool withMakerNote) {
  // The EXIF fields are read through params viewed as a TExifParams.
  const TExifParams& exif = params;
  WriteTexts(main, kMainTexts, exif);
  // Resolution is always written, falling back to kDefaultDpi when the exact value is not
  // positive; 296 = 2 is the TIFF resolution unit for inches.
  main.Rational(282, params.DpiXExact > 0 ? params.DpiXExact : kDefaultDpi);
  main.Rational(283, params.DpiYExact > 0 ? params.DpiYExact : kDefaultDpi);
  main.Short(296, 2);
  main.Short(kOrientationTag, static_cast<uint16_t>(params.TiffOrientation >= 1 && params.TiffOrientation <= 8
                                                        ? params.TiffOrientation
                                                        : 1));
  WriteInts(main, kMainInts, exif);
  for (const TUtf16Tag& t : kMainUtf16) main.Utf16(t.Tag, exif.*t.Field);
  WriteArray(main, kWhitePoint, exif);
  WriteArray(main, kPrimaryChromaticities, exif);
  WriteArray(main, kYCbCrCoefficients, exif);
  WriteArray(main, kReferenceBlackWhite, exif);
  // A zero offset means the sub-directory failed, and its pointer tag is then omitted from the
  // main directory.
  const uint32_t exifAt = WriteExifDirectory(stream, base, exif, withMakerNote);
  if (exifAt) main.Long(kExifIfdTag, exifAt);
  if (HasGps(exif))
    if (const uint32_t gpsAt = WriteGpsDirectory(stream, base, exif)) main.Long(kGpsIfdTag, gpsAt);
}

// Directory 1: the thumbnail as old-style JPEG (JPEGInterchangeFormat),
// laid out again as the orientation tag describes the main image.
uint32_t WriteThumbnailDirectory(TLmStream& stream, const TIOParamsVals& params) {
  TLmBitmap thumbnail;
  thumbnail.Assign(*params.ExifThumbnail.Peek());
  // The orientation is undone on the local bitmap before encoding.
  UndoOrientation(thumbnail, params.TiffOrientation);
  TIOParamsVals jpegParams;
  TTiffIfdWriter ifd(stream, 0);
  // Offset where the JPEG data starts; the length is the distance the stream moves past it while
  // encoding.
  const uint32_t start = ifd.AlignedOffset();
  TIOProgress progress;
  JpegWriteStream(stream, thumbnail, jpegParams, progress);
  // An aborted encode returns 0, so BuildBlock chains no thumbnail directory.
  if (progress.Aborting()) return 0;
  const uint32_t length = static_cast<uint32_t>(stream.Position() - start);
  // 259 = 6 marks old-style JPEG compression, and 513/514 carry the data offset and length; the
  // resolution is fixed at 72 per inch.
  ifd.Short(259, 6);
  ifd.Rational(282, 72);
  ifd.Rational(283, 72);
  ifd.Short(296, 2);
  ifd.Long(513, start);
  ifd.Long(514, length);
  return ifd.Finish(0);
}

std::vector<uint8_t> BuildBlock(const TIOParamsVals& params, bool withThumbnail, bool withMakerNote) {
  TLmMemoryStream stream;
  // "II" and 42 open a little-endian TIFF; the last four bytes are a placeholder for the first
  // directory offset, patched below.
  const uint8_t header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
  stream.Write(header, sizeof header);
  TTiffIfdWriter main(stream, 0);
  WriteSet(main, stream, 0, params, withMakerNote);
  const uint32_t thumbnailAt =
      withThumbnail && params.ExifThumbnail.HasImage() ? WriteThumbnailDirectory(stream, params) : 0;
  // Passing thumbnailAt chains directory 1 after the main one; 0 ends the chain.
  const uint32_t mainAt = main.Finish(thumbnailAt);
  if (!mainAt) return {};
  std::vector<uint8_t> block = std::move(stream.Data());
  // Patches the placeholder at byte 4, little-endian to match "II".
  WriteLE32(block.data() + 4, mainAt);
  return block;
}

}  // namespace

void WriteExifSet(TTiffIfdWriter& main, const TIOParamsVals& params) {
  // The TIFF path writes into the writer's own stream and base, always with the maker note and
  // with no size limit.
  WriteSet(main, main.Stream(), main.Base(), params, true);
}

std::vector<uint8_t> BuildExifBlock(const TIOParamsVals& params, size_t maxBytes) {
  // Tries three builds in order: everything, then without the thumbnail, then without the maker
  // note too. The first non-empty block within maxBytes wins; for example, a 64000-byte full block
  // with maxBytes 60000 is rebuilt without its thumbnail.
  for (const auto& [thumbnail, makerNote] : {std::pair{true, true}, std::pair{false, true}, std::pair{false, false}}) {
    std::vector<uint8_t> block = BuildBlock(params, thumbnail, makerNote);
    if (!block.empty() && block.size() <= maxBytes) return block;
  }
  // Empty when every build failed or even the smallest one exceeds maxBytes.
  return {};
}

}  // namespace lumora
