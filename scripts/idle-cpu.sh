#!/usr/bin/env bash
# The monitor's own CPU use, as an operator's machine sees it: mx40d-demo (offscreen) with ten
# simulated machines, measured from /proc over a window after a warm-up, in three cases:
# ten machines idle (their logs home), ten machines copying their logs, and no machine at
# all (20,000 records a machine keep all ten copying through a minute's window at the
# simulated link's pace); then, for scale, a bare Qt program with the same two 10 ms timers, and a
# program without Qt that only wakes a hundred times a second (bench_timer_floor).
# The simulated machines run inside the demo's process, so their work is counted too.
#   scripts/idle-cpu.sh [SECONDS]      (default 60; needs a release build in build/)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
demo=build/app/mx40d-demo
floor=build/bench/bench_timer_floor
[ -x "$demo" ] || { echo "build the release build first (scripts/test.sh)" >&2; exit 2; }
tck=$(getconf CLK_TCK)
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# measure LABEL WARMUP COMMAND...: CPU share and the main thread's wake-ups per second (its
# voluntary context switches) over $seconds.
measure() {
    local label=$1 warm=$2
    shift 2
    # A temporary folder of its own, so that a demo the user runs is not taken for this one.
    TMPDIR="$folder" QT_QPA_PLATFORM=offscreen "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$warm"
    local a c1 b c2
    a=$(awk '{print $14+$15}' "/proc/$pid/stat")
    c1=$(awk '/^voluntary_ctxt_switches/{print $2}' "/proc/$pid/status")
    sleep "$seconds"
    b=$(awk '{print $14+$15}' "/proc/$pid/stat")
    c2=$(awk '/^voluntary_ctxt_switches/{print $2}' "/proc/$pid/status")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    awk -v l="$label" -v a="$a" -v b="$b" -v t="$tck" -v s="$seconds" -v c1="$c1" -v c2="$c2" \
        'BEGIN { printf "%-34s %6.2f s of CPU in %d s = %5.2f %% of a core, %5.0f main-thread wake-ups/s\n", l, (b-a)/t, s, 100*(b-a)/t/s, (c2-c1)/s }'
}

run=$((seconds + 60))
measure "ten machines, idle" 30 \
    "$demo" --folder "$folder/idle" --machines 10 --quit-after "$run"
measure "ten machines, copying their logs" 15 \
    "$demo" --folder "$folder/copying" --machines 10 --records 20000 --quit-after "$run"
measure "no machine" 15 "$demo" --folder "$folder/none" --machines 0 --quit-after "$run"
if [ -x "$floor" ]; then
    measure "bare Qt, two 10 ms timers" 5 "$floor" "$run"
    measure "no Qt, a 10 ms sleep in a loop" 5 "$floor" "$run" poll
fi
exit 0
