#!/usr/bin/env bash
# The program as a user meets it, enrolled with the stand-in control plane, under a private
# X server and session bus: the time from the start of tarvik_desktop to its main window
# showing the agent's data (the AI tools an administrator sees), the time from asking for the
# settings window to its page showing the agent's settings, and the memory of the program
# with its web processes at both points. The pages are read through the development page
# probe every 20 ms, so the times are rounded up by about that much.
#
#   bash bench/shell/live.sh [build folder] [rounds]
set -uo pipefail
build="$(cd "${1:-build/release}" && pwd)"
rounds="${2:-5}"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
if [ -z "${SHELL_LIVE_INSIDE:-}" ]; then
  export SHELL_LIVE_INSIDE=1
  exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- bash "$self" "$build" "$rounds"
fi

. "$(dirname "$0")/../../tests/e2e/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
devplane_pid=""
cleanup() {
  exec 8>&- 9>&- 2>/dev/null
  for p in $agent_pid $devplane_pid; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "live shell bench: $*" >&2; exit 1; }

road_user
unset WAYLAND_DISPLAY XDG_SESSION_TYPE TARVIK_HEADLESS
export ROAD_IDENTITY='{"user_role": "admin"}'
clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules
mkdir -p "$HOME/.npm-global/lib/node_modules/@openai" "$HOME/.npm-global/bin"
ln -s "$clis/@openai/codex" "$HOME/.npm-global/lib/node_modules/@openai/codex"
ln -s ../lib/node_modules/@openai/codex/bin/codex.js "$HOME/.npm-global/bin/codex"
road_devplane activity
road_harness
road_enroll > /dev/null
exec 9>&-
kill -TERM "$agent_pid"; wait "$agent_pid"; agent_pid=""

now_ms() { date +%s%3N; }
answers() { grep -c '^{"' "$work/desktop.out"; }
# shows WINDOW TEXT: true once the window's page shows TEXT.
shows() {
  local before
  before=$(answers)
  printf '{"window":"%s","script":"return document.body.innerText.includes(\\"%s\\")"}\n' "$1" "$2" >&8
  while [ "$(answers)" -le "$before" ]; do sleep 0.005; done
  grep '^{"' "$work/desktop.out" | sed -n "$((before + 1))p" | grep -q '"value":true'
}
wait_shows() {
  for _ in $(seq 3000); do shows "$1" "$2" && return 0; sleep 0.02; done
  return 1
}
# Resident and proportional memory (KiB) of the program and every process below it.
memory() {
  python3 - "$agent_pid" <<'PY'
import os, sys
root = int(sys.argv[1])
parent = {}
for p in os.listdir("/proc"):
    if p.isdigit():
        try:
            for line in open(f"/proc/{p}/status"):
                if line.startswith("PPid:"):
                    parent[int(p)] = int(line.split()[1])
        except OSError:
            pass
def below(pid):
    while pid > 1:
        if pid == root:
            return True
        pid = parent.get(pid, 0)
    return False
rss = pss = 0
for pid in parent:
    if below(pid):
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Rss:"): rss += int(line.split()[1])
                if line.startswith("Pss:"): pss += int(line.split()[1])
        except OSError:
            pass
print(rss, pss)
PY
}
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'; }

: > "$work/times"
for r in $(seq "$rounds"); do
  rm -f "$work/probe" "$work/desktop.out"
  mkfifo "$work/probe"
  start=$(now_ms)
  TARVIK_PAGE_PROBE="$work/probe" "$build/app/tarvik_desktop" > "$work/desktop.out" 2> /dev/null &
  agent_pid=$!
  exec 8> "$work/probe"
  wait_shows main "Codex CLI" || fail "the main window never showed the agent's tools"
  main_ms=$(($(now_ms) - start))
  sleep 1
  read -r main_rss main_pss < <(memory)
  asked=$(now_ms)
  printf '%s\n' '{"window":"main","script":"window.__TARVIK_BRIDGE__.invoke(\"open_settings\", {section: null}); return true"}' >&8
  wait_shows settings "Launch at login" || fail "the settings window never showed the agent's settings"
  settings_ms=$(($(now_ms) - asked))
  sleep 1
  read -r open_rss open_pss < <(memory)
  echo "$main_ms $settings_ms $main_rss $main_pss $open_rss $open_pss" >> "$work/times"
  exec 8>&-
  kill -TERM "$agent_pid"; wait "$agent_pid"; agent_pid=""
done
col() { awk -v c="$1" '{print $c}' "$work/times" | median; }
mib() { echo $(( $(col "$1") / 1024 )); }
echo "start to the main window showing the agent's data (median of $rounds): $(col 1) ms"
echo "settings asked for to its page showing the agent's settings: $(col 2) ms"
echo "memory with web processes: main only RSS $(mib 3) MiB / PSS $(mib 4) MiB; settings open RSS $(mib 5) MiB / PSS $(mib 6) MiB"
