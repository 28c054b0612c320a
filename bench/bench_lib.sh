# Shared by the benchmark scripts (sourced). Arithmetic goes through awk:
# bc is not on every machine.

# Best wall time of $repeat runs (default 3) of a command, in microseconds;
# the command's output is dropped.
best_us() {
  local best=999999999 t0 t1 us
  for _ in $(seq "${repeat:-3}"); do
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    us=$(( (t1 - t0) / 1000 ))
    (( us < best )) && best=$us
  done
  echo "$best"
}

# calc EXPRESSION [NAME=VALUE ...]: the expression's value, by awk.
calc() {
  local expr=$1; shift
  local args=() a
  for a in "$@"; do args+=(-v "$a"); done
  awk "${args[@]}" "BEGIN { print $expr }"
}

# camera_jpeg SEED WIDTH HEIGHT OUT: a camera-like picture (fractal noise
# with grain, 4:2:0, quality 90, about 4 MB at 12 megapixels) unless OUT is
# there already. Needs ImageMagick and cjpeg.
camera_jpeg() {
  local out=$4
  [ -s "$out" ] && return
  echo "making $out ..." >&2
  /usr/bin/convert-im6.q16 -seed "$1" -size $(( $2 / 4 ))x$(( $3 / 4 )) plasma:fractal -blur 0x0.6 \
    -filter Lanczos -resize "$2x$3!" -attenuate 0.4 +noise Gaussian "$out.ppm"
  cjpeg -quality 90 -sample 2x2 -outfile "$out" "$out.ppm"
  rm -f "$out.ppm"
}

# The Windows build that the Lister benchmarks run: LUMORA_WINE_ARCH (win32
# or win64), else the first width this machine runs (scripts/wine-arches).
# Sets win_tree (its build folder) and plugin_name (lumora.wlx or .wlx64).
if [ -n "${root:-}" ]; then
  : "${LUMORA_WINE_ARCH:=$("$root/scripts/wine-arches" | head -n 1)}"
  export LUMORA_WINE_ARCH
  win_tree=$root/build/$LUMORA_WINE_ARCH
  plugin_name=lumora.wlx
  [ "$LUMORA_WINE_ARCH" = win64 ] && plugin_name=lumora.wlx64
  # What runs a Windows program (WINE_RUN names another), and a path for it.
  wine_run=${WINE_RUN:-$root/scripts/wine-run}
  winpath() { "$root/scripts/wine-path" "$1"; }
fi
