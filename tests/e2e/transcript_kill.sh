#!/usr/bin/env bash
# The transcript road at level "activity" survives a kill between the read of a session
# log and the next queue snapshot: every request's model-request event reaches the control
# plane after the restart.
#
#   transcript_kill.sh <build folder>
#
# devplane holds every event batch for 100 s, so nothing reaches it before the kill, and a
# folder where the queue's snapshot belongs makes every snapshot write fail, so only
# memory holds the events of the first transcripts pass (a minute after the start). Once
# that pass has written its usage checkpoint the agent is killed with SIGKILL; the folder
# is removed and the agent started again, and devplane must then receive one event per
# request of the fixture's log, with the request's own token counts.
# Exits non-zero when a check fails; KEEP_WORK=1 keeps the work folder.
set -uo pipefail
build="$(cd "${1:?usage: transcript_kill.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work="$(mktemp -d /tmp/tarvik-transcript-kill-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() {
  echo "transcript kill: $*" >&2
  for f in "$work"/agent*.err; do [ -s "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

road_user
state_dir="$HOME/.local/share/ai.welvi.tarvik-desktop"
# A Claude Code session of four requests, each with token counts of its own, ten minutes old.
expected=$(python3 - "$HOME" <<'PY'
import json, os, sys, time
home = sys.argv[1]
now = int(time.time()) - 600
ts = lambda s: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(s))
lines, want = [], {}
for i, (inp, out) in enumerate([(1013, 17), (2029, 31), (4051, 53), (5959, 7)]):
    lines.append(json.dumps({"type": "assistant", "sessionId": "kill-s", "requestId": "req_%d" % i, "timestamp": ts(now + i),
                             "uuid": "u-%d" % i, "message": {"id": "msg_%d" % i, "model": "claude-sonnet-4-5",
                                                             "content": [{"type": "text", "text": "ok"}],
                                                             "usage": {"input_tokens": inp, "output_tokens": out}}}))
    want[inp] = out
d = os.path.join(home, ".claude/projects/-home-kill")
os.makedirs(d)
open(os.path.join(d, "kill-s.jsonl"), "w").write("\n".join(lines) + "\n")
print(json.dumps(sorted(want.items())))
PY
) || fail "the fixture could not be written"

# The model-request events devplane received: the (input, output) tokens of each distinct key.
received() {
  python3 - <(road_events) <<'PY'
import json, sys
latest = {}
for e in json.load(open(sys.argv[1])):
    if e["event_type"] == "ai.model_request.completed":
        latest[e.get("dedupe_key") or e.get("event_id")] = e
got = sorted([e["attributes"].get("gen_ai.usage.input_tokens"), e["attributes"].get("gen_ai.usage.output_tokens")]
             for e in latest.values())
print(json.dumps(got))
PY
}

hold_script="$work/hold.json"
echo '{"holds": {"POST /ingest-events": {"after_ms": 0, "for_ms": 100000}, "POST /v1/events": {"after_ms": 0, "for_ms": 100000}}}' > "$hold_script"
ROAD_DEVPLANE_SCRIPT="$hold_script" road_devplane activity
pids+=("$devplane_pid")
road_harness "$work/agent.err"
pids+=("$agent_pid")
road_enroll > /dev/null
started=$(date +%s)
rm -f "$state_dir/rdl-queue.bin"
mkdir "$state_dir/rdl-queue.bin"
checkpoint="$state_dir/rdl-usage-checkpoint.json"
# The first pass is due a minute after the start; its read ends with the checkpoint write.
for _ in $(seq 900); do [ -f "$checkpoint" ] && break; sleep 0.1; done
[ -f "$checkpoint" ] || fail "no transcripts pass within 90 s"
kill -KILL "$agent_pid"
wait "$agent_pid" 2>/dev/null
exec 9>&-
got=$(received)
echo "killed after the first pass ($(( $(date +%s) - started ))s); devplane has $got"
[ "$got" = "[]" ] || fail "model-request events reached devplane before the kill: the run proves nothing"
[ -d "$state_dir/rdl-queue.bin" ] || fail "a snapshot was written before the kill: the run proves nothing"
rmdir "$state_dir/rdl-queue.bin"

road_harness "$work/agent-2.err"
pids+=("$agent_pid")
# The restarted agent's first pass is due a minute after its start, and devplane lets the
# batches through 100 s after its own.
while [ $(( $(date +%s) - started )) -le 240 ]; do
  got=$(received)
  [ "$got" = "$expected" ] && break
  sleep 1
done
echo "after the restart ($(( $(date +%s) - started ))s): $got"
[ "$got" = "$expected" ] || fail "devplane did not get every request after the restart: want $expected"
echo "transcript kill check passed"
