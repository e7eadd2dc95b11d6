#!/usr/bin/env bash
# What the agent installs, the uninstall clean-up removes, and nothing of the user's: a
# home folder with files of the user's (an empty ~/.profile, a ~/.bashrc, a mimeapps.list,
# a Codex configuration, an installed chromium, empty folders where the install puts its
# entries) is listed; the program's first start (URL
# handler, login item, native messaging), enrollment through the development harness, the
# terminal shims and PATH blocks, the managed Codex settings and morvenet's CA (made by a
# metered run of the real Claude Code through its shim) are put in place; then
# `tarvik_desktop --morvenet-uninstall-cleanup <its folder>` runs, and the home folder
# must list exactly as before, every file byte for byte, with `claude --version` running
# the real CLI directly again.
#
#   uninstall_road.sh <build folder>        (exit 77 without the real Claude Code)
set -uo pipefail
build="$(cd "${1:?usage: uninstall_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin
[ -x "$clis/claude" ] || { echo "skip: Claude Code is not installed (scripts/install-deps.sh)"; exit 77; }
# As root the clean-up also removes the machine-wide managed files: it runs over private
# copies of /opt and /etc.
if [ "$(id -u)" -eq 0 ] && [ -z "${ROAD_PRIVATE_MOUNTS:-}" ]; then
  exec env ROAD_PRIVATE_MOUNTS=1 unshare --mount --propagation private bash "$0" "$@"
fi

. "$here/road_lib.sh"
work=$(mktemp -d)
chmod 755 "$work"
agent_pid="" devplane_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -TERM "$agent_pid" 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  wait 2>/dev/null
  [ -n "${ROAD_PRIVATE_MOUNTS:-}" ] && road_cleanup_machine_folders
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "uninstall road: $*" >&2; exit 1; }

# The installation as the package lays it out.
inst="$work/inst"
mkdir -p "$inst/cli"
place() { ln -f "$1" "$2" 2>/dev/null || cp "$1" "$2"; }  # a hard link where it can be
for p in app/tarvik_desktop app/tarvik_windowed.so tools/dev-harness/tarvik-dev-harness hook/tarvik-hook; do place "$build/$p" "$inst/"; done
place "$build/cli/morvenet" "$inst/cli/"

[ -n "${ROAD_PRIVATE_MOUNTS:-}" ] && road_private_machine_folders
road_user
unset DISPLAY WAYLAND_DISPLAY
# The user's own files.
: > "$HOME/.profile"
printf '# mine\nalias ll="ls -l"\n' > "$HOME/.bashrc"
mkdir -p "$HOME/.config/chromium/Default" "$HOME/.codex"
# Empty folders of the user's where the install puts its entries: they stay.
users_empty="$HOME/.local/share/applications $HOME/.config/autostart $HOME/.mozilla/native-messaging-hosts"
mkdir -p $users_empty
printf '{"browser": {}}\n' > "$HOME/.config/chromium/Local State"
printf '[Added Associations]\ntext/plain=vim.desktop;\n' > "$HOME/.config/mimeapps.list"
printf '# my settings\r\nmodel = "o3"\r\n' > "$HOME/.codex/config.toml"

listing() {  # every entry below the home folder: type, mode, path and a file's digest
  (cd "$HOME" && find . -mindepth 1 -printf '%y %m %p\n' | sort | while read -r type mode path; do
    if [ "$type" = f ]; then echo "$type $mode $path $(sha256sum < "$path" | cut -c1-64)"; else echo "$type $mode $path"; fi
  done)
}
listing > "$work/before"

# The program's first start: URL handler, login item, native messaging.
TARVIK_HEADLESS=1 "$inst/tarvik_desktop" > "$work/first.out" 2>&1 &
first=$!
# Until all three are in place, while it runs.
first_start_done() {
  ls "$HOME/.config/autostart"/*.desktop > /dev/null 2>&1 &&
    grep -q 'x-scheme-handler/morvenet' "$HOME/.config/mimeapps.list" 2>/dev/null &&
    ls "$HOME/.config/chromium/NativeMessagingHosts"/*.json > /dev/null 2>&1
}
while ! first_start_done && kill -0 "$first" 2>/dev/null; do sleep 0.05; done
kill -TERM "$first"; wait "$first" 2>/dev/null
ls "$HOME/.config/autostart"/*.desktop > /dev/null 2>&1 || fail "the first start made no login item"
grep -q 'x-scheme-handler/morvenet' "$HOME/.config/mimeapps.list" || fail "the first start registered no URL handler"

# Enrollment, then the managed Codex settings.
road_devplane activity "$(road_free_port)"
road_harness "$work/agent.err" "$inst/tarvik-dev-harness"
road_enroll
# Waits last while the process that brings what they wait for runs; the test's own time
# limit bounds one that never comes.
while kill -0 "$agent_pid" 2>/dev/null; do
  case "$(road_command get_managed_telemetry '{}')" in *'"codex-cli","state":"pending"'*) break ;; esac
  sleep 0.5
done
answer=$(road_command apply_managed_telemetry '{}')
echo "apply: $answer"
grep -q 'morvenet-telemetry' "$HOME/.codex/config.toml" || fail "the apply did not write the Codex settings"

# The shims and PATH blocks (the shim manager runs install-shims as well), then a metered
# run of the real CLI through its shim, which makes morvenet's CA.
for sub in install-shims install-path; do
  out=$("$inst/cli/morvenet" "$sub") || fail "morvenet $sub: $out"
done
shims="$HOME/.local/share/Morvenet/bin"
[ -x "$shims/claude" ] || fail "no claude shim"
metered=$(env PATH="$shims:$clis:/usr/bin:/bin" timeout 60 claude --version 2>&1)
echo "through the shim: ${metered//$'\n'/ | }"
case "$metered" in *"morvenet: observing claude"*) ;; *) fail "the shim did not observe claude" ;; esac
[ -d "$HOME/.morvenet-cli/ca" ] || fail "the metered run made no CA"
kill -TERM "$agent_pid"; wait "$agent_pid" 2>/dev/null; agent_pid=""
exec 9>&-

"$inst/tarvik_desktop" --morvenet-uninstall-cleanup "$inst"
rc=$?
echo "clean-up exit code: $rc"
listing > "$work/after"
if ! diff "$work/before" "$work/after" > "$work/diff"; then
  cat "$work/diff" >&2
  fail "the home folder is not as it was before the install"
fi
echo "the home folder lists as before the install, every file byte for byte"
for d in $users_empty; do [ -d "$d" ] || fail "the user's empty folder $d is gone"; done
[ "$rc" -eq 0 ] || fail "the clean-up ended with $rc"

# With the PATH of the metered run (the shims folder first) the real CLI runs directly.
direct=$(env PATH="$shims:$clis:/usr/bin:/bin" timeout 60 claude --version 2>&1)
echo "after the clean-up: ${direct//$'\n'/ | }"
case "$direct" in *morvenet*) fail "claude still runs through morvenet" ;; *"(Claude Code)"*) ;; *) fail "claude did not run" ;; esac
echo "uninstall road: ok"
