#!/usr/bin/env bash
# The enrolled agent at rest: CPU time and context switches of all its threads over a
# window in which nothing talks to it.
#
#   bench/rest/run.sh [build folder] [seconds]     (defaults: build/release, 60)
#
# Starts devplane and the agent (through the development harness, as the first road does),
# enrolls, waits until the hook socket and the OTLP port accept, lets the start-up work
# settle, then reads /proc/<pid>/stat (utime + stime of the whole process) and every
# thread's voluntary and involuntary context switches (/proc/<pid>/task/*/status) at the
# start and at the end of the window. Prints the share of one core used, the wake-ups a
# second (voluntary switches: a thread that blocked and was woken) and the threads that
# woke most.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
seconds="${2:-60}"
settle="${REST_SETTLE:-10}"

work="$(mktemp -d /tmp/tarvik-rest-XXXXXX)"
devplane_pid=""
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "rest: $*" >&2; exit 1; }

. "$root/tests/e2e/road_lib.sh"
road_user
otlp_port=$(road_free_port)
road_devplane activity "$otlp_port"
road_harness
road_enroll > /dev/null
sock=$(road_hook_socket)
for _ in $(seq 600); do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the hook bridge did not start"
for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break; sleep 0.05; done
sleep "$settle"

python3 - "$agent_pid" "$seconds" <<'PY'
import os, sys, time
pid, seconds = int(sys.argv[1]), float(sys.argv[2])
tick = os.sysconf("SC_CLK_TCK")

def cpu_ticks():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (all threads, ended ones too)

def switches():
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name, vol, invol = "?", 0, 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    k, _, v = line.partition(":")
                    if k == "Name": name = v.strip()
                    elif k == "voluntary_ctxt_switches": vol = int(v)
                    elif k == "nonvoluntary_ctxt_switches": invol = int(v)
            out[tid] = (name, vol, invol)
        except OSError:
            pass
    return out

c0, s0, t0 = cpu_ticks(), switches(), time.monotonic()
time.sleep(seconds)
c1, s1, t1 = cpu_ticks(), switches(), time.monotonic()
elapsed = t1 - t0
cpu = (c1 - c0) / tick
per_thread = []
vol_total = invol_total = 0
for tid, (name, vol, invol) in s1.items():
    _, v0, i0 = s0.get(tid, (name, 0, 0))
    per_thread.append((vol - v0, name, tid))
    vol_total += vol - v0
    invol_total += invol - i0
per_thread.sort(reverse=True)
print(f"window: {elapsed:.1f} s, {len(s1)} threads")
print(f"cpu: {cpu:.2f} s, {100.0 * cpu / elapsed:.3f} % of one core")
print(f"wake-ups: {vol_total} voluntary ({vol_total / elapsed:.2f}/s), {invol_total} involuntary")
print("most wake-ups: " + ", ".join(f"{n} {c}" for c, n, _ in per_thread[:6]))
PY
