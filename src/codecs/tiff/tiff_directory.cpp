#include "codecs/tiff/tiff_directory.h"

#include <cstring>
#include <unordered_set>

#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/stream.h"

namespace lumora {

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
    case ttDouble:
    case ttLong8:
    case ttSLong8:
    case ttIfd8: return 8;
    default: return 1;
  }
}

std::optional<uint64_t> TTiffEntry::ByteSize() const { return CheckedMul(Count, TiffTypeSize(Type)); }

std::optional<TTiffHeader> ReadTiffHeader(TLmStream& stream, int64_t base) {
  uint8_t h[16];
  stream.SetPosition(base);
  if (!stream.ReadExact(h, 8)) return std::nullopt;
  TTiffHeader header;
  if (h[0] == 'I' && h[1] == 'I') {
    header.BigEndian = false;
  } else if (h[0] == 'M' && h[1] == 'M') {
    header.BigEndian = true;
  } else {
    return std::nullopt;
  }
  header.Version = header.BigEndian ? ReadBE16(h + 2) : ReadLE16(h + 2);
  if (header.Version == kBigTiffVersion) {
    // Offset size (8), a zero word, then the 8-byte first offset.
    const uint16_t offsetSize = header.BigEndian ? ReadBE16(h + 4) : ReadLE16(h + 4);
    if (offsetSize != 8 || !stream.ReadExact(h + 8, 8)) return std::nullopt;
    header.Big = true;
    header.FirstIfdOffset = header.BigEndian ? ReadBE64(h + 8) : ReadLE64(h + 8);
    return header;
  }
  header.FirstIfdOffset = header.BigEndian ? ReadBE32(h + 4) : ReadLE32(h + 4);
  return header;
}

// Most entries a BigTIFF directory may declare (its count has 64 bits; a
// classic directory holds at most 65535).
constexpr uint64_t kMaxBigTiffEntries = 65535;

bool TTiffDirectory::Read(TLmStream& stream, int64_t base, uint64_t offset, bool bigEndian, bool bigTiff) {
  stream_ = &stream;
  base_ = base;
  offset_ = offset;
  entries_.clear();
  nextOffset_ = 0;
  bigEndian_ = bigEndian;
  bigTiff_ = bigTiff;
  const int64_t size = stream.Size();
  if (offset >= static_cast<uint64_t>(size) || base >= size - static_cast<int64_t>(offset)) return false;
  stream.SetPosition(base + static_cast<int64_t>(offset));
  const size_t countSize = bigTiff ? 8 : 2, entrySize = bigTiff ? 20 : 12, fieldSize = bigTiff ? 8 : 4;
  uint8_t countBytes[8];
  if (!stream.ReadExact(countBytes, countSize)) return false;
  const uint64_t count = bigTiff ? (bigEndian ? ReadBE64(countBytes) : ReadLE64(countBytes))
                                 : (bigEndian ? ReadBE16(countBytes) : ReadLE16(countBytes));
  if (count == 0 || count > kMaxBigTiffEntries) return false;
  // Never more than the stream holds.
  if (CheckReadBlock(count, entrySize, stream.BytesLeft()) != TSizeCheck::Ok) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(count) * entrySize);
  if (!stream.ReadExact(raw.data(), raw.size())) return false;
  entries_.resize(static_cast<size_t>(count));
  TByteCursor cursor(raw, bigEndian);
  for (TTiffEntry& e : entries_) {
    e.Tag = cursor.U16();
    e.Type = cursor.U16();
    e.Count = bigTiff ? cursor.U64() : cursor.U32();
    e.FieldSize = static_cast<uint8_t>(fieldSize);
    cursor.Copy(e.RawValue, fieldSize);
    e.Value = bigTiff ? (bigEndian ? ReadBE64(e.RawValue) : ReadLE64(e.RawValue))
                      : (bigEndian ? ReadBE32(e.RawValue) : ReadLE32(e.RawValue));
  }
  uint8_t next[8];
  if (stream.ReadExact(next, fieldSize))
    nextOffset_ = bigTiff ? (bigEndian ? ReadBE64(next) : ReadLE64(next)) : (bigEndian ? ReadBE32(next) : ReadLE32(next));
  return true;
}

const TTiffEntry* TTiffDirectory::Find(uint16_t tag) const {
  for (const TTiffEntry& e : entries_)
    if (e.Tag == tag) return &e;
  return nullptr;
}

uint64_t TTiffDirectory::ValueFromBytes(const uint8_t* p, uint16_t type) const {
  switch (type) {
    case ttByte:
    case ttUndefined: return p[0];
    case ttSByte: return static_cast<uint64_t>(int64_t{static_cast<int8_t>(p[0])});
    case ttShort: return bigEndian_ ? ReadBE16(p) : ReadLE16(p);
    case ttSShort: return static_cast<uint64_t>(int64_t{static_cast<int16_t>(bigEndian_ ? ReadBE16(p) : ReadLE16(p))});
    case ttSLong: return static_cast<uint64_t>(int64_t{static_cast<int32_t>(bigEndian_ ? ReadBE32(p) : ReadLE32(p))});
    case ttLong8:
    case ttSLong8:
    case ttIfd8: return bigEndian_ ? ReadBE64(p) : ReadLE64(p);
    default: return bigEndian_ ? ReadBE32(p) : ReadLE32(p);
  }
}

namespace {

bool IsIntegerType(uint16_t type) {
  switch (type) {
    case ttByte:
    case ttShort:
    case ttLong:
    case ttSByte:
    case ttUndefined:
    case ttSShort:
    case ttSLong:
    case ttIfd:
    case ttLong8:
    case ttSLong8:
    case ttIfd8: return true;
    default: return false;
  }
}

}  // namespace

int64_t TTiffDirectory::Integer(uint16_t tag, int64_t fallback) const { return IntegerAt(tag, 0, fallback); }

int64_t TTiffDirectory::IntegerAt(uint16_t tag, uint32_t index, int64_t fallback) const {
  const TTiffEntry* e = Find(tag);
  if (!e || !IsIntegerType(e->Type) || index >= e->Count) return fallback;
  const uint32_t size = TiffTypeSize(e->Type);
  if (e->Inline()) return static_cast<int64_t>(ValueFromBytes(e->RawValue + index * size, e->Type));
  if (e->Value > static_cast<uint64_t>(INT64_MAX / 2)) return fallback;
  const int64_t at = base_ + static_cast<int64_t>(e->Value) + int64_t{index} * size;
  uint8_t b[8];
  if (at + size > stream_->Size()) return fallback;
  stream_->SetPosition(at);
  if (!stream_->ReadExact(b, size)) return fallback;
  return static_cast<int64_t>(ValueFromBytes(b, e->Type));
}

std::optional<std::vector<uint8_t>> TTiffDirectory::ValueBytes(const TTiffEntry& entry, uint64_t maxBytes) const {
  const auto size = entry.ByteSize();
  if (!size || *size > maxBytes || !ToSizeT(*size)) return std::nullopt;
  if (*size <= entry.FieldSize) return std::vector<uint8_t>(entry.RawValue, entry.RawValue + *size);
  if (entry.Value > static_cast<uint64_t>(INT64_MAX / 2)) return std::nullopt;
  const int64_t at = base_ + static_cast<int64_t>(entry.Value);
  const int64_t left = stream_->Size() - at;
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

std::vector<uint64_t> TTiffDirectory::Integers(uint16_t tag, uint64_t maxCount) const {
  const TTiffEntry* e = Find(tag);
  if (!e || !IsIntegerType(e->Type) || e->Count > maxCount) return {};
  const uint32_t size = TiffTypeSize(e->Type);
  auto bytes = ValueBytes(*e, maxCount * size);
  if (!bytes) return {};
  std::vector<uint64_t> values(static_cast<size_t>(e->Count));
  for (size_t i = 0; i < values.size(); ++i) values[i] = ValueFromBytes(bytes->data() + i * size, e->Type);
  return values;
}

double TTiffDirectory::RealAt(uint16_t tag, uint32_t index, double fallback) const {
  const TTiffEntry* e = Find(tag);
  if (!e || index >= e->Count) return fallback;
  if (IsIntegerType(e->Type)) return static_cast<double>(IntegerAt(tag, index, 0));
  const uint32_t size = TiffTypeSize(e->Type);
  uint8_t b[8];
  if (e->Inline()) {
    std::memcpy(b, e->RawValue + index * size, size);
  } else {
    if (e->Value > static_cast<uint64_t>(INT64_MAX / 2)) return fallback;
    const int64_t at = base_ + static_cast<int64_t>(e->Value) + int64_t{index} * size;
    if (at + size > stream_->Size()) return fallback;
    stream_->SetPosition(at);
    if (!stream_->ReadExact(b, size)) return fallback;
  }
  auto u32 = [&](const uint8_t* p) { return bigEndian_ ? ReadBE32(p) : ReadLE32(p); };
  switch (e->Type) {
    case ttRational: {
      const uint32_t d = u32(b + 4);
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
    default: return fallback;
  }
}

std::optional<std::string> TTiffDirectory::Ascii(uint16_t tag) const {
  const TTiffEntry* e = Find(tag);
  if (!e || e->Count > kMaxTiffTextCount) return std::nullopt;
  auto bytes = ValueBytes(*e, kMaxTiffTextCount * 8);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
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
  for (size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const char16_t c = bigEndian ? ReadBE16(bytes->data() + i) : ReadLE16(bytes->data() + i);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::vector<uint64_t> WalkTiffChain(TLmStream& stream, int64_t base, uint64_t firstOffset, bool bigEndian,
                                    bool bigTiff) {
  std::vector<uint64_t> offsets;
  std::unordered_set<uint64_t> visited;
  const int64_t size = stream.Size();
  uint64_t offset = firstOffset;
  while (offset >= 8 && offset < static_cast<uint64_t>(size) && offsets.size() < kMaxTiffPages &&
         visited.insert(offset).second) {
    TTiffDirectory dir;
    if (!dir.Read(stream, base, offset, bigEndian, bigTiff)) break;
    offsets.push_back(offset);
    offset = dir.NextOffset();
  }
  return offsets;
}

}  // namespace lumora
