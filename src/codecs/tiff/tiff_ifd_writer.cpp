/*
 * Builds one little-endian TIFF directory while its out-of-line data are written to the stream.
 * Each value setter encodes its numbers as little-endian bytes and passes them to Add. Add either
 * keeps the bytes in the entry's 4-byte field or writes them at once at the next even offset and
 * stores that offset instead. Entries stay in memory, one per tag, until Finish sorts them and
 * writes the count, the entries and the next offset. After a failed write ok_ is false: Add and
 * WriteData then write nothing, AlignedOffset returns 0, and Finish returns 0. ToTiffRational
 * turns doubles into the fraction pairs that RATIONAL entries need.
 */
#include "codecs/tiff/tiff_ifd_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "imageio/byteorder.h"
#include "imageio/stream.h"

namespace lumora {

// Example: 0.75 gives the convergents 0/1, 1/1 and then 3/4, which is within 5e-9 and ends the
// loop. Values at or beyond the limit are clamped to limit/1, and NaN or infinity gives 0/1.
TTiffRational ToTiffRational(double value, bool isSigned) {
  const bool negative = isSigned && value < 0;
  double x = std::fabs(value);
  const double limit = isSigned ? 2147483647.0 : 4294967295.0;
  if (!std::isfinite(x)) return {0, 1};
  if (x >= limit) return {negative ? -static_cast<int64_t>(limit) : static_cast<int64_t>(limit), 1};
  // Continued fractions: the convergents h/k approach x; stop when close
  // enough or when the next one would not fit.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double rest = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(rest);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    // The numerator may reach the signed or unsigned limit and the denominator the unsigned one;
    // when the next convergent exceeds them, the previous one is kept.
    if (h2 > limit || k2 > 4294967295.0) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    // When rest - a is near 0, x is almost exactly the current convergent, and dividing by that
    // remainder would blow up.
    if (std::fabs(x - h1 / k1) < 5e-9 || rest - a < 1e-12) break;
    rest = 1.0 / (rest - a);
  }
  // k1 is 0 only if no convergent was accepted.
  if (k1 == 0) return {0, 1};
  const auto n = static_cast<int64_t>(h1);
  return {negative ? -n : n, static_cast<uint32_t>(k1)};
}

void TTiffIfdWriter::Add(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes) {
  if (!ok_) return;
  TTiffEntry entry;
  entry.Tag = tag;
  entry.Type = type;
  entry.Count = count;
  // Four bytes or fewer stay in the entry, left-aligned, with the remaining bytes zero.
  if (bytes.size() <= 4) {
    std::copy(bytes.begin(), bytes.end(), entry.RawValue);
  } else {
    // The data go out now, before the directory, so their offset is known at once.
    const uint32_t at = AlignedOffset();
    WriteData(bytes);
    WriteLE32(entry.RawValue, at);
  }
  entry.Value = ReadLE32(entry.RawValue);
  // A tag given twice keeps its last value.
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const TTiffEntry& e) { return e.Tag == tag; });
  if (same != entries_.end())
    *same = entry;
  else
    entries_.push_back(entry);
}

void TTiffIfdWriter::Short(uint16_t tag, uint16_t value) { Shorts(tag, std::span(&value, 1)); }

void TTiffIfdWriter::Shorts(uint16_t tag, std::span<const uint16_t> values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) WriteLE16(bytes.data() + 2 * i, values[i]);
  Add(tag, ttShort, static_cast<uint32_t>(values.size()), bytes);
}

void TTiffIfdWriter::Long(uint16_t tag, uint32_t value) { Longs(tag, std::span(&value, 1)); }

void TTiffIfdWriter::Longs(uint16_t tag, std::span<const uint32_t> values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) WriteLE32(bytes.data() + 4 * i, values[i]);
  Add(tag, ttLong, static_cast<uint32_t>(values.size()), bytes);
}

void TTiffIfdWriter::Rational(uint16_t tag, double value) { Rationals(tag, std::span(&value, 1)); }

void TTiffIfdWriter::Rationals(uint16_t tag, std::span<const double> values) {
  std::vector<uint8_t> bytes(values.size() * 8);
  for (size_t i = 0; i < values.size(); ++i) {
    // RATIONAL is unsigned, so negatives become 0: -1.5 is written as 0/1.
    const TTiffRational r = ToTiffRational(std::max(0.0, values[i]));
    WriteLE32(bytes.data() + 8 * i, static_cast<uint32_t>(r.Numerator));
    WriteLE32(bytes.data() + 8 * i + 4, r.Denominator);
  }
  Add(tag, ttRational, static_cast<uint32_t>(values.size()), bytes);
}

void TTiffIfdWriter::SRational(uint16_t tag, double value) {
  const TTiffRational r = ToTiffRational(value, true);
  uint8_t bytes[8];
  // The signed numerator is stored as its two's-complement bits: -0.5 becomes 0xFFFFFFFF / 2.
  WriteLE32(bytes, static_cast<uint32_t>(static_cast<int32_t>(r.Numerator)));
  WriteLE32(bytes + 4, r.Denominator);
  Add(tag, ttSRational, 1, bytes);
}

void TTiffIfdWriter::Ascii(uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  std::vector<uint8_t> bytes(text.begin(), text.end());
  if (bytes.size() <= 4) {
    Add(tag, ttAscii, static_cast<uint32_t>(bytes.size()), bytes);
    return;
  }
  bytes.push_back(0);
  Add(tag, ttAscii, static_cast<uint32_t>(bytes.size()), bytes);
}

void TTiffIfdWriter::Utf16(uint16_t tag, std::u16string_view text) {
  if (text.empty()) return;
  // The vector starts zeroed, so its last two bytes are the terminating zero; the count is in
  // bytes, so "Hi" gives 6.
  std::vector<uint8_t> bytes((text.size() + 1) * 2, 0);
  for (size_t i = 0; i < text.size(); ++i) WriteLE16(bytes.data() + 2 * i, text[i]);
  Add(tag, ttByte, static_cast<uint32_t>(bytes.size()), bytes);
}

void TTiffIfdWriter::Raw(uint16_t tag, uint16_t type, uint32_t count, std::span<const uint8_t> bytes) {
  Add(tag, type, count, bytes);
}

void TTiffIfdWriter::DataAt(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) {
  uint8_t value[4];
  WriteLE32(value, offset);
  // Four bytes stay in the entry: here they are the data's offset.
  Add(tag, type, count, value);
}

void TTiffIfdWriter::Reserve(uint16_t tag, uint16_t type) {
  const uint8_t zero[4] = {};
  Add(tag, type, 1, zero);
}

// Overwrites the 4-byte field of the entry with this tag, whatever the entry's type.
void TTiffIfdWriter::SetLong(uint16_t tag, uint32_t value) {
  for (TTiffEntry& e : entries_)
    if (e.Tag == tag) {
      WriteLE32(e.RawValue, value);
      e.Value = value;
    }
}

uint32_t TTiffIfdWriter::AlignedOffset() {
  if (!ok_) return 0;
  const int64_t at = stream_.Position() - base_;
  // Example: at offset 101 one pad byte is written and 102 returned; at 100 nothing is written.
  if (at % 2 != 0) {
    const uint8_t pad = 0;
    if (!stream_.WriteExact(&pad, 1)) ok_ = false;
  }
  const int64_t aligned = at + (at % 2);
  // Offsets in the file have 32 bits, so a position more than 4 GiB past the base marks the writer
  // as failed.
  if (aligned > std::numeric_limits<uint32_t>::max()) ok_ = false;
  return static_cast<uint32_t>(aligned);
}

void TTiffIfdWriter::WriteData(std::span<const uint8_t> bytes) {
  if (ok_ && !bytes.empty() && !stream_.WriteExact(bytes.data(), bytes.size())) ok_ = false;
}

uint32_t TTiffIfdWriter::Finish(uint32_t nextOffset) {
  // Readers expect ascending tags; sorting here lets the setters be called in any order.
  std::sort(entries_.begin(), entries_.end(), [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
  const uint32_t at = AlignedOffset();
  // The count, 12 bytes per entry and the next offset are built in memory and written in one call.
  std::vector<uint8_t> bytes(2 + entries_.size() * 12 + 4);
  WriteLE16(bytes.data(), static_cast<uint16_t>(entries_.size()));
  uint8_t* p = bytes.data() + 2;
  for (const TTiffEntry& e : entries_) {
    WriteLE16(p, e.Tag);
    WriteLE16(p + 2, e.Type);
    WriteLE32(p + 4, e.Count);
    std::memcpy(p + 8, e.RawValue, 4);
    p += 12;
  }
  WriteLE32(p, nextOffset);
  WriteData(bytes);
  return ok_ ? at : 0;
}

}  // namespace lumora
