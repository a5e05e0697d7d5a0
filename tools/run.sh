#!/usr/bin/env bash
# Runs the built Spotlumen: on the user's own display when $DISPLAY is set; without one, on a
# virtual desktop (tools/desktop.sh) with two monitors, a window manager, a compositing manager and
# a tray, where a short scripted tour writes screenshots of the halo, a click, freeze with markers,
# the lens and the open panel; the desktop then stays up until Ctrl+C.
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
shots="$build/tour"
screenshooter="$build/spotlumen-screenshot"
# shellcheck disable=SC2317  # called by the trap
finish() {
  trap - EXIT INT TERM
  desktop_stop
  rm -rf "$dir"
}
trap finish EXIT
trap 'echo; echo "run: stopping the virtual desktop"; exit 0' INT TERM

# shot NAME: a screenshot of the whole screen in $shots, its path added to the list.
shot_list=()
shot() {
  local path
  path=$(desktop_screenshot "$shots/$1.png" "$screenshooter") && shot_list+=("$path")
}

# The tour, as a presenter would go through it; each step waits for what the screen shows, and a
# step that does not happen in time is reported and the tour goes on.
tour() {
  local pid=$1 x y i icon geometry panel lens
  X() { env "${DESKTOP_ENV[@]}" "$@"; }
  rm -rf "$shots" && mkdir -p "$shots"

  # Something to point at: a window of another program.
  desktop_part xlogo xlogo -geometry 640x480+360+240
  desktop_wait 10 "the xlogo window" desktop_has_window '("xlogo" "XLogo")'

  # Alt+1: the halo at the pointer (its yellow ring 34 pixels out).
  X xdotool mousemove 560 420
  X xdotool key alt+1
  desktop_wait 5 "the halo" desktop_pixel_near 594 420 ffd61a
  shot 1-halo

  # A click: the red marker (26 pixels out, under the halo's tint) and its ripple.
  X xdotool mousemove 1200 560 click 1
  desktop_wait 5 "the click's marker" desktop_pixel_near 1226 560 f23340 55
  shot 2-click

  # Alt+2 freezes the screen; three clicks leave numbered markers (40 pixels out).
  X xdotool key alt+2
  desktop_wait 5 "freeze mode" desktop_pointer_over "$pid"
  for i in 0 1 2; do
    x=$((520 + i * 300)) y=$((380 + i * 120))
    X xdotool mousemove "$x" "$y" click 1
    desktop_wait 5 "marker $((i + 1))" desktop_pixel_near $((x + 40)) "$y" f23340
  done
  X xdotool mousemove 1500 300
  desktop_wait 5 "the halo leaving the markers" desktop_pixel_near 1534 300 ffd61a
  shot 3-freeze
  X xdotool key Escape
  desktop_wait 5 "the end of freeze mode" not desktop_pointer_over "$pid"

  # Alt+3: the lens over the edge of the xlogo window, showing its white magnified at the centre.
  X xdotool mousemove 430 560
  X xdotool key alt+3
  if desktop_wait 5 "the lens" desktop_window_of "$pid" 480 480 270; then
    lens=$(desktop_window_of "$pid" 480 480 270)
    desktop_wait 5 "the lens's picture" desktop_pixel_near 240 135 ffffff 8 "$lens"
  fi
  shot 4-lens
  X xdotool key Escape
  desktop_wait 5 "the lens closing" not desktop_window_of "$pid" 480 480 270

  # A click on the tray icon opens the control panel below it (its red logo at the top left).
  icon=$(desktop_tray_icon "$pid") && read -r -a geometry <<<"$(desktop_window_geometry "$icon")"
  if [ "${#geometry[@]}" = 4 ]; then
    X xdotool mousemove $((geometry[0] + geometry[2] / 2)) $((geometry[1] + geometry[3] / 2)) click 1
    if desktop_wait 5 "the panel" desktop_window_of "$pid" 380 384; then
      panel=$(desktop_window_of "$pid" 380 384)
      desktop_wait 5 "the panel's drawing" desktop_pixel_near 19 31 ed2b36 40 "$panel"
    fi
  fi
  shot 5-panel
}
# shellcheck disable=SC2317  # called through desktop_wait
not() { ! "$@"; }

echo "run: no \$DISPLAY; starting a virtual desktop (two 1920x1080 monitors side by side)"
desktop_start "$dir" || exit 1
desktop_launch spotlumen "$program"
pid=${DESKTOP_PIDS[-1]}
if ! desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid"; then
  desktop_running "$pid" || echo "run: Spotlumen ended before it showed its icon" >&2
  exit 1
fi
echo "run: a short tour: the halo, a click, freeze with markers, the lens, the panel"
tour "$pid"

echo
echo "Screenshots of the tour:"
printf '  %s\n' "${shot_list[@]}"
cat <<TEXT

Spotlumen runs on the virtual display $DESKTOP_DISPLAY; its icon is in the tray at the top right
of the left monitor.
  to watch it:  x11vnc -display $DESKTOP_DISPLAY -localhost   (then a VNC viewer on localhost:5900)
  to drive it:  DISPLAY=$DESKTOP_DISPLAY xdotool key alt+1     (Alt+1 halo, Alt+2 freeze, Alt+3 zoom)
TEXT
if [ -t 0 ]; then
  echo "Press Enter for a new screenshot, Ctrl+C to stop."
  while desktop_running "$pid"; do
    if read -r -t 1; then
      echo "screenshot: $(desktop_screenshot "$build/spotlumen-screenshot.png" "$screenshooter")"
    fi
  done
else
  echo "Ctrl+C stops it."
fi
status=0
wait "$pid" 2>/dev/null || status=$?
echo "run: Spotlumen ended (exit status $status)"
exit "$status"
