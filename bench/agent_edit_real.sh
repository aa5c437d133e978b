#!/usr/bin/env bash
# An agent's edit and save of a 5 MB Markdown document in the real editor (WebKitGTK page under Xvfb,
# private HOME), beside Neovim's synchronous edit and write of its own copy of the same file, measured in
# the same run, in turns:
#   insert   - `mrpad insert <file> --at <line>` then `mrpad save <file>`, against one
#              `nvim --server <socket> --remote-expr` that appends a line there and writes the file;
#   replace  - `mrpad replace <file> --old --new` (a phrase found once) then `mrpad save`, against a
#              substitution of the same phrase and a write;
#   set-text - `mrpad set-text <file> --file` (the whole text, a line changed) then `mrpad save`, against
#              Neovim's replacing its buffer with the same text read from the file and a write.
# Every step is a whole process, as an agent runs it. Neovim writes with fsync, as the editor does.
# Prints the median of the rounds of each, the ratio and the goal (within 2x of Neovim), then the memory of
# the editor's UI process with the document open and after the rounds (a text kept per edit shows there).
# Needs a built tree and Neovim (scripts/bootstrap installs it).
# Run: bench/agent_edit_real.sh [rounds]
set -uo pipefail
ROUNDS=${1:-7}
command -v nvim >/dev/null || { echo "no nvim: scripts/bootstrap installs it" >&2; exit 1; }
source "$(dirname "$0")/real_editor.sh"
source "$(dirname "$0")/goal.sh"

bench_fill "$docs/source.md" $((5 * 1024 * 1024)) markdown
ours=$docs/ours.md
theirs=$docs/theirs.md
cp "$docs/source.md" "$ours"
cp "$docs/source.md" "$theirs"
middle=$(($(wc -l <"$ours") / 2))
printf 'A line an agent inserted.\n' >"$docs/insert.txt"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

log=$E2E_TMP/editor.log
e2e_start_editor "$log" "$ours"
"$MRPAD" read "$ours" >/dev/null || { echo "the editor does not answer" >&2; exit 1; }
# ui_memory: "<RSS> <PSS>" of the editor's UI process in MiB, which holds the shell's copies of the text.
ui_memory() { awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { printf "%d %d", r / 1024, p / 1024 }' "/proc/$E2E_EDITOR_PID/smaps_rollup"; }
read -r rss_opened pss_opened <<<"$(ui_memory)"
socket=$E2E_TMP/nvim.sock
nvim --headless --clean --listen "$socket" -c 'set fsync' "$theirs" </dev/null >/dev/null 2>&1 &
nvim_pid=$!
E2E_PIDS+=($nvim_pid)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || { echo "Neovim does not listen" >&2; exit 1; }
nvim_expr() { nvim --server "$socket" --remote-expr "$1" >/dev/null 2>&1; }

# timed <command...>: the milliseconds the command takes; -1 when it fails.
timed() {
  local start
  start=$(now_ms)
  if "$@" >/dev/null 2>>"$E2E_TMP/failures"; then echo $(($(now_ms) - start)); else echo -1; fi
}
ours_insert() { "$MRPAD" insert "$ours" --at "$middle" --file "$docs/insert.txt" && "$MRPAD" save "$ours"; }
theirs_insert() { nvim_expr "execute('call append($((middle - 1)), \"A line an agent inserted.\") | write')"; }
ours_replace() {
  printf 'in paragraph %s.' "$1" >"$docs/old.txt"
  printf 'in paragraph %s, edited.' "$1" >"$docs/new.txt"
  "$MRPAD" replace "$ours" --old "$docs/old.txt" --new "$docs/new.txt" && "$MRPAD" save "$ours"
}
theirs_replace() { nvim_expr "execute('%s/in paragraph $1\\./in paragraph $1, edited./ | write')"; }
ours_set_text() { "$MRPAD" set-text "$ours" --file "$docs/whole.md" && "$MRPAD" save "$ours"; }
theirs_set_text() { nvim_expr "execute('%delete _ | call setline(1, readfile(\"$docs/whole.md\")) | write')"; }

declare -A times
for round in $(seq "$ROUNDS"); do
  # A paragraph number that is found once, a different one each round.
  number=$((1000 + round * 7))
  sed "s/^Some \\*emphasis\\*, a \\[link\\](https:\\/\\/example.org\\/$((2000 + round)))/Some changed words, a [link](https:\\/\\/example.org\\/$((2000 + round)))/" \
    "$ours" >"$docs/whole.md"
  times[ours_insert]+="$(timed ours_insert) "
  times[theirs_insert]+="$(timed theirs_insert) "
  times[ours_replace]+="$(timed ours_replace "$number") "
  times[theirs_replace]+="$(timed theirs_replace "$number") "
  # The round began from the last round's whole text: each copy now holds this round's one insert and one
  # replacement, alike (the whole text set next takes both away again).
  for copy in "$ours" "$theirs"; do
    [ "$(grep -c '^A line an agent inserted\.$' "$copy")" -eq 1 ] && [ "$(grep -c ', edited\.' "$copy")" -eq 1 ] ||
      echo "round $round: $(basename "$copy") does not hold one insert and one replacement" >>"$E2E_TMP/failures"
  done
  cmp -s "$ours" "$theirs" || echo "round $round: the copies differ after the insert and the replacement" >>"$E2E_TMP/failures"
  times[ours_set_text]+="$(timed ours_set_text) "
  times[theirs_set_text]+="$(timed theirs_set_text) "
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { if (NR == 0 || a[1] < 0) print -1; else print a[int((NR + 1) / 2)] }'; }
size=$(awk -v b="$(stat -c %s "$docs/source.md")" 'BEGIN { printf "%.1f MiB", b / 1048576 }')
echo "an agent's edit and save of a $size Markdown document, median of $ROUNDS rounds in turns"
for op in insert replace set_text; do
  mine=$(median <<<"${times[ours_$op]}")
  nvim=$(median <<<"${times[theirs_$op]}")
  printf '  %-9s mrpad %6s ms   nvim --remote-expr %6s ms   ratio %s\n' "${op/_/-}" "$mine" "$nvim" "$(ratio "$mine" "$nvim")"
  bench_goal "${op/_/-} and save / Neovim's edit and write" \
    "$(awk -v a="$mine" -v b="$nvim" 'BEGIN { if (a < 0 || b <= 0) print "-"; else printf "%.2f", a / b }')" 2
done
read -r rss_after pss_after <<<"$(ui_memory)"
echo "UI process (mirelpad) with the document open: RSS $rss_opened MiB, PSS $pss_opened MiB; after the rounds: RSS $rss_after MiB, PSS $pss_after MiB"
status=0
[ -s "$E2E_TMP/failures" ] && { echo "failed steps:" >&2; sort -u "$E2E_TMP/failures" >&2; status=1; }
# Both made the same edits, so a floor that skipped its work (or a save that wrote something else) shows.
cmp -s "$ours" "$theirs" || { echo "the editor's and Neovim's copies differ after the rounds" >&2; status=1; }
changed=$(grep -c '^Some changed words' "$theirs")
[ "$changed" -eq "$ROUNDS" ] || { echo "the copies hold $changed of the $ROUNDS whole texts' changes" >&2; status=1; }
e2e_cleanup
exit "$status"
