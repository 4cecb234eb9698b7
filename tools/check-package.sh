#!/usr/bin/env bash
# Builds the Debian package of tarn-cli and checks it as a user would get it:
# unpacked into a root of its own, the program answers --version with the
# package's version, the manual page renders without a single warning, bash
# completion loads, nothing else is in it, and lintian finds no error.
#
#   tools/check-package.sh        (after cmake --preset native)
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --build --preset native --target package >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/native/CMakeCache.txt)
deb=build/native/tarn-cli_${version}_amd64.deb
[ -f "$deb" ] || { echo "$0: no $deb" >&2; exit 1; }

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
  echo "$0: $*" >&2
  exit 1
}

echo "contents of $deb:"
dpkg-deb -c "$deb"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
expected="./usr/bin/tarn-cli
./usr/share/bash-completion/completions/tarn-cli
./usr/share/doc/tarn-cli/changelog.gz
./usr/share/doc/tarn-cli/copyright
./usr/share/man/man1/tarn-cli.1.gz"
[ "$files" = "$expected" ] || fail "the package holds other files than tarn-cli's: $files"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q 'libc6' || fail "no shared-library dependencies"
dpkg-deb -f "$deb" Depends | grep -q 'libssl' || fail "no dependency on libcrypto's package"

dpkg-deb -x "$deb" "$root"
said=$("$root/usr/bin/tarn-cli" --version) || fail "tarn-cli --version failed"
[ "$said" = "tarn-cli $version" ] || fail "tarn-cli --version says '$said', not 'tarn-cli $version'"
if readelf -S "$root/usr/bin/tarn-cli" | grep -q '\.symtab'; then fail "tarn-cli is not stripped"; fi

warnings=$(zcat "$root/usr/share/man/man1/tarn-cli.1.gz" | groff -man -ww -z 2>&1) || fail "groff failed"
[ -z "$warnings" ] || fail "the manual page does not render cleanly: $warnings"

# The completion must at least load in a shell that has nothing of it yet.
bash -n "$root/usr/share/bash-completion/completions/tarn-cli" || fail "bash completion does not parse"

echo "lintian:"
lintian --allow-root --fail-on error --display-info "$deb" || fail "lintian reports errors"
echo "package $deb: checked"
