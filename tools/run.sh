#!/usr/bin/env bash
# Runs the built Spotlumen: on the user's own display when $DISPLAY is set; without one, on a
# virtual desktop (tools/desktop.sh) with two monitors, a window manager, a compositing manager and
# a tray, writing a screenshot to look at and keeping the desktop up until Ctrl+C.
#
#   tools/run.sh [BUILD-DIR]      (default: build)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
  echo "run: no build folder ${1:-build} (make build makes it)" >&2
  exit 1
}
program="$build/spotlumen"
if [ ! -x "$program" ]; then
  echo "run: $program is not built (make build builds it)" >&2
  exit 1
fi
export SPOTLUMEN_FONTS="$build/fonts"

if [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi

# shellcheck source=tools/desktop.sh
. "$here/desktop.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-desktop-XXXXXX")
screenshot="$build/spotlumen-screenshot.png"
# shellcheck disable=SC2317  # called by the trap
finish() {
  trap - EXIT INT TERM
  desktop_stop
  rm -rf "$dir"
}
trap finish EXIT
trap 'echo; echo "run: stopping the virtual desktop"; exit 0' INT TERM

echo "run: no \$DISPLAY; starting a virtual desktop (two 1920x1080 monitors side by side)"
desktop_start "$dir" || exit 1
desktop_launch spotlumen "$program"
pid=${DESKTOP_PIDS[-1]}
if ! desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid"; then
  desktop_running "$pid" || echo "run: Spotlumen ended before it showed its icon" >&2
  exit 1
fi
shot=$(desktop_screenshot "$screenshot" "$build/spotlumen-screenshot")

cat <<TEXT

Spotlumen runs on the virtual display $DESKTOP_DISPLAY; its icon is in the tray at the top right
of the left monitor.
  screenshot:   $shot
  to watch it:  x11vnc -display $DESKTOP_DISPLAY -localhost   (then a VNC viewer on localhost:5900)
  to drive it:  DISPLAY=$DESKTOP_DISPLAY xdotool key alt+1     (Alt+1 halo, Alt+2 freeze, Alt+3 zoom)
TEXT
if [ -t 0 ]; then
  echo "Press Enter for a new screenshot, Ctrl+C to stop."
  while desktop_running "$pid"; do
    if read -r -t 1; then
      echo "screenshot: $(desktop_screenshot "$screenshot" "$build/spotlumen-screenshot")"
    fi
  done
else
  echo "Ctrl+C stops it."
fi
status=0
wait "$pid" 2>/dev/null || status=$?
echo "run: Spotlumen ended (exit status $status)"
exit "$status"
