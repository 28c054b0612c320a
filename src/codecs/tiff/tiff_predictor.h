// TIFF predictors: horizontal differencing (Predictor 2) of integer samples
// of any bit depth, and the floating-point predictor (Predictor 3), undone
// by the reader one row at a time; the writer applies differencing to 8-bit
// rows.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// Undoes the predictor on a row of `width` pixels of `samples` samples of
// `bits` bits each, in the file's byte order (`bigEndian`). Predictor 3
// needs `scratch` of the row's size. Other predictor values change nothing.
void UndoTiffPredictor(uint8_t* row, uint32_t width, uint32_t samples, uint16_t bits, bool bigEndian,
                       uint16_t predictor, std::vector<uint8_t>& scratch);

// Horizontal differencing of an 8-bit row in place (each sample minus the
// same sample of the pixel before), from the right so that no input is lost.
void ApplyTiffPredictor8(uint8_t* row, uint32_t width, uint32_t samples);

}  // namespace lumora
