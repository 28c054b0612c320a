// imgtool: the I/O library from the command line.
//
//   imgtool info FILE          detected type, size, depth, resolution, pages,
//                              compression, orientation, description and the
//                              main camera (EXIF, GPS) values
//   imgtool convert IN OUT     load IN turned upright by its orientation tag,
//                              save OUT in the format of its extension
//   imgtool bench FILE...      decode (and encode) timings per file
//                              (--scale 2|4|8: JPEG decoded at that fraction)
//
// Exit status 0 on success, 1 on a failed load or save (one line on stderr),
// 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "codecs/tiff/tiff.h"
#include "imageio/detect.h"
#include "imageio/imageio.h"
#include "imageio/osfile.h"
#include "imageio/registry.h"
#include "imageio/stream.h"
#include "imgtool_platform.h"

namespace {

using lumora::PathToUtf8;
using Path = std::filesystem::path;

int Usage() {
  std::fprintf(stderr,
               "usage: imgtool info FILE\n"
               "       imgtool convert IN OUT [--mem]\n"
               "       imgtool bench [--repeat N] [--scale 2|4|8] FILE...\n");
  return 2;
}

// Writes a single line to stderr, prefixed "imgtool: ", and returns 1, the status for a failed
// load or save; main also uses it for any exception the library throws.
int Fail(const std::string& message) {
  std::fprintf(stderr, "imgtool: %s\n", message.c_str());
  return 1;
}

// The reason comes from io.LastFailure().Describe(), so it is only meaningful after a call on io
// that set Aborting or left the file type unknown.
int FailRead(const Path& name, const lumora::TImageIO& io) {
  return Fail("cannot read \"" + PathToUtf8(name) + "\": " + io.LastFailure().Describe());
}

// Shown as the numeric id, then the format's first extension (index 0) in brackets, or its
// DisplayName when that extension is empty, or "unknown" when the registry has no entry for the
// id.
std::string TypeName(lumora::TFileTypeId type) {
  const lumora::TLmFileFormatInfo* format = lumora::FindFormatByType(type);
  std::string ext = lumora::FormatExtension(type, 0);
  return std::to_string(type) + " (" + (format ? (ext.empty() ? format->DisplayName : ext) : "unknown") + ")";
}

// The orientation tag of the last read (TIFF pages and EXIF blocks).
int OrientationOf(const lumora::TIOParamsVals& p) {
  // An EXIF value of 1 or more wins; otherwise the TIFF tag is returned as it stands, whatever its
  // value.
  if (p.ExifOrientation >= 1) return p.ExifOrientation;
  return p.TiffOrientation;
}

// "1/125 s", "f/2.8": the usual way of writing camera values.
std::string Exposure(double seconds) {
  char text[32];
  // Fractions of a second are shown as a reciprocal: 0.008 becomes "1/125 s". A value of 1 or
  // more, as well as zero or a negative value, goes through %g, so 2 prints "2 s".
  if (seconds > 0 && seconds < 1)
    std::snprintf(text, sizeof text, "1/%.0f s", 1 / seconds);
  else
    std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

void PrintCameraValues(const lumora::TIOParamsVals& p) {
  auto text = [](const char* label, const std::string& value) {
    if (!value.empty()) std::printf("%s: %s\n", label, value.c_str());
  };
  text("camera make", p.ExifMake);
  text("camera model", p.ExifModel);
  // Falls back to the plain EXIF date when there is no original date; the label prints only if the
  // chosen one is non-empty.
  text("date taken", p.ExifDateTimeOriginal.empty() ? p.ExifDateTime : p.ExifDateTimeOriginal);
  if (p.ExifExposureTime > 0) std::printf("exposure time: %s\n", Exposure(p.ExifExposureTime).c_str());
  if (p.ExifFNumber > 0) std::printf("f-number: f/%.1f\n", p.ExifFNumber);
  // A negative first entry means there is no ISO value; only the first entry is printed.
  if (p.ExifISOSpeedRatings[0] >= 0) std::printf("iso: %d\n", p.ExifISOSpeedRatings[0]);
  if (p.ExifFocalLength > 0) std::printf("focal length: %.1f mm\n", p.ExifFocalLength);
  // Bit 0 of the flash value tells whether it fired; a negative value means the tag is absent.
  if (p.ExifFlash >= 0) std::printf("flash: %s\n", (p.ExifFlash & 1) ? "fired" : "did not fire");
  if (!p.GpsLatitudeRef.empty())
    std::printf("gps latitude: %g %g %g %s\n", p.GpsLatitudeDegrees, p.GpsLatitudeMinutes, p.GpsLatitudeSeconds,
                p.GpsLatitudeRef.c_str());
  if (!p.GpsLongitudeRef.empty())
    std::printf("gps longitude: %g %g %g %s\n", p.GpsLongitudeDegrees, p.GpsLongitudeMinutes, p.GpsLongitudeSeconds,
                p.GpsLongitudeRef.c_str());
  // A reference of 1 prints the altitude as negative (below sea level); a negative reference means
  // there is no altitude.
  if (p.GpsAltitudeRef >= 0) std::printf("gps altitude: %g m\n", p.GpsAltitudeRef == 1 ? -p.GpsAltitude : p.GpsAltitude);
  if (p.ExifThumbnail.HasImage())
    std::printf("exif thumbnail: %d x %d\n", p.ExifThumbnail.Peek()->Width(), p.ExifThumbnail.Peek()->Height());
  if (!p.ExifMakerNote.Empty()) std::printf("maker note: %zu bytes\n", p.ExifMakerNote.RawNote.size());
}

int Info(const Path& name) {
  // The detected type is passed to ReadParamsAs, so reading does not detect again; an unknown type
  // gets its own message rather than the library's failure text.
  const lumora::TFileTypeId type = lumora::DetectFileType(name, false);
  lumora::TImageIO io;
  io.ReadParamsAs(name, type);
  if (type == lumora::ftUnknown) return Fail("cannot read \"" + PathToUtf8(name) + "\": unknown format");
  if (io.Aborting || io.Params.FileType == lumora::ftUnknown) return FailRead(name, io);
  const auto& p = io.Params;
  std::printf("file: %s\n", PathToUtf8(name).c_str());
  std::printf("type: %s\n", TypeName(p.FileType).c_str());
  std::printf("width: %d\nheight: %d\n", p.Width, p.Height);
  std::printf("bits per sample: %d\nsamples per pixel: %d\n", p.BitsPerSample, p.SamplesPerPixel);
  std::printf("dpi: %d x %d\n", p.DpiX, p.DpiY);
  // CountImages opens the file again by name, apart from the params read above.
  std::printf("images: %d\n", io.CountImages(name));
  // DescribeTiff's text is appended straight after the colon, with no space added here.
  if (p.FileType == lumora::ftTIFF) std::printf("compression:%s\n", lumora::DescribeTiff(p).c_str());
  std::printf("orientation: %d\n", OrientationOf(p));
  std::printf("description: %s\n", io.FileTypeDescription().c_str());
  PrintCameraValues(p);
  return 0;
}

int Convert(const Path& in, const Path& out, bool reportMemory) {
  lumora::TImageIO io;
  // Photos come out as they should be seen, as in the viewer.
  io.Params.SetAutoOrientation(true);
  io.LoadImage(in);
  if (io.Aborting) return FailRead(in, io);
  io.SaveImage(out);
  if (io.Aborting) return Fail("cannot write \"" + PathToUtf8(out) + "\": " + io.LastFailure().Describe());
  // The peak is taken after the save, so it covers both decoding and encoding.
  if (reportMemory)
    std::printf("peak memory: %.1f MB\n", static_cast<double>(imgtool::PeakMemory()) / (1024.0 * 1024.0));
  return 0;
}

// JpegScale for a scale denominator: 1/2, 1/4, 1/8 (anything else: full size).
uint8_t JpegScaleFor(int denominator) {
  switch (denominator) {
    case 2: return lumora::kJpegScaleHalf;
    case 4: return lumora::kJpegScaleQuarter;
    case 8: return lumora::kJpegScaleEighth;
    default: return lumora::kJpegScaleFull;
  }
}

int Bench(const std::vector<Path>& files, int repeat, int scale) {
  using Clock = std::chrono::steady_clock;
  int status = 0;
  std::printf("%-40s %10s %10s %10s %10s\n", "file", "decode ms", "MP/s", "encode ms", "MP/s");
  for (const Path& name : files) {
    lumora::TImageIO io;
    // A single scale drives both decoders: for example, scale 4 gives a quarter-size JPEG and
    // J2000Reduce 2. Any other value decodes at full size.
    io.Params.JpegScale = JpegScaleFor(scale);
    // JPEG 2000 leaves out one resolution level per halving.
    io.Params.J2000Reduce = scale == 2 ? 1 : scale == 4 ? 2 : scale == 8 ? 3 : 0;
    // Only the fastest of the repeats is kept; the first failed load stops the repeats.
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
      auto t0 = Clock::now();
      io.LoadImage(name);
      best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (io.Aborting) break;
    }
    if (io.Aborting) {
      // The failure is reported and the next file is still benchmarked; the final status is 1 if
      // any file failed.
      status = FailRead(name, io);
      continue;
    }
    // Uses the decoded bitmap, so scaled decodes count fewer pixels. For example, a 12 MP result
    // decoded in 300 ms shows 40 MP/s.
    const double megapixels = static_cast<double>(io.Bitmap().Width()) * io.Bitmap().Height() / 1e6;
    // Encoding into memory in the file's own format, when it has a writer.
    double encode = -1;
    const lumora::TFileTypeId type = io.Params.FileType;
    // Each repeat writes to a fresh memory stream, so the disk plays no part in the timing. If the
    // format has no writer, or the first encode fails, encode stays -1 and dashes are printed.
    if (const lumora::TLmFileFormatInfo* f = lumora::FindFormatByType(type); f && f->Writer) {
      for (int i = 0; i < repeat; ++i) {
        lumora::TLmMemoryStream memory;
        auto t0 = Clock::now();
        io.SaveImageToStreamAs(memory, type);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (io.Aborting) break;
        encode = encode < 0 ? ms : std::min(encode, ms);
      }
    }
    std::string shown = PathToUtf8(name.filename());
    if (encode >= 0)
      std::printf("%-40s %10.1f %10.1f %10.1f %10.1f\n", shown.c_str(), best, megapixels / (best / 1000.0), encode,
                  megapixels / (encode / 1000.0));
    else
      std::printf("%-40s %10.1f %10.1f %10s %10s\n", shown.c_str(), best, megapixels / (best / 1000.0), "-", "-");
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Paths come from the platform layer, so arguments are compared as UTF-8 below.
  std::vector<Path> args = imgtool::Arguments(argc, argv);
  if (args.empty()) return Usage();
  const std::string command = PathToUtf8(args[0]);
  try {
    // Each command needs its exact argument count; anything that does not match falls through to
    // Usage at the end.
    if (command == "info" && args.size() == 2) return Info(args[1]);
    if (command == "convert" && (args.size() == 3 || (args.size() == 4 && PathToUtf8(args[3]) == "--mem")))
      return Convert(args[1], args[2], args.size() == 4);
    if (command == "bench" && args.size() >= 2) {
      int repeat = 3, scale = 1;
      size_t first = 1;
      // Options are taken in pairs while at least one argument follows, stopping at the first word
      // that is not an option. "bench --repeat 5 a.jpg" leaves first at 3, while "bench --repeat
      // 5" leaves no file and gets Usage. A non-numeric repeat becomes 0 through atoi and is
      // raised to 1.
      while (first + 1 < args.size()) {
        const std::string option = PathToUtf8(args[first]);
        if (option == "--repeat")
          repeat = std::max(1, std::atoi(PathToUtf8(args[first + 1]).c_str()));
        else if (option == "--scale")
          scale = std::atoi(PathToUtf8(args[first + 1]).c_str());
        else
          break;
        first += 2;
      }
      if (first >= args.size()) return Usage();
      return Bench(std::vector<Path>(args.begin() + first, args.end()), repeat, scale);
    }
  } catch (const std::exception& e) {
    // Exceptions from loading, saving or path conversion end the run with status 1 and their
    // message.
    return Fail(e.what());
  }
  // An unknown command, or a wrong argument count for a known one, ends here with status 2.
  return Usage();
}
