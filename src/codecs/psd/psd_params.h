// PSD fields of the I/O parameters (data only).
#pragma once

#include <memory>

namespace lumora {

class TLmBitmap;

// PSD fields of TIOParamsVals.
struct TPsdParams {
  // Read the layers into the attached view's layer list (the view then
  // shows them flattened) instead of the merged image alone.
  bool PsdLoadLayers = false;
  // With PsdLoadLayers: the view's layers are replaced by the loaded ones
  // (otherwise the loaded ones are added after them).
  bool PsdReplaceLayers = true;
  // Deliver the file's embedded thumbnail instead of the merged image when
  // the file has one (thumbnail views).
  bool PsdGetThumbnail = false;
  // The embedded thumbnail of the last load (a new bitmap per load, never
  // changed afterwards, so copies of the parameters may share it); a save
  // stores it again. Null when the file had none.
  std::shared_ptr<TLmBitmap> PsdThumbnail;

  void ClearImageInfo() { PsdThumbnail.reset(); }
};

}  // namespace lumora
