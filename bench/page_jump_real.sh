#!/usr/bin/env bash
# A jump into the middle of a long note in the real editor (WebKitGTK page under Xvfb, private HOME), by
# `mrpad select` to its middle line soon after it opened (before the background parse got there), and in the
# 5 MB note of math, callouts and HTML also by `mrpad scroll --line` to that line and by `mrpad scroll
# --heading` to the heading of the outline nearest after it (the outline's jump): the longest
# the page's main thread was held up in the 10 s after the jump, that is how long the page froze
# (bench/page_jump_probe.js notes it inside the page). Jumped into a 5 MB Markdown document with the live preview on
# (headings, emphasis, links, code, lists, math blocks, callouts, task lists and HTML blocks) and into the
# typing benchmark's 5 MB document (headings, emphasis, links, code and lists only); the baseline, measured
# in the same run, is the same jump in a document of a few pages of plain paragraphs.
# Prints the median of each and its ratio to the baseline; and the time from the frame that jumped until the
# lines in view show rendered (bench/page_jump_probe.js), beside the same for the baseline. Needs a built tree.
# Run: bench/page_jump_real.sh [rounds]   (env: SETTLE_S, seconds between opening and jumping, default 0.5)
set -uo pipefail
ROUNDS=${1:-3}
SETTLE_S=${SETTLE_S:-0.5}
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
bench_fill "$docs/big.md" $((5 * 1024 * 1024)) preview
bench_fill "$docs/plainer.md" $((5 * 1024 * 1024)) markdown
for n in $(seq 1 400); do printf 'Paragraph %s of plain words.\n\n' "$n"; done >"$docs/small.md"
printf 'start\n' >"$docs/start.md"

log=$E2E_TMP/editor.log
MIRELPAD_TEST_PROBE=$(cd "$(dirname "$0")" && pwd)/page_jump_probe.js e2e_start_editor "$log" "$docs/start.md"
"$MRPAD" read "$docs/start.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }

# jump <file> <name> [select|line|heading]: opens a copy at its start, waits SETTLE_S, jumps to its middle
# line (the cursor put there, the view scrolled there, or scrolled to the first heading after it) and adds
# the longest stall in ms to $E2E_TMP/<kind>.stall (kind: the name without its round).
jump() {
  local copy=$docs/$2 middle heading
  cp "$1" "$copy"
  middle=$(awk 'END { print int(NR / 2) }' "$copy")
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; return 1; }
  sleep "$SETTLE_S"
  local asked=$EPOCHREALTIME
  case ${3:-select} in
    select) "$MRPAD" select "$copy" "$middle:1" >/dev/null || echo "no cursor placed in $copy" >&2 ;;
    line) "$MRPAD" scroll "$copy" --line "$middle" >/dev/null || echo "no scroll in $copy" >&2 ;;
    heading)
      heading=$(awk -v from="$middle" 'NR >= from && /^#+ / { sub(/^#+ /, ""); print; exit }' "$copy")
      "$MRPAD" scroll "$copy" --heading "$heading" >/dev/null || echo "no scroll to $heading in $copy" >&2 ;;
  esac
  awk -v a="$asked" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f\n", (b - a) * 1000 }' >>"$E2E_TMP/${2#r*-}.took"
  local line=""
  for _ in $(seq 100); do
    line=$(grep "^TEST-COMMAND \"bench-jump $2 " "$log" | tr -d '"' | tail -1)
    [ -n "$line" ] && break
    sleep 0.2
  done
  if [ -n "$line" ]; then
    read -r _ _ _ stall shown <<<"$line"
    echo "$stall" >>"$E2E_TMP/${2#r*-}.stall"
    echo "$shown" >>"$E2E_TMP/${2#r*-}.shown"
  else
    echo "$2: no jump seen; not counted" >&2
    # A page that no longer answers would only time every later jump out: say so and stop.
    "$MRPAD" selection >/dev/null 2>&1 || { echo "the editor stopped answering after the jump into $2" >&2; return 2; }
  fi
  "$MRPAD" close "$copy" >/dev/null 2>&1
  sleep 1
}

# jumps: every round's jumps, until the editor stops answering (status 2).
jumps() {
  local round
  for round in $(seq "$ROUNDS"); do
    jump "$docs/small.md" "r$round-small.md"; [ $? -eq 2 ] && return 2
    jump "$docs/big.md" "r$round-big.md"; [ $? -eq 2 ] && return 2
    jump "$docs/plainer.md" "r$round-plainer.md"; [ $? -eq 2 ] && return 2
    jump "$docs/big.md" "r$round-big-line.md" line; [ $? -eq 2 ] && return 2
    jump "$docs/big.md" "r$round-big-heading.md" heading; [ $? -eq 2 ] && return 2
  done
  return 0
}
jumps
answering=$?

# row <kind> <label>: the median longest stall of that document's jumps.
row() {
  read -r stall _ count < <(ms_stats "$E2E_TMP/$1.stall")
  read -r shown _ _ < <(ms_stats "$E2E_TMP/$1.shown")
  read -r took _ _ < <(ms_stats "$E2E_TMP/$1.took")
  printf '%-46s longest stall %7s ms  (%s jumps; %s x the baseline); rendered after %s ms (baseline %s); the command took %s ms\n' \
    "$2" "$stall" "$count" "$(ratio "$stall" "$base_stall")" "$shown" "$base_shown" "$took"
}
read -r base_stall _ _ < <(ms_stats "$E2E_TMP/small.md.stall")
read -r base_shown _ _ < <(ms_stats "$E2E_TMP/small.md.shown")
echo "mrpad select to the middle line soon after opening, live preview on (medians)"
row small.md "plain paragraphs (baseline)"
row big.md "5 MB Markdown of math, callouts and HTML"
row plainer.md "5 MB Markdown of headings, lists and links"
echo "mrpad scroll into the 5 MB Markdown of math, callouts and HTML (medians)"
row big-line.md "to the middle line (--line)"
row big-heading.md "to the heading after it (--heading)"
read -r big_stall _ _ < <(ms_stats "$E2E_TMP/big.md.stall")
bench_goal "longest stall after a jump into 5 MB Markdown of math, callouts and HTML, ms" "$big_stall" 100
for kind in big big-line big-heading; do
  read -r big_shown _ _ < <(ms_stats "$E2E_TMP/$kind.md.shown")
  bench_goal "ms from the jump ($kind) into 5 MB Markdown of math, callouts and HTML to its text rendered" "$big_shown" 300
done
e2e_cleanup
[ "$answering" -eq 0 ]
