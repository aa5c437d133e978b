#!/usr/bin/env bash
# Scrolling by pages in the real editor (WebKitGTK page under Xvfb, private HOME, Page Down pressed through
# XTest by bench_key_sender, one every KEY_DELAY_MS): for every key, the time from sending it until the page
# has painted the frame after it (bench/page_typing_probe.js notes it inside the page). Scrolled through a
# 5 MB Markdown document with the live preview on (headings, emphasis, links, code, lists, math blocks,
# callouts, task lists and HTML blocks), from its start and from its middle; the baseline, measured in the
# same run, is the same keys in a document of plain paragraphs long enough that every key moves a page (in
# one of 400 paragraphs four keys in five found its end and measured no paging); the typing benchmark's 5 MB
# document (headings, emphasis, links, code and lists only) is scrolled as well. The floor is those plain
# paragraphs paged in a bare WebKitGTK window of the editor's size (bench_bare_page): what painting a page
# of text costs in any web view on this machine. The same paragraphs, and the 5 MB note as plain text, are
# also paged in a CodeMirror view with nothing added in such a window, by the library's own Page Down: what
# a page takes in the editor's library without the drawing ahead described next. The editor draws the next
# page while one is shown, after its frame: so that this work cannot hide between the keys, the same note is
# also paged from its start with Page Down held (a key every HELD_DELAY_MS, as a keyboard repeats it), where
# each key comes while the work after the last may still run. The keys of a held key that come before its
# last page has painted move together with the next page, so no key of it has a frame of its own to time:
# for it the benchmark gives how long after the last key the view went on scrolling.
# Prints the median and the 95th percentile of each and their ratios to the baseline, and each 5 MB note's
# p95 as a ratio to the two floors' p95 of the same run: the bare page's is what the goal of 16 ms was set
# against (10 ms on a quiet machine), so the goal reads as at most 1.6 times it too, which holds the same
# bound where the machine's load slows every web view; the bare CodeMirror view's (28 to 34 ms, itself over
# 16) is given beside it. Needs a built tree.
# Run: bench/page_scroll_real.sh [rounds] [keys per round]   (env: KEY_DELAY_MS, default 100; SETTLE_S, 5)
set -uo pipefail
ROUNDS=${1:-2}
KEYS=${2:-100}
KEY_DELAY_MS=${KEY_DELAY_MS:-100}
HELD_DELAY_MS=${HELD_DELAY_MS:-40}
SETTLE_S=${SETTLE_S:-5}
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
SENDER=$E2E_BUILD/bench/bench_key_sender
[ -x "$SENDER" ] || { echo "no $SENDER: build the tree" >&2; exit 1; }
bench_fill "$docs/big.md" $((5 * 1024 * 1024)) preview
bench_fill "$docs/plainer.md" $((5 * 1024 * 1024)) markdown
# About 20 paragraphs make a page of the editor's window.
for n in $(seq 1 $((KEYS * 40))); do printf 'Paragraph %s of plain words.\n\n' "$n"; done >"$docs/small.md"
printf 'start\n' >"$docs/start.md"
middle=$(awk 'END { print int(NR / 2) }' "$docs/big.md")

log=$E2E_TMP/editor.log
MIRELPAD_TEST_PROBE=$(cd "$(dirname "$0")" && pwd)/page_typing_probe.js e2e_start_editor "$log" "$docs/start.md"
"$MRPAD" read "$docs/start.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
window=$(e2e_window Mirelpad 20 --onlyvisible) || { echo "no editor window" >&2; exit 1; }
keys=()
for _ in $(seq "$KEYS"); do keys+=(Next); done

# scroll_through <file> <line> <name>: opens a copy, puts the cursor on the line, presses Page Down, and
# adds one latency in ms per key to $E2E_TMP/<name>.ms.
scroll_through() {
  local copy=$docs/$3
  cp "$1" "$copy"
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; return 1; }
  "$MRPAD" select "$copy" "$2:1" >/dev/null || echo "no cursor placed in $copy" >&2
  sleep "$SETTLE_S"
  xdotool windowactivate --sync "$window" 2>/dev/null
  "$SENDER" "${4:-$KEY_DELAY_MS}" "${keys[@]}" >"$E2E_TMP/$3.sent"
  bench_wait_paints "$log" "$3"
  if [ -n "${4:-}" ]; then paging_end "$3"; else bench_key_ms "$log" "$3"; fi
  "$MRPAD" close "$copy" >/dev/null 2>&1
  sleep 1
}

# paging_end <name>: for a held key, how long after the last key the view went on scrolling: the last scroll's painted frame less the last key's time,
# to $E2E_TMP/<name>.end (waits until no scroll has been noted for 3 s, at most 60 s).
paging_end() {
  local pattern="^TEST-COMMAND \"bench-scroll $1 "
  bench_wait_lines "$log" "$pattern"
  grep "$pattern" "$log" | tail -n 1 | tr -d '"' | awk -v sent="$(tail -n 1 "$E2E_TMP/$1.sent")" '{ printf "%.1f\n", $4 - sent }' >"$E2E_TMP/$1.end"
}

for round in $(seq "$ROUNDS"); do
  bench_bare scroll column "$docs/small.md" "r$round-bare.md" "$window" "${keys[@]}"
  bench_bare scroll codemirror "$docs/small.md" "r$round-cmsmall.md" "$window" "${keys[@]}"
  bench_bare scroll codemirror "$docs/big.md" "r$round-cmbig.md" "$window" "${keys[@]}"
  scroll_through "$docs/small.md" 1 "r$round-small.md"
  scroll_through "$docs/big.md" 1 "r$round-start.md"
  scroll_through "$docs/big.md" "$middle" "r$round-middle.md"
  scroll_through "$docs/plainer.md" 1 "r$round-plainer.md"
  scroll_through "$docs/big.md" 1 "r$round-held.md" "$HELD_DELAY_MS"
done

# stats <kind>: "<median> <p95> <count>" over every round's keys in that document.
stats() { ms_stats "$E2E_TMP"/r*-"$1.ms"; }
read -r base_median base_p95 base_count < <(stats small.md)
read -r bare_median bare_p95 bare_count < <(stats bare.md)
size=$(awk -v b="$(stat -c %s "$docs/big.md")" 'BEGIN { printf "%.1f MiB", b / 1048576 }')
echo "Page Down to paint, one key every $KEY_DELAY_MS ms, live preview on"
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "the same paragraphs, bare WebKitGTK page (floor)" "$bare_median" "$bare_p95" "$bare_count"
read -r median p95 count < <(stats cmsmall.md)
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "the same paragraphs, bare CodeMirror view" "$median" "$p95" "$count"
read -r median p95 count < <(stats cmbig.md)
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "$size Markdown as text in a bare CodeMirror view" "$median" "$p95" "$count"
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "plain paragraphs (baseline)" "$base_median" "$base_p95" "$base_count"
read -r _ cm_p95 _ < <(stats cmbig.md)
# two_decimals <a> <b>: a / b with two decimals; "-" without a figure.
two_decimals() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9.]+$/ || b + 0 <= 0) print "-"; else printf "%.2f", a / b }'; }
# paged <kind> <label> <what the goals call it>: the figures of a 5 MB note, its ratios and its goals.
paged() {
  read -r median p95 count < <(stats "$1.md")
  printf '%-50s median %6s ms, p95 %6s ms  (%s keys; %s x, %s x the baseline; p95 %s x the bare page, %s x bare CodeMirror)\n' \
    "$2" "$median" "$p95" "$count" "$(ratio "$median" "$base_median")" "$(ratio "$p95" "$base_p95")" \
    "$(two_decimals "$p95" "$bare_p95")" "$(two_decimals "$p95" "$cm_p95")"
  bench_goal "Page Down to paint p95, $3, ms" "$p95" 16
  bench_goal "Page Down to paint p95, $3 / the bare page" "$(two_decimals "$p95" "$bare_p95")" 1.6
}
paged start "$size Markdown, from the start" "5 MB Markdown from the start"
paged middle "$size Markdown, from the middle" "5 MB Markdown from the middle"
paged plainer "$size Markdown of headings, lists and links only" "5 MB Markdown of headings, lists and links"
ends=$(cat "$E2E_TMP"/r*-held.md.end 2>/dev/null | tr '\n' ' ')
printf '%-50s the paging ends at most %s ms after the last key (rounds: %s)\n' "$size Markdown, Page Down held (a key every $HELD_DELAY_MS ms)" \
  "$(cat "$E2E_TMP"/r*-held.md.end 2>/dev/null | sort -n | tail -n 1)" "${ends% }"
e2e_cleanup
