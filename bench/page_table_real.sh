#!/usr/bin/env bash
# Table mode in the real editor (WebKitGTK page under Xvfb, private HOME) with the largest CSV file it
# takes (350000 characters; a larger one opens as plain text), noted inside the page by
# bench/page_table_probe.js:
#   open       - from `mrpad open --focus` until the grid is painted and the page is idle again;
#   typing     - keystroke-to-paint of keys pressed through XTest (bench_key_sender, one every
#                KEY_DELAY_MS) into the first cell of the grid: each key writes the whole document's
#                cell back and the grid takes the new text;
#   scrolling  - the document scrolled down by its height, page after page: how long each frame takes
#                from its start until it has painted; then scrolled by a page in every frame: the time
#                between frames, where work done between frames (no frame's own) shows as late frames.
# Baselines measured in the same run: the open of a CSV of one line, typing into the cell of a CSV of one
# line, and scrolling the same text as a .txt file in plain mode. Prints the median and the 95th
# percentile of each, and the ratios to the baselines. Needs a built tree.
# Run: bench/page_table_real.sh [rounds] [keys per round]   (env: KEY_DELAY_MS, default 100)
set -uo pipefail
ROUNDS=${1:-3}
KEYS=${2:-100}
KEY_DELAY_MS=${KEY_DELAY_MS:-100}
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
SENDER=$E2E_BUILD/bench/bench_key_sender
[ -x "$SENDER" ] || { echo "no $SENDER: build the tree" >&2; exit 1; }

# Rows of five cells, some quoted with commas and doubled quotes, up to 350000 characters.
python3 - "$docs/big.csv" <<'PY'
import sys
LIMIT = 350000
rows = ["id,name,city,amount,note"]
n = 0
while True:
    row = f'{n},"Person {n}, Jr.",City {n % 97},{n * 7 % 1000}.{n % 100:02d},"said ""hello"" on day {n % 365}"'
    if sum(len(r) + 1 for r in rows) + len(row) + 1 > LIMIT:
        break
    rows.append(row)
    n += 1
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY
cp "$docs/big.csv" "$docs/big.txt"
printf 'a,b\n' >"$docs/one.csv"
printf 'start\n' >"$docs/start.md"
chars=$(python3 -c 'import sys; print(len(open(sys.argv[1]).read()))' "$docs/big.csv")
rows=$(wc -l <"$docs/big.csv")

log=$E2E_TMP/editor.log
# The probe runs after the shared wait for an idle page.
here=$(cd "$(dirname "$0")" && pwd)
cat "$here/page_idle.js" "$here/page_table_probe.js" >"$E2E_TMP/probe.js"
MIRELPAD_TEST_PROBE=$E2E_TMP/probe.js e2e_start_editor "$log" "$docs/start.md"
"$MRPAD" read "$docs/start.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
window=$(e2e_window Mirelpad 20 --onlyvisible) || { echo "no editor window" >&2; exit 1; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# open_copy <file> <name>: opens a copy under that name; prints the ms until painted and idle.
open_copy() {
  local copy=$docs/$2 start note
  cp "$1" "$copy"
  sync
  start=$(now_ms)
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; echo -1; return; }
  if e2e_wait_for "$log" "^TEST-COMMAND \"bench-open $2 " 60; then
    note=$(grep "^TEST-COMMAND \"bench-open $2 " "$log" | head -n 1 | tr -d '"')
    echo $(($(awk '{ print $5 }' <<<"$note") - start))
  else
    echo "the page noted no paint of $2" >&2
    echo -1
  fi
}

keys=()
for i in $(seq "$KEYS"); do
  if ((i % 10 == 0)); then keys+=(BackSpace); elif ((i % 6 == 0)); then keys+=(space); else keys+=(x); fi
done

# type_into <name>: clicks into the first header cell of the shown grid (where the page said it is) and
# types the keys; one latency per key to $E2E_TMP/<name>.ms.
type_into() {
  local ox oy cx cy
  read -r ox oy < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
  e2e_wait_for "$log" "^TEST-COMMAND \"bench-cell $1 " 30 || { echo "the page noted no cell of $1" >&2; return; }
  read -r cx cy < <(grep "^TEST-COMMAND \"bench-cell $1 " "$log" | head -n 1 | tr -d '"' | awk '{ print $4, $5 }')
  xdotool windowactivate --sync "$window" 2>/dev/null
  xdotool mousemove $((ox + cx)) $((oy + cy)) click 1
  sleep 1
  "$SENDER" "$KEY_DELAY_MS" "${keys[@]}" >"$E2E_TMP/$1.sent"
  bench_wait_paints "$log" "$1"
  bench_key_ms "$log" "$1"
}

# scroll_of <name>: the frame times the page noted for that document, one per line, to $E2E_TMP/<name>.ms,
# and the times between frames while it scrolled a page in every frame to $E2E_TMP/<name>.smooth.
scroll_of() {
  e2e_wait_for "$log" "^TEST-COMMAND \"bench-smooth $1 " 60 || { echo "no scroll figures for $1" >&2; return; }
  grep "^TEST-COMMAND \"bench-scroll $1 " "$log" | head -n 1 | tr -d '"' | awk '{ print $4 }' | tr ',' '\n' >"$E2E_TMP/$1.ms"
  grep "^TEST-COMMAND \"bench-smooth $1 " "$log" | head -n 1 | tr -d '"' | awk '{ print $4 }' | tr ',' '\n' >"$E2E_TMP/$1.smooth"
}

close_copy() { "$MRPAD" close "$docs/$1" >/dev/null 2>&1; sleep 1; }

for round in $(seq "$ROUNDS"); do
  echo "$(open_copy "$docs/one.csv" "r$round-open-one.csv")" >>"$E2E_TMP/open-one.ms"
  type_into "r$round-open-one.csv"; mv "$E2E_TMP/r$round-open-one.csv.ms" "$E2E_TMP/r$round-type-one.ms" 2>/dev/null
  close_copy "r$round-open-one.csv"
  echo "$(open_copy "$docs/big.csv" "r$round-open-big.csv")" >>"$E2E_TMP/open-big.ms"
  type_into "r$round-open-big.csv"; mv "$E2E_TMP/r$round-open-big.csv.ms" "$E2E_TMP/r$round-type-big.ms" 2>/dev/null
  close_copy "r$round-open-big.csv"
  open_copy "$docs/big.csv" "scroll-r$round-big.csv" >/dev/null
  scroll_of "scroll-r$round-big.csv"; mv "$E2E_TMP/scroll-r$round-big.csv.ms" "$E2E_TMP/r$round-scroll-big.ms" 2>/dev/null
  mv "$E2E_TMP/scroll-r$round-big.csv.smooth" "$E2E_TMP/r$round-smooth-big.ms" 2>/dev/null
  close_copy "scroll-r$round-big.csv"
  open_copy "$docs/big.txt" "scroll-r$round-big.txt" >/dev/null
  scroll_of "scroll-r$round-big.txt"; mv "$E2E_TMP/scroll-r$round-big.txt.ms" "$E2E_TMP/r$round-scroll-text.ms" 2>/dev/null
  mv "$E2E_TMP/scroll-r$round-big.txt.smooth" "$E2E_TMP/r$round-smooth-text.ms" 2>/dev/null
  close_copy "scroll-r$round-big.txt"
done

# stats <files...>: "<median> <p95> <count>" over the figures in those files.
stats() { ms_stats "$@"; }
line() {  # line <label> <median> <p95> <count> <base median> <base p95>
  printf '%-46s median %7s ms, p95 %7s ms  (%s; %s x, %s x the baseline)\n' "$1" "$2" "$3" "$4" "$(ratio "$2" "$5")" "$(ratio "$3" "$6")"
}
echo "table mode, CSV of $chars characters ($rows lines, 5 columns), $ROUNDS rounds"
read -r om op oc < <(stats "$E2E_TMP/open-one.ms")
read -r bm bp bc < <(stats "$E2E_TMP/open-big.ms")
printf '%-46s median %7s ms, p95 %7s ms  (%s opens)\n' "open, one-line CSV (baseline)" "$om" "$op" "$oc"
line "open until painted and idle, largest CSV" "$bm" "$bp" "$bc opens" "$om" "$op"
read -r tm tp tc < <(stats "$E2E_TMP"/r*-type-one.ms)
read -r km kp kc < <(stats "$E2E_TMP"/r*-type-big.ms)
printf '%-46s median %7s ms, p95 %7s ms  (%s keys)\n' "keystroke-to-paint, one-line CSV (baseline)" "$tm" "$tp" "$tc"
line "keystroke-to-paint, largest CSV" "$km" "$kp" "$kc keys" "$tm" "$tp"
read -r sm sp sc < <(stats "$E2E_TMP"/r*-scroll-text.ms)
read -r gm gp gc < <(stats "$E2E_TMP"/r*-scroll-big.ms)
printf '%-46s median %7s ms, p95 %7s ms  (%s pages)\n' "frame per page scrolled, same text in plain mode" "$sm" "$sp" "$sc"
line "frame per page scrolled, largest CSV grid" "$gm" "$gp" "$gc pages" "$sm" "$sp"
# Work done between frames is in no frame above; scrolled a page in every frame, it makes frames come late.
read -r xm xp xc < <(stats "$E2E_TMP"/r*-smooth-text.ms)
read -r ym yp yc < <(stats "$E2E_TMP"/r*-smooth-big.ms)
late=$(cat "$E2E_TMP"/r*-smooth-big.ms 2>/dev/null | awk '$1 > 20 { n++ } END { print n + 0 }')
printf '%-46s median %7s ms, p95 %7s ms  (%s frames)\n' "a page every frame: between frames, plain mode" "$xm" "$xp" "$xc"
line "a page every frame: between frames, CSV grid" "$ym" "$yp" "$yc frames, $late over 20 ms" "$xm" "$xp"
bench_goal "open until painted and idle, largest CSV, median ms" "$bm" 1000
bench_goal "keystroke-to-paint p95, largest CSV, ms" "$kp" 16
bench_goal "frame per page scrolled p95, largest CSV grid, ms" "$gp" 16
e2e_cleanup
