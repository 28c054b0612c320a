#!/usr/bin/env bash
# TIFF decoding speed and EXIF thumbnails, in one run:
#   - a large LZW page (RGB with the predictor, as scanners and editors
#     write it) and a large Group 4 page (a bilevel A4 page at 1200 dpi)
#     decoded by imgtool bench beside libtiff (Pillow's TIFF plugin runs
#     libtiff; it loads the page in the same process, timed without the
#     interpreter's start) and beside tiffcp -c none (libtiff decoding and
#     writing the page uncompressed, for scale);
#   - thumbnails of a folder of camera JPEGs that carry EXIF thumbnails:
#     with the EXIF thumbnail, and by scaled decoding of the same files.
#
#   bench/tiff_bench.sh [IMGTOOL] [WORKDIR]
#
# IMGTOOL defaults to build/native/tools/imgtool/imgtool (a release build);
# WORKDIR (default build/tiff-bench) keeps the generated files between runs.
# Goals: each page within 1.2 x libtiff's time; the EXIF thumbnails at least
# 5 x faster than the scaled decode. The exit status is 0 when all are met.
# Times are the best of REPEAT runs (default 5).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
imgtool=${1:-$root/build/native/tools/imgtool/imgtool}
work=${2:-$root/build/tiff-bench}
repeat=${REPEAT:-5}
photos=${PHOTOS:-40}
mkdir -p "$work"
python=/usr/bin/python3
magick=/usr/bin/convert-im6.q16
for tool in tiffcp exiftool cjpeg; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 2; }
done
[ -x "$imgtool" ] || { echo "no imgtool at $imgtool"; exit 2; }

# ---- Pages ------------------------------------------------------------------
lzw=$work/lzw-6000x4000.tif
if [ ! -s "$lzw" ]; then
  echo "making $lzw ..." >&2
  $magick -seed 7 -size 1500x1000 plasma:fractal -blur 0x0.6 -filter Lanczos -resize 6000x4000! \
    -attenuate 0.4 +noise Gaussian -depth 8 "$work/photo.ppm"
  $magick "$work/photo.ppm" -compress none "$work/photo.tif"
  tiffcp -c lzw:2 -r 64 "$work/photo.tif" "$lzw"
  rm -f "$work/photo.ppm" "$work/photo.tif"
fi
g4=$work/g4-7016x9920.tif
if [ ! -s "$g4" ]; then
  echo "making $g4 ..." >&2
  # An A4 page of text at 600 dpi, as a scanned letter is: lines of words
  # made of letter strokes. Written as an uncompressed bilevel TIFF here
  # (ImageMagick's pixel cache limits stop short of 70 megapixels), then
  # compressed by libtiff.
  $python - "$work/page.tif" <<'PY'
import random, struct, sys
W, H = 7016, 9920
row_bytes = (W + 7) // 8
random.seed(5)
def text_line():
    # 48 rows: letters are 4-pixel strokes in 28-pixel cells, words apart.
    rows = [bytearray(b"\xff" * row_bytes) for _ in range(48)]
    x = 300
    while x < W - 400:
        for _ in range(random.randint(2, 9)):
            height = random.choice((20, 28, 34))
            for dx in range(0, 16, 4):
                if random.random() < 0.6:
                    for y in range(40 - height, 40):
                        for px in range(x + dx, x + dx + 3):
                            rows[y][px >> 3] &= ~(0x80 >> (px & 7)) & 0xFF
            x += 28
        x += 40
    return rows
lines = [text_line() for _ in range(24)]
data = bytearray()
y = 0
while y < H:
    if 400 <= y < H - 400:
        for r in random.choice(lines):
            if y < H:
                data += r; y += 1
        for _ in range(28):
            if y < H:
                data += b"\xff" * row_bytes; y += 1
    else:
        data += b"\xff" * row_bytes; y += 1
entries = [(256, 4, 1, W), (257, 4, 1, H), (258, 3, 1, 1), (259, 3, 1, 1), (262, 3, 1, 0),
           (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, H), (279, 4, 1, len(data))]
ifd = 8 + len(data)
with open(sys.argv[1], "wb") as f:
    f.write(b"II*\x00" + struct.pack("<I", ifd) + data)
    f.write(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        f.write(struct.pack("<HHII", tag, kind, count, value) if kind == 4 else struct.pack("<HHIHH", tag, kind, count, value, 0))
    f.write(struct.pack("<I", 0))
PY
  tiffcp -c g4 -r 256 "$work/page.tif" "$g4"
  rm -f "$work/page.tif"
fi

# libtiff's decode of a page in Pillow, best of $repeat, in ms.
pillow_ms() {
  $python - "$1" "$repeat" <<'PY'
import sys, time
from PIL import Image
best = 1e9
for _ in range(int(sys.argv[2])):
    t0 = time.perf_counter()
    im = Image.open(sys.argv[1]); im.load()
    best = min(best, time.perf_counter() - t0)
print("%.1f" % (best * 1000))
PY
}
ours_ms() { "$imgtool" bench --repeat "$repeat" "$1" | awk 'NR == 2 { print $2 }'; }

status=0
for page in "$lzw" "$g4"; do
  echo "== $(basename "$page") ($(stat -c %s "$page") bytes)"
  ours=$(ours_ms "$page")
  libtiff=$(pillow_ms "$page")
  tiffcp_us=$(best_us tiffcp -c none "$page" "$work/copy.tif")
  awk -v o="$ours" -v l="$libtiff" -v c="$tiffcp_us" 'BEGIN {
    printf "imgtool           %8.1f ms\n", o
    printf "libtiff (Pillow)  %8.1f ms\n", l
    printf "tiffcp -c none    %8.1f ms (decode and write)\n", c / 1000
    r = o / l
    printf "ours / libtiff: %.3f  (goal <= 1.2)  %s\n", r, (r <= 1.2 ? "ok" : "MISSED")
    exit r <= 1.2 ? 0 : 1
  }' || status=1
done
rm -f "$work/copy.tif"

# ---- EXIF thumbnails --------------------------------------------------------
# Camera-like 4000 x 3000 JPEGs (quality 90, 4:2:0) with a 160 x 120 EXIF
# thumbnail, as cameras store it; the copies differ by their comment.
base=$work/camera.jpg
if [ ! -s "$base" ]; then
  echo "making $base ..." >&2
  $magick -seed 3 -size 1000x750 plasma:fractal -blur 0x0.6 -filter Lanczos -resize 4000x3000! \
    -attenuate 0.4 +noise Gaussian "$work/camera.ppm"
  cjpeg -quality 90 -sample 2x2 -outfile "$base" "$work/camera.ppm"
  $magick "$work/camera.ppm" -resize 160x120! "$work/thumb.ppm"
  cjpeg -quality 85 -outfile "$work/thumb.jpg" "$work/thumb.ppm"
  exiftool -q -overwrite_original -Make=Camera -Model=Bench "-ThumbnailImage<=$work/thumb.jpg" "$base"
  rm -f "$work/camera.ppm" "$work/thumb.ppm" "$work/thumb.jpg"
fi
mkdir -p "$work/photos"
for i in $(seq 1 "$photos"); do
  name=$(printf '%s/photos/p%03d.jpg' "$work" "$i")
  [ -s "$name" ] || wrjpgcom -comment "frame $i" "$base" > "$name"
done
cat "$work"/photos/*.jpg > /dev/null
echo "== thumbnails of $photos camera JPEGs, 160 x 160"
exif_line=$("$imgtool" bench --repeat "$repeat" --thumb 160 "$work"/photos/*.jpg)
scaled_line=$("$imgtool" bench --repeat "$repeat" --thumb 160 --no-exif "$work"/photos/*.jpg)
echo "EXIF thumbnail:  $exif_line"
echo "scaled decoding: $scaled_line"
awk -v e="$(echo "$exif_line" | awk '{ print $6 }')" -v s="$(echo "$scaled_line" | awk '{ print $6 }')" 'BEGIN {
  r = s / e
  printf "scaled / EXIF: %.1f  (goal >= 5)  %s\n", r, (r >= 5 ? "ok" : "MISSED")
  exit r >= 5 ? 0 : 1
}' || status=1
exit $status
