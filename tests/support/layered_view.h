// An attached view without a window that keeps the layers a reader gives
// it (tests and fuzz targets of layered formats).
#pragma once

#include "imageio/bitmap.h"
#include "imageio/imageio.h"
#include "imageio/layers.h"

namespace lumora::test {

class TLayeredView : public TIOAttachedView {
 public:
  TLmBitmap& ViewBitmap() override { return Bitmap; }
  TLmColor ViewBackground() const override { return 0; }
  void SetViewBackground(TLmColor) override {}
  void SetViewDpi(int, int) override {}
  void UpdateView() override {}
  bool HasParentWindow() const override { return false; }
  void PostRefresh() override {}
  void PostProgress(int) override {}
  void PostFinishWork() override {}
  TLmLayerList* ViewLayers() override { return &Layers; }

  TLmBitmap Bitmap;
  TLmLayerList Layers;
};

}  // namespace lumora::test
