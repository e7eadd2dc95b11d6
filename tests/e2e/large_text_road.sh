#!/usr/bin/env bash
# The windows at 150 % text (GDK_DPI_SCALE=1.5), in the shipped program: tarvik_desktop
# under a private X server and session bus, not enrolled, read through the development
# page probe.
#
# 1. Every status text of the main window's first view ("Not protected" and the rows
#    below it) lies inside the window's visible area and inside every box that clips it;
#    the dark theme turns the menu bar dark as well.
# 2. The About box's link goes through the program's opener (a logged line) and the
#    browser it starts, once ended, is no zombie child of tarvik_desktop. The browser is
#    a stand-in xdg-open on PATH: it leaves a process behind, as a real one hands the link
#    to a browser that outlives it.
#    While signing in at the same size, the status stays in view beside the sign-in link.
# 3. In German, the settings window's sidebar keeps its icons at their size and its
#    help markers are targets of at least 24×24 CSS px.
#
# Screenshots go to <build folder>/large-text-road/.
#
#   large_text_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: large_text_road.sh <build folder>}" && pwd)"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

for tool in xvfb-run dbus-run-session xdotool gdbus python3; do
  command -v "$tool" > /dev/null || { echo "large text road: no $tool, skipped"; exit 0; }
done
if [ -z "${LARGE_TEXT_ROAD_INSIDE:-}" ]; then
  export LARGE_TEXT_ROAD_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- bash "$self" "$build"
fi

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
art="$build/large-text-road"
rm -rf "$art"
mkdir -p "$art"
agent_pid=""
host_pid=""
log=""
cleanup() {
  exec 8>&- 2>/dev/null
  for p in $agent_pid $host_pid; do kill -TERM "$p" 2>/dev/null; done
  [ -f "$work/go" ] && { echo end > "$work/go" & }
  wait 2>/dev/null
  [ -n "$log" ] && [ -f "$log" ] && cp "$log" "$art/tarvik_desktop.log"
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "large text road: $*" >&2
  [ -n "$log" ] && [ -f "$log" ] && tail -n 30 "$log" >&2
  exit 1
}

road_user
# The About link goes to xdg-open (the stand-in below), not to the HTTP opener.
unset TARVIK_SIGNIN_OPENER
unset WAYLAND_DISPLAY XDG_SESSION_TYPE TARVIK_HEADLESS LANGUAGE LC_ALL LC_MESSAGES
export LANG=C.UTF-8 GDK_DPI_SCALE=1.5

# The stand-in for the user's xdg-open: notes the link, starts a "browser" in the
# background that lives until a line comes on $work/go, and ends at once.
mkdir -p "$work/bin"
mkfifo "$work/go"
cat > "$work/bin/xdg-open" << EOF
#!/bin/sh
printf '%s\n' "\$1" > "$work/opened"
/bin/sh -c 'read line < "$work/go"' &
echo \$! > "$work/browser.pid"
EOF
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

rm -f "$work/probe" "$work/desktop.out"
mkfifo "$work/probe"
"$build/tools/tray-host/tarvik-tray-host" > "$work/host.out" 2>&1 &
host_pid=$!
road_wait_line "$host_pid" "$work/host.out" '^ready' || fail "the tray host did not start"
TARVIK_PAGE_PROBE="$work/probe" "$build/app/tarvik_desktop" > "$work/desktop.out" 2> "$work/desktop.err" &
agent_pid=$!
exec 8> "$work/probe"
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
# running: whether the program still runs. The waits below last while it does: each is
# for something the program shows or answers, and the test's own time limit bounds one
# that never comes.
running() { kill -0 "$agent_pid" 2>/dev/null; }
while running; do
  grep -qF "window 'main': page load finished" "$log" 2>/dev/null && break
  sleep 0.05
done
running || { cat "$work/desktop.err" >&2; fail "the main page did not load"; }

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
run_js() {
  python3 -c 'import json,sys; print(json.dumps({"window": sys.argv[1], "script": sys.argv[2]}))' "$1" "$2" > "$work/req"
  probe "$(cat "$work/req")"
}
shot() {
  if command -v import > /dev/null; then
    import -window "${2:-root}" "$art/$1.png" 2> /dev/null && return 0
  fi
  command -v xwd > /dev/null || return 0
  if [ -n "${2:-}" ]; then xwd -silent -id "$2" > "$art/$1.xwd"; else xwd -silent -root > "$art/$1.xwd"; fi
}
window_of() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1; }
item_name() { awk '/^registered/ {print $2; exit}' "$work/host.out"; }
tray_event() {  # tray_event LABEL-START: a click on the first row whose label starts so
  local id
  id=$(gdbus call --session --dest "$(item_name)" --object-path /MenuBar --method com.canonical.dbusmenu.GetLayout \
    0 'int32 -1' '@as []' | python3 -c '
import re, sys
for m in re.finditer(r"<\((\d+), \{([^{}]*)\}, @av \[\]\)>", sys.stdin.read()):
    label = re.search(r"\x27label\x27: <\x27([^\x27]*)\x27>", m.group(2))
    if label and label.group(1).startswith(sys.argv[1]):
        print(m.group(1)); break' "$1")
  [ -n "$id" ] || fail "no tray row '$1'"
  gdbus call --session --dest "$(item_name)" --object-path /MenuBar --method com.canonical.dbusmenu.Event \
    "$id" clicked '<0>' 'uint32 0' > /dev/null
}

# visibility_js: for each of TEXTS, every innermost element that shows it, and whether its
# box lies inside the page's viewport and inside every ancestor that clips (overflow other
# than visible). Answers {"size": [w, h], "texts": {TEXT: "visible" | "hidden …" | "missing"}}.
visibility_js='
const slack = 0.5;
const inside = (r, c) => r.top >= c.top - slack && r.left >= c.left - slack && r.bottom <= c.bottom + slack && r.right <= c.right + slack;
const placed = (el) => {
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return "hidden: no size";
  if (!inside(r, {top: 0, left: 0, bottom: innerHeight, right: innerWidth})) return "hidden: outside the window at " + JSON.stringify(r);
  for (let a = el.parentElement; a && a !== document.documentElement; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === "visible" && s.overflowY === "visible") continue;
    if (!inside(r, a.getBoundingClientRect())) return "hidden: clipped by " + a.tagName + "." + a.className + " at " + JSON.stringify(r);
  }
  return "visible";
};
const where = (text) => {
  const all = [...document.querySelectorAll("body *")].filter((e) => e.textContent.includes(text));
  const shown = all.filter((e) => ![...e.children].some((k) => k.textContent.includes(text)));
  if (!shown.length) return "missing";
  return shown.map(placed).find((w) => w !== "visible") ?? "visible";
};
const texts = {};
for (const t of TEXTS) texts[t] = where(t);
return {size: [innerWidth, innerHeight], texts};'
# check_visible WINDOW TEXT...: fails unless every TEXT is visible in WINDOW's page.
check_visible() {
  local window=$1
  shift
  local texts answer
  texts=$(python3 -c 'import json,sys; print(json.dumps(sys.argv[1:]))' "$@")
  answer=$(run_js "$window" "const TEXTS = $texts; ${visibility_js}")
  echo "$answer" > "$art/$window-visibility.json"
  python3 -c '
import json, sys
a = json.loads(sys.argv[1])
if not a.get("ok"): sys.exit("the probe: " + sys.argv[1])
bad = {t: w for t, w in a["value"]["texts"].items() if w != "visible"}
if bad: sys.exit("at %s CSS px: %s" % (a["value"]["size"], json.dumps(bad, ensure_ascii=False)))' "$answer" ||
    fail "$window window at 150 % text"
}

# --- 1. The main window's first view ----------------------------------------------------------
main_win=$(window_of '^Morvenet$')
[ -n "$main_win" ] || fail "no visible main window"
while running; do
  [ "$(run_js main "return document.body.innerText.includes('Not protected')")" = '{"ok":true,"value":true}' ] && break
  sleep 0.2
done
shot main "$main_win"
run_js main "return document.body.innerText" > "$art/main.json"
# The overall status, the five status rows (label and value) and the way to connect.
check_visible main "Not protected" "Enrollment" "Not enrolled" "Sensor health" "Healthy" "Sync" "Policy" \
  "Coverage" "Connect to Morvenet"

# The dark theme reaches the menu bar too: the mean brightness of its band (the window's
# top 30 px, read from an xwd dump) falls below half, and rises again for the light one.
menu_band_light() {
  xwd -silent -id "$1" | python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
h = struct.unpack(">25I", d[:100])
size, width, height, order, bpp, line, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
px = d[size + 12 * ncolors:]
total = n = 0
for y in range(min(30, height)):
    row = px[y * line:(y + 1) * line]
    for x in range(0, width, 4):
        b0, b1, b2, b3 = row[4 * x:4 * x + 4]
        r, g, b = (b2, b1, b0) if order == 0 else (b1, b2, b3)
        total += 0.2126 * r + 0.7152 * g + 0.0722 * b
        n += 1
print("light" if n and total / n > 127 else "dark")'
}
for theme in dark light; do
  answer=$(run_js main "return await window.__TARVIK_BRIDGE__.invoke('set_window_theme', {pref: '$theme'})")
  [ "$answer" = '{"ok":true,"value":null}' ] || fail "set_window_theme $theme: $answer"
  while running && [ "$(menu_band_light "$main_win")" != "$theme" ]; do sleep 0.1; done
done

# --- 2. The About box's link -----------------------------------------------------------------
# link_spot WINDOW: where the window shows the theme's link blue (its centre, window
# coordinates), read from an xwd dump; nothing when no such pixel is there.
link_spot() {
  xwd -silent -id "$1" | python3 -c '
import struct, sys
d = sys.stdin.buffer.read()
h = struct.unpack(">25I", d[:100])
size, width, height, order, bpp, line, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
if bpp != 32: sys.exit(0)
px = d[size + 12 * ncolors:]
xs, ys = [], []
for y in range(height):
    row = px[y * line:(y + 1) * line]
    for x in range(width):
        b0, b1, b2, _ = row[4 * x:4 * x + 4]
        r, g, b = (b2, b1, b0) if order == 0 else (b1, b2, row[4 * x + 3])
        if b > 150 and r < 90 and 60 < g < 150:
            xs.append(x); ys.append(y)
if xs: print(sum(xs) // len(xs), sum(ys) // len(ys))'
}
tray_event "About Morvenet"
about_win=""
while running; do about_win=$(window_of 'About Morvenet|Über Morvenet') && [ -n "$about_win" ] && break; sleep 0.05; done
[ -n "$about_win" ] || fail "the tray's About row showed no About box"
spot=""
while running; do spot=$(link_spot "$about_win") && [ -n "$spot" ] && break; sleep 0.1; done
[ -n "$spot" ] || fail "the About box shows no link"
read -r link_x link_y <<< "$spot"
xdotool mousemove --window "$about_win" "$link_x" "$link_y" click 1
while running && [ ! -s "$work/browser.pid" ]; do sleep 0.05; done
browser=$(cat "$work/browser.pid" 2>/dev/null)
[ -n "$browser" ] || fail "the About link started no browser"
grep -qE '^https://' "$work/opened" || fail "the browser got: $(cat "$work/opened")"
grep -qE "shell: opening https://[^ ?]* in the browser" "$log" || fail "no log line for the About link"
# parent_of PID: its parent's pid; state_of PID: its state letter (nothing once reaped).
parent_of() { awk '{sub(/.*\) /, ""); print $2}' "/proc/$1/stat" 2>/dev/null; }
state_of() { awk '{sub(/.*\) /, ""); print $1}' "/proc/$1/stat" 2>/dev/null; }
# xdg-open ends at once; the browser it leaves is the agent's to reap (its subreaper).
while running && [ "$(parent_of "$browser")" != "$agent_pid" ]; do sleep 0.05; done
[ "$(parent_of "$browser")" = "$agent_pid" ] || fail "the browser was not left to tarvik_desktop"
echo end > "$work/go"
# Ended, it is reaped at once; a zombie left unreaped keeps this wait to the test's limit.
while running && [ -n "$(state_of "$browser")" ]; do sleep 0.05; done
zombies=""
for stat in /proc/[0-9]*/stat; do
  pid=${stat#/proc/}
  pid=${pid%/stat}
  [ "$(parent_of "$pid")" = "$agent_pid" ] && [ "$(state_of "$pid")" = Z ] && zombies="$zombies $pid"
done
[ -z "$zombies" ] || fail "zombie children of tarvik_desktop after the About link:$zombies"

# --- 2b. Signing in -------------------------------------------------------------------------------
# While the sign-in waits, the status stays in view beside the waiting button, and once the
# agent offers the sign-in link by hand (a minute without an answer from the browser), the
# link and its copy button are in view as well.
answer=$(run_js main "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.includes('Connect to Morvenet')); if (!b) return false; b.click(); return true")
[ "$answer" = '{"ok":true,"value":true}' ] || fail "no Connect to Morvenet button: $answer"
while running; do
  [ "$(run_js main "return document.body.innerText.includes('Still not connected?')")" = '{"ok":true,"value":true}' ] && break
  sleep 0.5
done
shot signing-in "$main_win"
link=$(grep -o 'https\?://[^ ]*' "$work/opened" | head -n 1)
[ -n "$link" ] || fail "the sign-in opened no link: $(cat "$work/opened")"
check_visible main "Not protected" "Enrollment" "Not enrolled" "Sensor health" "Healthy" "Sync" "Policy" \
  "Coverage" "Waiting for sign-in…" "Still not connected? Open this link in your browser to sign in:" "$link" "Copy link"

# --- 3. The settings window in German ---------------------------------------------------------
run_js main "return await window.__TARVIK_BRIDGE__.invoke('open_settings', {section: 'status'})" > /dev/null
while running; do grep -qF "window 'settings': page load finished" "$log" && break; sleep 0.05; done
answer=$(run_js settings "return (await window.__TARVIK_BRIDGE__.invoke('set_language', {choice: 'de'})).language")
[ "$answer" = '{"ok":true,"value":"de"}' ] || fail "set_language de: $answer"
# sizes_js: every sidebar tab's icon and every help marker, with its CSS size, once the
# page is German and shows its help markers.
sizes_js='
const tabs = [...document.querySelectorAll("[role=tab]")];
const markers = [...document.querySelectorAll("button[aria-label^=\"Mehr zu \"]")];
if (!tabs.some((t) => t.textContent.includes("Datenschutz")) || !markers.length) return null;
const size = (e) => { const r = e.getBoundingClientRect(); return [Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10]; };
return {
  icons: tabs.map((t) => [t.textContent.trim(), t.querySelector("svg") ? size(t.querySelector("svg")) : null]),
  markers: markers.map((m) => [m.getAttribute("aria-label"), size(m)]),
};'
sizes=""
while running; do
  sizes=$(run_js settings "$sizes_js")
  case "$sizes" in '{"ok":true,"value":{'*) break ;; esac
  sleep 0.2
done
echo "$sizes" > "$art/settings-de-sizes.json"
python3 -c '
import json, sys
a = json.loads(sys.argv[1])["value"]
bad = [f"icon of {n}: {s}" for n, s in a["icons"] if s != [15, 15]]
bad += [f"{n}: {s}" for n, s in a["markers"] if s[0] < 24 or s[1] < 24]
if bad: sys.exit("; ".join(bad))' "$sizes" || fail "the German settings window's icons and help markers"

running || fail "tarvik_desktop ended"
kill -TERM "$agent_pid"
wait "$agent_pid" || fail "tarvik_desktop did not end cleanly on SIGTERM"
agent_pid=""
