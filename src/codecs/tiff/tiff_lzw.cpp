#include "codecs/tiff/tiff_lzw.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/tiff/tiff_bits.h"
#include "codecs/tiff/tiff_lzw_coder.h"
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

void TTiffLzwRowDecoderCore::Refill() {
  while (bitCount_ <= 56 && bytePos_ < data_.size()) {
    bits_ |= uint64_t{data_[bytePos_++]} << (56 - bitCount_);
    bitCount_ += 8;
  }
}

bool TTiffLzwRowDecoderCore::NextCode(int& code) {
  if (bitCount_ < codeBits_) {
    Refill();
    // A code cut short by the end of the data is no code: the strip ends.
    if (bitCount_ < codeBits_) return false;
  }
  code = static_cast<int>(bits_ >> (64 - codeBits_));
  bits_ <<= codeBits_;
  bitCount_ -= codeBits_;
  return true;
}

void TTiffLzwRowDecoderCore::ResetTable() {
  nextFree_ = kLzwFirstFreeCode;
  codeBits_ = kLzwMinCodeBits;
}

bool TTiffLzwRowDecoderCore::AddEntry(int prefix, uint8_t last) {
  if (nextFree_ >= kLzwTableSize) return false;
  const TEntry& head = table_[prefix];
  table_[nextFree_] = {static_cast<uint16_t>(prefix), static_cast<uint16_t>(head.Length + 1), last, head.First};
  ++nextFree_;
  // TIFF's LZW widens the codes one code before the width is exhausted.
  if (nextFree_ == (1 << codeBits_) - 1 && codeBits_ < kLzwMaxCodeBits) ++codeBits_;
  return true;
}

void TTiffLzwRowDecoderCore::EmitString(int code, std::span<uint8_t> row, size_t& produced) {
  const size_t length = table_[code].Length;
  const size_t room = row.size() - produced;
  // Strings are chains of prefixes, so they are written back to front.
  uint8_t* last = length <= room ? row.data() + produced + length - 1 : pending_.data() + length - 1;
  for (int k = code;; k = table_[k].Prefix) {
    *last = table_[k].Last;
    if (table_[k].Length == 1) break;
    --last;
  }
  if (length <= room) {
    produced += length;
    return;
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

TLzwRowStatus TTiffLzwRowDecoderCore::DecodeRow(std::span<uint8_t> row, size_t& produced) {
  produced = 0;
  if (failed_) return TLzwRowStatus::Failed;
  if (pendingStart_ < pendingEnd_) {
    const size_t n = std::min(pendingEnd_ - pendingStart_, row.size());
    std::memcpy(row.data(), pending_.data() + pendingStart_, n);
    pendingStart_ += n;
    produced = n;
  }
  while (produced < row.size()) {
    int code;
    if (ended_ || !NextCode(code)) {
      ended_ = true;
      return TLzwRowStatus::Ended;
    }
    if (code < 256) {
      // Literals are most of the codes of a busy picture: no string walk.
      if (previous_ >= 0 && !AddEntry(previous_, static_cast<uint8_t>(code))) return Fail("LZW code table overflow");
      row[produced++] = static_cast<uint8_t>(code);
    } else if (code == kLzwClearCode) {
      ResetTable();
      do {
        if (!NextCode(code)) code = kLzwEndCode;
      } while (code == kLzwClearCode);
      if (code == kLzwEndCode) {
        ended_ = true;
        return TLzwRowStatus::Ended;
      }
      if (code >= kLzwFirstFreeCode) return Fail("LZW code undefined after a clear code");
      row[produced++] = static_cast<uint8_t>(code);
    } else if (code == kLzwEndCode) {
      ended_ = true;
      return TLzwRowStatus::Ended;
    } else if (code < nextFree_) {
      if (previous_ >= 0 && !AddEntry(previous_, table_[code].First)) return Fail("LZW code table overflow");
      EmitString(code, row, produced);
    } else if (code == nextFree_ && previous_ >= 0) {
      // The string the encoder is defining with this very code.
      if (!AddEntry(previous_, table_[previous_].First)) return Fail("LZW code table overflow");
      EmitString(code, row, produced);
    } else {
      // A code the table cannot have yet: nothing after it can be trusted.
      ended_ = true;
      return TLzwRowStatus::Ended;
    }
    previous_ = code;
  }
  return TLzwRowStatus::Ok;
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
