// Lossless JPEG decoder: markers, Huffman tables, the entropy-coded
// differences and the predictors of ITU T.81 annex H.
//
// Everything works on the data in memory; every length read from it is
// checked against what is left. The image size is checked against our
// limits and against the data before the samples are allocated: a Huffman
// code is at least one bit long, so a stream of n bytes holds at most 8n
// samples.
#include <array>
#include <cstring>
#include <string>

#include "codecs/ljpeg/ljpeg.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"

namespace lumora {
namespace {

// Marker codes (the byte after 0xFF).
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDHT = 0xC4, kDRI = 0xDD, kSOF3 = 0xC3;
constexpr uint8_t kRST0 = 0xD0, kRST7 = 0xD7, kTEM = 0x01;
constexpr uint8_t kSOF55 = 0xF7;  // JPEG-LS

bool IsFrameHeader(uint8_t code) {
  // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
  return code >= 0xC0 && code <= 0xCF && code != kDHT && code != 0xC8 && code != 0xCC;
}

// Codes up to this length are found with one table lookup; longer ones bit
// by bit.
constexpr int kFastBits = 8;

// Lossless scans code the magnitude category of each difference, 0 to 16:
// a table needs no more symbols than that.
constexpr int kMaxLosslessSymbols = 17;

struct THuffmanTable {
  bool Defined = false;
  // Per kFastBits-bit prefix: code length << 8 | symbol; 0 for longer codes.
  std::array<uint16_t, 1 << kFastBits> Fast{};
  std::array<int32_t, 17> MaxCode{};    // per length 1..16: largest code, -1 when none
  std::array<int32_t, 17> ValOffset{};  // per length: index of its first symbol minus its first code
  std::array<uint8_t, kMaxLosslessSymbols> Symbols{};
};

// Builds the canonical codes of one table (annex C). Fails for tables no
// lossless scan can use and for counts that overflow the code space.
bool BuildHuffmanTable(const uint8_t* counts, const uint8_t* symbols, int total, THuffmanTable& table,
                       TIOProgress& progress) {
  if (total > kMaxLosslessSymbols) {
    progress.Fail(TIOFailureKind::InvalidData, "Huffman table with more than 17 codes");
    return false;
  }
  for (int i = 0; i < total; ++i) {
    if (symbols[i] > 16) {
      progress.Fail(TIOFailureKind::InvalidData, "Huffman symbol above 16");
      return false;
    }
  }
  table = {};
  std::memcpy(table.Symbols.data(), symbols, static_cast<size_t>(total));
  int32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    const int count = counts[length - 1];
    table.ValOffset[length] = index - code;
    for (int i = 0; i < count; ++i, ++code, ++index) {
      if (code >= (1 << length)) {
        progress.Fail(TIOFailureKind::InvalidData, "Huffman code lengths overflow");
        return false;
      }
      if (length <= kFastBits) {
        const int shift = kFastBits - length;
        const uint16_t entry = static_cast<uint16_t>(length << 8 | symbols[index]);
        for (int fill = 0; fill < (1 << shift); ++fill) table.Fast[(code << shift) | fill] = entry;
      }
    }
    table.MaxCode[length] = count > 0 ? code - 1 : -1;
    code <<= 1;
  }
  table.Defined = true;
  return true;
}

// Bits of the entropy-coded data, most significant first, with the stuffed
// zero after each 0xFF removed. A marker ends the data: past it, and past
// the end of the buffer, zero bits are fed and counted, so that a decoder
// can tell that it ran out.
class TBitReader {
 public:
  TBitReader(const uint8_t* begin, const uint8_t* end) : p_(begin), end_(end) {}

  uint32_t Peek(int count) {
    if (bits_ < count) Fill();
    return static_cast<uint32_t>(buffer_ >> (64 - count));
  }
  void Skip(int count) {
    buffer_ <<= count;
    bits_ -= count;
  }
  uint32_t Take(int count) {
    if (count == 0) return 0;
    const uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  // Whether bits fed after the data ran out were consumed.
  bool Overrun() const { return bits_ < padBits_; }

  // Drops the rest of the current byte and expects a restart marker.
  bool Restart() {
    buffer_ = 0;
    bits_ = 0;
    padBits_ = 0;
    while (p_ < end_ && *p_ == 0xFF) ++p_;  // the marker's 0xFF and any fill bytes
    if (p_ >= end_ || *p_ < kRST0 || *p_ > kRST7) return false;
    ++p_;
    markerHit_ = false;
    return true;
  }

 private:
  void Fill() {
    while (bits_ <= 56) {
      uint8_t byte = 0;
      bool fromData = false;
      if (!markerHit_ && p_ < end_) {
        if (*p_ != 0xFF) {
          byte = *p_++;
          fromData = true;
        } else if (p_ + 1 < end_ && p_[1] == 0x00) {
          byte = 0xFF;
          p_ += 2;
          fromData = true;
        } else {
          markerHit_ = true;  // p_ stays on the marker
        }
      }
      if (!fromData) padBits_ += 8;
      buffer_ |= uint64_t{byte} << (56 - bits_);
      bits_ += 8;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;  // valid bits at the top
  int bits_ = 0;
  int padBits_ = 0;      // zero bits at the bottom of the buffer that no data gave
  bool markerHit_ = false;
};

// One Huffman-coded difference: its magnitude category, then that many
// bits (annex F.2.2.1, with category 16 meaning 32768 and no extra bits).
// Answers false for a code that no table entry has.
bool DecodeDifference(TBitReader& bits, const THuffmanTable& table, int32_t& difference) {
  const uint16_t fast = table.Fast[bits.Peek(kFastBits)];
  int category;
  if (fast != 0) {
    bits.Skip(fast >> 8);
    category = fast & 0xFF;
  } else {
    const uint32_t window = bits.Peek(16);
    int length = kFastBits + 1;
    for (; length <= 16; ++length) {
      const int32_t code = static_cast<int32_t>(window >> (16 - length));
      if (code <= table.MaxCode[length]) {
        const int32_t index = table.ValOffset[length] + code;
        if (index < 0 || index >= kMaxLosslessSymbols) return false;
        category = table.Symbols[index];
        break;
      }
    }
    if (length > 16) return false;
    bits.Skip(length);
  }
  if (category == 0) {
    difference = 0;
  } else if (category == 16) {
    difference = 32768;
  } else {
    const int32_t v = static_cast<int32_t>(bits.Take(category));
    difference = v < (1 << (category - 1)) ? v - (1 << category) + 1 : v;
  }
  return true;
}

struct TFrameComponent {
  uint8_t Id = 0;
  uint8_t Table = 0;  // DC table selector from the scan header
};

struct TScanSetup {
  int Precision = 0, Width = 0, Height = 0, Components = 0;
  std::array<TFrameComponent, 4> Component{};
  std::array<THuffmanTable, 4> Tables{};
  int Predictor = 0, PointTransform = 0;
  int RestartInterval = 0;
  bool FrameSeen = false, ScanSeen = false;
  size_t ScanStart = 0;  // first byte of the entropy-coded data
};

bool ParseFrameHeader(uint8_t code, TByteCursor segment, TScanSetup& setup, TIOProgress& progress) {
  if (setup.FrameSeen) {
    progress.Fail(TIOFailureKind::InvalidData, "second JPEG frame header");
    return false;
  }
  if (code != kSOF3) {
    progress.Fail(TIOFailureKind::Unsupported, "not a lossless Huffman-coded JPEG");
    return false;
  }
  setup.FrameSeen = true;
  segment.SetBigEndian(true);
  setup.Precision = segment.U8();
  setup.Height = segment.U16();
  setup.Width = segment.U16();
  setup.Components = segment.U8();
  if (!segment.Ok() || setup.Precision < 2 || setup.Precision > 16) {
    progress.Fail(TIOFailureKind::InvalidData, "bad lossless JPEG frame header");
    return false;
  }
  if (setup.Components < 1 || setup.Components > 4) {
    progress.Fail(TIOFailureKind::Unsupported, "lossless JPEG with more than four components");
    return false;
  }
  if (setup.Height == 0) {
    progress.Fail(TIOFailureKind::Unsupported, "lossless JPEG with the height in a DNL marker");
    return false;
  }
  for (int c = 0; c < setup.Components; ++c) {
    setup.Component[c].Id = segment.U8();
    const uint8_t sampling = segment.U8();
    segment.U8();  // quantisation table: unused by lossless coding
    if (segment.Ok() && sampling != 0x11) {
      progress.Fail(TIOFailureKind::Unsupported, "subsampled lossless JPEG");
      return false;
    }
  }
  if (!segment.Ok()) {
    progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG frame header cut short");
    return false;
  }
  return true;
}

bool ParseHuffmanTables(TByteCursor segment, TScanSetup& setup, TIOProgress& progress) {
  while (segment.Left() > 0) {
    const uint8_t classAndId = segment.U8();
    const uint8_t* counts = segment.Take(16);
    if (!counts) break;
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    const uint8_t* symbols = segment.Take(static_cast<size_t>(total));
    if (!symbols) break;
    const int id = classAndId & 0x0F;
    if ((classAndId >> 4) > 1 || id > 3) {
      progress.Fail(TIOFailureKind::InvalidData, "bad Huffman table number");
      return false;
    }
    // Lossless scans use only the DC class; AC tables are not theirs.
    if ((classAndId >> 4) == 0 && !BuildHuffmanTable(counts, symbols, total, setup.Tables[id], progress))
      return false;
  }
  if (!segment.Ok()) {
    progress.Fail(TIOFailureKind::InvalidData, "Huffman table cut short");
    return false;
  }
  return true;
}

bool ParseScanHeader(TByteCursor segment, TScanSetup& setup, TIOProgress& progress) {
  if (!setup.FrameSeen) {
    progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG scan before its frame header");
    return false;
  }
  const int count = segment.U8();
  if (count != setup.Components) {
    // Components in scans of their own: one scan must hold them all here.
    progress.Fail(TIOFailureKind::Unsupported, "lossless JPEG in several scans");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    const uint8_t id = segment.U8();
    const uint8_t tables = segment.U8();
    int c = 0;
    while (c < setup.Components && setup.Component[c].Id != id) ++c;
    if (c == setup.Components || c != i) {
      progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG scan names an unknown component");
      return false;
    }
    setup.Component[c].Table = static_cast<uint8_t>((tables >> 4) & 0x03);
    if ((tables >> 4) > 3) {
      progress.Fail(TIOFailureKind::InvalidData, "bad Huffman table selector");
      return false;
    }
  }
  setup.Predictor = segment.U8();
  segment.U8();  // end of spectral selection: unused
  setup.PointTransform = segment.U8() & 0x0F;
  if (!segment.Ok()) {
    progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG scan header cut short");
    return false;
  }
  if (setup.Predictor < 1 || setup.Predictor > 7) {
    progress.Fail(TIOFailureKind::InvalidData, "bad lossless JPEG predictor");
    return false;
  }
  if (setup.PointTransform >= setup.Precision) {
    progress.Fail(TIOFailureKind::InvalidData, "point transform not below the precision");
    return false;
  }
  for (int c = 0; c < setup.Components; ++c) {
    if (!setup.Tables[setup.Component[c].Table].Defined) {
      progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG scan uses an undefined Huffman table");
      return false;
    }
  }
  setup.ScanSeen = true;
  return true;
}

// One marker segment of a JPEG stream in memory.
struct TSegment {
  uint8_t Code = 0;
  size_t End = 0;  // first byte after the segment
  std::span<const uint8_t> Body;
};

enum class TWalk { Segment, End, Bad };

// The segment at `pos` (after SOI); skips fill bytes and the markers that
// stand alone. End at EOI or the end of the data, Bad for a length that
// runs past the data or a byte where a marker should be.
TWalk NextSegment(std::span<const uint8_t> data, size_t pos, TSegment& segment) {
  for (;;) {
    if (pos >= data.size()) return TWalk::End;
    if (data[pos] != 0xFF) return TWalk::Bad;
    while (pos < data.size() && data[pos] == 0xFF) ++pos;
    if (pos >= data.size()) return TWalk::End;
    const uint8_t code = data[pos++];
    if (code == kSOI || code == kTEM || (code >= kRST0 && code <= kRST7)) continue;
    if (code == kEOI) return TWalk::End;
    if (pos + 2 > data.size()) return TWalk::End;
    const size_t length = ReadBE16(&data[pos]);
    if (length < 2 || pos + length > data.size()) return TWalk::Bad;
    segment = {code, pos + length, data.subspan(pos + 2, length - 2)};
    return TWalk::Segment;
  }
}

bool StartsWithSOI(std::span<const uint8_t> data) { return data.size() >= 2 && data[0] == 0xFF && data[1] == kSOI; }

// Walks the markers up to the first scan.
bool ParseHeaders(std::span<const uint8_t> data, TScanSetup& setup, TIOProgress& progress) {
  if (!StartsWithSOI(data)) {
    progress.Fail(TIOFailureKind::InvalidData, "no JPEG start-of-image marker");
    return false;
  }
  size_t pos = 2;
  while (!setup.ScanSeen) {
    TSegment segment;
    const TWalk walk = NextSegment(data, pos, segment);
    if (walk == TWalk::Bad) {
      progress.Fail(TIOFailureKind::InvalidData, "JPEG segment runs past the data");
      return false;
    }
    if (walk == TWalk::End) break;
    TByteCursor body(segment.Body, true);
    bool ok = true;
    if (IsFrameHeader(segment.Code)) {
      ok = ParseFrameHeader(segment.Code, body, setup, progress);
    } else if (segment.Code == kDHT) {
      ok = ParseHuffmanTables(body, setup, progress);
    } else if (segment.Code == kDRI) {
      setup.RestartInterval = body.U16();
    } else if (segment.Code == kSOS) {
      ok = ParseScanHeader(body, setup, progress);
    }
    if (!ok) return false;
    pos = segment.End;
    setup.ScanStart = pos;
  }
  if (!setup.ScanSeen) {
    progress.Fail(TIOFailureKind::InvalidData, "no lossless JPEG scan");
    return false;
  }
  return true;
}

// The predictors of table H.1, on the reconstructed samples left (a),
// above (b) and above-left (c).
inline int32_t Predict(int predictor, int32_t a, int32_t b, int32_t c) {
  switch (predictor) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    default: return (a + b) >> 1;
  }
}

bool DecodeScan(std::span<const uint8_t> data, const TScanSetup& setup, TLosslessJpegImage& image,
                TIOProgress& progress) {
  const int width = setup.Width, components = setup.Components;
  const size_t rowSamples = static_cast<size_t>(width) * components;
  // Reconstructed samples before the point transform is undone: this row
  // and the one above, which the predictors read.
  std::vector<int32_t> previous(rowSamples), current(rowSamples);
  TBitReader bits(data.data() + setup.ScanStart, data.data() + data.size());
  const int32_t initial = 1 << (setup.Precision - setup.PointTransform - 1);
  const int shift = setup.PointTransform;

  int mcusToRestart = setup.RestartInterval;
  bool intervalStart = true;  // the next unit is the first of the scan or of a restart interval
  bool firstLine = true;      // rows at the start of an interval predict from the left only
  progress.SetTotalUnits(setup.Height);
  for (int y = 0; y < setup.Height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (setup.RestartInterval != 0) {
        if (mcusToRestart == 0) {
          if (!bits.Restart()) {
            progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG restart marker missing");
            return false;
          }
          mcusToRestart = setup.RestartInterval;
          intervalStart = firstLine = true;
        }
        --mcusToRestart;
      }
      for (int c = 0; c < components; ++c) {
        const size_t at = static_cast<size_t>(x) * components + c;
        int32_t prediction;
        if (intervalStart)
          prediction = initial;
        else if (firstLine)
          prediction = current[at - components];
        else if (x == 0)
          prediction = previous[at];
        else
          prediction = Predict(setup.Predictor, current[at - components], previous[at], previous[at - components]);
        int32_t difference = 0;
        if (!DecodeDifference(bits, setup.Tables[setup.Component[c].Table], difference)) {
          progress.Fail(TIOFailureKind::InvalidData, "bad Huffman code in lossless JPEG data");
          return false;
        }
        current[at] = (prediction + difference) & 0xFFFF;
      }
      intervalStart = false;
    }
    if (bits.Overrun()) {
      progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG data end early");
      return false;
    }
    uint16_t* out = image.Samples.data() + rowSamples * static_cast<size_t>(y);
    for (size_t i = 0; i < rowSamples; ++i) out[i] = static_cast<uint16_t>(current[i] << shift);
    image.RowsDecoded = y + 1;
    firstLine = false;
    previous.swap(current);
    if (!progress.ReportIfChanged(y + 1)) return false;
  }
  return true;
}

}  // namespace

std::optional<TJpegFrameKind> FindJpegFrameHeader(std::span<const uint8_t> data) {
  if (!StartsWithSOI(data)) return std::nullopt;
  size_t pos = 2;
  TSegment segment;
  while (NextSegment(data, pos, segment) == TWalk::Segment) {
    if (IsFrameHeader(segment.Code) || segment.Code == kSOF55) {
      if (segment.Body.empty()) return std::nullopt;
      return TJpegFrameKind{segment.Code, segment.Body[0]};
    }
    if (segment.Code == kSOS) return std::nullopt;
    pos = segment.End;
  }
  return std::nullopt;
}

bool DecodeLosslessJpeg(std::span<const uint8_t> data, TLosslessJpegImage& image, TIOProgress& progress) {
  image = {};
  TScanSetup setup;
  if (!ParseHeaders(data, setup, progress)) return false;
  image.Width = setup.Width;
  image.Height = setup.Height;
  image.Components = setup.Components;
  image.Precision = setup.Precision;
  image.Predictor = setup.Predictor;
  image.PointTransform = setup.PointTransform;
  if (!AcceptImageSize(setup.Width, setup.Height, 16u * setup.Components, progress)) return false;
  const uint64_t samples = uint64_t{static_cast<uint32_t>(setup.Width)} * setup.Height * setup.Components;
  // At least one bit per sample; a little slack for the padding of the
  // last byte and the markers.
  const uint64_t entropyBytes = data.size() - setup.ScanStart;
  if (samples > entropyBytes * 8 + 64) {
    progress.Fail(TIOFailureKind::InvalidData, "lossless JPEG data too short for its size");
    return false;
  }
  if (!FailSizeCheck(CheckReadBlock(samples, sizeof(uint16_t), -1), "lossless JPEG image", progress)) return false;
  image.Samples.assign(static_cast<size_t>(samples), 0);
  return DecodeScan(data, setup, image, progress);
}

}  // namespace lumora
