#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tarn needs, only
# those that are missing. Runs as root (or through sudo when it is there).
set -euo pipefail

packages=(
  cmake ninja-build g++ googletest clang-format  # native build, tests, format check
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # Windows build
  wine xvfb x11-apps imagemagick             # Windows tests and screenshots under Wine
  fonts-wine                                 # the fonts Windows draws dialogs and captions with
  dpkg-dev lintian groff-base                # the Debian package: dependencies, checks, manual page
  libssl-dev                                 # SHA-256 of record blocks (libcrypto)
  nlohmann-json3-dev                         # JSON parsing in the tests
  clang libclang-rt-14-dev valgrind          # sanitizers, fuzzing, memory checks
  util-linux time zip unzip                  # flock, setpriv; benchmarks; the reproducible ZIP and its list
  e2fsprogs xfsprogs btrfs-progs             # loop-mounted file systems for the tests of shared blocks
  strace                                     # a kill and a failure at every system call
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
