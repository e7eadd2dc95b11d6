#!/usr/bin/env bash
# Strict mode, end to end: under a private X server, the agent (through the development
# harness) enrolled with a strict policy ends a windowed client running under the name of a
# catalogued app (`cursor`), logs the deter outcome and sends `deter-succeeded` to the
# control plane's legacy ingest route.
#
#   enforce_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: enforce_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
devplane_pid=""
xvfb_pid=""
client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill -KILL "$client_pid" 2>/dev/null
  road_end TERM agent_pid devplane_pid xvfb_pid
}
trap cleanup EXIT
fail() { echo "enforce road: $*" >&2; exit 1; }

[ -x /usr/bin/Xvfb ] || { echo "enforce road: no Xvfb, skipped"; exit 0; }
client="$build/test-clients/cursor"
[ -x "$client" ] || fail "the cursor test client is not built ($client)"

road_user
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
road_xvfb

ROAD_ENFORCEMENT_MODE=strict road_devplane apps
road_harness
road_enroll
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"

# The client waits for commands on its input; a FIFO held open keeps it waiting.
mkfifo "$work/client.in"
"$client" < "$work/client.in" > "$work/client.out" 2>&1 &
client_pid=$!
exec 8> "$work/client.in"
road_wait_line "$client_pid" "$work/client.out" '^ready' || fail "the cursor client did not start"

# The waits below last while the agent runs: its detection and its sender act on their
# own, and the test's time limit bounds what never comes.
ended=0
while kill -0 "$agent_pid" 2>/dev/null; do
  kill -0 "$client_pid" 2>/dev/null || { ended=1; wait "$client_pid" 2>/dev/null; break; }
  sleep 0.05
done
[ "$ended" = 1 ] || { grep 'hooks_ffi' "$log" >&2; fail "the strict policy did not end the app"; }
client_pid=""
grep -q 'launch cursor → action=Deter' "$log" || fail "no deter decision in the log"
grep -q 'deter cursor → DeterSucceeded' "$log" || fail "no deter outcome in the log"

# The legacy ingest sender posts every 30 s.
while kill -0 "$agent_pid" 2>/dev/null; do
  grep -l '/ingest-desktop' "$work/rec"/*.json 2>/dev/null | xargs -r grep -l 'deter-succeeded' | grep -q . && break
  sleep 0.05
done
python3 - "$work/rec" <<'PY' || fail "devplane did not receive deter-succeeded"
import json, os, sys
rec = sys.argv[1]
found = []
for name in sorted(os.listdir(rec)):
    r = json.load(open(os.path.join(rec, name)))
    if r.get("path") != "/ingest-desktop":
        continue
    body = r.get("body")
    body = json.loads(body) if isinstance(body, str) else body
    for e in body.get("events", []):
        if e.get("type") == "deter-succeeded":
            found.append(e)
assert found, "no deter-succeeded record"
assert found[0]["metadata"]["bundle_id"] == "cursor", found[0]
print("deter-succeeded received:", json.dumps(found[0], sort_keys=True))
PY
echo "enforce road: ok"
