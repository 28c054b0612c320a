#!/usr/bin/env bash
# The host's thumbnail view: the plugin's ListGetPreviewBitmapW for a
# 12-megapixel JPEG (a 160 x 160 box, the best of 5 calls in lister.exe
# --preview), beside the same Windows build's JPEG decoder at 1/8 scale
# (imgtool.exe bench --scale 8, best of 5) and djpeg -scale 1/8 natively.
# Goal (not a test): the preview within the 1/8 decode plus resampling,
# i.e. at most 1.15 x imgtool's 1/8 decode.
#
#   bench/preview_bench.sh [WORKDIR]
#
# WORKDIR (default build/preview-bench) keeps the picture. LISTER, IMGTOOL
# and WINE_RUN as in load_bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
work=${1:-$root/build/preview-bench}
lister=${LISTER:-$win_tree/lister.exe}
imgtool=${IMGTOOL:-$win_tree/tools/imgtool/imgtool.exe}
[ -f "$lister" ] && [ -f "$imgtool" ] || { echo "no $lister or $imgtool: run ./dev build first"; exit 2; }
command -v djpeg >/dev/null || { echo "djpeg is not installed (libjpeg-turbo-progs)"; exit 2; }

mkdir -p "$work"
photo=$work/photo12mp.jpg
if [ ! -s "$photo" ]; then
  /usr/bin/convert-im6.q16 -seed 5 -size 1000x750 plasma:fractal -resize '4000x3000!' -attenuate 0.3 \
    +noise Gaussian "$work/photo.ppm"
  cjpeg -quality 90 -sample 2x2 -outfile "$photo" "$work/photo.ppm"
  rm -f "$work/photo.ppm"
fi

report=$work/lister.txt
"$wine_run" "$lister" --plugin "$(winpath "$(dirname "$lister")/$plugin_name")" --preview 160 160 --repeat 5 \
  "$(winpath "$photo")" > "$report"
preview_ms=$(awk -F': ' '$1 == "preview ms" { print $2 }' "$report")
size=$(awk -F': ' '$1 == "preview" { print $2 }' "$report")
decode_ms=$("$wine_run" "$imgtool" bench --repeat 5 --scale 8 "$(winpath "$photo")" | awk 'NR == 2 { print $2 }')
repeat=5
djpeg_us=$(best_us djpeg -scale 1/8 -outfile /dev/null "$photo")

printf '%-46s %10s\n' "" "ms"
printf '%-46s %10.1f   (%s)\n' "Lumora: ListGetPreviewBitmapW, 160 x 160 box" "$preview_ms" "$size"
printf '%-46s %10.1f\n' "Lumora: JPEG decoder at 1/8 (imgtool.exe)" "$decode_ms"
printf '%-46s %10.1f\n' "djpeg -scale 1/8 (native)" "$(calc 'us / 1000' us="$djpeg_us")"
printf '%-46s %10.2f   (goal <= 1.15)\n' "preview / 1/8 decode" "$(calc 'p / d' p="$preview_ms" d="$decode_ms")"
[ "$size" = "160x120" ] || { echo "the preview is not 160 x 120 ($size)"; exit 1; }
