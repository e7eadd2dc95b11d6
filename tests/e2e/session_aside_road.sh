#!/usr/bin/env bash
# A damaged byte in the secret file no longer keeps the device unenrolled: enrolling again
# keeps the damaged file under a new name, enrolls, and the next start is enrolled; the
# log names the kept file by its path.
#
#   session_aside_road.sh <build folder>
#
# Enrolls the agent against devplane through the development harness, stops it, changes
# one byte of secrets.dat, starts it again (the session is unreadable), enrolls through
# its command dispatch, and starts it a third time.
set -uo pipefail
build="$(cd "${1:?usage: session_aside_road.sh <build folder>}" && pwd)"

. "$(dirname "$0")/road_lib.sh"
road_work /tmp/tarvik-session-aside-XXXXXX KILL agent_pid devplane_pid

fail() {
  echo "session aside road: $*" >&2
  [ -s "$work/agent.err" ] && tail -n 20 "$work/agent.err" >&2
  exit 1
}

road_user
export TARVIK_HEADLESS=1
state="$HOME/.local/share/ai.welvi.tarvik-desktop"
road_devplane activity "$(road_free_port)"

enrollment_state() {
  road_command get_status '{}' | sed 's/^get_status ok //' |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["enrollment"]["state"])'
}

road_harness
road_enroll
road_stop_harness

[ -f "$state/secrets.dat" ] || fail "no secret file after the enrollment"
python3 - "$state/secrets.dat" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
data[len(data) // 2] ^= 0x20
open(path, "wb").write(data)
PY
cp "$state/secrets.dat" "$work/damaged.dat"
echo "one byte of secrets.dat changed"

road_harness
[ "$(enrollment_state)" = unenrolled ] || fail "the damaged session still reads as enrolled"
road_enroll
kept=$(ls "$state" | grep '^secrets\.dat\.unreadable-' || true)
[ "$(echo "$kept" | grep -c .)" = 1 ] || fail "the damaged file was not kept once under a new name: $(ls "$state")"
cmp -s "$work/damaged.dat" "$state/$kept" || fail "the kept file is not the damaged one"
[ -f "$state/secrets.dat" ] || fail "no new secret file"
echo "kept the damaged file as $kept"
# The log names the kept file by its path (with the user's name cut from a /home/ in it).
grep -F "kept as " "$state/logs/tarvik_desktop.log" | grep -F "/.local/share/ai.welvi.tarvik-desktop/$kept" ||
  grep -F "kept as " "$state/logs/tarvik_desktop.log" | grep -F "~/share/ai.welvi.tarvik-desktop/$kept" ||
  fail "the log does not name the kept file: $(grep -F 'secrets.dat' "$state/logs/tarvik_desktop.log")"
road_stop_harness

road_harness
after=$(enrollment_state)
[ "$after" != unenrolled ] || fail "the next start is not enrolled"
echo "next start: $after"
echo "session aside road: passed"
