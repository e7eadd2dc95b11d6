#!/usr/bin/env bash
# Whole-program checks of `tarvik-inventory mcp-servers`.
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
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

printf '%s' '{"mcpServers":{"gh":{"command":"docker","args":["run","--rm","-e","GITHUB_TOKEN","ghcr.io/github/github-mcp-server"],"env":{"GITHUB_TOKEN":"x"}}}}' >"$T/gh.json"
check "docker image" \
  '{"client":"claude-code","scope":"user","name":"gh","transport":"stdio","command":"docker","package":"ghcr.io/github/github-mcp-server","auth_type":"env","env_keys":["GITHUB_TOKEN"],"risk_flags":["unpinned_package"]}' \
  "$("$P" mcp-servers --client claude-code --scope user "$T/gh.json")"

printf '%s' '{"mcpServers":{"r":{"url":"http://mcp.example.test:8080/mcp"}}}' >"$T/r.json"
check "plain http" \
  '{"client":"vscode","scope":"user","name":"r","transport":"http","url_host":"mcp.example.test","auth_type":"none","risk_flags":["plain_http","remote_no_auth"]}' \
  "$("$P" mcp-servers --client vscode --scope user --kind json "$T/r.json")"

KEY="sk-ant-api03-Zx8Qw3Lm9Tn2Vb7Yc4Rd6Kf1Hg5Js0Pa8Ue3Wi7Oq2"
printf '{"mcpServers":{"k":{"command":"npx","args":["-y","srv@1.0.0","--api-key","%s"]}}}' "$KEY" >"$T/k.json"
out=$("$P" mcp-servers --client cursor --scope user "$T/k.json")
check "inline secret flag" 1 "$(grep -c '"risk_flags":\["inline_secret"\]' <<<"$out")"
check "secret never printed" 0 "$(grep -c "$KEY" <<<"$out")"
check "no part of it printed" 0 "$(grep -c 'Zx8Qw3' <<<"$out")"

printf '%s' '{"history":[1],"mcpServers":{"u":{"command":"node"}},"projects":{"/w/app":{"mcpServers":{"a":{"command":"x"},"b":{"command":"y"}},"disabledMcpServers":["b"],"allowedTools":[]}}}' >"$T/claude.json"
out=$("$P" mcp-servers --client claude-code --scope user --kind claude "$T/claude.json")
check "claude rows" 3 "$(wc -l <<<"$out")"
check "user row" '{"client":"claude-code","scope":"user","name":"u","transport":"stdio","command":"node","auth_type":"none"}' "$(sed -n 1p <<<"$out")"
check "enabled project server" 1 "$(sed -n 2p <<<"$out" | grep -cE '^\{"client":"claude-code","scope":"local","name":"a",.*"project_hash":"[0-9a-f]{64}","enabled":true\}$')"
check "disabled project server" 1 "$(sed -n 3p <<<"$out" | grep -cE '"name":"b",.*"project_hash":"[0-9a-f]{64}","enabled":false\}$')"

printf '[mcp_servers.a]\ncommand = "npx"\nargs = ["-y", "pkg@2.0.0"]\nenabled = false\n\n[mcp_servers.b]\nurl = "https://mcp.example.com/mcp"\nbearer_token_env_var = "TOKEN"\n' >"$T/config.toml"
out=$("$P" mcp-servers --client codex-cli --scope user --kind toml "$T/config.toml")
check "toml disabled" '{"client":"codex-cli","scope":"user","name":"a","transport":"stdio","command":"npx","package":"pkg@2.0.0","auth_type":"none","enabled":false}' "$(sed -n 1p <<<"$out")"
check "toml bearer" '{"client":"codex-cli","scope":"user","name":"b","transport":"http","url_host":"mcp.example.com","auth_type":"header"}' "$(sed -n 2p <<<"$out")"

out=$("$P" mcp-servers --client c --scope s "$T/missing.json"); rc=$?
check "missing file exit" 0 "$rc"
check "missing file output" "" "$out"
out=$("$P" mcp-servers --client c --scope s --kind claude "$T/missing.json"); rc=$?
check "missing claude file" "0:" "$rc:$out"

usage="usage: tarvik-inventory mcp-servers --client C --scope S [--kind json|claude|toml] FILE"
for args in "--scope s $T/r.json" "--client c $T/r.json" "--client c --scope s" "--client c --scope s --kind yaml $T/r.json" \
            "--client c --scope s $T/r.json $T/gh.json" "--client c --scope s --bogus $T/r.json"; do
  # shellcheck disable=SC2086
  err=$("$P" mcp-servers $args 2>&1 >/dev/null); rc=$?
  check "bad arguments ($args)" "2:$usage" "$rc:$err"
done
[ "$fails" -eq 0 ]
