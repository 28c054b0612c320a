/*
 * Holds the platform-independent parts of the file layer: UTF-8 path conversion, filesystem
 * queries that fall back to a value instead of throwing, the save-by-rename helper, and TOsFile's
 * move, open and error reporting. TFileReplacement picks a free name beside its target when
 * constructed. The caller writes that file, optionally after CopyTarget, and Commit renames it
 * over the target. Unless Commit succeeded, the destructor removes the file.
 */
#include "imageio/osfile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <system_error>
#include <utility>

#include "imageio/errors.h"

#include <cstdio>

namespace lumora {

std::string PathToUtf8(const std::filesystem::path& name) {
  // The char8_t bytes are copied unchanged into a char string.
  std::u8string s = name.u8string();
  return std::string(s.begin(), s.end());
}

std::filesystem::path Utf8ToPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::filesystem::path ExpandFileName(const std::filesystem::path& name) {
  std::error_code ec;
  // The error_code overloads here report failure without throwing.
  auto full = std::filesystem::absolute(name, ec);
  return ec ? name : full;
}

bool IsExistingFile(const std::filesystem::path& name) {
  std::error_code ec;
  auto status = std::filesystem::status(name, ec);
  // A status error counts as "not an existing file".
  return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

std::filesystem::path SystemTemporaryDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path() : dir;
}

TFileReplacement::TFileReplacement(std::filesystem::path target) : target_(std::move(target)) {
  // Beside the target, so that the final rename stays within one volume;
  // the name is unique enough for two saves racing in one folder.
  static const uint64_t processSalt = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  // Shared by every instance, so two replacements built in the same tick still differ.
  static std::atomic<uint32_t> counter{0};
  const auto ticks = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (;;) {
    const uint64_t stamp = ticks ^ (uint64_t{counter.fetch_add(1)} << 40) ^ processSalt;
    char suffix[32];
    // Only the low 48 bits are printed, as 12 hex digits. For "photo.jpg" the name becomes
    // "photo.jpg.<12 hex digits>.tmp".
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp", static_cast<unsigned long long>(stamp & 0xFFFFFFFFFFFFull));
    name_ = target_;
    name_ += suffix;
    std::error_code ec;
    // Loops until the name is free; an error from exists also ends the loop.
    if (!std::filesystem::exists(name_, ec)) break;
  }
}

TFileReplacement::~TFileReplacement() {
  // After Commit the name belongs to the target, so removing it would delete the saved file.
  if (committed_) return;
  std::error_code ignored;
  std::filesystem::remove(name_, ignored);
}

void TFileReplacement::CopyTarget() {
  std::error_code ec;
  // overwrite_existing lets the copy replace anything already written under Name().
  std::filesystem::copy_file(target_, name_, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec)
    throw ELmFileError("Cannot copy file \"" + PathToUtf8(ExpandFileName(target_)) + "\". " + ec.message(),
                       ec.value());
}

void TFileReplacement::Commit() {
  // When RenameOver throws, committed_ stays false and the destructor removes the new file.
  RenameOver(name_, target_);
  committed_ = true;
}

// The members start as the invalid handle, so the Close in the assignment does nothing here.
TOsFile::TOsFile(TOsFile&& other) noexcept { *this = std::move(other); }

TOsFile& TOsFile::operator=(TOsFile&& other) noexcept {
  if (this != &other) {
    // Close releases this object's own handle first; the swap then leaves `other` holding the
    // closed value.
    Close();
#ifdef _WIN32
    std::swap(handle_, other.handle_);
#else
    std::swap(fd_, other.fd_);
#endif
    name_ = std::move(other.name_);
  }
  return *this;
}

TOsFile::~TOsFile() { Close(); }

TOsFile TOsFile::Open(const std::filesystem::path& name, TFileOpenMode mode) {
  int error = 0;
  TOsFile file = TryOpen(name, mode, error);
  if (!file.IsOpen()) {
    const char* verb = mode == TFileOpenMode::Create ? "Cannot create file \"" : "Cannot open file \"";
    throw ELmFileError(verb + PathToUtf8(ExpandFileName(name)) + "\". " + SystemErrorText(error), error);
  }
  return file;
}

void TOsFile::Fail(const char* what) const {
  // The error code is read before any string is built, since building strings may change it.
  int error = LastSystemError();
  throw ELmFileError(std::string(what) + " \"" + PathToUtf8(name_) + "\". " + SystemErrorText(error), error);
}


}  // namespace lumora
