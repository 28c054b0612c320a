/*
 * Recognises a maker note by the signature it begins with, finds its directory using that layout's
 * byte order and offset origin, and copies each entry into the handler. Values longer than 4 bytes
 * move into the shared store, so the note's own offsets are no longer needed. BuildMakerNote runs
 * the other way: it writes the same signature, any header or offset word the layout needs, a fresh
 * directory and then the stored values. It recomputes every value offset for the position the note
 * will have in the output. The row index found on reading, kept as DeviceKind, ties the two passes
 * together.
 */
#include "codecs/exif/exif_makernote.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "codecs/tiff/tiff_directory.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"

namespace lumora {

namespace {

// What a value offset inside the note counts from.
enum class TOrigin { TiffHeader, EmbeddedHeader, NoteStart };
// The note's byte order.
enum class TOrder { File, BigEndian, LittleEndian, Embedded };

// TLmEXIFMakerNoteDeviceInfo: one known layout.
struct TDeviceInfo {
  // The bytes the note begins with; whatever header, offset word or directory the layout has
  // follows them.
  std::string_view Signature;
  TOrigin Origin;
  TOrder Order;
};

using namespace std::string_view_literals;

// Tried from row 1 on; a note that matches none is read as row 0 (a plain
// directory, as Canon and many others write it).
constexpr TDeviceInfo kDevices[] = {
    {""sv, TOrigin::TiffHeader, TOrder::File},
    {"SONY CAM \0\0\0"sv, TOrigin::TiffHeader, TOrder::File},
    {"SONY DSC \0\0\0"sv, TOrigin::TiffHeader, TOrder::File},
    {"Nikon\0\x02\x10\0\0"sv, TOrigin::EmbeddedHeader, TOrder::Embedded},
    {"QVC\0\0\0"sv, TOrigin::TiffHeader, TOrder::BigEndian},
    {"EPSON\0\x01\0"sv, TOrigin::TiffHeader, TOrder::File},
    {"Nikon\0\x01\0"sv, TOrigin::TiffHeader, TOrder::File},
    {"Panasonic\0\0\0"sv, TOrigin::TiffHeader, TOrder::File},
    {"FUJIFILM"sv, TOrigin::NoteStart, TOrder::LittleEndian},
};
constexpr int kDeviceCount = static_cast<int>(std::size(kDevices));
// The note's own header: two order bytes, the number 42 and a 4-byte directory offset that counts
// from this header.
constexpr size_t kEmbeddedHeaderSize = 8;
// The NoteStart layout keeps a 4-byte little-endian directory offset right after its signature,
// counted from the note's first byte.
constexpr size_t kFujiOffsetSize = 4;

int FindDevice(std::span<const uint8_t> note) {
  // Row 0 has an empty signature and would match every note, so the search starts at 1 and row 0
  // serves only as the fallback.
  for (int kind = 1; kind < kDeviceCount; ++kind) {
    const std::string_view sig = kDevices[kind].Signature;
    const size_t n = std::min(note.size(), sig.size());
    if (std::memcmp(note.data(), sig.data(), n) == 0) return kind;
  }
  return 0;
}

// Reverses the bytes of each unit of a value of `type` (numbers change
// their byte order; bytes and text stay).
void SwapValueBytes(uint8_t* data, size_t size, uint16_t type) {
  size_t unit = 0;
  switch (type) {
    case ttShort:
    case ttSShort: unit = 2; break;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIfd:
    case ttRational:
    case ttSRational: unit = 4; break;
    case ttDouble: unit = 8; break;
    default: return;
  }
  // Trailing bytes that do not fill a whole unit stay as they are; a Rational has each 4-byte half
  // reversed on its own, since its two numbers are stored separately.
  for (size_t i = 0; i + unit <= size; i += unit) std::reverse(data + i, data + i + unit);
}

// Where the directory starts in the note, and its byte order; false when
// the note is too short for its layout.
bool LocateDirectory(std::span<const uint8_t> note, int kind, bool fileBigEndian, TLmTagsHandler& handler,
                     size_t& start) {
  const TDeviceInfo& device = kDevices[kind];
  start = device.Signature.size();
  switch (device.Order) {
    case TOrder::File: handler.BigEndian = fileBigEndian; break;
    case TOrder::BigEndian: handler.BigEndian = true; break;
    case TOrder::LittleEndian: handler.BigEndian = false; break;
    case TOrder::Embedded: {
      // The note's own header decides the order: "II" means little-endian and anything else
      // big-endian. Its directory offset counts from that header, so it must be at least 8 to skip
      // the header itself.
      if (note.size() < start + kEmbeddedHeaderSize) return false;
      std::copy_n(note.data() + start, kEmbeddedHeaderSize, handler.EmbeddedHeader.begin());
      handler.BigEndian = !(note[start] == 'I' && note[start + 1] == 'I');
      const uint32_t ifd = handler.BigEndian ? ReadBE32(note.data() + start + 4) : ReadLE32(note.data() + start + 4);
      start += ifd;
      return ifd >= kEmbeddedHeaderSize && start < note.size();
    }
  }
  if (device.Origin == TOrigin::NoteStart) {  // FUJIFILM: the directory's offset from the note's start
    if (note.size() < start + kFujiOffsetSize) return false;
    // The start becomes the stored offset, replacing the signature's length.
    start = ReadLE32(note.data() + start);
  }
  return start < note.size();
}

// Where the data of a value of more than 4 bytes start in the note.
int64_t DataPosition(uint32_t value, int kind, uint32_t noteOffset) {
  switch (kDevices[kind].Origin) {
    // Offsets count from the file's TIFF header, and the note starts noteOffset bytes after it. A
    // value of 1000 in a note at 900 points 100 bytes into the note; offsets before the note give
    // a negative result, which the caller rejects.
    case TOrigin::TiffHeader: return int64_t{value} - int64_t{noteOffset};
    // Offsets count from the embedded header, which sits right after the signature.
    case TOrigin::EmbeddedHeader: return int64_t{value} + static_cast<int64_t>(kDevices[kind].Signature.size());
    case TOrigin::NoteStart: return value;
  }
  return -1;
}

bool ParseDirectory(std::span<const uint8_t> note, int kind, uint32_t noteOffset, TLmTagsHandler& handler,
                    size_t start) {
  TByteCursor cursor(note, handler.BigEndian);
  cursor.Seek(start);
  const uint16_t count = cursor.U16();
  // Each entry takes 12 bytes after the 2-byte count. A count over the limit, or one larger than
  // the rest of the note can hold, means this is not a directory, and the whole parse fails.
  if (!cursor.Ok() || count > kMaxMakerNoteEntries || size_t{count} * 12 > note.size() - start - 2) return false;
  for (uint16_t i = 0; i < count; ++i) {
    TLmMakerNoteEntry entry;
    entry.Tag = cursor.U16();
    entry.Type = cursor.U16();
    entry.Count = cursor.U32();
    cursor.Copy(entry.Inline.data(), 4);
    const uint64_t size = uint64_t{entry.Count} * TiffTypeSize(entry.Type);
    // A value fits the 4-byte field only when count times type size is at most 4; otherwise the
    // field holds an offset, read in the note's order.
    if (size > 4) {
      const uint32_t value = handler.BigEndian ? ReadBE32(entry.Inline.data()) : ReadLE32(entry.Inline.data());
      const int64_t at = DataPosition(value, kind, noteOffset);
      // Zeroed so that a value held in the store leaves no stale offset behind in Inline.
      entry.Inline = {};
      if (at < 0 || static_cast<uint64_t>(at) > note.size() || size > note.size() - static_cast<uint64_t>(at)) {
        // Data outside the note (a wrong offset): the entry is kept empty.
        entry.Count = 0;
      } else {
        // Values are appended in entry order, and each entry remembers where its value starts in
        // the store.
        entry.StorePosition = static_cast<uint32_t>(handler.Store.size());
        handler.Store.insert(handler.Store.end(), note.begin() + at, note.begin() + at + static_cast<int64_t>(size));
      }
    }
    handler.Entries.push_back(entry);
  }
  // A cursor that ran past the note fails the parse; the caller then discards every entry
  // collected.
  return cursor.Ok();
}

}  // namespace

void ReadMakerNote(std::span<const uint8_t> note, uint32_t noteOffset, bool fileBigEndian, TLmTagsHandler& handler) {
  handler.Clear();
  // A note of 0 or 1 byte leaves the handler cleared, so Empty() reports no note.
  if (note.size() <= 1) return;
  // The raw bytes are kept whether or not parsing succeeds, so a note of an unknown layout can
  // still be saved.
  handler.RawNote.assign(note.begin(), note.end());
  const int kind = FindDevice(note);
  size_t start = 0;
  if (LocateDirectory(note, kind, fileBigEndian, handler, start) &&
      ParseDirectory(note, kind, noteOffset, handler, start)) {
    handler.DeviceKind = kind;
    return;
  }
  // Not a directory of a layout we know: kept raw, written back as read.
  handler.Entries.clear();
  handler.Store.clear();
  handler.DeviceKind = -1;
}

std::vector<uint8_t> BuildMakerNote(const TLmTagsHandler& handler, uint32_t noteOffset) {
  // A note without a known layout, or with no entries, is written back raw; it is dropped when it
  // exceeds the size limit.
  if (handler.DeviceKind < 0 || handler.DeviceKind >= kDeviceCount || handler.Entries.empty()) {
    if (handler.RawNote.size() > kMaxMakerNoteBytes) return {};
    return handler.RawNote;
  }
  const int kind = handler.DeviceKind;
  const TDeviceInfo& device = kDevices[kind];
  // The file we write is little-endian: "the file's order" becomes that.
  bool bigEndian = false;
  if (device.Order == TOrder::BigEndian || (device.Order == TOrder::Embedded && handler.BigEndian)) bigEndian = true;
  // Example: a File-order note from a big-endian file was stored big-endian but is written
  // little-endian, so swap is true and every number is reversed. An Embedded note keeps its own
  // order and needs no swap.
  const bool swap = bigEndian != handler.BigEndian;
  auto put16 = [&](uint8_t* p, uint16_t v) { bigEndian ? WriteBE16(p, v) : WriteLE16(p, v); };
  auto put32 = [&](uint8_t* p, uint32_t v) { bigEndian ? WriteBE32(p, v) : WriteLE32(p, v); };

  std::vector<uint8_t> out(device.Signature.begin(), device.Signature.end());
  if (device.Origin == TOrigin::EmbeddedHeader) {
    uint8_t header[kEmbeddedHeaderSize] = {};
    header[0] = header[1] = bigEndian ? 'M' : 'I';
    put16(header + 2, 42);
    // The rebuilt header names directory offset 8, so the directory follows it directly.
    put32(header + 4, kEmbeddedHeaderSize);
    out.insert(out.end(), header, header + kEmbeddedHeaderSize);
  } else if (device.Origin == TOrigin::NoteStart) {
    uint8_t offset[kFujiOffsetSize];
    // The directory follows the offset word: with an 8-byte signature the word holds 12.
    WriteLE32(offset, static_cast<uint32_t>(out.size() + kFujiOffsetSize));
    out.insert(out.end(), offset, offset + kFujiOffsetSize);
  }
  const size_t directory = out.size();
  const size_t count = handler.Entries.size();
  // Room for the count, 12 bytes per entry and a zero next-directory offset; the values are
  // appended after this.
  out.resize(directory + 2 + count * 12 + 4, 0);
  put16(out.data() + directory, static_cast<uint16_t>(count));

  for (size_t i = 0; i < count; ++i) {
    const TLmMakerNoteEntry& e = handler.Entries[i];
    uint8_t* p = out.data() + directory + 2 + i * 12;
    put16(p, e.Tag);
    put16(p + 2, e.Type);
    put32(p + 4, e.Count);
    const uint64_t size = uint64_t{e.Count} * TiffTypeSize(e.Type);
    if (size <= 4) {
      std::copy(e.Inline.begin(), e.Inline.end(), p + 8);
      // Only the first `size` bytes of the field are reordered; the rest keep the bytes read.
      if (swap) SwapValueBytes(p + 8, static_cast<size_t>(size), e.Type);
      continue;
    }
    // A store position outside the store makes the whole note unwritable.
    if (e.StorePosition > handler.Store.size() || size > handler.Store.size() - e.StorePosition) return {};
    // Each value starts at an even offset from the note's start, padded with one zero byte when
    // needed.
    if (out.size() % 2 != 0) out.push_back(0);
    const size_t at = out.size();
    out.insert(out.end(), handler.Store.begin() + e.StorePosition,
               handler.Store.begin() + e.StorePosition + static_cast<int64_t>(size));
    if (swap) SwapValueBytes(out.data() + at, static_cast<size_t>(size), e.Type);
    p = out.data() + directory + 2 + i * 12;  // the insert may have moved the buffer
    // Each offset is written the way the reader of this layout resolves it, the inverse of
    // DataPosition: with TiffHeader, a value at 40 in a note written at 900 gets 940.
    switch (device.Origin) {
      case TOrigin::TiffHeader: put32(p + 8, static_cast<uint32_t>(noteOffset + at)); break;
      case TOrigin::EmbeddedHeader: put32(p + 8, static_cast<uint32_t>(at - device.Signature.size())); break;
      case TOrigin::NoteStart: put32(p + 8, static_cast<uint32_t>(at)); break;
    }
    // Checked for each entry, so an oversized note stops growing as soon as it passes the limit.
    if (out.size() > kMaxMakerNoteBytes) return {};
  }
  if (out.size() > kMaxMakerNoteBytes) return {};
  return out;
}

}  // namespace lumora
