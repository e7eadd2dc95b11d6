#!/usr/bin/env bash
# The main job: the first road end to end. Builds the programs, starts the stand-in
# control plane (it completes the browser sign-in itself) and the agent headless with the
# development configuration and a temporary HOME, enrolls through the agent's command
# dispatch, runs tarvik-hook with Claude Code hook payloads, posts an OTLP log export to
# the agent's receiver, waits for the event sender and prints what the control plane
# received. Stops everything it started.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target tarvik_desktop tarvik-hook tarvik-dev-harness devplane-server
bash tests/e2e/first_road.sh build/release
