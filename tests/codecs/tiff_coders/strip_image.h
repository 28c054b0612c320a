// The row coders are tested without the TIFF reader: this helper pulls the
// strips of a TIFF's first directory out as bytes (files that libtiff's
// tools wrote), and wraps coded strips into a minimal TIFF that those tools
// and Pillow can read back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_compression.h"
#include "codecs/tiff/tiff_directory.h"
#include "imageio/byteorder.h"
#include "imageio/stream.h"

namespace lumora::test {

namespace fs = std::filesystem;

// A folder of its own for the files of one test, removed afterwards.
class TScratchFolder {
 public:
  // Two random_device draws are concatenated into the name, so concurrently running tests pick
  // different folders.
  TScratchFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("lumora-tiff-coders-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TScratchFolder() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  // Copying is disabled so only one object ever removes the folder.
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  // Paths of files inside the folder, e.g. folder / "a.tif".
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  // Writes the bytes exactly as given; the stream is closed when `out` goes out of scope.
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct TStripImage {
  uint32_t Width = 0, Height = 0, RowsPerStrip = 0;
  uint16_t Compression = 1, FillOrder = 1, BitsPerSample = 1, SamplesPerPixel = 1, Photometric = 0;
  uint32_t T4Options = 0;
  std::vector<std::vector<uint8_t>> Strips;

  // Bytes of one packed row, rounded up to whole bytes; e.g. width 37 with one 1-bit sample gives
  // (37 + 7) / 8 = 5. The size_t keeps the product from overflowing 32 bits.
  size_t RowBytes() const { return (size_t{Width} * SamplesPerPixel * BitsPerSample + 7) / 8; }
  uint32_t RowsIn(size_t strip) const {
    // The last strip may be short: with height 23 and 8 rows per strip, strip 2 holds 23 - 16 = 7
    // rows. `strip` must not start past the last row.
    return std::min<uint32_t>(RowsPerStrip, Height - static_cast<uint32_t>(strip) * RowsPerStrip);
  }
  // Copies the fields a row coder reads; SamplesPerPixel reaches it only through RowBytes.
  TTiffRowLayout Layout() const {
    TTiffRowLayout layout;
    layout.Compression = Compression;
    layout.FillOrder = FillOrder;
    layout.T4Options = T4Options;
    layout.Width = Width;
    layout.RowBytes = RowBytes();
    layout.BitsPerSample = BitsPerSample;
    return layout;
  }
};

// The values of an integer array tag (BYTE, SHORT or LONG).
inline std::vector<uint32_t> IntegerArray(TLmStream& stream, const TTiffDirectory& dir, uint16_t tag) {
  const TTiffEntry* entry = dir.Find(tag);
  if (!entry) return {};
  // SHORT values take 2 bytes and LONG 4; BYTE and any other type are read as 1 byte each.
  const size_t size = entry->Type == ttShort ? 2 : entry->Type == ttLong ? 4 : 1;
  std::vector<uint8_t> raw(size * entry->Count);
  // Values of four bytes or fewer sit inline in the entry; longer ones are read from the file at
  // the offset in Value, which moves the stream.
  if (raw.size() <= 4) {
    std::copy_n(entry->RawValue, raw.size(), raw.begin());
  } else {
    stream.SetPosition(entry->Value);
    if (!stream.ReadExact(raw.data(), raw.size())) return {};
  }
  std::vector<uint32_t> values;
  for (size_t i = 0; i < entry->Count; ++i) {
    const uint8_t* p = raw.data() + i * size;
    if (size == 1)
      values.push_back(*p);
    else if (size == 2)
      values.push_back(dir.BigEndian() ? ReadBE16(p) : ReadLE16(p));
    else
      values.push_back(dir.BigEndian() ? ReadBE32(p) : ReadLE32(p));
  }
  // Empty for both an absent tag and a short read; callers cannot tell the two apart.
  return values;
}

// The first directory's layout and strips.
inline std::optional<TStripImage> ReadStripImage(const fs::path& path) {
  TLmWideFileStream stream(path, TFileOpenMode::Read);
  const auto header = ReadTiffHeader(stream, 0);
  if (!header) return std::nullopt;
  TTiffDirectory dir;
  if (!dir.Read(stream, 0, header->FirstIfdOffset, header->BigEndian)) return std::nullopt;
  TStripImage image;
  image.Width = static_cast<uint32_t>(dir.Integer(256, 0));
  image.Height = static_cast<uint32_t>(dir.Integer(257, 0));
  // Without RowsPerStrip the whole image is one strip, and a value larger than the height is
  // capped to it, so RowsIn never counts rows past the end.
  image.RowsPerStrip = static_cast<uint32_t>(std::min<int64_t>(dir.Integer(278, image.Height), image.Height));
  image.Compression = static_cast<uint16_t>(dir.Integer(259, 1));
  image.FillOrder = static_cast<uint16_t>(dir.Integer(266, 1));
  image.SamplesPerPixel = static_cast<uint16_t>(dir.Integer(277, 1));
  image.Photometric = static_cast<uint16_t>(dir.Integer(262, 0));
  image.T4Options = static_cast<uint32_t>(dir.Integer(292, 0));
  const auto bits = IntegerArray(stream, dir, 258);
  // Only the first sample's bit depth is kept; a missing tag means 1-bit.
  image.BitsPerSample = static_cast<uint16_t>(bits.empty() ? 1 : bits[0]);
  const auto offsets = IntegerArray(stream, dir, 273);
  const auto counts = IntegerArray(stream, dir, 279);
  // Strips need one byte count per offset; without strips or with mismatched arrays there is no
  // image.
  if (offsets.empty() || offsets.size() != counts.size()) return std::nullopt;
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::vector<uint8_t> strip(counts[i]);
    stream.SetPosition(offsets[i]);
    // A strip shorter in the file than its byte count fails the whole read.
    if (!stream.ReadExact(strip.data(), strip.size())) return std::nullopt;
    image.Strips.push_back(std::move(strip));
  }
  return image;
}

// Decodes every row of every strip; each row must decode completely.
inline std::vector<uint8_t> DecodeAllRows(const TStripImage& image) {
  std::vector<uint8_t> pixels;
  const TTiffRowLayout layout = image.Layout();
  // CCITT rows are always 1 bit per pixel, e.g. width 37 gives 5 bytes, whatever the samples and
  // bits say; other codings use the packed row size.
  const size_t rowBytes = IsCcittCompression(image.Compression) ? (size_t{image.Width} + 7) / 8 : image.RowBytes();
  std::vector<uint8_t> row(rowBytes);
  for (size_t s = 0; s < image.Strips.size(); ++s) {
    // Each strip is coded on its own, so each gets a fresh decoder over its bytes only.
    auto decoder = CreateTiffRowDecoder(layout, image.Strips[s]);
    EXPECT_NE(decoder, nullptr);
    if (!decoder) return {};
    for (uint32_t r = 0; r < image.RowsIn(s); ++r) {
      const TRowDecodeResult result = decoder->DecodeRow(row);
      if (result != TRowDecodeResult::Ok) {
        ADD_FAILURE() << "strip " << s << " row " << r << " did not decode: " << static_cast<int>(result) << " "
                      << decoder->Failure();
        // Returns the rows decoded so far; the shorter result then also fails any comparison
        // against the expected pixels.
        return pixels;
      }
      pixels.insert(pixels.end(), row.begin(), row.end());
    }
  }
  return pixels;
}

// The rows of an uncompressed strip image, concatenated.
inline std::vector<uint8_t> PlainRows(const TStripImage& image) {
  std::vector<uint8_t> pixels;
  for (size_t s = 0; s < image.Strips.size(); ++s) {
    // An uncompressed strip holds exactly its rows; a short strip is flagged but its bytes are
    // still copied, and bytes past its rows are dropped.
    const size_t bytes = image.RowsIn(s) * image.RowBytes();
    EXPECT_GE(image.Strips[s].size(), bytes);
    pixels.insert(pixels.end(), image.Strips[s].begin(),
                  image.Strips[s].begin() + static_cast<std::ptrdiff_t>(std::min(bytes, image.Strips[s].size())));
  }
  return pixels;
}

// What a minimal TIFF around one coded strip says about it.
struct TWrapTags {
  // Values the wrapped TIFF declares for its one strip; Height doubles as RowsPerStrip.
  uint32_t Width = 0, Height = 0;
  uint16_t Compression = 1;
  uint16_t BitsPerSample = 1;
  uint16_t SamplesPerPixel = 1;
  uint16_t Photometric = 0;
  uint16_t FillOrder = 1;
  uint32_t T4Options = 0;
};

// A little-endian TIFF of one directory and one strip holding `strip`.
inline std::vector<uint8_t> WrapStrip(const TWrapTags& tags, const std::vector<uint8_t>& strip) {
  // Eight header bytes; the first directory's offset at byte 4 is written once the directory's
  // position is known.
  std::vector<uint8_t> file(8);
  file[0] = file[1] = 'I';
  WriteLE16(&file[2], 42);
  // BitsPerSample of several samples lies outside the entry.
  const uint32_t bitsOffset = static_cast<uint32_t>(file.size());
  for (int i = 0; i < tags.SamplesPerPixel; ++i) {
    file.push_back(static_cast<uint8_t>(tags.BitsPerSample));
    file.push_back(0);
  }
  const uint32_t stripOffset = static_cast<uint32_t>(file.size());
  file.insert(file.end(), strip.begin(), strip.end());
  // Pads to an even length so the directory starts on a word boundary as TIFF requires.
  if (file.size() % 2) file.push_back(0);
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  // Entries are listed in ascending tag order, as TIFF requires, and the optional 292 appended
  // below keeps that order.
  std::vector<TEntry> entries = {
      {256, ttLong, 1, tags.Width},
      {257, ttLong, 1, tags.Height},
      {258, ttShort, tags.SamplesPerPixel,
       tags.SamplesPerPixel <= 2 ? uint32_t{tags.BitsPerSample} * (tags.SamplesPerPixel == 2 ? 0x10001u : 1u)
                                 : bitsOffset},
      {259, ttShort, 1, tags.Compression},
      {262, ttShort, 1, tags.Photometric},
      {266, ttShort, 1, tags.FillOrder},
      {273, ttLong, 1, stripOffset},
      {277, ttShort, 1, tags.SamplesPerPixel},
      {278, ttLong, 1, tags.Height},
      {279, ttLong, 1, static_cast<uint32_t>(strip.size())},
  };
  // T4Options is declared only for CCITT Group 3 strips.
  if (tags.Compression == tcCcittFax3) entries.push_back({292, ttLong, 1, tags.T4Options});
  const uint32_t ifdOffset = static_cast<uint32_t>(file.size());
  WriteLE32(&file[4], ifdOffset);
  // Entry count, 12 bytes per entry and a 4-byte next-directory offset left at zero, which ends
  // the chain; 10 entries make 126 bytes.
  std::vector<uint8_t> ifd(2 + 12 * entries.size() + 4);
  WriteLE16(&ifd[0], static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = &ifd[2 + 12 * i];
    WriteLE16(e, entries[i].Tag);
    WriteLE16(e + 2, entries[i].Type);
    WriteLE32(e + 4, entries[i].Count);
    WriteLE32(e + 8, entries[i].Value);
  }
  file.insert(file.end(), ifd.begin(), ifd.end());
  return file;
}

// Encodes `rows` (each `rowBytes` long) as one strip.
inline std::vector<uint8_t> EncodeStrip(const TTiffRowLayout& layout, const std::vector<uint8_t>& rows,
                                        size_t rowBytes) {
  TLmMemoryStream out;
  // The encoder appends the coded bytes to `out`.
  auto encoder = CreateTiffRowEncoder(layout, out);
  EXPECT_NE(encoder, nullptr);
  if (!encoder) return {};
  // Only whole rows are encoded; a trailing part shorter than rowBytes is ignored.
  for (size_t pos = 0; pos + rowBytes <= rows.size(); pos += rowBytes)
    encoder->EncodeRow(std::span<const uint8_t>(rows).subspan(pos, rowBytes));
  // Finish comes before the Ok check and before taking the bytes, since the coder may still emit
  // data when finishing.
  encoder->Finish();
  EXPECT_TRUE(encoder->Ok());
  return out.Data();
}

}  // namespace lumora::test
