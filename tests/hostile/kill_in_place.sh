#!/usr/bin/env bash
# What `kill -9` at random moments of `quarnel-cli gray --in-place` leaves
# beside the pictures. A manual tool, not run by CTest.
#
#   tests/hostile/kill_in_place.sh [BUILD_DIR] [KILLS] [FILES] [--no-unnamed]
#
# FILES pictures (default 20) of 1000 x 1000 at 24 bits in a fresh folder;
# one complete run first gives the run's length T; then KILLS times (default
# 40) a run is started and killed with SIGKILL after a random moment in
# [0, T). Nothing is tidied between the kills: the next run finds what the
# last one left. Counted are the hidden files (names starting with "."; the
# folder has no others): the kills after which a hidden file was there that
# was not there before that run, the most there at once, and those still
# there after a final complete run. Every picture must still be a whole
# .bmp of the expected size.
#
# --no-unnamed refuses unnamed temporary files (open with O_TMPFILE fails
# with EOPNOTSUPP, as on file systems without them) through a small
# LD_PRELOAD library built with cc, so the named fallback is measured.
# Scratch files go to a temporary folder under ${TMPDIR:-/tmp} (the file
# system measured), removed at the end.
set -euo pipefail

build=${1:-build}
kills=${2:-40}
files=${3:-20}
noUnnamed=${4:-}
cli=$build/src/cli/quarnel-cli
[[ -x $cli ]] || { echo "missing $cli: build the target quarnel-cli first" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarnel-kill.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/in"

if [[ $noUnnamed == --no-unnamed ]]; then
  cat >"$scratch/refuse.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

static int refuse(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }
#define WRAP(name)                                                          \
    int name(const char* path, int flags, ...) {                            \
        va_list list; va_start(list, flags);                                \
        mode_t mode = va_arg(list, mode_t); va_end(list);                   \
        if (refuse(flags)) { errno = EOPNOTSUPP; return -1; }               \
        int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name);       \
        return real(path, flags, mode);                                     \
    }
WRAP(open)
WRAP(open64)
EOF
  cc -shared -fPIC -O2 -o "$scratch/refuse.so" "$scratch/refuse.c" -ldl
  export LD_PRELOAD=$scratch/refuse.so
fi

# A 24-bit picture of 1000 x 1000 (rows of 3000 bytes need no padding).
width=1000 height=1000
size=$((54 + 3 * width * height))
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8 & 255)))\\x$(printf %02x $(($1 >> 16 & 255)))\\x$(printf %02x $(($1 >> 24 & 255)))"; }
{
  printf 'BM'; le32 $size; le32 0; le32 54
  le32 40; le32 $width; le32 $height; printf '\x01\x00\x18\x00'; le32 0; le32 $((size - 54)); le32 2835; le32 2835; le32 0; le32 0
  head -c $((size - 54)) /dev/urandom
} >"$scratch/picture.bmp"
for ((i = 0; i < files; i++)); do cp "$scratch/picture.bmp" "$(printf '%s/in/p%03d.bmp' "$scratch" "$i")"; done

hidden() { find "$scratch/in" -mindepth 1 -maxdepth 1 -name '.*' | sort; }
run() { "$cli" gray --in-place "$scratch"/in/p*.bmp >/dev/null 2>&1; }

start=$(date +%s.%N)
run
length=$(echo "$(date +%s.%N) - $start" | bc)

leaving=0 most=0
: >"$scratch/before"
for ((k = 0; k < kills; k++)); do
  moment=$(awk -v t="$length" -v seed="$RANDOM$k" 'BEGIN {srand(seed); printf "%.4f", rand() * t}')
  "$cli" gray --in-place "$scratch"/in/p*.bmp >/dev/null 2>&1 &
  pid=$!
  sleep "$moment"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  hidden >"$scratch/after"
  # a name the folder did not have before this run: left by this kill
  [[ -n $(comm -13 "$scratch/before" "$scratch/after") ]] && leaving=$((leaving + 1))
  count=$(wc -l <"$scratch/after")
  ((count > most)) && most=$count
  mv "$scratch/after" "$scratch/before"
done
run
after=$(hidden | wc -l)

for f in "$scratch"/in/p*.bmp; do
  [[ $(stat -c %s "$f") == "$size" ]] || { echo "$f: $(stat -c %s "$f") bytes, expected $size" >&2; exit 1; }
done

echo "$files pictures of $width x $height, a complete run takes ${length}s; $kills kills at random moments" \
  "($(df -T "$scratch" | awk 'NR == 2 {print $2}') file system${noUnnamed:+, unnamed temporary files refused})"
echo "kills that left a new hidden file:        $leaving of $kills (at most $most hidden files at once)"
echo "hidden files after a final complete run:  $after"
