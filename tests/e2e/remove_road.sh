#!/usr/bin/env bash
# The product's removal takes away what the managed apply put in place for every user. In
# a private mount namespace (a tmpfs over /opt, an overlay over /etc) the agent, enrolled
# with devplane, applies its items through the elevated helper; the real Claude Code and
# Gemini CLI then run tarvik-hook (their hook calls land in the hook spool while the agent
# is stopped). The clean-up run as an ordinary user exits non-zero and names the
# machine-wide files it cannot remove; run as root it removes them: afterwards a listing
# of the home folder, the managed folders below /etc and /opt equals the one before the
# install, and the real CLIs run no hook. On the way, the status is "conflict" while a
# setting turns every hook off (and the CLIs then run none), "applied" again without it.
#
#   remove_road.sh <build folder>        (root; exit 77 when it cannot run here)
set -uo pipefail
build="$(cd "${1:?usage: remove_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for the private mounts over /opt and /etc"; exit 77; }
[ -x "$clis/claude" ] && [ -x "$clis/gemini" ] || { echo "skip: the AI CLIs are not installed (scripts/install-deps.sh)"; exit 77; }
if [ -z "${ROAD_PRIVATE_MOUNTS:-}" ]; then
  exec env ROAD_PRIVATE_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@"
fi

. "$here/road_lib.sh"
work=$(mktemp -d -p /var/tmp remove-road.XXXXXX)
chmod 755 "$work"
agent_pid="" devplane_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  wait 2>/dev/null
  road_cleanup_machine_folders
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "remove road: $*" >&2; exit 1; }

road_private_machine_folders

# The installation below /opt as the package lays it out: the program, the harness (which
# the apply starts again as its elevated helper), the hook program and morvenet.
inst=/opt/tarvik
mkdir -p "$inst/cli"
cp "$build/app/tarvik_desktop" "$build/app/tarvik_windowed.so" "$build/tools/dev-harness/tarvik-dev-harness" \
  "$build/hook/tarvik-hook" "$inst/"
cp "$build/cli/morvenet" "$inst/cli/"

road_user
unset DISPLAY WAYLAND_DISPLAY
# The user's own files: the two CLIs' folders, Gemini's sign-in method and a theme.
mkdir -p "$HOME/.claude" "$HOME/.gemini"
printf '{"security": {"auth": {"selectedType": "gemini-api-key"}}, "ui": {"theme": "GitHub"}}\n' > "$HOME/.gemini/settings.json"

listing() {  # the home folder and the managed folders: type, mode, path and a file's digest
  # What the CLIs keep of their own sessions (~/.claude.json, everything in ~/.claude and
  # ~/.gemini but their settings) changes with every run and is not listed.
  for top in "$HOME" /etc/claude-code /etc/gemini-cli /etc/github-copilot /etc/cursor /opt; do
    [ -e "$top" ] || continue
    find "$top" -mindepth 0 -printf '%y %m %p\n' | sort | while read -r type mode path; do
      case "$path" in
        "$HOME"/.claude.json*) continue ;;
        "$HOME"/.claude/settings.json | "$HOME"/.gemini/settings.json) ;;
        "$HOME"/.claude/* | "$HOME"/.gemini/*) continue ;;
      esac
      if [ "$type" = f ]; then echo "$type $mode $path $(sha256sum < "$path" | cut -c1-64)"; else echo "$type $mode $path"; fi
    done
  done
}
# The real CLIs, against a model address where nothing listens: their hooks run before the
# model is asked, and with the agent stopped each hook call lands in the spool.
dead=$(road_free_port)
spool="$HOME/.local/share/ai.welvi.tarvik-desktop/hook-spool.jsonl"
run_clis() {  # TAG
  (cd "$work" && ANTHROPIC_BASE_URL="http://127.0.0.1:$dead" ANTHROPIC_API_KEY=x timeout 20 "$clis/claude" -p hi \
    > "$work/claude.$1" 2>&1)
  (cd "$work" && GEMINI_CLI_TRUST_WORKSPACE=true GEMINI_API_KEY=x GOOGLE_GEMINI_BASE_URL="http://127.0.0.1:$dead" timeout 20 "$clis/gemini" -p hi \
    > "$work/gemini.$1" 2>&1)
}
hook_calls() {  # RUNTIME: the spooled hook calls of one runtime
  [ -f "$spool" ] || { echo 0; return; }
  grep -c "\"$1\"" "$spool"
}
# A first run before the install: the CLIs' own files in the home folder are in place.
run_clis first
[ ! -e "$spool" ] || fail "a hook ran before the install"
listing > "$work/before"

road_devplane activity "$(road_free_port)"
road_harness "$work/agent.err" "$inst/tarvik-dev-harness"
road_enroll
state_of() {  # ANSWER RUNTIME
  python3 -c '
import json, sys
a = json.loads(sys.argv[1].split(" ", 2)[2])
rows = a["statuses"] if isinstance(a, dict) else a
print(" ".join(r["state"] for r in rows if r["runtime"] == sys.argv[2]))
' "$1" "$2"
}
for _ in $(seq 60); do
  [ "$(state_of "$(road_command get_managed_telemetry '{}')" claude-code)" = needs_admin ] && break
  sleep 0.5
done
answer=$(road_command apply_managed_telemetry '{}')
echo "apply: $answer"
for r in claude-code gemini-cli; do
  [ "$(state_of "$answer" $r)" = applied ] || fail "$r is $(state_of "$answer" $r) after the apply"
done
[ -x /opt/Morvenet/tarvik-hook ] || fail "the elevated helper did not provide /opt/Morvenet/tarvik-hook"

# A switch that turns every hook off (Claude Code's disableAllHooks in the managed
# settings, where an administrator sets it; Gemini CLI's hooksConfig.enabled in the
# user's): the status says "conflict" and names it, and the real CLIs indeed run no hook;
# without it, "applied" again.
cp "$HOME/.gemini/settings.json" "$work/gemini-settings"
cp /etc/claude-code/managed-settings.json "$work/claude-managed"
set_member() {  # FILE KEY JSON-VALUE: one member of a JSON file set, the rest kept
  python3 - "$@" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
d[sys.argv[2]] = json.loads(sys.argv[3])
open(sys.argv[1], "w").write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False) + "\n")
PY
}
set_member /etc/claude-code/managed-settings.json disableAllHooks true
set_member "$HOME/.gemini/settings.json" hooksConfig '{"enabled": false}'
answer=$(road_command get_managed_telemetry '{}')
echo "with the hooks switched off: $answer"
case "$answer" in *'"detail":"Claude Code runs no hooks: disableAllHooks is set in '*'"runtime":"claude-code","state":"conflict"'*) ;;
  *) fail "claude-code is $(state_of "$answer" claude-code) with disableAllHooks" ;; esac
case "$answer" in *'"detail":"Gemini CLI runs no hooks: hooksConfig.enabled is false in '*'"runtime":"gemini-cli","state":"conflict"'*) ;;
  *) fail "gemini-cli is $(state_of "$answer" gemini-cli) with hooksConfig.enabled false" ;; esac
kill -TERM "$agent_pid"; wait "$agent_pid" 2>/dev/null; agent_pid=""
exec 9>&-
run_clis switched-off
[ ! -e "$spool" ] || fail "a CLI ran a hook while the hooks were switched off: $(head -c 300 "$spool")"
cp "$work/claude-managed" /etc/claude-code/managed-settings.json
cp "$work/gemini-settings" "$HOME/.gemini/settings.json"
road_harness "$work/agent2.err" "$inst/tarvik-dev-harness"
# The status is "applied" once the restarted agent has its policy and OTLP port again.
for _ in $(seq 60); do
  answer=$(road_command get_managed_telemetry '{}')
  [ "$(state_of "$answer" claude-code) $(state_of "$answer" gemini-cli)" = "applied applied" ] && break
  sleep 0.5
done
for r in claude-code gemini-cli; do
  [ "$(state_of "$answer" $r)" = applied ] || fail "$r is $(state_of "$answer" $r) once the switch is gone"
done
echo "switched off: conflict, and the CLIs ran no hook; switch removed: applied"
kill -TERM "$agent_pid"; wait "$agent_pid" 2>/dev/null; agent_pid=""
exec 9>&-

run_clis applied
claude_calls=$(hook_calls claude_code) gemini_calls=$(hook_calls gemini_cli)
echo "after the apply: claude ran $claude_calls hook calls, gemini $gemini_calls"
[ "$claude_calls" -gt 0 ] || { cat "$work/claude.applied" >&2; fail "Claude Code ran no hook after the apply"; }
[ "$gemini_calls" -gt 0 ] || { cat "$work/gemini.applied" >&2; fail "Gemini CLI ran no hook after the apply"; }

# Without root the clean-up cannot take the machine-wide files away: it says which.
nobody_home="$work/nobody"
mkdir -p "$nobody_home" && chown 65534:65534 "$nobody_home"
said=$(env -i HOME="$nobody_home" PATH=/usr/bin:/bin setpriv --reuid=65534 --regid=65534 --clear-groups \
  "$inst/tarvik_desktop" --morvenet-uninstall-cleanup "$inst" 2>&1 > /dev/null)
rc=$?
echo "clean-up without root: exit $rc: $said"
[ "$rc" -ne 0 ] || fail "the clean-up without root ended with 0"
for f in /etc/claude-code/managed-settings.json /etc/gemini-cli/settings.json /opt/Morvenet/tarvik-hook; do
  case "$said" in *"$f"*) ;; *) fail "the clean-up without root did not name $f" ;; esac
done
[ -x /opt/Morvenet/tarvik-hook ] || fail "the clean-up without root removed the hook program"

# The removal as root.
"$inst/tarvik_desktop" --morvenet-uninstall-cleanup "$inst"
rc=$?
echo "clean-up as root: exit $rc"
rm -rf "$nobody_home"
listing > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/diff"; then
  cat "$work/diff" >&2
  fail "the home folder and the managed folders are not as they were before the install"
fi
[ "$rc" -eq 0 ] || fail "the clean-up as root ended with $rc"
echo "the home folder and the managed folders list as before the install"

# The real CLIs run no hook now (their OpenTelemetry settings went with the managed files).
run_clis removed
[ ! -e "$spool" ] || fail "a CLI still ran the hook: $(head -c 300 "$spool")"
echo "after the removal the CLIs ran no hook"
echo "remove road: ok"
