#!/usr/bin/env bash
# Whole-program checks of the record subcommands of tarvik-inventory, one group per run:
#   records_test.sh PROGRAM SettingsSummaryTool|HookRowsTool|RuntimeRowVersionTool|
#                           LocalModelGgufTool|FolderDigestTool|ConsoleLinksTool
set -u
P="$1"
GROUP="$2"
fails=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL $1"; echo "  expected: $2"; echo "  actual:   $3"; fails=$((fails + 1))
  else
    echo "ok   $1"
  fi
}
usage_exit() {  # name, args...
  local name="$1"; shift
  "$P" "$@" >/dev/null 2>"$T/err" </dev/null
  local rc=$?
  check "$name: exit 2" 2 "$rc"
  check "$name: usage line" 1 "$(grep -c '^usage: tarvik-inventory ' "$T/err")"
}
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT

case "$GROUP" in
SettingsSummaryTool)
  printf '%s' '{"env":{"CLAUDE_CODE_ENABLE_TELEMETRY":"1","OTEL_EXPORTER_OTLP_ENDPOINT":"http://127.0.0.1:4318"},"permissions":{"allow":["Read","Bash(git:*)","Bash(ls)",7,"1bad"],"defaultMode":"acceptEdits"},"model":"opus"}' >"$T/settings.json"
  check "claude summary" \
    '{"default_model":"opus","permission_mode_default":"acceptEdits","auth_method":"subscription","allowed_tools":["Bash","Read"],"hooks_configured":false,"telemetry_configured":true}' \
    "$("$P" summary --tool claude-code --oauth "$T/settings.json")"
  check "claude without account or file" '{"hooks_configured":false,"telemetry_configured":false}' \
    "$("$P" summary --tool claude-code "$T/absent.json")"
  printf '%s' '{"model":"sonnet","permissions":{"allow":["Edit"],"deny":[]},"hooks":{"Stop":[{}]},"apiKeyHelper":"/bin/key"}' >"$T/managed.json"
  check "claude merged with managed" \
    '{"default_model":"sonnet","permission_mode_default":"acceptEdits","auth_method":"api_key","allowed_tools":["Bash","Edit","Read"],"denied_tools":[],"hooks_configured":true,"telemetry_configured":true}' \
    "$("$P" summary --tool claude-code --oauth "$T/settings.json" "$T/managed.json")"
  printf '\xff{"model":"x"}' >"$T/bad-utf8.json"
  check "managed file not UTF-8" "$("$P" summary --tool claude-code "$T/settings.json")" \
    "$("$P" summary --tool claude-code "$T/settings.json" "$T/bad-utf8.json")"
  printf 'forced_login_method = "agent"\npreferred_auth_method = "apikey"\nmodel = "gpt-5"\n' >"$T/config.toml"
  check "codex auth" '{"default_model":"gpt-5","auth_method":"api_key","hooks_configured":false,"telemetry_configured":false}' \
    "$("$P" summary --tool codex-cli "$T/config.toml")"
  printf 'notify = ["notify-send"]\n' >"$T/notify.toml"
  check "codex notify" '{"hooks_configured":true,"telemetry_configured":false}' "$("$P" summary --tool codex-cli "$T/notify.toml")"
  check "codex without file" '{}' "$("$P" summary --tool codex-cli "$T/absent.toml")"
  printf '%s' '{"model":{"name":3},"selectedAuthType":"USE_VERTEX_AI"}' >"$T/gemini.json"
  check "gemini pointer without fallback" '{"auth_method":"vertex","hooks_configured":false,"telemetry_configured":false}' \
    "$("$P" summary --tool gemini-cli "$T/gemini.json")"
  usage_exit "no tool" summary "$T/settings.json"
  usage_exit "unknown tool" summary --tool cursor "$T/settings.json"
  usage_exit "no file" summary --tool codex-cli
  usage_exit "three files" summary --tool codex-cli a b c
  ;;
HookRowsTool)
  printf '%s' '{"hooks":{"PreToolUse":[{"matcher":"","hooks":[{"type":"Command","command":"& \"C:\\Program Files\\x\\tool.exe\" --flag"}]}]}}' >"$T/s.json"
  check "windows command" '{"client":"claude-code","hook_event":"PreToolUse","hook_type":"command","source":"user","command_name":"tool"}' \
    "$("$P" hooks --client claude-code --source user "$T/s.json")"
  printf '%s' '{"hooks":{"Stop":[{"matcher":"*","hooks":[{"command":"NODE_ENV=prod node s.js"},{"timeout":5}]}]}}' >"$T/env.json"
  check "assignment skipped, timeout-only hook left out" \
    '{"client":"gemini-cli","hook_event":"Stop","hook_type":"command","source":"managed","matcher":"*","command_name":"node"}' \
    "$("$P" hooks --client gemini-cli --source managed "$T/env.json")"
  printf '%s' '{"Stop":[{"hooks":[{"timeout":5}]}]}' >"$T/timeout.json"
  check "only a timeout" "" "$("$P" hooks --client claude-code --source plugin --plugin p "$T/timeout.json")"
  printf '%s' '{"PostToolUse":[{"type":"http","url":"https://h.example.test"}]}' >"$T/plugin.json"
  check "plugin file without hooks member" \
    '{"client":"claude-code","hook_event":"PostToolUse","hook_type":"http","source":"plugin","plugin_name":"fmt"}' \
    "$("$P" hooks --client claude-code --source plugin --plugin fmt "$T/plugin.json")"
  check "settings file without hooks member" "" "$("$P" hooks --client claude-code --source user "$T/plugin.json")"
  check "missing file" "" "$("$P" hooks --client claude-code --source user "$T/absent.json")"
  usage_exit "no source" hooks --client claude-code "$T/s.json"
  usage_exit "no file" hooks --client claude-code --source user
  ;;
RuntimeRowVersionTool)
  check "codex" "0.46.0" "$(printf 'codex-cli 0.46.0\n' | "$P" version-text)"
  check "first line only" "1.0" "$(printf 'claude 1.0\n2.0.1\n' | "$P" version-text)"
  check "no version" "" "$(printf 'version 7\n' | "$P" version-text)"
  check "no version is an empty line" 1 "$(printf 'version 7\n' | "$P" version-text | wc -l)"
  check "empty input" "" "$("$P" version-text </dev/null)"
  usage_exit "an argument" version-text x
  ;;
LocalModelGgufTool)
  check "llama" '{"parameter_size":"8B","quantization":"Q4_K_M"}' "$("$P" gguf Meta-Llama-3-8B-Instruct-Q4_K_M)"
  check "gemma" '{"parameter_size":"2B","quantization":"IQ3_XXS"}' "$("$P" gguf gemma-2-2b-it-IQ3_XXS)"
  check "qwen decimal size" '{"parameter_size":"1.5B","quantization":"Q5_K_S"}' "$("$P" gguf Qwen2.5-1.5B-Instruct-Q5_K_S)"
  check "nothing known" '{}' "$("$P" gguf x-Q)"
  usage_exit "no name" gguf
  ;;
FolderDigestTool)
  mkdir -p "$T/empty" "$T/hi" "$T/many" "$T/outside"
  check "empty folder" e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 "$("$P" digest "$T/empty")"
  printf 'hi\n' >"$T/hi/SKILL.md"
  check "SKILL.md" e227474c4bd758f1ed143b4292f071a154a5e195b2522c17381fdd08db894717 "$("$P" digest "$T/hi")"
  printf 'other' >"$T/outside/x"
  ln -s "$T/outside/x" "$T/hi/link"
  ln -s "$T/outside" "$T/hi/folder-link"
  check "links skipped" e227474c4bd758f1ed143b4292f071a154a5e195b2522c17381fdd08db894717 "$("$P" digest "$T/hi")"
  for i in $(seq 1 501); do : >"$T/many/f$i"; done
  check "501 files" "" "$("$P" digest "$T/many")"
  check "missing folder" "" "$("$P" digest "$T/absent")"
  usage_exit "no folder" digest
  ;;
ConsoleLinksTool)
  H=console.example.test
  check "tagged" \
    'https://console.example.test/x?a=1&utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=tray-open-console#faq' \
    "$("$P" tag-link --own-host $H 'https://console.example.test/x?a=1#faq' tray-open-console)"
  for url in 'https://console.example.test/login' 'https://console.example.test:443/x' 'http://console.example.test/x' \
             'https://console.example.test/x?UTM_Source=x' 'https://other.example.test/x'; do
    check "unchanged $url" "$url" "$("$P" tag-link --own-host $H "$url" tray-open-console)"
  done
  check "wrong-case id" 'https://console.example.test/x' "$("$P" tag-link --own-host $H 'https://console.example.test/x' Tray-Open-Console)"
  check "two own hosts" 'https://www.example.test/?utm_source=morvenet-desktop&utm_medium=app&utm_campaign=desktop-app&utm_content=about-support' \
    "$("$P" tag-link --own-host $H --own-host www.example.test 'https://www.example.test' about-support)"
  usage_exit "one argument" tag-link 'https://console.example.test/x'
  ;;
*)
  echo "unknown group $GROUP"; exit 2
  ;;
esac
[ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
