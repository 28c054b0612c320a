// PdfWrite: a PDF 1.4 document of one page that shows the image fitted into
// the paper at its top left corner, built as a small object model and
// written with its cross-reference table.
#include <cstdio>
#include <string>
#include <vector>

#include "codecs/pspdf/pdf_objects.h"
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

using TDict = TLmPDFDictionaryObject;
using TName = TLmPDFNameObject;
using TNumber = TLmPDFNumericObject;

// The images of a document are named lm1, lm2, ... in its resources.
constexpr int kImageNumber = 1;

// The decode parameters describe the data CcittStrip makes from this same page: K is -1 for Group
// 4 and 1 for two-dimensional Group 3, Columns and Rows give the page size, and the booleans must
// agree with how the TIFF row coder codes rows; the PostScript writer sends the same set.
void AddCcittFilter(TLmPDFStreamObject& image, const TPageImage& page, bool groupFour) {
  TDict& dict = image.Dictionary();
  dict.Add<TName>("Filter", "CCITTFaxDecode");
  TDict* parms = dict.Add<TDict>("DecodeParms");
  parms->Add<TNumber>("K", groupFour ? -1 : 1);
  parms->Add<TLmPDFBooleanObject>("BlackIs1", true);
  parms->Add<TNumber>("Columns", page.Width());
  parms->Add<TNumber>("Rows", page.Height());
  parms->Add<TLmPDFBooleanObject>("EndOfLine", false);
  parms->Add<TLmPDFBooleanObject>("Uncompressed", true);
  parms->Add<TLmPDFBooleanObject>("EncodedByteAlign", false);
  parms->Add<TLmPDFBooleanObject>("EndOfBlock", false);
}

// The rows as they are, produced while the file is written: an
// uncompressed page can be far larger than its coded forms.
void SetPlainRows(TLmPDFStreamObject& image, const TPageImage& page, TIOProgress& progress) {
  // Widened before multiplying, and exactly what the producer puts, RowBytes for every row: a
  // colour page 2480 wide and 3508 high gives 7440 × 3508 = 26,099,520 bytes.
  const uint64_t length = uint64_t{page.RowBytes()} * static_cast<uint64_t>(page.Height());
  // page and progress are held by reference, so the producer may only run while they live, which
  // holds while document.Write runs inside WritePdfDocument.
  image.SetProducer(length, [&page, &progress](TPdfOutput& out) {
    std::vector<uint8_t> row(page.RowBytes());
    // The total is set here rather than when the stream is made, because these rows are reported
    // while the document is written.
    progress.SetTotalUnits(page.Height());
    for (int y = 0; y < page.Height(); ++y) {
      // After a failure the rows still count, so the file's offsets agree
      // with its text; nothing reaches the stream any more.
      if (!progress.Aborting()) page.Row(y, row);
      out.Put(row);
      progress.ReportIfChanged(y + 1);
    }
  });
}

// Adds filter, colour space and bit depth after the Type, Subtype and Length entries already in
// the dictionary; may change params.PdfCompression for the caller.
void FillBilevelImage(TLmPDFStreamObject& image, const TPageImage& page, TIOParamsVals& params, TIOProgress& progress) {
  TDict& dict = image.Dictionary();
  // JPEG has nothing to say about two colours: Group 3 instead.
  if (params.PdfCompression == kPdfJpeg) params.PdfCompression = kPdfG3TwoD;
  switch (params.PdfCompression) {
    case kPdfRunLength: {
      std::vector<uint8_t> data;
      std::vector<uint8_t> row(page.RowBytes());
      progress.SetTotalUnits(page.Height());
      // Stops at the first row for which ReportIfChanged answers false; the shorter data still
      // gets its end byte, and Length follows it because it is set from the data when written.
      for (int y = 0; y < page.Height() && progress.ReportIfChanged(y); ++y) {
        page.Row(y, row);
        // Runs are coded row by row so no packet spans two rows; a single end-of-data byte follows
        // the last row.
        AppendRunLengthRuns(row, data);
      }
      data.push_back(kRunLengthEnd);
      dict.Add<TLmPDFArrayObject>("Filter")->Add<TName>("RunLengthDecode");
      image.SetData(std::move(data));
      break;
    }
    case kPdfG4:
    case kPdfG3TwoD: {
      const bool groupFour = params.PdfCompression == kPdfG4;
      AddCcittFilter(image, page, groupFour);
      image.SetData(
          CcittStrip(page, groupFour ? tcCcittFax4 : tcCcittFax3, groupFour ? 0 : kT4TwoDimensional, progress));
      break;
    }
    case kPdfLzw:
      dict.Add<TName>("Filter", "LZWDecode");
      image.SetData(LzwStrip(page, params, progress));
      break;
    default:  // no image stream is defined for other values: the rows as they are
      SetPlainRows(image, page, progress);
      break;
  }
  dict.Add<TName>("ColorSpace", "DeviceGray");
  dict.Add<TNumber>("BitsPerComponent", 1);
}

// Only the JPEG form can hold gray samples, so its colour space follows JpegWritesGray; the LZW
// and plain forms carry the red, green, blue rows of TPageImage::Row.
void FillColourImage(TLmPDFStreamObject& image, const TPageImage& page, TIOParamsVals& params, TIOProgress& progress) {
  TDict& dict = image.Dictionary();
  switch (params.PdfCompression) {
    case kPdfLzw:
      dict.Add<TName>("Filter", "LZWDecode");
      image.SetData(LzwStrip(page, params, progress));
      dict.Add<TName>("ColorSpace", "DeviceRGB");
      break;
    case kPdfJpeg:
      dict.Add<TName>("Filter", "DCTDecode");
      image.SetData(JpegImage(page, params, false, progress));
      dict.Add<TName>("ColorSpace", JpegWritesGray(params) ? "DeviceGray" : "DeviceRGB");
      break;
    default:
      SetPlainRows(image, page, progress);
      dict.Add<TName>("ColorSpace", "DeviceRGB");
      break;
  }
  dict.Add<TNumber>("BitsPerComponent", 8);
}

// A PDF date string with no time-zone part: the year is tm_year + 1900 and the month the
// zero-based tm_mon + 1, so tm_mon 0 prints as 01.
std::string CreationDate() {
  const std::tm now = LocalTimeNow();
  char text[64];
  std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1, now.tm_mday,
                now.tm_hour, now.tm_min, now.tm_sec);
  return text;
}

std::string Num(int64_t value) { return std::to_string(value); }

// Objects are numbered as made: catalog 1, resources 2, image 3, content 4, page 5, pages 6, info
// 7; the catalog must be made first because Write makes the first object the /Root.
void WritePdfDocument(TLmStream& stream, const TPageImage& page, TIOParamsVals& params, TIOProgress& progress) {
  params.BitsPerSample = page.Bilevel() ? 1 : 8;
  params.SamplesPerPixel = page.Bilevel() ? 1 : 3;
  TLmPDFDocument document;

  TDict* catalog = document.NewObject<TDict>();
  catalog->Add<TName>("Type", "Catalog");
  TDict* resources = document.NewObject<TDict>();
  TLmPDFArrayObject* procSet = resources->Add<TLmPDFArrayObject>("ProcSet");
  procSet->Add<TName>("PDF");
  procSet->Add<TName>("ImageB");
  TDict* xObjects = resources->Add<TDict>("XObject");

  TLmPDFStreamObject* image = document.NewObject<TLmPDFStreamObject>();
  image->Dictionary().Add<TName>("Type", "XObject");
  image->Dictionary().Add<TName>("Subtype", "Image");
  // Added before the fill functions run, so Length is written right after Subtype.
  image->AddLength();
  if (page.Bilevel())
    FillBilevelImage(*image, page, params, progress);
  else
    FillColourImage(*image, page, params, progress);
  image->Dictionary().Add<TNumber>("Width", page.Width());
  image->Dictionary().Add<TNumber>("Height", page.Height());
  // A failure while coding the image means nothing at all is written.
  if (progress.Aborting()) return;

  const std::string imageName = "lm" + std::to_string(kImageNumber);
  const TPageFit fit = FitImageToPage(page.Width(), page.Height(), params.PdfPaperWidth, params.PdfPaperHeight);
  TLmPDFStreamObject* content = document.NewObject<TLmPDFStreamObject>();
  // The cm matrix scales the image's unit square to the fitted size and lifts it so its top meets
  // the paper's top, PDF's origin being bottom left: paper 595 by 842 and an image 1000 by 500 fit
  // to 595 by 297, giving "595 0 0 297 0 545 cm".
  const std::string drawing = "q\n" + Num(fit.Width) + " 0 0 " + Num(fit.Height) + " 0 " +
                              Num(params.PdfPaperHeight - fit.Height) + " cm\n/" + imageName + " Do\nQ";
  content->SetData(std::vector<uint8_t>(drawing.begin(), drawing.end()));
  // The image name is only known now, so the XObject dictionary, created empty with the resources,
  // is filled here.
  xObjects->Add<TLmPDFRefObject>(imageName, image);

  TDict* pageObject = document.NewObject<TDict>();
  pageObject->Add<TName>("Type", "Page");
  pageObject->Add<TLmPDFRefObject>("Resources", resources);
  TLmPDFArrayObject* mediaBox = pageObject->Add<TLmPDFArrayObject>("MediaBox");
  for (const int32_t value : {0, 0, params.PdfPaperWidth, params.PdfPaperHeight}) mediaBox->Add<TNumber>(value);
  pageObject->Add<TLmPDFRefObject>("Contents", content);

  TDict* pages = document.NewObject<TDict>();
  pages->Add<TName>("Type", "Pages");
  pages->Add<TLmPDFArrayObject>("Kids")->Add<TLmPDFRefObject>(pageObject);
  pages->Add<TNumber>("Count", 1);
  pageObject->Add<TLmPDFRefObject>("Parent", pages);
  catalog->Add<TLmPDFRefObject>("Pages", pages);

  TDict* info = document.NewObject<TDict>();
  const std::pair<const char*, const std::string*> strings[] = {
      {"Title", &params.PdfTitle},       {"Author", &params.PdfAuthor},   {"Subject", &params.PdfSubject},
      {"Keywords", &params.PdfKeywords}, {"Creator", &params.PdfCreator}, {"Producer", &params.PdfProducer}};
  for (const auto& [key, text] : strings)
    if (!text->empty()) info->Add<TLmPDFStringObject>(key, *text);
  info->Add<TLmPDFStringObject>("CreationDate", CreationDate());

  // The output is made only after the whole object tree is built, so an earlier return writes
  // nothing to the stream.
  TPdfOutput out(stream, progress);
  document.Write(out, *info);
}

}  // namespace

// WritePageDocument rejects an empty image or a non-positive paper size and turns a failed
// allocation into a failure.
void PdfWrite(TLmStream& stream, TLmBitmap& bitmap, TIOParamsVals& params, TIOProgress& progress) {
  WritePageDocument(bitmap, params.PdfPaperWidth, params.PdfPaperHeight, progress,
                    [&](const TPageImage& page) { WritePdfDocument(stream, page, params, progress); });
}

}  // namespace lumora
