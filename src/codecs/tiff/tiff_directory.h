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
  ttLong8 = 16,   // BigTIFF
  ttSLong8 = 17,
  ttIfd8 = 18,
};

// Bytes of one value of a type (TIFF 6.0 sizes; 1 for a type we do not know,
// as readers of maker notes count such values).
uint32_t TiffTypeSize(uint16_t type);

struct TTiffEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint64_t Count = 0;
  uint64_t Value = 0;        // value-or-offset field as a number in native order
  uint8_t RawValue[8] = {};  // the same bytes as stored in the file (4 in classic TIFF, 8 in BigTIFF)
  uint8_t FieldSize = 4;     // bytes of the value-or-offset field

  // Bytes of the whole value, or nullopt when count x size overflows.
  std::optional<uint64_t> ByteSize() const;
  // Whether the value lies in the entry itself.
  bool Inline() const {
    auto size = ByteSize();
    return size && *size <= FieldSize;
  }
};

// BigTIFF's version number: 8-byte offsets and counts.
inline constexpr uint16_t kBigTiffVersion = 43;

struct TTiffHeader {
  bool BigEndian = false;    // "MM"
  uint16_t Version = 0;      // 42 for TIFF, 43 for BigTIFF, others for TIFF-like RAW formats
  bool Big = false;          // BigTIFF
  uint64_t FirstIfdOffset = 0;
};

// Reads the header at `base` (8 bytes, 16 for BigTIFF). Fails (nullopt)
// unless it starts with "II" or "MM" and all its bytes are there. The
// version is not checked, but for telling BigTIFF apart.
std::optional<TTiffHeader> ReadTiffHeader(TLmStream& stream, int64_t base);

// Largest text value read (ASCII and UTF-16 tags): longer ones are ignored.
inline constexpr uint32_t kMaxTiffTextCount = 1048575;

class TTiffDirectory {
 public:
  // Reads the directory at base + offset: its 16-bit entry count, the
  // 12-byte entries and the next-directory offset. Fails when the count is
  // 0 or the entries do not fit in the stream; a missing next offset reads
  // as 0. The stream must outlive every value read below.
  bool Read(TLmStream& stream, int64_t base, uint64_t offset, bool bigEndian, bool bigTiff = false);

  const std::vector<TTiffEntry>& Entries() const { return entries_; }
  uint64_t Offset() const { return offset_; }
  uint64_t NextOffset() const { return nextOffset_; }
  bool BigEndian() const { return bigEndian_; }
  bool BigTiff() const { return bigTiff_; }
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
  std::vector<uint64_t> Integers(uint16_t tag, uint64_t maxCount) const;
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

 private:
  uint64_t ValueFromBytes(const uint8_t* p, uint16_t type) const;

  TLmStream* stream_ = nullptr;  // not owned
  int64_t base_ = 0;
  std::vector<TTiffEntry> entries_;
  uint64_t offset_ = 0;
  uint64_t nextOffset_ = 0;
  bool bigEndian_ = false;
  bool bigTiff_ = false;
};

// Most directories a chain may have: a multi-page fax of many thousand pages
// is real; a chain longer than this is a loop in disguise or a hostile file.
inline constexpr size_t kMaxTiffPages = 65536;

// Offsets of the directories of the chain that starts at `firstOffset`, in
// order. The walk stops at an offset of 0, at an offset below 8 or at or
// beyond the end of the stream, at a directory that cannot be read (entry
// count 0, entries past the end), at an offset already visited (a loop,
// however long) and after kMaxTiffPages directories.
std::vector<uint64_t> WalkTiffChain(TLmStream& stream, int64_t base, uint64_t firstOffset, bool bigEndian,
                                    bool bigTiff = false);

}  // namespace lumora
