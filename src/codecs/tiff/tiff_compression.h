// Row coders of TIFF strip and tile data: none, CCITT Modified Huffman,
// Group 3 (1D and 2D), Group 4, LZW, PackBits and Deflate. The TIFF reader
// and writer use them one strip (or tile) at a time; the PostScript and PDF
// writers hand them a whole image as one strip. JPEG data (compressions 6
// and 7) go to the JPEG codec instead.
//
// Rows are decoded and encoded in the layout they have uncompressed, except
// that bilevel rows of the CCITT schemes are always 1 = white, 0 = black,
// most significant bit first (the pf1g convention), whatever the fill order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "codecs/tiff/tiff_lzw.h"

namespace lumora {

class TLmStream;

// Values of the Compression tag.
enum TTiffCompressionTag : uint16_t {
  tcNone = 1,
  tcCcittRle = 2,     // Modified Huffman, each row byte-aligned
  tcCcittFax3 = 3,    // Group 3, 1D or (T4Options bit 0) 2D
  tcCcittFax4 = 4,    // Group 4
  tcLzw = 5,
  tcOJpeg = 6,        // old-style JPEG: the JPEG codec
  tcJpeg = 7,         // JPEG: the JPEG codec
  tcAdobeDeflate = 8,
  tcPackBits = 32773,
  tcDeflate = 32946,
};

// Whether Compression is one of the CCITT schemes (2, 3, 4).
constexpr bool IsCcittCompression(uint16_t compression) {
  return compression == tcCcittRle || compression == tcCcittFax3 || compression == tcCcittFax4;
}

// T4Options bits.
inline constexpr uint32_t kT4TwoDimensional = 1;
inline constexpr uint32_t kT4Uncompressed = 2;
inline constexpr uint32_t kT4FillBits = 4;

// Zip levels of the writer (TiffZipLevel): fastest, zlib's default, best.
inline constexpr int kTiffZipFastest = 0;
inline constexpr int kTiffZipDefault = 1;
inline constexpr int kTiffZipBest = 2;

// What a coder needs to know about the rows of one strip or tile.
struct TTiffRowLayout {
  uint16_t Compression = tcNone;
  uint16_t FillOrder = 1;    // 2: the bits of every stored byte run least significant first
  uint32_t T4Options = 0;
  uint32_t T6Options = 0;
  uint32_t Width = 0;        // pixels per row (the CCITT schemes code pixels)
  size_t RowBytes = 0;       // bytes of one uncompressed row
  uint16_t BitsPerSample = 8;  // fill order 2 reverses the bits of uncompressed data up to 8 bits only
  int ZipLevel = kTiffZipDefault;  // writer, Deflate
  // The LZW routines of the parameters; null means the built-in ones.
  TTiffLzwDecoder LzwDecoder = nullptr;
  TTiffLzwEncoder LzwEncoder = nullptr;
};

enum class TRowDecodeResult : uint8_t {
  Ok,         // the row is complete
  DataEnded,  // the strip's data ran out within or before the row; the rest
              // of the row is left as the caller filled it (white for CCITT)
  Failed,     // the data contradict themselves (LZW); Failure() says why
};

// Decodes the rows of one strip or tile, in order, from its compressed data.
// The data span must outlive the decoder.
class TTiffRowDecoder {
 public:
  virtual ~TTiffRowDecoder() = default;
  // Fills `row` (layout.RowBytes bytes; for CCITT, (Width + 7) / 8 bytes
  // that the decoder first sets all white).
  virtual TRowDecodeResult DecodeRow(std::span<uint8_t> row) = 0;
  // Short, lower case reason of the last Failed result.
  const std::string& Failure() const { return failure_; }

 protected:
  std::string failure_;
};

// Null when the compression has no decoder here (JPEG, unknown values).
std::unique_ptr<TTiffRowDecoder> CreateTiffRowDecoder(const TTiffRowLayout& layout,
                                                      std::span<const uint8_t> data);

// Encodes the rows of one strip, in order, writing the coded bytes to the
// stream as they come (the caller measures the strip by the stream
// position). Bilevel rows for the CCITT schemes are given in the pf1g
// convention (1 = white).
class TTiffRowEncoder {
 public:
  virtual ~TTiffRowEncoder() = default;
  virtual void EncodeRow(std::span<const uint8_t> row) = 0;
  // Ends the strip: end codes, padding, flushing. Call exactly once.
  virtual void Finish() = 0;
  // False once a write came up short; the rest of the strip is not written.
  virtual bool Ok() const = 0;
};

// Null when the compression has no encoder here.
std::unique_ptr<TTiffRowEncoder> CreateTiffRowEncoder(const TTiffRowLayout& layout, TLmStream& out);

}  // namespace lumora
