#!/usr/bin/env bash
# Thumbnail page of a folder of camera RAW files beside the same page of
# JPEGs, in one run: 100 DNG files (named .raw, a camera RAW extension) of a
# 24-megapixel sensor, each with a full-size 6000 x 4000 JPEG preview as
# cameras embed them, and a folder of those 100 previews as .jpg files. The
# stand-in Lister opens the first file of each folder, Enter shows the
# thumbnail page and End goes to its last item; lister.exe waits until every
# thumbnail is in. Printed beside each other: the time to the first full
# page after End and until all 100 are in, RAW and JPEG.
# Goal (not a test): the RAW page within 1.15 x the JPEG page.
#
#   bench/raw_thumbs_bench.sh [WORKDIR]
#
# WORKDIR (default build/raw-thumbs-bench) keeps the generated files (about
# 5 GB) between runs. COUNT overrides the number of files. Needs the Windows
# tree (./dev build) and libjpeg-turbo-progs. LISTER and WINE_RUN name
# another lister.exe (with lumora.wlx beside it) and the program that runs
# it under Wine (default scripts/wine-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
work=${1:-$root/build/raw-thumbs-bench}
count=${COUNT:-100}
lister=${LISTER:-$root/build/win32/lister.exe}
wine_run=${WINE_RUN:-$root/scripts/wine-run}
command -v cjpeg >/dev/null || { echo "cjpeg is not installed (libjpeg-turbo-progs)"; exit 2; }
[ -f "$lister" ] || { echo "no $lister: run ./dev build first"; exit 2; }
mkdir -p "$work/raw" "$work/jpeg" "$root/out"

# Four camera-like previews; each file carries its own copy, marked by a
# comment, so every one is read and decoded on its own.
for seed in 1 2 3 4; do camera_jpeg "$seed" 6000 4000 "$work/base$seed.jpg"; done
for i in $(seq 1 "$count"); do
  jpeg=$(printf '%s/jpeg/p%03d.jpg' "$work" "$i")
  raw=$(printf '%s/raw/p%03d.raw' "$work" "$i")
  [ -s "$jpeg" ] || wrjpgcom -comment "frame $i" "$work/base$(( (i - 1) % 4 + 1 )).jpg" > "$jpeg"
  [ -s "$raw" ] || /usr/bin/python3 "$root/bench/make_dng.py" "$jpeg" 6000 4000 6016 4016 "$raw"
done
# Both runs start with their files in the page cache.
cat "$work"/jpeg/*.jpg > /dev/null
cat "$work"/raw/*.raw > /dev/null

# One thumbnail page: prints "page_ms all_ms loaded".
page() { # first file, screenshot name
  local report=$work/lister-$2.txt
  "$wine_run" "$lister" --plugin "$("$root/scripts/wine-path" "$(dirname "$lister")/lumora.wlx")" \
    --keys Return,End --settle 600000 --quit --screenshot "$("$root/scripts/wine-path" "$root/out/$2.png")" \
    "$("$root/scripts/wine-path" "$1")" > "$report"
  local field
  field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' "$report"; }
  echo "$(field "thumbnails page") $(field "thumbnails all") $(field thumbnails)"
}
read -r raw_page raw_all raw_loaded < <(page "$work/raw/p001.raw" raw-thumbs-bench)
read -r jpeg_page jpeg_all jpeg_loaded < <(page "$work/jpeg/p001.jpg" raw-thumbs-bench-jpeg)

printf '%-36s %12s %12s\n' "" "first page" "all in"
printf '%-36s %10.3f s %10.3f s   (%s)\n' "Lumora: $count RAW files (DNG)" \
  "$(calc 'ms / 1000' ms="${raw_page:-0}")" "$(calc 'ms / 1000' ms="${raw_all:-0}")" "$raw_loaded"
printf '%-36s %10.3f s %10.3f s   (%s)\n' "Lumora: their $count previews as JPEG" \
  "$(calc 'ms / 1000' ms="${jpeg_page:-0}")" "$(calc 'ms / 1000' ms="${jpeg_all:-0}")" "$jpeg_loaded"
printf '%-36s %12.2f   (goal <= 1.15)\n' "RAW / JPEG, all in" "$(calc 'r / j' r="${raw_all:-0}" j="${jpeg_all:-1}")"
[ "$raw_loaded" = "$count/$count" ] && [ "$jpeg_loaded" = "$count/$count" ] ||
  { echo "not every thumbnail arrived (RAW $raw_loaded, JPEG $jpeg_loaded)"; exit 1; }
