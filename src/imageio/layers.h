// Layers: pictures stacked on a canvas, the way a view shows them and a
// layered file (Photoshop) stores them. A view that shows layers holds one
// TLmLayerList and hands it to its I/O object (TIOAttachedView::ViewLayers);
// readers of layered formats fill it and writers store it.
//
// The model is small on purpose: position, opacity, visibility, a name and
// the pixels (with the layer's transparency as the bitmap's alpha channel).
// A user mask travels as a layer of its own right after the layer it masks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imageio/bitmap.h"

namespace lumora {

struct TLmLayer {
  // The layer's pixels; its alpha channel, when it has one, is the layer's
  // transparency. A mask layer holds pf8g values (255 shows the layer).
  TLmBitmap Bitmap;
  // Top-left corner on the canvas; may lie outside it.
  int32_t PosX = 0;
  int32_t PosY = 0;
  uint8_t Opacity = 255;  // 0 transparent .. 255 opaque, over the alpha channel
  bool Visible = true;
  std::string Name;
  // A user mask of the layer before it in the list.
  bool IsMask = false;
  // Mask value outside the mask layer's rectangle.
  uint8_t MaskDefault = 0;
};

class TLmLayerList {
 public:
  int Count() const { return static_cast<int>(layers_.size()); }
  bool IsEmpty() const { return layers_.empty(); }
  TLmLayer& operator[](int index) { return *layers_.at(static_cast<size_t>(index)); }
  const TLmLayer& operator[](int index) const { return *layers_.at(static_cast<size_t>(index)); }

  // A new empty layer at the end of the list.
  TLmLayer& Add();
  // Moves every layer of `other` to the end of this list.
  void Append(TLmLayerList& other);
  void Delete(int index);
  void Clear() { layers_.clear(); }

  // Composites the visible layers in list order ("normal" blending, each
  // through its opacity, its alpha channel and its user mask) onto a
  // width x height canvas that starts fully transparent. `target` becomes
  // pf24RGB with an alpha channel that tells where the layers cover the
  // canvas. False (target empty) when the canvas cannot be had.
  bool Flatten(TLmBitmap& target, int width, int height) const;

 private:
  std::vector<std::unique_ptr<TLmLayer>> layers_;
};

}  // namespace lumora
