#!/usr/bin/env bash
# Peak memory of every tarn-cli command on hostile images: 64 MiB with a $PAL
# record on every paragraph, the same with $IMG records, and a sparse image of
# over 4 GiB; diff compares such images with each other, with one whose every
# record is changed, and with a shorter copy (a tail of millions of records). Each figure must stay
# under a limit that does not grow with the image (16 MiB; 32 MiB for diff,
# which holds records waiting for a match). Not a test: it prints figures and
# says whether they held.
#
#   bench/memory-bench.sh [BUILD_DIR]      (default: build/native of this tree)
#
# Environment: TMPDIR (where the images are made; about 130 MiB, the sparse one
# takes almost no room), BIG_REBUILD=1 also rebuilds the sparse image (writes
# 5 GiB). Needs GNU time (/usr/bin/time): apt-get install -y time
set -euo pipefail

case "${1:-}" in
  -h | --help)
    sed -n '2,11s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/native}
cli=$build/tarn-cli
limit_kib=$((16 * 1024))
[ -x "$cli" ] || {
  echo "memory-bench: no $cli; build first" >&2
  exit 2
}
[ -x /usr/bin/time ] || {
  echo "memory-bench: needs GNU time: apt-get install -y time" >&2
  exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-memory-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One paragraph, doubled until the image is 64 MiB; its fifth byte is given.
hostile() {
  local sig=$1 out=$2 fifth=${3:-'\0'}
  printf "%s$fifth%b" "$sig" '\0\0\0\0\0\0\0\0\0\0\0' >"$out"
  for _ in $(seq 22); do
    cat "$out" "$out" >"$out.2"
    mv "$out.2" "$out"
  done
}
hostile '$PAL' "$work/pal.rom"
hostile '$IMG' "$work/img.rom"
hostile '$PAL' "$work/pal-other.rom" '\1'
head -c $((48 * 1024 * 1024)) "$work/pal.rom" >"$work/pal-short.rom"
# 5 GiB of holes with a $VER, an $IMG and a $BMP of its own.
truncate -s 5G "$work/big.rom"
printf '$VER\x003\x002\x006' | dd of="$work/big.rom" bs=1 seek=64 conv=notrunc status=none
printf '$IMG\0\0\0\0\0\0\0\0\0\x40\0\0\0' | dd of="$work/big.rom" bs=1 seek=256 conv=notrunc status=none
printf '$BMP\0\0\0\0\0\0\0\0\0\x20\0\0\0' | dd of="$work/big.rom" bs=1 seek=$((4 * 1024 * 1024 * 1024 + 4096)) \
  conv=notrunc status=none

failed=0
measure() {
  local image=$1 limit=$limit_kib
  shift
  [ "$1" = diff ] && limit=$((32 * 1024))
  local name
  name=$(basename "$image")
  rm -rf "$work/out.rom" "$work/x"
  mkdir "$work/x"
  # A $PAL file of the last record that fits is already there: extract checks
  # every name, then writes nothing (rather than 4 million files).
  touch "$work/x/03FFFBD0-PAL.pal"
  local status=0
  /usr/bin/time -o "$work/time" -f '%M %e' "$cli" "$@" >/dev/null 2>&1 || status=$?
  read -r kib seconds < <(tail -n 1 "$work/time")
  local verdict=ok
  [ "$kib" -le "$limit" ] || {
    verdict=OVER
    failed=1
  }
  local command
  command=$(echo "$*" | sed "s|$work/||g")
  printf '%-9s %-42s %6s %9s %8s  %s\n' "$name" "$command" "$status" "$kib" "$seconds" "$verdict"
}

echo "memory-bench: $(date -u +%FT%TZ), $(uname -sr), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-42s %6s %9s %8s  %s\n' image command exit "peak KiB" seconds "(limit $limit_kib KiB, diff 32768)"
for image in "$work/pal.rom" "$work/img.rom"; do
  measure "$image" info "$image"
  measure "$image" info "$image" --json
  measure "$image" rebuild "$image" "$work/out.rom" --yes
  measure "$image" rebuild "$image" "$work/out.rom" --dry-run --yes
  measure "$image" rebuild "$image" "$work/out.rom" --dry-run --json --yes
  measure "$image" extract "$image" "$work/x"
  measure "$image" extract "$image" "$work/x" --json
done
cp "$work/pal.rom" "$work/pal-copy.rom"
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-copy.rom"
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-copy.rom" --json
measure "$work/pal.rom" diff "$work/pal.rom" "$work/img.rom"
measure "$work/pal.rom" diff "$work/pal.rom" "$work/img.rom" --json
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-other.rom"
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-other.rom" --json
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-short.rom"
measure "$work/pal.rom" diff "$work/pal.rom" "$work/pal-short.rom" --json
big=$work/big.rom
measure "$big" info "$big"
measure "$big" info "$big" --json
measure "$big" rebuild "$big" "$work/out.rom" --dry-run --yes
measure "$big" extract "$big" "$work/y"
cp --sparse=always "$big" "$work/big-copy.rom"
measure "$big" diff "$big" "$work/big-copy.rom"
if [ "${BIG_REBUILD:-0}" = 1 ]; then measure "$big" rebuild "$big" "$work/out.rom" --yes; fi

if [ "$failed" = 0 ]; then
  echo "memory-bench: every command stayed within its limit"
else
  echo "memory-bench: a command went over $limit_kib KiB" >&2
  exit 1
fi
