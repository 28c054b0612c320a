// The options a save offers for each writable format: one page of fields
// per format, each field reading and writing the I/O object's parameters.
// The save dialog shows the page of the chosen format before writing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imageio/filetypes.h"
#include "imageio/ioparams.h"

namespace lumora {

struct TFormatOption {
  enum class TKind { Choice, Number, Flag, Text };
  std::wstring Label;
  TKind Kind = TKind::Flag;
  bool Advanced = false;              // left out of the simplified page
  std::vector<std::wstring> Choices;  // Choice: the texts, by index
  int Min = 0, Max = 0;               // Number: the allowed range
  // Choice: the index shown (a value the choices lack shows the first);
  // Number: the value; Flag: 0 or 1.
  std::function<int(const TIOParamsVals&)> Get;
  std::function<void(TIOParamsVals&, int)> Set;
  // Text fields.
  std::function<std::wstring(const TIOParamsVals&)> GetText;
  std::function<void(TIOParamsVals&, const std::wstring&)> SetText;
};

struct TFormatPage {
  std::wstring Title;
  std::vector<TFormatOption> Options;
};

// The page of a format's writer, with or without the advanced options;
// nothing for formats without options or without a writer in this build.
std::optional<TFormatPage> FormatOptionsPage(TFileTypeId fileType, bool simplified = false);

}  // namespace lumora
