#!/usr/bin/env bash
# Whole-program checks of the scans of tarvik-inventory over a fixture home laid out as
# npm and Claude Code's installer lay out theirs, one group per run:
#   scans_test.sh PROGRAM AiInventoryScanTool|CliScanTool|ToolBinariesRealTools
set -u
P=$(realpath "$1")
GROUP="$2"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
T=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$T"
}
trap cleanup EXIT

# An npm package's program: a script that prints its version and counts its runs.
npm_tool() {  # home, package, file, name, version
  local dir="$1/.npm-global/lib/node_modules/$2"
  mkdir -p "$(dirname "$dir/$3")" "$1/.npm-global/bin"
  printf '#!/bin/sh\necho run >> "%s"\necho "%s %s"\n' "$1/runs-$4" "$4" "$5" >"$dir/$3"
  chmod 755 "$dir/$3"
  ln -s "../lib/node_modules/$2/$3" "$1/.npm-global/bin/$4"
}
runs() { [ -f "$1" ] && wc -l <"$1" | tr -d ' ' || echo 0; }
# The installations of a scan: "runtime method version binary" per line.
installs() {
  python3 -c '
import json, sys
for r in json.load(sys.stdin)["agent_installations"]:
    print(r["runtime"], r.get("install_method"), r.get("version"), r["binary_path"])'
}
run_clean() {  # home, args...: the program with only HOME and a plain PATH
  local home="$1"; shift
  env -i HOME="$home" PATH="${RUN_PATH:-/usr/bin:/bin}" "$P" "$@"
}

case "$GROUP" in
AiInventoryScanTool)
  H="$T/home"
  mkdir -p "$H/.local/share/claude/versions" "$H/.local/bin"
  printf '#!/bin/sh\necho run >> "%s"\necho "2.1.3 (Claude Code)"\n' "$H/runs-claude" >"$H/.local/share/claude/versions/2.1.3"
  chmod 755 "$H/.local/share/claude/versions/2.1.3"
  ln -s "$H/.local/share/claude/versions/2.1.3" "$H/.local/bin/claude"
  npm_tool "$H" "@openai/codex" bin/codex.js codex 0.9.1
  npm_tool "$H" "@google/gemini-cli" dist/index.js gemini 0.1.18
  npm_tool "$H" "@github/copilot" index.js copilot 0.0.330
  mkdir -p "$H/.codex" "$H/.ollama/models/manifests/registry.ollama.ai/library/llama3"
  printf 'model = "o3"\n[mcp_servers.docs]\ncommand = "npx"\nargs = ["-y", "@acme/docs-mcp@1.0.0"]\n' >"$H/.codex/config.toml"
  printf '{"layers":[{"size":10}],"config":{"size":2,"digest":"sha256:00"}}' \
    >"$H/.ollama/models/manifests/registry.ollama.ai/library/llama3/8b"
  out=$(run_clean "$H" assets --times 2)
  check "installations" \
    "claude-code native 2.1.3 ~/.local/bin/claude
codex-cli npm 0.9.1 ~/.npm-global/bin/codex
gemini-cli npm 0.1.18 ~/.npm-global/bin/gemini
copilot-cli npm 0.0.330 ~/.npm-global/bin/copilot" "$(installs <<<"$out")"
  for t in claude codex gemini copilot; do check "$t run once in two scans" 1 "$(runs "$H/runs-$t")"; done
  check "codex server and model" "docs llama3:8b" \
    "$(python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["mcp_servers"][0]["name"], d["local_models"][0]["model_name"])' <<<"$out")"
  check "same rows with --home" "$(installs <<<"$out")" "$(run_clean /nonexistent assets --home "$H" | installs)"

  # A program named like a tool only in the shims folder or in a relative PATH entry is
  # neither listed nor run.
  S="$T/shims-home"
  mkdir -p "$S/.local/share/Morvenet/bin" "$S/rel"
  for f in "$S/.local/share/Morvenet/bin/codex" "$S/rel/codex"; do
    printf '#!/bin/sh\necho run >> "%s"\necho "codex-cli 9.9.9"\n' "$S/runs-codex" >"$f"
    chmod 755 "$f"
  done
  out=$(cd "$S" && RUN_PATH="rel:$S/.local/share/Morvenet/bin:/usr/bin:/bin" run_clean "$S" assets)
  check "shim and relative entry not listed" "" "$(installs <<<"$out")"
  check "shim and relative entry not run" 0 "$(runs "$S/runs-codex")"

  # A sparse 600 MiB .claude.json gives nothing, the other sources still do.
  B="$T/big-home"
  mkdir -p "$B/.gemini" "$B/.cursor"
  printf '{"mcpServers":{"big":{"command":"x"}}}' >"$B/.claude.json"
  truncate -s 600M "$B/.claude.json"
  printf '{"mcpServers":{"gm":{"command":"uvx"}}}' >"$B/.gemini/settings.json"
  printf '{"mcpServers":{"cu":{"url":"https://c.example.com/mcp"}}}' >"$B/.cursor/mcp.json"
  check "oversized .claude.json" "gemini-cli/gm cursor/cu" \
    "$(run_clean "$B" assets | python3 -c 'import json,sys; print(" ".join(r["client"]+"/"+r["name"] for r in json.load(sys.stdin)["mcp_servers"]))')"
  ;;
CliScanTool)
  H="$T/home"
  npm_tool "$H" "@google/gemini-cli" dist/index.js gemini 0.1.18
  V="$H/.npm-global/lib/node_modules/@openai/codex/vendor/x86_64-unknown-linux-musl/codex"
  mkdir -p "$V" "$H/bin"
  cp "$(command -v sleep)" "$V/codex"
  before=$(date +%s)
  "$V/codex" 300 &
  codex_pid=$!
  pids+=("$codex_pid")
  # A program named node that runs npm's gemini entry and waits (no child of its own).
  mkfifo "$T/fifo"
  printf '#!/bin/sh\nread x < "%s"\n' "$T/fifo" >"$H/bin/node"
  chmod 755 "$H/bin/node"
  "$H/bin/node" "$H/.npm-global/bin/gemini" &
  pids+=("$!")
  # Wait until both run under their names.
  for _ in $(seq 100); do
    [ "$(cat /proc/$codex_pid/comm 2>/dev/null)" = codex ] && [ "$(cat /proc/${pids[1]}/comm 2>/dev/null)" = node ] && break
    sleep 0.05
  done
  out=$(run_clean "$H" cli)
  running=$(python3 -c 'import json,sys; print(" ".join(r["bundle_id"] for r in json.load(sys.stdin)["running"]))' <<<"$out")
  case " $running " in *" cli:codex-cli "*) check "running codex" yes yes ;; *) check "running codex" "cli:codex-cli in" "$running" ;; esac
  case " $running " in *" cli:gemini-cli "*) check "running gemini under node" yes yes ;; *) check "running gemini under node" "cli:gemini-cli in" "$running" ;; esac
  installed=$(python3 -c 'import json,sys; print(" ".join(r["bundle_id"] for r in json.load(sys.stdin)["installed"]))' <<<"$out")
  case " $installed " in *" cli:gemini-cli "*) check "installed gemini" yes yes ;; *) check "installed gemini" "cli:gemini-cli in" "$installed" ;; esac
  line=$(run_clean "$H" processes | python3 -c '
import json, sys
for l in sys.stdin:
    r = json.loads(l)
    if r["pid"] == int(sys.argv[1]):
        print(r["executable_name"], r["parent_pid"], r["start_time"])' "$codex_pid")
  read -r name parent start <<<"$line"
  check "codex process" "codex $$" "${name:-} ${parent:-}"
  delta=$(( ${start:-0} - before ))
  [ "${delta#-}" -le 2 ] && check "start time within 2 s" ok ok || check "start time within 2 s" "|$delta| <= 2" "$delta"
  ;;
ToolBinariesRealTools)
  # The pinned real Codex and Gemini CLIs of scripts/install-deps.sh, linked as npm links
  # them: their versions come from their own --version runs in the child's small
  # environment.
  CLIS=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules
  if [ ! -f "$CLIS/@openai/codex/bin/codex.js" ] || [ ! -f "$CLIS/@google/gemini-cli/package.json" ]; then
    echo "skip: the real AI command-line tools are not installed"; exit 0
  fi
  H="$T/home"
  mkdir -p "$H/.npm-global/bin"
  ln -s "$CLIS/@openai/codex/bin/codex.js" "$H/.npm-global/bin/codex"
  ln -s "$(readlink -f "$CLIS/.bin/gemini")" "$H/.npm-global/bin/gemini"
  want_codex=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$CLIS/@openai/codex/package.json")
  want_gemini=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$CLIS/@google/gemini-cli/package.json")
  check "real tools' versions" \
    "codex-cli npm $want_codex ~/.npm-global/bin/codex
gemini-cli npm $want_gemini ~/.npm-global/bin/gemini" "$(run_clean "$H" assets | installs)"
  # Gemini CLI writes ~/.gemini/projects.json.*.tmp on each --version run, Codex may make
  # ~/.codex; the runs have a HOME of their own.
  check "no tool files in the home" "" "$(find "$H" -mindepth 1 -maxdepth 1 \( -name .gemini -o -name .codex \))"
  ;;
*)
  echo "unknown group $GROUP"; exit 2 ;;
esac
[ "$fails" -eq 0 ]
