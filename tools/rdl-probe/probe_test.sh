#!/usr/bin/env bash
# Whole-program checks of rdl-probe: each subcommand on a known input.
set -u
P="$1"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
out=$(printf '%s' '{"hook_event_name":"Stop","session_id":"s1"}' | "$P" map-hook claude_code); rc=$?
check "map-hook exit" 0 "$rc"
check "map-hook one line" 1 "$(printf '%s\n' "$out" | grep -c '"session_id":"s1"')"
out=$(printf '%s' '{"x":1}' | "$P" map-hook claude_code); rc=$?
check "map-hook unmatched exit" 0 "$rc"
check "map-hook unmatched output" "" "$out"
err=$(printf '%s' 'not json' | "$P" map-hook claude_code 2>&1 >/dev/null); rc=$?
check "map-hook not JSON fails" 1 "$([ "$rc" -ne 0 ] && echo 1 || echo 0)"
check "map-hook not JSON one line" 1 "$(printf '%s\n' "$err" | wc -l)"
check "scrub" '{"v":"Bearer [SECRET_1]"}' "$("$P" scrub '{"v":"Bearer abcdefghijklmnopqrstuvwx"}' | head -1)"
check "scrub count" 1 "$("$P" scrub '{"v":"Bearer abcdefghijklmnopqrstuvwx"}' | tail -1 | grep -c '"redactions":1')"
check "logredact" 'token=[SECRET] [EMAIL] ~/x.log ~/y.log' \
  "$(printf 'token=abc123 user@example.com /Users/ann/x.log /home/ann/y.log\n' | "$P" logredact)"
check "special" health "$("$P" special 'My Diagnosis')"
check "host-category" banking "$("$P" host-category 'https://u:p@Sub.Sparkasse.de:443/x')"
stats=$("$P" catalog-stats)
for want in "rows 31" "vendor_signers 9" "package_families 6" "cli_apps 5"; do
  check "catalog-stats $want" 1 "$(printf '%s\n' "$stats" | grep -cx "$want")"
done
[ "$fails" -eq 0 ]
