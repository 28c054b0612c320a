// LibRaw glue of the camera RAW reader: the library over one of our
// streams, with our limits, our progress and cancelling, and its errors
// turned into reasons. Includes libraw.h (on Windows also <winsock2.h>):
// only .cpp files of this folder include it.
#pragma once

#include <libraw/libraw.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codecs/raw/raw_datastream.h"

namespace lumora {

class TIOProgress;
class TLmStream;

// How the sensor data are developed.
struct TRawDevelopOptions {
  bool HalfSize = false;
  bool FourColorRgb = false;
  bool AutoWb = false;
  bool CameraWb = false;
  // Extra multipliers of the first and third colour after the white balance.
  double RedScale = 1.0;
  double BlueScale = 1.0;
};

// LibRaw's developed picture, linear: Width x Height pixels of four 16-bit
// values each, red, green and blue first. Owned by the decoder.
struct TRawLinearImage {
  uint16_t (*Pixels)[4] = nullptr;
  int Width = 0;
  int Height = 0;
  int Flip = 0;  // LibRaw's orientation bits: 4 transpose, 2 upside down, 1 mirrored
};

class TRawLibRaw;

class TRawDecoder {
 public:
  // Reads from the stream's position to its end; reports to `progress`.
  TRawDecoder(TLmStream& stream, TIOProgress& progress);
  ~TRawDecoder();
  TRawDecoder(const TRawDecoder&) = delete;
  TRawDecoder& operator=(const TRawDecoder&) = delete;

  // Camera identification; false (reason given) when no camera matches.
  bool Identify();
  const libraw_data_t& Data() const;

  // The embedded preview as LibRaw unpacked it; nullptr when the file has
  // none or it cannot be read (no reason given: the caller goes on without).
  const libraw_thumbnail_t* Thumbnail();

  // Where the embedded preview lies in the stream when it is a JPEG stored
  // whole, so that it can be decoded in place: LibRaw would first copy it
  // (megabytes for a camera's full-size preview) into a block of its own.
  struct TPlace {
    int64_t Position = 0;  // in the stream the decoder was given
    int64_t Length = 0;
  };
  std::optional<TPlace> JpegPreviewPlace() const;

  // Loads the sensor data and develops them: white balance, interpolation
  // (bilinear), RGB. False with a reason given (cancelled, over our limits,
  // data ending early, out of memory).
  bool Develop(const TRawDevelopOptions& options, TRawLinearImage& image);

 private:
  // LibRaw's error code as a reason; always false.
  bool Fail(int code, bool developing);
  bool AcceptSensorSize();

  std::unique_ptr<TRawLibRaw> raw_;   // owned; large, so on the heap
  std::unique_ptr<TLibRawStream> data_;  // owned; read by raw_
  TIOProgress& progress_;  // not owned
  std::string memoryError_;  // LibRaw's allocation failure, as it reports it
  bool dataEndedEarly_ = false;
  bool thumbnailTried_ = false;
  bool thumbnailOk_ = false;

  friend class TRawLibRaw;
};

}  // namespace lumora
