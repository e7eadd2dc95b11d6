#!/usr/bin/env bash
# The layering check accepts a tree whose includes run downward and refuses each kind of
# upward or sideways include planted in a small copy.
set -euo pipefail
check=$(dirname "$0")/check_layers.py
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
plant() {  # plant <file> <include>: a tree with one file including one header
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/$(dirname "$1")"
  printf '#include <vector>\n#include "local.h"\n#include "%s"\n' "$2" > "$tmp/tree/$1"
}
expect() {  # expect <0|1> <file> <include>
  plant "$2" "$3"
  set +e
  out=$(python3 "$check" "$tmp/tree")
  rc=$?
  set -e
  if [ "$rc" -ne "$1" ]; then
    echo "FAIL: $2 including $3 gave $rc, expected $1: $out"
    exit 1
  fi
}
expect 0 platform/linux/files.cpp base/json.h
expect 0 core/rdl/path_salt.cpp platform/identity.h
expect 0 app/agent/desktop/desktop.cpp core/rdl/envelope.h
expect 0 tools/devplane/main.cpp app/observe/otlp/http.h
expect 0 app/observe/otlp/http.cpp app/pipeline/rdl/emit.h
expect 1 base/json.cpp platform/files.h
expect 1 platform/linux/files.cpp core/logging/logging.h
expect 1 core/rdl/producer/producer.cpp app/pipeline/rdl/emit.h
expect 1 hook/main.cpp app/agent/config/config.h
expect 1 app/agent/commands/commands.cpp cli/main.h
expect 1 core/catalog/catalog.h tools/devplane/server.h
expect 0 app/pipeline/gateway/gateway_test.cpp tools/devplane/devplane.h
expect 1 app/pipeline/gateway/gateway.cpp tools/devplane/devplane.h
expect 1 app/agent/desktop/desktop.cpp app/agent/recorders/services_testing.h
expect 1 cli/exec/run_child.cpp cli/exec/exec_testing.h
expect 0 app/agent/startup/harness_test.h app/agent/recorders/services_testing.h
expect 0 app/agent/recorders/ports_testing.cpp app/agent/recorders/ports_testing.h
expect 0 tools/proxy-probe/main.cpp cli/proxy/proxy_testing.h
# The real tree.
python3 "$check"
echo "layering check: 18 planted trees judged as expected; the tree is clean"
# The programs of the build folder, when one is given.
if [ $# -ge 1 ]; then
  python3 "$(dirname "$0")/check_programs.py" "$1"
fi
