// CCITT encoding: Modified Huffman (compression 2), Group 3 one- and
// two-dimensional (3) and Group 4 (4), from rows of 1 = white bits.
//
// Each row is first reduced to its changing elements (the positions where
// the colour changes, the first one to black); the codes are written from
// those lists.
#include <algorithm>
#include <bit>
#include <vector>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_ccitt_codes.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

using namespace ccitt;

// Appends the changing elements of a 1 = white row of `width` pixels.
void FindChanges(std::span<const uint8_t> row, int width, std::vector<int>& changes) {
  changes.clear();
  const int bits = std::min<int>(width, static_cast<int>(std::min<size_t>(row.size(), INT32_MAX / 8) * 8));
  uint8_t expect = 0xFF;  // bits of the colour in progress: white
  int position = 0;
  while (position < bits) {
    size_t byte = static_cast<size_t>(position) >> 3;
    uint8_t differ = static_cast<uint8_t>((row[byte] ^ expect) & (0xFF >> (position & 7)));
    while (differ == 0) {
      if ((++byte << 3) >= static_cast<size_t>(bits)) return;
      differ = static_cast<uint8_t>(row[byte] ^ expect);
    }
    position = static_cast<int>(byte << 3) + std::countl_zero(differ);
    if (position >= bits) return;
    changes.push_back(position);
    expect = static_cast<uint8_t>(~expect);
  }
}

// Collects codes most significant bit first and hands whole bytes to the
// stream in large pieces.
class TBitWriter {
 public:
  TBitWriter(TLmStream& out, bool lsbFirst) : out_(out), lsbFirst_(lsbFirst) {}

  void Put(TCode code) { Put(code.Bits, code.Length); }
  void Put(uint32_t bits, int length) {
    accumulator_ = (accumulator_ << length) | bits;
    count_ += length;
    while (count_ >= 8) {
      count_ -= 8;
      buffer_.push_back(static_cast<uint8_t>(accumulator_ >> count_));
    }
    accumulator_ &= (uint64_t{1} << count_) - 1;
    if (buffer_.size() >= kFlushSize) Flush();
  }
  // Zero bits up to the next byte boundary.
  void PadToByte() {
    if (count_ > 0) Put(0, 8 - count_);
  }
  void Flush() {
    if (buffer_.empty()) return;
    if (lsbFirst_) ReverseBitsInPlace(buffer_);
    if (ok_) ok_ = out_.WriteExact(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  bool Ok() const { return ok_; }

 private:
  static constexpr size_t kFlushSize = 1 << 16;

  TLmStream& out_;  // not owned
  bool lsbFirst_;
  uint64_t accumulator_ = 0;
  int count_ = 0;
  std::vector<uint8_t> buffer_;
  bool ok_ = true;
};

class TCcittRowEncoder final : public TTiffRowEncoder {
 public:
  TCcittRowEncoder(const TTiffRowLayout& layout, TLmStream& out)
      : writer_(out, layout.FillOrder == 2),
        compression_(layout.Compression),
        twoDimensionalG3_(layout.Compression == tcCcittFax3 && (layout.T4Options & kT4TwoDimensional) != 0),
        width_(static_cast<int>(std::min<uint32_t>(layout.Width, INT32_MAX))) {}

  void EncodeRow(std::span<const uint8_t> row) override {
    FindChanges(row, width_, current_);
    switch (compression_) {
      case tcCcittRle:
        PutOneDimensional();
        writer_.PadToByte();
        break;
      case tcCcittFax3:
        // Every Group 3 row starts with an end-of-line code: decoders find
        // the rows by them (libtiff insists on them), and a damaged row
        // then costs only itself.
        writer_.Put(kEol);
        if (!twoDimensionalG3_) {
          PutOneDimensional();
        } else if (firstRow_) {
          writer_.Put(1, 1);
          PutOneDimensional();
        } else {
          writer_.Put(0, 1);
          PutTwoDimensional();
        }
        break;
      default:
        PutTwoDimensional();
        break;
    }
    firstRow_ = false;
    std::swap(current_, reference_);
  }

  void Finish() override {
    if (compression_ == tcCcittFax4) {
      // End of facsimile block.
      writer_.Put(kEol);
      writer_.Put(kEol);
    } else if (twoDimensionalG3_) {
      writer_.Put(kEol);
    }
    writer_.PadToByte();
    writer_.Flush();
  }

  bool Ok() const override { return writer_.Ok(); }

 private:
  // A run of `colour`: make-up codes (2560 as often as needed), then the
  // terminating code of what is left below 64.
  void PutRun(int run, int colour) {
    const TCode* terminating = colour ? kBlackTerminating : kWhiteTerminating;
    const TCode* makeup = colour ? kBlackMakeup : kWhiteMakeup;
    while (run > kMaxTerminatingRun) {
      const int part = std::min(run / kMakeupStep * kMakeupStep, kMaxMakeup);
      const int index = part / kMakeupStep - 1;
      writer_.Put(part <= kMaxColourMakeup ? makeup[index] : kExtendedMakeup[index - kMaxColourMakeup / kMakeupStep]);
      run -= part;
    }
    writer_.Put(terminating[run]);
  }

  void PutOneDimensional() {
    int position = 0;
    int colour = 0;
    for (const int change : current_) {
      PutRun(change - position, colour);
      position = change;
      colour ^= 1;
    }
    PutRun(width_ - position, colour);
  }

  // The first change after `after` in `changes`, starting the search at
  // `index` (moved along); the width when there is none.
  int NextChange(const std::vector<int>& changes, size_t& index, int after) const {
    while (index < changes.size() && changes[index] <= after) ++index;
    return index < changes.size() ? changes[index] : width_;
  }

  void PutTwoDimensional() {
    int a0 = -1;  // the imaginary white pixel before the row
    int colour = 0;
    size_t a = 0;
    size_t b = 0;
    while (a0 < width_) {
      size_t ai = a;
      const int a1 = NextChange(current_, ai, a0);
      // b1: the first change on the reference row after a0 to the colour
      // opposite a0's (even indexes change to black).
      while (b > 0 && reference_[b - 1] > a0) --b;
      size_t bi = b;
      NextChange(reference_, bi, a0);
      if (bi < reference_.size() && (bi & 1) != static_cast<size_t>(colour)) ++bi;
      b = bi;
      const int b1 = bi < reference_.size() ? reference_[bi] : width_;
      const int b2 = bi + 1 < reference_.size() ? reference_[bi + 1] : width_;
      if (b2 < a1) {
        writer_.Put(kPass);
        a0 = b2;
      } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
        writer_.Put(kVertical[a1 - b1 + 3]);
        a0 = a1;
        colour ^= 1;
      } else {
        size_t next = ai + 1;
        const int a2 = next < current_.size() ? current_[next] : width_;
        writer_.Put(kHorizontal);
        PutRun(a1 - std::max(a0, 0), colour);
        PutRun(a2 - a1, colour ^ 1);
        a0 = a2;
      }
      a = ai;
    }
  }

  TBitWriter writer_;
  uint16_t compression_;
  bool twoDimensionalG3_;
  int width_;
  bool firstRow_ = true;
  std::vector<int> current_;
  std::vector<int> reference_;  // the row above: none, that is all white, at first
};

}  // namespace

std::unique_ptr<TTiffRowEncoder> CreateCcittRowEncoder(const TTiffRowLayout& layout, TLmStream& out) {
  return std::make_unique<TCcittRowEncoder>(layout, out);
}

}  // namespace lumora
