// The PostScript and PDF writers' own rules: the run-length and ASCII85
// encodings, the document structure (header, page placement, information
// dictionary, cross-reference table), the fallbacks and failures.
#include "codecs/pspdf/pspdf.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "codecs/pspdf/pspdf_params.h"
#include "imageio/imageio.h"
#include "imageio/registry.h"
#include "imageio/stream.h"
#include "pspdf_test_util.h"

namespace lumora {
namespace {

using test::MakePicture;
using test::WriteDocument;

// The packets follow PostScript RunLengthDecode. A length byte n up to 127 means n + 1 literal
// bytes, 129 to 255 means one byte repeated 257 − n times, and 128 ends the data. For example, ten
// 7s give 247 = 257 − 10, then 7, then 128.
TEST(PsPdfFilters, RunLengthEncoding) {
  struct TCase {
    std::vector<uint8_t> Input;
    std::vector<uint8_t> Coded;
  };
  // 130 equal bytes are more than one repeat packet holds: 128 copies (129), then 2 (255).
  std::vector<uint8_t> long130(130, 4);
  std::vector<uint8_t> literals(129);
  for (size_t i = 0; i < literals.size(); ++i) literals[i] = static_cast<uint8_t>(i);
  // 128 literals, then the last one alone, then the end.
  std::vector<uint8_t> literalsCoded(literals.begin(), literals.end());
  // Length byte 127 means 128 literals, then 0 for the single 129th byte.
  literalsCoded.insert(literalsCoded.begin(), 127);
  literalsCoded.insert(literalsCoded.begin() + 129, 0);
  literalsCoded.push_back(128);
  const std::vector<TCase> cases = {
      {std::vector<uint8_t>(10, 7), {247, 7, 128}},
      {{1, 2, 3, 3, 3, 4}, {1, 1, 2, 254, 3, 0, 4, 128}},
      {long130, {129, 4, 255, 4, 128}},
      {literals, literalsCoded},
      {{}, {128}},
  };
  for (const TCase& c : cases) {
    // out starts with a byte of its own. The encoder must append after it and return only the
    // number of bytes it added.
    std::vector<uint8_t> out = {99};
    EXPECT_EQ(RunLengthEncode(c.Input, out), c.Coded.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.Coded);
  }
}

// Each case gives the expected text and how many group characters are added to the count. Four
// zero bytes shrink to "z" (1), one byte gives a 2-character partial group, and "Man " gives 5.
// The mixed case gives 5 + 1 + 2 = 8.
TEST(PsPdfFilters, Ascii85Encoding) {
  struct TCase {
    std::vector<uint8_t> Input;
    std::string Text;
    uint64_t Groups;
  };
  const std::vector<TCase> cases = {
      {{0, 0, 0, 0}, "z~>\r\n", 1},
      {{0}, "!!~>\r\n", 2},
      {{'M', 'a', 'n', ' '}, "9jqo^~>\r\n", 5},
      {{'M', 'a', 'n', ' ', 0, 0, 0, 0, 'M'}, "9jqo^z9`~>\r\n", 8},
      {{}, "~>\r\n", 0},
  };
  for (const TCase& c : cases) {
    std::string out;
    // The count starts at 10, so the encoder must add to it rather than reset it.
    uint64_t groups = 10;
    EXPECT_EQ(Ascii85Encode(c.Input, out, groups), c.Text.size());
    EXPECT_EQ(out, c.Text);
    EXPECT_EQ(groups, 10 + c.Groups);
  }
  // Lines break after the group that leaves more than 74 characters.
  std::string out;
  uint64_t groups = 0;
  // 160 bytes of 0xAB make 40 full groups of 5 characters: 200, none of them "z".
  Ascii85Encode(std::vector<uint8_t>(4 * 40, 0xAB), out, groups);
  // After 15 groups the line holds 75 characters, more than 74, so the first break comes at offset
  // 75.
  EXPECT_EQ(out.find("\r\n"), 75u);
  // The second line starts at 77, after the CR LF, and again breaks after 75 characters.
  EXPECT_EQ(out.find("\r\n", 77), 77u + 75);
  EXPECT_EQ(groups, 200u);
}

std::string PdfOf(TLmPixelFormat format, int width, int height, int32_t compression) {
  TImageIO io;
  MakePicture(io.Bitmap(), width, height, format);
  io.Params.PdfCompression = compression;
  return WriteDocument(io, ftPDF);
}

TEST(PdfWriter, ImageFillsThePageWidthAtTheTop) {
  const std::string pdf = PdfOf(pf24RGB, 100, 50, kPdfNone);
  // 100 × 50 on the 595 × 842 default page: the width fills 595 and the height is 50 × 595 / 100 =
  // 297.5, written as 297. It is lifted 842 − 297 = 545 so its top meets the top of the page.
  EXPECT_NE(pdf.find("stream\nq\n595 0 0 297 0 545 cm\n/lm1 Do\nQ\nendstream"), std::string::npos);
  EXPECT_NE(pdf.find("/MediaBox [0 0 595 842 ]"), std::string::npos);
  // A tall picture fills the height and keeps to the left.
  EXPECT_NE(PdfOf(pf24RGB, 50, 300, kPdfNone).find("\nq\n140 0 0 842 0 0 cm\n"), std::string::npos);
}

TEST(PdfWriter, ObjectsAndCrossReferenceTable) {
  // A bilevel G4 picture, so the resources name ImageB and the stream gets CCITT parameters.
  const std::string pdf = PdfOf(pf1g, 70, 30, kPdfG4);
  ASSERT_EQ(pdf.rfind("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n", 0), 0u);
  // The information dictionary without strings holds the date only.
  EXPECT_TRUE(std::regex_search(pdf, std::regex("7 0 obj\n<< /CreationDate \\(D:[0-9]{14}\\)\n>>\nendobj\n")));
  EXPECT_NE(pdf.find("1 0 obj\n<< /Type /Catalog\n/Pages 6 0 R\n>>\nendobj\n"), std::string::npos);
  EXPECT_NE(pdf.find("2 0 obj\n<< /ProcSet [/PDF /ImageB ]\n/XObject << /lm1 3 0 R\n>>\n>>\nendobj\n"),
            std::string::npos);
  EXPECT_NE(pdf.find("/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 70\n/Rows 30\n/EndOfLine false\n"),
            std::string::npos);
  // Every entry of the table points at its object; startxref at the table.
  const size_t xref = pdf.rfind("xref\n0 8\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int n = 1; n <= 7; ++n) {
    // The table starts with "xref\n0 8\n" (9 bytes) and the free entry (20), and every entry is 20
    // bytes. So entry n ends at xref + 29 + 20n, e.g. entry 1 spans xref + 29 to xref + 49.
    const size_t entry = xref + 29 + 20 * static_cast<size_t>(n);  // the end of entry n
    // The first 10 digits of an entry are its object's byte offset.
    const size_t position = std::stoul(pdf.substr(entry - 20, 10));
    EXPECT_EQ(pdf.substr(entry - 10, 10), " 00000 n \n");
    // That offset must land exactly on "n 0 obj".
    EXPECT_EQ(pdf.compare(position, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  // /Size 8 counts objects 0 to 7. startxref must equal the offset of the "xref" line found above.
  EXPECT_NE(
      pdf.find("trailer\n<< /Size 8\n/Root 1 0 R\n/Info 7 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n"),
      std::string::npos);
}

TEST(PdfWriter, InformationStringsAreEscapedAndNonAsciiTextIsUtf16) {
  TImageIO io;
  MakePicture(io.Bitmap(), 8, 8, pf24RGB);
  // Parentheses, a backslash and a newline, each of which must be escaped in a PDF string.
  io.Params.PdfTitle = "a (b) \\ c\n";
  io.Params.PdfAuthor = "\xD0\x98\xD0\xBC\xD1\x8F";  // "Имя"
  const std::string pdf = WriteDocument(io, ftPDF);
  // The UTF-16 units after the FE FF mark are written raw, big-endian. Units whose low byte is
  // printable show as '<' and 'O'.
  EXPECT_NE(pdf.find("<< /Title (a \\(b\\) \\\\ c\\n)\n/Author (\xFE\xFF\x04\x18\x04<\x04O)\n/CreationDate (D:"),
            std::string::npos);
}

TEST(PdfWriter, CompressionSettingsAndTheirFallbacks) {
  struct TCase {
    TLmPixelFormat Format;
    int32_t Compression;
    const char* Expected;  // the stream dictionary from its filter on
    int32_t CompressionAfter;
  };
  // A 20 × 8 bilevel picture uncompressed is 3 bytes × 8 rows = 24. As RGB it is 20 × 8 × 3 = 480.
  // JPEG on bilevel falls back to G3 2D, and the setting is rewritten to match.
  const TCase cases[] = {
      {pf1g, kPdfNone, "/Length 24\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", kPdfNone},
      {pf1g, kPdfRunLength, "/Filter [/RunLengthDecode ]\n/ColorSpace /DeviceGray\n", kPdfRunLength},
      {pf1g, kPdfJpeg, "/Filter /CCITTFaxDecode\n/DecodeParms << /K 1\n", kPdfG3TwoD},
      {pf1g, kPdfLzw, "/Filter /LZWDecode\n/ColorSpace /DeviceGray\n", kPdfLzw},
      {pf1g, 9, "/Length 24\n/ColorSpace /DeviceGray\n/BitsPerComponent 1\n", 9},
      {pf8g, kPdfJpeg, "/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", kPdfJpeg},
      {pf24RGB, kPdfG4, "/Length 480\n/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n", kPdfG4},
      {pf24RGB, kPdfLzw, "/Filter /LZWDecode\n/ColorSpace /DeviceRGB\n", kPdfLzw},
  };
  for (const TCase& c : cases) {
    TImageIO io;
    MakePicture(io.Bitmap(), 20, 8, c.Format);
    io.Params.PdfCompression = c.Compression;
    const std::string pdf = WriteDocument(io, ftPDF);
    EXPECT_NE(pdf.find(c.Expected), std::string::npos) << c.Format << " " << c.Compression;
    EXPECT_EQ(io.Params.PdfCompression, c.CompressionAfter);
    // The parameters report what was written: 1 bit, 1 sample for bilevel, 8 bits, 3 samples
    // otherwise, even for pf8g.
    EXPECT_EQ(io.Params.BitsPerSample, c.Format == pf1g ? 1 : 8);
    EXPECT_EQ(io.Params.SamplesPerPixel, c.Format == pf1g ? 1 : 3);
  }
  // A gray JPEG setting makes a gray image; ink colour spaces write RGB.
  TImageIO io;
  MakePicture(io.Bitmap(), 20, 8, pf24RGB);
  io.Params.PdfCompression = kPdfJpeg;
  // With a JPEG gray setting, even an RGB picture is written as DeviceGray.
  io.Params.JpegColorSpace = kJpegGray;
  EXPECT_NE(WriteDocument(io, ftPDF).find("/Filter /DCTDecode\n/ColorSpace /DeviceGray\n"), std::string::npos);
  io.Params.JpegColorSpace = kJpegCMYK;
  EXPECT_NE(WriteDocument(io, ftPDF).find("/Filter /DCTDecode\n/ColorSpace /DeviceRGB\n"), std::string::npos);
}

TEST(PsWriter, HeaderPageAndTrailer) {
  TImageIO io;
  MakePicture(io.Bitmap(), 100, 50, pf24RGB);
  // The CR LF in the title becomes two spaces, so the comment stays on one line.
  io.Params.PsTitle = "Line\r\nbreak";
  io.Params.PsCompression = kPsRunLength;
  const std::string ps = WriteDocument(io, ftPS);
  // The bounding box is one less than the 595 × 842 paper. "0 842 translate" with a height scale
  // of −297 flips the y axis so the first row is drawn at the top. Each colour channel reads its
  // own string, and colorimage takes three sources ("true 3").
  const std::regex header(
      "%!PS-Adobe-3\\.0\r\n%%Creator: Lumora\r\n%%Title: Line  break\r\n"
      "%%CreationDate: [A-Za-z]{3} [A-Za-z]{3} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\r\n"
      "%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 1     \r\n%%BoundingBox: 0 0 594 841\r\n"
      "%%EndComments\r\n%%Page: 1 1\r\n0 842 translate\r\n595 -297 scale\r\n100 50 8\r\n\\[ 100 0 0 50 0 0 \\]\r\n"
      "/rstr 100 string def\r\n/gstr 100 string def\r\n/bstr 100 string def\r\n"
      "\\{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring pop\\}\r\n"
      "\\{currentfile /ASCII85Decode filter /RunLengthDecode filter gstr readstring pop\\}\r\n"
      "\\{currentfile /ASCII85Decode filter /RunLengthDecode filter bstr readstring pop\\}\r\n"
      "true 3\r\n%%BeginData:      ([0-9]+) ASCII Bytes\r\ncolorimage\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(ps, match, header));
  EXPECT_EQ(match.position(0), 0);
  // The encoded data starts right after the matched header.
  const size_t dataStart = static_cast<size_t>(match.length(0));
  const size_t dataEnd = ps.find("%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n");
  ASSERT_NE(dataEnd, std::string::npos);
  // The trailer text is 11 + 10 + 11 + 7 = 39 bytes, so nothing follows it.
  EXPECT_EQ(dataEnd + 39, ps.size());
  // The count is that of the group characters: neither line breaks nor end markers.
  uint64_t groups = 0;
  // Counts characters between the header and %%EndData, skipping line breaks and each "~>" end
  // marker; the ++i steps over its '>'.
  for (size_t i = dataStart; i < dataEnd; ++i) {
    if (ps[i] == '\r' || ps[i] == '\n') continue;
    if (ps.compare(i, 2, "~>") == 0) {
      ++i;
      continue;
    }
    ++groups;
  }
  // The %%BeginData count must equal the group characters alone.
  EXPECT_EQ(std::to_string(groups), match[1].str());
  EXPECT_EQ(io.Params.BitsPerSample, 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, 3);
}

TEST(PsWriter, BilevelDataSources) {
  struct TCase {
    int32_t Compression;
    const char* Source;
  };
  const TCase cases[] = {
      {kPsRunLength, "\r\ncurrentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData:"},
      {kPsG4,
       "\r\ncurrentfile /ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 30 /Rows 20 /EndOfLine false "
       "/Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter\r\n%%BeginData:"},
      {kPsG3TwoD, "\r\ncurrentfile /ASCII85Decode filter << /K 1 /BlackIs1 true /Columns 30 /Rows 20 "},
      // JPEG has nothing to say about two colours: run-length instead.
      {kPsJpeg, "\r\ncurrentfile /ASCII85Decode filter /RunLengthDecode filter\r\n%%BeginData:"},
  };
  for (const TCase& c : cases) {
    TImageIO io;
    MakePicture(io.Bitmap(), 30, 20, pf1g);
    io.Params.PsCompression = c.Compression;
    const std::string ps = WriteDocument(io, ftPS);
    // "30 20 1" is the width, height and 1 bit per sample, followed by the image matrix and the
    // data source.
    EXPECT_NE(ps.find(std::string("30 20 1\r\n[ 30 0 0 20 0 0 ]") + c.Source), std::string::npos) << c.Compression;
    EXPECT_NE(ps.find(" ASCII Bytes\r\nimage\r\n"), std::string::npos) << c.Compression;
  }
}

// A stream that takes only so many bytes.
class TShortStream : public TLmMemoryStream {
 public:
  explicit TShortStream(size_t room) : room_(room) {}
  size_t Write(const void* buffer, size_t count) override {
    // Takes at most what is left before room: with room 10 and position 8, a write of 5 takes 2,
    // and at position 12 it takes 0. The short count is what the writers must report as an
    // IOError.
    const size_t n = std::min(count, room_ - std::min(room_, static_cast<size_t>(Position())));
    return TLmMemoryStream::Write(buffer, n);
  }

 private:
  size_t room_;
};

TEST(PsPdfWriters, ShortWritesAndImpossiblePapersFail) {
  for (const TFileTypeId type : {ftPS, ftPDF}) {
    // Every room is smaller than the whole document, since a failure is expected each time.
    for (const size_t room : {size_t{10}, size_t{500}, size_t{3000}}) {
      TImageIO io;
      MakePicture(io.Bitmap(), 64, 64, pf24RGB);
      TShortStream out(room);
      io.SaveImageToStreamAs(out, type);
      EXPECT_TRUE(io.Aborting) << type << " " << room;
      EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::IOError);
    }
    TImageIO io;
    MakePicture(io.Bitmap(), 8, 8, pf24RGB);
    // Each writer fails on its own paper setting (PS width 0, PDF height −5) with the same text.
    io.Params.PsPaperWidth = 0;
    io.Params.PdfPaperHeight = -5;
    TLmMemoryStream out;
    io.SaveImageToStreamAs(out, type);
    EXPECT_TRUE(io.Aborting);
    EXPECT_EQ(io.LastFailure().Text, "paper size not positive");
  }
}

TEST(PsPdfWriters, SavedByExtensionAndNeverRead) {
  test::TScratch folder;
  TImageIO io;
  MakePicture(io.Bitmap(), 16, 16, pf8g);
  // .ps and .eps are saved as ftPS and .pdf as ftPDF. No reader claims any of the three
  // extensions.
  for (const char* name : {"page.ps", "page.eps", "page.pdf"}) {
    io.SaveImage(folder / name);
    EXPECT_FALSE(io.Aborting) << name;
    EXPECT_EQ(io.Params.FileType, std::string(name).ends_with(".pdf") ? ftPDF : ftPS);
    EXPECT_GT(std::filesystem::file_size(folder / name), 100u);
    EXPECT_FALSE(IsReadableExtension(name));
  }
}

}  // namespace
}  // namespace lumora
