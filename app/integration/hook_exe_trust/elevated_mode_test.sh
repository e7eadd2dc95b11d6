#!/usr/bin/env bash
# The elevated helper mode as pkexec starts it: refused words exit 64 before anything is
# looked at (also without elevation), a valid request without elevation 77 with no file
# touched, and nothing is ever printed.
set -u
P="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
run() { out=$("$P" --morvenet-elevated "$@" 2>&1); echo "$?${out:+ output: $out}"; }
for words in "apply --port 08080 --runtime cursor" "apply --port 0 --runtime cursor" "apply --port 1023 --runtime cursor" \
             "apply --port 65536 --runtime cursor" "apply --port +1024 --runtime cursor" "apply --port 123456 --runtime cursor" \
             "apply --port 4318 --runtime codex-cli" "apply --port 4318 --runtime cursor cursor" \
             "apply --runtime cursor --port 4318" "apply --port 4318 --runtime" "remove" "remove --runtime" "update --runtime cursor"; do
  # shellcheck disable=SC2086
  check "$words" 64 "$(run $words)"
done
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ]; then
  T=$(mktemp -d); trap 'rm -rf "$T"' EXIT
  chmod 755 "$T"
  got=$(cd "$T" && setpriv --reuid=65534 --regid=65534 --clear-groups "$P" --morvenet-elevated apply --port 4318 --runtime cursor claude-code 2>&1; echo "$?")
  check "not elevated" 77 "$got"
  check "not elevated: 64 still comes first" 64 \
    "$(setpriv --reuid=65534 --regid=65534 --clear-groups "$P" --morvenet-elevated apply --port 1 --runtime cursor 2>&1; echo "$?")"
  check "nothing written" "" "$(ls -A "$T")"
else
  echo "skip not elevated: needs root and setpriv"
fi
# The machine-wide native-messaging modes: exactly one flag, an installation below /opt, root.
check "machine mode with an extra argument" 64 "$("$P" --morvenet-machine-register extra >/dev/null 2>&1; echo $?)"
check "machine mode of a copy outside /opt" 64 "$("$P" --morvenet-machine-unregister >/dev/null 2>&1; echo $?)"
if command -v setpriv >/dev/null && [ "$(id -u)" -eq 0 ] && [ -w /opt ]; then
  O=$(mktemp -d /opt/tarvik-mode-test.XXXXXX)
  chmod 755 "$O"
  cp "$P" "$O/tarvik_desktop"
  for flag in --morvenet-machine-register --morvenet-machine-unregister; do
    check "$flag not elevated" 77 \
      "$(setpriv --reuid=65534 --regid=65534 --clear-groups "$O/tarvik_desktop" "$flag" 2>&1; echo "$?")"
  done
  check "nothing written beside the program" "tarvik_desktop" "$(ls -A "$O")"
  rm -rf "$O"
else
  echo "skip machine modes not elevated: needs root, setpriv and a writable /opt"
fi
exit $fails
