#!/usr/bin/env bash
# Open time in the real editor (WebKitGTK page under Xvfb, private HOME): from `mrpad open --focus` of a
# 5 MB Markdown file and of a 50 MB text file until `mrpad read` answers with the whole text, the full path
# through the shell and the page. Baselines measured in the same run: the same open and read of a file of
# one line (the fixed cost of two mrpad calls through the editor), and `cat` of each file (reading the
# bytes). Prints milliseconds (median of the rounds) and the ratios; then the memory of all the editor's
# processes with the 5 MiB file open beside the same editor with the one-line file only. Needs a built
# tree (build/).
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

# Resident and proportional memory (MiB) of the editor and every process below it (the web processes).
memory_mib() {  # memory_mib <pid>: prints "rss pss"
  python3 - "$1" <<'PY'
import os, sys
def children(pid):
    found = [pid]
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            for child in open(f"/proc/{pid}/task/{task}/children").read().split():
                found += children(int(child))
        except OSError:
            pass
    return found
rss = pss = 0
for pid in children(int(sys.argv[1])):
    try:
        for line in open(f"/proc/{pid}/smaps_rollup"):
            if line.startswith("Rss:"): rss += int(line.split()[1])
            if line.startswith("Pss:"): pss += int(line.split()[1])
    except OSError:
        pass
print(f"{rss / 1024:.0f} {pss / 1024:.0f}")
PY
}

e2e_start_editor "$E2E_TMP/editor.log" "$docs/tiny.md"
"$MRPAD" read "$docs/tiny.md" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
sleep 1
read -r idle_rss idle_pss < <(memory_mib "$E2E_EDITOR_PID")
# Measured before the 50 MiB opens, whose memory would still be in the figures.
cp "$docs/big.md" "$docs/kept.md"
"$MRPAD" open "$docs/kept.md" --focus >/dev/null && "$MRPAD" read "$docs/kept.md" >/dev/null
sleep 2
read -r big_rss big_pss < <(memory_mib "$E2E_EDITOR_PID")
"$MRPAD" close "$docs/kept.md" >/dev/null 2>&1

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
printf '%-34s %8s MiB resident, %s MiB proportional  (%s x, %s x the editor with a one-line file: %s / %s MiB)\n' \
  "memory, 5 MiB Markdown open" "$big_rss" "$big_pss" \
  "$(awk -v a="$big_rss" -v b="$idle_rss" 'BEGIN { printf "%.1f", a / b }')" \
  "$(awk -v a="$big_pss" -v b="$idle_pss" 'BEGIN { printf "%.1f", a / b }')" "$idle_rss" "$idle_pss"
echo "aims: 5 MB Markdown under 1000 ms, 50 MB text under 5000 ms, memory with 5 MB open under 200 MiB"
e2e_cleanup
