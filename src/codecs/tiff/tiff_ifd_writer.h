// Writing one directory of a little-endian ("II") TIFF structure: the TIFF
// writer's pages, the EXIF block of JPEG files and its sub-directories.
//
// Values that do not fit in the 4-byte field of their entry are written to
// the stream at once (each at an even position, after a 0 pad byte); the
// entries are collected and go out sorted by tag when the directory is
// finished. Offsets count from `base`, the position of the "II" header.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/tiff/tiff_directory.h"

namespace lumora {

class TLmStream;

// The closest fraction n / d (both below 2^32) to a non-negative number,
// within 5e-9 where the range allows; negative numbers give a negative
// numerator (SRATIONAL).
struct TTiffRational {
  int64_t Numerator = 0;
  uint32_t Denominator = 1;
};
TTiffRational ToTiffRational(double value, bool isSigned = false);

class TTiffIfdWriter {
 public:
  TTiffIfdWriter(TLmStream& stream, int64_t base) : stream_(stream), base_(base) {}
  TTiffIfdWriter(const TTiffIfdWriter&) = delete;
  TTiffIfdWriter& operator=(const TTiffIfdWriter&) = delete;

  void Short(uint16_t tag, uint16_t value);
  void Shorts(uint16_t tag, std::span<const uint16_t> values);
  void Long(uint16_t tag, uint32_t value);
  void Longs(uint16_t tag, std::span<const uint32_t> values);
  void Rational(uint16_t tag, double value);
  void Rationals(uint16_t tag, std::span<const double> values);
  void SRational(uint16_t tag, double value);
  // Text with a terminating zero, counted with it when it is longer than
  // 4 characters (shorter ones are stored in the entry, counted without
  // it); empty text writes no entry.
  void Ascii(uint16_t tag, std::string_view text);
  // UTF-16LE characters and a terminating zero as BYTE values (the Windows
  // property tags); empty text writes no entry.
  void Utf16(uint16_t tag, std::u16string_view text);
  // Bytes of any type, already in little-endian order.
  void Raw(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes);
  // An entry for data the caller wrote itself at `offset` (a maker note).
  void DataAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset);
  // An entry whose value (an offset) is known only later: SetLong fills it.
  void Reserve(uint16_t tag, uint16_t type);
  void SetLong(uint16_t tag, uint32_t value);

  // Moves the stream to the next even offset from the base and returns it:
  // where the caller's own data (strips, a maker note) go.
  uint32_t AlignedOffset();
  // Writes bytes at the stream's position (the caller's data).
  void WriteData(std::span<const uint8_t> bytes);

  // Writes the directory at the next even position: entry count, entries
  // sorted by tag, `nextOffset`. Returns its offset from the base, or 0
  // when a write came up short (then nothing more is written).
  uint32_t Finish(uint32_t nextOffset);

  bool Ok() const { return ok_; }
  bool Empty() const { return entries_.empty(); }
  TLmStream& Stream() const { return stream_; }
  int64_t Base() const { return base_; }

 private:
  void Add(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes);

  TLmStream& stream_;  // not owned
  int64_t base_;
  std::vector<TTiffEntry> entries_;
  bool ok_ = true;
};

}  // namespace lumora
