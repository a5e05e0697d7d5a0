#!/usr/bin/env bash
# Installs what building, running, testing and packaging Spotlumen needs on Debian 12: the missing
# Debian packages (with sudo when not root), npm among them, with which the build fetches the IBM
# Plex Sans Thai typeface. Safe to run again: it only installs what is still missing. Where it
# cannot install them (no sudo, no rights, no terminal for the password), it says in one line what
# is missing and the command that installs it, and fails. `make ... SETUP=no` leaves it out.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  libxcb1-dev libxcb-xinput-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-randr0-dev
  libxcb-shape0-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libxcb-render0-dev libxcb-xfixes0-dev libxkbcommon-dev libxkbcommon-x11-dev libfontconfig-dev libxcb-res0-dev
  libxcb-sync-dev libdbus-1-dev qt6-wayland
  kwin-dev kwin-wayland plasma-wayland-protocols libwayland-dev libkf5globalaccel-dev extra-cmake-modules
  mmdebstrap
  gnome-shell pipewire
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-xkb-utils openbox xcompmgr trayer xdotool x11-xserver-utils x11-utils x11-apps
  xfce4-panel xfce4-sntray-plugin dbus dbus-x11 tint2 picom
  marco mate-panel mate-settings-daemon-common cinnamon xapp-sn-watcher
  i3-wm i3status kwin-x11 plasma-workspace plasma-desktop kded5 muffin
  fonts-dejavu-core fonts-thai-tlwg imagemagick
  at-spi2-core python3-gi gir1.2-atspi-2.0
  clang clang-format ccache
  lintian appstream desktop-file-utils dpkg-dev file man-db groff-base librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

[ ${#missing[@]} -eq 0 ] && exit 0

# Where they cannot be installed from here: one line says what is missing, why, and the one
# command that installs them.
admin="an administrator runs: sudo apt-get install --no-install-recommends"
cannot() {
  echo "setup: missing Debian packages: ${missing[*]} ($1); to install them, $2 ${missing[*]}" >&2
  echo "setup: installed another way? SETUP=no builds without this step (make test SETUP=no)" >&2
  exit 1
}

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || cannot "there is no sudo" "run as root: apt-get install --no-install-recommends"
  # Without rights already granted, sudo asks for the password once, on the terminal; its own
  # refusal is not shown, since the line above says what to do instead.
  if ! sudo -n true 2>/dev/null; then
    [ -t 0 ] || cannot "sudo needs a password and there is no terminal to ask on" "$admin"
    echo "setup: installing ${missing[*]} needs sudo" >&2
    sudo -v 2>/dev/null || cannot "this user may not use sudo" "$admin"
  fi
  sudo=(sudo)
fi
as_root=${sudo[*]:+sudo }
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q ||
  cannot "apt-get update failed" "once the package lists update, run: ${as_root}apt-get install --no-install-recommends"
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" ||
  cannot "apt-get install failed" "see its message above, then run: ${as_root}apt-get install --no-install-recommends"
