#!/usr/bin/env bash
# Measures a rebuild against the two copies it must be compared with, side by
# side with a warm cache: a plain copy (cat IN > OUT, which may still sit in
# the page cache when it ends) and a durable copy (cat IN > TMP, sync TMP,
# mv TMP OUT), which is what a rebuild promises: once it says "complete", the
# image survives a power cut. Also the rebuild's peak memory.
#
#   bench/rebuild-bench.sh [BUILD_DIR]      (default: build/native of this tree)
#
# Environment: SIZES_MIB (default "1 16 64 256"), RUNS (default 21), WARMUP
# (default 3), TMPDIR (where the images are made; use a disk, not a tmpfs, to
# measure a disk: on a tmpfs there is nothing to make durable).
# Needs bash 5 (EPOCHREALTIME), GNU time (/usr/bin/time: apt-get install -y
# time) and coreutils 8.24 or later (sync with a file argument).
set -euo pipefail

usage() {
  sed -n '2,15s/^# \{0,1\}//p' "$0"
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
[ -n "${EPOCHREALTIME:-}" ] || fail "bash 5 or later is needed (EPOCHREALTIME)"
[ -x /usr/bin/time ] || fail "/usr/bin/time not found: apt-get install -y time"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarn-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# CPU time, in ms, of every child this shell has waited for, as `times` wrote it to FILE.
children_cpu_ms() {
  tail -n 1 "$1" | awk '{ t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%.1f", t * 1000 }'
}
# Runs a command in a shell of its own and appends its wall time (ms, the
# shell's own start-up subtracted) to FILE.wall and its CPU time to FILE.cpu.
spawn_ms=0
timed() {
  local file=$1 cmd=$2 t0 t1
  times >"$work/times.before"
  t0=$EPOCHREALTIME
  bash -c "$cmd" || fail "failed: $cmd"
  t1=$EPOCHREALTIME
  times >"$work/times.after"
  awk -v a="$t0" -v b="$t1" -v s="$spawn_ms" 'BEGIN { printf "%.3f\n", (b - a) * 1000 - s }' >>"$file.wall"
  awk -v a="$(children_cpu_ms "$work/times.before")" -v b="$(children_cpu_ms "$work/times.after")" \
    'BEGIN { printf "%.1f\n", b - a }' >>"$file.cpu"
}

for _ in $(seq 30); do timed "$work/spawn" :; done
spawn_ms=$(median "$work/spawn.wall")

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(nproc) cores"
echo "# file system of $work: $(stat -f -c %T "$work"); transparent huge pages:" \
  "$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
echo "# median of $runs rounds after $warmup warm-up rounds; each round runs the three in turn, in a rotating"
echo "# order; shell start-up ($spawn_ms ms) subtracted; CPU: user + system of tarn-cli, median"
printf '%8s %8s %11s %12s %6s %9s %8s %13s  %s\n' size "cat ms" "durable ms" "tarn-cli ms" /cat /durable "CPU ms" \
  "peak RSS KiB" "load before -> after"

met=yes
for mib in $sizes_mib; do
  dir=$work/$mib
  "$make_sample" "$dir" --size $((mib * 1024 * 1024)) >/dev/null
  image=$dir/sample.rom
  q() { printf %q "$dir/$1"; }
  names=(cat durable tarn-cli)
  commands=(
    "cat $(q sample.rom) > $(q copy.rom)"
    "cat $(q sample.rom) > $(q durable.tmp) && sync $(q durable.tmp) && mv $(q durable.tmp) $(q durable.rom)"
    "$(printf %q "$cli") rebuild $(q sample.rom) $(q rebuilt.rom) --yes >/dev/null"
  )
  # Every output exists before every timed run: cat truncates, mv and the
  # rebuild replace, and the rebuild answers the replace question with --yes.
  for out in copy.rom durable.rom rebuilt.rom; do cp "$image" "$dir/$out"; done
  # Nothing of an earlier size is still waiting to be written back.
  sync -f "$dir"
  before=$(load)
  for ((round = 0; round < warmup + runs; ++round)); do
    for ((k = 0; k < 3; ++k)); do
      i=$(((round + k) % 3))
      if ((round < warmup)); then
        bash -c "${commands[i]}" || fail "failed: ${commands[i]}"
      else
        timed "$dir/${names[i]}" "${commands[i]}"
      fi
    done
  done
  after=$(load)
  cat_ms=$(median "$dir/cat.wall")
  durable_ms=$(median "$dir/durable.wall")
  cli_ms=$(median "$dir/tarn-cli.wall")
  cli_cpu=$(median "$dir/tarn-cli.cpu")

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
  printf '%4s MiB %8.1f %11.1f %12.1f %6s %9s %8s %13s  %s -> %s\n' "$mib" "$cat_ms" "$durable_ms" "$cli_ms" \
    "$to_cat" "$to_durable" "$cli_cpu" "$peak_kib" "$before" "$after"
  rm -rf "$dir"
done

echo "# targets: at $target_mib MiB tarn-cli/durable <= $target_durable and tarn-cli/cat <= $target_cat;" \
  "peak RSS <= $target_rss_kib KiB at every size: $([ "$met" = yes ] && echo met || echo NOT met)"
