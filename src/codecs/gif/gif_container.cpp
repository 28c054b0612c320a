/*
 * Parses the GIF container: the screen header with its optional global colour table, then one
 * forward walk over the block stream. For each image the walk records its descriptor, the graphic
 * control extension before it, the positions of its local table and LZW data and the data length,
 * and it gathers comment text along the way. Image data is skipped, not decoded. GifWalkBlocks
 * hands each frame entry to an optional visitor and restores the stream position afterwards, so
 * the visitor may seek, as ReadLocalTable does. A control extension applies only to the next image
 * and is then cleared.
 */
#include "codecs/gif/gif_container.h"

#include <algorithm>

#include "codecs/gif/gif_lzw_routines.h"
#include "imageio/byteorder.h"

namespace lumora {

// Reads 3 × Count() bytes; the buffer starts zeroed, so a short read leaves the missing entries
// black.
void TGifColorTable::Read(TLmStream& stream) {
  std::array<std::uint8_t, 3 * 256> raw{};
  stream.Read(raw.data(), 3 * static_cast<std::size_t>(Count()));
  for (int i = 0; i < Count(); ++i) Entries[i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
}

bool GifReadScreen(TLmStream& stream, TGifScreen& screen) {
  std::array<std::uint8_t, kGifHeaderSize> h{};
  if (!stream.ReadExact(h.data(), h.size())) return false;
  // Only the "GIF" signature is checked; all six header bytes, including the version, are kept in
  // Version.
  if (h[0] != 'G' || h[1] != 'I' || h[2] != 'F') return false;
  screen.Version.assign(reinterpret_cast<const char*>(h.data()), 6);
  screen.Width = ReadLE16(&h[6]);
  screen.Height = ReadLE16(&h[8]);
  screen.Packed = h[10];
  screen.BackgroundIndex = h[11];
  screen.AspectRatio = h[12];
  // Bit 7 is the global table flag, and the low three bits give the exponent; the table holds
  // 2^(e+1) entries, so 7 means 256.
  screen.GlobalTable.Present = (screen.Packed & 0x80) != 0;
  screen.GlobalTable.SizeExponent = screen.Packed & 7;
  if (screen.GlobalTable.Present) screen.GlobalTable.Read(stream);
  return true;
}

namespace {

// Reads a graphic control extension after its label: its first sub-block
// holds the packed byte, the delay and the transparent index (a shorter
// block leaves the missing values 0); further sub-blocks are skipped.
TGifControl ReadControl(TLmStream& stream) {
  TGifControl control;
  std::uint8_t length = 0;
  if (stream.Read(&length, 1) != 1 || length == 0) return control;
  std::array<std::uint8_t, 255> block{};
  const std::size_t got = stream.Read(block.data(), length);
  if (got >= 1) control.Packed = block[0];
  if (got >= 3) control.Delay = ReadLE16(&block[1]);
  if (got >= 4) control.TransparentIndex = block[3];
  // The remaining sub-blocks are skipped only when the first block was read in full; a truncated
  // block means the end of the stream was reached.
  if (got == length) GifSkipSubBlocks(stream);
  return control;
}

void ReadComments(TLmStream& stream, std::vector<std::string>& comments) {
  std::uint8_t length = 0;
  std::array<char, 255> block{};
  while (stream.Read(&length, 1) == 1 && length != 0) {
    const std::size_t got = stream.Read(block.data(), length);
    // Each sub-block becomes its own string, and a partial read keeps the bytes it got.
    if (got > 0) comments.emplace_back(block.data(), got);
    if (got < length) break;
  }
}

// Walks the data sub-blocks without reading them, adding up their lengths.
std::int64_t SkipImageData(TLmStream& stream) {
  const std::int64_t size = stream.Size();
  std::int64_t total = 0;
  std::uint8_t length = 0;
  while (stream.Read(&length, 1) == 1 && length != 0) {
    // Seeks instead of reading; each length is capped by the bytes actually in the file. For
    // example, with size 100, a 50-byte block starting at 80 gives next = 130 and adds min(50, 100
    // − 80) = 20.
    const std::int64_t next = stream.Seek(length, TSeekOrigin::Current);
    total += std::min<std::int64_t>(length, size - (next - length));
    // Stops once the end is reached instead of reading length bytes past it.
    if (next >= size) break;
  }
  return total;
}

}  // namespace

TGifColorTable TGifFrameEntry::ReadLocalTable(TLmStream& stream) const {
  TGifColorTable table;
  // The size exponent is taken from the descriptor even when the frame has no local table.
  table.SizeExponent = Descriptor.Packed & 7;
  if (LocalTablePosition >= 0) {
    table.Present = true;
    stream.SetPosition(LocalTablePosition);
    table.Read(stream);
  }
  return table;
}

void GifWalkBlocks(TLmStream& stream, TGifFileScan& scan, const TGifFrameVisitor& visit) {
  const std::int64_t size = stream.Size();
  scan.HeaderEndsStream = stream.Position() >= size;
  TGifControl pendingControl;
  std::uint8_t introducer = 0;
  for (;;) {
    // An introducer that is the file's last byte also ends the walk, so no block is parsed from
    // beyond the end.
    if (stream.Read(&introducer, 1) != 1 || stream.Position() >= size) return;  // a missing trailer is fine
    if (introducer == kGifTrailer) return;
    if (introducer == kGifExtensionIntroducer) {
      std::uint8_t label = 0;
      if (stream.Read(&label, 1) != 1) return;
      if (label == kGifControlLabel) {
        pendingControl = ReadControl(stream);
      } else if (label == kGifCommentLabel) {
        ReadComments(stream, scan.Comments);
      } else {
        GifSkipSubBlocks(stream);
      }
    } else if (introducer == kGifImageIntroducer) {
      TGifFrameEntry frame;
      std::array<std::uint8_t, kGifDescriptorSize> d{};
      stream.Read(d.data(), d.size());
      frame.Descriptor = {ReadLE16(&d[0]), ReadLE16(&d[2]), ReadLE16(&d[4]), ReadLE16(&d[6]), d[8]};
      if (frame.Descriptor.HasLocalTable()) {
        frame.LocalTablePosition = stream.Position();
        // 2 << e equals 2^(e+1) entries of 3 bytes each; for example, exponent 2 gives 8 entries,
        // 24 bytes.
        stream.Seek(3 * (2 << (frame.Descriptor.Packed & 7)), TSeekOrigin::Current);
      }
      // The pending control belongs to this image only; clearing it keeps a later image without
      // its own control from inheriting it.
      frame.Control = pendingControl;
      pendingControl = {};
      // Points at the LZW code-size byte; DataLength counts only the sub-block payload after it,
      // not the length bytes.
      frame.DataPosition = stream.Position();
      std::uint8_t codeSize = 0;
      if (stream.Read(&codeSize, 1) == 1) frame.DataLength = SkipImageData(stream);
      const int index = scan.FrameCount++;
      if (visit) {
        const std::int64_t resume = stream.Position();
        const bool goOn = visit(index, frame);
        // Restoring the position lets the visitor seek and decode without disturbing the walk.
        stream.SetPosition(resume);
        if (!goOn) return;
      }
    }
    // Any other byte is a stray one: the next byte is read as an introducer.
  }
}

}  // namespace lumora
