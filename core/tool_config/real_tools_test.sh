#!/usr/bin/env bash
# The real Codex and Gemini CLIs read the files the agent writes: each is started on an
# edited file, in a mode that loads its configuration without the network, and must list
# the user's own server from that file and report no configuration error. Skipped, with a
# message, when a tool is not installed (scripts/install-deps.sh installs both).
set -u
PROBE="$1"
CLIS=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin
fails=0
# The Gemini CLI refuses a system settings file below a folder that others may write (the
# shared temporary folder, say): work below the user's cache folder, and check its parents.
base=${XDG_CACHE_HOME:-$HOME/.cache}
mkdir -p "$base" && D=$(mktemp -d "$base/tarvik-tool-config.XXXXXX") || { echo "skip: no work folder"; exit 0; }
trap 'rm -rf "$D"' EXIT
chmod 755 "$D"; mkdir -p "$D/home" "$D/codex"
insecure=
p=$D
while [ "$p" != "/" ]; do
  p=$(dirname "$p")
  [ -n "$(find "$p" -maxdepth 0 -perm /022 2>/dev/null)" ] && insecure=$p
done

codex=$(command -v "$CLIS/codex" || command -v codex || true)
if [ -z "$codex" ]; then
  echo "skip codex: not installed"
else
  printf '# mine\r\nmodel = "o3"\r\n\r\n[mcp_servers.fs]\r\ncommand = "npx"\r\n' |
    "$PROBE" tool-config codex-cli on 4318 /opt/Morvenet/tarvik-hook | tail -n +2 >"$D/codex/config.toml"
  out=$(CODEX_HOME="$D/codex" HOME="$D/home" timeout 60 "$codex" mcp list 2>&1); rc=$?
  if [ $rc -eq 0 ] && printf '%s' "$out" | grep -q '\bfs\b' && ! printf '%s' "$out" | grep -qi 'error'; then
    echo "ok   codex reads the edited config.toml"
  else
    echo "FAIL codex (exit $rc):"; printf '%s\n' "$out"; fails=$((fails + 1))
  fi
fi

gemini=$(command -v "$CLIS/gemini" || command -v gemini || true)
if [ -z "$gemini" ]; then
  echo "skip gemini: not installed"
elif [ -n "$insecure" ]; then
  echo "skip gemini: $insecure, above the work folder, is writable by others"
else
  printf '{"mcpServers":{"fs":{"command":"npx"}}}' |
    "$PROBE" tool-config gemini-cli on 4318 /opt/Morvenet/tarvik-hook | tail -n +2 >"$D/settings.json"
  out=$(HOME="$D/home" GEMINI_CLI_SYSTEM_SETTINGS_PATH="$D/settings.json" timeout 60 "$gemini" mcp list 2>&1); rc=$?
  if [ $rc -eq 0 ] && printf '%s' "$out" | grep -q 'fs' && ! printf '%s' "$out" | grep -qiE 'invalid configuration|error in|skipping system settings'; then
    echo "ok   gemini reads the edited settings.json"
  else
    echo "FAIL gemini (exit $rc):"; printf '%s\n' "$out"; fails=$((fails + 1))
  fi
fi
exit $fails
