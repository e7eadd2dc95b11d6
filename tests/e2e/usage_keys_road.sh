#!/usr/bin/env bash
# Each model request counted once where the roads meet, with the real Codex, Gemini CLI and
# Claude Code: in a private mount and network namespace (the mounts as codex_hooks_road.sh)
# the agent, enrolled with devplane with every source on, applies its managed telemetry
# (hooks, Codex's [otel] exporter, Gemini CLI's and Claude Code's machine-wide telemetry,
# all to its receiver) and reads the session logs; `codex exec`, `gemini -p` and
# `claude -p`, each under `morvenet exec` (so the metering proxy meters them too), then
# play one prompt against a stub that stands in for the model hosts on the loopback and
# answers with three tool calls before the message (several requests in one second, and
# Gemini CLI's side call on its lighter model, each with token counts of its own;
# turns_stub.py keeps their truth).
#   1. level "activity": the model requests devplane counts under the event contract's
#      usageCounting rule (GET /dev/usage-totals) are the stub's requests, one key each,
#      with exactly the stub's tokens; the proxy sent a record of each, and named the
#      transcript's road only on Gemini CLI's streamed turns;
#   2. level "usage": devplane's hourly totals under the same rule equal the stub's truth
#      per tool, model and hour, each tool's under one account.
#
#   usage_keys_road.sh <build folder>        (root; exit 77 when it cannot run here)
# KEEP_WORK=1 keeps the work folder.
set -uo pipefail
build="$(cd "${1:?usage: usage_keys_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin
codex=$clis/codex gemini=$clis/gemini claude=$clis/claude morvenet=$build/cli/morvenet
export PATH="$clis:$PATH"
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for the private mounts over /opt and /etc"; exit 77; }
command -v openssl > /dev/null && command -v ip > /dev/null || { echo "skip: openssl or ip is missing"; exit 77; }
for cli in "$codex" "$gemini" "$claude"; do
  [ -x "$cli" ] || { echo "skip: $cli is not installed (scripts/install-deps.sh)"; exit 77; }
done
if [ -z "${ROAD_PRIVATE_MOUNTS:-}" ]; then
  exec env ROAD_PRIVATE_MOUNTS=1 unshare --mount --net --propagation private bash "$0" "$@"
fi
ip link set lo up

. "$here/road_lib.sh"
# Codex refuses helper links below /tmp; the work folders lie elsewhere.
top=$(mktemp -d -p /var/tmp usage-keys-road.XXXXXX)
chmod 755 "$top"
agent_pid="" devplane_pid="" stub_pid=""
stop_all() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  [ -n "$stub_pid" ] && kill -TERM "$stub_pid" 2>/dev/null
  wait 2>/dev/null
  agent_pid="" devplane_pid="" stub_pid=""
  exec 9>&- 2>/dev/null
}
cleanup() {
  stop_all
  umount /etc 2>/dev/null
  umount /opt 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $top"; else rm -rf "$top"; fi
}
trap cleanup EXIT
fail() { echo "usage keys road: $*" >&2; [ -n "${work:-}" ] && tail -n 20 "$work/agent.err" >&2; exit 1; }

mkdir -p "$top/etc-upper" "$top/etc-work"
chmod 755 "$top/etc-upper"
mount -t tmpfs -o mode=755 tmpfs /opt || fail "cannot mount a tmpfs over /opt"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$top/etc-upper,workdir=$top/etc-work" /etc ||
  fail "cannot mount an overlay over /etc"
rm -rf /etc/codex /etc/gemini-cli /etc/claude-code
# The model hosts are the stub on the loopback, its certificate issued by a test root that
# the system bundle gains (in this namespace only), as the metering proxy checks upstream.
hosts=(api.anthropic.com api.openai.com generativelanguage.googleapis.com)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$top/root.key" -out "$top/root.pem" \
  -days 2 -subj "/CN=usage keys road root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign > /dev/null 2>&1 || fail "no test root"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$top/stub.key" -out "$top/stub.csr" \
  -subj "/CN=${hosts[0]}" > /dev/null 2>&1 || fail "no stub key"
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$(printf 'DNS:%s,' "${hosts[@]}" | sed 's/,$//')" > "$top/ext"
openssl x509 -req -in "$top/stub.csr" -CA "$top/root.pem" -CAkey "$top/root.key" -CAcreateserial \
  -out "$top/stub.pem" -days 1 -extfile "$top/ext" > /dev/null 2>&1 || fail "no stub certificate"
cat "$top/root.pem" >> "$(realpath /etc/ssl/certs/ca-certificates.crt)" || fail "cannot extend the system bundle"
echo "127.0.0.1 ${hosts[*]}" >> /etc/hosts
inst=/opt/tarvik
mkdir -p "$inst"
cp "$build/tools/dev-harness/tarvik-dev-harness" "$build/hook/tarvik-hook" "$inst/"

state_of() {  # ANSWER RUNTIME: the state of one status in a command's answer
  python3 -c '
import json, sys
a = json.loads(sys.argv[1].split(" ", 2)[2])
rows = a["statuses"] if isinstance(a, dict) else a
print(" ".join(r["state"] for r in rows if r["runtime"] == sys.argv[2]))
' "$1" "$2"
}

# check_totals LEVEL: compares devplane's totals under the rule with the stub's truth;
# prints "ok" or why not.
check_totals() {
  curl -sf "$base/dev/usage-totals" > "$work/totals.json" 2>/dev/null || { echo "no totals"; return; }
  python3 - "$1" "$work/truth.jsonl" "$work/totals.json" "$work/rec" <<'PY'
import json, os, sys, time
level, truth_file, totals_file, rec = sys.argv[1:]
truth = [json.loads(l) for l in open(truth_file)]
totals = json.load(open(totals_file))
hour = lambda at: time.strftime("%Y-%m-%dT%H:00:00.000Z", time.gmtime(at))
def key(tool, model, h): return (tool, model, h)
want = {}
for t in truth:
    w = want.setdefault(key(t["tool"], t["model"], hour(t["at"])), {"input_tokens": 0, "output_tokens": 0, "requests": 0})
    w["input_tokens"] += t["usage"]["input_tokens"]
    w["output_tokens"] += t["usage"]["output_tokens"]
    w["requests"] += 1
tools = {t["tool"] for t in truth}
rows = [r for r in totals["hourly" if level == "usage" else "requests"] if r["tool_slug"] in tools]
got = {}
for r in rows:
    g = got.setdefault(key(r["tool_slug"], r["model"], r["hour"]), {"input_tokens": 0, "output_tokens": 0, "requests": 0})
    for k in g: g[k] += r[k]
problems = []
if got != want:
    problems.append("totals %s, truth %s" % (sorted(got.items()), sorted(want.items())))
if level == "activity":
    keys = [k for r in rows for k in r["dedupe_keys"]]
    if len(set(keys)) != len(keys) or len(keys) != len(truth):
        problems.append("%d keys (%d distinct) for %d requests" % (len(keys), len(set(keys)), len(truth)))
    # The metering proxy's road was on: a record of every request, and Gemini CLI's name the
    # transcript's road exactly for the streamed turns its session log also holds.
    proxy = {}
    for name in sorted(os.listdir(rec)):
        r = json.load(open(os.path.join(rec, name)))
        if r.get("path") not in ("/v1/events", "/ingest-events") or not isinstance(r.get("body"), dict): continue
        for e in r["body"].get("events", []):
            if e.get("event_type") == "ai.model_request.completed" and e.get("collector") == "proxy.tarvik_cli":
                p = proxy.setdefault(e.get("tool_slug"), {"records": 0, "preferred": 0})
                p["records"] += 1
                p["preferred"] += "morvenet.usage.preferred_collector" in e.get("attributes", {})
    for tool in sorted(tools):
        want_p = {"records": sum(1 for t in truth if t["tool"] == tool),
                  "preferred": sum(1 for t in truth if t["tool"] == tool and tool == "gemini-cli"
                                   and t["path"].endswith(":streamGenerateContent"))}
        if proxy.get(tool) != want_p:
            problems.append("%s: proxy records %s, not %s" % (tool, proxy.get(tool), want_p))
else:
    for tool in sorted(tools):
        accounts = {r["account"] for r in rows if r["tool_slug"] == tool}
        if len(accounts) > 1: problems.append("%s's requests under accounts %s" % (tool, sorted(accounts)))
print("ok" if not problems else "; ".join(problems))
PY
}

# run_level LEVEL: one enrolled agent at LEVEL, one prompt of each tool, then the comparison.
run_level() {
  work="$top/$1"
  mkdir -p "$work"
  chmod 755 "$work"
  road_user
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME/.codex" "$HOME/.gemini" "$HOME/.claude" "$work/proj"
  : > "$work/truth.jsonl"
  local stub_port
  road_stub "$here/turns_stub.py" "$work/truth.jsonl" "$top/stub.pem" "$top/stub.key"
  road_codex_provider "https://api.openai.com/v1" > "$HOME/.codex/config.toml"
  road_devplane "$1" "$(road_free_port)"
  road_harness "$work/agent.err" "$inst/tarvik-dev-harness"
  road_enroll
  for _ in $(seq 120); do
    [ "$(state_of "$(road_command get_managed_telemetry '{}')" codex-cli)" = pending ] && break
    sleep 0.5
  done
  local answer
  answer=$(road_command apply_managed_telemetry '{}')
  [ "$(state_of "$answer" codex-cli)" = applied ] || fail "codex-cli is $(state_of "$answer" codex-cli) after the apply"
  grep -q '^\[otel\]' "$HOME/.codex/config.toml" || fail "no [otel] exporter in config.toml"

  [ "$(state_of "$answer" gemini-cli)" = applied ] || fail "gemini-cli is $(state_of "$answer" gemini-cli) after the apply"
  grep -q otlpEndpoint /etc/gemini-cli/settings.json || fail "no telemetry in /etc/gemini-cli/settings.json"
  [ "$(state_of "$answer" claude-code)" = applied ] || fail "claude-code is $(state_of "$answer" claude-code) after the apply"

  (cd "$work/proj" && STUB_API_KEY=x timeout 180 "$morvenet" exec codex exec --skip-git-repo-check "run true three times" \
    > "$work/codex.out" 2>&1) || { tail -n 30 "$work/codex.out" >&2; fail "codex exec failed"; }
  echo '{"security":{"auth":{"selectedType":"gemini-api-key"}}}' > "$HOME/.gemini/settings.json"
  (cd "$work/proj" && GEMINI_API_KEY=x GEMINI_CLI_TRUST_WORKSPACE=true \
    timeout 180 "$morvenet" exec gemini -p "list the folder three times" --yolo > "$work/gemini.out" 2>&1) ||
    { tail -n 30 "$work/gemini.out" >&2; fail "gemini failed"; }
  (cd "$work/proj" && ANTHROPIC_API_KEY=x \
    timeout 180 "$morvenet" exec claude -p "glob three times" > "$work/claude.out" 2>&1) ||
    { tail -n 30 "$work/claude.out" >&2; fail "claude failed"; }
  python3 - "$work/truth.jsonl" <<'PY' || fail "not every tool played a tool-calling turn with two requests in one second"
import json, sys
truth = [json.loads(l) for l in open(sys.argv[1])]
for tool in ("codex-cli", "gemini-cli", "claude-code"):
    at = [int(t["at"]) for t in truth if t["tool"] == tool]
    print("%s: %d model requests" % (tool, len(at)))
    if len(at) < 4 or not any(a == b for a, b in zip(at, at[1:])): sys.exit(1)
PY
  echo "$1: $(wc -l < "$work/truth.jsonl") model requests in all"

  # The event sender passes every 30 s and the receiver's roll-up every 30 s; the
  # comparison holds once everything the agent read has arrived.
  local verdict="" deadline=$((SECONDS + 180))
  while [ $SECONDS -lt $deadline ]; do
    verdict=$(check_totals "$1")
    [ "$verdict" = ok ] && break
    sleep 2
  done
  [ "$verdict" = ok ] || fail "level $1: $verdict"
  echo "$1: devplane's totals under the rule equal the stub's truth"
  stop_all
}

run_level activity
run_level usage
echo "usage keys road: ok"
