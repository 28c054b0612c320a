// Conformance: every file of the DICOM corpus that dcmtk decodes, we decode
// to the same pixels after the same windowing. Gray frames: dcmtk gives the
// stored values (no modality or VOI transform, full range), the gray
// mapping of the rules turns them into levels, and ours must be those
// levels exactly. Colour frames: the same RGB values. Files dcmtk cannot
// decode are loaded only to show that they fail cleanly or decode.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../jpeg2000/j2k_test_util.h"
#include "codecs/dicom/dicom.h"
#include "dicom_test_util.h"
#include "imageio/imageio.h"

namespace lumora {
namespace {

// dcmtk runs on the Linux side only: these comparisons are native tests.
#ifndef _WIN32

namespace fs = std::filesystem;

const fs::path kCorpus = fs::path(LUMORA_CORPUS_DIR) / "dicom";

// Files where we differ from dcmtk by design, each with its reason.
struct TException {
  const char* Reason;
  bool Decoded = true;        // false: refused as unsupported
  int Peak = 0;               // largest difference allowed per sample
  const char* Twin = nullptr; // compared with dcmtk's decode of this file instead
};

const std::map<std::string, TException> kExceptions = {
    {"JPEG-lossy.dcm",
     {"12-bit lossy JPEG (process 4): libjpeg-turbo as we build it decodes 8-bit samples only", false}},
    {"JPGExtended.dcm",
     {"12-bit lossy JPEG (process 4): libjpeg-turbo as we build it decodes 8-bit samples only", false}},
    {"JPEGLSNearLossless_08.dcm", {"JPEG-LS is not a transfer syntax we decode", false}},
    {"JPEGLSNearLossless_16.dcm", {"JPEG-LS is not a transfer syntax we decode", false}},
    {"MR_small_jpeg_ls_lossless.dcm", {"JPEG-LS is not a transfer syntax we decode", false}},
    {"SC_rgb_jls_lossy_line.dcm", {"JPEG-LS is not a transfer syntax we decode", false}},
    {"SC_rgb_jls_lossy_sample.dcm", {"JPEG-LS is not a transfer syntax we decode", false}},
    {"SC_ybr_full_422_uncompressed.dcm",
     {"YCbCr to RGB: we round the BT.601 equations with chroma centred on 128, as libjpeg converts JPEG "
      "frames; dcmtk centres chroma on 127.5 and truncates",
      true, 1}},
    // 32-bit values in an OW value of an explicit big-endian data set: the
    // file holds them big-endian (pydicom wrote it from rtdose.dcm), dcmtk
    // reads them as two words in little-endian order. Ours are the values
    // of the little-endian twin, which dcmtk reads alike.
    {"rtdose_expb.dcm", {"32-bit big-endian values read whole; dcmtk swaps their words", true, 0, "rtdose.dcm"}},
    {"rtdose_expb_1frame.dcm",
     {"32-bit big-endian values read whole; dcmtk swaps their words", true, 0, "rtdose_1frame.dcm"}},
};

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kCorpus, ec))
    if (e.path().extension() == ".dcm") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

int Number(const std::map<std::string, std::string>& a, const std::string& tag, int fallback) {
  const auto it = a.find(tag);
  return it == a.end() || it->second.empty() ? fallback : std::atoi(it->second.c_str());
}

double Decimal(const std::map<std::string, std::string>& a, const std::string& tag, double fallback) {
  const auto it = a.find(tag);
  if (it == a.end() || it->second.empty()) return fallback;
  return std::atof(it->second.substr(0, it->second.find('\\')).c_str());
}

// dcmtk's values of one frame next to ours. Returns the number of samples
// that differ by more than `peak` (after reporting the first).
int CompareFrame(const fs::path& file, int frame, TImageIO& io, int peak) {
  const auto attributes = test::DcmdumpAttributes(file);
  const std::string photometric = attributes.count("0028,0004") ? attributes.at("0028,0004") : "";
  const int samples = Number(attributes, "0028,0002", 1);
  const int bitsStored = Number(attributes, "0028,0101", Number(attributes, "0028,0100", 8));
  const bool isSigned = Number(attributes, "0028,0103", 0) == 1;
  TLmBitmap& bitmap = io.Bitmap();
  std::vector<uint64_t> ours;
  std::vector<uint64_t> theirs;
  if (samples == 1 && photometric.rfind("MONOCHROME", 0) == 0) {
    // Stored values: no modality, no window, and (MONOCHROME1) no inversion.
    const auto decoded = test::DcmtkDecode(file, frame, bitsStored, "-M -W -O +Pid");
    if (!decoded) return -1;
    std::vector<int64_t> values;
    for (uint64_t v : decoded->Values)
      values.push_back(isSigned ? static_cast<int64_t>(v) - (int64_t{1} << (bitsStored - 1)) : static_cast<int64_t>(v));
    if (bitmap.PixelFormat() == pf1g) {
      for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) ours.push_back((bitmap.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1);
      for (int64_t v : values) theirs.push_back((v != 0) != (photometric == "MONOCHROME1"));
    } else {
      test::TGrayModel model;
      model.Slope = Decimal(attributes, "0028,1053", 1);
      model.Intercept = Decimal(attributes, "0028,1052", 0);
      model.Center = Decimal(attributes, "0028,1050", -1);
      model.Width = Decimal(attributes, "0028,1051", -1);
      model.Inverted = photometric == "MONOCHROME1";
      model.Max = bitmap.PixelFormat() == pf16g ? 65535 : 255;
      for (uint32_t v : model.Levels(values)) theirs.push_back(v);
      for (uint32_t v : test::GrayLevels(bitmap)) ours.push_back(v);
    }
    EXPECT_EQ(bitmap.Width(), decoded->Width);
  } else {
    const bool wide = bitmap.PixelFormat() == pfRGB48;
    const auto decoded = test::DcmtkDecode(file, frame, wide ? 16 : 8, "");
    if (!decoded) return -1;
    theirs = decoded->Values;
    for (int y = 0; y < bitmap.Height(); ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x)
        for (int c = 0; c < 3; ++c)
          ours.push_back(wide ? uint64_t{row[6 * x + 2 * c]} | uint64_t{row[6 * x + 2 * c + 1]} << 8
                              : row[3 * x + 2 - c]);
    }
    EXPECT_EQ(bitmap.Width(), decoded->Width);
  }
  if (ours.size() != theirs.size()) {
    ADD_FAILURE() << "sizes differ: " << ours.size() << " samples here, " << theirs.size() << " from dcmtk";
    return static_cast<int>(std::max(ours.size(), theirs.size()));
  }
  int differing = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    if (std::max(ours[i], theirs[i]) - std::min(ours[i], theirs[i]) <= static_cast<uint64_t>(peak)) continue;
    if (differing++ == 0)
      ADD_FAILURE() << "sample " << i << ": " << ours[i] << " here, " << theirs[i] << " from dcmtk";
  }
  return differing;
}

TEST(DicomConformance, CorpusFilesDecodeAsDcmtkDecodesThem) {
  const auto files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no DICOM corpus at " << kCorpus;
  ASSERT_TRUE(fs::exists("/usr/bin/dcmj2pnm")) << "dcmtk is not installed";
  int compared = 0;
  for (const fs::path& file : files) {
    const std::string name = file.filename().string();
    SCOPED_TRACE(name);
    TImageIO probe;
    const int frames = probe.CountImages(file);
    // The last frame of multi-frame files: frame selection is part of it.
    const int frame = std::max(0, frames - 1);
    TImageIO io;
    io.Params.SetImageIndex(frame);
    io.LoadImage(file);
    const auto exception = kExceptions.find(name);
    const TException expected = exception == kExceptions.end() ? TException{""} : exception->second;
    if (!expected.Decoded) {
      EXPECT_TRUE(io.Aborting) << expected.Reason;
      EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::Unsupported) << io.LastFailure().Describe();
      continue;
    }
    const fs::path reference = expected.Twin ? kCorpus / expected.Twin : file;
    const bool dcmtkDecodes = test::DcmtkDecode(reference, frame, 8, "").has_value();
    if (!dcmtkDecodes) continue;  // loaded above: it must only not crash
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    EXPECT_EQ(CompareFrame(reference, frame, io, expected.Peak), 0) << expected.Reason;
    ++compared;
  }
  // Every file dcmtk decodes, bar the listed ones.
  EXPECT_GE(compared, 40);
}

// The JPEG 2000 files, which dcmtk does not decode: the frame's code
// stream (its fragments joined, as dcmdump writes them out) decoded by
// opj_decompress, its values taken as the data set says (bits stored, sign),
// then the gray mapping; colour frames as opj_decompress gives them.
TEST(DicomConformance, Jpeg2000FilesDecodeAsOpenJpegDecodesTheirCodeStreams) {
  ASSERT_TRUE(fs::exists("/usr/bin/opj_decompress")) << "OpenJPEG's tools are not installed";
  const fs::path dir = fs::temp_directory_path() / ("lumora_dicom_j2k_" + std::to_string(::getpid()));
  int compared = 0;
  for (const char* name : {"693_J2KI.dcm", "J2K_pixelrep_mismatch.dcm", "JPEG2000.dcm", "MR_small_jp2klossless.dcm",
                           "examples_jpeg2k.dcm", "GDCMJ2K_TextGBR.dcm", "SC_rgb_gdcm_KY.dcm"}) {
    SCOPED_TRACE(name);
    const fs::path file = kCorpus / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_TRUE(test::CommandOutput("cd " + test::Quoted(dir) + " && /usr/bin/dcmdump -q +W . " + test::Quoted(file)));
    std::vector<uint8_t> stream;
    for (int i = 1;; ++i) {  // item 0 is the offset table
      const auto part = test::ReadFileBytes(dir / (file.filename().string() + "." + std::to_string(i) + ".raw"));
      if (!part) break;
      stream.insert(stream.end(), part->begin(), part->end());
    }
    const bool jp2 = stream.size() > 8 && stream[3] == 12 && stream[4] == 'j';
    const fs::path codeStream = dir / (jp2 ? "frame.jp2" : "frame.j2k");
    std::ofstream(codeStream, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()),
                                                     static_cast<std::streamsize>(stream.size()));
    const auto planes = test::DecodeWithOpenJpeg(codeStream);
    ASSERT_TRUE(planes) << "opj_decompress does not decode it";
    TImageIO io;
    io.LoadImage(file);
    ASSERT_FALSE(io.Aborting) << io.LastFailure().Describe();
    TLmBitmap& bitmap = io.Bitmap();
    ASSERT_EQ(bitmap.Width(), (*planes)[0].Width);
    std::vector<uint32_t> ours, theirs;
    if (planes->size() == 1) {
      const auto attributes = test::DcmdumpAttributes(file);
      const int bits = Number(attributes, "0028,0101", 16);
      const bool isSigned = Number(attributes, "0028,0103", 0) == 1;
      std::vector<int64_t> values;
      for (int32_t v : (*planes)[0].Samples) {
        int64_t pattern = static_cast<int64_t>(static_cast<uint32_t>(v) & ((1u << bits) - 1));
        if (isSigned && pattern >= (int64_t{1} << (bits - 1))) pattern -= int64_t{1} << bits;
        values.push_back(pattern);
      }
      test::TGrayModel model;
      model.Slope = Decimal(attributes, "0028,1053", 1);
      model.Intercept = Decimal(attributes, "0028,1052", 0);
      model.Center = Decimal(attributes, "0028,1050", -1);
      model.Width = Decimal(attributes, "0028,1051", -1);
      model.Max = bitmap.PixelFormat() == pf16g ? 65535 : 255;
      theirs = model.Levels(values);
      ours = test::GrayLevels(bitmap);
    } else {
      ASSERT_EQ(bitmap.PixelFormat(), pf24RGB);
      for (size_t i = 0; i < (*planes)[0].Samples.size(); ++i)
        for (int c = 0; c < 3; ++c) theirs.push_back(static_cast<uint32_t>((*planes)[c].Samples[i]));
      for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
          for (int c = 0; c < 3; ++c) ours.push_back(bitmap.ScanLine(y)[3 * x + 2 - c]);
    }
    EXPECT_EQ(ours, theirs);
    ++compared;
  }
  fs::remove_all(dir);
  EXPECT_EQ(compared, 7);
}

TEST(DicomConformance, LosslessJpeg2000FrameShowsAsItsUncompressedTwin) {
  TImageIO compressed, plain;
  compressed.LoadImage(kCorpus / "MR_small_jp2klossless.dcm");
  plain.LoadImage(kCorpus / "MR_small.dcm");
  ASSERT_FALSE(compressed.Aborting) << compressed.LastFailure().Describe();
  ASSERT_FALSE(plain.Aborting) << plain.LastFailure().Describe();
  EXPECT_EQ(test::GrayLevels(compressed.Bitmap()), test::GrayLevels(plain.Bitmap()));
}

TEST(DicomConformance, CodeStreamThatOpenJpegRejectsFailsWithItsReason) {
  TImageIO io;
  io.LoadImage(kCorpus / "JPEG2000-embedded-sequence-delimiter.dcm");
  EXPECT_TRUE(io.Aborting);
  EXPECT_EQ(io.LastFailure().Kind, TIOFailureKind::InvalidData);
  EXPECT_NE(io.LastFailure().Text.find("tiles"), std::string::npos) << io.LastFailure().Text;
}

#endif  // !_WIN32

}  // namespace
}  // namespace lumora
