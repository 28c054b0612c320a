/*
 * Moves IPTC, EXIF and XMP metadata between the JPEG segments kept in JpegMarkers and their fields
 * in the I/O parameters. On load, ReadJpegMetadata parses the markers the decoder has already
 * stored into IptcInfo, the EXIF values and XmpPacket, and may turn the bitmap upright. Before a
 * save, PrepareJpegMarkersForSave rebuilds the APP13, EXIF and XMP segments from those fields, so
 * the writer emits the current values.
 */
#include "codecs/jpeg/jpeg_metadata.h"

#include <vector>

#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg/jpeg_exif.h"
#include "imageio/ioparams.h"

namespace lumora {

namespace {

// Size of the "Exif", 0, 0 prefix in front of the TIFF structure.
constexpr size_t kExifPrefixSize = 6;

// Only the first APP13 that parses replaces the records; if none parses, the old records stay.
// UserChanged is cleared either way, so an unedited save keeps the block as read.
void ReadIptc(TIOParamsVals& params) {
  const TLmMarkerList& markers = params.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) != kJpegMarkerApp13) continue;
    std::vector<TIptcRecord> records;
    if (!ParseIptcApp13(markers.MarkerData(i), records)) continue;
    params.IptcInfo.Records.clear();
    for (TIptcRecord& r : records) params.IptcInfo.Records.push_back({r.Record, r.Dataset, std::move(r.Data)});
    break;
  }
  params.IptcInfo.UserChanged = false;
}

void ReadExif(TIOParamsVals& params, TLmBitmap& bitmap, bool imageDecoded) {
  const TLmMarkerList& markers = params.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (!IsExifMarker(markers.MarkerType(i), markers.MarkerData(i))) continue;
    // A marker that fails to parse lets the next EXIF marker be tried.
    if (!ReadJpegExif(markers.MarkerData(i).subspan(kExifPrefixSize), params, true)) continue;
    // Orientation is applied only when pixels were decoded; a parameters-only read leaves the
    // bitmap alone.
    if (imageDecoded && params.JpegAutoOrientation) ApplyExifOrientation(params, bitmap);
    break;
  }
}

void ReadXmp(TIOParamsVals& params) {
  const TLmMarkerList& markers = params.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (auto packet = ExtractXmpPacket(markers.MarkerType(i), markers.MarkerData(i))) {
      params.XmpPacket = std::move(*packet);
      return;
    }
  }
}

}  // namespace

void ReadJpegMetadata(TIOParamsVals& params, TLmBitmap& bitmap, bool imageDecoded) {
  ReadIptc(params);
  ReadExif(params, bitmap, imageDecoded);
  ReadXmp(params);
}

void PrepareJpegMarkersForSave(TIOParamsVals& params) {
  TLmMarkerList& markers = params.JpegMarkers;

  // The resolution the image is saved with, also in the Photoshop block.
  if (const int app13 = markers.IndexOf(kJpegMarkerApp13); app13 >= 0) {
    std::vector<uint8_t> block(markers.MarkerData(app13).begin(), markers.MarkerData(app13).end());
    // The marker is replaced only when patching the copy reports success.
    if (PatchApp13Resolution(block, params.DpiX, params.DpiY)) markers.Replace(app13, kJpegMarkerApp13, block);
  }

  const TLmIPTCInfoList& iptc = params.IptcInfo;
  // Records are rebuilt when edited, or when records exist but the list holds no markers to carry
  // them.
  if (iptc.UserChanged || (!iptc.Records.empty() && markers.Count() == 0)) {
    const int app13 = markers.IndexOf(kJpegMarkerApp13);
    if (iptc.Records.empty()) {
      markers.Delete(app13);
    } else {
      std::vector<TIptcRecord> records;
      for (const TLmIPTCRecord& r : iptc.Records) records.push_back({r.Record, r.Dataset, r.Data});
      const std::vector<uint8_t> block = BuildIptcApp13(records);
      // Appends instead when no APP13 exists or Replace fails.
      if (app13 < 0 || !markers.Replace(app13, kJpegMarkerApp13, block)) markers.Add(kJpegMarkerApp13, block);
    }
  }

  // EXIF: a fresh block from the values, in place of the one read.
  if (params.ExifPresent) {
    const std::vector<uint8_t> exif = BuildJpegExifSegment(params);
    // An empty build keeps the segment that was read; otherwise the first EXIF segment gives way
    // to the new one.
    if (!exif.empty()) {
      for (int i = 0; i < markers.Count(); ++i) {
        if (IsExifMarker(markers.MarkerType(i), markers.MarkerData(i))) {
          markers.Delete(i);
          break;
        }
      }
      markers.Add(kJpegMarkerApp1, exif);
    }
  }

  for (int i = 0; i < markers.Count(); ++i) {
    if (IsXmpMarker(markers.MarkerType(i), markers.MarkerData(i))) {
      markers.Delete(i);
      break;
    }
  }
  // The first XMP segment is always removed, so an empty XmpPacket drops XMP from the saved file.
  if (!params.XmpPacket.empty()) markers.Add(kJpegMarkerApp1, BuildXmpApp1(params.XmpPacket));
}

}  // namespace lumora
