// Metafile reader: the rendered size, the record checks, and (under Wine,
// where the system's metafile objects exist) pictures drawn here through
// GDI that must come back pixel for pixel with transparent surroundings,
// and the public EMF files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "codecs/metafile/metafile.h"
#include "codecs/metafile/metafile_records.h"
#include "imageio/bitmap.h"
#include "imageio/byteorder.h"
#include "imageio/imageio.h"
#include "imageio/progress.h"
#include "imageio/stream.h"

#ifdef _WIN32
#include <windows.h>
// <windows.h> renames LoadImage to LoadImageW; ours is TImageIO's.
#undef LoadImage

#include "imageio/thumbnail.h"
#endif

namespace lumora {
namespace {

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(LUMORA_CORPUS_DIR) / "emf";

std::vector<fs::path> CorpusFiles(const char* folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kCorpus / folder))
    if (entry.path().extension() == ".emf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MetafileSize, FollowsTheWantedSizeKeepsTheAspectAndTheLimit) {
  struct Case {
    int naturalW, naturalH, wantW, wantH;
    bool renders;
    int w, h;
  };
  const Case cases[] = {
      {400, 300, -1, -1, true, 400, 300},     // natural size
      {400, 300, 0, 0, true, 400, 300},       // both not positive: natural too
      {400, 300, 100, -1, true, 100, 75},     // a thumbnail's width
      {400, 300, -1, 150, true, 200, 150},
      {400, 300, 50, 50, true, 50, 50},       // both given: stretched
      {20000, 10000, -1, -1, true, 8000, 4000},
      {10000, 20000, -1, -1, true, 4000, 8000},
      {400, 300, 9000, -1, true, 8000, 6000},
      {100000, 1, -1, -1, true, 8000, 1},     // never thinner than a pixel
      {400, 300, 0, 100, false, 0, 0},        // a side of 0 renders nothing
      {400, 300, 100, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(MetafileRenderSize(c.naturalW, c.naturalH, c.wantW, c.wantH, w, h), c.renders)
        << c.naturalW << "x" << c.naturalH << " wanted " << c.wantW << "x" << c.wantH;
    // A size that renders nothing leaves the sides alone.
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << c.wantW << "x" << c.wantH;
  }
}

// Records that run past the data are refused before the system sees them;
// whole ones pass, up to the end record.
TEST(MetafileRecords, RefusesRecordsPastTheEnd) {
  std::vector<uint8_t> emf(88 + 20, 0);
  WriteLE32(&emf[0], 1);
  WriteLE32(&emf[4], 88);
  WriteLE32(&emf[40], 0x464D4520);
  WriteLE32(&emf[88], 14);  // EMR_EOF
  WriteLE32(&emf[92], 20);
  TIOProgress ok;
  EXPECT_EQ(CheckEmfRecords(emf, ok), emf.size());
  emf.push_back(0x55);  // trailing bytes after the end record are left out
  EXPECT_EQ(CheckEmfRecords(emf, ok), emf.size() - 1);
  EXPECT_FALSE(ok.Aborting());

  WriteLE32(&emf[92], 24);
  emf.pop_back();
  TIOProgress past;
  EXPECT_FALSE(CheckEmfRecords(emf, past));
  EXPECT_EQ(past.Failure().Text, "metafile record past the end of the file");

  std::vector<uint8_t> wmf(18 + 6, 0);
  WriteLE16(&wmf[0], 1);
  WriteLE16(&wmf[2], 9);
  WriteLE32(&wmf[18], 3);  // META_EOF: three words
  TIOProgress plain;
  EXPECT_EQ(CheckWmfRecords(wmf, plain), wmf.size());
  WriteLE32(&wmf[18], 0x40000000);
  TIOProgress huge;
  EXPECT_FALSE(CheckWmfRecords(wmf, huge));
  EXPECT_EQ(huge.Failure().Kind, TIOFailureKind::InvalidData);
}

// Records whose counts, offsets or object indexes point outside them or
// their object table are refused: the system would follow them.
TEST(MetafileRecords, RefusesRecordsWhoseContentsPointOutside) {
  auto emf = [](uint16_t objects, std::vector<uint32_t> record) {
    std::vector<uint8_t> bytes(88, 0);
    WriteLE32(&bytes[0], 1);
    WriteLE32(&bytes[4], 88);
    WriteLE32(&bytes[40], 0x464D4520);
    WriteLE16(&bytes[56], objects);
    record[1] = static_cast<uint32_t>(record.size() * 4);
    for (uint32_t v : record) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8), 0, 0});
    return bytes;
  };
  auto wmf = [](uint16_t objects, std::vector<uint16_t> record) {
    std::vector<uint16_t> words = {1, 9, 0x300, 0, 0, objects, 0, 0, 0};
    words.insert(words.end(), {static_cast<uint16_t>(record.size() + 2), 0});
    words.insert(words.end(), record.begin(), record.end());
    words.insert(words.end(), {3, 0, 0});
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) bytes.insert(bytes.end(), {uint8_t(w), uint8_t(w >> 8)});
    return bytes;
  };
  // A 2 x 2 32-bit bitmap in an EMR_STRETCHDIBITS whose bits hold `bitBytes`.
  auto stretchDib = [](uint32_t bitBytes) {
    std::vector<uint32_t> r(20 + 10 + bitBytes / 4, 0);
    r[0] = 81;
    r[12] = 80;    // offBmi: right after the fixed part
    r[13] = 40;
    r[14] = 120;   // offBits
    r[15] = bitBytes;
    r[20] = 40;    // biSize, biWidth, biHeight, planes and 32 bits
    r[21] = 2;
    r[22] = 2;
    r[23] = 1 | (32 << 16);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool sound;
  };
  const Case cases[] = {
      {"EMF polyline of 2 points", emf(1, {4, 0, 0, 0, 0, 0, 2, 1, 1, 5, 5}), true},
      {"EMF polyline claiming 9 points", emf(1, {4, 0, 0, 0, 0, 0, 9, 1, 1, 5, 5}), false},
      {"EMF pen created in slot 1 of 2", emf(2, {38, 0, 1, 0, 1, 0, 0}), true},
      {"EMF pen created in slot 5 of 2", emf(2, {38, 0, 5, 0, 1, 0, 0}), false},
      {"EMF stock object selected", emf(1, {37, 0, 0x80000007}), true},
      {"EMF slot 3 of 2 selected", emf(2, {37, 0, 3}), false},
      {"EMF bitmap with all its rows", emf(1, stretchDib(16)), true},
      {"EMF bitmap short of a row", emf(1, stretchDib(8)), false},
      {"WMF object 1 of 2 selected", wmf(2, {0x012D, 1}), true},
      {"WMF object 7 of 2 deleted", wmf(2, {0x01F0, 7}), false},
      {"WMF polygon of 2 points", wmf(0, {0x0324, 2, 1, 1, 5, 5}), true},
      {"WMF polygon claiming 40 points", wmf(0, {0x0324, 40, 1, 1, 5, 5}), false},
      {"WMF text longer than its record", wmf(0, {0x0521, 30, 'a', 0, 0}), false},
  };
  for (const Case& c : cases) {
    TIOProgress progress;
    const bool enhanced = ReadLE32(c.bytes.data()) == 1;
    const bool sound = enhanced ? CheckEmfRecords(c.bytes, progress).has_value()
                                : CheckWmfRecords(c.bytes, progress).has_value();
    EXPECT_EQ(sound, c.sound) << c.name << ": " << progress.Failure().Describe();
    EXPECT_EQ(progress.Failure().Text.rfind("damaged metafile record of type", 0) == 0, !c.sound) << c.name;
  }
}

// Every corrupted file of the corpus whose records run past its end is
// refused here, on any platform.
TEST(MetafileRecords, CorruptedCorpusFilesThatEndEarlyAreRefused) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  int refused = 0;
  for (const fs::path& file : CorpusFiles("corrupted")) {
    TImageIO io;
    io.LoadImageAs(file, ftEMF);
    EXPECT_TRUE(io.Aborting || !io.Bitmap().IsEmpty()) << file.filename();
    if (io.Aborting && io.LastFailure().Text == "metafile record past the end of the file") ++refused;
  }
  EXPECT_GE(refused, 1);
}

#ifndef _WIN32

TEST(Metafile, WithoutTheSystemObjectsTheReasonIsThePlatform) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  TImageIO io;
  io.LoadImage(CorpusFiles("good").front());
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::Unsupported);
  EXPECT_EQ(io.LastFailure().Text, "unsupported on this platform");
}

#else

// ---- Pictures drawn here through GDI ---------------------------------------------

struct TBox {
  int left, top, right, bottom;
  COLORREF color;
};

// The picture of every drawing test: red and blue boxes and a box in the
// key colour itself, on nothing.
const TBox kBoxes[] = {
    {20, 20, 120, 100, RGB(220, 30, 40)},
    {200, 150, 380, 280, RGB(10, 60, 230)},
    {300, 20, 350, 60, RGB(3, 2, 1)},
};

void DrawBoxes(HDC dc) {
  for (const TBox& box : kBoxes) {
    const HPEN pen = CreatePen(PS_SOLID, 1, box.color);
    const HBRUSH brush = CreateSolidBrush(box.color);
    const HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(pen);
    DeleteObject(brush);
  }
}

// The file bytes of a recorded metafile, which is then deleted.
template <typename Handle, typename Get, typename Remove>
std::vector<uint8_t> BytesOf(Handle handle, Get get, Remove remove) {
  std::vector<uint8_t> bytes(get(handle, 0, nullptr));
  get(handle, static_cast<UINT>(bytes.size()), bytes.data());
  remove(handle);
  return bytes;
}

// An EMF whose frame makes `width` x `height` pixels of the screen.
std::vector<uint8_t> DrawEmf(int width, int height) {
  const HDC screen = GetDC(nullptr);
  const RECT frame = {0, 0, MulDiv(width, GetDeviceCaps(screen, HORZSIZE) * 100, GetDeviceCaps(screen, HORZRES)),
                      MulDiv(height, GetDeviceCaps(screen, VERTSIZE) * 100, GetDeviceCaps(screen, VERTRES))};
  ReleaseDC(nullptr, screen);
  const HDC dc = CreateEnhMetaFileW(nullptr, nullptr, &frame, nullptr);
  DrawBoxes(dc);
  return BytesOf(CloseEnhMetaFile(dc), GetEnhMetaFileBits, DeleteEnhMetaFile);
}

// A WMF of the boxes; with `windowExtent` it sets its own 400 x 300 window.
std::vector<uint8_t> DrawWmf(bool windowExtent) {
  const HDC dc = CreateMetaFileW(nullptr);
  if (windowExtent) SetWindowExtEx(dc, 400, 300, nullptr);
  DrawBoxes(dc);
  return BytesOf(CloseMetaFile(dc), GetMetaFileBitsEx, DeleteMetaFile);
}

// The placeable header for a 400 x 300 bounding box at the screen's
// resolution, in front of a WMF.
std::vector<uint8_t> Placeable(const std::vector<uint8_t>& wmf) {
  const HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  std::vector<uint8_t> file(kPlaceableHeaderSize, 0);
  WriteLE32(&file[0], 0x9AC6CDD7);
  WriteLE16(&file[10], 400);
  WriteLE16(&file[12], 300);
  WriteLE16(&file[14], static_cast<uint16_t>(dpi));
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2) checksum ^= ReadLE16(&file[i]);
  WriteLE16(&file[20], checksum);
  file.insert(file.end(), wmf.begin(), wmf.end());
  return file;
}

void LoadFrom(TImageIO& io, const std::vector<uint8_t>& bytes, TFileTypeId type) {
  TLmByteViewStream stream(std::span<const uint8_t>(bytes.data(), bytes.size()));
  io.LoadImageFromStreamAs(stream, type);
}

// Inside each box its colour and opaque (the key-coloured box transparent);
// everywhere else the background and transparent. Boxes shifted by
// (dx, dy) for pictures that start at their first painted pixel.
void ExpectBoxes(TImageIO& io, TLmColor background, int dx = 0, int dy = 0) {
  TLmBitmap& bitmap = io.Bitmap();
  ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
  ASSERT_TRUE(bitmap.HasAlphaChannel());
  int wrong = 0;
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      TLmColor want = background;
      bool painted = false;
      for (const TBox& box : kBoxes) {
        if (x + dx >= box.left && x + dx < box.right && y + dy >= box.top && y + dy < box.bottom) {
          want = SwapRedBlue(box.color);
          painted = box.color != RGB(3, 2, 1);
        }
      }
      const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
      const TLmColor got = TLmRGBTriple{p[0], p[1], p[2]}.ToColor();
      const uint8_t alpha = bitmap.AlphaChannel().ScanLine(y)[x];
      if (alpha != (painted ? 255 : 0) || (got != want && (painted || want != SwapRedBlue(RGB(3, 2, 1))))) {
        if (++wrong <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": colour " << std::hex << got << " alpha " << std::dec
                        << int(alpha) << ", expected " << std::hex << want << (painted ? " opaque" : " transparent");
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(MetafileGdi, DrawnPicturesLoadPixelExactWithTransparentSurroundings) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    TFileTypeId type;
  };
  const Case cases[] = {
      {"EMF", DrawEmf(400, 300), ftEMF},
      {"placeable WMF", Placeable(DrawWmf(false)), ftWMF},
      {"WMF with its own window", DrawWmf(true), ftWMF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TImageIO io;
    io.SetBackground(0x40C0E0);
    LoadFrom(io, c.bytes, c.type);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Params.FileType, c.type);
    EXPECT_EQ(io.Bitmap().Width(), 400);
    EXPECT_EQ(io.Bitmap().Height(), 300);
    EXPECT_EQ(io.Params.Width, 400);
    EXPECT_EQ(io.Params.OriginalHeight, 300);
    EXPECT_EQ(io.Params.DpiX, 300);
    EXPECT_EQ(io.Params.BitsPerSample, 8);
    EXPECT_EQ(io.Params.SamplesPerPixel, 3);
    ExpectBoxes(io, 0x40C0E0);
  }
}

// A WMF that says nothing of its size is the area it paints.
TEST(MetafileGdi, PlainWmfWithoutAWindowIsTheAreaItPaints) {
  TImageIO io;
  LoadFrom(io, DrawWmf(false), ftWMF);
  ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
  EXPECT_EQ(io.Bitmap().Width(), 360);  // from x 20 to 379
  EXPECT_EQ(io.Bitmap().Height(), 260);  // from y 20 to 279
  ExpectBoxes(io, 0, 20, 20);
}

TEST(MetafileGdi, RendersAtTheWantedSizeAndWithinTheLimit) {
  const std::vector<uint8_t> emf = DrawEmf(400, 300);
  TImageIO io;
  io.Params.MetafileWidth = 100;
  io.Params.MetafileHeight = -1;
  LoadFrom(io, emf, ftEMF);
  ASSERT_FALSE(io.Aborting);
  EXPECT_EQ(io.Bitmap().Width(), 100);
  EXPECT_EQ(io.Bitmap().Height(), 75);

  // Parameters only: measured, not rendered.
  TImageIO info;
  TLmByteViewStream stream(std::span<const uint8_t>(emf.data(), emf.size()));
  info.ReadParamsFromStreamAs(stream, ftEMF);
  EXPECT_EQ(info.Params.Width, 400);
  EXPECT_EQ(info.Params.Height, 300);
  EXPECT_TRUE(info.Bitmap().IsEmpty());

  TImageIO huge;
  LoadFrom(huge, DrawEmf(20000, 10000), ftEMF);
  ASSERT_FALSE(huge.Aborting) << huge.LastFailure().Describe();
  EXPECT_EQ(huge.Bitmap().Width(), 8000);
  EXPECT_EQ(huge.Bitmap().Height(), 4000);
  // The red box, scaled by 8000 / 20000, is still red and opaque.
  EXPECT_EQ(TLmRGBTriple::FromColor(0xDC1E28), *reinterpret_cast<const TLmRGBTriple*>(huge.Bitmap().ScanLine(24) + 3 * 24));
}

TEST(MetafileGdi, ThumbnailsRenderAtTheBoxWidth) {
  const fs::path file = fs::temp_directory_path() / ("lumora-metafile-" + std::to_string(GetCurrentProcessId()) + ".emf");
  const std::vector<uint8_t> emf = DrawEmf(400, 300);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(emf.data()), emf.size());
  TThumbnail thumbnail;
  const bool loaded = LoadThumbnail(file, {.Width = 100, .Height = 100}, thumbnail);
  fs::remove(file);
  ASSERT_TRUE(loaded) << thumbnail.Failure.Describe();
  EXPECT_EQ(thumbnail.Bitmap.Width(), 100);
  EXPECT_EQ(thumbnail.Bitmap.Height(), 75);
  EXPECT_EQ(thumbnail.OriginalWidth, 100);  // rendered at the box width, not scaled down
}

// The fuzz target runs natively, where nothing is played: its kept inputs
// (and every crash it ever found) are played through GDI here.
TEST(MetafileGdi, FuzzInputsPlayOrEndWithAReason) {
  int played = 0;
  for (const auto& entry : fs::directory_iterator(METAFILE_SEEDS_DIR)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    TImageIO io;
    TLmByteViewStream stream(std::span<const uint8_t>(bytes.data(), bytes.size()));
    io.LoadImageFromStream(stream);
    EXPECT_TRUE(io.Aborting ? !io.LastFailure().Text.empty() : !io.Bitmap().IsEmpty());
    ++played;
  }
  EXPECT_GE(played, 5);
}

// ---- Public files -------------------------------------------------------------------

std::vector<uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The size the EMF header gives: its frame (hundredths of a millimetre) in
// pixels of its reference device, within the limit.
std::pair<int, int> HeaderSize(const std::vector<uint8_t>& emf) {
  auto pixels = [&](int frameAt, int deviceAt, int mmAt) {
    const int64_t frame = std::abs(int64_t{static_cast<int32_t>(ReadLE32(&emf[frameAt + 8]))} -
                                   static_cast<int32_t>(ReadLE32(&emf[frameAt])));
    const int64_t device = static_cast<int32_t>(ReadLE32(&emf[deviceAt]));
    const int64_t mm = static_cast<int32_t>(ReadLE32(&emf[mmAt]));
    return static_cast<int>((frame * device + mm * 50) / (mm * 100));
  };
  int w = 0, h = 0;
  MetafileRenderSize(pixels(24, 72, 80), pixels(28, 76, 84), -1, -1, w, h);
  return {w, h};
}

TEST(MetafileCorpus, EveryGoodFileLoadsAtTheSizeItsHeaderGives) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  int loaded = 0;
  for (const fs::path& file : CorpusFiles("good")) {
    SCOPED_TRACE(file.filename().string());
    TImageIO io;
    io.LoadImage(file);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(io.Params.FileType, ftEMF);
    const auto [w, h] = HeaderSize(ReadBytes(file));
    EXPECT_EQ(io.Bitmap().Width(), w);
    EXPECT_EQ(io.Bitmap().Height(), h);
    ++loaded;
  }
  std::printf("[ emf corpus ] %d good files loaded\n", loaded);
}

// Damaged files end with a reason, except those whose records are sound
// enough that the system plays them; those load, at their header's size.
TEST(MetafileCorpus, CorruptedFilesEndWithAReasonOrPlayAsTheSystemPlaysThem) {
  ASSERT_TRUE(fs::exists(kCorpus)) << "no corpus at " << kCorpus;
  struct TPlayable {
    const char* name;
    const char* why;
  };
  const TPlayable playable[] = {
      {"bad_corrupted_2014-12-07-140817.emf",
       "its damaged EMR_SELECTOBJECT names a stock object or a slot of the table: GDI selects it"},
      {"bad_corrupted_2014-12-07-163010.emf", "the damage is inside an EMF+ record, a comment to GDI"},
      {"bad_corrupted_2016-02-02-210039.emf", "its strings hold NUL characters but lie within their records"},
      {"bad_corrupted_2017-02-12-010400.emf", "an EMF+ record of no known type, a comment to GDI"},
  };
  for (const fs::path& file : CorpusFiles("corrupted")) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    const bool plays = std::any_of(std::begin(playable), std::end(playable),
                                   [&](const TPlayable& p) { return name == p.name; });
    TImageIO io;
    io.LoadImageAs(file, ftEMF);
    if (plays) {
      ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
      EXPECT_EQ(std::make_pair(io.Bitmap().Width(), io.Bitmap().Height()), HeaderSize(ReadBytes(file)));
    } else {
      EXPECT_TRUE(io.Aborting);
      EXPECT_NE(io.LastFailure().Kind, TIOFailureKind::None);
      EXPECT_FALSE(io.LastFailure().Text.empty());
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace lumora
