#!/usr/bin/env bash
# Spotlumen's figures on Plasma Wayland: the KWin effect and the program on a headless KWin 5.27,
# each figure from one run, beside its goal and its yardstick, printed as a table.
#
#   bench/plasma_wayland.sh [BUILD-DIR]        (default: build; tools/bench.sh calls it last)
#
# The desktop is the one of the Plasma Wayland tests (tests/wayland/support/KWinDesktop.cpp): a
# private D-Bus session, a plain copy of /usr/bin/kwin_wayland (the original's file capability makes
# its exec fail) with two virtual 1280x720 outputs, the built effect on QT_PLUGIN_PATH, the striped
# test window over the first output, the mouse and keyboard through KWin's fake input
# (<build>/spotlumen-fake-input) and KWin's screenshots (<build>/spotlumen-kwin-probe). KWin renders
# with llvmpipe, on the CPU: what the GPU would do shows here as KWin's CPU time.
#
# The yardsticks run on the same KWin, in rounds that take turns with ours (A B B A A B B A), so
# that a drift of the machine weighs on both alike; the figures come from the sums of the rounds:
#   - the halo: KWin with the effect unloaded and the program not running, the same motion;
#   - the lens: KWin's own magnifier effect at the same size (480x270) and zoom (2x). It switches
#     itself on when it loads with a saved zoom ([Effect-magnifier] InitialZoom=2 in kwinrc) and
#     saves its zoom again when unloaded, so loadEffect/unloadEffect turn it on and off.
#
# Measures: CPU as utime + stime of every thread (/proc/PID/stat); wake-ups as the voluntary
# context switches of every thread (each sleep ended is one), involuntary ones beside them
# (/proc/PID/task/*/status); KWin's memory from /proc/PID/smaps_rollup (Private_Clean +
# Private_Dirty, and Pss); the bus's traffic from dbus-monitor --profile; the frames KWin composes
# from an uprobe on KWin::Compositor::composite counted by perf, where perf can add one (as root),
# else the frame figures are left out.
#
# Every process it starts is ended on exit, Ctrl+C included. Exit status: 0 when every figure
# meets its goal, 1 when one misses it, 2 when something could not run (one line says what).
set -uo pipefail

build=$(cd "${1:-build}" 2>/dev/null && pwd) || {
    echo "plasma-wayland: no build folder ${1:-build} (make build makes it)" >&2
    exit 2
}

seconds=8                               # each measured phase
order=(A B B A A B B A)                 # the rounds: A ours, B the yardstick
outputs=(1280 720)                      # each virtual output's size
circle=(640 360 200)                    # the pointer's circle on the first output: centre, radius
lens_size=(480 270)
ticks=$(getconf CLK_TCK)

fail() {
    echo "plasma-wayland: $1" >&2
    exit 2
}

kwin=/usr/bin/kwin_wayland
effect=$build/kwin-plugins/kwin/effects/plugins/spotlumen.so
program=$build/spotlumen
fake=$build/spotlumen-fake-input
probe=$build/spotlumen-kwin-probe
target=$build/tests/wayland/spotlumen-target-window
[ -x "$kwin" ] || fail "no $kwin (Debian's kwin-wayland)"
[ -f "$effect" ] || fail "the KWin effect is not built ($effect; it needs KWin's development files)"
for f in "$program" "$fake" "$probe" "$target"; do [ -x "$f" ] || fail "$f is not built"; done
for t in dbus-daemon dbus-send dbus-monitor setsid; do
    command -v "$t" >/dev/null 2>&1 || fail "$t is not installed"
done

# ---- processes ---------------------------------------------------------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-wl-XXXXXX") || fail "cannot make a temporary folder"
pids=()  # every process started here, in order
names=()
probe_name=""

started() { pids+=("$1") names+=("$2"); }
running() { kill -0 "$1" 2>/dev/null; }

# stop PID: TERM, then KILL after 3 s; reaps it.
stop() {
    local p=$1 i
    running "$p" || { wait "$p" 2>/dev/null; return 0; }
    kill -TERM "$p" 2>/dev/null
    for ((i = 0; i < 60; i++)); do
        running "$p" || break
        sleep 0.05
    done
    running "$p" && kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
    return 0
}

# shellcheck disable=SC2317  # called by the trap
finish() {
    trap - EXIT INT TERM
    local i p
    # What the bus started on demand ends with it.
    if [ -n "${bus_pid:-}" ] && running "$bus_pid"; then
        for p in $(ps -o pid= --ppid "$bus_pid" 2>/dev/null); do kill -TERM "$p" 2>/dev/null; done
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[$i]}"; done
    [ -n "$probe_name" ] && perf probe -q -d "$probe_name" >/dev/null 2>&1
    if [ -n "${SPOTLUMEN_BENCH_KEEP:-}" ]; then echo "plasma-wayland: files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 2' INT TERM

# wait_for SECONDS WHAT CMD...: runs CMD until it succeeds, for at most SECONDS.
wait_for() {
    local limit=$1 deadline=$((SECONDS + $1)) what=$2
    shift 2
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || {
            echo "plasma-wayland: $what did not happen within ${limit} s (logs in $work)" >&2
            return 1
        }
        sleep 0.05
    done
}

# ---- the desktop -------------------------------------------------------------------------------

runtime=$work/rt
home=$work/home
bus=unix:path=$work/bus
mkdir -p "$runtime" "$home/.config" "$home/.local/share" "$home/.cache"
chmod 700 "$runtime"
# Everything on the desktop: its own bus, runtime folder and home, nothing of the caller's session.
base_env=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_PLUGIN_PATH -u QT_QPA_PLATFORM -u SESSION_MANAGER
    "XDG_RUNTIME_DIR=$runtime" "HOME=$home" "XDG_CONFIG_HOME=$home/.config"
    "XDG_DATA_HOME=$home/.local/share" "XDG_CACHE_HOME=$home/.cache" "DBUS_SESSION_BUS_ADDRESS=$bus")
on_desktop() { env "${base_env[@]}" "$@"; }
input() { on_desktop "$fake" "$runtime" wl-0 "$@"; }
look() { on_desktop "$probe" "$runtime" wl-0 "$@"; }
send() { on_desktop dbus-send --session --print-reply "$@"; }
effects() { send --dest=org.kde.KWin /Effects "org.kde.kwin.Effects.$1" "string:$2"; }
loaded() { grep -q 'boolean true' <<<"$(effects isEffectLoaded "$1")"; }
# shellcheck disable=SC2317  # called by wait_for
unloaded() { ! loaded "$1"; }
# shellcheck disable=SC2317
has_name() {
    grep -q 'boolean true' <<<"$(send --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner "string:$1")"
}

# The magnifier's size and zoom, read by KWin at its start; KWin keeps its own copy of the file.
printf '[Effect-magnifier]\nWidth=%d\nHeight=%d\nInitialZoom=2\n' "${lens_size[@]}" >"$home/.config/kwinrc"

setsid env "${base_env[@]}" dbus-daemon --session --nofork --nopidfile --address="$bus" >"$work/dbus.log" 2>&1 &
bus_pid=$!
started "$bus_pid" dbus-daemon
wait_for 10 "the session bus" test -S "$work/bus" || exit 2

kwin_copy=$build/wayland-bed/kwin_wayland  # the tests' copy, made once
if [ ! -x "$kwin_copy" ] || [ "$(stat -c %s "$kwin_copy")" != "$(stat -c %s "$kwin")" ]; then
    kwin_copy=$work/kwin_wayland
    cp "$kwin" "$kwin_copy" || fail "cannot copy $kwin"
fi
setsid env "${base_env[@]}" KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    QT_PLUGIN_PATH="$build/kwin-plugins:/usr/lib/x86_64-linux-gnu/qt5/plugins" XDG_SESSION_TYPE=wayland \
    "$kwin_copy" --virtual --output-count 2 --width "${outputs[0]}" --height "${outputs[1]}" \
    --socket wl-0 --no-lockscreen >"$work/kwin.log" 2>&1 &
kwin_pid=$!
started "$kwin_pid" kwin
# shellcheck disable=SC2317  # called by wait_for
kwin_up() { test -S "$runtime/wl-0" && has_name org.kde.KWin; }
wait_for 30 "KWin's start" kwin_up || exit 2
running "$kwin_pid" || fail "KWin ended at its start: $(tail -n 1 "$work/kwin.log")"

input move "${circle[0]}" "${circle[1]}" || fail "fake input does not reach KWin"
setsid env "${base_env[@]}" WAYLAND_DISPLAY=wl-0 XDG_SESSION_TYPE=wayland "$target" >"$work/target.log" 2>&1 &
started $! target-window
wait_for 15 "the test window's showing" grep -q shown "$work/target.log" || exit 2

# ---- frames ------------------------------------------------------------------------------------

# The frames KWin composes, one event per output and frame, timed on the wall clock so that they
# line up with dbus-monitor's times.
frames_file=$work/frames.data
frames_pid=""
count_frames() {
    command -v perf >/dev/null 2>&1 || return 1
    local lib symbol address
    lib=$(awk '$NF ~ /libkwin\.so/ { print $NF; exit }' "/proc/$kwin_pid/maps")
    [ -n "$lib" ] || return 1
    symbol=_ZN4KWin10Compositor9compositeEPNS_10RenderLoopE
    address=$(nm -D --defined-only "$lib" 2>/dev/null | awk -v s="$symbol" '$3 == s { print $1 }')
    [ -n "$address" ] || return 1
    probe_name=spotlumen_bench:frame$$
    perf probe -q -x "$lib" -a "$probe_name=0x$address" >/dev/null 2>&1 || {
        probe_name=""
        return 1
    }
    # perf times its events on the monotonic clock; the wall clock's lead over it, to line them up.
    clock_offset=$(look clocks | awk '{ printf "%.6f", $1 - $2 }')
    perf record -q -k monotonic -e "$probe_name" -p "$kwin_pid" -o "$frames_file" >"$work/perf.log" 2>&1 &
    frames_pid=$!
    started "$frames_pid" perf
    sleep 1
    running "$frames_pid"
}
frame_times=$work/frames.txt
# Ends the count and writes the frames' times, one a line.
frames_done() {
    [ -n "$frames_pid" ] || return 0
    kill -INT "$frames_pid" 2>/dev/null
    wait "$frames_pid" 2>/dev/null
    perf script -i "$frames_file" -F time 2>/dev/null | tr -d ' :' |
        awk -v o="$clock_offset" '{ printf "%.6f\n", $1 + o }' >"$frame_times"
}
# frames_in T0 T1: frames composed between two wall-clock times.
frames_in() { awk -v a="$1" -v b="$2" '$1 >= a && $1 < b { n++ } END { print n + 0 }' "$frame_times"; }

# ---- measuring ---------------------------------------------------------------------------------

cpu() { # utime + stime of every thread of PID, in clock ticks
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat" 2>/dev/null || echo 0
}
switches() { # each thread's context switches of PID: "tid:voluntary:involuntary" words
    local t
    for t in "/proc/$1"/task/*; do
        awk -v t="${t##*/}" '/^voluntary_ctxt_switches:/ { v = $2 } /^nonvoluntary_ctxt_switches:/ { n = $2 }
            END { if (v != "") printf "%s:%d:%d ", t, v, n }' "$t/status" 2>/dev/null
    done
}
# switched A B: "voluntary involuntary" switches between two samples, thread by thread, so that a
# thread that ends meanwhile takes only what it did since the first sample with it.
switched() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, " "); for (i = 1; i <= n; i++) { split(x[i], f, ":"); v[f[1]] = f[2]; w[f[1]] = f[3] }
        m = split(b, y, " "); for (i = 1; i <= m; i++) { split(y[i], f, ":"); dv += f[2] - v[f[1]]; dn += f[3] - w[f[1]] }
        print dv + 0, dn + 0 }'
}
memory() { # "private pss" of PID in kB
    awk '/^Pss:/ { pss = $2 } /^Private_(Clean|Dirty):/ { priv += $2 } END { print priv + 0, pss + 0 }' \
        "/proc/$1/smaps_rollup"
}

# phase NAME CMD...: runs CMD (or sleeps $seconds without one) and records, as NAME_*, the wall
# time, KWin's and the program's CPU and switches, and the frames.
phase() {
    local name=$1 t0 t1 k0 k1 p0=0 p1=0 ks0 ks1 ps0="" ps1="" kv kn pv=0 pn=0
    shift
    t0=$EPOCHREALTIME
    k0=$(cpu "$kwin_pid")
    ks0=$(switches "$kwin_pid")
    if [ -n "${prog_pid:-}" ]; then
        p0=$(cpu "$prog_pid")
        ps0=$(switches "$prog_pid")
    fi
    if [ $# -gt 0 ]; then "$@"; else sleep "$seconds"; fi
    k1=$(cpu "$kwin_pid")
    ks1=$(switches "$kwin_pid")
    if [ -n "${prog_pid:-}" ]; then
        p1=$(cpu "$prog_pid")
        ps1=$(switches "$prog_pid")
        read -r pv pn < <(switched "$ps0" "$ps1")
    fi
    t1=$EPOCHREALTIME
    read -r kv kn < <(switched "$ks0" "$ks1")
    printf '%s %s %s %d %d %d %d %d %d\n' "$name" "$t0" "$t1" $((k1 - k0)) $((p1 - p0)) "$kv" "$kn" "$pv" "$pn" \
        >>"$work/phases"
}
# The pointer round the circle for one phase, one move every 1/60 s.
# shellcheck disable=SC2317  # called by phase
circling() { input circle "${circle[@]}" "$seconds" 60; }

# ---- the program -------------------------------------------------------------------------------

prog_pid=""
runs=0
synced() { send --dest=org.spotlumen.Spotlumen /org/spotlumen/Spotlumen org.spotlumen.Spotlumen1.Sync; }
# Starts Spotlumen with settings of its own (every mode off) and waits until it has launched; it
# finds and loads the effect itself.
start_program() {
    runs=$((runs + 1))
    mkdir -p "$work/config-$runs"
    setsid env "${base_env[@]}" WAYLAND_DISPLAY=wl-0 XDG_SESSION_TYPE=wayland SPOTLUMEN_FONTS="$build/fonts" \
        XDG_CONFIG_HOME="$work/config-$runs" "$program" >"$work/spotlumen-$runs.log" 2>&1 &
    prog_pid=$!
    started "$prog_pid" spotlumen
    wait_for 20 "Spotlumen's launch" synced || return 1
    loaded spotlumen || fail "Spotlumen runs but KWin has not loaded its effect ($(tail -n 1 "$work/spotlumen-$runs.log"))"
}
# Ends the program and unloads the effect: KWin as before it was loaded.
stop_program() {
    [ -n "$prog_pid" ] && stop "$prog_pid"
    prog_pid=""
    effects unloadEffect spotlumen >/dev/null
    wait_for 5 "the effect's unloading" unloaded spotlumen
}
# Alt+1 and the halo seen at the pointer.
halo_on() {
    input move "${circle[0]}" "${circle[1]}" chord 56 2
    look halo "${circle[0]}" "${circle[1]}" 5 || fail "Alt+1 showed no halo at the pointer (logs in $work)"
}

# ---- the run -----------------------------------------------------------------------------------

frames=no
count_frames && frames=yes
echo "plasma-wayland: KWin $(on_desktop "$kwin_copy" --version 2>/dev/null | awk '{ print $2 }'), frames counted: $frames"

# KWin warmed up on what the run does without the effect: motion over both outputs, a click into
# the test window, a screenshot.
input circle 1280 360 400 2 60 move "${circle[0]}" "${circle[1]}" click 900 600
look shot "$work/warm.png" || fail "KWin gives no screenshots (ScreenShot2)"
sleep 2
read -r mem0_private mem0_pss < <(memory "$kwin_pid")

# 6. The halo behind the pointer, 3. press to ripple, 5. memory: the effect loaded and in use,
# KWin's memory read after each use.
steps=()
step_memory() {
    sleep 2
    local private pss
    read -r private pss < <(memory "$kwin_pid")
    steps+=("$1:$private:$pss")
}
start_program || exit 2
halo_on
step_memory "the halo"
read -r jumps jump_hits jump_stale < <(look jumps 20 "$work")
sleep 1
monitor_log=$work/monitor.log
setsid env "${base_env[@]}" dbus-monitor --session --profile \
    "type='signal',interface='org.spotlumen.Agent1',member='Pressed'" \
    "type='method_call',interface='org.spotlumen.Agent1',member='Update'" >"$monitor_log" 2>&1 &
monitor_pid=$!
started "$monitor_pid" dbus-monitor
wait_for 5 "dbus-monitor's start" grep -q . "$monitor_log"
sleep 0.5
# Each press with the pointer at rest, as a presenter clicks: the pointer comes to the place first.
clicks=()
for ((i = 0; i < 30; i++)); do
    x=$((300 + (i % 6) * 120)) y=$((200 + (i / 6) * 80))
    clicks+=(move "$x" "$y" sleep 150 click "$x" "$y" sleep 150)
done
input "${clicks[@]}"
sleep 1.5
stop "$monitor_pid"
step_memory "30 clicks"
# Freeze with three numbered clicks and Esc, then the lens moved about; the halo stays on.
input chord 56 3 sleep 300 click 400 300 sleep 150 click 600 300 sleep 150 click 800 300 sleep 300 key 1 1 key 1 0
step_memory "freeze"
input chord 56 4 sleep 300 circle "${circle[@]}" 2 60 chord 56 4
synced >/dev/null
step_memory "the lens"
mem1_private=$(cut -d: -f2 <<<"${steps[-1]}")
mem1_pss=$(cut -d: -f3 <<<"${steps[-1]}")

# 1. and 2. The halo: moving, then at rest; against KWin without the effect.
input move "${circle[0]}" "${circle[1]}"
look halo "${circle[0]}" "${circle[1]}" 5 || fail "the halo is not at the pointer after the lens (logs in $work)"
state=A
for side in "${order[@]}"; do
    if [ "$side" != "$state" ]; then
        if [ "$side" = B ]; then stop_program || exit 2; else
            start_program || exit 2
            halo_on
        fi
        state=$side
    fi
    input move "${circle[0]}" "${circle[1]}"
    sleep 1
    phase "halo-moving-$side" circling
    sleep 1
    phase "halo-rest-$side"
done
[ "$state" = A ] && stop_program
read -r mem2_private _ < <(memory "$kwin_pid")

# 4. The lens against KWin's magnifier, both following the circling pointer.
# With SPOTLUMEN_BENCH_PROFILE=DIR, KWin's first moving round of each side is recorded by perf
# (call graphs) into DIR/lens-A.data and DIR/lens-B.data, for `perf report -i`.
profiler=""
profile_lens() {
    [ -n "${SPOTLUMEN_BENCH_PROFILE:-}" ] && [ ! -e "$SPOTLUMEN_BENCH_PROFILE/lens-$1.data" ] || return 0
    command -v perf >/dev/null 2>&1 || return 0
    mkdir -p "$SPOTLUMEN_BENCH_PROFILE"
    perf record -q -g -p "$kwin_pid" -o "$SPOTLUMEN_BENCH_PROFILE/lens-$1.data" -- sleep "$seconds" \
        >"$work/perf-$1.log" 2>&1 &
    profiler=$!
}
profiled() {
    [ -n "$profiler" ] && wait "$profiler" 2>/dev/null
    profiler=""
}
lens_on() {
    input move "${circle[0]}" "${circle[1]}" chord 56 4
    synced >/dev/null
}
magnifier_on() {
    effects loadEffect magnifier >/dev/null
    wait_for 5 "the magnifier's loading" loaded magnifier
}
magnifier_off() {
    effects unloadEffect magnifier >/dev/null
    wait_for 5 "the magnifier's unloading" unloaded magnifier
}
state=none
for side in "${order[@]}"; do
    if [ "$side" != "$state" ]; then
        if [ "$side" = A ]; then
            [ "$state" = B ] && magnifier_off
            start_program || exit 2
            lens_on
        else
            [ "$state" = A ] && stop_program
            magnifier_on
        fi
        state=$side
    fi
    input move "${circle[0]}" "${circle[1]}"
    sleep 1
    profile_lens "$side"
    phase "lens-moving-$side" circling
    profiled
    sleep 1
    phase "lens-rest-$side"
done
# What each showed, kept for a look: KWin's screenshots read the frame before the effects loaded
# after them have drawn, so the screenshot effect is loaded again first to see the magnifier.
input move "${circle[0]}" "${circle[1]}"
if [ "$state" = A ]; then
    look shot "$work/lens-ours.png"
    stop_program
    magnifier_on
fi
effects unloadEffect screenshot >/dev/null && effects loadEffect screenshot >/dev/null
look shot "$work/lens-magnifier.png"
magnifier_off
frames_done

# ---- the figures -------------------------------------------------------------------------------

# sums PREFIX SIDE: "rounds seconds kwin-ticks program-ticks kwin-vol kwin-invol prog-vol prog-invol frames"
sums() {
    local name t0 t1 k p kv kn pv pn n=0 s=0 K=0 P=0 KV=0 KN=0 PV=0 PN=0 F=0 f
    while read -r name t0 t1 k p kv kn pv pn; do
        [ "$name" = "$1-$2" ] || continue
        n=$((n + 1))
        s=$(awk -v a="$s" -v b="$t0" -v c="$t1" 'BEGIN { printf "%.3f", a + c - b }')
        K=$((K + k)) P=$((P + p)) KV=$((KV + kv)) KN=$((KN + kn)) PV=$((PV + pv)) PN=$((PN + pn))
        if [ "$frames" = yes ]; then
            f=$(frames_in "$t0" "$t1")
            F=$((F + f))
        fi
    done <"$work/phases"
    echo "$n $s $K $P $KV $KN $PV $PN $F"
}
pct() { awk -v t="$1" -v s="$2" -v hz="$ticks" 'BEGIN { printf "%.1f", (s > 0 ? 100 * t / hz / s : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print (a > 0 ? "inf" : "1.00") }'; }
per10() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", (s > 0 ? 10 * n / s : 0) }'; }
ms_per() { awk -v t="$1" -v n="$2" -v hz="$ticks" 'BEGIN { printf "%.2f", (n > 0 ? 1000 * t / hz / n : 0) }'; }
# shellcheck disable=SC2317  # called by verdict
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
verdict() { if "$@"; then echo ok; else echo MISSED; fi; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

rows=()
row() { rows+=("$1|$2|$3|$4|$5"); } # figure, ours, goal, yardstick, verdict
note() { rows+=("$1"); }

# 1. Halo moving.
read -r _ sa ka pa _ _ _ _ fa < <(sums halo-moving A)
read -r _ sb kb _ _ _ _ _ fb < <(sums halo-moving B)
kwin_a=$(awk -v k="$ka" -v s="$sa" 'BEGIN { print k / s }')
kwin_b=$(awk -v k="$kb" -v s="$sb" 'BEGIN { print k / s }')
r1=$(ratio "$kwin_a" "$kwin_b")
row "1. KWin's CPU, pointer circling at 60 Hz, halo on" "$(pct "$ka" "$sa") % of a core: ${r1}x" "<= 1.02x" \
    "$(pct "$kb" "$sb") % with the effect unloaded" "$(verdict le "$r1" 1.02)"
row "   and the program's CPU meanwhile" "$(pct "$pa" "$sa") %" "" "" ""
if [ "$frames" = yes ]; then
    row "   frames KWin composed a second" "$(awk -v f="$fa" -v s="$sa" 'BEGIN { printf "%.1f", f / s }')" "" \
        "$(awk -v f="$fb" -v s="$sb" 'BEGIN { printf "%.1f", f / s }')" ""
    row "   KWin's CPU per frame" "$(ms_per "$ka" "$fa") ms" "" "$(ms_per "$kb" "$fb") ms" ""
fi
parts=""
while read -r name t0 t1 k _; do
    case $name in halo-moving-*) parts+="${parts:+ }${name#halo-moving-}:$(pct "$k" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')")" ;; esac
done <"$work/phases"
row "   round by round (% of a core)" "$parts" "" "" ""

# 2. At rest.
read -r _ sa _ _ kva kna pva pna fa < <(sums halo-rest A)
read -r _ sb _ _ kvb knb _ _ fb < <(sums halo-rest B)
added=$(awk -v a="$kva" -v sa="$sa" -v p="$pva" -v b="$kvb" -v sb="$sb" \
    'BEGIN { x = 10 * (a + p) / sa - 10 * b / sb; printf "%.0f", x }')
row "2. wake-ups at rest, halo on (per 10 s)" "KWin $(per10 "$kva" "$sa") + program $(per10 "$pva" "$sa"): $added added" \
    "0 added" "KWin $(per10 "$kvb" "$sb") with the effect unloaded" "$(verdict le "$added" 0)"
row "   involuntary switches (per 10 s)" "KWin $(per10 "$kna" "$sa") + program $(per10 "$pna" "$sa")" "" \
    "KWin $(per10 "$knb" "$sb")" ""
[ "$frames" = yes ] && row "   frames KWin composed (per 10 s)" "$(per10 "$fa" "$sa")" "0" "$(per10 "$fb" "$sb")" \
    "$(verdict le "$fa" 0)"

# 3. Press to ripple: each Pressed signal to the next Update call, on the bus's own times.
latency=$(awk -F'\t' '$1 == "sig" && $NF == "Pressed" { if (p == "") p = $2; next }
    $1 == "mc" && $NF == "Update" && p != "" { printf "%.3f\n", 1000 * ($2 - p); p = "" }' "$monitor_log" | sort -n)
presses=$(awk -F'\t' '$1 == "sig" && $NF == "Pressed"' "$monitor_log" | wc -l)
answered=$(grep -c . <<<"$latency")
quantile() { awk -v q="$1" '{ v[NR] = $1 } END { if (NR) { i = int(q * NR + 0.999999); if (i < 1) i = 1; print v[i] } else print "n/a" }' <<<"$latency"; }
p50=$(quantile 0.5)
p99=$(quantile 0.99)
within=$(awk '$1 <= 16.7 { n++ } END { print n + 0 }' <<<"$latency")
row "3. press to ripple: Pressed to the next Update" "p50 $p50 ms, p99 $p99 ms; $within of $presses within 16.7 ms" \
    "the next frame" "one frame: 16.7 ms" "$(verdict test "$within" -eq 30 -a "$presses" -eq 30 -a "$answered" -eq 30)"
if [ "$frames" = yes ] && [ "$answered" -gt 0 ]; then
    # Frames KWin began between a press and its Update drew no ripple yet.
    missed=$(awk -F'\t' -v times="$frame_times" 'BEGIN { while ((getline t < times) > 0) f[++n] = t }
        $1 == "sig" && $NF == "Pressed" { if (p == "") p = $2; next }
        $1 == "mc" && $NF == "Update" && p != "" { for (i = 1; i <= n; i++) if (f[i] > p && f[i] < $2) { m++; break }; p = "" }
        END { print m + 0 }' "$monitor_log")
    row "   presses with a frame begun before their Update" "$missed of $answered" "0" "" "$(verdict le "$missed" 0)"
fi

# 4. Lens.
read -r _ sa ka pa _ _ _ _ fa < <(sums lens-moving A)
read -r _ sb kb _ _ _ _ _ fb < <(sums lens-moving B)
ours=$(awk -v k="$ka" -v p="$pa" -v s="$sa" 'BEGIN { print (k + p) / s }')
theirs=$(awk -v k="$kb" -v s="$sb" 'BEGIN { print k / s }')
r4=$(ratio "$ours" "$theirs")
row "4. lens 480x270 at 2x, pointer circling: CPU" "KWin $(pct "$ka" "$sa") % + program $(pct "$pa" "$sa") %: ${r4}x" \
    "<= 1x" "magnifier: KWin $(pct "$kb" "$sb") %" "$(verdict le "$r4" 1)"
if [ "$frames" = yes ]; then
    r4f=$(ratio "$(awk -v k="$ka" -v p="$pa" -v f="$fa" 'BEGIN { print f ? (k + p) / f : 0 }')" \
        "$(awk -v k="$kb" -v f="$fb" 'BEGIN { print f ? k / f : 0 }')")
    # The magnifier repaints every output on each motion: its frames are those of both outputs.
    row "   per frame composed (either output)" "$(ms_per $((ka + pa)) "$fa") ms ($(awk -v f="$fa" -v s="$sa" 'BEGIN { printf "%.1f", f / s }') frames/s): ${r4f}x" \
        "" "$(ms_per "$kb" "$fb") ms ($(awk -v f="$fb" -v s="$sb" 'BEGIN { printf "%.1f", f / s }') frames/s)" ""
fi

read -r _ sa ka pa _ _ _ _ fa < <(sums lens-rest A)
read -r _ sb kb _ _ _ _ _ fb < <(sums lens-rest B)
row "   at rest: CPU" "KWin $(pct "$ka" "$sa") % + program $(pct "$pa" "$sa") %" "" "magnifier: KWin $(pct "$kb" "$sb") %" ""
[ "$frames" = yes ] && row "   at rest: frames KWin composed a second" "$(awk -v f="$fa" -v s="$sa" 'BEGIN { printf "%.1f", f / s }')" "" \
    "$(awk -v f="$fb" -v s="$sb" 'BEGIN { printf "%.1f", f / s }')" ""

# 5. Memory.
dp=$((mem1_private - mem0_private))
row "5. KWin's memory, effect loaded and used" "Private +$(mb "$dp") MB, Pss +$(mb $((mem1_pss - mem0_pss))) MB" \
    "<= 5 MB" "before loading: Private $(mb "$mem0_private") MB, Pss $(mb "$mem0_pss") MB" \
    "$(verdict le "$dp" $((5 * 1024)))"
parts=""
for entry in "${steps[@]}"; do
    IFS=: read -r what private _ <<<"$entry"
    parts+="${parts:+, }$what +$(mb $((private - mem0_private)))"
done
row "   Private after each use, in MB" "$parts" "" "" ""
row "   after the rounds, the effect unloaded" "Private +$(mb $((mem2_private - mem0_private))) MB" "" "" ""

# 6. Halo behind the pointer.
row "6. halo behind the pointer: 20 jumps" "$jump_hits of $jumps at the new place, $jump_stale at the old" \
    "0 frames" "the cursor's own place" "$(verdict test "$jump_hits" -eq "$jumps" -a "$jump_stale" -eq 0)"
note "   The effect draws the halo at the cursor's position as KWin holds it in the paint pass that draws the"
note "   cursor (mouseChanged stores it, paintScreen reads it), so the halo is never a frame behind; each jump's"
note "   screenshot is KWin's next frame, asked for once KWin had handled the motion."

echo
echo "==== Spotlumen on Plasma Wayland (KWin 5.27, two ${outputs[0]}x${outputs[1]} outputs, llvmpipe;" \
    "${#order[@]} rounds of ${seconds} s, ${order[*]})"
printf '  %-50s %-52s %-16s %s\n' "figure" "ours" "goal" "yardstick"
for entry in "${rows[@]}"; do
    if [ "${entry#*|}" = "$entry" ]; then
        echo "$entry"
        continue
    fi
    IFS='|' read -r figure value goal yard result <<<"$entry"
    printf '  %-50s %-52s %-16s %s%s\n' "$figure" "$value" "$goal" "$yard" "${result:+  [$result]}"
done
echo
status=0
for entry in "${rows[@]}"; do [ "${entry##*|}" = MISSED ] && status=1; done
exit "$status"
