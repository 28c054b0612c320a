// A small lossless JPEG encoder for the decoder's fixtures (ITU T.81
// annex H): every predictor, point transforms, restart intervals, up to
// four interleaved components, one fixed Huffman table for all 17
// magnitude categories. It exists so that the portable tests (also under
// Wine, where dcmcjpeg does not run) have streams with known samples, and
// so that they can be damaged on purpose.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora::test {

// Parameters of one stream. Brace initialization fills the fields in declaration order, so cases
// may omit the trailing fields and get these defaults.
struct TLosslessJpegSpec {
  int Width = 0, Height = 0, Components = 1;
  int Precision = 8;
  int Predictor = 1;
  int PointTransform = 0;
  int RestartInterval = 0;  // in samples per component (MCUs); 0 for none
};

// Code lengths of the table: category 0 gets 2 bits, 1 to 4 get 3 bits,
// then one code per length from 4 to 15 for categories 5 to 16.
inline std::vector<uint8_t> TestHuffmanCounts() {
  // counts[i] is the number of codes of length i + 1, as a table segment stores them.
  std::vector<uint8_t> counts(16, 0);
  counts[1] = 1;
  counts[2] = 4;
  // Lengths 4 to 15 get one code each. With the 1 code of length 2 and the 4 of length 3, that
  // makes 17 codes, one per category 0 to 16.
  for (int length = 4; length <= 15; ++length) counts[length - 1] = 1;
  return counts;
}

// Keeps the output bytes, the Huffman codes and a bit accumulator between its steps. Encode clears
// the output and rebuilds the codes on each call, so one encoder can be reused.
class TLosslessJpegEncoder {
 public:
  // Samples: Width * Height * Components, interleaved, within Precision bits.
  std::vector<uint8_t> Encode(const TLosslessJpegSpec& spec, const std::vector<uint16_t>& samples) {
    out_.clear();
    // The codes must exist before EncodeScan uses them.
    BuildCodes();
    Marker(0xD8);
    // The lossless frame header: precision, height and width, then for each component its id,
    // sampling factors of 1 by 1 and quantization table 0.
    Segment(0xC3, [&] {
      Byte(static_cast<uint8_t>(spec.Precision));
      Word(static_cast<uint16_t>(spec.Height));
      Word(static_cast<uint16_t>(spec.Width));
      Byte(static_cast<uint8_t>(spec.Components));
      for (int c = 0; c < spec.Components; ++c) {
        Byte(static_cast<uint8_t>(c + 1));
        Byte(0x11);
        Byte(0);
      }
    });
    Segment(0xC4, [&] {
      // Class 0, destination 0: the single table that every component's scan entry selects.
      Byte(0x00);
      for (uint8_t count : TestHuffmanCounts()) Byte(count);
      for (int symbol = 0; symbol <= 16; ++symbol) Byte(static_cast<uint8_t>(symbol));
    });
    // The restart interval segment is written only when restarts are requested.
    if (spec.RestartInterval) Segment(0xDD, [&] { Word(static_cast<uint16_t>(spec.RestartInterval)); });
    // The scan header: each component with its id and table byte 0, then the predictor in the
    // start-of-selection byte, 0 in the end byte, and the point transform in the low nibble of the
    // last byte.
    Segment(0xDA, [&] {
      Byte(static_cast<uint8_t>(spec.Components));
      for (int c = 0; c < spec.Components; ++c) {
        Byte(static_cast<uint8_t>(c + 1));
        Byte(0x00);
      }
      Byte(static_cast<uint8_t>(spec.Predictor));
      Byte(0);
      Byte(static_cast<uint8_t>(spec.PointTransform));
    });
    EncodeScan(spec, samples);
    Marker(0xD9);
    return out_;
  }

 private:
  // Writes the marker and a zero length, lets the body append its bytes, then patches the length.
  // The length counts its own two bytes, as JPEG requires; a restart interval body of 2 bytes
  // gives length 4.
  template <class F>
  void Segment(uint8_t code, F body) {
    Marker(code);
    const size_t lengthAt = out_.size();
    Word(0);
    body();
    const size_t length = out_.size() - lengthAt;
    out_[lengthAt] = static_cast<uint8_t>(length >> 8);
    out_[lengthAt + 1] = static_cast<uint8_t>(length);
  }
  void Marker(uint8_t code) {
    Byte(0xFF);
    Byte(code);
  }
  void Byte(uint8_t b) { out_.push_back(b); }
  void Word(uint16_t w) {
    Byte(static_cast<uint8_t>(w >> 8));
    Byte(static_cast<uint8_t>(w));
  }

  // Assigns canonical Huffman codes: codes of one length are consecutive, and the next code is
  // doubled when moving to the next length. Trace: symbol 0 gets 00, symbols 1 to 4 get 010 to
  // 101, symbol 5 gets 1100 and symbol 6 gets 11010.
  void BuildCodes() {
    const std::vector<uint8_t> counts = TestHuffmanCounts();
    uint32_t code = 0;
    int symbol = 0;
    for (int length = 1; length <= 16; ++length) {
      for (int i = 0; i < counts[length - 1]; ++i, ++code, ++symbol) {
        codes_[symbol] = code;
        lengths_[symbol] = length;
      }
      code <<= 1;
    }
  }
  // Appends the low count bits of value, most significant first, flushing each full byte.
  void PutBits(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      accumulator_ = static_cast<uint8_t>((accumulator_ << 1) | ((value >> i) & 1));
      if (++filled_ == 8) FlushByte();
    }
  }
  void FlushByte() {
    Byte(accumulator_);
    // A data byte of 0xFF is followed by a stuffed 0x00, so the decoder does not read it as a
    // marker.
    if (accumulator_ == 0xFF) Byte(0x00);
    accumulator_ = 0;
    filled_ = 0;
  }
  // Pads the last partial byte with one bits. This runs before each restart marker and at the end
  // of the scan, because markers must start on a byte boundary.
  void Align() {
    while (filled_ != 0) PutBits(1, 1);  // pad with 1 bits
  }
  void PutDifference(int32_t difference) {
    // Reduces the difference modulo 2^16 to a signed 16-bit value; for example, 40000 becomes
    // -25536.
    difference = static_cast<int16_t>(difference & 0xFFFF);  // modulo 2^16
    // -32768 is category 16, which is written with no extra bits.
    if (difference == -32768) {
      PutBits(codes_[16], lengths_[16]);
      return;
    }
    const int32_t magnitude = difference < 0 ? -difference : difference;
    int category = 0;
    while ((1 << category) <= magnitude) ++category;
    PutBits(codes_[category], lengths_[category]);
    if (category > 0) {
      // A negative difference is written as difference + 2^category - 1. For example, -5 in
      // category 3 is written as 010, while +5 is written as 101.
      const int32_t bits = difference < 0 ? difference + (1 << category) - 1 : difference;
      PutBits(static_cast<uint32_t>(bits), category);
    }
  }

  void EncodeScan(const TLosslessJpegSpec& spec, const std::vector<uint16_t>& samples) {
    accumulator_ = 0;
    filled_ = 0;
    const int w = spec.Width, n = spec.Components;
    // Predictions and differences work on samples already shifted right by the point transform.
    auto at = [&](int x, int y, int c) {
      return static_cast<int32_t>(samples[(static_cast<size_t>(y) * w + x) * n + c] >> spec.PointTransform);
    };
    // mcus counts pixels since the last restart, and restarts numbers the markers.
    int mcus = 0, restarts = 0;
    bool intervalStart = true, firstLine = true;
    for (int y = 0; y < spec.Height; ++y) {
      for (int x = 0; x < w; ++x) {
        // A restart is inserted before the pixel that would exceed the interval, so each interval
        // holds exactly RestartInterval pixels.
        if (spec.RestartInterval && mcus == spec.RestartInterval) {
          Align();
          // The marker numbers cycle through 0xD0 to 0xD7.
          Marker(static_cast<uint8_t>(0xD0 + (restarts++ & 7)));
          mcus = 0;
          // After a restart, the first pixel takes the default prediction and the rest of that row
          // predicts from the left, as on the first line.
          intervalStart = firstLine = true;
        }
        ++mcus;
        for (int c = 0; c < n; ++c) {
          int32_t prediction;
          if (intervalStart) {
            // The default prediction is 2^(Precision - PointTransform - 1); for example, 12 bits
            // with no point transform gives 2048.
            prediction = 1 << (spec.Precision - spec.PointTransform - 1);
          } else if (firstLine) {
            prediction = at(x - 1, y, c);
          } else if (x == 0) {
            prediction = at(x, y - 1, c);
          } else {
            // a is the left neighbour, b the one above and d the upper-left one.
            const int32_t a = at(x - 1, y, c), b = at(x, y - 1, c), d = at(x - 1, y - 1, c);
            switch (spec.Predictor) {
              case 1: prediction = a; break;
              case 2: prediction = b; break;
              case 3: prediction = d; break;
              case 4: prediction = a + b - d; break;
              // Right shifts of a signed difference round toward minus infinity on usual
              // two's-complement targets.
              case 5: prediction = a + ((b - d) >> 1); break;
              case 6: prediction = b + ((a - d) >> 1); break;
              // Predictor 7, and any value outside 1 to 6, averages a and b.
              default: prediction = (a + b) >> 1; break;
            }
          }
          PutDifference(at(x, y, c) - prediction);
        }
        // Cleared after all components of the first pixel of an interval have used the default
        // prediction.
        intervalStart = false;
      }
      // The first-line rule lasts until the end of the row in which the interval started, even
      // when that interval began mid-row.
      firstLine = false;
    }
    Align();
  }

  std::vector<uint8_t> out_;
  // Code and length per category 0 to 16, filled by BuildCodes.
  uint32_t codes_[17] = {};
  int lengths_[17] = {};
  // Bits not yet flushed, with filled_ counting them from 0 to 7 between calls.
  uint8_t accumulator_ = 0;
  int filled_ = 0;
};

}  // namespace lumora::test
