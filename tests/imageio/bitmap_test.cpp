// TLmBitmap and TLmMask: geometry, the three storage locations, conversions
// between pixel formats, the alpha channel and whole-image operations.
#include "imageio/bitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "imageio/checked.h"
#include "imageio/cmyk.h"

#ifdef __linux__
#include <sys/stat.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;

// Restores the process-wide bitmap policy when a test changed it.
class TPolicyGuard {
 public:
  // Copies the policy that is current when the guard is built, and the destructor puts it back.
  // The restore therefore also happens when an ASSERT leaves the test early.
  TPolicyGuard() : saved_(BitmapPolicy()) {}
  ~TPolicyGuard() { SetBitmapPolicy(saved_); }

 private:
  TLmBitmapPolicy saved_;
};

// A private temporary folder for the temporary files of one test.
class TTempDir {
 public:
  TTempDir() {
    std::random_device rd;
    // The suffix comes from std::random_device, so two test processes running at once are unlikely
    // to share a folder.
    path_ = fs::temp_directory_path() / ("lumora-bitmap-test-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if the folder or a file in it
    // cannot be removed.
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  // Counts only regular files directly in the folder; each entry adds its is_regular_file()
  // result, which is 0 or 1.
  int FileCount() const {
    int n = 0;
    for (auto& entry : fs::directory_iterator(path_)) n += entry.is_regular_file();
    return n;
  }

 private:
  fs::path path_;
};

// The temporary files of one test go to a folder of their own; the policy
// is restored afterwards.
class TTempFolderPolicy : public TTempDir {
 public:
  // Construction order matters here. The TTempDir base makes the folder first, then guard_ saves
  // the old policy, then this body points TempDirectory at the folder. Destruction runs the other
  // way: guard_ restores the policy before the base removes the folder.
  TTempFolderPolicy() {
    TLmBitmapPolicy policy = BitmapPolicy();
    policy.TempDirectory = Path();
    SetBitmapPolicy(policy);
  }

 private:
  TPolicyGuard guard_;
};

// Bytes that differ from row to row and column to column.
uint8_t Pattern(int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13 + 1); }

// Writes every byte up to RowLen, padding included. ExpectPattern then checks only the bytes that
// hold pixels.
void WritePattern(TLmBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (size_t x = 0; x < bmp.RowLen(); ++x) row[x] = Pattern(static_cast<int>(x), y);
  }
}

// Checks the pattern in an order that jumps around, so that the file
// location has to reload rows it wrote earlier.
void ExpectPattern(TLmBitmap& bmp) {
  // Rounds the pixel bits up to whole bytes. For example, 37 pf24RGB pixels are 888 bits, giving
  // 111 bytes against a RowLen of 112, and 9 pf1g pixels give (9 + 7) / 8 = 2 bytes.
  const size_t bytes = (static_cast<size_t>(bmp.Width()) * bmp.BitCount() + 7) / 8;  // padding carries nothing
  std::vector<int> order;
  // For 50 rows this visits 49, 47, …, 1 and then 0, 2, …, 48, so each row is checked exactly
  // once.
  for (int y = bmp.Height() - 1; y >= 0; y -= 2) order.push_back(y);
  for (int y = 0; y < bmp.Height(); y += 2) order.push_back(y);
  for (int y : order) {
    const uint8_t* row = bmp.ScanLine(y);
    for (size_t x = 0; x < bytes; ++x)
      ASSERT_EQ(row[x], Pattern(static_cast<int>(x), y)) << "row " << y << " byte " << x;
  }
}

// Stores the bytes as blue, green, red, the byte order of a pf24RGB pixel. It returns the bitmap
// so that calls can be chained.
TLmBitmap& SetPixel24(TLmBitmap& bmp, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = bmp.ScanLine(y) + x * 3;
  p[0] = b;
  p[1] = g;
  p[2] = r;
  return bmp;
}

TLmRGBTriple Pixel24(TLmBitmap& bmp, int x, int y) {
  TLmRGBTriple c;
  // Copies the three stored bytes straight into a TLmRGBTriple. The comparisons with FromRGB
  // therefore rely on the triple having the same blue-green-red layout that SetPixel24 writes.
  std::memcpy(&c, bmp.ScanLine(y) + x * 3, 3);
  return c;
}

// ---- Geometry -----------------------------------------------------------------

TEST(BitmapGeometry, RowLengthBitsAndChannelsPerFormat) {
  // Row lengths are rounded up to a multiple of 4 bytes. For example, 3 px of pf24RGB is 9 bytes,
  // rounded to 12; 9 px of pf1g is 2 bytes, rounded to 4; 33 px of pf1g is 5 bytes, rounded to 8;
  // and 1 px of pfRGB48 is 6 bytes, rounded to 8.
  struct Case {
    int width;
    TLmPixelFormat format;
    size_t rowLen;
    int bits, channels;
  } cases[] = {
      {3, pf24RGB, 12, 24, 3}, {9, pf1g, 4, 1, 1},     {1, pfRGB48, 8, 48, 3}, {5, pf8p, 8, 8, 1},
      {5, pf8g, 8, 8, 1},      {3, pf16g, 8, 16, 1},   {2, pf32f, 8, 32, 1},   {2, pfCMYK, 8, 32, 4},
      {2, pfCIELab, 8, 24, 3}, {2, pf32RGB, 8, 32, 4}, {33, pf1g, 8, 1, 1},
  };
  for (const Case& c : cases) {
    TLmBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(c.width, 2, c.format)) << PixelFormatName(c.format);
    EXPECT_EQ(bmp.RowLen(), c.rowLen) << PixelFormatName(c.format);
    EXPECT_EQ(bmp.BitCount(), c.bits);
    EXPECT_EQ(bmp.ChannelCount(), c.channels);
    EXPECT_EQ(bmp.Width(), c.width);
    EXPECT_EQ(bmp.Height(), 2);
    EXPECT_EQ(bmp.PixelFormat(), c.format);
  }
}

TEST(BitmapGeometry, InvalidSizesFailAndLeaveTheBitmapEmpty) {
  struct Case {
    int w, h;
    TLmPixelFormat f;
  } cases[] = {{0, 5, pf24RGB},       {5, 0, pf24RGB},        {-3, 5, pf8g},
               {5, 5, pfNone},        {5, 5, static_cast<TLmPixelFormat>(42)},
               {100000, 100000, pf1g},  // more pixels than any image may have
               {INT32_MAX, 1, pf24RGB}};  // a row longer than one block
  for (const Case& c : cases) {
    TLmBitmap bmp;
    // A valid 4 x 4 image is allocated first, so each case also shows that a failed Allocate
    // discards the earlier image instead of keeping it.
    ASSERT_TRUE(bmp.Allocate(4, 4, pf24RGB));
    // The cases cover a zero or negative side, the pfNone format, an out-of-range enum value of
    // 42, 10^10 pixels, and a pf24RGB row of INT32_MAX × 3 bytes.
    EXPECT_FALSE(bmp.Allocate(c.w, c.h, c.f)) << c.w << " x " << c.h;
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_EQ(bmp.Height(), 0);
    EXPECT_TRUE(bmp.IsEmpty());
    EXPECT_EQ(bmp.ScanLine(0), nullptr);
  }
}

TEST(BitmapGeometry, MemoryRowsAreBottomUpInOneAlignedBlock) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(5, 4, pf24RGB));
  EXPECT_EQ(bmp.Location(), locMemory);
  // The bottom row starts the block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(bmp.ScanLine(3)) % 64, 0u);
  // Bottom-up order means that each row lies one RowLen above the row below it in memory, so row 0
  // has the highest address.
  EXPECT_EQ(bmp.ScanLine(0), bmp.ScanLine(1) + bmp.RowLen());
}

// Calling Allocate again with the same width, height and format must not reallocate. Both the
// pointer and the byte written before are expected to survive.
TEST(BitmapGeometry, UnchangedAllocateKeepsThePixels) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(6, 3, pf8g));
  uint8_t* before = bmp.ScanLine(0);
  before[0] = 77;
  ASSERT_TRUE(bmp.Allocate(6, 3, pf8g));
  EXPECT_EQ(bmp.ScanLine(0), before);
  EXPECT_EQ(bmp.ScanLine(0)[0], 77);
}

TEST(BitmapGeometry, RowAlignmentReLaysRowsAndKeepsPixels) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(3, 5, pf24RGB));
  WritePattern(bmp);
  std::vector<std::vector<uint8_t>> rows;
  // Saves only the 9 bytes that hold pixels (3 px × 3 bytes); the padding is not compared.
  for (int y = 0; y < 5; ++y) rows.emplace_back(bmp.ScanLine(y), bmp.ScanLine(y) + 9);

  // The alignment is given in bits. 512 bits is 64 bytes, so the 9-byte rows grow to a RowLen of
  // 64 and every row starts on a 64-byte boundary.
  bmp.SetRowAlignment(512);
  EXPECT_EQ(bmp.RowLen(), 64u);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bmp.ScanLine(y)) % 64, 0u);
    EXPECT_EQ(std::vector<uint8_t>(bmp.ScanLine(y), bmp.ScanLine(y) + 9), rows[y]);
  }
  // An alignment of 8 bits is byte alignment, so RowLen shrinks to the bare 9 bytes while the
  // pixels stay in place.
  bmp.SetRowAlignment(8);
  EXPECT_EQ(bmp.RowLen(), 9u);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(std::vector<uint8_t>(bmp.ScanLine(y), bmp.ScanLine(y) + 9), rows[y]);
}

// ---- Locations ------------------------------------------------------------------

enum class TStorage { Block, Segments, File };

std::string StorageName(TStorage storage) {
  switch (storage) {
    case TStorage::Block: return "Block";
    case TStorage::Segments: return "Segments";
    // The default branch names TStorage::File.
    default: return "File";
  }
}

// Runs each test once per storage. Test-body locals are destroyed before the fixture members, so
// the bitmaps close their files before temp_ removes the folder and guard_ then restores the
// policy.
class BitmapLocation : public ::testing::TestWithParam<TStorage> {
 protected:
  // Sets the policy and the bitmap up so that a 37 x 50 pf24RGB image
  // (RowLen 112, 5600 bytes) lands in the storage under test.
  void Prepare(TLmBitmap& bmp) {
    TLmBitmapPolicy policy = BitmapPolicy();
    policy.TempDirectory = temp_.Path();
    if (GetParam() == TStorage::Segments) {
      policy.MaxBlockSize = 3000;  // one block cannot be had, 4 segments of 13 rows can
      policy.MinSegmentSize = 0;
    }
    SetBitmapPolicy(policy);
    // A threshold of 0 puts any allocation in the file location. In BitmapFileLocation, 400 bytes
    // go to a file with a threshold of 100 but stay in memory with a threshold of 1000.
    if (GetParam() == TStorage::File) bmp.SetFileThreshold(0);
  }

  TPolicyGuard guard_;
  TTempDir temp_;
};

TEST_P(BitmapLocation, RowsReadBackAsWritten) {
  TLmBitmap bmp;
  Prepare(bmp);
  ASSERT_TRUE(bmp.Allocate(37, 50, pf24RGB));
  // Segmented storage still reports locMemory; only the file storage reports locFile.
  EXPECT_EQ(bmp.Location(), GetParam() == TStorage::File ? locFile : locMemory);
  if (GetParam() == TStorage::Segments) {
    // Unlike the single bottom-up block, segment rows run top-down, so row 1 follows row 0.
    EXPECT_EQ(bmp.ScanLine(1), bmp.ScanLine(0) + bmp.RowLen());  // top-down
  }
  WritePattern(bmp);
  ExpectPattern(bmp);
}

// The reference is built in ordinary memory with an alpha channel. Assign then copies it into the
// storage chosen by Prepare, so every later check compares the storage under test against known
// values.
TEST_P(BitmapLocation, WholeImageOperationsMatchMemory) {
  TLmBitmap reference;
  ASSERT_TRUE(reference.Allocate(37, 50, pf24RGB));
  WritePattern(reference);
  reference.AlphaChannel().Fill(200);
  reference.SetAlpha(3, 4, 10);

  TLmBitmap bmp;
  Prepare(bmp);
  bmp.Assign(reference);
  ExpectPattern(bmp);
  EXPECT_EQ(bmp.Alpha(3, 4), 10);
  EXPECT_EQ(bmp.Alpha(5, 4), 200);

  // Conversions and a fill go through whole rows in every location.
  bmp.SetPixelFormat(pfRGB48);
  // The round trip through pfRGB48 must be lossless, which the RoundTripsThatMustBeLossless test
  // also requires, so the pattern has to come back byte for byte.
  bmp.SetPixelFormat(pf24RGB);
  ExpectPattern(bmp);
  // Colour values pack red in the high byte, so 0x123456 is red 0x12, green 0x34 and blue 0x56.
  bmp.Fill(0x123456);
  EXPECT_EQ(Pixel24(bmp, 36, 49), TLmRGBTriple::FromRGB(0x12, 0x34, 0x56));
  EXPECT_EQ(Pixel24(bmp, 0, 0), TLmRGBTriple::FromRGB(0x12, 0x34, 0x56));

  // The image grows from 37 x 50 to 40 x 60. The old area keeps its pixels and alpha, while the
  // new pixel at (39, 59) is black with alpha 255.
  ASSERT_TRUE(bmp.Resize(40, 60));
  EXPECT_EQ(Pixel24(bmp, 36, 49), TLmRGBTriple::FromRGB(0x12, 0x34, 0x56));
  EXPECT_EQ(Pixel24(bmp, 39, 59), TLmRGBTriple{});
  EXPECT_EQ(bmp.Alpha(39, 59), 255);
  EXPECT_EQ(bmp.Alpha(3, 4), 10);
}

// A new allocation is black in every location, and Fill(0) makes any image
// black again, also one that was written.
TEST_P(BitmapLocation, NewImagesAreBlackAndFillZeroClears) {
  TLmBitmap bmp;
  Prepare(bmp);
  ASSERT_TRUE(bmp.Allocate(37, 50, pf24RGB));
  bmp.Fill(0);
  // Rows 0, 17 and 49 sample the top, the middle and the bottom of the new image.
  for (int y : {0, 17, 49}) EXPECT_EQ(Pixel24(bmp, 36, y), TLmRGBTriple{}) << y;
  WritePattern(bmp);
  bmp.Fill(0);
  // Only the 111 pixel bytes of each row (37 × 3) are checked, which leaves the one padding byte
  // out.
  for (int y = 0; y < 50; ++y)
    for (size_t i = 0; i < 37 * 3; ++i) ASSERT_EQ(bmp.ScanLine(y)[i], 0) << y;
}

// The name generator turns each parameter into a suffix such as /Segments, so each instance reads
// as All/BitmapLocation.<Test>/<Storage>.
INSTANTIATE_TEST_SUITE_P(All, BitmapLocation,
                         ::testing::Values(TStorage::Block, TStorage::Segments, TStorage::File),
                         [](const auto& info) { return StorageName(info.param); });

TEST(BitmapFileLocation, ImageAboveTheThresholdGoesToAFileThatVanishesWithIt) {
  TTempFolderPolicy temp;
  {
    TLmBitmap bmp;
    bmp.SetFileThreshold(100);
    // At 20 px of pf8g the rows need no padding, so the image is 20 × 20 = 400 bytes, above the
    // threshold of 100.
    ASSERT_TRUE(bmp.Allocate(20, 20, pf8g));  // 400 bytes
    EXPECT_EQ(bmp.Location(), locFile);
#ifdef _WIN32
    // Windows keeps the name until the handle closes.
    ASSERT_EQ(temp.FileCount(), 1);
    // The expected file name is 16 characters: 4 for "IMG-", 8 hexadecimal digits and 4 for
    // ".tmp".
    std::string name = fs::directory_iterator(temp.Path())->path().filename().string();
    ASSERT_EQ(name.size(), 16u) << name;
    EXPECT_EQ(name.substr(0, 4), "IMG-");
    EXPECT_EQ(name.substr(12), ".tmp");
    // Searching from position 4 for the first character that is not an uppercase hex digit must
    // land on 12, which proves that characters 4 to 11 are all hex digits.
    EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 4), 12u) << name;
#endif
    // Row 0 written, row 1 fetched, row 0 again: the bytes come back.
    std::memset(bmp.ScanLine(0), 0xAB, bmp.RowLen());
    // Fetching another row makes the file location give up row 0, so reading row 0 again must
    // return the bytes that were written to the file.
    bmp.ScanLine(1);
    EXPECT_EQ(bmp.ScanLine(0)[7], 0xAB);

    TLmBitmap small;
    small.SetFileThreshold(1000);
    ASSERT_TRUE(small.Allocate(20, 20, pf8g));
    EXPECT_EQ(small.Location(), locMemory);
  }
  // Both bitmaps are gone at the end of the inner block, and no regular file may remain in the
  // folder.
  EXPECT_EQ(temp.FileCount(), 0);
}

TEST(BitmapFileLocation, AccessDecidesWhatIsReadAndWritten) {
  TTempFolderPolicy temp;
  TLmBitmap bmp;
  bmp.SetFileThreshold(0);
  ASSERT_TRUE(bmp.Allocate(8, 3, pf8g));
  // Fill(5) sets every byte of all three rows to 5.
  bmp.Fill(5);
  bmp.SetAccess(accRead);  // rows may be changed in the buffer but are not written back
  bmp.ScanLine(0)[0] = 99;
  // Under accRead, moving to row 1 drops the 99 written into row 0 without writing it back.
  bmp.ScanLine(1);
  EXPECT_EQ(bmp.ScanLine(0)[0], 5);
  bmp.SetAccess(accWrite);  // rows are not read: the buffer keeps the last row's bytes
  std::memset(bmp.ScanLine(2), 42, bmp.RowLen());
  // Under accWrite, row 1 is handed out without being read, so it still holds the 42s of row 2.
  EXPECT_EQ(bmp.ScanLine(1)[0], 42);
  bmp.SetAccess(accReadWrite);
  // The checks under accReadWrite show that rows 1 and 2 both ended up as 42 in the file, while
  // row 0 keeps the 5 from Fill.
  EXPECT_EQ(bmp.ScanLine(1)[0], 42);
  EXPECT_EQ(bmp.ScanLine(2)[0], 42);
  EXPECT_EQ(bmp.ScanLine(0)[0], 5);
  {
    TLmAccessScope readOnly(bmp, accRead);
    EXPECT_EQ(bmp.Access(), accRead);
    bmp.ScanLine(0)[0] = 6;
    // Moving to row 1 while read-only drops the 6, so row 0 still reads 5 after the scope ends.
    bmp.ScanLine(1);
  }
  EXPECT_EQ(bmp.Access(), accReadWrite);
  EXPECT_EQ(bmp.ScanLine(0)[0], 5);
}

TEST(BitmapFileLocation, FallbacksWhenMemoryFails) {
  TPolicyGuard guard;
  TTempDir temp;
  TLmBitmapPolicy policy = BitmapPolicy();
  policy.TempDirectory = temp.Path();
  // A 30 px pf24RGB row is 90 bytes, padded to 92. A single row already exceeds 64 bytes, so
  // neither one block nor segments can hold the image.
  policy.MaxBlockSize = 64;  // no block or segment can be had
  SetBitmapPolicy(policy);
  {
    TLmBitmap bmp;
    // Without any SetFileThreshold call the allocation still lands in the file, through the
    // fallback the policy allows.
    ASSERT_TRUE(bmp.Allocate(30, 30, pf24RGB));
    EXPECT_EQ(bmp.Location(), locFile);
  }
  policy.UseFileFallback = false;
  SetBitmapPolicy(policy);
  TLmBitmap bmp;
  // With the fallback switched off there is nowhere left to put the image, so Allocate returns
  // false instead of throwing.
  EXPECT_FALSE(bmp.Allocate(30, 30, pf24RGB));
  EXPECT_TRUE(bmp.IsEmpty());
  // Operations other than Allocate report the failure as an exception.
  std::vector<uint8_t> block(32 * 30);
  TLmBitmap wrapped;
  // Wrapping allocates nothing, so it succeeds. The alpha channel and the pf24RGB conversion each
  // need new storage above the 64-byte limit, so both throw.
  wrapped.WrapMemory(30, 30, pf8g, block.data(), true);
  EXPECT_THROW(wrapped.AlphaChannel(), ELmOutOfMemory);
  EXPECT_THROW(wrapped.SetPixelFormat(pf24RGB), ELmOutOfMemory);
  // After the exceptions the bitmap is unchanged: it has no alpha channel and is still pf8g.
  EXPECT_FALSE(wrapped.HasAlphaChannel());
  EXPECT_EQ(wrapped.PixelFormat(), pf8g);
}

TEST(BitmapFileLocation, UnwritableTemporaryFolderFailsCleanly) {
  TPolicyGuard guard;
  TLmBitmapPolicy policy = BitmapPolicy();
  // Two levels of the path do not exist, so no temporary file can be created there.
  policy.TempDirectory = fs::temp_directory_path() / "lumora-no-such-folder" / "deeper";
  SetBitmapPolicy(policy);
  TLmBitmap bmp;
  bmp.SetFileThreshold(0);
  ASSERT_TRUE(bmp.Allocate(10, 10, pf8g));  // the file cannot be made: memory takes it
  EXPECT_EQ(bmp.Location(), locMemory);
}

TEST(BitmapLocations, SetLocationMovesPixelsPaletteAndAlpha) {
  TTempFolderPolicy temp;
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(11, 7, pf8p));
  WritePattern(bmp);
  // In a pf8p image, palette entry 9 and the alpha value must travel with the pixels to the file
  // location.
  bmp.SetPaletteColor(9, TLmColor{0x0A0B0C});
  bmp.SetAlpha(2, 3, 33);
  bmp.SetFileThreshold(0);
  // The threshold is set to 0 first, so the file location is open to the move.
  bmp.SetLocation(locFile);
  EXPECT_EQ(bmp.Location(), locFile);
  EXPECT_EQ(bmp.AlphaChannel().Location(), locFile);
  ExpectPattern(bmp);
  EXPECT_EQ(bmp.GetPaletteColor(9).ToColor(), 0x0A0B0Cu);
  EXPECT_EQ(bmp.Alpha(2, 3), 33);
  // Raises the threshold to 1 MiB, well above the 84 bytes of the image (RowLen 12 × 7 rows),
  // before asking for memory.
  bmp.SetFileThreshold(1 << 20);
  bmp.SetLocation(locMemory);
  EXPECT_EQ(bmp.Location(), locMemory);
  ExpectPattern(bmp);
  EXPECT_EQ(bmp.Alpha(2, 3), 33);
}

// A 20000 x 20000 24-bit picture (1.2 GB) must fit in every build, the
// 32-bit one included: memory, segments or a temporary file take it.
TEST(BitmapLocations, HugeImageCanBeAllocatedAndAddressed) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(20000, 20000, pf24RGB));
  // 20000 × 3 bytes is already a multiple of 4, so there is no padding and the image is 60000 ×
  // 20000 = 1.2 × 10^9 bytes.
  ASSERT_EQ(bmp.RowLen(), 60000u);
  std::memset(bmp.ScanLine(19999), 0x5A, bmp.RowLen());
  std::memset(bmp.ScanLine(0), 0xA5, bmp.RowLen());
  EXPECT_EQ(bmp.ScanLine(19999)[59999], 0x5A);
  EXPECT_EQ(bmp.ScanLine(0)[12345], 0xA5);
  // In a 32-bit process that amount of address space cannot be expected, so the image must end up
  // in a file.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(bmp.Location(), locFile);
  }
}

#ifdef __linux__
// Disk blocks held by this process's temporary image files (unlinked, still
// open): what a picture in the file location really costs.
uint64_t TemporaryImageFileBytes() {
  // Each entry in /proc/self/fd is a symbolic link to an open file. A file that has been unlinked
  // still shows its old path there, which still contains "IMG-".
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || target.find("IMG-") == std::string::npos) continue;
    struct stat st;
    // stat follows the link to the open file itself; st_blocks counts 512-byte units of disk space
    // actually allocated.
    if (stat(entry.path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}
#endif

// A picture of 10.8 GB that a reader allocates but hardly draws costs
// neither time nor disk: rows never written read black, Fill(0) writes
// nothing, and only the rows written take space.
TEST(BitmapFileLocation, RowsNeverWrittenCostNothing) {
  TTempFolderPolicy temp;
  TLmBitmap bmp;
  bmp.SetFileThreshold(0);
  // RowLen is 180000 bytes, so the whole image would be 10.8 × 10^9 bytes; byte 179999 is the last
  // byte of a row.
  ASSERT_TRUE(bmp.Allocate(60000, 60000, pf24RGB));
  ASSERT_EQ(bmp.Location(), locFile);
  bmp.Fill(0);
  std::memset(bmp.ScanLine(59999), 0x5A, bmp.RowLen());
  // Row 30000 was never written and must read as zero.
  EXPECT_EQ(bmp.ScanLine(30000)[179999], 0);
  EXPECT_EQ(bmp.ScanLine(59999)[179999], 0x5A);
  // The second Fill(0) must also clear the written row 59999.
  bmp.Fill(0);
  EXPECT_EQ(bmp.ScanLine(59999)[179999], 0);
  EXPECT_EQ(bmp.ScanLine(0)[0], 0);
#ifdef __linux__
  // The limit is 16 MiB (16 << 20 = 16,777,216 bytes), far below the 10.8 GB a fully written file
  // would take.
  EXPECT_LT(TemporaryImageFileBytes(), uint64_t{16} << 20);
#endif
}

TEST(BitmapLocations, WrapMemoryAdoptsAnOutsideBlockEitherWayUp) {
  // A 3 px pf8g row pads to 4 bytes, so the block holds 12 bytes with the values 0 to 11.
  std::vector<uint8_t> block(4 * 3, 0);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  TLmBitmap bmp;
  // With true, row 0 starts the block, so byte 1 of row 2 is at offset 2 × 4 + 1 = 9.
  bmp.WrapMemory(3, 3, pf8g, block.data(), true);
  EXPECT_EQ(bmp.ScanLine(0), block.data());
  EXPECT_EQ(bmp.ScanLine(2)[1], 9);
  // With false, the same block is read bottom-up: row 2 starts the block and row 0 begins at
  // offset 8, so its byte 1 is again offset 9.
  bmp.WrapMemory(3, 3, pf8g, block.data(), false);
  EXPECT_EQ(bmp.ScanLine(2), block.data());
  EXPECT_EQ(bmp.ScanLine(0)[1], 9);
  bmp.FreeImage();
  EXPECT_EQ(block[9], 9);  // not owned, not touched
}

// ---- Whole-image operations --------------------------------------------------------

TEST(BitmapCopies, AssignCopiesEverythingButTheLocation) {
  TLmBitmap source;
  ASSERT_TRUE(source.Allocate(13, 9, pf8p));
  WritePattern(source);
  source.SetPaletteColor(200, TLmColor{0xFF8000});
  // TargetColorCount and OneBitConversion are public settings, and Assign copies them along with
  // the pixels, the palette and the alpha.
  source.TargetColorCount = 16;
  source.OneBitConversion = 0;
  source.SetAlpha(12, 8, 1);

  TLmBitmap target;
  target.Assign(source);
  EXPECT_EQ(target.Width(), 13);
  EXPECT_EQ(target.PixelFormat(), pf8p);
  ExpectPattern(target);
  EXPECT_EQ(target.GetPaletteColor(200).ToColor(), 0xFF8000u);
  EXPECT_EQ(target.TargetColorCount, 16);
  EXPECT_EQ(target.OneBitConversion, 0);
  EXPECT_EQ(target.Alpha(12, 8), 1);
  // The target gets its own storage; it does not share rows with the source.
  EXPECT_NE(target.ScanLine(0), source.ScanLine(0));

  TLmBitmap plain;
  ASSERT_TRUE(plain.Allocate(2, 2, pf24RGB));
  // Assigning an image without an alpha channel removes the alpha channel the target had.
  target.Assign(plain);
  EXPECT_FALSE(target.HasAlphaChannel());
  EXPECT_EQ(target.PixelFormat(), pf24RGB);
}

TEST(BitmapCopies, SwapToMovesTheStorageWithoutCopying) {
  TLmBitmap source, target;
  ASSERT_TRUE(source.Allocate(5, 5, pf8g));
  WritePattern(source);
  source.SetAlpha(1, 1, 7);
  uint8_t* row = source.ScanLine(2);
  ASSERT_TRUE(target.Allocate(50, 50, pf24RGB));
  // The target receives the source's storage, so its row pointer equals the saved one, and the
  // source is left empty without an alpha channel.
  source.SwapTo(target);
  EXPECT_TRUE(source.IsEmpty());
  EXPECT_FALSE(source.HasAlphaChannel());
  EXPECT_EQ(target.ScanLine(2), row);
  EXPECT_EQ(target.PixelFormat(), pf8g);
  EXPECT_EQ(target.Alpha(1, 1), 7);
  ExpectPattern(target);
}

TEST(BitmapCopies, ResizeKeepsTheTopLeftPart) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(10, 3, pf1g));
  // memset fills the whole 4-byte row, so pixels 0 to 9 and the padding bits are all set.
  for (int y = 0; y < 3; ++y) std::memset(bmp.ScanLine(y), 0xFF, bmp.RowLen());
  ASSERT_TRUE(bmp.Resize(13, 4));
  EXPECT_EQ(bmp.ScanLine(0)[0], 0xFF);
  // Pixels are packed most significant bit first. Byte 1 holds pixels 8 to 15, so keeping pixels 8
  // and 9 gives 0x80 | 0x40 = 0xC0.
  EXPECT_EQ(bmp.ScanLine(2)[1], 0xC0);  // pixels 8, 9 kept, 10..12 new (black)
  EXPECT_EQ(bmp.ScanLine(3)[0], 0x00);
  bmp.SetHeight(1);
  EXPECT_EQ(bmp.Height(), 1);
  // A width of 0 is refused, and the image keeps its 13-pixel width.
  EXPECT_FALSE(bmp.Resize(0, 1));
  EXPECT_EQ(bmp.Width(), 13);
}

// ---- Palette ----------------------------------------------------------------------

TEST(BitmapPalette, EntriesOutsideThePaletteAreIgnored) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(4, 4, pf8p));
  ASSERT_EQ(bmp.PaletteLength(), 256);
  bmp.SetPaletteColor(255, TLmColor{0x010203});
  // Index 256 and index -1 are both outside the 256 entries, so these calls change nothing.
  bmp.SetPaletteColor(256, TLmColor{0xFFFFFF});
  bmp.SetPaletteColor(-1, TLmColor{0xFFFFFF});
  EXPECT_EQ(bmp.PaletteLength(), 256);
  EXPECT_EQ(bmp.GetPaletteColor(255).ToColor(), 0x010203u);
  // Reading an index outside the palette returns a black triple.
  EXPECT_EQ(bmp.GetPaletteColor(256), TLmRGBTriple{});

  const TLmRGBTriple four[4] = {TLmRGBTriple::FromRGB(1, 2, 3), {}, {}, TLmRGBTriple::FromRGB(9, 9, 9)};
  // Only entries 0 to 3 are replaced; the palette keeps all 256 entries.
  bmp.SetPalette(four, 4);
  EXPECT_EQ(bmp.PaletteLength(), 256);  // a pf8p image keeps an entry for every index
  EXPECT_EQ(bmp.GetPaletteColor(3), TLmRGBTriple::FromRGB(9, 9, 9));

  TLmBitmap other;
  bmp.TargetColorCount = 4;
  // CopyPaletteTo carries TargetColorCount along with the entries.
  bmp.CopyPaletteTo(other);
  EXPECT_EQ(other.PaletteLength(), 256);
  EXPECT_EQ(other.GetPaletteColor(0), TLmRGBTriple::FromRGB(1, 2, 3));
  EXPECT_EQ(other.TargetColorCount, 4);
}

TEST(BitmapPalette, ColorValuesPackRedHigh) {
  EXPECT_EQ(TLmRGBTriple::FromColor(0x112233), TLmRGBTriple::FromRGB(0x11, 0x22, 0x33));
  EXPECT_EQ(TLmRGBTriple::FromRGB(0x11, 0x22, 0x33).ToColor(), 0x112233u);
  // SwapRedBlue exchanges the high and low bytes, turning the red-high 0x0000FF into 0xFF0000, the
  // value COLORREF uses for that colour.
  EXPECT_EQ(SwapRedBlue(0x0000FF), 0xFF0000u);  // COLORREF red
}

// ---- Conversions -------------------------------------------------------------------

// Converts a one-pixel pf24RGB image and returns the destination bytes.
std::vector<uint8_t> ConvertPixel(TLmRGBTriple c, TLmPixelFormat to) {
  TLmBitmap bmp;
  EXPECT_TRUE(bmp.Allocate(1, 1, pf24RGB));
  std::memcpy(bmp.ScanLine(0), &c, 3);
  bmp.SetPixelFormat(to);
  EXPECT_EQ(bmp.PixelFormat(), to);
  // Returns BitCount / 8 bytes, so it is used only with formats of at least 8 bits per pixel.
  return std::vector<uint8_t>(bmp.ScanLine(0), bmp.ScanLine(0) + bmp.BitCount() / 8);
}

TEST(BitmapConversion, FromRGB24ToEachFormat) {
  SetCmykProfileEnabled(false);
  const TLmRGBTriple orange = TLmRGBTriple::FromRGB(200, 100, 50);
  // Gray: (200*21 + 100*71 + 50*8) div 100 = 117.
  EXPECT_EQ(ConvertPixel(orange, pf8g), std::vector<uint8_t>({117}));
  // 16-bit gray: (200*54484 + 100*183241 + 50*19275) div 1000 = 30184 = 0x75E8.
  EXPECT_EQ(ConvertPixel(orange, pf16g), std::vector<uint8_t>({0xE8, 0x75}));
  // Each 8-bit channel is widened by repeating its byte (200 becomes 0xC8C8), and pfRGB48 stores
  // red first. pf32RGB keeps the blue, green, red order and adds a 255 byte.
  EXPECT_EQ(ConvertPixel(orange, pfRGB48), std::vector<uint8_t>({0xC8, 0xC8, 0x64, 0x64, 0x32, 0x32}));
  EXPECT_EQ(ConvertPixel(orange, pf32RGB), std::vector<uint8_t>({50, 100, 200, 255}));
  EXPECT_EQ(ConvertPixel(TLmRGBTriple::FromRGB(255, 0, 0), pfCMYK), std::vector<uint8_t>({255, 0, 0, 255}));
  EXPECT_EQ(ConvertPixel(TLmRGBTriple{}, pfCMYK), std::vector<uint8_t>({0, 0, 0, 1}));
  // White becomes L at its maximum of 255, with both a and b equal to 0.
  EXPECT_EQ(ConvertPixel(TLmRGBTriple::FromRGB(255, 255, 255), pfCIELab), std::vector<uint8_t>({255, 0, 0}));
  SetCmykProfileEnabled(true);

  auto f = ConvertPixel(orange, pf32f);
  float value;
  std::memcpy(&value, f.data(), 4);
  // The float gray uses the weights 0.2126, 0.7152 and 0.0722: (42.52 + 71.52 + 3.61) / 255 ≈
  // 0.4614.
  EXPECT_NEAR(value, (200 * 0.2126 + 100 * 0.7152 + 50 * 0.0722) / 255, 1e-6);
}

TEST(BitmapConversion, OneBitSourceGivesExactBlackAndWhite) {
  struct Case {
    TLmPixelFormat to;
    std::vector<uint8_t> black, white;
  } cases[] = {
      {pf8g, {0}, {255}},
      {pf16g, {0, 0}, {255, 255}},
      {pf24RGB, {0, 0, 0}, {255, 255, 255}},
      {pf8p, {0}, {1}},
  };
  for (const Case& c : cases) {
    TLmBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(2, 1, pf1g));
    // 0x40 is 0100 0000. Pixel 0 is the top bit, which is 0 (black); pixel 1 is the next bit,
    // which is 1 (white).
    bmp.ScanLine(0)[0] = 0x40;  // pixel 0 black, pixel 1 white
    bmp.SetPixelFormat(c.to);
    const size_t n = c.black.size();
    const uint8_t* row = bmp.ScanLine(0);
    EXPECT_EQ(std::vector<uint8_t>(row, row + n), c.black) << PixelFormatName(c.to);
    EXPECT_EQ(std::vector<uint8_t>(row + n, row + 2 * n), c.white) << PixelFormatName(c.to);
    // A pf8p target gets a two-entry black-and-white palette, and the pixels hold indices 0 and 1.
    if (c.to == pf8p) {
      EXPECT_EQ(bmp.GetPaletteColor(0), TLmRGBTriple::FromRGB(0, 0, 0));
      EXPECT_EQ(bmp.GetPaletteColor(1), TLmRGBTriple::FromRGB(255, 255, 255));
    }
  }
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(1, 1, pf1g));
  // 0x80 sets the top bit, so the single pixel is white and must become exactly 1.0.
  bmp.ScanLine(0)[0] = 0x80;
  bmp.SetPixelFormat(pf32f);
  float value;
  std::memcpy(&value, bmp.ScanLine(0), 4);
  EXPECT_EQ(value, 1.0f);
}

TEST(BitmapConversion, OrderedDitherOfWhiteLeavesTheMatrixMaximumBlack) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(16, 16, pf24RGB));
  bmp.Fill(0xFFFFFF);
  // OneBitConversion 0 selects the ordered dither, as the test name and the checks show.
  bmp.OneBitConversion = 0;
  bmp.SetPixelFormat(pf1g);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Picks byte x / 8 of the row, then the bit 0x80 >> (x mod 8), with the leftmost pixel in
      // the top bit.
      bool white = bmp.ScanLine(y)[x >> 3] & (0x80 >> (x & 7));
      // Only (7, 0), (15, 0), (7, 8) and (15, 8) may turn black, which is 4 of the 256 pixels.
      EXPECT_EQ(white, !(x % 8 == 7 && y % 8 == 0)) << x << "," << y;
    }
}

TEST(BitmapConversion, AutomaticThresholdSplitsTwoLevels) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(8, 2, pf8g));
  for (int x = 0; x < 8; ++x) {
    bmp.ScanLine(0)[x] = static_cast<uint8_t>(60 + x);   // dark
    bmp.ScanLine(1)[x] = static_cast<uint8_t>(180 + x);  // light
  }
  // A new bitmap starts with OneBitConversion 1, the automatic threshold.
  ASSERT_EQ(bmp.OneBitConversion, 1);
  bmp.SetPixelFormat(pf1g);
  // Levels 60 to 67 and 180 to 187 form two groups, so the threshold falls between them. Each
  // row's 8 pixels fill one byte, giving 0x00 and 0xFF.
  EXPECT_EQ(bmp.ScanLine(0)[0], 0x00);
  EXPECT_EQ(bmp.ScanLine(1)[0], 0xFF);
}

TEST(BitmapConversion, RoundTripsThatMustBeLossless) {
  // pf24RGB -> X -> pf24RGB gives the picture back for these formats.
  for (TLmPixelFormat via : {pfRGB48, pf32RGB, pf8p}) {
    TLmBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(16, 4, pf24RGB));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x) SetPixel24(bmp, x, y, static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 60), 7);
    bmp.SetPixelFormat(via);
    bmp.SetPixelFormat(pf24RGB);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 16; ++x)
        EXPECT_EQ(Pixel24(bmp, x, y), TLmRGBTriple::FromRGB(static_cast<uint8_t>(x * 16), static_cast<uint8_t>(y * 60), 7))
            << PixelFormatName(via);
  }
  // Gray formats among themselves keep 8-bit levels.
  for (TLmPixelFormat via : {pf16g, pf32f}) {
    TLmBitmap bmp;
    ASSERT_TRUE(bmp.Allocate(256, 1, pf8g));
    // Each of the 256 gray levels appears once in the single row.
    for (int x = 0; x < 256; ++x) bmp.ScanLine(0)[x] = static_cast<uint8_t>(x);
    bmp.SetPixelFormat(via);
    bmp.SetPixelFormat(pf8g);
    for (int x = 0; x < 256; ++x) ASSERT_EQ(bmp.ScanLine(0)[x], x) << PixelFormatName(via);
  }
}

TEST(BitmapConversion, EveryPairOfFormatsConvertsWithoutHarm) {
  // Covers every ordered pair of formats from pf1g up to the last before kPixelFormatCount, the
  // identity conversions included.
  for (int from = pf1g; from < kPixelFormatCount; ++from)
    for (int to = pf1g; to < kPixelFormatCount; ++to) {
      TLmBitmap bmp;
      ASSERT_TRUE(bmp.Allocate(9, 3, static_cast<TLmPixelFormat>(from)));
      bmp.Fill(0xFFFFFF);
      // Makes the last palette entry of a pf8p source white.
      if (from == pf8p) bmp.SetPaletteColor(255, TLmColor{0xFFFFFF});
      bmp.SetPixelFormat(static_cast<TLmPixelFormat>(to));
      ASSERT_EQ(bmp.PixelFormat(), to);
      bmp.SetPixelFormat(pf8g);
      // Only the bottom-right pixel is checked, and 250 leaves room for rounding along the way.
      EXPECT_GE(bmp.ScanLine(2)[8], 250) << PixelFormatName(static_cast<TLmPixelFormat>(from)) << " -> "
                                          << PixelFormatName(static_cast<TLmPixelFormat>(to));
    }
}

// ---- Alpha channel ------------------------------------------------------------------

TEST(BitmapAlpha, CreatedOnRequestOpaqueAndSameSize) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(7, 5, pf24RGB));
  // Reading alpha from a bitmap without an alpha channel returns 255.
  EXPECT_EQ(bmp.Alpha(6, 4), 255);
  EXPECT_FALSE(bmp.HasAlphaChannel());  // reading did not create it
  TLmBitmap& alpha = bmp.AlphaChannel();
  EXPECT_TRUE(bmp.HasAlphaChannel());
  EXPECT_TRUE(alpha.IsAlphaChannel());
  EXPECT_EQ(alpha.PixelFormat(), pf8g);
  EXPECT_EQ(alpha.Width(), 7);
  EXPECT_EQ(alpha.Height(), 5);
  EXPECT_EQ(alpha.ScanLine(4)[6], 255);
  EXPECT_TRUE(bmp.AlphaIsOpaque());
  bmp.SetAlpha(0, 0, 254);
  EXPECT_FALSE(bmp.AlphaIsOpaque());
  // An alpha channel has no alpha channel of its own, so AlphaChannel returns the channel itself.
  EXPECT_EQ(&alpha.AlphaChannel(), &alpha);  // no alpha channel of its own
  // A new Allocate with a different size drops the alpha channel.
  ASSERT_TRUE(bmp.Allocate(3, 3, pf24RGB));
  EXPECT_FALSE(bmp.HasAlphaChannel());
}

TEST(BitmapAlpha, MergeBlendsOverTheBackground) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(3, 1, pf24RGB));
  bmp.Fill(0xC86432);  // 200, 100, 50
  bmp.SetAlpha(0, 0, 255);
  bmp.SetAlpha(1, 0, 0);
  bmp.SetAlpha(2, 0, 128);
  bmp.RemoveAlphaChannel(true, 0x0000FF);
  EXPECT_FALSE(bmp.HasAlphaChannel());
  EXPECT_EQ(Pixel24(bmp, 0, 0), TLmRGBTriple::FromRGB(200, 100, 50));
  EXPECT_EQ(Pixel24(bmp, 1, 0), TLmRGBTriple::FromRGB(0, 0, 255));
  // At alpha 128: 200 × 128 / 255 ≈ 100 and 100 × 128 / 255 ≈ 50, while blue is 50 × 128 / 255 +
  // 255 × 127 / 255 ≈ 25 + 127 = 152.
  EXPECT_EQ(Pixel24(bmp, 2, 0), TLmRGBTriple::FromRGB(100, 50, 152));
}

TEST(BitmapAlpha, MaskCopiesIntoTheAlphaChannel) {
  TLmBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(4, 3, pf24RGB));
  TLmMask mask;
  ASSERT_TRUE(mask.Allocate(4, 3, 8));
  // An 8-bit mask of width 4 needs no padding, so RowLen is 4.
  EXPECT_EQ(mask.RowLen(), 4u);
  EXPECT_EQ(mask.Pixel(0, 0), 0);  // zero-filled
  mask.Fill(255);
  mask.SetPixel(1, 2, 0);
  EXPECT_EQ(mask.ScanLine(2)[1], 0);
  EXPECT_EQ(mask.ScanLine(0), mask.ScanLine(2) + 2 * mask.RowLen());  // stored bottom-up
  // ScanOpacity is false here because the mask now holds a 0 at (1, 2).
  EXPECT_FALSE(mask.ScanOpacity());
  // An x outside the mask reads as 0.
  EXPECT_EQ(mask.Pixel(-1, 0), 0);
  bmp.SetAlphaFromMask(&mask);
  EXPECT_EQ(bmp.Alpha(1, 2), 0);
  EXPECT_EQ(bmp.Alpha(3, 0), 255);

  TLmMask bits;
  ASSERT_TRUE(bits.Allocate(4, 3, 1));
  // For the 1-bit mask, a value of 255 sets the bit and Pixel returns it as 255; unset bits read
  // 0.
  bits.SetPixel(3, 1, 255);
  EXPECT_EQ(bits.Pixel(3, 1), 255);
  bmp.SetAlphaFromMask(&bits);
  EXPECT_EQ(bmp.Alpha(3, 1), 255);
  EXPECT_EQ(bmp.Alpha(2, 1), 0);

  // Passing nullptr leaves the image fully opaque.
  bmp.SetAlphaFromMask(nullptr);
  EXPECT_TRUE(bmp.AlphaIsOpaque());

  TLmMask back;
  bmp.SetAlpha(2, 2, 9);
  ASSERT_TRUE(back.AssignAlpha(bmp));
  EXPECT_EQ(back.Pixel(2, 2), 9);
  // Full is false for this alpha, which holds a 9 and the zeros left by the 1-bit mask.
  EXPECT_FALSE(back.Full);
  EXPECT_FALSE(mask.Allocate(0, 3, 8));
  // A depth of 4 is refused; only 1 and 8 are accepted in these checks.
  EXPECT_FALSE(mask.Allocate(3, 3, 4));
}

// ---- System bitmaps -------------------------------------------------------------------

#ifdef _WIN32
TEST(BitmapSysBitmap, DibSectionHoldsTheRows) {
  TLmBitmap bmp;
  // Setting the location before Allocate makes the allocation create a DIB section.
  bmp.SetLocation(locSysBitmap);
  ASSERT_TRUE(bmp.Allocate(5, 4, pf24RGB));
  EXPECT_EQ(bmp.Location(), locSysBitmap);
  WritePattern(bmp);
  HBITMAP handle = static_cast<HBITMAP>(bmp.VclBitmap());
  ASSERT_NE(handle, nullptr);
  DIBSECTION section;
  // GetObjectW returns the full DIBSECTION size only for a DIB section handle.
  ASSERT_EQ(GetObjectW(handle, sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, 5);
  EXPECT_EQ(section.dsBmih.biBitCount, 24);
  // The bits of the DIB section start with row 3, the bottom row of the 4-row image.
  EXPECT_EQ(static_cast<uint8_t*>(section.dsBm.bmBits), bmp.ScanLine(3));  // bottom-up like the block

  bmp.SetLocation(locMemory);
  ExpectPattern(bmp);
  // Asking for the system bitmap moves the rows back into a DIB section, and the location changes
  // with them.
  EXPECT_NE(bmp.VclBitmap(), nullptr);  // moves it back to a DIB section
  EXPECT_EQ(bmp.Location(), locSysBitmap);
  ExpectPattern(bmp);
}

TEST(BitmapSysBitmap, GrayAndPaletteFormats) {
  TLmBitmap bmp;
  bmp.SetLocation(locSysBitmap);
  ASSERT_TRUE(bmp.Allocate(3, 3, pf16g));
  // A request for pf16g is stored as pf8g, with a gray-ramp palette whose entry 77 is (77, 77,
  // 77).
  EXPECT_EQ(bmp.PixelFormat(), pf8g);  // a DIB has no 16-bit gray
  EXPECT_EQ(bmp.GetPaletteColor(77), TLmRGBTriple::FromRGB(77, 77, 77));

  // An image moved there converts its 16-bit levels.
  TLmBitmap deep;
  ASSERT_TRUE(deep.Allocate(2, 1, pf16g));
  // Stores the 16-bit levels 0x1234 and 0xEEFF as little-endian bytes.
  deep.ScanLine(0)[0] = 0x34;
  deep.ScanLine(0)[1] = 0x12;
  deep.ScanLine(0)[2] = 0xFF;
  deep.ScanLine(0)[3] = 0xEE;
  ASSERT_NE(deep.VclBitmap(), nullptr);
  EXPECT_EQ(deep.PixelFormat(), pf8g);
  // The conversion keeps the high byte of each level: 0x12 and 0xEE.
  EXPECT_EQ(deep.ScanLine(0)[0], 0x12);
  EXPECT_EQ(deep.ScanLine(0)[1], 0xEE);

  TLmBitmap adopted;
  // The adopted bitmap shares the rows of bmp, and FreeImage on it leaves bmp's storage alive.
  adopted.EncapsulateTBitmap(bmp.VclBitmap());
  EXPECT_EQ(adopted.PixelFormat(), pf8g);
  EXPECT_EQ(adopted.ScanLine(1), bmp.ScanLine(1));
  adopted.FreeImage();
  EXPECT_NE(bmp.ScanLine(1), nullptr);
  bmp.ScanLine(1)[0] = 5;  // still owned and alive
}

TEST(BitmapSysBitmap, FormatsThatCannotLiveThereRaise) {
  struct Case {
    TLmPixelFormat format;
    const char* message;
  } cases[] = {
      {pf32f, "pf32f pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false."},
      {pfCMYK, "pfCMYK pixel format not allowed when Location=locSysBitmap. Please set TImageView.LegacyBitmap=false."},
      {pfRGB48, "pfRGB48 pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false."},
      {pfCIELab, "pfCIELab pixel format not allowed when Location=locSysBitmap Please set TImageView.LegacyBitmap=false."},
  };
  for (const Case& c : cases) {
    TLmBitmap bmp;
    bmp.SetLocation(locSysBitmap);
    try {
      // Allocate raises ELmBitmapError for these formats instead of returning false. If it returns
      // at all, the case is recorded as a failure.
      bmp.Allocate(2, 2, c.format);
      ADD_FAILURE() << "no error for " << PixelFormatName(c.format);
    } catch (const ELmBitmapError& e) {
      // Each message is compared character for character.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
#endif

}  // namespace
}  // namespace lumora
