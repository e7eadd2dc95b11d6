#!/usr/bin/env bash
# The harness answers its commands, then ends with exit 0 once its input ends.
set -euo pipefail
harness=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
printf 'no_such_command {}\n' |
  env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/run" PATH=/usr/bin:/bin TARVIK_HEADLESS=1 "$harness" >"$work/out" 2>"$work/err" ||
  { cat "$work/err"; echo "input end: the harness failed"; exit 1; }
grep -q '^ready$' "$work/out" && grep -q '^no_such_command error ' "$work/out" ||
  { cat "$work/out" "$work/err"; echo "input end: no answer before the end"; exit 1; }
