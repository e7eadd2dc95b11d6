#!/usr/bin/env bash
# The usage road, end to end: an enrolled agent reads a fixture HOME's Claude Code and Codex
# session logs and sends their hourly usage to the control plane under the accounts the
# tools are signed in with; below the "usage" level it reads nothing; usage survives a kill.
#
#   usage_road.sh <build folder>
#
# Four runs, each with devplane (completing the sign-in itself) and the agent through the
# development harness with a fresh temporary HOME holding the same generated transcripts
# and the signed-in accounts of Claude Code (~/.claude.json) and Codex (~/.codex/auth.json):
#   1. level "usage": devplane receives "ai.usage.hourly" events whose
#      token attributes add up to the totals computed here from the fixture's lines, each
#      under the account key get_accounts gives for its tool;
#   2. level "usage" with transcript events off and run 1's account salt: device sync's
#      usage rows carry the same account keys;
#   3. level "accounts": after the thread's first pass is due, no such event was sent and
#      no "rdl-usage-checkpoint.json" exists;
#   4. devplane holds every event batch and no snapshot can be written, so only memory
#      holds the hourly events of the first usage pass: the agent is killed with SIGKILL
#      after that pass and started again, and devplane then receives the hourly totals
#      from the restarted agent.
# Exits non-zero when a check fails; KEEP_WORK=1 keeps the work folders.
set -uo pipefail
build="$(cd "${1:?usage: usage_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
pids=()
works=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  for w in "${works[@]}"; do
    if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $w"; else rm -rf "$w"; fi
  done
}
trap cleanup EXIT
fail() { echo "usage road: $*" >&2; exit 1; }

# Writes the fixture transcripts below $1 (a HOME) and prints the expected totals as JSON.
make_fixture() {
  python3 - "$1" <<'PY'
import json, os, sys, time
home = sys.argv[1]
now = int(time.time())
def ts(secs): return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(secs))
def dump(o): return json.dumps(o, separators=(",", ":"))
t0 = now - 3 * 3600
def asst(mid, req, t, usage, model="claude-sonnet-4-5", sid="road-a", block="text"):
    return dump({"type": "assistant", "sessionId": sid, "requestId": req, "timestamp": ts(t),
                 "message": {"id": mid, "model": model, "content": [{"type": block}], "usage": usage}})
uA = {"input_tokens": 100, "cache_creation_input_tokens": 200, "cache_read_input_tokens": 1000, "output_tokens": 5,
      "cache_creation": {"ephemeral_5m_input_tokens": 150, "ephemeral_1h_input_tokens": 50},
      "output_tokens_details": {"thinking_tokens": 30}}
uB = {"input_tokens": 10, "cache_creation_input_tokens": 40, "cache_read_input_tokens": 2000, "output_tokens": 300}
uC = {"input_tokens": 7, "cache_creation_input_tokens": 100, "output_tokens": 70,
      "cache_creation": {"ephemeral_5m_input_tokens": 30, "ephemeral_1h_input_tokens": 90}}
claude = {
  "sess-a.jsonl": [
    dump({"type": "user", "sessionId": "road-a", "timestamp": ts(t0), "message": {"role": "user", "content": "my \"usage\"?"}}),
    asst("msg_A", "req_A", t0 + 5, uA, block="thinking"),
    asst("msg_A", "req_A", t0 + 6, uA),
    asst("msg_B", "req_B", t0 + 3600, uB),
    asst("msg_S", "", t0 + 3601, {"input_tokens": 9, "output_tokens": 9}, model="<synthetic>"),
  ],
  "sess-b.jsonl": [
    dump({"type": "summary", "summary": "resumed"}),
    asst("msg_B", "req_B", t0 + 3600, uB, sid="road-b"),
    asst("msg_C", "req_C", t0 + 7200, uC, sid="road-b"),
  ],
}
def tc(t, last, total):
    return dump({"timestamp": ts(t), "type": "event_msg", "payload": {"type": "token_count",
                 "info": {"last_token_usage": last, "total_token_usage": {"total_tokens": total}}}})
codex = [
  dump({"timestamp": ts(t0), "type": "session_meta", "payload": {"id": "0195-road", "originator": "codex_cli_rs"}}),
  dump({"timestamp": ts(t0 + 1), "type": "turn_context", "payload": {"model": "gpt-5-codex"}}),
  tc(t0 + 10, {"input_tokens": 1000, "cached_input_tokens": 400, "output_tokens": 50, "reasoning_output_tokens": 20}, 1070),
  tc(t0 + 11, {"input_tokens": 1000, "cached_input_tokens": 400, "output_tokens": 50, "reasoning_output_tokens": 20}, 1070),
  dump({"timestamp": ts(t0 + 12), "type": "event_msg", "payload": {"type": "token_count", "info": None}}),
  tc(t0 + 300, {"input_tokens": 500, "output_tokens": 25}, 1595),
]
def write(rel, obj):
    path = os.path.join(home, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f: json.dump(obj, f)
write(".claude.json", {"numStartups": 3, "projects": {},
                       "oauthAccount": {"accountUuid": "road-uuid-7f3a", "emailAddress": "dev@example.com",
                                        "organizationUuid": "org-1", "organizationName": "Example"}})
import base64
claims = {"sub": "road-sub-91c2", "email": "dev@example.com",
          "https://api.openai.com/auth": {"chatgpt_account_id": "road-acct-55e1", "chatgpt_plan_type": "plus"}}
payload = base64.urlsafe_b64encode(json.dumps(claims).encode()).decode().rstrip("=")
write(".codex/auth.json", {"tokens": {"id_token": "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln"}})
d = os.path.join(home, ".claude/projects/-home-ann-road"); os.makedirs(d)
for name, lines in claude.items():
    open(os.path.join(d, name), "w").write("\n".join(lines) + "\n")
day = time.strftime("%Y/%m/%d", time.gmtime(t0))
d = os.path.join(home, ".codex/sessions", day); os.makedirs(d)
open(os.path.join(d, "rollout-road.jsonl"), "w").write("\n".join(codex) + "\n")

# The totals, from the lines: a Claude message counts once per (message id, request id),
# a Codex token count once per total; the hourly event's input is input + cache read +
# cache writes.
tot = dict(input=0, output=0, cache_read=0, w5=0, w1=0, reasoning=0, requests=0)
seen = set()
for lines in claude.values():
    for l in lines:
        o = json.loads(l)
        m = o.get("message") or {}
        if o.get("type") != "assistant" or m.get("model") in (None, "", "<synthetic>"): continue
        k = (m["id"], o.get("requestId"))
        if k in seen: continue
        seen.add(k)
        u = m["usage"]; c = u.get("cache_creation_input_tokens", 0); s = u.get("cache_creation")
        w1 = s.get("ephemeral_1h_input_tokens", 0) if s else 0
        w5 = s.get("ephemeral_5m_input_tokens", 0) + max(0, c - s.get("ephemeral_5m_input_tokens", 0) - w1) if s else c
        tot["input"] += u.get("input_tokens", 0); tot["output"] += u.get("output_tokens", 0)
        tot["cache_read"] += u.get("cache_read_input_tokens", 0); tot["w5"] += w5; tot["w1"] += w1
        tot["reasoning"] += (u.get("output_tokens_details") or {}).get("thinking_tokens", 0); tot["requests"] += 1
totals = set()
for l in codex:
    o = json.loads(l); p = o["payload"]
    if p.get("type") != "token_count" or not p.get("info"): continue
    t = p["info"]["total_token_usage"]["total_tokens"]
    if t in totals: continue
    totals.add(t)
    u = p["info"]["last_token_usage"]; cached = u.get("cached_input_tokens", 0)
    tot["input"] += max(0, u.get("input_tokens", 0) - cached); tot["output"] += u.get("output_tokens", 0)
    tot["cache_read"] += cached; tot["reasoning"] += u.get("reasoning_output_tokens", 0); tot["requests"] += 1
print(json.dumps({
  "gen_ai.usage.input_tokens": tot["input"] + tot["cache_read"] + tot["w5"] + tot["w1"],
  "gen_ai.usage.output_tokens": tot["output"],
  "gen_ai.usage.cache_read.input_tokens": tot["cache_read"],
  "gen_ai.usage.cache_write.input_tokens": tot["w5"] + tot["w1"],
  "morvenet.usage.cache_write_5m_tokens": tot["w5"],
  "morvenet.usage.cache_write_1h_tokens": tot["w1"],
  "gen_ai.usage.reasoning.output_tokens": tot["reasoning"],
  "morvenet.usage.request_count": tot["requests"]}, sort_keys=True))
PY
}

# The totals of the latest ai.usage.hourly event of each bucket devplane received (an
# hourly event is revised under its de-duplication key when its bucket grows).
received_totals() {
  python3 - <(road_events "$1") <<'PY'
import json, sys
latest = {}
for e in json.load(open(sys.argv[1])):
    if e["event_type"] == "ai.usage.hourly":
        latest[e.get("dedupe_key") or e.get("event_id")] = e
sums = {}
accounts = {}
for e in latest.values():
    for k, v in e.get("attributes", {}).items():
        if isinstance(v, int) and not isinstance(v, bool): sums[k] = sums.get(k, 0) + v
    # The key reads <device>|<tool>|<account key>|<model>|<hour>.
    parts = (e.get("dedupe_key") or "").split("|")
    if len(parts) == 5:
        accounts.setdefault(e.get("tool_slug"), set()).add((parts[2], e.get("account_email_domain")))
print(json.dumps({"events": len(latest), "sums": sums,
                  "accounts": {t: sorted(map(list, a)) for t, a in accounts.items()}}, sort_keys=True))
PY
}

# start_agent <level> [SALT FILE]: devplane and the harness with a fresh HOME and the
# fixture (and that account salt); sets $work, $home, $state_dir, $expected; enrolls.
start_agent() {
  work="$(mktemp -d /tmp/tarvik-usage-road-XXXXXX)"
  works+=("$work")
  home="$work/home"
  state_dir="$home/.local/share/ai.welvi.tarvik-desktop"
  road_user
  expected=$(make_fixture "$home") || fail "the fixture could not be written"
  if [ -n "${2:-}" ]; then
    mkdir -p "$state_dir" && chmod 700 "$state_dir" && install -m 600 "$2" "$state_dir/account-salt"
  fi
  road_devplane "$1"
  pids+=("$devplane_pid")
  road_harness
  pids+=("$agent_pid")
  road_enroll > /dev/null
  started=$(date +%s)
}

stop_agent() {
  exec 9>&-
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
}

# The waits for what the agent sends last while it runs (its first usage pass comes a
# minute after the start, the sender posts every 30 s); the test's time limit bounds what
# never comes.

# 1. Level "usage".
start_agent usage
echo "level usage: enrolled, expecting $expected"
got=""
while kill -0 "$agent_pid" 2>/dev/null; do
  got=$(received_totals "$work/rec")
  python3 - "$expected" "$got" <<'PY' && break
import json, sys
want, got = json.loads(sys.argv[1]), json.loads(sys.argv[2])
sys.exit(0 if got["events"] and all(got["sums"].get(k, 0) == v for k, v in want.items()) else 1)
PY
  sleep 2
done
elapsed=$(( $(date +%s) - started ))
echo "level usage: received after ${elapsed}s: $got"
python3 - "$expected" "$got" <<'PY' || { stop_agent; fail "the hourly usage did not add up to the fixture's totals"; }
import json, sys
want, got = json.loads(sys.argv[1]), json.loads(sys.argv[2])
bad = [k for k, v in want.items() if got["sums"].get(k, 0) != v]
if not got["events"] or bad:
    print("mismatch:", {k: (want[k], got["sums"].get(k, 0)) for k in bad})
    sys.exit(1)
PY
[ -f "$home/.local/share/ai.welvi.tarvik-desktop/rdl-usage-checkpoint.json" ] || fail "no checkpoint was written"
accounts=$(road_command get_accounts '{}')
echo "${accounts#get_accounts ok }" > "$work/accounts.json"
python3 - "$got" "$work/accounts.json" <<'PY' || { stop_agent; fail "the hourly usage does not carry the discovered accounts"; }
import json, sys
got, rows = json.loads(sys.argv[1]), json.load(open(sys.argv[2]))
keys = {r["tool"]: r["account_key"] for r in rows}
assert set(keys) >= {"claude-code", "codex-cli"}, keys
for tool in ("claude-code", "codex-cli"):
    # The envelope never carries the e-mail domain itself (only the gate reads it).
    assert got["accounts"].get(tool) == [[keys[tool], None]], (tool, got["accounts"], keys)
print("level usage: the hourly events carry the account keys of get_accounts")
PY
run1="$work"
stop_agent

# 2. Device sync's usage rows, with transcript events off, under the same account keys: run
# 1's salt gives the same keys for the same account files.
ROAD_TRANSCRIPTS=false start_agent usage "$run1/home/.local/share/ai.welvi.tarvik-desktop/account-salt"
answer=$(road_command reset_sync_state '{}')
[ "$answer" = "reset_sync_state ok null" ] || { stop_agent; fail "reset_sync_state answered: $answer"; }
rows=""
while kill -0 "$agent_pid" 2>/dev/null; do
  rows=$(python3 - "$work/rec" <<'PY'
import json, os, sys
rec = sys.argv[1]
for name in sorted(os.listdir(rec)):
    if not name.endswith(".json"): continue
    r = json.load(open(os.path.join(rec, name)))
    if r["path"] in ("/desktop-sync", "/v1/device/sync") and (r.get("body") or {}).get("usage_buckets"):
        print(json.dumps(r["body"]["usage_buckets"])); break
PY
)
  [ -n "$rows" ] && break
  sleep 0.1
done
[ -n "$rows" ] || { stop_agent; fail "no device sync body with usage rows"; }
python3 - "$rows" "$run1/accounts.json" <<'PY' || { stop_agent; fail "device sync's usage rows do not carry the hourly events' account keys"; }
import json, sys
rows, accounts = json.loads(sys.argv[1]), json.load(open(sys.argv[2]))
keys = {r["tool"]: r["account_key"] for r in accounts}
seen = {}
for r in rows: seen.setdefault(r["tool"], set()).add(r["account_key"])
assert seen == {"claude-code": {keys["claude-code"]}, "codex-cli": {keys["codex-cli"]}}, (seen, keys)
print("device sync: the usage rows carry the same account keys as the hourly events")
PY
stop_agent

# 3. Level "accounts".
start_agent accounts
echo "level accounts: enrolled; waiting past the first pass"
sleep 80
got=$(received_totals "$work/rec")
echo "level accounts: received $got"
case "$got" in *'"events": 0'*) ;; *) fail "hourly usage was sent at level accounts" ;; esac
[ -e "$home/.local/share/ai.welvi.tarvik-desktop/rdl-usage-checkpoint.json" ] && fail "a usage checkpoint was written at level accounts"
grep -q 'transcripts' "$work/agent.err" && echo "(agent's standard error mentions transcripts)"
stop_agent

# 4. A kill between the hourly events and the next snapshot. devplane holds every event
# batch for 100 s, so nothing reaches it before the kill; and a folder where the snapshot
# belongs makes every snapshot write fail, so none follows the first usage pass (a minute
# after the start), which queues the hourly events in memory only.
hold_script="$(mktemp /tmp/tarvik-usage-hold-XXXXXX.json)"
echo '{"holds": {"POST /ingest-events": {"after_ms": 0, "for_ms": 100000}, "POST /v1/events": {"after_ms": 0, "for_ms": 100000}}}' > "$hold_script"
ROAD_DEVPLANE_SCRIPT="$hold_script" start_agent usage
rm -f "$hold_script"
rm -f "$state_dir/rdl-queue.bin"
mkdir "$state_dir/rdl-queue.bin"
checkpoint="$state_dir/rdl-usage-checkpoint.json"
while kill -0 "$agent_pid" 2>/dev/null; do [ -f "$checkpoint" ] && break; sleep 0.1; done
[ -f "$checkpoint" ] || { stop_agent; fail "no usage pass"; }
sleep 3
kill -KILL "$agent_pid"
wait "$agent_pid" 2>/dev/null
exec 9>&-
got=$(received_totals "$work/rec")
echo "run 4: killed after the first usage pass ($(( $(date +%s) - started ))s); devplane has $got"
case "$got" in *'"events": 0'*) ;; *) stop_agent; fail "hourly usage reached devplane before the kill: the run proves nothing" ;; esac
[ -d "$state_dir/rdl-queue.bin" ] || fail "a snapshot was written before the kill: the run proves nothing"
rmdir "$state_dir/rdl-queue.bin"
road_harness "$work/agent-2.err"
pids+=("$agent_pid")
while kill -0 "$agent_pid" 2>/dev/null; do
  got=$(received_totals "$work/rec")
  python3 - "$expected" "$got" <<'PY' && break
import json, sys
want, got = json.loads(sys.argv[1]), json.loads(sys.argv[2])
sys.exit(0 if got["events"] and all(got["sums"].get(k, 0) == v for k, v in want.items()) else 1)
PY
  sleep 2
done
echo "run 4: after the restart ($(( $(date +%s) - started ))s): $got"
python3 - "$expected" "$got" <<'PY' || { stop_agent; fail "the hourly usage queued before the kill never reached devplane"; }
import json, sys
want, got = json.loads(sys.argv[1]), json.loads(sys.argv[2])
bad = [k for k, v in want.items() if got["sums"].get(k, 0) != v]
if not got["events"] or bad:
    print("mismatch:", {k: (want[k], got["sums"].get(k, 0)) for k in bad})
    sys.exit(1)
PY
stop_agent
echo "usage road check passed"
