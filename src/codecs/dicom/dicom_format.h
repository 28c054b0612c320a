// What the DICOM reader's parts share: transfer syntaxes, the image fields
// of the data set, where the pixel data lie, and the dictionary lookup.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imageio/stream.h"

namespace lumora {

class TIOProgress;
class TLmBitmap;
struct TIOParamsVals;

namespace dicom {

// Transfer syntax UIDs with their own handling.
inline constexpr std::string_view kImplicitLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitLittleEndian = "1.2.840.10008.1.2.1";
inline constexpr std::string_view kDeflatedLittleEndian = "1.2.840.10008.1.2.1.99";
inline constexpr std::string_view kExplicitBigEndian = "1.2.840.10008.1.2.2";

// How the pixel data of a transfer syntax are coded.
enum class TCoding {
  Native,    // uncompressed (also every UID we do not know)
  Jpeg,      // JPEG processes 1 to 14: libjpeg, or our lossless decoder
  JpegLs,    // JPEG-LS: not decoded
  Jpeg2000,  // JPEG 2000 and High-Throughput JPEG 2000: OpenJPEG
  Rle,       // DICOM RLE
  Video,     // MPEG-2, MPEG-4, HEVC: not decoded
};
TCoding CodingOf(std::string_view transferSyntax);

// Photometric interpretations (0028,0004).
enum class TPhotometric {
  Monochrome1,  // gray, 0 is white
  Monochrome2,  // gray, 0 is black
  Palette,      // indexes into the red, green and blue lookup tables
  Rgb,
  YbrFull,      // full-range YCbCr
  YbrFull422,   // the same, native data with chroma shared by pixel pairs
  YbrPartial422,
  YbrRct,       // JPEG 2000's reversible and irreversible colour transforms:
  YbrIct,       // the decoder gives RGB
  Other,
};
TPhotometric PhotometricOf(std::string_view text, int samplesPerPixel);

// A palette colour lookup table: descriptor (entries, first mapped value,
// bits per entry) and its entries as 16-bit values.
struct TLookupTable {
  int32_t FirstValue = 0;
  int Bits = 16;
  std::vector<uint16_t> Entries;
};

// One piece of encapsulated pixel data (an item's value) in the data stream.
struct TFragment {
  int64_t Offset = 0;    // first byte of the value
  uint32_t Length = 0;   // bytes present (less than the item's length when the file ends early)
  int64_t ItemStart = 0; // the item tag, relative to the first fragment's (basic offset table values)
};

// The data set as the reader needs it: the image fields at the top level
// and the place of the pixel data.
struct TDicomHeader {
  std::string TransferSyntax;
  bool LittleEndian = true;
  int SamplesPerPixel = 1;
  std::string PhotometricText;  // trimmed, upper case
  int PlanarConfiguration = 0;
  int Frames = 1;
  int PixelRepresentation = 0;  // 1: signed
  int Columns = 0, Rows = 0;
  int BitsAllocated = 0, BitsStored = 0;
  int HighBit = -1;
  double WindowCenter = -1, WindowWidth = -1;  // -1: absent
  double RescaleIntercept = 0, RescaleSlope = 1;
  std::array<TLookupTable, 3> Palette;  // red, green, blue
  std::array<bool, 3> PaletteDescribed{};

  // Where the pixel data are: in `Data`, which is the input or, for a
  // deflated data set, its inflated copy.
  TLmStream* Data = nullptr;  // not owned
  bool HasPixelData = false;
  bool Encapsulated = false;   // items of compressed data (or one raw JPEG stream)
  int64_t PixelData = -1;      // first byte of the native value
  uint64_t PixelDataLength = 0;
  bool PixelDataInWords = false;      // VR OW: 16-bit words in the data set's byte order
  std::vector<TFragment> Fragments;
  std::vector<uint32_t> OffsetTable;  // basic offset table, empty when absent
  bool DataCutShort = false;          // the file ends inside the data set or the pixel data

  bool Signed() const { return PixelRepresentation == 1; }
  TPhotometric Photometric() const { return PhotometricOf(PhotometricText, SamplesPerPixel); }
  int ValueShift() const { return HighBit >= BitsStored - 1 ? HighBit + 1 - BitsStored : 0; }
};

// The data set and what it owns: the inflated copy of a deflated data set.
struct TDicomFile {
  TDicomHeader Header;
  std::unique_ptr<TLmMemoryStream> Inflated;
};

// Parses the file from the stream's position to its pixel data (or its end)
// into `file` and params.DicomTags. False (with a reason) when there is no
// element structure at all.
bool ParseDicom(TLmStream& stream, TDicomFile& file, TIOParamsVals& params, TIOProgress& progress);

// Frames the pixel data can hold: the header's count, held to what the
// data have room for (native) or to the fragments (encapsulated).
int AvailableFrames(const TDicomHeader& header);

// Thumbnails: JPEG and JPEG 2000 frames decoded at the smallest scale
// that still fills Width x Height.
struct TReducedDecode {
  bool On = false;
  int Width = 0, Height = 0;
};

// Decodes frame `index` (0-based, within AvailableFrames) into `bitmap`,
// through the decoder of the transfer syntax. Failure gives a reason; the
// rows decoded before it stay.
void DecodeFrame(const TDicomHeader& header, int index, const TReducedDecode& reduced, TLmBitmap& bitmap,
                 TIOProgress& progress);

// The VR the data dictionary gives a tag: two letters, "xs" when the file
// says (and for tags the dictionary does not know), "!!" for items and
// delimiters.
std::array<char, 2> DictionaryVR(uint16_t group, uint16_t element);

}  // namespace dicom
}  // namespace lumora
