# apt_run ARGS...: apt-get ARGS, waiting while another apt or dpkg (an unattended upgrade,
# a package manager window) holds one of its locks, for at most TARVIK_APT_LOCK_WAIT
# seconds (default 900). The dpkg locks are waited for by apt-get itself; the package
# lists' lock, which `apt-get update` takes without waiting, by trying again. Uses $SUDO.
apt_run() {
  local deadline=$((SECONDS + ${TARVIK_APT_LOCK_WAIT:-900}))
  local err
  err=$(mktemp)
  while :; do
    local left=$((deadline - SECONDS))
    [ "$left" -lt 1 ] && left=1
    if ${SUDO:-} apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>"$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 0
    fi
    local rc=$?
    if grep -q "Could not get lock" "$err" && [ "$SECONDS" -lt "$deadline" ]; then
      echo "install-deps: another package manager holds its lock; waiting" >&2
      sleep 2
      continue
    fi
    cat "$err" >&2
    rm -f "$err"
    return "$rc"
  done
}
