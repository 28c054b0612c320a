/*
 * Holds the one table of built-in formats and the lookups over it. Each entry ties a file type to
 * its display name, its extension lists and the codec functions this build has; any function may
 * be absent, so every caller tests a pointer before calling it. Flags shape how the I/O layer
 * drives a codec: cfBufferedRead makes RunReader wrap the source in a read buffer,
 * cfTruncateBeforeStreamSave empties a stream before writing, and StreamHeaderTag (TIFF and JPEG
 * only) enables the 12-byte stream frame. Some entries carry only names and extensions and no Read
 * or Write.
 */
#include "imageio/formats.h"

#include "codecs/bmp/bmp.h"
#include "codecs/dicom/dicom.h"
#include "codecs/gif/gif.h"
#include "codecs/ico/ico.h"
#include "codecs/jpeg/jpeg.h"
#include "codecs/jpeg2000/jpeg2000.h"
#include "codecs/metafile/metafile.h"
#include "codecs/pcx/pcx.h"
#include "codecs/png/png.h"
#include "codecs/pnm/pnm.h"
#include "codecs/psd/psd.h"
#include "codecs/pspdf/pspdf.h"
#include "codecs/raw/raw.h"
#include "codecs/rawbitmap/rawbitmap.h"
#include "codecs/tga/tga.h"
#include "codecs/tiff/tiff.h"
#include "imageio/textutil.h"

namespace lumora {

namespace {

// Names, order and extensions are what users see in the open and save
// dialogs; the entry points say which of them this build can read and write.
constexpr TFormatDescriptor kFormats[] = {
    {.FileType = ftTIFF, .DisplayName = "TIFF Bitmap", .Extensions = "TIF;TIFF;FAX;G3N;G3F;XIF",
     .SaveExtensions = "tif;tiff;fax;g3f;g3n", .ParamsPages = ppTIFF, .Read = ReadTiff, .Write = WriteTiff,
     .Count = CountTiff, .Describe = DescribeTiff, .StreamHeaderTag = "TIFF", .Flags = cfBufferedRead},
    {.FileType = ftGIF, .DisplayName = "CompuServe Bitmap", .Extensions = "GIF", .SaveExtensions = "gif",
     .ParamsPages = ppGIF, .Read = ReadGif, .Write = WriteGif, .Count = CountGif, .Describe = DescribeGif,
     .LoadedBackground = GifLoadedBackground, .Flags = cfBufferedRead},
    {.FileType = ftJPEG, .DisplayName = "JPEG Bitmap", .Extensions = "JPG;JPEG;JPE;JIF",
     .SaveExtensions = "jpg;jpeg;jpe;jif", .ParamsPages = ppJPEG, .Read = ReadJpeg, .Write = WriteJpeg,
     .Describe = DescribeJpeg, .PrepareThumbnail = PrepareJpegThumbnail, .StreamHeaderTag = "JFIF"},
    {.FileType = ftPCX, .DisplayName = "PaintBrush", .Extensions = "PCX", .SaveExtensions = "pcx",
     .ParamsPages = ppPCX, .Read = ReadPcx, .Write = WritePcx, .Flags = cfBufferedRead},
    {.FileType = ftBMP, .DisplayName = "Windows Bitmap", .Extensions = "BMP;DIB;RLE", .SaveExtensions = "bmp;dib;rle",
     .ParamsPages = ppBMP, .Read = ReadBmp, .Write = WriteBmp, .Describe = DescribeBmp, .Flags = cfBufferedRead},
    // Headerless data into a bitmap the caller allocated: LoadImageAs and
    // the stream form only; no extension maps to it.
    {.FileType = ftRawBitmap, .DisplayName = "Raw Bitmap", .Read = ReadRawBitmap, .Write = WriteRawBitmap},
    {.FileType = ftICO, .DisplayName = "Windows Icon", .Extensions = "ICO", .SaveExtensions = "ico", .Read = ReadIco,
     .Write = WriteIco, .Count = CountIco, .Flags = cfBufferedRead},
    {.FileType = ftCUR, .DisplayName = "Windows Cursor", .Extensions = "CUR", .Read = ReadCur, .Count = CountIco,
     .Flags = cfBufferedRead},
    {.FileType = ftPNG, .DisplayName = "Portable Network Graphics", .Extensions = "PNG", .SaveExtensions = "png",
     .ParamsPages = ppPNG, .Read = ReadPng, .Write = WritePng, .Describe = DescribePng, .Flags = cfBufferedRead},
    {.FileType = ftDICOM, .DisplayName = "DICOM Bitmap", .Extensions = "DCM;DIC;DICOM;V2", .Read = ReadDicom,
     .Count = DicomFrameCount, .Describe = DescribeDicom, .PrepareThumbnail = PrepareDicomThumbnail,
     .Flags = cfBufferedRead},
    {.FileType = ftWMF, .DisplayName = "Windows Metafile", .Extensions = "WMF", .Read = ReadMetafile,
     .PrepareThumbnail = PrepareMetafileThumbnail},
    {.FileType = ftEMF, .DisplayName = "Enhanced Windows Metafile", .Extensions = "EMF", .Read = ReadMetafile,
     .PrepareThumbnail = PrepareMetafileThumbnail},
    {.FileType = ftTGA, .DisplayName = "Targa Bitmap", .Extensions = "TGA;TARGA;VDA;ICB;VST;PIX",
     .SaveExtensions = "tga;targa;vda;icb;vst;win", .ParamsPages = ppTGA, .Read = ReadTga, .Write = WriteTga,
     .Describe = DescribeTga, .Flags = cfBufferedRead},
    {.FileType = ftPXM, .DisplayName = "Portable Pixmap, GrayMap, BitMap", .Extensions = "PXM;PPM;PGM;PBM",
     .SaveExtensions = "pxm;pbm;pgm;ppm", .Read = ReadPxm, .Write = WritePxm, .Flags = cfBufferedRead},
    {.FileType = ftWBMP, .DisplayName = "Wireless Bitmap", .Extensions = "WBMP", .SaveExtensions = "wbmp",
     .Read = ReadWbmp, .Write = WriteWbmp, .Flags = cfBufferedRead},
    {.FileType = ftJP2, .DisplayName = "JPEG2000", .Extensions = "JP2", .SaveExtensions = "jp2",
     .ParamsPages = ppJ2000, .Read = J2kReadStream, .Write = WriteJp2, .Describe = DescribeJ2000,
     .PrepareThumbnail = PrepareJ2000Thumbnail},
    {.FileType = ftJ2K, .DisplayName = "JPEG2000 Code Stream", .Extensions = "J2K;JPC;J2C",
     .SaveExtensions = "j2k;jpc;j2c", .ParamsPages = ppJ2000, .Read = J2kReadStream, .Write = WriteJ2k,
     .Describe = DescribeJ2000, .PrepareThumbnail = PrepareJ2000Thumbnail},
    {.FileType = ftPS, .DisplayName = "PostScript Level 2", .Extensions = "PS;EPS", .SaveExtensions = "ps;eps",
     .Write = PsWrite},
    {.FileType = ftPDF, .DisplayName = "Adobe PDF", .Extensions = "PDF", .SaveExtensions = "pdf", .Write = PdfWrite},
    {.FileType = ftDCX, .DisplayName = "Multipage PCX", .Extensions = "DCX", .SaveExtensions = "dcx",
     .Read = ReadDcx, .Write = WriteDcx, .Count = CountDcx, .Flags = cfBufferedRead | cfTruncateBeforeStreamSave},
    {.FileType = ftRAW, .DisplayName = "Camera RAW", .Extensions = "CRW;CR2;NEF;RAW;PEF;RAF;X3F;BAY;ORF;SRF;MRW;DCR;SR2",
     .Read = RawRead, .Describe = DescribeRaw, .PrepareThumbnail = PrepareRawThumbnail, .Flags = cfBufferedRead},
    {.FileType = ftPSD, .DisplayName = "Photoshop PSD", .Extensions = "PSD", .SaveExtensions = "psd",
     .Read = ReadPsd, .Write = WritePsd, .PrepareThumbnail = PreparePsdThumbnail},
    {.FileType = ftLMV, .DisplayName = "Vectorial objects", .Extensions = "LMV"},
    {.FileType = ftLYR, .DisplayName = "Layers", .Extensions = "LYR"},
    {.FileType = ftALL, .DisplayName = "Layers and objects", .Extensions = "ALL"},
    // Read and written by the system's codec where it exists; the registry
    // lists it only there.
    {.FileType = ftHDP, .DisplayName = "Microsoft HD Photo", .Extensions = "WDP;HDP"},
};

}  // namespace

// The span views the static table, so it stays valid for the whole run and keeps the table's
// order.
std::span<const TFormatDescriptor> BuiltInFormats() { return kFormats; }

// A linear scan returning the first entry with this type; types absent from the table, such as
// formats known only to the registry, give nullptr. A match can still have no Read or Write (the
// LMV, LYR, ALL and HDP entries have neither), so callers check the function they need.
const TFormatDescriptor* FindBuiltInFormat(TFileTypeId fileType) {
  for (const TFormatDescriptor& format : kFormats)
    if (format.FileType == fileType) return &format;
  return nullptr;
}

// Only entries with a Write function take part, and only their SaveExtensions are searched; the
// first match in table order wins. Example: "JPG" is lowered to "jpg" and matches the JPEG entry.
// The Raw Bitmap entry has a writer but no save extensions, so no extension finds it, and the
// Windows Cursor entry, having no writer, is never returned.
const TFormatDescriptor* FindBuiltInWriter(std::string_view extension) {
  const std::string wanted = AsciiLower(extension);
  // An empty extension is refused before the scan, so a name without an extension never matches a
  // list.
  if (wanted.empty()) return nullptr;
  for (const TFormatDescriptor& format : kFormats)
    if (format.Write && ListContains(format.SaveExtensions, wanted)) return &format;
  return nullptr;
}

}  // namespace lumora
