#!/usr/bin/env bash
# Every shell a user starts finds the terminal shims first: after `morvenet install-shims`
# and `install-path`, bash, zsh and fish, as login and as interactive shells, and dash as a
# login shell (an interactive dash reads only $ENV), resolve `claude` to the shim and
# `morvenet` to the tool, also where the user's own files put ~/.local/bin (which holds a
# claude of its own) in front of PATH; after `uninstall-shims` and `uninstall-path` none
# does, and the start-up files are as they were, byte for byte (the clean-up of an
# uninstall takes the rest, see uninstall_road.sh). Run on an empty home and on ones with
# files of the user's: rc files (an empty ~/.profile among them), Debian's ~/.profile
# without a ~/.bashrc, fish's config.fish, zsh with ZDOTDIR set in ~/.zshenv and in the
# environment.
#
#   shells_road.sh <build folder>        (exit 77 without zsh or fish)
set -uo pipefail
build="$(cd "${1:?usage: shells_road.sh <build folder>}" && pwd)"
zsh=$(command -v zsh) || { echo "skip: zsh is not installed (scripts/install-deps.sh)"; exit 77; }
grep -qx "$zsh" /etc/shells || { echo "skip: $zsh is not in /etc/shells"; exit 77; }
fish=$(command -v fish) || { echo "skip: fish is not installed (scripts/install-deps.sh)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL $*"; fails=$((fails + 1)); }

# The tool as installed: its own folder, which install-path puts on PATH.
mkdir -p "$work/inst/cli"
ln -f "$build/cli/morvenet" "$work/inst/cli/morvenet" 2>/dev/null || cp "$build/cli/morvenet" "$work/inst/cli/morvenet"
tool="$work/inst/cli/morvenet"

listing() {  # the shells' start-up files in the home folder: type, mode and content digest
  (cd "$1" && find . -mindepth 1 \( -maxdepth 1 -o -path './.config/fish*' -o -path './.config/zsh*' \) ! -name .local \
    ! -name .config -printf '%y %m %p\n' | sort | while read -r type mode path; do
    if [ "$type" = f ]; then echo "$type $mode $path $(sha256sum < "$path" | cut -c1-64)"; else echo "$type $mode $path"; fi
  done)
}

extra_env=()  # NAME=value pairs of the user's environment, for the tool and the shells
in_shell() {  # HOME SHELL FLAGS COMMAND: the command's output in a fresh shell of the user
  env -i HOME="$1" PATH=/usr/local/bin:/usr/bin:/bin TERM=dumb "${extra_env[@]}" "$2" "$3" "$4" 2>/dev/null < /dev/null
}

# Each shell with the ways a user starts it; fish where the user has its configuration
# folder (the install writes fish's file only there).
shell_runs() {  # HOME
  runs=("bash -lc" "bash -ic" "$zsh -lc" "$zsh -ic" "dash -lc")
  [ -d "$1/.config/fish" ] && runs+=("$fish -lc" "$fish -ic")
}

check_home() {  # NAME HOME
  local name=$1 home=$2 shim="$2/.local/share/Morvenet/bin/claude" run sh flags got runs
  shell_runs "$home"
  listing "$home" > "$work/$name.before"
  for sub in install-shims install-path; do
    out=$(env -i HOME="$home" PATH=/usr/bin:/bin "${extra_env[@]}" "$tool" "$sub" 2>&1) || fail "$name: $sub: $out"
  done
  [ -x "$shim" ] || fail "$name: no shim at $shim"
  for run in "${runs[@]}"; do
    read -r sh flags <<< "$run"
    got=$(in_shell "$home" "$sh" "$flags" 'command -v claude; command -v morvenet')
    want=$(printf '%s\n%s' "$shim" "$tool")
    if [ "$got" = "$want" ]; then echo "ok   $name: $(basename "$sh") $flags finds the shim and the tool"
    else fail "$name: $(basename "$sh") $flags found '${got//$'\n'/ | }'"; fi
  done
  for sub in uninstall-shims uninstall-path; do
    out=$(env -i HOME="$home" PATH=/usr/bin:/bin "${extra_env[@]}" "$tool" "$sub" 2>&1) || fail "$name: $sub: $out"
  done
  for run in "${runs[@]}"; do
    read -r sh flags <<< "$run"
    # The user's own claude (in ~/.local/bin) may be found; the shim and the tool are not.
    got=$(in_shell "$home" "$sh" "$flags" 'command -v claude; command -v morvenet')
    case "$got" in *Morvenet*|*"$tool"*) fail "$name: after the uninstall $(basename "$sh") $flags still finds '${got//$'\n'/ | }'" ;; esac
  done
  listing "$home" > "$work/$name.after"
  if diff "$work/$name.before" "$work/$name.after" > "$work/$name.diff"; then
    echo "ok   $name: the start-up files are as they were"
  else
    fail "$name: the home folder changed:"; cat "$work/$name.diff"
  fi
}

local_claude() {  # HOME: a claude of the user's own in ~/.local/bin
  mkdir -p "$1/.local/bin"
  printf '#!/bin/sh\necho mine\n' > "$1/.local/bin/claude"
  chmod 755 "$1/.local/bin/claude"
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

# Debian's ~/.profile and no ~/.bashrc: the install makes ~/.bashrc, which the profile
# sources first before it puts ~/.local/bin in front.
h="$work/debian-profile"
mkdir -p "$h"
cp /etc/skel/.profile "$h/.profile" 2>/dev/null || printf '%s\n' 'if [ -n "$BASH_VERSION" ]; then' \
  '    if [ -f "$HOME/.bashrc" ]; then . "$HOME/.bashrc"; fi' 'fi' \
  'if [ -d "$HOME/.local/bin" ] ; then PATH="$HOME/.local/bin:$PATH"; fi' > "$h/.profile"
local_claude "$h"
check_home debian-profile "$h"

# Every file of the user's puts ~/.local/bin first; fish's config.fish too (fish reads
# conf.d before it).
h="$work/local-bin-first"
mkdir -p "$h/.config/fish"
printf 'PATH="$HOME/.local/bin:$PATH"\n' > "$h/.profile"
printf 'export PATH="$HOME/.local/bin:$PATH"' > "$h/.bashrc"   # no final line feed
printf 'export PATH="$HOME/.local/bin:$PATH"\n' > "$h/.zshrc"
printf 'path=("$HOME/.local/bin" $path)\n' > "$h/.zprofile"
printf 'set -gx PATH $HOME/.local/bin $PATH\n' > "$h/.config/fish/config.fish"
local_claude "$h"
check_home local-bin-first "$h"

# zsh with ZDOTDIR set in ~/.zshenv: it reads $ZDOTDIR/.zshrc, never ~/.zshrc.
h="$work/zdotdir"
mkdir -p "$h/.config/zsh" "$h/.config/fish"
printf 'export ZDOTDIR="$HOME/.config/zsh"\n' > "$h/.zshenv"
printf 'export PATH="$HOME/.local/bin:$PATH"\n' > "$h/.config/zsh/.zshrc"
printf 'export PATH="$HOME/.local/bin:$PATH"\n' > "$h/.config/zsh/.zprofile"
printf '# not read\n' > "$h/.zshrc"
local_claude "$h"
check_home zdotdir-in-zshenv "$h"

# ZDOTDIR in the user's environment, the install run from that environment too.
h="$work/zdotdir-env"
mkdir -p "$h/zsh"
printf 'export PATH="$HOME/.local/bin:$PATH"\n' > "$h/zsh/.zshrc"
local_claude "$h"
extra_env=("ZDOTDIR=$h/zsh")
check_home zdotdir-in-environment "$h"
extra_env=()

[ "$fails" -eq 0 ] && echo "shells road: ok"
exit "$fails"
