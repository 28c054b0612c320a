#!/usr/bin/env bash
# Thumbnail page of a large folder: the stand-in Lister opens the first of
# 500 JPEGs of 12 megapixels, Enter shows the thumbnail page and End goes to
# its last item; lister.exe then waits until every thumbnail is in. Printed
# beside each other, from one run:
#   - our time to the first full page after End, and until all 500 are in
#     (lister.exe's "thumbnails page" and "thumbnails all");
#   - vipsthumbnail making the same 160-pixel thumbnails of the same files;
#   - the two-core limit: djpeg -scale 1/8 over the same files in two
#     processes, each decoding half of them (the work every thumbnail needs
#     at least, on both cores);
#   - the same limit with this build's own decoder (imgtool.exe making the
#     same thumbnails in two processes), which shows what the grid adds:
#     the 32-bit build's Huffman decoding alone is slower than the native
#     64-bit djpeg.
# Goals (not tests): all 500 within 1.15 x the limit; the first page within 0.5 s.
#
#   bench/thumbs_bench.sh [WORKDIR]
#
# WORKDIR (default build/thumbs-bench) keeps the generated pictures (about
# 1.5 GB) between runs. COUNT overrides the number of pictures. Needs the
# Windows tree (./dev build), libvips-tools and libjpeg-turbo-progs.
# LISTER and WINE_RUN name another lister.exe (with lumora.wlx beside it)
# and the program that runs it under Wine (default scripts/wine-run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
work=${1:-$root/build/thumbs-bench}
count=${COUNT:-500}
lister=${LISTER:-$win_tree/lister.exe}
command -v djpeg >/dev/null || { echo "djpeg is not installed (libjpeg-turbo-progs)"; exit 2; }
command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is not installed (libvips-tools)"; exit 2; }
[ -f "$lister" ] || { echo "no $lister: run ./dev build first"; exit 2; }
mkdir -p "$work/photos" "$root/out"

# Four 4000 x 3000 camera-like pictures; the folder holds copies that
# differ by a comment, so every file is read and decoded on its own.
for seed in 1 2 3 4; do camera_jpeg "$seed" 4000 3000 "$work/base$seed.jpg"; done
for i in $(seq 1 "$count"); do
  name=$(printf '%s/photos/p%03d.jpg' "$work" "$i")
  [ -s "$name" ] || wrjpgcom -comment "frame $i" "$work/base$(( (i - 1) % 4 + 1 )).jpg" > "$name"
done
cat "$work"/photos/*.jpg > /dev/null   # both runs start with the files in the page cache

# ---- Ours ---------------------------------------------------------------------
report=$work/lister.txt
"$wine_run" "$lister" --plugin "$(winpath "$(dirname "$lister")/$plugin_name")" \
  --keys Return,End --settle 600000 --quit --screenshot "$(winpath "$root/out/thumbs-bench.png")" \
  "$(winpath "$work/photos/p001.jpg")" > "$report"
field() { awk -F': ' -v k="$1" '$1 == k { print $2 }' "$report"; }
page_ms=$(field "thumbnails page")
all_ms=$(field "thumbnails all")
loaded=$(field thumbnails)
peak=$(field "peak memory")

# ---- vipsthumbnail ------------------------------------------------------------
rm -rf "$work/vips" && mkdir -p "$work/vips"
vips_out=$( { /usr/bin/time -f "%e %M" vipsthumbnail -s 160 -o "$work/vips/%s.jpg" "$work"/photos/*.jpg; } 2>&1 | tail -1)
vips_s=${vips_out% *}
made=$(ls "$work/vips" | wc -l)

# ---- Two-core limit: djpeg -scale 1/8, half of the files in each of two processes
files=("$work"/photos/*.jpg)
half=$(( ${#files[@]} / 2 ))
decode_all() { local f; for f in "$@"; do djpeg -scale 1/8 -outfile /dev/null "$f"; done; }
t0=$(date +%s%N)
decode_all "${files[@]:0:$half}" &
decode_all "${files[@]:$half}" &
wait
limit_s=$(calc '(t1 - t0) / 1e9' t1="$(date +%s%N)" t0="$t0")

# ---- The same limit with the plugin's own decoder: imgtool.exe of the same
# build making the same thumbnails, half of the files in each of two
# processes; each reports the time of its own loop (Wine's start left out).
imgtool=$win_tree/tools/imgtool/imgtool.exe
own_limit() {
  local part=("$@") wins=() f
  for f in "${part[@]}"; do wins+=("$(winpath "$f")"); done
  # "thumbnails: N of N loaded, T ms, ..." -- the time counts only when all N came.
  "$wine_run" "$imgtool" bench --thumb 160 "${wins[@]}" |
    awk '/^thumbnails:/ && $2 == $4 { print $(NF - 4) }'
}
own_a=$work/own-a.txt own_b=$work/own-b.txt
own_limit "${files[@]:0:$half}" > "$own_a" &
own_limit "${files[@]:$half}" > "$own_b"
wait
[ -s "$own_a" ] && [ -s "$own_b" ] || { echo "imgtool.exe did not make every thumbnail"; exit 1; }
own_s=$(calc '(a > b ? a : b) / 1000' a="$(cat "$own_a")" b="$(cat "$own_b")")

printf '%-44s %10s\n' "" "time (s)"
printf '%-44s %10.3f\n' "Lumora: first full page after End" "$(calc 'ms / 1000' ms="${page_ms:-0}")"
printf '%-44s %10.3f   (%s, peak %s MiB)\n' "Lumora: all thumbnails in" "$(calc 'ms / 1000' ms="${all_ms:-0}")" "$loaded" "$peak"
printf '%-44s %10.3f   (%s files)\n' "vipsthumbnail" "$vips_s" "$made"
printf '%-44s %10.3f\n' "two-core limit (djpeg -scale 1/8, 2 processes)" "$limit_s"
printf '%-44s %10.3f\n' "the same with this build's decoder (imgtool)" "$own_s"
printf '%-44s %10.2f   (goal <= 1.15)\n' "all thumbnails / limit" "$(calc 'a / 1000 / l' a="${all_ms:-0}" l="$limit_s")"
printf '%-44s %10.2f\n' "all thumbnails / this build's limit" "$(calc 'a / 1000 / l' a="${all_ms:-0}" l="$own_s")"
[ "$loaded" = "$count/$count" ] || { echo "not every thumbnail arrived ($loaded)"; exit 1; }
