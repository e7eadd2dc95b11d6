#!/usr/bin/env bash
# The hook entries that apply_managed_telemetry writes are run by the real Codex: in a
# private mount namespace (a tmpfs over /opt, an overlay over /etc) the agent, enrolled
# with devplane, applies its items through the elevated helper (the harness started again
# as root) and writes the user's ~/.codex/config.toml itself; a plain `codex exec` against
# a loopback model stub then runs tarvik-hook for its events, which reach devplane. The
# status says "applied" only while Codex will run the entries: without their trust
# records it is "pending" (and Codex runs none), with hooks turned off "conflict". Last,
# the elevated helper's apply and remove leave no file behind that was not there before
# (and a user's edit made in between stays, with no backup).
#
#   codex_hooks_road.sh <build folder>        (root; exit 77 when it cannot run here)
set -uo pipefail
build="$(cd "${1:?usage: codex_hooks_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
codex=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin/codex
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for the private mounts over /opt and /etc"; exit 77; }
[ -x "$codex" ] || { echo "skip: codex is not installed (scripts/install-deps.sh)"; exit 77; }
if [ -z "${ROAD_PRIVATE_MOUNTS:-}" ]; then
  exec env ROAD_PRIVATE_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@"
fi

. "$here/road_lib.sh"
# Codex refuses helper links below /tmp; the work folder lies elsewhere.
work=$(mktemp -d -p /var/tmp codex-hooks-road.XXXXXX)
chmod 755 "$work"
agent_pid="" devplane_pid="" stub_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  [ -n "$stub_pid" ] && kill -TERM "$stub_pid" 2>/dev/null
  wait 2>/dev/null
  road_cleanup_machine_folders
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "codex hooks road: $*" >&2; exit 1; }

road_private_machine_folders

# The installation below /opt (the elevated helper copies the hook program only from a
# folder chain that root alone can write): the harness, which the apply starts again as
# its elevated helper, with the hook program beside it, as the package lays them out.
inst=/opt/tarvik
mkdir -p "$inst"
cp "$build/tools/dev-harness/tarvik-dev-harness" "$build/hook/tarvik-hook" "$inst/"

road_user
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME/.gemini" "$HOME/.codex" "$work/proj"
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
road_stub "$here/responses_stub.py"
road_codex_provider "http://127.0.0.1:$stub_port/v1" > "$HOME/.codex/config.toml"

road_devplane activity "$(road_free_port)"
road_harness "$work/agent.err" "$inst/tarvik-dev-harness"
road_enroll
# The hook bridge starts once the first token refresh has applied the policy.
sock=$(road_hook_socket)
while kill -0 "$agent_pid" 2>/dev/null; do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the hook bridge did not start"

state_of() {  # ANSWER RUNTIME: the state of one status in a command's answer
  python3 -c '
import json, sys
a = json.loads(sys.argv[1].split(" ", 2)[2])
rows = a["statuses"] if isinstance(a, dict) else a
print(" ".join(r["state"] + ("(" + r["detail"] + ")" if r.get("detail") else "") for r in rows if r["runtime"] == sys.argv[2]))
' "$1" "$2"
}

# The items are on once the policy's flags and the OTLP port have arrived.
while kill -0 "$agent_pid" 2>/dev/null; do
  [ "$(state_of "$(road_command get_managed_telemetry '{}')" codex-cli)" = pending ] && break
  sleep 0.5
done
start=$(date +%s)
answer=$(road_command apply_managed_telemetry '{}')
took=$(( $(date +%s) - start ))
echo "apply ($took s): $answer"
case "$answer" in "apply_managed_telemetry ok"*) ;; *) fail "the apply failed" ;; esac
[ -x /opt/Morvenet/tarvik-hook ] || fail "the elevated helper did not provide /opt/Morvenet/tarvik-hook"
[ "$(state_of "$answer" gemini-cli)" = applied ] || fail "gemini-cli is $(state_of "$answer" gemini-cli)"
[ "$(state_of "$answer" codex-cli)" = applied ] || fail "codex-cli is $(state_of "$answer" codex-cli)"
grep -q '^\[hooks.state\."' "$HOME/.codex/config.toml" || fail "no trust records in config.toml"

run_codex() {  # OUT: a plain codex exec in the project folder
  (cd "$work/proj" && STUB_API_KEY=x timeout 120 "$codex" exec --skip-git-repo-check "say hi" > "$1" 2>&1)
}
run_codex "$work/exec1.out" || { cat "$work/exec1.out" >&2; fail "codex exec failed"; }
grep -q 'hook: SessionStart Completed' "$work/exec1.out" || { cat "$work/exec1.out" >&2; fail "codex ran no SessionStart hook"; }
grep -q 'hook: UserPromptSubmit Completed' "$work/exec1.out" || fail "codex ran no UserPromptSubmit hook"
echo "codex exec ran the hooks: $(grep -c 'hook: .* Completed' "$work/exec1.out") hook runs"

# The hook events reach devplane (the event sender passes every 30 s).
hook_events() {
  python3 - <(road_events) <<'PY'
import json, sys
seen = []
for e in json.load(open(sys.argv[1])):
    if e.get("collector") == "hook.codex": seen.append(e["event_type"])
print(" ".join(sorted(set(seen))))
PY
}
while kill -0 "$agent_pid" 2>/dev/null; do
  case "$(hook_events)" in *ai.prompt.submitted*) break ;; esac
  sleep 1
done
received=$(hook_events)
echo "hook.codex events at devplane: $received"
case "$received" in *ai.prompt.submitted*) ;; *) fail "no hook.codex prompt reached devplane" ;; esac

# Without the trust records Codex runs none of the entries, and the status says so.
cp "$HOME/.codex/config.toml" "$work/config.applied"
python3 - "$HOME/.codex/config.toml" <<'PY'
import sys
lines = open(sys.argv[1]).read().split("\n")
out, skip = [], False
for l in lines:
    if l.startswith("[hooks.state."): skip = True; continue
    if skip and l.startswith("trusted_hash"): skip = False; continue
    out.append(l)
open(sys.argv[1], "w").write("\n".join(out))
PY
answer=$(road_command get_managed_telemetry '{}')
[ "$(state_of "$answer" codex-cli)" = pending ] || fail "without trust codex-cli is $(state_of "$answer" codex-cli)"
run_codex "$work/exec2.out"
! grep -q 'hook: ' "$work/exec2.out" || fail "codex ran hooks without their trust records"
echo "without trust records: pending, and codex ran no hook"
answer=$(road_command apply_managed_telemetry '{}')
[ "$(state_of "$answer" codex-cli)" = applied ] || fail "a new apply left codex-cli $(state_of "$answer" codex-cli)"
cmp -s "$HOME/.codex/config.toml" "$work/config.applied" || fail "a new apply wrote other trust records"

# Hooks turned off by the user: not applied, with the reason.
{ printf '[features]\nhooks = false\n\n'; cat "$work/config.applied"; } > "$HOME/.codex/config.toml"
answer=$(road_command get_managed_telemetry '{}')
case "$(state_of "$answer" codex-cli)" in conflict*features*) ;; *) fail "with hooks off codex-cli is $(state_of "$answer" codex-cli)" ;; esac
echo "hooks turned off: $(state_of "$answer" codex-cli)"
kill -TERM "$agent_pid"; wait "$agent_pid" 2>/dev/null; agent_pid=""

# The elevated helper's remove leaves the machine-wide files as they were before the
# apply: none when there were none, the user's edit (and no backup) when there was one.
elevated() { "$inst/tarvik-dev-harness" --morvenet-elevated "$@" > /dev/null 2>&1; echo $?; }
[ "$(elevated remove --runtime claude-code gemini-cli)" = 0 ] || fail "the elevated remove failed"
left=$(find /etc/claude-code /etc/gemini-cli -type f 2>/dev/null)
[ -z "$left" ] || fail "after apply and remove these are left: $left"
[ "$(elevated apply --port 4318 --runtime claude-code gemini-cli)" = 0 ] || fail "the elevated apply failed"
[ -f /etc/claude-code/managed-settings.json ] && [ -f /etc/gemini-cli/settings.json ] || fail "the apply wrote nothing"
[ "$(elevated remove --runtime claude-code gemini-cli)" = 0 ] || fail "the elevated remove failed"
left=$(find /etc/claude-code /etc/gemini-cli -type f 2>/dev/null)
[ -z "$left" ] || fail "after apply and remove these are left: $left"
echo "apply then remove on a machine without the managed files: nothing left"
[ "$(elevated apply --port 4318 --runtime gemini-cli)" = 0 ] || fail "the elevated apply failed"
python3 - /etc/gemini-cli/settings.json <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d["ui"] = {"theme": "mine"}
open(sys.argv[1], "w").write(json.dumps(d, indent=2) + "\n")
PY
[ "$(elevated remove --runtime gemini-cli)" = 0 ] || fail "the elevated remove failed"
left=$(cd /etc/gemini-cli && ls -A)
[ "$left" = settings.json ] || fail "after the user's edit and the remove /etc/gemini-cli holds: $left"
[ "$(python3 -c 'import json,sys; print(json.dumps(json.load(open(sys.argv[1]))))' /etc/gemini-cli/settings.json)" = \
  '{"ui": {"theme": "mine"}}' ] || fail "the user's edit did not stay: $(cat /etc/gemini-cli/settings.json)"
echo "with the user's edit in between: the edit stays, no backup"
echo "codex hooks road: ok"
