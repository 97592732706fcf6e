#!/usr/bin/env bash
# Runs every fuzz target of a KES_FUZZ build for a bounded time, all at once, each from a copy of
# its seed corpus. Fails when a target finds a crash, a leak or a hang; the input that did it is
# kept in the output directory.
#
#   fuzz/run_fuzzers.sh BUILD_DIR [SECONDS] [OUTPUT_DIR]
#
# FUZZ_WORKERS=N runs each target in N forked workers that go on past a failure (for a long run:
# every failing input is kept, and the figures are added up at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir="${1:?usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS] [OUTPUT_DIR]}"
seconds="${2:-60}"
output="${3:-$build_dir/fuzz-run}"
workers="${FUZZ_WORKERS:-0}"
targets=(movie_header playback_sound playback_quiet switches blaster settings kesplay_setup
         kesmux_dialogue)

symbolizer="$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)"
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

mkdir -p "$output"
output="$(cd "$output" && pwd)"
pids=()
for t in "${targets[@]}"; do
  binary="$build_dir/fuzz/kes_fuzz_$t"
  [ -x "$binary" ] || { echo "missing $binary (build with -DKES_FUZZ=ON)" >&2; exit 1; }
  rm -rf "$output/$t"
  mkdir -p "$output/$t/corpus" "$output/$t/artifacts" "$output/$t/run"
  cp fuzz/corpus/"$t"/* "$output/$t/corpus/"
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$output/$t/artifacts/")
  if [ "$workers" -gt 0 ]; then
    options+=(-fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  # The targets make their scratch directories in the current one.
  binary="$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")"
  (cd "$output/$t/run" && exec "$binary" "${options[@]}" "$output/$t/corpus" \
     >"$output/$t/log.txt" 2>&1) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  last="$(grep -E '^#[0-9]+' "$output/$t/log.txt" | tail -1 || true)"
  found="$(find "$output/$t/artifacts" -type f | wc -l)"
  echo "$t: exit $status, $found failing inputs; $last"
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    grep -E 'ERROR|SUMMARY|Test unit written' "$output/$t/log.txt" | head -20 || true
  fi
done
exit "$failed"
