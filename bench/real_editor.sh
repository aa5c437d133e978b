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

# bench_fill <file> <bytes> markdown|text: a document of repeated blocks, just under the size (the editor
# opens files up to 50 MiB).
bench_fill() {
  python3 - "$@" <<'PY'
import sys
path, size, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
markdown = lambda n: f"## Section {n}\n\nSome *emphasis*, a [link](https://example.org/{n}) and `code` in paragraph {n}.\n\n- item one\n- item two\n\n"
text = lambda n: f"line {n}: the quick brown fox jumps over the lazy dog again and again\n"
block = markdown if kind == "markdown" else text
with open(path, "w") as f:
    written, n = 0, 0
    while written + len(block(n).encode()) <= size:
        f.write(block(n))
        written += len(block(n).encode())
        n += 1
PY
}
