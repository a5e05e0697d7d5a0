#!/usr/bin/env bash
# Installs what building, running, testing and packaging Spotlumen needs on Debian 12: the missing
# Debian packages (with sudo when not root), npm among them, with which the build fetches the IBM
# Plex Sans Thai typeface. Safe to run again: it only installs what is still missing.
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
  fonts-dejavu-core fonts-thai-tlwg imagemagick
  clang clang-format ccache
  lintian appstream desktop-file-utils dpkg-dev file man-db groff-base librsvg2-bin
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

