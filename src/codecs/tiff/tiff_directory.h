// TIFF image file directories (IFDs): the header, the entries of one
// directory in native byte order, typed access to their values, and the
// walk along the chain of directories. Content detection uses this to
// recognise TIFF, HD Photo and TIFF-structured camera RAW files; the TIFF
// reader, the EXIF reader and the maker-note handler build on it.
//
// Every value is read with its size checked against the stream first: a
// count or offset from the file never allocates more than the stream could
// hold, nor more than the caller's ceiling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

class TLmStream;

enum TTiffType : uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
};

// Bytes of one value of a type (TIFF 6.0 sizes; 1 for a type we do not know,
// as readers of maker notes count such values).
uint32_t TiffTypeSize(uint16_t type);

struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint32_t Value = 0;        // value-or-offset field as a 32-bit number in native order
  uint8_t RawValue[4] = {};  // the same four bytes as stored in the file

  // Bytes of the whole value, or nullopt when count x size overflows.
  std::optional<uint64_t> ByteSize() const;
  // Whether the value lies in the entry itself (at most 4 bytes).
  bool Inline() const {
    auto size = ByteSize();
    return size && *size <= 4;
  }
};

struct TTiffHeader {
  bool BigEndian = false;    // "MM"
  uint16_t Version = 0;      // 42 for TIFF, others for TIFF-like RAW formats
  uint32_t FirstIfdOffset = 0;
};

// Reads the 8-byte header at `base`. Fails (nullopt) unless it starts with
// "II" or "MM" and all 8 bytes are there. The version is not checked.
std::optional<TTiffHeader> ReadTiffHeader(TLmStream& stream, int64_t base);

// Largest text value read (ASCII and UTF-16 tags): longer ones are ignored.
inline constexpr uint32_t kMaxTiffTextCount = 1048575;

class TTiffDirectory {
 public:
  // Reads the directory at base + offset: its 16-bit entry count, the
  // 12-byte entries and the next-directory offset. Fails when the count is
  // 0 or the entries do not fit in the stream; a missing next offset reads
  // as 0. The stream must outlive every value read below.
  bool Read(TLmStream& stream, int64_t base, uint32_t offset, bool bigEndian);

  const std::vector<TTiffEntry>& Entries() const { return entries_; }
  uint32_t Offset() const { return offset_; }
  uint32_t NextOffset() const { return nextOffset_; }
  bool BigEndian() const { return bigEndian_; }
  int64_t Base() const { return base_; }
  TLmStream* Stream() const { return stream_; }

  const TTiffEntry* Find(uint16_t tag) const;
  bool Has(uint16_t tag) const { return Find(tag) != nullptr; }

  // The (first) integer value of a BYTE, SHORT or LONG entry (or their
  // signed and UNDEFINED forms), taken from the entry itself when it fits
  // there (a big-endian BYTE is the first byte, a SHORT the first two);
  // `fallback` when the tag is missing or of another type.
  int64_t Integer(uint16_t tag, int64_t fallback) const;
  // The index-th integer value of a BYTE, SHORT or LONG entry, from the
  // entry or from its data; `fallback` when there is no such value.
  int64_t IntegerAt(uint16_t tag, uint32_t index, int64_t fallback) const;
  // Every integer value of the entry (strip offsets, bits per sample):
  // empty when the tag is missing, of another type, longer than `maxCount`
  // values or not inside the stream.
  std::vector<uint32_t> Integers(uint16_t tag, uint64_t maxCount) const;
  // A number of any numeric type (RATIONAL as numerator / denominator, a
  // denominator of 0 taken as 1); `fallback` when missing.
  double Real(uint16_t tag, double fallback) const { return RealAt(tag, 0, fallback); }
  double RealAt(uint16_t tag, uint32_t index, double fallback) const;
  // ASCII text cut before the first zero byte; nullopt when the tag is
  // missing or longer than kMaxTiffTextCount.
  std::optional<std::string> Ascii(uint16_t tag) const;
  // Text of 16-bit characters (the Windows XP tags store UTF-16LE as BYTE
  // values; a SHORT tag holds the characters in the file's order), cut
  // before the first zero character; nullopt as for Ascii.
  std::optional<std::u16string> Utf16(uint16_t tag) const;
  // The value's bytes as stored in the file (in the file's byte order);
  // nullopt when the tag is missing, longer than `maxBytes` or not inside
  // the stream.
  std::optional<std::vector<uint8_t>> Bytes(uint16_t tag, uint64_t maxBytes) const;
  std::optional<std::vector<uint8_t>> ValueBytes(const TTiffEntry& entry, uint64_t maxBytes) const;
  // Where the entry's data start, relative to the base (the entry's own
  // offset field for data of more than 4 bytes).
  uint32_t DataOffset(const TTiffEntry& entry) const { return entry.Value; }

 private:
  uint32_t ValueFromBytes(const uint8_t* p, uint16_t type) const;

  TLmStream* stream_ = nullptr;  // not owned
  int64_t base_ = 0;
  std::vector<TTiffEntry> entries_;
  uint32_t offset_ = 0;
  uint32_t nextOffset_ = 0;
  bool bigEndian_ = false;
};

// Most directories a chain may have: a multi-page fax of many thousand pages
// is real; a chain longer than this is a loop in disguise or a hostile file.
inline constexpr size_t kMaxTiffPages = 65536;

// Offsets of the directories of the chain that starts at `firstOffset`, in
// order. The walk stops at an offset of 0, at an offset below 8 or at or
// beyond the end of the stream, at a directory that cannot be read (entry
// count 0, entries past the end), at an offset already visited (a loop,
// however long) and after kMaxTiffPages directories.
std::vector<uint32_t> WalkTiffChain(TLmStream& stream, int64_t base, uint32_t firstOffset, bool bigEndian);

}  // namespace lumora
