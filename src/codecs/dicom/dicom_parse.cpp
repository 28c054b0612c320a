// The DICOM element parser: preamble and meta group, explicit and implicit
// VR element by element (so that sequences of unknown VR read in implicit
// VR inside an explicit file still parse), both byte orders, sequences and
// items of defined and undefined length, a deflated data set, and the tag
// list. It stops at the pixel data of the top level.
//
// Nothing recurses: sequences are followed by a depth count, so nesting
// costs nothing however deep. Every value length is checked against the
// bytes left before it is read, the kept values have a budget, and the
// parse ends with the data: a file of n bytes costs at most n / 8 steps.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include <zlib.h>

#include "codecs/dicom/dicom.h"
#include "codecs/dicom/dicom_format.h"
#include "imageio/byteorder.h"
#include "imageio/checked.h"
#include "imageio/ioparams.h"
#include "imageio/progress.h"
#include "imageio/readerutil.h"

namespace lumora::dicom {
namespace {

// The tag list keeps every element, but not more value bytes than this
// (overlays, waveforms, private blobs) nor more entries: a hostile file of
// empty elements would otherwise cost 40 bytes of list per 8 of file.
constexpr uint64_t kMaxKeptValueBytes = uint64_t{64} << 20;
constexpr size_t kMaxKeptTags = size_t{1} << 18;

// Encapsulated pixel data with more fragments than this are not listed
// further (a whole-slide image has some ten thousand).
constexpr size_t kMaxFragments = size_t{1} << 20;

constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000, kItemDelimiter = 0xE00D, kSequenceDelimiter = 0xE0DD;
constexpr uint16_t kImageGroup = 0x0028;
constexpr uint16_t kMetaGroup = 0x0002;
constexpr uint32_t kUndefinedLength = 0xFFFFFFFF;

// Explicit VRs whose length field has 4 bytes (after 2 reserved ones). The
// older editions of the standard had only OB, OW, SQ and UN; files written
// since carry the others, and reading their length in 2 bytes would lose
// the element structure.
bool HasLongLength(std::array<char, 2> vr) {
  static constexpr const char* kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
  for (const char* v : kLong)
    if (vr[0] == v[0] && vr[1] == v[1]) return true;
  return false;
}

bool IsCapital(uint8_t c) { return c >= 'A' && c <= 'Z'; }

std::string TrimmedUpper(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(std::string_view(" \t\r\n\0", 5));
  std::string out(text.substr(first, last - first + 1));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The first value of a decimal string ("40\400" gives 40).
std::optional<double> FirstDecimal(std::string_view text) {
  text = text.substr(0, text.find('\\'));
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// Leading digits of an integer string ("15", " 2 ", "1A" gives 1).
std::optional<int64_t> FirstInteger(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  text.remove_prefix(first);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

class TParser {
 public:
  TParser(TLmStream& input, TDicomFile& file, TLmDICOMTags& tags, TIOProgress& progress)
      : stream_(&input), file_(file), header_(file.Header), tags_(tags), progress_(progress) {}

  bool Run();

 private:
  struct TElement {
    uint16_t Group = 0, Element = 0;
    std::array<char, 2> VR{};
    uint32_t Length = 0;
    int64_t ValuePosition = 0;
    bool Undefined() const { return Length == kUndefinedLength; }
  };

  bool ReadElementHeader(TElement& e, bool& end);
  bool SwitchToInflated();
  bool AtEndOfMeta();
  void TakePixelData(const TElement& e);
  bool ListFragments(int64_t position);
  void Keep(const TElement& e, std::vector<uint8_t> value);
  void ApplyMetaField(const TElement& e, const std::vector<uint8_t>& value);
  void ApplyImageField(const TElement& e, const std::vector<uint8_t>& value);
  uint16_t U16(const uint8_t* p, uint16_t group) const {
    return group == kMetaGroup || header_.LittleEndian ? ReadLE16(p) : ReadBE16(p);
  }
  uint32_t U32(const uint8_t* p, uint16_t group) const {
    return group == kMetaGroup || header_.LittleEndian ? ReadLE32(p) : ReadBE32(p);
  }
  // Whether a VR may be read from the file: not when the transfer syntax
  // says implicit (where length bytes could pass for letters).
  bool ExplicitAllowed() const { return header_.TransferSyntax != kImplicitLittleEndian; }

  TLmStream* stream_;  // not owned: the input or file_.Inflated
  TDicomFile& file_;
  TDicomHeader& header_;
  TLmDICOMTags& tags_;
  TIOProgress& progress_;
  bool sawPreamble_ = false;
  bool firstElement_ = true;
  bool inflated_ = false;
  int64_t metaEnd_ = -1;  // from the meta group's length, when given
  uint64_t keptBytes_ = 0;
  int depth_ = 0;  // open sequences and items of undefined length
};

bool TParser::ReadElementHeader(TElement& e, bool& end) {
  uint8_t head[8];
  if (!stream_->ReadExact(head, sizeof head)) {
    end = true;
    return true;
  }
  e.Group = ReadLE16(head);
  e.Element = ReadLE16(head + 2);
  if (firstElement_) {
    firstElement_ = false;
    // Without a meta group nothing names the byte order; a big-endian data
    // set shows as a group with a zero low byte (0x0800 for 0x0008), which
    // no little-endian data set starts with.
    if (!sawPreamble_ && e.Group != kMetaGroup && (e.Group & 0xFF) == 0 && e.Group != 0) {
      header_.LittleEndian = false;
      header_.TransferSyntax = kExplicitBigEndian;
    }
  }
  if (e.Group != kMetaGroup && !header_.LittleEndian) {
    e.Group = ReadBE16(head);
    e.Element = ReadBE16(head + 2);
  }
  e.VR = DictionaryVR(e.Group, e.Element);
  const bool item = e.Group == kItemGroup;
  const bool explicitVR =
      !item && (e.Group == kMetaGroup || (ExplicitAllowed() && IsCapital(head[4]) && IsCapital(head[5])));
  if (!explicitVR) {
    e.Length = U32(head + 4, e.Group);
    if (item) e.VR = {'!', '!'};
  } else {
    const std::array<char, 2> fileVR = {static_cast<char>(head[4]), static_cast<char>(head[5])};
    if (e.VR[0] == 'x' && e.VR[1] == 's') e.VR = fileVR;
    if (HasLongLength(fileVR)) {
      uint8_t length[4];
      if (!stream_->ReadExact(length, sizeof length)) {
        end = true;
        header_.DataCutShort = true;
        return true;
      }
      e.Length = U32(length, e.Group);
    } else {
      e.Length = U16(head + 6, e.Group);
    }
  }
  e.ValuePosition = stream_->Position();
  return true;
}

bool TParser::AtEndOfMeta() {
  if (metaEnd_ >= 0) return stream_->Position() >= metaEnd_;
  uint8_t group[2];
  TStreamPositionGuard keep(*stream_);
  return !stream_->ReadExact(group, 2) || ReadLE16(group) != kMetaGroup;
}

// A deflated data set: everything after the meta group is one raw deflate
// stream. It is inflated into memory (up to the block ceiling) and the
// parse goes on there.
bool TParser::SwitchToInflated() {
  inflated_ = true;
  std::vector<uint8_t> packed;
  if (!ReadWholeBlock(*stream_, static_cast<uint64_t>(stream_->BytesLeft()), packed, progress_)) return false;
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
    progress_.Fail(TIOFailureKind::IOError, "cannot start inflating");
    return false;
  }
  std::vector<uint8_t> out;
  const uint64_t ceiling = ImageLimits().MaxReadBlock;
  z.next_in = packed.data();
  z.avail_in = static_cast<uInt>(std::min<size_t>(packed.size(), UINT32_MAX));
  int status = Z_OK;
  while (status == Z_OK) {
    if (out.size() >= ceiling) break;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(ceiling - out.size(), 1 << 20));
    const size_t before = out.size();
    out.resize(before + chunk);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(chunk);
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(before + chunk - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;  // input ended before the stream did
  }
  inflateEnd(&z);
  if (status != Z_STREAM_END) header_.DataCutShort = true;
  if (out.empty()) {
    progress_.Fail(TIOFailureKind::InvalidData, "deflated data set cannot be inflated");
    return false;
  }
  file_.Inflated = std::make_unique<TLmMemoryStream>(std::move(out));
  stream_ = file_.Inflated.get();
  return true;
}

void TParser::Keep(const TElement& e, std::vector<uint8_t> value) {
  if (tags_.size() >= kMaxKeptTags) return;
  TLmDICOMTag tag;
  tag.Group = e.Group;
  tag.Element = e.Element;
  tag.Length = e.Length;
  tag.VR[0] = e.VR[0];
  tag.VR[1] = e.VR[1];
  if (!value.empty() && keptBytes_ + value.size() <= kMaxKeptValueBytes) {
    keptBytes_ += value.size();
    value.push_back(0);
    tag.Value = std::move(value);
  }
  tags_.push_back(std::move(tag));
}

void TParser::ApplyMetaField(const TElement& e, const std::vector<uint8_t>& value) {
  if (e.Element == 0x0000 && value.size() == 4) {
    metaEnd_ = e.ValuePosition + 4 + ReadLE32(value.data());
  } else if (e.Element == 0x0010) {
    const auto text = std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
    // Up to the first zero; some writers pad with a blank instead.
    std::string uid(text.substr(0, text.find('\0')));
    while (!uid.empty() && uid.back() == ' ') uid.pop_back();
    header_.TransferSyntax = uid;
    if (uid == kExplicitBigEndian) header_.LittleEndian = false;
  }
}

void TParser::ApplyImageField(const TElement& e, const std::vector<uint8_t>& value) {
  const auto text = std::string_view(reinterpret_cast<const char*>(value.data()), value.size());
  const auto us = [&]() -> std::optional<int> {
    if (value.size() < 2) return std::nullopt;
    return U16(value.data(), e.Group);
  };
  switch (e.Element) {
    case 0x0002: if (auto v = us()) header_.SamplesPerPixel = *v; break;
    case 0x0004: header_.PhotometricText = TrimmedUpper(text); break;
    case 0x0006: if (auto v = us()) header_.PlanarConfiguration = *v; break;
    case 0x0008:
      if (auto v = FirstInteger(text)) header_.Frames = static_cast<int>(std::clamp<int64_t>(*v, 1, INT32_MAX));
      break;
    case 0x0010: if (auto v = us()) header_.Rows = *v; break;
    case 0x0011: if (auto v = us()) header_.Columns = *v; break;
    case 0x0100: if (auto v = us()) header_.BitsAllocated = *v; break;
    case 0x0101: if (auto v = us()) header_.BitsStored = *v; break;
    case 0x0102: if (auto v = us()) header_.HighBit = *v; break;
    case 0x0103: if (auto v = us()) header_.PixelRepresentation = *v; break;
    case 0x1050: {
      const auto v = FirstDecimal(text);
      // A centre of 0 is what writers put when they have none.
      header_.WindowCenter = v && *v != 0 ? *v : -1;
      break;
    }
    case 0x1051: header_.WindowWidth = FirstDecimal(text).value_or(-1); break;
    case 0x1052: header_.RescaleIntercept = FirstDecimal(text).value_or(0); break;
    case 0x1053: header_.RescaleSlope = FirstDecimal(text).value_or(1); break;
    case 0x1101:
    case 0x1102:
    case 0x1103: {
      if (value.size() < 6) break;
      TLookupTable& table = header_.Palette[e.Element - 0x1101];
      header_.PaletteDescribed[e.Element - 0x1101] = true;
      const int entries = U16(value.data(), e.Group);
      // The first mapped value is US or SS as the pixels are.
      const uint16_t first = U16(value.data() + 2, e.Group);
      table.FirstValue = header_.PixelRepresentation == 1 ? static_cast<int16_t>(first) : first;
      table.Bits = U16(value.data() + 4, e.Group);
      table.Entries.assign(entries == 0 ? 65536 : entries, 0);  // 0 entries means 65536
      break;
    }
    case 0x1201:
    case 0x1202:
    case 0x1203: {
      TLookupTable& table = header_.Palette[e.Element - 0x1201];
      const bool described = header_.PaletteDescribed[e.Element - 0x1201];
      const size_t wanted = described ? table.Entries.size() : value.size() / 2;
      // 8-bit entries come one per word, or (some writers) one per byte.
      const bool packedBytes = described && table.Bits <= 8 && value.size() == wanted;
      table.Entries.assign(wanted, 0);
      for (size_t i = 0; i < wanted; ++i) {
        uint16_t entry = 0;
        if (packedBytes)
          entry = value[i];
        else if (2 * i + 1 < value.size())
          entry = U16(value.data() + 2 * i, e.Group);
        if (described && table.Bits <= 8) entry = static_cast<uint16_t>((entry & 0xFF) * 257);
        table.Entries[i] = entry;
      }
      break;
    }
    default: break;
  }
}

// The basic offset table and the fragments that follow the pixel data
// element: items up to the sequence delimiter. A file that ends inside
// them keeps the fragments it holds.
bool TParser::ListFragments(int64_t position) {
  stream_->SetPosition(position);
  int64_t firstItem = -1;
  bool offsetTable = true;
  while (header_.Fragments.size() < kMaxFragments) {
    uint8_t head[8];
    const int64_t itemStart = stream_->Position();
    if (!stream_->ReadExact(head, sizeof head)) {
      header_.DataCutShort = true;
      break;
    }
    const uint16_t group = U16(head, kItemGroup), element = U16(head + 2, kItemGroup);
    const uint32_t length = U32(head + 4, kItemGroup);
    if (group != kItemGroup || element != kItem) break;  // the sequence delimiter, or the end of the structure
    const int64_t left = stream_->BytesLeft();
    const uint32_t present = static_cast<uint32_t>(std::min<int64_t>(length, left));
    if (offsetTable) {
      offsetTable = false;
      std::vector<uint8_t> table;
      if (present >= 4 && !ReadWholeBlock(*stream_, present - present % 4, table, progress_)) return false;
      for (size_t i = 0; i + 4 <= table.size(); i += 4) header_.OffsetTable.push_back(ReadLE32(&table[i]));
      stream_->SetPosition(itemStart + 8 + present);
    } else {
      if (firstItem < 0) firstItem = itemStart;
      header_.Fragments.push_back({stream_->Position(), present, itemStart - firstItem});
      stream_->Seek(present, TSeekOrigin::Current);
    }
    if (present < length) {
      header_.DataCutShort = true;
      break;
    }
  }
  return true;
}

void TParser::TakePixelData(const TElement& e) {
  header_.HasPixelData = true;
  header_.Data = stream_;
  header_.PixelData = e.ValuePosition;
  header_.PixelDataInWords = e.VR[0] == 'O' && e.VR[1] == 'W';
  if (e.Undefined()) {
    header_.Encapsulated = true;
    ListFragments(e.ValuePosition);
    return;
  }
  const int64_t left = stream_->BytesLeft();
  header_.PixelDataLength = std::min<uint64_t>(e.Length, static_cast<uint64_t>(std::max<int64_t>(left, 0)));
  if (header_.PixelDataLength < e.Length) header_.DataCutShort = true;
  // Old writers put a JPEG stream straight into the value.
  uint8_t start[3] = {};
  if (stream_->Read(start, 3) == 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF &&
      header_.PixelDataLength <= UINT32_MAX) {
    header_.Encapsulated = true;
    header_.Fragments.push_back({e.ValuePosition, static_cast<uint32_t>(header_.PixelDataLength), 0});
  }
}

bool TParser::Run() {
  const int64_t start = stream_->Position();
  uint8_t magic[4] = {};
  stream_->SetPosition(start + 128);
  sawPreamble_ = stream_->Read(magic, 4) == 4 && std::memcmp(magic, "DICM", 4) == 0;
  stream_->SetPosition(sawPreamble_ ? start + 132 : start);

  bool any = false;
  for (;;) {
    if (header_.TransferSyntax == kDeflatedLittleEndian && !inflated_ && AtEndOfMeta()) {
      if (!SwitchToInflated()) return false;
    }
    TElement e;
    bool end = false;
    ReadElementHeader(e, end);
    if (end) break;
    any = true;
    if (e.Group == 0x7FE0 && e.Element == 0x0010 && depth_ == 0) {
      Keep(e, {});
      TakePixelData(e);
      break;
    }
    if (e.Undefined()) {
      // A sequence (SQ, or UN holding one), an item, or the pixel data of
      // a nested image: their elements follow, up to a delimiter.
      ++depth_;
      Keep(e, {});
      continue;
    }
    if (e.Group == kItemGroup) {
      if (e.Element == kItemDelimiter || e.Element == kSequenceDelimiter) {
        depth_ = std::max(0, depth_ - 1);
        Keep(e, {});
        continue;
      }
    }
    if (e.Length > static_cast<uint64_t>(std::max<int64_t>(stream_->BytesLeft(), 0))) {
      header_.DataCutShort = true;
      Keep(e, {});
      break;
    }
    const bool needed = e.Group == kMetaGroup || (depth_ == 0 && e.Group == kImageGroup);
    std::vector<uint8_t> value;
    if (needed || (keptBytes_ + e.Length <= kMaxKeptValueBytes && tags_.size() < kMaxKeptTags)) {
      value.resize(e.Length);
      if (!value.empty()) stream_->ReadExact(value.data(), value.size());
    } else {
      stream_->Seek(e.Length, TSeekOrigin::Current);
    }
    if (e.Group == kMetaGroup) ApplyMetaField(e, value);
    if (needed && e.Group == kImageGroup) ApplyImageField(e, value);
    Keep(e, std::move(value));
    if (progress_.Aborting()) return false;
  }
  if (!any) {
    progress_.Fail(TIOFailureKind::InvalidData, "no DICOM data elements");
    return false;
  }
  if (header_.Data == nullptr) header_.Data = stream_;
  return true;
}

}  // namespace

bool ParseDicom(TLmStream& stream, TDicomFile& file, TIOParamsVals& params, TIOProgress& progress) {
  TParser parser(stream, file, params.DicomTags, progress);
  return parser.Run();
}

}  // namespace lumora::dicom
