// Pictures for the host's own thumbnail view (ListGetPreviewBitmap): the
// I/O layer's thumbnail of a file as a bitmap the host owns.
//
// The host asks from its background threads, several at once, while
// viewers may be open: nothing here touches a viewer or shared state. Its
// threads must not stall on one file, so each preview has a time budget
// after which its load is cancelled, and a size it never exceeds.
#pragma once

#include <windows.h>

#include <filesystem>

namespace lumora {

// Longest side of a preview: larger requests get one of this size, which is
// more than any thumbnail view shows and keeps the bitmap within 16 MB.
inline constexpr int kMaxPreviewSide = 2048;
// How long one preview may take before its load is given up.
inline constexpr DWORD kPreviewTimeLimitMs = 3000;
// Memory a preview's decoding may take. A picture that needs more (and has
// no reduced decoding, as JPEG has) gets no preview: the host's thread
// would wait for seconds and the pixels go to a temporary file that large.
inline constexpr long long kMaxPreviewDecodeBytes = 256ll << 20;

// A 24-bit bitmap of at most width x height (and kMaxPreviewSide) with the
// picture's aspect, transparent parts blended over the window colour; null
// when the box is empty, the file cannot be read, is too large to decode for
// a preview, or the time ran out. The caller owns the bitmap.
HBITMAP MakePreviewBitmap(const std::filesystem::path& file, int width, int height);

}  // namespace lumora
