// DICOM fields of the I/O parameters (data only).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// One data element as the file holds it.
struct TLmDICOMTag {
  uint16_t Group = 0;
  uint16_t Element = 0;
  // Value length from the file; 0xFFFFFFFF for an undefined length
  // (sequences and items read element by element, encapsulated pixel data).
  uint32_t Length = 0;
  // The value's bytes followed by a zero byte (so that text values end);
  // just the zero when the value was not kept: undefined lengths, pixel
  // data, and values beyond the reader's metadata budget.
  std::vector<uint8_t> Value = {0};
  char VR[3] = {'x', 's', '\0'};  // the dictionary's VR, else the file's; "!!" for items and delimiters
};

// Every data element of the last DICOM file read, in file order, nested
// ones (inside sequences) included.
using TLmDICOMTags = std::vector<TLmDICOMTag>;

// DICOM fields of TIOParamsVals.
struct TDicomParams {
  TLmDICOMTags DicomTags;
  // Frame to read, 0-based; a read limits it to the last frame and writes
  // the limited value back.
  int32_t DicomImageIndex = 0;
  // Reader: transfer syntax UID of the last file ("1.2.840.10008.1.2.1").
  std::string DicomTransferSyntax;
  // Reader: JPEG and JPEG 2000 frames are decoded at the smallest scale
  // that still fills Width x Height (thumbnails).
  bool DicomReducedDecode = false;

  void ClearImageInfo() {
    DicomTags.clear();
    DicomTransferSyntax.clear();
  }
  void SetImageIndex(int index) { DicomImageIndex = index; }
};

}  // namespace lumora
