#!/usr/bin/env bash
# Runs each command of tarn-cli, and tarn-make-sample, with standard streams
# closed as cron, daemons and init scripts start programs, and checks that
# each run leaves exactly the files (byte for byte) and the exit status of
# the same run with the streams on /dev/null: a closed stream's descriptor
# must never become a file the run writes, with its messages in it.
#
#   closed_streams.sh TARN_CLI TARN_MAKE_SAMPLE
set -uo pipefail
cli=$1 make_sample=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# The fixture: a sample image, a rebuild of it (rebuilding that again brings
# a notice), the files that go with it, and an output that exists.
"$make_sample" fixture/in >/dev/null || exit 1
"$cli" rebuild fixture/in/sample.rom fixture/in/rebuilt.rom >/dev/null 2>&1 || exit 1
cp fixture/in/module.rle fixture/in/newer.rle
mkdir fixture/out
head -c 1000 /dev/urandom >fixture/out/old.rom

# Each case runs from a fresh copy of the fixture.
in=in/sample.rom
edits=(--module in/module.rle --replace 0x5AC0=in/newer.rle --remove 0xE030)
cases=(
  "rebuild $in out/new.rom ${edits[*]}"
  "rebuild in/rebuilt.rom out/new.rom --module in/module.rle"
  "rebuild in/rebuilt.rom out/old.rom --logo in/logo.rle --palette in/palette.pal --yes"
  "rebuild $in out/old.rom ${edits[*]} --yes"
  "rebuild $in out/old.rom"
  "rebuild in/rebuilt.rom out/new.rom --dry-run --json"
  "extract $in out/parts"
  "extract $in out/parts --json"
  "info $in"
  "info in/rebuilt.rom --json"
  "diff $in in/rebuilt.rom"
  "diff $in in/rebuilt.rom --json"
)
closings=("0<&-" ">&-" "2>&-" ">&- 2>&-" "0<&- 2>&-" "0<&- >&-" "0<&- >&- 2>&-")

failures=0
# run FOLDER CLOSING COMMAND...: the command from FOLDER, a copy of the fixture,
# its streams on /dev/null save those CLOSING closes; prints the exit status.
run() {
  local folder=$1 closing=$2
  shift 2
  rm -rf "$folder" && cp -r fixture "$folder"
  (
    cd "$folder" || exit 99
    eval "exec </dev/null >/dev/null 2>/dev/null $closing"
    exec "$@"
  )
  echo $?
}

check() {
  local closing=$1
  shift
  local expected got
  expected=$(run normal "" "$@")
  got=$(run closed "$closing" "$@")
  if [ "$got" != "$expected" ] || ! diff -r normal closed >/dev/null; then
    echo "FAIL: $* with $closing: exit status $got (normally $expected); files that differ:"
    diff -rq normal closed
    failures=$((failures + 1))
  fi
}

for c in "${cases[@]}"; do
  read -ra args <<<"$c"
  for closing in "${closings[@]}"; do check "$closing" "$cli" "${args[@]}"; done
done
for closing in "${closings[@]}"; do check "$closing" "$make_sample" out/sample; done

echo "$((${#cases[@]} + 1)) commands, ${#closings[@]} sets of closed streams each: $failures failed"
[ "$failures" -eq 0 ]
