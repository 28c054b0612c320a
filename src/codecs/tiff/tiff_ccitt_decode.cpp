// CCITT decoding: Modified Huffman (compression 2), Group 3 one- and
// two-dimensional (3) and Group 4 (4).
//
// A row is decoded into its changing elements (the positions where the
// colour changes, the first one to black) and then painted with byte fills;
// the same list is the reference of the next two-dimensional row. Codes are
// looked up in tables indexed by the next 13 bits of a 64-bit bit buffer.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_ccitt_codes.h"

namespace lumora {

namespace {

using namespace ccitt;

// Reads most significant bit first. Past the end of the data it delivers
// zero bits and says so through PastEnd(), so decoding loops need no bounds
// checks of their own in the middle of a code.
class TBitReader {
 public:
  explicit TBitReader(std::span<const uint8_t> data) : data_(data), totalBits_(uint64_t{data.size()} * 8) {}

  // The next `n` (1 to 32) bits, not consumed.
  uint32_t Peek(int n) {
    if (count_ < n) Refill();
    return static_cast<uint32_t>(bits_ >> (64 - n));
  }
  // Consumes `n` bits of those the last Peek made available.
  void Skip(int n) {
    bits_ <<= n;
    count_ -= n;
  }
  uint64_t Position() const { return uint64_t{bytePos_} * 8 - static_cast<uint64_t>(count_); }
  bool AtEnd() const { return Position() >= totalBits_; }
  bool PastEnd() const { return Position() > totalBits_; }
  void AlignToByte() {
    Peek(8);
    Skip(count_ % 8);
  }

 private:
  void Refill() {
    if (bytePos_ + 8 <= data_.size() && count_ <= 56) {
      // Whole bytes at once in the middle of the data.
      const int take = (63 - count_) / 8;
      for (int i = 0; i < take; ++i) bits_ |= uint64_t{data_[bytePos_ + i]} << (56 - count_ - 8 * i);
      bytePos_ += static_cast<size_t>(take);
      count_ += 8 * take;
      return;
    }
    while (count_ <= 56) {
      const uint64_t byte = bytePos_ < data_.size() ? data_[bytePos_] : 0;
      bits_ |= byte << (56 - count_);
      ++bytePos_;
      count_ += 8;
    }
  }

  std::span<const uint8_t> data_;  // not owned
  uint64_t totalBits_;
  size_t bytePos_ = 0;  // runs past the data by the zero bytes delivered there
  uint64_t bits_ = 0;   // next bits, left-aligned
  int count_ = 0;
};

// At eleven or more zero bits (an end-of-line code, with fill bits before
// it): consumes the zeros and the 1 that ends them. False when the data end
// first.
bool SkipZerosAndTheOne(TBitReader& reader) {
  for (;;) {
    if (reader.AtEnd()) return false;
    const uint32_t bits = reader.Peek(32);
    if (bits == 0) {
      reader.Skip(32);
      continue;
    }
    reader.Skip(std::countl_zero(bits) + 1);
    return !reader.PastEnd();
  }
}

enum class TRowEnd : uint8_t {
  Complete,  // the width was reached, or an end-of-line code ended the row
  DataEnded,
  Corrupt,  // a code that cannot be: the position can no longer be trusted
};

enum class TRunEnd : uint8_t { Terminated, EndOfLine, Uncompressed, DataEnded };

// Clears pixels [from, to) of a 1 = white row to black.
void PaintBlack(uint8_t* row, int from, int to) {
  if (from >= to) return;
  const size_t first = static_cast<size_t>(from) >> 3;
  const size_t last = static_cast<size_t>(to - 1) >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFF >> (from & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFF << (7 - ((to - 1) & 7)));
  if (first == last) {
    row[first] &= static_cast<uint8_t>(~(head & tail));
    return;
  }
  row[first] &= static_cast<uint8_t>(~head);
  std::memset(row + first + 1, 0, last - first - 1);
  row[last] &= static_cast<uint8_t>(~tail);
}

class TCcittRowDecoder final : public TTiffRowDecoder {
 public:
  TCcittRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data)
      : reader_(MsbFirstData(data, layout.FillOrder, reversed_)),
        compression_(layout.Compression),
        twoDimensionalG3_(layout.Compression == tcCcittFax3 && (layout.T4Options & kT4TwoDimensional) != 0),
        width_(static_cast<int>(std::min<uint64_t>(layout.Width, kMaxWidth))) {
    current_.reserve(static_cast<size_t>(width_) + kSentinels + 1);
    reference_.reserve(static_cast<size_t>(width_) + kSentinels + 1);
    reference_.assign(kSentinels, width_);  // the row above the first is white
  }

  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    std::memset(row.data(), 0xFF, row.size());
    if (ended_) return TRowDecodeResult::DataEnded;
    TRowEnd end = DecodeChanges();
    if (end == TRowEnd::Corrupt) {
      // Group 3 rows start with end-of-line codes, so the next row can be
      // found again; Group 4 has nothing to resynchronise on.
      if (compression_ == tcCcittFax4)
        end = TRowEnd::DataEnded;
      else
        resync_ = true;
    }
    if (end != TRowEnd::Complete && current_.size() % 2 != 0) {
      // The black run in progress has no known end: the rest stays white.
      current_.pop_back();
    }
    const int paintable = std::min<int>(width_, static_cast<int>(std::min<size_t>(row.size(), INT32_MAX / 8) * 8));
    for (size_t i = 0; i < current_.size(); i += 2) {
      const int to = i + 1 < current_.size() ? current_[i + 1] : width_;
      PaintBlack(row.data(), std::min(current_[i], paintable), std::min(to, paintable));
    }
    current_.insert(current_.end(), kSentinels, width_);
    std::swap(current_, reference_);
    if (end == TRowEnd::DataEnded) {
      ended_ = true;
      return TRowDecodeResult::DataEnded;
    }
    return TRowDecodeResult::Ok;
  }

 private:
  // The decoder never looks further than this, whatever the layout says;
  // the reader checked the real width against its limits long before.
  static constexpr uint64_t kMaxWidth = 1 << 24;
  // Copies of the width after a reference row's changes, so that b1 and b2
  // always exist.
  static constexpr size_t kSentinels = 3;
  // Runs beyond this only pile up make-up codes: the row ends at the width.
  static constexpr int kRunCap = 1 << 26;

  TRowEnd DecodeChanges() {
    current_.clear();
    if (resync_ && !FindEndOfLine()) return TRowEnd::DataEnded;
    resync_ = false;
    switch (compression_) {
      case tcCcittRle: {
        if (!SkipEndOfLines(false)) return TRowEnd::DataEnded;
        const TRowEnd end = DecodeOneDimensional();
        reader_.AlignToByte();
        return end;
      }
      case tcCcittFax3: {
        bool oneDimensional = true;
        if (!SkipEndOfLines(twoDimensionalG3_, &oneDimensional)) return TRowEnd::DataEnded;
        return twoDimensionalG3_ && !oneDimensional ? DecodeTwoDimensional() : DecodeOneDimensional();
      }
      default:
        if (reader_.AtEnd() || reader_.Peek(11) == 0) return TRowEnd::DataEnded;  // end of facsimile block
        return DecodeTwoDimensional();
    }
  }

  // Consumes the end-of-line codes (and fill bits) before a row, each with
  // its tag bit when `tagged`; the last tag says how the row is coded.
  // False when the data end there.
  bool SkipEndOfLines(bool tagged, bool* oneDimensional = nullptr) {
    bool sawTag = false;
    while (!reader_.AtEnd() && reader_.Peek(11) == 0) {
      if (!ConsumeEndOfLine()) return false;
      if (tagged) {
        const bool tag = reader_.Peek(1) != 0;
        reader_.Skip(1);
        if (oneDimensional) *oneDimensional = tag;
        sawTag = true;
      }
    }
    // A two-dimensional Group 3 row without its end-of-line code is taken as
    // two-dimensional, as the code that follows must be.
    if (tagged && !sawTag && oneDimensional) *oneDimensional = false;
    return !reader_.AtEnd();
  }

  bool ConsumeEndOfLine() { return SkipZerosAndTheOne(reader_); }

  // Whether the zero bits ahead end in a 1 within the data (an end-of-line
  // code rather than the padding after the last row). Consumes nothing.
  bool EndOfLineAhead() const {
    TBitReader probe = reader_;
    return SkipZerosAndTheOne(probe);
  }

  // Moves to just after the next end-of-line code (resynchronising after a
  // corrupt row). False when there is none.
  bool FindEndOfLine() {
    while (!reader_.AtEnd()) {
      if (reader_.Peek(11) == 0) return ConsumeEndOfLine();
      reader_.Skip(1);
    }
    return false;
  }

  void Record(int position) {
    // A change at the same place as the last one undoes it (a run of zero
    // length): the list stays strictly increasing, its parity the colour.
    if (!current_.empty() && current_.back() == position)
      current_.pop_back();
    else
      current_.push_back(position);
  }

  // One run of `colour` (0 white, 1 black): make-up codes and a terminating
  // code. Patterns that are no code are skipped a bit at a time.
  TRunEnd ReadRun(int colour, int& run) {
    const TRunTable& table = colour ? kBlackRuns : kWhiteRuns;
    run = 0;
    for (;;) {
      if (reader_.PastEnd()) return TRunEnd::DataEnded;
      const TRunEntry entry = table[reader_.Peek(kRunLookupBits)];
      switch (entry.Kind) {
        case rkTerminating:
          reader_.Skip(entry.Length);
          run += entry.Run;
          return reader_.PastEnd() ? TRunEnd::DataEnded : TRunEnd::Terminated;
        case rkMakeup:
          reader_.Skip(entry.Length);
          run = std::min(run + entry.Run, kRunCap);
          break;
        case rkZeros:
          return EndOfLineAhead() ? TRunEnd::EndOfLine : TRunEnd::DataEnded;
        case rkUncompressed:
          reader_.Skip(entry.Length);
          return TRunEnd::Uncompressed;
        default:
          reader_.Skip(1);
          break;
      }
    }
  }

  TRowEnd DecodeOneDimensional() {
    int a0 = 0;
    int colour = 0;
    while (a0 < width_) {
      int run = 0;
      switch (ReadRun(colour, run)) {
        case TRunEnd::Terminated:
          a0 = std::min(a0 + run, width_);
          if (a0 < width_) Record(a0);
          colour ^= 1;
          break;
        case TRunEnd::EndOfLine:
          // Left for the next row; the row ends in the colour it had.
          return TRowEnd::Complete;
        case TRunEnd::Uncompressed:
          if (!DecodeUncompressed(a0, colour)) return reader_.PastEnd() ? TRowEnd::DataEnded : TRowEnd::Corrupt;
          break;
        case TRunEnd::DataEnded:
          return TRowEnd::DataEnded;
      }
    }
    return TRowEnd::Complete;
  }

  TRowEnd DecodeTwoDimensional() {
    int a0 = -1;  // the imaginary white pixel before the row
    int colour = 0;
    size_t b = 0;  // index of b1 in the reference changes
    while (a0 < width_) {
      if (reader_.PastEnd()) return TRowEnd::DataEnded;
      // b1: the first change of the reference row after a0 to the colour
      // opposite a0's; a vertical mode to the left can move a0 back past
      // the b1 of the step before.
      while (b > 0 && reference_[b - 1] > a0) --b;
      while (reference_[b] <= a0) ++b;
      if ((b & 1) != static_cast<size_t>(colour)) ++b;
      const int b1 = reference_[b];
      const int b2 = reference_[b + 1];
      const TModeEntry mode = kModes[reader_.Peek(kModeLookupBits)];
      switch (mode.Kind) {
        case mkPass:
          reader_.Skip(mode.Length);
          if (reader_.PastEnd()) return TRowEnd::DataEnded;
          a0 = b2;
          break;
        case mkHorizontal: {
          reader_.Skip(mode.Length);
          int first = 0, second = 0;
          const TRunEnd end1 = ReadRun(colour, first);
          const TRunEnd end2 = end1 == TRunEnd::Terminated ? ReadRun(colour ^ 1, second) : end1;
          if (end2 == TRunEnd::DataEnded) return TRowEnd::DataEnded;
          if (end2 == TRunEnd::EndOfLine) return TRowEnd::Complete;
          if (end2 == TRunEnd::Uncompressed) return TRowEnd::Corrupt;
          const int a1 = std::min(std::max(a0, 0) + first, width_);
          const int a2 = std::min(a1 + second, width_);
          if (a1 < width_) Record(a1);
          if (a2 < width_) Record(a2);
          a0 = a2;
          break;
        }
        case mkVertical: {
          reader_.Skip(mode.Length);
          if (reader_.PastEnd()) return TRowEnd::DataEnded;
          const int a1 = std::clamp(b1 + mode.Offset, std::max(a0, 0), width_);
          if (a1 < width_) Record(a1);
          a0 = a1;
          colour ^= 1;
          break;
        }
        case mkExtension: {
          reader_.Skip(mode.Length);
          const uint32_t kind = reader_.Peek(3);
          reader_.Skip(3);
          if (reader_.PastEnd()) return TRowEnd::DataEnded;
          if (kind != kUncompressedExtension) return TRowEnd::Corrupt;
          if (!DecodeUncompressed(a0, colour)) return reader_.PastEnd() ? TRowEnd::DataEnded : TRowEnd::Corrupt;
          break;
        }
        default:  // eleven zeros or more
          return EndOfLineAhead() ? TRowEnd::Complete : TRowEnd::DataEnded;
      }
    }
    return TRowEnd::Complete;
  }

  // Uncompressed mode: code words of literal pixels up to an exit code,
  // whose tag bit gives the colour of the run that follows. The pixels are
  // painted like coded ones.
  bool DecodeUncompressed(int& a0, int& colour) {
    int a = std::max(a0, 0);
    int pixelColour = colour;
    const auto emit = [&](int count, int c) {
      if (count <= 0) return;
      if (c != pixelColour) {
        if (a < width_) Record(a);
        pixelColour = c;
      }
      a = std::min(a + count, width_);
    };
    for (;;) {
      if (reader_.PastEnd()) return false;
      const int zeros = std::countl_zero(static_cast<uint16_t>(reader_.Peek(12) << 4));
      if (zeros <= 4) {  // 1, 01, 001, 0001, 00001: white pixels and a black one
        reader_.Skip(zeros + 1);
        emit(zeros, 0);
        emit(1, 1);
      } else if (zeros == 5) {  // 000001: five white pixels
        reader_.Skip(6);
        emit(5, 0);
      } else if (zeros <= 10) {  // 0000001T ... 00000000001T: exit after 0 to 4 white pixels
        reader_.Skip(zeros + 1);
        emit(zeros - 6, 0);
        const int tag = static_cast<int>(reader_.Peek(1));
        reader_.Skip(1);
        if (reader_.PastEnd()) return false;
        if (tag != pixelColour && a < width_) Record(a);
        a0 = a;
        colour = tag;
        return true;
      } else {
        return false;
      }
    }
  }

  std::vector<uint8_t> reversed_;
  TBitReader reader_;
  uint16_t compression_;
  bool twoDimensionalG3_;
  int width_;
  std::vector<int> current_;    // changes of the row being decoded
  std::vector<int> reference_;  // changes of the row above, then kSentinels widths
  bool ended_ = false;
  bool resync_ = false;
};

}  // namespace

std::unique_ptr<TTiffRowDecoder> CreateCcittRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data) {
  return std::make_unique<TCcittRowDecoder>(layout, data);
}

}  // namespace lumora
