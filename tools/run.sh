#!/usr/bin/env bash
# Runs the built Spotlumen: on the user's own display when $DISPLAY is set; without one, on a
# virtual desktop (tools/desktop.sh) with two monitors, a window manager, a compositing manager and
# a tray, where a short scripted tour writes screenshots of the halo, a click, freeze with markers,
# the lens and the open panel; the desktop then stays up until Ctrl+C. On the virtual desktop
# Spotlumen keeps its settings in a folder of its own, so the user's own settings neither change
# the tour nor are changed by it.
#
#   tools/run.sh [BUILD-DIR]          (default: build)
#   tools/run.sh --tour [BUILD-DIR]   the tour alone, on a virtual desktop even where $DISPLAY is
#                                     set; exits 1 when a step did not happen
#   tools/run.sh --write-screenshots [BUILD-DIR]   the tour alone, its pictures then copied to
#                                     data/screenshots (which the metainfo and the README show)
#
# Each picture shows the left monitor, taken the moment its step shows (the click's) or as soon as
# the screen has come to rest after it (the others), so that it is the same at every run.
set -uo pipefail

mode=run
case "${1:-}" in
  --tour) mode=tour && shift ;;
  --write-screenshots) mode="write" && shift ;;
  -*)
    echo "run: unknown option $1 (tools/run.sh [--tour | --write-screenshots] [BUILD-DIR])" >&2
    exit 2
    ;;
esac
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

if [ "$mode" = run ] && [ -n "${DISPLAY:-}" ]; then
  exec "$program"
fi

# shellcheck source=tools/desktop.sh
. "$here/desktop.sh"

DESKTOP_READER="$build/spotlumen-screenshot"
if [ ! -x "$DESKTOP_READER" ]; then
  echo "run: $DESKTOP_READER is not built (make build builds it)" >&2
  exit 1
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-desktop-XXXXXX")
shots="$build/tour"
# shellcheck disable=SC2317  # called by the trap
finish() {
  trap - EXIT INT TERM
  desktop_stop
  rm -rf "$dir"
}
trap finish EXIT
trap 'echo; echo "run: stopping the virtual desktop"; exit 0' INT TERM

# shot NAME: a picture of the left monitor in $shots, its path added to the list. still_shot NAME
# takes it once the screen has come to rest (two pictures in a row alike: no ripple running, no
# marker fading), so that it is the same picture at every run.
shot_list=()
shot() {
  local path
  path=$(desktop_screenshot "$shots/$1.png" 0 0 1920 1080) && shot_list+=("$path")
}
still_shot() {
  step 5 "the screen coming to rest for $1" still "$shots/$1.png" && shot_list+=("$shots/$1.png")
}
# shellcheck disable=SC2317  # called through desktop_wait
still() {
  [ -f "$1" ] && mv -f "$1" "$1.before"
  desktop_screenshot "$1" 0 0 1920 1080 >/dev/null && [ -f "$1.before" ] && cmp -s "$1" "$1.before" &&
    rm -f "$1.before"
}

# step SECONDS WHAT CMD...: waits for what the screen shows, as desktop_wait does, and counts a
# step that does not happen in time.
failed_steps=0
step() {
  desktop_wait "$@" && return 0
  failed_steps=$((failed_steps + 1))
  return 1
}

# The tour, as a presenter would go through it; each step waits for what the screen shows, and its
# picture is taken then. A step that does not happen in time is reported, and the
# tour goes on.
tour() {
  local pid=$1 x y i icon geometry panel lens
  X() { env "${DESKTOP_ENV[@]}" "$@"; }
  rm -rf "$shots" && mkdir -p "$shots"

  # Something to point at: a window of another program.
  desktop_part xlogo xlogo -geometry 640x480+360+240
  step 10 "the xlogo window" desktop_has_window '("xlogo" "XLogo")'

  # Alt+1: the halo at the pointer (its yellow ring 34 pixels out).
  X xdotool mousemove 560 420
  X xdotool key alt+1
  step 5 "the halo" desktop_pixel_near 594 420 ffd61a
  still_shot 1-halo

  # A click: the red marker (26 pixels out, seen through the halo's tint) and its ripple.
  X xdotool mousemove 1200 560 click 1
  step 5 "the click's marker" desktop_pixel_near 1226 560 f66135
  shot 2-click

  # Alt+2 freezes the screen; three clicks leave numbered markers (40 pixels out).
  X xdotool key alt+2
  step 5 "freeze mode" desktop_pointer_over "$pid"
  for i in 0 1 2; do
    x=$((520 + i * 300)) y=$((380 + i * 120))
    X xdotool mousemove "$x" "$y" click 1
    step 5 "marker $((i + 1))" desktop_pixel_near $((x + 40)) "$y" f23340
  done
  X xdotool mousemove 1500 300
  step 5 "the halo leaving the markers" desktop_pixel_near 1534 300 ffd61a
  still_shot 3-freeze
  X xdotool key Escape
  step 5 "the end of freeze mode" not desktop_pointer_over "$pid"

  # Alt+3: the lens over the edge of the xlogo window, showing its white magnified at the centre.
  X xdotool mousemove 430 560
  X xdotool key alt+3
  if step 5 "the lens" desktop_window_of "$pid" 480 480 270; then
    lens=$(desktop_window_of "$pid" 480 480 270)
    step 5 "the lens's picture" desktop_pixel_near 240 135 ffffff 8 "$lens"
  fi
  still_shot 4-lens
  X xdotool key Escape
  step 5 "the lens closing" not desktop_window_of "$pid" 480 480 270

  # A click on the tray icon opens the control panel below it (its red logo at the top left).
  icon=$(desktop_tray_icon "$pid") && read -r -a geometry <<<"$(desktop_window_geometry "$icon")"
  if [ "${#geometry[@]}" = 4 ]; then
    X xdotool mousemove $((geometry[0] + geometry[2] / 2)) $((geometry[1] + geometry[3] / 2)) click 1
    if step 5 "the panel" desktop_window_of "$pid" 380 384; then
      panel=$(desktop_window_of "$pid" 380 384)
      step 5 "the panel's drawing" desktop_pixel_near 19 31 ed2b36 40 "$panel"
    fi
  else
    echo "run: Spotlumen's tray icon has no geometry" >&2
    failed_steps=$((failed_steps + 1))
  fi
  still_shot 5-panel
}
# shellcheck disable=SC2317  # called through desktop_wait
not() { ! "$@"; }

if [ "$mode" = run ]; then
  echo "run: no \$DISPLAY; starting a virtual desktop (two 1920x1080 monitors side by side)"
else
  echo "run: the tour, on a virtual desktop (two 1920x1080 monitors side by side)"
fi
desktop_start "$dir" || exit 1
# Spotlumen's settings on this desktop: a folder of the desktop's own, empty at the start.
mkdir -p "$dir/config"
desktop_launch spotlumen env XDG_CONFIG_HOME="$dir/config" "$program"
pid=${DESKTOP_PIDS[-1]}
if ! desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid"; then
  desktop_running "$pid" || echo "run: Spotlumen ended before it showed its icon" >&2
  exit 1
fi
echo "run: a short tour: the halo, a click, freeze with markers, the lens, the panel"
tour "$pid"

rm -f "$shots"/*.before
echo
echo "Screenshots of the tour:"
printf '  %s\n' "${shot_list[@]}"
if [ "$mode" != run ]; then
  if [ "$failed_steps" -gt 0 ]; then
    echo "run: $failed_steps steps of the tour did not happen" >&2
    exit 1
  fi
  if [ "$mode" = write ]; then
    cp "${shot_list[@]}" "$here/../data/screenshots/"
    echo "run: copied to data/screenshots/"
  fi
  exit 0
fi
[ "$failed_steps" -eq 0 ] || echo "run: $failed_steps steps of the tour did not happen (see above)" >&2
cat <<TEXT

Spotlumen runs on the virtual display $DESKTOP_DISPLAY; its icon is in the tray at the top right
of the left monitor. Its settings here are its own, not yours ($dir/config).
  to drive it:  DISPLAY=$DESKTOP_DISPLAY xdotool key alt+1     (Alt+1 halo, Alt+2 freeze, Alt+3 zoom)
TEXT
if command -v x11vnc >/dev/null 2>&1; then
  echo "  to watch it:  x11vnc -display $DESKTOP_DISPLAY -localhost   (then a VNC viewer on localhost:5900)"
fi
if [ -t 0 ]; then
  echo "Press Enter for a new screenshot, Ctrl+C to stop."
  while desktop_running "$pid"; do
    if read -r -t 1; then
      echo "screenshot: $(desktop_screenshot "$build/spotlumen-screenshot.png")"
    fi
  done
else
  echo "Ctrl+C stops it."
fi
status=0
wait "$pid" 2>/dev/null || status=$?
echo "run: Spotlumen ended (exit status $status)"
exit "$status"
