#!/usr/bin/env bash
# Ten simulated machines for a simulated day with every kind of fault, plugged and unplugged
# at random, running jobs while their logs are copied: every record must arrive exactly once
# and in order. Runs in the release build, then under the address and undefined-behaviour
# sanitizers, and prints its figures (records, commands, faults, link changes, memory at the
# start, the middle and the end).
#   scripts/soak.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for mode in release sanitize; do
    case "$mode" in
        release)  build=build;          extra=(-DMX40D_WERROR=ON) ;;
        sanitize) build=build-sanitize; extra=(-DMX40D_WERROR=ON -DMX40D_SANITIZE=ON -DMX40D_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug) ;;
    esac
    cmake -S . -B "$build" -G Ninja "${extra[@]}" >/dev/null
    cmake --build "$build" -j "$(nproc)" --target test_soak
    echo "== soak, $mode build"
    # The whole output is kept; the figures are shown, and on a failure the end of the log.
    if ctest --test-dir "$build" --output-on-failure -V -L soak >"$build/soak.log" 2>&1; then
        grep -E 'start:|middle:|end:|tests passed' "$build/soak.log"
    else
        grep -E 'start:|middle:|end:' "$build/soak.log" || true
        echo "== the soak failed in the $mode build; the end of $build/soak.log:"
        tail -n 80 "$build/soak.log"
        exit 1
    fi
done
