#!/usr/bin/env bash
# Stepping cost against the folder's size: the stand-in Lister opens a
# 64 x 48 BMP and steps 41 times (PageDown and PageUp; STEPS changes it),
# once in a folder of 10 pictures and once in a folder of 20000. Each step's time runs from the
# key press to the last message it caused (lister.exe's "key times"), so it
# holds the decode, the paint and whatever the viewer does for the folder.
# Goal (not a test): a step in the large folder costs at most 10 ms more
# than one in the small folder, i.e. no more than the decode plus a few
# milliseconds whatever the folder's size.
#
#   bench/step_bench.sh [WORKDIR]
#
# WORKDIR (default build/step-bench) keeps the folders between runs.
# LISTER and WINE_RUN as in thumbs_bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/bench_lib.sh"
work=${1:-$root/build/step-bench}
lister=${LISTER:-$win_tree/lister.exe}
[ -f "$lister" ] || { echo "no $lister: run ./dev build first"; exit 2; }

# Folders of 64 x 48 pictures that differ, made once.
make_folder() { # dir count
  [ "$(find "$1" -name '*.bmp' 2>/dev/null | wc -l)" -eq "$2" ] && return
  rm -rf "$1" && mkdir -p "$1"
  python3 - "$1" "$2" <<'PY'
import struct, sys
folder, count = sys.argv[1], int(sys.argv[2])
w, h = 64, 48
row = (w * 3 + 3) & ~3
for i in range(count):
    pixels = bytes((x * 4 + i) & 255 for _ in range(h) for x in range(row))
    header = struct.pack('<2sIHHI', b'BM', 54 + len(pixels), 0, 0, 54)
    info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    with open(f'{folder}/p{i:05d}.bmp', 'wb') as f:
        f.write(header + info + pixels)
PY
}

run_lister() { # report-file file keys...
  local report=$1 file=$2; shift 2
  "$wine_run" "$lister" --plugin "$(winpath "$(dirname "$lister")/$plugin_name")" "$@" --quit \
    "$(winpath "$file")" > "$report"
}
field() { awk -F': ' -v k="$2" '$1 == k { print $2 }' "$1"; }

# One run of `steps` steps in DIR; prints the median time of a step on the
# clock and the mean processor time of a step (lister.exe's "key times" and
# "key cpu"). The viewer lists a folder in the file system's order, which
# need not be ls's: a first run reads where the picture stands, and the
# steps then go back and forth between it and a neighbour, so that each
# loads a picture (a step at either end of the list would do nothing and
# look fast). The processor time is counted in coarse ticks under Wine:
# its mean over many steps is what tells.
measure_steps() { # dir
  local first report position forward back keys=""
  first=$(basename "$(find "$1" -maxdepth 1 -name '*.bmp' -print -quit)")
  report=$work/lister-$(basename "$1").txt
  run_lister "$report" "$1/$first"
  position=$(field "$report" panel0)
  forward=PageDown back=PageUp
  if [ "${position%/*}" = "${position#*/}" ]; then forward=PageUp back=PageDown; fi
  for i in $(seq "$steps"); do keys+="$([ $((i % 2)) = 1 ] && echo "$forward" || echo "$back"),"; done
  run_lister "$report" "$1/$first" --keys "${keys%,}"
  echo "  position before and after the steps: $position, $(field "$report" panel0)" >&2
  echo "  last step: $(field "$report" panel4)" >&2
  echo "  key times: $(field "$report" "key times")" >&2
  local median mean
  median=$(field "$report" "key times" | tr ',' '\n' | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
  mean=$(field "$report" "key cpu" | tr ',' '\n' | awk '{ s += $1 } END { printf "%.1f", s / NR }')
  echo "$median $mean"
}
steps=${STEPS:-41}

make_folder "$work/small" 10
make_folder "$work/large" 20000
echo "10 pictures:" >&2
read -r small small_cpu < <(measure_steps "$work/small")
echo "20000 pictures:" >&2
read -r large large_cpu < <(measure_steps "$work/large")
printf '%-34s %10s %12s\n' "" "ms/step" "cpu ms/step"
printf '%-34s %10d %12.1f\n' "folder of 10 pictures" "$small" "$small_cpu"
printf '%-34s %10d %12.1f\n' "folder of 20000 pictures" "$large" "$large_cpu"
printf '%-34s %10d %12.1f   (goal <= 10)\n' "difference" "$(( large - small ))" \
  "$(calc 'l - s' l="$large_cpu" s="$small_cpu")"
