#!/usr/bin/env bash
# Installs the Debian packages that Tarn needs, only those that are missing.
# Runs as root (or through sudo when it is there).
#
#   tools/install-deps.sh          everything: building, testing, checking, benchmarks
#   tools/install-deps.sh build    only what building tarn-cli, its Debian package
#                                  and Tarn.exe needs (what tools/demo.sh uses)
set -euo pipefail

build_packages=(
  cmake ninja-build g++                      # native build
  libssl-dev                                 # SHA-256 of record blocks (libcrypto)
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # Windows build
  dpkg-dev file                              # the Debian package: its dependencies, found by dpkg-shlibdeps
)
test_packages=(
  googletest clang-format                    # tests, format check
  wine xvfb x11-apps imagemagick             # Windows tests and screenshots under Wine
  fonts-wine                                 # the fonts Windows draws dialogs and captions with
  lintian groff-base                         # the Debian package's checks, manual page
  nlohmann-json3-dev                         # JSON parsing in the tests
  clang libclang-rt-14-dev valgrind          # sanitizers, fuzzing, memory checks
  util-linux time zip unzip                  # flock, setpriv; benchmarks; the reproducible ZIP and its list
  e2fsprogs xfsprogs btrfs-progs             # loop-mounted file systems for the tests of shared blocks
  strace                                     # a kill and a failure at every system call
)

case "${1:-all}" in
  all) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  build) packages=("${build_packages[@]}") ;;
  *)
    echo "usage: tools/install-deps.sh [build]" >&2
    exit 2
    ;;
esac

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
