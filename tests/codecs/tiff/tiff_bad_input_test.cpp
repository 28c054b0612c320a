// Hostile and broken TIFF files: every one ends with a reason (or the part
// of the picture the data hold), without a crash, a hang or an allocation
// the data cannot justify.
#include <gtest/gtest.h>

#include <vector>

#include "tiff_test_util.h"

namespace lumora {
namespace {

using namespace tifftest;

TIOFailure LoadFailure(const std::vector<uint8_t>& bytes, TLoaded& loaded) {
  Load(loaded, bytes);
  return loaded.Io.LastFailure();
}

// LZW codes, most significant bit first, growing one code early as TIFF's
// LZW does.
std::vector<uint8_t> LzwCodes(const std::vector<int>& codes) {
  std::vector<uint8_t> out;
  uint32_t buffer = 0;
  int bits = 0, width = 9, next = 258;
  for (size_t i = 0; i < codes.size(); ++i) {
    buffer = (buffer << width) | static_cast<uint32_t>(codes[i]);
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
    if (codes[i] == 256) {
      width = 9, next = 258;
      continue;
    }
    if (i > 0 && codes[i - 1] != 256) ++next;  // every code after the first adds an entry
    if (next >= 511 && width == 9) width = 10;
    if (next >= 1023 && width == 10) width = 11;
    if (next >= 2047 && width == 11) width = 12;
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(buffer << (8 - bits)));
  return out;
}

TEST(TiffBadInputTest, DirectoryLoopsEndTheWalk) {
  // A directory whose next offset is itself, and two that point at each other.
  TTestTiff one;
  one.Simple(1, 1, 1, {9});
  std::vector<uint8_t> self = one.Bytes();
  const uint32_t first = self[4] | (self[5] << 8);
  const size_t nextAt = first + 2 + 12 * (self[first] | (self[first + 1] << 8));
  for (int i = 0; i < 4; ++i) self[nextAt + i] = static_cast<uint8_t>(first >> (8 * i));
  TLoaded a;
  EXPECT_FALSE(LoadFailure(self, a));
  EXPECT_EQ(a.Io.Params.TiffImageCount, 1);

  TTestTiff two;
  two.Simple(1, 1, 1, {1}).NextPage().Simple(1, 1, 1, {2});
  std::vector<uint8_t> loop = two.Bytes();
  const uint32_t d0 = loop[4] | (loop[5] << 8);
  const size_t next0 = d0 + 2 + 12 * (loop[d0] | (loop[d0 + 1] << 8));
  const uint32_t d1 = loop[next0] | (loop[next0 + 1] << 8);
  const size_t next1 = d1 + 2 + 12 * (loop[d1] | (loop[d1 + 1] << 8));
  for (int i = 0; i < 4; ++i) loop[next1 + i] = static_cast<uint8_t>(d0 >> (8 * i));
  TLoaded b;
  b.Io.Params.SetImageIndex(1);
  EXPECT_FALSE(LoadFailure(loop, b));
  EXPECT_EQ(b.Io.Params.TiffImageCount, 2);
  EXPECT_EQ(Pixel(b.Io.Bitmap(), 0, 0).g, 2);
}

TEST(TiffBadInputTest, EveryBrokenLayoutEndsWithItsReason) {
  struct TCase {
    const char* Name;
    TTestTiff File;
    TIOFailureKind Kind;
  };
  TCase cases[] = {
      {"strip data outside the file",
       TTestTiff().Long(256, {4}).Long(257, {4}).Short(258, {8}).Short(262, {1}).Forged(273, 4, 1, 0x7FFFFFF0).Long(279, {16}),
       TIOFailureKind::InvalidData},
      {"offset array beyond the file",
       TTestTiff().Long(256, {4}).Long(257, {4}).Short(258, {8}).Short(262, {1}).Forged(273, 4, 1000000, 0x100),
       TIOFailureKind::InvalidData},
      {"huge picture over a few bytes",
       TTestTiff().Long(256, {60000}).Long(257, {60000}).Short(258, {8}).Short(262, {1}).Blocks({{1, 2, 3}}),
       TIOFailureKind::InvalidData},
      {"tile far larger than the picture",
       TTestTiff().Long(256, {10}).Long(257, {10}).Short(258, {8}).Short(262, {1}).Long(322, {1 << 16})
           .Long(323, {1 << 16}).Blocks({{1, 2, 3, 4}}, true),
       TIOFailureKind::InvalidData},
      {"samples of different depths",
       TTestTiff().Long(256, {1}).Long(257, {1}).Short(277, {3}).Short(258, {8, 8, 16}).Short(262, {2}).Blocks({{1, 2, 3, 4}}),
       TIOFailureKind::InvalidData},
      {"no size", TTestTiff().Short(258, {8}).Short(262, {1}).Blocks({{1}}), TIOFailureKind::InvalidData},
      {"palette without colour map", TTestTiff().Simple(2, 1, 1, {0, 1}, 3), TIOFailureKind::Unsupported},
      {"unknown compression", TTestTiff().Simple(2, 1, 1, {0, 1}).Short(259, {34712}), TIOFailureKind::Unsupported},
      {"subsampled YCbCr of seven samples",
       TTestTiff().Long(256, {8}).Long(257, {4}).Short(277, {7}).Short(258, std::vector<uint16_t>(7, 8))
           .Short(262, {6}).Blocks({std::vector<uint8_t>(100, 1)}),
       TIOFailureKind::Unsupported},
      {"LZW table overflowing",
       TTestTiff().Long(256, {64}).Long(257, {64}).Short(258, {8}).Short(262, {1}).Short(259, {5})
           .Blocks({LzwCodes([] {
             std::vector<int> codes = {256};
             codes.insert(codes.end(), 4000, 'A');  // past 4096 entries without a clear code
             return codes;
           }())}),
       TIOFailureKind::InvalidData},
      {"not a TIFF header", TTestTiff(), TIOFailureKind::InvalidData},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = c.File.Bytes();
    if (std::string(c.Name) == "not a TIFF header") bytes[0] = 'X', bytes[1] = 'X';
    TLoaded loaded;
    const TIOFailure failure = LoadFailure(bytes, loaded);
    EXPECT_TRUE(loaded.Io.Aborting);
    EXPECT_EQ(failure.Kind, c.Kind) << failure.Describe();
    EXPECT_FALSE(failure.Text.empty());
  }
}

// Old-style JPEG pages are sized before their data are looked at: a huge
// one over a few bytes is refused before the page is allocated.
TEST(TiffBadInputTest, HugeOldStyleJpegPageOverAFewBytesIsRefusedBeforeAllocating) {
  const std::vector<uint8_t> bytes = TTestTiff()
                                         .Long(256, {60000}).Long(257, {60000}).Short(258, {8}).Short(262, {1})
                                         .Short(259, {6}).Blocks({{1, 2, 3}})
                                         .Bytes();
  TLoaded loaded;
  const TIOFailure failure = LoadFailure(bytes, loaded);
  EXPECT_EQ(failure.Kind, TIOFailureKind::InvalidData) << failure.Describe();
  EXPECT_EQ(failure.Text, "too little data for the image size");
  EXPECT_TRUE(loaded.Io.Bitmap().IsEmpty());
}

TEST(TiffBadInputTest, ShortDataShowWhatTheyHold) {
  // A byte count past the end of the file: cut to the file; rows the data
  // do not reach stay blank.
  TTestTiff t;
  t.Long(256, {4}).Long(257, {4}).Short(258, {8}).Short(262, {1}).Forged(279, 4, 1, 0xFFFFFFFF);
  t.Blocks({{1, 2, 3, 4, 5, 6, 7, 8}});
  TLoaded loaded;
  EXPECT_FALSE(LoadFailure(t.Bytes(), loaded));
  ASSERT_EQ(loaded.Io.Bitmap().Height(), 4);
  EXPECT_EQ(Pixel(loaded.Io.Bitmap(), 3, 1).g, 8);

  // Fax data whose runs go past the width, or that end early: the rows keep
  // the width, the rest stays white.
  TTestTiff fax;
  fax.Long(256, {16}).Long(257, {8}).Short(258, {1}).Short(262, {0}).Short(259, {4});
  fax.Blocks({{0x00, 0x01, 0xFF, 0x00, 0x7F, 0x12}});
  TLoaded faxed;
  EXPECT_FALSE(LoadFailure(fax.Bytes(), faxed));
  EXPECT_EQ(faxed.Io.Bitmap().Width(), 16);
  EXPECT_EQ(faxed.Io.Bitmap().Height(), 8);
}

}  // namespace
}  // namespace lumora
