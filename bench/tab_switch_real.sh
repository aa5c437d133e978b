#!/usr/bin/env bash
# Switching tabs in the real editor (WebKitGTK page under Xvfb, private HOME): a click on a tab of the title
# bar's strip between two open 5 MB Markdown documents, timed inside the page from the press to the second
# frame after the document shows (bench/tab_switch_probe.js), 40 switches; the baseline, measured in the
# same run, is the same switches between two documents of a few lines. Prints the median and the 95th
# percentile of each, their ratio, and the goal (95th percentile under 50 ms). Needs a built tree.
set -uo pipefail
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
bench_fill "$docs/big1.md" $((5 * 1024 * 1024)) markdown
bench_fill "$docs/big2.md" $((5 * 1024 * 1024)) markdown
printf '# Small one\n\nA line.\n' >"$docs/small1.md"
printf '# Small two\n\nAnother line.\n' >"$docs/small2.md"
log=$E2E_TMP/editor.log
MIRELPAD_TEST_PROBE=$(cd "$(dirname "$0")" && pwd)/tab_switch_probe.js e2e_start_editor "$log" \
  "$docs/big1.md" "$docs/big2.md" "$docs/small1.md" "$docs/small2.md"
e2e_wait_for "$log" '^TEST-PROBE(-ERROR)? ' 240 || { echo "no probe result" >&2; exit 1; }
grep -q '^TEST-PROBE-ERROR' "$log" && { grep '^TEST-PROBE-ERROR' "$log" >&2; exit 1; }
result=$(grep '^TEST-PROBE ' "$log" | head -n 1 | cut -d' ' -f2-)
p95=$(python3 - "$result" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
def stats(values):
    values = sorted(values)
    return values[len(values) // 2], values[min(len(values) - 1, int(len(values) * 0.95))]
bm, b95 = stats(r["big"])
sm, s95 = stats(r["small"])
print(f"5 MB documents: median {bm:.1f} ms, 95th percentile {b95:.1f} ms ({len(r['big'])} switches)", file=sys.stderr)
print(f"baseline, documents of a few lines: median {sm:.1f} ms, 95th percentile {s95:.1f} ms", file=sys.stderr)
print(f"ratio 5 MB / baseline at the 95th percentile: {b95 / s95:.2f}", file=sys.stderr)
print(f"{b95:.1f}")
PY
)
bench_goal "tab switch between two 5 MB documents, 95th percentile in ms" "${p95:--}" 50
