#!/usr/bin/env bash
# tarn-cli.exe under Wine with paths of 300 and of 1,000 characters (folders
# nested deep, names in several scripts), in every role of every command:
# what it prints, its exit status and every file it writes must be those of
# the Linux build given the same arguments, byte for byte. A stale temporary
# beside the output must be removed, as the Linux build removes it.
#
#   wine_long_paths.sh WINE_RUN TARN_CLI_EXE NATIVE_TARN_CLI NATIVE_MAKE_SAMPLE
set -uo pipefail
wine_run=$1 exe=$2 native=$3 make_sample=$4
if [ ! -x "$native" ] || [ ! -x "$make_sample" ]; then
  echo "skipped: the Linux build ($native) is not there; build the native preset first"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$make_sample" sample >/dev/null || exit 1

failures=0
fail() {
  echo "FAIL ($length characters): $*" >&2
  failures=$((failures + 1))
}

# A relative path of exactly $1 characters ending in the name $2, through
# folders whose names mix Latin, Cyrillic, CJK and Greek letters.
deep_path() {
  local want=$1 name=$2 path="" i=0 part
  while :; do
    part="dossier-ünïcødé-папка-目录-φάκελος-$i/"
    [ $((${#path} + ${#part} + ${#name} + 20)) -gt "$want" ] && break
    path+=$part
    i=$((i + 1))
  done
  local pad=$((want - ${#path} - ${#name}))
  path+=$(printf 'z%.0s' $(seq $((pad - 1))))/$name
  echo "$path"
}

# Runs one command with both builds, each in a tree of its own with the
# same files, and compares what they print, their status and the trees.
both() {
  local label=$1
  shift
  rm -rf linux windows
  cp -a tree linux
  cp -a tree windows
  (cd linux && "$native" "$@" >../linux.out 2>../linux.err </dev/null; echo $? >../linux.status)
  (cd windows && "$wine_run" "$exe" "$@" >../windows.out 2>../windows.err </dev/null; echo $? >../windows.status)
  # Output captured from a Windows program ends its lines with \r\n. The
  # system's reason for a failure, at the end of its line, is in its own words.
  sed -i 's/\r$//' windows.out windows.err
  [ -n "${reason_differs:-}" ] && sed -i '$s/: [^:]*$//' linux.err windows.err
  for what in status out err; do
    cmp -s "linux.$what" "windows.$what" ||
      fail "$label: standard ${what/status/exit status} differs: $(diff "linux.$what" "windows.$what" | head -5)"
  done
  diff -r linux windows >/dev/null || fail "$label: the files differ: $(diff -rq linux windows | head -5)"
  [ "$(cat linux.status)" = "${expect_status:-0}" ] || fail "$label: exit status $(cat linux.status) on Linux"
}

for length in 300 1000; do
  rm -rf tree
  mkdir tree
  image=$(deep_path "$length" image.rom)
  logo=$(deep_path "$length" logo.rle)
  palette=$(deep_path "$length" palette.pal)
  module=$(deep_path "$length" module.rle)
  replacement=$(deep_path "$length" replacement.rle)
  output=$(deep_path "$length" out.rom)
  parts=$(deep_path "$length" parts)
  for pair in "$image:sample.rom" "$logo:logo.rle" "$palette:palette.pal" "$module:module.rle" \
    "$replacement:module.rle"; do
    mkdir -p "tree/$(dirname "${pair%%:*}")"
    cp "sample/${pair##*:}" "tree/${pair%%:*}"
  done
  mkdir -p "tree/$(dirname "$output")"
  [ ${#image} = "$length" ] || fail "the test made a path of ${#image} characters"
  # The first $IMG record, which --replace puts the module in the place of.
  imgOffset=$("$native" info "tree/$image" --json | sed -n 's/.*"signature": *"\$IMG", *"offset": *\([0-9]*\).*/\1/p' | head -1)
  [ -n "$imgOffset" ] || fail "the sample has no \$IMG record"

  both "info" info "$image"
  both "info --json" info "$image" --json
  both "extract into a new folder" extract "$image" "$parts" --json
  both "rebuild --dry-run" rebuild "$image" "$output" --logo "$logo" --palette "$palette" --module "$module" \
    --replace "$imgOffset=$replacement" --dry-run --json
  both "rebuild to a new output" rebuild "$image" "$output" --logo "$logo" --palette "$palette" \
    --module "$module" --replace "$imgOffset=$replacement"
  # From here on the output exists, with a temporary that a run now gone left beside it.
  cp "sample/sample.rom" "tree/$output"
  touch "tree/$(dirname "$output")/.out.rom.tarn-4000000000-0"
  both "rebuild over an existing output" rebuild "$image" "$output" --module "$module" --yes
  [ -e "windows/$(dirname "$output")/.out.rom.tarn-4000000000-0" ] && fail "the stale temporary is still there"
  both "diff" diff "$image" "$output" --json
  expect_status=1 reason_differs=1 both "info of a missing image" info "$image.missing"
  expect_status=3 both "rebuild declined" rebuild "$image" "$output" --no

  # The same rebuild with the output as a full Windows path (drive, backslashes)
  # and the input through "..": the same image as with the plain relative paths.
  rm -rf windows
  cp -a tree windows
  full="Z:$(pwd -P)/windows/$output"
  up="$(dirname "$image")/../$(basename "$(dirname "$image")")/$(basename "$image")"
  (cd windows && "$wine_run" "$exe" rebuild "$up" "${full//\//\\}" --module "$module" --yes \
    >../windows.out 2>../windows.err </dev/null) || fail "full path: $(cat windows.err)"
  rm -rf linux
  cp -a tree linux
  (cd linux && "$native" rebuild "$image" "$output" --module "$module" --yes >/dev/null 2>&1)
  cmp -s "linux/$output" "windows/$output" || fail "full path: the output differs from the Linux build's"
done

echo "wine long paths: $failures failures"
[ "$failures" -eq 0 ]
