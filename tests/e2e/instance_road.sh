#!/usr/bin/env bash
# A second start hands its link to the running agent even while 50 other clients of the
# same user hold the instance socket open without sending anything: the headless agent
# runs, 50 idle connections wait on its instance socket, and `tarvik_desktop
# 'morvenet://settings/general'` ends at once with 0, never reaching its own start (which
# would report the instance lock). While the agent is stopped and takes no link, a second
# start ends with an error that says its links did not reach the agent.
#
#   instance_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: instance_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill -TERM "$holder_pid" 2>/dev/null
  [ -n "$agent_pid" ] && { kill -CONT "$agent_pid"; kill -TERM "$agent_pid"; } 2>/dev/null
  wait 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "instance road: $*" >&2; exit 1; }

road_user
unset DISPLAY WAYLAND_DISPLAY
export TARVIK_HEADLESS=1
"$build/app/tarvik_desktop" > "$work/agent.out" 2>&1 &
agent_pid=$!
sock="$(road_hook_socket)"
sock="${sock%.hooks}.instance"
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
while kill -0 "$agent_pid" 2>/dev/null; do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || { cat "$work/agent.out" >&2; fail "the instance socket did not appear"; }

# 50 connections that send nothing; "held" once all are connected (an agent that serves
# one client at a time takes no more than its backlog).
python3 - "$sock" > "$work/holder.out" <<'PY' &
import socket, sys, time
held = []
try:
    for _ in range(50):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(10)
        s.connect(sys.argv[1])
        held.append(s)
    print("held", flush=True)
except OSError as e:
    print(f"only {len(held)} connected: {e}", flush=True)
time.sleep(600)
PY
holder_pid=$!
while kill -0 "$holder_pid" 2>/dev/null; do [ -s "$work/holder.out" ] && break; sleep 0.05; done
grep -q held "$work/holder.out" || fail "the idle clients could not connect ($(cat "$work/holder.out"))"

"$build/app/tarvik_desktop" 'morvenet://settings/general' > "$work/second.out" 2>&1
status=$?
[ "$status" -eq 0 ] || { cat "$work/second.out" >&2; fail "the second start ended with $status"; }
if grep -q "instance lock" "$work/second.out"; then
  cat "$work/second.out" >&2
  fail "the link was not taken: the second start went on to its own start"
fi
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"

kill -TERM "$holder_pid"
wait "$holder_pid" 2>/dev/null
holder_pid=""
kill -STOP "$agent_pid"
"$build/app/tarvik_desktop" 'morvenet://settings/general' > "$work/lost.out" 2>&1
status=$?
kill -CONT "$agent_pid"
[ "$status" -ne 0 ] || fail "a second start whose link went nowhere ended with 0: $(cat "$work/lost.out")"
grep -q "its links did not reach it" "$work/lost.out" || fail "the lost link's start said: $(cat "$work/lost.out")"
echo "instance road: ok"
