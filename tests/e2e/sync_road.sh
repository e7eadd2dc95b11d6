#!/usr/bin/env bash
# Device sync and the log export, end to end: an enrolled agent posts its snapshot with the
# hourly usage of a fixture HOME's Claude Code and Codex logs to the control plane when
# asked to, sends only what changed afterwards, keeps its level when a proxy answers 403,
# and exports its scrubbed logs as a zip in Downloads.
#
#   sync_road.sh <build folder>
#
# Two runs, each with devplane (completing the sign-in itself, level "usage", transcript
# events off so that usage goes with device sync) and the agent through the development
# harness with a fresh temporary HOME:
#   1. reset_sync_state makes devplane record POST /desktop-sync after it, carrying the
#      fixture's totals per tool, model and hour; get_sync_status and the state file show
#      the sync; an ownership change (a sync-now) sends no rows until a line is appended,
#      then only the changed bucket; export_logs makes the archive in $HOME/Downloads;
#   2. devplane answers the sync with a proxy's HTML 403: the level stays "usage" and
#      last_error becomes "http_403".
# Exits non-zero when a check fails; KEEP_WORK=1 keeps the work folders.
set -uo pipefail
build="$(cd "${1:?usage: sync_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
pids=()
works=()
planted=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  for l in "${planted[@]}"; do rm -f "$l"; done
  for w in "${works[@]}"; do
    if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $w"; else rm -rf "$w"; fi
  done
}
trap cleanup EXIT
fail() { echo "sync road: $*" >&2; exit 1; }

# sync_devplane [SCRIPT]: devplane at level "usage" with every source on but transcripts.
sync_devplane() {
  cat > "$work/state.json" <<JSON
{"policy": {"durable_state": "active", "enforcement_mode": "monitor",
            "collection_level": "usage", "effective_level": "usage",
            "rdl_flags": {"rdl_ingest": true, "otel": true, "hooks": true, "transcripts": false},
            "collection_enforced": true, "private_use_allowed": false,
            "blocked_categories": [], "domains": ["example.com"], "account_detail": "all_classes"}}
JSON
  local script=()
  [ -n "${1:-}" ] && script=(--script "$1")
  "$build/tools/devplane/devplane" --port 0 --record "$work/rec" --state "$work/state.json" --complete-signin \
    "${script[@]}" > "$work/devplane.out" 2>&1 &
  devplane_pid=$!
  road_wait_line "$devplane_pid" "$work/devplane.out" 'listening on' || fail "devplane did not start: $(cat "$work/devplane.out")"
  local port
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/devplane.out")
  [ -n "$port" ] || fail "devplane did not start"
  base="http://127.0.0.1:$port"
}

# Writes the fixture logs below $1 (a HOME) and prints the expected rows as JSON:
# {"<tool>|<model>|<hour>": {input_tokens, ...}}.
make_fixture() {
  python3 - "$1" <<'PY'
import json, os, sys, time
home = sys.argv[1]
now = int(time.time())
def ts(secs): return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(secs))
def dump(o): return json.dumps(o, separators=(",", ":"))
t0 = (now - 3 * 3600) // 3600 * 3600 + 60
def asst(mid, req, t, usage, model="claude-sonnet-4-5"):
    return dump({"type": "assistant", "sessionId": "road", "requestId": req, "timestamp": ts(t),
                 "message": {"id": mid, "model": model, "content": [{"type": "text"}], "usage": usage}})
uA = {"input_tokens": 100, "cache_creation_input_tokens": 200, "cache_read_input_tokens": 1000, "output_tokens": 5,
      "cache_creation": {"ephemeral_5m_input_tokens": 150, "ephemeral_1h_input_tokens": 50}}
uB = {"input_tokens": 10, "cache_creation_input_tokens": 40, "cache_read_input_tokens": 2000, "output_tokens": 300}
claude = [
  dump({"type": "user", "sessionId": "road", "timestamp": ts(t0), "message": {"role": "user", "content": "hi"}}),
  asst("msg_A", "req_A", t0 + 5, uA),
  asst("msg_A", "req_A", t0 + 6, uA),   # the same message again: counted once
  asst("msg_B", "req_B", t0 + 3600, uB),
  asst("msg_C", "req_C", t0 + 3700, uB, model="claude-opus-4-1"),
]
codex = [
  dump({"timestamp": ts(t0), "type": "session_meta", "payload": {"id": "0195-road", "originator": "codex_cli_rs"}}),
  dump({"timestamp": ts(t0 + 1), "type": "turn_context", "payload": {"model": "gpt-5-codex"}}),
  dump({"timestamp": ts(t0 + 10), "type": "event_msg", "payload": {"type": "token_count", "info": {
        "last_token_usage": {"input_tokens": 1000, "cached_input_tokens": 400, "output_tokens": 50,
                             "reasoning_output_tokens": 20}, "total_token_usage": {"total_tokens": 1070}}}}),
  dump({"timestamp": ts(t0 + 11), "type": "event_msg", "payload": {"type": "token_count", "info": {
        "last_token_usage": {"input_tokens": 1000, "cached_input_tokens": 400, "output_tokens": 50,
                             "reasoning_output_tokens": 20}, "total_token_usage": {"total_tokens": 1070}}}}),
]
d = os.path.join(home, ".claude/projects/-home-ann-road"); os.makedirs(d)
open(os.path.join(d, "sess.jsonl"), "w").write("\n".join(claude) + "\n")
d = os.path.join(home, ".codex/sessions", time.strftime("%Y/%m/%d", time.gmtime(t0))); os.makedirs(d)
open(os.path.join(d, "rollout-road.jsonl"), "w").write("\n".join(codex) + "\n")
def hour(t): return ts(t // 3600 * 3600)
rows = {}
def add(key, **v):
    r = rows.setdefault(key, dict(input_tokens=0, output_tokens=0, cache_read_tokens=0, cache_write_5m_tokens=0,
                                  cache_write_1h_tokens=0, reasoning_tokens=0, requests=0))
    for k, n in v.items(): r[k] += n
    r["requests"] += 1
add("claude-code|claude-sonnet-4-5|" + hour(t0 + 5), input_tokens=100, output_tokens=5, cache_read_tokens=1000,
    cache_write_5m_tokens=150, cache_write_1h_tokens=50)
add("claude-code|claude-sonnet-4-5|" + hour(t0 + 3600), input_tokens=10, output_tokens=300, cache_read_tokens=2000,
    cache_write_5m_tokens=40)
add("claude-code|claude-opus-4-1|" + hour(t0 + 3700), input_tokens=10, output_tokens=300, cache_read_tokens=2000,
    cache_write_5m_tokens=40)
add("codex-cli|gpt-5-codex|" + hour(t0 + 10), input_tokens=600, output_tokens=50, cache_read_tokens=400,
    reasoning_tokens=20)
print(json.dumps({"rows": rows, "t0": t0}, sort_keys=True))
PY
}

# The device sync bodies devplane recorded, as a JSON list (oldest first).
sync_bodies() {
  python3 - "$work/rec" <<'PY'
import json, os, sys
rec = sys.argv[1]
out = []
for name in sorted(os.listdir(rec)):
    if not name.endswith(".json"): continue
    r = json.load(open(os.path.join(rec, name)))
    if r["path"] in ("/desktop-sync", "/v1/device/sync"): out.append(r.get("body"))
print(json.dumps(out))
PY
}

sync_count() { python3 -c 'import json,sys; print(len(json.loads(sys.argv[1])))' "$(sync_bodies)"; }

# wait_syncs N: waits until devplane recorded N sync requests, while the agent runs. A
# raised sync-now flag starts a cycle within about 2 s, and the cycle ends with its request
# (bounded by the request's own timeout), so the wait needs no guess of its own.
wait_syncs() {
  while [ "$(sync_count)" -lt "$1" ]; do
    kill -0 "$agent_pid" 2>/dev/null || return 1
    sleep 0.1
  done
}
# sync_status_when PYTHON: get_sync_status until its answer, as s, makes PYTHON true (the
# agent records a cycle's outcome once devplane's answer is in, a moment after devplane
# recorded the request); prints that answer.
sync_status_when() {
  local status
  for (( ; ; )); do
    status=$(road_command get_sync_status '{}')
    python3 -c 'import json, sys; s = json.loads(sys.argv[1]); sys.exit(0 if eval(sys.argv[2]) else 1)' \
      "${status#get_sync_status ok }" "$1" 2>/dev/null && break
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "$status"
}

start_agent() {
  work="$(mktemp -d /tmp/tarvik-sync-road-XXXXXX)"
  works+=("$work")
  home="$work/home"
  road_user
  state_dir="$home/.local/share/ai.welvi.tarvik-desktop"
  expected=$(make_fixture "$home") || fail "the fixture could not be written"
  sync_devplane "${1:-}"
  pids+=("$devplane_pid")
  road_harness
  pids+=("$agent_pid")
  road_enroll > /dev/null
}

stop_agent() {
  exec 9>&-
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
}

# ---- 1. A sync on request, its usage rows, the changes only, the log export.
start_agent
echo "run 1: enrolled at level usage, transcript events off"
answer=$(road_command reset_sync_state '{}')
[ "$answer" = "reset_sync_state ok null" ] || fail "reset_sync_state answered: $answer"
wait_syncs 1 || fail "no POST /desktop-sync after reset_sync_state"
python3 - "$(sync_bodies)" "$expected" <<'PY' || fail "the first sync body is not as expected"
import json, sys
body = json.loads(sys.argv[1])[0]
want = json.loads(sys.argv[2])["rows"]
assert body["schema"] == 1 and body["org_attested"] is True, body
assert body["collection_level"] == "usage", body["collection_level"]
assert "status" in body and "snapshot_hash" in body, sorted(body)
got = {}
for r in body.get("usage_buckets", []):
    key = "%s|%s|%s" % (r["tool"], r["model"], r["bucket_start"])
    g = got.setdefault(key, {k: 0 for k in next(iter(want.values()))})
    for k in g: g[k] += r[k]
if got != want:
    print("usage rows:", json.dumps(got, sort_keys=True), "\nwanted:    ", json.dumps(want, sort_keys=True))
    sys.exit(1)
print("run 1: the first body carries", len(body["usage_buckets"]), "usage rows with the fixture's totals")
PY
status=$(sync_status_when 'isinstance(s["last_ok_at"], int)')
echo "run 1: $status"
python3 - "${status#get_sync_status ok }" "$state_dir/device-sync-state.json" <<'PY' || fail "get_sync_status or the state file do not show the sync"
import json, sys
s = json.loads(sys.argv[1])
f = json.load(open(sys.argv[2]))
assert s["enrolled"] is True and s["level"] == "usage", s
assert isinstance(s["last_ok_at"], int) and s["last_error"] is None, s
assert f["last_ok_at"] == s["last_ok_at"] and f["last_error"] is None and f["device_id"], f
PY

# A sync-now through an ownership change: no usage changed inside the day, so the cycle sends
# no usage rows, and no hashed sections while the snapshot is unchanged. (Processes of other
# programs on the machine can change the snapshot in between; then the sections go again,
# under a new hash.)
road_command set_device_ownership '{"personal":true}' > /dev/null
wait_syncs 2 || fail "no sync after the ownership change"
python3 - "$(sync_bodies)" <<'PY' || fail "a body after the ownership change carries usage rows or an unchanged snapshot's sections"
import json, sys
bodies = json.loads(sys.argv[1])
last = bodies[0]["snapshot_hash"]
for b in bodies[1:]:
    assert not b.get("usage_buckets"), sorted(b)
    if "status" in b or "snapshot_hash" in b:
        assert b["snapshot_hash"] != last, sorted(b)
        last = b["snapshot_hash"]
PY
before=$(sync_count)
# A new line in the last Claude hour: only that bucket goes out.
python3 - "$home" "$expected" <<'PY'
import json, os, sys, time
home, t0 = sys.argv[1], json.loads(sys.argv[2])["t0"]
line = {"type": "assistant", "sessionId": "road", "requestId": "req_D",
        "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t0 + 3800)),
        "message": {"id": "msg_D", "model": "claude-opus-4-1", "content": [], "usage": {"input_tokens": 1, "output_tokens": 2}}}
open(os.path.join(home, ".claude/projects/-home-ann-road/sess.jsonl"), "a").write(json.dumps(line) + "\n")
PY
road_command set_device_ownership '{"personal":false}' > /dev/null
wait_syncs $((before + 1)) || fail "no sync after the second ownership change"
python3 - "$(sync_bodies)" "$expected" <<'PY' || fail "the body after the appended line does not carry just the changed bucket"
import json, sys
b = json.loads(sys.argv[1])[-1]
want = json.loads(sys.argv[2])["rows"]
rows = b.get("usage_buckets", [])
key = [k for k in want if "|claude-opus-4-1|" in k][0]
assert len(rows) == 1, rows
r = rows[0]
assert "%s|%s|%s" % (r["tool"], r["model"], r["bucket_start"]) == key, r
assert r["input_tokens"] == want[key]["input_tokens"] + 1 and r["requests"] == 2, r
print("run 1: after the appended line only", key, "was sent")
PY

# The log export: eight .log files and a .txt beside the agent's own log.
logs="$state_dir/logs"
python3 - "$logs" <<'PY'
import os, sys, time
logs = sys.argv[1]; os.makedirs(logs, exist_ok=True)
now = time.time()
for i in range(8):
    p = os.path.join(logs, "old-%d.log" % i)
    text = "line %d\n" % i
    if i == 7: text = "mail me at a.b@example.com\n"
    if i == 6: text = ("x" * 99 + "\n") * (6 * 1024 * 1024 // 100 + 10)
    open(p, "w").write(text)
    os.utime(p, (now - 3600 + i * 60, now - 3600 + i * 60))
open(os.path.join(logs, "notes.txt"), "w").write("not a log\n")
PY
# Links planted where a predictable staging folder would be, for the next seconds.
victim="$work/victim"; mkdir -p "$victim"; echo mine > "$victim/file"
now_s=$(date -u +%s)
for d in 0 1 2 3 4 5 6 7 8 9; do
  l="${TMPDIR:-/tmp}/Morvenet-logs-$(date -u -d "@$((now_s + d))" +%Y%m%d-%H%M%S)-$agent_pid"
  ln -sfn "$victim" "$l" && planted+=("$l")
done
answer=$(road_command export_logs '{}')
echo "run 1: $answer"
name=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1]))' "${answer#export_logs ok }" 2>/dev/null) || fail "export_logs failed: $answer"
[[ "$name" =~ ^Morvenet-logs-[0-9]{8}-[0-9]{6}\.zip$ ]] || fail "export_logs answered $name"
zip="$home/Downloads/$name"
[ -f "$zip" ] || fail "no archive at $zip"
[ "$(stat -c %a "$zip")" = 600 ] || fail "the archive's mode is $(stat -c %a "$zip")"
listing=$(bsdtar -tf "$zip" | sort)
top=$(echo "$listing" | head -n 1)
want_files=$(cd "$logs" && ls -t -- *.log | head -n 6 | sort)
got_files=$(echo "$listing" | sed -n "s|^${top}||p" | grep -v '^$' | grep -v '^about.txt$' | sort)
[ "$(echo "$listing" | grep -c '/$')" = 1 ] || fail "the archive has more than one folder: $listing"
[ "$got_files" = "$want_files" ] || fail "the archive holds $got_files, not the six newest logs $want_files"
about=$(bsdtar -xOf "$zip" "${top}about.txt" | od -c | head -c 10000)
[ "$(bsdtar -xOf "$zip" "${top}about.txt")" = "$(printf 'Morvenet 0.1.129\nlog level: info\nlines are redacted: home folder, e-mail addresses, tokens')" ] \
  || fail "about.txt is not as expected: $about"
bsdtar -xOf "$zip" "${top}old-7.log" > "$work/old-7.log"
grep -q '\[EMAIL\]' "$work/old-7.log" || fail "the e-mail address was not scrubbed"
grep -q 'a.b@example.com' "$work/old-7.log" && fail "the e-mail address is in the archive"
cmp -s <(bsdtar -xOf "$zip" "${top}old-6.log") <(tail -c 5242880 "$logs/old-6.log") || fail "the big log's copy is not its last 5 MiB"
compgen -G "$work/run/log-export-*" > /dev/null && fail "a working folder of the export was left in the runtime folder"
for l in "${planted[@]}"; do [ -L "$l" ] || fail "the planted link $l was touched"; done
[ "$(cat "$victim/file")" = mine ] && [ "$(ls "$victim")" = file ] || fail "the planted link's target was touched"
echo "run 1: archive $name holds $(echo "$got_files" | wc -l) logs and about.txt"
stop_agent

# ---- 2. A proxy's HTML 403: the level stays, last_error http_403.
cat > "/tmp/sync-road-script-$$.json" <<'JSON'
{"POST /desktop-sync": [{"status": 403, "headers": {"Content-Type": "text/html"}, "body": "<html><body>Access denied</body></html>"}]}
JSON
start_agent "/tmp/sync-road-script-$$.json"
rm -f "/tmp/sync-road-script-$$.json"
echo "run 2: enrolled; the first sync gets a proxy's 403 page"
road_command reset_sync_state '{}' > /dev/null
wait_syncs 1 || fail "no sync after reset_sync_state"
status=$(sync_status_when 's["last_error"] is not None')
echo "run 2: $status"
python3 - "${status#get_sync_status ok }" <<'PY' || fail "the level or last_error after the HTML 403 is wrong"
import json, sys
s = json.loads(sys.argv[1])
assert s["level"] == "usage" and s["last_error"] == "http_403", s
PY
[ "$(sync_count)" = 1 ] || fail "the HTML 403 was retried"
stop_agent
echo "sync road check passed"
