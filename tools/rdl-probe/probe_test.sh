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

# tool-config: a Codex file with comments, CR LF line ends, user tables and an old hooks
# block in the middle keeps every byte of the user's part.
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
printf '# mine\r\nmodel = "o3" # note\r\n\r\n# >>> morvenet-hooks (managed by Morvenet; do not edit)\r\n[[hooks.Stop]]\r\n[[hooks.Stop.hooks]]\r\ntype = "command"\r\ncommand = "x"\r\n# <<< morvenet-hooks\r\n[tui]\r\nnotifications = true\r\n' >"$T/in.toml"
printf '# mine\r\nmodel = "o3" # note\r\n[tui]\r\nnotifications = true\r\n' >"$T/user.toml"
"$P" tool-config codex-cli on 4318 /opt/Morvenet/tarvik-hook <"$T/in.toml" >"$T/on.out"
check "tool-config on: first line" changed "$(head -n 1 "$T/on.out")"
tail -n +2 "$T/on.out" >"$T/on.toml"
check "tool-config on: the user's part first" "$(cat "$T/user.toml" | od -c)" "$(head -c "$(stat -c %s "$T/user.toml")" "$T/on.toml" | od -c)"
check "tool-config on: telemetry, a blank line, hooks" \
  "# >>> morvenet-telemetry (managed by Morvenet; do not edit)|# <<< morvenet-telemetry||# >>> morvenet-hooks (managed by Morvenet; do not edit)" \
  "$(grep -e '^# >>> morvenet' -e '^# <<< morvenet-telemetry' -e '^$' "$T/on.toml" | tail -n 4 | paste -sd '|')"
check "tool-config on again" unchanged "$("$P" tool-config codex-cli on 4318 /opt/Morvenet/tarvik-hook <"$T/on.toml")"
"$P" tool-config codex-cli off 4318 <"$T/on.toml" | tail -n +2 >"$T/off.toml"
check "tool-config off gives back the user's file" "$(od -c <"$T/user.toml")" "$(od -c <"$T/off.toml")"
printf 'a = 1\n# >>> morvenet-hooks (managed by Morvenet; do not edit)\nb = 2\n' >"$T/open.toml"
check "tool-config: a block without its end" "error the file has a Morvenet block without its end marker" \
  "$("$P" tool-config codex-cli on 4318 /opt/Morvenet/tarvik-hook <"$T/open.toml")"
check "tool-config: missing file, Cursor without a hook path" unchanged "$("$P" tool-config cursor on 4318 --absent)"
check "tool-config: remove" remove "$(printf '{"hooks":{"sessionStart":[{"command":"\\"/opt/Morvenet/tarvik-hook\\" --runtime cursor","timeout":2}]},"version":1}' | "$P" tool-config cursor off 0)"
"$P" tool-config nope on 1 </dev/null >/dev/null 2>&1; check "tool-config: unknown tool" 2 "$?"
"$P" tool-config codex-cli maybe 1 </dev/null >/dev/null 2>&1; check "tool-config: bad mode" 2 "$?"
[ "$fails" -eq 0 ]
