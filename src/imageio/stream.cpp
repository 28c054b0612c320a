/*
 * Implements the stream kinds used by readers and writers: an OS file, a growable memory buffer, a
 * read-only byte view, a buffered reader over another stream and a window onto part of another
 * stream. Seeks go through ResolveSeek, which turns an offset and origin into an absolute position
 * and throws ELmStreamError when the result is negative or overflows; positions past the end are
 * not refused there. The buffered reader and the window keep a reference to their source and set
 * its position before reading from it, so the source must outlive them.
 */
#include "imageio/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "imageio/errors.h"

namespace lumora {

namespace {

// New position for a seek, checked against negative results and overflow.
int64_t ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t current, int64_t size) {
  // The base is 0 for Begin, the current position for Current, and the size for End.
  int64_t base = origin == TSeekOrigin::Begin ? 0 : origin == TSeekOrigin::Current ? current : size;
  // The overflow test comes before the addition, so base + offset is only formed when it fits.
  // Example: offset -10 from base 4 gives -6 and throws.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) || base + offset < 0)
    throw ELmStreamError("Invalid stream position");
  return base + offset;
}

}  // namespace

// Only streams that override SetSize can be resized; in this file that is the memory stream.
void TLmStream::SetSize(int64_t) { throw ELmStreamError("The stream cannot change its size"); }

int64_t TLmStream::BytesLeft() {
  // A position past the end (seeks allow it) gives 0, not a negative count.
  int64_t left = Size() - Position();
  return left > 0 ? left : 0;
}

// --- file -------------------------------------------------------------------

TLmWideFileStream::TLmWideFileStream(const std::filesystem::path& name, TFileOpenMode mode)
    : file_(TOsFile::Open(name, mode)),
      writable_(mode == TFileOpenMode::ReadWrite || mode == TFileOpenMode::Create) {}

size_t TLmWideFileStream::Write(const void* buffer, size_t count) {
  // `writable_` is true only for the ReadWrite and Create open modes.
  if (!writable_) throw ELmStreamError("The file was opened for reading only");
  return file_.Write(buffer, count);
}

int64_t TLmWideFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  // A plain "where am I" seek returns the position without querying the file size.
  if (origin == TSeekOrigin::Current && offset == 0) return file_.Position();
  // Only the value this origin needs is queried from the file; the other stays 0 and is not used
  // by ResolveSeek.
  int64_t current = origin == TSeekOrigin::Current ? file_.Position() : 0;
  int64_t size = origin == TSeekOrigin::End ? file_.Size() : 0;
  // The resolved position is handed on as an absolute seek from Begin.
  return file_.Seek(ResolveSeek(offset, origin, current, size), TSeekOrigin::Begin);
}

// --- memory -----------------------------------------------------------------

size_t TLmMemoryStream::Read(void* buffer, size_t count) {
  // An empty read may come with no buffer at all (an empty vector's data()).
  if (count == 0 || position_ >= data_.size()) return 0;
  // Here position_ is below data_.size(), so the subtraction cannot wrap.
  size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TLmMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return 0;
  // Refuses a write whose end, position_ + count, would overflow size_t.
  if (count > std::numeric_limits<size_t>::max() - position_) throw ELmStreamError("Memory stream too large");
  size_t end = position_ + count;
  if (end > data_.size()) {
    // Grow geometrically so that row-by-row writers stay linear.
    if (end > data_.capacity()) data_.reserve(std::max(end, data_.capacity() + data_.capacity() / 2));
    data_.resize(end);
  }
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = end;
  return count;
}

int64_t TLmMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = ResolveSeek(offset, origin, static_cast<int64_t>(position_), Size());
  // On targets with a 32-bit size_t a valid int64 position may not fit; it is refused here. A
  // position past the end is kept: Read then returns 0 and Write extends the data.
  if (static_cast<uint64_t>(pos) > std::numeric_limits<size_t>::max()) throw ELmStreamError("Invalid stream position");
  position_ = static_cast<size_t>(pos);
  return pos;
}

void TLmMemoryStream::SetSize(int64_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max())
    throw ELmStreamError("Invalid stream size");
  data_.resize(static_cast<size_t>(size));
  // Shrinking below the position pulls the position back to the new end.
  position_ = std::min(position_, data_.size());
}

// --- byte view --------------------------------------------------------------

size_t TLmByteViewStream::Read(void* buffer, size_t count) {
  if (count == 0 || position_ >= data_.size()) return 0;
  // Reads stop at the end of the viewed bytes; a position past the end reads nothing.
  size_t n = std::min<uint64_t>(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

size_t TLmByteViewStream::Write(const void*, size_t) { throw ELmStreamError("The stream is read-only"); }

int64_t TLmByteViewStream::Seek(int64_t offset, TSeekOrigin origin) {
  // Any non-negative position is accepted; one past the end just makes Read return 0.
  position_ = static_cast<uint64_t>(ResolveSeek(offset, origin, static_cast<int64_t>(position_), Size()));
  return static_cast<int64_t>(position_);
}

// --- buffered reader --------------------------------------------------------

TLmBufferedReadStream::TLmBufferedReadStream(TLmStream& source, size_t bufferSize, bool relative)
    : source_(source), origin_(relative ? source.Position() : 0), buffer_(std::max<size_t>(bufferSize, 1)) {
  // With `relative`, position 0 is the source's position at construction and the size is what
  // remains from there, never below 0.
  size_ = std::max<int64_t>(0, source.Size() - origin_);
}

bool TLmBufferedReadStream::Fill(int64_t position) {
  // The source's position is set on every fill, because the window may have been moved since the
  // last read.
  source_.SetPosition(origin_ + position);
  // The fill never asks for more than the window holds beyond `position`.
  size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buffer_.size()), size_ - position));
  bufferStart_ = position;
  bufferLength_ = source_.Read(buffer_.data(), want);
  return bufferLength_ > 0;
}

size_t TLmBufferedReadStream::Read(void* buffer, size_t count) {
  // endReached_ is set only when a non-empty read meets the end.
  if (position_ >= size_) {
    endReached_ = count > 0;
    return 0;
  }
  // The request is clipped to what remains. Example: size 100, position 90, count 20 give n = 10
  // and mark the end.
  size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), size_ - position_));
  if (n < count) endReached_ = true;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < n) {
    int64_t inBuffer = position_ - bufferStart_;
    // The data is served from the buffer while position_ lies within [bufferStart_, bufferStart_ +
    // bufferLength_).
    if (inBuffer >= 0 && inBuffer < static_cast<int64_t>(bufferLength_)) {
      size_t take = std::min(n - done, bufferLength_ - static_cast<size_t>(inBuffer));
      std::memcpy(out + done, buffer_.data() + inBuffer, take);
      done += take;
      position_ += static_cast<int64_t>(take);
    } else if (n - done >= buffer_.size()) {
      // Large reads bypass the buffer.
      source_.SetPosition(origin_ + position_);
      // The buffer is not refilled here, so its contents stay valid for the range they came from.
      size_t got = source_.Read(out + done, n - done);
      done += got;
      position_ += static_cast<int64_t>(got);
      // A source that delivers nothing ends the loop instead of spinning.
      if (got == 0) break;
    } else if (!Fill(position_)) {
      break;
    }
  }
  // Any short result, whether clipped or from a failing source, marks the end.
  if (done < count) endReached_ = true;
  return done;
}

size_t TLmBufferedReadStream::Write(const void*, size_t) {
  throw ELmStreamError("TLmBufferedReadStream cannot write!");
}

int64_t TLmBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t pos = ResolveSeek(offset, origin, position_, size_);
  // Unlike the memory and view streams, seeks past the end are clamped to the size and mark the
  // end.
  if (pos >= size_) {
    pos = size_;
    endReached_ = true;
  }
  position_ = pos;
  return position_;
}

// --- window -----------------------------------------------------------------

TLmSubStream::TLmSubStream(TLmStream& source, int64_t offset, int64_t length)
    : source_(source), offset_(offset), length_(std::max<int64_t>(0, length)) {}

size_t TLmSubStream::Read(void* buffer, size_t count) {
  if (position_ >= length_) return 0;
  // The read is clipped to the window, and the source is positioned at offset_ + position_ every
  // time.
  size_t n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), length_ - position_));
  source_.SetPosition(offset_ + position_);
  size_t got = source_.Read(buffer, n);
  position_ += static_cast<int64_t>(got);
  return got;
}

size_t TLmSubStream::Write(const void*, size_t) { throw ELmStreamError("The stream is read-only"); }

int64_t TLmSubStream::Seek(int64_t offset, TSeekOrigin origin) {
  // End seeks count from length_; positions past it are kept, and Read then returns 0.
  position_ = ResolveSeek(offset, origin, position_, length_);
  return position_;
}

}  // namespace lumora
