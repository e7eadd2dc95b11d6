#!/usr/bin/env bash
# Runs bench_shell under a private X server and session bus.
#   bash bench/shell/run.sh [build folder] [rounds]
set -euo pipefail
build="${1:-build/release}"
exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- "$build/bench/shell/bench_shell" "${2:-5}"
