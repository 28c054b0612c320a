// The data dictionary of the DICOM reader: (group, element, VR) of the
// standard's tags, sorted, searched by bisection. The table itself is
// generated (make_dictionary.py).
#include <algorithm>
#include <iterator>

#include "codecs/dicom/dicom_format.h"

namespace lumora::dicom {
namespace {

struct TDictionaryEntry {
  uint16_t Group;
  uint16_t Element;
  std::array<char, 2> VR;
};

constexpr TDictionaryEntry kDictionary[] = {
#include "codecs/dicom/dicom_dictionary_data.inc"
};

constexpr bool IsSorted() {
  for (size_t i = 1; i < std::size(kDictionary); ++i) {
    const auto& a = kDictionary[i - 1];
    const auto& b = kDictionary[i];
    if (a.Group > b.Group || (a.Group == b.Group && a.Element >= b.Element)) return false;
  }
  return true;
}
static_assert(IsSorted(), "the dictionary must be sorted by group, then element");

}  // namespace

std::array<char, 2> DictionaryVR(uint16_t group, uint16_t element) {
  const auto key = (uint32_t{group} << 16) | element;
  const auto* end = std::end(kDictionary);
  const auto* found = std::lower_bound(std::begin(kDictionary), end, key, [](const TDictionaryEntry& e, uint32_t k) {
    return ((uint32_t{e.Group} << 16) | e.Element) < k;
  });
  if (found != end && found->Group == group && found->Element == element) return found->VR;
  return {'x', 's'};
}

}  // namespace lumora::dicom
