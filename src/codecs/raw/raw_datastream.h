// LibRaw reads through our streams: its data-stream interface over a
// TLmStream. Content detection uses it for the camera identification step;
// the camera RAW codec decodes through it.
#pragma once

#include <cstdint>

#include <libraw/libraw_datastream.h>

class LibRaw;

namespace lumora {

class TIOProgress;
class TLmStream;

// Presents [stream position at creation, end) as a LibRaw data stream.
// Errors of the underlying stream read as the end of the data: LibRaw then
// fails on its own terms instead of receiving our exceptions.
class TLibRawStream : public LibRaw_abstract_datastream {
 public:
  explicit TLibRawStream(TLmStream& stream);

  int valid() override { return 1; }
  int read(void* buffer, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return position_; }
  INT64 size() override { return size_; }
  // Where LibRaw's offset 0 lies in the stream it reads.
  int64_t Base() const { return base_; }
  int get_char() override;
  char* gets(char* text, int size) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return position_ >= size_; }
  void* make_jas_stream() override { return nullptr; }

  // Once `progress` is aborting, reads give nothing and ask `raw` to stop:
  // LibRaw's decoders test its cancel flag between rows, so a cancelled
  // load ends within a row instead of after the whole sensor.
  void StopWhenAborting(const TIOProgress* progress, LibRaw* raw) {
    stop_ = progress;
    raw_ = raw;
  }

 private:
  size_t ReadAt(void* buffer, size_t count);

  TLmStream& stream_;  // not owned
  const TIOProgress* stop_ = nullptr;  // not owned; may be null
  LibRaw* raw_ = nullptr;              // not owned; the reader of this stream
  int64_t base_;
  int64_t size_;
  int64_t position_ = 0;
};

// Whether the camera-RAW decoder's identification step accepts the data at
// the stream's position. Never throws; the position is left undefined.
bool RawIdentifyStream(TLmStream& stream);

}  // namespace lumora
