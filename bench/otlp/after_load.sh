#!/usr/bin/env bash
# The enrolled agent's memory after an OTLP load: `tarvik_desktop` (headless, enrolled
# against devplane through the development harness) takes a number of small JSON log
# exports on its OTLP port from several exporter threads, a connection each, as the AI
# tools send them; then nothing talks to it for a minute. Prints its resident and
# anonymous memory at rest before the load, right after it, 15 s after it and one minute
# after it.
#
#   bench/otlp/after_load.sh [build folder] [requests] [exporters]
#       (defaults: build/release, 19000, 8)
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
requests="${2:-19000}"
exporters="${3:-8}"

. "$root/bench/lib.sh"
road_work /tmp/tarvik-after-load-XXXXXX TERM agent_pid devplane_pid
fail() { echo "after load: $*" >&2; [ -f "$work/agent.err" ] && tail -n 20 "$work/agent.err" >&2; exit 1; }

bench_enroll "$work/harness.err"

"$build/app/tarvik_desktop" > /dev/null 2> "$work/agent.err" &
agent_pid=$!
for _ in $(seq 1200); do [ -S "$sock" ] && break; sleep 0.05; done
[ -S "$sock" ] || fail "the agent did not start"
for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$otlp_port/" && break; sleep 0.05; done

python3 - "$agent_pid" "$otlp_port" "$requests" "$exporters" <<'PY'
import http.client, json, sys, threading, time
pid, port, requests, exporters = (int(a) for a in sys.argv[1:5])

def memory():
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("VmRSS", "VmHWM", "Threads"): out[k] = int(v.split()[0])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k == "Anonymous": out[k] = int(v.split()[0])
    return out

def show(when, m):
    print(f"{when:<22} resident {m['VmRSS'] / 1024:6.1f} MiB, anonymous {m['Anonymous'] / 1024:6.1f} MiB, "
          f"peak {m['VmHWM'] / 1024:6.1f} MiB, threads {m['Threads']}", flush=True)

def body(i):
    attrs = [{"key": "model", "value": {"stringValue": "claude-sonnet-4"}},
             {"key": "request_id", "value": {"stringValue": f"req_{i}"}},
             {"key": "input_tokens", "value": {"intValue": str(10 + i % 50)}},
             {"key": "output_tokens", "value": {"intValue": 7}}]
    return json.dumps({"resourceLogs": [{
        "resource": {"attributes": [{"key": "service.name", "value": {"stringValue": "claude-code"}}]},
        "scopeLogs": [{"logRecords": [{"timeUnixNano": str(1735787045000000000 + i),
                                       "body": {"stringValue": "claude_code.api_request"},
                                       "attributes": attrs}]}]}]}).encode()

counts = {"ok": 0, "failed": 0}
lock = threading.Lock()
def exporter(k):
    for i in range(k, requests, exporters):
        ok = False
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            c.request("POST", "/v1/logs", body(i), {"Content-Type": "application/json", "Connection": "close"})
            ok = c.getresponse().status == 200
            c.close()
        except OSError:
            pass
        with lock:
            counts["ok" if ok else "failed"] += 1

show("at rest", memory())
start = time.monotonic()
threads = [threading.Thread(target=exporter, args=(k,)) for k in range(exporters)]
for t in threads: t.start()
for t in threads: t.join()
took = time.monotonic() - start
print(f"{requests} requests from {exporters} exporters in {took:.1f} s: {counts['ok']} answered 200, "
      f"{counts['failed']} not", flush=True)
show("right after the load", memory())
# Two figures: 15 s after the load, while the receiver's connection threads wait for more,
# and a minute after it, when the threads that stayed idle have ended.
time.sleep(15)
show("15 s after it", memory())
time.sleep(45)
show("a minute after it", memory())
PY
