#!/usr/bin/env bash
# Makes the Debian 13 (trixie) root in which the KWin 6 test bed builds and runs the KWin effect
# (tools/kwin6-smoke.sh): made once per machine with mmdebstrap from Debian's own packages (about
# 1.5 GB), then reused. The root is $SPOTLUMEN_ROOTS/debian13, SPOTLUMEN_ROOTS defaulting to
# build-cache in the source tree. Safe to run again: a complete root is kept as it is, a root left
# half made is made again. Needs root (mmdebstrap's root mode, setcap) and Debian's mirrors.
# Usage: tools/debian13-root.sh          makes the root if needed and prints its folder
#        tools/debian13-root.sh --path   prints the folder only
#        tools/debian13-root.sh --check  exits 0 when the root is complete, 1 when it is not
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
roots=${SPOTLUMEN_ROOTS:-$repo/build-cache}
root=$roots/debian13
# What the test bed needs in it: KWin 6 and its development files, the compiler, a session bus,
# the Wayland protocols of fake input, Qt's Wayland platform for the test window, and Python's
# D-Bus and imaging for the checks. Changing the list makes the root again.
packages=(
  kwin-wayland kwin-dev libkf6globalaccel-dev extra-cmake-modules cmake g++ ninja-build pkg-config
  libgl1-mesa-dri libegl-mesa0 dbus dbus-x11 libwayland-dev plasma-wayland-protocols wayland-protocols
  qt6-wayland python3-dbus python3-pil
)
stamp=.spotlumen-root  # the package list, written last: a root with it is complete

fail() {
  echo "debian13-root: $*" >&2
  exit 1
}

complete() { [ -f "$root/$stamp" ] && [ "$(cat "$root/$stamp")" = "$(printf '%s\n' "${packages[@]}")" ]; }

case "${1:-}" in
  --path) echo "$root"; exit 0 ;;
  --check) complete; exit ;;
  "") ;;
  *) fail "unknown argument $1 (see the usage at the top of the script)" ;;
esac

if complete; then
  echo "$root"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || fail "making the root needs root (mmdebstrap's root mode, setcap); run it with sudo"
command -v mmdebstrap >/dev/null || fail "mmdebstrap is missing (apt-get install mmdebstrap)"
command -v setcap >/dev/null || fail "setcap is missing (apt-get install libcap2-bin)"
mkdir -p "$roots"
exec 9>"$roots/.debian13.lock"
flock 9  # one maker at a time; the second finds the root complete
if complete; then
  echo "$root"
  exit 0
fi
if [ -e "$root" ] && [ ! -f "$root/$stamp" ] && [ ! -f "$root/.spotlumen-partial" ]; then
  fail "$root exists and was not made by this script; move it away"
fi

partial=$root.partial
log=$roots/debian13.log
rm -rf "$partial"
echo "debian13-root: making $root (about 1.5 GB; log in $log)" >&2
mmdebstrap --variant=apt --include="$(IFS=,; echo "${packages[*]}")" trixie "$partial" >"$log" 2>&1 ||
  fail "mmdebstrap failed (the last lines of $log say why)"
touch "$partial/.spotlumen-partial"
# The package's kwin_wayland carries cap_sys_nice, whose exec a container or a user without it is
# refused; the test bed does not need it.
setcap -r "$partial/usr/bin/kwin_wayland" 2>/dev/null || true
# The session bus wants a machine id.
tr -d '-' </proc/sys/kernel/random/uuid >"$partial/etc/machine-id"
mkdir -p "$partial/mnt/spotlumen-src" "$partial/mnt/spotlumen-out"
printf '%s\n' "${packages[@]}" >"$partial/$stamp"
rm -f "$partial/.spotlumen-partial"
rm -rf "$root"
mv "$partial" "$root"
echo "$root"
