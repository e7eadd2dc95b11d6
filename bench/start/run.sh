#!/usr/bin/env bash
# Start to listeners: the time from starting the enrolled agent (tarvik_desktop, headless)
# until its hook socket and its OTLP port both accept connections, beside the same time
# for a C program that listens on the same socket path and port (floor.c), in one run.
#
#   bash bench/start/run.sh [build folder] [rounds]     (defaults: build/release, 5)
#
# Enrolls once through the development harness (as the first road does) and stops it; then
# each round starts the program, connects to both listeners every 0.2 ms until both
# accept, and ends it. Prints each round and the medians. START_AGENT names another build
# of the program to time instead.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
rounds="${2:-5}"
cmake --build "$build" --target start_bench >/dev/null || exit 1

. "$root/bench/lib.sh"
road_work /tmp/tarvik-start-XXXXXX TERM agent_pid devplane_pid
fail() { echo "start: $*" >&2; exit 1; }

bench_enroll

python3 - "$rounds" "$sock" "$otlp_port" "${START_AGENT:-$build/app/tarvik_desktop}" "$build/bench/start/start_floor" <<'PY'
import os, socket, statistics, subprocess, sys, time
rounds, sock, port, agent, floor = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]

def accepts_unix():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(sock)
        return True
    except OSError:
        return False
    finally:
        s.close()

def accepts_tcp():
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
        return True
    except OSError:
        return False
    finally:
        s.close()

def wait_gone():
    for _ in range(500):
        if not accepts_tcp() and not accepts_unix():
            return
        time.sleep(0.01)

def one(argv):
    wait_gone()
    start = time.monotonic()
    p = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    u = t = False
    while not (u and t):
        u = u or accepts_unix()
        t = t or accepts_tcp()
        if p.poll() is not None:
            sys.exit(f"start: {argv[0]} ended with {p.returncode}")
        if time.monotonic() - start > 30:
            p.kill()
            sys.exit(f"start: {argv[0]} did not listen within 30 s")
        time.sleep(0.0002)
    took = (time.monotonic() - start) * 1000
    p.terminate()
    p.wait()
    return took

agent_ms, floor_ms = [], []
for r in range(rounds):
    agent_ms.append(one([agent]))
    floor_ms.append(one([floor, sock, str(port)]))
    print(f"round {r + 1}: tarvik_desktop {agent_ms[-1]:.1f} ms, floor {floor_ms[-1]:.1f} ms")
print(f"median: tarvik_desktop {statistics.median(agent_ms):.1f} ms, floor {statistics.median(floor_ms):.1f} ms")
PY
