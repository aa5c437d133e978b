#!/usr/bin/env bash
# Every benchmark of bench/README.md's table, one after another, on a built tree: each one's whole output goes
# to its own log in the run's folder, and at the end, for each benchmark, the time and `uptime`'s one-minute
# load at its start and at its end, how long it took, whether it ran to its end, its figure lines and its
# `goal: ... met|missed` lines. A benchmark that fails (over its time limit, no goal line, a goal line
# without its figure, or a non-zero exit with every goal met) is reported so and the run goes on with the
# next.
#
# Some run shorter than their defaults so that the whole run takes about 35 minutes on a quiet machine:
#   bench/key_latency.sh           5 rounds of 20 keys a block (10 of 30 by default)
#   bench/page_jump_real.sh        2 rounds (3)
#   bench/new_sheet_close.sh       25 rounds (200)
#   bench/page_typing_real.sh      1 round of 200 keys (2 rounds)
#   bench/page_scroll_real.sh      1 round of 100 keys (2 rounds)
#   bench/crash_kills.sh           60 kills (1,000)
#   bench/fuzz_long.sh             150 s of every target side by side (10 million executions a target by
#                                  default), after its own build in build-fuzz-long
# The others run as their defaults: start paint 5 rounds, window start 7, page table 3 of 100 keys, page
# open 3, tab switch 40 switches, agent edit 7 rounds, spell check 30, the other native benchmarks, deep
# notes, and hostile tasks at 1, 2 and 8 times (with the seed 1).
#
# Run: bench/run_all.sh [log folder]   (default build/bench-runs/<UTC date and time>)
# env: RUN_ALL_ONLY, names of the benchmarks to run (as the summary names them), split by blanks;
#      RUN_ALL_SHORT=1, the fewest rounds that still give every figure (a check that each one runs, some
#      minutes in all; its figures are not the table's).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MIRELPAD_BUILD_DIR:-$root/build}
out=${1:-$build/bench-runs/$(date -u +%Y%m%d-%H%M%S)}
mkdir -p "$out" || exit 1
out=$(cd "$out" && pwd)
[ -x "$build/bin/mirelpad" ] && [ -x "$build/bench/bench_start_paint" ] || { echo "no built tree in $build" >&2; exit 1; }
[ -d "$root/web/dist" ] || { echo "no built page in web/dist: build the tree" >&2; exit 1; }
cd "$root" || exit 1

short=${RUN_ALL_SHORT:-0}
# pick <whole run's value> <short check's value>
pick() { if [ "$short" = 1 ]; then echo "$2"; else echo "$1"; fi; }
nb=$build/bench

# Each benchmark: name, time limit in minutes, the lines of its output that carry its figures (an extended
# regular expression; the goal lines are taken apart), and its command (run by bash from the tree's root).
names=() limits=() figures=() commands=()
add() { names+=("$1") limits+=("$2") figures+=("$3") commands+=("$4"); }

# The figure lines of most: the ones that give a median, a percentile or a ratio.
common='median|p95|95th|ratio| x the |×|MiB|at most [0-9.]+ ms after'
add start_paint 15 '^[0-9].* note|text painted|/ bare CodeMirror view' "bench/start_paint.sh $(pick 5 2)"
add key_latency 40 '^[A-Z]|^  (Mirelpad|bare CodeMirror view) |round by round|^  memory' \
  "bench/key_latency.sh $(pick '5 20' '2 8')"
add window_start 10 'median|ratio' "xvfb-run -a -s '-screen 0 1280x1024x24' $nb/bench_window_start $(pick 7 2)"
add page_jump 15 'longest stall' "bench/page_jump_real.sh $(pick 2 1)"
add new_sheet_close 15 '^rounds' "ROUNDS=$(pick 25 5) bench/new_sheet_close.sh"
add page_typing 20 "$common" "bench/page_typing_real.sh $(pick '1 200' '1 40')"
add page_scroll 20 "$common" "bench/page_scroll_real.sh $(pick '1 100' '1 30')"
add page_table 15 "$common" "bench/page_table_real.sh $(pick '3 100' '1 20')"
add page_open 15 '^open until|^read back|^memory' "bench/page_open_real.sh $(pick 3 1)"
add tab_switch 10 "$common" "bench/tab_switch_real.sh"
add agent_edit 15 '^  [a-z-]+ +mrpad|RSS' "bench/agent_edit_real.sh $(pick 7 2)"
add control_roundtrip 5 'round trip|ratio|per second' "$nb/bench_control_roundtrip"
add document_file 10 '^  ' "$nb/bench_document_file_bench"
add companion 5 '^(start|one request|round trip):' "$nb/bench_mrpad_bench"
add spell_check 10 '^(baseline|en-US|ratio)' "$nb/bench_spell_check $(pick 30 5)"
add file_watch 5 'median|ratio' "$nb/bench_watch_latency"
add crash_kills 30 '^  (kills|temporary)' "KILLS=$(pick 60 10) bench/crash_kills.sh"
add fuzz_long 20 '^(fuzz target|control_line|mcp_line|settings|document_decoder|page_message|wall time)' \
  "FUZZ_SECONDS=$(pick 150 20) bench/fuzz_long.sh"
add deep_notes 10 'longest task, plain mode' "node bench/deep_notes.mjs"
# Its goal lines give each shape's ratio; the figures beside them are in its log.
add hostile_tasks 30 '^random mixes' "SEED=1 SIZES=$(pick 1,2,8 1) node bench/hostile_tasks.mjs"

# load: uptime's one-minute load average.
load() { cut -d' ' -f1 /proc/loadavg; }
# wanted <name>: whether RUN_ALL_ONLY (when set) names it.
wanted() { [ -z "${RUN_ALL_ONLY:-}" ] || [[ " $RUN_ALL_ONLY " == *" $1 "* ]]; }

summary=$out/summary.txt
: >"$summary"
run_started=$(date -u +%H:%M:%S)
run_load=$(load)
echo "all benchmarks, $([ "$short" = 1 ] && echo 'short check rounds' || echo 'the whole run'), logs in $out"
echo "at $(git rev-parse --short HEAD 2>/dev/null), uptime at the start: $(uptime)"
failed=()
for i in "${!names[@]}"; do
  name=${names[$i]}
  wanted "$name" || continue
  log=$out/$name.log
  started=$(date -u +%H:%M:%S)
  start_load=$(load)
  begun=$SECONDS
  echo "[$started] $name: ${commands[$i]}"
  {
    echo "command: ${commands[$i]}"
    echo "uptime at the start: $(uptime)"
  } >"$log"
  timeout --kill-after=30 "$((limits[i] * 60))" bash -c "${commands[$i]}" >>"$log" 2>&1 </dev/null
  status=$?
  echo "uptime at the end: $(uptime)" >>"$log"
  took=$((SECONDS - begun))
  goals=$(grep -E '^goal: ' "$log")
  # Some benchmarks exit with 1 when a goal is missed: that is a figure, not a failure to run.
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    verdict="FAILED: over its limit of ${limits[$i]} min"
  elif [ -z "$goals" ]; then
    verdict="FAILED: no goal line (exit status $status)"
  elif grep -qE '\): (-|-[0-9.]+), missed$' <<<"$goals"; then
    verdict="FAILED: a goal without its figure (exit status $status)"
  elif [ "$status" -ne 0 ] && ! grep -qE '[ :,]missed([ ,]|$)' <<<"$goals"; then
    verdict="FAILED: exit status $status"
  else
    verdict="ran"
  fi
  [ "$verdict" = ran ] || failed+=("$name")
  {
    printf '== %s: %s, %s load %s -> %s load %s, %d min %02d s\n' "$name" "$verdict" "$started" "$start_load" \
      "$(date -u +%H:%M:%S)" "$(load)" $((took / 60)) $((took % 60))
    grep -vE '^(goal: |command: |uptime at)' "$log" | grep -E -- "${figures[$i]}" | head -n 60 | sed 's/^/  /'
    [ -n "$goals" ] && sed 's/^/  /' <<<"$goals"
    [ "$verdict" = ran ] || { echo "  last lines of $log:"; grep -v '^goal: ' "$log" | tail -n 8 | sed 's/^/    /'; }
  } >>"$summary"
  echo "[$(date -u +%H:%M:%S)] $name: $verdict after $((took / 60)) min $((took % 60)) s"
done

echo
echo "summary, $run_started load $run_load -> $(date -u +%H:%M:%S) load $(load)"
cat "$summary"
met=$(grep -cE '^  goal: .*[ :,]met([ ,]|$)' "$summary")
missed=$(grep -cE '^  goal: .*[ :,]missed([ ,]|$)' "$summary")
echo "goals met: $met, missed: $missed; benchmarks failed: ${#failed[@]}${failed:+ (${failed[*]})}"
echo "logs: $out"
[ "${#failed[@]}" -eq 0 ]
