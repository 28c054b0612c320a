// The TIFF row coders on their own: hand-made code streams for the edge
// cases, and round trips of every encoder through its decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codecs/tiff/tiff_ccitt_codes.h"
#include "codecs/tiff/tiff_compression.h"
#include "imageio/stream.h"
#include "strip_image.h"

namespace lumora {
namespace {

using test::EncodeStrip;

// Collects, for one decode run, the bytes each row ended up with, the result of each DecodeRow
// call in order, and the decoder's Failure text as it stood after the last row.
struct TDecoded {
  std::vector<std::vector<uint8_t>> Rows;
  std::vector<TRowDecodeResult> Results;
  std::string Failure;
};

// Decodes exactly `rows` rows and keeps going after the strip ends, so tests can check that later
// rows keep reporting the same outcome. If no decoder can be made, the test is marked failed and
// an empty TDecoded comes back.
TDecoded DecodeRows(const TTiffRowLayout& layout, const std::vector<uint8_t>& data, int rows, size_t rowBytes) {
  TDecoded decoded;
  auto decoder = CreateTiffRowDecoder(layout, data);
  EXPECT_NE(decoder, nullptr);
  if (!decoder) return decoded;
  for (int r = 0; r < rows; ++r) {
    // Each row starts as 0xAA so bytes the decoder never wrote stay visible: a 3-byte row fed only
    // 4 and 5 reads back {4, 5, 0xAA}.
    std::vector<uint8_t> row(rowBytes, 0xAA);
    decoded.Results.push_back(decoder->DecodeRow(row));
    decoded.Rows.push_back(row);
  }
  // Read once, after every row, so it reports the first failure even when later rows were still
  // requested.
  decoded.Failure = decoder->Failure();
  return decoded;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Width is set to the byte count, one pixel per byte, which is what the byte-oriented coders are
// given here; BitsPerSample keeps its default.
TTiffRowLayout Layout(uint16_t compression, size_t rowBytes, uint16_t fillOrder = 1) {
  TTiffRowLayout layout;
  layout.Compression = compression;
  layout.RowBytes = rowBytes;
  layout.Width = static_cast<uint32_t>(rowBytes);
  layout.FillOrder = fillOrder;
  return layout;
}

// Rows whose bytes compress in different ways: noise, long runs, repeats of
// short phrases (long LZW strings that cross row ends).
std::vector<uint8_t> MixedRows(int rows, size_t rowBytes, unsigned seed) {
  // The seed makes each picture repeatable, so a failing case reproduces with the same bytes.
  std::mt19937 random(seed);
  std::vector<uint8_t> data(rows * rowBytes);
  for (size_t i = 0; i < data.size();) {
    // Kind 0 is noise, kind 1 repeats one byte value, and kind 2 cycles through the five bytes of
    // "abcab".
    const int kind = static_cast<int>(random() % 3);
    // Chunks run 1 to 700 bytes and are clipped to what remains, so the last chunk ends exactly at
    // the end of the data.
    const size_t length = std::min<size_t>(1 + random() % 700, data.size() - i);
    const uint8_t value = static_cast<uint8_t>(random());
    for (size_t k = 0; k < length; ++k, ++i) {
      data[i] = kind == 0 ? static_cast<uint8_t>(random()) : kind == 1 ? value : static_cast<uint8_t>("abcab"[k % 5]);
    }
  }
  return data;
}

// ---------------------------------------------------------------------------
// None

TEST(TiffPlainCoder, FillOrder2ReversesBitsOfSamplesUpToEightBitsOnly) {
  // With fill order 2 each byte is read bit-reversed: 0x01 becomes 0x80, 0x0F becomes 0xF0, and
  // 0x12 (00010010) becomes 0x48 (01001000).
  const std::vector<uint8_t> data = {0x01, 0x80, 0x0F, 0x12};
  TTiffRowLayout layout = Layout(tcNone, 4, 2);
  layout.BitsPerSample = 8;
  EXPECT_EQ(DecodeRows(layout, data, 1, 4).Rows[0], (std::vector<uint8_t>{0x80, 0x01, 0xF0, 0x48}));
  // With 16-bit samples the same fill order leaves the bytes as they are.
  layout.BitsPerSample = 16;
  EXPECT_EQ(DecodeRows(layout, data, 1, 4).Rows[0], data);
}

TEST(TiffPlainCoder, ShortDataEndsTheRowAndTheStrip) {
  // Five bytes against rows of three: row 0 gets 1, 2, 3; row 1 gets 4, 5 and its last byte stays
  // 0xAA; row 2 gets nothing, and both short rows report DataEnded.
  const TDecoded decoded = DecodeRows(Layout(tcNone, 3), {1, 2, 3, 4, 5}, 3, 3);
  EXPECT_EQ(decoded.Results,
            (std::vector{TRowDecodeResult::Ok, TRowDecodeResult::DataEnded, TRowDecodeResult::DataEnded}));
  EXPECT_EQ(decoded.Rows[1], (std::vector<uint8_t>{4, 5, 0xAA}));
}

// ---------------------------------------------------------------------------
// PackBits

TEST(TiffPackBits, RunsAndLiteralsPastTheRowEndAreDropped) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
    std::vector<std::string> Rows;
  };
  // Headers as traced: 0xFD repeats 'A' four times and the fourth is dropped at the row end; 0x03
  // copies four literals and 'd' is dropped; 0x80 is skipped as a no-op; 0xFF and 0xFE repeat
  // their byte twice and three times.
  const std::vector<TCase> cases = {
      {"run crossing the row end", {0xFD, 'A', 0x02, 'x', 'y', 'z'}, {"AAA", "xyz"}},
      {"literal crossing the row end", {0x03, 'a', 'b', 'c', 'd', 0x00, 'e', 0xFE, 'f'}, {"abc", "eff"}},
      {"no-op header", {0x80, 0x00, 'q', 0x80, 0xFF, 'r', 0x80}, {"qrr"}},
      {"rows built of several packets", {0x00, 'a', 0xFF, 'b', 0x00, 'c', 0x01, 'd', 'e'}, {"abb", "cde"}},
  };
  for (const TCase& c : cases) {
    // Every row here has three bytes, so each case's expected strings are three characters long.
    const TDecoded decoded = DecodeRows(Layout(tcPackBits, 3), c.Data, static_cast<int>(c.Rows.size()), 3);
    for (size_t r = 0; r < c.Rows.size(); ++r) {
      EXPECT_EQ(decoded.Results[r], TRowDecodeResult::Ok) << c.Name;
      EXPECT_EQ(decoded.Rows[r], Bytes(c.Rows[r])) << c.Name << " row " << r;
    }
  }
}

// The header is reversed along with the data before it is read, so 0x7F only means "repeat three
// times" after reversal.
TEST(TiffPackBits, FillOrder2ReversesHeadersAndData) {
  // 0xFE (repeat 3 times) reversed is 0x7F; 'A' (0x41) reversed is 0x82.
  const TDecoded decoded = DecodeRows(Layout(tcPackBits, 3, 2), {0x7F, 0x82}, 1, 3);
  EXPECT_EQ(decoded.Rows[0], Bytes("AAA"));
}

TEST(TiffPackBits, DataEndingMidRowKeepsWhatWasDecoded) {
  // 0x01 copies two literals, then 0xFF announces a run whose byte is missing: row 0 keeps 'a',
  // 'b' and its 0xAA filler, and row 1 also reports DataEnded.
  const TDecoded decoded = DecodeRows(Layout(tcPackBits, 4), {0x01, 'a', 'b', 0xFF}, 2, 4);
  EXPECT_EQ(decoded.Results, (std::vector{TRowDecodeResult::DataEnded, TRowDecodeResult::DataEnded}));
  EXPECT_EQ(decoded.Rows[0], (std::vector<uint8_t>{'a', 'b', 0xAA, 0xAA}));
}

TEST(TiffPackBits, EncoderRepeatsRunsOfFourOrMoreAndSplitsLongLiterals) {
  // The five 5s become 0xFC (repeat 1 - (-4) = 5 times); the three 3s stay inside the literal
  // packet 0x04, which copies five bytes, because only runs of four or more are repeated.
  std::vector<uint8_t> row = {5, 5, 5, 5, 5, 1, 2, 3, 3, 3};
  EXPECT_EQ(EncodeStrip(Layout(tcPackBits, row.size()), row, row.size()),
            (std::vector<uint8_t>{0xFC, 5, 0x04, 1, 2, 3, 3, 3}));

  // A literal packet holds at most 128 bytes, so 130 distinct bytes need header 127 with 128 bytes
  // and then header 1 with 2 bytes: 132 bytes in all.
  std::vector<uint8_t> literals(130);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> coded = EncodeStrip(Layout(tcPackBits, 130), literals, 130);
  ASSERT_EQ(coded.size(), 1 + 128 + 1 + 2u);
  EXPECT_EQ(coded[0], 127);
  EXPECT_EQ(coded[129], 1);

  // A repeat packet covers at most 128 bytes: 0x81 is 128 twice, then 0xD5 is 1 - (-43) = 44,
  // making 300.
  std::vector<uint8_t> longRun(300, 9);
  EXPECT_EQ(EncodeStrip(Layout(tcPackBits, 300), longRun, 300),
            (std::vector<uint8_t>{0x81, 9, 0x81, 9, 0xD5, 9}));  // 128 + 128 + 44
}

// ---------------------------------------------------------------------------
// Round trips of the byte-oriented coders

TEST(TiffRowCoders, EveryByteCoderRoundTrips) {
  struct TCase {
    uint16_t Compression;
    int ZipLevel;
  };
  // ZipLevel is only given to the Deflate cases; the other coders get 0.
  const TCase cases[] = {{tcNone, 0},
                         {tcPackBits, 0},
                         {tcLzw, 0},
                         {tcAdobeDeflate, kTiffZipFastest},
                         {tcDeflate, kTiffZipDefault},
                         {tcDeflate, kTiffZipBest}};
  for (const TCase& c : cases) {
    for (const size_t rowBytes : {size_t{1}, size_t{3}, size_t{1000}, size_t{5000}}) {
      const int rows = 40;
      // The seed mixes row width and compression, so each combination gets its own picture.
      const std::vector<uint8_t> data = MixedRows(rows, rowBytes, static_cast<unsigned>(rowBytes + c.Compression));
      TTiffRowLayout layout = Layout(c.Compression, rowBytes);
      layout.ZipLevel = c.ZipLevel;
      const std::vector<uint8_t> coded = EncodeStrip(layout, data, rowBytes);
      const TDecoded decoded = DecodeRows(layout, coded, rows, rowBytes);
      for (int r = 0; r < rows; ++r) {
        ASSERT_EQ(decoded.Results[r], TRowDecodeResult::Ok)
            << "compression " << c.Compression << " row bytes " << rowBytes << " row " << r;
        ASSERT_TRUE(std::equal(decoded.Rows[r].begin(), decoded.Rows[r].end(), data.begin() + r * rowBytes))
            << "compression " << c.Compression << " row bytes " << rowBytes << " row " << r;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// LZW

// Packs codes most significant bit first, each at the width the decoder
// expects: TIFF's LZW widens one code early (or, with `lateChange`, at the
// power of two, as the old wrong writers did).
class TCodePacker {
 public:
  // With `lateChange` the packer widens codes only when the next free code reaches the power of
  // two, which a decoder using the early rule reads at the wrong width.
  explicit TCodePacker(bool lateChange = false) : lateChange_(lateChange) {}
  // The clear code is written at the width still in force before the reset to 9 bits, and the code
  // right after it assigns no table entry, which `first_` records.
  void Clear() {
    Put(256);
    nextFree_ = 258;
    width_ = 9;
    first_ = true;
  }
  // A code that adds a table entry (all but the first after a clear).
  void Code(int code) {
    Put(code);
    if (!first_) ++nextFree_;
    first_ = false;
    // Early change: with 9 bits, widening happens once nextFree_ reaches 511. The first code after
    // a clear assigns nothing and 253 more assign 258 to 510, so the 255th code is written with 10
    // bits. Widths stop at 12.
    const int limit = lateChange_ ? (1 << width_) : (1 << width_) - 1;
    if (nextFree_ == limit && width_ < 12) ++width_;
  }
  void End() { Put(257); }
  // Pads the last partial byte with zero bits on the right and leaves the packer's state alone, so
  // it can be called again.
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes = bytes_;
    if (count_ > 0) bytes.push_back(static_cast<uint8_t>(bits_ << (8 - count_)));
    return bytes;
  }

 private:
  // Bits are appended below the pending ones and whole bytes are taken from the top. The mask
  // keeps only the unsent bits, at most 7 plus 12, so the 32-bit accumulator never overflows.
  void Put(int code) {
    bits_ = (bits_ << width_) | static_cast<uint32_t>(code);
    count_ += width_;
    while (count_ >= 8) {
      count_ -= 8;
      bytes_.push_back(static_cast<uint8_t>(bits_ >> count_));
    }
    bits_ &= (1u << count_) - 1;
  }

  bool lateChange_;
  std::vector<uint8_t> bytes_;
  uint32_t bits_ = 0;
  int count_ = 0;
  int width_ = 9;
  int nextFree_ = 258;
  bool first_ = true;
};

// The same 256 literals are packed twice. The early-change stream decodes back to them, while the
// late-change stream writes 'z' with 9 bits where the decoder reads 10, so its row must come out
// different.
TEST(TiffLzw, CodesWidenAfterCode510IsAssignedNotAt511) {
  std::vector<uint8_t> expected;
  const auto stream = [&](bool lateChange) {
    TCodePacker packer(lateChange);
    packer.Clear();
    expected.clear();
    // 254 literals assign codes 258 to 510; the next code is 10 bits wide.
    for (int i = 0; i < 254; ++i) {
      packer.Code(i);
      expected.push_back(static_cast<uint8_t>(i));
    }
    packer.Code('z');
    packer.Code('y');
    expected.push_back('z');
    expected.push_back('y');
    packer.End();
    return packer.Bytes();
  };
  const TDecoded early = DecodeRows(Layout(tcLzw, 256), stream(false), 1, 256);
  EXPECT_EQ(early.Results[0], TRowDecodeResult::Ok);
  EXPECT_EQ(early.Rows[0], expected);
  const TDecoded late = DecodeRows(Layout(tcLzw, 256), stream(true), 1, 256);
  EXPECT_NE(late.Rows[0], expected);
}

// No end code follows "abcdef": rows 0 and 1 decode fully, and the third row finds the data used
// up and reports DataEnded rather than Failed.
TEST(TiffLzw, StripWithoutEndCodeEndsWithItsData) {
  TCodePacker packer;
  packer.Clear();
  for (char c : std::string("abcdef")) packer.Code(c);
  const TDecoded decoded = DecodeRows(Layout(tcLzw, 3), packer.Bytes(), 3, 3);
  EXPECT_EQ(decoded.Results, (std::vector{TRowDecodeResult::Ok, TRowDecodeResult::Ok, TRowDecodeResult::DataEnded}));
  EXPECT_EQ(decoded.Rows[1], Bytes("def"));
}

// After 'a' (no entry), 'b' defines 258 = "ab" and 258 defines 259 = "ba". Code 260 is the next
// free code itself, so it decodes as the previous string plus its own first byte, "aba", and the
// stream spells "abababa".
TEST(TiffLzw, StringsCrossingRowEndsContinueInTheNextRow) {
  TCodePacker packer;
  packer.Clear();
  packer.Code('a');
  packer.Code('b');
  packer.Code(258);  // "ab"
  packer.Code(260);  // "aba", defined by this very code
  packer.End();
  const TDecoded decoded = DecodeRows(Layout(tcLzw, 2), packer.Bytes(), 4, 2);
  EXPECT_EQ(decoded.Rows[0], Bytes("ab"));
  EXPECT_EQ(decoded.Rows[1], Bytes("ab"));
  EXPECT_EQ(decoded.Rows[2], Bytes("ab"));
  EXPECT_EQ(decoded.Results[3], TRowDecodeResult::DataEnded);
  // Seven bytes in rows of two leave one 'a' for row 3, which ends with the data.
  EXPECT_EQ(decoded.Rows[3][0], 'a');
}

// Codes pass through TCodePacker, so every case starts with a clear code and the widths match the
// decoder's early-change rule; no end code is written.
TEST(TiffLzw, InvalidCodeStreams) {
  struct TCase {
    const char* Name;
    std::vector<int> Codes;  // -1 stands for a clear code
    int GoodRows;            // rows of 4 bytes decoded before the outcome
    TRowDecodeResult Outcome;
    const char* Failure;
  };
  // The packer stays at 12 bits once full, so codes written past the table's end still reach the
  // decoder at the width it reads.
  std::vector<int> overflow = {-1};
  // 3838 literals fill the table up to code 4095; one more needs a 4097th entry.
  for (int i = 0; i < 3840; ++i) overflow.push_back(i % 251);
  // Right after a clear only literals are defined, so 300 fails. In the second case the next free
  // code is 262, so 400 only ends the data, with no failure text. In the overflow case 959 full
  // rows of 4 bytes (3836 bytes) decode before the row that fails.
  const std::vector<TCase> cases = {
      {"code undefined after a clear code",
       {-1, 'a', 'b', 'c', 'd', -1, 300},
       1,
       TRowDecodeResult::Failed,
       "LZW code undefined after a clear code"},
      {"code past the next free code", {-1, 'a', 'b', 'c', 'd', 'e', 400}, 1, TRowDecodeResult::DataEnded, ""},
      {"table overflow", overflow, 959, TRowDecodeResult::Failed, "LZW code table overflow"},
  };
  for (const TCase& c : cases) {
    TCodePacker packer;
    for (int code : c.Codes) {
      if (code < 0)
        packer.Clear();
      else
        packer.Code(code);
    }
    // Two rows past the good ones are decoded: the first gives the outcome and the second checks
    // that it repeats.
    const TDecoded decoded = DecodeRows(Layout(tcLzw, 4), packer.Bytes(), c.GoodRows + 2, 4);
    for (int r = 0; r < c.GoodRows; ++r) ASSERT_EQ(decoded.Results[r], TRowDecodeResult::Ok) << c.Name << " " << r;
    EXPECT_EQ(decoded.Results[c.GoodRows], c.Outcome) << c.Name;
    EXPECT_EQ(decoded.Results[c.GoodRows + 1], c.Outcome) << c.Name << ": the strip stays ended";
    EXPECT_EQ(decoded.Failure, c.Failure) << c.Name;
  }
}

// The noise exercises the table reset and every width change. The mixed rows check that long
// phrases and runs also survive a round trip.
TEST(TiffLzw, EncoderResetsItsTableAndFollowsTheDecoderWidths) {
  // Noise assigns a code to almost every byte: 20000 bytes pass the 4094
  // codes several times, with every width change on the way.
  const std::vector<uint8_t> mixed = MixedRows(1, 20000, 7);
  std::vector<uint8_t> random(20000);
  std::mt19937 generator(3);
  for (uint8_t& b : random) b = static_cast<uint8_t>(generator());
  const std::vector<uint8_t> coded = EncodeStrip(Layout(tcLzw, 20000), random, 20000);
  // Clear codes: 9 bits of 256 at the start of the stream, 12 bits later.
  EXPECT_EQ(coded[0], 0x80);
  EXPECT_EQ(coded[1] & 0x80, 0);
  // A single row of 20000 bytes is decoded, so the code stream resets its table inside one row.
  const TDecoded decoded = DecodeRows(Layout(tcLzw, 20000), coded, 1, 20000);
  EXPECT_EQ(decoded.Rows[0], random);
  const std::vector<uint8_t> coded2 = EncodeStrip(Layout(tcLzw, 20000), mixed, 20000);
  EXPECT_EQ(DecodeRows(Layout(tcLzw, 20000), coded2, 1, 20000).Rows[0], mixed);
}

// Replacement routines are used when the layout names them.
int gRoutineDecodes = 0;
// Global counters, zeroed at the start of the test that uses them, record how often the
// replacement routines are called.
int gRoutineEncodes = 0;
// Calls with empty data are not counted: as the built-in-routine test shows, such a call returns
// null and sets the state back to null instead of decoding a row.
const uint8_t* CountingDecoder(std::span<const uint8_t> data, size_t rowLength, TTiffLzwDecoderState*& state,
                               int fillOrder) {
  if (!data.empty()) ++gRoutineDecodes;
  return BuiltInTiffLzwDecode(data, rowLength, state, fillOrder);
}
// Counts every call, including the one that ends the strip, then hands over to the built-in
// encoder.
bool CountingEncoder(std::span<const uint8_t> row, TLmStream& out, TTiffLzwEncoderState*& state) {
  ++gRoutineEncodes;
  return BuiltInTiffLzwEncode(row, out, state);
}

// Five rows give six encoder calls, the last one ending the strip. The coded bytes match a layout
// without replacements, and the five decoded rows match the input.
TEST(TiffLzw, ReplacementRoutinesCodeTheRows) {
  gRoutineDecodes = gRoutineEncodes = 0;
  TTiffRowLayout layout = Layout(tcLzw, 100);
  layout.LzwDecoder = CountingDecoder;
  layout.LzwEncoder = CountingEncoder;
  const std::vector<uint8_t> data = MixedRows(5, 100, 11);
  const std::vector<uint8_t> coded = EncodeStrip(layout, data, 100);
  EXPECT_EQ(gRoutineEncodes, 6);  // five rows and the end of the strip
  EXPECT_EQ(coded, EncodeStrip(Layout(tcLzw, 100), data, 100));
  const TDecoded decoded = DecodeRows(layout, coded, 5, 100);
  EXPECT_EQ(gRoutineDecodes, 5);
  for (int r = 0; r < 5; ++r)
    EXPECT_TRUE(std::equal(decoded.Rows[r].begin(), decoded.Rows[r].end(), data.begin() + r * 100));
}

TEST(TiffLzw, BuiltInDecoderRoutineCompletesShortRowsWithZerosAndFailsWithNull) {
  TCodePacker packer;
  packer.Clear();
  packer.Code('a');
  packer.End();
  const std::vector<uint8_t> coded = packer.Bytes();
  TTiffLzwDecoderState* state = nullptr;
  // The stream holds only 'a', so the other two bytes of the row are filled with zeros.
  const uint8_t* row = BuiltInTiffLzwDecode(coded, 3, state, 1);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(row, row + 3), (std::vector<uint8_t>{'a', 0, 0}));
  // Empty data with length 0 returns null and resets the state pointer to null.
  EXPECT_EQ(BuiltInTiffLzwDecode({}, 0, state, 1), nullptr);
  EXPECT_EQ(state, nullptr);

  // Right after a clear, code 300 is undefined, so decoding returns null; an empty call afterwards
  // still resets the state.
  TCodePacker bad;
  bad.Clear();
  bad.Code(300);
  const std::vector<uint8_t> badCoded = bad.Bytes();
  EXPECT_EQ(BuiltInTiffLzwDecode(badCoded, 3, state, 1), nullptr);
  BuiltInTiffLzwDecode({}, 0, state, 1);
  EXPECT_EQ(state, nullptr);
}

// ---------------------------------------------------------------------------
// Deflate

TEST(TiffDeflate, TruncatedStripKeepsItsRowsAndCorruptDataFails) {
  const std::vector<uint8_t> data = MixedRows(20, 500, 5);
  std::vector<uint8_t> coded = EncodeStrip(Layout(tcDeflate, 500), data, 500);
  // Halving the coded strip cuts the Deflate stream mid-way: the first row must still decode and
  // some later row must end, with every row after it ended too.
  coded.resize(coded.size() / 2);
  const TDecoded truncated = DecodeRows(Layout(tcDeflate, 500), coded, 20, 500);
  const auto firstEnded = std::find(truncated.Results.begin(), truncated.Results.end(), TRowDecodeResult::DataEnded);
  ASSERT_NE(firstEnded, truncated.Results.begin());
  ASSERT_NE(firstEnded, truncated.Results.end());
  EXPECT_TRUE(
      std::all_of(firstEnded, truncated.Results.end(), [](auto r) { return r == TRowDecodeResult::DataEnded; }));
  EXPECT_TRUE(std::equal(truncated.Rows[0].begin(), truncated.Rows[0].end(), data.begin()));

  // A zlib header, then a block of the reserved type 3.
  const TDecoded corrupt = DecodeRows(Layout(tcDeflate, 10), {0x78, 0x9C, 0x07, 0x00}, 1, 10);
  EXPECT_EQ(corrupt.Results[0], TRowDecodeResult::Failed);
  EXPECT_EQ(corrupt.Failure, "Deflate data corrupt");
}

// ---------------------------------------------------------------------------
// CCITT

// Writes T.4 code words for hand-made fax streams.
class TFaxBits {
 public:
  // Bits go out most significant first, starting a fresh zero byte at each byte boundary.
  TFaxBits& Put(ccitt::TCode code) { return Put(code.Bits, code.Length); }
  TFaxBits& Put(uint32_t bits, int length) {
    for (int i = length - 1; i >= 0; --i) {
      // A new byte is pushed as soon as a code word reaches a byte boundary, so the byte being
      // filled is always bytes_.back().
      if (count_ % 8 == 0) bytes_.push_back(0);
      if ((bits >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
      ++count_;
    }
    return *this;
  }
  // Only terminating codes are written, so a run must be a valid index into those tables.
  TFaxBits& White(int run) { return Put(ccitt::kWhiteTerminating[run]); }
  TFaxBits& Black(int run) { return Put(ccitt::kBlackTerminating[run]); }
  // Rounds the bit count up to a byte boundary, so the padding bits stay 0 in the byte already
  // pushed; an aligned count is left as it is.
  TFaxBits& Align() {
    count_ = (count_ + 7) / 8 * 8;
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int count_ = 0;
};

// RowBytes rounds the width up to whole bytes: a width of 9 gives 2.
TTiffRowLayout FaxLayout(uint16_t compression, uint32_t width, uint32_t t4Options = 0, uint16_t fillOrder = 1) {
  TTiffRowLayout layout;
  layout.Compression = compression;
  layout.Width = width;
  layout.RowBytes = (width + 7) / 8;
  layout.T4Options = t4Options;
  layout.FillOrder = fillOrder;
  return layout;
}

// Row 0's 24 coded pixels fill a 16-pixel row as 4 white and 12 black (0xF0 0x00). The 8 surplus
// pixels are dropped, and the byte-aligned row 1 still decodes as 2 white and 14 black (0xC0
// 0x00).
TEST(TiffCcitt, RunsPastTheWidthAreClippedAndTheNextRowStillDecodes) {
  TFaxBits bits;
  bits.White(4).Black(20).Align();  // 24 pixels in a row of 16
  bits.White(2).Black(14).Align();
  const TDecoded decoded = DecodeRows(FaxLayout(tcCcittRle, 16), bits.Bytes(), 2, 2);
  EXPECT_EQ(decoded.Results, (std::vector{TRowDecodeResult::Ok, TRowDecodeResult::Ok}));
  EXPECT_EQ(decoded.Rows[0], (std::vector<uint8_t>{0xF0, 0x00}));
  EXPECT_EQ(decoded.Rows[1], (std::vector<uint8_t>{0xC0, 0x00}));
}

TEST(TiffCcitt, EndOfLineInsideARowEndsItInTheCurrentColour) {
  TFaxBits bits;
  bits.Put(ccitt::kEol).White(4).Black(2).Put(ccitt::kEol);  // ends while white
  bits.White(4).Put(ccitt::kEol);                            // ends while black
  bits.White(16);
  const TDecoded decoded = DecodeRows(FaxLayout(tcCcittFax3, 16), bits.Bytes(), 3, 2);
  // Row 0 has 4 white, 2 black, then white to the end: 11110011 11111111. Row 1's end of line
  // comes after a white run while black is next, so the rest is black. Row 2 is a plain 16-pixel
  // white run with no end of line.
  EXPECT_EQ(decoded.Rows[0], (std::vector<uint8_t>{0xF3, 0xFF}));
  EXPECT_EQ(decoded.Rows[1], (std::vector<uint8_t>{0xF0, 0x00}));
  EXPECT_EQ(decoded.Rows[2], (std::vector<uint8_t>{0xFF, 0xFF}));
}

// Pixels decoded in uncompressed mode are black, white-black, five white, and one white before the
// exit: 9 pixels, 01011111 then white, which is 0x5F 0xFF.
TEST(TiffCcitt, UncompressedModeIsReadForItsPixels) {
  TFaxBits bits;
  // Group 4: the extension into uncompressed mode, then black; white,
  // black; five white; the exit after one white pixel with the next run
  // white; then V0 against the white row above ends the row.
  bits.Put(ccitt::kExtension2D).Put(ccitt::kUncompressedExtension, 3);
  bits.Put(0b1, 1).Put(0b01, 2).Put(0b000001, 6).Put(0b00000001, 8).Put(0, 1);
  bits.Put(ccitt::kVertical[3]);
  // The second row is all white: it passes both black pixels above it.
  bits.Put(ccitt::kPass).Put(ccitt::kPass).Put(ccitt::kVertical[3]);
  const TDecoded decoded = DecodeRows(FaxLayout(tcCcittFax4, 16), bits.Bytes(), 2, 2);
  EXPECT_EQ(decoded.Results, (std::vector{TRowDecodeResult::Ok, TRowDecodeResult::Ok}));
  EXPECT_EQ(decoded.Rows[0], (std::vector<uint8_t>{0x5F, 0xFF}));
  EXPECT_EQ(decoded.Rows[1], (std::vector<uint8_t>{0xFF, 0xFF}));
}

// Each row's end of line is followed by one tag bit: 1 for a 1D row, 0 for a 2D row coded against
// the row above.
TEST(TiffCcitt, TwoDimensionalGroup3HonoursEachRowsTagBit) {
  // Row 1 coded 1D, row 2 2D against it, row 3 1D again (K = 2).
  TFaxBits bits;
  // Row 1 is 3 white, 5 black, 8 white: 11100000 11111111.
  bits.Put(ccitt::kEol).Put(1, 1).White(3).Black(5).White(8);
  // kVertical[3] is V0, as in the uncompressed-mode test, so kVertical[4] moves the first change
  // one pixel right of row 1's change at 3; the two V0 codes then follow the change at 8 and the
  // row end.
  bits.Put(ccitt::kEol).Put(0, 1).Put(ccitt::kVertical[4]).Put(ccitt::kVertical[3]).Put(ccitt::kVertical[3]);
  bits.Put(ccitt::kEol).Put(1, 1).White(0).Black(16);
  const TDecoded decoded = DecodeRows(FaxLayout(tcCcittFax3, 16, kT4TwoDimensional), bits.Bytes(), 3, 2);
  EXPECT_EQ(decoded.Rows[0], (std::vector<uint8_t>{0xE0, 0xFF}));
  EXPECT_EQ(decoded.Rows[1], (std::vector<uint8_t>{0xF0, 0xFF}));  // black from 4 to 8
  EXPECT_EQ(decoded.Rows[2], (std::vector<uint8_t>{0x00, 0x00}));
}

// Bilevel test pictures, 1 = white, padding bits white.
std::vector<uint8_t> FaxPicture(int width, int rows, int pattern) {
  const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
  std::vector<uint8_t> data(rowBytes * rows, 0xFF);
  std::mt19937 random(static_cast<unsigned>(pattern * 1000 + width));
  const auto paint = [&](int r, int x) { data[r * rowBytes + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); };
  for (int r = 0; r < rows; ++r) {
    switch (pattern) {
      case 0:  // all white
        break;
      case 1:  // all black
        for (int x = 0; x < width; ++x) paint(r, x);
        break;
      case 2:  // single pixels alternating, shifted every row
        for (int x = r % 2; x < width; x += 2) paint(r, x);
        break;
      case 3: {  // runs of every length, up to beyond the largest make-up code
        int x = 0;
        bool black = random() % 2;
        while (x < width) {
          // Runs can be 0, which switches colour without moving. One run in five is drawn below
          // 3000, past the largest make-up code.
          const int run = static_cast<int>(random() % 5 == 0 ? random() % 3000 : random() % 70);
          if (black)
            for (int k = x; k < std::min(width, x + run); ++k) paint(r, k);
          x += run;
          black = !black;
        }
        break;
      }
      default: {  // edges drifting by up to four pixels from row to row: every vertical mode and the pass mode
        const int shift = static_cast<int>(random() % 9) - 4;
        // The +64 keeps the numerator non-negative for up to 16 rows (r * shift is at least -64),
        // so the division and modulo never meet negative values. Stripes are 5 pixels wide with a
        // period of 15.
        for (int x = 0; x < width; ++x)
          if (((x + r * shift + 64) / 5) % 3 == 0) paint(r, x);
        break;
      }
    }
  }
  return data;
}

// Pairs a compression with its T4 options and a name used in failure messages.
struct TFaxScheme {
  uint16_t Compression;
  uint32_t T4Options;
  const char* Name;
};
const TFaxScheme kFaxSchemes[] = {{tcCcittRle, 0, "Modified Huffman"},
                                  {tcCcittFax3, 0, "Group 3 1D"},
                                  {tcCcittFax3, kT4TwoDimensional, "Group 3 2D"},
                                  {tcCcittFax4, 0, "Group 4"}};

// Whole bytes are compared, so padding bits must come back white. Widths 1, 7 and 9 leave partial
// bytes, and the widths above 2560 need make-up codes chained together.
TEST(TiffCcitt, EveryEncoderRoundTripsThroughItsDecoder) {
  for (const TFaxScheme& scheme : kFaxSchemes) {
    for (const uint16_t fillOrder : {1, 2}) {
      for (const int width : {1, 7, 9, 1728, 2600, 5003}) {
        for (int pattern = 0; pattern < 5; ++pattern) {
          const int rows = 12;
          const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
          const std::vector<uint8_t> picture = FaxPicture(width, rows, pattern);
          const TTiffRowLayout layout = FaxLayout(scheme.Compression, width, scheme.T4Options, fillOrder);
          // Each encoder's output goes straight into the matching decoder with the same layout,
          // fill order included.
          const std::vector<uint8_t> coded = EncodeStrip(layout, picture, rowBytes);
          const TDecoded decoded = DecodeRows(layout, coded, rows, rowBytes);
          for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(decoded.Results[r], TRowDecodeResult::Ok)
                << scheme.Name << " fill order " << fillOrder << " width " << width << " pattern " << pattern;
            ASSERT_TRUE(std::equal(decoded.Rows[r].begin(), decoded.Rows[r].end(), picture.begin() + r * rowBytes))
                << scheme.Name << " fill order " << fillOrder << " width " << width << " pattern " << pattern << " row "
                << r;
          }
        }
      }
    }
  }
}

TEST(TiffCcitt, DataEndingMidRowLeaveTheRestOfTheRowWhite) {
  const int width = 300, rows = 6;
  const size_t rowBytes = (width + 7) / 8;
  const std::vector<uint8_t> picture = FaxPicture(width, rows, 3);
  // Reads pixel x most significant bit first: 1 is white.
  const auto pixel = [&](const std::vector<uint8_t>& row, int x) { return (row[x / 8] >> (7 - x % 8)) & 1; };
  for (const TFaxScheme& scheme : kFaxSchemes) {
    const TTiffRowLayout layout = FaxLayout(scheme.Compression, width, scheme.T4Options);
    const std::vector<uint8_t> coded = EncodeStrip(layout, picture, rowBytes);
    int endedMidRow = 0;
    // Every third cut length is tried, from 1 byte up to one byte short of the whole strip.
    for (size_t cut = 1; cut < coded.size(); cut += 3) {
      const TDecoded decoded =
          DecodeRows(layout, std::vector<uint8_t>(coded.begin(), coded.begin() + cut), rows, rowBytes);
      bool ended = false;
      for (int r = 0; r < rows; ++r) {
        const std::vector<uint8_t> original(picture.begin() + r * rowBytes, picture.begin() + (r + 1) * rowBytes);
        // Rows before the cut must decode Ok and match; from the first row that doesn't, every
        // later row must report DataEnded.
        if (!ended && decoded.Results[r] == TRowDecodeResult::Ok) {
          ASSERT_EQ(decoded.Rows[r], original) << scheme.Name << " cut " << cut << " row " << r;
          continue;
        }
        // Rows after the first ended one are checked the same way, so they too must come back
        // white past any matching start.
        ASSERT_EQ(decoded.Results[r], TRowDecodeResult::DataEnded) << scheme.Name << " cut " << cut << " row " << r;
        // What was decoded is the start of the row; the rest is white.
        int x = 0;
        while (x < width && pixel(decoded.Rows[r], x) == pixel(original, x)) ++x;
        // Counts cuts where the first ended row kept at least one matching pixel.
        endedMidRow += !ended && x > 0;
        for (; x < width; ++x) ASSERT_EQ(pixel(decoded.Rows[r], x), 1) << scheme.Name << " cut " << cut << " row " << r;
        ended = true;
      }
    }
    // At least one cut per scheme must land inside a row, so the mid-row path is really exercised.
    EXPECT_GT(endedMidRow, 0) << scheme.Name;
  }
}

}  // namespace
}  // namespace lumora
