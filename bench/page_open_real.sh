#!/usr/bin/env bash
# Open time in the real editor (WebKitGTK page under Xvfb, private HOME) of a 5 MB Markdown file and of a
# 50 MB text file, the whole path from the open request through the shell and the page:
#   shown and idle - from `mrpad open --focus` until the page has painted the document's lines and its main
#                    thread is idle again (noted inside the page by bench/page_open_probe.js);
#   answered       - from `mrpad open --focus` until the page answers a small request on the document
#                    (`mrpad selection`), which it takes only after the document is in place;
#   read back      - `mrpad read` of the whole text afterwards, on its own (page -> shell -> socket).
# Baselines measured in the same run: the same for a file of one line (the fixed cost of the calls through
# the editor), and `cat` of each file (reading the bytes). Prints milliseconds (median of the rounds) and
# the ratios; then the memory of each of the editor's processes with the 5 MiB file open beside the same
# editor with the one-line file only and beside a bare WebKitGTK page (bench/window) with nothing of ours.
# Needs a built tree (build/).
# Run: bench/page_open_real.sh [rounds]
set -uo pipefail
ROUNDS=${1:-3}
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"
bench_fill "$docs/big.md" $((5 * 1024 * 1024)) markdown
bench_fill "$docs/big.txt" $((50 * 1024 * 1024)) text
printf 'tiny\n' >"$docs/tiny.md"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One open of a copy of the file (a fresh tab each round). Prints "<answered> <shown> <idle> <read>" in ms.
open_ms() {  # open_ms <file> <round>
  local name=r$2-$(basename "$1")
  local copy=$docs/$name start answered size
  cp "$1" "$copy"
  size=$(python3 -c 'import sys; print(len(open(sys.argv[1], encoding="utf-8").read()))' "$copy")
  sync
  start=$(now_ms)
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; echo "-1 -1 -1 -1"; return; }
  "$MRPAD" selection "$copy" --json >/dev/null || echo "no selection of $copy" >&2
  answered=$(($(now_ms) - start))
  # The probe's note of the paint and the idle page, before the read keeps the page busy again.
  local note shown=-1 idle=-1
  if e2e_wait_for "$E2E_TMP/editor.log" "^TEST-COMMAND \"bench-open $name " 60; then
    note=$(grep "^TEST-COMMAND \"bench-open $name " "$E2E_TMP/editor.log" | head -n 1 | tr -d '"')
    read -r _ _ _ shown idle <<<"$note"
    shown=$((shown - start))
    idle=$((idle - start))
  else
    echo "the page noted no paint of $name" >&2
  fi
  # The text goes to a file and is counted after the clock stops: counting 50 MB of UTF-8 characters
  # (wc -m) takes longer than the read itself, and in a pipe the read's time was the count's.
  local got read_start read_ms
  read_start=$(now_ms)
  "$MRPAD" read "$copy" >"$E2E_TMP/read.out"
  read_ms=$(($(now_ms) - read_start))
  got=$(wc -m <"$E2E_TMP/read.out")
  rm -f "$E2E_TMP/read.out"
  echo "$answered $shown $idle $read_ms"
  # `mrpad read` drops the final newline; anything shorter means the page had not the whole text.
  [ "$got" -ge $((size - 1)) ] || echo "short read of $copy: $got of $size characters" >&2
  "$MRPAD" close "$copy" >/dev/null 2>&1
  settle "$copy"
}

# Until the editor has let the closed file go and answers a request on the start document promptly three
# times in a row, so that the close of a large file (which reads its text back from the page) is not
# counted in the next open. Even so the first open after the 50 MB round is slower by more than half a
# second (seen before the open path was made faster too), so the one-line baseline is its fastest round.
settle() {  # settle <path>
  local i prompt=0 start
  for i in $(seq 100); do
    "$MRPAD" tabs --json 2>/dev/null | grep -qF "\"$1\"" || break
    sleep 0.1
  done
  for i in $(seq 60); do
    sleep 0.25
    start=$(now_ms)
    "$MRPAD" selection "$docs/tiny.md" >/dev/null 2>&1
    if (($(now_ms) - start < 40)); then prompt=$((prompt + 1)); else prompt=0; fi
    ((prompt >= 3)) && break
  done
}

cat_ms() {  # cat_ms <file>
  local start
  start=$(now_ms)
  cat "$1" >/dev/null
  echo $(($(now_ms) - start))
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# The memory of a program and of every process below it (the web engine's web and network processes):
# one line "<process> <resident KiB> <proportional KiB> <anonymous KiB>" per kind of process, to a file.
memory_snapshot() {  # memory_snapshot <pid> <file>
  python3 - "$1" >"$2" <<'PY'
import os, sys
KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}
def children(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for child in open(f"/proc/{pid}/task/{task}/children").read().split():
                found += children(int(child))
        except OSError:
            pass
    return found
root = int(sys.argv[1])
totals = {}
for pid in children(root):
    try:
        kind = "ui" if pid == root else KINDS.get(open(f"/proc/{pid}/comm").read().strip(), "other")
        fields = {}
        for line in open(f"/proc/{pid}/smaps_rollup"):
            name, _, rest = line.partition(":")
            if rest.split() and rest.split()[0].isdigit(): fields[name] = int(rest.split()[0])
    except OSError:
        continue
    figures = (fields.get("Rss", 0), fields.get("Pss", 0), fields.get("Anonymous", 0))
    totals[kind] = tuple(a + b for a, b in zip(totals.get(kind, (0, 0, 0)), figures))
for kind, figures in totals.items():
    print(kind, *figures)
PY
}

# The web engine collects the garbage of an open some seconds later; the figures are taken after that.
MEMORY_SETTLE_S=12

# The floor: a bare WebKitGTK window (bench/window) with the editor's engine settings and nothing of ours.
bare_memory() {  # bare_memory <file>
  local bare=$E2E_BUILD/bench/bench_window_start pid i
  [ -x "$bare" ] || return 1
  "$bare" --bare --like-editor 2>"$E2E_TMP/bare.log" &
  pid=$!
  for i in $(seq 100); do grep -q '^TEST-COMMAND first' "$E2E_TMP/bare.log" && break; sleep 0.1; done
  sleep "$MEMORY_SETTLE_S"
  memory_snapshot "$pid" "$1"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  grep -q '^TEST-COMMAND first' "$E2E_TMP/bare.log"
}

# Resident, proportional and anonymous memory per process: the editor with the one-line file, with the
# 5 MiB file, and the bare page. RSS counts every library page in full in each process; PSS shares it
# among all the processes that map it, those of other programs running at the time included, so it
# varies with what else runs (the bare page and the editor are measured apart); anonymous memory (heaps,
# the script engine's, buffers) belongs to the process alone and does not.
memory_report() {  # memory_report <one-line file> <5 MiB file> [<bare file>]
  python3 - "$@" <<'PY'
import sys
def load(path):
    try:
        rows = [line.split() for line in open(path) if line.strip()]
    except OSError:
        return None
    return {row[0]: tuple(int(kib) / 1024 for kib in row[1:]) for row in rows}
idle, big = load(sys.argv[1]), load(sys.argv[2])
bare = load(sys.argv[3]) if len(sys.argv) > 3 else None
NAMES = [("ui", "UI process (mirelpad)"), ("web", "WebKitWebProcess"), ("network", "WebKitNetworkProcess"), ("other", "other")]
def total(figures, at): return sum(v[at] for v in figures.values())
def cell(figures, kind, at): return f"{figures[kind][at]:.0f}" if figures and kind in figures else "-"
def ratio(a, b): return f"{a / b:.2f}" if b else "-"
COLUMNS = [("RSS", 0), ("PSS", 1), ("anonymous", 2)]
def row(name, cells): print(f"  {name:<28}" + "   ".join(" ".join(f"{c:>6}" for c in cells[i:i + 3]) for i in range(0, 9, 3)))
print(f"{'memory (MiB)':<30}" + "   ".join(f"{what:^20}" for what, _ in COLUMNS))
print(f"{'':<30}" + "   ".join(f"{'1-line':>6} {'5 MiB':>6} {'bare':>6}" for _ in COLUMNS))
for kind, name in NAMES:
    if any(f and kind in f for f in (idle, big, bare)):
        row(name, [cell(f, kind, at) for _, at in COLUMNS for f in (idle, big, bare)])
row("all processes", [f"{total(f, at):.0f}" if f else "-" for _, at in COLUMNS for f in (idle, big, bare)])
print(f"{'memory, 5 MiB Markdown open':<34} RSS {total(big, 0):.0f} MiB, PSS {total(big, 1):.0f} MiB, "
      f"anonymous {total(big, 2):.0f} MiB  (RSS, PSS, anonymous: {' x, '.join(ratio(total(big, at), total(idle, at)) for at in range(3))} x "
      "the editor with a one-line file)")
if bare:
    for name, at in (("RSS", 0), ("PSS", 1)):
        print(f"{'memory above the bare page, ' + name:<34} {total(idle, at) - total(bare, at):.0f} MiB with the one-line file, "
              f"{total(big, at) - total(bare, at):.0f} MiB with the 5 MiB file (bare page: {name} {total(bare, at):.0f} MiB)")
    above = total(big, 0) - total(bare, 0)
    print(f"goal: RSS of all processes with the 5 MiB file above the bare page, MiB (at most 60): {above:.0f}, "
          f"{'met' if above <= 60 else 'missed'}")
else:
    print("no bare page figures (bench_window_start is not built): goal on the memory above the bare page missed")
PY
}

# The memory of the editor as a user runs it, in an editor of its own without the timing rounds' probe
# (which looks at the page in every frame, and with it the web process kept some 20 MiB more with the
# 5 MiB file), and before the 50 MiB opens, whose memory would still be in the figures. The bare page is
# measured first, on its own, so that neither program's PSS depends on the other's sharing its libraries.
bare_memory "$E2E_TMP/memory-bare" || rm -f "$E2E_TMP/memory-bare"
e2e_start_editor "$E2E_TMP/memory.log" "$docs/tiny.md"
"$MRPAD" read "$docs/tiny.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
sleep "$MEMORY_SETTLE_S"
memory_snapshot "$E2E_EDITOR_PID" "$E2E_TMP/memory-one-line"
cp "$docs/big.md" "$docs/kept.md"
"$MRPAD" open "$docs/kept.md" --focus >/dev/null && "$MRPAD" read "$docs/kept.md" >/dev/null
sleep "$MEMORY_SETTLE_S"
memory_snapshot "$E2E_EDITOR_PID" "$E2E_TMP/memory-5mib"
"$MRPAD" close "$docs/kept.md" >/dev/null 2>&1
e2e_close_editor || { echo "the editor of the memory figures did not end" >&2; exit 1; }
# The timing rounds' editor starts with the one-line file only, not with a session of the first one.
rm -rf "$XDG_CONFIG_HOME" && mkdir -p "$XDG_CONFIG_HOME"

here=$(cd "$(dirname "$0")" && pwd)
cat "$here/page_idle.js" "$here/page_open_probe.js" >"$E2E_TMP/probe.js"
MIRELPAD_TEST_PROBE=$E2E_TMP/probe.js e2e_start_editor "$E2E_TMP/editor.log" "$docs/tiny.md"
"$MRPAD" read "$docs/tiny.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }

declare -A times
for round in $(seq "$ROUNDS"); do
  for name in tiny.md big.md big.txt; do
    # Not through a process substitution: that would run the close and the settle in the background, still
    # calling mrpad while the next round is measured (and after the benchmark ended).
    figures=$(open_ms "$docs/$name" "$round")
    read -r answered shown idle read_back <<<"$figures"
    times[answered_$name]+="$answered "
    times[shown_$name]+="$shown "
    times[idle_$name]+="$idle "
    times[read_$name]+="$read_back "
    times[cat_$name]+="$(cat_ms "$docs/$name") "
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a / (b < 1 ? 1 : b) }'; }
mib() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
# figure <label> <kind>: the medians of one kind for the three files, with the ratios to the one-line file.
figure() {
  local tiny open name cat
  tiny=$(tr ' ' '\n' <<<"${times[$2_tiny.md]}" | grep -v '^$' | sort -n | head -n 1)
  printf '%-62s %6s ms  (fastest round; rounds: %s)\n' "$1, one-line file (baseline)" "$tiny" "${times[$2_tiny.md]% }"
  for name in big.md big.txt; do
    open=$(median <<<"${times[$2_$name]}")
    cat=$(median <<<"${times[cat_$name]}")
    printf '%-62s %6s ms  (%s x the one-line file, %s x cat of %s ms; rounds: %s)\n' "$1, $name ($(mib "$docs/$name"))" \
      "$open" "$(ratio "$open" "$tiny")" "$(ratio "$open" "$cat")" "$cat" "${times[$2_$name]% }"
  done
}
figure "open until shown and idle" idle
figure "open until painted" shown
figure "open until a small request is answered" answered
figure "read back of the whole text (after the open)" read
memory_report "$E2E_TMP/memory-one-line" "$E2E_TMP/memory-5mib" $([ -f "$E2E_TMP/memory-bare" ] && echo "$E2E_TMP/memory-bare")
slowest() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -n | tail -n 1; }
# A failed round counts as missed, not as fast.
worst_shown=$(tr ' ' '\n' <<<"${times[shown_big.md]}" | grep -q '^-' && echo - || slowest "${times[shown_big.md]}")
bench_goal "open until shown and idle, 5 MB Markdown, ms" "$(median <<<"${times[idle_big.md]}")" 1000
bench_goal "open until shown and idle, 50 MB text, ms" "$(median <<<"${times[idle_big.txt]}")" 5000
bench_goal "open until painted, 5 MB Markdown, slowest round, ms" "$worst_shown" 1000
bench_goal "read back / open until answered, 50 MB text" \
  "$(awk -v a="$(median <<<"${times[read_big.txt]}")" -v b="$(median <<<"${times[answered_big.txt]}")" 'BEGIN { printf "%.2f", a / (b < 1 ? 1 : b) }')" 1.0
e2e_cleanup
