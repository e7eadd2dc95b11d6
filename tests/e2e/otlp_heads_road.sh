#!/usr/bin/env bash
# Exporters are answered while the agent's OTLP receiver is flooded with unfinished heads.
#
#   otlp_heads_road.sh <build folder>
#
# Enrolls the agent against devplane (which hands it the OTLP port) through the development
# harness, then starts the program itself headless and, once its receiver answers, runs
# otlp_heads.py against it: 300 connections that send a head one byte a second and are
# opened again as they are cut (by uid 65534 when this runs as root), and 16 exporters
# whose every export must be answered 200; as root a second time with the heads held by
# the agent's own user.
set -uo pipefail
build="$(cd "${1:?usage: otlp_heads_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
road_work /tmp/tarvik-otlp-heads-XXXXXX KILL agent_pid devplane_pid

fail() {
  echo "otlp heads road: $*" >&2
  [ -s "$work/agent.err" ] && tail -n 20 "$work/agent.err" >&2
  exit 1
}

road_user
export TARVIK_HEADLESS=1
otlp_port=$(road_free_port)
road_devplane activity "$otlp_port"
road_harness "$work/harness.err"
road_enroll
road_stop_harness

"$build/app/tarvik_desktop" > "$work/agent.out" 2> "$work/agent.err" &
agent_pid=$!
# The receiver starts once the session is loaded and the policy applied.
for _ in $(seq 1200); do
  curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
  sleep 0.05
done
curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" || fail "the OTLP receiver did not start"

ulimit -n 4096 2>/dev/null
python3 "$(dirname "$0")/otlp_heads.py" "$otlp_port" || fail "not every export was answered 200"
if [ "$(id -u)" = 0 ]; then
  python3 "$(dirname "$0")/otlp_heads.py" "$otlp_port" 300 16 8 same ||
    fail "not every export was answered 200 beside heads of the agent's own user"
fi
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
echo "otlp heads road: passed"
