#!/usr/bin/env bash
# A power cut at each system call of a run, on a file system in a file
# mounted through a loop device. The run is stopped at the entry of each call
# (tarn-call-stepper); the loop device's backing file is then copied while no
# write is in flight and none completes (the device's counters are the same
# before and after the copy, or it is copied again). That copy is the disk
# as a power cut at that instant leaves it: what the file system had written
# to the device is there, what only the page cache held is not. The copy is
# mounted on a loop device of its own (its journal replayed) and must show
# the inputs unchanged, the output path with its old bytes or the whole new
# image, and nothing else but a temporary of the output, which the next run
# then removes. After the run has ended, the new image must be there whole.
# A call where the device's counters have not changed since the last copy
# finds the disk as that copy did, and is counted without a copy of its own.
#
#   power_cut.sh FS SCENARIO TARN_CLI TARN_MAKE_SAMPLE TARN_CALL_STEPPER [PRELOAD]
#
# FS: ext4, xfs or btrfs. PRELOAD, if given, is preloaded into tarn-cli
# (a planted fault). Exit status 77 (skipped) without root, loop devices or
# the file system's tools.
set -uo pipefail
fs=$1 scenario=$2 cli=$3 make_sample=$4 stepper=$5 preload=${6:-}

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount loop devices"
case $fs in
  ext4) size=64M mkfs=(mkfs.ext4 -q -F) options=() ;;
  xfs) size=300M mkfs=(mkfs.xfs -q -f) options=(-o nouuid) ;;  # the copy has the same UUID
  btrfs) size=128M mkfs=(mkfs.btrfs -q -f) options=() ;;
  *)
    echo "unknown file system $fs" >&2
    exit 2
    ;;
esac
command -v "${mkfs[0]}" >/dev/null || skip "${mkfs[0]} is not installed (tools/install-deps.sh installs it)"
command -v losetup >/dev/null || skip "losetup is not installed"
grep -qw "$fs" /proc/filesystems || skip "the kernel has no $fs"

old_output=yes
extract=no
extra=()
case $scenario in
  small-new) image=0x50000 old_output=no args=(--module in/module.rle) ;;
  small-existing) image=0x50000 args=(--logo in/logo.rle --palette in/palette.pal --yes) ;;
  large-new) image=0x230000 old_output=no args=(--module in/module.rle --dram-divisor 3) ;;
  large-existing) image=0x230000 args=(--module in/module.rle --yes) ;;
  dry-run) image=0x50000 args=(--module in/module.rle --logo in/logo.rle --palette in/palette.pal --dry-run --yes) ;;
  extract) image=0x50000 old_output=no extract=yes ;;
  # Many records, in several batches: few open files allowed make them small.
  extract-many) image=0x50000 old_output=no extract=yes extra=(--extra-records 24) files=80 ;;
  *)
    echo "unknown scenario $scenario" >&2
    exit 2
    ;;
esac
if [ "$extract" = yes ]; then
  run_args=(extract in/sample.rom out/parts)
else
  run_args=(rebuild in/sample.rom out/out.rom "${args[@]}")
fi

work=$(mktemp -d)
loop=""
cleanup() {
  # A look that was itself killed may have left its copy mounted, and its
  # loop device set up: detached only while it still holds the copy, since
  # once free it may be another program's.
  mountpoint -q "$work/copy" && umount "$work/copy"
  if [ -s "$work/copy.loop" ]; then
    copy_loop=$(cat "$work/copy.loop")
    [ "$(losetup -n -O BACK-FILE "$copy_loop" 2>/dev/null)" = "$work/copy.img" ] && losetup -d "$copy_loop"
  fi
  mountpoint -q "$work/disk" && umount "$work/disk"
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
mkdir disk copy

# The reference, made on the folder's own file system.
"$make_sample" ref/in --size "$image" "${extra[@]}" >/dev/null || exit 1
[ -n "${files:-}" ] && ulimit -n "$files"
head -c 1000 /dev/urandom >ref/old.rom
mkdir ref/out
[ "$old_output" = yes ] && cp ref/old.rom ref/out/out.rom
(cd ref && "$cli" "${run_args[@]}" >/dev/null) || exit 1
mv ref/out ref/new

truncate -s "$size" disk.img
"${mkfs[@]}" disk.img >/dev/null || exit 1
loop=$(losetup --find --show disk.img 2>/dev/null) || skip "no loop device can be set up here"
mount "$loop" disk || exit 1
cp -r ref/in disk/in
mkdir disk/out
[ "$old_output" = yes ] && cp ref/old.rom disk/out/out.rom
sync -f disk/in
device_stat=/sys/block/$(basename "$loop")/stat
figures() { "$stepper" --figures "$device_stat"; }
figures >seen

# The command run at each call where the device changed: copy the disk as it
# is, mount the copy and look. Its failures are written to failures.
export fs work device_stat cli old_output extract stepper preload
export LOOK_OPTIONS="${options[*]}"
cat >look.sh <<'EOF'
#!/usr/bin/env bash
set -uo pipefail
cd "$work"
fail() { echo "$fs call $TARN_CALL: $*" >>failures; }
copy_loop=""
trap 'mountpoint -q copy && umount copy; [ -n "$copy_loop" ] && losetup -d "$copy_loop" && rm -f copy.loop; rm -f copy.img' EXIT
for try in $(seq 200); do
  before=$("$stepper" --figures "$device_stat")
  in_flight=$(echo "$before" | cut -d' ' -f3)
  if [ "$in_flight" = 0 ]; then
    cp --sparse=always disk.img copy.img
    [ "$("$stepper" --figures "$device_stat")" = "$before" ] && break
  fi
  sleep 0.01
done
echo "$before" >seen
copy_loop=$(losetup --find --show copy.img) || { fail "no loop device for the copy"; exit 1; }
echo "$copy_loop" >copy.loop
if ! mount $LOOK_OPTIONS "$copy_loop" copy 2>mount.err; then
  fail "the copy does not mount: $(cat mount.err)"
  exit 1
fi
leftovers=0
diff -r -q copy/in ref/in >/dev/null || fail "an input changed"
for path in copy/out/* copy/out/.[!.]* copy/out/parts/* copy/out/parts/.[!.]*; do
  [ -e "$path" ] || continue
  name=${path#copy/out/}
  case $name in
    out.rom)
      if [ "$TARN_CALL" = end ]; then
        cmp -s "$path" ref/new/out.rom || fail "the completed run's out.rom is not the whole new image"
      else
        cmp -s "$path" ref/new/out.rom || cmp -s "$path" ref/old.rom || fail "out.rom is neither old nor new ($(stat -c %s "$path") bytes)"
      fi
      ;;
    parts) ;;
    .out.rom.tarn-*-* | parts/.*.tarn-*-*) leftovers=$((leftovers + 1)) ;;
    parts/*)
      cmp -s "$path" "ref/new/$name" || fail "$name is not the whole record ($(stat -c %s "$path") bytes)"
      ;;
    *) fail "unexpected file $name" ;;
  esac
done
[ "$old_output" = yes ] && [ ! -e copy/out/out.rom ] && fail "the old out.rom is gone"
if [ "$TARN_CALL" = end ] && [ "$extract" = yes ]; then
  diff -r -q copy/out/parts ref/new/parts >/dev/null || fail "the completed run's records are not all there"
fi
if [ "$leftovers" -gt 0 ]; then
  echo x >>leftovers
  # The next run on the same output, after the cut, removes the temporary.
  if [ "$extract" = yes ]; then
    find copy/out/parts -mindepth 1 -name '[!.]*' -delete
    (cd copy && "$cli" extract in/sample.rom out/parts >/dev/null 2>&1) || fail "the next run failed"
  else
    (cd copy && "$cli" rebuild in/sample.rom out/out.rom --yes >/dev/null 2>&1) || fail "the next run failed"
  fi
  [ -z "$(find copy/out -name '.*.tarn-*')" ] || fail "the next run left the temporary"
fi
EOF
chmod +x look.sh

touch failures leftovers
run_env=()
[ -n "$preload" ] && run_env=(env "LD_PRELOAD=$preload")
result=$(cd disk && "$stepper" "$device_stat" "$work/seen" "$work/look.sh" -- "${run_env[@]}" "$cli" "${run_args[@]}" 2>"$work/run.err")
status=$?
read -r _ calls _ looks <<<"$(echo "$result" | tail -1)"
failures=$(wc -l <failures)
echo "power cut $fs $scenario: ${calls:-0} calls, ${looks:-0} disk states mounted, $(wc -l <leftovers) with a temporary (removed by the next run); $failures failures"
head -20 failures >&2
[ "$status" -eq 0 ] || { echo "the run ended with status $status: $(cat run.err)" >&2; exit 1; }
[ "$failures" -eq 0 ]
