#!/usr/bin/env bash
# tarn-cli.exe under Wine, ended at random moments of rebuilds of a large
# image, to a new and to an existing output: the output holds the old bytes
# or the whole new image.
#   KILL: SIGKILL to its process. Nothing else is left but a temporary of the
#     output, and the next run removes that.
#   INT: SIGINT, which Wine hands to the program as Ctrl+C. Nothing else is
#     left at all; a run that the interrupt ended says so and exits with
#     status 130, never with "Access denied". One that completed first says
#     "Quobix ROM transfer complete !" and exits 0.
#
#   wine_kill.sh WINE_RUN TARN_CLI_EXE TARN_MAKE_SAMPLE_EXE [ROUNDS] [KILL|INT]
set -uo pipefail
wine_run=$1 cli=$2 make_sample=$3 rounds=${4:-16} signal=${5:-KILL}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
# An interrupt is waited for until the run has begun, so its run is longer.
size=0x1000000
[ "$signal" = INT ] && size=0x4000000
"$wine_run" "$make_sample" in --size $size >/dev/null 2>&1 || { echo "FAIL: tarn-make-sample failed" >&2; exit 1; }
cp in/sample.rom pristine.rom
head -c 1000 /dev/urandom >old.rom

# The process that runs tarn-cli.exe for this folder, once Wine has started it.
cli_pid() {
  local pid
  for pid in $(pgrep -x tarn-cli.exe); do
    [ "$(readlink "/proc/$pid/cwd")" = "$work" ] && echo "$pid" && return
  done
}

# Whether the process holds the input open: it is past its start-up, and its
# handler of console interrupts is in place. (Before that, Wine's default
# handler was seen to end it with status 0, where Windows' ends it with
# STATUS_CONTROL_C_EXIT; either way before it has touched a file.)
reading_input() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$work/in/sample.rom" ] && return 0
  done
  return 1
}

# An interrupt waits for the process to be ready for it; a kill does not.
until_ready() {
  [ "$signal" = INT ] || return 0
  until [ -z "$1" ] || reading_input "$1" || ! kill -0 "$1" 2>/dev/null; do sleep 0.001; done
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The reference, and how long the program runs once it is there.
mkdir out
"$wine_run" "$cli" rebuild in/sample.rom out/out.rom >/dev/null 2>&1 &
runner=$!
until pid=$(cli_pid) && [ -n "$pid" ]; do
  kill -0 $runner 2>/dev/null || break
  sleep 0.005
done
until_ready "$pid"
start=$(now_ms)
wait $runner || { echo "FAIL: the reference rebuild failed" >&2; exit 1; }
span=$(($(now_ms) - start + 1))
mv out/out.rom new.rom

failures=0
fail() {
  echo "FAIL round $round ($where): $*" >&2
  failures=$((failures + 1))
}
declare -A seen
for round in $(seq "$rounds"); do
  rm -rf out
  mkdir out
  existing=$((round % 2))
  [ "$existing" = 1 ] && cp old.rom out/out.rom
  # In a shell of its own, which says nothing of the signal.
  ("$wine_run" "$cli" rebuild in/sample.rom out/out.rom --yes >run.out 2>run.err; exit $?) 2>/dev/null &
  runner=$!
  pid=""
  until [ -n "$pid" ] || ! kill -0 $runner 2>/dev/null; do
    pid=$(cli_pid)
    sleep 0.002
  done
  until_ready "$pid"
  delay=$((RANDOM % span))
  where="output $([ "$existing" = 1 ] && echo existing || echo new), after $delay ms"
  sleep "$(printf '0.%03d' "$delay")"
  [ -n "$pid" ] && kill "-$signal" "$pid" 2>/dev/null
  wait $runner
  status=$?
  cmp -s in/sample.rom pristine.rom || fail "the input changed"
  state=absent
  if [ -e out/out.rom ]; then
    if cmp -s out/out.rom new.rom; then
      state=new
    elif cmp -s out/out.rom old.rom; then
      state=old
    else
      fail "out.rom is neither old nor new"
    fi
  fi
  [ "$existing" = 1 ] && [ "$state" = absent ] && fail "the old out.rom is gone"
  left=0
  for path in out/* out/.[!.]*; do
    [ -e "$path" ] || continue
    case ${path#out/} in
      out.rom) ;;
      .out.rom.tarn-*-*)
        left=$((left + 1))
        [ "$signal" = INT ] && fail "the temporary $path is left"
        ;;
      *) fail "unexpected file $path" ;;
    esac
  done
  if [ "$signal" = INT ]; then
    completed=$(grep -c 'transfer complete' run.out)
    if grep -q 'Access denied' run.err; then
      fail "it said: $(cat run.err)"
    elif [ "$status" = 0 ] && [ "$completed" = 1 ]; then
      seen[completed first]=$((${seen[completed first]:-0} + 1))
    elif [ "$status" = 0 ]; then
      fail "exit status 0 without completing, saying: $(cat run.out run.err)"
    elif [ "$status" = 130 ] && grep -q 'tarn-cli: interrupted by Ctrl+C' run.err; then
      :
    elif [ "$status" = 130 ] && [ "$completed" = 1 ] && [ "$state" = new ]; then
      # Completed, then ended by the signal itself once Wine had stopped
      # handing it to the program (as the process ends).
      seen[ended by the signal]=$((${seen[ended by the signal]:-0} + 1))
    else
      fail "exit status $status, saying: $(cat run.out run.err)"
    fi
  fi
  seen[$state]=$((${seen[$state]:-0} + 1))
  [ "$left" -gt 0 ] && seen[left a temporary]=$((${seen[left a temporary]:-0} + 1))
  # The next run on the same output completes and leaves nothing else.
  "$wine_run" "$cli" rebuild in/sample.rom out/out.rom --yes >/dev/null 2>&1 || fail "the next run failed"
  cmp -s out/out.rom new.rom || fail "the next run's out.rom is not the new image"
  [ "$(ls -A out)" = out.rom ] || fail "the next run left $(ls -A out | tr '\n' ' ')"
done

summary="wine $signal: $rounds rounds of $span ms"
for key in old new absent "left a temporary" "completed first" "ended by the signal"; do
  [ -n "${seen[$key]:-}" ] && summary+=", ${seen[$key]} $key"
done
echo "$summary; $failures failures"
[ "$failures" -eq 0 ]
