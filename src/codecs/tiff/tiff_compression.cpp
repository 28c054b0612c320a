/*
 * Picks a row decoder or a row encoder for a TIFF strip from the layout's compression, and holds
 * the decoders and encoders for no compression, PackBits, Deflate and LZW. A decoder is built over
 * one strip's bytes and fills one row per DecodeRow call, answering Ok, DataEnded (every later
 * call ends too) or Failed with failure_ set. An encoder takes rows through EncodeRow, then one
 * Finish that writes what it still holds; Ok reports whether every write to the stream succeeded.
 * CCITT goes to its own factory, and LZW to the built-in coder or to the routines the layout
 * carries.
 */
#include "codecs/tiff/tiff_compression.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_ccitt.h"
#include "codecs/tiff/tiff_lzw_coder.h"
#include "imageio/errors.h"
#include "imageio/packbits.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// ---------------------------------------------------------------------------
// None

class TPlainRowDecoder final : public TTiffRowDecoder {
 public:
  // The strip is not copied: each row's bits are turned around after it is copied out, and only
  // when the fill order asks for it.
  TPlainRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data)
      : data_(data), reverse_(layout.FillOrder == 2 && layout.BitsPerSample <= 8) {}

  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    // position_ never passes data_.size(), so the subtraction cannot wrap. With 10 bytes left and
    // a 16-byte row, n is 10; the last 6 bytes keep whatever the caller's row held.
    const size_t n = std::min(row.size(), data_.size() - position_);
    std::memcpy(row.data(), data_.data() + position_, n);
    position_ += n;
    // Samples wider than a byte have their own byte order; the fill order
    // only ever turned around the bits of bilevel to 8-bit data.
    if (reverse_) ReverseBitsInPlace(row.first(n));
    // After a short row, later calls copy nothing and return DataEnded again.
    return n == row.size() ? TRowDecodeResult::Ok : TRowDecodeResult::DataEnded;
  }

 private:
  std::span<const uint8_t> data_;  // not owned
  size_t position_ = 0;
  bool reverse_;
};

class TPlainRowEncoder final : public TTiffRowEncoder {
 public:
  explicit TPlainRowEncoder(TLmStream& out) : out_(out) {}
  void EncodeRow(std::span<const uint8_t> row) override {
    // After the first failed write nothing more is written, and the failure stays.
    if (ok_) ok_ = out_.WriteExact(row.data(), row.size());
  }
  void Finish() override {}
  bool Ok() const override { return ok_; }

 private:
  TLmStream& out_;  // not owned
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// PackBits

class TPackBitsRowDecoder final : public TTiffRowDecoder {
 public:
  // reversed_ is declared before data_, so it already exists when MsbFirstData fills it and data_
  // is left pointing into it.
  TPackBitsRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data)
      : data_(MsbFirstData(data, layout.FillOrder, reversed_)) {}

  // Every row starts with a packet of its own: bytes of a packet past the
  // row end are dropped.
  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    // Unpacking starts where the previous row stopped; a row the packets cannot fill counts as the
    // end of the data.
    const TUnpacked unpacked = UnpackBits(data_.subspan(position_), row);
    position_ += unpacked.Consumed;
    return unpacked.Produced == row.size() ? TRowDecodeResult::Ok : TRowDecodeResult::DataEnded;
  }

 private:
  std::vector<uint8_t> reversed_;
  std::span<const uint8_t> data_;  // not owned (or reversed_)
  size_t position_ = 0;
};

class TPackBitsRowEncoder final : public TTiffRowEncoder {
 public:
  explicit TPackBitsRowEncoder(TLmStream& out) : out_(out) {}

  // Each row on its own.
  void EncodeRow(std::span<const uint8_t> row) override {
    // coded_ is reused across rows so that its capacity carries over.
    coded_.clear();
    PackBits(row, coded_);
    if (ok_) ok_ = out_.WriteExact(coded_.data(), coded_.size());
  }
  void Finish() override {}
  bool Ok() const override { return ok_; }

 private:
  TLmStream& out_;  // not owned
  std::vector<uint8_t> coded_;
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// Deflate

// Rows are inflated as they are asked for, so a strip that inflates to far
// more than its rows costs no more memory than one row.
class TDeflateRowDecoder final : public TTiffRowDecoder {
 public:
  TDeflateRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data) {
    // libtiff turns the bits of compressed data around too, so FillOrder 2
    // files it wrote hold reversed zlib streams.
    const std::span<const uint8_t> input = MsbFirstData(data, layout.FillOrder, reversed_);
    // zlib's next_in is not const, but inflate only reads through it.
    stream_.next_in = const_cast<Bytef*>(input.data());
    // avail_in is a uInt, so at most UINT32_MAX bytes of the strip are offered.
    stream_.avail_in = static_cast<uInt>(std::min<size_t>(input.size(), UINT32_MAX));
    // The constructor throws here, so the destructor never runs and inflateEnd is not called on a
    // stream that never started.
    if (inflateInit(&stream_) != Z_OK) throw ELmCodecError("zlib cannot start inflating");
  }
  // The z_stream holds zlib's internal state; a copy would end that state twice, hence copying is
  // deleted.
  ~TDeflateRowDecoder() override { inflateEnd(&stream_); }
  TDeflateRowDecoder(const TDeflateRowDecoder&) = delete;
  TDeflateRowDecoder& operator=(const TDeflateRowDecoder&) = delete;

  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    // Inflate writes straight into the caller's row. The loop stops when the row is full or when
    // status_ leaves Z_OK, Z_STREAM_END included.
    stream_.next_out = row.data();
    stream_.avail_out = static_cast<uInt>(row.size());
    // Z_BUF_ERROR: the input is used up; like every status but Z_OK it
    // stays, and later rows get nothing.
    while (stream_.avail_out > 0 && status_ == Z_OK) status_ = inflate(&stream_, Z_SYNC_FLUSH);
    // Running out of memory is thrown rather than reported as a row result.
    if (status_ == Z_MEM_ERROR) throw ELmCodecError("zlib ran out of memory");
    // A 100-byte row whose stream ends after 60 bytes leaves avail_out at 40: produced is 60,
    // status_ is Z_STREAM_END, and the row counts as DataEnded.
    return Result(row.size() - stream_.avail_out, row.size());
  }

 private:
  TRowDecodeResult Result(size_t produced, size_t wanted) {
    if (produced == wanted) return TRowDecodeResult::Ok;
    // Only damage zlib itself reports is a failure; an early end of the stream or a used-up input
    // counts as the end of the data.
    if (status_ == Z_DATA_ERROR || status_ == Z_NEED_DICT) {
      failure_ = "Deflate data corrupt";
      return TRowDecodeResult::Failed;
    }
    return TRowDecodeResult::DataEnded;
  }

  std::vector<uint8_t> reversed_;
  z_stream stream_{};
  int status_ = Z_OK;
};

// Values other than the two named levels, unknown ones included, get zlib's default level.
int ZlibLevel(int zipLevel) {
  switch (zipLevel) {
    case kTiffZipFastest:
      return Z_BEST_SPEED;
    case kTiffZipBest:
      return Z_BEST_COMPRESSION;
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

class TDeflateRowEncoder final : public TTiffRowEncoder {
 public:
  TDeflateRowEncoder(const TTiffRowLayout& layout, TLmStream& out) : out_(out) {
    if (deflateInit(&stream_, ZlibLevel(layout.ZipLevel)) != Z_OK) throw ELmCodecError("zlib cannot start deflating");
  }
  ~TDeflateRowEncoder() override { deflateEnd(&stream_); }
  TDeflateRowEncoder(const TDeflateRowEncoder&) = delete;
  TDeflateRowEncoder& operator=(const TDeflateRowEncoder&) = delete;

  void EncodeRow(std::span<const uint8_t> row) override {
    // Deflate is called until zlib has taken the whole row. Output can stay inside zlib between
    // rows, since no flush is asked for.
    stream_.next_in = const_cast<Bytef*>(row.data());
    stream_.avail_in = static_cast<uInt>(row.size());
    while (ok_ && stream_.avail_in > 0) Deflate(Z_NO_FLUSH);
  }
  void Finish() override {
    // Z_FINISH is repeated, one 16 KiB buffer at a time, until zlib reports Z_STREAM_END or a
    // write fails.
    stream_.avail_in = 0;
    while (ok_ && Deflate(Z_FINISH) != Z_STREAM_END) {
    }
  }
  bool Ok() const override { return ok_; }

 private:
  // Every call starts with an empty buffer_ and writes out whatever deflate put in it before
  // returning zlib's status.
  int Deflate(int flush) {
    stream_.next_out = buffer_;
    stream_.avail_out = sizeof buffer_;
    const int status = deflate(&stream_, flush);
    // Z_STREAM_ERROR means the stream state is unusable, so it is thrown; other statuses go back
    // to the caller.
    if (status == Z_STREAM_ERROR) throw ELmCodecError("zlib deflate failed");
    const size_t n = sizeof buffer_ - stream_.avail_out;
    // A failed write stops the loops in EncodeRow and Finish through ok_, while the status is
    // still returned.
    if (n > 0 && !out_.WriteExact(buffer_, n)) ok_ = false;
    return status;
  }

  TLmStream& out_;  // not owned
  z_stream stream_{};
  uint8_t buffer_[16384];
  bool ok_ = true;
};

// ---------------------------------------------------------------------------
// LZW: the built-in coder directly, or the routines the parameters hold.

class TBuiltInLzwRowDecoder final : public TTiffRowDecoder {
 public:
  TBuiltInLzwRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data) : core_(data, layout.FillOrder) {}

  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    size_t produced = 0;
    // Only Failed leaves the switch, and the core's message is then kept as failure_.
    switch (core_.DecodeRow(row, produced)) {
      case TLzwRowStatus::Ok:
        return TRowDecodeResult::Ok;
      case TLzwRowStatus::Ended:
        return TRowDecodeResult::DataEnded;
      case TLzwRowStatus::Failed:
        break;
    }
    failure_ = core_.Failure();
    return TRowDecodeResult::Failed;
  }

 private:
  TTiffLzwRowDecoderCore core_;
};

class TRoutineLzwRowDecoder final : public TTiffRowDecoder {
 public:
  TRoutineLzwRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data)
      : routine_(layout.LzwDecoder), data_(data), fillOrder_(layout.FillOrder) {}
  ~TRoutineLzwRowDecoder() override {
    // Called with an empty span and a zero size, the routine releases its state; that happens only
    // once it holds one.
    if (state_) routine_({}, 0, state_, fillOrder_);
  }
  TRoutineLzwRowDecoder(const TRoutineLzwRowDecoder&) = delete;
  TRoutineLzwRowDecoder& operator=(const TRoutineLzwRowDecoder&) = delete;

  TRowDecodeResult DecodeRow(std::span<uint8_t> row) override {
    // An empty span would ask the routine to release its state.
    if (data_.empty()) return TRowDecodeResult::DataEnded;
    // The whole strip is handed over on every call, together with state_, which starts null.
    const uint8_t* decoded = routine_(data_, row.size(), state_, fillOrder_);
    if (!decoded) {
      failure_ = "LZW data invalid";
      return TRowDecodeResult::Failed;
    }
    // A non-null result is read as holding at least row.size() decoded bytes.
    std::memcpy(row.data(), decoded, row.size());
    return TRowDecodeResult::Ok;
  }

 private:
  TTiffLzwDecoder routine_;
  std::span<const uint8_t> data_;  // not owned
  int fillOrder_;
  TTiffLzwDecoderState* state_ = nullptr;  // owned by routine_, released through it
};

class TBuiltInLzwRowEncoder final : public TTiffRowEncoder {
 public:
  explicit TBuiltInLzwRowEncoder(TLmStream& out) : core_(out) {}
  void EncodeRow(std::span<const uint8_t> row) override { ok_ = core_.Encode(row); }
  void Finish() override { ok_ = core_.Finish(); }
  bool Ok() const override { return ok_; }

 private:
  TTiffLzwEncoderCore core_;
  bool ok_ = true;
};

class TRoutineLzwRowEncoder final : public TTiffRowEncoder {
 public:
  TRoutineLzwRowEncoder(TTiffLzwEncoder routine, TLmStream& out) : routine_(routine), out_(out) {}
  // Destructors are noexcept, so an exception from the routine is caught here instead of ending
  // the program.
  ~TRoutineLzwRowEncoder() override {
    // A strip abandoned half way: the routine can only release its state by
    // ending the strip, which writes its last bytes.
    if (!state_) return;
    try {
      routine_({}, out_, state_);
    } catch (...) {
    }
  }
  TRoutineLzwRowEncoder(const TRoutineLzwRowEncoder&) = delete;
  TRoutineLzwRowEncoder& operator=(const TRoutineLzwRowEncoder&) = delete;

  void EncodeRow(std::span<const uint8_t> row) override {
    // An empty row would end the strip.
    if (ok_ && !row.empty()) ok_ = routine_(row, out_, state_);
  }
  void Finish() override {
    // The routine is called even after a failed row, so that it can still end the strip.
    const bool ended = routine_({}, out_, state_);
    ok_ = ok_ && ended;
  }
  bool Ok() const override { return ok_; }

 private:
  TTiffLzwEncoder routine_;
  TLmStream& out_;                         // not owned
  TTiffLzwEncoderState* state_ = nullptr;  // owned by routine_, released through it
  bool ok_ = true;
};

// A null routine, or the built-in routine itself, goes straight to the built-in core, skipping the
// copy that the routine path makes for each row.
std::unique_ptr<TTiffRowDecoder> CreateLzwRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data) {
  if (!layout.LzwDecoder || layout.LzwDecoder == BuiltInTiffLzwDecode)
    return std::make_unique<TBuiltInLzwRowDecoder>(layout, data);
  return std::make_unique<TRoutineLzwRowDecoder>(layout, data);
}

std::unique_ptr<TTiffRowEncoder> CreateLzwRowEncoder(const TTiffRowLayout& layout, TLmStream& out) {
  if (!layout.LzwEncoder || layout.LzwEncoder == BuiltInTiffLzwEncode)
    return std::make_unique<TBuiltInLzwRowEncoder>(out);
  return std::make_unique<TRoutineLzwRowEncoder>(layout.LzwEncoder, out);
}

}  // namespace

// nullptr for a compression with no decoder here, so callers have to check the result. Both
// Deflate tags share the same zlib decoder.
std::unique_ptr<TTiffRowDecoder> CreateTiffRowDecoder(const TTiffRowLayout& layout, std::span<const uint8_t> data) {
  switch (layout.Compression) {
    case tcNone:
      return std::make_unique<TPlainRowDecoder>(layout, data);
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4:
      return CreateCcittRowDecoder(layout, data);
    case tcLzw:
      return CreateLzwRowDecoder(layout, data);
    case tcPackBits:
      return std::make_unique<TPackBitsRowDecoder>(layout, data);
    case tcAdobeDeflate:
    case tcDeflate:
      return std::make_unique<TDeflateRowDecoder>(layout, data);
    default:
      return nullptr;
  }
}

// As for decoders, an unknown compression gives nullptr, and both Deflate tags share one encoder.
std::unique_ptr<TTiffRowEncoder> CreateTiffRowEncoder(const TTiffRowLayout& layout, TLmStream& out) {
  switch (layout.Compression) {
    case tcNone:
      return std::make_unique<TPlainRowEncoder>(out);
    case tcCcittRle:
    case tcCcittFax3:
    case tcCcittFax4:
      return CreateCcittRowEncoder(layout, out);
    case tcLzw:
      return CreateLzwRowEncoder(layout, out);
    case tcPackBits:
      return std::make_unique<TPackBitsRowEncoder>(out);
    case tcAdobeDeflate:
    case tcDeflate:
      return std::make_unique<TDeflateRowEncoder>(layout, out);
    default:
      return nullptr;
  }
}

}  // namespace lumora
