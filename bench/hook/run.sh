#!/usr/bin/env bash
# Whole-process benchmark of tarvik-hook on a typical Claude Code payload, with and without
# a listening server, beside a minimal C program that writes the same frame line to the same
# socket (bench/hook/minimal_writer.c).
#
#   bash bench/hook/run.sh [build folder]      (default: build/release)
#
# Needs hyperfine. Builds the targets it runs (hook_bench). Prints hyperfine's tables and
# the ratios of the mean and median times, tarvik-hook over the minimal writer; then the
# same pairs run interleaved without a shell (hook_pairs: each run with its own standard
# input, so the shell's start is not part of either figure), whose ratio of medians is the
# one to quote. The pairs run on one CPU and the server on another (PAIR_CPU, SERVER_CPU;
# the last two by default), so that neither side's figure moves with where the scheduler
# happens to put a run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/release}"
cmake --build "$build" --target hook_bench >/dev/null

hook="$build/hook/tarvik-hook"
writer="$build/bench/hook/hook_minimal_writer"
server_bin="$build/bench/hook/hook_bench_server"
pairs="$build/bench/hook/hook_pairs"

work="$(mktemp -d /tmp/tarvik-hook-bench-XXXXXX)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_RUNTIME_DIR="$work/run"
unset XDG_DATA_HOME
state="$HOME/.local/share/ai.welvi.tarvik-desktop"
mkdir -p "$state" "$XDG_RUNTIME_DIR"
chmod 700 "$state" "$XDG_RUNTIME_DIR"
spool="$state/hook-spool.jsonl"
sock="$XDG_RUNTIME_DIR/ai.welvi.tarvik-desktop-S-1-22-1-$(id -u).hooks"
if [ "$(id -u)" = 0 ]; then sock="$XDG_RUNTIME_DIR/ai.welvi.tarvik-desktop-S-1-5-18.hooks"; fi

# A typical UserPromptSubmit payload of Claude Code.
cat >"$work/payload.json" <<'JSON'
{"session_id":"9f1c2e7a-5b3d-4c8e-a1f0-2d6b7c8e9f01","transcript_path":"/home/dev/.claude/projects/-home-dev-src-shop/9f1c2e7a-5b3d-4c8e-a1f0-2d6b7c8e9f01.jsonl","cwd":"/home/dev/src/shop","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"The checkout sometimes charges twice when the payment provider times out.\nPlease find out why the retry in PaymentClient does not check the idempotency key, fix it, and add a test for the timeout case."}
JSON
# The frame line the hook makes of it, for the minimal writer.
"$hook" <"$work/payload.json"
head -n 1 "$spool" >"$work/line.jsonl"
rm -f "$spool"

run() {
  hyperfine --warmup 30 --runs "${RUNS:-300}" --prepare "rm -f '$spool'" --export-json "$work/$1.json" \
    -n "tarvik-hook ($1)" "'$hook' < '$work/payload.json'" \
    -n "minimal writer ($1)" "'$writer' '$sock' '$spool' < '$work/line.jsonl'"
}

cpus=$(nproc)
pin_pairs=() pin_server=()
if [ "$cpus" -ge 2 ] && command -v taskset >/dev/null; then
  pin_pairs=(taskset -c "${PAIR_CPU:-$((cpus - 1))}")
  pin_server=(taskset -c "${SERVER_CPU:-$((cpus - 2))}")
fi

pair() {
  echo "-- interleaved pairs ($1)"
  "${pin_pairs[@]}" "$pairs" "${RUNS:-300}" "$work/payload.json" "$hook" -- "$work/line.jsonl" "$writer" "$sock" "$spool"
  rm -f "$spool"
}

echo "== no server listening"
run no-server
pair no-server
echo "== server listening"
"${pin_server[@]}" "$server_bin" "$sock" &
server_pid=$!
for _ in $(seq 50); do [ -S "$sock" ] && break; sleep 0.05; done
run server
pair server

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "n/a"
for case in ("no-server", "server"):
    hook, writer = json.load(open(f"{work}/{case}.json"))["results"]
    print(f"{case}: tarvik-hook mean {hook['mean'] * 1e3:.3f} ms, median {hook['median'] * 1e3:.3f} ms; "
          f"minimal writer mean {writer['mean'] * 1e3:.3f} ms, median {writer['median'] * 1e3:.3f} ms; "
          f"ratio of means {ratio(hook['mean'], writer['mean'])}, of medians {ratio(hook['median'], writer['median'])}")
PY
