// PostScript and PDF fields of the I/O parameters (data only).
#pragma once

#include <cstdint>
#include <string>

namespace lumora {

// PsCompression values. Colour images use run-length for all but kPsJpeg;
// bilevel images use run-length for kPsJpeg and values outside these.
inline constexpr int32_t kPsRunLength = 0;
inline constexpr int32_t kPsG4 = 1;
inline constexpr int32_t kPsG3TwoD = 2;
inline constexpr int32_t kPsJpeg = 3;

// PdfCompression values. Bilevel: none, run-length, Group 4, Group 3 2D
// (also kPdfJpeg), LZW; colour: JPEG, LZW, and none for the rest.
inline constexpr int32_t kPdfNone = 0;
inline constexpr int32_t kPdfRunLength = 1;
inline constexpr int32_t kPdfG4 = 2;
inline constexpr int32_t kPdfG3TwoD = 3;
inline constexpr int32_t kPdfJpeg = 4;
inline constexpr int32_t kPdfLzw = 5;

// PostScript fields of TIOParamsVals. Sizes in points (1/72 inch): A4.
struct TPsParams {
  int32_t PsPaperWidth = 595;
  int32_t PsPaperHeight = 842;
  int32_t PsCompression = kPsG4;
  std::string PsTitle = "No Title";
};

// PDF fields of TIOParamsVals; the information strings are UTF-8, and the
// empty ones are left out of the file.
struct TPdfParams {
  int32_t PdfPaperWidth = 595;
  int32_t PdfPaperHeight = 842;
  int32_t PdfCompression = kPdfG4;
  std::string PdfTitle;
  std::string PdfAuthor;
  std::string PdfSubject;
  std::string PdfKeywords;
  std::string PdfCreator;
  std::string PdfProducer;
};

}  // namespace lumora
