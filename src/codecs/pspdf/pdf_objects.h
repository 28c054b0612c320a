// The small PDF object model of the PDF writer: the objects a one-image
// document needs, a document that numbers its indirect objects in the order
// they are made, and the serialisation with a cross-reference table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora {

class TLmStream;
class TIOProgress;

// Collects the file's text and bytes, hands them to the stream in large
// pieces and knows the position of every byte written.
class TPdfOutput {
 public:
  TPdfOutput(TLmStream& stream, TIOProgress& progress);
  void Put(std::string_view text);
  void Put(std::span<const uint8_t> bytes);
  // Bytes from the start of the document (offsets in the file count from
  // its "%PDF" line).
  int64_t Position() const { return written_ + static_cast<int64_t>(buffer_.size()); }
  // Answers false once a write came up short (the progress then failed).
  bool Flush();

 private:
  TLmStream& stream_;  // not owned
  TIOProgress& progress_;
  int64_t written_ = 0;
  std::string buffer_;
  bool ok_ = true;
};

class TLmPDFObject {
 public:
  virtual ~TLmPDFObject() = default;
  virtual void Write(TPdfOutput& out) const = 0;
  int Number = 0;        // indirect objects: 1, 2, ... in the order made; 0 for direct ones
  int64_t Position = 0;  // of "N 0 obj", once written
};

class TLmPDFRefObject final : public TLmPDFObject {
 public:
  explicit TLmPDFRefObject(const TLmPDFObject* target) : target_(target) {}
  void Write(TPdfOutput& out) const override;

 private:
  const TLmPDFObject* target_;  // owned by the document
};

class TLmPDFBooleanObject final : public TLmPDFObject {
 public:
  explicit TLmPDFBooleanObject(bool value) : value_(value) {}
  void Write(TPdfOutput& out) const override;

 private:
  bool value_;
};

class TLmPDFNumericObject final : public TLmPDFObject {
 public:
  explicit TLmPDFNumericObject(double value) : value_(value) {}
  void Write(TPdfOutput& out) const override;
  void SetValue(double value) { value_ = value; }

 private:
  double value_;
};

// Text strings: ASCII as it is, anything else as UTF-16 with its byte-order
// mark (the text is UTF-8), escaped for a literal string.
class TLmPDFStringObject final : public TLmPDFObject {
 public:
  explicit TLmPDFStringObject(std::string text) : text_(std::move(text)) {}
  void Write(TPdfOutput& out) const override;

 private:
  std::string text_;
};

class TLmPDFNameObject final : public TLmPDFObject {
 public:
  explicit TLmPDFNameObject(std::string name) : name_(std::move(name)) {}
  void Write(TPdfOutput& out) const override;

 private:
  std::string name_;
};

class TLmPDFArrayObject final : public TLmPDFObject {
 public:
  void Write(TPdfOutput& out) const override;
  template <class T, class... A>
  T* Add(A&&... args) {
    elements_.push_back(std::make_unique<T>(std::forward<A>(args)...));
    return static_cast<T*>(elements_.back().get());
  }

 private:
  std::vector<std::unique_ptr<TLmPDFObject>> elements_;
};

class TLmPDFDictionaryObject : public TLmPDFObject {
 public:
  void Write(TPdfOutput& out) const override;
  // Entries are written in the order they were added.
  template <class T, class... A>
  T* Add(std::string key, A&&... args) {
    entries_.emplace_back(std::move(key), std::make_unique<T>(std::forward<A>(args)...));
    return static_cast<T*>(entries_.back().second.get());
  }
  TLmPDFObject* Find(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TLmPDFObject>>> entries_;
};

// A stream: its dictionary, whose "Length" entry is set to the data length
// when written, and its data, held or produced while it is written.
class TLmPDFStreamObject final : public TLmPDFObject {
 public:
  // Writes the data to the output; called once, when the stream is written.
  using TProducer = std::function<void(TPdfOutput& out)>;

  TLmPDFDictionaryObject& Dictionary() { return dictionary_; }
  // Adds the "Length" entry at this place of the dictionary.
  void AddLength();
  void SetData(std::vector<uint8_t> data);
  // Data of a known length made while writing (rows too many to hold).
  void SetProducer(uint64_t length, TProducer producer);
  void Write(TPdfOutput& out) const override;

 private:
  TLmPDFDictionaryObject dictionary_;
  TLmPDFNumericObject* length_ = nullptr;  // owned by dictionary_
  std::vector<uint8_t> data_;
  uint64_t producedLength_ = 0;
  TProducer producer_;
};

// The indirect objects of one document and their serialisation.
class TLmPDFDocument {
 public:
  template <class T, class... A>
  T* NewObject(A&&... args) {
    objects_.push_back(std::make_unique<T>(std::forward<A>(args)...));
    objects_.back()->Number = static_cast<int>(objects_.size());
    return static_cast<T*>(objects_.back().get());
  }
  // The header, every object, the cross-reference table and the trailer,
  // whose /Root is the first object and /Info `info`.
  void Write(TPdfOutput& out, const TLmPDFObject& info);

 private:
  std::vector<std::unique_ptr<TLmPDFObject>> objects_;
};

}  // namespace lumora
