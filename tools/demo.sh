#!/usr/bin/env bash
# Builds Tarn for Linux and Windows and the Debian package of tarn-cli, makes
# a sample ROM image with a logo, a palette and a module of our own, shows its
# records, rebuilds it with all three, shows the result and compares the two.
#
# It installs and builds only the programs: no test is built here (the test
# command, tools/test-all.sh, installs and builds everything). The presets turn
# the tests on again at their next configure.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh build
cmake --preset native -DTARN_TESTS=OFF >/dev/null
cmake --build --preset native --target package
cmake --preset windows -DTARN_TESTS=OFF >/dev/null
cmake --build --preset windows

cli=build/native/tarn-cli
echo; echo "== $($cli --version), and its Debian package:"
ls build/native/tarn-cli_*_amd64.deb
rm -rf sample
build/native/tarn-make-sample sample

echo; echo "== tarn-cli info sample/sample.rom"
$cli info sample/sample.rom

echo; echo "== tarn-cli extract sample/sample.rom sample/parts"
$cli extract sample/sample.rom sample/parts

echo; echo "== tarn-cli rebuild --dry-run: what a new logo, palette and module would give"
$cli rebuild sample/sample.rom sample/rebuilt.rom --dry-run \
  --logo sample/logo.rle --palette sample/palette.pal --module sample/module.rle

echo; echo "== tarn-cli rebuild with a new logo, palette and module"
rm -f sample/rebuilt.rom
$cli rebuild sample/sample.rom sample/rebuilt.rom \
  --logo sample/logo.rle --palette sample/palette.pal --module sample/module.rle

echo; echo "== tarn-cli info sample/rebuilt.rom"
$cli info sample/rebuilt.rom

echo; echo "== tarn-cli diff sample/sample.rom sample/rebuilt.rom (exit status 1: they differ)"
status=0
$cli diff sample/sample.rom sample/rebuilt.rom || status=$?
[ "$status" -eq 1 ]
