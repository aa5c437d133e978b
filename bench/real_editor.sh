# What the benchmarks in the real editor share (sourced): the whole-program harness tests/e2e/lib.sh, a
# private HOME, an X display with a window manager, the built editor and mrpad ($MRPAD), a folder for the
# documents ($docs), and the large documents they open.
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh"
MRPAD=$E2E_BUILD/bin/mrpad
[ -x "$E2E_MIRELPAD" ] && [ -x "$MRPAD" ] || { echo "no editor or mrpad in $E2E_BUILD" >&2; exit 1; }
e2e_private_home
e2e_start_x openbox || { echo "no X display" >&2; exit 1; }
unset MIRELPAD_APP_DIR  # mrpad finds the editor beside itself, as in an install
docs=$E2E_TMP/docs
mkdir -p "$docs"

# bench_fill <file> <bytes> markdown|preview|text: a document of repeated blocks (preview: with math,
# callouts, tasks, HTML and wiki links too), just under the size (the editor
# opens files up to 50 MiB).
bench_fill() {
  python3 - "$@" <<'PY'
import sys
path, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
markdown = lambda n: f"## Section {n}\n\nSome *emphasis*, a [link](https://example.org/{n}) and `code` in paragraph {n}.\n\n- item one\n- item two\n\n"
preview = lambda n: markdown(n) + f"$$\nx_{n}^2 + y^2\n$$\n\n> [!note]- Callout {n}\n> Its body.\n\n- [ ] task {n}\n- [x] done\n\n<p><b>HTML</b> {n}</p>\n\nInline $a_{n}$ and ==marked== [[Note {n}]].\n\n"
text = lambda n: f"line {n}: the quick brown fox jumps over the lazy dog again and again\n"
block = {"markdown": markdown, "preview": preview}.get(kind, text)
with open(path, "w") as f:
    written, n = 0, 0
    while written + len(block(n).encode()) <= size:
        f.write(block(n))
        written += len(block(n).encode())
        n += 1
PY
}

# bench_wait_lines <log> <pattern> [count]: waits until the log has count lines that match, or until no new
# one has come for 3 s (at most 60 s).
bench_wait_lines() {
  local seen last=-1 quiet=0 waited=0
  while [ "$waited" -lt 600 ] && [ "$quiet" -lt 30 ]; do
    seen=$(grep -c "$2" "$1")
    [ -n "${3:-}" ] && [ "$seen" -ge "$3" ] && break
    if [ "$seen" -eq "$last" ]; then quiet=$((quiet + 1)); else quiet=0; last=$seen; fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

# bench_wait_paints <log> <name>: waits until the page has noted a paint for every key sent for that document
# (in $E2E_TMP/<name>.sent), or until it has noted none for 3 s: a page that falls behind the keys paints the
# last ones well after the sender is done, and a fixed wait left them out of the count.
bench_wait_paints() {
  bench_wait_lines "$1" "^TEST-COMMAND \"bench-key $2 " "$(wc -l <"$E2E_TMP/$2.sent")"
  # The frame after the last key is noted a moment after the key itself.
  sleep 0.5
}

# bench_key_ms <log> <name>: pairs the keys sent (in $E2E_TMP/<name>.sent) with the paints the page noted
# for that document ("bench-key <name> <painted at>") into one latency in ms per key, $E2E_TMP/<name>.ms.
# The n-th paint belongs to the n-th key: the page answers every key, in order.
bench_key_ms() {
  grep "^TEST-COMMAND \"bench-key $2 " "$1" | tr -d '"' | awk '{ print $4 }' >"$E2E_TMP/$2.painted"
  if [ "$(wc -l <"$E2E_TMP/$2.painted")" -eq "$(wc -l <"$E2E_TMP/$2.sent")" ]; then
    paste "$E2E_TMP/$2.sent" "$E2E_TMP/$2.painted" | awk '{ printf "%.1f\n", $2 - $1 }' >"$E2E_TMP/$2.ms"
  else
    echo "$2: $(wc -l <"$E2E_TMP/$2.painted") paints for $(wc -l <"$E2E_TMP/$2.sent") keys; not counted" >&2
  fi
}

# ms_stats <files...>: "<median> <p95> <count>" of the millisecond figures in the files, one a line (lines
# that begin with "-" are not counted); "- - 0" when there are none.
ms_stats() {
  cat "$@" 2>/dev/null | grep -v '^-' | sort -n |
    awk '{ a[NR] = $1 } END { if (NR == 0) { print "- - 0"; exit } m = a[int((NR + 1) / 2)]; i = int(NR * 0.95 + 0.999); if (i > NR) i = NR; printf "%.1f %.1f %d\n", m, a[i], NR }'
}

# ratio <a> <b>: a / b with one decimal; "-" without a baseline.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a !~ /^[0-9.]+$/ || b + 0 <= 0) print "-"; else printf "%.1f", a / b }'; }

# bench_bare <scroll|type> <column|codemirror> <text file> <name> <editor window> <key>...: shows the text
# in a bare WebKitGTK window of the editor window's size (bench_bare_page), as plain blocks or in a
# CodeMirror view with nothing added, presses the keys there one every KEY_DELAY_MS, and adds one latency in
# ms per key to $E2E_TMP/<name>.ms: the floor of what any web view, or the editor's library in it, paints
# on this machine.
bench_bare() {
  local mode=$1 kind=$2 text=$3 name=$4 editor=$5 title="bare $1 $2" width height pid bare
  shift 5
  read -r width height < <(xdotool getwindowgeometry "$editor" | awk '/Geometry/ { split($2, s, "x"); print s[1], s[2] }')
  "$E2E_BUILD/bench/bench_bare_page" "$mode" "$kind" "$text" "$name" "$width" "$height" 2>>"$E2E_TMP/bare.log" &
  pid=$!
  if bare=$(e2e_window "$title" 20 --onlyvisible); then
    sleep "$SETTLE_S"
    xdotool windowactivate --sync "$bare" 2>/dev/null
    "$SENDER" "$KEY_DELAY_MS" "$@" >"$E2E_TMP/$name.sent"
    bench_wait_paints "$E2E_TMP/bare.log" "$name"
    bench_key_ms "$E2E_TMP/bare.log" "$name"
  else
    echo "no $title window" >&2
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
