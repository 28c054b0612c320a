// The tags of the EXIF set and the parameter fields they fill: one table
// that the reader and the writer share, so that every value read is one
// that a save writes again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "codecs/exif/exif_params.h"
#include "codecs/tiff/tiff_directory.h"

namespace lumora::exif {

// Pointers to the tag values of the sub-directories.
inline constexpr uint16_t kExifIfdTag = 34665;
// Main-directory tag whose Long value holds the offset of the GPS sub-directory; WriteSet adds it
// only when WriteGpsDirectory returned a non-zero offset.
inline constexpr uint16_t kGpsIfdTag = 34853;
// WriteExifDirectory writes this tag after every other value, because BuildMakerNote is given the
// offset where the note's bytes will land.
inline constexpr uint16_t kMakerNoteTag = 37500;
// Written as ttUndefined: an 8-byte zero-padded character code ("ASCII" or "UNICODE"), then the
// text and a terminator; see WriteUserComment.
inline constexpr uint16_t kUserCommentTag = 37510;
// Written as one or two Shorts from ExifISOSpeedRatings, and left out when the first rating is
// negative.
inline constexpr uint16_t kIsoSpeedTag = 34855;
// Also listed in kExifTexts; when ExifVersion is empty, the writer puts the four bytes "0220" here
// instead.
inline constexpr uint16_t kExifVersionTag = 36864;
// Written as a Short clamped to 1..8; any other value, for example 0 or 9, is written as 1.
inline constexpr uint16_t kOrientationTag = 274;

// Pointer to member lets one loop cover every tag; WriteInts writes a field only when it differs
// from a default-constructed TExifParams.
struct TIntTag {
  uint16_t Tag;
  int32_t TExifParams::*Field;
  // WriteInt maps ttLong to a Long, ttByte and ttUndefined to one raw byte, and any other type to
  // a Short, truncating the int32_t to fit.
  uint16_t Type;  // written as
};
// A double written as one rational; WriteExifDirectory picks SRational over Rational only for
// ttSRational, so negative values such as an exposure bias of -0.7 keep their sign.
struct TRealTag {
  uint16_t Tag;
  double TExifParams::*Field;
  uint16_t Type;  // ttRational or ttSRational
};
// Empty strings are skipped; ttUndefined text is written raw with count equal to its length and no
// terminating zero, while ttAscii goes through Ascii.
struct TTextTag {
  uint16_t Tag;
  std::string TExifParams::*Field;
  uint16_t Type;  // ttAscii, or ttUndefined for the version strings
};
// WriteSet passes every entry of kMainUtf16 to Utf16 with no presence check of its own.
struct TUtf16Tag {
  uint16_t Tag;
  std::u16string TExifParams::*Field;
};
// N doubles written together as rationals; WriteArray treats -1 as the unset marker and skips the
// tag only when all N elements are -1.
template <size_t N>
struct TArrayTag {
  uint16_t Tag;
  std::array<double, N> TExifParams::*Field;
};
// Three numbers (degrees, minutes, seconds) of a GPS tag.
struct TTripleTag {
  // WriteGpsDirectory writes the triple when Ref names a non-empty string, or, for a nullptr Ref,
  // when GpsDateStamp is set, or when any of the three values is non-zero.
  uint16_t Tag;
  // Degrees, minutes and seconds in that order (hour, minute, second for the time stamp), written
  // as three rationals.
  double TExifParams::*Values[3];
  std::string TExifParams::*Ref;  // written when this reference is set (nullptr: TimeStamp)
};

using P = TExifParams;

// ---- Main directory --------------------------------------------------------

inline constexpr TTextTag kMainTexts[] = {
    {270, &P::ExifImageDescription, ttAscii}, {271, &P::ExifMake, ttAscii},   {272, &P::ExifModel, ttAscii},
    {305, &P::ExifSoftware, ttAscii},         {306, &P::ExifDateTime, ttAscii}, {315, &P::ExifArtist, ttAscii},
    {33432, &P::ExifCopyright, ttAscii},
};
// Both are written only when they differ from the defaults, each as a Short.
inline constexpr TIntTag kMainInts[] = {
    {531, &P::ExifYCbCrPositioning, ttShort},
    {18246, &P::ExifRating, ttShort},
};
// The XP fields, all UTF-16 strings.
inline constexpr TUtf16Tag kMainUtf16[] = {
    {40091, &P::ExifXPTitle},    {40092, &P::ExifXPComment}, {40093, &P::ExifXPAuthor},
    {40094, &P::ExifXPKeywords}, {40095, &P::ExifXPSubject},
};
// Each of these four arrays is written by WriteSet into the main directory through WriteArray.
inline constexpr TArrayTag<2> kWhitePoint{318, &P::ExifWhitePoint};
inline constexpr TArrayTag<6> kPrimaryChromaticities{319, &P::ExifPrimaryChromaticities};
inline constexpr TArrayTag<3> kYCbCrCoefficients{529, &P::ExifYCbCrCoefficients};
inline constexpr TArrayTag<6> kReferenceBlackWhite{532, &P::ExifReferenceBlackWhite};

// ---- EXIF sub-directory ----------------------------------------------------

inline constexpr TIntTag kExifInts[] = {
    {34850, &P::ExifExposureProgram, ttShort},
    {37383, &P::ExifMeteringMode, ttShort},
    {37384, &P::ExifLightSource, ttShort},
    {37385, &P::ExifFlash, ttShort},
    {40961, &P::ExifColorSpace, ttShort},
    {40962, &P::ExifPixelXDimension, ttLong},
    {40963, &P::ExifPixelYDimension, ttLong},
    {41488, &P::ExifFocalPlaneResolutionUnit, ttShort},
    {41495, &P::ExifSensingMethod, ttShort},
    {41728, &P::ExifFileSource, ttUndefined},
    {41729, &P::ExifSceneType, ttUndefined},
    {41986, &P::ExifExposureMode, ttShort},
    {41987, &P::ExifWhiteBalance, ttShort},
    {41989, &P::ExifFocalLengthIn35mmFilm, ttShort},
    {41990, &P::ExifSceneCaptureType, ttShort},
    {41991, &P::ExifGainControl, ttShort},
    {41992, &P::ExifContrast, ttShort},
    {41993, &P::ExifSaturation, ttShort},
    {41994, &P::ExifSharpness, ttShort},
    {41996, &P::ExifSubjectDistanceRange, ttShort},
};
// Each value is written only when it differs from the default-constructed TExifParams.
inline constexpr TRealTag kExifReals[] = {
    {33434, &P::ExifExposureTime, ttRational},
    {33437, &P::ExifFNumber, ttRational},
    {37122, &P::ExifCompressedBitsPerPixel, ttRational},
    {37377, &P::ExifShutterSpeedValue, ttSRational},
    {37378, &P::ExifApertureValue, ttRational},
    {37379, &P::ExifBrightnessValue, ttSRational},
    {37380, &P::ExifExposureBiasValue, ttSRational},
    {37381, &P::ExifMaxApertureValue, ttRational},
    {37382, &P::ExifSubjectDistance, ttRational},
    {37386, &P::ExifFocalLength, ttRational},
    {41486, &P::ExifFocalPlaneXResolution, ttRational},
    {41487, &P::ExifFocalPlaneYResolution, ttRational},
    {41493, &P::ExifExposureIndex, ttRational},
    {41988, &P::ExifDigitalZoomRatio, ttRational},
};
// The two version strings are ttUndefined: written as their raw bytes, for example "0230" as 4
// bytes with no terminator.
inline constexpr TTextTag kExifTexts[] = {
    {kExifVersionTag, &P::ExifVersion, ttUndefined},
    {36867, &P::ExifDateTimeOriginal, ttAscii},
    {36868, &P::ExifDateTimeDigitized, ttAscii},
    {37520, &P::ExifSubsecTime, ttAscii},
    {37521, &P::ExifSubsecTimeOriginal, ttAscii},
    {37522, &P::ExifSubsecTimeDigitized, ttAscii},
    {40960, &P::ExifFlashPixVersion, ttUndefined},
    {40964, &P::ExifRelatedSoundFile, ttAscii},
    {42016, &P::ExifImageUniqueID, ttAscii},
};

// ---- GPS sub-directory -----------------------------------------------------

inline constexpr uint16_t kGpsVersionTag = 0;
// Written as one byte only when GpsAltitudeRef is zero or more; a negative value means there is
// none.
inline constexpr uint16_t kGpsAltitudeRefTag = 5;
// The reference strings here also decide whether the numbers in kGpsReals and kGpsTriples get
// written, and GpsLatitudeRef decides whether the GPS directory exists at all.
inline constexpr TTextTag kGpsTexts[] = {
    {1, &P::GpsLatitudeRef, ttAscii},      {3, &P::GpsLongitudeRef, ttAscii},    {8, &P::GpsSatellites, ttAscii},
    {9, &P::GpsStatus, ttAscii},           {10, &P::GpsMeasureMode, ttAscii},    {12, &P::GpsSpeedRef, ttAscii},
    {14, &P::GpsTrackRef, ttAscii},        {16, &P::GpsImgDirectionRef, ttAscii}, {18, &P::GpsMapDatum, ttAscii},
    {19, &P::GpsDestLatitudeRef, ttAscii}, {21, &P::GpsDestLongitudeRef, ttAscii}, {23, &P::GpsDestBearingRef, ttAscii},
    {25, &P::GpsDestDistanceRef, ttAscii}, {29, &P::GpsDateStamp, ttAscii},
};
// GPS numbers, with the reference that says what they mean (nullptr: none).
struct TGpsRealTag {
  // GPS tag number; 6 is the altitude, which WriteGpsDirectory special-cases when it has no Ref.
  uint16_t Tag;
  double TExifParams::*Field;
  // When the pointed-to string is non-empty, the value is written even if it is 0.
  std::string TExifParams::*Ref;
};
// A value is written when it is non-zero or referenced; altitude counts as referenced when
// GpsAltitudeRef >= 0, and DOP only when non-zero, so a DOP of exactly 0 is dropped.
inline constexpr TGpsRealTag kGpsReals[] = {
    {6, &P::GpsAltitude, nullptr},          {11, &P::GpsDOP, nullptr},
    {13, &P::GpsSpeed, &P::GpsSpeedRef},     {15, &P::GpsTrack, &P::GpsTrackRef},
    {17, &P::GpsImgDirection, &P::GpsImgDirectionRef}, {24, &P::GpsDestBearing, &P::GpsDestBearingRef},
    {26, &P::GpsDestDistance, &P::GpsDestDistanceRef},
};
// Each entry becomes three rationals under its tag, for example tag 2 as latitude degrees, minutes
// and seconds.
inline constexpr TTripleTag kGpsTriples[] = {
    {2, {&P::GpsLatitudeDegrees, &P::GpsLatitudeMinutes, &P::GpsLatitudeSeconds}, &P::GpsLatitudeRef},
    {4, {&P::GpsLongitudeDegrees, &P::GpsLongitudeMinutes, &P::GpsLongitudeSeconds}, &P::GpsLongitudeRef},
    {7, {&P::GpsTimeStampHour, &P::GpsTimeStampMinute, &P::GpsTimeStampSecond}, nullptr},
    {20, {&P::GpsDestLatitudeDegrees, &P::GpsDestLatitudeMinutes, &P::GpsDestLatitudeSeconds}, &P::GpsDestLatitudeRef},
    {22, {&P::GpsDestLongitudeDegrees, &P::GpsDestLongitudeMinutes, &P::GpsDestLongitudeSeconds},
     &P::GpsDestLongitudeRef},
};

}  // namespace lumora::exif
