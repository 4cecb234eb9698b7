#!/usr/bin/env bash
# Ends one run of tarn-cli at each of its system calls in turn and looks at
# what it left: the K-th call of each kind (each thread counts its own, as
# strace does) gets SIGKILL (kill), or fails once with EIO, ENOSPC or EACCES
# (error; only calls on files, and only once the program's own code runs).
# After each run: the inputs are unchanged, the output path holds the old
# bytes or the whole new image, and nothing else is in its folder but, after
# a kill, a temporary of the output; the next run on the same output then
# completes and leaves nothing behind.
#
#   every_call.sh kill|error SCENARIO[@FS] TARN_CLI TARN_MAKE_SAMPLE NO_TMPFILE_SHIM
#
# With @xfs or @btrfs the run works on that file system, in a loop-mounted
# file, where the output shares the input's blocks. Exit status 77 (skipped)
# when strace is missing or may not trace, or for @FS without root, loop
# devices or the file system's tools.
set -uo pipefail
mode=$1 scenario=$2 cli=$3 make_sample=$4 no_tmpfile_shim=$5

if ! command -v strace >/dev/null; then
  echo "skipped: strace is not installed (tools/install-deps.sh installs it)"
  exit 77
fi
if ! strace -f -o /dev/null true 2>/dev/null; then
  echo "skipped: strace may not trace here (ptrace is not allowed)"
  exit 77
fi

work=$(mktemp -d)
loop=""
cleanup() {
  cd /
  mountpoint -q "$work" && umount "$work"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
on=""
case $scenario in *@*) on=${scenario#*@} scenario=${scenario%@*} ;; esac
if [ -n "$on" ]; then
  [ "$(id -u)" -eq 0 ] || { echo "skipped: needs root to mount a loop device"; exit 77; }
  command -v "mkfs.$on" >/dev/null || { echo "skipped: mkfs.$on is not installed"; exit 77; }
  truncate -s 300M "$work.img"
  "mkfs.$on" -q -f "$work.img" >/dev/null || exit 1
  loop=$(losetup --find --show "$work.img") || { rm -f "$work.img"; echo "skipped: no loop device"; exit 77; }
  rm -f "$work.img"  # the loop device holds it open
  mount "$loop" "$work" || exit 1
fi
cd "$work" || exit 1

# What each scenario runs, from the folder $work: inputs in in/, the output in out/.
preload=""
old_output=yes
extract=no
extra=()
case $scenario in
  small-new) size=0x50000 old_output=no args=(--module in/module.rle) ;;
  small-existing) size=0x50000 args=(--logo in/logo.rle --palette in/palette.pal --module in/module.rle --yes) ;;
  large-new) size=0x230000 old_output=no args=(--dram-divisor 3) ;;
  large-existing)
    size=0x230000 args=(--module in/module.rle --logo in/logo.rle --palette in/palette.pal --dram-divisor 5 --yes)
    ;;
  named-existing) size=0x50000 preload=$no_tmpfile_shim args=(--module in/module.rle --yes) ;;
  dry-run) size=0x230000 args=(--module in/module.rle --logo in/logo.rle --palette in/palette.pal --dry-run --yes) ;;
  extract) size=0x50000 old_output=no extract=yes ;;
  extract-named) size=0x50000 old_output=no extract=yes preload=$no_tmpfile_shim ;;
  # Many records, in several batches: few open files allowed make them small.
  extract-many) size=0x50000 old_output=no extract=yes extra=(--extra-records 24) files=80 ;;
  extract-many-named) size=0x50000 old_output=no extract=yes extra=(--extra-records 24) files=80 preload=$no_tmpfile_shim ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
if [ "$extract" = yes ]; then
  run_args=(extract in/sample.rom out/parts)
  again_args=("${run_args[@]}")
else
  run_args=(rebuild in/sample.rom out/out.rom "${args[@]}")
  again_args=(rebuild in/sample.rom out/out.rom --yes)
  for a in "${args[@]}"; do [ "$a" = --yes ] || again_args+=("$a"); done
  [ "$scenario" = dry-run ] && again_args=("${run_args[@]}")
fi

"$make_sample" in --size "$size" "${extra[@]}" >/dev/null || exit 1
[ -n "${files:-}" ] && ulimit -n "$files"
cp -r in pristine
head -c 1000 /dev/urandom >old.rom

# The output folder as before a run.
reset_output() {
  rm -rf out
  mkdir out
  if [ "$old_output" = yes ]; then cp old.rom out/out.rom; fi
}

# Set by strace itself, so that no other program runs first in the traced process.
cli_env=()
[ -n "$preload" ] && cli_env=(-E "LD_PRELOAD=$preload")

# The reference: the whole run, traced, and what it writes.
reset_output
strace -f -qq -o trace.log "${cli_env[@]}" "$cli" "${run_args[@]}" >/dev/null 2>ref.err
status=$?
if [ "$status" -ne 0 ]; then
  echo "the run without faults ended with status $status:" >&2
  cat ref.err >&2
  exit 1
fi
mv out new

# Kill and error points: for each call, 1 to the most calls of that kind by
# one thread; error points leave out the calls made before the program's
# first look at its input (the loader's).
points=$(awk -v mode="$mode" '
  BEGIN {
    split("openat open newfstatat fstat statx stat lstat read pread64 write pwrite64 lseek close flock fcntl " \
          "ftruncate fdatasync fsync syncfs sync_file_range linkat link rename renameat2 unlink unlinkat getdents64 " \
          "fchmod fchown fsetxattr fgetxattr flistxattr mkdir access readlink", f, " ")
    for (i in f) file[f[i]] = 1
  }
  {
    if (!match($0, /^[0-9]+ +[a-z0-9_]+\(/)) next
    split($0, w, /[ (]+/)
    pid = w[1]; name = w[2]
    n = ++count[pid, name]
    if (n > most[name]) most[name] = n
    if (!started && index($0, "in/sample.rom") && pid == first) started = 1
    if (first == "") first = pid
    if (!started && pid == first) skip[name] = n
  }
  END {
    for (name in most) {
      if (mode == "error" && !(name in file)) continue
      from = mode == "error" ? skip[name] + 1 : 1
      for (k = from; k <= most[name]; ++k) print name, k
    }
  }' trace.log | sort)

failures=0
fail() {
  echo "FAIL at $point: $*" >&2
  failures=$((failures + 1))
}

# The output folder holds the old state or the new one, file by file, and
# otherwise only temporaries of the output; prints how many of those.
check_output() {
  local leftovers=0 name
  for path in out/* out/.[!.]* out/parts/* out/parts/.[!.]*; do
    [ -e "$path" ] || continue
    name=${path#out/}
    case $name in
      out.rom)
        cmp -s "$path" new/out.rom || cmp -s "$path" old.rom || fail "out.rom is neither old nor new"
        ;;
      parts) [ "$extract" = yes ] || fail "unexpected folder parts" ;;
      parts/.*.tarn-*-* | .out.rom.tarn-*-*) leftovers=$((leftovers + 1)) ;;
      parts/*) cmp -s "$path" "new/$name" || fail "$name is not the whole record" ;;
      *) fail "unexpected file $name" ;;
    esac
  done
  if [ "$old_output" = yes ] && [ ! -e out/out.rom ]; then fail "the old out.rom is gone"; fi
  echo "$leftovers"
}

# A folder that fails to flush after the file is in place: the run completes
# and says so; one that cannot be flushed at all is no failure.
if [ "$mode" = error ] && [ "$scenario" != dry-run ]; then
  for e in EIO EINVAL; do
    reset_output
    strace -f -qq -o /dev/null -e inject=fsync:error=$e "${cli_env[@]}" "$cli" "${again_args[@]}" >/dev/null 2>run.err
    status=$?
    point="fsync=$e"
    [ "$status" -eq 0 ] || fail "exit status $status"
    said=no
    grep -q "could not be flushed to disk" run.err && said=yes
    [ "$said" = "$([ $e = EIO ] && echo yes || echo no)" ] || fail "the failed flush was said: $said"
  done
fi

declare -A outcome
total=0
while read -r name k; do
  [ -n "$name" ] || continue
  point="$name#$k"
  # One error per point, the three in turn.
  e=KILL
  if [ "$mode" = error ]; then
    errors=(EIO ENOSPC EACCES)
    e=${errors[$((total % 3))]}
  fi
  {
    total=$((total + 1))
    reset_output
    if [ "$mode" = kill ]; then
      inject="$name:signal=KILL:when=$k"
    else
      inject="$name:error=$e:when=$k"
      point="$name#$k=$e"
    fi
    # In a shell of its own, which says nothing of the signal.
    (
      strace -f -qq -o /dev/null -e inject="$inject" "${cli_env[@]}" "$cli" "${run_args[@]}" >run.out 2>run.err
      exit $?
    ) 2>/dev/null
    status=$?
    diff -r -q in pristine >/dev/null || fail "an input changed"
    left=$(check_output)
    case $mode:$status in
      kill:137) outcome[killed]=$((${outcome[killed]:-0} + 1)) ;;
      *:0)
        outcome[completed]=$((${outcome[completed]:-0} + 1))
        if [ "$extract" = yes ]; then
          diff -r -q out/parts new/parts >/dev/null || fail "completed, but not every record was written"
        elif [ "$scenario" != dry-run ]; then
          cmp -s out/out.rom new/out.rom || fail "completed, but out.rom is not the new image"
        fi
        if grep -q "folder could not be flushed" run.err; then outcome[said unflushed]=$((${outcome[said unflushed]:-0} + 1)); fi
        ;;
      error:1)
        outcome[failed]=$((${outcome[failed]:-0} + 1))
        [ -s run.err ] || [ "$name" = write ] || fail "exit status 1 without a message"
        ;;
      *) fail "exit status $status: $(head -c 300 run.err)" ;;
    esac
    [ "$mode" = error ] && [ "$left" -gt 0 ] && fail "a failed run left a temporary"
    if [ "$left" -gt 0 ]; then
      outcome[left a temporary]=$((${outcome[left a temporary]:-0} + 1))
      # The next run on the same output removes it.
      if [ "$extract" = yes ]; then find out/parts -mindepth 1 -name '[!.]*' -delete; fi
      LD_PRELOAD=$preload "$cli" "${again_args[@]}" >/dev/null 2>again.err || fail "the next run failed: $(cat again.err)"
      [ "$(check_output)" = 0 ] || fail "the next run left the temporary"
    fi
  }
done <<<"$points"

summary="$mode $scenario: $total points"
for key in killed completed failed "left a temporary" "said unflushed"; do
  [ -n "${outcome[$key]:-}" ] && summary+=", ${outcome[$key]} $key"
done
echo "$summary; $failures failures"
[ "$failures" -eq 0 ]
