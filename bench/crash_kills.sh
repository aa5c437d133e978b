#!/usr/bin/env bash
# The long crash-safety run: the kill loop of tests/e2e/run-crash-safety with KILLS kills (default 1,000),
# each kill's outcome printed as it happens. Prints the kills, how many saves reached the disk, the torn
# files (0 expected) and the temporary copies left after the next start (0 expected), then their goal lines.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/goal.sh"
out=$(mktemp /tmp/mirelpad-crash-kills.XXXXXX)
KILLS=${KILLS:-1000} CRASH_PROGRESS=1 "$root/tests/e2e/run-crash-safety" | tee "$out"
status=${PIPESTATUS[0]}
torn=$(sed -n 's/.*torn files: \([0-9][0-9]*\).*/\1/p' "$out" | tail -n 1)
left=$(sed -n 's/.*killed saves: [0-9]*, after the next start: \([0-9][0-9]*\).*/\1/p' "$out" | tail -n 1)
failed=$(sed -n 's/^SUITE-RESULT [0-9][0-9]* \([0-9][0-9]*\).*/\1/p' "$out" | tail -n 1)
rm -f "$out"
bench_goal "files torn by a kill while saving" "${torn:--}" 0
bench_goal "temporary copies of killed saves left after the next start" "${left:--}" 0
[ "$status" -eq 0 ] && [ "${failed:-1}" -eq 0 ]
