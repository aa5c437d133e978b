#!/usr/bin/env bash
# Key to pixels, measured from outside the programs (bench_key_meter: the key sent through XTest, the
# window's first change of pixels seen through the DAMAGE extension), in the real editor and in its floors
# at once: a bare CodeMirror view with the same text in a bare WebKitGTK window of the editor's size
# (bench_bare_page codemirror: the editing library with nothing added) and a bare page's text column
# (bench_bare_page column: what any web view takes to paint a key); in the typing cases also the bare
# CodeMirror view with the Markdown language of the editor's notes (bench_bare_page markdown: the libraries'
# share of a key, which the editor's own code comes on top of). The windows of a case are open side by
# side and take turns: a block of keys to each, then the next, round after round, so a machine whose speed
# swings within minutes swings for all of them alike; every figure is also given as a ratio to the bare
# CodeMirror view of the same round trip.
# Typing (a key every KEY_DELAY_MS, letters and blanks with a backspace in every ten keys):
#   one line    - a note of one line;
#   5 MB middle - a 5 MB Markdown note, in a paragraph in its middle;
#   autosave    - the same, with a pause after every ten keys that ends just after the autosave (300 ms
#                 after the last edit) has begun taking the whole text;
#   table cell  - a cell of a pipe table's grid in a note (the bare view: the table's row as source);
#   CSV cell    - a cell of a CSV file's grid (the bare view: the file as text).
# Paging (Page Down, a key every KEY_DELAY_MS) through a 5 MB note with math, callouts, tasks and HTML
# blocks in the live preview, from its start and from its middle, beside the bare view paging the same text
# as source; a key whose pixels have not changed when the next is due is counted late (the page fell
# behind). Held (the key held down while the X server repeats it every HELD_DELAY_MS, as a keyboard does):
# how long after it was let go the view went on moving.
# Memory: with the 5 MB note open, the resident memory of the editor's processes (its own, the web
# engine's web and network processes) beside that of the bare CodeMirror view's window with the same text;
# and the same with a 50 MB text file open in both, nothing typed, the editor started anew (the case "memory");
# each the median of five readings a second apart.
# Prints the median and the 95th percentile of each (every key but the first of each block, which follows
# the window's activation and is given apart), the median of each round's p95, and the editor's p95 ratio
# to each floor round by round: the goals are on the median of those ratios, with their spread beside it;
# `uptime` before and after.
# Needs a built tree. Run: bench/key_latency.sh [rounds] [keys per block]
# (env: KEY_DELAY_MS, default 100; HELD_DELAY_MS, 40; PAUSE_MS, 320; CASES, default "typing paging memory";
# TYPING, the typing cases to run, default "one middle autosave table csv" (the memory is read after
# "middle"); PAGING, the paging cases, default "start pagemiddle held";
# EDITOR_SET, settings to change first as `mrpad set` takes them, "<key> <value>" pairs split by commas, for
# instance "spellcheck off, wordCount off": what a part of the editor adds to each key; EDITOR_MODE, the view
# mode the editor opens the documents in (plain: a note without the Markdown language and its live preview,
# for the note cases; the cell cases need their grid); KEY_PHASES=1, where
# a key's time goes inside the editor's page, timed by key_latency/key_phases.js and printed under each
# typing case: that timing slows the editor, so its figures are not the benchmark's)
set -uo pipefail
ROUNDS=${1:-10}
KEYS=${2:-30}
KEY_DELAY_MS=${KEY_DELAY_MS:-100}
HELD_DELAY_MS=${HELD_DELAY_MS:-40}
PAUSE_MS=${PAUSE_MS:-320}
CASES=${CASES:-typing paging memory}
TYPING=${TYPING:-one middle autosave table csv}
PAGING=${PAGING:-start pagemiddle held}
# wanted <list> <case>: whether the case is in the list.
wanted() { [[ " $1 " == *" $2 "* ]]; }
here=$(cd "$(dirname "$0")" && pwd)
source "$here/real_editor.sh"
source "$here/goal.sh"
METER=$E2E_BUILD/bench/bench_key_meter
BARE=$E2E_BUILD/bench/bench_bare_page
[ -x "$METER" ] && [ -x "$BARE" ] || { echo "no $METER or $BARE: build the tree" >&2; exit 1; }
echo "uptime at the start: $(uptime)"

bench_fill "$docs/big.md" $((5 * 1024 * 1024)) markdown
bench_fill "$docs/preview.md" $((5 * 1024 * 1024)) preview
[[ " $CASES " == *" memory "* ]] && bench_fill "$docs/huge.txt" $((50 * 1024 * 1024)) text
printf 'one line\n' >"$docs/one.md"
printf 'start\n' >"$docs/start.md"
printf '# Prices\n\nBefore the table.\n\n| Name | Qty | Note |\n| --- | ---: | --- |\n| apple | 3 | red |\n| pear | 5 | green |\n\nAfter the table.\n' >"$docs/table.md"
python3 - "$docs/grid.csv" <<'PY'
import sys
rows = ["id,name,city,amount"] + [f'{n},"Person {n}, Jr.",City {n % 97},{n * 7 % 1000}' for n in range(2000)]
open(sys.argv[1], "w").write("\n".join(rows) + "\n")
PY
# The line to type on: a paragraph in the middle of the large note.
middle=$(awk 'END { print int(NR / 2) }' "$docs/big.md")
middle=$(awk -v from="$middle" 'NR >= from && /^Some/ { print NR; exit }' "$docs/big.md")
preview_middle=$(awk 'END { print int(NR / 2) }' "$docs/preview.md")

# With the update mode chosen no first-start card shows up over the text.
mkdir -p "$XDG_CONFIG_HOME/Mirelpad"
printf '{"updateMode": "manual"}\n' >"$XDG_CONFIG_HOME/Mirelpad/settings.json"
log=$E2E_TMP/editor.log
probe=$here/key_latency/cell_probe.js
if [ "${KEY_PHASES:-}" = 1 ]; then
  # The phases probe runs after the cell probe, in the same script.
  cat "$probe" "$here/key_latency/key_phases.js" >"$E2E_TMP/probe.js"
  probe=$E2E_TMP/probe.js
fi
MIRELPAD_TEST_PROBE=$probe e2e_start_editor "$log" "$docs/start.md"
"$MRPAD" read "$docs/start.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
editor=$(e2e_window Mirelpad 20 --onlyvisible) || { echo "no editor window" >&2; exit 1; }
IFS=, read -ra settings <<<"${EDITOR_SET:-}"
for setting in "${settings[@]}"; do
  # shellcheck disable=SC2086 # a key and a value
  "$MRPAD" set $setting >/dev/null || echo "could not set $setting" >&2
done
[ -n "${EDITOR_SET:-}" ] && echo "editor settings changed: $EDITOR_SET"
[ -n "${EDITOR_MODE:-}" ] && echo "documents opened in the view mode $EDITOR_MODE"
read -r width height < <(xdotool getwindowgeometry "$editor" | awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }')

typing=()
for i in $(seq "$KEYS"); do
  if ((i % 10 == 0)); then typing+=(BackSpace); elif ((i % 6 == 0)); then typing+=(space); else typing+=(x); fi
done
paging=()
for _ in $(seq "$KEYS"); do paging+=(Next); done

# Each peer of a case is "<name> <window>"; its figures go to $E2E_TMP/<case>.<name>.ms.
peers=()
bare_pids=()
# bare <name> <type|scroll> <column|codemirror|markdown> <file> [line]: opens a bare window and adds it as a peer.
bare() {
  local name=$1 mode=$2 kind=$3 id
  "$BARE" "$mode" "$kind" "$4" "$name" "$width" "$height" ${5:+"$5"} 2>>"$E2E_TMP/bare.log" &
  bare_pids+=($!)
  id=$(e2e_window "bare $mode $kind" 30 --onlyvisible) || { echo "no bare $mode $kind window" >&2; return 1; }
  # The next bare window of the same kind must not be found as this one.
  xdotool set_window --name "bare $name" "$id"
  peers+=("$name $id")
}

# editor_doc <name> <file> <line>|cell: opens a copy in the editor with the cursor on the line, or with a
# click into the grid's first body cell, and adds the editor as a peer.
editor_doc() {
  local copy=$docs/$1-$(basename "$2") ox oy cx cy
  editor_click=
  cp "$2" "$copy"
  local cells
  cells=$(grep -c '^TEST-COMMAND "bench-cell ' "$log")
  "$MRPAD" open "$copy" --focus ${EDITOR_MODE:+--mode "$EDITOR_MODE"} >/dev/null || { echo "open failed: $copy" >&2; return 1; }
  if [ "$3" = cell ]; then
    wait_count "$log" '^TEST-COMMAND "bench-cell ' $((cells + 1)) 30 || { echo "no grid cell in $copy" >&2; return 1; }
    read -r cx cy < <(grep '^TEST-COMMAND "bench-cell ' "$log" | tail -n 1 | tr -d '"' | awk '{ print $3, $4 }')
    read -r ox oy < <(xwininfo -id "$editor" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
    editor_click="$((ox + cx)) $((oy + cy))"
  else
    "$MRPAD" select "$copy" "$3:1" >/dev/null || echo "no cursor placed in $copy" >&2
  fi
  editor_copy=$copy editor_source=$2
  peers+=("$1 $editor")
}

# wait_count <file> <pattern> <count> <seconds>: true once that many lines of the file match.
wait_count() {
  local deadline=$((SECONDS + $4))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(grep -c "$2" "$1")" -ge "$3" ] && return 0
    sleep 0.2
  done
  return 1
}

# run_case <case> each|pauses <keys...>: every round, a block of the keys to every peer in turn.
run_case() {
  local case=$1 how=$2 round peer name id at phases_before
  shift 2
  phases_before=$(wc -l <"$log")
  # The documents are shown, and the parse around the cursor has had its time.
  sleep 4
  local order i
  for round in $(seq "$ROUNDS"); do
    # Every other round the peers go in the reverse order: none always follows the same other.
    order=()
    for ((i = 0; i < ${#peers[@]}; i++)); do
      ((round % 2)) && order+=("${peers[i]}") || order=("${peers[i]}" "${order[@]}")
    done
    for peer in "${order[@]}"; do
      read -r name id <<<"$peer"
      xdotool windowactivate --sync "$id" 2>/dev/null
      # A grid's cell closes when the window loses the focus: a person clicks into it again.
      [ "$name" = editor ] && [ -n "$editor_click" ] && xdotool mousemove $editor_click click 1 mousemove 0 0
      sleep 0.4
      if [ "$how" = pauses ]; then
        for ((at = 0; at < $#; at += 10)); do
          "$METER" each "$id" "$KEY_DELAY_MS" "${@:at+1:10}" >>"$E2E_TMP/$case.$name.block"
          sleep "$(awk -v ms="$PAUSE_MS" 'BEGIN { print ms / 1000 }')"
        done
      else
        "$METER" each "$id" "$KEY_DELAY_MS" "$@" >"$E2E_TMP/$case.$name.block"
      fi
      # The first key of a block comes right after the window got the focus (or a click into a grid's
      # cell): it is counted apart, as typing that has begun is the figure.
      head -n 1 "$E2E_TMP/$case.$name.block" >>"$E2E_TMP/$case.$name.first"
      tail -n +2 "$E2E_TMP/$case.$name.block" | tee -a "$E2E_TMP/$case.$name.ms" >"$E2E_TMP/$case.$name.r$round"
      rm -f "$E2E_TMP/$case.$name.block"
    done
  done
  if [ "${KEY_PHASES:-}" = 1 ]; then
    sleep 2  # the probe tells a block's phases 1.5 s after its last key
    tail -n +"$((phases_before + 1))" "$log" | grep -E '^TEST-COMMAND "bench-(phases|slowest) ' | tr -d '"' |
      sed 's/^TEST-COMMAND bench-/    /' >"$E2E_TMP/$case.phases"
  fi
}

# The letters x that the typing keys leave in a text: each backspace takes the key before it.
typed_letters() {
  printf '%s\n' "$@" | awk '{ if ($1 == "BackSpace") { if (n > 0) n-- ; if (last == "x") x--; } else { n++; if ($1 == "x") x++ } last = $1 } END { print x * rounds }' rounds="$ROUNDS"
}
letters() { "$MRPAD" read "$1" 2>/dev/null | tr -cd x | wc -c; }

# memory_of <pid>: the resident MiB of a program and every process below it: "<all> <program> <web> <other>",
# where web is the web engine's web process (the page) and other its network process and helpers.
memory_of() {
  python3 - "$1" <<'PY'
import os, sys
def tree(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            found += [p for child in open(f"/proc/{pid}/task/{task}/children").read().split() for p in tree(int(child))]
        except OSError:
            pass
    return found
root = int(sys.argv[1])
kib = {"program": 0, "web": 0, "other": 0}
for pid in tree(root):
    try:
        kind = "program" if pid == root else "web" if open(f"/proc/{pid}/comm").read().strip() == "WebKitWebProces" else "other"
        kib[kind] += next(int(line.split()[1]) for line in open(f"/proc/{pid}/smaps_rollup") if line.startswith("Rss:"))
    except (OSError, StopIteration):
        pass
print(sum(kib.values()) // 1024, kib["program"] // 1024, kib["web"] // 1024, kib["other"] // 1024)
PY
}

# memory_pair <editor pid> <bare pid>: the memory_of figures of both, each the reading with the median total
# of five taken a second apart, the two read in turns: a page's resident memory swings by some 25 MiB
# within seconds as its engine collects garbage and gives pages back, so one reading says little.
memory_pair() {
  local editor=() bare=() i
  for i in 1 2 3 4 5; do
    editor+=("$(memory_of "$1")")
    bare+=("$(memory_of "$2")")
    [ "$i" -lt 5 ] && sleep 1
  done
  echo "$(printf '%s\n' "${editor[@]}" | sort -n | sed -n 3p) $(printf '%s\n' "${bare[@]}" | sort -n | sed -n 3p)"
}

# end_case [typing]: closes the bare windows and the editor's copy; after typing, tells whether every
# typed letter reached the editor's text (a key that went elsewhere was timed for nothing).
end_case() {
  local pid
  if [ "${1:-}" = typing ] && [ -n "${editor_copy:-}" ]; then
    echo "  $(basename "$editor_copy"): $(($(letters "$editor_copy") - $(tr -cd x <"$editor_source" | wc -c))) of $(typed_letters "${typing[@]}") typed letters in the text" >>"$E2E_TMP/checks"
  fi
  for pid in "${bare_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  bare_pids=()
  peers=()
  [ -n "${editor_copy:-}" ] && "$MRPAD" close "$editor_copy" >/dev/null 2>&1
  editor_copy=
  sleep 1
}

# stats <file>: "<median> <p95> <count> <late> <lost>" of a peer's figures.
stats() {
  local ms
  ms=$(ms_stats "$1")
  echo "$ms $(grep -c late "$1" 2>/dev/null) $(grep -c '^-' "$1" 2>/dev/null)"
}

# round_p95s <case> <name>: the p95 of each round's block of the peer, one a line, in the order of the rounds.
round_p95s() {
  local round
  for round in $(seq "$ROUNDS"); do
    read -r _ p95 _ < <(ms_stats "$E2E_TMP/$1.$2.r$round")
    echo "$p95"
  done
}

# round_ratio <case> <name> <floor>: "<median> <lowest> <highest>" of the peer's p95 over the floor's in
# each round: the two took their turns within seconds of each other, so a round's ratio holds however the
# machine's load swings between rounds, and the median of the rounds is the figure.
round_ratio() {
  paste <(round_p95s "$1" "$2") <(round_p95s "$1" "$3") |
    awk '$1 ~ /^[0-9.]+$/ && $2 + 0 > 0 { print $1 / $2 }' | sort -n |
    awk '{ a[NR] = $1 } END { if (NR == 0) { print "- - -"; exit }
      m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f\n", m, a[1], a[NR] }'
}

# median_of_lines: the median of the figures on standard input, "-" without any.
median_of_lines() {
  grep -E '^[0-9.]+$' | sort -n | awk '{ a[NR] = $1 } END { if (NR == 0) print "-"; else printf "%.1f", NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# report <case> <label> <goal p95 ratio to the bare view> <peer>...: one line per peer (all its keys but
# each block's first taken together, the median of its rounds' p95, its first keys), the editor's ratios to
# the bare CodeMirror view ("cm") round by round, and the goal on their median.
report() {
  local case=$1 label=$2 goal=$3 name median p95 count late lost cm_median cm_p95 rounds first
  shift 3
  read -r cm_median cm_p95 _ < <(stats "$E2E_TMP/$case.cm.ms")
  echo "$label"
  for name in "$@"; do
    read -r median p95 count late lost < <(stats "$E2E_TMP/$case.$name.ms")
    rounds=$(round_p95s "$case" "$name" | median_of_lines)
    first=$(grep -v '^-' "$E2E_TMP/$case.$name.first" 2>/dev/null | awk '{ print $1 }' | median_of_lines)
    printf '  %-30s median %6s ms, p95 %6s ms, rounds'"'"' p95 median %6s ms  (%s keys, %s late, %s unseen; %s x, %s x the bare view; first key of a block median %s ms)\n' \
      "$(peer_label "$name")" "$median" "$p95" "$rounds" "$count" "$late" "$lost" "$(ratio "$median" "$cm_median")" "$(ratio "$p95" "$cm_p95")" "$first"
  done
  [ -s "$E2E_TMP/$case.phases" ] && cat "$E2E_TMP/$case.phases"
  report_goal "$case" "$label: p95, editor / bare CodeMirror view" cm "$goal"
  # The libraries' own share apart: the bare view with the same Markdown language, where the case has it.
  [ -s "$E2E_TMP/$case.md.ms" ] && report_goal "$case" "$label: p95, editor / bare view with the Markdown language" md 1.1
}

# report_goal <case> <what> <floor> <goal>: the rounds' ratios of the editor's p95 to the floor's, and the
# goal on their median.
report_goal() {
  local ratio lowest highest
  read -r ratio lowest highest < <(round_ratio "$1" editor "$3")
  echo "  editor / $(peer_label "$3"), p95 round by round: median $ratio, from $lowest to $highest over $ROUNDS rounds"
  bench_goal "$2 (median of the rounds)" "$ratio" "$4"
}
peer_label() {
  case $1 in
    editor) echo "Mirelpad" ;;
    cm) echo "bare CodeMirror view" ;;
    md) echo "bare view, Markdown language" ;;
    page) echo "bare page's text column" ;;
  esac
}

if [[ " $CASES " == *" typing "* ]]; then
  if wanted "$TYPING" one; then
    bare page type column "$docs/one.md" && bare cm type codemirror "$docs/one.md" &&
      bare md type markdown "$docs/one.md" && editor_doc editor "$docs/one.md" 1 &&
      run_case one each "${typing[@]}"
    end_case typing
  fi
  if wanted "$TYPING" middle; then
    bare cm type codemirror "$docs/big.md" "$middle" && bare md type markdown "$docs/big.md" "$middle" &&
      editor_doc editor "$docs/big.md" "$middle" && run_case middle each "${typing[@]}"
    # Only the 5 MB note and the first, one-line document are open in the editor now.
    memory=$(memory_pair "$E2E_EDITOR_PID" "${bare_pids[0]}")
    end_case typing
  fi
  if wanted "$TYPING" autosave; then
    bare cm type codemirror "$docs/big.md" "$middle" && bare md type markdown "$docs/big.md" "$middle" &&
      editor_doc editor "$docs/big.md" "$middle" && run_case autosave pauses "${typing[@]}"
    end_case typing
  fi
  if wanted "$TYPING" table; then
    bare cm type codemirror "$docs/table.md" 7 && bare md type markdown "$docs/table.md" 7 &&
      editor_doc editor "$docs/table.md" cell &&
      run_case table each "${typing[@]}"
    end_case typing
  fi
  if wanted "$TYPING" csv; then
    bare cm type codemirror "$docs/grid.csv" 2 && bare md type markdown "$docs/grid.csv" 2 &&
      editor_doc editor "$docs/grid.csv" cell &&
      run_case csv each "${typing[@]}"
    end_case typing
  fi
fi
if [[ " $CASES " == *" paging "* ]]; then
  if wanted "$PAGING" start; then
    bare cm scroll codemirror "$docs/preview.md" && editor_doc editor "$docs/preview.md" 1 &&
      run_case start each "${paging[@]}"
    end_case
  fi
  if wanted "$PAGING" pagemiddle; then
    bare cm scroll codemirror "$docs/preview.md" "$preview_middle" && editor_doc editor "$docs/preview.md" "$preview_middle" &&
      run_case pagemiddle each "${paging[@]}"
    end_case
  fi
  # Held from the start, a few times each; the figure is how long the window went on changing.
  if wanted "$PAGING" held; then
    bare cm scroll codemirror "$docs/preview.md" && editor_doc editor "$docs/preview.md" 1 && sleep 4 &&
      for round in $(seq "$ROUNDS"); do
        for peer in "${peers[@]}"; do
          read -r name id <<<"$peer"
          xdotool windowactivate --sync "$id" 2>/dev/null
          sleep 0.4
          "$METER" held "$id" "$HELD_DELAY_MS" "${paging[@]}" >>"$E2E_TMP/held.$name.ms"
        done
      done
    end_case
  fi
fi

# The 50 MB file open in both, read once the open has settled as the 5 MB note's is (some 30 s after it). The
# editor starts anew for it, as the bare view does: what the cases before left in its page is not the file's.
if [[ " $CASES " == *" memory "* ]]; then
  e2e_close_editor && MIRELPAD_TEST_PROBE=$probe e2e_start_editor "$log" "$docs/start.md" &&
    "$MRPAD" read "$docs/start.md" >/dev/null &&
    bare cm scroll codemirror "$docs/huge.txt" && editor_doc editor "$docs/huge.txt" 1 &&
    sleep 30 &&
    huge_memory=$(memory_pair "$E2E_EDITOR_PID" "${bare_pids[0]}")
  end_case
fi

echo "key to changed pixels, measured outside the programs; one key every $KEY_DELAY_MS ms; $ROUNDS rounds of $KEYS keys each"
if [[ " $CASES " == *" typing "* ]]; then
  wanted "$TYPING" one && report one "typing, a note of one line" 1.25 page cm md editor
  wanted "$TYPING" middle && report middle "typing, 5 MB Markdown, a paragraph in its middle" 1.25 cm md editor
  wanted "$TYPING" autosave && report autosave "typing, 5 MB Markdown, its middle, pausing for the autosave after every ten keys" 1.25 cm md editor
  wanted "$TYPING" table && report table "typing in a pipe table's cell (bare view: its source row)" 1.25 cm md editor
  wanted "$TYPING" csv && report csv "typing in a CSV grid's cell (bare view: the file's text)" 1.25 cm md editor
fi
if [[ " $CASES " == *" paging "* ]]; then
  wanted "$PAGING" start && report start "Page Down, 5 MB note with math, callouts and HTML, from its start (bare view: its source)" 2 cm editor
  wanted "$PAGING" pagemiddle && report pagemiddle "Page Down, the same note from its middle" 2 cm editor
  if wanted "$PAGING" held; then
    for name in cm editor; do
      printf '  %-30s Page Down held (a repeat every %s ms): the view stops moving %s ms after the key is let go (at most; rounds: %s)\n' \
        "$(peer_label "$name")" "$HELD_DELAY_MS" "$(sort -n "$E2E_TMP/held.$name.ms" | tail -n 1)" "$(tr '\n' ' ' <"$E2E_TMP/held.$name.ms")"
    done
    bench_goal "Page Down held: ms from letting go until the editor's view stops moving" "$(sort -n "$E2E_TMP/held.editor.ms" | tail -n 1)" 100
  fi
  for case in start pagemiddle; do
    wanted "$PAGING" "$case" || continue
    read -r _ _ _ late _ < <(stats "$E2E_TMP/$case.editor.ms")
    bench_goal "Page Down ten a second, $case: keys the editor fell behind" "$late" 0
  done
fi
# memory_report <label> <goal ratio> <editor's and bare view's memory_of figures>: the figures and the goal.
memory_report() {
  local label=$1 goal=$2 editor_mib editor_ui editor_web editor_other bare_mib bare_ui bare_web bare_other
  read -r editor_mib editor_ui editor_web editor_other bare_mib bare_ui bare_web bare_other <<<"$3"
  echo "memory with $label open, resident, the program and its web engine's processes (the median of five readings a second apart)"
  printf '  %-30s %6s MiB  (the program %s, the page %s, the network process %s)\n' "bare CodeMirror view" "$bare_mib" "$bare_ui" "$bare_web" "$bare_other"
  printf '  %-30s %6s MiB  (the program %s, the page %s, the network process %s; %s MiB more)\n' "Mirelpad" "$editor_mib" \
    "$editor_ui" "$editor_web" "$editor_other" "$((editor_mib - bare_mib))"
  bench_goal "memory with $label, editor / bare CodeMirror view with the same text" \
    "$(awk -v a="$editor_mib" -v b="$bare_mib" 'BEGIN { if (b + 0 > 0) printf "%.2f", a / b; else print "-" }')" "$goal"
}
[ -n "${memory:-}" ] && memory_report "the 5 MB note" 1.15 "$memory"
[ -n "${huge_memory:-}" ] && memory_report "a 50 MB text file" 1.1 "$huge_memory"
cat "$E2E_TMP/checks" 2>/dev/null
echo "uptime at the end: $(uptime)"
e2e_cleanup
