#!/usr/bin/env bash
# Spooled hook frames survive a kill of the agent at every step of their replay, and none
# is sent twice.
#
#   spool_kill.sh <build folder>
#
# Enrolls the agent against devplane, stops it, and then, for each step of the spool
# replay ("spool-replayed": the events are queued, no snapshot yet; "spool-snapshot-written":
# the snapshot holds them, the spool file is still there; "spool-removed": the file is
# gone): runs tarvik-hook while no agent listens (the frames go to the spool), starts the
# agent with TARVIK_TEST_PAUSE_AT at that step, kills it with SIGKILL there, starts it
# again until the replay's leftovers are gone, and kills that one too. A last start lets
# the event sender deliver; every spooled frame must reach devplane exactly once.
set -uo pipefail
build="$(cd "${1:?usage: spool_kill.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
road_work /tmp/tarvik-spool-kill-XXXXXX KILL agent_pid devplane_pid

fail() {
  echo "spool kill: $*" >&2
  for f in "$work"/agent-*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

road_user
unset TARVIK_TEST_PAUSE_AT
export TARVIK_HEADLESS=1
state="$HOME/.local/share/ai.welvi.tarvik-desktop"
sock=$(road_hook_socket)
road_devplane activity "$(road_free_port)"

# Enrollment through the agent's command dispatch.
road_harness "$work/agent-0.err"
road_enroll > /dev/null
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
while kill -0 "$agent_pid" 2>/dev/null; do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the hook bridge did not start"
road_stop_harness

frames=8
spool_lines() { [ -f "$state/hook-spool.jsonl" ] && wc -l < "$state/hook-spool.jsonl" || echo 0; }
# Hook calls while no agent listens: each frame goes to the spool.
spool_frames() {
  local before; before=$(spool_lines)
  for i in $(seq "$frames"); do
    printf '{"hook_event_name":"UserPromptSubmit","session_id":"kill-%s-%d","prompt":"hello"}' "$1" "$i" |
      "$build/hook/tarvik-hook" --runtime claude_code
  done
  [ "$(spool_lines)" -eq $((before + frames)) ] || fail "the hook did not spool its frames ($1)"
}
run=0
start_agent() {  # [pause step]
  run=$((run + 1))
  if [ -n "${1:-}" ]; then
    TARVIK_TEST_PAUSE_AT="$1" "$build/app/tarvik_desktop" 2> "$work/agent-$run.err" &
  else
    "$build/app/tarvik_desktop" 2> "$work/agent-$run.err" &
  fi
  agent_pid=$!
}
kill_agent() {
  kill -KILL "$agent_pid"
  wait "$agent_pid" 2>/dev/null
  agent_pid=""
}
leftovers() { ls "$state" | grep -c '^hook-spool\.jsonl'; }

for step in spool-replayed spool-snapshot-written spool-removed; do
  spool_frames "$step"
  start_agent "$step"
  while kill -0 "$agent_pid" 2>/dev/null; do grep -q "hook bridge: paused at $step" "$work/agent-$run.err" && break; sleep 0.05; done
  grep -q "hook bridge: paused at $step" "$work/agent-$run.err" || fail "the agent did not pause at $step"
  kill_agent
  echo "killed at $step; left: $(ls "$state" | grep '^hook-spool' | tr '\n' ' ')"
  # A start that replays what is left, killed as soon as nothing is left.
  start_agent
  while kill -0 "$agent_pid" 2>/dev/null; do [ "$(leftovers)" -eq 0 ] && break; sleep 0.05; done
  [ "$(leftovers)" -eq 0 ] || fail "the spool was not replayed after the kill at $step"
  kill_agent
done

# The last start delivers (the event sender passes every 30 s).
start_agent
expected=$((3 * frames))
count() {
  python3 - <(road_events) <<'PY'
import json, sys
ids = []
for e in json.load(open(sys.argv[1])):
    if e.get("event_type") == "ai.prompt.submitted": ids.append(e.get("session_id"))
print(len(ids), len(set(ids)))
PY
}
while kill -0 "$agent_pid" 2>/dev/null; do
  read -r total distinct <<< "$(count)"
  [ "$total" -ge "$expected" ] && break
  sleep 1
done
kill_agent
read -r total distinct <<< "$(count)"
echo "prompt events received: $total ($distinct distinct) of $expected spooled frames"
[ "$total" -eq "$expected" ] && [ "$distinct" -eq "$expected" ] || fail "expected each of $expected frames exactly once"
echo "spool kill check passed"
