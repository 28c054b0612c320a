// Lossless JPEG: the Huffman-coded predictive process (SOF3, process 14 of
// ITU T.81) that medical images and camera raw files use, which libjpeg
// 6b does not decode. Every predictor (selection values 1 to 7), point
// transforms, restart intervals, 2- to 16-bit samples and up to four
// interleaved components.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

class TIOProgress;

struct TLosslessJpegImage {
  int Width = 0;
  int Height = 0;
  int Components = 0;      // 1 to 4, interleaved in Samples
  int Precision = 0;       // P: bits per sample, 2 to 16
  int Predictor = 0;       // selection value, 1 to 7
  int PointTransform = 0;  // Pt: low bits the encoder dropped
  int RowsDecoded = 0;     // rows of Samples that hold decoded data
  // Width * Height * Components samples, row by row, components
  // interleaved. Shifted back up by Pt, so that they lie in the P-bit range
  // the frame header gives (the dropped low bits are zero).
  std::vector<uint16_t> Samples;
};

// Decodes the lossless JPEG held in `data` (SOI to EOI). On failure gives
// a reason (invalid data; unsupported for other JPEG processes) and
// answers false; the rows decoded before it stay in `image`.
bool DecodeLosslessJpeg(std::span<const uint8_t> data, TLosslessJpegImage& image, TIOProgress& progress);

// The frame header of a JPEG stream in memory: its marker code (0xC0 to
// 0xCF; 0xC3 is lossless; 0xF7 is JPEG-LS) and sample precision. Nullopt
// when the stream has none before its first scan.
struct TJpegFrameKind {
  uint8_t Marker = 0;
  int Precision = 0;
};
std::optional<TJpegFrameKind> FindJpegFrameHeader(std::span<const uint8_t> data);

}  // namespace lumora
