#!/usr/bin/env bash
# Measures a rebuild against the copies a user could script instead, side by
# side with a warm cache, on the file systems Linux users have: ext4, btrfs
# and XFS, each on a loop device over a file that this script makes (as root),
# for a new and for an existing output. Compared are: cat IN > OUT (which may
# still sit in the page cache when it ends); the durable copy cat IN > TMP,
# sync TMP, mv TMP OUT (what a rebuild promises: once it says "complete", the
# image survives a power cut); cp --reflink=auto IN OUT and sync OUT; the raw
# write floor dd if=IN of=OUT bs=4M oflag=direct conv=fdatasync; and tarn-cli,
# also with its input on another file system, where no blocks can be shared.
# Also the rebuild's peak memory and whether its output shares the input's
# blocks.
#
#   bench/rebuild-bench.sh [BUILD_DIR]      (default: build/native of this tree)
#
# Not as root (or without loop devices or mkfs), it says so and measures only
# the file system of the current folder. Environment: SIZES_MIB (default 64),
# RUNS (default 21), WARMUP (default 3), FILE_SYSTEMS (default "ext4 btrfs
# xfs"), TMPDIR (where the loop files and the other input are made). Needs
# bash 5 (EPOCHREALTIME), GNU time (/usr/bin/time), coreutils 8.24 or later,
# filefrag (e2fsprogs), and mkfs.btrfs and mkfs.xfs for those two.
set -euo pipefail

usage() {
  sed -n '2,22s/^# \{0,1\}//p' "$0"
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
sizes_mib=${SIZES_MIB:-64}
runs=${RUNS:-21}
warmup=${WARMUP:-3}
file_systems=${FILE_SYSTEMS:-"ext4 btrfs xfs"}
cli=$build/tarn-cli
make_sample=$build/tarn-make-sample
target_mib=64
target_floor=1.0     # ext4: tarn-cli / dd floor
target_durable=2.5   # btrfs, XFS: tarn-cli / durable copy
kept_offset=$((0x30000))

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
mounted=()
devices=()
local_dir=""
cleanup() {
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" || true; done
  for d in "${devices[@]}"; do losetup -d "$d" || true; done
  rm -rf "$work"
  [ -z "$local_dir" ] || rm -rf "$local_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

load() { cut -d' ' -f1-3 /proc/loadavg; }
# The type of the file system that holds a folder, as mount names it (stat says ext2/ext3 for ext4).
fs_type() { findmnt -n -o FSTYPE -T "$1" 2>/dev/null || stat -f -c %T "$1"; }
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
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
# Blocks of FILE's extents that the file system marks shared (filefrag -v).
shared_blocks() { filefrag -v "$1" 2>/dev/null | awk -F: '/shared/ { s += $4 } END { print s + 0 }'; }

# Where to measure: "name folder" pairs.
places=()
largest=0
for mib in $sizes_mib; do ((mib > largest)) && largest=$mib; done
if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null; then
  # Room for the input and every output of the largest size, and the file
  # systems' own needs.
  fs_mib=$((largest * 10 + 512))
  for fs in $file_systems; do
    command -v "mkfs.$fs" >/dev/null || {
      echo "# mkfs.$fs not found: $fs is not measured"
      continue
    }
    truncate -s "${fs_mib}M" "$work/$fs.img"
    force=-f
    [ "$fs" = ext4 ] && force=-F
    "mkfs.$fs" -q $force "$work/$fs.img" >/dev/null 2>&1 || fail "mkfs.$fs failed"
    dev=$(losetup --find --show "$work/$fs.img") || fail "no free loop device"
    devices+=("$dev")
    mkdir "$work/$fs"
    mount -t "$fs" "$dev" "$work/$fs" || fail "cannot mount $fs from $dev"
    mounted+=("$work/$fs")
    places+=("$fs $work/$fs")
  done
else
  local_dir=$(mktemp -d "$PWD/tarn-bench.XXXXXX")
  echo "# not root, or no loop devices: only the file system of the current folder is measured"
  places+=("$(fs_type "$local_dir") $local_dir")
fi
[ ${#places[@]} -gt 0 ] || fail "nothing to measure on"

for _ in $(seq 30); do timed "$work/spawn" :; done
spawn_ms=$(median "$work/spawn.wall")

echo "# $(date -u '+%Y-%m-%d %H:%M UTC'), $(uname -sr), $(nproc) cores; transparent huge pages:" \
  "$(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo unknown)"
[ ${#mounted[@]} -eq 0 ] || echo "# loop devices over files on $(fs_type "$work") ($work), made with mkfs defaults"
echo "# median ms of $runs rounds after $warmup warm-up rounds; each round runs every command in turn, in a"
echo "# rotating order; shell start-up ($spawn_ms ms) subtracted. cat: cat IN > OUT; durable: cat IN > TMP &&"
echo "# sync TMP && mv TMP OUT; cp: cp --reflink=auto IN OUT && sync OUT; dd: dd bs=4M oflag=direct"
echo "# conv=fdatasync; tarn: tarn-cli rebuild; other: tarn-cli with its input on $(fs_type "$work");"
echo "# CPU: user + system of tarn; RSS: peak of five rebuilds; shared: kept-area blocks shared with the input"
printf '%-6s %4s %-8s %7s %8s %7s %7s %7s %7s %6s %6s %6s %6s %6s %6s %7s  %s\n' fs MiB output cat durable cp dd \
  tarn other /cat /durab /cp /dd CPU "RSS MB" shared "load before -> after"

verdicts=()
for place in "${places[@]}"; do
  fs=${place%% *}
  dir=${place#* }
  for mib in $sizes_mib; do
    "$make_sample" "$work/other-$mib" --size $((mib * 1024 * 1024)) >/dev/null
    mkdir -p "$dir/$mib"
    cp --reflink=never "$work/other-$mib/sample.rom" "$dir/$mib/in.rom"
    in=$dir/$mib/in.rom
    other_in=$work/other-$mib/sample.rom
    q() { printf %q "$dir/$mib/$1"; }
    names=(cat durable cp dd tarn other)
    outs=(cat.rom durable.rom cp.rom dd.rom tarn.rom other.rom)
    commands=(
      "cat $(q in.rom) > $(q cat.rom)"
      "cat $(q in.rom) > $(q durable.tmp) && sync $(q durable.tmp) && mv $(q durable.tmp) $(q durable.rom)"
      "cp --reflink=auto $(q in.rom) $(q cp.rom) && sync $(q cp.rom)"
      "dd if=$(q in.rom) of=$(q dd.rom) bs=4M oflag=direct conv=fdatasync status=none"
      "$(printf %q "$cli") rebuild $(q in.rom) $(q tarn.rom) --yes >/dev/null"
      "$(printf %q "$cli") rebuild $(printf %q "$other_in") $(q other.rom) --yes >/dev/null"
    )
    count=${#names[@]}
    for mode in new existing; do
      rm -f "$dir/$mib"/*.wall "$dir/$mib"/*.cpu
      # An existing output is a copy of its own, sharing nothing.
      for out in "${outs[@]}"; do
        rm -f "$dir/$mib/$out"
        [ "$mode" = new ] || cp --reflink=never "$in" "$dir/$mib/$out"
      done
      cat "$in" "$other_in" >/dev/null
      # Nothing of an earlier step is still waiting to be written back.
      sync -f "$dir"
      before=$(load)
      for ((round = 0; round < warmup + runs; ++round)); do
        for ((k = 0; k < count; ++k)); do
          i=$(((round + k) % count))
          [ "$mode" = existing ] || rm -f "$dir/$mib/${outs[i]}"
          if ((round < warmup)); then
            bash -c "${commands[i]}" || fail "failed: ${commands[i]}"
          else
            timed "$dir/$mib/${names[i]}" "${commands[i]}"
          fi
        done
      done
      after=$(load)
      declare -A ms=()
      for name in "${names[@]}"; do ms[$name]=$(median "$dir/$mib/$name.wall"); done
      cpu=$(median "$dir/$mib/tarn.cpu")

      # A rebuild that did not happen would make every figure meaningless.
      [ "$(stat -c %s "$dir/$mib/tarn.rom")" = "$(stat -c %s "$in")" ] || fail "the rebuilt image has the wrong length"
      ! cmp -s "$dir/$mib/tarn.rom" "$in" || fail "the rebuilt image equals the input"
      cmp -s <(tail -c +$((kept_offset + 1)) "$in") <(tail -c +$((kept_offset + 1)) "$dir/$mib/tarn.rom") ||
        fail "the rebuilt image's kept area differs from the input's"
      kept_blocks=$(((mib * 1024 * 1024 - kept_offset) / 4096))
      shared=$(shared_blocks "$dir/$mib/tarn.rom")
      shared_pct=$(awk -v s="$shared" -v k="$kept_blocks" 'BEGIN { printf "%d%%", s * 100 / k }')

      peak_kib=0
      for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M -o "$work/rss" "$cli" rebuild "$in" "$dir/$mib/tarn.rom" --yes >/dev/null
        rss=$(tail -n 1 "$work/rss")
        [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
      done

      to_floor=$(ratio "${ms[tarn]}" "${ms[dd]}")
      to_durable=$(ratio "${ms[tarn]}" "${ms[durable]}")
      printf '%-6s %4s %-8s %7.1f %8.1f %7.1f %7.1f %7.1f %7.1f %6s %6s %6s %6s %6s %6.1f %7s  %s -> %s\n' \
        "$fs" "$mib" "$mode" "${ms[cat]}" "${ms[durable]}" "${ms[cp]}" "${ms[dd]}" "${ms[tarn]}" "${ms[other]}" \
        "$(ratio "${ms[tarn]}" "${ms[cat]}")" "$to_durable" "$(ratio "${ms[tarn]}" "${ms[cp]}")" "$to_floor" \
        "$cpu" "$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$shared_pct" "$before" "$after"
      if [ "$mib" = "$target_mib" ]; then
        case $fs in
          ext4)
            awk -v r="$to_floor" -v t="$target_floor" 'BEGIN { exit !(r <= t) }' && v=met || v="NOT met"
            verdicts+=("ext4, $mode output: tarn/dd $to_floor (at most $target_floor): $v")
            ;;
          btrfs | xfs)
            awk -v r="$to_durable" -v t="$target_durable" 'BEGIN { exit !(r <= t) }' && v=met || v="NOT met"
            [ "$shared" -ge "$kept_blocks" ] || v="NOT met (the kept area is not shared)"
            verdicts+=("$fs, $mode output: tarn/durable $to_durable (at most $target_durable), kept area $shared_pct shared: $v")
            ;;
        esac
      fi
    done
    rm -rf "${dir:?}/$mib" "$work/other-$mib"
  done
done

for v in "${verdicts[@]}"; do echo "# target $v"; done
