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
  chromium
  desktop-file-utils
  libarchive-tools
  minisign
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
