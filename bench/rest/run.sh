#!/usr/bin/env bash
# The enrolled agent at rest: CPU time, wake-ups and memory of `tarvik_desktop` itself,
# headless, next to a given number of idle processes, over a window in which nothing talks
# to it.
#
#   bench/rest/run.sh [build folder] [seconds] [idle process counts…]
#       (defaults: build/release, 60, "0 300 2000")
#
# Enrolls a temporary user against devplane through the development harness and ends the
# harness; then, for each count, starts `tarvik_desktop` (headless, enrolled) in a PID and
# mount namespace of its own whose /proc holds the agent and that many idle processes of
# its user (so the process table is the same on any machine; REST_NAMESPACE=0 runs it
# beside the machine's own processes instead, the count then adds to them). Waits until
# the hook socket and the OTLP port accept, lets the start-up work settle (REST_SETTLE,
# default 30 s), then reads every thread's time on a CPU (/proc/<pid>/task/*/schedstat,
# with utime + stime of /proc/<pid>/stat beside it) and its voluntary and involuntary
# context switches at the start and at the end of the window, and the time of the programs
# it ran and waited for (cutime + cstime of its stat: the posture tools of a device-sync
# cycle, whose first runs about 60 s after the start, inside the default window; then every
# ten minutes), and the device-sync snapshots devplane recorded in the window. Prints per
# count the share of one core used, its programs counted in, the wake-ups a second
# (voluntary switches: a thread that blocked and was woken), the threads that woke most,
# and the resident memory at the window's start and end with its peak and its anonymous
# part (what stays when the kernel has taken back the library pages a headless agent no
# longer touches). The 0 count is the floor of the same run: what the agent costs with no
# process to look at.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
seconds="${2:-60}"
shift 2 2>/dev/null || shift $#
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(0 300 2000)
settle="${REST_SETTLE:-30}"
namespace="${REST_NAMESPACE:-1}"
if [ "$namespace" = 1 ] && ! unshare --pid --fork --mount-proc true 2>/dev/null; then
  echo "rest: no PID namespace here (needs root); the agent runs beside the machine's processes" >&2
  namespace=0
fi

work="$(mktemp -d /tmp/tarvik-rest-XXXXXX)"
devplane_pid=""
agent_pid=""
runner_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$runner_pid" ] && kill -KILL "$runner_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "rest: $*" >&2; [ -f "$work/agent.err" ] && tail -n 20 "$work/agent.err" >&2; exit 1; }

. "$root/bench/lib.sh"
# Enrollment through the harness's command dispatch; the session it stores is the
# program's.
bench_enroll "$work/harness.err"

# The agent's global pid: the tarvik_desktop whose parent or grandparent is `runner`.
parent_of() { awk '/^PPid:/ {print $2}' "/proc/$1/status" 2>/dev/null; }
find_agent() {
  local p
  for _ in $(seq 600); do
    for p in $(pgrep -f "^$build/app/tarvik_desktop\$"); do
      local up; up=$(parent_of "$p")
      if [ "$up" = "$1" ] || [ "$(parent_of "$up")" = "$1" ]; then
        echo "$p"
        return 0
      fi
    done
    sleep 0.05
  done
  return 1
}

run_count() {
  local n="$1"
  rm -f "$sock"
  # Idle processes, then the agent; in a namespace the shell is its init and reaps.
  local script='for _ in $(seq "$0"); do sleep 1000000 & done; "$1" 2> "$2" & wait'
  if [ "$namespace" = 1 ]; then
    unshare --pid --fork --mount-proc --kill-child bash -c "$script" "$n" "$build/app/tarvik_desktop" "$work/agent.err" &
  else
    bash -c "$script" "$n" "$build/app/tarvik_desktop" "$work/agent.err" &
  fi
  runner_pid=$!
  agent_pid=$(find_agent "$runner_pid") || fail "the agent did not start ($n idle processes)"
  for _ in $(seq 1200); do [ -S "$sock" ] && break; sleep 0.05; done
  [ -S "$sock" ] || fail "the hook bridge did not start ($n idle processes)"
  for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break; sleep 0.05; done
  sleep "$settle"
  python3 - "$agent_pid" "$seconds" "$n" "$namespace" "$work/rec" <<'PY'
import os, sys, time
pid, seconds, count, ns = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
rec = sys.argv[5]

def syncs():
    # The device-sync snapshots devplane has recorded.
    return sum(1 for n in os.listdir(rec) if "POST_desktop_sync" in n)
tick = os.sysconf("SC_CLK_TCK")

def cpu_ticks():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime (all threads, ended ones too)

def run_ns():
    # Time on a CPU of every thread by name, in nanoseconds (finer than the clock ticks of
    # stat).
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[tid] = (name, int(f.read().split()[0]))
        except OSError:
            pass
    return out

def children_ticks():
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[13]) + int(fields[14])  # cutime, cstime: the programs it ran and waited for

def memory():
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM"): out[k] = int(v.split()[0]) / 1024.0
    # The anonymous part (heap, stacks, relocated library data) is the agent's own; the rest
    # are pages of the program and its libraries, which the kernel takes back when it needs
    # memory and the agent does not touch them.
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == "Anonymous": out[k] = int(v.split()[0]) / 1024.0
    return out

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

def table():
    # What the agent's sweep sees: its /proc (the namespace's one).
    return sum(1 for e in os.listdir(f"/proc/{pid}/root/proc") if e.isdigit())

m0 = memory()
c0, k0, r0, s0, y0, t0 = cpu_ticks(), children_ticks(), run_ns(), switches(), syncs(), time.monotonic()
time.sleep(seconds)
c1, k1, r1, s1, y1, t1 = cpu_ticks(), children_ticks(), run_ns(), switches(), syncs(), time.monotonic()
m1 = memory()
elapsed = t1 - t0
cpu = (c1 - c0) / tick
per_thread = {}
vol_total = invol_total = 0
for tid, (name, vol, invol) in s1.items():
    _, v0, i0 = s0.get(tid, (name, 0, 0))
    per_thread[name] = per_thread.get(name, 0) + vol - v0
    vol_total += vol - v0
    invol_total += invol - i0
top = sorted(((c, n) for n, c in per_thread.items() if c > 0), reverse=True)[:6]
print(f"idle processes {count} ({table()} in the agent's process table{'' if ns else ', machine-wide'}):")
print(f"  window: {elapsed:.1f} s, {len(s1)} threads")
by_name = {}
for tid, (name, ns) in r1.items():
    by_name[name] = by_name.get(name, 0) + ns - r0.get(tid, (name, 0))[1]
run = sum(by_name.values()) / 1e9
busy = sorted(((ns, n) for n, ns in by_name.items() if ns > 0), reverse=True)[:6]
programs = (k1 - k0) / tick
print(f"  cpu: {100.0 * (run + programs) / elapsed:.3f} % of one core with the programs it ran "
      f"({run * 1000:.0f} ms on a CPU and {programs:.2f} s of its programs; the agent alone "
      f"{100.0 * run / elapsed:.3f} %, {cpu:.2f} s in clock ticks)")
print(f"  device-sync cycles in the window: {y1 - y0}" + ("" if y1 > y0 else " (the figure holds none)"))
print("  most cpu: " + ", ".join(f"{n} {ns / 1e6:.0f} ms" for ns, n in busy))
print(f"  wake-ups: {vol_total} voluntary ({vol_total / elapsed:.2f}/s), {invol_total} involuntary")
print("  most wake-ups: " + (", ".join(f"{n} {c}" for c, n in top) or "none"))
print(f"  rss: {m0['VmRSS']:.1f} MB at the start, {m1['VmRSS']:.1f} MB at the end, peak {m1['VmHWM']:.1f} MB; "
      f"anonymous {m0['Anonymous']:.1f} MB and {m1['Anonymous']:.1f} MB")
PY
  kill -TERM "$agent_pid" 2>/dev/null
  for _ in $(seq 200); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.05; done
  # The idle processes go with the namespace's init, or as the children of the shell.
  [ "$namespace" = 1 ] || pkill -KILL -P "$runner_pid" 2>/dev/null
  kill -KILL "$runner_pid" 2>/dev/null
  wait "$runner_pid" 2>/dev/null
  agent_pid=""
  runner_pid=""
}

echo "tarvik_desktop at rest, enrolled, headless; settle ${settle} s, window ${seconds} s"
for n in "${counts[@]}"; do run_count "$n"; done
