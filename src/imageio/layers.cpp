/*
 * Flattens a layer list onto one RGB canvas by straight-alpha "over" blending, and keeps the
 * list's ownership of its layers. Flatten allocates the canvas, fills it with transparent white,
 * then walks the list in order. It hands each visible picture layer, and the mask that follows it,
 * to CompositeLayer. CompositeLayer clips the layer to the canvas and converts each covered row to
 * BGR. Each pixel's weight combines opacity, the layer's alpha and the mask value before BlendOver
 * mixes it in. Layers sit behind unique_ptr, so a reference from Add or operator[] stays valid
 * while the list grows.
 */
#include "imageio/layers.h"

#include <algorithm>

#include "imageio/colorconv.h"

namespace lumora {

namespace {

// The user mask that belongs to layer `index`, when it is shown.
const TLmLayer* MaskOf(const std::vector<std::unique_ptr<TLmLayer>>& layers, size_t index) {
  // A mask counts only when it directly follows its layer, so the last layer never has one.
  if (index + 1 >= layers.size()) return nullptr;
  const TLmLayer& next = *layers[index + 1];
  return next.IsMask && next.Visible ? &next : nullptr;
}

// Mask values of canvas row `y` for columns [x0, x1), into `out`.
void MaskRow(const TLmLayer& mask, int y, int x0, int x1, std::vector<uint8_t>& out) {
  // Only columns [x0, x1) are written; other entries keep older values but are never read. Rows
  // and columns outside the mask's rectangle take MaskDefault.
  std::fill(out.begin() + x0, out.begin() + x1, mask.MaskDefault);
  const TLmBitmap& bits = mask.Bitmap;
  const int64_t my = int64_t{y} - mask.PosY;
  // An empty mask, or one not in pf8g, acts as MaskDefault everywhere.
  if (bits.IsEmpty() || bits.PixelFormat() != pf8g || my < 0 || my >= bits.Height()) return;
  // The 64-bit sums keep PosX + Width from overflowing for layers placed far off the canvas.
  const int from = static_cast<int>(std::max<int64_t>(x0, mask.PosX));
  const int to = static_cast<int>(std::min<int64_t>(x1, int64_t{mask.PosX} + bits.Width()));
  const uint8_t* row = bits.ScanLine(static_cast<int>(my));
  for (int x = from; x < to; ++x) out[static_cast<size_t>(x)] = row[x - mask.PosX];
}

// Source over destination, 8-bit straight (not premultiplied) alpha.
inline void BlendOver(const uint8_t* src, unsigned srcAlpha, uint8_t* dst, uint8_t& dstAlpha) {
  if (srcAlpha == 0) return;
  // Example: srcAlpha 128 over dstAlpha 255 gives below = 32385 and outAlpha255 = 65025, so
  // dstAlpha stays (65025 + 127) / 255 = 255.
  const unsigned below = dstAlpha * (255 - srcAlpha);  // weight of the old colour, times 255
  const unsigned outAlpha255 = srcAlpha * 255 + below;
  for (int c = 0; c < 3; ++c)
    dst[c] = static_cast<uint8_t>((src[c] * srcAlpha * 255 + dst[c] * below + outAlpha255 / 2) / outAlpha255);
  dstAlpha = static_cast<uint8_t>((outAlpha255 + 127) / 255);
}

void CompositeLayer(TLmLayer& layer, const TLmLayer* mask, TLmBitmap& target) {
  const TLmBitmap& bits = layer.Bitmap;
  const int width = target.Width(), height = target.Height();
  // The layer's rectangle is clipped to the canvas; a layer wholly outside it returns at once.
  const int64_t left = std::max<int64_t>(0, layer.PosX), right = std::min<int64_t>(width, int64_t{layer.PosX} + bits.Width());
  const int64_t top = std::max<int64_t>(0, layer.PosY), bottom = std::min<int64_t>(height, int64_t{layer.PosY} + bits.Height());
  if (left >= right || top >= bottom) return;
  const int x0 = static_cast<int>(left), x1 = static_cast<int>(right);

  // Sized for the whole layer width, since PixelRowToBGR converts complete rows.
  std::vector<uint8_t> bgr(static_cast<size_t>(bits.Width()) * 3);
  std::vector<uint8_t> maskValues(mask ? static_cast<size_t>(width) : 0);
  const TLmBitmap* alpha = bits.HasAlphaChannel() ? &layer.Bitmap.AlphaChannel() : nullptr;
  // Flatten has filled this alpha channel, so it exists for every row written.
  TLmBitmap& targetAlpha = target.AlphaChannel();
  for (int y = static_cast<int>(top); y < bottom; ++y) {
    const int ly = y - layer.PosY;
    PixelRowToBGR(bits.PixelFormat(), bits.ScanLine(ly), bgr.data(), bits.Width(), bits.Palette(),
                  bits.PaletteLength());
    const uint8_t* alphaRow = alpha ? alpha->ScanLine(ly) : nullptr;
    if (mask) MaskRow(*mask, y, x0, x1, maskValues);
    uint8_t* dst = target.ScanLine(y);
    uint8_t* dstAlpha = targetAlpha.ScanLine(y);
    for (int x = x0; x < x1; ++x) {
      const int lx = x - layer.PosX;
      unsigned a = layer.Opacity;
      // Example: opacity 255 and alpha 128 give (32640 + 127) / 255 = 128.
      if (alphaRow) a = (a * alphaRow[lx] + 127) / 255;
      // maskValues is indexed by canvas column, not layer column.
      if (mask) a = (a * maskValues[static_cast<size_t>(x)] + 127) / 255;
      BlendOver(&bgr[static_cast<size_t>(lx) * 3], a, dst + static_cast<size_t>(x) * 3, dstAlpha[x]);
    }
  }
}

}  // namespace

// The new layer is held by its own allocation, so the returned reference survives later pushes.
TLmLayer& TLmLayerList::Add() {
  layers_.push_back(std::make_unique<TLmLayer>());
  return *layers_.back();
}

// `other` ends empty; its moved-from null pointers are cleared rather than left behind.
void TLmLayerList::Append(TLmLayerList& other) {
  for (auto& layer : other.layers_) layers_.push_back(std::move(layer));
  other.layers_.clear();
}

// Out-of-range indices are ignored.
void TLmLayerList::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  layers_.erase(layers_.begin() + index);
}

bool TLmLayerList::Flatten(TLmBitmap& target, int width, int height) const {
  target.FreeImage();
  // On failure the target is left empty by the FreeImage above.
  if (!target.Allocate(width, height, pf24RGB)) return false;
  // Where no layer covers the canvas the colour is white, as a layered
  // picture shows on paper when its transparency is dropped.
  target.Fill(0xFFFFFF);
  // Alpha 0 everywhere, so only pixels that a layer touches become covered.
  target.AlphaChannel().Fill(0);
  for (size_t i = 0; i < layers_.size(); ++i) {
    TLmLayer& layer = *layers_[i];
    // Masks are skipped here; they act only through MaskOf on the layer before them.
    if (layer.IsMask || !layer.Visible || layer.Bitmap.IsEmpty()) continue;
    CompositeLayer(layer, MaskOf(layers_, i), target);
  }
  return true;
}

}  // namespace lumora
