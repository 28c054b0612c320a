// PackBits as TIFF, Photoshop and DICOM RLE share it.
#include "imageio/packbits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace lumora {
namespace {

TEST(PackBits, RunsOfFourOrMoreRepeatAndEverythingElseIsLiteral) {
  struct TCase {
    std::vector<uint8_t> Row, Packed;
  };
  // 300 nines split into runs of 128, 128 and 44; headers 0x81 and 0xD5 are -127 and -43, each
  // meaning count minus one repeats.
  std::vector<uint8_t> long300(300, 9), distinct130(130);
  for (size_t i = 0; i < distinct130.size(); ++i) distinct130[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> packedDistinct = {0x7F};
  packedDistinct.insert(packedDistinct.end(), distinct130.begin(), distinct130.begin() + 128);
  // 130 distinct bytes need two literal packets: 0x7F carries 128 bytes, then 0x01 carries the
  // last 2.
  packedDistinct.insert(packedDistinct.end(), {0x01, 128, 129});
  const TCase cases[] = {
      {{1, 2, 3, 3, 3, 3, 3, 4}, {0x01, 1, 2, 0xFC, 3, 0x00, 4}},
      {{5, 5, 5, 6}, {0x03, 5, 5, 5, 6}},
      {{7, 7, 7, 7}, {0xFD, 7}},
      {long300, {0x81, 9, 0x81, 9, 0xD5, 9}},
      {distinct130, packedDistinct},
      {{}, {}},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> packed;
    PackBits(c.Row, packed);
    EXPECT_EQ(packed, c.Packed) << c.Row.size();
  }
}

TEST(PackBits, DecodingUndoesCodingAndNeverOverruns) {
  std::mt19937 random(15);
  for (int n = 0; n < 400; ++n) {
    // Lengths 0 to 699; every third row draws from only two values.
    std::vector<uint8_t> row(random() % 700);
    // Few distinct values, so that runs of every length occur.
    for (uint8_t& b : row) b = static_cast<uint8_t>(random() % (n % 3 == 0 ? 2 : 200));
    std::vector<uint8_t> packed;
    PackBits(row, packed);
    // The span given to UnpackBits stops at row.size(), so the extra trailing byte is outside the
    // decoder's reach and is dropped before comparing.
    std::vector<uint8_t> out(row.size() + 1, 0xEE);
    EXPECT_EQ(UnpackBits(packed, std::span<uint8_t>(out.data(), row.size())).Produced, row.size());
    out.pop_back();
    EXPECT_EQ(out, row);
    // Worst case is one header per 128 literal bytes: 130 distinct bytes pack to 132.
    EXPECT_LE(packed.size(), row.size() + (row.size() + 127) / 128);
  }
  // A packet that announces more than the row holds stops at its end.
  const std::vector<uint8_t> greedy = {0x81, 1, 0x7F, 2, 3};
  std::vector<uint8_t> small(10);
  const TUnpacked unpacked = UnpackBits(greedy, small);
  EXPECT_EQ(unpacked.Produced, 10u);
  // Only the two bytes of the 0x81 packet are read; nothing after it.
  EXPECT_EQ(unpacked.Consumed, 2u);
}

}  // namespace
}  // namespace lumora
