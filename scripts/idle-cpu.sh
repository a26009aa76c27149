#!/usr/bin/env bash
# The monitor's own CPU use, with the machines outside its process: mx40d-demo (offscreen,
# no simulated machines of its own, the drive index kept, the floor overview shown) listens
# at a machine socket, and mx40d-sim --serve connects ten simulated machines to it, served
# in real time at the link's pace (a report a millisecond). Only the monitor's process is
# measured, from /proc, over a window after a warm-up:
#   - ten machines idle (their logs home): the share of a core, and the CPU time per command
#     the machines answered (the status polls of idle machines);
#   - ten machines downloading their logs: the share of a core, and the CPU time per record
#     downloaded;
#   - the same monitor with no machine, a bare Qt program with the same two 10 ms timers, and
#     a program without Qt that only wakes a hundred times a second: this machine's floor.
#   scripts/idle-cpu.sh [SECONDS]      (default 120; needs a release build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
demo=build/app/mx40d-demo
sim=build/app/mx40d-sim
floor=build/bench/bench_timer_floor
[ -x "$demo" ] && [ -x "$sim" ] || { echo "build the release build first (scripts/test.sh)" >&2; exit 2; }
tck=$(getconf CLK_TCK)
folder=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

cpu() { awk '{print $14+$15}' "/proc/$1/stat"; }
stat_field() { [ -f "$1" ] && awk -v f="$2" '{print $f}' "$1" || echo 0; }

# monitor LABEL WARMUP RECORDS [MACHINES]: a monitor with MACHINES served machines of RECORDS
# records each (none when MACHINES is 0), measured over $seconds after WARMUP seconds.
monitor() {
    local label=$1 warm=$2 records=$3 machines=${4:-10}
    local dir="$folder/$label"
    mkdir -p "$dir"
    # A temporary folder of its own, so that a demo the user runs is not taken for this one.
    TMPDIR="$dir" QT_QPA_PLATFORM=offscreen "$demo" --folder "$dir/work" --machines 0 \
        --machine-socket "$dir/m.sock" --quit-after $((warm + seconds + 30)) >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 100); do [ -S "$dir/m.sock" ] && break; sleep 0.1; done
    local spid=""
    if [ "$machines" -gt 0 ]; then
        "$sim" --serve "$dir/m.sock" --machines "$machines" --records "$records" \
            --stats "$dir/stats" --seconds $((warm + seconds + 30)) >/dev/null 2>&1 &
        spid=$!
        pids+=("$spid")
    fi
    sleep "$warm"
    if [ -n "$spid" ] && { ! kill -0 "$spid" 2>/dev/null || [ ! -s "$dir/stats" ]; }; then
        echo "$label: the simulated machines did not reach the monitor" >&2
        exit 1
    fi
    local a c1 r1 b c2 r2
    a=$(cpu "$pid"); c1=$(stat_field "$dir/stats" 1); r1=$(stat_field "$dir/stats" 3)
    sleep "$seconds"
    b=$(cpu "$pid"); c2=$(stat_field "$dir/stats" 1); r2=$(stat_field "$dir/stats" 3)
    if [ -n "$spid" ] && [ "$c2" -le "$c1" ]; then
        echo "$label: the machines took no command in the window" >&2
        exit 1
    fi
    [ -n "$spid" ] && kill "$spid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v l="$label" -v a="$a" -v b="$b" -v t="$tck" -v s="$seconds" -v c="$((c2 - c1))" \
        -v r="$((r2 - r1))" 'BEGIN {
            cpu = (b - a) / t
            printf "%-32s %6.2f s of CPU in %d s = %5.2f %% of a core", l, cpu, s, 100 * cpu / s
            if (r > 0) printf ", %d records, %.0f us a record", r, 1e6 * cpu / r
            else if (c > 0) printf ", %d commands, %.0f us a command", c, 1e6 * cpu / c
            printf "\n" }'
}

# floor_of LABEL COMMAND...: a program of this machine's floor, measured the same way.
floor_of() {
    local label=$1
    shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    pids+=("$pid")
    sleep 5
    local a b
    a=$(cpu "$pid")
    sleep "$seconds"
    b=$(cpu "$pid")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v l="$label" -v a="$a" -v b="$b" -v t="$tck" -v s="$seconds" \
        'BEGIN { printf "%-32s %6.2f s of CPU in %d s = %5.2f %% of a core\n", l, (b-a)/t, s, 100*(b-a)/t/s }'
}

monitor "ten machines, idle" 40 24
monitor "ten machines, downloading" 20 100000
monitor "no machine" 15 0 0
if [ -x "$floor" ]; then
    QT_QPA_PLATFORM=offscreen floor_of "bare Qt, two 10 ms timers" "$floor" $((seconds + 30))
    floor_of "no Qt, a 10 ms sleep in a loop" "$floor" $((seconds + 30)) poll
fi
exit 0
