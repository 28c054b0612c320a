// PsWrite: a PostScript Level 2 document of one page that shows the image
// fitted into the paper at its top left corner. The samples are ASCII85
// text (the file stays 7-bit clean) of run-length, CCITT or JPEG data.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "codecs/pspdf/pspdf.h"
#include "codecs/pspdf/pspdf_filters.h"
#include "codecs/tiff/tiff_compression.h"
#include "imageio/bitmap.h"
#include "imageio/clock.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

constexpr const char* kEol = "\r\n";
constexpr const char* kCreator = "Lumora";
// "%%Pages: " is followed by the count padded to this many characters, so
// that the count can be rewritten in place when a page is added.
constexpr int kPagesFieldWidth = 6;
constexpr size_t kFlushSize = 1 << 16;

// A comment line must stay one line: control characters become blanks.
std::string CommentText(const std::string& text) {
  std::string clean = text;
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return clean;
}

std::string CreationDate() {
  const std::tm now = LocalTimeNow();
  char text[64];
  if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &now) == 0) return {};
  return text;
}

std::string PaddedCount(int count) {
  std::string text = std::to_string(count);
  if (text.size() < kPagesFieldWidth) text.resize(kPagesFieldWidth, ' ');
  return text;
}

// The ASCII85 text of the samples goes to the stream, or, when counting
// before the %%BeginData line, nowhere.
class TAsciiOutput {
 public:
  TAsciiOutput(TLmStream* stream, TIOProgress& progress) : stream_(stream), progress_(progress) {}
  std::string& Text() { return text_; }
  bool Flush(bool force = false) {
    if (!stream_) {
      text_.clear();
      return true;
    }
    if (!force && text_.size() < kFlushSize) return true;
    const bool ok = WriteAll(*stream_, text_, progress_);
    text_.clear();
    return ok;
  }
  // Ends one ASCII85 block and answers its group characters.
  uint64_t EndBlock(TAscii85Encoder& encoder) {
    encoder.Finish(text_);
    Flush();
    return encoder.GroupCharacters();
  }

 private:
  TLmStream* stream_;  // not owned; null when counting
  TIOProgress& progress_;
  std::string text_;
};

class TPsWriter {
 public:
  TPsWriter(TLmStream& stream, TIOParamsVals& params, TIOProgress& progress)
      : stream_(stream), params_(params), progress_(progress) {}

  void WriteHeader() {
    Line("%!PS-Adobe-3.0");
    Line(std::string("%%Creator: ") + kCreator);
    Line("%%Title: " + CommentText(params_.PsTitle));
    Line("%%CreationDate: " + CreationDate());
    Line("%%DocumentData: Clean7Bit");
    Line("%%LanguageLevel: 2");
    pagesField_ = stream_.Position() + static_cast<int64_t>(std::string("%%Pages: ").size());
    Line("%%Pages: " + PaddedCount(0));
    Line("%%BoundingBox: 0 0 " + std::to_string(params_.PsPaperWidth - 1) + " " +
         std::to_string(params_.PsPaperHeight - 1));
    Line("%%EndComments");
    end_ = stream_.Position();
  }

  void WritePage(const TPageImage& image) {
    const int number = CountPage();
    if (progress_.Aborting()) return;
    stream_.SetPosition(end_);
    Line("%%Page: " + std::to_string(number) + " " + std::to_string(number));
    Line("0 " + std::to_string(params_.PsPaperHeight) + " translate");
    const TPageFit fit = FitImageToPage(image.Width(), image.Height(), params_.PsPaperWidth, params_.PsPaperHeight);
    Line(std::to_string(fit.Width) + " -" + std::to_string(fit.Height) + " scale");
    params_.BitsPerSample = image.Bilevel() ? 1 : 8;
    params_.SamplesPerPixel = image.Bilevel() ? 1 : 3;
    const std::string width = std::to_string(image.Width());
    const std::string height = std::to_string(image.Height());
    Line(width + " " + height + " " + std::to_string(params_.BitsPerSample));
    Line("[ " + width + " 0 0 " + height + " 0 0 ]");
    if (image.Bilevel())
      WriteBilevelSamples(image);
    else if (params_.PsCompression == kPsJpeg)
      WriteJpegSamples(image);
    else
      WriteRunLengthColourSamples(image);
    Line("%%EndData");
    Line("showpage");
    end_ = stream_.Position();
  }

  void WriteTrailer() {
    stream_.SetPosition(end_);
    Line("%%Trailer");
    Line("%%EOF");
    end_ = stream_.Position();
  }

 private:
  void Line(const std::string& text) { WriteAll(stream_, text + kEol, progress_); }

  // Reads the page count back from the header, writes it one higher and
  // answers the number of the new page.
  int CountPage() {
    char field[kPagesFieldWidth - 1] = {};
    stream_.SetPosition(pagesField_);
    const size_t got = stream_.Read(field, sizeof field);
    std::string text(field, got);
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    int count = 1;
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
      count = std::stoi(text);
    stream_.SetPosition(pagesField_);
    WriteAll(stream_, PaddedCount(count + 1), progress_);
    return count + 1;
  }

  void BeginData(uint64_t groupCharacters, const char* operatorName) {
    Line("%%BeginData:      " + std::to_string(groupCharacters) + " ASCII Bytes");
    Line(operatorName);
  }

  // Bilevel: CCITT Group 4 or Group 3 2D, or run-length for the other
  // settings (JPEG has nothing to say about two colours).
  void WriteBilevelSamples(const TPageImage& image) {
    const int32_t compression = params_.PsCompression;
    if (compression != kPsG4 && compression != kPsG3TwoD) {
      Line("currentfile /ASCII85Decode filter /RunLengthDecode filter");
      WriteCountedBlocks(image, &TPsWriter::BilevelRunLength, "image");
      return;
    }
    const bool g4 = compression == kPsG4;
    Line(std::string("currentfile /ASCII85Decode filter << /K ") + (g4 ? "-1" : "1") + " /BlackIs1 true /Columns " +
         std::to_string(image.Width()) + " /Rows " + std::to_string(image.Height()) +
         " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> /CCITTFaxDecode filter");
    std::vector<uint8_t> coded =
        CcittStrip(image, g4 ? tcCcittFax4 : tcCcittFax3, g4 ? 0 : kT4TwoDimensional, progress_);
    coded.resize((coded.size() + 3) / 4 * 4, 0);
    WriteBlock(coded, "image");
  }

  void WriteJpegSamples(const TPageImage& image) {
    Line("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    Line("false 3");
    // Level 2 interpreters read baseline JPEG only.
    WriteBlock(JpegImage(image, params_, true, progress_), "colorimage");
  }

  // Data made row by row: once to count their characters for the
  // %%BeginData line, once to write them.
  using TBlockMaker = uint64_t (TPsWriter::*)(const TPageImage& image, TAsciiOutput& output, bool report);
  void WriteCountedBlocks(const TPageImage& image, TBlockMaker make, const char* operatorName) {
    TAsciiOutput counter(nullptr, progress_);
    BeginData((this->*make)(image, counter, false), operatorName);
    TAsciiOutput output(&stream_, progress_);
    (this->*make)(image, output, true);
    output.Flush(true);
  }

  // One ASCII85 block of data held in memory, after its %%BeginData line.
  void WriteBlock(const std::vector<uint8_t>& data, const char* operatorName) {
    if (progress_.Aborting()) return;
    BeginData(Ascii85GroupCharacters(data), operatorName);
    TAsciiOutput output(&stream_, progress_);
    TAscii85Encoder encoder;
    for (size_t pos = 0; pos < data.size(); pos += kFlushSize) {
      encoder.Put(std::span(data).subspan(pos, std::min(kFlushSize, data.size() - pos)), output.Text());
      if (!output.Flush()) return;
    }
    output.EndBlock(encoder);
    output.Flush(true);
  }

  // Every row, run-length coded, as one ASCII85 block. Answers the group
  // characters; reports progress when `report`.
  uint64_t BilevelRunLength(const TPageImage& image, TAsciiOutput& output, bool report) {
    std::vector<uint8_t> row(image.RowBytes());
    std::vector<uint8_t> coded;
    TAscii85Encoder encoder;
    if (report) progress_.SetTotalUnits(image.Height());
    for (int y = 0; y < image.Height(); ++y) {
      if (report && !progress_.ReportIfChanged(y)) return 0;
      image.Row(y, row);
      coded.clear();
      AppendRunLengthRuns(row, coded);
      if (y + 1 == image.Height()) coded.push_back(kRunLengthEnd);
      encoder.Put(coded, output.Text());
      if (!output.Flush()) return 0;
    }
    return output.EndBlock(encoder);
  }

  void WriteRunLengthColourSamples(const TPageImage& image) {
    const std::string width = std::to_string(image.Width());
    for (const char* name : {"/rstr ", "/gstr ", "/bstr "}) Line(name + width + " string def");
    for (const char* name : {"rstr", "gstr", "bstr"})
      Line(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") + name + " readstring pop}");
    Line("true 3");
    WriteCountedBlocks(image, &TPsWriter::ColourRunLength, "colorimage");
  }

  // Every row's red, green and blue samples, each run-length coded as an
  // ASCII85 block of its own (one per call of the reading procedures).
  uint64_t ColourRunLength(const TPageImage& image, TAsciiOutput& output, bool report) {
    const size_t width = static_cast<size_t>(image.Width());
    std::vector<uint8_t> row(image.RowBytes());
    std::vector<uint8_t> plane(width);
    std::vector<uint8_t> coded;
    uint64_t characters = 0;
    if (report) progress_.SetTotalUnits(image.Height());
    for (int y = 0; y < image.Height(); ++y) {
      if (report && !progress_.ReportIfChanged(y)) return 0;
      image.Row(y, row);
      for (size_t channel = 0; channel < 3; ++channel) {
        for (size_t x = 0; x < width; ++x) plane[x] = row[x * 3 + channel];
        coded.clear();
        RunLengthEncode(plane, coded);
        TAscii85Encoder encoder;
        encoder.Put(coded, output.Text());
        characters += output.EndBlock(encoder);
      }
      if (progress_.Aborting()) return 0;
    }
    return characters;
  }

  TLmStream& stream_;  // not owned
  TIOParamsVals& params_;
  TIOProgress& progress_;
  int64_t pagesField_ = 0;  // where the digits of "%%Pages: " start
  int64_t end_ = 0;         // where the next part of the document goes
};

}  // namespace

void PsWrite(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  WritePageDocument(bitmap, params.PsPaperWidth, params.PsPaperHeight, progress, [&](const TPageImage& image) {
    TPsWriter writer(stream, params, progress);
    writer.WriteHeader();
    writer.WritePage(image);
    writer.WriteTrailer();
  });
}

}  // namespace lumora
