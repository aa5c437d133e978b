#!/usr/bin/env bash
# New sheet, type, close: ROUNDS times (default 200) the real editor under Xvfb with openbox gets Ctrl+N,
# a line typed key by key (about 100 ms a key), and Alt+F4 50 to 200 ms after the last key, long before
# the page's autosave would send the text. After each round the unsaved store must hold the typed line
# (the next start offers it); the round's record is then removed so the next start opens no old sheets.
# Prints each lost round, then the rounds, the lost texts (0 expected) and the spread of close delays, and
# the goal line.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/bench/goal.sh"

ROUNDS=${ROUNDS:-200}
MRPAD=$E2E_BUILD/bin/mrpad
[ -x "$E2E_MIRELPAD" ] && [ -x "$MRPAD" ] || { echo "no editor or mrpad in $E2E_BUILD"; exit 1; }
e2e_private_home
e2e_start_x openbox || { echo "no X display"; exit 1; }
store=$XDG_CONFIG_HOME/Mirelpad/unsaved

# stored <text>: true when a record of the store holds exactly the text.
stored() {
  python3 - "$store" "$1" <<'PY'
import json, os, sys
folder, text = sys.argv[1], sys.argv[2]
for name in os.listdir(folder) if os.path.isdir(folder) else []:
    if name.endswith(".json"):
        try:
            if json.load(open(os.path.join(folder, name), encoding="utf-8"))["text"] == text:
                sys.exit(0)
        except (OSError, ValueError, KeyError):
            pass
sys.exit(1)
PY
}

lost=0
done_rounds=0
min_wait=999
max_wait=0
for n in $(seq 1 "$ROUNDS"); do
  rm -rf "$store"
  e2e_start_editor "$E2E_TMP/round.log"
  win=$(e2e_window Mirelpad 20 --onlyvisible) || { echo "  round $n: no window"; kill "$E2E_EDITOR_PID" 2>/dev/null; continue; }
  # The page is there once it answers for its document.
  for _ in $(seq 50); do "$MRPAD" selection >/dev/null 2>&1 && break; sleep 0.2; done
  xdotool windowactivate --sync "$win" 2>/dev/null
  sleep 0.3
  xdotool key --clearmodifiers ctrl+n
  sleep 0.6
  text="round $n typed"
  xdotool type --delay $((80 + RANDOM % 70)) "$text"
  wait_ms=$((50 + RANDOM % 151))
  ((wait_ms < min_wait)) && min_wait=$wait_ms
  ((wait_ms > max_wait)) && max_wait=$wait_ms
  sleep "$(printf '0.%03d' "$wait_ms")"
  xdotool key --clearmodifiers alt+F4
  e2e_close_editor >/dev/null 2>&1
  done_rounds=$((done_rounds + 1))
  if ! stored "$text"; then
    lost=$((lost + 1))
    echo "  round $n: the typed line is not in the store (closed $wait_ms ms after the last key)"
    tail -n 5 "$E2E_TMP/round.log" | sed 's/^/    /'
  fi
done
spread="close $min_wait to $max_wait ms after the last key"
((done_rounds == 0)) && spread="no round closed"
echo "rounds: $done_rounds, typed lines lost: $lost, $spread"
bench_goal "typed lines lost when the window closed soon after the last key" "$([ "$done_rounds" -gt 0 ] && echo "$lost" || echo -)" 0
e2e_cleanup
[ "$lost" -eq 0 ]
