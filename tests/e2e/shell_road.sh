#!/usr/bin/env bash
# The windowed program, end to end, under a private X server and session bus: the real
# tarvik_desktop shows its main window and loads its page, registers its tray item with a
# tray host (tarvik-tray-host) whose tooltip and ten menu rows are read over D-Bus, opens
# the settings window from the tray menu and from Ctrl+, in the main window, shows main on
# Activate, ends with 0 on the menu's quit, logs a web process that dies, hands a deep link of a second start to the
# running agent, keeps the main window's place in .window-state.json, and registers the
# morvenet scheme for xdg-mime. Screenshots of the
# windows are kept in <build folder>/shell-road/.
#
#   shell_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: shell_road.sh <build folder>}" && pwd)"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

for tool in xvfb-run dbus-run-session xdotool gdbus; do
  command -v "$tool" > /dev/null || { echo "shell road: no $tool, skipped"; exit 0; }
done
if [ -z "${SHELL_ROAD_INSIDE:-}" ]; then
  export SHELL_ROAD_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$self" "$build"
fi

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
art="$build/shell-road"
rm -rf "$art"
mkdir -p "$art"
agent_pid=""
host_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill -TERM "$host_pid" 2>/dev/null
  wait 2>/dev/null
  [ -f "$log" ] && cp "$log" "$art/tarvik_desktop.log"
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "shell road: $*" >&2
  [ -f "$log" ] && tail -n 40 "$log" >&2
  # What the program itself wrote (a sanitizer's report, say) goes with the failure.
  [ -s "$work/agent.out" ] && { echo "--- tarvik_desktop's output:"; tail -n 80 "$work/agent.out"; } >&2
  exit 1
}

road_user
unset WAYLAND_DISPLAY XDG_SESSION_TYPE TARVIK_HEADLESS
export XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
agent="$build/app/tarvik_desktop"

# wait_for COUNT TEXT...: until the log holds one of the TEXTs at least COUNT times, while
# the agent runs (an agent that ended writes no more; the test's own time limit bounds a
# window that never comes).
wait_for() {
  local count=$1 pattern=() n
  shift
  for t in "$@"; do pattern+=(-e "$t"); done
  for (( ; ; )); do
    n=$(grep -cF "${pattern[@]}" "$log" 2>/dev/null)
    [ "${n:-0}" -ge "$count" ] && return 0
    [ -n "$agent_pid" ] && ! kill -0 "$agent_pid" 2>/dev/null && return 1
    sleep 0.05
  done
}
# visible_window NAME: the first visible window whose name matches NAME, once there is one
# (while the agent runs).
visible_window() {
  local id
  for (( ; ; )); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    [ -n "$agent_pid" ] && ! kill -0 "$agent_pid" 2>/dev/null && return 1
    sleep 0.05
  done
}
# shot NAME [WINDOW]: a screenshot of one window (or the whole screen).
shot() {
  if command -v import > /dev/null; then
    import -window "${2:-root}" "$art/$1.png" 2> /dev/null && return 0
  fi
  command -v xwd > /dev/null || return 0
  if [ -n "${2:-}" ]; then xwd -silent -id "$2" > "$art/$1.xwd"; else xwd -silent -root > "$art/$1.xwd"; fi
}
# start_agent: the agent in the background, until its main page has loaded.
start_agent() {
  local before
  before=$(grep -cF "window 'main': page load finished" "$log" 2>/dev/null)
  before=${before:-0}
  "$agent" > "$work/agent.out" 2>&1 &
  agent_pid=$!
  wait_for $((before + 1)) "window 'main': page load finished" || fail "the main page did not load"
}
stop_agent() {
  kill -TERM "$agent_pid" 2>/dev/null
  wait "$agent_pid"
  local code=$?
  agent_pid=""
  return $code
}
menu_call() {  # menu_call METHOD ARGS...: a dbusmenu call on the agent's tray item
  gdbus call --session --dest "$item_name" --object-path /MenuBar --method "com.canonical.dbusmenu.$1" "${@:2}"
}

# 1. The tray item, its tooltip and menu, Activate, the settings row, quit.
"$build/tools/tray-host/tarvik-tray-host" > "$work/host.out" 2>&1 &
host_pid=$!
road_wait_line "$host_pid" "$work/host.out" '^ready' || fail "the tray host did not start"
start_agent
grep -q "page load started" "$log" || fail "no page-load start line"
grep -qF "[webview][INFO] window 'main': page load started" "$log" || fail "the start line is not under webview"
main_win=$(xdotool search --onlyvisible --name '^Morvenet$' | head -n 1)
[ -n "$main_win" ] || fail "no visible main window"
shot main "$main_win"
road_wait_line "$host_pid" "$work/host.out" '^registered' || fail "the tray host ended: $(cat "$work/host.out")"
item_name=$(awk '/^registered/ {print $2; exit}' "$work/host.out")
item_path=$(awk '/^registered/ {print $3; exit}' "$work/host.out")
[ -n "$item_name" ] || fail "the tray item did not register with the host"
tooltip=$(gdbus call --session --dest "$item_name" --object-path "$item_path" \
  --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem ToolTip)
case "$tooltip" in *"Morvenet — Tarvik Desktop"*) ;; *) fail "tooltip: $tooltip" ;; esac
menu_call GetLayout 0 'int32 -1' '@as []' > "$work/layout.txt" || fail "no menu layout"
cp "$work/layout.txt" "$art/tray-layout.txt"
python3 - "$work/layout.txt" > "$work/rows.txt" <<'PY' || fail "menu rows: $(cat "$work/rows.txt")"
import re, sys
text = open(sys.argv[1]).read()
rows = []
for m in re.finditer(r"<\((\d+), \{([^{}]*)\}, @av \[\]\)>", text):
    props = m.group(2)
    label = re.search(r"'label': <'([^']*)'>", props)
    kind = "separator" if "'type': <'separator'>" in props else "item"
    enabled = "'enabled': <false>" not in props
    rows.append((int(m.group(1)), kind, label.group(1) if label else "", enabled))
want = [
    ("item", "○  Not enrolled · Nicht registriert", False),
    ("separator", "", True),
    ("item", "Open Tarvik · Tarvik öffnen", True),
    ("item", "Open Console · Console öffnen", True),
    ("separator", "", True),
    ("item", "Morvenet 0.1.129 · up to date · aktuell", False),
    ("item", "About Morvenet · Über Morvenet", True),
    ("item", "Settings… · Einstellungen…", True),
    ("item", "Check for Updates… · Nach Updates suchen…", True),
    ("item", "Quit · Beenden", True),
]
got = [(k, l, e) for _, k, l, e in rows]
for r in rows:
    print(r[0], r[2])
if got != want:
    print("got", got, file=sys.stderr)
    sys.exit(1)
PY
row_id() { awk -v t="$1" 'index($0, t) {print $1; exit}' "$work/rows.txt"; }
# Activate (a left click) brings a hidden main window back.
xdotool windowunmap --sync "$main_win"
gdbus call --session --dest "$item_name" --object-path "$item_path" \
  --method org.kde.StatusNotifierItem.Activate 0 0 > /dev/null || fail "Activate failed"
visible_window '^Morvenet$' > /dev/null || fail "Activate did not show the main window"
menu_call Event "$(row_id 'Settings…')" clicked '<0>' 'uint32 0' > /dev/null || fail "the settings row's event failed"
wait_for 1 "window 'settings': page load finished" || fail "the tray's settings row opened no settings page"
settings_win=$(visible_window 'Settings|Einstellungen') || fail "no visible settings window"
shot settings "$settings_win"
shot screen-tray
# Moved by hand, the main window keeps its place for the next start.
main_win=$(xdotool search --onlyvisible --name '^Morvenet$' | head -n 1)
xdotool windowmove --sync "$main_win" 200 150
menu_call Event "$(row_id 'Quit ·')" clicked '<0>' 'uint32 0' > /dev/null || fail "the quit row's event failed"
wait "$agent_pid"
code=$?
agent_pid=""
[ "$code" = 0 ] || fail "quit from the tray ended the agent with $code"
state="$HOME/.local/share/ai.welvi.tarvik-desktop/.window-state.json"
python3 - "$state" <<'PY' || fail "window state: $(cat "$state" 2>/dev/null)"
import json, sys
main = json.load(open(sys.argv[1]))["main"]
assert (main["x"], main["y"]) == (200, 150), main
assert main["width"] > 0 and main["height"] > 0, main
PY

# 2. Ctrl+, in the main window opens the settings window.
start_agent
before=$(grep -cF "window 'settings': page load started" "$log")
main_win=$(xdotool search --onlyvisible --name '^Morvenet$' | head -n 1)
[ -n "$main_win" ] || fail "no visible main window at the second start"
# (The geometry is read whole first: xdotool writes it a line at a time, and a reader that
# stops at the first match would end it with SIGPIPE.)
geometry=$(xdotool getwindowgeometry "$main_win")
case "$geometry" in *"Position: 200,150 "*) ;; *) fail "the main window did not start where it was left: $geometry" ;; esac
xdotool windowfocus --sync "$main_win" || fail "the main window did not take the focus"
xdotool key --clearmodifiers ctrl+comma
wait_for $((before + 1)) "window 'settings': page load started" || fail "Ctrl+, opened no settings page"
# A web process that dies is logged for its window (main's is the older one).
web=$(pgrep -o -P "$agent_pid" WebKitWebProces)
[ -n "$web" ] || fail "no web process below the agent"
kill -KILL "$web"
wait_for 1 "[webview][ERROR] window 'main': WebKitGTK failure: render process exited (kind 1)" \
  "[webview][ERROR] window 'settings': WebKitGTK failure: render process exited (kind 1)" ||
  fail "no line for the ended web process"
stop_agent || fail "SIGTERM ended the windowed agent with $?"

# 3. A second start with a deep link hands it to the running agent and exits 0 at once.
start_agent
before=$(grep -cF "window 'settings': page load started" "$log")
"$agent" 'MORVENET://settings/updates' > "$work/second.out" 2>&1
code=$?
[ "$code" = 0 ] || fail "the deep-link start ended with $code: $(cat "$work/second.out")"
grep -q "already running" "$work/second.out" && fail "the deep-link start waited for the lock"
wait_for $((before + 1)) "window 'settings': page load started" || fail "the deep link opened no settings page"
visible_window 'Settings|Einstellungen' > /dev/null || fail "the deep link showed no settings window"
shot screen-deep-link
# A plain second start brings the running agent's hidden main window back and says it runs.
main_win=$(xdotool search --onlyvisible --name '^Morvenet$' | head -n 1)
xdotool windowunmap --sync "$main_win"
"$agent" > "$work/third.out" 2>&1
grep -q "Morvenet is already running for this state folder; exiting." "$work/third.out" || fail "plain second start"
visible_window '^Morvenet$' > /dev/null || fail "a second start did not bring main back"
stop_agent || fail "SIGTERM ended the windowed agent with $?"

# A first start with a deep link opens the settings window once its setup has run.
before=$(grep -cF "window 'settings': page load started" "$log")
"$agent" 'morvenet://settings/privacy' > "$work/agent.out" 2>&1 &
agent_pid=$!
wait_for $((before + 1)) "window 'settings': page load started" || fail "the first start's deep link opened nothing"
stop_agent || fail "SIGTERM ended the windowed agent with $?"

# 4. The scheme is this user's: the desktop entry is valid and xdg-mime names it.
entry="$XDG_DATA_HOME/applications/ai.welvi.tarvik-desktop.desktop"
[ -f "$entry" ] || fail "no desktop entry"
if command -v desktop-file-validate > /dev/null; then
  out=$(desktop-file-validate "$entry") || fail "desktop-file-validate: $out"
fi
if command -v xdg-mime > /dev/null; then
  handler=$(XDG_DATA_DIRS=/nonexistent XDG_CONFIG_DIRS=/nonexistent xdg-mime query default x-scheme-handler/morvenet)
  [ "$handler" = "ai.welvi.tarvik-desktop.desktop" ] || fail "xdg-mime answers '$handler'"
fi
echo "shell road: ok (screenshots in $art)"
