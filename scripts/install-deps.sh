#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  nlohmann-json3-dev libpcre2-dev libicu-dev libssl-dev libcurl4-openssl-dev
  zlib1g-dev libbrotli-dev libboost1.81-dev libnghttp2-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libcpp-httplib-dev
  unicode-data acl libacl1-dev curl hyperfine python3
  clang-19 libclang-rt-19-dev ccache
  libxcb1-dev libxcb-screensaver0-dev libxcb-xfixes0-dev libsystemd-dev xvfb dbus-daemon
  chromium firefox-esr
  desktop-file-utils
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev xdotool x11-utils x11-apps xauth
  libarchive-tools
  minisign
  nodejs openssl
  zsh fish
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck source=scripts/lib/apt.sh
  . "$(dirname "$0")/lib/apt.sh"
  apt_run update -qq
  apt_run install -y --no-install-recommends "${missing[@]}"
fi

# The real AI command-line tools whose configuration files the agent edits, for the tests
# that start them on edited files (pinned versions, kept outside the tree).
ai_clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}
ai_cli_packages=("@openai/codex@0.177.3" "@google/gemini-cli@0.72.0" "@anthropic-ai/claude-code@2.1.353")
if command -v npm >/dev/null 2>&1; then
  want=$(printf '%s\n' "${ai_cli_packages[@]}")
  if [ "$(cat "$ai_clis/.installed" 2>/dev/null)" != "$want" ]; then
    mkdir -p "$ai_clis"
    if npm install --no-audit --no-fund --silent --prefix "$ai_clis" "${ai_cli_packages[@]}" >/dev/null 2>&1; then
      printf '%s' "$want" >"$ai_clis/.installed"
    else
      echo "install-deps: the AI command-line tools could not be installed; their tests will be skipped" >&2
    fi
  fi
fi
