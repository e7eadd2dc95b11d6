#!/usr/bin/env bash
# The program's log shows the paths it names: with its configuration folder below
# <work>/run/user/1000/ and a hive file there that is not valid, the log line that reports
# it names the file by its whole path.
#
#   log_paths_road.sh <build folder>
set -uo pipefail
build="$(cd "${1:?usage: log_paths_road.sh <build folder>}" && pwd)"

work="$(mktemp -d /tmp/tarvik-log-paths-XXXXXX)"
agent_pid=""
. "$(dirname "$0")/road_lib.sh"
cleanup() { road_end KILL agent_pid; }
trap cleanup EXIT
fail() { echo "log paths road: $*" >&2; exit 1; }

road_user
export TARVIK_HEADLESS=1 XDG_CONFIG_HOME="$work/run/user/1000/config"
hive="$XDG_CONFIG_HOME/ai.welvi.tarvik-desktop/registry/hkcu.json"
mkdir -p "$(dirname "$hive")"
chmod 700 "$XDG_CONFIG_HOME/ai.welvi.tarvik-desktop" "$(dirname "$hive")"
echo 'not json' > "$hive"
chmod 600 "$hive"

log="$HOME/.local/share/ai.welvi.tarvik-desktop/logs/tarvik_desktop.log"
"$build/app/tarvik_desktop" > "$work/agent.out" 2>&1 &
agent_pid=$!
# The start-up writes the login item and the link scheme into the hive.
for _ in $(seq 600); do
  grep -qF "the registry file" "$log" 2>/dev/null && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended: $(tail -n 5 "$work/agent.out")"
  sleep 0.05
done
grep -F "the registry file" "$log" || fail "the log does not report the hive file"
grep -qF "the registry file $hive is not valid" "$log" || fail "the log does not show the hive file's path"
grep -qF "[SECRET]" "$log" && fail "the log hides a word: $(grep -F '[SECRET]' "$log")"
echo "log paths road: passed"
