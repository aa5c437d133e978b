# The whole-program test harness, sourced by the suites tests/e2e/run-*: a private X display (Xvfb, and
# openbox where the window manager matters) or a private Wayland compositor (weston), a private HOME with its own XDG folders, the real editor
# started with its standard error collected, waits for what it writes, screenshots, and the SUITE-RESULT
# count. Every suite ends with e2e_finish.

E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_BUILD=${MIRELPAD_BUILD_DIR:-$E2E_ROOT/build}
E2E_MIRELPAD=$E2E_BUILD/bin/mirelpad
E2E_PASSED=0
E2E_FAILED=0
E2E_PIDS=()

e2e_pass() { E2E_PASSED=$((E2E_PASSED + 1)); echo "ok   - $1"; }
e2e_fail() { E2E_FAILED=$((E2E_FAILED + 1)); echo "FAIL - $1${2:+: $2}"; }
# e2e_check <name> <command...>: one test that passes when the command succeeds.
e2e_check() {
  local name=$1
  shift
  if "$@"; then e2e_pass "$name"; else e2e_fail "$name"; fi
}

# e2e_own_child <pid>: whether pid still names a child of this shell. Pids come round again on a busy
# machine (32768 of them here), so the pid of a program of this suite that has ended may by now name another
# suite's editor or compiler, which must get no signal from this one.
e2e_own_child() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  set -- $stat
  [ "${2:-}" = "$$" ]
}

e2e_cleanup() {
  local pid
  for pid in "${E2E_PIDS[@]}"; do e2e_own_child "$pid" && kill "$pid" 2>/dev/null; done
  for pid in "${E2E_PIDS[@]}"; do wait "$pid" 2>/dev/null; done
  E2E_PIDS=()
  [ -n "${E2E_TMP:-}" ] && [ -z "${E2E_KEEP:-}" ] && rm -rf "$E2E_TMP"
}

# e2e_editor_ended: when the last started editor is no longer running, says how it ended (a status or the
# signal that ended it), so a failure after a crash or a stray kill names it instead of only missing windows.
e2e_editor_ended() {
  [ -n "${E2E_EDITOR_PID:-}" ] && [ "${E2E_EDITOR_REPORTED:-}" != "$E2E_EDITOR_PID" ] || return 0
  kill -0 "$E2E_EDITOR_PID" 2>/dev/null && return 0
  local rc
  wait "$E2E_EDITOR_PID" 2>/dev/null
  rc=$?
  E2E_EDITOR_REPORTED=$E2E_EDITOR_PID
  ((rc == 127)) && return 0 # waited for before: whoever waited reported it
  if ((rc > 128)); then
    echo "  the editor (pid $E2E_EDITOR_PID) had ended by signal $((rc - 128)) ($(kill -l $((rc - 128)) 2>/dev/null))" >&2
  else
    echo "  the editor (pid $E2E_EDITOR_PID) had ended with status $rc" >&2
  fi
}

# Prints the count and exits; a suite that could not start counts one failure.
e2e_finish() {
  # A failed suite shows the end of what the editor said, since its folder goes with the cleanup.
  ((E2E_FAILED > 0)) && e2e_editor_ended
  if ((E2E_FAILED > 0)) && [ -n "${E2E_EDITOR_LOG:-}" ] && [ -f "$E2E_EDITOR_LOG" ]; then
    echo "the end of the editor's log ($E2E_EDITOR_LOG), page reports left out:"
    grep -v '^TEST-COMMAND' "$E2E_EDITOR_LOG" | tail -n 25 | cut -c 1-300 | sed 's/^/  | /'
  fi
  e2e_cleanup
  echo "SUITE-RESULT $E2E_PASSED $E2E_FAILED"
  exit 0
}

# A private folder with HOME and the XDG folders inside it.
e2e_private_home() {
  E2E_TMP=$(mktemp -d /tmp/mirelpad-e2e.XXXXXX)
  export HOME=$E2E_TMP/home
  export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
  export XDG_RUNTIME_DIR=$E2E_TMP/runtime
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset MIRELPAD_INSTANCE XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID
  export NO_AT_BRIDGE=1
  trap e2e_cleanup EXIT
}

# e2e_start_x [openbox]: a display of its own at 1280x900 (E2E_SCREEN another size). Xvfb picks a free display number itself
# (-displayfd), so suites started side by side never share one. When many suites start their displays at the
# same moment, a fresh display now and then refuses its first clients; the start is then tried again on
# another display, up to three times, and what each attempt said is printed.
e2e_start_x() {
  local attempt
  for attempt in 1 2 3; do
    e2e_try_start_x "$@" && return 0
    echo "display: attempt $attempt of 3 failed"
  done
  return 1
}

e2e_try_start_x() {
  local fifo=$E2E_TMP/display.fifo display="" pids=()
  rm -f "$fifo"
  mkfifo "$fifo" || return 1
  # No auto-repeat: under load a key held between xdotool's press and release would otherwise come twice.
  Xvfb -displayfd 3 -screen 0 "${E2E_SCREEN:-1280x900}x24" -nolisten tcp -r 3>"$fifo" >"$E2E_TMP/xvfb.log" 2>&1 &
  pids+=($!)
  read -r -t 20 display <"$fifo"
  rm -f "$fifo"
  [ -n "$display" ] || { e2e_start_failed "Xvfb named no display within 20 s" xvfb; e2e_end_attempt "${pids[@]}"; return 1; }
  export DISPLAY=":$display"
  local i
  for i in $(seq 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdotool getdisplaygeometry >/dev/null 2>&1 ||
    { e2e_start_failed "display $DISPLAY does not answer" xvfb; e2e_end_attempt "${pids[@]}"; return 1; }
  if [ "${1:-}" = openbox ]; then
    openbox >"$E2E_TMP/openbox.log" 2>&1 &
    pids+=($!)
    e2e_wait_for_wm ||
      { e2e_start_failed "openbox did not announce itself on $DISPLAY within 20 s" openbox; e2e_end_attempt "${pids[@]}"; return 1; }
  fi
  E2E_PIDS+=("${pids[@]}")
}

# e2e_end_attempt <pid...>: ends the programs of a display start that failed.
e2e_end_attempt() {
  local pid
  for pid in "$@"; do e2e_own_child "$pid" && kill "$pid" 2>/dev/null; done
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
}

# e2e_start_failed <why> <log name>: says on standard output why the display could not start, with the end
# of that program's log, so that a run that could not start shows its cause.
e2e_start_failed() {
  echo "display: $1"
  tail -n 20 "$E2E_TMP/$2.log" 2>/dev/null | sed "s/^/  $2: /"
}

# Openbox is ready once it has announced itself on the root window.
e2e_wait_for_wm() {
  local i
  for i in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  return 1
}

# e2e_start_weston <headless|x11>: a Wayland compositor of its own, weston with its desktop shell, on a
# socket in the private XDG_RUNTIME_DIR; WAYLAND_DISPLAY names it. headless has no screen and no input
# devices; x11 shows the desktop in a window on the X display of e2e_start_x, whose pointer and keyboard
# (xdotool) become the compositor's seat; its output has E2E_WESTON_SIZE. The desktop is a plain colour (E2E_WESTON_BACKGROUND) without a
# panel or animations, so screenshots show the windows alone. --debug lets weston-screenshooter read the
# output (e2e_weston_screenshot).
E2E_WESTON_BACKGROUND="#204060"
E2E_WESTON_SIZE=1500x1000
e2e_start_weston() {
  local backend=$1 size=(--width="${E2E_WESTON_SIZE%x*}" --height="${E2E_WESTON_SIZE#*x}") i
  cat >"$E2E_TMP/weston.ini" <<INI
[core]
idle-time=0
[shell]
background-color=0xff${E2E_WESTON_BACKGROUND#\#}
panel-position=none
animation=none
close-animation=none
startup-animation=none
focus-animation=none
locking=false
INI
  export WAYLAND_DISPLAY=mirelpad-e2e-$$
  weston --backend="$backend-backend.so" --use-pixman "${size[@]}" --socket="$WAYLAND_DISPLAY" \
    --config="$E2E_TMP/weston.ini" --idle-time=0 --debug >"$E2E_TMP/weston.log" 2>&1 &
  E2E_WESTON_PID=$!
  E2E_PIDS+=($E2E_WESTON_PID)
  # Ready once a client sees the window manager's interface (and on x11 the seat).
  local wanted=xdg_wm_base
  [ "$backend" = x11 ] && wanted=wl_seat
  for i in $(seq 100); do
    weston-info 2>/dev/null | grep -q "interface: '$wanted'" && return 0
    sleep 0.1
  done
  return 1
}

# e2e_stop_weston: ends the compositor of e2e_start_weston, so that another can take its place.
e2e_stop_weston() {
  kill "$E2E_WESTON_PID" 2>/dev/null
  wait "$E2E_WESTON_PID" 2>/dev/null
}

# e2e_weston_screenshot <file.png>: the compositor's output as weston itself composed it.
e2e_weston_screenshot() {
  local dir=$E2E_TMP/screenshooter shot
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && weston-screenshooter >/dev/null 2>&1) || return 1
  shot=$(ls "$dir"/*.png 2>/dev/null | head -n 1)
  [ -n "$shot" ] && mv "$shot" "$1"
}

# e2e_start_editor <log> [args...]: the real editor in the background; E2E_EDITOR_PID names it.
e2e_start_editor() {
  local log=$1
  shift
  "$E2E_MIRELPAD" "$@" >"$log.out" 2>"$log" &
  E2E_EDITOR_PID=$!
  E2E_EDITOR_LOG=$log
  E2E_PIDS+=($E2E_EDITOR_PID)
}

# e2e_wait_webkit_gone [seconds]: waits until no web-engine helper of this suite's home runs any more. A helper
# can outlive the editor for a moment and still write into the web view's data folder, so a test that
# changes that folder after an editor ended waits for this first.
e2e_wait_webkit_gone() {
  local deadline=$((SECONDS + ${1:-10})) pid left
  while :; do
    left=0
    for pid in $(pgrep -f 'WebKit(Web|Network)Process' 2>/dev/null); do
      tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "HOME=$HOME" && left=1
    done
    ((left == 0)) && return 0
    ((SECONDS >= deadline)) && return 1
    sleep 0.1
  done
}

# e2e_wait_for <file> <extended regex> <seconds>: true once a line of the file matches.
e2e_wait_for() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -q -E "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# e2e_wait_text <file> <expected text>: true once the file holds exactly that text, within 10 s (the editor
# saves a moment after an edit, and a busy machine can take some seconds more).
e2e_wait_text() {
  local deadline=$((SECONDS + 10))
  while [ $SECONDS -le $deadline ]; do
    [ "$(cat "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  echo "  the file holds: $(sed -n l "$1")" >&2
  return 1
}

# e2e_window <name> <seconds> [--onlyvisible]: the X window id of a window with exactly that title.
e2e_window() {
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool search ${3:-} --name "^$1\$" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}

# e2e_dialog <window id> <seconds>: waits until a window other than the given one has the focus (a dialog
# the editor opened over it) and prints that window's id. A file chooser's first showing reads folders and
# icons, which on a busy machine takes seconds; keys sent before it has the focus reach the page instead.
e2e_dialog() {
  local deadline=$((SECONDS + $2)) id
  while [ $SECONDS -lt $deadline ]; do
    id=$(xdotool getactivewindow 2>/dev/null)
    [ -n "$id" ] && [ "$id" != "$1" ] && { sleep 0.3; echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# e2e_dialog_gone <dialog id> <seconds>: true once that window no longer has the focus.
e2e_dialog_gone() {
  local deadline=$((SECONDS + $2))
  while [ $SECONDS -lt $deadline ]; do
    [ "$(xdotool getactivewindow 2>/dev/null)" != "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# e2e_close_editor: closes the editor's window as a user would (Alt+F4 through the window
# manager) and waits up to 20 s for the program to end; true when it ends with status 0. The keys are
# sent again while it runs on, since under load a key can reach the display before the window has the
# focus; a close request while the editor is already ending is ignored by it.
e2e_close_editor() {
  local id rc i
  # A close the suite asked for itself (Alt+F4 right after the last key) may have ended the editor already.
  id=$(e2e_window Mirelpad 10 --onlyvisible) || {
    if kill -0 "$E2E_EDITOR_PID" 2>/dev/null; then
      echo "  no editor window to close" >&2
      return 1
    fi
  }
  for i in $(seq 200); do
    if [ -n "$id" ] && ((i % 30 == 1)) && xdotool getwindowname "$id" >/dev/null 2>&1; then
      xdotool windowactivate --sync "$id" 2>/dev/null
      xdotool key --clearmodifiers alt+F4 2>/dev/null
    fi
    if ! kill -0 "$E2E_EDITOR_PID" 2>/dev/null; then
      wait "$E2E_EDITOR_PID"
      rc=$?
      ((rc == 0)) || { echo "  the editor ended with status $rc" >&2; tail -n 20 "$E2E_EDITOR_LOG" >&2; }
      return "$rc"
    fi
    sleep 0.1
  done
  echo "  the editor still ran 20 s after its window was closed" >&2
  tail -n 20 "$E2E_EDITOR_LOG" >&2
  return 1
}

# e2e_screenshot <file.png>: the whole display.
e2e_screenshot() { import -window root "$1" 2>/dev/null; }

# e2e_pixel <file.png> <x> <y>: the colour there as #rrggbb.
e2e_pixel() {
  convert "$1" -format "%[hex:p{$2,$3}]" info: 2>/dev/null | cut -c1-6 | sed 's/^/#/' | tr 'A-F' 'a-f'
}
