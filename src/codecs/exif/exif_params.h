// EXIF, GPS and maker-note fields of the I/O parameters, shared by the
// codecs whose files carry camera metadata (JPEG, TIFF, camera RAW). Data
// only; the reading and writing are in exif.h.
//
// Every value has a "not present" marker, which is also its default: -1 for
// integers and most numbers, -1000 for the brightness, exposure bias and
// largest aperture (which may well be negative), 0 for the compressed bits
// per pixel, the pixel dimensions and every GPS number, and empty text.
// Writers store exactly the values that differ from their marker.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

// A bitmap the parameters own, created on demand (the EXIF thumbnail).
// Copying the parameters copies its pixels.
class TLmParamsBitmap {
 public:
  TLmParamsBitmap() = default;
  TLmParamsBitmap(const TLmParamsBitmap& other) { CopyFrom(other); }
  TLmParamsBitmap& operator=(const TLmParamsBitmap& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }
  TLmParamsBitmap(TLmParamsBitmap&&) noexcept = default;
  TLmParamsBitmap& operator=(TLmParamsBitmap&&) noexcept = default;

  // The bitmap, created empty on first use.
  TLmBitmap& Get() {
    if (!bitmap_) bitmap_ = std::make_unique<TLmBitmap>();
    return *bitmap_;
  }
  const TLmBitmap* Peek() const { return bitmap_.get(); }
  bool HasImage() const { return bitmap_ && !bitmap_->IsEmpty(); }
  void Reset() { bitmap_.reset(); }

 private:
  void CopyFrom(const TLmParamsBitmap& other) {
    if (!other.HasImage()) {
      bitmap_.reset();
      return;
    }
    auto copy = std::make_unique<TLmBitmap>();
    copy->Assign(*other.bitmap_);
    bitmap_ = std::move(copy);
  }

  std::unique_ptr<TLmBitmap> bitmap_;  // owned; null until needed
};

// One entry of a maker note: tag, type and count as read; a value of at
// most 4 bytes stays in `Inline`, a longer one lies in the handler's store
// from `StorePosition` on.
struct TLmMakerNoteEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t StorePosition = 0;
  std::array<uint8_t, 4> Inline{};
};

// The camera maker's note (EXIF tag 37500), kept so that a save can write
// it again. The note is parsed into its entries when its layout is known
// (DeviceKind >= 0); every note read is also kept raw.
struct TLmTagsHandler {
  std::vector<uint8_t> RawNote;              // the note as read
  int DeviceKind = -1;                       // row of the device table (exif_makernote.h); -1: not parsed
  bool BigEndian = false;                    // byte order of Inline values and the store, as read
  std::array<uint8_t, 8> EmbeddedHeader{};   // the note's own TIFF header (Nikon type 3)
  std::vector<TLmMakerNoteEntry> Entries;
  std::vector<uint8_t> Store;                // data of the values longer than 4 bytes

  void Clear() { *this = TLmTagsHandler{}; }
  bool Empty() const { return RawNote.empty(); }
};

// EXIF and GPS fields of TIOParamsVals.
struct TExifParams {
  // The file had an EXIF sub-directory; writers then store the EXIF set.
  bool ExifPresent = false;

  // Main directory.
  std::string ExifImageDescription;
  std::string ExifMake;
  std::string ExifModel;
  int32_t ExifOrientation = -1;
  double ExifXResolution = -1;
  double ExifYResolution = -1;
  int32_t ExifResolutionUnit = -1;
  std::string ExifSoftware;
  std::string ExifDateTime;
  std::string ExifArtist;
  std::array<double, 2> ExifWhitePoint{-1, -1};
  std::array<double, 6> ExifPrimaryChromaticities{-1, -1, -1, -1, -1, -1};
  std::array<double, 3> ExifYCbCrCoefficients{-1, -1, -1};
  int32_t ExifYCbCrPositioning = -1;
  std::array<double, 6> ExifReferenceBlackWhite{-1, -1, -1, -1, -1, -1};
  std::string ExifCopyright;
  int32_t ExifRating = -1;  // tag 18246, 0 to 5 stars
  // The Windows property texts (tags 40091 to 40095).
  std::u16string ExifXPTitle;
  std::u16string ExifXPComment;
  std::u16string ExifXPAuthor;
  std::u16string ExifXPKeywords;
  std::u16string ExifXPSubject;

  // EXIF sub-directory.
  double ExifExposureTime = -1;
  double ExifFNumber = -1;
  int32_t ExifExposureProgram = -1;
  std::array<int32_t, 2> ExifISOSpeedRatings{-1, -1};
  std::string ExifVersion;  // four characters, "0220"
  std::string ExifDateTimeOriginal;
  std::string ExifDateTimeDigitized;
  double ExifCompressedBitsPerPixel = 0;
  double ExifShutterSpeedValue = -1;
  double ExifApertureValue = -1;
  double ExifBrightnessValue = -1000;
  double ExifExposureBiasValue = -1000;
  double ExifMaxApertureValue = -1000;
  double ExifSubjectDistance = -1;
  int32_t ExifMeteringMode = -1;
  int32_t ExifLightSource = -1;
  int32_t ExifFlash = -1;
  double ExifFocalLength = -1;
  // UserComment: its 8-byte character code ("UNICODE", "ASCII", ...) and
  // the text.
  std::string ExifUserCommentCode;
  std::u16string ExifUserComment;
  std::string ExifSubsecTime;
  std::string ExifSubsecTimeOriginal;
  std::string ExifSubsecTimeDigitized;
  std::string ExifFlashPixVersion;
  int32_t ExifColorSpace = -1;
  int32_t ExifPixelXDimension = 0;
  int32_t ExifPixelYDimension = 0;
  std::string ExifRelatedSoundFile;
  double ExifFocalPlaneXResolution = -1;
  double ExifFocalPlaneYResolution = -1;
  int32_t ExifFocalPlaneResolutionUnit = -1;
  double ExifExposureIndex = -1;
  int32_t ExifSensingMethod = -1;
  int32_t ExifFileSource = -1;
  int32_t ExifSceneType = -1;
  int32_t ExifExposureMode = -1;
  int32_t ExifWhiteBalance = -1;
  double ExifDigitalZoomRatio = -1;
  int32_t ExifFocalLengthIn35mmFilm = -1;
  int32_t ExifSceneCaptureType = -1;
  int32_t ExifGainControl = -1;
  int32_t ExifContrast = -1;
  int32_t ExifSaturation = -1;
  int32_t ExifSharpness = -1;
  int32_t ExifSubjectDistanceRange = -1;
  std::string ExifImageUniqueID;

  // The maker note of the EXIF sub-directory.
  TLmTagsHandler ExifMakerNote;
  // The thumbnail (IFD 1), upright.
  TLmParamsBitmap ExifThumbnail;

  // GPS sub-directory. Triples (degrees, minutes, seconds; hours, minutes,
  // seconds) are three numbers each.
  std::string GpsVersionID;  // "2.2.0.0"
  std::string GpsLatitudeRef;
  double GpsLatitudeDegrees = 0, GpsLatitudeMinutes = 0, GpsLatitudeSeconds = 0;
  std::string GpsLongitudeRef;
  double GpsLongitudeDegrees = 0, GpsLongitudeMinutes = 0, GpsLongitudeSeconds = 0;
  int32_t GpsAltitudeRef = -1;
  double GpsAltitude = 0;
  double GpsTimeStampHour = 0, GpsTimeStampMinute = 0, GpsTimeStampSecond = 0;
  std::string GpsSatellites;
  std::string GpsStatus;
  std::string GpsMeasureMode;
  double GpsDOP = 0;
  std::string GpsSpeedRef;
  double GpsSpeed = 0;
  std::string GpsTrackRef;
  double GpsTrack = 0;
  std::string GpsImgDirectionRef;
  double GpsImgDirection = 0;
  std::string GpsMapDatum;
  std::string GpsDestLatitudeRef;
  double GpsDestLatitudeDegrees = 0, GpsDestLatitudeMinutes = 0, GpsDestLatitudeSeconds = 0;
  std::string GpsDestLongitudeRef;
  double GpsDestLongitudeDegrees = 0, GpsDestLongitudeMinutes = 0, GpsDestLongitudeSeconds = 0;
  std::string GpsDestBearingRef;
  double GpsDestBearing = 0;
  std::string GpsDestDistanceRef;
  double GpsDestDistance = 0;
  std::string GpsDateStamp;

  // Every value back to "not present" (before each load).
  void ClearImageInfo() { *this = TExifParams{}; }
};

}  // namespace lumora
