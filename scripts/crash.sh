#!/usr/bin/env bash
# kill -9 at any moment: builds the release build and runs the crash test, which kills the
# monitor's core two hundred times while it copies logs and saves its registry, and the report
# tool while it writes, checking after every kill that nothing stored is lost or torn.
#   scripts/crash.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DMX40D_WERROR=ON
cmake --build build -j "$(nproc)" --target test_crash_safety
ctest --test-dir build --output-on-failure -L crash
