#!/usr/bin/env bash
# The AI command-line tools a headless, unenrolled agent finds: under a fixture HOME with
# npm's codex (a link into node_modules) and a copy of sleep named gemini in ~/.local/bin,
# running, the agent's first CLI scan logs two installed tools and one running, the
# AI-apps summary lists each tool once (gemini as running), and the agent never runs the
# installed program (the scan only reads files).
#
#   cli_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: cli_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
work=$(mktemp -d)
agent_pid=""
tool_pid=""
cleanup() {
  [ -n "$tool_pid" ] && kill -KILL "$tool_pid" 2>/dev/null
  road_end TERM agent_pid
}
trap cleanup EXIT
fail() { echo "cli road: $*" >&2; exit 1; }

road_user
unset DISPLAY WAYLAND_DISPLAY NPM_CONFIG_PREFIX PNPM_HOME NVM_BIN NVM_SYMLINK
export PATH=/usr/bin:/bin
pkg="$HOME/.npm-global/lib/node_modules/@openai/codex/bin"
mkdir -p "$pkg" "$HOME/.npm-global/bin" "$HOME/.local/bin"
printf '#!/bin/sh\necho run >> "%s"\necho "codex-cli 0.9.1"\n' "$work/codex-runs" >"$pkg/codex.js"
chmod 755 "$pkg/codex.js"
ln -s ../lib/node_modules/@openai/codex/bin/codex.js "$HOME/.npm-global/bin/codex"
cp /bin/sleep "$HOME/.local/bin/gemini"
"$HOME/.local/bin/gemini" 600 &
tool_pid=$!

"$build/app/tarvik_desktop" > "$work/agent.out" 2>&1 &
agent_pid=$!
log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
line=""
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
for (( ; ; )); do
  line=$(grep -o 'cli scan: [0-9]* CLI(s) installed.*' "$log" 2>/dev/null | head -n 1)
  [ -n "$line" ] && break
  kill -0 "$agent_pid" 2>/dev/null || { cat "$work/agent.out" >&2; fail "the agent ended"; }
  sleep 0.05
done
[ -n "$line" ] || { cat "$log" >&2; fail "no cli scan line in the log"; }
echo "$line"
# Other tests may run tools of their own in this session: only the installed count is ours.
case "$line" in "cli scan: 2 CLI(s) installed, "[1-9]*" running ("*) ;; *) fail "unexpected line: $line" ;; esac
summary=""
while kill -0 "$agent_pid" 2>/dev/null; do
  # A codex that another test runs meanwhile shows ours as running: one row either way.
  summary=$(grep 'ai apps:' "$log" | grep -E 'Codex CLI = catalogued (installed|running) cli' |
    grep -F 'Gemini CLI = catalogued running cli' | tail -n 1)
  [ -n "$summary" ] && break
  sleep 0.05
done
[ -n "$summary" ] || { grep 'ai apps' "$log" >&2; fail "the AI-apps summary lacks the tools"; }
# The running gemini is installed too: one row each, not an installed and a running one.
for tool in "Codex CLI" "Gemini CLI"; do
  [ "$(printf '%s\n' "$summary" | grep -o "| $tool = " | wc -l)" = 1 ] || fail "$tool is not one row: $summary"
done
[ ! -e "$work/codex-runs" ] || fail "the agent ran the installed program"
echo "cli road: ok"
