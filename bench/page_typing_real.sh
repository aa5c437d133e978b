#!/usr/bin/env bash
# Keystroke-to-paint latency in the real editor (WebKitGTK page under Xvfb, private HOME, keys pressed
# through XTest by bench_key_sender, one every KEY_DELAY_MS like a fast typist): for every key, the time
# from sending the key to the X display until the page has painted the frame after it (noted inside the
# page by bench/page_typing_probe.js). The key's own event time is no use here: WebKitGTK maps the X
# server's event times onto its clock from the first event it sees, so they are off by an amount that
# changes from run to run.
# Typed into a 5 MB Markdown document near its start and in its middle, each SETTLE_S seconds after the
# cursor was put there, and in its middle once more with a pause after every ten keys that ends just after
# the autosave (300 ms after the last edit) has begun taking the whole text; the baseline, measured in the
# same run, is the same keys in a document of one line; the floor is the same keys typed into a line of
# text in a bare WebKitGTK window of the editor's size (bench_bare_page): what any web view takes on this
# machine to paint a typed key; and the same keys typed into a CodeMirror view with nothing added in such a
# window, in the one line and at the start of the 5 MB document: what the editor's library alone takes for
# each key in this web view. Spell checking is on (the default) in the editor; the one-line document and
# the start of the large one are typed into once more with it off.
# Prints the median and the 95th percentile of each and their ratios to the baseline. Needs a built tree.
# Run: bench/page_typing_real.sh [rounds] [keys per round]   (env: KEY_DELAY_MS, default 100; SETTLE_S, 5;
# PAUSE_MS, 320)
set -uo pipefail
ROUNDS=${1:-2}
KEYS=${2:-200}
KEY_DELAY_MS=${KEY_DELAY_MS:-100}
SETTLE_S=${SETTLE_S:-5}
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
SENDER=$E2E_BUILD/bench/bench_key_sender
[ -x "$SENDER" ] || { echo "no $SENDER: build the tree" >&2; exit 1; }
bench_fill "$docs/big.md" $((5 * 1024 * 1024)) markdown
printf 'one line\n' >"$docs/one.md"
printf 'start\n' >"$docs/start.md"
# The line to type on: a paragraph in the middle of the large document.
middle=$(awk 'END { print int(NR / 2) }' "$docs/big.md")
middle=$(awk -v from="$middle" 'NR >= from && /^Some/ { print NR; exit }' "$docs/big.md")

log=$E2E_TMP/editor.log
MIRELPAD_TEST_PROBE=$(cd "$(dirname "$0")" && pwd)/page_typing_probe.js e2e_start_editor "$log" "$docs/start.md"
"$MRPAD" read "$docs/start.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
window=$(e2e_window Mirelpad 20 --onlyvisible) || { echo "no editor window" >&2; exit 1; }

# Letters and blanks, with a backspace in every ten keys.
keys=()
for i in $(seq "$KEYS"); do
  if ((i % 10 == 0)); then keys+=(BackSpace); elif ((i % 6 == 0)); then keys+=(space); else keys+=(x); fi
done

# send_keys [pauses]: presses the keys one every KEY_DELAY_MS, with PAUSE_MS after every ten when asked;
# prints each key's sending time.
PAUSE_MS=${PAUSE_MS:-320}
send_keys() {
  if [ "${1:-}" != pauses ]; then
    "$SENDER" "$KEY_DELAY_MS" "${keys[@]}"
    return
  fi
  local at
  for ((at = 0; at < ${#keys[@]}; at += 10)); do
    "$SENDER" "$KEY_DELAY_MS" "${keys[@]:at:10}"
    sleep "$(awk -v ms="$PAUSE_MS" 'BEGIN { print ms / 1000 }')"
  done
}

# type_into <file> <line> <name> [pauses]: opens a copy, puts the cursor on the line, types the keys, and
# adds one latency in ms per key to $E2E_TMP/<name>.ms.
type_into() {
  local copy=$docs/$3
  cp "$1" "$copy"
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; return 1; }
  "$MRPAD" select "$copy" "$2:1" >/dev/null || echo "no cursor placed in $copy" >&2
  # The document is shown, and the parse around the cursor has had its time.
  sleep "$SETTLE_S"
  xdotool windowactivate --sync "$window" 2>/dev/null
  send_keys "${4:-}" >"$E2E_TMP/$3.sent"
  bench_wait_paints "$log" "$3"
  bench_key_ms "$log" "$3"
  "$MRPAD" close "$copy" >/dev/null 2>&1
  sleep 1
}

for round in $(seq "$ROUNDS"); do
  bench_bare type column "$docs/one.md" "r$round-bare.md" "$window" "${keys[@]}"
  bench_bare type codemirror "$docs/one.md" "r$round-cmone.md" "$window" "${keys[@]}"
  bench_bare type codemirror "$docs/big.md" "r$round-cmbig.md" "$window" "${keys[@]}"
  type_into "$docs/one.md" 1 "r$round-one.md"
  type_into "$docs/big.md" 3 "r$round-start.md"
  type_into "$docs/big.md" "$middle" "r$round-middle.md"
  type_into "$docs/big.md" "$middle" "r$round-pauses.md" pauses
done
# The same keys with spell checking off, for what spell checking adds to each key (it is on above).
"$MRPAD" set spellcheck off >/dev/null || echo "spell checking could not be turned off" >&2
for round in $(seq "$ROUNDS"); do
  type_into "$docs/one.md" 1 "r$round-one-nospell.md"
  type_into "$docs/big.md" 3 "r$round-start-nospell.md"
done

# stats <kind>: "<median> <p95> <count>" over every round's keys in that document.
stats() { ms_stats "$E2E_TMP"/r*-"$1.ms"; }
read -r one_median one_p95 one_count < <(stats one.md)
read -r bare_median bare_p95 bare_count < <(stats bare.md)
size=$(awk -v b="$(stat -c %s "$docs/big.md")" 'BEGIN { printf "%.1f MiB", b / 1048576 }')
echo "keystroke-to-paint, one key every $KEY_DELAY_MS ms, typing ${SETTLE_S} s after the cursor was placed"
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "a line in a bare WebKitGTK page (floor)" "$bare_median" "$bare_p95" "$bare_count"
read -r median p95 count < <(stats cmone.md)
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "one line in a bare CodeMirror view (floor)" "$median" "$p95" "$count"
read -r median p95 count < <(stats cmbig.md)
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "$size Markdown in a bare CodeMirror view, line 1" "$median" "$p95" "$count"
printf '%-50s median %6s ms, p95 %6s ms  (%s keys)\n' "one-line document (baseline)" "$one_median" "$one_p95" "$one_count"
for place in start middle pauses; do
  read -r median p95 count < <(stats "$place.md")
  line=$([ "$place" = start ] && echo 3 || echo "$middle")
  label="$size Markdown, ${place/pauses/middle, pausing} (line $line)"
  printf '%-50s median %6s ms, p95 %6s ms  (%s keys; %s x, %s x the baseline)\n' "$label" \
    "$median" "$p95" "$count" "$(ratio "$median" "$one_median")" "$(ratio "$p95" "$one_p95")"
  [ "$place" = start ] || bench_goal "keystroke-to-paint p95, $place / one-line document" \
    "$(awk -v a="$p95" -v b="$one_p95" 'BEGIN { if (b + 0 > 0 && a ~ /^[0-9.]+$/) printf "%.2f", a / b; else print "-" }')" 1.5
  bench_goal "keystroke-to-paint p95, $place, ms" "$p95" 16
done
for place in one start; do
  read -r on_median on_p95 _ < <(stats "$place.md")
  read -r median p95 count < <(stats "$place-nospell.md")
  label=$([ "$place" = one ] && echo "one-line document" || echo "$size Markdown, start")
  printf '%-50s median %6s ms, p95 %6s ms  (%s keys; spell checking on: %s x, %s x)\n' "$label, spell checking off" \
    "$median" "$p95" "$count" "$(ratio "$on_median" "$median")" "$(ratio "$on_p95" "$p95")"
done
bench_goal "keystroke-to-paint p95 with spell checking on, one-line document, ms" "$one_p95" 16
e2e_cleanup
