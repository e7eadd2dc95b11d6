#!/usr/bin/env bash
# Whole-program checks of `tarvik-inventory config` on profiles laid out as on Linux.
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
run() {  # home, args...: the tool with only HOME set among the folders it reads; a scan
  # that blocks ends after 10 s and fails its check
  local home="$1"; shift
  timeout 10 env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u CLAUDE_CONFIG_DIR -u CODEX_HOME HOME="$home" "$P" config "$@"
}

mkdir -p "$T/empty"
check "empty profile" '{"mcps":[],"plugins":[],"skills":[],"warnings":[]}' "$(run "$T/empty")"

H="$T/one"; mkdir -p "$H"
printf '%s' '{"mcpServers":{"fs":{"command":"npx","args":["-y","@Scope/Server-FS@1.2.3","/data"]}},"numStartups":4}' >"$H/.claude.json"
check "claude code server" \
  '{"mcps":[{"name":"fs","transport":"local","app":"Claude Code","wire":"stdio","host":null,"package":"@scope/server-fs","registry":"npm","origin":null}],"plugins":[],"skills":[],"warnings":[]}' \
  "$(run "$H")"
check "--home instead of HOME" "$(run "$H")" "$(run "$T/empty" --home "$H")"

H="$T/full"; W="$T/work"; mkdir -p "$H/.config/Code/User" "$H/.grok" "$W/.cursor" \
  "$H/.config/Cursor/User/workspaceStorage/5d2a" "$H/.vscode/extensions/github.copilot-chat-0.22.1"
printf '%s' '{"servers":{"code":{"command":"node"}}}' >"$H/.config/Code/User/mcp.json"
printf '[mcp_servers.grok]\ncommand = "grok-mcp"\n' >"$H/.grok/config.toml"
printf '{"folder":"file://%s"}' "$W" >"$H/.config/Cursor/User/workspaceStorage/5d2a/workspace.json"
printf '%s' '{"mcpServers":{"ws":{"url":"https://mcp.example.com/mcp"}}}' >"$W/.cursor/mcp.json"
out=$(run "$H")
check "vs code" 1 "$(grep -c '{"name":"code","transport":"local","app":"VS Code","wire":"stdio"' <<<"$out")"
check "grok is cursor" 1 "$(grep -c '{"name":"grok","transport":"local","app":"Cursor","wire":"stdio"' <<<"$out")"
check "cursor workspace" 1 "$(grep -c '{"name":"ws","transport":"remote","app":"Cursor","wire":"http","host":"mcp.example.com"' <<<"$out")"
check "ide extension" 1 \
  "$(grep -c '"plugins":\[{"name":"github.copilot-chat","tool":"VS Code","version":"0.22.1","marketplace":null,"marketplace_source":null}\]' <<<"$out")"

H="$T/big"; mkdir -p "$H"
truncate -s 536870913 "$H/.claude.json"
check "too large at once" '{"mcps":[],"plugins":[],"skills":[],"warnings":["claude_config_too_large"]}' "$(run "$H")"
printf 'not json' >"$H/.claude.json"
check "unreadable" '{"mcps":[],"plugins":[],"skills":[],"warnings":["claude_config_unreadable"]}' "$(run "$H")"
rm "$H/.claude.json"; mkfifo "$H/.claude.json"; mkdir -p "$H/.cursor"; mkfifo "$H/.cursor/mcp.json"
check "fifos do not block" '{"mcps":[],"plugins":[],"skills":[],"warnings":["claude_config_unreadable"]}' \
  "$(run "$H")"

err=$("$P" config --home 2>&1 >/dev/null); rc=$?
check "missing value exit" 2 "$rc"
check "usage line" "usage: tarvik-inventory config [--home H] [--desktop-dir D]" "$err"
"$P" config --bogus >/dev/null 2>&1; check "unknown option exit" 2 "$?"
"$P" >/dev/null 2>&1; check "no command exit" 2 "$?"
[ "$fails" -eq 0 ]
