// TSaveImageDialog: the system's save-as dialog with the image formats
// this build can write, followed by the chosen format's options.
//
// The file-type list holds the familiar entries in their usual order, those
// without a writer left out, then any other format of the format table that
// has one (so that new writers appear without a change here). When the user
// confirms a name, the options page of its format (quality, depth,
// compression, ...) edits the attached I/O object's parameters; cancelling
// that page cancels the save.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "imageio/filetypes.h"

namespace lumora {

class TImageIO;
struct TIOParamsVals;

// What a file-type entry of the list sets besides the format.
enum class TSaveVariant { None, WindowsBmp, Os2Bmp, Ppm, Pgm, Pbm };

struct TSaveFilter {
  std::wstring Description;  // "JPEG Bitmap (JPG)"
  std::wstring Extension;    // "jpg": the mask is "*." + Extension
  TFileTypeId FileType = ftUnknown;
  TSaveVariant Variant = TSaveVariant::None;
};

// The entries of the file-type list, in order.
std::vector<TSaveFilter> SaveFilters();
// The parameters an entry stands for (an OS/2 header, a PBM's single bit...).
void ApplySaveVariant(TSaveVariant variant, TIOParamsVals& params);

enum TSaveDialogOption : unsigned {
  ofOverwritePrompt = 1u << 0,  // ask before replacing an existing file
  ofHideReadOnly = 1u << 1,     // no read-only check box
};
enum TSaveDialogExOption : unsigned {
  sdShowAdvanced = 1u << 0,  // the format's options page follows the file name
};

class TSaveImageDialog {
 public:
  std::vector<TSaveFilter> Filters = SaveFilters();
  unsigned Options = ofOverwritePrompt | ofHideReadOnly;
  unsigned ExOptions = sdShowAdvanced;
  // The I/O object whose parameters the options page edits (not owned).
  TImageIO* AttachedImageIO = nullptr;
  // In: the name shown first (may be empty); out: the name chosen, with
  // the selected entry's extension added when the user typed none.
  std::wstring FileName;
  std::wstring InitialDir;
  int FilterIndex = 1;  // 1-based, kept between runs

  // True when the user confirmed a name and the options.
  bool Execute(HWND owner);

 private:
  bool ConfirmReplace(HWND owner) const;
};

// Runs the options page of a format on `params` (changed only on OK).
// Answers true on OK, and at once when the format has no options.
// With `simplified`, only the main options are offered.
bool EditFormatOptions(HWND owner, TFileTypeId fileType, TIOParamsVals& params, bool simplified);

}  // namespace lumora
