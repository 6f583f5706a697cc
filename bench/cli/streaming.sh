#!/usr/bin/env bash
# Peak memory and wall time of quarnel-cli on BMP pictures streamed a band of
# rows at a time: a large picture (default 20,000 x 14,000 at 24 bits,
# 840 MB, over the pixel-storage limit of a picture held whole) through
# `sobel`, `binary --threshold otsu` (two passes: the histogram, then the
# result) and `binary --local sauvola`, beside `cat IN > OUT; sync` of the
# same bytes; then the 24 MP picture of the batch-tool comparison
# (6000 x 4000) and a 3 MP one (2000 x 1500), each streamed and read whole
# (QUARNEL_STREAM_BYTES, which sets the size from which BMP files are
# streamed), and through another build's quarnel-cli when BASE_BUILD is
# given (before and after a change).
#
#   bench/cli/streaming.sh [BUILD_DIR] [RUNS] [WIDTH HEIGHT] [BASE_BUILD]
#
# BUILD_DIR is a build configured with -DQUARNEL_BUILD_BENCH=ON (default:
# build). Each command runs RUNS times (default 3), its result written to a
# new file and followed by `sync`, so that the time includes getting the
# result to disk, as the cat baseline's does; the best wall time and the
# largest peak resident memory (/usr/bin/time -v) are printed. The inputs
# are read from the page cache (they were just written). The large picture
# repeats the 24 MP one's rows and columns. Scratch files go to
# ${TMPDIR:-/tmp} (which needs about 3 x the large picture) and are removed
# at the end.
set -euo pipefail

build=${1:-build}
runs=${2:-3}
width=${3:-20000}
height=${4:-14000}
base=${5:-}
cli=$build/src/cli/quarnel-cli
maker=$build/bench/imaging/make_bench_picture
for tool in "$cli" "$maker" /usr/bin/time; do
  [[ -x $tool ]] || { echo "missing $tool: build with -DQUARNEL_BUILD_BENCH=ON first (and install time)" >&2; exit 1; }
done
[[ -z $base || -x $base/src/cli/quarnel-cli ]] || { echo "missing $base/src/cli/quarnel-cli" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-streaming.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

"$maker" "$scratch/p24.bmp"
"$maker" "$scratch/p3.bmp" 2000 1500
# The large picture: row y is the 24 MP picture's row y mod 4000, repeated
# along the width; written bottom-up as any 24-bit BMP.
python3 - "$scratch/p24.bmp" "$scratch/big.bmp" "$width" "$height" <<'PY'
import struct, sys
source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(source, 'rb') as f:
    head = f.read(54)
    offset = struct.unpack_from('<I', head, 10)[0]
    w, h = struct.unpack_from('<ii', head, 18)
    f.seek(offset)
    stride = (w * 3 + 3) // 4 * 4
    rows = [f.read(stride)[:3 * w] for _ in range(h)]
out_stride = (width * 3 + 3) // 4 * 4
fill = bytes(out_stride - 3 * width)
with open(target, 'wb') as f:
    f.write(struct.pack('<2sIHHI', b'BM', 54 + out_stride * height, 0, 0, 54))
    f.write(struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, out_stride * height, 2835, 2835, 0, 0))
    for y in range(height):
        row = rows[y % h]
        f.write((row * (3 * width // len(row) + 1))[:3 * width] + fill)
PY
sync

# One run of a command line writing $scratch/out.bmp, then sync; prints
# "wall_s peak_MiB".
run_once() {
  rm -f "$scratch/out.bmp"
  sync
  /usr/bin/time -v -o "$scratch/time.txt" bash -c '"$@" && sync' _ "$@" >/dev/null 2>"$scratch/stderr.txt" || {
    cat "$scratch/stderr.txt" >&2
    exit 1
  }
  awk '/Maximum resident set size/ {kb = $NF}
       /Elapsed \(wall clock\)/ {c = split($NF, t, ":"); w = 0; for (i = 1; i <= c; i++) w = w * 60 + t[i]}
       END {printf "%.2f %.0f\n", w, kb / 1024}' "$scratch/time.txt"
}

# Best wall time and largest peak of RUNS runs: "wall_s peak_MiB".
measure() {
  local best="" peak=0 wall mib
  for ((r = 0; r < runs; r++)); do
    read -r wall mib < <(run_once "$@")
    if [[ -z $best ]] || awk -v a="$wall" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$wall; fi
    (( mib > peak )) && peak=$mib
  done
  echo "$best $peak"
}

commands=("sobel" "binary --threshold otsu" "binary --local sauvola")

report() {  # label picture_bytes cat_wall wall peak
  awk -v l="$1" -v bytes="$2" -v c="$3" -v w="$4" -v p="$5" \
    'BEGIN {printf "  %-44s %7.2f s  %5.2f x cat  peak %6.0f MiB (%5.1f %% of the picture)\n", l, w, w / c, p,
            100 * p * 1048576 / bytes}'
}

echo "$(nproc) cores, $(free -g | awk '/^Mem:/ {print $2}') GiB memory, load $(cut -d' ' -f1-3 /proc/loadavg);" \
  "best of $runs runs, each followed by sync"
for picture in big p24 p3; do
  bytes=$(stat -c %s "$scratch/$picture.bmp")
  read -r size <<<"$(python3 -c "import struct,sys; w,h=struct.unpack_from('<ii',open(sys.argv[1],'rb').read(26),18); print(f'{w} x {h}')" "$scratch/$picture.bmp")"
  read -r cat_wall cat_peak < <(measure bash -c 'cat "$1" > "$2"' _ "$scratch/$picture.bmp" "$scratch/out.bmp")
  echo "$size, 24-bit BMP, $((bytes / 1000000)) MB:"
  printf "  %-44s %7.2f s\n" "cat IN > OUT; sync" "$cat_wall"
  for command in "${commands[@]}"; do
    read -r -a words <<<"$command"
    read -r wall peak < <(measure env QUARNEL_STREAM_BYTES=0 "$cli" "${words[@]}" -q "$scratch/$picture.bmp" "$scratch/out.bmp")
    report "$command" "$bytes" "$cat_wall" "$wall" "$peak"
    if [[ $picture != big ]]; then
      read -r wall peak < <(measure env QUARNEL_STREAM_BYTES=1000000000000 "$cli" "${words[@]}" -q \
        "$scratch/$picture.bmp" "$scratch/out.bmp")
      report "$command (read whole)" "$bytes" "$cat_wall" "$wall" "$peak"
    fi
    if [[ -n $base && $picture != big ]]; then
      read -r wall peak < <(measure "$base/src/cli/quarnel-cli" "${words[@]}" -q "$scratch/$picture.bmp" "$scratch/out.bmp")
      report "$command (BASE_BUILD)" "$bytes" "$cat_wall" "$wall" "$peak"
    fi
  done
done
