#!/usr/bin/env bash
# Inside the Debian 13 root (tools/kwin6-smoke.sh enters it): builds the KWin 6 test bed, starts a
# private session bus and kwin_wayland with two virtual outputs, loads the frame probe, runs
# smoke.py, and stops what it started. Its build, the frames and KWin's log stay in OUT.
# Usage: run-inside.sh SRC OUT
set -euo pipefail
src=$1 out=$2
bed=$out/build

cmake -S "$src/tests/wayland/kwin6" -B "$bed" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 ||
  { cat "$out/configure.log"; echo "kwin6-smoke: configuring the test bed failed"; exit 1; }
ninja -C "$bed" >"$out/build.log" 2>&1 || { cat "$out/build.log"; echo "kwin6-smoke: building failed"; exit 1; }
echo "kwin6-smoke: built the effect against KWin $(dpkg-query -W -f='${Version}' kwin-wayland) without a warning"

if getcap /usr/bin/kwin_wayland 2>/dev/null | grep -q cap_; then
  echo "kwin6-smoke: /usr/bin/kwin_wayland in the root carries a file capability; remake the root with tools/debian13-root.sh"
  exit 1
fi

run=$(mktemp -d /tmp/kwin6-smoke.XXXXXX)
kwin_pid="" dbus_pid=""
stop() {
  if [ -n "$kwin_pid" ]; then kill "$kwin_pid" 2>/dev/null; wait "$kwin_pid" 2>/dev/null || true; fi
  if [ -n "$dbus_pid" ]; then kill "$dbus_pid" 2>/dev/null || true; fi
  rm -rf "$run"
}
trap stop EXIT
mkdir -m 700 "$run/rt"
export XDG_RUNTIME_DIR=$run/rt HOME=$run/home XDG_CONFIG_HOME=$run/home/.config
export XDG_DATA_HOME=$run/home/.local/share XDG_CACHE_HOME=$run/home/.cache
mkdir -p "$HOME"
eval "$(dbus-launch --sh-syntax)"
dbus_pid=$DBUS_SESSION_BUS_PID

socket=wl-smoke-$$
KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 XDG_SESSION_TYPE=wayland \
  QT_PLUGIN_PATH="$bed/kwin-plugins:/usr/lib/x86_64-linux-gnu/qt6/plugins" \
  kwin_wayland --virtual --output-count 2 --width 1280 --height 720 --socket "$socket" --no-lockscreen \
  >"$out/kwin.log" 2>&1 &
kwin_pid=$!
# KWin is ready once its name is on the bus; it has opened its socket by then.
for _ in $(seq 300); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
    string:org.kde.KWin 2>/dev/null | grep -q "boolean true" && break
  kill -0 "$kwin_pid" 2>/dev/null || { cat "$out/kwin.log"; echo "kwin6-smoke: kwin_wayland exited"; exit 1; }
  sleep 0.1
done
export WAYLAND_DISPLAY=$socket
dbus-send --session --print-reply --dest=org.kde.KWin /Effects org.kde.kwin.Effects.loadEffect \
  string:spotlumen_frameprobe | grep -q "boolean true" || { echo "kwin6-smoke: the frame probe did not load"; exit 1; }
python3 "$src/tests/wayland/kwin6/smoke.py" "$bed" "$out/frames"
