#!/usr/bin/env bash
# Measures a rebuild against the two copies it must be compared with, in the
# same run and with a warm cache: a plain copy (cat IN > OUT, which may still
# sit in the page cache when it ends) and a durable copy (cat IN > TMP, sync TMP,
# mv TMP OUT), which is what a rebuild promises: once it says "complete", the
# image survives a power cut. Also the rebuild's peak memory.
#
#   bench/rebuild-bench.sh [BUILD_DIR]      (default: build/native of this tree)
#
# Environment: SIZES_MIB (default "1 16 64 256"), RUNS (default 21), WARMUP
# (default 3), TMPDIR (where the images are made; use a disk, not a tmpfs, to
# measure a disk: on a tmpfs there is nothing to make durable).
# Needs hyperfine, GNU time (/usr/bin/time), jq and coreutils' sync with a file
# argument: apt-get install -y hyperfine time jq
set -euo pipefail

usage() {
  sed -n '2,14s/^# \{0,1\}//p' "$0"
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
sizes_mib=${SIZES_MIB:-"1 16 64 256"}
runs=${RUNS:-21}
warmup=${WARMUP:-3}
cli=$build/tarn-cli
make_sample=$build/tarn-make-sample
target_mib=64
target_durable=0.85
target_cat=1.6
target_rss_kib=$((8 * 1024))

fail() {
  echo "rebuild-bench: $*" >&2
  exit 1
}
for tool in "$cli" "$make_sample"; do
  [ -x "$tool" ] || fail "$tool not found: build the tree first (cmake --build $build)"
done
command -v hyperfine >/dev/null || fail "hyperfine not found: apt-get install -y hyperfine"
[ -x /usr/bin/time ] || fail "/usr/bin/time not found: apt-get install -y time"
command -v jq >/dev/null || fail "jq not found: apt-get install -y jq"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(nproc) cores"
echo "# file system of $work: $(stat -f -c %T "$work"); transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
echo "# $(hyperfine --version), median of $runs runs after $warmup warm-up runs, shell start-up subtracted"
printf '%8s %8s %11s %11s %9s %10s %13s  %s\n' size "cat ms" "durable ms" "tarn-cli ms" "/cat" "/durable" "peak RSS KiB" \
  "load before -> after"

met=yes
for mib in $sizes_mib; do
  dir=$work/$mib
  "$make_sample" "$dir" --size $((mib * 1024 * 1024)) >/dev/null
  image=$dir/sample.rom
  q() { printf %q "$dir/$1"; }
  # Every output exists before every timed run: cat truncates, mv and the
  # rebuild replace, and the rebuild answers the replace question with --yes.
  for out in copy.rom durable.rom rebuilt.rom; do cp "$image" "$dir/$out"; done
  # Nothing of an earlier size is still waiting to be written back.
  sync -f "$dir"
  before=$(load)

  # hyperfine's advice on outliers and short commands goes to its log; shown only if it fails.
  hyperfine --shell bash --style none --warmup "$warmup" --runs "$runs" --export-json "$dir/times.json" \
    -n cat "cat $(q sample.rom) > $(q copy.rom)" \
    -n durable "cat $(q sample.rom) > $(q durable.tmp) && sync $(q durable.tmp) && mv $(q durable.tmp) $(q durable.rom)" \
    -n tarn-cli "$(printf %q "$cli") rebuild $(q sample.rom) $(q rebuilt.rom) --yes" \
    >"$dir/hyperfine.log" 2>&1 ||
    fail "hyperfine failed at $mib MiB: $(cat "$dir/hyperfine.log")"
  after=$(load)
  median_ms() {
    jq -r --arg name "$1" '.results[] | select(.command == $name) | .median * 1000' "$dir/times.json"
  }
  cat_ms=$(median_ms cat)
  durable_ms=$(median_ms durable)
  cli_ms=$(median_ms tarn-cli)

  # A rebuild that did not happen would make every figure meaningless.
  [ "$(stat -c %s "$dir/rebuilt.rom")" = "$(stat -c %s "$image")" ] || fail "the rebuilt image has the wrong length"
  ! cmp -s "$dir/rebuilt.rom" "$image" || fail "the rebuilt image equals the input"

  peak_kib=0
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f %M -o "$dir/rss" "$cli" rebuild "$image" "$dir/rebuilt.rom" --yes >/dev/null
    rss=$(tail -n 1 "$dir/rss")
    [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
  done
  [ "$peak_kib" -le "$target_rss_kib" ] || met=no

  to_cat=$(awk -v a="$cli_ms" -v b="$cat_ms" 'BEGIN { printf "%.2f", a / b }')
  to_durable=$(awk -v a="$cli_ms" -v b="$durable_ms" 'BEGIN { printf "%.2f", a / b }')
  if [ "$mib" = "$target_mib" ]; then
    awk -v c="$to_cat" -v d="$to_durable" -v tc="$target_cat" -v td="$target_durable" \
      'BEGIN { exit !(c <= tc && d <= td) }' || met=no
  fi
  printf '%4s MiB %8.1f %11.1f %11.1f %9s %10s %13s  %s -> %s\n' "$mib" "$cat_ms" "$durable_ms" "$cli_ms" \
    "$to_cat" "$to_durable" "$peak_kib" "$before" "$after"
  rm -rf "$dir"
done

echo "# targets: at $target_mib MiB tarn-cli/durable <= $target_durable and tarn-cli/cat <= $target_cat;" \
  "peak RSS <= $target_rss_kib KiB at every size: $([ "$met" = yes ] && echo met || echo NOT met)"
