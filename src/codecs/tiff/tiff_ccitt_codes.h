// The code words of ITU-T T.4 (Modified Huffman run lengths, the
// two-dimensional mode codes) that T.6 reuses, and the lookup tables the
// decoder indexes with the next bits of the data. Everything here is built
// by the compiler: no start-up work and nothing shared to guard.
#pragma once

#include <array>
#include <cstdint>

namespace lumora::ccitt {

struct TCode {
  uint16_t Bits;
  uint8_t Length;
};

// "0011" -> {0b0011, 4}: the tables below read as T.4 prints them.
consteval TCode C(const char* text) {
  TCode code{0, 0};
  for (; *text; ++text) {
    code.Bits = static_cast<uint16_t>((code.Bits << 1) | (*text == '1'));
    ++code.Length;
  }
  return code;
}

inline constexpr int kMaxTerminatingRun = 63;
inline constexpr int kMakeupStep = 64;
// Make-up codes of their own colour cover 64 to 1728; the extended ones,
// shared by both colours, 1792 to 2560.
inline constexpr int kMaxColourMakeup = 1728;
inline constexpr int kMaxMakeup = 2560;

inline constexpr TCode kWhiteTerminating[64] = {
    C("00110101"), C("000111"),   C("0111"),     C("1000"),     C("1011"),     C("1100"),     C("1110"),
    C("1111"),     C("10011"),    C("10100"),    C("00111"),    C("01000"),    C("001000"),   C("000011"),
    C("110100"),   C("110101"),   C("101010"),   C("101011"),   C("0100111"),  C("0001100"),  C("0001000"),
    C("0010111"),  C("0000011"),  C("0000100"),  C("0101000"),  C("0101011"),  C("0010011"),  C("0100100"),
    C("0011000"),  C("00000010"), C("00000011"), C("00011010"), C("00011011"), C("00010010"), C("00010011"),
    C("00010100"), C("00010101"), C("00010110"), C("00010111"), C("00101000"), C("00101001"), C("00101010"),
    C("00101011"), C("00101100"), C("00101101"), C("00000100"), C("00000101"), C("00001010"), C("00001011"),
    C("01010010"), C("01010011"), C("01010100"), C("01010101"), C("00100100"), C("00100101"), C("01011000"),
    C("01011001"), C("01011010"), C("01011011"), C("01001010"), C("01001011"), C("00110010"), C("00110011"),
    C("00110100"),
};

inline constexpr TCode kBlackTerminating[64] = {
    C("0000110111"),   C("010"),          C("11"),           C("10"),           C("011"),
    C("0011"),         C("0010"),         C("00011"),        C("000101"),       C("000100"),
    C("0000100"),      C("0000101"),      C("0000111"),      C("00000100"),     C("00000111"),
    C("000011000"),    C("0000010111"),   C("0000011000"),   C("0000001000"),   C("00001100111"),
    C("00001101000"),  C("00001101100"),  C("00000110111"),  C("00000101000"),  C("00000010111"),
    C("00000011000"),  C("000011001010"), C("000011001011"), C("000011001100"), C("000011001101"),
    C("000001101000"), C("000001101001"), C("000001101010"), C("000001101011"), C("000011010010"),
    C("000011010011"), C("000011010100"), C("000011010101"), C("000011010110"), C("000011010111"),
    C("000001101100"), C("000001101101"), C("000011011010"), C("000011011011"), C("000001010100"),
    C("000001010101"), C("000001010110"), C("000001010111"), C("000001100100"), C("000001100101"),
    C("000001010010"), C("000001010011"), C("000000100100"), C("000000110111"), C("000000111000"),
    C("000000100111"), C("000000101000"), C("000001011000"), C("000001011001"), C("000000101011"),
    C("000000101100"), C("000001011010"), C("000001100110"), C("000001100111"),
};

// Runs 64, 128, ... 1728.
inline constexpr TCode kWhiteMakeup[27] = {
    C("11011"),     C("10010"),     C("010111"),    C("0110111"),   C("00110110"),  C("00110111"),
    C("01100100"),  C("01100101"),  C("01101000"),  C("01100111"),  C("011001100"), C("011001101"),
    C("011010010"), C("011010011"), C("011010100"), C("011010101"), C("011010110"), C("011010111"),
    C("011011000"), C("011011001"), C("011011010"), C("011011011"), C("010011000"), C("010011001"),
    C("010011010"), C("011000"),    C("010011011"),
};

inline constexpr TCode kBlackMakeup[27] = {
    C("0000001111"),    C("000011001000"),  C("000011001001"),  C("000001011011"),  C("000000110011"),
    C("000000110100"),  C("000000110101"),  C("0000001101100"), C("0000001101101"), C("0000001001010"),
    C("0000001001011"), C("0000001001100"), C("0000001001101"), C("0000001110010"), C("0000001110011"),
    C("0000001110100"), C("0000001110101"), C("0000001110110"), C("0000001110111"), C("0000001010010"),
    C("0000001010011"), C("0000001010100"), C("0000001010101"), C("0000001011010"), C("0000001011011"),
    C("0000001100100"), C("0000001100101"),
};

// Runs 1792, 1856, ... 2560, either colour.
inline constexpr TCode kExtendedMakeup[13] = {
    C("00000001000"),  C("00000001100"),  C("00000001101"),  C("000000010010"), C("000000010011"),
    C("000000010100"), C("000000010101"), C("000000010110"), C("000000010111"), C("000000011100"),
    C("000000011101"), C("000000011110"), C("000000011111"),
};

inline constexpr TCode kEol = C("000000000001");
// Enters uncompressed mode from a one-dimensional row.
inline constexpr TCode kUncompressed1D = C("000000001111");

// Two-dimensional mode codes.
inline constexpr TCode kPass = C("0001");
inline constexpr TCode kHorizontal = C("001");
// Vertical modes, a1 - b1 = -3 .. 3.
inline constexpr TCode kVertical[7] = {C("0000010"), C("000010"), C("010"), C("1"),
                                       C("011"),     C("000011"), C("0000011")};
// The extension code 0000001 followed by 111 enters uncompressed mode.
inline constexpr TCode kExtension2D = C("0000001");
inline constexpr uint16_t kUncompressedExtension = 0b111;

// ---------------------------------------------------------------------------
// Decoding tables, indexed by the next bits of the data (most significant
// first). An index whose first eleven bits are zero is an end-of-line code
// (possibly after fill bits) or garbage: the decoder counts the zeros itself.

enum TRunKind : uint8_t { rkInvalid, rkTerminating, rkMakeup, rkZeros, rkUncompressed };

struct TRunEntry {
  uint16_t Run;
  uint8_t Length;
  uint8_t Kind;
};

inline constexpr int kRunLookupBits = 13;  // the longest run code (black make-up) has 13 bits
using TRunTable = std::array<TRunEntry, 1 << kRunLookupBits>;

template <size_t N>
constexpr void FillEntries(TRunTable& table, const TCode (&codes)[N], int firstRun, int runStep, TRunKind kind) {
  for (size_t i = 0; i < N; ++i) {
    const int spare = kRunLookupBits - codes[i].Length;
    const int first = codes[i].Bits << spare;
    for (int index = first; index < first + (1 << spare); ++index) {
      // Two codes claiming one index would be a typo in the tables above;
      // the throw stops the compilation.
      if (table[index].Kind != rkInvalid) throw "CCITT codes are not prefix-free";
      table[index] = {static_cast<uint16_t>(firstRun + runStep * static_cast<int>(i)), codes[i].Length,
                      static_cast<uint8_t>(kind)};
    }
  }
}

constexpr TRunTable BuildRunTable(const TCode (&terminating)[64], const TCode (&makeup)[27]) {
  TRunTable table{};
  FillEntries(table, terminating, 0, 1, rkTerminating);
  FillEntries(table, makeup, kMakeupStep, kMakeupStep, rkMakeup);
  FillEntries(table, kExtendedMakeup, kMaxColourMakeup + kMakeupStep, kMakeupStep, rkMakeup);
  const TCode uncompressed[1] = {kUncompressed1D};
  FillEntries(table, uncompressed, 0, 0, rkUncompressed);
  for (int index = 0; index < 1 << (kRunLookupBits - 11); ++index) table[index] = {0, 0, rkZeros};
  return table;
}

inline constexpr TRunTable kWhiteRuns = BuildRunTable(kWhiteTerminating, kWhiteMakeup);
inline constexpr TRunTable kBlackRuns = BuildRunTable(kBlackTerminating, kBlackMakeup);

enum TModeKind : uint8_t { mkInvalid, mkPass, mkHorizontal, mkVertical, mkExtension, mkZeros };

struct TModeEntry {
  uint8_t Kind;
  uint8_t Length;
  int8_t Offset;  // vertical modes: a1 - b1
};

inline constexpr int kModeLookupBits = 7;  // the longest mode code has 7 bits
using TModeTable = std::array<TModeEntry, 1 << kModeLookupBits>;

constexpr void FillMode(TModeTable& table, TCode code, TModeKind kind, int offset) {
  const int spare = kModeLookupBits - code.Length;
  for (int index = code.Bits << spare; index < (code.Bits + 1) << spare; ++index) {
    if (table[index].Kind != mkInvalid) throw "CCITT mode codes are not prefix-free";
    table[index] = {static_cast<uint8_t>(kind), code.Length, static_cast<int8_t>(offset)};
  }
}

inline constexpr TModeTable kModes = [] {
  TModeTable table{};
  FillMode(table, kPass, mkPass, 0);
  FillMode(table, kHorizontal, mkHorizontal, 0);
  for (int offset = -3; offset <= 3; ++offset) FillMode(table, kVertical[offset + 3], mkVertical, offset);
  FillMode(table, kExtension2D, mkExtension, 0);
  table[0] = {mkZeros, 0, 0};
  return table;
}();

}  // namespace lumora::ccitt
