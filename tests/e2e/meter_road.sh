#!/usr/bin/env bash
# Whole-program check of observed runs: morvenet exec runs real HTTPS clients behind its
# metering proxy, in a private network and mount namespace where the model hosts are a
# TLS stub on 127.0.0.1:443, and the records arrive on a pipe server of the test.
set -euo pipefail
build=${1:?build folder}
morvenet="$build/cli/morvenet"
here=$(cd "$(dirname "$0")" && pwd)
for tool in unshare openssl node python3 ip mount; do
  command -v "$tool" >/dev/null || { echo "meter_road: $tool is missing"; exit 1; }
done
user_ns=()
if [ "$(id -u)" -ne 0 ]; then user_ns=(--user --map-root-user); fi
exec unshare --net --mount "${user_ns[@]}" python3 "$here/meter_road.py" "$morvenet"
