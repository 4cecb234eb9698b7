#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix that belongs to the build
# folder, on a private Xvfb display when there is no display. Used as the
# cross build's CMAKE_CROSSCOMPILING_EMULATOR.
set -euo pipefail
exe=$1
shift
build=${TARN_WINE_BUILD_DIR:-$(cd "$(dirname "$exe")" && while [ ! -f CMakeCache.txt ] && [ "$PWD" != / ]; do cd ..; done; pwd)}
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# A prefix is ready once the marker is there: made, set up and checked. A
# prefix that a stopped run left half made is set up again.
ready=$WINEPREFIX/.tarn-prefix-ready
if [ ! -f "$ready" ]; then
  (
    # Bounded, so that a lock left held says so instead of hanging the tests.
    flock -w 300 9 || { echo "wine-run.sh: $build/wineprefix.lock stays locked" >&2; exit 1; }
    if [ ! -f "$ready" ]; then
      # wineboot's status says nothing useful (a fresh 64-bit prefix reports the
      # missing 32-bit rundll32); what counts is the prefix it leaves.
      # The lock's descriptor is closed for every program started here: a
      # wineserver that lives on must not hold it.
      wineboot -i >"$build/wineboot.log" 2>&1 9>&- || true
      wineserver -w 9>&- || true
      if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine-run.sh: could not create the Wine prefix $WINEPREFIX:" >&2
        cat "$build/wineboot.log" >&2
        exit 1
      fi
      # Without a window manager Wine stalls about 2 s whenever a managed
      # window is hidden. A change through reg.exe has been seen not to take,
      # so it is checked in the saved registry and tried again once.
      for _ in 1 2; do
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$build/wineboot.log" 2>&1 9>&- || true
        wineserver -w 9>&- || true
        grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null && break
      done
      if ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
        echo "wine-run.sh: could not set Managed=N in the Wine prefix $WINEPREFIX:" >&2
        cat "$build/wineboot.log" >&2
        exit 1
      fi
      touch "$ready"
    fi
  ) 9>"$build/wineprefix.lock"
fi

if [ -z "${DISPLAY:-}" ]; then
  # A display of the build folder's own, started on first use and left running
  # for the next test. Xvfb picks a free number itself: two build folders that
  # share a display take the keyboard focus from each other's windows.
  xvfb_running() {
    local pid num comm state
    pid=$(cat "$build/xvfb.pid" 2>/dev/null) && num=$(cat "$build/xvfb.display" 2>/dev/null) &&
      [ -n "$num" ] && read -r _ comm state _ 2>/dev/null <"/proc/$pid/stat" &&
      [ "$comm" = "(Xvfb)" ] && [ "$state" != Z ] && [ -e "/tmp/.X11-unix/X$num" ]
  }
  if ! xvfb_running; then
    (
      flock -w 300 8 || { echo "wine-run.sh: $build/xvfb-start.lock stays locked" >&2; exit 1; }
      if ! xvfb_running; then
        # Xvfb writes the number to fd 3 once it takes connections. Without
        # -noreset it resets whenever its last client leaves, as happens
        # between two test programs once the wineserver has gone, and a Wine
        # process that connects just then is refused and cannot show a window.
        setsid Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp \
          3>"$build/xvfb.display" >"$build/xvfb.log" 2>&1 </dev/null 8>&- &
        echo $! >"$build/xvfb.pid"
        for _ in $(seq 300); do xvfb_running && break; sleep 0.1; done
        xvfb_running || { echo "wine-run.sh: Xvfb did not start:" >&2; cat "$build/xvfb.log" >&2; exit 1; }
      fi
    ) 8>"$build/xvfb-start.lock"
  fi
  export DISPLAY=:$(cat "$build/xvfb.display")
fi

if [ "${TARN_WINE_RETRY_ON_X_ERROR:-}" = 1 ]; then
  # Wine's X11 driver ends its process on any X error it does not expect to
  # ignore. Under load it has met one that is its own: BadWindow for an
  # UnmapWindow of a window the X server had already destroyed (it ignores the
  # same error for ConfigureWindow and ChangeWindowAttributes). Such a run,
  # and only such a run, is made once more; any other failure stands.
  err=$(mktemp)
  for attempt in 1 2; do
    # Into a file, shown after the run: Wine's helper processes inherit
    # standard error and outlive the run, so a pipe would stay open.
    status=0
    wine "$exe" "$@" 2>"$err" || status=$?
    cat "$err" >&2
    if [ "$status" -eq 0 ] || [ "$attempt" -eq 2 ] || ! grep -q '^X Error of failed request' "$err"; then break; fi
    echo "wine-run.sh: Wine's X11 driver stopped the run on an X error; running it once more" >&2
  done
  rm -f "$err"
  exit "$status"
fi
exec wine "$exe" "$@"
