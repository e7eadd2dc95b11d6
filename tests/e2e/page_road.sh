#!/usr/bin/env bash
# The windows a user sees, read from their pages in the shipped program: tarvik_desktop
# under a private X server and session bus, with the development page probe (each request
# runs a script in one window's page and prints its value), against the stand-in control
# plane (devplane).
#
# 1. Enrolled (through the development harness, then the program started on that HOME):
#    the main window shows the enrolled state, the organisation and the detected AI command-
#    line tools; the settings window shows General and Status with the agent's values; the
#    tray's status row (dbusmenu GetLayout) leaves "Limited"; set_language de turns the
#    page and the menu bar German; a deep link to advanced while settings is open switches
#    its section; Ctrl+W closes settings; the About box stays beside a working Quit.
# 2. Not enrolled, in a German session (LANGUAGE=de): the page is German, and "Mit
#    Morvenet verbinden" ("Connect to Morvenet") in the main window enrolls with devplane.
# 3. Then one damaged byte in secrets.dat: the main window says so and "Neu verbinden"
#    ("Connect anew") enrolls again, the damaged file kept under a new name.
#
# Screenshots go to <build folder>/page-road/.
#
#   page_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: page_road.sh <build folder>}" && pwd)"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

for tool in xvfb-run dbus-run-session xdotool gdbus python3; do
  command -v "$tool" > /dev/null || { echo "page road: no $tool, skipped"; exit 0; }
done
if [ -z "${PAGE_ROAD_INSIDE:-}" ]; then
  export PAGE_ROAD_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$self" "$build"
fi

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
art="$build/page-road"
rm -rf "$art"
mkdir -p "$art"
agent_pid=""
host_pid=""
devplane_pid=""
log=""
cleanup() {
  exec 8>&- 9>&- 2>/dev/null
  for p in $agent_pid $host_pid $devplane_pid; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  [ -n "$log" ] && [ -f "$log" ] && cp "$log" "$art/tarvik_desktop.log"
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "page road: $*" >&2
  [ -n "$log" ] && [ -f "$log" ] && tail -n 30 "$log" >&2
  exit 1
}

# The real AI command-line tools, installed as npm puts them into a user's prefix.
ai_clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules
link_clis() {
  local lib="$HOME/.npm-global/lib/node_modules" bin="$HOME/.npm-global/bin"
  mkdir -p "$lib/@openai" "$lib/@google" "$bin"
  [ -d "$ai_clis/@openai/codex" ] || fail "no codex in $ai_clis (scripts/install-deps.sh installs it)"
  ln -s "$ai_clis/@openai/codex" "$lib/@openai/codex"
  ln -s ../lib/node_modules/@openai/codex/bin/codex.js "$bin/codex"
  ln -s "$ai_clis/@google/gemini-cli" "$lib/@google/gemini-cli"
  ln -s ../lib/node_modules/@google/gemini-cli/bundle/gemini.js "$bin/gemini"
}

# start_desktop: the program with the page probe and a tray host, until main has loaded.
start_desktop() {
  rm -f "$work/probe" "$work/desktop.out" "$work/host.out"
  mkfifo "$work/probe"
  "$build/tools/tray-host/tarvik-tray-host" > "$work/host.out" 2>&1 &
  host_pid=$!
  road_wait_line "$host_pid" "$work/host.out" '^ready' || fail "the tray host did not start"
  TARVIK_PAGE_PROBE="$work/probe" "$build/app/tarvik_desktop" > "$work/desktop.out" 2> "$work/desktop.err" &
  agent_pid=$!
  exec 8> "$work/probe"
  log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
  while running; do
    grep -qF "window 'main': page load finished" "$log" 2>/dev/null && return 0
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.05
  done
  cat "$work/desktop.err" >&2
  fail "the main page did not load"
}
stop_desktop() {
  exec 8>&-
  kill -TERM "$agent_pid" 2>/dev/null
  wait "$agent_pid"
  local code=$?
  agent_pid=""
  kill -TERM "$host_pid" 2>/dev/null
  wait "$host_pid" 2>/dev/null
  host_pid=""
  return $code
}

# probe JSON: one request of the page probe; prints its answer line.
probe() {
  local before
  before=$(grep -c '^{"' "$work/desktop.out")
  printf '%s\n' "$1" >&8
  while running; do
    [ "$(grep -c '^{"' "$work/desktop.out")" -gt "$before" ] && break
    sleep 0.05
  done
  grep '^{"' "$work/desktop.out" | sed -n "$((before + 1))p"
}
# page_text WINDOW: what the window's page shows (document.body.innerText), one JSON text.
page_text() {
  probe "{\"window\":\"$1\",\"script\":\"return document.body.innerText\"}" |
    python3 -c 'import json,sys; a=json.loads(sys.stdin.read() or "{}"); print(a.get("value") if a.get("ok") else "")'
}
# wait_text WINDOW TEXT...: until the page shows every TEXT; keeps the last text.
wait_text() {
  local window=$1
  shift
  while running; do
    page_text "$window" > "$work/page.txt"
    local all=1
    for t in "$@"; do grep -qF -- "$t" "$work/page.txt" || { all=0; break; }; done
    [ $all = 1 ] && return 0
    sleep 0.5
  done
  return 1
}
# run_js WINDOW BODY: the value of BODY (an async function's body) in the window's page.
run_js() {
  python3 -c 'import json,sys; print(json.dumps({"window": sys.argv[1], "script": sys.argv[2]}))' "$1" "$2" > "$work/req"
  probe "$(cat "$work/req")"
}
shot() {
  command -v import > /dev/null || return 0
  import -window "${2:-root}" "$art/$1.png" 2> /dev/null
}
# running: whether the program still runs. The waits below last while it does: each is
# for something the program shows or answers, and the test's own time limit bounds one
# that never comes.
running() { kill -0 "$agent_pid" 2>/dev/null; }
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
item_name() { awk '/^registered/ {print $2; exit}' "$work/host.out"; }
tray_layout() {
  gdbus call --session --dest "$(item_name)" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout \
    0 'int32 -1' '@as []'
}
tray_event() {  # tray_event LABEL-START: a click on the first row whose label starts so
  local id
  id=$(tray_layout | python3 -c '
import re, sys
for m in re.finditer(r"<\((\d+), \{([^{}]*)\}, @av \[\]\)>", sys.stdin.read()):
    label = re.search(r"\x27label\x27: <\x27([^\x27]*)\x27>", m.group(2))
    if label and label.group(1).startswith(sys.argv[1]):
        print(m.group(1)); break' "$1")
  [ -n "$id" ] || fail "no tray row '$1'"
  gdbus call --session --dest "$(item_name)" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
    "$id" clicked '<0>' 'uint32 0' > /dev/null
}

# --- 1. Enrolled ---------------------------------------------------------------------------
road_user
unset WAYLAND_DISPLAY XDG_SESSION_TYPE TARVIK_HEADLESS LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8 ROAD_IDENTITY='{"user_role": "admin"}'
link_clis
road_devplane activity
road_harness
road_enroll
exec 9>&-
kill -TERM "$agent_pid"
wait "$agent_pid"
agent_pid=""

start_desktop
main_win=$(window_of '^Morvenet$')
[ -n "$main_win" ] || fail "no visible main window"
answer=$(run_js main "return [typeof window.__TARVIK_BRIDGE__, Object.keys(window.__TARVIK_BRIDGE__ || {}).sort()]")
case "$answer" in '{"ok":true,"value":["object",["emit","invoke","isFullscreen","listen","onResized","revision","version"]]}') ;;
  *) fail "the page's bridge: $answer" ;; esac
# An administrator's main window: the agent's AI tools, its overall status, and the
# organisation in the account menu.
wait_text main "Installed AI Apps" "Codex CLI" "Gemini CLI" || fail "main window: $(cat "$work/page.txt")"
grep -qF "Connect to Morvenet" "$work/page.txt" && fail "main window offers enrollment: $(cat "$work/page.txt")"
cp "$work/page.txt" "$art/main.txt"
status=""
while running; do
  status=$(run_js main "return document.querySelector('button[aria-label^=\"Status:\"]')?.getAttribute('aria-label') ?? null")
  case "$status" in *"Everything is in order"*) break ;; esac
  sleep 0.5
done
case "$status" in *'"Status: Everything is in order"'*) ;; *) fail "the main window's status: $status" ;; esac
run_js main "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Account menu')).dispatchEvent(new PointerEvent('pointerdown', {bubbles: true, button: 0, pointerType: 'mouse'})); return true" > /dev/null
wait_text main "Managed by Devplane Org" "dev@devplane.example" || fail "the account menu: $(cat "$work/page.txt")"
shot main-account-menu "$main_win"
run_js main "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true" > /dev/null

# The tray's status row follows the agent, whether or not a page asks.
row=""
while running; do
  row=$(tray_layout | grep -o "'label': <'[^']*Protected[^']*'>\|'label': <'[^']*Limited[^']*'>" | head -n 1)
  case "$row" in *Protected*) break ;; esac
  sleep 0.5
done
case "$row" in *"✓  Protected · Geschützt"*) ;; *) fail "the tray's status row: $row" ;; esac

# The settings window from the tray, with the agent's values.
tray_event "Settings…"
while running; do grep -qF "window 'settings': page load finished" "$log" && break; sleep 0.05; done
wait_text settings "General" "Language" "Launch at login" || fail "settings General: $(cat "$work/page.txt")"
cp "$work/page.txt" "$art/settings-general.txt"
run_js settings "document.querySelector('[role=tab][id\$=-trigger-status]').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); return true" > /dev/null
wait_text settings "Coverage" "Protected" "Enrolled" "Monitor" || fail "settings Status: $(cat "$work/page.txt")"
grep -qF "Windows" "$work/page.txt" && fail "settings names Windows on Linux: $(cat "$work/page.txt")"
cp "$work/page.txt" "$art/settings-status.txt"
settings_win=$(window_of 'Settings')
[ -n "$settings_win" ] && shot settings-status "$settings_win"
run_js settings "document.querySelector('[role=tab][id\$=-trigger-account]').dispatchEvent(new MouseEvent('mousedown', {bubbles: true, button: 0})); return true" > /dev/null
wait_text settings "Devplane Org" "dev@devplane.example" || fail "settings Account: $(cat "$work/page.txt")"
cp "$work/page.txt" "$art/settings-account.txt"

# set_language de: both pages and the menu bar turn German.
answer=$(run_js settings "return (await window.__TARVIK_BRIDGE__.invoke('set_language', {choice: 'de'})).language")
[ "$answer" = '{"ok":true,"value":"de"}' ] || fail "set_language de: $answer"
wait_text settings "Allgemein" "Konto & Gerät" "Schließen (Strg+W)" || fail "settings in German: $(cat "$work/page.txt")"
wait_text main "Installierte AI Apps" "Befehlszeile" || fail "main in German: $(cat "$work/page.txt")"
menu=""
while running; do
  menu=$(probe '{"window":"main","menu":true}')
  case "$menu" in *'"Datei"'*'"Hilfe"'*) break ;; esac
  sleep 0.5
done
case "$menu" in *'"Datei"'*'"Hilfe"'*) ;; *) fail "the menu bar in German: $menu" ;; esac
[ -n "$settings_win" ] && shot settings-de "$settings_win"

# A deep link while settings is open switches its section.
"$build/app/tarvik_desktop" 'morvenet://settings/advanced' > "$work/second.out" 2>&1 || fail "deep link start: $(cat "$work/second.out")"
active=""
while running; do
  active=$(run_js settings "return document.querySelector('[role=tab][data-state=active]')?.textContent")
  case "$active" in *Erweitert*) break ;; esac
  sleep 0.5
done
case "$active" in *Erweitert*) ;; *) fail "the deep link did not switch the section: $active" ;; esac

# Ctrl+W in the settings window closes it (through the agent's close_settings).
settings_win=$(window_of 'Einstellungen|Settings')
[ -n "$settings_win" ] || fail "no visible settings window"
# A click into the page gives it the keyboard, as a user's would.
xdotool windowraise "$settings_win" windowfocus --sync "$settings_win"
xdotool mousemove --window "$settings_win" 500 300 click 1
while running; do
  [ "$(run_js settings "return document.hasFocus()")" = '{"ok":true,"value":true}' ] && break
  sleep 0.05
done
xdotool key --clearmodifiers ctrl+w
closed=0
while running; do
  answer=$(probe '{"window":"settings","script":"return 1"}')
  case "$answer" in *"no window with this label"*) closed=1; break ;; esac
  sleep 0.25
done
[ $closed = 1 ] || fail "Ctrl+W left the settings window open"
# And so does its "Close (Ctrl+W)" button.
run_js main "return await window.__TARVIK_BRIDGE__.invoke('open_settings', {section: null})" > /dev/null
wait_text settings "Schließen (Strg+W)" || fail "settings did not open again: $(cat "$work/page.txt")"
run_js settings "[...document.querySelectorAll('button')].find((b) => b.textContent.includes('Schließen (Strg+W)')).click(); return true" > /dev/null
closed=0
while running; do
  answer=$(probe '{"window":"settings","script":"return 1"}')
  case "$answer" in *"no window with this label"*) closed=1; break ;; esac
  sleep 0.25
done
[ $closed = 1 ] || fail "the Close button left the settings window open"

# The About box from the tray leaves the loop running: Quit from the tray ends the program.
tray_event "About Morvenet"
while running; do window_of 'About Morvenet|Über Morvenet' > /dev/null && break; sleep 0.05; done
[ -n "$(window_of 'About Morvenet|Über Morvenet')" ] || fail "the tray's About row showed no About box"
shot about
grep -qF "error parsing markup" "$log" && fail "the About box's link is not valid markup"
tray_event "Quit"
wait "$agent_pid"
quit_code=$?
[ "$quit_code" = 0 ] || fail "Quit with the About box open did not end the program ($quit_code)"
agent_pid=""
exec 8>&-
kill -TERM "$host_pid" 2>/dev/null; wait "$host_pid" 2>/dev/null; host_pid=""
grep -E "WebView2|for Windows|· Windows" "$log" && fail "the log names Windows' web engine or Windows on Linux"
cp "$log" "$art/tarvik_desktop-enrolled.log"
kill -TERM "$devplane_pid"; wait "$devplane_pid" 2>/dev/null; devplane_pid=""

# --- 2. Not enrolled, a German session: enrollment from the window ------------------------
rm -rf "$work/home" "$work/run" "$work/rec"
road_user
link_clis
road_devplane activity
export TARVIK_DEV_CONTROL_URL="$base" LANGUAGE=de
start_desktop
# The agent's language "system" follows the session's, which the page is given.
wait_text main "Mit Morvenet verbinden" || fail "no German enrollment card: $(cat "$work/page.txt")"
answer=$(run_js main "return navigator.language")
[ "$answer" = '{"ok":true,"value":"de"}' ] || fail "the page's language in a German session: $answer"
shot unenrolled "$(window_of '^Morvenet$')"
answer=$(run_js main "const b = [...document.querySelectorAll('button')].find((x) => x.innerText.includes('Mit Morvenet verbinden')); if (!b) return false; b.click(); return true")
[ "$answer" = '{"ok":true,"value":true}' ] || fail "no Connect button to click: $answer"
enrolled=0
while running; do
  page_text main > "$work/page.txt"
  if ! grep -qF "Mit Morvenet verbinden" "$work/page.txt" && ! grep -qF "Warte auf Anmeldung" "$work/page.txt" &&
     grep -qF "Installierte AI Apps" "$work/page.txt"; then enrolled=1; break; fi
  sleep 0.5
done
[ $enrolled = 1 ] || fail "enrollment from the window: $(cat "$work/page.txt")"
compgen -G "$work/rec/*POST_desktop_enrollment*" > /dev/null || fail "devplane saw no enrollment: $(ls "$work/rec")"
grep -qF "device enrolled: false" "$log" || fail "the second start was not an unenrolled one"
shot enrolled-from-window "$(window_of '^Morvenet$')"
stop_desktop || fail "SIGTERM ended the program with $?"

# --- 3. One damaged byte in the secret file: "Neu verbinden" ("Connect anew") -------------
state="$HOME/.local/share/ai.welvi.tarvik-desktop"
python3 - "$state/secrets.dat" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x20
open(sys.argv[1], "wb").write(data)
PY
cp "$state/secrets.dat" "$work/damaged.dat"
start_desktop
wait_text main "Die gespeicherte Anmeldung in der Datei secrets.dat ist nicht lesbar." "Neu verbinden" ||
  fail "no way out of the unreadable session: $(cat "$work/page.txt")"
shot unreadable "$(window_of '^Morvenet$')"
answer=$(run_js main "const b = [...document.querySelectorAll('button')].find((x) => x.innerText.includes('Neu verbinden')); if (!b) return false; b.click(); return true")
[ "$answer" = '{"ok":true,"value":true}' ] || fail "no Connect anew button to click: $answer"
enrolled=0
for _ in $(seq 120); do
  page_text main > "$work/page.txt"
  if ! grep -qF "Neu verbinden" "$work/page.txt" && grep -qF "Installierte AI Apps" "$work/page.txt"; then enrolled=1; break; fi
  sleep 0.5
done
[ $enrolled = 1 ] || fail "enrollment anew from the window: $(cat "$work/page.txt")"
kept=$(ls "$state" | grep '^secrets\.dat\.unreadable-' || true)
[ -n "$kept" ] && cmp -s "$work/damaged.dat" "$state/$kept" || fail "the damaged file was not kept: $(ls "$state")"
shot enrolled-anew "$(window_of '^Morvenet$')"
stop_desktop || fail "SIGTERM ended the program with $?"
echo "page road: ok (texts and screenshots in $art)"
