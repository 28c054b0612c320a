/*
 * Parses TIFF headers and directories from a stream and answers typed queries about their entries.
 * Read loads the 12-byte entries of one directory into memory, keeping each value-or-offset field
 * both as the raw file bytes and as a native 32-bit number. The typed getters then find each value
 * either in those four raw bytes or at base plus offset in the stream, checking its size against
 * the stream before reading. The directory keeps a pointer to the stream, so the getters move its
 * position and may run only while it lives. WalkTiffChain follows the next offsets from directory
 * to directory to list a chain.
 */
#include "codecs/tiff/tiff_directory.h"

#include <cstring>
#include <unordered_set>

#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/stream.h"

namespace lumora {

// Unknown types count as 1 byte each, so the ByteSize of such an entry is its count; ASCII, BYTE,
// SBYTE and UNDEFINED also take this default.
uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case ttShort:
    case ttSShort: return 2;
    case ttLong:
    case ttSLong:
    case ttFloat:
    case ttIfd: return 4;
    case ttRational:
    case ttSRational:
    case ttDouble: return 8;
    default: return 1;
  }
}

// Inline and ValueBytes both rely on this: a value of at most 4 bytes lives in RawValue, and a
// longer one lies at Value counted from the base.
std::optional<uint64_t> TTiffEntry::ByteSize() const { return CheckedMul(Count, TiffTypeSize(Type)); }

std::optional<TTiffHeader> ReadTiffHeader(TLmStream& stream, int64_t base) {
  uint8_t h[8];
  // The position is absolute, and base lets a TIFF structure embedded in another file be read with
  // offsets relative to its own header.
  stream.SetPosition(base);
  if (!stream.ReadExact(h, sizeof h)) return std::nullopt;
  TTiffHeader header;
  if (h[0] == 'I' && h[1] == 'I') {
    header.BigEndian = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    header.BigEndian = true;
  } else {
    return std::nullopt;
  }
  // Both fields are decoded in the byte order that the first two bytes announced.
  header.Version = header.BigEndian ? ReadBE16(h + 2) : ReadLE16(h + 2);
  header.FirstIfdOffset = header.BigEndian ? ReadBE32(h + 4) : ReadLE32(h + 4);
  return header;
}

bool TTiffDirectory::Read(TLmStream& stream, int64_t base, uint32_t offset, bool bigEndian) {
  // State is reset before any check, so a failed Read leaves an empty directory rather than the
  // entries of an earlier one.
  stream_ = &stream;
  base_ = base;
  offset_ = offset;
  entries_.clear();
  nextOffset_ = 0;
  bigEndian_ = bigEndian;
  // An offset at or past the end is rejected before seeking; the int64 sum keeps base + offset
  // from wrapping.
  if (base + int64_t{offset} >= stream.Size()) return false;
  stream.SetPosition(base + offset);
  uint8_t countBytes[2];
  if (!stream.ReadExact(countBytes, 2)) return false;
  uint16_t count = bigEndian ? ReadBE16(countBytes) : ReadLE16(countBytes);
  if (count == 0) return false;
  // At most 65535 * 12 bytes, and never more than the stream holds.
  if (CheckReadBlock(count, 12, stream.BytesLeft()) != TSizeCheck::Ok) return false;
  // All count * 12 bytes are read at once, and the entries are then decoded from memory.
  std::vector<uint8_t> raw(size_t{count} * 12);
  if (!stream.ReadExact(raw.data(), raw.size())) return false;
  entries_.resize(count);
  TByteCursor cursor(raw, bigEndian);
  for (TTiffEntry& e : entries_) {
    e.Tag = cursor.U16();
    e.Type = cursor.U16();
    e.Count = cursor.U32();
    // RawValue keeps the file's byte order so that several small values packed in the field (two
    // SHORTs, four BYTEs) can later be picked by index; Value is the same field read as one
    // number, which is the offset when the data lie elsewhere.
    cursor.Copy(e.RawValue, 4);
    e.Value = bigEndian ? ReadBE32(e.RawValue) : ReadLE32(e.RawValue);
  }
  uint8_t next[4];
  // A short read here does not fail the directory; nextOffset_ stays 0 and the chain ends.
  if (stream.ReadExact(next, 4)) nextOffset_ = bigEndian ? ReadBE32(next) : ReadLE32(next);
  return true;
}

// Linear search; if a tag appears twice, the first entry wins.
const TTiffEntry* TTiffDirectory::Find(uint16_t tag) const {
  for (const TTiffEntry& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Signed types are sign-extended into 32 bits: an SSHORT of 0xFFFE becomes 0xFFFFFFFE, which
// IntegerAt turns back into -2. LONG, SLONG, IFD and every other type read four bytes.
uint32_t TTiffDirectory::ValueFromBytes(const uint8_t* p, uint16_t type) const {
  switch (type) {
    case ttByte:
    case ttUndefined: return p[0];
    case ttSByte: return static_cast<uint32_t>(static_cast<int8_t>(p[0]));
    case ttShort: return bigEndian_ ? ReadBE16(p) : ReadLE16(p);
    case ttSShort: return static_cast<uint32_t>(static_cast<int16_t>(bigEndian_ ? ReadBE16(p) : ReadLE16(p)));
    default: return bigEndian_ ? ReadBE32(p) : ReadLE32(p);
  }
}

namespace {

// FLOAT, DOUBLE, RATIONAL and ASCII are excluded, so the integer getters return their fallback for
// them.
bool IsIntegerType(uint16_t type) {
  switch (type) {
    case ttByte:
    case ttShort:
    case ttLong:
    case ttSByte:
    case ttUndefined:
    case ttSShort:
    case ttSLong:
    case ttIfd: return true;
    default: return false;
  }
}

bool IsSigned(uint16_t type) { return type == ttSByte || type == ttSShort || type == ttSLong || type == ttSRational; }

}  // namespace

int64_t TTiffDirectory::Integer(uint16_t tag, int64_t fallback) const { return IntegerAt(tag, 0, fallback); }

int64_t TTiffDirectory::IntegerAt(uint16_t tag, uint32_t index, int64_t fallback) const {
  const TTiffEntry* e = Find(tag);
  if (!e || !IsIntegerType(e->Type) || index >= e->Count) return fallback;
  const uint32_t size = TiffTypeSize(e->Type);
  // Inline values are indexed in the raw bytes: a big-endian SHORT entry with count 2 and bytes 00
  // 05 00 07 gives 5 at index 0 and 7 at index 1. Because index < Count and the whole value is at
  // most 4 bytes, the read stays inside the field.
  if (e->Inline()) {
    const uint32_t v = ValueFromBytes(e->RawValue + index * size, e->Type);
    return IsSigned(e->Type) ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
  }
  // Out-of-entry data lie at the base plus the entry's offset plus index times the type size, and
  // the end of that value is checked against the stream size before seeking.
  const int64_t at = base_ + int64_t{e->Value} + int64_t{index} * size;
  uint8_t b[4];
  if (at + size > stream_->Size()) return fallback;
  stream_->SetPosition(at);
  if (!stream_->ReadExact(b, size)) return fallback;
  const uint32_t v = ValueFromBytes(b, e->Type);
  return IsSigned(e->Type) ? int64_t{static_cast<int32_t>(v)} : int64_t{v};
}

std::optional<std::vector<uint8_t>> TTiffDirectory::ValueBytes(const TTiffEntry& entry, uint64_t maxBytes) const {
  const auto size = entry.ByteSize();
  // Fails when the size overflowed, exceeds the caller's ceiling, or is rejected by ToSizeT.
  if (!size || *size > maxBytes || !ToSizeT(*size)) return std::nullopt;
  // Values of up to 4 bytes come from the entry itself and never from the stream.
  if (*size <= 4) return std::vector<uint8_t>(entry.RawValue, entry.RawValue + *size);
  const int64_t at = base_ + int64_t{entry.Value};
  const int64_t left = stream_->Size() - at;
  // left < 0 means the offset points past the end of the stream.
  if (left < 0 || CheckReadBlock(*size, 1, left) != TSizeCheck::Ok) return std::nullopt;
  std::vector<uint8_t> data(static_cast<size_t>(*size));
  stream_->SetPosition(at);
  if (!stream_->ReadExact(data.data(), data.size())) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> TTiffDirectory::Bytes(uint16_t tag, uint64_t maxBytes) const {
  const TTiffEntry* e = Find(tag);
  if (!e) return std::nullopt;
  return ValueBytes(*e, maxBytes);
}

std::vector<uint32_t> TTiffDirectory::Integers(uint16_t tag, uint64_t maxCount) const {
  const TTiffEntry* e = Find(tag);
  if (!e || !IsIntegerType(e->Type) || e->Count > maxCount) return {};
  const uint32_t size = TiffTypeSize(e->Type);
  // The byte ceiling follows from the value ceiling: maxCount 32 with SHORT values allows 64
  // bytes.
  auto bytes = ValueBytes(*e, maxCount * size);
  if (!bytes) return {};
  std::vector<uint32_t> values(e->Count);
  for (uint32_t i = 0; i < e->Count; ++i) values[i] = ValueFromBytes(bytes->data() + size_t{i} * size, e->Type);
  return values;
}

double TTiffDirectory::RealAt(uint16_t tag, uint32_t index, double fallback) const {
  const TTiffEntry* e = Find(tag);
  if (!e || index >= e->Count) return fallback;
  // Integer types reuse IntegerAt, with 0 rather than the caller's fallback when that read fails.
  if (IsIntegerType(e->Type)) return static_cast<double>(IntegerAt(tag, index, 0));
  const uint32_t size = TiffTypeSize(e->Type);
  uint8_t b[8];
  // Only FLOAT values can be inline; RATIONAL, SRATIONAL and DOUBLE take 8 bytes, always come from
  // the stream, and need the 8-byte buffer.
  if (e->Inline()) {
    std::memcpy(b, e->RawValue + index * size, size);
  } else {
    const int64_t at = base_ + int64_t{e->Value} + int64_t{index} * size;
    if (at + size > stream_->Size()) return fallback;
    stream_->SetPosition(at);
    if (!stream_->ReadExact(b, size)) return fallback;
  }
  auto u32 = [&](const uint8_t* p) { return bigEndian_ ? ReadBE32(p) : ReadLE32(p); };
  switch (e->Type) {
    case ttRational: {
      const uint32_t d = u32(b + 4);
      // Example: 72/1 gives 72.0, and 1/0 gives 1.0 instead of infinity.
      return static_cast<double>(u32(b)) / (d == 0 ? 1 : d);
    }
    case ttSRational: {
      const int32_t d = static_cast<int32_t>(u32(b + 4));
      return static_cast<double>(static_cast<int32_t>(u32(b))) / (d == 0 ? 1 : d);
    }
    case ttFloat: {
      const uint32_t bits = u32(b);
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case ttDouble: {
      const uint64_t bits = bigEndian_ ? ReadBE64(b) : ReadLE64(b);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    // Reached for ASCII and unknown types.
    default: return fallback;
  }
}

std::optional<std::string> TTiffDirectory::Ascii(uint16_t tag) const {
  const TTiffEntry* e = Find(tag);
  // The count is checked before reading, so an oversize tag never allocates.
  if (!e || e->Count > kMaxTiffTextCount) return std::nullopt;
  auto bytes = ValueBytes(*e, kMaxTiffTextCount * 8);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Only the first of several NUL-separated strings is kept.
  if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

std::optional<std::u16string> TTiffDirectory::Utf16(uint16_t tag) const {
  const TTiffEntry* e = Find(tag);
  if (!e || e->Count > kMaxTiffTextCount) return std::nullopt;
  auto bytes = ValueBytes(*e, uint64_t{kMaxTiffTextCount} * 2);
  if (!bytes) return std::nullopt;
  // BYTE and UNDEFINED tags (what Windows writes) hold UTF-16LE whatever the
  // file's order; SHORT tags hold characters in the file's order.
  const bool bigEndian = e->Type == ttShort && bigEndian_;
  std::u16string text;
  // A trailing odd byte is ignored.
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const char16_t c = bigEndian ? ReadBE16(bytes->data() + i) : ReadLE16(bytes->data() + i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::vector<uint32_t> WalkTiffChain(TLmStream& stream, int64_t base, uint32_t firstOffset, bool bigEndian) {
  std::vector<uint32_t> offsets;
  std::unordered_set<uint32_t> visited;
  const int64_t size = stream.Size();
  uint32_t offset = firstOffset;
  // Offsets below 8 would point into the header. The visited set catches loops of any length, and
  // a directory that fails to read ends the walk with the offsets found so far.
  while (offset >= 8 && base + int64_t{offset} < size && offsets.size() < kMaxTiffPages &&
         visited.insert(offset).second) {
    TTiffDirectory dir;
    if (!dir.Read(stream, base, offset, bigEndian)) break;
    offsets.push_back(offset);
    offset = dir.NextOffset();
  }
  return offsets;
}

}  // namespace lumora
