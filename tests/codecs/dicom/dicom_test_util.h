// Helpers of the DICOM tests: a small writer of data sets for fixtures, and
// (on the Linux side) dcmtk run as the independent decoder, with the gray
// mapping the reader is expected to apply to the values dcmtk gives.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "external_decoder.h"
#include "imageio/bitmap.h"

namespace lumora::test {

// ---- Fixtures ---------------------------------------------------------------------

// Writes a DICOM file element by element: a preamble and meta group
// (optional), then the data set in the chosen encoding.
class TDicomWriter {
 public:
  enum TEncoding { ExplicitLittle, ImplicitLittle, ExplicitBig };

  explicit TDicomWriter(TEncoding encoding = ExplicitLittle, bool withMeta = true) : encoding_(encoding) {
    if (!withMeta) return;
    bytes_.assign(128, 0);
    Raw("DICM");
    const char* uid = encoding == ImplicitLittle ? "1.2.840.10008.1.2"
                      : encoding == ExplicitBig  ? "1.2.840.10008.1.2.2"
                                                 : "1.2.840.10008.1.2.1";
    MetaTransferSyntax(uid);
  }

  // Writes the transfer syntax into the meta group (little-endian explicit
  // whatever the data set's encoding).
  TDicomWriter& MetaTransferSyntax(std::string uid) {
    if (uid.size() % 2) uid.push_back('\0');
    Tag(0x0002, 0x0010, false);
    Raw("UI");
    U16(static_cast<uint16_t>(uid.size()), false);
    Raw(uid);
    return *this;
  }

  TDicomWriter& Text(uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2) value.push_back(' ');
    return Bytes(group, element, vr, std::vector<uint8_t>(value.begin(), value.end()));
  }
  TDicomWriter& US(uint16_t group, uint16_t element, uint16_t value) {
    std::vector<uint8_t> v(2);
    Put16(v.data(), value);
    return Bytes(group, element, "US", v);
  }
  TDicomWriter& Words(uint16_t group, uint16_t element, const char* vr, const std::vector<uint16_t>& words) {
    std::vector<uint8_t> v(words.size() * 2);
    for (size_t i = 0; i < words.size(); ++i) Put16(&v[2 * i], words[i]);
    return Bytes(group, element, vr, v);
  }
  // An element with its value as given (already in the data set's byte order).
  TDicomWriter& Bytes(uint16_t group, uint16_t element, const char* vr, const std::vector<uint8_t>& value) {
    Header(group, element, vr, static_cast<uint32_t>(value.size()));
    bytes_.insert(bytes_.end(), value.begin(), value.end());
    return *this;
  }
  // An element header alone (for undefined lengths and lengths that lie).
  TDicomWriter& Header(uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    Tag(group, element, true);
    if (group == 0xFFFE) {
      U32(length, true);
    } else if (encoding_ == ImplicitLittle) {
      U32(length, true);
    } else if (IsLong(vr)) {
      Raw(vr);
      U16(0, true);
      U32(length, true);
    } else {
      Raw(vr);
      U16(static_cast<uint16_t>(length), true);
    }
    return *this;
  }
  // Encapsulated pixel data: the basic offset table (offsets of the frames'
  // first items; empty for none), the fragments, the delimiter.
  TDicomWriter& Encapsulated(const std::vector<std::vector<uint8_t>>& fragments, bool offsetTable) {
    Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
    std::vector<uint8_t> table;
    uint32_t at = 0;
    for (const auto& f : fragments) {
      if (offsetTable) {
        table.resize(table.size() + 4);
        Put32(&table[table.size() - 4], at);
      }
      at += 8 + static_cast<uint32_t>(f.size() + f.size() % 2);
    }
    Bytes(0xFFFE, 0xE000, "", table);
    for (auto f : fragments) {
      if (f.size() % 2) f.push_back(0);
      Bytes(0xFFFE, 0xE000, "", f);
    }
    Header(0xFFFE, 0xE0DD, "", 0);
    return *this;
  }
  TDicomWriter& Raw(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }

  const std::vector<uint8_t>& Data() const { return bytes_; }
  bool BigEndian() const { return encoding_ == ExplicitBig; }
  // A value's 16-bit words in the data set's byte order.
  void Put16(uint8_t* p, uint16_t v) const {
    p[BigEndian() ? 1 : 0] = static_cast<uint8_t>(v);
    p[BigEndian() ? 0 : 1] = static_cast<uint8_t>(v >> 8);
  }
  void Put32(uint8_t* p, uint32_t v) const {
    for (int i = 0; i < 4; ++i) p[BigEndian() ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  static bool IsLong(std::string_view vr) {
    return vr == "OB" || vr == "OW" || vr == "SQ" || vr == "UN" || vr == "UT" || vr == "OF" || vr == "UC";
  }
  void Tag(uint16_t group, uint16_t element, bool dataSet) {
    U16(group, dataSet && group != 2);
    U16(element, dataSet && group != 2);
  }
  void U16(uint16_t v, bool dataSet) {
    const bool big = dataSet && BigEndian();
    bytes_.push_back(static_cast<uint8_t>(big ? v >> 8 : v));
    bytes_.push_back(static_cast<uint8_t>(big ? v : v >> 8));
  }
  void U32(uint32_t v, bool dataSet) {
    const bool big = dataSet && BigEndian();
    U16(static_cast<uint16_t>(big ? v >> 16 : v), dataSet);
    U16(static_cast<uint16_t>(big ? v : v >> 16), dataSet);
  }

  TEncoding encoding_;
  std::vector<uint8_t> bytes_;
};

// The image fields of a gray fixture.
struct TGrayImage {
  int Width = 0, Height = 0;
  int BitsAllocated = 16, BitsStored = 16;
  bool Signed = false;
  const char* Photometric = "MONOCHROME2";
};

inline TDicomWriter& GrayImageFields(TDicomWriter& w, const TGrayImage& image) {
  return w.US(0x0028, 0x0002, 1)
      .Text(0x0028, 0x0004, "CS", image.Photometric)
      .US(0x0028, 0x0010, static_cast<uint16_t>(image.Height))
      .US(0x0028, 0x0011, static_cast<uint16_t>(image.Width))
      .US(0x0028, 0x0100, static_cast<uint16_t>(image.BitsAllocated))
      .US(0x0028, 0x0101, static_cast<uint16_t>(image.BitsStored))
      .US(0x0028, 0x0102, static_cast<uint16_t>(image.BitsStored - 1))
      .US(0x0028, 0x0103, image.Signed ? 1 : 0);
}

// Gray levels of row y of a pf8g or pf16g bitmap.
inline std::vector<uint32_t> GrayRow(TLmBitmap& bitmap, int y) {
  std::vector<uint32_t> out(static_cast<size_t>(bitmap.Width()));
  const uint8_t* row = bitmap.ScanLine(y);
  for (int x = 0; x < bitmap.Width(); ++x)
    out[x] = bitmap.PixelFormat() == pf16g ? uint32_t{row[2 * x]} | uint32_t{row[2 * x + 1]} << 8 : row[x];
  return out;
}

inline std::vector<uint32_t> GrayLevels(TLmBitmap& bitmap) {
  std::vector<uint32_t> all;
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto row = GrayRow(bitmap, y);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// ---- The gray mapping ------------------------------------------------------------------

// What the reader makes of gray values: rescale, the VOI window when the
// file has one (a centre of 0 counts as none), a stretch of the frame's
// range onto 0..max, inversion for MONOCHROME1. Written from the rules, apart
// from the reader's code, to check it.
struct TGrayModel {
  double Slope = 1, Intercept = 0;
  double Center = -1, Width = -1;
  bool Inverted = false;
  double Max = 255;

  double Map(double value) const {
    const double v = value * Slope + Intercept;
    if (Center == -1 || Center == 0 || Width < 1) return v;
    const double low = std::trunc(Center - 0.5 - (Width - 1) / 2), high = std::trunc(Center - 0.5 + (Width - 1) / 2);
    if (v <= low) return 0;
    if (v >= high) return Max;
    return ((v - (Center - 0.5)) / (Width - 1) + 0.5) * Max;
  }
  std::vector<uint32_t> Levels(const std::vector<int64_t>& values) const {
    std::vector<double> mapped;
    for (int64_t v : values) mapped.push_back(Map(static_cast<double>(v)));
    const auto [lo, hi] = std::minmax_element(mapped.begin(), mapped.end());
    std::vector<uint32_t> out;
    for (double m : mapped) {
      double level = *hi > *lo ? std::trunc((m - *lo) / (*hi - *lo) * Max) : std::trunc(m);
      level = std::clamp(level, 0.0, Max);
      const auto l = static_cast<uint32_t>(level);
      out.push_back(Inverted ? static_cast<uint32_t>(Max) - l : l);
    }
    return out;
  }
};

// ---- dcmtk (Linux only) ---------------------------------------------------------------

#ifndef _WIN32

inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The top-level elements as dcmdump shows them: tag ("0028,0101") to its
// value text (the first value of a number, the text inside [] of a string).
inline std::map<std::string, std::string> DcmdumpAttributes(const std::filesystem::path& file) {
  std::map<std::string, std::string> out;
  const auto text = CommandOutput("/usr/bin/dcmdump -q " + Quoted(file) + " 2>/dev/null", false);
  if (!text) return out;
  std::istringstream lines(std::string(text->begin(), text->end()));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() < 15 || line[0] != '(') continue;  // nested elements are indented
    const std::string tag = line.substr(1, 9);
    std::string value = line.substr(15);
    if (!value.empty() && value[0] == '[') {
      value = value.substr(1, value.find(']') - 1);
    } else {
      value = value.substr(0, value.find_first_of(" \\"));
    }
    out.emplace(tag, value);
  }
  return out;
}

// An ASCII PGM or PPM (P2, P3) with any maximum.
struct TAsciiPnm {
  int Width = 0, Height = 0, Channels = 0;
  uint64_t Max = 0;
  std::vector<uint64_t> Values;  // row by row, channels interleaved
};

inline std::optional<TAsciiPnm> ParseAsciiPnm(const std::vector<uint8_t>& data) {
  std::istringstream in(std::string(data.begin(), data.end()));
  std::string magic;
  TAsciiPnm image;
  if (!(in >> magic) || (magic != "P2" && magic != "P3")) return std::nullopt;
  image.Channels = magic == "P2" ? 1 : 3;
  if (!(in >> image.Width >> image.Height >> image.Max)) return std::nullopt;
  const size_t count = static_cast<size_t>(image.Width) * image.Height * image.Channels;
  image.Values.resize(count);
  for (uint64_t& v : image.Values)
    if (!(in >> v)) return std::nullopt;
  return image;
}

// dcmtk's rendering of frame `frame` (0-based) with `options`, as n-bit values.
inline std::optional<TAsciiPnm> DcmtkDecode(const std::filesystem::path& file, int frame, int bits,
                                            const std::string& options) {
  const std::string command = "/usr/bin/dcmj2pnm -q " + options + " +F " + std::to_string(frame + 1) + " +opn " +
                              std::to_string(bits) + " " + Quoted(file) + " 2>/dev/null";
  const auto out = CommandOutput(command);
  if (!out) return std::nullopt;
  return ParseAsciiPnm(*out);
}

#endif  // !_WIN32

}  // namespace lumora::test
