// Pages of multi-page TIFF files: a page linked into the chain of
// directories, one unlinked from it, and the file-level operations that do
// this on a copy of the file and put the copy in its place only when all
// went well.
#include <vector>

#include "codecs/tiff/tiff.h"
#include "codecs/tiff/tiff_directory.h"
#include "codecs/tiff/tiff_write_internal.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/osfile.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

namespace lumora {

namespace {

// One directory of the chain: where it is, and the field that points to it
// (the header's first-directory field or the previous directory's
// next-directory field).
struct TChainLink {
  int64_t LinkAt = 0;      // absolute position of the pointing field
  uint32_t Offset = 0;     // the directory, from the base
  int64_t NextAt = 0;      // absolute position of its own next-directory field
  uint32_t Next = 0;       // what that field holds
};

bool ReadChain(TLmStream& stream, int64_t base, bool& bigEndian, std::vector<TChainLink>& chain) {
  const auto header = ReadTiffHeader(stream, base);
  if (!header) return false;
  bigEndian = header->BigEndian;
  int64_t linkAt = base + 4;
  for (uint32_t offset : WalkTiffChain(stream, base, header->FirstIfdOffset, bigEndian)) {
    TTiffDirectory dir;
    if (!dir.Read(stream, base, offset, bigEndian)) break;
    const int64_t nextAt = base + offset + 2 + 12 * static_cast<int64_t>(dir.Entries().size());
    chain.push_back({linkAt, offset, nextAt, dir.NextOffset()});
    linkAt = nextAt;
  }
  return true;
}

bool WriteOffset(TLmStream& stream, int64_t at, uint32_t value, bool bigEndian) {
  uint8_t bytes[4];
  bigEndian ? WriteBE32(bytes, value) : WriteLE32(bytes, value);
  stream.SetPosition(at);
  return stream.WriteExact(bytes, 4);
}

// Unlinks page `index` from the chain of the TIFF at `base`.
int UnlinkPage(TLmStream& stream, int64_t base, int index, TIOProgress& progress) {
  bool bigEndian = false;
  std::vector<TChainLink> chain;
  if (!ReadChain(stream, base, bigEndian, chain)) {
    progress.Fail(TIOFailureKind::InvalidData, "no TIFF header");
    return 0;
  }
  if (index < 0 || static_cast<size_t>(index) >= chain.size()) {
    progress.Fail(TIOFailureKind::InvalidData, "no such page");
    return 0;
  }
  if (chain.size() == 1) {
    progress.Fail(TIOFailureKind::InvalidData, "the only page of a file cannot be removed");
    return 0;
  }
  const TChainLink& page = chain[static_cast<size_t>(index)];
  // The last page's successor is "none", whatever its field holds.
  const uint32_t next = static_cast<size_t>(index) + 1 < chain.size() ? chain[static_cast<size_t>(index) + 1].Offset : 0;
  if (!WriteOffset(stream, page.LinkAt, next, bigEndian)) {
    progress.Fail(TIOFailureKind::IOError, "cannot write the file");
    return 0;
  }
  return static_cast<int>(chain.size()) - 1;
}

// Runs `change` on a copy of the file (or on a new file when there is none
// and `create` allows it) and puts the copy in place when it succeeded.
template <class TChange>
int ChangeFile(const std::filesystem::path& name, bool create, TIOProgress& progress, TChange change) {
  const bool exists = IsExistingFile(name);
  if (!exists && !create) {
    progress.Fail(TIOFailureKind::IOError, "the file does not exist");
    return 0;
  }
  TFileReplacement replacement(name);
  int pages = 0;
  {
    if (exists) replacement.CopyTarget();
    TLmWideFileStream file(replacement.Name(), exists ? TFileOpenMode::ReadWrite : TFileOpenMode::Create);
    pages = change(file, exists);
  }
  if (pages <= 0 || progress.Aborting()) return 0;
  replacement.Commit();
  return pages;
}

}  // namespace

int InsertTiffPage(TLmStream& stream, int64_t base, const TLmBitmap& bitmap, TIOParamsVals& params, int index,
                   TIOProgress& progress) {
  bool bigEndian = false;
  std::vector<TChainLink> chain;
  if (!ReadChain(stream, base, bigEndian, chain)) {
    progress.Fail(TIOFailureKind::InvalidData, "no TIFF header");
    return 0;
  }
  if (bigEndian) {
    // Our directories are little-endian; they cannot join a big-endian chain.
    progress.Fail(TIOFailureKind::Unsupported, "pages can be added to little-endian TIFF files only");
    return 0;
  }
  int64_t linkAt = base + 4;
  uint32_t next = 0;
  if (index >= 0 && static_cast<size_t>(index) < chain.size()) {
    linkAt = chain[static_cast<size_t>(index)].LinkAt;
    next = chain[static_cast<size_t>(index)].Offset;
  } else if (!chain.empty()) {
    linkAt = chain.back().NextAt;
  }
  stream.Seek(0, TSeekOrigin::End);
  const uint32_t at = WriteTiffPage(stream, base, bitmap, params, next, progress);
  if (!at) return 0;
  if (!WriteOffset(stream, linkAt, at, false)) {
    progress.Fail(TIOFailureKind::IOError, "cannot write the file");
    return 0;
  }
  return static_cast<int>(chain.size()) + 1;
}

int TiffInsertPage(const std::filesystem::path& name, const TLmBitmap& bitmap, TIOParamsVals& params,
                   TIOProgress& progress) {
  return ChangeFile(name, true, progress, [&](TLmStream& file, bool exists) {
    return TiffWrite(file, exists, bitmap, params, progress);
  });
}

int TiffReplacePage(const std::filesystem::path& name, int index, const TLmBitmap& bitmap, TIOParamsVals& params,
                    TIOProgress& progress) {
  return ChangeFile(name, false, progress, [&](TLmStream& file, bool) {
    if (index < 0 || index >= TiffCountPages(file)) {
      progress.Fail(TIOFailureKind::InvalidData, "no such page");
      return 0;
    }
    // The new page goes in front of the old one, which is then unlinked.
    if (!InsertTiffPage(file, 0, bitmap, params, index, progress)) return 0;
    return UnlinkPage(file, 0, index + 1, progress);
  });
}

int TiffDeletePage(const std::filesystem::path& name, int index, TIOProgress& progress) {
  return ChangeFile(name, false, progress, [&](TLmStream& file, bool) { return UnlinkPage(file, 0, index, progress); });
}

}  // namespace lumora
