#!/usr/bin/env bash
# Every event carries its account, end to end: an enrolled agent (through the development
# harness) whose HOME holds the signed-in accounts of Claude Code and Codex in the
# organisation's domain and a personal Gemini CLI account, under a policy whose account
# detail is "corporate" (only an organisation account's events are sent in full).
#
#   1. Level activity: tarvik-hook frames and OTLP log exports of each tool. Every event
#      of Claude Code and Codex reaches devplane in full, with its session id (their
#      account's domain is the organisation's, so their class is corporate), although the
#      OTLP records name a personal user.email of their own (no peer is a verified build of
#      the tool here, so the account files decide). No hook or OTLP event of Gemini CLI is
#      sent (its account is personal); its model request reaches devplane only in the OTLP
#      hourly roll-up, under its account's domain and key.
#   2. Level usage: each tool's OTLP model request reaches devplane in the hourly roll-up
#      only, each under its own account's domain and key.
# In both, the real Codex (installed by scripts/install-deps.sh) runs one `codex exec`
# against a loopback model stub with its OpenTelemetry export pointed at the agent's
# receiver: its prompt and model request come out as Codex's account says.
#
# An account's domain and class never leave the device as such: devplane sees them in
# what the gate lets through, and the roll-up's key in the event id it derives from the
# bucket (organisation, device, tool, account, model, hour).
#
#   account_events_road.sh <build folder>        (exit 77 when Codex is not installed)
set -uo pipefail
build="$(cd "${1:?usage: account_events_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
codex=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin/codex
[ -x "$codex" ] || { echo "skip: codex is not installed (scripts/install-deps.sh)"; exit 77; }

. "$here/road_lib.sh"
# Codex refuses helper links below /tmp; the work folder lies elsewhere.
root=$(mktemp -d -p /var/tmp tarvik-road-XXXXXX)
chmod 755 "$root"
work=""
agent_pid=""
devplane_pid=""
stub_pid=""
stop_run() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  [ -n "$stub_pid" ] && kill -TERM "$stub_pid" 2>/dev/null
  wait 2>/dev/null
  agent_pid="" devplane_pid="" stub_pid=""
  exec 9>&-
}
cleanup() {
  stop_run
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $root"; else rm -rf "$root"; fi
}
trap cleanup EXIT
fail() { echo "account events road: $*" >&2; [ -n "$work" ] && tail -n 20 "$work/agent.err" >&2; exit 1; }

org="5f0c7c1e-3b7a-4a39-9d43-2f7f1a9c00e1"
export ROAD_IDENTITY="{\"org_id\": \"$org\"}" ROAD_DOMAINS='["corp.example"]' ROAD_ACCOUNT_DETAIL=corporate

# The tools' own account files, laid out as the account readers read them.
write_accounts() {
  python3 - "$HOME" <<'PY'
import base64, json, os, sys
home = sys.argv[1]
def write(rel, obj):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f: json.dump(obj, f)
write(".claude.json", {"numStartups": 3, "projects": {},
                       "oauthAccount": {"accountUuid": "road-uuid-1", "emailAddress": "ann@corp.example",
                                        "organizationUuid": "org-1", "organizationName": "Corp"}})
claims = {"sub": "road-sub-2", "email": "Cody@Corp.Example",
          "https://api.openai.com/auth": {"chatgpt_account_id": "road-acct-3", "chatgpt_plan_type": "team"}}
payload = base64.urlsafe_b64encode(json.dumps(claims).encode()).decode().rstrip("=")
write(".codex/auth.json", {"tokens": {"id_token": "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln"}})
write(".gemini/google_accounts.json", {"active": "Gem@Gmail.com", "old": []})
PY
}

# start_run NAME LEVEL: a fresh user with the account files, devplane at LEVEL with the
# OTLP port, the agent enrolled, its hook bridge and OTLP receiver listening.
start_run() {
  work="$root/$1"
  mkdir -p "$work"
  road_user
  write_accounts
  otlp_port=$(road_free_port)
  road_devplane "$2" "$otlp_port"
  road_harness
  road_enroll
  local sock; sock=$(road_hook_socket)
  for _ in $(seq 600); do [ -S "$sock" ] && break; sleep 0.05; done
  [ -S "$sock" ] || fail "the hook bridge did not start"
  for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break; sleep 0.05; done
}

hook() { printf '%s' "$2" | "$build/hook/tarvik-hook" --runtime "$1"; }

# One OTLP JSON log export of each tool: a prompt and a model request each, every record
# naming a personal user.email of its own.
otlp_export() {
  local now_ns now_text
  now_ns="$(date +%s)000000000"
  now_text=$(date -u +%Y-%m-%dT%H:%M:%S.000Z)
  python3 - "$now_ns" "$now_text" "$1" <<'PY'
import json, sys
now_ns, now_text, what = sys.argv[1], sys.argv[2], sys.argv[3]
def attrs(d):
    out = []
    for k, v in d.items():
        out.append({"key": k, "value": {"intValue": str(v)} if isinstance(v, int) else {"stringValue": v}})
    return out
def rec(body, a):
    a = dict(a, **{"user.email": "someone@gmail.com"})
    return {"timeUnixNano": now_ns, "body": {"stringValue": body}, "attributes": attrs(a)}
claude = [rec("claude_code.user_prompt", {"session.id": "cc-otel", "prompt.id": "p-1", "prompt_length": 40}),
          rec("claude_code.api_request", {"session.id": "cc-otel", "model": "claude-sonnet-4-5", "input_tokens": 1200,
                                          "output_tokens": 340, "request_id": "req-cc-1"})]
codex = [rec("codex.user_prompt", {"event.name": "codex.user_prompt", "event.timestamp": now_text,
                                   "conversation.id": "cx-otel", "model": "gpt-5-codex", "prompt_length": 12}),
         rec("codex.sse_event", {"event.name": "codex.sse_event", "event.kind": "response.completed",
                                 "event.timestamp": now_text, "conversation.id": "cx-otel", "model": "gpt-5-codex",
                                 "response_id": "resp-cx-1", "input_token_count": 2100, "output_token_count": 55})]
gemini = [rec("gemini_cli.user_prompt", {"event.name": "gemini_cli.user_prompt", "event.timestamp": now_text,
                                         "session.id": "gm-otel", "prompt_id": "gp-1", "model": "gemini-2.5-pro",
                                         "prompt_length": 9}),
          rec("gemini_cli.api_response", {"event.name": "gemini_cli.api_response", "event.timestamp": now_text,
                                          "session.id": "gm-otel", "prompt_id": "gp-1", "model": "gemini-2.5-pro",
                                          "input_token_count": 3100, "output_token_count": 47})]
if what == "usage":  # the model requests only
    claude, codex, gemini = claude[1:], codex[1:], gemini[1:]
def resource(service, records):
    return {"resource": {"attributes": attrs({"service.name": service})},
            "scopeLogs": [{"scope": {"name": service}, "logRecords": records}]}
print(json.dumps({"resourceLogs": [resource("claude-code", claude), resource("codex_cli_rs", codex),
                                   resource("gemini-cli", gemini)]}))
PY
}

post_otlp() {
  local status
  status=$(curl -s -o "$work/otlp.out" -w '%{http_code}' -X POST -H 'Content-Type: application/json' \
    --data "$(otlp_export "$1")" "http://127.0.0.1:$otlp_port/v1/logs")
  [ "$status" = 200 ] || fail "the OTLP receiver did not take the export: $status $(cat "$work/otlp.out")"
}

# One `codex exec` of the real Codex against a loopback model stub, exporting its
# OpenTelemetry logs to the agent's receiver as the agent's own configuration does.
run_codex() {
  road_stub "$here/responses_stub.py"
  {
    road_codex_provider "http://127.0.0.1:$stub_port/v1"
    cat <<TOML

[otel]
environment = "morvenet"
log_user_prompt = false
exporter = { otlp-http = { endpoint = "http://127.0.0.1:$otlp_port/v1/logs", protocol = "json" } }
TOML
  } > "$HOME/.codex/config.toml"
  mkdir -p "$work/proj"
  (cd "$work/proj" && STUB_API_KEY=x timeout 120 "$codex" exec --skip-git-repo-check "say hi" > "$work/codex.out" 2>&1) ||
    { cat "$work/codex.out" >&2; fail "codex exec failed"; }
}

# The envelopes devplane received, as one JSON list.
received() { road_events; }

# The checks of a run over what devplane received (exit 0 when all hold, else the first
# problem on standard output); with the run's account salt, device and organisation.
check_run() {
  local salt device
  salt=$(cat "$HOME/.local/share/ai.welvi.tarvik-desktop/account-salt")
  device=$(python3 - "$work/rec" <<'PY'
import json, os, sys
for name in sorted(os.listdir(sys.argv[1])):
    body = json.load(open(os.path.join(sys.argv[1], name))).get("body")
    if isinstance(body, dict) and isinstance(body.get("device_id"), str):
        print(body["device_id"]); break
PY
)
  received > "$work/events.json"
  python3 - "$1" "$work/events.json" "$salt" "$device" "$org" <<'PY'
import hashlib, json, sys, uuid
from datetime import datetime, timezone
phase, events, salt, device, org = sys.argv[1], json.load(open(sys.argv[2])), sys.argv[3], sys.argv[4], sys.argv[5]
emails = {"claude-code": "ann@corp.example", "codex-cli": "Cody@Corp.Example", "gemini-cli": "Gem@Gmail.com"}
# The models of the roll-ups: the hand-made exports' and the real Codex's against the stub.
models = {"claude-code": {"claude-sonnet-4-5"}, "codex-cli": {"gpt-5-codex", "gpt-stub"},
          "gemini-cli": {"gemini-2.5-pro"}}

def account_text(email):
    address = email.strip().lower()
    key = hashlib.sha256(b"tarvik-desktop/v1\0account\0" + salt.encode() + b"\0" + address.encode()).hexdigest()
    return address.rsplit("@", 1)[1] + "#" + key

def hourly_id(tool, account, model, hour_ms):
    ns = uuid.uuid5(uuid.NAMESPACE_OID, "ai.usage.hourly")
    return str(uuid.uuid5(ns, "\x1f".join([org, device, tool, account, model, str(hour_ms)])))

def problem(text):
    print(text); sys.exit(1)

def check_rollups(tool):
    """Every model of the tool has its OTLP hourly roll-up, each under the tool's account."""
    seen = set()
    account = account_text(emails[tool])
    for e in events:
        if e["event_type"] != "ai.usage.hourly" or e.get("tool_slug") != tool: continue
        if e["collector"].startswith("transcript."): continue  # the real Codex's session log
        start = e.get("attributes", {}).get("morvenet.usage.bucket_start")
        if not start: problem("the %s roll-up has no bucket start: %r" % (tool, e))
        hour_ms = int(datetime.strptime(start, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc).timestamp()) * 1000
        model = e.get("model", "")
        if e["event_id"] == hourly_id(tool, "unknown", model, hour_ms):
            problem("the %s roll-up of %s is under no account" % (tool, model))
        if e["event_id"] != hourly_id(tool, account, model, hour_ms) and account.split("#")[1] not in e.get("dedupe_key", ""):
            problem("the %s roll-up is not under the key of %s: %r" % (tool, emails[tool], e))
        seen.add(model)
    if seen != models[tool]: problem("the roll-ups of %s so far: %s" % (tool, sorted(seen)))

if not device: problem("no device id in what the agent sent")
by_tool = {}
for e in events:
    if e["event_type"] != "ai.usage.hourly" and e.get("tool_slug"): by_tool.setdefault(e["tool_slug"], []).append(e)

if phase == "activity":
    want = {"claude-code": {("hook.claude_code", t) for t in ("ai.session.started", "ai.prompt.submitted",
                                                              "ai.tool_call.requested", "ai.tool_call.completed",
                                                              "ai.response.completed")}
                           | {("otel.claude_code", "ai.prompt.submitted"), ("otel.claude_code", "ai.model_request.completed")},
            "codex-cli": {("hook.codex", t) for t in ("ai.session.started", "ai.prompt.submitted",
                                                      "ai.tool_call.requested", "ai.tool_call.completed",
                                                      "ai.response.completed")}
                         | {("otel.codex", "ai.prompt.submitted"), ("otel.codex", "ai.model_request.completed")}}
    for tool, kinds in want.items():
        got = {(e["collector"], e["event_type"]) for e in by_tool.get(tool, [])}
        if not kinds <= got: problem("%s: missing %s" % (tool, sorted(kinds - got)))
        for e in by_tool[tool]:
            # An organisation account's event is sent in full: its activity fields stay.
            if not e.get("session_id"): problem("%s: %s lost its session id: %r" % (tool, e["event_type"], e))
    real = {e["event_type"] for e in by_tool["codex-cli"]
            if e["collector"] == "otel.codex" and e.get("session_id") not in (None, "cx-otel")}
    if not {"ai.prompt.submitted", "ai.model_request.completed"} <= real:
        problem("the real Codex's prompt and model request were not sent in full (got %s)" % sorted(real))
    if by_tool.get("gemini-cli"):
        problem("gemini-cli (a personal account) had events sent in full: %s"
                % sorted({e["event_type"] for e in by_tool["gemini-cli"]}))
    if any(e["event_type"] == "ai.usage.hourly" and e.get("tool_slug") in ("claude-code", "codex-cli") for e in events):
        problem("an organisation account's model request went to the roll-up instead of being sent")
    tools_rolled = ["gemini-cli"]
else:
    if by_tool: problem("level usage sent per-request events: %s" % sorted(by_tool))
    tools_rolled = list(emails)

for tool in tools_rolled:
    check_rollups(tool)
print("ok")
PY
}

# wait_checks PHASE: waits for the checks to hold; the sender passes every 30 s and the
# receiver's roll-up is flushed every 30 s, so they hold after two passes of each.
wait_checks() {
  local out="" start=$SECONDS
  while [ $((SECONDS - start)) -lt 150 ]; do
    out=$(check_run "$1") && { echo "level $1: $out (after $((SECONDS - start)) s)"; return 0; }
    sleep 2
  done
  fail "level $1: $out"
}

# 1. Level activity.
start_run activity activity
for rt_session in "gemini_cli gm-hook" "claude_code cc-hook" "codex cx-hook"; do
  set -- $rt_session
  rt=$1 s=$2
  if [ "$rt" = gemini_cli ]; then
    hook "$rt" "{\"hook_event_name\":\"SessionStart\",\"session_id\":\"$s\",\"source\":\"startup\",\"cwd\":\"/home/ann/p\"}"
    hook "$rt" "{\"hook_event_name\":\"BeforeAgent\",\"session_id\":\"$s\",\"prompt\":\"list the files\"}"
    hook "$rt" "{\"hook_event_name\":\"BeforeTool\",\"session_id\":\"$s\",\"tool_name\":\"ls\",\"tool_input\":{}}"
    hook "$rt" "{\"hook_event_name\":\"AfterTool\",\"session_id\":\"$s\",\"tool_name\":\"ls\",\"tool_input\":{},\"tool_response\":{}}"
    hook "$rt" "{\"hook_event_name\":\"AfterAgent\",\"session_id\":\"$s\"}"
  else
    hook "$rt" "{\"hook_event_name\":\"SessionStart\",\"session_id\":\"$s\",\"source\":\"startup\",\"cwd\":\"/home/ann/p\"}"
    hook "$rt" "{\"hook_event_name\":\"UserPromptSubmit\",\"session_id\":\"$s\",\"prompt\":\"list the files\"}"
    hook "$rt" "{\"hook_event_name\":\"PreToolUse\",\"session_id\":\"$s\",\"tool_name\":\"Bash\",\"tool_use_id\":\"tu-$s\",\"tool_input\":{\"command\":\"ls\"}}"
    hook "$rt" "{\"hook_event_name\":\"PostToolUse\",\"session_id\":\"$s\",\"tool_name\":\"Bash\",\"tool_use_id\":\"tu-$s\",\"tool_input\":{\"command\":\"ls\"},\"tool_response\":{\"stdout\":\"a\"}}"
    hook "$rt" "{\"hook_event_name\":\"Stop\",\"session_id\":\"$s\"}"
  fi
done
post_otlp activity
run_codex
wait_checks activity
stop_run

# 2. Level usage.
start_run usage usage
post_otlp usage
run_codex
wait_checks usage
echo "account events road: ok"
