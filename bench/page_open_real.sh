#!/usr/bin/env bash
# Open time in the real editor (WebKitGTK page under Xvfb, private HOME): from `mrpad open --focus` of a
# 5 MB Markdown file and of a 50 MB text file until `mrpad read` answers with the whole text, the full path
# through the shell and the page. Baselines measured in the same run: the same open and read of a file of
# one line (the fixed cost of two mrpad calls through the editor), and `cat` of each file (reading the
# bytes). Prints milliseconds (median of the rounds) and the ratios; then the memory of each of the
# editor's processes with the 5 MiB file open beside the same editor with the one-line file only and
# beside a bare WebKitGTK page (bench/window) with nothing of ours. Needs a built tree (build/).
# Run: bench/page_open_real.sh [rounds]
set -uo pipefail
source "$(dirname "$0")/../tests/e2e/lib.sh"
ROUNDS=${1:-3}
MRPAD=$E2E_BUILD/native/mrpad/mrpad
[ -x "$E2E_MIRELPAD" ] && [ -x "$MRPAD" ] || { echo "no editor or mrpad in $E2E_BUILD" >&2; exit 1; }
e2e_private_home
e2e_start_x openbox || { echo "no X display" >&2; exit 1; }
export MIRELPAD_APP_DIR=$E2E_BUILD/native/app

docs=$E2E_TMP/docs
mkdir -p "$docs"
python3 - "$docs" <<'PY'
import sys
folder = sys.argv[1]
def fill(name, size, block):
    with open(f"{folder}/{name}", "w") as f:
        # Just under the size: the editor opens files up to 50 MiB.
        written, n = 0, 0
        while written + len(block(n).encode()) <= size:
            text = block(n)
            f.write(text)
            written += len(text.encode())
            n += 1
fill("big.md", 5 * 1024 * 1024, lambda n: f"## Section {n}\n\nSome *emphasis*, a [link](https://example.org/{n}) and `code` in paragraph {n}.\n\n- item one\n- item two\n\n")
fill("big.txt", 50 * 1024 * 1024, lambda n: f"line {n}: the quick brown fox jumps over the lazy dog again and again\n")
open(f"{folder}/tiny.md", "w").write("tiny\n")
PY

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One open of a copy of the file (a fresh tab each round), until the page answers with its whole text.
open_ms() {  # open_ms <file> <round>
  local copy=$docs/r$2-$(basename "$1") start size
  cp "$1" "$copy"
  size=$(python3 -c 'import sys; print(len(open(sys.argv[1], encoding="utf-8").read()))' "$copy")
  sync
  start=$(now_ms)
  "$MRPAD" open "$copy" --focus >/dev/null || { echo "open failed: $copy" >&2; echo -1; return; }
  local got
  got=$("$MRPAD" read "$copy" | wc -m)
  echo $(($(now_ms) - start))
  # `mrpad read` drops the final newline; anything shorter means the page had not the whole text.
  [ "$got" -ge $((size - 1)) ] || echo "short read of $copy: $got of $size characters" >&2
  "$MRPAD" close "$copy" >/dev/null 2>&1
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
# among all the processes that map it, those of other programs running at the time included (the bare
# page's with the editor's), so it varies with what else runs; anonymous memory (heaps, the script
# engine's, buffers) belongs to the process alone and does not.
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
print(f"{'memory, 5 MiB Markdown open':<34} {total(big, 0):8.0f} MiB resident, {total(big, 1):.0f} MiB proportional, "
      f"{total(big, 2):.0f} MiB anonymous  ({' x, '.join(ratio(total(big, at), total(idle, at)) for at in range(3))} x the "
      "editor with a one-line file)")
if bare:
    print(f"{'memory above the bare page':<34} {total(idle, 0) - total(bare, 0):8.0f} MiB resident with the one-line file, "
          f"{total(big, 0) - total(bare, 0):.0f} MiB with the 5 MiB file (bare page: {total(bare, 0):.0f} MiB)")
else:
    print("no bare page figures (bench_window_start is not built)")
PY
}

e2e_start_editor "$E2E_TMP/editor.log" "$docs/tiny.md"
"$MRPAD" read "$docs/tiny.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
sleep "$MEMORY_SETTLE_S"
memory_snapshot "$E2E_EDITOR_PID" "$E2E_TMP/memory-one-line"
# Measured before the 50 MiB opens, whose memory would still be in the figures.
cp "$docs/big.md" "$docs/kept.md"
"$MRPAD" open "$docs/kept.md" --focus >/dev/null && "$MRPAD" read "$docs/kept.md" >/dev/null
sleep "$MEMORY_SETTLE_S"
memory_snapshot "$E2E_EDITOR_PID" "$E2E_TMP/memory-5mib"
"$MRPAD" close "$docs/kept.md" >/dev/null 2>&1
bare_memory "$E2E_TMP/memory-bare" || rm -f "$E2E_TMP/memory-bare"

declare -A times
for round in $(seq "$ROUNDS"); do
  for name in tiny.md big.md big.txt; do
    times[open_$name]+="$(open_ms "$docs/$name" "$round") "
    times[cat_$name]+="$(cat_ms "$docs/$name") "
  done
done

tiny=$(median <<<"${times[open_tiny.md]}")
((tiny < 1)) && tiny=1
printf '%-34s %8s ms\n' "open+read, one-line file (baseline)" "$tiny"
for name in big.md big.txt; do
  open=$(median <<<"${times[open_$name]}")
  cat=$(median <<<"${times[cat_$name]}")
  ((cat < 1)) && cat=1
  printf '%-34s %8s ms  (%s x the one-line open, %s x cat; cat %s ms; rounds: %s)\n' \
    "open+read, $name ($(awk -v b="$(stat -c %s "$docs/$name")" 'BEGIN { printf "%.1f", b / 1048576 }') MiB)" "$open" \
    "$(awk -v a="$open" -v b="$tiny" 'BEGIN { printf "%.1f", a / b }')" \
    "$(awk -v a="$open" -v b="$cat" 'BEGIN { printf "%.0f", a / b }')" "$cat" "${times[open_$name]% }"
done
memory_report "$E2E_TMP/memory-one-line" "$E2E_TMP/memory-5mib" $([ -f "$E2E_TMP/memory-bare" ] && echo "$E2E_TMP/memory-bare")
echo "aims: 5 MB Markdown under 1000 ms, 50 MB text under 5000 ms, memory with 5 MB open under 200 MiB"
e2e_cleanup
