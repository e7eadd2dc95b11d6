#!/usr/bin/env bash
# The settings road, end to end, through the development harness with a temporary HOME:
#   1. unenrolled and without a settings block: get_settings answers the 19 keys at their
#      defaults; wrong values are refused and queue nothing; hiding the tray icon shows in
#      the next view; the first start registers the login item (an autostart entry naming
#      the running program, accepted by desktop-file-validate) and logs it once; a second
#      start logs nothing; an autostart folder that cannot be written gives one Warn line
#      and the agent runs on;
#   2. enrolled with devplane, whose policy locks launch_at_login to false: the block
#      arrives with the token lifecycle's answers; a write the
#      control plane answers 500 stays pending; while the settings push thread waits for a
#      delayed answer, get_settings answers at once (still showing the write pending); a
#      write devplane applies shows pending false, and its PATCH carries the bearer token
#      and JSON; the lock removes the autostart entry; with devplane gone a write stays
#      pending and each push logs one send failure.
#
#   settings_road.sh <build folder>
#
# Exits non-zero when a check fails; KEEP_WORK=1 keeps the work folder.
set -uo pipefail
build="$(cd "${1:?usage: settings_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work="$(mktemp -d /tmp/tarvik-settings-road-XXXXXX)"
devplane_pid=""
agent_pid=""
cleanup() {
  exec 9>&- 2>/dev/null
  for p in $agent_pid $devplane_pid; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "settings road: $*" >&2; exit 1; }

harness="$build/tools/dev-harness/tarvik-dev-harness"
# The built-in defaults, as the agent's settings model declares them.
export SETTING_DEFAULTS="$(cd "$(dirname "$0")/../.." && pwd)/web/src/settings/setting-defaults.json"
[ -f "$SETTING_DEFAULTS" ] || fail "no defaults document at $SETTING_DEFAULTS"
logs() { cat "$HOME"/.local/share/ai.welvi.tarvik-desktop/logs/* 2>/dev/null; }
# logs_have PATTERN: a log line matches PATTERN (grep reads the files itself: a `logs | grep -q`
# would end cat with SIGPIPE at an early match, and pipefail would count that as a miss).
logs_have() { grep -q -- "$1" "$HOME"/.local/share/ai.welvi.tarvik-desktop/logs/* 2>/dev/null; }
count_log() { logs | grep -c -F -- "$1"; }
stop_agent() {
  exec 9>&-
  kill -TERM "$agent_pid" 2>/dev/null
  wait "$agent_pid" 2>/dev/null
  agent_pid=""
}
# answer_json LINE: the JSON of an "ok" answer line.
answer_json() { local a="${1#* ok }"; [ "$a" != "$1" ] || fail "not an ok answer: $1"; printf '%s' "$a"; }
# check_view JSON PYTHON: runs the Python assertions with the view as v.
check_view() {
  python3 - "$1" "$2" <<'PY' || fail "view check failed: $2"
import json, sys
v = json.loads(sys.argv[1])
exec(sys.argv[2])
PY
}

road_user
export XDG_CONFIG_HOME="$HOME/cfg"
entry="$XDG_CONFIG_HOME/autostart/ai.welvi.tarvik-desktop.desktop"

# --- 1. unenrolled ---
road_harness
view=$(answer_json "$(road_command get_settings '{}')")
check_view "$view" '
import os
defaults = json.load(open(os.environ["SETTING_DEFAULTS"], encoding="utf-8"))["defaults"]
s = v["settings"]
assert len(s) == 19 and list(s) == sorted(defaults), list(s)
for k, want in defaults.items():
    assert s[k] == {"value": want, "locked": False, "pending": False}, (k, s[k])
assert v["language"] == "en" and v["fixture"] is False, v
assert v["etag"] is None and v["last_sync"] is None and v["refused"] is None, v
'
echo "get_settings: 19 keys at their defaults"

[ -f "$entry" ] && [ ! -L "$entry" ] || fail "no autostart entry at $entry"
exec_line=$(grep '^Exec=' "$entry")
[ "$exec_line" = "Exec=\"$(readlink -f "$harness")\"" ] || fail "the entry does not start the running program: $exec_line"
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
else
  fail "desktop-file-validate is missing (scripts/install-deps.sh installs desktop-file-utils)"
fi
[ "$(count_log 'settings: login item registered at first start')" = 1 ] || fail "the first start did not log the registration"
echo "login item: $exec_line"

answer=$(road_command set_setting '{"key":"notify_warn","value":"true"}')
[ "$answer" = "set_setting error invalid_value" ] || fail "notify_warn \"true\": $answer"
answer=$(road_command set_language '{"choice":"fr"}')
[ "$answer" = "set_language error invalid_value" ] || fail "set_language fr: $answer"
view=$(answer_json "$(road_command set_setting '{"key":"menu_bar_icon","value":false}')")
check_view "$view" 'assert v["settings"]["menu_bar_icon"] == {"value": False, "locked": False, "pending": False}, v'
view=$(answer_json "$(road_command get_settings '{}')")
check_view "$view" '
s = v["settings"]
assert s["menu_bar_icon"]["value"] is False, s["menu_bar_icon"]
assert not any(e["pending"] for e in s.values()), s
'
echo "refusals queue nothing; the tray icon is hidden"
stop_agent

road_harness
answer=$(road_command get_settings '{}')
stop_agent
[ "$(count_log 'settings: login item registered at first start')" = 1 ] || fail "a second start logged the registration again"
echo "second start: no registration line"

export XDG_CONFIG_HOME="$HOME/cfg-blocked"
mkdir -p "$XDG_CONFIG_HOME"
echo "not a folder" > "$XDG_CONFIG_HOME/autostart"
road_harness
answer=$(road_command get_settings '{}')
case "$answer" in "get_settings ok"*) ;; *) fail "the agent did not run on: $answer" ;; esac
stop_agent
logs_have '\]\[WARN\] settings: could not register the login item at first start$' ||
  fail "no Warn line for the autostart folder that cannot be written"
echo "blocked autostart folder: Warn line, the agent runs on"

# --- 2. enrolled ---
export XDG_CONFIG_HOME="$HOME/cfg"
block_s2='{\"ok\":true,\"settings\":{\"version\":1,\"etag\":\"s2\",\"user\":{\"notify_warn\":false},\"locks\":{\"launch_at_login\":{\"value\":false}}}}'
cat > "$work/script.json" <<JSON
{"PATCH /desktop-settings": [
  {"status": 500, "body": "{\"error\":\"boom\"}"},
  {"status": 200, "body": "$block_s2", "delay_ms": 10000}]}
JSON
road_devplane activity
kill -TERM "$devplane_pid"; wait "$devplane_pid" 2>/dev/null
python3 - "$work/state.json" <<'PY'
import json, sys
p = sys.argv[1]
s = json.load(open(p))
s["policy"]["settings"] = {"version": 1, "etag": "p1", "org": {}, "user": {}, "device": {},
                           "locks": {"launch_at_login": {"value": False}}}
json.dump(s, open(p, "w"))
PY
rm -f "$work/devplane.out"  # the first devplane's line must not pass for the second's
"$build/tools/devplane/devplane" --port 0 --record "$work/rec" --state "$work/state.json" --script "$work/script.json" \
  --complete-signin > "$work/devplane.out" 2>&1 &
devplane_pid=$!
road_wait_line "$devplane_pid" "$work/devplane.out" 'listening on' || fail "devplane did not start: $(cat "$work/devplane.out")"
port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/devplane.out")
[ -n "$port" ] || fail "devplane did not start"
base="http://127.0.0.1:$port"

road_harness
road_enroll
patches() { ls "$work/rec" | grep -c 'PATCH_desktop_settings' ; }

# The waits below last while the agent runs: each is for a step the agent takes on its own
# (the token lifecycle's first answer, the push thread's next send within 30 s, the lock's
# removal of the entry), and the test's own time limit bounds one that never comes.
running() { kill -0 "$agent_pid" 2>/dev/null; }

# The token lifecycle hands the policy's settings block to the settings store.
while running; do
  view=$(answer_json "$(road_command get_settings '{}')")
  python3 -c 'import json,sys; sys.exit(0 if json.loads(sys.argv[1])["etag"] == "p1" else 1)' "$view" && break
  sleep 0.5
done
check_view "$view" '
assert v["etag"] == "p1" and isinstance(v["last_sync"], int), v
assert v["settings"]["launch_at_login"] == {"value": False, "locked": True, "pending": False}, v
'
echo "the policy's settings block arrived with the token lifecycle"

view=$(answer_json "$(road_command set_setting '{"key":"notify_warn","value":false}')")
check_view "$view" 'assert v["settings"]["notify_warn"] == {"value": False, "locked": False, "pending": True}, v'
[ "$(patches)" = 1 ] || fail "the write did not reach devplane"
echo "answered 500: notify_warn stays pending"

# The settings push thread sends it again within 30 s; devplane holds that answer 10 s.
while running; do [ "$(patches)" -ge 2 ] && break; sleep 0.1; done
[ "$(patches)" -ge 2 ] || fail "the settings push thread did not send the pending write"
view=$(answer_json "$(road_command get_settings '{}')")
check_view "$view" 'assert v["settings"]["notify_warn"]["pending"] is True, v["settings"]["notify_warn"]'
echo "get_settings answered while the push waited for devplane"
while running; do
  view=$(answer_json "$(road_command get_settings '{}')")
  python3 -c 'import json,sys; sys.exit(0 if json.loads(sys.argv[1])["settings"]["notify_warn"]["pending"] is False else 1)' "$view" && break
  sleep 0.5
done
check_view "$view" 'assert v["settings"]["notify_warn"]["pending"] is False, v'

view=$(answer_json "$(road_command set_setting '{"key":"auto_update","value":false}')")
check_view "$view" 'assert v["settings"]["auto_update"] == {"value": False, "locked": False, "pending": False}, v'
python3 - "$work/rec" <<'PY' || fail "the PATCH of auto_update is not as expected"
import glob, json, os, sys
recs = [json.load(open(p)) for p in sorted(glob.glob(os.path.join(sys.argv[1], "*PATCH_desktop_settings.json")))]
last = recs[-1]
assert last["headers"]["authorization"].startswith("Bearer "), last["headers"]
assert last["headers"]["content-type"] == "application/json", last["headers"]
body = last["body"]
assert list(body) == ["client_updated_at", "device_id", "set"], body
assert body["set"] == {"auto_update": False}, body
assert body["device_id"], body
PY
echo "auto_update reached devplane and is no longer pending"

while running; do [ -e "$entry" ] || break; sleep 0.1; done
[ -e "$entry" ] && fail "the lock of launch_at_login did not remove the autostart entry"
view=$(answer_json "$(road_command get_settings '{}')")
check_view "$view" 'assert v["settings"]["launch_at_login"] == {"value": False, "locked": True, "pending": False}, v'
echo "the lock of launch_at_login removed the autostart entry"

kill -TERM "$devplane_pid"; wait "$devplane_pid" 2>/dev/null; devplane_pid=""
view=$(answer_json "$(road_command set_setting '{"key":"display_name","value":"Laptop"}')")
check_view "$view" 'assert v["settings"]["display_name"] == {"value": "Laptop", "locked": False, "pending": True}, v'
logs_have 'settings: send failed (.*); keeping 1 write(s) queued$' || fail "no send failure line"
echo "devplane gone: the write stays pending, $(count_log 'settings: send failed') send failure line(s)"
stop_agent
echo "settings road: all checks passed"
