#!/usr/bin/env bash
# The tour of `make run`, run as a test: every step of it must happen on the virtual desktop, the
# user's own settings must be left alone, and the pictures it takes must match the ones in
# data/screenshots (which the metainfo publishes and the README shows) but for the few pixels an
# animation moves from run to run.
#
#   tour_test.sh BUILD-DIR
set -uo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Pixels that may differ from a stored picture by more than a tenth of their range: a moving
# halo or ripple differs by a few hundred from run to run, a stale picture by thousands.
allowed=2000

# The user's own settings (the large halo, hidden after 3 s) must neither change the tour nor be
# changed by it.
user=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-tour-user-XXXXXX")
trap 'rm -rf "$user"' EXIT
mkdir -p "$user/Spotlumen"
printf '[General]\nhaloAutoOff=1\nhaloSize=2\nzoomLevel=1\n' >"$user/Spotlumen/Spotlumen.conf"
cp "$user/Spotlumen/Spotlumen.conf" "$user/settings.before"

env -u DISPLAY XDG_CONFIG_HOME="$user" "$source_dir/tools/run.sh" --tour "$build" || exit 1

failures=0
cmp -s "$user/Spotlumen/Spotlumen.conf" "$user/settings.before" || {
  echo "FAIL: the tour changed the user's settings" >&2
  failures=$((failures + 1))
}

mkdir -p "$build/tour/differences"
for stored in "$source_dir"/data/screenshots/*.png; do
  name=$(basename "$stored")
  taken=$build/tour/$name
  if [ ! -f "$taken" ]; then
    echo "FAIL: the tour took no $name, which data/screenshots holds" >&2
    failures=$((failures + 1))
    continue
  fi
  differing=$(compare -metric AE -fuzz 10% "$stored" "$taken" "$build/tour/differences/$name" 2>&1)
  if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
    echo "FAIL: data/screenshots/$name differs from the tour's picture in $differing pixels" \
      "($build/tour/differences/$name shows where)" >&2
    failures=$((failures + 1))
  fi
done
for taken in "$build"/tour/*.png; do
  name=$(basename "$taken")
  [ -f "$source_dir/data/screenshots/$name" ] || {
    echo "FAIL: data/screenshots lacks the tour's $name" >&2
    failures=$((failures + 1))
  }
done
if [ "$failures" -gt 0 ]; then
  echo "tour: data/screenshots is not current; tools/run.sh --write-screenshots $build writes it" >&2
  exit 1
fi
echo "tour: passed"
