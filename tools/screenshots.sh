#!/usr/bin/env bash
# Takes the README's pictures of the real Tarn.exe under Wine, on an Xvfb of
# its own: the General page and the Insert Module page with sample files of
# ours filled in, the About box, and the General page once more at 144 DPI
# (150 %). Builds nothing:
#
#   tools/screenshots.sh BUILD/Tarn.exe [OUTPUT_FOLDER]   (default docs/screenshots)
#
# The pictures are taken while tarn-gui-pilot.exe, from the same build, holds
# each view still. Needs wine with fonts-wine, Xvfb and ImageMagick's import.
#
# Each run makes fresh Wine prefixes and sets in them what decides how a
# dialog is drawn, so that two machines with the same packages give the same
# bytes: the dialog font is MS Sans Serif, as Windows maps it, not the Tahoma
# that Wine maps it to; the caption buttons come from Marlett.
set -euo pipefail

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: $0 BUILD/Tarn.exe [OUTPUT_FOLDER]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
exe=$(realpath "$1")
out=$(realpath -m "${2:-$here/docs/screenshots}")
build=$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)
pilot=${TARN_GUI_PILOT:-$(find "$build" -name tarn-gui-pilot.exe -print -quit)}
if [ -z "$pilot" ]; then
  echo "$0: no tarn-gui-pilot.exe in $build; build the target tarn-gui-pilot" >&2
  exit 1
fi
fonts=/usr/share/wine/fonts
for font in ms_sans_serif.ttf marlett.ttf; do
  [ -f "$fonts/$font" ] || { echo "$0: no $fonts/$font; install fonts-wine (tools/install-deps.sh)" >&2; exit 1; }
done
windows_path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
fail() {
  echo "$0: $*" >&2
  exit 1
}

export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=
work=$(mktemp -d)
xvfb=
cleanup() {
  # The prefixes are this script's own: ending their servers ends the pilot
  # and Tarn.exe with them.
  for prefix in "$work"/prefix-*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# reg_set KEY NAME TYPE DATA: sets a value and reads it back, since a reg add
# has been seen to print nothing and leave the registry as it was.
reg_set() {
  wine reg add "$1" /v "$2" /t "$3" /d "$4" /f >>"$work/wine.log" 2>&1 || true
  local data=$4
  [ "$3" = REG_DWORD ] && data=$(printf '0x%x' "$4")
  wine reg query "$1" /v "$2" 2>>"$work/wine.log" | tr -d '\r' | grep -Fq "$3    $data" ||
    fail "could not set $1\\$2 to $4 in $WINEPREFIX"
}

# new_prefix DPI: a prefix of its own for each picture size.
new_prefix() {
  export WINEPREFIX=$work/prefix-$1
  wineboot -i >>"$work/wine.log" 2>&1 || true
  wineserver -w
  [ -f "$WINEPREFIX/system.reg" ] || { cat "$work/wine.log" >&2; fail "could not create a Wine prefix"; }
  # Debian's Wine does not look where fonts-wine puts its fonts; in the
  # prefix's Fonts folder it finds them.
  cp "$fonts"/*.ttf "$fonts"/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"
  local substitutes='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  reg_set "$substitutes" "MS Shell Dlg" REG_SZ "MS Sans Serif"
  reg_set "$substitutes" "MS Shell Dlg 2" REG_SZ "MS Sans Serif"
  # Without a window manager Wine stalls whenever a window is hidden.
  reg_set 'HKCU\Software\Wine\X11 Driver' Managed REG_SZ N
  reg_set 'HKCU\Control Panel\Desktop' LogPixels REG_DWORD "$1"
  wineserver -w
}

display=
for n in $(seq 900 999); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
done
[ -n "$display" ] || fail "no free X display"
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 </dev/null &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=:$display

# take DPI VIEW=FILE...: runs the pilot in a fresh prefix at DPI and saves
# each named view; the pilot's other views pass without a picture.
take() {
  local dpi=$1
  shift
  new_prefix "$dpi"
  local handshake=$work/handshake-$dpi
  mkdir "$handshake"
  wine "$pilot" "$(windows_path "$exe")" "$(windows_path "$handshake")" >"$handshake/pilot.log" 2>&1 &
  local pilot_pid=$!
  local view wanted file
  for view in general module about; do
    for _ in $(seq 600); do
      [ -s "$handshake/$view.rect" ] && break
      kill -0 "$pilot_pid" 2>/dev/null || { cat "$handshake/pilot.log" >&2; fail "the pilot ended early"; }
      sleep 0.1
    done
    [ -s "$handshake/$view.rect" ] || fail "Tarn.exe never showed the $view view at $dpi DPI"
    file=
    for wanted in "$@"; do [ "${wanted%%=*}" = "$view" ] && file=${wanted#*=}; done
    if [ -n "$file" ]; then
      read -r left top width height <"$handshake/$view.rect"
      # No time stamps in the files: the same build gives the same pictures.
      import -display ":$display" -window root -crop "${width}x${height}+${left}+${top}" +repage -strip \
        -define png:exclude-chunks=date,time "$out/$file"
      echo "$out/$file (${width}x${height})"
    fi
    touch "$handshake/$view.done"
  done
  wait "$pilot_pid" || fail "the pilot failed at $dpi DPI: $(cat "$handshake/pilot.log")"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

mkdir -p "$out"
take 96 general=general.png module=module.png about=about.png
take 144 general=general-144dpi.png
