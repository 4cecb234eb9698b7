#!/usr/bin/env bash
# The bash completion the build made, run in bash on command lines as bash
# hands them over ('=' breaks words), with bash-completion's two helpers
# stood in for: _init_completion takes the words as given, _filedir says
# what it was asked for. Each case gives the words before the cursor, the
# word at the cursor and what must be offered.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1

_init_completion() {
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
}
_filedir() { COMPREPLY+=("<files${1:+ $1}>"); }
complete() { :; }
# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not load"; exit 1; }

failures=0
# check EXPECTED WORD... CUR: the words after tarn-cli, the last at the cursor.
check() {
  local expected=$1
  shift
  COMP_WORDS=(tarn-cli "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _tarn_cli
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: tarn-cli $*|  offered '$got', expected '$expected'"
    failures=$((failures + 1))
  fi
}

# Commands, and the commands help names.
check 'rebuild info extract diff --version help --help' ''
check 'info' help i
check '' help info ''
# Each command's own options, the short ones and --help included.
check '--format --force --quiet -q --json --help' extract -
check '--dram-divisor --dry-run' rebuild --d
check '--help' --version -
check '--format --json --help' diff -
# Values, after a space and after '='.
check '<files rle>' rebuild --logo ''
check '<files pal>' rebuild --palette = ''
check '<files rle>' rebuild in.rom --module = x
check '0 1 2 3 4 5 6 7' rebuild --dram-divisor ''
check 'old new' info --format ''
check 'old old,new' diff --format = o
check '' rebuild --remove ''
# OFFSET=FILE: nothing for the offset, a file after '=' however it is split.
check '' rebuild --replace ''
check '0x10=<files>' rebuild --replace 0x10=
check '<files>' rebuild --replace 0x10 = ''
check '<files>' rebuild --replace = 0x10 = ''
# Operands: extract's second is a folder; option values are no operands.
check '<files>' extract ''
check '<files -d>' extract in.rom ''
check '<files -d>' extract --format = old in.rom ''
check '<files -d>' extract --format old -q in.rom ''
check '<files>' extract in.rom out ''
check '<files>' rebuild --replace 0x10 = m.rle in.rom ''

[[ $failures -eq 0 ]] || exit 1
echo "all completion cases passed"
