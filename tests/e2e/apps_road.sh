#!/usr/bin/env bash
# The AI apps a headless, unenrolled agent sees: with a copy of sleep named `cursor`
# running under a fixture HOME, the agent's log holds the AI-apps summary with one
# catalogued running app, and nothing is enforced (once the agent has decided on the app,
# it has deterred nothing and the process still runs).
#
#   apps_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: apps_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -KILL "$app_pid" 2>/dev/null
  road_end TERM agent_pid
}
trap cleanup EXIT
fail() { echo "apps road: $*" >&2; exit 1; }

road_user
unset DISPLAY WAYLAND_DISPLAY
cp /bin/sleep "$work/cursor"
"$work/cursor" 600 &
app_pid=$!

"$build/app/tarvik_desktop" > "$work/agent.out" 2>&1 &
agent_pid=$!
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
summary=""
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
for (( ; ; )); do
  summary=$(grep -o 'ai apps: 1 row(s) | .*' "$log" 2>/dev/null | head -n 1)
  [ -n "$summary" ] && break
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.out" >&2; fail "the agent ended"; }
  sleep 0.05
done
[ -n "$summary" ] || { cat "$log" >&2; fail "no summary with one row in the log"; }
case "$summary" in *"= catalogued running app"*) ;; *) fail "unexpected summary: $summary" ;; esac
echo "summary: $summary"
# The agent's decision on the app (a launch or, as here, one running before the start) is
# the moment it would act; it has taken none, and the app runs on.
while ! grep -qE '(background|launch) cursor → ' "$log"; do
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
  sleep 0.05
done
grep -E '(background|launch) cursor → ' "$log" | head -n 1
grep -qE 'launch cursor → action=Deter|deter cursor → ' "$log" && fail "the unenrolled agent deterred the app"
kill -0 "$app_pid" 2>/dev/null || fail "the unenrolled agent ended the app"
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
echo "apps road: ok"
