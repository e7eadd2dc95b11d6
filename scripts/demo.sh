#!/usr/bin/env bash
# The main job: builds the programs; the end-to-end road is run here once it stands.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
echo "built: build/release/app/tarvik_desktop build/release/hook/tarvik-hook build/release/cli/morvenet"
