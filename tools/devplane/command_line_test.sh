#!/usr/bin/env bash
# devplane refuses a bad value with its reason and the usage line, exit 2, and never aborts.
set -uo pipefail
devplane=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '{"routes":' >"$work/broken.json"
status=0
# case: arguments | what standard error must hold
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  "$devplane" $args >/dev/null 2>"$work/err"
  code=$?
  if [ "$code" -ne 2 ] || ! grep -qF -- "$want" "$work/err"; then
    echo "devplane $args: exit $code, stderr: $(cat "$work/err"); wanted exit 2 and: $want"
    status=1
  fi
done <<CASES
--port abc|--port takes a number from 0 to 65535, not 'abc'
--port 70000|--port takes a number from 0 to 65535, not '70000'
--port -1|--port takes a number from 0 to 65535, not '-1'
--port 8x|usage: devplane
--port|--port needs a value
--frobnicate|usage: devplane
--script $work/missing.json|the script $work/missing.json cannot be read
--script $work/broken.json|the script is not valid JSON
--state $work/missing.json|the state file $work/missing.json cannot be read
CASES
exit $status
