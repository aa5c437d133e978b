#!/usr/bin/env bash
# The long fuzz runs: every fuzz target of tests/fuzz for FUZZ_RUNS executions (default 10 million) on its
# committed corpus, the targets side by side (one process each, at low priority). Built in build-fuzz-long
# with UBSan but without ASan (FUZZ_ASAN=1 keeps ASan, about three times slower). Prints per target the
# executions, the coverage reached, the faults found (0 expected) and the executions a second; with a
# fault, the input is kept under build-fuzz-long/artifacts. FUZZ_SECONDS bounds each target by time as well
# (libFuzzer's -max_total_time): whichever comes first ends it.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${FUZZ_RUNS:-10000000}
time_bound=()
[ -n "${FUZZ_SECONDS:-}" ] && time_bound=(-max_total_time="$FUZZ_SECONDS")
build=$root/build-fuzz-long
asan_off=ON
[ "${FUZZ_ASAN:-0}" = 1 ] && asan_off=OFF
targets=(control_line mcp_line settings document_decoder page_message)

cmake -S "$root" -B "$build" -G Ninja -DMIRELPAD_FUZZ=ON -DMIRELPAD_FUZZ_WITHOUT_ASAN=$asan_off -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build.configure.log" 2>&1 && cmake --build "$build" -j 4 >"$build.build.log" 2>&1 ||
  { tail -n 30 "$build.build.log"; exit 1; }

work=$(mktemp -d /tmp/mirelpad-fuzz-long-XXXXXX)
mkdir -p "$build/artifacts"
started=$(date +%s)
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  cp "$root/tests/fuzz/corpus/$target/"* "$work/$target/"
  nice -n 10 "$build/tests/fuzz/fuzz_$target" -runs="$runs" "${time_bound[@]}" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$work/$target" >"$work/$target.log" 2>&1 &
done
wait
echo "fuzz target        executions  coverage  faults  executions/s  (sanitizers: UBSan$([ $asan_off = OFF ] && echo ', ASan'))"
for target in "${targets[@]}"; do
  log=$work/$target.log
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  per_second=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | cut -d' ' -f2)
  faults=$(ls "$build/artifacts/$target-"* 2>/dev/null | wc -l)
  printf '%-18s %11s %9s %7s %13s\n' "$target" "${executed:-?}" "${coverage:-?}" "$faults" "${per_second:-?}"
done
echo "wall time: $(($(date +%s) - started)) s"
all_faults=$(ls "$build/artifacts/" 2>/dev/null | wc -l)
echo "goal: faults found by all targets (at most 0): $all_faults, $([ "$all_faults" -eq 0 ] && echo met || echo missed)"
rm -rf "$work"
