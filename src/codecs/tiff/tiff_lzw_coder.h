// The built-in TIFF LZW coder (most significant bit first, code width
// growing one code early), behind the replaceable routines of tiff_lzw.h.
// The row coders of tiff_compression.cpp use these classes directly when the
// parameters hold the built-in routines, because the classes also say how
// much of a row the data reached.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TLmStream;

inline constexpr int kLzwClearCode = 256;
inline constexpr int kLzwEndCode = 257;
inline constexpr int kLzwFirstFreeCode = 258;
inline constexpr int kLzwMinCodeBits = 9;
inline constexpr int kLzwMaxCodeBits = 12;
inline constexpr int kLzwTableSize = 1 << kLzwMaxCodeBits;

enum class TLzwRowStatus : uint8_t {
  Ok,      // the row is full
  Ended,   // end code, the data ran out, or a code past the table: no more rows
  Failed,  // a code undefined after a clear, or the table overflowed
};

// Decodes one strip, a row at a time. Bytes of a string that reach past the
// row are kept for the next row, so rows need not end on code boundaries.
class TTiffLzwRowDecoderCore {
 public:
  TTiffLzwRowDecoderCore(std::span<const uint8_t> data, int fillOrder);

  // Writes up to row.size() bytes; `produced` says how many.
  TLzwRowStatus DecodeRow(std::span<uint8_t> row, size_t& produced);
  const char* Failure() const { return failure_; }

 private:
  struct TEntry {
    uint16_t Prefix;  // code of the string without its last byte
    uint16_t Length;  // bytes in the string
    uint8_t Last;     // last byte
    uint8_t First;    // first byte
  };

  // Writes the string of `code`, longer than the rest of the row, up to the
  // row's end; the rest waits in the pending buffer for the next row.
  void EmitPastRowEnd(int code, std::span<uint8_t> row, size_t& produced);
  TLzwRowStatus Fail(const char* reason);

  std::vector<uint8_t> reversed_;  // FillOrder 2 data, bit-reversed
  std::span<const uint8_t> data_;  // not owned (or reversed_)
  size_t bytePos_ = 0;
  uint64_t bits_ = 0;  // next bits, left-aligned
  int bitCount_ = 0;
  int codeBits_ = kLzwMinCodeBits;
  int nextFree_ = kLzwFirstFreeCode;
  int previous_ = -1;
  bool ended_ = false;
  bool failed_ = false;
  const char* failure_ = "";
  std::array<TEntry, kLzwTableSize> table_;
  // Tail of a string that ran past the previous row.
  std::array<uint8_t, kLzwTableSize> pending_;
  size_t pendingStart_ = 0;
  size_t pendingEnd_ = 0;
};

// Encodes one strip, row after row, into a stream in 254-byte pieces.
class TTiffLzwEncoderCore {
 public:
  explicit TTiffLzwEncoderCore(TLmStream& out);

  // Both answer false once a write came up short.
  bool Encode(std::span<const uint8_t> bytes);
  // End code and the last bits. Call once.
  bool Finish();

 private:
  static constexpr int kHashSize = 5003;  // prime, about 80 % above the 4096 codes
  static constexpr size_t kPacketSize = 254;

  void ClearHash();
  void EmitCode(int code);
  void FlushPacket();

  TLmStream& out_;  // not owned
  std::array<int32_t, kHashSize> hashKeys_;
  std::array<uint16_t, kHashSize> hashCodes_;
  int prefix_ = -1;
  int nextFree_ = kLzwFirstFreeCode;
  int codeBits_ = kLzwMinCodeBits;
  int maxCode_ = (1 << kLzwMinCodeBits) - 1;
  bool resetPending_ = false;
  uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
  std::array<uint8_t, kPacketSize> packet_;
  size_t packetLength_ = 0;
  bool ok_ = true;
};

}  // namespace lumora
