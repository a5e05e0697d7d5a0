#!/usr/bin/env bash
# Installs what building, running and testing Spotlumen needs on Debian 12: the missing Debian
# packages (with sudo when not root) and the IBM Plex Sans Thai typeface, fetched from the npm
# registry into the build folder. Safe to run again: it only does what is still missing.
set -euo pipefail

build_dir=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-private-dev libgl-dev
  libxcb1-dev libxcb-xinput-dev libxcb-composite0-dev libxcb-damage0-dev libxcb-randr0-dev
  libxcb-shape0-dev libxcb-shm0-dev libxcb-xtest0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libxcb-render0-dev libxcb-xfixes0-dev libxkbcommon-dev libxkbcommon-x11-dev libfontconfig-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth x11-xkb-utils openbox xcompmgr trayer xdotool x11-xserver-utils x11-utils x11-apps
  fonts-dejavu-core fonts-thai-tlwg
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

# The typeface: the WOFF files of @ibm/plex-sans-thai, kept in <build>/fonts.
fonts="$here/$build_dir/fonts"
if ! ls "$fonts"/IBMPlexSansThai-*.woff >/dev/null 2>&1; then
  echo "setup: fetching IBM Plex Sans Thai"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent @ibm/plex-sans-thai@1.1.0 >/dev/null)
  tar -xzf "$tmp"/ibm-plex-sans-thai-*.tgz -C "$tmp"
  mkdir -p "$fonts"
  for w in Regular Medium SemiBold Bold; do
    cp "$tmp/package/fonts/complete/woff/IBMPlexSansThai-$w.woff" "$fonts/"
  done
  cp "$tmp/package/LICENSE.txt" "$fonts/LICENSE.txt"
fi
