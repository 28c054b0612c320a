/*
 * Handles JPEG marker segments as raw bytes: an editable list of APPn and COM segments that can be
 * put in writing order, checks for the EXIF, XMP and JFIF identifiers, reassembly of a chunked ICC
 * profile, IPTC records inside a Photoshop APP13 block and its resolution resource, XMP packets,
 * and a walk of a datastream to its end-of-image marker. The free functions keep no state between
 * calls. TLmMarkerList owns copies of segment data. TJpegLengthScanner carries its position from
 * one Feed to the next, so it must get consecutive pieces of one stream, in order.
 */
#include "codecs/jpeg/jpeg_markers.h"

#include <algorithm>
#include <cstring>

#include "imageio/byteorder.h"

namespace lumora {

namespace {

constexpr char kPhotoshopId[] = "Photoshop 3.0";
constexpr uint8_t kIptcResource[] = {'8', 'B', 'I', 'M', 0x04, 0x04};
constexpr uint8_t kResolutionResource[] = {'8', 'B', 'I', 'M', 0x03, 0xED};
// Every IPTC record starts with this byte; the parser uses it both to find the first record and to
// stop at the end of the last one.
constexpr uint8_t kIptcTag = 0x1C;
// Bytes of an ICC chunk header: "ICC_PROFILE", 0, sequence number, count.
constexpr size_t kIccHeaderSize = 14;
// The identifier bytes that mark an XMP segment; a segment shorter than
// kXmpMinLength cannot hold the identifier and a packet.
constexpr size_t kXmpCompareLength = 24;
constexpr size_t kXmpMinLength = 30;

bool StartsWith(std::span<const uint8_t> data, std::span<const uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The count decides whether the terminating zero is part of the view: callers pass sizeof for
// "with its zero" and sizeof - 1 or strlen for without.
std::span<const uint8_t> Bytes(const char* text, size_t count) {
  return {reinterpret_cast<const uint8_t*>(text), count};
}

// Offset of the first occurrence of `needle` in `data`, or data.size().
size_t Find(std::span<const uint8_t> data, std::span<const uint8_t> needle) {
  auto it = std::search(data.begin(), data.end(), needle.begin(), needle.end());
  // std::search returns end() when nothing matches, so "not found" comes back as data.size();
  // callers compare against that.
  return static_cast<size_t>(it - data.begin());
}

// The 14-byte minimum makes Data[12] (sequence) and Data[13] (count) safe to read in the callers.
bool IsIccChunk(const TLmMarkerList::TMarker& m) {
  return m.Type == kJpegMarkerApp2 && m.Data.size() >= kIccHeaderSize &&
         JpegMarkerHasId(m.Data, "ICC_PROFILE");
}

void AppendBytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  const size_t at = out.size();
  out.resize(at + bytes.size());
  // An empty span may have a null data(), so memcpy is skipped rather than given a null pointer.
  if (!bytes.empty()) std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

void AppendBE16(std::vector<uint8_t>& out, uint16_t v) {
  uint8_t b[2];
  WriteBE16(b, v);
  out.insert(out.end(), b, b + 2);
}

void AppendBE32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  WriteBE32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// --- TLmMarkerList -------------------------------------------------------------

int TLmMarkerList::IndexOf(uint8_t type) const {
  for (size_t i = 0; i < markers_.size(); ++i)
    if (markers_[i].Type == type) return static_cast<int>(i);
  return -1;
}

int TLmMarkerList::Add(uint8_t type, std::span<const uint8_t> data) {
  // The limit holds the data to one segment: 65533 bytes are accepted and 65534 return -1, leaving
  // the list unchanged.
  if (data.size() > kJpegMaxMarkerData) return -1;
  markers_.push_back({type, {data.begin(), data.end()}});
  return Count() - 1;
}

bool TLmMarkerList::Replace(int index, uint8_t type, std::span<const uint8_t> data) {
  if (index < 0 || index >= Count() || data.size() > kJpegMaxMarkerData) return false;
  markers_[static_cast<size_t>(index)] = {type, {data.begin(), data.end()}};
  return true;
}

void TLmMarkerList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  markers_.erase(markers_.begin() + index);
}

void TLmMarkerList::SortForWriting() {
  // stable_sort keeps file order among segments of the same type, so two COM segments are written
  // in the order they were read.
  std::stable_sort(markers_.begin(), markers_.end(),
                   [](const TMarker& a, const TMarker& b) { return a.Type < b.Type; });

  // ICC chunks by sequence number, in the places the chunks already hold, so
  // other APP2 segments between them stay where they are.
  std::vector<size_t> slots;
  // Sorting only inside the slots the chunks occupy keeps other segments in place. For example,
  // APP2 order [chunk 2, other, chunk 1] becomes [chunk 1, other, chunk 2].
  for (size_t i = 0; i < markers_.size(); ++i)
    if (IsIccChunk(markers_[i]) && markers_[i].Data.size() > 13) slots.push_back(i);
  std::vector<TMarker> chunks;
  for (size_t slot : slots) chunks.push_back(std::move(markers_[slot]));
  std::stable_sort(chunks.begin(), chunks.end(),
                   [](const TMarker& a, const TMarker& b) { return a.Data[12] < b.Data[12]; });
  for (size_t i = 0; i < slots.size(); ++i) markers_[slots[i]] = std::move(chunks[i]);

  auto isApp1 = [](const TMarker& m) { return m.Type == kJpegMarkerApp1; };
  auto firstApp1 = std::find_if(markers_.begin(), markers_.end(), isApp1);
  auto exif = std::find_if(markers_.begin(), markers_.end(),
                           [](const TMarker& m) { return IsExifMarker(m.Type, m.Data); });
  // After the type sort all APP1 segments are adjacent. rotate puts the EXIF block in the first
  // APP1 place and moves the APP1 segments before it back by one: [APP0, XMP, EXIF, APP2] becomes
  // [APP0, EXIF, XMP, APP2].
  if (exif != markers_.end() && firstApp1 < exif) std::rotate(firstApp1, exif, exif + 1);
}

// --- Identification ------------------------------------------------------------

bool JpegMarkerHasId(std::span<const uint8_t> data, const char* id) {
  // The length includes the zero, so "Exif" matches data beginning "Exif\0" but not "Exif2".
  return StartsWith(data, Bytes(id, std::strlen(id) + 1));
}

bool IsExifMarker(uint8_t type, std::span<const uint8_t> data) {
  return type == kJpegMarkerApp1 && JpegMarkerHasId(data, "Exif");
}

bool IsXmpMarker(uint8_t type, std::span<const uint8_t> data) {
  return type == kJpegMarkerApp1 && data.size() >= kXmpMinLength &&
         StartsWith(data, Bytes(kXmpNamespaceId, kXmpCompareLength));
}

bool IsJfifMarker(uint8_t type, std::span<const uint8_t> data) {
  return type == kJpegMarkerApp0 && JpegMarkerHasId(data, "JFIF");
}

// --- ICC -------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> CollectIccProfile(const TLmMarkerList& markers) {
  // Chunks are numbered from 1; the first chunk seen announces the count.
  std::vector<const TLmMarkerList::TMarker*> chunks;
  size_t found = 0;
  for (const auto& m : markers.Markers()) {
    if (!IsIccChunk(m)) continue;
    const size_t sequence = m.Data[12];
    const size_t count = m.Data[13];
    // The count comes only from the first chunk found; counts in later chunks are ignored. A count
    // of zero gives no profile.
    if (chunks.empty()) {
      if (count == 0) return std::nullopt;
      chunks.assign(count, nullptr);
    }
    // A sequence of 0, a sequence past the count, or a repeated sequence is skipped. Among
    // duplicates, the first in list order wins.
    if (sequence == 0 || sequence > chunks.size() || chunks[sequence - 1] != nullptr) continue;
    chunks[sequence - 1] = &m;
    if (++found == chunks.size()) break;
  }
  // With count 3 and only sequences 1 and 3 present, found is 2, so the result is nullopt rather
  // than a partial profile.
  if (chunks.empty() || found != chunks.size()) return std::nullopt;
  std::vector<uint8_t> profile;
  for (const auto* chunk : chunks)
    profile.insert(profile.end(), chunk->Data.begin() + kIccHeaderSize, chunk->Data.end());
  return profile;
}

// --- IPTC ------------------------------------------------------------------------

bool ParseIptcApp13(std::span<const uint8_t> data, std::vector<TIptcRecord>& records) {
  size_t pos = 0;
  // The prefix is compared without its zero. When it matches, the scan continues after the IPTC
  // resource id; the resource's name and size bytes are passed over by the search for the first
  // 0x1C.
  if (StartsWith(data, Bytes(kPhotoshopId, sizeof kPhotoshopId - 1))) {
    // A Photoshop block without an IPTC resource holds no records; scanning
    // its other resources for 0x1C bytes would only find noise.
    pos = Find(data, kIptcResource);
    if (pos == data.size()) return false;
    pos += sizeof kIptcResource;
  }
  while (pos < data.size() && data[pos] != kIptcTag) ++pos;
  while (pos + 1 < data.size() && data[pos + 1] == kIptcTag) ++pos;

  // The two scans above leave pos on the last 0x1C of the first run of them. Data without the
  // Photoshop prefix is scanned as bare records from its start.
  bool added = false;
  // Five bytes are the minimum record header: tag, record, dataset and two length bytes.
  while (pos < data.size() && data[pos] == kIptcTag && data.size() - pos >= 5) {
    const uint8_t* p = data.data() + pos;
    uint64_t length;
    size_t header;
    // When the high bit of the length field is set, the record uses a long header: a 4-byte length
    // read at offset 5, for a 9-byte header.
    if (p[3] & 0x80) {
      if (data.size() - pos < 9) break;
      length = ReadBE32(p + 5);
      header = 9;
    } else {
      length = ReadBE16(p + 3);
      header = 5;
    }
    // A record longer than the bytes left ends the parse. Records appended before it stay, and the
    // result still reports them.
    if (length > data.size() - pos - header) break;
    TIptcRecord record;
    record.Record = p[1];
    record.Dataset = p[2];
    record.Data.assign(p + header, p + header + length);
    records.push_back(std::move(record));
    added = true;
    pos += header + static_cast<size_t>(length);
  }
  return added;
}

std::vector<uint8_t> BuildIptcRecords(std::span<const TIptcRecord> records) {
  std::vector<uint8_t> body;
  for (const TIptcRecord& r : records) {
    if ((r.Record == 2 && r.Dataset == 0) || r.Data.empty()) continue;
    body.push_back(kIptcTag);
    body.push_back(r.Record);
    body.push_back(r.Dataset);
    // Lengths below 0x8000 fit the short form, whose high bit must stay clear. A 40000-byte record
    // is written as 0x80 0x04 and a 4-byte length, which is the 9-byte header the parser reads.
    if (r.Data.size() < 0x8000) {
      AppendBE16(body, static_cast<uint16_t>(r.Data.size()));
    } else {
      body.push_back(0x80);
      body.push_back(0x04);
      AppendBE32(body, static_cast<uint32_t>(r.Data.size()));
    }
    body.insert(body.end(), r.Data.begin(), r.Data.end());
  }
  return body;
}

std::vector<uint8_t> BuildIptcApp13(std::span<const TIptcRecord> records) {
  const std::vector<uint8_t> body = BuildIptcRecords(records);
  std::vector<uint8_t> block;
  // 14 bytes: the identifier and its terminating zero.
  AppendBytes(block, Bytes(kPhotoshopId, sizeof kPhotoshopId));  // with its zero
  AppendBytes(block, kIptcResource);
  block.push_back(0);  // empty resource name, padded to two bytes
  block.push_back(0);
  AppendBE32(block, static_cast<uint32_t>(body.size()));
  block.insert(block.end(), body.begin(), body.end());
  // The resource data is padded to an even length, so the whole block ends even.
  if (block.size() % 2 != 0) block.push_back(0);
  return block;
}

bool PatchApp13Resolution(std::vector<uint8_t>& data, int dpiX, int dpiY) {
  // Only the first resolution resource is patched.
  const size_t at = Find(data, kResolutionResource);
  // Resource id, empty name (two bytes), 32-bit size, then the data.
  const size_t sizeAt = at + sizeof kResolutionResource + 2;
  constexpr size_t kInfoSize = 16;
  if (at == data.size() || data.size() < sizeAt + 4) return false;
  const uint32_t size = ReadBE32(data.data() + sizeAt);
  const size_t infoAt = sizeAt + 4;
  if (size < kInfoSize || data.size() - infoAt < kInfoSize) return false;
  // The values are 16.16 fixed point: 300 dpi becomes 300 << 16. Negative values clamp to 0, and
  // values above 65535 clamp to 65535.
  auto fixed = [](int dpi) { return static_cast<uint32_t>(std::clamp(dpi, 0, 0xFFFF)) << 16; };
  uint8_t* p = data.data() + infoAt;
  WriteBE32(p, fixed(dpiX));
  WriteBE16(p + 4, 1);  // resolution in pixels per inch
  WriteBE16(p + 6, 1);  // width shown in inches
  WriteBE32(p + 8, fixed(dpiY));
  WriteBE16(p + 12, 1);
  WriteBE16(p + 14, 1);
  return true;
}

// --- XMP -------------------------------------------------------------------------

std::optional<std::string> ExtractXmpPacket(uint8_t type, std::span<const uint8_t> data) {
  if (!IsXmpMarker(type, data)) return std::nullopt;
  // IsXmpMarker has checked 24 non-zero identifier bytes, so the first zero falls after them. The
  // packet is every byte after that zero.
  const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
  if (zero == data.end()) return std::nullopt;
  return std::string(zero + 1, data.end());
}

std::vector<uint8_t> BuildXmpApp1(const std::string& packet) {
  std::vector<uint8_t> data;
  AppendBytes(data, Bytes(kXmpNamespaceId, sizeof kXmpNamespaceId));  // with its zero
  AppendBytes(data, Bytes(packet.data(), packet.size()));
  return data;
}

// --- Scans -------------------------------------------------------------------------

int64_t FindJpegSignature(std::span<const uint8_t> head) {
  // i + 2 < size keeps all three bytes of the signature readable. A shorter head tests fewer than
  // kJpegStartWindow positions.
  for (size_t i = 0; i < kJpegStartWindow && i + 2 < head.size(); ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return static_cast<int64_t>(i);
  return -1;
}

size_t TJpegLengthScanner::Feed(std::span<const uint8_t> data) {
  size_t i = 0;
  while (i < data.size() && state_ != TState::Done) {
    if (state_ == TState::Skip) {
      // A segment's data can span several pieces. skip_ carries the remainder into the next Feed,
      // and the step never exceeds what is left.
      const uint64_t step = std::min<uint64_t>(skip_, data.size() - i);
      i += static_cast<size_t>(step);
      skip_ -= step;
      if (skip_ == 0) state_ = TState::Byte;
      continue;
    }
    const uint8_t b = data[i++];
    switch (state_) {
      case TState::Byte:
        if (b == 0xFF) state_ = TState::Marker;
        break;
      case TState::Marker:
        if (b == 0xD9) {
          state_ = TState::Done;
        } else if ((b >= 0xC0 && b <= 0xCF) || (b >= 0xDA && b <= 0xFE)) {
          // SOFn, DHT, DAC, DQT, SOS, APPn and COM carry a length field. RSTn, SOI and a 0x00
          // stuffing byte return to scanning, so entropy-coded data is passed byte by byte until
          // the next real marker.
          state_ = TState::LengthHigh;
        } else if (b != 0xFF) {  // 0xFF is a fill byte before the marker
          state_ = TState::Byte;
        }
        break;
      case TState::LengthHigh:
        length_ = uint32_t{b} << 8;
        state_ = TState::LengthLow;
        break;
      case TState::LengthLow:
        length_ |= b;
        // The length counts its own two bytes.
        skip_ = length_ > 2 ? length_ - 2 : 0;
        state_ = skip_ > 0 ? TState::Skip : TState::Byte;
        break;
      default:
        break;
    }
  }
  // Only the bytes used are counted, so after the walk finishes, Consumed() is the offset just
  // past the 0xD9 byte.
  consumed_ += i;
  return i;
}

}  // namespace lumora
