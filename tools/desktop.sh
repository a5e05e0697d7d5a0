# A virtual X desktop for running Spotlumen where there is no display, sourced by tools/run.sh:
# Xvfb with two 1920x1080 monitors side by side, openbox, xcompmgr and trayer, each started by
# pid and waited for on a condition the X server shows, never a fixed delay. Safe under
# `set -o pipefail`: no early-closing reader (grep -q, head) sits at the end of a pipe. The end-to-end
# tests build the same desktop in C++ (tests/e2e/support/Desktop.cpp).
#
#   desktop_start DIR        starts it, logs in DIR; sets DESKTOP_DISPLAY (":N")
#   desktop_launch NAME CMD  starts CMD in it; its pid lands in DESKTOP_PIDS, output in the terminal
#   desktop_screenshot FILE [X Y W H]  writes the screen (or a part) as PNG, as it is shown
#   desktop_pixel X Y [WINDOW]  the colour of one pixel of the screen (or of a window's place on
#                            it) as RRGGBB, as it is shown
#   desktop_pixel_near X Y RRGGBB [TOLERANCE [WINDOW]]  whether that pixel is near a colour
#   desktop_window_of PID MINW MAXW [HEIGHT]   a window of PID on screen of that size
#   desktop_window_geometry ID  "X Y WIDTH HEIGHT" of a window, in root coordinates
#   desktop_pointer_over PID whether the window under the pointer belongs to PID
#   desktop_stop             ends every process started here, by pid, the X server last
#
# The screen is read by the build's spotlumen-screenshot, which the caller names in DESKTOP_READER.

# shellcheck shell=bash
DESKTOP_PIDS=()
DESKTOP_NAMES=()
DESKTOP_DISPLAY=""
DESKTOP_DIR=""
DESKTOP_ENV=()
DESKTOP_READER=${DESKTOP_READER:-}

# desktop_wait SECONDS WHAT CMD...: runs CMD until it succeeds, for at most SECONDS.
desktop_wait() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "desktop: $what did not happen within ${seconds}s (logs in $DESKTOP_DIR)" >&2
      return 1
    fi
    sleep 0.05
  done
}

# The environment of everything on the virtual desktop: its display, and no session bus or
# session manager of the user's own, so the tray icon lands in this desktop's tray. Commands run
# through env(1) directly, so that $! is the pid of the command itself.
desktop_env() {
  env -u WAYLAND_DISPLAY -u SESSION_MANAGER -u QT_QPA_PLATFORMTHEME \
    DISPLAY="$DESKTOP_DISPLAY" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$DESKTOP_DIR/no-session-bus" \
    XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$DESKTOP_DIR/runtime}" "$@"
}
desktop_env_args() {
  DESKTOP_ENV=(-u WAYLAND_DISPLAY -u SESSION_MANAGER -u QT_QPA_PLATFORMTHEME
    "DISPLAY=$DESKTOP_DISPLAY" QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1
    "DBUS_SESSION_BUS_ADDRESS=unix:path=$DESKTOP_DIR/no-session-bus"
    "XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$DESKTOP_DIR/runtime}")
}

# desktop_part NAME CMD...: starts a part of the desktop with its output in NAME.log.
desktop_part() {
  local name=$1
  shift
  env "${DESKTOP_ENV[@]}" "$@" >"$DESKTOP_DIR/$name.log" 2>&1 &
  DESKTOP_PIDS+=("$!")
  DESKTOP_NAMES+=("$name")
}

desktop_launch() {
  local name=$1
  shift
  env "${DESKTOP_ENV[@]}" "$@" &
  DESKTOP_PIDS+=("$!")
  DESKTOP_NAMES+=("$name")
}

desktop_running() { kill -0 "$1" 2>/dev/null; }

desktop_has_wm() {
  local check
  check=$(xprop -display "$DESKTOP_DISPLAY" -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) || return 1
  check=$(grep -o '0x[0-9a-f]*' <<<"$check") || return 1
  grep -q "$check" <<<"$(xprop -display "$DESKTOP_DISPLAY" -id "$check" _NET_SUPPORTING_WM_CHECK 2>/dev/null)"
}

desktop_has_window() {  # desktop_has_window PATTERN: a window in the tree matches PATTERN
  grep -q -- "$1" <<<"$(xwininfo -display "$DESKTOP_DISPLAY" -root -tree 2>/dev/null)"
}

desktop_has_monitors() {
  grep -q "Monitors: $1" <<<"$(xrandr -display "$DESKTOP_DISPLAY" --listmonitors 2>/dev/null)"
}

desktop_probe_managed() {
  local id
  id=$(env "${DESKTOP_ENV[@]}" xdotool search --classname e2e-probe 2>/dev/null)
  id=${id%%$'\n'*}
  [ -n "$id" ] || return 1
  if grep -qi "$(printf '0x%x' "$id")" <<<"$(xprop -display "$DESKTOP_DISPLAY" -root _NET_CLIENT_LIST)"; then
    return 0
  fi
  env "${DESKTOP_ENV[@]}" xdotool windowmap "$id" 2>/dev/null
  return 1
}

desktop_start() {
  DESKTOP_DIR=$1
  mkdir -p "$DESKTOP_DIR/runtime"
  chmod 700 "$DESKTOP_DIR/runtime"
  local missing=() tool
  for tool in setsid Xvfb xrandr xprop xwininfo openbox xcompmgr trayer xdotool; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "desktop: missing ${missing[*]} (tools/setup.sh installs them)" >&2
    return 1
  fi

  # -displayfd: the server picks a free display number itself and writes it once it is ready.
  # In a session of its own: the X server ends on SIGINT, and a Ctrl+C in the terminal must reach
  # only the script, which then ends the programs first and the server last.
  : >"$DESKTOP_DIR/display"
  setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 3840x1080x24 \
    +extension RANDR +extension COMPOSITE +extension DAMAGE \
    3>"$DESKTOP_DIR/display" >"$DESKTOP_DIR/Xvfb.log" 2>&1 &
  DESKTOP_PIDS+=("$!")
  DESKTOP_NAMES+=(Xvfb)
  desktop_wait 20 "the X server's start" grep -q '^[0-9]' "$DESKTOP_DIR/display" || return 1
  DESKTOP_DISPLAY=":$(head -n1 "$DESKTOP_DIR/display")"
  desktop_env_args

  # Two monitors; the left one takes the server's output, or its automatic monitor overlaps both.
  if ! desktop_env xrandr --setmonitor left 1920/508x1080/286+0+0 screen >/dev/null ||
    ! desktop_env xrandr --setmonitor right 1920/508x1080/286+1920+0 none >/dev/null; then
    echo "desktop: xrandr --setmonitor failed" >&2
    return 1
  fi
  desktop_wait 10 "two monitors" desktop_has_monitors 2 || return 1

  desktop_part openbox openbox --sm-disable
  desktop_wait 15 "the window manager's start" desktop_has_wm || return 1
  # A map request that reaches the window manager while it still starts up can be lost; it is up
  # once a probe window gets managed (its map request repeated until then).
  command -v xlogo >/dev/null 2>&1 || { echo "desktop: missing xlogo (tools/setup.sh installs it)" >&2; return 1; }
  env "${DESKTOP_ENV[@]}" xlogo -name e2e-probe -geometry 64x64+0+0 >/dev/null 2>&1 &
  local probe=$!
  desktop_wait 15 "the window manager managing windows" desktop_probe_managed
  local managed=$?
  kill "$probe" 2>/dev/null
  wait "$probe" 2>/dev/null
  [ "$managed" -eq 0 ] || return 1
  desktop_part xcompmgr xcompmgr
  desktop_wait 15 "the compositing manager's start" desktop_has_window '"xcompmgr"' || return 1
  desktop_part trayer trayer --edge top --align right --widthtype pixel --width 160 \
    --heighttype pixel --height 32 --transparent true --alpha 0 --tint 0x2e3440 \
    --SetDockType true --SetPartialStrut true
  desktop_wait 15 "the tray's start" desktop_has_window '("panel" "trayer")' || return 1
}

# desktop_tray_icon PID: the id of a window of PID docked in the tray.
desktop_tray_icon() {
  local panel window
  panel=$(grep '("panel" "trayer")' <<<"$(xwininfo -display "$DESKTOP_DISPLAY" -root -tree)") || return 1
  panel=$(grep -o -m1 '0x[0-9a-f]*' <<<"$panel")
  [ -n "$panel" ] || return 1
  for window in $(desktop_env xdotool search --pid "$1" 2>/dev/null); do
    if grep -qi "$(printf '0x%x' "$window") " <<<"$(xwininfo -display "$DESKTOP_DISPLAY" -id "$panel" -tree)"; then
      printf '0x%x\n' "$window"
      return 0
    fi
  done
  return 1
}

# desktop_screenshot FILE [X Y WIDTH HEIGHT]: writes the screen (or that part of it) as PNG, read
# as shown in one GetImage of the root by the build's spotlumen-screenshot ($DESKTOP_READER).
desktop_screenshot() {
  local file=$1
  shift
  desktop_reader "$file" "$@" && echo "$file"
}

# desktop_pixel X Y [WINDOW]: the pixel at X,Y of the screen (or at X,Y of WINDOW, in its own
# coordinates) as RRGGBB, as the screen shows it: translucent windows blended over what lies below,
# and what is drawn above a window included.
desktop_pixel() {
  desktop_reader --pixel "$@"
}

desktop_reader() {
  if [ -z "${DESKTOP_READER:-}" ] || [ ! -x "$DESKTOP_READER" ]; then
    echo "desktop: no screen reader (DESKTOP_READER names the build's spotlumen-screenshot)" >&2
    return 1
  fi
  env "${DESKTOP_ENV[@]}" "$DESKTOP_READER" "$@"
}

desktop_pixel_near() {
  local have want=$3 tolerance=${4:-40} i d
  have=$(desktop_pixel "$1" "$2" ${5:+"$5"}) || return 1
  for i in 0 2 4; do
    d=$((16#${have:i:2} - 16#${want:i:2}))
    [ "${d#-}" -le "$tolerance" ] || return 1
  done
}

desktop_window_geometry() {
  local info x y w h
  [ -n "$1" ] || return 1  # xwininfo without an id would wait for a click on a window
  info=$(xwininfo -display "$DESKTOP_DISPLAY" -id "$1" 2>/dev/null) || return 1
  x=$(grep -o 'Absolute upper-left X: *[0-9-]*' <<<"$info") || return 1
  y=$(grep -o 'Absolute upper-left Y: *[0-9-]*' <<<"$info") || return 1
  w=$(grep -o 'Width: *[0-9]*' <<<"$info") || return 1
  h=$(grep -o 'Height: *[0-9]*' <<<"$info") || return 1
  echo "${x##* } ${y##* } ${w##* } ${h##* }"
}

desktop_window_of() {
  local pid=$1 minw=$2 maxw=$3 height=${4:-} window geometry
  for window in $(desktop_env xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    read -r -a geometry <<<"$(desktop_window_geometry "$window")" || continue
    [ "${#geometry[@]}" = 4 ] || continue
    if [ "${geometry[2]}" -lt "$minw" ] || [ "${geometry[2]}" -gt "$maxw" ]; then continue; fi
    [ -z "$height" ] || [ "${geometry[3]}" = "$height" ] || continue
    echo "$window"
    return 0
  done
  return 1
}

# The window under the pointer is the one that takes a click there: a window of the program only
# where it takes input (the frozen screen), never where its overlays let clicks through.
desktop_pointer_over() {
  local window
  window=$(grep '^WINDOW=' <<<"$(desktop_env xdotool getmouselocation --shell 2>/dev/null)") || return 1
  [ "$(desktop_env xdotool getwindowpid "${window#WINDOW=}" 2>/dev/null)" = "$1" ]
}

desktop_stop() {
  local i pid deadline
  for ((i = ${#DESKTOP_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${DESKTOP_PIDS[$i]}
    desktop_running "$pid" || continue
    kill -TERM "$pid" 2>/dev/null
    deadline=$((SECONDS + 3))
    while desktop_running "$pid" && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
    if desktop_running "$pid"; then
      echo "desktop: ${DESKTOP_NAMES[$i]} (pid $pid) did not end on SIGTERM; killing it" >&2
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  DESKTOP_PIDS=()
  DESKTOP_NAMES=()
}
