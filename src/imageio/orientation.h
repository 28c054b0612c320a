// Quarter turns and mirrors of whole bitmaps (pixels, palette and alpha
// channel, every pixel format), and the TIFF/EXIF orientation rule built on
// them: readers turn photos upright by the Orientation tag, the viewer turns
// the image on a key press, writers put an upright thumbnail back into the
// layout its tag describes.
#pragma once

namespace lumora {

class TLmBitmap;

// Orientation tag values (TIFF 274, EXIF): how the stored rows and columns
// map onto the picture as it should be seen.
enum TLmOrientation : int {
  orTopLeft = 1,      // as stored
  orTopRight = 2,     // mirrored left-right
  orBottomRight = 3,  // turned half way
  orBottomLeft = 4,   // mirrored top-bottom
  orLeftTop = 5,      // transposed (mirrored along the main diagonal)
  orRightTop = 6,     // needs a quarter turn clockwise
  orRightBottom = 7,  // transversed (mirrored along the other diagonal)
  orLeftBottom = 8,   // needs a quarter turn counter-clockwise
};

// Whether turning by `orientation` swaps width and height (5 to 8).
constexpr bool OrientationSwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Turns a bitmap stored with `orientation` upright: the transform of each
// value is the one EXIF readers and `convert -auto-orient` apply. Values
// other than 2 to 8 change nothing. Throws ELmOutOfMemory when the turned
// image cannot be had (the bitmap is then unchanged).
void ApplyOrientation(TLmBitmap& bitmap, int orientation);

// The inverse of ApplyOrientation: lays an upright bitmap out as an image
// stored with `orientation` would be (writers that keep the tag).
void UndoOrientation(TLmBitmap& bitmap, int orientation);

// A quarter turn, clockwise or counter-clockwise.
void RotateBitmap90(TLmBitmap& bitmap, bool clockwise);

}  // namespace lumora
