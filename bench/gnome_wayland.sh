#!/usr/bin/env bash
# Spotlumen's figures on GNOME Wayland: the GNOME Shell extension and the program on a headless
# GNOME Shell, each figure beside its goal and its yardstick, printed as a table.
#
#   bench/gnome_wayland.sh [BUILD-DIR]        (default: build; tools/bench.sh calls it last where
#                                              gnome-shell is installed)
#
# The work is done by <build>/tests/gnome_probe (tests/e2e/gnome/gnome_probe.cpp) on the desktop of
# the GNOME end-to-end tests (tests/e2e/gnome/GnomeDesktop.cpp): a private session bus and a
# stand-in system bus, PipeWire, `gnome-shell --headless --wayland` with two virtual 1280x720
# monitors and the build tree's extension, the full-screen test window in front, input through
# Mutter's RemoteDesktop interface. The Shell renders with llvmpipe, on the CPU: what a GPU would
# do shows here as the Shell's CPU time.
#
# The yardsticks, in rounds that take turns with ours (A B B A A B B A A B B A) of 5 s each, each
# side's figure the median of its six rounds (the Shell has bursts of drawing of its own, a second
# or more of CPU at a time, with the extension off as often as on):
#   - the halo and at rest: the same Shell with the extension disabled (through the Shell's
#     Extensions interface) and the program not running;
#   - the lens: the Shell's own magnifier (org.gnome.desktop.a11y.magnifier: mag-factor 2, lens
#     mode, top-half, a lens of 1280x360) against ours (480x270) at the same zoom, the pointer
#     circling in both; per painted monitor (the extension's test-only count of the stage's
#     paints) and per magnified pixel.
# Presses: 100 clicks held 5 ms, 100 held 60 ms, 50 double clicks, counted as the agent's Pressed
# signals to the program (dbus-monitor on the private bus).
# The halo behind the pointer: the pointer steps round the circle, a frame's travel at a time, and
# the next frame the Shell paints after each step is screenshot with the pointer's place in it;
# the distance of the halo's centre from the pointer, in steps, is the frames it is behind.
#
# Measures the Shell's CPU as the run time of all its threads (/proc/PID/task/*/schedstat, in ns). Every process is
# the probe's own, ended by its pid. Exit status: 0 when every figure meets its goal, 1 when one
# misses it, 2 when something could not run (one line says what).
set -uo pipefail

build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
    echo "gnome-wayland: no build folder ${1:-build} (make build makes it)" >&2
    exit 2
}
probe=$build/tests/gnome_probe
[ -x "$probe" ] || {
    echo "gnome-wayland: $probe is not built (it is built with the tests)" >&2
    exit 2
}
command -v gnome-shell >/dev/null 2>&1 || {
    echo "gnome-wayland: gnome-shell is not installed" >&2
    exit 2
}

out=$(mktemp "${TMPDIR:-/tmp}/spotlumen-gnome-bench-XXXXXX")
trap 'rm -f "$out"' EXIT
echo "== GNOME on Wayland (about seven minutes)"
"$probe" >"$out"
status=$?

echo
echo "==== Spotlumen on GNOME Wayland: $(gnome-shell --version 2>/dev/null), headless, software rendering"
while IFS='|' read -r tag figure value goal verdict; do
    [ "$tag" = ROW ] || continue
    if [ -z "$goal$verdict" ]; then
        printf '  %-52s %s\n' "$figure" "$value"
    else
        printf '  %-52s %-58s goal %-9s %s\n' "$figure" "$value" "$goal" "$verdict"
    fi
done <"$out"
echo
exit "$status"
