/*
 * Serialises PDF objects into a byte stream and lays out a complete file around them. TPdfOutput
 * collects text in a buffer, hands it to the stream once the buffer reaches 64 KiB, and keeps
 * counting bytes even after a failed write, so the offsets it reports stay in step with the text.
 * Each object type writes its own syntax, and containers call Write on their members. Stream
 * objects keep their Length entry matched to their data or to the length announced with a
 * producer. TLmPDFDocument::Write records each object's offset as it writes it, then builds the
 * cross-reference table and trailer from those offsets.
 */
#include "codecs/pspdf/pdf_objects.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "codecs/pspdf/pspdf_filters.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// The buffer is handed to the stream once it holds this many bytes.
constexpr size_t kFlushSize = 1 << 16;

// UTF-8 to UTF-16 code units; bytes that are no UTF-8 become U+FFFD.
std::u16string Utf16Of(std::string_view text) {
  // Decodes one sequence per step. For example, C3 A9 starts with code 3 from the lead, then (3 <<
  // 6) | 0x29 gives 0xE9.
  std::u16string units;
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = lead;
    size_t extra = 0;
    if (lead >= 0xC2 && lead < 0xE0)
      code = lead & 0x1F, extra = 1;
    else if (lead >= 0xE0 && lead < 0xF0)
      code = lead & 0x0F, extra = 2;
    else if (lead >= 0xF0 && lead < 0xF5)
      code = lead & 0x07, extra = 3;
    // Leads from 0x80 to 0xC1 and from 0xF5 up set no extra bytes and are above 0x7F, so they are
    // invalid.
    bool valid = lead < 0x80 || extra > 0;
    // A sequence cut off by the end of the text is invalid; i < size keeps the subtraction from
    // wrapping.
    if (text.size() - i - 1 < extra) valid = false;
    for (size_t k = 1; valid && k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[4] = {0, 0x80, 0x800, 0x10000};  // shorter forms are not UTF-8
    // A bad byte yields one U+FFFD and the scan resumes at the next byte, so the bytes after a bad
    // lead are examined again. E0 80 80 decodes to 0, below 0x800, and is rejected.
    if (!valid || code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += extra + 1;
    // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving 0xD83D and
    // 0xDE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return units;
}

// Bytes of a literal string with the characters that would end or change
// it escaped.
void PutEscaped(std::string_view bytes, std::string& out) {
  // Only these eight characters are escaped; other bytes, high ones included, pass through as they
  // are.
  for (const char c : bytes) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out.push_back(c);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Output

TPdfOutput::TPdfOutput(TLmStream& stream, TIOProgress& progress) : stream_(stream), progress_(progress) {}

void TPdfOutput::Put(std::string_view text) {
  // The buffer may grow past kFlushSize by one Put before it is flushed.
  buffer_.append(text);
  if (buffer_.size() >= kFlushSize) Flush();
}

void TPdfOutput::Put(std::span<const uint8_t> bytes) {
  Put(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// After one failed write ok_ stays false: later buffers are counted and dropped, never written.
bool TPdfOutput::Flush() {
  // Positions count what was handed over, also after a failure, so that
  // the text of the file stays consistent with itself.
  if (ok_) ok_ = WriteAll(stream_, buffer_, progress_);
  written_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return ok_;
}

// ---------------------------------------------------------------------------
// Objects

void TLmPDFRefObject::Write(TPdfOutput& out) const { out.Put(std::to_string(target_->Number) + " 0 R"); }

void TLmPDFBooleanObject::Write(TPdfOutput& out) const { out.Put(value_ ? "true" : "false"); }

// Whole numbers below 1e15 in magnitude print as integers, so 3.0 gives 3. The rest use fixed
// notation with the shortest digits that read back the same, so 0.5 gives 0.5 and no exponent
// appears.
void TLmPDFNumericObject::Write(TPdfOutput& out) const {
  char text[64];
  const auto result = std::abs(value_) < 1e15 && value_ == std::trunc(value_)
                          ? std::to_chars(text, text + sizeof text, static_cast<int64_t>(value_))
                          : std::to_chars(text, text + sizeof text, value_, std::chars_format::fixed);
  out.Put(std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void TLmPDFStringObject::Write(TPdfOutput& out) const {
  std::string literal = "(";
  // Pure ASCII goes out as an escaped literal. Anything else becomes UTF-16 big-endian after the
  // marker FE FF, so é is written as FE FF 00 E9. Those bytes are escaped too, since a code unit
  // may contain a parenthesis or a backslash byte.
  const bool ascii =
      std::all_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    PutEscaped(text_, literal);
  } else {
    std::string bytes = "\xFE\xFF";
    for (const char16_t unit : Utf16Of(text_)) {
      bytes.push_back(static_cast<char>(unit >> 8));
      bytes.push_back(static_cast<char>(unit & 0xFF));
    }
    PutEscaped(bytes, literal);
  }
  literal += ")";
  out.Put(literal);
}

void TLmPDFNameObject::Write(TPdfOutput& out) const {
  std::string text = "/";
  for (const char c : name_) {
    // For example, the name "A B" becomes /A#20B.
    const auto byte = static_cast<unsigned char>(c);
    // Beyond the bytes outside "!" to "~", the delimiters and "#" itself
    // would end or change the name.
    if (byte < '!' || byte > '~' || std::strchr("#()<>[]{}/%", c)) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "#%02X", byte);
      text += escaped;
    } else {
      text.push_back(c);
    }
  }
  out.Put(text);
}

void TLmPDFArrayObject::Write(TPdfOutput& out) const {
  // Every element is followed by a space, so two numbers give [1 2 ] and an empty array gives [].
  out.Put("[");
  for (const auto& element : elements_) {
    element->Write(out);
    out.Put(" ");
  }
  out.Put("]");
}

void TLmPDFDictionaryObject::Write(TPdfOutput& out) const {
  // Each entry goes on its own line. Keys are written as given, without the escaping
  // TLmPDFNameObject applies.
  out.Put("<< ");
  for (const auto& [key, value] : entries_) {
    out.Put("/" + key + " ");
    value->Write(out);
    out.Put("\n");
  }
  out.Put(">>");
}

TLmPDFObject* TLmPDFDictionaryObject::Find(std::string_view key) const {
  // Returns the first match in insertion order, or null when the key is absent.
  for (const auto& [name, value] : entries_)
    if (name == key) return value.get();
  return nullptr;
}

void TLmPDFStreamObject::AddLength() {
  // The Length entry is added once and kept by pointer, so later SetData or SetProducer calls only
  // change its value.
  if (!length_) length_ = dictionary_.Add<TLmPDFNumericObject>("Length", 0.0);
}

// Replaces any producer, and Length becomes the byte count of the data.
void TLmPDFStreamObject::SetData(std::vector<uint8_t> data) {
  AddLength();
  data_ = std::move(data);
  producer_ = nullptr;
  length_->SetValue(static_cast<double>(data_.size()));
}

// Length is the announced length; it is not compared with what the producer writes.
void TLmPDFStreamObject::SetProducer(uint64_t length, TProducer producer) {
  AddLength();
  data_.clear();
  producedLength_ = length;
  producer_ = std::move(producer);
  length_->SetValue(static_cast<double>(length));
}

void TLmPDFStreamObject::Write(TPdfOutput& out) const {
  dictionary_.Write(out);
  out.Put("\nstream\n");
  // A producer, when set, writes the data in place of data_.
  if (producer_)
    producer_(out);
  else
    out.Put(data_);
  out.Put("\nendstream");
}

// ---------------------------------------------------------------------------
// Document

void TLmPDFDocument::Write(TPdfOutput& out, const TLmPDFObject& info) {
  out.Put("%PDF-1.4\n");
  // Bytes above 127 on the second line tell transfer programs that the
  // file is binary.
  out.Put("%\xC8\xD2\xF0\xFE\n");
  // The table below lists offsets in the order of objects_, starting at object 1, so it matches
  // only when objects_ holds the numbers 1 to n in that order.
  for (const auto& object : objects_) {
    object->Position = out.Position();
    out.Put(std::to_string(object->Number) + " 0 obj\n");
    object->Write(out);
    out.Put("\nendobj\n");
  }
  const int64_t xref = out.Position();
  // Size counts the free object 0 too, so three objects give "0 4".
  const std::string size = std::to_string(objects_.size() + 1);
  out.Put("xref\n0 " + size + "\n0000000000 65535 f \n");
  for (const auto& object : objects_) {
    char entry[32];
    // Each entry is exactly 20 bytes: a 10-digit offset, a space, generation 00000, a space, n, a
    // space and a newline.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n", static_cast<long long>(object->Position));
    out.Put(entry);
  }
  // Object 1 is always named as the root.
  out.Put("trailer\n<< /Size " + size + "\n/Root 1 0 R\n/Info " + std::to_string(info.Number) + " 0 R\n>>\n");
  out.Put("startxref\n" + std::to_string(xref) + "\n%%EOF\n");
  // Flushes the last bytes; a failure stays recorded in the output's ok_.
  out.Flush();
}

}  // namespace lumora
