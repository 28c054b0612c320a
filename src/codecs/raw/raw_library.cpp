#include "codecs/raw/raw_library.h"

#include <algorithm>
#include <cstdlib>

#include "imageio/checked.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// Working memory of one development: LibRaw's copy of the sensor data and
// its four-channel picture, both whole in memory. A 32-bit process has
// 2 GiB of address space for everything; a 150-megapixel back needs about
// 1.5 GiB.
constexpr uint64_t kMaxDevelopBytes = sizeof(void*) >= 8 ? uint64_t{4} << 30 : uint64_t{1} << 30;

// No camera stores its sensor in less than a bit per pixel, lossless JPEG
// and Huffman coders spend at least that even on a black frame: a file
// claiming more than 64 pixels per byte (1/8 bit each) cannot hold them,
// and its claim is refused before anything is allocated for it.
constexpr uint64_t kMaxSensorPixelsPerFileByte = 64;

// Where LibRaw's stages fall on the load's progress.
struct TStageSpan {
  unsigned Stage;
  int From, To;
};
constexpr TStageSpan kStageSpans[] = {
    {LIBRAW_PROGRESS_LOAD_RAW, 5, 50},      {LIBRAW_PROGRESS_RAW2_IMAGE, 50, 55},
    {LIBRAW_PROGRESS_SCALE_COLORS, 55, 70}, {LIBRAW_PROGRESS_PRE_INTERPOLATE, 70, 72},
    {LIBRAW_PROGRESS_INTERPOLATE, 72, 80},  {LIBRAW_PROGRESS_CONVERT_RGB, 80, 85},
    {LIBRAW_PROGRESS_STRETCH, 85, 85},
};

}  // namespace

// LibRaw with the red and blue scales applied where it applies the white
// balance, so that they scale the sensor values exactly as extra white
// balance multipliers would.
class TRawLibRaw : public LibRaw {
 public:
  explicit TRawLibRaw(TRawDecoder& owner) : LibRaw(LIBRAW_OPTIONS_NONE), owner_(owner) {
    set_memerror_handler(OnMemoryError, this);
    set_dataerror_handler(OnDataError, this);
    set_progress_handler(OnProgress, this);
  }

  float RedScale = 1.0f;
  float BlueScale = 1.0f;

  // The preview LibRaw would read as a JPEG: offset and length in its
  // input, as unpack_thumb checks them.
  bool JpegPreview(int64_t& offset, int64_t& length) {
    constexpr int64_t kMinLength = 64, kMaxLength = int64_t{LIBRAW_MAX_THUMBNAIL_MB} << 20;
    offset = libraw_internal_data.internal_data.toffset;
    length = imgdata.thumbnail.tlength;
    return is_jpeg_thumb() && offset > 0 && length >= kMinLength && length <= kMaxLength;
  }

 protected:
  void scale_colors_loop(float scale_mul[4]) override {
    scale_mul[0] *= RedScale;
    scale_mul[2] *= BlueScale;
    LibRaw::scale_colors_loop(scale_mul);
  }

 private:
  static void OnMemoryError(void* self, const char* file, const char* where) {
    // The decoder's own text, file name first (none for our streams).
    static_cast<TRawLibRaw*>(self)->owner_.memoryError_ =
        std::string(file ? file : "") + ": Out of memory in " + (where ? where : "");
  }
  static void OnDataError(void* self, const char*, int offset) {
    if (offset < 0) static_cast<TRawLibRaw*>(self)->owner_.dataEndedEarly_ = true;
  }
  static int OnProgress(void* self, LibRaw_progress stage, int iteration, int expected) {
    TIOProgress& progress = static_cast<TRawLibRaw*>(self)->owner_.progress_;
    for (const TStageSpan& span : kStageSpans) {
      if (span.Stage != static_cast<unsigned>(stage)) continue;
      const int done = expected > 0 ? std::clamp(iteration, 0, expected) : 0;
      progress.ReportPercent(span.From + (expected > 0 ? (span.To - span.From) * done / expected : 0));
    }
    return progress.Aborting() ? 1 : 0;
  }

  TRawDecoder& owner_;
};

TRawDecoder::TRawDecoder(TLmStream& stream, TIOProgress& progress)
    : raw_(std::make_unique<TRawLibRaw>(*this)), data_(std::make_unique<TLibRawStream>(stream)), progress_(progress) {
  data_->StopWhenAborting(&progress, raw_.get());
  libraw_output_params_t& o = raw_->imgdata.params;
  o.max_raw_memory_mb = static_cast<unsigned>(kMaxDevelopBytes >> 20);
  o.user_qual = 0;  // bilinear interpolation, the quick one
}

// The library object goes before the stream it reads.
TRawDecoder::~TRawDecoder() { raw_.reset(); }

const libraw_data_t& TRawDecoder::Data() const { return raw_->imgdata; }

bool TRawDecoder::Identify() {
  int code = LIBRAW_UNSPECIFIED_ERROR;
  try {
    code = raw_->open_datastream(data_.get());
  } catch (...) {
    code = LIBRAW_UNSPECIFIED_ERROR;
  }
  return code == LIBRAW_SUCCESS || Fail(code, false);
}

const libraw_thumbnail_t* TRawDecoder::Thumbnail() {
  if (!thumbnailTried_) {
    thumbnailTried_ = true;
    try {
      thumbnailOk_ = raw_->unpack_thumb() == LIBRAW_SUCCESS && raw_->imgdata.thumbnail.thumb != nullptr &&
                     raw_->imgdata.thumbnail.tlength > 0;
    } catch (...) {
      thumbnailOk_ = false;
    }
  }
  return thumbnailOk_ ? &raw_->imgdata.thumbnail : nullptr;
}

std::optional<TRawDecoder::TPlace> TRawDecoder::JpegPreviewPlace() const {
  int64_t offset = 0, length = 0;
  if (!raw_->JpegPreview(offset, length) || offset > data_->size() - length) return std::nullopt;
  return TPlace{data_->Base() + offset, length};
}

// The claimed sensor against our limits and against the file that claims
// it, before LibRaw allocates anything for it.
bool TRawDecoder::AcceptSensorSize() {
  const libraw_image_sizes_t& s = raw_->imgdata.sizes;
  const uint64_t width = std::max<uint64_t>(s.raw_width, s.width);
  const uint64_t height = std::max<uint64_t>(s.raw_height, s.height);
  if (!AcceptImageSize(static_cast<int64_t>(width), static_cast<int64_t>(height), 16, progress_)) return false;
  const uint64_t pixels = width * height;  // both below 2^18: fits
  const uint64_t fileBytes = static_cast<uint64_t>(std::max<int64_t>(data_->size(), 0));
  if (pixels / kMaxSensorPixelsPerFileByte > fileBytes) {
    progress_.Fail(TIOFailureKind::InvalidData, "sensor larger than the file can hold");
    return false;
  }
  // LibRaw keeps the sensor as one 16-bit value per pixel (four for
  // sensors without a colour filter) and develops into four per pixel.
  const bool oneValue = raw_->imgdata.idata.filters != 0 || raw_->imgdata.idata.colors == 1;
  const uint64_t rawBytes = pixels * (oneValue ? 2 : 8);
  const uint64_t imageBytes = uint64_t{s.iwidth} * s.iheight * 8;
  if (rawBytes + imageBytes > kMaxDevelopBytes) {
    progress_.Fail(TIOFailureKind::OverLimit, "sensor data over our limit");
    return false;
  }
  return true;
}

bool TRawDecoder::Develop(const TRawDevelopOptions& options, TRawLinearImage& image) {
  libraw_output_params_t& o = raw_->imgdata.params;
  o.half_size = options.HalfSize;
  o.four_color_rgb = options.FourColorRgb;
  o.use_auto_wb = options.AutoWb;
  o.use_camera_wb = options.CameraWb;
  raw_->RedScale = static_cast<float>(options.RedScale);
  raw_->BlueScale = static_cast<float>(options.BlueScale);
  if (!AcceptSensorSize()) return false;
  int code = LIBRAW_UNSPECIFIED_ERROR;
  try {
    code = raw_->unpack();
    if (code == LIBRAW_SUCCESS) code = raw_->dcraw_process();
  } catch (...) {
    code = LIBRAW_UNSPECIFIED_ERROR;
  }
  if (code != LIBRAW_SUCCESS) return Fail(code, true);
  const libraw_image_sizes_t& s = raw_->imgdata.sizes;
  if (!raw_->imgdata.image || s.iwidth == 0 || s.iheight == 0) {
    progress_.Fail(TIOFailureKind::InvalidData, "no picture developed");
    return false;
  }
  image.Pixels = raw_->imgdata.image;
  image.Width = s.iwidth;
  image.Height = s.iheight;
  image.Flip = s.flip;
  return true;
}

bool TRawDecoder::Fail(int code, bool developing) {
  if (progress_.Aborting()) return false;  // cancelled, or a reason given already
  switch (code) {
    case LIBRAW_FILE_UNSUPPORTED:
      progress_.Fail(TIOFailureKind::Unsupported, "no known camera wrote this file");
      break;
    case LIBRAW_UNSUFFICIENT_MEMORY:
    case LIBRAW_MEMPOOL_OVERFLOW:
      progress_.Fail(TIOFailureKind::OverLimit, memoryError_.empty() ? ": Out of memory in LibRaw" : memoryError_);
      break;
    case LIBRAW_TOO_BIG:
      progress_.Fail(TIOFailureKind::OverLimit, "sensor data over our limit");
      break;
    case LIBRAW_IO_ERROR:
      if (!developing)
        progress_.Fail(TIOFailureKind::InvalidData, "file cut short or corrupt before its camera was known");
      else
        progress_.Fail(TIOFailureKind::InvalidData,
                       dataEndedEarly_ ? "sensor data end early" : "sensor data corrupt or cut short");
      break;
    default:
      progress_.Fail(TIOFailureKind::InvalidData, std::string("camera RAW decoder: ") + libraw_strerror(code));
      break;
  }
  return false;
}

}  // namespace lumora
