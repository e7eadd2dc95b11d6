#!/usr/bin/env bash
# A catalogued app started by `exec` alone, in a process that has run for a while: under a
# private X server, the enrolled agent (the program itself, enrolled through the
# development harness) sees the windowed client `cursor` started by a shell that has run
# past the process sweep's young window as soon as one started directly.
#   strict:  both clients are ended within the same deadline;
#   monitor: the launch event of each reaches devplane within one sweep period and one
#            send period of the event sender.
#
#   exec_road.sh <build folder> strict|monitor
set -uo pipefail
build="$(cd "${1:?usage: exec_road.sh <build folder> strict|monitor}" && pwd)"
mode="${2:?usage: exec_road.sh <build folder> strict|monitor}"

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
fail() { echo "exec road ($mode): $*" >&2; [ -f "$work/agent.err" ] && tail -n 20 "$work/agent.err" >&2; exit 1; }

[ -x /usr/bin/Xvfb ] || { echo "exec road: no Xvfb, skipped"; exit 0; }
client="$build/test-clients/cursor"
[ -x "$client" ] || fail "the cursor test client is not built ($client)"
case "$mode" in strict | monitor) ;; *) fail "unknown mode $mode" ;; esac

# The sweep's period and the age past which it no longer reads a process it knows but for
# its command name; the event sender's period.
sweep_s=3
young_s=10
send_s=30
# Strict: the deadline the direct start is given (the enforcement road's). Monitor: one
# sweep and one send, with 5 s for the request itself on a loaded machine.
strict_deadline_s=20
monitor_deadline_s=$((sweep_s + send_s + 5))

road_user
unset WAYLAND_DISPLAY XDG_SESSION_TYPE TARVIK_HEADLESS
road_xvfb

ROAD_ENFORCEMENT_MODE="$mode" road_devplane apps
sock=$(road_hook_socket)
road_harness "$work/harness.err"
road_enroll
for _ in $(seq 600); do [ -S "$sock" ] && break; sleep 0.05; done
road_stop_harness
rm -f "$sock"
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
: > "$log"

"$build/app/tarvik_desktop" > /dev/null 2> "$work/agent.err" &
agent_pid=$!
for _ in $(seq 1200); do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the agent did not start"
# The first sweep of the AI apps is what a launch is told from: a client already running
# then is no launch.
for _ in $(seq 1200); do grep -q 'ai apps: ' "$log" 2>/dev/null && break; sleep 0.05; done
grep -q 'ai apps: ' "$log" || fail "the agent reported no AI apps"
# Until the control plane's first answer (the token refresh, which carries the policy) an
# enrolled device only warns: a launch before it is no test of the strict policy.
for _ in $(seq 1200); do grep -q 'token: refresh ok' "$log" 2>/dev/null && break; sleep 0.05; done
grep -q 'token: refresh ok' "$log" || fail "the control plane's policy did not reach the agent"

now_ms() { date +%s%3N; }
seconds_since() { awk -v a="$1" -v b="$(now_ms)" 'BEGIN { printf "%.1f\n", (b - a) / 1000 }'; }

# start_client NAME [WRAPPED]: the client reading commands from the FIFO NAME.in (held
# open on descriptor 8 so it keeps waiting) and answering into NAME.out; WRAPPED: started
# by a shell that runs it by `exec` on the first line it reads, sent once the shell is
# older than the young window (and a sweep has seen it so). Sets client_pid and started_ms
# (when the client's program began).
start_client() {
  local name="$1"
  rm -f "$work/$name.in"
  mkfifo "$work/$name.in"
  if [ "${2:-}" = wrapped ]; then
    bash -c 'read -r _ && exec "$0"' "$client" < "$work/$name.in" > "$work/$name.out" 2>&1 &
  else
    "$client" < "$work/$name.in" > "$work/$name.out" 2>&1 &
  fi
  client_pid=$!
  exec 8> "$work/$name.in"
  if [ "${2:-}" = wrapped ]; then
    # Being older than the young window is the case itself, so here the test waits for
    # time to pass: until the shell's start time lies young_s + 1 s behind.
    local hz age
    hz=$(getconf CLK_TCK)
    for _ in $(seq 600); do
      age=$(awk -v hz="$hz" 'NR == FNR { up = $1; next } { sub(/.*\) /, ""); split($0, f, " "); print int(up - f[20] / hz) }' \
        /proc/uptime "/proc/$client_pid/stat" 2>/dev/null)
      [ -n "$age" ] && [ "$age" -gt "$young_s" ] && break
      sleep 0.2
    done
    [ "$(tr -d '\0' < "/proc/$client_pid/comm")" = bash ] || fail "the wrapping shell is not running"
    echo go >&8
  fi
  started_ms=$(now_ms)
  for _ in $(seq 600); do grep -q '^ready' "$work/$name.out" && break; sleep 0.05; done
  grep -q '^ready' "$work/$name.out" || fail "the $name client did not start"
}

# Strict: the client is ended before the deadline; prints the seconds it took.
ended_within() {
  local deadline_ms=$(($(now_ms) + strict_deadline_s * 1000))
  while [ "$(now_ms)" -lt "$deadline_ms" ]; do
    if ! kill -0 "$client_pid" 2>/dev/null; then
      seconds_since "$started_ms"
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Monitor: devplane holds an os.app.launched event for the client's pid before the
# deadline; prints the seconds it took.
launch_received_within() {
  local pid="$1" deadline_ms=$(($(now_ms) + monitor_deadline_s * 1000))
  while [ "$(now_ms)" -lt "$deadline_ms" ]; do
    if python3 - "$work/rec" "$pid" <<'PY'; then
import json, os, sys
rec, pid = sys.argv[1], int(sys.argv[2])
for name in sorted(os.listdir(rec)):
    if not name.endswith(".json"): continue
    try:
        r = json.load(open(os.path.join(rec, name)))
    except ValueError:
        continue  # being written
    body = r.get("body")
    body = json.loads(body) if isinstance(body, str) else body
    for e in (body or {}).get("events", []) if isinstance(body, dict) else []:
        a = e.get("attributes", {})
        if e.get("event_type") == "os.app.launched" and a.get("process.pid") == pid:
            sys.exit(0 if a.get("morvenet.app.bundle_id") == "cursor" else 2)
sys.exit(1)
PY
      seconds_since "$started_ms"
      return 0
    fi
    sleep 0.25
  done
  return 1
}

for how in direct wrapped; do
  start_client "$how" "$how"
  if [ "$mode" = strict ]; then
    took=$(ended_within) || fail "the $how cursor client was not ended within ${strict_deadline_s} s"
    echo "$how start: ended after $took s"
    wait "$client_pid" 2>/dev/null
    client_pid=""
    exec 8>&-
  else
    pid="$client_pid"
    took=$(launch_received_within "$pid") ||
      fail "no launch event of the $how cursor client (pid $pid) within ${monitor_deadline_s} s"
    echo "$how start: launch event received after $took s"
    kill -0 "$client_pid" 2>/dev/null || fail "the monitor policy ended the $how client"
    kill -KILL "$client_pid" 2>/dev/null
    wait "$client_pid" 2>/dev/null
    client_pid=""
    exec 8>&-
  fi
done
if [ "$mode" = strict ]; then
  [ "$(grep -c 'launch cursor → action=Deter' "$log")" -ge 2 ] || fail "not both launches were deterred"
fi
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
echo "exec road ($mode): ok"
