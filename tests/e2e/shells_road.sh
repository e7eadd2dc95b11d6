#!/usr/bin/env bash
# Every shell a user starts finds the terminal shims: after `morvenet install-shims` and
# `install-path`, bash and zsh, as login and as interactive shells, resolve `claude` to the
# shim and `morvenet` to the tool; after `uninstall-shims` and `uninstall-path` none does,
# and the start-up files are as they were, byte for byte (the clean-up of an uninstall
# takes the rest, see uninstall_road.sh). Run on an empty home and on ones with rc files
# of the user's (an empty ~/.profile among them).
#
#   shells_road.sh <build folder>        (exit 77 without zsh)
set -uo pipefail
build="$(cd "${1:?usage: shells_road.sh <build folder>}" && pwd)"
zsh=$(command -v zsh) || { echo "skip: zsh is not installed (scripts/install-deps.sh)"; exit 77; }
grep -qx "$zsh" /etc/shells || { echo "skip: $zsh is not in /etc/shells"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# The tool as installed: its own folder, which install-path puts on PATH.
mkdir -p "$work/inst/cli"
ln -f "$build/cli/morvenet" "$work/inst/cli/morvenet" 2>/dev/null || cp "$build/cli/morvenet" "$work/inst/cli/morvenet"
tool="$work/inst/cli/morvenet"

listing() {  # the shells' start-up files in the home folder: type, mode and content digest
  (cd "$1" && find . -mindepth 1 \( -maxdepth 1 -o -path './.config/fish*' \) ! -name .local ! -name .config -printf '%y %m %p\n' |
    sort | while read -r type mode path; do
    if [ "$type" = f ]; then echo "$type $mode $path $(sha256sum < "$path" | cut -c1-64)"; else echo "$type $mode $path"; fi
  done)
}

in_shell() {  # HOME SHELL FLAGS COMMAND: the command's output in a fresh shell of the user
  env -i HOME="$1" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb "$2" "$3" "$4" 2>/dev/null < /dev/null
}

check_home() {  # NAME HOME
  local name=$1 home=$2 shim="$2/.local/share/Morvenet/bin/claude"
  listing "$home" > "$work/$name.before"
  for sub in install-shims install-path; do
    out=$(env -i HOME="$home" PATH=/usr/bin:/bin "$tool" "$sub" 2>&1) || fail "$name: $sub: $out"
  done
  [ -x "$shim" ] || fail "$name: no shim at $shim"
  for sh in bash "$zsh"; do
    for flags in -lc -ic; do
      got=$(in_shell "$home" "$sh" "$flags" 'command -v claude; command -v morvenet')
      want=$(printf '%s\n%s' "$shim" "$tool")
      if [ "$got" = "$want" ]; then echo "ok   $name: $(basename "$sh") $flags finds the shim and the tool"
      else fail "$name: $(basename "$sh") $flags found '${got//$'\n'/ | }'"; fi
    done
  done
  for sub in uninstall-shims uninstall-path; do
    out=$(env -i HOME="$home" PATH=/usr/bin:/bin "$tool" "$sub" 2>&1) || fail "$name: $sub: $out"
  done
  for sh in bash "$zsh"; do
    for flags in -lc -ic; do
      got=$(in_shell "$home" "$sh" "$flags" 'command -v claude; command -v morvenet')
      [ -z "$got" ] || fail "$name: after the uninstall $(basename "$sh") $flags still finds '${got//$'\n'/ | }'"
    done
  done
  listing "$home" > "$work/$name.after"
  if diff "$work/$name.before" "$work/$name.after" > "$work/$name.diff"; then
    echo "ok   $name: the start-up files are as they were"
  else
    fail "$name: the home folder changed:"; cat "$work/$name.diff"
  fi
}

mkdir -p "$work/empty"
check_home empty "$work/empty"

h="$work/user"
mkdir -p "$h"
: > "$h/.profile"
printf '# mine\nalias ll="ls -l"\n' > "$h/.bashrc"
printf 'setopt no_beep' > "$h/.zshrc"   # no final line feed
printf 'export EDITOR=vi\n' > "$h/.zprofile"
chmod 600 "$h/.zprofile"
check_home with-rc-files "$h"

h="$work/bash-profile"
mkdir -p "$h"
printf '[ -f ~/.bashrc ] && . ~/.bashrc\n' > "$h/.bash_profile"
check_home with-bash-profile "$h"

[ "$fails" -eq 0 ] && echo "shells road: ok"
exit "$fails"
