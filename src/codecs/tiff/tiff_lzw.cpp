#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_lzw_coder.h"
#include "imageio/byteorder.h"
#include "imageio/stream.h"

namespace lumora {

// ---------------------------------------------------------------------------
// Decoder

TTiffLzwRowDecoderCore::TTiffLzwRowDecoderCore(std::span<const uint8_t> data, int fillOrder)
    : data_(MsbFirstData(data, fillOrder, reversed_)) {
  for (int i = 0; i < 256; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i);
    table_[i] = {0, 1, byte, byte};
  }
}

void TTiffLzwRowDecoderCore::EmitPastRowEnd(int code, std::span<uint8_t> row, size_t& produced) {
  const size_t length = table_[code].Length;
  const size_t room = row.size() - produced;
  int k = code;
  for (size_t i = length; i-- > 0;) {
    pending_[i] = table_[k].Last;
    k = table_[k].Prefix;
  }
  std::memcpy(row.data() + produced, pending_.data(), room);
  produced = row.size();
  pendingStart_ = room;
  pendingEnd_ = length;
}

TLzwRowStatus TTiffLzwRowDecoderCore::Fail(const char* reason) {
  failed_ = true;
  failure_ = reason;
  return TLzwRowStatus::Failed;
}

namespace {

// The code reader of one DecodeRow call, held in locals: the row's bytes may
// alias anything, so state kept in members would be reloaded after every
// byte written.
struct TCodeReader {
  const uint8_t* Data;
  size_t Size;
  size_t Pos;
  uint64_t Bits;  // next bits, left-aligned; below Count the bytes at Pos, partly
  int Count;

  bool Next(int width, int& code) {
    if (Count < width) {
      if (Pos + 8 <= Size) {
        // Eight bytes at once; the ones beyond Count stay and are read
        // again at the same place by the next refill.
        Bits |= ReadBE64(Data + Pos) >> Count;
        Pos += static_cast<size_t>((63 - Count) >> 3);
        Count |= 56;
      } else {
        while (Count <= 56 && Pos < Size) {
          Bits |= uint64_t{Data[Pos++]} << (56 - Count);
          Count += 8;
        }
        // A code cut short by the end of the data is no code: the strip ends.
        if (Count < width) return false;
      }
    }
    code = static_cast<int>(Bits >> (64 - width));
    Bits <<= width;
    Count -= width;
    return true;
  }
};

}  // namespace

TLzwRowStatus TTiffLzwRowDecoderCore::DecodeRow(std::span<uint8_t> row, size_t& produced) {
  produced = 0;
  if (failed_) return TLzwRowStatus::Failed;
  uint8_t* const out = row.data();
  const size_t size = row.size();
  size_t n = 0;
  if (pendingStart_ < pendingEnd_) {
    n = std::min(pendingEnd_ - pendingStart_, size);
    std::memcpy(out, pending_.data() + pendingStart_, n);
    pendingStart_ += n;
  }
  TCodeReader in{data_.data(), data_.size(), bytePos_, bits_, bitCount_};
  int codeBits = codeBits_;
  int nextFree = nextFree_;
  int previous = previous_;
  TEntry* const table = table_.data();
  const auto addEntry = [&](int prefix, uint8_t last) {
    if (nextFree >= kLzwTableSize) return false;
    const TEntry& head = table[prefix];
    table[nextFree] = {static_cast<uint16_t>(prefix), static_cast<uint16_t>(head.Length + 1), last, head.First};
    // TIFF's LZW widens the codes one code before the width is exhausted.
    if (++nextFree == (1 << codeBits) - 1 && codeBits < kLzwMaxCodeBits) ++codeBits;
    return true;
  };

  TLzwRowStatus status = TLzwRowStatus::Ok;
  const char* failure = nullptr;
  while (n < size) {
    int code;
    if (ended_ || !in.Next(codeBits, code)) {
      status = TLzwRowStatus::Ended;
      break;
    }
    if (code < 256) {
      // Literals are most of the codes of a busy picture: no string walk.
      if (previous >= 0 && !addEntry(previous, static_cast<uint8_t>(code))) {
        failure = "LZW code table overflow";
        break;
      }
      out[n++] = static_cast<uint8_t>(code);
    } else if (code == kLzwClearCode) {
      nextFree = kLzwFirstFreeCode;
      codeBits = kLzwMinCodeBits;
      do {
        if (!in.Next(codeBits, code)) code = kLzwEndCode;
      } while (code == kLzwClearCode);
      if (code == kLzwEndCode) {
        status = TLzwRowStatus::Ended;
        break;
      }
      if (code >= kLzwFirstFreeCode) {
        failure = "LZW code undefined after a clear code";
        break;
      }
      out[n++] = static_cast<uint8_t>(code);
    } else if (code == kLzwEndCode) {
      status = TLzwRowStatus::Ended;
      break;
    } else if (code < nextFree || (code == nextFree && previous >= 0)) {
      // A code equal to the next free one names the string the encoder is
      // defining with this very code: the previous string and its own first byte.
      const uint8_t first = code < nextFree ? table[code].First : table[previous].First;
      if (previous >= 0 && !addEntry(previous, first)) {
        failure = "LZW code table overflow";
        break;
      }
      const size_t length = table[code].Length;
      if (length <= size - n) {
        // Strings are chains of prefixes, so they are written back to front.
        int k = code;
        for (size_t i = length; i-- > 0;) {
          out[n + i] = table[k].Last;
          k = table[k].Prefix;
        }
        n += length;
      } else {
        EmitPastRowEnd(code, row, n);
      }
    } else {
      // A code the table cannot have yet: nothing after it can be trusted.
      status = TLzwRowStatus::Ended;
      break;
    }
    previous = code;
  }

  bytePos_ = in.Pos;
  bits_ = in.Bits;
  bitCount_ = in.Count;
  codeBits_ = codeBits;
  nextFree_ = nextFree;
  previous_ = previous;
  produced = n;
  if (status == TLzwRowStatus::Ended) ended_ = true;
  return failure ? Fail(failure) : status;
}

// ---------------------------------------------------------------------------
// Encoder

TTiffLzwEncoderCore::TTiffLzwEncoderCore(TLmStream& out) : out_(out) {
  ClearHash();
  EmitCode(kLzwClearCode);
}

void TTiffLzwEncoderCore::ClearHash() { hashKeys_.fill(-1); }

void TTiffLzwEncoderCore::FlushPacket() {
  if (packetLength_ == 0) return;
  if (ok_ && !out_.WriteExact(packet_.data(), packetLength_)) ok_ = false;
  packetLength_ = 0;
}

void TTiffLzwEncoderCore::EmitCode(int code) {
  bitBuffer_ |= static_cast<uint32_t>(code) << (32 - codeBits_ - bitCount_);
  bitCount_ += codeBits_;
  while (bitCount_ >= 8) {
    packet_[packetLength_++] = static_cast<uint8_t>(bitBuffer_ >> 24);
    bitBuffer_ <<= 8;
    bitCount_ -= 8;
    if (packetLength_ == kPacketSize) FlushPacket();
  }
  // The decoder widens its codes after the code that fills the width but
  // one, and narrows them after a clear code: follow it.
  if (resetPending_) {
    resetPending_ = false;
    codeBits_ = kLzwMinCodeBits;
    maxCode_ = (1 << kLzwMinCodeBits) - 1;
  } else if (nextFree_ >= maxCode_ && codeBits_ < kLzwMaxCodeBits) {
    ++codeBits_;
    maxCode_ = (1 << codeBits_) - 1;
  }
}

bool TTiffLzwEncoderCore::Encode(std::span<const uint8_t> bytes) {
  size_t i = 0;
  if (prefix_ < 0) {
    if (bytes.empty()) return ok_;
    prefix_ = bytes[0];
    i = 1;
  }
  // The table is reset two codes before it is full, as every TIFF encoder
  // since compress(1) does; decoders need not hold a 4096th string.
  constexpr int kLastStoredCode = kLzwTableSize - 3;
  for (; i < bytes.size(); ++i) {
    const int k = bytes[i];
    const int32_t key = (k << kLzwMaxCodeBits) + prefix_;
    int slot = (k << 4) ^ prefix_;
    bool found = hashKeys_[slot] == key;
    if (!found && hashKeys_[slot] >= 0) {
      const int displacement = slot == 0 ? 1 : kHashSize - slot;
      do {
        slot -= displacement;
        if (slot < 0) slot += kHashSize;
        found = hashKeys_[slot] == key;
      } while (!found && hashKeys_[slot] >= 0);
    }
    if (found) {
      prefix_ = hashCodes_[slot];
      continue;
    }
    EmitCode(prefix_);
    if (nextFree_ > kLastStoredCode) {
      ClearHash();
      nextFree_ = kLzwFirstFreeCode;
      resetPending_ = true;
      EmitCode(kLzwClearCode);
    } else {
      hashKeys_[slot] = key;
      hashCodes_[slot] = static_cast<uint16_t>(nextFree_++);
    }
    prefix_ = k;
  }
  return ok_;
}

bool TTiffLzwEncoderCore::Finish() {
  if (prefix_ >= 0) EmitCode(prefix_);
  EmitCode(kLzwEndCode);
  if (bitCount_ > 0) {
    packet_[packetLength_++] = static_cast<uint8_t>(bitBuffer_ >> 24);
    bitBuffer_ = 0;
    bitCount_ = 0;
    if (packetLength_ == kPacketSize) FlushPacket();
  }
  FlushPacket();
  return ok_;
}

// ---------------------------------------------------------------------------
// The routines

struct TTiffLzwDecoderState {
  TTiffLzwDecoderState(std::span<const uint8_t> data, int fillOrder) : Core(data, fillOrder) {}
  TTiffLzwRowDecoderCore Core;
  std::vector<uint8_t> Row;
};

struct TTiffLzwEncoderState {
  explicit TTiffLzwEncoderState(TLmStream& out) : Core(out) {}
  TTiffLzwEncoderCore Core;
};

// The routine signatures hand the state over as a raw pointer that the
// routine itself owns: it is made by make_unique and released back into a
// unique_ptr when the strip ends.
const uint8_t* BuiltInTiffLzwDecode(std::span<const uint8_t> data, size_t rowLength, TTiffLzwDecoderState*& state,
                                    int fillOrder) {
  if (data.empty()) {
    std::unique_ptr<TTiffLzwDecoderState> release(state);
    state = nullptr;
    return nullptr;
  }
  if (!state) state = std::make_unique<TTiffLzwDecoderState>(data, fillOrder).release();
  state->Row.resize(rowLength);
  size_t produced = 0;
  if (state->Core.DecodeRow(state->Row, produced) == TLzwRowStatus::Failed) return nullptr;
  std::fill(state->Row.begin() + static_cast<std::ptrdiff_t>(produced), state->Row.end(), uint8_t{0});
  return state->Row.data();
}

bool BuiltInTiffLzwEncode(std::span<const uint8_t> row, TLmStream& out, TTiffLzwEncoderState*& state) {
  if (!state) state = std::make_unique<TTiffLzwEncoderState>(out).release();
  if (!row.empty()) return state->Core.Encode(row);
  std::unique_ptr<TTiffLzwEncoderState> release(state);
  state = nullptr;
  return release->Core.Finish();
}

namespace {

// Constant-initialised, so they hold the built-in coders before any static
// constructor (a parameters record built during start-up) reads them.
TTiffLzwDecoder gInstalledDecoder = BuiltInTiffLzwDecode;
TTiffLzwEncoder gInstalledEncoder = BuiltInTiffLzwEncode;

}  // namespace

void InstallTiffLzwRoutines(TTiffLzwDecoder decoder, TTiffLzwEncoder encoder) {
  gInstalledDecoder = decoder;
  gInstalledEncoder = encoder;
}

TTiffLzwDecoder InstalledTiffLzwDecoder() { return gInstalledDecoder; }
TTiffLzwEncoder InstalledTiffLzwEncoder() { return gInstalledEncoder; }

}  // namespace lumora
