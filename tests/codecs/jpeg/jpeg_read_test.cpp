// JpegReadStream on files that libjpeg wrote for the test: start search,
// scale choice, colour spaces and pixel formats, resolution, kept markers,
// abbreviated streams, and the ways input goes wrong.
#include <gtest/gtest.h>

#include <cstring>

#include "codecs/jpeg/jpeg_error.h"
#include "imageio/errors.h"
#include "imageio/imageio.h"
#include "jpeg_test_util.h"
#include "imageio/cmyk.h"

namespace lumora {
namespace {

using namespace jpegtest;

// Keeps every char of the string, embedded zeros included, as long as the string was built with an
// explicit length (as the Exif data below is), so marker payloads compare byte for byte.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// Our pf24RGB rows against libjpeg's own RGB output.
void ExpectSameAsReference(const TLmBitmap& bitmap, const TReference& ref) {
  // Size, format and component count are asserted first so the row loop never reads past either
  // buffer. Our pf24RGB rows hold blue, green, red per pixel while the reference rows hold red,
  // green, blue, so bytes 0 and 2 are compared crosswise and only green lines up directly.
  ASSERT_EQ(bitmap.Width(), ref.Width);
  ASSERT_EQ(bitmap.Height(), ref.Height);
  ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
  ASSERT_EQ(ref.Components, 3);
  for (int y = 0; y < ref.Height; ++y) {
    const uint8_t* ours = bitmap.ScanLine(y);
    const uint8_t* theirs = ref.Row(y);
    for (int x = 0; x < ref.Width; ++x)
      ASSERT_TRUE(ours[3 * x] == theirs[3 * x + 2] && ours[3 * x + 1] == theirs[3 * x + 1] &&
                  ours[3 * x + 2] == theirs[3 * x])
          << "pixel " << x << "," << y;
  }
}

// Pads the file with 0x20 bytes. A start-of-image marker at offset 149 is still found and all 24
// rows decode. At offset 150 it is not found, so the read aborts with no rows.
TEST(JpegRead, StartOfImageWithin150Bytes) {
  const auto jpeg = EncodeJpeg(MakePattern(32, 24, 3), {});
  for (size_t junk : {0u, 149u, 150u}) {
    std::vector<uint8_t> data(junk, 0x20);
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    auto d = Decode(data);
    EXPECT_EQ(d->Aborting, junk >= 150) << junk;
    EXPECT_EQ(d->Rows, junk >= 150 ? 0 : 24) << junk;
  }
}

TEST(JpegRead, AutomaticScaleTakesTheSmallestSizeNotBelowTheWish) {
  const auto jpeg = EncodeJpeg(MakePattern(4000, 3000, 1), {.In = JCS_GRAYSCALE, .Quality = 50});
  // Both width and height are wished to be `wish`. For 4000 x 3000: wish 160 gives 1/8 (500 x 375,
  // both not below 160). Wish 600 rules out 1/8, whose 500 x 375 falls short, so 1/4 gives 1000 x
  // 750. Wish 1400 rules out 1/4's 1000 x 750, so 1/2 gives 2000 x 1500. The original size is
  // reported every time.
  struct {
    int wish, denominator, width, height;
  } cases[] = {{160, 8, 500, 375}, {600, 4, 1000, 750}, {1400, 2, 2000, 1500}};
  for (const auto& c : cases) {
    auto d = Decode(jpeg, [&](TIOParamsVals& p, TJpegReadOptions&) {
      p.JpegScale = kJpegScaleAuto;
      p.Width = p.Height = c.wish;
    });
    EXPECT_FALSE(d->Aborting);
    EXPECT_EQ(d->Params.JpegScaleUsed, c.denominator) << c.wish;
    EXPECT_EQ(d->Bitmap.Width(), c.width);
    EXPECT_EQ(d->Bitmap.Height(), c.height);
    EXPECT_EQ(d->Params.Width, c.width);
    EXPECT_EQ(d->Params.OriginalWidth, 4000);
    EXPECT_EQ(d->Params.OriginalHeight, 3000);
  }
  // Without a wish there is nothing to scale to; a parameters-only read
  // reports the full size.
  auto d = Decode(jpeg, [](TIOParamsVals& p, TJpegReadOptions& o) {
    p.JpegScale = kJpegScaleAuto;
    p.Width = 0;
    o.ParamsOnly = true;
  });
  EXPECT_EQ(d->Params.JpegScaleUsed, 1);
  EXPECT_EQ(d->Params.Width, 4000);
  EXPECT_TRUE(d->Bitmap.IsEmpty());
}

// Each scale code is paired with the denominator libjpeg must use for it. Our pixels must equal
// the library's own RGB decode at that denominator, including odd sizes such as 67 x 45.
TEST(JpegRead, FixedScalesMatchTheLibrary) {
  const auto jpeg = EncodeJpeg(MakePattern(67, 45, 3), {});
  const std::pair<uint8_t, unsigned> scales[] = {{kJpegScaleFull, 1}, {kJpegScaleHalf, 2},
                                                 {kJpegScaleQuarter, 4}, {kJpegScaleEighth, 8}};
  for (const auto& [scale, denominator] : scales) {
    const uint8_t code = scale;
    auto d = Decode(jpeg, [&](TIOParamsVals& p, TJpegReadOptions&) { p.JpegScale = code; });
    EXPECT_EQ(d->Params.JpegScaleUsed, int(denominator));
    ExpectSameAsReference(d->Bitmap, ReferenceDecode(jpeg, JCS_RGB, denominator));
  }
}

// The method code is cast straight to the library's J_DCT_METHOD, so this holds only while our
// kJpegDct* values equal the library's. The library decode asks for JCS_EXT_BGR so its rows
// already have our byte order and a plain memcmp per row compares them.
TEST(JpegRead, DctMethodsMatchTheLibrary) {
  const auto jpeg = EncodeJpeg(MakePattern(40, 40, 3), {.Quality = 75});
  for (uint8_t method : {kJpegDctAccurate, kJpegDctFast, kJpegDctFloat}) {
    auto d = Decode(jpeg, [&](TIOParamsVals& p, TJpegReadOptions&) { p.JpegDctMethod = method; });
    jpeg_decompress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, jpeg.data(), jpeg.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGR;
    info.dct_method = static_cast<J_DCT_METHOD>(method);
    jpeg_start_decompress(&info);
    std::vector<uint8_t> row(40 * 3);
    for (int y = 0; y < 40; ++y) {
      JSAMPROW p = row.data();
      jpeg_read_scanlines(&info, &p, 1);
      ASSERT_EQ(std::memcmp(row.data(), d->Bitmap.ScanLine(y), row.size()), 0) << int(method) << " row " << y;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
  }
}

// NativePixelFormat keeps gray as one byte per pixel. The default read expands each gray value
// into three equal bytes. Both report a gray colour space and one sample per pixel, and both must
// carry the library's gray values unchanged.
TEST(JpegRead, GrayNativeOrExpanded) {
  const auto jpeg = EncodeJpeg(MakePattern(33, 17, 1), {.In = JCS_GRAYSCALE});
  const TReference ref = ReferenceDecode(jpeg);
  auto native = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.NativePixelFormat = true; });
  auto expanded = Decode(jpeg);
  ASSERT_EQ(native->Bitmap.PixelFormat(), pf8g);
  ASSERT_EQ(expanded->Bitmap.PixelFormat(), pf24RGB);
  for (auto* d : {native.get(), expanded.get()}) {
    EXPECT_EQ(d->Params.JpegColorSpace, kJpegGray);
    EXPECT_EQ(d->Params.SamplesPerPixel, 1);
  }
  for (int y = 0; y < 17; ++y) {
    ASSERT_EQ(std::memcmp(native->Bitmap.ScanLine(y), ref.Row(y), 33), 0);
    const uint8_t* rgb = expanded->Bitmap.ScanLine(y);
    for (int x = 0; x < 33; ++x)
      ASSERT_TRUE(rgb[3 * x] == ref.Row(y)[x] && rgb[3 * x + 1] == ref.Row(y)[x] && rgb[3 * x + 2] == ref.Row(y)[x]);
  }
}

// The reference asks libjpeg for CMYK, so for YCCK files the library does the YCCK-to-CMYK step.
// Native output must equal those four bytes per pixel. Converted output must equal CMYKRowToBGR
// applied to the same rows. The reported colour space stays the one written in the file.
TEST(JpegRead, CmykAndYcckNativeOrConverted) {
  for (J_COLOR_SPACE written : {JCS_CMYK, JCS_YCCK}) {
    const auto jpeg = EncodeJpeg(MakePattern(24, 16, 4), {.In = JCS_CMYK, .Out = written});
    const TReference ref = ReferenceDecode(jpeg, JCS_CMYK);
    auto native = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.NativePixelFormat = true; });
    auto converted = Decode(jpeg);
    ASSERT_EQ(native->Bitmap.PixelFormat(), pfCMYK);
    ASSERT_EQ(converted->Bitmap.PixelFormat(), pf24RGB);
    EXPECT_EQ(native->Params.JpegColorSpace, written == JCS_CMYK ? kJpegCMYK : kJpegYCCK);
    EXPECT_EQ(native->Params.SamplesPerPixel, 4);
    std::vector<uint8_t> bgr(24 * 3);
    for (int y = 0; y < 16; ++y) {
      ASSERT_EQ(std::memcmp(native->Bitmap.ScanLine(y), ref.Row(y), 24 * 4), 0);
      CMYKRowToBGR(ref.Row(y), bgr.data(), 24);
      ASSERT_EQ(std::memcmp(converted->Bitmap.ScanLine(y), bgr.data(), bgr.size()), 0);
    }
  }
}

// InvertCmyk stores each ink as 255 minus its value: 10 becomes 245 and 40 becomes 215. Quality
// 100 keeps lossy drift within 1. Row 3 sits inside the flat 8 x 8 block.
TEST(JpegRead, InvertedCmykForTiff) {
  const auto jpeg = EncodeJpeg(MakeFlat(8, 8, {10, 20, 30, 40}), {.In = JCS_CMYK, .Quality = 100});
  auto d = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) {
    o.NativePixelFormat = true;
    o.InvertCmyk = true;
  });
  const uint8_t* p = d->Bitmap.ScanLine(3);
  EXPECT_NEAR(p[0], 245, 1);
  EXPECT_NEAR(p[3], 215, 1);
}

// Pure red through an RGB-coded file must land in byte 2 and leave byte 0 (blue) near 0. Without
// the JFIF header the reader has to take the colour space from the file itself and report
// kJpegRGB.
TEST(JpegRead, RgbColorSpaceComesOutInPixelOrder) {
  auto red = MakeFlat(16, 8, {255, 0, 0});
  // No JFIF header: it would declare the data YCbCr.
  const auto jpeg = EncodeJpeg(red, {.In = JCS_RGB, .Out = JCS_RGB, .Quality = 100, .Jfif = false});
  auto d = Decode(jpeg);
  EXPECT_EQ(d->Params.JpegColorSpace, kJpegRGB);
  const uint8_t* p = d->Bitmap.ScanLine(4);
  EXPECT_NEAR(p[0], 0, 2);    // blue
  EXPECT_NEAR(p[2], 255, 2);  // red
  const auto pattern = EncodeJpeg(MakePattern(30, 20, 3), {.In = JCS_RGB, .Out = JCS_RGB, .Jfif = false});
  ExpectSameAsReference(Decode(pattern)->Bitmap, ReferenceDecode(pattern, JCS_RGB));
}

// With RawYCbCr no colour conversion runs, so the three bytes per pixel must equal libjpeg's own
// YCbCr output.
TEST(JpegRead, RawYCbCrForTiff) {
  const auto jpeg = EncodeJpeg(MakePattern(16, 16, 3), {});
  auto d = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.RawYCbCr = true; });
  const TReference ref = ReferenceDecode(jpeg, JCS_YCbCr);
  for (int y = 0; y < 16; ++y) ASSERT_EQ(std::memcmp(d->Bitmap.ScanLine(y), ref.Row(y), 16 * 3), 0);
}

// Each case lists the density unit and values written, whether a JFIF header is written, and the
// expected DPI. With unit 1 the values pass through unchanged. Unit 0 and a file without a JFIF
// header both come out as 1. A parameters-only read is enough because the densities are in the
// header.
TEST(JpegRead, ResolutionFromTheJfifHeader) {
  struct {
    int unit, x, y;
    bool jfif;
    int dpiX, dpiY;
  } cases[] = {{2, 118, 118, true, 46, 46}, {1, 72, 96, true, 72, 96}, {0, 1, 1, true, 1, 1}, {1, 72, 72, false, 1, 1}};
  for (const auto& c : cases) {
    const auto jpeg = EncodeJpeg(MakePattern(8, 8, 3),
                                 {.Jfif = c.jfif, .DensityUnit = c.unit, .XDensity = c.x, .YDensity = c.y});
    auto d = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.ParamsOnly = true; });
    EXPECT_EQ(d->Params.DpiX, c.dpiX) << c.unit << " " << c.x;
    EXPECT_EQ(d->Params.DpiY, c.dpiY) << c.unit << " " << c.y;
  }
}

// Four markers are added and the Adobe flag adds an APP14, so five are kept. The library's own
// JFIF APP0 is dropped, while the JFXX APP0 (also APP0) is kept. The Adobe marker comes first, the
// others in the order written.
TEST(JpegRead, KeepsEveryMarkerButTheJfifHeader) {
  const auto exif = Bytes(std::string("Exif\0\0MM\0\x2a\0\0\0\x08", 14));
  const auto jfxx = Bytes(std::string("JFXX\0\x13", 6));
  const auto jpeg = EncodeJpeg(MakePattern(16, 16, 3), {.Adobe = true,
                                                        .Markers = {{JPEG_APP0 + 1, exif},
                                                                    {JPEG_APP0 + 13, Bytes("Photoshop 3.0")},
                                                                    {JPEG_COM, Bytes("a comment")},
                                                                    {JPEG_APP0, jfxx}}});
  auto d = Decode(jpeg);
  const TLmMarkerList& m = d->Params.JpegMarkers;
  ASSERT_EQ(m.Count(), 5);
  const uint8_t types[] = {kJpegMarkerApp14, kJpegMarkerApp1, kJpegMarkerApp13, kJpegMarkerCom, kJpegMarkerApp0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.MarkerType(i), types[i]) << i;
  EXPECT_TRUE(std::ranges::equal(m.MarkerData(1), exif));
  EXPECT_TRUE(std::ranges::equal(m.MarkerData(4), jfxx));
}

// One APP2 segment carries at most 65519 profile bytes after its 14-byte ICC header, so 150000
// bytes need three chunks. The byte pattern changes with position, so chunks joined in the wrong
// order would not compare equal. With ReadIcc off, those three chunks remain as plain markers.
TEST(JpegRead, IccProfileFromItsChunks) {
  std::vector<uint8_t> profile(150000);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 7 + i / 1000);
  const auto jpeg = EncodeJpeg(MakePattern(8, 8, 3), {.Icc = profile});
  EXPECT_EQ(Decode(jpeg)->Params.InputIccProfile, profile);
  auto noIcc = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.ReadIcc = false; });
  EXPECT_TRUE(noIcc->Params.InputIccProfile.empty());
  EXPECT_EQ(noIcc->Params.JpegMarkers.Count(), 3);  // the chunks stay among the markers
}

// The two IPTC records are read back in order from the APP13 segment. UserChanged stays false
// because only the reader filled them. The XMP packet comes back as the same string.
TEST(JpegRead, IptcAndXmpFromTheirSegments) {
  const std::vector<TIptcRecord> records = {{2, 5, Bytes("Title")}, {2, 25, Bytes("tag")}};
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'></x:xmpmeta>";
  const auto jpeg = EncodeJpeg(MakePattern(8, 8, 3), {.Markers = {{JPEG_APP0 + 13, BuildIptcApp13(records)},
                                                                  {JPEG_APP0 + 1, BuildXmpApp1(packet)}}});
  auto d = Decode(jpeg);
  ASSERT_EQ(d->Params.IptcInfo.Records.size(), 2u);
  EXPECT_EQ(d->Params.IptcInfo.Records[1].Data, Bytes("tag"));
  EXPECT_FALSE(d->Params.IptcInfo.UserChanged);
  EXPECT_EQ(d->Params.XmpPacket, packet);
}

// MaxRows ends the decode after 10 of the 64 rows, and stopping there does not count as a failure.
TEST(JpegRead, RowLimitStopsEarlyWithoutFailing) {
  const auto jpeg = EncodeJpeg(MakePattern(16, 64, 3), {});
  auto d = Decode(jpeg, [](TIOParamsVals&, TJpegReadOptions& o) { o.MaxRows = 10; });
  EXPECT_EQ(d->Rows, 10);
  EXPECT_FALSE(d->Aborting);
}

TEST(JpegRead, ProgressiveFileAndFlag) {
  const auto jpeg = EncodeJpeg(MakePattern(50, 30, 3), {.Progressive = true});
  auto d = Decode(jpeg);
  EXPECT_TRUE(d->Params.JpegProgressive);
  ExpectSameAsReference(d->Bitmap, ReferenceDecode(jpeg, JCS_RGB));
  EXPECT_FALSE(Decode(EncodeJpeg(MakePattern(8, 8, 3), {}))->Params.JpegProgressive);
}

// jpeg_write_tables writes a tables-only datastream and marks the tables as sent.
// jpeg_start_compress with FALSE keeps that mark, so the image datastream that follows omits them.
TEST(JpegRead, AbbreviatedImageWithSeparateTables) {
  // The JPEG-in-TIFF layout: tables in one datastream, the image in another.
  const TTestImage image = MakePattern(32, 32, 3);
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  info.image_width = info.image_height = 32;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  jpeg_write_tables(&info);
  std::vector<uint8_t> tables(buffer, buffer + size);
  // jpeg_mem_dest allocated this buffer with malloc, so it is freed with free.
  std::free(buffer);
  // Reset to null so the second jpeg_mem_dest allocates a fresh buffer instead of writing into the
  // freed one.
  buffer = nullptr;
  jpeg_mem_dest(&info, &buffer, &size);
  jpeg_start_compress(&info, FALSE);
  for (int y = 0; y < 32; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(image.Row(y));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  std::vector<uint8_t> abbreviated(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&info);

  TLmByteViewStream tablesStream(tables);
  TLmByteViewStream imageStream(abbreviated);
  // The reader gets the quantisation and Huffman tables from the Tables stream before reading the
  // image stream.
  auto d = Decode(imageStream, [&](TIOParamsVals&, TJpegReadOptions& o) { o.Tables = &tablesStream; });
  EXPECT_FALSE(d->Aborting);
  EXPECT_EQ(d->Rows, 32);
  EXPECT_TRUE(Decode(abbreviated)->Aborting);  // no quantisation tables of its own
}

// Two JPEGs are placed back to back. The first decode must leave the stream exactly at the end of
// the first file, so the second decode starts at its start-of-image and reads the 10 x 20 gray
// picture.
TEST(JpegRead, LeavesTheStreamAfterTheImage) {
  const auto first = EncodeJpeg(MakePattern(20, 10, 3), {});
  const auto second = EncodeJpeg(MakePattern(10, 20, 1), {.In = JCS_GRAYSCALE});
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  TLmByteViewStream stream(both);
  auto a = Decode(stream);
  EXPECT_EQ(stream.Position(), int64_t(first.size()));
  auto b = Decode(stream);
  EXPECT_FALSE(b->Aborting);
  EXPECT_EQ(b->Bitmap.Width(), 10);
  EXPECT_EQ(b->Params.JpegColorSpace, kJpegGray);
}

// Both helpers scan ahead and then put the position back. From position 4 the start is found at
// offset 10. From offset 10 the length covers the JPEG only, not the 7 trailing bytes.
TEST(JpegRead, StreamScansKeepThePosition) {
  const auto jpeg = EncodeJpeg(MakePattern(20, 10, 3), {.Progressive = true});
  std::vector<uint8_t> data(10, 0x20);
  data.insert(data.end(), jpeg.begin(), jpeg.end());
  data.insert(data.end(), 7, 0xAB);
  TLmByteViewStream stream(data);
  stream.SetPosition(4);
  EXPECT_EQ(FindJpegStart(stream), 10);
  EXPECT_EQ(stream.Position(), 4);
  stream.SetPosition(10);
  EXPECT_EQ(JpegStreamLength(stream), int64_t(jpeg.size()));
  EXPECT_EQ(stream.Position(), 10);
}

// Cutting at 2/5 of the file keeps the header and part of the scan data. The read still delivers
// all 128 rows, flags the picture as partial, and records either an end-of-file or a hit-marker
// warning.
TEST(JpegRead, TruncatedFileKeepsRowsAndCountsWarnings) {
  for (bool progressive : {false, true}) {
    const auto jpeg = EncodeJpeg(MakePattern(128, 128, 3), {.Progressive = progressive});
    const TReference full = ReferenceDecode(jpeg, JCS_RGB);
    std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 5);
    auto d = Decode(cut);
    EXPECT_FALSE(d->Aborting) << progressive;
    EXPECT_EQ(d->Rows, 128);
    EXPECT_GT(d->Params.JpegWarningCount, 0);
    EXPECT_TRUE(d->Params.JpegWarningCode == JWRN_JPEG_EOF || d->Params.JpegWarningCode == JWRN_HIT_MARKER);
    EXPECT_TRUE(d->Params.JpegPartial);
    if (!progressive) {
      // The top rows had all their data.
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(d->Bitmap.ScanLine(y)[3 * x + 2], full.Row(y)[3 * x]);
    }
  }
}

// A header that claims a huge image over almost no data must fail before
// anything is allocated for it (the bitmap alone would take 12 GB).
TEST(JpegRead, HugeHeaderOverTinyDataFailsWithoutAllocating) {
  // Walks the segments from just past the start-of-image. Each step skips the 2 marker bytes plus
  // the big-endian segment length, until it reaches the frame marker of the matching kind.
  for (bool progressive : {false, true}) {
    auto jpeg = EncodeJpeg(MakePattern(8, 8, 3), {.Progressive = progressive});
    const uint8_t sof = progressive ? 0xC2 : 0xC0;
    size_t at = 2;
    while (at + 4 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == sof)) at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    // The frame header has precision at at+4, height at at+5..6 and width at at+7..8, so these
    // bytes must exist before they are overwritten.
    ASSERT_LT(at + 9, jpeg.size());
    // Height and width 65500, the library's largest.
    for (int i : {5, 7}) jpeg[at + i] = 0xFF;
    // 0xFF then 0xDC makes 65500 in each field. The failure must come as InvalidData with an empty
    // bitmap, yet OriginalWidth shows the header itself was parsed.
    for (int i : {6, 8}) jpeg[at + i] = 0xDC;
    TImageIO io;
    TLmByteViewStream stream(jpeg);
    io.LoadImageFromStreamAs(stream, ftJPEG);
    EXPECT_TRUE(io.Aborting) << progressive;
    EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::InvalidData) << io.LastFailure().Describe();
    EXPECT_TRUE(io.Bitmap().IsEmpty());
    EXPECT_EQ(io.Params.OriginalWidth, 65500);
  }
}

// Heavily truncated files of pictures that decode at once are shown as far
// as their data go, as ImageMagick shows them: 8 KB of a 12-megapixel file.
TEST(JpegRead, HeavilyTruncatedLargeFileShowsWhatItHolds) {
  // Only 8192 bytes of a quality-95 4000 x 3000 file remain. All 3000 rows are still delivered and
  // marked partial, and the first row's red must match the full decode at every 7th pixel.
  const auto jpeg = EncodeJpeg(MakePattern(4000, 3000, 3), {.Quality = 95});
  const std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + 8192);
  auto d = Decode(cut);
  ASSERT_FALSE(d->Aborting);
  EXPECT_EQ(d->Rows, 3000);
  EXPECT_TRUE(d->Params.JpegPartial);
  const TReference full = ReferenceDecode(jpeg, JCS_RGB);
  for (int x = 0; x < 4000; x += 7) ASSERT_EQ(d->Bitmap.ScanLine(0)[3 * x + 2], full.Row(0)[3 * x]) << x;
}

// A stream that fails after so many bytes, as a file on a medium that goes away.
class TFailingStream : public TLmByteViewStream {
 public:
  TFailingStream(std::span<const uint8_t> data, size_t failAt) : TLmByteViewStream(data), failAt_(failAt) {}
  size_t Read(void* buffer, size_t count) override {
    // Throws as soon as a read would end past failAt_, even when it starts before it, so no read
    // that crosses the limit returns any bytes.
    if (static_cast<size_t>(Position()) + count > failAt_) throw ELmStreamError("medium gone");
    return TLmByteViewStream::Read(buffer, count);
  }

 private:
  size_t failAt_;
};

// When decoding breaks off with an error after rows were decoded, the rows
// stay and the picture is shown, marked partial; before any row the read
// fails.
TEST(JpegRead, FatalErrorAfterRowsKeepsThemAsAPartialPicture) {
  // 64 rows a buffer fill: the 64 KiB source reads the second piece mid-image.
  const auto jpeg = EncodeJpeg(MakePattern(1200, 1200, 3), {.Quality = 100, .LumaH = 1, .LumaV = 1});
  // More than three 64 KiB pieces, so a failure at the second piece's end falls well inside the
  // scan data.
  ASSERT_GT(jpeg.size(), 3u * 65536);
  const TReference full = ReferenceDecode(jpeg, JCS_RGB);
  TFailingStream broken(jpeg, 65536 * 2);
  auto d = Decode(broken);
  ASSERT_FALSE(d->Aborting);
  EXPECT_TRUE(d->Params.JpegPartial);
  // Some rows came before the failure and not all of them, and the warning code records that the
  // stream callback failed.
  EXPECT_GT(d->Rows, 16);
  EXPECT_LT(d->Rows, 1200);
  EXPECT_EQ(d->Params.JpegWarningCode, kJpegCallbackFailure);
  for (int x = 0; x < 1200; x += 5) ASSERT_EQ(d->Bitmap.ScanLine(8)[3 * x + 2], full.Row(8)[3 * x]) << x;
  EXPECT_EQ(d->Bitmap.ScanLine(1199)[0], 0);  // never reached: black

  // At 1000 bytes not even the frame header is read, so no row exists and the read aborts.
  TFailingStream early(jpeg, 1000);  // in the first fill, before the frame
  EXPECT_TRUE(Decode(early)->Aborting);
}

// Files libjpeg decodes with warnings only show what djpeg shows.
TEST(JpegRead, FilesWithWarningsShowWhatDjpegShows) {
  const auto jpeg = EncodeJpeg(MakePattern(160, 96, 3), {.RestartRows = 1});
  // Returns the offset of the first segment with `marker`, walking segment lengths the same way as
  // above. If no such segment is found, the offset ends at or past the end of the file.
  auto segment = [&](uint8_t marker) {
    size_t at = 2;
    while (at + 4 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == marker)) at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    return at;
  };
  const size_t sof = segment(0xC0), sos = segment(0xDA);
  ASSERT_LT(sos, jpeg.size());
  auto inserted = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> out = jpeg;
    out.insert(out.begin() + static_cast<ptrdiff_t>(at), bytes.begin(), bytes.end());
    return out;
  };
  auto scanDataChanged = [&](size_t offset, uint8_t value) {
    std::vector<uint8_t> out = jpeg;
    // The SOS header for three components is 14 bytes (2 marker bytes plus a length of 12), so sos
    // + 20 + offset always lands inside the entropy-coded data.
    out[sos + 20 + offset] = value;
    return out;
  };
  std::vector<uint8_t> noRestart = jpeg;  // the second restart marker gone
  {
    int seen = 0;
    // Finds the second restart marker (0xFF followed by 0xD0 to 0xD7) after the scan header and
    // removes its two bytes.
    for (size_t i = sos; i + 1 < noRestart.size(); ++i)
      if (noRestart[i] == 0xFF && noRestart[i + 1] >= 0xD0 && noRestart[i + 1] <= 0xD7 && ++seen == 2) {
        noRestart.erase(noRestart.begin() + static_cast<ptrdiff_t>(i), noRestart.begin() + static_cast<ptrdiff_t>(i) + 2);
        break;
      }
  }
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    // Most cases must raise at least one warning. Noise that still decodes as valid codes raises
    // none.
    bool warns = true;
  } cases[] = {
      {"extraneous bytes before a marker", inserted(sof, {0x12, 0x34, 0x56})},
      {"extraneous bytes before the scan", inserted(sos, {0, 0, 0, 0})},
      {"a marker inside the scan data", scanDataChanged(300, 0xFF)},
      {"noise in the scan data", scanDataChanged(200, 0x5A), false},
      {"a restart marker missing", noRestart},
      {"premature end", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(jpeg.size() / 2))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = Decode(c.file);
    ASSERT_FALSE(d->Aborting);
    EXPECT_EQ(d->Params.JpegWarningCount > 0, c.warns);
    // Whatever libjpeg makes of each damaged file is the expected picture, compared channel by
    // channel with blue and red crossed over.
    const TReference reference = ReferenceDecode(c.file, JCS_RGB);  // what djpeg shows
    ASSERT_EQ(d->Bitmap.Width(), reference.Width);
    for (int y = 0; y < reference.Height; ++y)
      for (int x = 0; x < reference.Width; ++x)
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(d->Bitmap.ScanLine(y)[3 * x + 2 - ch], reference.Row(y)[3 * x + ch]) << x << "," << y;
  }
}

// The data-size check must not refuse what real encoders write: a flat
// picture coded arithmetically takes almost no bytes.
TEST(JpegRead, FlatArithmeticPictureIsNotMistakenForAHostileHeader) {
  const std::vector<uint8_t> jpeg =
      EncodeJpeg(MakeFlat(3000, 2000, {128}), {.In = JCS_GRAYSCALE, .Arithmetic = true});
  // The limit is 3000 x 2000 / 1024 = 5859 bytes, under one byte per 1024 pixels. The reader's
  // data-size check must still accept the file, and decoding at 1/8 gives 375 pixels across.
  ASSERT_LT(jpeg.size(), 3000u * 2000 / 1024);  // denser than Huffman coding can be
  auto d = Decode(jpeg, [](TIOParamsVals& p, TJpegReadOptions&) { p.JpegScale = kJpegScaleEighth; });
  EXPECT_FALSE(d->Aborting);
  EXPECT_EQ(d->Bitmap.Width(), 375);
}

TEST(JpegRead, BadInputEndsWithTheAbortingFlag) {
  std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF};
  // Noise after a valid signature, from a byte sequence that wraps modulo 256.
  for (int i = 0; i < 2000; ++i) garbage.push_back(static_cast<uint8_t>(i * 131 + 7));
  const std::vector<std::vector<uint8_t>> inputs = {
      {},                                   // empty
      {0xFF, 0xD8, 0xFF, 0xD9},             // start and end, no image
      garbage,                              // signature, then noise
      EncodeJpeg(MakePattern(8, 8, 2), {.In = JCS_UNKNOWN}),  // two components: no colour model
  };
  // Each input, including an empty one, must end with the aborting flag set rather than with a
  // partial picture.
  for (size_t i = 0; i < inputs.size(); ++i) {
    auto d = Decode(inputs[i]);
    EXPECT_TRUE(d->Aborting) << i;
  }
}

}  // namespace
}  // namespace lumora
