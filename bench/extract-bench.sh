#!/usr/bin/env bash
# Measures extract of an image with many records against the copy a user
# could script instead: cp -r of the same files, then sync -f of the copy, so
# that both end with every file on the disk. Each round runs both, in turn,
# into folders that are removed before each run (untimed), with a warm cache.
# Prints the median of each and their ratio, and whether the target is met.
#
#   bench/extract-bench.sh [BUILD_DIR]      (default: build/native of this tree)
#
# Environment: RECORDS (default 8000), RUNS (default 7), TMPDIR (where the
# image and the folders are made: the file system measured). Needs bash 5
# (EPOCHREALTIME) and coreutils 8.24 or later (sync -f).
set -euo pipefail

usage() {
  sed -n '2,13s/^# \{0,1\}//p' "$0"
}
case "${1:-}" in
  -h | --help)
    usage
    exit 0
    ;;
esac
[ $# -le 1 ] || {
  usage >&2
  exit 2
}

build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build/native}
records=${RECORDS:-8000}
runs=${RUNS:-7}
target=3.0  # tarn-cli extract / (cp -r + sync -f)
cli=$build/tarn-cli
make_sample=$build/tarn-make-sample

fail() {
  echo "extract-bench: $*" >&2
  exit 1
}
for tool in "$cli" "$make_sample"; do
  [ -x "$tool" ] || fail "$tool not found: build the tree first (cmake --build $build)"
done
[ -n "${EPOCHREALTIME:-}" ] || fail "bash 5 or later is needed (EPOCHREALTIME)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# 304 bytes a record, and the sample's own records and boot area around them.
size=$(((records * 304 / 65536 + 6) * 65536))
"$make_sample" in --size "$size" --extra-records "$records" >/dev/null
"$cli" extract in/sample.rom ref --quiet >/dev/null
files=$(find ref -type f | wc -l)

# Milliseconds that the command given takes.
time_ms() {
  local start=$EPOCHREALTIME
  "$@"
  local end=$EPOCHREALTIME
  echo $(((${end/./} - ${start/./}) / 1000))
}
copy() { cp -r ref copy && sync -f copy; }
extract() { "$cli" extract in/sample.rom out --quiet >/dev/null; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

: >copy.ms
: >extract.ms
for ((round = 0; round < runs; ++round)); do
  rm -rf copy out
  sync -f .
  time_ms copy >>copy.ms
  rm -rf copy out
  sync -f .
  time_ms extract >>extract.ms
  diff -r -q out ref >/dev/null || fail "the extracted records differ from the reference"
done
copy_ms=$(median <copy.ms)
extract_ms=$(median <extract.ms)
ratio=$(awk -v a="$extract_ms" -v b="$copy_ms" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
fs=$(stat -f -c %T .)
echo "$files records on $fs, median of $runs rounds: cp -r + sync -f $copy_ms ms, tarn-cli extract $extract_ms ms, ratio $ratio (load $(cut -d' ' -f1-3 /proc/loadavg))"
if awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
  echo "target met: at most $target times the copy"
else
  echo "target missed: more than $target times the copy"
fi
