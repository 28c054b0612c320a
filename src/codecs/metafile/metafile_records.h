// The record structure of WMF and EMF files, checked before the system
// plays them: every record must lie within the data, so that a damaged
// file is refused with a reason instead of being played past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumora {

class TIOProgress;

// Bytes of the placeable header in front of a WMF (key 0x9AC6CDD7).
inline constexpr size_t kPlaceableHeaderSize = 22;

// The length of the enhanced metafile in `data` through its end record
// (or through its last whole record when it has none); nullopt with a
// reason given when the header or a record is damaged.
std::optional<size_t> CheckEmfRecords(std::span<const uint8_t> data, TIOProgress& progress);

// The same for a Windows metafile (its 18-byte header first).
std::optional<size_t> CheckWmfRecords(std::span<const uint8_t> data, TIOProgress& progress);

// The picture area a plain WMF sets for itself: its first window origin
// and extent records, in logical units.
struct TWmfWindow {
  bool HasExtent = false;
  int OriginX = 0, OriginY = 0;
  int ExtentX = 0, ExtentY = 0;
};
TWmfWindow FindWmfWindow(std::span<const uint8_t> data);

}  // namespace lumora
