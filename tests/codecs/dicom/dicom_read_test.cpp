// The DICOM reader on data sets written here: encodings, the gray mapping,
// frames and fragments, sequences and the tag list, colour layouts, and
// hostile files that must fail with a reason, quickly and without a large
// allocation.
#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/dicom/dicom.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "dicom_test_util.h"
#include "imageio/imageio.h"
#include "imageio/stream.h"
#include "imageio/thumbnail.h"
#include "ljpeg_test_encoder.h"

namespace lumora {
namespace {

using test::TDicomWriter;
using test::TGrayImage;

// Names the format outright instead of letting it be detected, so byte strings with no preamble or
// "DICM" marker (the empty and text cases among the hostile files) still reach the DICOM reader
// and fail with its own reasons.
void Load(TImageIO& io, const std::vector<uint8_t>& bytes) {
  TLmByteViewStream stream(bytes);
  io.LoadImageFromStreamAs(stream, ftDICOM);
}

// Pixel data words in the data set's byte order.
std::vector<uint8_t> Words(const TDicomWriter& w, const std::vector<int32_t>& values) {
  // Each value is narrowed to 16 bits, so negatives become their two's complement pattern: -300
  // becomes 0xFED4. Put16 writes it as 0xD4 0xFE or 0xFE 0xD4, whichever order the writer's
  // encoding uses.
  std::vector<uint8_t> out(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) w.Put16(&out[2 * i], static_cast<uint16_t>(values[i]));
  return out;
}

// Widens the values to int64 so the reference gray mapping of TGrayModel can be applied to them.
std::vector<uint32_t> ExpectedLevels(const std::vector<int32_t>& values, const test::TGrayModel& model) {
  return model.Levels(std::vector<int64_t>(values.begin(), values.end()));
}

// A gray image of encapsulated pixel data in transfer syntax `ts`.
std::vector<uint8_t> Encapsulated(const char* ts, TGrayImage image, const std::vector<std::vector<uint8_t>>& fragments,
                                  bool offsetTable = false) {
  // The transfer syntax goes into the meta group before the image fields, and the fragments become
  // the items of an undefined-length pixel data element.
  TDicomWriter w;
  w.MetaTransferSyntax(ts);
  test::GrayImageFields(w, image);
  w.Encapsulated(fragments, offsetTable);
  return w.Data();
}

// A gray 16-bit image of 4 x 3 values, in every encoding, with and without
// the preamble and meta group.
TEST(DicomRead, EveryEncodingReadsTheSameValues) {
  // Signed 16-bit values (the image is written signed below), spanning negative, zero and large
  // positive ones, so a byte-order mistake changes the levels.
  const std::vector<int32_t> values = {-300, -2, 0, 5, 100, 1000, 2000, 3000, -1, 7, 8, 32000};
  struct TCase {
    TDicomWriter::TEncoding Encoding;
    bool Meta;
    const char* What;
  };
  const TCase cases[] = {
      {TDicomWriter::ExplicitLittle, true, "explicit little endian"},
      {TDicomWriter::ImplicitLittle, true, "implicit little endian"},
      {TDicomWriter::ExplicitBig, true, "explicit big endian, meta group little endian"},
      {TDicomWriter::ExplicitLittle, false, "explicit, no preamble"},
      {TDicomWriter::ImplicitLittle, false, "implicit, no preamble"},
      {TDicomWriter::ExplicitBig, false, "big endian, no preamble"},
  };
  // Computed once outside the loop, because every encoding must give the very same levels; Max is
  // 65535 because each case must load as pf16g.
  test::TGrayModel model;
  model.Max = 65535;
  const std::vector<uint32_t> expected = ExpectedLevels(values, model);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // With Meta false the writer emits neither the 128-byte preamble nor the meta group, so the
    // reader must find the encoding from the data set alone.
    TDicomWriter w(c.Encoding, c.Meta);
    w.Text(0x0008, 0x0060, "CS", "MR");
    test::GrayImageFields(w, {4, 3, 16, 16, true});
    // Words takes the byte order from this case's writer, so the big-endian case gets big-endian
    // pixel words.
    w.Bytes(0x7FE0, 0x0010, "OW", Words(w, values));
    TImageIO io;
    Load(io, w.Data());
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    ASSERT_EQ(io.Bitmap().PixelFormat(), pf16g);
    EXPECT_EQ(io.Params.Width, 4);
    EXPECT_EQ(io.Params.Height, 3);
    EXPECT_EQ(io.Params.BitsPerSample, 16);
    EXPECT_EQ(io.Params.SamplesPerPixel, 1);
    EXPECT_EQ(test::GrayLevels(io.Bitmap()), expected);
  }
}

// Centre 40 and width 400 span roughly -160 to 240 HU. With intercept -1024, stored 1024 is 0 HU,
// 1064 is 40 HU and 1100 is 76 HU, all inside the window.
TEST(DicomRead, CtWindowMapsToTheFullSixteenBitRange) {
  // Hounsfield units -1024 + stored: air, fat, water, soft tissue, bone.
  const std::vector<int32_t> stored = {0, 800, 1024, 1064, 1100, 1224, 1300, 3000};
  TDicomWriter w;
  test::GrayImageFields(w, {4, 2, 16, 16, true});
  w.Text(0x0028, 0x1050, "DS", "40").Text(0x0028, 0x1051, "DS", "400");
  w.Text(0x0028, 0x1052, "DS", "-1024").Text(0x0028, 0x1053, "DS", "1");
  w.Bytes(0x7FE0, 0x0010, "OW", Words(w, stored));
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf16g);
  const std::vector<uint32_t> levels = test::GrayLevels(io.Bitmap());
  // Below the window black, above it white, water and tissue in between.
  EXPECT_EQ(levels[0], 0u);
  // Stored 800 is -224 HU, below the window's lower edge near -160, so it is black like air.
  EXPECT_EQ(levels[1], 0u);
  EXPECT_EQ(levels[7], 65535u);
  // Stored 1300 is 276 HU, above the upper edge near 240, so it is white.
  EXPECT_EQ(levels[6], 65535u);
  EXPECT_GT(levels[3], levels[2]);
  EXPECT_GT(levels[4], levels[3]);
  // A reference model built from the same slope, intercept and window written above: the levels
  // must match it exactly, not only in order.
  test::TGrayModel model{1, -1024, 40, 400, false, 65535};
  EXPECT_EQ(levels, ExpectedLevels(stored, model));
}

// Traces of the cases below: MONOCHROME1 stretches 0..40 over 0..255 with truncation (10 gives
// 63), then inverts it to 192. Centre 0 stretches 0..4000, so 1000 gives 16383. Signed 12 bits
// span -2048..2047, so -1 gives 2047 * 65535 / 4095 = 32759.
TEST(DicomRead, GrayMappingRules) {
  struct TCase {
    const char* What;
    TGrayImage Image;
    const char* Center;
    const char* Width;
    std::vector<int32_t> Stored;
    std::vector<uint32_t> Levels;
  };
  const TCase cases[] = {
      // 8-bit MONOCHROME1: stretched, then inverted.
      {"MONOCHROME1", {4, 1, 8, 8, false, "MONOCHROME1"}, nullptr, nullptr, {0, 10, 20, 40}, {255, 192, 128, 0}},
      // A centre of 0 is no window: the values are stretched as they are.
      {"centre 0", {4, 1, 16, 12, false}, "0", "100", {0, 1000, 2000, 4000}, {0, 16383, 32767, 65535}},
      // Multi-valued window: the first one counts; 0..200 maps to 0..255 with width 201.
      {"first of several windows", {3, 1, 8, 8, false}, "100.5\\50", "201\\10", {0, 100, 200}, {0, 127, 255}},
      // Signed 12-bit values in 16-bit words, the bits above the stored ones
      // masked: -2048, -1, 2047, 2047.
      {"signed 12 bits", {4, 1, 16, 12, true}, nullptr, nullptr, {0xF800, 0x0FFF, 0xF7FF, 0x07FF},
       {0, 32759, 65535, 65535}},
      // All values alike: no stretch.
      {"flat", {2, 1, 8, 8, false}, nullptr, nullptr, {77, 77}, {77, 77}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDicomWriter w;
    test::GrayImageFields(w, c.Image);
    // A window is written only when a centre is given, and the width always comes with it.
    if (c.Center) w.Text(0x0028, 0x1050, "DS", c.Center).Text(0x0028, 0x1051, "DS", c.Width);
    // Eight allocated bits take one OB byte per value; wider ones take OW words in the writer's
    // byte order.
    if (c.Image.BitsAllocated == 8) {
      w.Bytes(0x7FE0, 0x0010, "OB", std::vector<uint8_t>(c.Stored.begin(), c.Stored.end()));
    } else {
      w.Bytes(0x7FE0, 0x0010, "OW", Words(w, c.Stored));
    }
    TImageIO io;
    Load(io, w.Data());
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(test::GrayLevels(io.Bitmap()), c.Levels);
  }
}

// The Number of Frames text is written separately from the frames actually stored, so a file can
// claim more frames than its pixel data hold.
std::vector<uint8_t> MultiFrame(int frames, const char* framesText) {
  TDicomWriter w;
  test::GrayImageFields(w, {2, 2, 8, 8, false});
  // IS text is written as given, even when it is not a valid number.
  w.Text(0x0028, 0x0008, "IS", framesText);
  // Frame f: 0, f + 1, 10, 20, so that its second level tells it.
  std::vector<uint8_t> pixels;
  for (int f = 0; f < frames; ++f)
    for (int v : {0, f + 1, 10, 20}) pixels.push_back(static_cast<uint8_t>(v));
  w.Bytes(0x7FE0, 0x0010, "OB", pixels);
  return w.Data();
}

// Index 7 is past the last of three frames and must be clamped to frame 2; -4 must be clamped to
// frame 0.
TEST(DicomRead, FrameIndexChoosesTheFrameAndIsLimitedToTheLast) {
  const std::vector<uint8_t> file = MultiFrame(3, "3");
  struct TCase {
    int Index, Frame;
  };
  for (const TCase c : {TCase{0, 0}, TCase{2, 2}, TCase{7, 2}, TCase{-4, 0}}) {
    SCOPED_TRACE(c.Index);
    TImageIO io;
    io.Params.SetImageIndex(c.Index);
    Load(io, file);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Params.ImageCount, 3);
    EXPECT_EQ(io.Params.DicomImageIndex, c.Frame);
    const uint8_t* row = io.Bitmap().ScanLine(0);
    // Each frame is stretched over its own range 0..20, so its second pixel gives (f + 1) * 255 /
    // 20: 12 for frame 0 and 38 for frame 2.
    EXPECT_EQ(row[1], (c.Frame + 1) * 255 / 20);
  }
  // The view's position is moved to 5 first; the substream starts at offset 0 and covers the whole
  // file, so the count must start reading from its own beginning.
  TLmByteViewStream stream(file);
  stream.SetPosition(5);  // the count keeps the position, wherever it is
  TLmSubStream whole(stream, 0, static_cast<int64_t>(file.size()));
  EXPECT_EQ(DicomFrameCount(whole), 3);
}

// Counts far larger than three (one of them beyond 32 bits) must be cut to the three frames the
// pixel data hold. The index of a million is then clamped to the last frame, and "1A" gives a
// count of 1.
TEST(DicomRead, FrameCountIsHeldToWhatThePixelDataHold) {
  for (const char* text : {"2147483647", "99999999999", "1A"}) {
    SCOPED_TRACE(text);
    TImageIO io;
    io.Params.SetImageIndex(1000000);
    Load(io, MultiFrame(3, text));
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Params.ImageCount, std::string(text) == "1A" ? 1 : 3);
  }
}

// RLE of bytes as literal runs (PackBits, at most 128 bytes per run).
std::vector<uint8_t> RleSegment(const std::vector<uint8_t>& bytes) {
  // Only literal runs: each header byte n - 1 in 0..127 is followed by n bytes, so 300 bytes
  // become runs of 128, 128 and 44 with headers 127, 127 and 43.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < bytes.size(); i += 128) {
    const size_t n = std::min<size_t>(128, bytes.size() - i);
    out.push_back(static_cast<uint8_t>(n - 1));
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i), bytes.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

// An RLE frame of `segments` planes.
std::vector<uint8_t> RleFrame(const std::vector<std::vector<uint8_t>>& planes) {
  // The 64-byte header holds the segment count as a little-endian 32-bit word, then one
  // little-endian offset per segment from the frame's start. Two planes of 4 bytes give offsets 64
  // and 69, since each coded segment is 5 bytes.
  std::vector<uint8_t> frame(64, 0);
  frame[0] = static_cast<uint8_t>(planes.size());
  for (size_t s = 0; s < planes.size(); ++s) {
    const size_t offset = frame.size();
    // The offset is written one byte at a time, least significant first, into the four bytes after
    // the count and the offsets of earlier segments.
    for (int b = 0; b < 4; ++b) frame[4 + 4 * s + b] = static_cast<uint8_t>(offset >> (8 * b));
    const auto coded = RleSegment(planes[s]);
    frame.insert(frame.end(), coded.begin(), coded.end());
  }
  return frame;
}

// Each 16-bit value is split into a plane of high bytes and a plane of low bytes, which become the
// frame's two RLE segments, high first.
TEST(DicomRead, EncapsulatedFramesWithAndWithoutOffsetTable) {
  // Three RLE frames of 2 x 2 16-bit values: frame f is 1000f plus 0,
  // f + 1, 5, 10, so that its second level tells it.
  std::vector<std::vector<uint8_t>> fragments;
  for (int f = 0; f < 3; ++f) {
    std::vector<uint8_t> high(4), low(4);
    const int offsets[4] = {0, f + 1, 5, 10};
    for (int i = 0; i < 4; ++i) {
      const int v = 1000 * f + offsets[i];
      high[i] = static_cast<uint8_t>(v >> 8);
      low[i] = static_cast<uint8_t>(v);
    }
    fragments.push_back(RleFrame({high, low}));
  }
  // Without an offset table the reader must locate frame index by the fragments alone; here each
  // frame is exactly one fragment.
  for (bool table : {false, true}) {
    SCOPED_TRACE(table ? "offset table" : "no offset table");
    TDicomWriter w;
    w.MetaTransferSyntax("1.2.840.10008.1.2.5");
    test::GrayImageFields(w, {2, 2, 16, 16, false});
    w.Text(0x0028, 0x0008, "IS", "3");
    w.Encapsulated(fragments, table);
    for (int index = 0; index < 3; ++index) {
      TImageIO io;
      io.Params.SetImageIndex(index);
      Load(io, w.Data());
      ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
      // Per frame, values 1000f + {0, f + 1, 5, 10} stretch over a range of 10, so 5 gives 32767
      // and the second pixel gives (index + 1) * 65535 / 10.
      EXPECT_EQ(io.Params.ImageCount, 3);
      EXPECT_EQ(test::GrayLevels(io.Bitmap()),
                (std::vector<uint32_t>{0, static_cast<uint32_t>((index + 1) * 65535 / 10), 32767, 65535}));
      // Encapsulated pixel data keep the undefined length in the tag list, not the length of the
      // data.
      EXPECT_EQ(FindDicomTag(io.Params.DicomTags, 0x7FE0, 0x0010)->Length, 0xFFFFFFFFu);
    }
  }
}

TEST(DicomRead, LosslessJpegFramesInFragmentsWithPointTransform) {
  const test::TLosslessJpegSpec spec{6, 4, 1, 16, 6, 2};
  std::vector<uint16_t> samples(24);
  // The samples stay under 4000 before the shift left by two, so their two lowest bits are always
  // zero.
  for (int i = 0; i < 24; ++i) samples[i] = static_cast<uint16_t>((i * 997 % 4000) << 2);
  const std::vector<uint8_t> stream = test::TLosslessJpegEncoder().Encode(spec, samples);
  // One frame in two fragments: the reader joins them.
  const size_t half = stream.size() / 2 & ~size_t{1};
  TImageIO io;
  Load(io, Encapsulated("1.2.840.10008.1.2.4.70", {6, 4, 16, 16, false},
                        {{stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(half)},
                         {stream.begin() + static_cast<std::ptrdiff_t>(half), stream.end()}}));
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  test::TGrayModel model;
  model.Max = 65535;
  EXPECT_EQ(test::GrayLevels(io.Bitmap()), ExpectedLevels(std::vector<int32_t>(samples.begin(), samples.end()), model));
  // DescribeDicom's text begins with a space.
  EXPECT_EQ(DescribeDicom(io.Params), " JPEG Lossless");
}

// Two 12-bit values share three bytes: 0x23 and the low nibble 1 of 0x61 give 0x123; its high
// nibble 6 and 0x45 give 0x456.
TEST(DicomRead, Packed12BitPixelsTwoPerThreeBytes) {
  TDicomWriter w;
  test::GrayImageFields(w, {3, 1, 12, 12, false});
  // 0x123, 0x456 in the first three bytes, then 0x789 in the low bits of the next two.
  w.Bytes(0x7FE0, 0x0010, "OB", {0x23, 0x61, 0x45, 0x89, 0x07, 0x00});
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  test::TGrayModel model;
  model.Max = 65535;
  // The levels stretch the range 0x123..0x789 over 0..65535, the same as the unpacked values
  // would.
  EXPECT_EQ(test::GrayLevels(io.Bitmap()), ExpectedLevels({0x123, 0x456, 0x789}, model));
}

// The byte 0b10100011 read from its least significant bit gives 1,1,0,0,0,1,0,1. With rows five
// pixels wide, the second row takes the last three of these, then bits 0 and 1 of the next byte.
TEST(DicomRead, OneBitPixelsLeastSignificantFirst) {
  for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
    SCOPED_TRACE(photometric);
    TDicomWriter w;
    test::GrayImageFields(w, {5, 2, 1, 1, false, photometric});
    w.Bytes(0x7FE0, 0x0010, "OB", {0b10100011, 0b00000001});  // pixels 1,1,0,0,0,1,0,1 then 1,0
    TImageIO io;
    Load(io, w.Data());
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    // pf1g rows are packed from the most significant bit, so only the top five bits of each row's
    // first byte hold pixels, hence the 0xF8 mask.
    ASSERT_EQ(io.Bitmap().PixelFormat(), pf1g);
    const bool inverted = std::string(photometric) == "MONOCHROME1";
    const uint8_t rows[2] = {0b11000000, 0b10110000};  // pixels 0-4: 1,1,0,0,0 and 5-9: 1,0,1,1,0
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(io.Bitmap().ScanLine(y)[0] & 0xF8, (inverted ? ~rows[y] : rows[y]) & 0xF8) << y;
  }
}

TEST(DicomRead, TagListKeepsEveryElementInFileOrder) {
  TDicomWriter w;
  w.Text(0x0008, 0x0060, "CS", "CT");
  // A sequence of undefined length with an item of undefined length, and a
  // private element the dictionary does not know.
  w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
  w.Text(0x0008, 0x1150, "UI", "1.2.3");
  w.Header(0xFFFE, 0xE00D, "", 0).Header(0xFFFE, 0xE0DD, "", 0);
  w.Text(0x0009, 0x0010, "LO", "ACME");
  w.Text(0x0009, 0x1001, "UT", "private text");
  test::GrayImageFields(w, {1, 1, 8, 8, false});
  w.Bytes(0x7FE0, 0x0010, "OB", {0x42, 0x00});
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  const TLmDICOMTags& tags = io.Params.DicomTags;
  // At least the meta group, the modality, the sequence, its item and element, the delimiters and
  // the private elements are expected.
  ASSERT_GE(tags.size(), 8u);
  EXPECT_EQ(tags.front().Group, 0x0002);  // the meta group first
  const TLmDICOMTag* modality = FindDicomTag(tags, 0x0008, 0x0060);
  ASSERT_NE(modality, nullptr);
  EXPECT_STREQ(modality->VR, "CS");
  EXPECT_EQ(modality->Length, 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(modality->Value.data())), "CT");
  EXPECT_EQ(FindDicomTag(tags, 0x0008, 0x1140)->Length, 0xFFFFFFFFu);
  EXPECT_NE(FindDicomTag(tags, 0x0008, 0x1150), nullptr);  // inside the sequence
  // Delimiters carry no VR in the file; the reader lists them with the VR "!!".
  EXPECT_STREQ(FindDicomTag(tags, 0xFFFE, 0xE00D)->VR, "!!");
  const TLmDICOMTag* privateText = FindDicomTag(tags, 0x0009, 0x1001);
  ASSERT_NE(privateText, nullptr);
  EXPECT_STREQ(privateText->VR, "UT");  // not in the dictionary: the file's VR
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(privateText->Value.data())), "private text");
  // The default writer records explicit little endian, and the reader reports that syntax.
  EXPECT_EQ(io.Params.DicomTransferSyntax, "1.2.840.10008.1.2.1");
}

// The icon has its own Rows, Columns, Bits Allocated and encapsulated pixel data. The outer image
// must stay 3 x 1 with values 10, 20 and 30, which stretch to 0, 127 and 255; the trailing 0 pads
// the OB value to an even length.
TEST(DicomRead, NestedImageFieldsDoNotReplaceTheImage) {
  TDicomWriter w;
  test::GrayImageFields(w, {3, 1, 8, 8, false});
  // An icon image sequence: its own size and pixel data, in a defined-length
  // item inside an undefined-length sequence, then one of undefined length.
  w.Header(0x0088, 0x0200, "SQ", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
  w.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 1).US(0x0028, 0x0100, 16);
  // A nested pixel data element of undefined length, with one 2-byte fragment "xx" and its
  // sequence delimiter.
  w.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 2).Raw("xx").Header(0xFFFE, 0xE0DD, "", 0);
  w.Header(0xFFFE, 0xE00D, "", 0).Header(0xFFFE, 0xE0DD, "", 0);
  w.Bytes(0x7FE0, 0x0010, "OB", {10, 20, 30, 0});
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Bitmap().Width(), 3);
  EXPECT_EQ(test::GrayLevels(io.Bitmap()), (std::vector<uint32_t>{0, 127, 255}));
}

// The item's content is hand-coded in implicit VR, which the reader must use inside a UN value of
// undefined length even though the file is explicit.
TEST(DicomRead, UndefinedLengthUnknownSequenceInImplicitVR) {
  // A private element of VR UN and undefined length holds a sequence coded
  // in implicit VR; the image after it reads as usual.
  TDicomWriter w;
  w.Header(0x0011, 0x1010, "UN", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
  // Group 0x0011 and element 0x1011 little-endian, then a 32-bit length of 4 and "abcd". The
  // length 12 is passed because the literal holds zero bytes, which would otherwise end the string
  // early.
  w.Raw(std::string("\x11\x00\x11\x10\x04\x00\x00\x00" "abcd", 12));  // (0011,1011), implicit, 4 bytes
  w.Header(0xFFFE, 0xE00D, "", 0).Header(0xFFFE, 0xE0DD, "", 0);
  test::GrayImageFields(w, {2, 1, 8, 8, false});
  w.Bytes(0x7FE0, 0x0010, "OB", {1, 2});
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(FindDicomTag(io.Params.DicomTags, 0x0011, 0x1011)->Length, 4u);
  EXPECT_EQ(io.Bitmap().Width(), 2);
}

// The data set is written without a meta group and compressed as raw deflate (negative window
// bits, no zlib header), then appended after a meta group naming the deflated syntax.
TEST(DicomRead, DeflatedDataSet) {
  TDicomWriter dataSet(TDicomWriter::ExplicitLittle, false);
  test::GrayImageFields(dataSet, {2, 2, 8, 8, false});
  dataSet.Bytes(0x7FE0, 0x0010, "OB", {0, 50, 100, 200});
  std::vector<uint8_t> packed(1024);
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = const_cast<uint8_t*>(dataSet.Data().data());
  z.avail_in = static_cast<uInt>(dataSet.Data().size());
  z.next_out = packed.data();
  z.avail_out = static_cast<uInt>(packed.size());
  // The 1024-byte buffer must hold the whole output; if it fills, deflate cannot report
  // Z_STREAM_END and the assertion stops the test.
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  packed.resize(z.total_out);
  deflateEnd(&z);
  TDicomWriter w(TDicomWriter::ExplicitLittle, false);
  // The preamble and "DICM" are written by hand because the writer was built without them.
  w.Raw(std::string(128, '\0')).Raw("DICM").MetaTransferSyntax("1.2.840.10008.1.2.1.99");
  std::vector<uint8_t> file = w.Data();
  file.insert(file.end(), packed.begin(), packed.end());
  TImageIO io;
  Load(io, file);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  // 0, 50, 100 and 200 stretch over 0..255 with truncation: 50 * 255 / 200 = 63.75 gives 63.
  EXPECT_EQ(test::GrayLevels(io.Bitmap()), (std::vector<uint32_t>{0, 63, 127, 255}));
  EXPECT_EQ(DescribeDicom(io.Params), " Deflate");
}

// Red, green, blue of every pixel of a pf24RGB bitmap.
std::vector<int> Rgb(TLmBitmap& bitmap) {
  std::vector<int> out;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x)
      for (int c = 2; c >= 0; --c) out.push_back(bitmap.ScanLine(y)[3 * x + c]);
  return out;
}

// Planar configuration 1 stores all reds, then all greens, then all blues. YBR_FULL_422 stores Y0,
// Y1, Cb, Cr for each pair. In YBR_FULL, Y 200 with Cb 28 gives green 200 + 0.344 * 100 = 234 and
// blue 200 - 177.2 = 23, rounded.
TEST(DicomRead, ColourLayouts) {
  struct TCase {
    const char* What;
    const char* Photometric;
    int Planar;
    std::vector<uint8_t> Pixels;  // 2 x 1
    std::vector<int> Rgb;
  };
  const TCase cases[] = {
      {"RGB interleaved", "RGB", 0, {10, 20, 30, 40, 50, 60}, {10, 20, 30, 40, 50, 60}},
      {"RGB planar", "RGB", 1, {10, 40, 20, 50, 30, 60}, {10, 20, 30, 40, 50, 60}},
      // Y 100 and 200 sharing Cb 128, Cr 228: red rises by 1.402 * 100.
      {"YBR_FULL_422", "YBR_FULL_422", 0, {100, 200, 128, 228}, {240, 29, 100, 255, 129, 200}},
      {"YBR_FULL", "YBR_FULL", 0, {100, 128, 128, 200, 28, 128}, {100, 100, 100, 200, 234, 23}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDicomWriter w;
    // Three samples per pixel, the photometric interpretation and the planar configuration
    // (0028,0006).
    w.US(0x0028, 0x0002, 3).Text(0x0028, 0x0004, "CS", c.Photometric).US(0x0028, 0x0006, static_cast<uint16_t>(c.Planar));
    w.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8);
    w.Bytes(0x7FE0, 0x0010, "OB", c.Pixels);
    TImageIO io;
    Load(io, w.Data());
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    ASSERT_EQ(io.Bitmap().PixelFormat(), pf24RGB);
    EXPECT_EQ(Rgb(io.Bitmap()), c.Rgb);
  }
}

// Descriptor {3, 10, 16}: three entries, the first for value 10, 16 bits each. Value 5 clamps to
// entry 0 and 40 to entry 2, and each 16-bit entry gives its high byte: 0xFF00 gives 255 and
// 0x0101 gives 1.
TEST(DicomRead, PaletteColourThroughTheLookupTables) {
  TDicomWriter w;
  w.US(0x0028, 0x0002, 1).Text(0x0028, 0x0004, "CS", "PALETTE COLOR");
  w.US(0x0028, 0x0010, 1).US(0x0028, 0x0011, 4).US(0x0028, 0x0100, 8).US(0x0028, 0x0101, 8);
  // Three entries from value 10 on, 16 bits each: red, green and blue tables.
  for (uint16_t e = 0x1101; e <= 0x1103; ++e) w.Words(0x0028, e, "US", {3, 10, 16});
  w.Words(0x0028, 0x1201, "OW", {0x0000, 0x8000, 0xFFFF});
  w.Words(0x0028, 0x1202, "OW", {0x1000, 0x2000, 0x3000});
  w.Words(0x0028, 0x1203, "OW", {0xFF00, 0x0101, 0x0000});
  w.Bytes(0x7FE0, 0x0010, "OB", {5, 10, 11, 40});  // below the first value, the three entries' range, above it
  TImageIO io;
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(Rgb(io.Bitmap()), (std::vector<int>{0, 16, 255, 0, 16, 255, 128, 32, 1, 255, 48, 0}));
}

// ---- Compressed frames through our own writers ------------------------------------

TEST(DicomRead, JpegFramesAndTheirReducedDecode) {
  // A gray ramp in all three channels, written as a gray JPEG and wrapped in the baseline JPEG
  // syntax with an offset table.
  TLmBitmap picture;
  ASSERT_TRUE(picture.Allocate(64, 48, pf24RGB));
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) std::memset(picture.ScanLine(y) + 3 * x, (x * 4 + y) & 0xFF, 3);
  TLmMemoryStream jpeg;
  TIOParamsVals jpegParams;
  jpegParams.JpegQuality = 95;
  jpegParams.JpegColorSpace = kJpegGray;
  TIOProgress progress;
  JpegWriteStream(jpeg, picture, jpegParams, progress);
  ASSERT_FALSE(progress.Aborting());
  const std::vector<uint8_t> file = Encapsulated("1.2.840.10008.1.2.4.50", {64, 48, 8, 8, false}, {jpeg.Data()}, true);
  TImageIO io;
  Load(io, file);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Bitmap().PixelFormat(), pf8g);
  EXPECT_EQ(io.Bitmap().Width(), 64);
  // Thumbnails: the JPEG decoded at 1/8 when that still fills the box.
  TImageIO small;
  small.Params.DicomReducedDecode = true;
  small.Params.Width = 8;
  small.Params.Height = 6;
  Load(small, file);
  ASSERT_FALSE(small.Aborting) << small.LastFailure().Describe();
  EXPECT_EQ(small.Bitmap().Width(), 8);
  EXPECT_EQ(small.Params.OriginalWidth, 64);
}

// The expected values repeat the writer's scaling: level 255 is coded as 4095, and 128 as 128 *
// 4095 / 255 = 2055.
TEST(DicomRead, Jpeg2000GrayFramesKeepTheirValues) {
  // 12-bit samples: the JPEG 2000 reader stretches them to 16 bits, the
  // DICOM reader takes them back to the values coded.
  TLmBitmap picture;
  ASSERT_TRUE(picture.Allocate(16, 4, pf24RGB));
  std::vector<int32_t> coded;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      const int level = (x * 16 + y * 3) & 0xFF;
      std::memset(picture.ScanLine(y) + 3 * x, level, 3);
      coded.push_back(level * 4095 / 255);
    }
  TLmMemoryStream j2k;
  TIOParamsVals j2kParams;
  j2kParams.J2000ColorSpace = kJ2000Gray;
  j2kParams.BitsPerSample = 12;
  TIOProgress progress;
  J2kWriteStream(j2k, picture, j2kParams, false, progress);
  ASSERT_FALSE(progress.Aborting());
  TImageIO io;
  // Sixteen bits allocated and 12 stored, matching the code stream's sample depth.
  Load(io, Encapsulated("1.2.840.10008.1.2.4.90", {16, 4, 16, 12, false}, {j2k.Data()}));
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  ASSERT_EQ(io.Bitmap().PixelFormat(), pf16g);
  test::TGrayModel model;
  model.Max = 65535;
  EXPECT_EQ(test::GrayLevels(io.Bitmap()), ExpectedLevels(coded, model));
  EXPECT_EQ(DescribeDicom(io.Params), " JPEG 2000");
}

// ---- Hostile and broken files ------------------------------------------------------------

struct TBadFile {
  // Names the case in the trace output.
  const char* What;
  std::vector<uint8_t> Bytes;
  TIOFailureKind Kind;
  // An empty reason means only the failure kind and a non-empty text are checked.
  std::string Reason;  // empty: a library's own words
};

// The writer is taken by value, so each call starts from the fresh writer passed in; a null syntax
// keeps the writer's default.
std::vector<uint8_t> WithPixelData(TDicomWriter w, const char* ts, TGrayImage image, std::vector<uint8_t> pixels) {
  if (ts) w.MetaTransferSyntax(ts);
  test::GrayImageFields(w, image);
  w.Bytes(0x7FE0, 0x0010, "OB", pixels);
  return w.Data();
}

std::vector<TBadFile> BadFiles() {
  std::vector<TBadFile> files;
  files.push_back({"empty", {}, TIOFailureKind::InvalidData, "no DICOM data elements"});
  files.push_back({"text", std::vector<uint8_t>(300, 'A'), TIOFailureKind::InvalidData, "no pixel data"});
  {
    TDicomWriter w;
    w.Text(0x0008, 0x0060, "CS", "MR");
    files.push_back({"no pixel data", w.Data(), TIOFailureKind::InvalidData, "no pixel data"});
  }
  {
    TDicomWriter w;
    test::GrayImageFields(w, {4, 4, 8, 8, false});
    // A UT length of nearly 2 GB followed by five bytes: the reader must stop at the file's end
    // instead of trusting the length, and the pixel data that never come are the reason reported.
    w.Header(0x0010, 0x0010, "UT", 0x7FFFFFF0).Raw("short");
    files.push_back({"length past the file", w.Data(), TIOFailureKind::InvalidData, "no pixel data"});
  }
  {
    TDicomWriter w;
    // Neither the item nor the sequence is ever closed before the data end.
    w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    w.Text(0x0008, 0x1150, "UI", "1.2");
    files.push_back({"undefined lengths that never end", w.Data(), TIOFailureKind::InvalidData, "no pixel data"});
  }
  {
    TDicomWriter w;
    // The image fields lie inside the innermost of 50000 open items, so there is no top-level
    // pixel data. The reader must get through that depth of nesting and still fail with a reason
    // in time.
    for (int i = 0; i < 50000; ++i) w.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Header(0xFFFE, 0xE000, "", 0xFFFFFFFF);
    test::GrayImageFields(w, {2, 2, 8, 8, false});
    w.Bytes(0x7FE0, 0x0010, "OB", {1, 2, 3, 4});
    files.push_back({"50000 nested sequences", w.Data(), TIOFailureKind::InvalidData, "no pixel data"});
  }
  // Width and height are both 0.
  files.push_back({"size missing", WithPixelData(TDicomWriter(), nullptr, {0, 0, 8, 8, false}, {1, 2}),
                   TIOFailureKind::InvalidData, "image size missing"});
  // 65535 x 65535 16-bit pixels claim about 8.6 GB, backed by two bytes, so the size must be
  // rejected before any allocation.
  files.push_back({"huge image in a tiny file", WithPixelData(TDicomWriter(), nullptr, {65535, 65535, 16, 16, false}, {1, 2}),
                   TIOFailureKind::InvalidData, "pixel data far shorter than the image"});
  files.push_back({"64 bits allocated", WithPixelData(TDicomWriter(), nullptr, {2, 1, 64, 64, false}, std::vector<uint8_t>(16)),
                   TIOFailureKind::Unsupported, "pixel layout not supported"});
  // A 4 x 4 8-bit image needs 16 bytes; only 6 are given.
  files.push_back({"pixel data cut short", WithPixelData(TDicomWriter(), nullptr, {4, 4, 8, 8, false}, {1, 2, 3, 4, 5, 6}),
                   TIOFailureKind::InvalidData, "pixel data cut short"});
  files.push_back({"MPEG-2", Encapsulated("1.2.840.10008.1.2.4.100", {4, 4, 8, 8, false}, {{0, 0, 1, 0xB3}}),
                   TIOFailureKind::Unsupported, "video transfer syntax not supported"});
  files.push_back({"JPEG-LS", Encapsulated("1.2.840.10008.1.2.4.80", {4, 4, 8, 8, false}, {{0xFF, 0xD8, 0xFF, 0xF7}}),
                   TIOFailureKind::Unsupported, "JPEG-LS not supported"});
  // A start-of-codestream marker and the start of an SIZ segment cut short; the reason text is
  // left to OpenJPEG.
  files.push_back({"JPEG 2000 that OpenJPEG rejects",
                   Encapsulated("1.2.840.10008.1.2.4.90", {4, 4, 8, 8, false},
                                {{0xFF, 0x4F, 0xFF, 0x51, 0x00, 0x29, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}}),
                   TIOFailureKind::InvalidData, ""});
  // Sixteen-bit gray needs two segments per frame, and the frame has one.
  files.push_back({"RLE with a wrong segment count",
                   Encapsulated("1.2.840.10008.1.2.5", {2, 2, 16, 16, false}, {RleFrame({{1, 2, 3, 4}})}),
                   TIOFailureKind::InvalidData, "RLE segment count does not fit the pixels"});
  // 30000 x 30000 8-bit pixels claim 900 million bytes from a 4-byte segment.
  files.push_back({"RLE too short for a huge image",
                   Encapsulated("1.2.840.10008.1.2.5", {30000, 30000, 8, 8, false}, {RleFrame({{1, 2, 3, 4}})}),
                   TIOFailureKind::InvalidData, "RLE data too short for the image"});
  {
    const test::TLosslessJpegSpec spec{4, 4, 1, 8, 1};
    std::vector<uint8_t> stream = test::TLosslessJpegEncoder().Encode(spec, std::vector<uint16_t>(16, 9));
    // At each DHT marker (FF C4), skipping the marker, the 2-byte length and the class/id byte,
    // the counts of codes of lengths 1, 2 and 3 become 3, 0 and 2; only two 1-bit codes can exist.
    for (size_t i = 0; i + 1 < stream.size(); ++i)
      if (stream[i] == 0xFF && stream[i + 1] == 0xC4) {
        // Three codes of one bit (and as many codes in all as before).
        stream[i + 5] = 3;
        stream[i + 6] = 0;
        stream[i + 7] = 2;
      }
    files.push_back({"lossless JPEG with a bad Huffman table",
                     Encapsulated("1.2.840.10008.1.2.4.70", {4, 4, 8, 8, false}, {stream}), TIOFailureKind::InvalidData, "Huffman code lengths overflow"});
  }
  // An unknown transfer syntax whose pixel data are nonetheless encapsulated.
  files.push_back({"fragments of an unknown kind", Encapsulated("1.2.3.4", {4, 4, 8, 8, false}, {{1, 2, 3, 4}}),
                   TIOFailureKind::InvalidData, "compressed pixel data of an unknown kind"});
  return files;
}

TEST(DicomRead, HostileFilesFailWithAReasonQuickly) {
  for (const TBadFile& bad : BadFiles()) {
    SCOPED_TRACE(bad.What);
    const auto start = std::chrono::steady_clock::now();
    TImageIO io;
    Load(io, bad.Bytes);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LastFailure().Kind, bad.Kind) << io.LastFailure().Describe();
    EXPECT_FALSE(io.LastFailure().Text.empty());
    if (!bad.Reason.empty()) {
      EXPECT_EQ(io.LastFailure().Text, bad.Reason);
    }
    // The reader stops soon: far under the time an allocation of the
    // claimed image, or a walk of every claimed byte, would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// Sixteen bytes are needed and ten are given: rows 0 and 1 are complete, row 2 has two bytes and
// row 3 none. The failure is reported, and the rows present are kept.
TEST(DicomRead, TruncatedNativeDataKeepTheRowsPresent) {
  const std::vector<uint8_t> file = WithPixelData(TDicomWriter(), nullptr, {4, 4, 8, 8, false}, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90});
  TImageIO io;
  Load(io, file);
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastFailure().Text, "pixel data cut short");
  ASSERT_EQ(io.Bitmap().Height(), 4);
  // The stretch uses only the complete rows' range 0..70: 10 gives 10 * 255 / 70 = 36, and 30
  // gives 109.
  EXPECT_EQ(test::GrayRow(io.Bitmap(), 0), (std::vector<uint32_t>{0, 36, 72, 109}));
  EXPECT_EQ(test::GrayRow(io.Bitmap(), 1), (std::vector<uint32_t>{145, 182, 218, 255}));
  // The missing row is left zero.
  EXPECT_EQ(test::GrayRow(io.Bitmap(), 3), (std::vector<uint32_t>{0, 0, 0, 0}));
}

// The same CT window as above, read through the thumbnail path from a file with a time-based name
// in the temporary directory.
TEST(DicomRead, ThumbnailIsTheWindowedFrame) {
  const std::vector<int32_t> stored = {0, 900, 1024, 1064, 1100, 1224, 1300, 3000};
  TDicomWriter w;
  test::GrayImageFields(w, {4, 2, 16, 16, true});
  w.Text(0x0028, 0x1050, "DS", "40").Text(0x0028, 0x1051, "DS", "400").Text(0x0028, 0x1052, "DS", "-1024");
  w.Bytes(0x7FE0, 0x0010, "OW", Words(w, stored));
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("lumora_dicom_thumb_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".dcm");
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(w.Data().data()), static_cast<std::streamsize>(w.Data().size()));
  }
  TThumbnail thumbnail;
  // The 100 x 100 box is larger than the 4 x 2 image, so the thumbnail keeps width 4.
  ASSERT_TRUE(LoadThumbnail(file, {.Width = 100, .Height = 100}, thumbnail)) << thumbnail.Failure.Describe();
  std::filesystem::remove(file);
  ASSERT_EQ(thumbnail.Bitmap.PixelFormat(), pf24RGB);
  ASSERT_EQ(thumbnail.Bitmap.Width(), 4);
  const uint8_t* row = thumbnail.Bitmap.ScanLine(0);
  EXPECT_EQ(row[0], 0);                 // air: below the window
  // Byte 9 of row 1 is pixel 3, stored 3000, which is 1976 HU and white.
  EXPECT_EQ(thumbnail.Bitmap.ScanLine(1)[9], 255);  // bone: above it
}

#ifdef _WIN32
// A system bitmap target must receive 24-bit colour pixels from a 16-bit gray frame. 1000 in
// 0..2000 gives 127, and byte 3 is the first channel of pixel 1.
TEST(DicomRead, SystemBitmapTargetGetsColourPixels) {
  TDicomWriter w;
  test::GrayImageFields(w, {3, 1, 16, 16, false});
  w.Bytes(0x7FE0, 0x0010, "OW", Words(w, {0, 1000, 2000}));
  TLmBitmap target;
  target.SetLocation(locSysBitmap);
  TImageIO io(target);
  Load(io, w.Data());
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(target.PixelFormat(), pf24RGB);
  EXPECT_EQ(target.Location(), locSysBitmap);
  EXPECT_EQ(target.ScanLine(0)[3], 127);
}
#endif

}  // namespace
}  // namespace lumora
