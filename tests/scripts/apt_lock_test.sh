#!/usr/bin/env bash
# The install script's apt calls wait while another process holds apt's locks, and succeed
# once it lets go. The locks are those of a private lists folder and a private dpkg admin
# folder (root only: apt refuses to lock otherwise), so the machine's apt is not touched.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || { echo "apt lock test: needs root"; exit 77; }
command -v apt-get >/dev/null || { echo "apt lock test: no apt-get"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib/apt.sh"
work=$(mktemp -d)
trap 'kill "$holder" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/dpkg/updates" "$work/dpkg/info"
: >"$work/dpkg/status"

# Holds the lock files given until the file "release" appears, printing "held" first.
hold() {
  python3 - "$work/release" "$@" <<'PY' &
import fcntl, os, sys, time
fds = [os.open(p, os.O_RDWR | os.O_CREAT, 0o640) for p in sys.argv[2:]]
for fd in fds:
    fcntl.lockf(fd, fcntl.LOCK_EX)
print("held", flush=True)
while not os.path.exists(sys.argv[1]):
    time.sleep(0.05)
PY
  holder=$!
}

# Runs `apt_run "$@"` while the locks are held, releasing them once apt_run says it waits.
run_while_held() {
  rm -f "$work/release" "$work/out"
  hold "${locks[@]}" >"$work/held"
  until grep -q held "$work/held"; do kill -0 "$holder" || { echo "apt lock test: the holder ended"; exit 1; }; sleep 0.05; done
  apt_run "$@" >"$work/out" 2>&1 &
  local run=$!
  # The first attempt finds the lock taken: the update's wait is announced; the install's
  # dpkg wait is apt's own, shown as its "Waiting for cache lock" line.
  until grep -q "waiting\|Waiting for cache lock" "$work/out"; do
    kill -0 "$run" 2>/dev/null || { cat "$work/out"; echo "apt lock test: apt ended while the lock was held"; exit 1; }
    sleep 0.05
  done
  touch "$work/release"
  wait "$holder"
  wait "$run" || { cat "$work/out"; echo "apt lock test: apt failed after the lock was released"; exit 1; }
}

opts=(-o Dir::State::Lists="$work/lists" -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/none")
locks=("$work/lists/lock")
TARVIK_APT_LOCK_WAIT=120 run_while_held "${opts[@]}" update -qq
echo "apt lock test: update waited for the lists lock"

opts+=(-o Dir::State::status="$work/dpkg/status" -o DPkg::Admindir="$work/dpkg")
locks=("$work/dpkg/lock-frontend")
TARVIK_APT_LOCK_WAIT=120 run_while_held "${opts[@]}" install -y --no-install-recommends
echo "apt lock test: install waited for the dpkg lock"
