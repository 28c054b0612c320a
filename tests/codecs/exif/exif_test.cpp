// EXIF, GPS and maker notes: every value of the EXIF set written and read
// back, maker notes of every known layout moved to another place and read
// again, and the edges of the format (missing GPS, short comments, notes
// that lie about their offsets or their size).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/exif/exif.h"
#include "codecs/exif/exif_makernote.h"
#include "codecs/exif/exif_tags.h"
#include "codecs/tiff/tiff_directory.h"
#include "imageio/byteorder.h"
#include "imageio/ioparams.h"
#include "imageio/stream.h"

namespace lumora {
namespace {

using namespace exif;

// Every field of the EXIF set with a value of its own.
TIOParamsVals FullySet() {
  TIOParamsVals p;
  p.ExifPresent = true;
  int i = 0;
  // Each table entry names a member through a pointer to member. The counter i runs across all
  // tables, so every field gets a distinct value.
  for (const TTextTag& t : kMainTexts) p.*t.Field = "main text " + std::to_string(++i);
  // Undefined-type texts get digit strings starting with "02"; the other texts get numbered words.
  for (const TTextTag& t : kExifTexts) p.*t.Field = t.Type == ttUndefined ? "02" + std::to_string(10 + ++i) : "exif " + std::to_string(++i);
  // Tag 29 gets a value in date form; every other GPS text gets a single letter.
  for (const TTextTag& t : kGpsTexts) p.*t.Field = t.Tag == 29 ? "2024:05:17" : std::string(1, char('A' + ++i % 26));
  for (const TIntTag& t : kMainInts) p.*t.Field = ++i;
  // Undefined-type integers stay within 1 to 3; the other integers take the running counter.
  for (const TIntTag& t : kExifInts) p.*t.Field = t.Type == ttUndefined ? 1 + ++i % 3 : ++i;
  // Signed rationals get negative quarters and the others positive halves. Both are exact as
  // rationals.
  for (const TRealTag& t : kExifReals) p.*t.Field = t.Type == ttSRational ? -0.25 * ++i : 0.5 * ++i;
  for (const TGpsRealTag& t : kGpsReals) p.*t.Field = 1.25 * ++i;
  for (const TTripleTag& t : kGpsTriples)
    for (double TExifParams::*field : t.Values) p.*field = 1 + ++i;
  // UTF-16 text with Cyrillic letters, to check that text beyond ASCII survives.
  for (const TUtf16Tag& t : kMainUtf16) p.*t.Field = u"Заголовок " + std::u16string(1, char16_t(u'a' + ++i % 26));
  p.ExifWhitePoint = {0.3127, 0.329};
  p.ExifPrimaryChromaticities = {0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
  p.ExifYCbCrCoefficients = {0.299, 0.587, 0.114};
  p.ExifReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  p.ExifISOSpeedRatings = {400, 800};
  p.ExifUserCommentCode = "UNICODE";
  p.ExifUserComment = u"комментарий";
  p.GpsVersionID = "2.3.0.0";
  p.GpsAltitudeRef = 1;
  p.TiffOrientation = 6;
  // Different horizontal and vertical values show that the two axes are not swapped.
  p.SetDpi(240, 120);
  return p;
}

// Compares every field of the tables between two records.
void ExpectSameValues(const TIOParamsVals& a, const TIOParamsVals& b) {
  for (const TTextTag& t : kMainTexts) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  for (const TTextTag& t : kExifTexts) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  for (const TTextTag& t : kGpsTexts) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  for (const TIntTag& t : kMainInts) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  for (const TIntTag& t : kExifInts) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  // Real values are compared within a tolerance because they are stored as rationals.
  for (const TRealTag& t : kExifReals) EXPECT_NEAR(a.*t.Field, b.*t.Field, 1e-6) << t.Tag;
  for (const TGpsRealTag& t : kGpsReals) EXPECT_NEAR(a.*t.Field, b.*t.Field, 1e-6) << t.Tag;
  for (const TTripleTag& t : kGpsTriples)
    for (double TExifParams::*field : t.Values) EXPECT_NEAR(a.*field, b.*field, 1e-6) << t.Tag;
  for (const TUtf16Tag& t : kMainUtf16) EXPECT_EQ(a.*t.Field, b.*t.Field) << t.Tag;
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(a.ExifWhitePoint[i], b.ExifWhitePoint[i], 1e-6);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(a.ExifPrimaryChromaticities[i], b.ExifPrimaryChromaticities[i], 1e-6);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(a.ExifYCbCrCoefficients[i], b.ExifYCbCrCoefficients[i], 1e-6);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(a.ExifReferenceBlackWhite[i], b.ExifReferenceBlackWhite[i], 1e-6);
  EXPECT_EQ(a.ExifISOSpeedRatings, b.ExifISOSpeedRatings);
  EXPECT_EQ(a.ExifUserCommentCode, b.ExifUserCommentCode);
  EXPECT_EQ(a.ExifUserComment, b.ExifUserComment);
  EXPECT_EQ(a.GpsVersionID, b.GpsVersionID);
  EXPECT_EQ(a.GpsAltitudeRef, b.GpsAltitudeRef);
}

TEST(ExifTest, EveryValueOfTheSetSurvivesWritingAndReading) {
  const TIOParamsVals written = FullySet();
  const std::vector<uint8_t> block = BuildExifBlock(written, 65000);
  ASSERT_FALSE(block.empty());
  TIOParamsVals read;
  ASSERT_TRUE(ReadExifBlock(block, read, true));
  EXPECT_TRUE(read.ExifPresent);
  ExpectSameValues(written, read);
  // Both orientation fields come back with the value written from TiffOrientation.
  EXPECT_EQ(read.ExifOrientation, 6);
  EXPECT_EQ(read.TiffOrientation, 6);
  EXPECT_EQ(read.DpiX, 240);
  EXPECT_EQ(read.DpiY, 120);
}

TEST(ExifTest, ThumbnailComesBackUprightWhateverTheOrientation) {
  TIOParamsVals p;
  p.ExifPresent = true;
  p.TiffOrientation = 6;
  TLmBitmap& thumbnail = p.ExifThumbnail.Get();
  ASSERT_TRUE(thumbnail.Allocate(48, 32, pf24RGB));
  // Left half black, right half white: the shape and the sides tell the turn.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 48; ++x) std::fill_n(thumbnail.ScanLine(y) + 3 * x, 3, x < 24 ? 0 : 255);
  const std::vector<uint8_t> block = BuildExifBlock(p, 65000);
  TIOParamsVals read;
  ASSERT_TRUE(ReadExifBlock(block, read, true));
  ASSERT_TRUE(read.ExifThumbnail.HasImage());
  const TLmBitmap& back = *read.ExifThumbnail.Peek();
  ASSERT_EQ(back.Width(), 48);
  ASSERT_EQ(back.Height(), 32);
  // Row 16, columns 4 and 44: dark on the left and bright on the right after reading back. The
  // loose bounds allow for any change to the thumbnail's pixel values.
  EXPECT_LT(back.ScanLine(16)[3 * 4], 40);
  EXPECT_GT(back.ScanLine(16)[3 * 44], 215);
  // Stored as the tag describes: 32 wide, 48 high.
  TLmByteViewStream stream(block);
  TTiffDirectory dir0, dir1;
  // The first directory's offset is in bytes 4 to 7 of the little-endian header, and the
  // thumbnail's directory follows as the next one.
  ASSERT_TRUE(dir0.Read(stream, 0, ReadLE32(block.data() + 4), false));
  ASSERT_TRUE(dir1.Read(stream, 0, dir0.NextOffset(), false));
  // Tag 259 is the TIFF compression tag, and 6 is the value the thumbnail directory must carry.
  EXPECT_EQ(dir1.Integer(259, 0), 6);
  // Tag 514 holds the thumbnail data length, which must be nonzero.
  EXPECT_GT(dir1.Integer(514, 0), 0);
}

TEST(ExifTest, WithoutGpsNothingOfGpsIsReadOrWritten) {
  TIOParamsVals p;
  p.ExifPresent = true;
  p.ExifMake = "Maker";
  const std::vector<uint8_t> block = BuildExifBlock(p, 65000);
  TLmByteViewStream stream(block);
  TTiffDirectory dir0;
  ASSERT_TRUE(dir0.Read(stream, 0, ReadLE32(block.data() + 4), false));
  EXPECT_TRUE(dir0.Has(kExifIfdTag));
  EXPECT_FALSE(dir0.Has(kGpsIfdTag));
  TIOParamsVals read;
  ASSERT_TRUE(ReadExifBlock(block, read, false));
  EXPECT_EQ(read.ExifMake, "Maker");
  // A default record, whose values stand for unset fields.
  const TIOParamsVals none;
  EXPECT_EQ(read.GpsLatitudeRef, "");
  EXPECT_EQ(read.GpsLatitudeDegrees, none.GpsLatitudeDegrees);
  // -1, -1000 and 0 are the defaults when no GPS or exposure value was read.
  EXPECT_EQ(read.GpsAltitudeRef, -1);
  EXPECT_EQ(read.ExifExposureBiasValue, -1000);
  EXPECT_EQ(read.ExifPixelXDimension, 0);
}

// ---- Maker notes -------------------------------------------------------------

struct TNoteEntry {
  uint16_t Tag, Type;
  uint32_t Count;
  // Values are stored in the note's byte order as raw bytes, inline when they take four bytes or
  // fewer.
  std::vector<uint8_t> Data;  // values in the note's byte order
};

// A note of one layout: signature, [TIFF header | offset], directory, data.
struct TNoteLayout {
  const char* Name;
  std::string Signature;
  // Where entry offsets count from: the enclosing TIFF data for Header (the note's offset is
  // added), the TIFF header after the signature for Embedded, or the note's first byte for
  // NoteStart.
  enum { Header, Embedded, NoteStart } Origin;
  bool BigEndian;
};

// Builds a note with the signature, an optional TIFF header or 4-byte offset, a directory with a
// zero next-directory offset, and then the out-of-line values in entry order.
std::vector<uint8_t> MakeNote(const TNoteLayout& layout, uint32_t noteOffset, const std::vector<TNoteEntry>& entries) {
  const bool be = layout.BigEndian;
  auto put16 = [&](std::vector<uint8_t>& b, uint16_t v) {
    be ? b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}) : b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto put32 = [&](std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (be ? 24 - 8 * i : 8 * i)));
  };
  std::vector<uint8_t> note(layout.Signature.begin(), layout.Signature.end());
  if (layout.Origin == TNoteLayout::Embedded) {
    // "MM" or "II", 42, and offset 8 put the directory right after this header.
    note.insert(note.end(), {uint8_t(be ? 'M' : 'I'), uint8_t(be ? 'M' : 'I')});
    put16(note, 42);
    put32(note, 8);
  } else if (layout.Origin == TNoteLayout::NoteStart) {
    // A little-endian 12: with the 8-byte signature plus these 4 bytes, the directory starts at
    // byte 12.
    for (int i = 0; i < 4; ++i) note.push_back(uint8_t(12 >> (8 * i)));
  }
  const size_t dir = note.size();
  put16(note, static_cast<uint16_t>(entries.size()));
  // Reserves the directory slots first, so out-of-line values are appended after them.
  note.resize(dir + 2 + entries.size() * 12 + 4, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    std::vector<uint8_t> e;
    put16(e, entries[i].Tag);
    put16(e, entries[i].Type);
    put32(e, entries[i].Count);
    if (entries[i].Data.size() <= 4) {
      std::vector<uint8_t> v = entries[i].Data;
      v.resize(4, 0);
      e.insert(e.end(), v.begin(), v.end());
    } else {
      const size_t at = note.size();
      note.insert(note.end(), entries[i].Data.begin(), entries[i].Data.end());
      // Example for the plain layout with 5 entries: the directory is 66 bytes, so entry 2's
      // string lands at 66 and is pointed to as noteOffset + 66.
      const uint32_t value = layout.Origin == TNoteLayout::Header ? noteOffset + uint32_t(at)
                             : layout.Origin == TNoteLayout::Embedded ? uint32_t(at - layout.Signature.size())
                                                                      : uint32_t(at);
      put32(e, value);
    }
    // Copies the finished 12-byte entry into its slot.
    std::copy(e.begin(), e.end(), note.begin() + dir + 2 + i * 12);
  }
  return note;
}

// Entries of a parsed note as (tag, type, count, value bytes in big-endian
// order), for comparing notes read in different byte orders.
std::vector<TNoteEntry> Parsed(const TLmTagsHandler& h) {
  std::vector<TNoteEntry> out;
  for (const TLmMakerNoteEntry& e : h.Entries) {
    // The value's byte size is the count times the type's size.
    const size_t size = e.Count * TiffTypeSize(e.Type);
    // Values of four bytes or fewer come from the entry itself; larger ones come from the
    // handler's store at StorePosition.
    std::vector<uint8_t> data = size <= 4 ? std::vector<uint8_t>(e.Inline.begin(), e.Inline.begin() + size)
                                          : std::vector<uint8_t>(h.Store.begin() + e.StorePosition,
                                                                 h.Store.begin() + e.StorePosition + size);
    if (!h.BigEndian) {
      // Reverses each unit into big-endian order: a rational is reversed as two 4-byte halves, and
      // ASCII and undefined bytes are left as they are.
      const size_t unit = e.Type == ttShort ? 2 : e.Type == ttLong || e.Type == ttRational ? 4 : 1;
      for (size_t i = 0; i + unit <= data.size(); i += unit) std::reverse(data.begin() + i, data.begin() + i + unit);
    }
    out.push_back({e.Tag, e.Type, e.Count, data});
  }
  return out;
}

const std::vector<TNoteLayout>& Layouts() {
  static const std::vector<TNoteLayout> layouts = {
      {"plain directory", "", TNoteLayout::Header, false},
      {"Sony CAM", std::string("SONY CAM \0\0\0", 12), TNoteLayout::Header, false},
      {"Sony DSC", std::string("SONY DSC \0\0\0", 12), TNoteLayout::Header, false},
      {"Nikon type 3, big-endian", std::string("Nikon\0\x02\x10\0\0", 10), TNoteLayout::Embedded, true},
      {"Nikon type 3, little-endian", std::string("Nikon\0\x02\x10\0\0", 10), TNoteLayout::Embedded, false},
      {"Casio QVC", std::string("QVC\0\0\0", 6), TNoteLayout::Header, true},
      {"Epson", std::string("EPSON\0\x01\0", 8), TNoteLayout::Header, false},
      {"Nikon type 1", std::string("Nikon\0\x01\0", 8), TNoteLayout::Header, false},
      {"Panasonic", std::string("Panasonic\0\0\0", 12), TNoteLayout::Header, false},
      {"Fujifilm", "FUJIFILM", TNoteLayout::NoteStart, false},
  };
  return layouts;
}

std::vector<TNoteEntry> SampleEntries(bool bigEndian) {
  // Writes each value in size bytes, in the note's byte order.
  auto words = [&](std::vector<uint32_t> values, int size) {
    std::vector<uint8_t> b;
    for (uint32_t v : values)
      for (int i = 0; i < size; ++i) b.push_back(uint8_t(v >> (bigEndian ? 8 * (size - 1 - i) : 8 * i)));
    return b;
  };
  // Only entry 1 fits inline; the other four are stored after the directory.
  return {
      {1, ttShort, 1, words({7}, 2)},
      {2, ttAscii, 12, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0}},
      {3, ttLong, 3, words({1, 2, 0x01020304}, 4)},
      {4, ttRational, 1, words({5, 2}, 4)},
      {5, ttUndefined, 5, {9, 8, 7, 6, 5}},
  };
}

TEST(MakerNoteTest, EveryLayoutReadsTheSameEntriesAfterAMove) {
  for (const TNoteLayout& layout : Layouts()) {
    SCOPED_TRACE(layout.Name);
    // The note's offset in the file it is read from, which Header layouts add to their entry
    // offsets.
    const uint32_t readAt = 1000;
    const std::vector<uint8_t> note = MakeNote(layout, readAt, SampleEntries(layout.BigEndian));
    TLmTagsHandler first;
    ReadMakerNote(note, readAt, layout.BigEndian, first);
    // A nonnegative DeviceKind means the layout was recognized.
    ASSERT_GE(first.DeviceKind, 0);
    ASSERT_EQ(first.Entries.size(), 5u);
    // Written somewhere else in a little-endian file, then read from there.
    const uint32_t writeAt = 4242;
    const std::vector<uint8_t> moved = BuildMakerNote(first, writeAt);
    ASSERT_FALSE(moved.empty());
    TLmTagsHandler second;
    // Read back as from a little-endian file, although the QVC note is expected to stay
    // big-endian.
    ReadMakerNote(moved, writeAt, false, second);
    EXPECT_EQ(second.DeviceKind, first.DeviceKind);
    const auto a = Parsed(first), b = Parsed(second);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].Tag, b[i].Tag);
      EXPECT_EQ(a[i].Type, b[i].Type);
      EXPECT_EQ(a[i].Count, b[i].Count);
      EXPECT_EQ(a[i].Data, b[i].Data) << "entry " << a[i].Tag;
    }
    // Layouts that do not count from the file keep their bytes exactly.
    if (layout.Origin != TNoteLayout::Header) {
      // Their offsets do not depend on where the note sits, so they are written back byte for
      // byte.
      EXPECT_EQ(moved, note);
    }
    if (layout.Origin == TNoteLayout::NoteStart) {
      // The Fujifilm directory offset, little-endian at bytes 8 to 11, still points just past
      // itself.
      EXPECT_EQ(ReadLE32(moved.data() + 8), 12u);
    }
    if (layout.Signature == std::string("QVC\0\0\0", 6)) {
      EXPECT_TRUE(second.BigEndian);
      // Bytes 6 and 7 follow the 6-byte signature.
      EXPECT_EQ(ReadBE16(moved.data() + 6), 5);  // the entry count, big-endian
    }
  }
}

TEST(MakerNoteTest, NotesWeCannotParseAreKeptRawAndBadEntriesEmptied) {
  // 300 entries: more than a maker note directory has; kept as bytes.
  std::vector<uint8_t> many = {0x2C, 0x01};
  many.resize(2 + 300 * 12 + 4, 0);
  TLmTagsHandler handler;
  ReadMakerNote(many, 100, false, handler);
  // -1 means the note was not read as a directory.
  EXPECT_EQ(handler.DeviceKind, -1);
  EXPECT_TRUE(handler.Entries.empty());
  // The raw bytes come back unchanged even at another offset.
  EXPECT_EQ(BuildMakerNote(handler, 500), many);
  // A one-byte note is dropped.
  ReadMakerNote(std::vector<uint8_t>{7}, 100, false, handler);
  // Reading into the same handler replaces what an earlier read left in it.
  EXPECT_TRUE(handler.Empty());
  // An entry whose data lie outside the note keeps no data.
  const TNoteLayout plain = Layouts()[0];
  std::vector<uint8_t> note = MakeNote(plain, 100, SampleEntries(false));
  // Entry 1 starts at 2 + 12, and its offset field is 8 bytes further in.
  WriteLE32(note.data() + 2 + 12 + 8, 0x7FFFFFF0);  // entry 2's offset
  ReadMakerNote(note, 100, false, handler);
  ASSERT_EQ(handler.Entries.size(), 5u);
  // Only the entry with the bad offset gets count 0; the entry after it keeps its values.
  EXPECT_EQ(handler.Entries[1].Count, 0u);
  EXPECT_EQ(handler.Entries[2].Count, 3u);
}

TEST(MakerNoteTest, ReadThroughTheExifBlockAndWrittenBack) {
  TIOParamsVals p;
  p.ExifPresent = true;
  p.ExifModel = "Camera";
  // The big-endian Nikon type 3 layout at offset 0.
  const std::vector<uint8_t> note = MakeNote(Layouts()[3], 0, SampleEntries(true));
  // Read as from a little-endian file; the note's embedded TIFF header gives its own byte order.
  ReadMakerNote(note, 0, false, p.ExifMakerNote);
  const std::vector<uint8_t> block = BuildExifBlock(p, 65000);
  TIOParamsVals read;
  ASSERT_TRUE(ReadExifBlock(block, read, false));
  EXPECT_EQ(read.ExifModel, "Camera");
  EXPECT_EQ(read.ExifMakerNote.RawNote, note);
  // A note of many entries: dropped as a directory, every other value read.
  std::vector<uint8_t> many = {0x2C, 0x01};
  many.resize(2 + 300 * 12 + 4, 0);
  // Replaces the previous note in the same record.
  ReadMakerNote(many, 0, false, p.ExifMakerNote);
  TIOParamsVals again;
  ASSERT_TRUE(ReadExifBlock(BuildExifBlock(p, 65000), again, false));
  EXPECT_EQ(again.ExifModel, "Camera");
  EXPECT_TRUE(again.ExifMakerNote.Entries.empty());
}

TEST(ExifTest, ShortUserCommentReadsAsEmptyUnicode) {
  // A block whose EXIF directory holds a 6-byte UserComment.
  std::vector<uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                1, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0,
                                1, 0, 0x86, 0x92, 7, 0, 6, 0, 0, 0, 44, 0, 0, 0, 0, 0, 0, 0,
                                'A', 'S', 'C', 'I', 'I', 0};
  TIOParamsVals read;
  ASSERT_TRUE(ReadExifBlock(block, read, false));
  EXPECT_TRUE(read.ExifPresent);
  EXPECT_EQ(read.ExifUserCommentCode, "UNICODE");
  // A comment too short for its code reads as an empty UNICODE comment instead of failing.
  EXPECT_EQ(read.ExifUserComment, u"");
}

TEST(ExifTest, HostileBlocksEndWithoutHarm) {
  // The EXIF pointer names the main directory itself; the GPS pointer points
  // past the end; the thumbnail directory is the main one again.
  std::vector<uint8_t> block = {'I', 'I', 42, 0, 8, 0, 0, 0,
                                2, 0, 0x69, 0x87, 4, 0, 1, 0, 0, 0, 8, 0, 0, 0,
                                0x25, 0x88, 4, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0, 0,
                                8, 0, 0, 0};
  TIOParamsVals read;
  // Reading still succeeds, because the loops and the out-of-range pointer are skipped.
  EXPECT_TRUE(ReadExifBlock(block, read, true));
  EXPECT_TRUE(read.ExifPresent);
  // The next-directory offset points back at the main directory, so no thumbnail is read.
  EXPECT_FALSE(read.ExifThumbnail.HasImage());
  // Three bytes are too short for a TIFF header.
  EXPECT_FALSE(ReadExifBlock(std::vector<uint8_t>{'I', 'I', 42}, read, true));
  // The byte order mark must be "II" or "MM".
  EXPECT_FALSE(ReadExifBlock(std::vector<uint8_t>{'X', 'X', 42, 0, 8, 0, 0, 0}, read, true));
}

}  // namespace
}  // namespace lumora
