// The system's metafile object as the portable reader sees it: loaded from
// the file's bytes, measured, and played into rows of pixels. Implemented
// on GDI in metafile_win32.cpp; metafile_posix.cpp has none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "imageio/color.h"

namespace lumora {

class TIOProgress;

enum class TMetafileKind { Windows, Placeable, Enhanced };

class TSystemMetafile {
 public:
  virtual ~TSystemMetafile() = default;

  // The picture's size in pixels as the system measures it.
  virtual int NaturalWidth() const = 0;
  virtual int NaturalHeight() const = 0;

  // Plays the picture stretched over width x height pixels filled with
  // `fill` first, and hands each row (top first, pixels blue, green, red)
  // to `row`. False (reason given) when the system cannot render it.
  using TRowSink = std::function<void(int y, const uint8_t* bgr)>;
  virtual bool Render(int width, int height, TLmColor fill, const TRowSink& row, TIOProgress& progress) = 0;
};

// The system object of the metafile in `data` (records checked to lie
// within it); nullptr with a reason given when the system cannot load it.
std::unique_ptr<TSystemMetafile> LoadSystemMetafile(std::span<const uint8_t> data, TMetafileKind kind,
                                                    TIOProgress& progress);

}  // namespace lumora
