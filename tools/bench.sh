#!/usr/bin/env bash
# Runs Spotlumen's benchmarks on a built tree and prints their figures: every Google Benchmark
# program <build>/bench/*_bench, then whole-process probes of the real program on virtual desktops,
# each figure beside its goal. Builds nothing (`make bench` builds first).
#
#   tools/bench.sh [BUILD-DIR]        (default: build)
#
# BENCH_PARTS (make bench PARTS=...) runs only the parts named, of: programs (the Google Benchmark
# programs), main, start, memory, bare, sntray (the desktops), wayland, and
#   d2   the lens following the pointer beside kmag and xzoom (a part of main), on a main desktop alone
# BENCH_PROFILE=FOLDER has perf record each of d2's phases there (figures then include perf's own
# cost: for profiles, not for the table).
# Unset, every benchmark and probe runs.
#
# The desktops (Xvfb with 1920x1080 monitors side by side, openbox, each part started by pid and
# waited for on a condition):
#   main       2 monitors, xcompmgr, trayer (the desktop of the end-to-end tests)
#   4 monitors the same with four monitors: memory per monitor
#   bare       2 monitors, trayer, no compositing manager
#   sntray     2 monitors, xcompmgr, xfce4-panel with its D-Bus tray in a private D-Bus session
#
# The lens following the pointer is measured beside kmag and xzoom (installed by the bench if
# missing), in rounds that take turns. On the main desktop two yardsticks of our own run first,
# alone, on the same input:
# <build>/bench/reference_follower (one small shaped window moved on each raw motion, nothing
# painted) and <build>/bench/reference_magnifier (reads only the magnified rectangle through MIT-SHM
# at 30 frames a second and enlarges it by pixel repetition; in the lens's rounds it enlarges
# smoothly, the picture the lens shows). Spotlumen then runs the same phases and the figures are given as ratios
# ours / reference: absolute times do not carry from one machine to another, ratios do. The CPU
# figures of the moving halo and of the lens come from rounds that take turns with the yardstick on
# the same desktop, so that the machine's drift between phases weighs less.
#
# The probes start <build>/spotlumen with SPOTLUMEN_FONTS=<build>/fonts, an empty XDG_CONFIG_HOME
# and SPOTLUMEN_PAINT_STATS, which makes every panel log each painted frame as
# "<seconds> <window> <painted pixels> <window pixels>". They read CPU time from /proc/<pid>/stat
# (utime + stime, all threads), wake-ups as the voluntary and involuntary context switches of all
# threads (/proc/<pid>/task/*/status), peak resident memory from VmHWM and the X server's memory
# from its RssAnon + RssShmem and X-Resource. The pointer and buttons move through XTest (bench/desktop_driver,
# bench/screen_probe); what reaches the screen is seen from outside by Damage on the root and by
# reading the root's pixels (bench/screen_probe).
#
# Last, bench/plasma_wayland.sh gives the figures of Plasma on Wayland (the KWin effect on a headless
# KWin) where KWin and the built effect are there.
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
halo_half=37
lens_pixels=$((480 * 270)) # window pixels of the lens
probe_seconds=10
# The window the lens benchmarks magnify, repainted whole at 60 Hz: 800 x 500 around the places
# magnified (x y width height). Its own share of the X server, which the lens figures take out,
# then stays small beside what the magnifiers cost; over a whole monitor it was 20 to 35 % of a
# core and moved by more between phases than a magnifier costs.
busy_area="560 290 800 500"
ticks=1000000 # units of CPU time a second: microseconds

work=$(mktemp -d "${TMPDIR:-/tmp}/spotlumen-bench-XXXXXX")
table=() # rows of the final table: "figure|value|goal|verdict"
broken=0

row() { table+=("$1|$2|$3|$4"); }
section() { table+=("#$1"); }

# ---- what only the benchmarks need ---------------------------------------------------------------

# The magnifiers the lens is measured beside, Debian's packages (make test needs neither): installed
# when missing, as tools/setup.sh installs what building and testing need.
bench_packages=(xzoom kmag)
bench_setup() {
    local missing=() p sudo=""
    for p in "${bench_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    command -v apt-get >/dev/null || return 0
    echo "bench: installing ${missing[*]}"
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null ||
        echo "bench: could not install ${missing[*]}" >&2
}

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

# ---- measuring ---------------------------------------------------------------------------------

# shellcheck source=tools/desktop.sh
. "$here/desktop.sh"

cpu_ticks() { # cpu_ticks PID|PID/task/TID...: each thread's CPU time (schedstat), "tid:µs" words
    local p t
    for p in "$@"; do
        if [ "${p#*/}" = "$p" ]; then
            for t in "/proc/$p"/task/*; do
                [ -r "$t/schedstat" ] && echo "${t##*/}:$(($(cut -d' ' -f1 "$t/schedstat" 2>/dev/null || echo 0) / 1000))"
            done
        elif [ -r "/proc/$p/schedstat" ]; then
            echo "${p##*/}:$(($(cut -d' ' -f1 "/proc/$p/schedstat") / 1000))"
        fi
    done | tr '\n' ' '
}
# The CPU time between two cpu_ticks of the same processes, in µs: thread by thread, so that a
# thread that ends meanwhile takes only its time since the first with it.
cpu_delta() {
    awk -v a="$1" -v b="$2" 'BEGIN {
        n = split(a, x, " "); for (i = 1; i <= n; i++) { split(x[i], kv, ":"); was[kv[1]] = kv[2] }
        m = split(b, y, " "); for (i = 1; i <= m; i++) { split(y[i], kv, ":"); d += kv[2] - (kv[1] in was ? was[kv[1]] : 0) }
        printf "%d\n", d }'
}

wakeups() { # voluntary + involuntary context switches of every thread of PID
    cat "/proc/$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

status_kb() { # a field of /proc/<pid>/status, in kB
    awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"
}

# The X server's anonymous and shared resident memory, in kB: its heap (pixmaps, window backing)
# and the shared segments it maps (clients' backing stores); not its file pages, which the
# machine's cache reclaim moves up and down.
x_memory() { echo $(($(status_kb "$xvfb_pid" RssAnon) + $(status_kb "$xvfb_pid" RssShmem))); }

descendants() { # PID and every process below it
    local p
    echo "$1"
    for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do descendants "$p"; done
}

# The memory of PID that no other process shares, in kB: Private_Clean + Private_Dirty of its
# smaps_rollup (heap, stacks, the written pages of its libraries, its own segments' pages).
private_kb() { awk '$1 == "Private_Clean:" || $1 == "Private_Dirty:" { n += $2 } END { print n + 0 }' "/proc/$1/smaps_rollup"; }
# The X connections of PID, as X-Resource counts its clients.
x_connections() { probe xres "$1" | awk '{ print $2 }'; }

shared_memory() { # the System V segments PID created (its backing stores and capture frames)
    awk -v p="$1" 'NR > 1 && $5 == p { n++; size += $4; rss += $15 }
        END { printf "%d segments, %.1f MB (%.1f MB in memory)", n, size / 1048576, rss / 1048576 }' /proc/sysvipc/shm
}

stats_lines() { if [ -f "$stats" ]; then wc -l <"$stats"; else echo 0; fi; }

# phase_begin / phase_end NAME [PID...]: between them, the CPU time of the process $pid, of the
# desktop (the X server, the compositing manager and the process), its wake-ups, the wall time and
# the stats lines; phase_end writes the phase's stats lines to $work/NAME.stats and sets seconds,
# cpu, desk and xserver (ticks of the process, the desktop, the X server), cpu_pct, desk_pct (in %
# of one core), main_pct (the main thread's share) and wakes. Extra PIDs are counted into the desktop.
phase_begin() {
    desk_pids=("$xvfb_pid" ${compositor_pid:+"$compositor_pid"} "$pid")
    t0=$EPOCHREALTIME
    c0=$(cpu_ticks "$pid")
    d0=$(cpu_ticks "${desk_pids[@]}")
    x0=$(cpu_ticks "$xvfb_pid")
    m0=$(cpu_ticks "$pid/task/$pid")
    w0=$(wakeups "$pid")
    l0=$(stats_lines)
}
phase_end() {
    local t1 c1 d1 x1 m1 w1 l1
    c1=$(cpu_ticks "$pid")
    d1=$(cpu_ticks "${desk_pids[@]}")
    x1=$(cpu_ticks "$xvfb_pid")
    m1=$(cpu_ticks "$pid/task/$pid")
    w1=$(wakeups "$pid")
    t1=$EPOCHREALTIME
    l1=$(stats_lines)
    if [ -f "$stats" ]; then sed -n "$((l0 + 1)),${l1}p" "$stats" >"$work/$1.stats"; else : >"$work/$1.stats"; fi
    seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
    cpu=$(cpu_delta "$c0" "$c1")
    desk=$(cpu_delta "$d0" "$d1")
    xserver=$(cpu_delta "$x0" "$x1")
    cpu_pct=$(percent "$cpu")
    desk_pct=$(percent "$desk")
    main_pct=$(percent "$(cpu_delta "$m0" "$m1")")
    wakes=$((w1 - w0))
}
percent() { awk -v c="$1" -v hz="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", 100 * c / hz / s }'; }
windows() { awk -v lens="$lens_pixels" '$4 != lens { print $2 }' "$1" | sort -u | wc -l; } # windows painted, not the lens

# frames FILE [WINDOW-PIXELS]: "count mean max" of the painted pixels of the frames of the windows
# of that size, or of every window but the lens when no size is given.
frames() {
    awk -v size="${2:-}" -v lens="$lens_pixels" '
        (size == "" && $4 != lens) || $4 == size { n++; sum += $3; if ($3 > max) max = $3 }
        END { printf "%d %.0f %d\n", n, n ? sum / n : 0, max }' "$1"
}

verdict() { if [ "$1" -eq 1 ]; then echo ok; else echo MISSED; fi; } # verdict 1-OR-0
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }' && echo 1 || echo 0; }
lt() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }' && echo 1 || echo 0; }
# beyond TICKS BASE BASE-SECONDS: TICKS over the phase less BASE's rate over as long, at least 0.
beyond() { awk -v d="$1" -v b="$2" -v bs="$3" -v s="$seconds" 'BEGIN { x = d - b * s / bs; print (x > 0 ? x : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else if (a > 0) print "inf"; else print "1.00" }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f", n / s }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

key() { desktop_env xdotool key "$1"; }
driver() { desktop_env "$build/bench/desktop_driver" "$@"; }
probe() { desktop_env "$build/bench/screen_probe" "$@"; }

probe_failed() {
    echo "bench: $1 (logs in $DESKTOP_DIR)" >&2
    row "probes" "not run: $1" "" "BROKEN"
    broken=1
}

# ---- desktops ----------------------------------------------------------------------------------

# bench_desktop DIR MONITORS COMPOSITOR(yes|no) TRAY(trayer|sntray): starts a desktop as
# tools/desktop.sh does, with MONITORS monitors; sets xvfb_pid and compositor_pid.
bench_desktop() {
    DESKTOP_DIR=$1
    local monitors=$2 compositor=$3 tray=$4 i
    xvfb_pid="" compositor_pid=""
    mkdir -p "$DESKTOP_DIR/runtime"
    chmod 700 "$DESKTOP_DIR/runtime"
    : >"$DESKTOP_DIR/display"
    setsid Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "$((1920 * monitors))x1080x24" \
        +extension RANDR +extension COMPOSITE +extension DAMAGE \
        3>"$DESKTOP_DIR/display" >"$DESKTOP_DIR/Xvfb.log" 2>&1 &
    DESKTOP_PIDS+=("$!")
    DESKTOP_NAMES+=(Xvfb)
    xvfb_pid=$!
    desktop_wait 20 "the X server's start" grep -q '^[0-9]' "$DESKTOP_DIR/display" || return 1
    DESKTOP_DISPLAY=":$(head -n1 "$DESKTOP_DIR/display")"
    desktop_env_args
    # The first monitor takes the server's output, or its automatic monitor overlaps them all.
    for ((i = 0; i < monitors; i++)); do
        desktop_env xrandr --setmonitor "m$i" "1920/508x1080/286+$((1920 * i))+0" \
            "$([ "$i" = 0 ] && echo screen || echo none)" >/dev/null || return 1
    done
    desktop_wait 10 "$monitors monitors" desktop_has_monitors "$monitors" || return 1

    desktop_part openbox openbox --sm-disable
    desktop_wait 15 "the window manager's start" desktop_has_wm || return 1
    env "${DESKTOP_ENV[@]}" xlogo -name e2e-probe -geometry 64x64+0+0 >/dev/null 2>&1 &
    local wm_probe=$! managed
    desktop_wait 15 "the window manager managing windows" desktop_probe_managed
    managed=$?
    kill "$wm_probe" 2>/dev/null
    wait "$wm_probe" 2>/dev/null
    [ "$managed" -eq 0 ] || return 1
    if [ "$compositor" = yes ]; then
        desktop_part xcompmgr xcompmgr
        compositor_pid=${DESKTOP_PIDS[-1]}
        desktop_wait 15 "the compositing manager's start" desktop_has_window '"xcompmgr"' || return 1
    fi
    case $tray in
    trayer)
        desktop_part trayer trayer --edge top --align right --widthtype pixel --width 160 \
            --heighttype pixel --height 32 --transparent true --alpha 0 --tint 0x2e3440 \
            --SetDockType true --SetPartialStrut true
        desktop_wait 15 "the tray's start" desktop_has_window '("panel" "trayer")' || return 1
        ;;
    sntray)
        local xdg="$DESKTOP_DIR/panel-config"
        mkdir -p "$xdg/xfce4/xfconf/xfce-perchannel-xml"
        cp "$sntray_layout" "$xdg/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" || return 1
        DESKTOP_ENV+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$DESKTOP_DIR/bus")
        desktop_part dbus env XDG_CONFIG_HOME="$xdg" dbus-daemon --session --nofork --nopidfile \
            --address="unix:path=$DESKTOP_DIR/bus"
        bus_pid=${DESKTOP_PIDS[-1]}
        desktop_wait 10 "the D-Bus session" test -S "$DESKTOP_DIR/bus" || return 1
        desktop_part xfce4-panel env XDG_CONFIG_HOME="$xdg" xfce4-panel
        panel_pid=${DESKTOP_PIDS[-1]}
        desktop_wait 20 "xfce4-panel's D-Bus tray" sntray_watcher || return 1
        ;;
    esac
}

bench_desktop_stop() {
    # What the session bus started for the panel (its settings daemon) ends with it.
    if [ -n "${bus_pid:-}" ] && desktop_running "$bus_pid"; then
        local p
        for p in $(ps -o pid= --ppid "$bus_pid" 2>/dev/null); do DESKTOP_PIDS+=("$p") DESKTOP_NAMES+=(bus-child); done
    fi
    desktop_stop
    bus_pid="" panel_pid=""
}

# shellcheck disable=SC2317  # called by desktop_wait
sntray_items() { # the items registered with the D-Bus tray's watcher
    env "${DESKTOP_ENV[@]}" dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.freedesktop.DBus.Properties.Get string:org.kde.StatusNotifierWatcher \
        string:RegisteredStatusNotifierItems 2>/dev/null
}
# shellcheck disable=SC2317
sntray_watcher() { grep -q array <<<"$(sntray_items)"; }
# shellcheck disable=SC2317
sntray_registered() { grep -q 'string "' <<<"$(sntray_items)"; }

# start_spotlumen: the program on the current desktop, its paint statistics in $stats; sets pid.
start_spotlumen() {
    stats="$DESKTOP_DIR/paint-stats"
    mkdir -p "$DESKTOP_DIR/config"
    desktop_part spotlumen env SPOTLUMEN_FONTS="$build/fonts" XDG_CONFIG_HOME="$DESKTOP_DIR/config" \
        SPOTLUMEN_PAINT_STATS="$stats" "$program"
    pid=${DESKTOP_PIDS[-1]}
}

# ready_or_note WHERE: waits for Spotlumen's tray icon; without one within 30 s the probes go on
# while the process lives, with a note in the table.
ready_or_note() {
    desktop_wait 30 "Spotlumen's tray icon" desktop_tray_icon "$pid" && return 0
    if ! desktop_running "$pid"; then
        probe_failed "Spotlumen ended $1 ($(tail -n 1 "$DESKTOP_DIR/spotlumen.log"))"
        return 1
    fi
    row "note" "no tray icon docked within 30 s $1" "" ""
}

# halo_on: Alt+1 and the first frame painted.
halo_on() {
    local before
    before=$(stats_lines)
    key alt+1
    desktop_wait 10 "the halo's first frame" stats_grew "$before"
}
# shellcheck disable=SC2317  # called by desktop_wait
stats_grew() { [ "$(stats_lines)" -gt "$1" ]; }

# halo_moving NAME [WHERE]: the halo on (the pointer on the left monitor's right half first), then
# phase NAME with the pointer around a circle of radius 300 on the left monitor, a turn every 4 s:
# about 8 px a step. Sets n, mean and max from the phase's painted frames; WHERE ends the message
# when Alt+1 paints nothing.
halo_moving() {
    driver move 1260 540
    halo_on || {
        probe_failed "Alt+1 painted nothing${2:-}"
        return 1
    }
    circle_phase "$1"
}
# circle_phase NAME: phase NAME with the pointer around that circle, from a second after it came
# to the circle's start; sets n, mean and max as halo_moving does.
circle_phase() {
    driver move 1260 540
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 300 4
    phase_end "$1"
    read -r n mean max < <(frames "$work/$1.stats")
}

# start_reference NAME WHAT PROGRAM [ARGS...]: starts one of the yardsticks on the desktop, its log
# in NAME.log, and waits for its "ready"; its pid lands in pid.
start_reference() {
    local name=$1 what=$2
    shift 2
    desktop_part "$name" "$@"
    pid=${DESKTOP_PIDS[-1]}
    desktop_wait 10 "$what" grep -q ready "$DESKTOP_DIR/$name.log" || {
        probe_failed "$what did not start"
        return 1
    }
}

# quit_probe WHERE: opens the panel (by launching the program again, which opens the running one's
# panel with the keyboard in it) and presses Ctrl+Q there; a row with the time from the server
# having taken the Q to the end of the process.
quit_probe() {
    desktop_env env XDG_CONFIG_HOME="$DESKTOP_DIR/config" "$program" >/dev/null 2>&1
    desktop_wait 10 "the panel $1" desktop_window_of "$pid" 380 384 || {
        probe_failed "the panel did not open $1"
        return 1
    }
    local ms
    ms=$(driver quit "$pid")
    wait "$pid" 2>/dev/null
    if [ -z "$ms" ] || [ "$ms" = -1.0 ]; then
        row "quit: Ctrl+Q in the panel to the end of the process, $1" "still running after 10 s" "< 100 ms" MISSED
        return 0
    fi
    row "quit: Ctrl+Q in the panel to the end of the process, $1" "$ms ms" "< 100 ms" "$(verdict "$(lt "$ms" 100)")"
}

# ---- the main desktop --------------------------------------------------------------------------

main_desktop() {
    bench_desktop "$work/main" 2 yes trayer || {
        probe_failed "the virtual desktop did not start"
        return 1
    }
    local n mean max ref_p50 ref_p99 p50 p99 worst misses mag_fps mag_frames
    local rss0 rss1 xres hwm busy fps

    # -- the reference follower, alone
    stats="$work/none"
    start_reference follower "the reference follower" "$build/bench/reference_follower" || return 1
    driver move 1260 540
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 300 4
    phase_end ref-moving
    local ref_cpu_pct=$cpu_pct ref_desk_pct=$desk_pct
    read -r ref_p50 ref_p99 worst misses < <(probe latency 200 700 400 1100 700 "$halo_half")
    local ref_misses=$misses
    kill -TERM "$pid" 2>/dev/null

    # -- the reference magnifier over a window repainted whole at 60 Hz, and that window alone
    env "${DESKTOP_ENV[@]}" "$build/bench/desktop_driver" busy $busy_area >"$work/busy.id" 2>"$work/busy.log" &
    busy=$!
    DESKTOP_PIDS+=("$busy")
    DESKTOP_NAMES+=(busy-window)
    desktop_wait 10 "the busy window" grep -q 0x "$work/busy.id" || {
        probe_failed "the busy window did not show"
        return 1
    }
    driver move 960 540
    sleep 1
    pid=$busy
    phase_begin
    sleep "$probe_seconds"
    phase_end busy-alone
    local busy_x=$xserver busy_seconds=$seconds busy_x_pct
    busy_x_pct=$(percent "$xserver")
    start_reference magnifier "the reference magnifier" "$build/bench/reference_magnifier" 2400 400 || return 1
    driver move 1110 540
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end magnifier
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    # Its own count over its whole run gives the rate; the phase held that rate's share of frames.
    local mag_seconds
    read -r mag_frames mag_seconds < <(tail -n 1 "$DESKTOP_DIR/magnifier.log")
    mag_fps=$(rate "$mag_frames" "$mag_seconds")
    mag_frames=$(awk -v f="$mag_fps" -v s="$seconds" 'BEGIN { print f * s }')
    # Process + X server per frame, the busy window's own share of the X server taken out.
    local mag_x mag_ms
    mag_x=$(beyond "$((cpu + xserver))" "$busy_x" "$busy_seconds")
    mag_ms=$(awk -v c="$mag_x" -v hz="$ticks" -v n="$mag_frames" 'BEGIN { printf "%.2f", n ? 1000 * c / hz / n : 0 }')
    local mag_alone_ms=$mag_ms
    kill -TERM "$busy" 2>/dev/null
    wait "$busy" 2>/dev/null

    # -- Spotlumen
    rss0=$(x_memory)
    start_spotlumen
    desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid" || {
        probe_failed "Spotlumen showed no tray icon"
        return 1
    }

    # a) Halo on, pointer moving.
    halo_moving halo-moving || return 1
    moving_cpu=$cpu moving_pct=$cpu_pct moving_desk_pct=$desk_pct moving_mean=$mean
    local halo_n=$n halo_mean=$mean halo_max=$max halo_seconds=$seconds
    # The CPU figures come from rounds side by side, after that first phase: the reference
    # follower beside Spotlumen with its halo off (which then asks for no motion at all), and the
    # halo again. Both thus run on the same desktop with the same clients, Spotlumen past its
    # start. The rounds take turns in the order halo, ref, ref, halo, halo, ref, ref, halo: each
    # side comes first as often as second, a drift of the machine over the rounds weighs on both
    # alike, and the halo is on at the end, as what follows wants it. The ratios come from the sums
    # of every round of each.
    local side follow_order="halo ref ref halo halo ref ref halo" halo_shown=yes halo_pid=$pid
    local sum_cpu=0 sum_desk=0 sum_ref_cpu=0 sum_ref_desk=0 halo_cpus=() ref_cpus=() rounds=0
    for side in $follow_order; do
        rounds=$((rounds + 1))
        if [ "$side" = ref ]; then
            [ "$halo_shown" = yes ] && key alt+1
            halo_shown=no
            start_reference "follower-$rounds" "the reference follower" "$build/bench/reference_follower" || return 1
            circle_phase "ref-moving-$rounds"
            kill -TERM "$pid" 2>/dev/null
            wait "$pid" 2>/dev/null
            pid=$halo_pid
            ref_cpus+=("$cpu")
            sum_ref_cpu=$((sum_ref_cpu + cpu)) sum_ref_desk=$((sum_ref_desk + desk))
        else
            if [ "$halo_shown" = yes ]; then
                circle_phase "halo-moving-$rounds"
            else
                halo_moving "halo-moving-$rounds" " again" || return 1
            fi
            halo_shown=yes
            halo_cpus+=("$cpu")
            sum_cpu=$((sum_cpu + cpu)) sum_desk=$((sum_desk + desk))
        fi
    done
    local i parts="" follow_rounds=${#ref_cpus[@]}
    for i in "${!ref_cpus[@]}"; do parts+="${parts:+ / }$(ratio "${halo_cpus[$i]}" "${ref_cpus[$i]}")"; done
    n=$halo_n mean=$halo_mean max=$halo_max seconds=$halo_seconds
    section "a) halo on, pointer moving at 60 Hz (${seconds} s, then $follow_rounds rounds beside the reference follower)"
    row "CPU of the process" \
        "$(ratio "$sum_cpu" "$sum_ref_cpu")x over the rounds (first phase $moving_pct %, reference alone $ref_cpu_pct %)" \
        "<= 1x the reference" "$(verdict "$(le "$sum_cpu" "$sum_ref_cpu")")"
    row "  round by round" "${parts}x" "" ""
    row "CPU of the desktop (X + compositor + it)" \
        "$(ratio "$sum_desk" "$sum_ref_desk")x over the rounds (first phase $moving_desk_pct %, reference alone $ref_desk_pct %)" \
        "<= 1x the reference" "$(verdict "$(le "$sum_desk" "$sum_ref_desk")")"
    row "frames painted per second" "$(rate "$n" "$seconds")" "" ""
    row "windows painted" "$(windows "$work/halo-moving.stats")" "1 (the pointer's monitor)" \
        "$(verdict "$(le "$(windows "$work/halo-moving.stats")" 1)")"
    row "painted pixels per frame, mean" "$mean ($(ratio "$mean" "$halo_box")x box)" \
        "<= $((2 * halo_box)) (2x $halo_box)" "$(verdict "$(le "$mean" $((2 * halo_box)))")"
    row "painted pixels per frame, max" "$max ($(ratio "$max" "$halo_box")x box)" \
        "<= $((2 * halo_box)) (2x $halo_box)" "$(verdict "$(le "$max" $((2 * halo_box)))")"

    # b) Halo on, pointer at rest, from one second after its last move.
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end halo-rest
    read -r n mean max < <(frames "$work/halo-rest.stats")
    section "b) halo on, pointer at rest (${seconds} s)"
    row "wake-ups (context switches, all threads)" "$wakes" "<= 20" "$(verdict "$(le "$wakes" 20)")"
    row "CPU of the process" "$cpu_pct %" "0.0 %" "$(verdict "$(le "$cpu_pct" 0)")"
    row "painted frames" "$n ($max px at most)" "0" "$(verdict "$(le "$n" 0)")"

    # Latency of motion to pixels, seen by Damage on the root: 200 warps between two places
    # far enough apart that the halo's boxes do not overlap.
    read -r p50 p99 worst misses < <(probe latency 200 700 400 1100 700 "$halo_half")
    section "motion to new pixels on screen (root Damage, 200 warps)"
    row "p50" "$p50 ms (reference $ref_p50 ms)" "<= 1 ms" "$(verdict "$(le "$p50" 1)")"
    row "p99" "$p99 ms (reference $ref_p99 ms)" "<= 2 ms" "$(verdict "$(le "$p99" 2)")"
    row "max; warps with no pixels within 250 ms" "$worst ms; $misses (reference $ref_misses)" "0 missed" \
        "$(verdict "$(le "$misses" 0)")"

    # Press to the ripple's first pixels near the press, the pointer at rest.
    read -r p50 p99 worst misses < <(probe press 15 500 300 250 60)
    section "press to its ripple's first pixels (root Damage, 15 presses at rest)"
    row "p50 / max" "$p50 / $worst ms" "<= 17 ms (one frame)" "$(verdict "$(le "$worst" 17)")"
    row "presses with no pixels within 500 ms" "$misses" "0" "$(verdict "$(le "$misses" 0)")"

    # Where the marker lands when clicking while the pointer moves at 2,000 px/s.
    local dmean dmax
    read -r dmean dmax misses < <(SCREEN_PROBE_IMAGE="$work/moving-click.ppm" \
        probe moving-click 5 300 1500 540 2000 2>"$work/moving-click.log")
    section "clicking while the pointer moves at 2,000 px/s (5 clicks)"
    row "distance of the red rings' centre from the press" "mean $dmean px, max $dmax px" "<= 3 px" \
        "$(verdict "$(le "$dmax" 3)")"
    row "clicks with no marker found" "$misses" "0" "$(verdict "$(le "$misses" 0)")"

    # Memory once the ripples and markers are gone (only the halo shown; the figures with a goal
    # come from fresh desktops below).
    sleep 1
    rss1=$(x_memory)
    read -r xres _ < <(probe xres "$pid")
    section "memory after those clicks, halo on"
    row "peak resident memory (VmHWM)" "$(mb "$(status_kb "$pid" VmHWM)") MB" "" ""
    row "X server resident memory it added" "$(mb "$((rss1 - rss0))") MB" "" ""
    row "X server pixmap bytes of its clients" "$(mb $((${xres:-0} / 1024))) MB" "" ""
    row "shared memory it created" "$(shared_memory "$pid")" "" ""
    local private connections
    private=$(private_kb "$pid") connections=$(x_connections "$pid")
    row "private memory (smaps_rollup Private_*)" "$(mb "$private") MB" "<= 6 MB" "$(verdict "$(le "$private" $((6 * 1024)))")"
    row "X connections" "$connections (the reference follower: 1)" "<= 3" "$(verdict "$(le "$connections" 3)")"

    # c) Halo off: at rest, then with the pointer moving.
    key alt+1
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end halo-off-rest
    section "c) halo off (${seconds} s at rest, then ${probe_seconds} s moving)"
    row "wake-ups at rest" "$wakes" "<= 5" "$(verdict "$(le "$wakes" 5)")"
    row "CPU of the process at rest" "$cpu_pct %" "" ""
    # Another program's window dragged over the screen: 200 moves at 60 Hz.
    env "${DESKTOP_ENV[@]}" "$build/bench/desktop_driver" window 300 300 400 300 >"$work/still.id" 2>/dev/null &
    local still=$!
    DESKTOP_PIDS+=("$still")
    DESKTOP_NAMES+=(still-window)
    desktop_wait 10 "the window to drag" grep -q 0x "$work/still.id" || {
        probe_failed "the window to drag did not show"
        return 1
    }
    sleep 1
    phase_begin
    driver drag "$(head -n 1 "$work/still.id")" 200
    phase_end halo-off-drag
    kill -TERM "$still" 2>/dev/null
    wait "$still" 2>/dev/null
    row "wake-ups while another window moves 200 times" "$wakes" "0" "$(verdict "$(le "$wakes" 0)")"
    phase_begin
    driver circle "$probe_seconds" 960 540 300 4
    phase_end halo-off
    read -r n mean max < <(frames "$work/halo-off.stats")
    row "CPU of the process, moving" "$cpu_pct %" "" ""
    row "painted frames" "$n" "0" "$(verdict "$(le "$n" 0)")"

    # d) Lens on over the busy window, pointer moving slowly (a circle of radius 150 in 10 s: about
    # 1.6 px a step).
    local rss_before shm_before
    rss_before=$(status_kb "$pid" VmHWM)
    shm_before=$(shared_memory "$pid")
    env "${DESKTOP_ENV[@]}" "$build/bench/desktop_driver" busy $busy_area >"$work/busy.id" 2>"$work/busy.log" &
    busy=$!
    DESKTOP_PIDS+=("$busy")
    DESKTOP_NAMES+=(busy-window)
    : >"$work/busy.id"
    desktop_wait 10 "the busy window" grep -q 0x "$work/busy.id" || {
        probe_failed "the busy window did not show"
        return 1
    }
    driver move 1110 540
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end busy-alone-2
    local lens_off_cpu=$cpu_pct lens_off_x xserver_alone2=$xserver seconds_alone2=$seconds
    lens_off_x=$(percent "$(beyond "$xserver" "$busy_x" "$busy_seconds")")
    key alt+3
    desktop_wait 10 "the lens's first frame" grep -q " $lens_pixels\$" "$stats" || {
        probe_failed "Alt+3 painted no lens"
        return 1
    }
    sleep 1
    phase_begin
    driver circle "$probe_seconds" 960 540 150 10
    phase_end lens-moving
    read -r n mean max < <(frames "$work/lens-moving.stats" "$lens_pixels")
    hwm=$(status_kb "$pid" VmHWM)
    section "d) lens on over a window repainted whole at 60 Hz, pointer moving slowly (${seconds} s)"
    row "lens frames painted per second" "$(rate "$n" "$seconds")" "capture <= 30; moves at 60" ""
    row "CPU of the process" "$cpu_pct % (main thread $main_pct %)" "" ""
    row "peak resident memory (VmHWM)" "$(mb "$hwm") MB (before the lens: $(mb "$rss_before") MB)" \
        "<= 60 MB" "$(verdict "$(le "$hwm" $((60 * 1024)))")"
    row "shared memory it created" "$(shared_memory "$pid")" "" ""
    row "  before the lens" "$shm_before" "" ""
    private=$(private_kb "$pid") connections=$(x_connections "$pid")
    row "private memory (smaps_rollup Private_*)" "$(mb "$private") MB" "<= 12 MB" "$(verdict "$(le "$private" $((12 * 1024)))")"
    row "X connections" "$connections" "<= 3" "$(verdict "$(le "$connections" 3)")"

    lens_beside_peers || return 1

    # e) The same with the pointer at rest, in rounds beside the reference magnifier: the lens, the
    # busy window alone (lens off), the reference, the busy window alone again, and so on. Each
    # magnifier's figure takes out the busy window's share of the X server as measured just before
    # and just after it, since that share drifts over minutes by more than a magnifier costs.
    local round alone_rate after_rate o_ticks=0 o_frames=0 o_seconds=0 o_cpu=0 r_ticks=0 r_frames=0 r_seconds=0
    local lens_rounds=3 o_parts="" r_parts=""
    alone_rate=$(awk -v x="$xserver_alone2" -v s="$seconds_alone2" 'BEGIN { print x / s }')
    # alone PHASE: the busy window alone for a while; its X server ticks per second land in after_rate.
    alone() {
        sleep 1
        phase_begin
        sleep "$probe_seconds"
        phase_end "$1"
        after_rate=$(awk -v x="$xserver" -v s="$seconds" 'BEGIN { print x / s }')
    }
    # add_part SIDE TICKS FRAMES SECONDS: one round of a magnifier (SIDE o for ours, r for the
    # reference), its process + X server TICKS over SECONDS less the busy window's share at the
    # mean of its rates just before (alone_rate) and just after (after_rate), added to that side's
    # sums; the rate after is the next round's rate before.
    add_part() {
        local -n parts=$1_parts total=$1_ticks count=$1_frames spent=$1_seconds
        local x
        x=$(awk -v a="$alone_rate" -v b="$after_rate" -v d="$2" -v s="$4" 'BEGIN { x = d - (a + b) / 2 * s; print (x > 0 ? x : 0) }')
        parts+="${parts:+ / }$(awk -v c="$x" -v hz="$ticks" -v n="$3" 'BEGIN { printf "%.2f", n ? 1000 * c / hz / n : 0 }')"
        total=$(awk -v a="$total" -v b="$x" 'BEGIN { print a + b }')
        count=$(awk -v a="$count" -v b="$3" 'BEGIN { print a + b }')
        spent=$(awk -v a="$spent" -v b="$4" 'BEGIN { print a + b }')
        alone_rate=$after_rate
    }
    for round in $(seq "$lens_rounds"); do
        sleep 1
        phase_begin
        sleep "$probe_seconds"
        phase_end "lens-rest-$round"
        read -r n mean max < <(frames "$work/lens-rest-$round.stats" "$lens_pixels")
        local l_seconds=$seconds l_cpu=$cpu l_x=$xserver l_n=$n
        key alt+3
        alone "busy-alone-$round-a"
        add_part o "$((l_cpu + l_x))" "$l_n" "$l_seconds"
        o_cpu=$((o_cpu + l_cpu))

        local lens_pid=$pid
        start_reference "magnifier-$round" "the reference magnifier" "$build/bench/reference_magnifier" 2400 400 \
            480 270 2 30 linear || return 1
        sleep 1
        phase_begin
        sleep "$probe_seconds"
        phase_end "magnifier-$round"
        kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        local m_frames m_seconds m_n m_cpu=$cpu m_x=$xserver m_phase=$seconds
        read -r m_frames m_seconds < <(tail -n 1 "$DESKTOP_DIR/magnifier-$round.log")
        m_n=$(awk -v f="$m_frames" -v t="$m_seconds" -v s="$seconds" 'BEGIN { print (t > 0 ? f / t * s : 0) }')
        pid=$lens_pid
        alone "busy-alone-$round-b"
        add_part r "$((m_cpu + m_x))" "$m_n" "$m_phase"

        key alt+3
        local before
        before=$(stats_lines)
        desktop_wait 10 "the lens's first frame again" stats_grew "$before" || {
            probe_failed "Alt+3 painted no lens again"
            return 1
        }
    done
    fps=$(rate "$o_frames" "$o_seconds")
    mag_fps=$(rate "$r_frames" "$r_seconds")
    local ours_ms
    ours_ms=$(awk -v c="$o_ticks" -v hz="$ticks" -v n="$o_frames" 'BEGIN { printf "%.2f", n ? 1000 * c / hz / n : 0 }')
    mag_ms=$(awk -v c="$r_ticks" -v hz="$ticks" -v n="$r_frames" 'BEGIN { printf "%.2f", n ? 1000 * c / hz / n : 0 }')
    seconds=$o_seconds
    cpu=$o_cpu
    cpu_pct=$(percent "$cpu")
    section "e) lens on over the busy window, pointer at rest ($lens_rounds rounds of ${probe_seconds} s), beside the reference magnifier"
    row "frames delivered to the lens per second" "$fps (reference $mag_fps)" "30 (27 to 31)" \
        "$(verdict "$(awk -v f="$fps" 'BEGIN { print (f >= 27 && f <= 31) ? 1 : 0 }')")"
    row "CPU per frame, process + X server" \
        "$ours_ms ms (reference, enlarging smoothly as the lens does: $mag_ms ms): $(ratio "$ours_ms" "$mag_ms")x" \
        "<= 1x the reference" "$(verdict "$(le "$ours_ms" "$mag_ms")")"
    row "  round by round" "$o_parts ms (reference $r_parts ms)" "" ""
    row "  the reference repeating pixels, alone before" \
        "$mag_alone_ms ms: ours $(ratio "$ours_ms" "$mag_alone_ms")x" "" ""
    row "  beyond the X server's for the busy window alone" "$busy_x_pct %" "" ""
    row "before the lens (halo off): CPU of the process" "$lens_off_cpu %; X server $lens_off_x % more than alone" "" ""
    row "CPU of the process" "$cpu_pct %" "" ""
    row "CPU time of the process per delivered frame" \
        "$(awk -v c="$cpu" -v hz="$ticks" -v n="$o_frames" 'BEGIN { printf "%.2f ms", n ? 1000 * c / hz / n : 0 }')" "" ""
    row "resident now: anonymous, shared, file" \
        "$(($(status_kb "$pid" RssAnon) / 1024)), $(($(status_kb "$pid" RssShmem) / 1024)), $(($(status_kb "$pid" RssFile) / 1024)) MB" "" ""
    kill -TERM "$busy" 2>/dev/null
    wait "$busy" 2>/dev/null
    row "busy window's own repaints" "$(tr -d '\n' <"$work/busy.log")" "" ""

    # f) The lens over a screen where nothing changes.
    sleep 1
    phase_begin
    sleep "$probe_seconds"
    phase_end lens-static
    read -r n mean max < <(frames "$work/lens-static.stats" "$lens_pixels")
    section "f) lens on over a static screen, pointer at rest (${seconds} s)"
    row "CPU of the process" "$cpu_pct %" "<= 1.0 %" "$(verdict "$(le "$cpu_pct" 1.0)")"
    row "lens frames painted per second" "$(rate "$n" "$seconds")" "" ""
    key Escape

    # Quit, the halo still on, after every phase above.
    section "quit"
    quit_probe "after the phases above" || return 1
    bench_desktop_stop
}

# lens_beside_peers: d2) the lens following the pointer over the busy window, in rounds beside
# the magnifiers a user would pick instead: kmag following the mouse at its fastest rate (25
# pictures a second, 2x, a view of about the lens's size) and xzoom (2x over the same part of the
# screen, 480 x 270, not following; 33 ms between pictures, about the lens's capture rate), each
# moved to the right monitor where it never reads itself. Every round also measures the busy window alone under the same motion; a magnifier's cost is
# its process + the X server + the compositing manager beyond that. The lens is on when it is
# called and when it returns. Pictures: the lens's painted frames, the others' window damage.
lens_beside_peers() {
    local missing=() t
    for t in kmag xzoom; do command -v "$t" >/dev/null 2>&1 || missing+=("$t"); done
    if [ ${#missing[@]} -gt 0 ]; then
        section "d2) lens following the pointer beside kmag and xzoom"
        row "not measured" "missing ${missing[*]} (bench_setup installs them)" "" "MISSED"
        return 0
    fi
    local kcfg="$DESKTOP_DIR/kmag-config"
    mkdir -p "$kcfg"
    # Follow the mouse (the default mode), the fastest rate (index 4), 1:2, no cursor drawn.
    cat >"$kcfg/kmagrc" <<'KMAG'
[General Options]
FPSIndex=4
Mode=followmouse
ShowMouse=0
StaysOnTop=true
ZoomIndex=4
[MainWindow]
3840x1080 screen: Height=390
3840x1080 screen: Width=480
3840x1080 screen: XPosition=2400
3840x1080 screen: YPosition=300
KMAG
    local lens_pid=$pid side round order sum_base=0 base_s=0
    local -A cost=() pics=() secs=() procs=()
    # peer_phase NAME: the pointer around the lens's circle for a phase; sets the phase's
    # magnifier + X + compositor ticks in peer_ticks.
    # With BENCH_PROFILE set to a folder, perf records the magnifier, the X server and the
    # compositing manager over each phase into NAME.perf there.
    peer_phase() {
        driver move 1110 540
        sleep 1
        phase_begin
        local perf=""
        if [ -n "${BENCH_PROFILE:-}" ] && command -v perf >/dev/null; then
            mkdir -p "$BENCH_PROFILE"
            perf record -q -g -F 2000 -o "$BENCH_PROFILE/$1.perf" -p "$(IFS=,; echo "${desk_pids[*]}")" \
                >/dev/null 2>&1 &
            perf=$!
            thread_wakes "$pid" >"$BENCH_PROFILE/$1.wakes0"
        fi
        driver circle "$probe_seconds" 960 540 150 10
        if [ -n "$perf" ]; then
            kill -INT "$perf"
            wait "$perf"
            thread_wakes "$pid" >"$BENCH_PROFILE/$1.wakes1"
        fi
        phase_end "$1"
        peer_ticks=$desk
    }
    local peer_ticks
    key alt+3 # off: each of its phases turns it on and off again
    for round in 1 2; do
        if [ "$round" = 1 ]; then order="alone lens kmag xzoom"; else order="xzoom kmag lens alone"; fi
        for side in $order; do
            case $side in
            lens)
                pid=$lens_pid
                local before
                before=$(stats_lines)
                key alt+3
                desktop_wait 10 "the lens again" stats_grew "$before" || {
                    probe_failed "Alt+3 painted no lens"
                    return 1
                }
                peer_phase "peer-lens-$round"
                read -r n mean max < <(frames "$work/peer-lens-$round.stats" "$lens_pixels")
                key alt+3
                procs[lens]=$((${procs[lens]:-0} + cpu))
                ;;
            alone)
                pid=$lens_pid
                peer_phase "peer-alone-$round"
                # Only the X server and the compositing manager: the program rests meanwhile.
                sum_base=$((sum_base + desk - cpu))
                base_s=$(awk -v a="$base_s" -v b="$seconds" 'BEGIN { print a + b }')
                continue
                ;;
            kmag | xzoom)
                if [ "$side" = kmag ]; then
                    desktop_part "kmag-$round" env XDG_CONFIG_HOME="$kcfg" kmag
                else
                    desktop_part "xzoom-$round" xzoom -mag 2 -source 240x135+840+472 -delay 33
                fi
                pid=${DESKTOP_PIDS[-1]}
                # xzoom names no process on its window: found by its title.
                local which=$pid
                [ "$side" = xzoom ] && which=xzoom
                desktop_wait 15 "$side's window" peer_window "$which" || {
                    probe_failed "$side showed no window"
                    return 1
                }
                local window
                window=$(peer_window "$which")
                # The window manager places it where it likes: moved to the right monitor.
                desktop_env xdotool windowmove "$window" 2400 300
                sleep 1
                probe frames "$window" "$((probe_seconds + 2))" >"$work/$side-$round.frames" &
                local counter=$!
                peer_phase "peer-$side-$round"
                wait "$counter"
                read -r n _ <"$work/$side-$round.frames"
                # The count ran a second longer on either side of the phase: its rate over the phase.
                n=$(awk -v f="${n:-0}" -v s="$seconds" -v t="$((probe_seconds + 2))" 'BEGIN { printf "%d", f * s / t }')
                kill -TERM "$pid" 2>/dev/null
                wait "$pid" 2>/dev/null
                procs[$side]=$((${procs[$side]:-0} + cpu))
                ;;
            esac
            cost[$side]=$((${cost[$side]:-0} + peer_ticks))
            pics[$side]=$((${pics[$side]:-0} + n))
            secs[$side]=$(awk -v a="${secs[$side]:-0}" -v b="$seconds" 'BEGIN { print a + b }')
        done
    done
    pid=$lens_pid
    key alt+3
    desktop_wait 10 "the lens once more" stats_grew "$(stats_lines)"
    local -A pct=() per=() fps=()
    for side in lens kmag xzoom; do
        local beyond_ticks
        beyond_ticks=$(awk -v d="${cost[$side]}" -v b="$sum_base" -v bs="$base_s" -v s="${secs[$side]}"             'BEGIN { x = d - b * s / bs; print (x > 0 ? x : 0) }')
        pct[$side]=$(awk -v c="$beyond_ticks" -v hz="$ticks" -v s="${secs[$side]}" 'BEGIN { printf "%.2f", 100 * c / hz / s }')
        per[$side]=$(awk -v c="$beyond_ticks" -v hz="$ticks" -v n="${pics[$side]}" 'BEGIN { printf "%.2f", n ? 1000 * c / hz / n : 0 }')
        fps[$side]=$(rate "${pics[$side]}" "${secs[$side]}")
    done
    section "d2) lens following the pointer over the busy window, 2 rounds beside kmag (following) and xzoom, order alternating"
    row "pictures per second" "${fps[lens]} (kmag ${fps[kmag]}, xzoom ${fps[xzoom]})" "<= 61 (one a display frame)" \
        "$(verdict "$(le "${fps[lens]}" 61)")"
    row "CPU, magnifier + X + compositor beyond the window" \
        "${pct[lens]} % (kmag ${pct[kmag]} %, xzoom ${pct[xzoom]} %): $(ratio "${pct[lens]}" "${pct[kmag]}")x kmag" \
        "<= 1x kmag's" "$(verdict "$(le "${pct[lens]}" "${pct[kmag]}")")"
    row "  per picture" "${per[lens]} ms (xzoom ${per[xzoom]} ms, kmag ${per[kmag]} ms): $(ratio "${per[lens]}" "${per[xzoom]}")x xzoom" \
        "<= 1x xzoom's" "$(verdict "$(le "${per[lens]}" "${per[xzoom]}")")"
    row "  CPU of the process alone" "$(percent_of "${procs[lens]}" "${secs[lens]}") % (kmag $(percent_of "${procs[kmag]}" "${secs[kmag]}") %, xzoom $(percent_of "${procs[xzoom]}" "${secs[xzoom]}") %)" "" ""
}
thread_wakes() { # thread_wakes PID: "tid name context-switches" of each thread
    local t
    for t in /proc/"$1"/task/*; do
        echo "${t##*/} $(tr ' ' _ <"$t/comm") $(awk '/ctxt_switches/ { n += $2 } END { print n }' "$t/status")"
    done
}
percent_of() { awk -v c="$1" -v hz="$ticks" -v s="$2" 'BEGIN { printf "%.2f", (s > 0 ? 100 * c / hz / s : 0) }'; }
# shellcheck disable=SC2317  # called by desktop_wait
peer_window() { # peer_window PID|TITLE: the largest window on screen of that process or title
    local w best="" most=0 size how=(--pid "$1")
    [[ $1 =~ ^[0-9]+$ ]] || how=(--name "$1")
    for w in $(desktop_env xdotool search --onlyvisible "${how[@]}" 2>/dev/null); do
        size=$(desktop_env xwininfo -id "$w" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w * h }')
        if [ "${size:-0}" -gt "$most" ]; then most=$size best=$w; fi
    done
    [ -n "$best" ] && echo "$best"
}

# ---- memory: fresh desktops of 2 and 4 monitors, only the halo shown -------------------------

# memory_desktop MONITORS: the halo on and moved over every monitor; sets mem_hwm, mem_added (the
# X server's resident memory it added, kB) and mem_xres (pixmap bytes of its clients).
memory_desktop() {
    local monitors=$1 rss0 rss1
    bench_desktop "$work/memory-$monitors" "$monitors" yes trayer || {
        probe_failed "the $monitors-monitor desktop did not start"
        return 1
    }
    rss0=$(x_memory)
    start_spotlumen
    ready_or_note "on $monitors monitors" || return 1
    driver move 1260 540
    halo_on || {
        probe_failed "Alt+1 painted nothing on $monitors monitors"
        return 1
    }
    driver circle 4 $((960 * monitors)) 540 $((960 * monitors - 100)) 4
    sleep 2
    mem_hwm=$(status_kb "$pid" VmHWM)
    rss1=$(x_memory)
    mem_added=$((rss1 - rss0))
    read -r mem_xres _ < <(probe xres "$pid")
    mem_xres=${mem_xres:-0}
    bench_desktop_stop
}

memory_probes() {
    memory_desktop 2 || return 1
    local hwm2=$mem_hwm added2=$mem_added xres2=$mem_xres per_monitor
    memory_desktop 4 || return 1
    per_monitor=$(awk -v a="$mem_added" -v b="$added2" 'BEGIN { printf "%.1f", (a - b) / 2 / 1024 }')
    section "memory, halo on and moved over every monitor: 2 and 4 monitors, fresh desktops"
    row "peak resident memory (VmHWM), 2 monitors" "$(mb "$hwm2") MB" "<= 40 MB" "$(verdict "$(le "$hwm2" $((40 * 1024)))")"
    row "peak resident memory (VmHWM), 4 monitors" "$(mb "$mem_hwm") MB" "<= 40 MB" \
        "$(verdict "$(le "$mem_hwm" $((40 * 1024)))")"
    row "X server resident memory it added" "$(mb "$added2") MB with 2, $(mb "$mem_added") MB with 4" "" ""
    row "X server memory per monitor" "$per_monitor MB" "<= 1 MB" "$(verdict "$(le "$per_monitor" 1)")"
    row "  (what 4 monitors add over 2, halved)" "" "" ""
    row "X server pixmap bytes of its clients" \
        "$(mb $((xres2 / 1024))) MB with 2, $(mb $((mem_xres / 1024))) MB with 4: $(mb $(((mem_xres - xres2) / 2048))) MB a monitor" \
        "" ""
}

# ---- no compositing manager --------------------------------------------------------------------

bare_desktop() {
    bench_desktop "$work/bare" 2 no trayer || {
        probe_failed "the desktop without a compositing manager did not start"
        return 1
    }
    local n mean max
    start_spotlumen
    ready_or_note "without a compositing manager" || return 1
    halo_moving bare-moving " without a compositing manager" || return 1
    section "g) no compositing manager: halo on, pointer moving at 60 Hz (${seconds} s), beside a)"
    row "CPU of the process" "$cpu_pct % (with a compositor $moving_pct %): $(ratio "$cpu" "$moving_cpu")x" \
        "<= 2x with a compositor" "$(verdict "$(le "$cpu" $((2 * moving_cpu)))")"
    row "CPU of the desktop (X + it)" "$desk_pct % (with a compositor $moving_desk_pct %)" "" ""
    row "frames painted per second" "$(rate "$n" "$seconds")" "" ""
    row "painted pixels per frame, mean" "$mean (with a compositor $moving_mean)" \
        "<= $((2 * halo_box)) (2x $halo_box)" "$(verdict "$(le "$mean" $((2 * halo_box)))")"
    row "painted pixels per frame, max" "$max" "<= $((2 * halo_box)) (2x $halo_box)" \
        "$(verdict "$(le "$max" $((2 * halo_box)))")"
    bench_desktop_stop
}

# ---- start-up ----------------------------------------------------------------------------------

# median VALUES...: the middle one (the lower of the two middle ones for an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# A presenter's start on the main desktop, measured by bench/screen_probe from the exec: the hot
# keys grabbed (Alt+1 tapped every millisecond from the exec, until a tap no longer reaches the
# probe's own focused window), the halo's first pixels after that Alt+1, the tray icon's first
# pixels in the tray, the CPU time until all three, a second later, and the private memory then.
# The yardstick is the reference follower's exec to its first window on screen: highlight-pointer
# is neither a Debian package nor on this machine. Starts take turns, five of each, medians.
startup_desktop() {
    bench_desktop "$work/start" 2 yes trayer || {
        probe_failed "the start-up desktop did not start"
        return 1
    }
    local tray geometry side i=0 out cpu_ms grab=() pixel=() icon=() cpu=() cpu1=() private=() ref=() ref_cpu=()
    tray=$(grep -o -m1 '0x[0-9a-f]*' <<<"$(grep '("panel" "trayer")' <<<"$(xwininfo -display "$DESKTOP_DISPLAY" -root -tree)")")
    read -r -a geometry <<<"$(desktop_window_geometry "$tray")"
    [ "${#geometry[@]}" = 4 ] || {
        probe_failed "the tray's window was not found"
        return 1
    }
    for side in ref ours ours ref ref ours ours ref ref ours; do
        i=$((i + 1))
        if [ "$side" = ref ]; then
            read -r out cpu_ms < <(probe first-pixels "$build/bench/reference_follower")
            ref+=("$out") ref_cpu+=("$cpu_ms")
            continue
        fi
        mkdir -p "$DESKTOP_DIR/config-$i"
        read -r -a out < <(desktop_env env SPOTLUMEN_FONTS="$build/fonts" XDG_CONFIG_HOME="$DESKTOP_DIR/config-$i" \
            "$build/bench/screen_probe" start 700 500 "$halo_half" "${geometry[@]}" "$program" 2>>"$DESKTOP_DIR/start.log")
        [ "${#out[@]}" = 6 ] || {
            probe_failed "the start-up probe gave no figures"
            return 1
        }
        grab+=("${out[0]}") pixel+=("${out[1]}") icon+=("${out[2]}") cpu+=("${out[3]}") cpu1+=("${out[4]}") private+=("${out[5]}")
    done
    local ref_ms goal g p t c
    ref_ms=$(median "${ref[@]}")
    goal=$(awk -v r="$ref_ms" 'BEGIN { printf "%.1f", 3 * r }')
    g=$(median "${grab[@]}") p=$(median "${pixel[@]}") t=$(median "${icon[@]}") c=$(median "${cpu[@]}")
    section "start-up: exec to Alt+1 at once, the halo and the tray icon (medians of ${#grab[@]} starts, taking turns with the yardstick's)"
    row "yardstick: reference follower, exec to its window" "$ref_ms ms (CPU $(median "${ref_cpu[@]}") ms)" \
        "(highlight-pointer: not on this machine)" ""
    row "exec to the hot keys grabbed" "$g ms (${grab[*]})" "<= 3x yardstick ($goal ms)" \
        "$(verdict "$(awk -v a="$g" -v b="$goal" 'BEGIN { print (a >= 0 && a <= b) }')")"
    row "exec to the halo's first pixels, Alt+1 at once" "$p ms (${pixel[*]})" "<= 3x yardstick ($goal ms)" \
        "$(verdict "$(awk -v a="$p" -v b="$goal" 'BEGIN { print (a >= 0 && a <= b) }')")"
    row "exec to the tray icon's first pixels" "$t ms (${icon[*]})" "<= 40 ms" \
        "$(verdict "$(awk -v a="$t" 'BEGIN { print (a >= 0 && a <= 40) }')")"
    row "CPU until the grab, the halo and the icon" "$c ms (${cpu[*]})" "<= 10 ms" "$(verdict "$(le "$c" 10)")"
    row "CPU until a second later" "$(median "${cpu1[@]}") ms" "" ""
    row "private memory a second later, halo on" "$(mb "$(median "${private[@]}")") MB" "<= 6 MB" \
        "$(verdict "$(le "$(median "${private[@]}")" $((6 * 1024)))")"
    bench_desktop_stop
}

# ---- a D-Bus tray ------------------------------------------------------------------------------

sntray_desktop() {
    if ! command -v xfce4-panel >/dev/null || ! command -v dbus-daemon >/dev/null || [ ! -f "$sntray_layout" ]; then
        probe_failed "xfce4-panel, dbus-daemon or $sntray_layout is missing"
        return 1
    fi
    bench_desktop "$work/sntray" 2 yes sntray || {
        probe_failed "the desktop with xfce4-panel's D-Bus tray did not start"
        return 1
    }
    start_spotlumen
    local registered=no host host_ticks
    desktop_wait 10 "Spotlumen's item in the D-Bus tray" sntray_registered && registered=yes
    sleep 3
    mapfile -t host < <(descendants "$panel_pid")
    local h0
    h0=$(cpu_ticks "${host[@]}")
    phase_begin
    sleep "$probe_seconds"
    phase_end sntray-rest
    host_ticks=$(cpu_delta "$h0" "$(cpu_ticks "${host[@]}")")
    local host_pct
    host_pct=$(percent "$host_ticks")
    section "h) xfce4-panel's D-Bus tray, nothing moving (${seconds} s)"
    row "Spotlumen's item registered" "$registered" "yes" "$(verdict "$([ "$registered" = yes ] && echo 1 || echo 0)")"
    row "CPU of the tray host (${#host[@]} processes)" "$host_pct %" "< 2 %" "$(verdict "$(lt "$host_pct" 2)")"
    row "CPU of Spotlumen" "$cpu_pct %" "< 2 %" "$(verdict "$(lt "$cpu_pct" 2)")"
    row "wake-ups of Spotlumen" "$wakes" "" ""
    quit_probe "with its item in the D-Bus tray" || return 1
    bench_desktop_stop
}

# lens_part: only d2 on a fresh main desktop: Spotlumen with its lens on over the busy window.
lens_part() {
    bench_desktop "$work/main" 2 yes trayer || {
        probe_failed "the virtual desktop did not start"
        return 1
    }
    local n mean max busy
    start_spotlumen
    desktop_wait 20 "Spotlumen's tray icon" desktop_tray_icon "$pid" || {
        probe_failed "Spotlumen showed no tray icon"
        return 1
    }
    env "${DESKTOP_ENV[@]}" "$build/bench/desktop_driver" busy $busy_area >"$work/busy.id" 2>"$work/busy.log" &
    busy=$!
    DESKTOP_PIDS+=("$busy")
    DESKTOP_NAMES+=(busy-window)
    desktop_wait 10 "the busy window" grep -q 0x "$work/busy.id" || {
        probe_failed "the busy window did not show"
        return 1
    }
    driver move 1110 540
    key alt+3
    desktop_wait 10 "the lens's first frame" grep -q " $lens_pixels\$" "$stats" || {
        probe_failed "Alt+3 painted no lens"
        return 1
    }
    lens_beside_peers || return 1
    bench_desktop_stop
}

run_probes() {
    program="$build/spotlumen"
    local tool
    for tool in "$program" "$build"/bench/{desktop_driver,screen_probe,reference_follower,reference_magnifier}; do
        [ -x "$tool" ] || {
            probe_failed "$tool is not built"
            return
        }
    done
    local missing=() t
    for t in setsid Xvfb xrandr xprop xwininfo openbox xcompmgr trayer xdotool xlogo; do
        command -v "$t" >/dev/null 2>&1 || missing+=("$t")
    done
    [ ${#missing[@]} -eq 0 ] || {
        probe_failed "missing ${missing[*]} (tools/setup.sh installs them)"
        return
    }
    echo "== process probes (about five minutes)"
    local parts=" $bench_parts "
    if [[ $parts == *" main "* ]]; then main_desktop || { bench_desktop_stop; return; }; fi
    if [[ $parts == *" start "* ]]; then startup_desktop || bench_desktop_stop; fi
    if [[ $parts == *" memory "* ]]; then memory_probes || bench_desktop_stop; fi
    if [[ $parts == *" bare "* ]]; then bare_desktop || bench_desktop_stop; fi
    if [[ $parts == *" sntray "* ]]; then sntray_desktop || bench_desktop_stop; fi
    if [[ $parts == *" d2 "* ]]; then lens_part || bench_desktop_stop; fi
}

sntray_layout="$here/../bench/xfce4-panel-sntray.xml" # a panel with a task list, the D-Bus tray and a clock

# shellcheck disable=SC2317  # called by the trap
finish() {
    trap - EXIT INT TERM
    bench_desktop_stop
    if [ -n "${SPOTLUMEN_BENCH_KEEP:-}" ]; then echo "bench: files kept in $work"; else rm -rf "$work"; fi
}
trap finish EXIT
trap 'exit 2' INT TERM

# The parts to run, for a look at some of them (default: all; d2 is a part of main).
bench_parts=${BENCH_PARTS:-programs main start memory bare sntray wayland}
bench_setup
[[ " $bench_parts " != *" programs "* ]] || run_benchmarks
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

# ---- Plasma and GNOME on Wayland ---------------------------------------------------------------

# Each on its own desktop (a headless KWin, a headless GNOME Shell) with its own table; skipped in
# one line where it cannot run, and when only some parts were asked for.
wayland=0
if [[ " $bench_parts " != *" wayland "* ]]; then
    :
elif [ ! -x /usr/bin/kwin_wayland ]; then
    echo "bench: Plasma Wayland figures skipped: kwin_wayland is not installed"
elif [ ! -f "$build/kwin-plugins/kwin/effects/plugins/spotlumen.so" ]; then
    echo "bench: Plasma Wayland figures skipped: the KWin effect is not built (KWin's development files are missing)"
else
    "$here/../bench/plasma_wayland.sh" "$build"
    wayland=$?
fi
if [[ " $bench_parts " == *" wayland "* ]] && command -v gnome-shell >/dev/null 2>&1; then
    "$here/../bench/gnome_wayland.sh" "$build"
    case $? in 1) table+=("GNOME on Wayland|||MISSED") ;; 2) broken=1 ;; esac
fi

if [ "$broken" -ne 0 ] || [ "$wayland" -eq 2 ]; then exit 2; fi
[ "$wayland" -eq 0 ] || exit 1
for entry in "${table[@]}"; do
    [ "${entry##*|}" = MISSED ] && exit 1
done
exit 0
