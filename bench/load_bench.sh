#!/usr/bin/env bash
# The viewer's own share of a load: for a 24-megapixel JPEG, a 12-megapixel
# JPEG and a 12-megapixel BMP, the decoder's time (imgtool.exe bench, the
# same Windows build under Wine) beside the load time the viewer shows in
# the stand-in Lister ("Загружено за ..."), for the file it opens (inside
# ListLoad) and for the file it reaches by PageDown, and the time from the
# PageDown key to the picture on the screen. Goal (not a test): the
# viewer's load within 1.3 x the decoder's time.
#
# The first load of a process decodes with cold code and fresh memory (the
# picture's pixels are touched for the first time): it is set beside the
# decoder's first run in a process of its own. A load by PageDown reuses
# both, like the decoder's best of three runs beside which it is set.
#
#   bench/load_bench.sh [WORKDIR]
#
# WORKDIR (default build/load-bench) keeps the pictures between runs.
# LISTER, IMGTOOL and WINE_RUN name other Windows programs (the plugin
# beside lister.exe) and the program that runs them under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
work=${1:-$root/build/load-bench}
lister=${LISTER:-$win_tree/lister.exe}
imgtool=${IMGTOOL:-$win_tree/tools/imgtool/imgtool.exe}
[ -f "$lister" ] && [ -f "$imgtool" ] || { echo "no $lister or $imgtool: run ./dev build first"; exit 2; }

# Each picture in a folder of its own with a copy beside it (PageDown's target).
make_picture() { # name width height format
  local dir=$work/$1 base=$work/$1.ppm
  [ -s "$dir/a.$4" ] && [ -s "$dir/b.$4" ] && return
  mkdir -p "$dir"
  /usr/bin/convert-im6.q16 -seed 7 -size $(( $2 / 4 ))x$(( $3 / 4 )) plasma:fractal -resize "$2x$3!" \
    -attenuate 0.3 +noise Gaussian "$base"
  case $4 in
    jpg) cjpeg -quality 90 -sample 2x2 -outfile "$dir/a.jpg" "$base" ;;
    bmp) /usr/bin/convert-im6.q16 "$base" "BMP3:$dir/a.bmp" ;;
  esac
  rm -f "$base"
  cp "$dir/a.$4" "$dir/b.$4"
}

# "Загружено за 0.246 сек" -> 246
panel_ms() { awk -v t="$1" 'BEGIN { n = split(t, w, " "); printf "%d\n", w[n - 1] * 1000 + 0.5 }'; }
field() { awk -F': ' -v k="$2" '$1 == k { print $2 }' "$1"; }

# The viewer's times for a.* opened, then b.* reached by PageDown; sets
# opened, stepped and on_screen (ms).
viewer_times() { # dir format
  local report=$work/lister-$(basename "$1").txt
  "$wine_run" "$lister" --plugin "$(winpath "$(dirname "$lister")/$plugin_name")" --quit \
    "$(winpath "$1/a.$2")" > "$report"
  opened=$(panel_ms "$(field "$report" panel4)")
  "$wine_run" "$lister" --plugin "$(winpath "$(dirname "$lister")/$plugin_name")" --keys PageDown --quit \
    "$(winpath "$1/a.$2")" > "$report"
  stepped=$(panel_ms "$(field "$report" panel4)")
  on_screen=$(field "$report" "key times")
}

decoder_ms() { # file repeat
  "$wine_run" "$imgtool" bench --repeat "$2" "$(winpath "$1")" | awk 'NR == 2 { printf "%d", $2 + 0.5 }'
}

printf '%-10s %9s %9s %9s %9s %11s %8s %8s\n' "" "dec. 1st" "dec. best" "opened" "PageDown" "PgDn shown" \
  "ratio 1" "ratio 2"
for spec in "jpeg24mp 6000 4000 jpg" "jpeg12mp 4000 3000 jpg" "bmp12mp 4000 3000 bmp"; do
  set -- $spec
  make_picture "$1" "$2" "$3" "$4"
  cat "$work/$1"/* > /dev/null  # both sides read from the page cache
  first=$(decoder_ms "$work/$1/a.$4" 1)
  best=$(decoder_ms "$work/$1/a.$4" 3)
  viewer_times "$work/$1" "$4"
  printf '%-10s %9d %9d %9d %9d %11d %8.2f %8.2f\n' "$1" "$first" "$best" "$opened" "$stepped" "$on_screen" \
    "$(calc 'o / d' o="$opened" d="$first")" "$(calc 's / d' s="$stepped" d="$best")"
done
echo "(ms; ratio 1: opened / the decoder's first run, ratio 2: PageDown / its best run; goal <= 1.3;"
echo " PgDn shown: from the key to the last message it caused, the picture painted)"
