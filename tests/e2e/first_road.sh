#!/usr/bin/env bash
# The first road, end to end: the agent enrolls against the stand-in control plane, an AI
# tool's hook calls and an OpenTelemetry log export become events, and they arrive at the
# events endpoint redacted, in gzip batches.
#
#   first_road.sh <build folder> [--check]
#
# Starts devplane (completing the sign-in itself), the agent through the development
# harness with a temporary HOME, enrolls through the agent's command dispatch, runs
# tarvik-hook with Claude Code hook payloads, posts one OTLP JSON log export to the
# receiver, waits for the event sender, prints what devplane received and stops
# everything it started. With --check it also asserts what was sent and exits non-zero
# when anything is missing.
set -uo pipefail
build="$(cd "${1:?usage: first_road.sh <build folder> [--check]}" && pwd)"
check=0
[ "${2:-}" = "--check" ] && check=1

work="$(mktemp -d /tmp/tarvik-road-XXXXXX)"
devplane_pid=""
agent_pid=""
. "$(dirname "$0")/road_lib.sh"
cleanup() { road_end TERM agent_pid devplane_pid; }
trap cleanup EXIT

fail() { echo "first road: $*" >&2; exit 1; }

road_user
# A free port for the OTLP receiver (the control plane hands it to the device).
otlp_port=$(road_free_port)
road_devplane activity "$otlp_port"
echo "devplane listening on $base (OTLP port for the device: $otlp_port)"
road_harness
road_enroll
# The status the windows show: the enrolled device under devplane's policy (mode monitor),
# consent granted, coverage active (the heartbeat is fresh).
status_is_enrolled() {  # when: checks the answer of get_status {} (with --check)
  local line; line=$(road_command get_status '{}')
  echo "get_status ($1): $(echo "$line" | cut -c 1-300)"
  [ "$check" = 1 ] || return 0
  python3 - "${line#get_status ok }" <<'PY' || fail "get_status $1 does not show the enrolled device: $line"
import json, sys
try:
    s = json.loads(sys.argv[1])
except ValueError:
    sys.exit(1)
ok = (s.get("enrollment") == {"state": "enrolled-synced", "mode": "monitor"}
      and s.get("consent") == "granted" and s.get("coverage") == "active")
sys.exit(0 if ok else 1)
PY
}
status_is_enrolled "after enroll"

# The hook bridge starts once the first token refresh has applied the policy.
sock=$(road_hook_socket)
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
while kill -0 "$agent_pid" 2>/dev/null; do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the hook bridge did not start"

prompt="Refactor the parser in src/parse.c please, the secret word is PAPAYA-7731"
hook() { printf '%s' "$1" | "$build/hook/tarvik-hook" --runtime claude_code; }
hook '{"hook_event_name":"SessionStart","session_id":"road-1","source":"startup","cwd":"/home/ann/project"}'
hook "{\"hook_event_name\":\"UserPromptSubmit\",\"session_id\":\"road-1\",\"prompt\":\"$prompt\"}"
hook '{"hook_event_name":"PreToolUse","session_id":"road-1","tool_name":"Bash","tool_use_id":"tu-1","tool_input":{"command":"make test"}}'
hook '{"hook_event_name":"PostToolUse","session_id":"road-1","tool_name":"Bash","tool_use_id":"tu-1","tool_input":{"command":"make test"},"tool_response":{"stdout":"ok"}}'
hook '{"hook_event_name":"Stop","session_id":"road-1"}'
# A prompt with half an emoji (a lone surrogate escape, as JavaScript tools write it).
hook '{"hook_event_name":"UserPromptSubmit","session_id":"road-2","prompt":"cut \ud83d here"}'
echo "hook: 6 Claude Code hook calls made"

while kill -0 "$agent_pid" 2>/dev/null; do
  curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break
  sleep 0.05
done
now_ns="$(date +%s)000000000"
otlp=$(cat <<JSON
{"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"claude-code"}}]},
 "scopeLogs":[{"scope":{"name":"com.anthropic.claude_code.events"},"logRecords":[
  {"timeUnixNano":"$now_ns","body":{"stringValue":"claude_code.user_prompt"},"attributes":[
    {"key":"session.id","value":{"stringValue":"road-1"}},{"key":"prompt.id","value":{"stringValue":"p-1"}},
    {"key":"prompt_length","value":{"intValue":"71"}},{"key":"user.email","value":{"stringValue":"ann@example.com"}}]},
  {"timeUnixNano":"$now_ns","body":{"stringValue":"claude_code.api_request"},"attributes":[
    {"key":"session.id","value":{"stringValue":"road-1"}},{"key":"model","value":{"stringValue":"claude-sonnet-4-5"}},
    {"key":"input_tokens","value":{"intValue":"1200"}},{"key":"output_tokens","value":{"intValue":"340"}},
    {"key":"request_id","value":{"stringValue":"req-1"}},{"key":"user.email","value":{"stringValue":"ann@example.com"}}]}
 ]}]}]}
JSON
)
status=$(curl -s -o "$work/otlp.out" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
  --data "$otlp" "http://127.0.0.1:$otlp_port/v1/logs")
echo "otlp: POST /v1/logs answered $status $(cat "$work/otlp.out")"
[ "$status" = 200 ] || fail "the OTLP receiver did not take the export"

# The event sender passes every 30 s.
echo "waiting for the event sender..."
types() {
  python3 - <(road_events) <<'PY'
import json, sys
seen = []
for e in json.load(open(sys.argv[1])):
    seen.append(e["event_type"])
print(" ".join(seen))
PY
}
while kill -0 "$agent_pid" 2>/dev/null; do
  t=$(types)
  case "$t" in *ai.prompt.submitted*ai.tool_call.completed*|*ai.tool_call.completed*ai.prompt.submitted*) break ;; esac
  sleep 1
done
received=$(types)
echo "event types received: $received"
status_is_enrolled "after the delivery"

python3 - "$work/rec" <<'PY'
import json, os, sys
rec = sys.argv[1]
for name in sorted(os.listdir(rec)):
    r = json.load(open(os.path.join(rec, name)))
    if r["path"] in ("/v1/events", "/ingest-events"):
        for e in r.get("body", {}).get("events", []):
            if e["event_type"] == "ai.prompt.submitted":
                print("a decoded envelope:")
                print(json.dumps(e, indent=2, sort_keys=True))
                sys.exit(0)
PY

[ "$check" = 1 ] || exit 0

# Checks of what was sent.
python3 - "$work/rec" "$HOME" "$prompt" <<'PY' || exit 1
import json, os, sys, glob, re
rec, home, prompt = sys.argv[1], sys.argv[2], sys.argv[3]
problems = []
batches = []
for name in sorted(os.listdir(rec)):
    r = json.load(open(os.path.join(rec, name)))
    if r["path"] in ("/v1/events", "/ingest-events"):
        batches.append(r)
if not batches: problems.append("no event batch reached devplane")
types = [e["event_type"] for b in batches for e in b.get("body", {}).get("events", [])]
hook_prompts = [e for b in batches for e in b.get("body", {}).get("events", [])
                if e["event_type"] == "ai.prompt.submitted" and e.get("collector") == "hook.claude_code"]
if len(hook_prompts) != 2:
    problems.append("expected 2 hook prompts (one with a lone surrogate), got %d" % len(hook_prompts))
for want in ("ai.session.started", "ai.prompt.submitted", "ai.tool_call.completed"):
    if want not in types: problems.append("no %s event was sent (got %s)" % (want, sorted(set(types))))
for b in batches:
    if b["headers"].get("content-encoding") != "gzip": problems.append("a batch was not gzip")
    if not b["headers"].get("authorization", "").startswith("Bearer "): problems.append("a batch had no bearer token")
    for e in b.get("body", {}).get("events", []):
        if e.get("platform") != "linux": problems.append("platform is %r" % e.get("platform"))
everything = "".join(open(p, errors="replace").read() for p in glob.glob(os.path.join(rec, "*.json")))
for secret in ("PAPAYA-7731", "Refactor the parser", prompt):
    if secret in everything: problems.append("prompt text was sent: %r" % secret)
logs = "".join(open(p, errors="replace").read()
               for p in glob.glob(os.path.join(home, ".local/share/ai.welvi.tarvik-desktop/logs/*")))
if not logs: problems.append("the agent wrote no log")
if re.search(r"[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}", logs): problems.append("an e-mail address is in the agent's log")
tokens = set()
for b in batches:
    a = b["headers"].get("authorization", "")
    if a.startswith("Bearer "): tokens.add(a[7:])
for t in tokens:
    if t and t in logs: problems.append("an access token is in the agent's log")
if problems:
    print("first road check failed:")
    for p in problems: print("  -", p)
    sys.exit(1)
print("first road check passed: %d batch(es), %d events" % (len(batches), len(types)))
PY
