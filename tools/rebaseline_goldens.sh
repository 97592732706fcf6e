#!/usr/bin/env bash
# Re-baselines the golden runs: runs every case of tests/golden_runs_test.cpp with the build in
# BUILD_DIR (default build) and writes what it saw into tests/golden/. Use it only when a change
# of what kesplay shows, plays, traces or prints is meant, and say which baselines changed and why
# in the commit message; `git diff tests/golden` shows them.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
cmake --build "$build_dir" --target kes_tests kesplay demo_movie
KES_GOLDEN_REBASELINE=1 "$build_dir/tests/kes_tests" --gtest_filter='Cases/GoldenRuns.*'
git status --short tests/golden
