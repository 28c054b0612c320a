// The lossless JPEG decoder: streams of known samples (every predictor,
// point transforms, restart intervals, 1 to 3 components, 2 to 16 bits)
// decode to those samples; damaged streams fail with a reason and keep the
// rows before the damage; natively, files made by dcmcjpeg decode to the
// samples dcmdjpeg gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/ljpeg/ljpeg.h"
#include "dicom_test_util.h"
#include "imageio/progress.h"
#include "ljpeg_test_encoder.h"

namespace lumora {
namespace {

// A picture with smooth parts, edges and noise, so that every predictor
// meets large and small differences, both signs.
std::vector<uint16_t> TestSamples(const test::TLosslessJpegSpec& spec) {
  // Samples are interleaved: sample (x, y, c) sits at (y * Width + x) * Components + c, which is
  // the layout the encoder reads and the comparison with image.Samples assumes.
  std::vector<uint16_t> samples(static_cast<size_t>(spec.Width) * spec.Height * spec.Components);
  // The largest value Precision bits can hold, for example 4095 for 12 bits or 3 for 2 bits.
  const uint32_t max = (1u << spec.Precision) - 1;
  // A fixed seed makes the noise the same on every run, so a failing case can be reproduced.
  uint32_t noise = 12345;
  for (int y = 0; y < spec.Height; ++y)
    for (int x = 0; x < spec.Width; ++x)
      for (int c = 0; c < spec.Components; ++c) {
        // A linear congruential step that wraps modulo 2^32 in unsigned arithmetic.
        noise = noise * 1103515245 + 12345;
        // A ramp over x, y and the component, scaled into 0..max. The divisor is larger than the
        // greatest weighted sum for up to three components, so v stays below max. The product fits
        // in 32 bits: for 23 by 17 at 16 bits it is about 1138 * 65535.
        uint32_t v = (x * 37 + y * 11 + c * 50) * max / (spec.Width * 37 + spec.Height * 11 + 100);
        // The ramp flips inside blocks 5 columns wide and 3 rows high, so neighbouring samples
        // jump sharply at the block borders.
        if ((x / 5 + y / 3) % 4 == 0) v = max - v;  // edges
        // Every seventh column takes noise bits from bit 8 upward, masked to the precision. At 16
        // bits this gives a random sample over the full range.
        if (x % 7 == 3) v = (noise >> 8) & max;     // noise
        // Clearing the low PointTransform bits lets the value survive the encoder's right shift
        // and the decoder's left shift unchanged. For example, v = 13 with point transform 2
        // becomes 12.
        samples[(static_cast<size_t>(y) * spec.Width + x) * spec.Components + c] =
            static_cast<uint16_t>((v >> spec.PointTransform) << spec.PointTransform);
      }
  return samples;
}

// One round-trip case: the stream parameters and a label that SCOPED_TRACE shows on failure.
struct TRoundTrip {
  test::TLosslessJpegSpec Spec;
  const char* What;
};

TEST(LosslessJpeg, KnownSamplesDecodeExactly) {
  // Spec fields in order are width, height, components, precision and predictor, then optional
  // point transform and restart interval. The restart interval counts pixels: with width 20, 20 is
  // one row, 7 falls mid-row and 40 is two rows.
  const TRoundTrip cases[] = {
      {{23, 17, 1, 8, 1}, "8-bit gray, predictor 1"},
      {{23, 17, 1, 8, 2}, "predictor 2"},
      {{23, 17, 1, 8, 3}, "predictor 3"},
      {{23, 17, 1, 12, 4}, "12 bits, predictor 4"},
      {{23, 17, 1, 16, 5}, "16 bits, predictor 5"},
      {{23, 17, 1, 16, 6}, "16 bits, predictor 6"},
      {{23, 17, 1, 16, 7}, "16 bits, predictor 7"},
      {{23, 17, 3, 8, 1}, "three components, predictor 1"},
      {{23, 17, 3, 8, 7}, "three components, predictor 7"},
      {{16, 9, 1, 16, 6, 3}, "point transform 3"},
      {{16, 9, 3, 8, 4, 2}, "three components, point transform 2"},
      {{16, 9, 1, 2, 1}, "2-bit samples"},
      {{20, 8, 1, 12, 4, 0, 20}, "restart every row"},
      {{20, 8, 3, 8, 6, 0, 7}, "restart in the middle of rows"},
      {{20, 8, 2, 10, 5, 1, 40}, "two components, restart every other row"},
      {{1, 1, 1, 8, 1}, "a single pixel"},
  };
  for (const TRoundTrip& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint16_t> samples = TestSamples(c.Spec);
    // The stream comes from the test encoder, so the expected samples are known exactly.
    const std::vector<uint8_t> stream = test::TLosslessJpegEncoder().Encode(c.Spec, samples);
    TLosslessJpegImage image;
    TIOProgress progress;
    // On failure, the progress record carries the reason, and it is printed with the assertion.
    ASSERT_TRUE(DecodeLosslessJpeg(stream, image, progress)) << progress.Failure().Describe();
    EXPECT_EQ(image.Width, c.Spec.Width);
    EXPECT_EQ(image.Height, c.Spec.Height);
    EXPECT_EQ(image.Components, c.Spec.Components);
    EXPECT_EQ(image.Precision, c.Spec.Precision);
    EXPECT_EQ(image.Predictor, c.Spec.Predictor);
    EXPECT_EQ(image.PointTransform, c.Spec.PointTransform);
    // RowsDecoded equal to Height shows the decoder did not stop early.
    EXPECT_EQ(image.RowsDecoded, c.Spec.Height);
    // The comparison is bit-exact: one differing sample fails the case.
    EXPECT_EQ(image.Samples, samples);
  }
}

// A valid stream, and where its parts are, to damage them.
struct TFixture {
  std::vector<uint8_t> Stream;
  std::vector<uint16_t> Samples;
  // A 32 by 32 gray picture at 12 bits with predictor 4, which the damage tests below modify in
  // place.
  test::TLosslessJpegSpec Spec{32, 32, 1, 12, 4};

  TFixture() {
    Samples = TestSamples(Spec);
    Stream = test::TLosslessJpegEncoder().Encode(Spec, Samples);
  }
  // Returns the offset of the 0xFF of the first matching marker. From there the segment length is
  // at +2 and +3 and the segment body starts at +4.
  size_t Find(uint8_t marker) const {
    for (size_t i = 0; i + 1 < Stream.size(); ++i)
      if (Stream[i] == 0xFF && Stream[i + 1] == marker) return i;
    // When the marker is absent the stream size is returned, so a resize to that value keeps the
    // whole stream.
    return Stream.size();
  }
};

// Expects the decode to fail and returns the failure it recorded. The image is an out parameter so
// callers can check what was kept.
TIOFailure DecodeFailure(const std::vector<uint8_t>& stream, TLosslessJpegImage& image) {
  TIOProgress progress;
  EXPECT_FALSE(DecodeLosslessJpeg(stream, image, progress));
  return progress.Failure();
}

TEST(LosslessJpeg, BadHeadersGiveAReason) {
  // A named damage, the function that applies it to a fresh fixture, and the failure kind the
  // decoder must report.
  struct TDamage {
    const char* What;
    void (*Apply)(TFixture&);
    TIOFailureKind Kind;
  };
  // Offsets count from a marker's 0xFF. In the one-component scan header, +6 is the table byte, +7
  // the predictor and +9 the point transform nibble. In the table segment, +5 through +20 hold the
  // counts per code length and +21 starts the 17 symbols, so +37 is the last symbol. In the frame
  // header, +1 is the marker code and +5 and +6 the height.
  const TDamage damages[] = {
      {"selection value 0", [](TFixture& f) { f.Stream[f.Find(0xDA) + 7] = 0; }, TIOFailureKind::InvalidData},
      {"selection value 8", [](TFixture& f) { f.Stream[f.Find(0xDA) + 7] = 8; }, TIOFailureKind::InvalidData},
      {"point transform of the precision", [](TFixture& f) { f.Stream[f.Find(0xDA) + 9] = 12; },
       TIOFailureKind::InvalidData},
      {"Huffman symbol 17", [](TFixture& f) { f.Stream[f.Find(0xC4) + 5 + 16 + 16] = 17; },
       TIOFailureKind::InvalidData},
      {"Huffman code lengths overflowing", [](TFixture& f) { f.Stream[f.Find(0xC4) + 5] = 3; },
       TIOFailureKind::InvalidData},
      {"scan with an undefined table", [](TFixture& f) { f.Stream[f.Find(0xDA) + 6] = 0x10; },
       TIOFailureKind::InvalidData},
      {"baseline frame header", [](TFixture& f) { f.Stream[f.Find(0xC3) + 1] = 0xC0; }, TIOFailureKind::Unsupported},
      {"no start of image", [](TFixture& f) { f.Stream[1] = 0xD9; }, TIOFailureKind::InvalidData},
      {"height in a DNL marker", [](TFixture& f) { f.Stream[f.Find(0xC3) + 5] = f.Stream[f.Find(0xC3) + 6] = 0; },
       TIOFailureKind::Unsupported},
      {"no scan", [](TFixture& f) { f.Stream.resize(f.Find(0xDA)); }, TIOFailureKind::InvalidData},
      {"segment past the end", [](TFixture& f) { f.Stream.resize(f.Find(0xC4) + 10); }, TIOFailureKind::InvalidData},
  };
  for (const TDamage& d : damages) {
    SCOPED_TRACE(d.What);
    // Each damage gets a fresh fixture, so damages never combine.
    TFixture f;
    d.Apply(f);
    TLosslessJpegImage image;
    const TIOFailure failure = DecodeFailure(f.Stream, image);
    EXPECT_EQ(failure.Kind, d.Kind) << failure.Describe();
    EXPECT_FALSE(failure.Text.empty());
    // Header errors are found before the entropy-coded data, so no row is kept.
    EXPECT_EQ(image.RowsDecoded, 0);
  }
}

TEST(LosslessJpeg, HuffmanTableWithMoreThan17CodesIsRefused) {
  TFixture f;
  const size_t dht = f.Find(0xC4);
  // One more code of length 16 and an eighteenth symbol.
  f.Stream[dht + 5 + 15] = 1;
  // The 17 symbols end at +37, so the insertion at +38 appends an eighteenth symbol with value 0.
  f.Stream.insert(f.Stream.begin() + static_cast<std::ptrdiff_t>(dht + 5 + 16 + 17), 0);
  // The low length byte: the segment length was 36 (2 for the length field, 1 table byte, 16
  // counts, 17 symbols), so adding 1 does not carry into the high byte.
  f.Stream[dht + 3] += 1;  // segment length
  TLosslessJpegImage image;
  const TIOFailure failure = DecodeFailure(f.Stream, image);
  EXPECT_EQ(failure.Text, "Huffman table with more than 17 codes");
}

TEST(LosslessJpeg, DataCutShortKeepTheRowsBefore) {
  TFixture f;
  const size_t scan = f.Find(0xDA);
  // Keeps every header and about half of the entropy-coded bytes, with no end-of-image marker.
  f.Stream.resize(scan + (f.Stream.size() - scan) / 2);
  TLosslessJpegImage image;
  const TIOFailure failure = DecodeFailure(f.Stream, image);
  EXPECT_EQ(failure.Kind, TIOFailureKind::InvalidData);
  // Half of the data of 32 rows should yield several complete rows, but never all of them.
  ASSERT_GT(image.RowsDecoded, 4);
  ASSERT_LT(image.RowsDecoded, f.Spec.Height);
  // One component, so the kept rows hold RowsDecoded * Width samples.
  const size_t kept = static_cast<size_t>(image.RowsDecoded) * f.Spec.Width;
  EXPECT_TRUE(std::equal(f.Samples.begin(), f.Samples.begin() + static_cast<std::ptrdiff_t>(kept), image.Samples.begin()));
}

TEST(LosslessJpeg, GarbageInTheDataIsABadCodeOrWrongSamplesNeverACrash) {
  TFixture f;
  // The one-component scan header is ten bytes from its 0xFF, so the damage starts four bytes into
  // the entropy-coded data.
  const size_t scan = f.Find(0xDA) + 14;
  // Flips bits in every third byte, stopping before the final two bytes, which hold the
  // end-of-image marker.
  for (size_t i = scan; i < f.Stream.size() - 2; i += 3) f.Stream[i] ^= 0x5A;
  TLosslessJpegImage image;
  TIOProgress progress;
  // The result is ignored on purpose: a failure and a success with wrong samples are both
  // acceptable, and the test only requires the call to return.
  DecodeLosslessJpeg(f.Stream, image, progress);
  EXPECT_NE(image.Samples, f.Samples);
}

TEST(LosslessJpeg, SizeBeyondWhatTheDataHoldIsRefusedBeforeAllocating) {
  TFixture f;
  const size_t sof = f.Find(0xC3);
  // Frame header bytes +5 and +6 hold the height, and +7 and +8 the width.
  f.Stream[sof + 5] = f.Stream[sof + 6] = 0xFF;  // 65535 rows
  f.Stream[sof + 7] = f.Stream[sof + 8] = 0xFF;  // of 65535 samples
  TLosslessJpegImage image;
  const TIOFailure failure = DecodeFailure(f.Stream, image);
  EXPECT_EQ(failure.Text, "lossless JPEG data too short for its size");
  // Samples stays empty because the size is checked against the data before any buffer is
  // allocated.
  EXPECT_TRUE(image.Samples.empty());
}

TEST(LosslessJpeg, MissingRestartMarkerIsReported) {
  // 16 by 8 gray at 8 bits with predictor 1, no point transform, and a restart interval of 16
  // pixels, which is one row.
  test::TLosslessJpegSpec spec{16, 8, 1, 8, 1, 0, 16};
  std::vector<uint8_t> stream = test::TLosslessJpegEncoder().Encode(spec, TestSamples(spec));
  // The encoder writes restart markers 0xD0 to 0xD3 before rows 1 to 4. Entropy-coded 0xFF bytes
  // are followed by a stuffed 0x00, so this search matches only real markers.
  for (size_t i = 0; i + 1 < stream.size(); ++i)
    if (stream[i] == 0xFF && stream[i + 1] == 0xD3) stream[i + 1] = 0xE1;  // RST3 becomes APP1
  TLosslessJpegImage image;
  const TIOFailure failure = DecodeFailure(stream, image);
  EXPECT_EQ(failure.Text, "lossless JPEG restart marker missing");
  // Rows 0 to 3 come before the replaced marker, so exactly four rows decode.
  EXPECT_EQ(image.RowsDecoded, 4);
}

TEST(LosslessJpeg, FrameHeaderKinds) {
  TFixture f;
  auto lossless = FindJpegFrameHeader(f.Stream);
  ASSERT_TRUE(lossless);
  EXPECT_EQ(lossless->Marker, 0xC3);
  EXPECT_EQ(lossless->Precision, 12);
  // Byte +1 is the frame marker code. Setting it to 0xF7 turns the frame header into a JPEG-LS
  // one, which must still be found and reported with its own marker.
  f.Stream[f.Find(0xC3) + 1] = 0xF7;
  auto ls = FindJpegFrameHeader(f.Stream);
  ASSERT_TRUE(ls);
  EXPECT_EQ(ls->Marker, 0xF7);
  // A start-of-image marker followed directly by a scan has no frame header to find.
  EXPECT_FALSE(FindJpegFrameHeader(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}));
  // Bytes without a start-of-image marker yield nothing.
  EXPECT_FALSE(FindJpegFrameHeader(std::vector<uint8_t>{0x00, 0x01}));
}

// dcmcjpeg writes the files; dcmdjpeg gives the samples; both run on the
// Linux side only.
#ifndef _WIN32

namespace fs = std::filesystem;

// Reads the whole file into a byte vector.
std::vector<uint8_t> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct TDcmtkCase {
  const char* Source;  // corpus file
  // The dcmcjpeg encoding option. A "+sv" selection value is added only for "+el".
  const char* Options;
  int Predictor;
  int PointTransform;
};

TEST(LosslessJpeg, FilesMadeByDcmcjpegDecodeBitExactly) {
  const fs::path corpus = fs::path(LUMORA_CORPUS_DIR) / "dicom";
  ASSERT_TRUE(fs::exists("/usr/bin/dcmcjpeg")) << "dcmtk is not installed";
  // The process id in the directory name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("lumora_ljpeg_" + std::to_string(::getpid()));
  // Removes anything left from an earlier run with the same id.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<TDcmtkCase> cases;
  // 16-bit signed MR, 16-bit CT, 8-bit RGB, 8-bit gray (inflated from a deflated file).
  for (const char* source : {"MR_small.dcm", "CT_small.dcm", "SC_rgb_small_odd.dcm", "image_dfl.dcm"}) {
    // Per source: all seven predictors, predictor 6 with point transform 2, and "+e1" with
    // predictor 1 and point transform 3, nine cases each.
    for (int sv = 1; sv <= 7; ++sv) cases.push_back({source, "+el", sv, 0});
    cases.push_back({source, "+el", 6, 2});
    cases.push_back({source, "+e1", 1, 3});
  }
  cases.push_back({"examples_rgb_color.dcm", "+el", 5, 1});
  int compared = 0;
  for (const TDcmtkCase& c : cases) {
    const std::string name = std::string(c.Source) + " " + c.Options + " +sv " + std::to_string(c.Predictor) +
                             " +pt " + std::to_string(c.PointTransform);
    SCOPED_TRACE(name);
    const fs::path lossless = dir / "lossless.dcm", plain = dir / "plain.dcm";
    // With "+e1" no "+sv" is passed, and the case expects predictor 1.
    const std::string sv = std::string(c.Options) == "+el" ? " +sv " + std::to_string(c.Predictor) : "";
    ASSERT_TRUE(test::CommandOutput("/usr/bin/dcmcjpeg " + std::string(c.Options) + sv + " +pt " +
                                    std::to_string(c.PointTransform) + " " + test::Quoted(corpus / c.Source) + " " +
                                    test::Quoted(lossless)));
    ASSERT_TRUE(test::CommandOutput("/usr/bin/dcmdjpeg " + test::Quoted(lossless) + " " + test::Quoted(plain)));
    // The JPEG stream (the second item: the first is the offset table) and
    // the decompressed pixel data, as dcmdump writes them out.
    ASSERT_TRUE(test::CommandOutput("cd " + test::Quoted(dir) + " && /usr/bin/dcmdump -q +W . lossless.dcm plain.dcm"));
    const std::vector<uint8_t> stream = FileBytes(dir / "lossless.dcm.1.raw");
    const std::vector<uint8_t> expected = FileBytes(dir / "plain.dcm.0.raw");
    ASSERT_FALSE(stream.empty());
    TLosslessJpegImage image;
    TIOProgress progress;
    ASSERT_TRUE(DecodeLosslessJpeg(stream, image, progress)) << progress.Failure().Describe();
    EXPECT_EQ(image.Predictor, c.Predictor);
    EXPECT_EQ(image.PointTransform, c.PointTransform);
    // Above 8 bits each expected sample takes two bytes.
    const size_t bytesPerSample = image.Precision > 8 ? 2 : 1;
    // The expected data may be longer than the decoded samples need, so only a lower bound on its
    // size is required.
    ASSERT_GE(expected.size(), image.Samples.size() * bytesPerSample);
    size_t differing = 0;
    for (size_t i = 0; i < image.Samples.size(); ++i) {
      // Two-byte samples are assembled little-endian, low byte first.
      const uint32_t want = bytesPerSample == 2 ? expected[2 * i] | expected[2 * i + 1] << 8 : expected[i];
      // Differences are counted rather than asserted one by one, so a mismatch produces a single
      // message.
      differing += image.Samples[i] != want;
    }
    EXPECT_EQ(differing, 0u);
    ++compared;
    // Clearing the directory keeps one case's files from being read by the next.
    for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  }
  fs::remove_all(dir);
  EXPECT_EQ(compared, static_cast<int>(cases.size()));
}

#endif  // !_WIN32

}  // namespace
}  // namespace lumora
