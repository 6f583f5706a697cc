#!/usr/bin/env bash
# Wall time and file size of `quarnel-cli sobel` on one large picture written
# as 24-bit BMP, 1-bit BMP (--depth 1, where this build has it), PNG and TIFF
# with Group 4, beside ImageMagick and vips doing a comparable edge pass and
# writing the same format.
#
#   bench/cli/formats.sh [BUILD_DIR] [RUNS] [WIDTH HEIGHT]
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build); the picture is WIDTH x HEIGHT (default 6000 x 4000, 24 MP) from
# make_bench_picture, with a white margin of two pixels so that the Sobel
# result, whose one-pixel frame keeps the picture's gray levels, is black and
# white (and so written at 1 bit). RUNS rounds (default 3); the median wall
# time of each command is printed with its output's size.
#
# The peers, each skipped when absent:
#   ImageMagick  convert IN -colorspace Gray -edge 1 -threshold 24% -negate,
#                written as 24-bit BMP (BMP3, truecolor), 1-bit BMP, 1-bit
#                PNG and Group 4 TIFF
#   vips         colourspace b-w, sobel, relational_const more 60 (three
#                commands through .v files), saved as the same formats (no
#                1-bit BMP: vips has no BMP saver); it reads an uncompressed
#                TIFF of the picture, not the BMP
# Their edges are not ours pixel for pixel: the figures compare the cost of a
# gray-edge-threshold pass and the writing of each format, not the results.
# Scratch files go to ${TMPDIR:-/tmp} and are removed at the end.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
width=${3:-6000}
height=${4:-4000}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker"; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DQUARNEL_BUILD_BENCH=ON first" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-formats.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
"$maker" "$scratch/raw.bmp" "$width" "$height"
have() { command -v "$1" >/dev/null 2>&1; }
if have convert; then
  convert "$scratch/raw.bmp" -shave 2x2 -bordercolor white -border 2x2 -type truecolor "BMP3:$scratch/in.bmp"
else
  cp "$scratch/raw.bmp" "$scratch/in.bmp"  # no margin: the Sobel frame stays gray
fi
if have vips; then vips copy "$scratch/in.bmp" "$scratch/in.tif" 2>/dev/null || convert "$scratch/in.bmp" -compress none "$scratch/in.tif"; fi
cat "$scratch"/in.* >/dev/null  # from the page cache

# median_run LABEL OUTPUT COMMAND...: runs COMMAND `runs` times, removing
# OUTPUT before each, and prints the median wall time and OUTPUT's size.
median_run() {
  local label=$1 output=$2
  shift 2
  local times=()
  for ((i = 0; i < runs; i++)); do
    rm -f "$output"
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$scratch/err" || { printf '%-34s failed: %s\n' "$label" "$(head -c 200 "$scratch/err")"; return 0; }
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc)")
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  printf '%-34s %7.2f s %12d bytes\n' "$label" "$median" "$(stat -c %s "$output")"
}

vips_edges() {  # vips_edges OUT SAVE-COMMAND...
  local out=$1
  shift
  vips colourspace "$scratch/in.tif" "$scratch/g.v" b-w
  vips sobel "$scratch/g.v" "$scratch/s.v"
  vips relational_const "$scratch/s.v" "$scratch/t.v" less 60
  "$@" "$scratch/t.v" "$out"
  rm -f "$scratch"/*.v
}
im_edges() {  # im_edges OUT OPTIONS...
  local out=$1
  shift
  convert "$scratch/in.bmp" -colorspace Gray -edge 1 -threshold 24% -negate "$@" "$out"
}

echo "sobel of a ${width} x ${height} picture, median of $runs runs ($(nproc) cores)"
o=$scratch/out
median_run "quarnel-cli  .bmp (24-bit)" "$o.bmp" "$cli" sobel -q -t 60 "$scratch/in.bmp" "$o.bmp"
if "$cli" --help | grep -q -- '--depth'; then
  median_run "quarnel-cli  .bmp --depth 1" "$o-1.bmp" "$cli" sobel -q -t 60 --depth 1 "$scratch/in.bmp" "$o-1.bmp"
else
  printf '%-34s (this build has no --depth)\n' "quarnel-cli  .bmp --depth 1"
fi
median_run "quarnel-cli  .png" "$o.png" "$cli" sobel -q -t 60 "$scratch/in.bmp" "$o.png"
median_run "quarnel-cli  .tif (Group 4)" "$o.tif" "$cli" sobel -q -t 60 "$scratch/in.bmp" "$o.tif"
if have convert; then
  median_run "ImageMagick  .bmp (24-bit)" "$o-im.bmp" im_edges "BMP3:$o-im.bmp" -type truecolor
  median_run "ImageMagick  .bmp (1-bit)" "$o-im1.bmp" im_edges "BMP3:$o-im1.bmp" -type bilevel
  median_run "ImageMagick  .png (1-bit)" "$o-im.png" im_edges "$o-im.png" -type bilevel
  median_run "ImageMagick  .tif (Group 4)" "$o-im.tif" im_edges "$o-im.tif" -type bilevel -compress Group4
else
  echo "ImageMagick (convert) not installed: skipped"
fi
if have vips; then
  median_run "vips         .bmp" "$o-v.bmp" vips_edges "$o-v.bmp" vips copy
  median_run "vips         .png (1-bit)" "$o-v.png" vips_edges "$o-v.png" vips pngsave --bitdepth 1
  median_run "vips         .tif (Group 4)" "$o-v.tif" vips_edges "$o-v.tif" vips tiffsave --compression ccittfax4 --bitdepth 1
else
  echo "vips (libvips-tools) not installed: skipped"
fi
