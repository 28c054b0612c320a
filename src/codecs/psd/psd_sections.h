// The sections of a Photoshop file between the header and the merged
// image: the image resources and the layers. Internal to the PSD codec.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codecs/psd/psd_format.h"

namespace lumora {

class TLmLayerList;
struct TIOParamsVals;

namespace psd {

// --- Image resources -----------------------------------------------------------

// What the resources say beyond the parameters they fill.
struct TResources {
  int TransparentIndex = -1;              // palette entry shown transparent, or -1
  std::vector<uint8_t> ThumbnailJpeg;     // JPEG data of the thumbnail resource
};

// Reads the resource blocks of the section's bytes into the parameters
// (resolution, IPTC, ICC profile, XMP) and `resources`. Stops at a block
// that is not a Photoshop resource or runs past the section.
void ReadResources(std::span<const uint8_t> section, TIOParamsVals& params, TResources& resources);

// The resource blocks of a save: resolution, IPTC, thumbnail, ICC
// profile, transparency index (when `transparentIndex` >= 0) and XMP.
std::vector<uint8_t> BuildResources(const TIOParamsVals& params, int transparentIndex);

// --- Layers --------------------------------------------------------------------

struct TRect {
  int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  int64_t Width() const { return int64_t{Right} - Left; }
  int64_t Height() const { return int64_t{Bottom} - Top; }
  bool IsEmpty() const { return Width() <= 0 || Height() <= 0; }
};

struct TLayerChannel {
  int16_t Id = 0;
  int64_t Start = 0;    // file position of its compression word
  uint64_t Length = 0;  // bytes, the compression word included
};

struct TLayerRecord {
  TRect Bounds;
  std::vector<TLayerChannel> Channels;
  uint8_t Opacity = 255;
  uint8_t Flags = 0;
  std::string Name;
  bool HasMask = false;
  TRect MaskBounds;
  uint8_t MaskDefault = 0;
  uint8_t MaskFlags = 0;

  bool Hidden() const { return (Flags & 2) != 0; }
  const TLayerChannel* Channel(int16_t id) const;
};

// The layers a file describes, with the place of every channel's data.
struct TLayerInfo {
  std::vector<TLayerRecord> Records;
  int LayerCount = 0;  // as the file announces it (absolute value)
};

// Reads the layer section whose length field the stream has just passed
// (`sectionEnd` is where the section ends): the layer count, and when it is
// at most `recordLimit`, the layer records and the place of their channel
// data (16-bit files may keep their layers in an "Lr16" block instead).
// False, with a reason, when the section contradicts itself.
bool ReadLayerInfo(TLmStream& stream, int64_t sectionEnd, int recordLimit, TLayerInfo& info, TIOProgress& progress);

// Decodes every layer into `layers` (pixels in the layout's format, the
// transparency as alpha, user masks as mask layers after their layer) and
// removes the layers without pixels. False, with a reason, on bad data.
bool DecodeLayers(TLmStream& stream, const TLayerInfo& info, const TPixelLayout& layout,
                  const std::vector<TLmRGBTriple>& palette, TLmLayerList& layers, TIOProgress& progress);

// The transparency of a single layer as the alpha channel of `image`:
// placed at the layer's position, cut to the image, transparent where the
// layer does not reach. False (the image untouched) when the layer has no
// pixels or its transparency cannot be read.
bool ApplyLayerTransparency(TLmStream& stream, const TLayerRecord& layer, int depth, TLmBitmap& image);

// Writes the layer section (its length first) of `layers` in the layout's
// format. `mergedAlpha` tells that the merged image's alpha channel holds
// the transparency of the flattened layers.
void WriteLayerSection(TLmStream& stream, TLmLayerList& layers, const TPixelLayout& layout, bool mergedAlpha,
                       TIOProgress& progress);

// --- Writing ---------------------------------------------------------------------

// Writes to the stream, numbers big-endian; a short write fails the work
// with a reason and answers false.
class TBigEndianWriter {
 public:
  TBigEndianWriter(TLmStream& stream, TIOProgress& progress) : stream_(stream), progress_(progress) {}
  bool Put(const void* data, size_t count);
  bool PutBE16(uint16_t v);
  bool PutBE32(uint32_t v);
  // Writes `value` at `at` and comes back.
  bool PatchBE32(int64_t at, uint32_t value);

 private:
  TLmStream& stream_;
  TIOProgress& progress_;
};


// Fills `plane` with channel `channel` of a row of `source` pixels in the
// layout's storage (colour channels 0.., then the alpha channel from
// `alpha`, which may be null for opaque).
void SplitRow(TLmPixelFormat source, const TPixelLayout& layout, const uint8_t* row, const uint8_t* alpha, int width,
              int channel, uint8_t* plane);

// Writes `height` PackBits-coded rows of `rowBytes`, got from `getRow`,
// and stores their byte counts (big-endian, 2 bytes a row) in `counts`.
// False when a write fell short or the work was cancelled.
bool WritePackedRows(TLmStream& stream, int height, size_t rowBytes,
                     const std::function<void(int y, uint8_t* plane)>& getRow, uint8_t* counts, TIOProgress& progress);

// Whether every row of `rowBytes` fits a 16-bit byte count once coded.
constexpr bool RowsFitPackBits(uint64_t rowBytes) { return rowBytes + (rowBytes + 127) / 128 <= 0xFFFF; }

}  // namespace psd
}  // namespace lumora
