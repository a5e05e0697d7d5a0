#!/usr/bin/env bash
# Runs Spotlumen's benchmarks on a built tree and prints their figures: every Google Benchmark
# program <build>/bench/*_bench, then whole-process probes of the real program on a virtual desktop
# (tools/desktop.sh: two 1920x1080 monitors, openbox, xcompmgr), each figure beside its goal.
# Builds nothing (`make bench` builds first).
#
#   tools/bench.sh [BUILD-DIR]        (default: build)
#
# The probes start <build>/spotlumen with SPOTLUMEN_FONTS=<build>/fonts, an empty XDG_CONFIG_HOME
# and SPOTLUMEN_PAINT_STATS, which makes every panel log each painted frame (X11Panel.cpp). They
# read the process's CPU time from /proc/<pid>/stat (utime + stime) and its peak resident memory
# from /proc/<pid>/status (VmHWM); the pointer is moved through XTest by <build>/bench/desktop_driver.
#
#   a) halo on, pointer moving at 60 Hz around a circle for 10 s
#   b) halo on, pointer at rest for 10 s (from one second after it stopped)
#   c) halo off, pointer moving for 10 s
#   d) lens on over a window repainted whole at 60 Hz, pointer moving slowly for 10 s
#   e) lens on over that window, pointer at rest for 10 s: the frames the capture delivers
#
# Exit status: 0 when every figure with a goal meets it, 1 otherwise, 2 when something could not run.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
    echo "bench: no build folder ${1:-build} (make build makes it)" >&2
    exit 2
}

# The halo's box at the default size: radius 34 plus its line, about 74 x 74 device pixels.
halo_box=5476
overlay_pixels=$((1920 * 1080)) # window pixels of an overlay
lens_pixels=$((480 * 270))      # window pixels of the lens
probe_seconds=10
ticks=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-bench-XXXXXX")
table=()  # rows of the final table: "figure|value|goal|verdict"
broken=0

row() { table+=("$1|$2|$3|$4"); }
section() { table+=("#$1"); }

# ---- Google Benchmark programs ----------------------------------------------------------------

run_benchmarks() {
    local programs=("$build"/bench/*_bench)
    [ -x "${programs[0]}" ] || {
        echo "bench: no benchmark programs in $build/bench"
        return
    }
    local program name status
    for program in "${programs[@]}"; do
        name=$(basename "$program")
        echo "== $name"
        QT_QPA_PLATFORM=offscreen SPOTLUMEN_FONTS="$build/fonts" "$program" 2>"$work/$name.err" |
            tee "$work/$name.out"
        status=${PIPESTATUS[0]}
        echo
        section "$name"
        # Its table's rows and what it printed after them (its own comparisons with goals).
        while IFS= read -r line; do
            row "$line" "" "" ""
        done < <(awk '/^-+$/ { dashes++; next } dashes >= 2 && NF' "$work/$name.out")
        [ "$status" -eq 0 ] || tail -n 3 "$work/$name.err" >&2
        if [ "$status" -ne 0 ]; then
            row "  $name exit status" "$status" "0" "MISSED"
        fi
    done
}

# ---- process probes ----------------------------------------------------------------------------

# shellcheck source=tools/desktop.sh
. "$here/desktop.sh"

cpu_ticks() { # cpu_ticks PID [TID]: utime + stime of a process (or one thread), in clock ticks
    local line rest fields file="/proc/$1/stat"
    [ -z "${2:-}" ] || file="/proc/$1/task/$2/stat"
    read -r line <"$file" || return 1
    rest=${line##*) }
    read -r -a fields <<<"$rest"
    echo $((fields[11] + fields[12]))
}

status_kb() { # a field of /proc/<pid>/status, in kB
    awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

shared_memory() { # the System V segments PID created (its backing stores and capture frames)
    awk -v p="$1" 'NR > 1 && $5 == p { n++; size += $4; rss += $15 }
        END { printf "%d segments, %.1f MB (%.1f MB in memory)", n, size / 1048576, rss / 1048576 }' /proc/sysvipc/shm
}

stats_lines() { if [ -f "$stats" ]; then wc -l <"$stats"; else echo 0; fi; }

# phase_begin / phase_end NAME: the process's CPU time, the wall time and the stats lines between
# them; phase_end writes the phase's stats lines to $work/NAME.stats and sets seconds, cpu (ticks),
# cpu_pct and main_pct (the main thread's share, in % of one core).
phase_begin() {
    t0=$EPOCHREALTIME
    c0=$(cpu_ticks "$pid")
    m0=$(cpu_ticks "$pid" "$pid")
    l0=$(stats_lines)
}
phase_end() {
    local t1 c1 m1 l1
    c1=$(cpu_ticks "$pid")
    m1=$(cpu_ticks "$pid" "$pid")
    t1=$EPOCHREALTIME
    l1=$(stats_lines)
    sed -n "$((l0 + 1)),${l1}p" "$stats" >"$work/$1.stats"
    seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    cpu=$((c1 - c0))
    cpu_pct=$(percent "$cpu")
    main_pct=$(percent "$((m1 - m0))")
}
percent() { awk -v c="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * c / hz / s }'; }
windows() { awk '{ print $2 }' "$1" | sort -u | wc -l; } # distinct windows painted

# frames FILE WINDOW-PIXELS: the frames of the windows of that size (any size when empty):
# "count mean max" of their painted pixels.
frames() {
    awk -v size="$2" '
        size == "" || $4 == size { n++; sum += $3; if ($3 > max) max = $3 }
        END { printf "%d %.0f %d\n", n, n ? sum / n : 0, max }' "$1"
}

verdict() { if [ "$1" -eq 1 ]; then echo ok; else echo MISSED; fi; } # verdict 1-OR-0
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }

key() { desktop_env xdotool key "$1"; }
driver() { desktop_env "$build/bench/desktop_driver" "$@"; }

probe_failed() {
    echo "bench: $1 (logs in $DESKTOP_DIR)" >&2
    row "process probes" "not run: $1" "" "BROKEN"
    broken=1
}

run_probes() {
    local program="$build/spotlumen"
    if [ ! -x "$program" ] || [ ! -x "$build/bench/desktop_driver" ]; then
        probe_failed "$program or $build/bench/desktop_driver is not built"
        return
    fi
    echo "== process probes (about a minute)"
    desktop_start "$work/desktop" || {
        probe_failed "the virtual desktop did not start"
        return
    }
    stats="$work/paint-stats"
    mkdir -p "$work/config"
    desktop_part spotlumen env SPOTLUMEN_FONTS="$build/fonts" XDG_CONFIG_HOME="$work/config" \
        SPOTLUMEN_PAINT_STATS="$stats" "$program"
    pid=${DESKTOP_PIDS[-1]}
    desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid" || {
        probe_failed "Spotlumen showed no tray icon"
        return
    }
    local n mean max rss_before shm_before hwm

    # a) Halo on, pointer around a circle of radius 300 on the left monitor, a turn every 4 s:
    # about 8 px a step.
    driver move 1260 540
    key alt+1
    desktop_wait 10 "the halo's first frame" grep -q " $overlay_pixels\$" "$stats" || {
        probe_failed "Alt+1 painted no overlay"
        return
    }
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 300 4
    phase_end halo-moving
    read -r n mean max < <(frames "$work/halo-moving.stats" "$overlay_pixels")
    section "a) halo on, pointer moving at 60 Hz (${seconds} s)"
    row "CPU of the process" "$cpu_pct %" "" ""
    row "frames painted per second" "$(awk -v n="$n" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')" "" ""
    row "windows painted" "$(windows "$work/halo-moving.stats")" "1 (the pointer's monitor)" \
        "$(verdict "$(le "$(windows "$work/halo-moving.stats")" 1)")"
    row "painted pixels per frame, mean" \
        "$mean ($(awk -v a="$mean" -v b="$halo_box" 'BEGIN { printf "%.2f", a / b }')x box)" \
        "<= $((2 * halo_box)) (2x $halo_box)" "$(verdict "$(le "$mean" $((2 * halo_box)))")"
    row "painted pixels per frame, max" \
        "$max ($(awk -v a="$max" -v b="$halo_box" 'BEGIN { printf "%.2f", a / b }')x box)" \
        "<= $((2 * halo_box)) (2x $halo_box)" "$(verdict "$(le "$max" $((2 * halo_box)))")"

    # b) Halo on, pointer at rest, from one second after its last move.
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end halo-rest
    read -r n mean max < <(frames "$work/halo-rest.stats" "")
    section "b) halo on, pointer at rest (${seconds} s)"
    row "CPU of the process" "$cpu_pct %" "next to nothing (<= 1 %)" "$(verdict "$(le "$cpu_pct" 1)")"
    row "painted frames" "$n ($max px at most)" "0" "$(verdict "$(le "$n" 0)")"

    # c) Halo off, pointer moving.
    key alt+1
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 300 4
    phase_end halo-off
    read -r n mean max < <(frames "$work/halo-off.stats" "")
    section "c) halo off, pointer moving at 60 Hz (${seconds} s)"
    row "CPU of the process" "$cpu_pct %" "" ""
    row "painted frames" "$n" "0" "$(verdict "$(le "$n" 0)")"

    # d) Lens on over a busy window covering the left monitor, pointer moving slowly (a circle of
    # radius 150 in 10 s: about 1.6 px a step).
    rss_before=$(status_kb "$pid" VmHWM)
    shm_before=$(shared_memory "$pid")
    env "${DESKTOP_ENV[@]}" "$build/bench/desktop_driver" busy 0 0 1920 1080 >"$work/busy.id" 2>"$work/busy.log" &
    local busy=$!
    DESKTOP_PIDS+=("$busy")
    DESKTOP_NAMES+=(busy-window)
    desktop_wait 10 "the busy window" grep -q 0x "$work/busy.id" || {
        probe_failed "the busy window did not show"
        return
    }
    driver move 1110 540
    key alt+3
    desktop_wait 10 "the lens's first frame" grep -q " $lens_pixels\$" "$stats" || {
        probe_failed "Alt+3 painted no lens"
        return
    }
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 150 10
    phase_end lens-moving
    read -r n mean max < <(frames "$work/lens-moving.stats" "$lens_pixels")
    hwm=$(status_kb "$pid" VmHWM)
    section "d) lens on over a busy 1920x1080 window, pointer moving slowly (${seconds} s)"
    row "lens frames painted per second" "$(awk -v n="$n" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')" \
        "capture <= 30; moves at 60" ""
    row "CPU of the process" "$cpu_pct % (main thread $main_pct %)" "" ""
    row "peak resident memory (VmHWM)" "$((hwm / 1024)) MB (before the lens: $((rss_before / 1024)) MB)" \
        "<= 60 MB" "$(verdict "$(le "$hwm" $((60 * 1024)))")"
    row "shared memory it created" "$(shared_memory "$pid")" "" ""
    row "  before the lens" "$shm_before" "" ""

    # e) The same with the pointer at rest: the lens repaints only for the frames it is given.
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end lens-rest
    read -r n mean max < <(frames "$work/lens-rest.stats" "$lens_pixels")
    hwm=$(status_kb "$pid" VmHWM)
    section "e) lens on over the busy window, pointer at rest (${seconds} s)"
    row "frames delivered to the lens per second" \
        "$(awk -v n="$n" -v s="$seconds" 'BEGIN { printf "%.1f", n / s }')" "30 (the capture's rate)" \
        "$(verdict "$(awk -v n="$n" -v s="$seconds" 'BEGIN { print (n / s >= 27 && n / s <= 31) ? 1 : 0 }')")"
    row "CPU of the process" "$cpu_pct % (main thread $main_pct %)" "" ""
    row "CPU time per delivered frame" \
        "$(awk -v c="$cpu" -v hz="$ticks" -v n="$n" 'BEGIN { printf "%.2f ms", n ? 1000 * c / hz / n : 0 }')" "" ""
    row "peak resident memory (VmHWM)" "$((hwm / 1024)) MB" "<= 60 MB" "$(verdict "$(le "$hwm" $((60 * 1024)))")"
    row "shared memory it created" "$(shared_memory "$pid")" "" ""
    row "resident now: anonymous, shared, file" \
        "$(($(status_kb "$pid" RssAnon) / 1024)), $(($(status_kb "$pid" RssShmem) / 1024)), $(($(status_kb "$pid" RssFile) / 1024)) MB" "" ""

    key Escape
    kill -TERM "$busy" 2>/dev/null
    wait "$busy" 2>/dev/null
    row "busy window's own repaints" "$(tr -d '\n' <"$work/busy.log")" "" ""
}

# shellcheck disable=SC2317  # called by the trap
finish() {
    trap - EXIT INT TERM
    desktop_stop
    if [ -n "${SPOTLUMEN_BENCH_KEEP:-}" ]; then echo "bench: files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 2' INT TERM

run_benchmarks
run_probes

# ---- the table ---------------------------------------------------------------------------------

echo
echo "==== Spotlumen benchmark figures ($build)"
for entry in "${table[@]}"; do
    if [ "${entry:0:1}" = "#" ]; then
        printf '\n%s\n' "${entry:1}"
        continue
    fi
    IFS='|' read -r figure value goal result <<<"$entry"
    if [ -z "$goal$result" ]; then
        printf '  %-44s %s\n' "$figure" "$value"
    else
        printf '  %-44s %-34s goal %-28s %s\n' "$figure" "$value" "$goal" "$result"
    fi
done
echo
if [ "$broken" -ne 0 ]; then exit 2; fi
for entry in "${table[@]}"; do
    [ "${entry##*|}" = MISSED ] && exit 1
done
exit 0
