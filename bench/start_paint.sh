#!/usr/bin/env bash
# From exec to the first frame with a note's text, Mirelpad beside the bare page showing the same text, in
# turns (bench/window/start_paint.cpp), on an X display of its own without a window manager, so that the
# windows map straight on the root and nothing else draws. Prints where each start's time goes and the goal
# lines; `uptime` before and after. Needs a built tree. Run: bench/start_paint.sh [rounds] (default 5)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../tests/e2e/lib.sh"
e2e_private_home
e2e_start_x || { echo "no X display" >&2; exit 1; }
BENCH=$E2E_BUILD/bench/bench_start_paint
[ -x "$BENCH" ] || { echo "no $BENCH: build the tree" >&2; exit 1; }
echo "uptime at the start: $(uptime)"
"$BENCH" "${1:-5}"
status=$?
echo "uptime at the end: $(uptime)"
exit "$status"
