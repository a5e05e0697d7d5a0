#!/usr/bin/env bash
# Builds Spotlumen's KWin effect against KWin 6 in the Debian 13 root (tools/debian13-root.sh makes
# it) and runs the smoke check there: KWin 6 with two virtual outputs, the effect loaded, sprites,
# the lens and presses checked on composed frames (tests/wayland/kwin6). The root's mounts live in
# a private mount namespace and go with it. Exits 77, ctest's skip, with one line when there is no
# root or no way into it.
# Usage: tools/kwin6-smoke.sh OUT   (the build, the frames and KWin's log go to OUT)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "${1:?usage: tools/kwin6-smoke.sh OUT}"
out=$(cd "$1" && pwd)
root=$("$repo/tools/debian13-root.sh" --path)
skip() {
  echo "kwin6-smoke: skipped: $*"
  exit 77
}
"$repo/tools/debian13-root.sh" --check || skip "no Debian 13 root at $root (make it once: sudo tools/debian13-root.sh)"
[ "$(id -u)" -eq 0 ] || skip "entering the root (a mount namespace, chroot) needs root"
command -v unshare >/dev/null || skip "unshare is missing (util-linux)"

rm -rf "$out/frames"
exec unshare --mount --propagation private bash -euc '
  root=$1 src=$2 out=$3
  mount -t proc proc "$root/proc"
  mount --rbind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root/mnt/spotlumen-src" "$root/mnt/spotlumen-out"
  mount --bind "$src" "$root/mnt/spotlumen-src"
  mount -o remount,bind,ro "$root/mnt/spotlumen-src"
  mount --bind "$out" "$root/mnt/spotlumen-out"
  exec chroot "$root" /mnt/spotlumen-src/tests/wayland/kwin6/run-inside.sh /mnt/spotlumen-src /mnt/spotlumen-out
' kwin6-smoke "$root" "$repo" "$out"
