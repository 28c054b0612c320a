/*
 * Builds, for each writable built-in format, a page of typed fields whose Get and Set closures
 * read and write one TIOParamsVals, so the save dialog can show and apply writer parameters
 * without knowing the fields. Small factories (Flag, Number, ValueChoice, Text, Depth,
 * PaperChoice) fill a TFormatOption and wrap the field accessors; choice fields translate between
 * the index shown and the value stored. AnyOptionsPage picks one page per file type: PostScript
 * and PDF by id, the rest by the first matching bit of the format's ParamsPages. FormatOptionsPage
 * then removes the advanced fields when a simplified page is asked for.
 */
#include "controls/format_options.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "controls/win_util.h"
#include "imageio/formats.h"

namespace lumora {

namespace {

using TKind = TFormatOption::TKind;

// Flag fields carry 0 or 1 through the int Get/Set pair; Number reuses this builder for the label
// and accessors and only changes the kind and adds the range.
TFormatOption Flag(std::wstring label, std::function<int(const TIOParamsVals&)> get,
                   std::function<void(TIOParamsVals&, int)> set) {
  TFormatOption option;
  option.Label = std::move(label);
  option.Kind = TKind::Flag;
  option.Get = std::move(get);
  option.Set = std::move(set);
  return option;
}

// Min and Max are stored on the option for the dialog to enforce; the set closures passed in by
// the pages below store the value they get unchanged.
TFormatOption Number(std::wstring label, int min, int max, std::function<int(const TIOParamsVals&)> get,
                     std::function<void(TIOParamsVals&, int)> set) {
  TFormatOption option = Flag(std::move(label), std::move(get), std::move(set));
  option.Kind = TKind::Number;
  option.Min = min;
  option.Max = max;
  return option;
}

// A choice among values of a parameter: the texts in order, each with the
// value it stands for.
template <class TValue>
TFormatOption ValueChoice(std::wstring label, std::vector<std::pair<std::wstring, TValue>> values,
                          std::function<TValue(const TIOParamsVals&)> get,
                          std::function<void(TIOParamsVals&, TValue)> set) {
  TFormatOption option;
  option.Label = std::move(label);
  option.Kind = TKind::Choice;
  // Choices are pushed in the order of values, so index i of Choices and entry i of values always
  // describe the same choice.
  for (const auto& entry : values) option.Choices.push_back(entry.first);
  // Shows the index of the first entry whose value equals the stored one; a value no entry has
  // shows index 0. On the JPEG page a stored subsampling value of 2 shows index 2, while a value
  // of 7 shows index 0.
  option.Get = [values, get](const TIOParamsVals& p) {
    const TValue current = get(p);
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i].second == current) return static_cast<int>(i);
    return 0;
  };
  // An index outside the list, such as -1 for no selection, is ignored and leaves the parameter as
  // it was.
  option.Set = [values, set](TIOParamsVals& p, int index) {
    if (index >= 0 && index < static_cast<int>(values.size())) set(p, values[index].second);
  };
  return option;
}

// Takes the option by value and returns it marked, so it can wrap any builder call inline;
// FormatOptionsPage drops marked options from simplified pages.
TFormatOption Advanced(TFormatOption option) {
  option.Advanced = true;
  return option;
}

// Text fields, and the paper sizes below, serve pages that are made only
// when their format's parameters are in this build.
[[maybe_unused]] TFormatOption Text(std::wstring label, std::function<std::wstring(const TIOParamsVals&)> get,
                   std::function<void(TIOParamsVals&, const std::wstring&)> set) {
  TFormatOption option;
  option.Label = std::move(label);
  option.Kind = TKind::Text;
  option.GetText = std::move(get);
  option.SetText = std::move(set);
  return option;
}

// Colour depth as the writers read it: bits per sample and samples per pixel.
struct TDepth {
  std::wstring Text;
  int Bits;
  int Samples;
};

// The label is fixed here; GifPage overwrites it after the call.
TFormatOption Depth(std::vector<TDepth> depths) {
  TFormatOption option;
  option.Label = L"Глубина цвета";
  option.Kind = TKind::Choice;
  for (const TDepth& d : depths) option.Choices.push_back(d.Text);
  // An exact match, else the deepest entry not deeper than the image, else
  // the shallowest entry: a 16-bit image offers its nearest 8-bit form.
  option.Get = [depths](const TIOParamsVals& p) {
    int best = -1;
    for (size_t i = 0; i < depths.size(); ++i) {
      const TDepth& d = depths[i];
      if (d.Bits == p.BitsPerSample && d.Samples == p.SamplesPerPixel) return static_cast<int>(i);
      // Worked case with the BMP list and a 16-bit single-sample image (total 16): nothing matches
      // exactly, the totals 1, 4 and 8 fit and 24 does not, so index 2 (8 bits) is shown. A 16-bit
      // RGB image (total 48) shows index 3.
      const int total = d.Bits * d.Samples;
      if (total <= p.BitsPerSample * p.SamplesPerPixel &&
          (best < 0 || total > depths[best].Bits * depths[best].Samples))
        best = static_cast<int>(i);
    }
    // best stays -1 only when every entry is deeper than the image; index 0 is then shown.
    return best < 0 ? 0 : best;
  };
  option.Set = [depths](TIOParamsVals& p, int index) {
    // Bits and samples are written together, so one choice sets both fields of the writer's depth.
    if (index < 0 || index >= static_cast<int>(depths.size())) return;
    p.BitsPerSample = depths[index].Bits;
    p.SamplesPerPixel = depths[index].Samples;
  };
  return option;
}

// Depth entries shared by the BMP, PCX, TGA and TIFF pages.
const TDepth kBilevel{L"2 цвета (1 бит)", 1, 1};
const TDepth kSixteen{L"16 цветов (4 бита)", 4, 1};
const TDepth kPalette{L"256 цветов (8 бит)", 8, 1};
const TDepth kTrueColour{L"16,7 млн цветов (24 бита)", 8, 3};

// Text fields edit wide strings while the parameters keep UTF-8 strings; these two convert at the
// boundary.
std::wstring Wide(const std::string& utf8) { return Utf8ToWide(utf8); }
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

// Chroma subsampling is listed in display order, not value order; ValueChoice maps the chosen
// index back to the stored value.
TFormatPage JpegPage() {
  return {L"JPEG",
          {Number(L"Качество (1-100)", 1, 100, [](const TIOParamsVals& p) { return p.JpegQuality; },
                  [](TIOParamsVals& p, int v) { p.JpegQuality = v; }),
           Flag(L"Прогрессивный", [](const TIOParamsVals& p) { return p.JpegProgressive ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.JpegProgressive = v != 0; }),
           ValueChoice<uint8_t>(L"Цветовая субдискретизация",
                                {{L"4:2:0 (2x2)", 1}, {L"4:2:2 (2x1)", 0}, {L"4:4:4 (1x1, без потерь цвета)", 2}},
                                [](const TIOParamsVals& p) { return p.JpegChromaSubsampling; },
                                [](TIOParamsVals& p, uint8_t v) { p.JpegChromaSubsampling = v; }),
           Advanced(Flag(L"Оптимальные таблицы Хаффмана", [](const TIOParamsVals& p) { return p.JpegOptimalHuffman ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.JpegOptimalHuffman = v != 0; })),
           Advanced(Number(L"Сглаживание (0-100)", 0, 100, [](const TIOParamsVals& p) { return p.JpegSmooth; },
                           [](TIOParamsVals& p, int v) { p.JpegSmooth = v; }))}};
}

TFormatPage PngPage() {
  // The compression getter clamps, so a stored value outside 0..9 shows at the nearer end of the
  // range. The filter getter shows any stored value above 2 as the entry stored as 5, the first
  // choice.
  return {L"PNG",
          {Number(L"Степень сжатия (0-9)", 0, 9,
                  [](const TIOParamsVals& p) { return std::clamp(p.PngCompression, 0, 9); },
                  [](TIOParamsVals& p, int v) { p.PngCompression = v; }),
           Flag(L"Чересстрочный (Adam7)", [](const TIOParamsVals& p) { return p.PngInterlaced ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.PngInterlaced = v != 0; }),
           Advanced(ValueChoice<uint8_t>(
               L"Фильтр строк", {{L"Автоматически", 5}, {L"Нет", 0}, {L"Sub", 1}, {L"Paeth", 2}},
               [](const TIOParamsVals& p) { return p.PngFilter <= 2 ? p.PngFilter : uint8_t{5}; },
               [](TIOParamsVals& p, uint8_t v) { p.PngFilter = v; }))}};
}

TFormatPage GifPage() {
  std::vector<TDepth> depths;
  // Eight entries, 1 to 8 bits with one sample each; for bits = 3 the entry reads 8 colours and
  // sits at index 2.
  for (int bits = 1; bits <= 8; ++bits)
    depths.push_back({std::to_wstring(1 << bits) + L" цветов (" + std::to_wstring(bits) + L" бит)", bits, 1});
  TFormatOption colours = Depth(depths);
  colours.Label = L"Число цветов";
  // GIF has no true colour: everything is at most 256 colours.
  auto pick = colours.Get;
  // Any image with several samples per pixel shows index 7, the 8-bit entry; choosing any entry
  // writes one sample per pixel through Depth's setter.
  colours.Get = [pick](const TIOParamsVals& p) {
    if (p.SamplesPerPixel > 1) return 7;
    return pick(p);
  };
  return {L"GIF",
          {colours, Flag(L"Чересстрочный", [](const TIOParamsVals& p) { return p.GifInterlaced ? 1 : 0; },
                         [](TIOParamsVals& p, int v) { p.GifInterlaced = v != 0; })}};
}

TFormatPage BmpPage() {
  // The RLE flag shows on only when BmpCompression is exactly 1; any other value shows off, and
  // setting writes 1 or 0.
  return {L"BMP",
          {Depth({kBilevel, kSixteen, kPalette, kTrueColour}),
           Flag(L"Сжатие RLE (16 и 256 цветов)", [](const TIOParamsVals& p) { return p.BmpCompression == 1 ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.BmpCompression = v ? 1 : 0; })}};
}

TFormatPage PcxPage() {
  // Unlike BMP, any nonzero PcxCompression shows as on.
  return {L"PCX",
          {Depth({kBilevel, kSixteen, kPalette, kTrueColour}),
           Flag(L"Сжатие RLE", [](const TIOParamsVals& p) { return p.PcxCompression != 0 ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.PcxCompression = v ? 1 : 0; })}};
}

TFormatPage TgaPage() {
  return {L"TGA",
          {Depth({kBilevel, kSixteen, {L"256 цветов (8 бит)", 8, 1}, kTrueColour}),
           Advanced(Flag(L"Оттенки серого (8 бит)", [](const TIOParamsVals& p) { return p.TgaGrayLevel ? 1 : 0; },
                         [](TIOParamsVals& p, int v) { p.TgaGrayLevel = v != 0; })),
           Flag(L"Сжатие RLE", [](const TIOParamsVals& p) { return p.TgaCompressed ? 1 : 0; },
                [](TIOParamsVals& p, int v) { p.TgaCompressed = v != 0; })}};
}

TFormatPage Jpeg2000Page() {
  // J2000Rate is stored as a fraction and shown as a rounded percentage: 0.755 gives 75.5 + 0.5 =
  // 76. The setter divides back, so 75 stores 0.75. Any colour space other than the grey one shows
  // as RGB.
  return {L"JPEG 2000",
          {Number(L"Качество, % (100 - без потерь)", 1, 100,
                  [](const TIOParamsVals& p) { return std::clamp(static_cast<int>(p.J2000Rate * 100 + 0.5), 1, 100); },
                  [](TIOParamsVals& p, int v) { p.J2000Rate = v / 100.0; }),
           ValueChoice<uint8_t>(L"Цвета", {{L"Цветное (RGB)", kJ2000RGB}, {L"Оттенки серого", kJ2000Gray}},
                                [](const TIOParamsVals& p) { return p.J2000ColorSpace == kJ2000Gray ? kJ2000Gray : kJ2000RGB; },
                                [](TIOParamsVals& p, uint8_t v) { p.J2000ColorSpace = v; })}};
}

TFormatPage TiffPage() {
  using TCompression = decltype(TIOParamsVals::TiffCompression);
  return {
      L"TIFF",
      {Depth({kBilevel, kSixteen, kPalette, kTrueColour}),
       ValueChoice<int>(L"Сжатие",
                        {{L"Без сжатия", 0},
                         {L"LZW", 5},
                         {L"PackBits RLE", 8},
                         {L"Deflate (ZIP)", 10},
                         {L"JPEG (24 бита)", 7},
                         {L"CCITT Group 3 (2 цвета)", 2},
                         {L"CCITT Group 3 2D (2 цвета)", 3},
                         {L"CCITT Group 4 (2 цвета)", 4}},
                        [](const TIOParamsVals& p) { return static_cast<int>(p.TiffCompression); },
                        [](TIOParamsVals& p, int v) { p.TiffCompression = static_cast<TCompression>(v); }),
       Number(L"Качество JPEG (1-100)", 1, 100, [](const TIOParamsVals& p) { return static_cast<int>(p.TiffJpegQuality); },
              [](TIOParamsVals& p, int v) { p.TiffJpegQuality = v; })}};
}

// Paper sizes in points, as the PostScript and PDF writers take them.
const std::vector<std::pair<std::wstring, int>> kPapers = {
    {L"A4 (210 x 297 мм)", 0}, {L"Letter (8,5 x 11 дюймов)", 1}, {L"A3 (297 x 420 мм)", 2}, {L"A5 (148 x 210 мм)", 3}};
// Rows follow the order of kPapers, and each kPapers value equals its row index, so the chosen
// value indexes this table directly.
constexpr int kPaperPoints[][2] = {{595, 842}, {612, 792}, {842, 1191}, {420, 595}};

// The paper-size choice of a page whose size lives in two fields.
template <class P, class TField>
TFormatOption PaperChoice(TField P::*width, TField P::*height) {
  return ValueChoice<int>(
      L"Размер бумаги", kPapers,
      [width, height](const P& p) {
        for (int i = 0; i < 4; ++i)
          if (kPaperPoints[i][0] == p.*width && kPaperPoints[i][1] == p.*height) return i;
        return 0;
      },
      [width, height](P& p, int i) {
        p.*width = static_cast<TField>(kPaperPoints[i][0]);
        p.*height = static_cast<TField>(kPaperPoints[i][1]);
      });
}

TFormatPage PsPage() {
  return {
      L"PostScript",
      {PaperChoice(&TIOParamsVals::PsPaperWidth, &TIOParamsVals::PsPaperHeight),
       ValueChoice<int>(L"Сжатие",
                        {{L"RLE", 0}, {L"CCITT Group 4 (2 цвета)", 1}, {L"CCITT Group 3 2D (2 цвета)", 2},
                         {L"JPEG (цветные)", 3}},
                        [](const TIOParamsVals& p) { return static_cast<int>(p.PsCompression); },
                        [](TIOParamsVals& p, int v) { p.PsCompression = v; }),
       Text(L"Заголовок", [](const TIOParamsVals& p) { return Wide(p.PsTitle); },
            [](TIOParamsVals& p, const std::wstring& v) { p.PsTitle = Narrow(v); })}};
}

TFormatPage PdfPage() {
  return {
      L"PDF",
      {PaperChoice(&TIOParamsVals::PdfPaperWidth, &TIOParamsVals::PdfPaperHeight),
       ValueChoice<int>(L"Сжатие",
                        {{L"Без сжатия", 0}, {L"RLE (2 цвета)", 1}, {L"CCITT Group 4 (2 цвета)", 2},
                         {L"JPEG", 4}, {L"LZW", 5}},
                        [](const TIOParamsVals& p) { return static_cast<int>(p.PdfCompression); },
                        [](TIOParamsVals& p, int v) { p.PdfCompression = v; }),
       Text(L"Заголовок", [](const TIOParamsVals& p) { return Wide(p.PdfTitle); },
            [](TIOParamsVals& p, const std::wstring& v) { p.PdfTitle = Narrow(v); }),
       Advanced(Text(L"Автор", [](const TIOParamsVals& p) { return Wide(p.PdfAuthor); },
                     [](TIOParamsVals& p, const std::wstring& v) { p.PdfAuthor = Narrow(v); }))}};
}

// Nothing for a type without a built-in format or without a writer. The first set bit in the order
// below wins, so a format whose ParamsPages has both the JPEG and the TIFF bits gets the JPEG
// page.
std::optional<TFormatPage> AnyOptionsPage(TFileTypeId fileType) {
  const TFormatDescriptor* format = FindBuiltInFormat(fileType);
  if (!format || !format->Write) return std::nullopt;
  // PostScript and PDF are chosen by id before the page bits are looked at.
  if (fileType == ftPS) return PsPage();
  if (fileType == ftPDF) return PdfPage();
  const uint16_t pages = format->ParamsPages;
  if (pages & ppJPEG) return JpegPage();
  if (pages & ppPNG) return PngPage();
  if (pages & ppGIF) return GifPage();
  if (pages & ppBMP) return BmpPage();
  if (pages & ppPCX) return PcxPage();
  if (pages & ppTGA) return TgaPage();
  if (pages & ppJ2000) return Jpeg2000Page();
  if (pages & ppTIFF) return TiffPage();
  return std::nullopt;
}

}  // namespace

std::optional<TFormatPage> FormatOptionsPage(TFileTypeId fileType, bool simplified) {
  std::optional<TFormatPage> page = AnyOptionsPage(fileType);
  if (page && simplified)
    std::erase_if(page->Options, [](const TFormatOption& option) { return option.Advanced; });
  return page;
}

}  // namespace lumora
