// The image resources of a Photoshop file: resolution, IPTC, the JPEG
// thumbnail, the ICC profile, the transparent palette index and XMP.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "codecs/psd/psd_sections.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora::psd {

namespace {

// Resolutions are 16.16 fixed values in pixels per inch.
constexpr double kFixedOne = 65536.0;

// Needs the whole resolution record; a shorter block leaves the parameters as they were. The
// horizontal value is read at offset 0 and the vertical at offset 8, each divided by 65536:
// 0x00480000 gives 72.0. The integer fields keep the truncated value, so 72.5 pixels per inch
// becomes 72.
void ReadResolution(std::span<const uint8_t> data, TIOParamsVals& params) {
  if (data.size() < kResolutionInfoSize) return;
  const double x = ReadBE32(data.data()) / kFixedOne, y = ReadBE32(data.data() + 8) / kFixedOne;
  params.DpiXExact = x;
  params.DpiYExact = y;
  params.DpiX = static_cast<int32_t>(x);
  params.DpiY = static_cast<int32_t>(y);
}

// The parameters' IPTC data is only cleared once the block parses, so a malformed block keeps
// whatever was there. The record data is moved, not copied, out of the parsed list.
void ReadIptc(std::span<const uint8_t> data, TIOParamsVals& params) {
  std::vector<TIptcRecord> records;
  if (!ParseIptcApp13(data, records)) return;
  params.IptcInfo.Clear();
  for (TIptcRecord& r : records) params.IptcInfo.Records.push_back({r.Record, r.Dataset, std::move(r.Data)});
}

// Hands one block's data to its reader by resource id and ignores ids it does not know. A later
// accepted block with the same id replaces the earlier one's result, since every case assigns, or
// clears before filling.
void ReadResource(uint16_t id, std::span<const uint8_t> data, TIOParamsVals& params, TResources& resources) {
  switch (id) {
    case kResResolution: ReadResolution(data, params); break;
    case kResIptc: ReadIptc(data, params); break;
    case kResThumbnail:
      // The JPEG follows the fixed thumbnail header, so only the bytes after it are kept; a block
      // no longer than the header leaves ThumbnailJpeg as it was.
      if (data.size() > kThumbnailHeaderSize)
        resources.ThumbnailJpeg.assign(data.begin() + kThumbnailHeaderSize, data.end());
      break;
    case kResIccProfile: params.InputIccProfile.assign(data.begin(), data.end()); break;
    case kResTransparentIndex:
      // A block shorter than two bytes keeps TransparentIndex at -1 or at its earlier value.
      if (data.size() >= 2) resources.TransparentIndex = ReadBE16(data.data());
      break;
    case kResXmp: params.XmpPacket.assign(data.begin(), data.end()); break;
    default: break;
  }
}

// --- Writing ----------------------------------------------------------------------

// One block: signature, id, an empty name (two zero bytes), size, the data
// padded to an even length.
void AppendResource(std::vector<uint8_t>& out, uint16_t id, std::span<const uint8_t> data) {
  // The size field counts only the data, not the pad byte. For example, 5 bytes of data make an
  // 18-byte block (4 + 2 + 2 + 4 + 5 + 1) whose size reads 5, which is why ReadResources skips
  // size plus size % 2.
  out.insert(out.end(), std::begin(kResourceSignature), std::end(kResourceSignature));
  AppendBE16(out, id);
  AppendBE16(out, 0);
  AppendBE32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2 != 0) out.push_back(0);
}

// The thumbnail resource: its header (format 1 = JPEG, sizes, 24 bits, one
// plane) and the thumbnail as a JPEG. Empty when it cannot be coded.
std::vector<uint8_t> BuildThumbnail(const TLmBitmap& thumbnail) {
  // The JPEG is coded with fresh parameters in YCbCr, so none of the picture's own settings reach
  // the thumbnail. A cancelled encode yields an empty result, and BuildResources then leaves the
  // block out.
  auto jpegParams = std::make_unique<TIOParamsVals>();
  jpegParams->JpegColorSpace = kJpegYCbCr;
  TLmMemoryStream jpeg;
  TIOProgress progress;
  JpegWriteStream(jpeg, thumbnail, *jpegParams, progress);
  if (progress.Aborting()) return {};
  const uint32_t width = static_cast<uint32_t>(thumbnail.Width()), height = static_cast<uint32_t>(thumbnail.Height());
  std::vector<uint8_t> data;
  AppendBE32(data, 1);
  AppendBE32(data, width);
  AppendBE32(data, height);
  // Row bytes and total size assume 3 bytes a pixel with no row padding: a 160 x 120 thumbnail
  // records 480 and 57600.
  AppendBE32(data, width * 3);
  AppendBE32(data, width * 3 * height);
  AppendBE32(data, static_cast<uint32_t>(jpeg.Data().size()));
  AppendBE16(data, 24);
  AppendBE16(data, 1);
  data.insert(data.end(), jpeg.Data().begin(), jpeg.Data().end());
  return data;
}

}  // namespace

// Walks the blocks in order from the start of the section. Each failed check returns at once,
// keeping what earlier blocks already set, and the loop ends when no bytes are left.
void ReadResources(std::span<const uint8_t> section, TIOParamsVals& params, TResources& resources) {
  TByteCursor cursor(section, /*bigEndian=*/true);
  while (cursor.Left() > 0) {
    uint8_t signature[4];
    if (!cursor.Copy(signature, 4) || std::memcmp(signature, kResourceSignature, 4) != 0) return;
    const uint16_t id = cursor.U16();
    // A name length of 0 skips one pad byte, two bytes in all with the length byte; a length of 3
    // skips just the three name bytes.
    const uint8_t nameLength = cursor.U8();
    // The name and its length byte take an even number of bytes.
    cursor.Skip(nameLength + (nameLength % 2 == 0 ? 1 : 0));
    const uint32_t size = cursor.U32();
    // The data must fit in what is left of the section; a failed read or an oversized size ends
    // the walk without reading that block.
    if (!cursor.Ok() || size > cursor.Left()) return;
    ReadResource(id, section.subspan(cursor.Position(), size), params, resources);
    // Odd-sized data is followed by one pad byte, so a size of 5 moves the cursor 6 bytes.
    cursor.Skip(size + (size % 2));
  }
}

// The resolution block is always written, from the integer DpiX and DpiY rather than the exact
// values. The other blocks follow in a fixed order, each only when there is something to store.
std::vector<uint8_t> BuildResources(const TIOParamsVals& params, int transparentIndex) {
  std::vector<uint8_t> out;
  uint8_t resolution[kResolutionInfoSize];
  WriteResolutionInfo(resolution, params.DpiX, params.DpiY);
  AppendResource(out, kResResolution, resolution);

  if (!params.IptcInfo.Records.empty()) {
    std::vector<TIptcRecord> records;
    // The parameters' record type is copied field by field into the form BuildIptcRecords takes.
    for (const TLmIPTCRecord& r : params.IptcInfo.Records) records.push_back({r.Record, r.Dataset, r.Data});
    AppendResource(out, kResIptc, BuildIptcRecords(records));
  }
  if (params.PsdThumbnail && !params.PsdThumbnail->IsEmpty()) {
    const std::vector<uint8_t> thumbnail = BuildThumbnail(*params.PsdThumbnail);
    if (!thumbnail.empty()) AppendResource(out, kResThumbnail, thumbnail);
  }
  if (!params.InputIccProfile.empty()) AppendResource(out, kResIccProfile, params.InputIccProfile);
  if (transparentIndex >= 0) {
    uint8_t index[2];
    WriteBE16(index, static_cast<uint16_t>(transparentIndex));
    AppendResource(out, kResTransparentIndex, index);
  }
  // The XMP packet's characters are stored as plain bytes.
  if (!params.XmpPacket.empty())
    AppendResource(out, kResXmp, {reinterpret_cast<const uint8_t*>(params.XmpPacket.data()), params.XmpPacket.size()});
  return out;
}

}  // namespace lumora::psd
