# Steps shared by the whole-program scripts (sourced, not run): a temporary user, the
# stand-in control plane with a monitoring policy, the agent through the development
# harness, and enrollment through its command dispatch. The caller sets $build (the build
# folder) and $work (an empty temporary folder) and defines fail MESSAGE.

# Folders and environment of a temporary user below $work: HOME, a 0700 runtime folder and
# devplane's record folder; the development configuration and the HTTP sign-in opener.
road_user() {
  mkdir -p "$work/home" "$work/run" "$work/rec"
  chmod 700 "$work/run"
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME CLAUDE_CONFIG_DIR CODEX_HOME
  export TARVIK_DEVELOPMENT=1 TARVIK_SIGNIN_OPENER=http-get
}

# road_private_machine_folders: for a road run as root in a mount namespace of its own
# (unshare --mount --propagation private): a tmpfs over /opt and an overlay over /etc whose
# upper layer lies in $work, without the AI tools' managed folders, so that the machine-wide
# apply and removal never touch the machine's own. road_cleanup_machine_folders undoes it.
road_private_machine_folders() {
  mkdir -p "$work/etc-upper" "$work/etc-work"
  chmod 755 "$work/etc-upper"
  mount -t tmpfs -o mode=755 tmpfs /opt || fail "cannot mount a tmpfs over /opt"
  mount -t overlay overlay -o "lowerdir=/etc,upperdir=$work/etc-upper,workdir=$work/etc-work" /etc ||
    fail "cannot mount an overlay over /etc"
  rm -rf /etc/codex /etc/claude-code /etc/gemini-cli /etc/github-copilot /etc/cursor
}
road_cleanup_machine_folders() {
  umount /etc 2>/dev/null
  umount /opt 2>/dev/null
}

# road_wait_line PID FILE PATTERN: waits until FILE holds a line matching PATTERN (grep -E)
# while the process PID runs; fails when it ended without the line. The process's own
# start-up bounds the wait: it either prints the line or ends.
road_wait_line() {
  until grep -qE -- "$3" "$2" 2>/dev/null; do
    kill -0 "$1" 2>/dev/null || { grep -qE -- "$3" "$2" 2>/dev/null; return; }
    sleep 0.05
  done
}

# A free loopback TCP port.
road_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The hook socket of the current user in $work/run.
road_hook_socket() {
  echo "$work/run/ai.welvi.tarvik-desktop-$(python3 -c 'import os; print("S-1-5-18" if os.getuid()==0 else "S-1-22-1-%d" % os.getuid())').hooks"
}

# road_devplane LEVEL [OTLP_PORT]: starts devplane (completing the sign-in itself) with a
# monitoring policy (or the mode in ROAD_ENFORCEMENT_MODE) at collection level LEVEL that
# turns every source on (transcripts as ROAD_TRANSCRIPTS says, default true), with the
# script ROAD_DEVPLANE_SCRIPT when set, and the OTLP port to hand to the device; sets
# devplane_pid and base.
# ROAD_IDENTITY, a JSON object, replaces members of the signed-in identity (user_role, …);
# ROAD_DOMAINS (a JSON list) and ROAD_ACCOUNT_DETAIL replace the organisation's verified
# domains (["example.com"]) and the account detail ("all_classes").
road_devplane() {
  local otlp=""
  [ -n "${2:-}" ] && otlp="\"otlp_port\": $2,"
  [ -n "${ROAD_IDENTITY:-}" ] && otlp="$otlp \"identity\": $ROAD_IDENTITY,"
  cat > "$work/state.json" <<JSON
{$otlp
 "policy": {"durable_state": "active", "enforcement_mode": "${ROAD_ENFORCEMENT_MODE:-monitor}",
            "collection_level": "$1", "effective_level": "$1",
            "rdl_flags": {"rdl_ingest": true, "otel": true, "hooks": true, "transcripts": ${ROAD_TRANSCRIPTS:-true}},
            "collection_enforced": true, "private_use_allowed": false,
            "blocked_categories": [], "domains": ${ROAD_DOMAINS:-[\"example.com\"]},
            "account_detail": "${ROAD_ACCOUNT_DETAIL:-all_classes}"}}
JSON
  local script=()
  [ -n "${ROAD_DEVPLANE_SCRIPT:-}" ] && script=(--script "$ROAD_DEVPLANE_SCRIPT")
  # An earlier devplane's line must not pass for this one's: the new process truncates the
  # file only once it runs.
  rm -f "$work/devplane.out"
  "$build/tools/devplane/devplane" --port 0 --record "$work/rec" --state "$work/state.json" --complete-signin \
    "${script[@]}" > "$work/devplane.out" 2>&1 &
  devplane_pid=$!
  road_wait_line "$devplane_pid" "$work/devplane.out" 'listening on' || { cat "$work/devplane.out" >&2; fail "devplane did not start"; }
  local port
  port=$(sed -n 's/.*listening on 127.0.0.1:\([0-9]*\).*/\1/p' "$work/devplane.out")
  [ -n "$port" ] || fail "devplane did not start"
  base="http://127.0.0.1:$port"
}

# road_harness [ERR FILE [PROGRAM]]: starts the development harness (the build's, or the
# copy PROGRAM) reading commands from descriptor 9 (a FIFO) and answering into
# $work/agent.out; sets agent_pid once it is ready.
road_harness() {
  local err="${1:-$work/agent.err}"
  local program="${2:-$build/tools/dev-harness/tarvik-dev-harness}"
  rm -f "$work/agent.in" "$work/agent.out"
  mkfifo "$work/agent.in"
  "$program" < "$work/agent.in" > "$work/agent.out" 2> "$err" &
  agent_pid=$!
  exec 9> "$work/agent.in"
  road_wait_line "$agent_pid" "$work/agent.out" '^ready' || { cat "$err" >&2; fail "the agent did not start"; }
}

# road_command NAME JSON: invokes a command of the harness, waits for its answer line and
# prints it (nothing when the harness ended first). The harness answers every command it
# reads, each within the command's own deadlines (an enrollment gives up on the sign-in
# after 600 s, a request to the control plane after its timeout), so the wait is bounded
# by the command itself, not by a guess of how long a busy machine needs.
road_command() {
  local before
  before=$(grep -c "^$1 " "$work/agent.out")
  echo "$1 $2" >&9
  while [ "$(grep -c "^$1 " "$work/agent.out")" -le "$before" ]; do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep "^$1 " "$work/agent.out" | tail -n 1
}

# Enrolls the harness's agent with devplane at $base; prints "enroll: <answer> (<N> s)",
# with the seconds the enrollment took. Call it directly, not in a command substitution,
# so that a failure ends the script.
road_enroll() {
  local answer start=$SECONDS
  answer=$(road_command enroll "{\"controlUrl\":\"$base\",\"functionsUrl\":\"$base\"}")
  echo "enroll: ${answer#enroll } ($((SECONDS - start)) s)"
  [ -n "$answer" ] || fail "the agent ended before it answered the enrollment"
  case "$answer" in "enroll ok"*) ;; *) fail "enrollment failed: ${answer#enroll }" ;; esac
}

# road_end SIGNAL NAME…: for a script's exit trap: sends SIGNAL to each process whose id
# the variable NAME holds (an empty one is skipped), waits for the children and removes
# $work, or keeps it when KEEP_WORK=1.
road_end() {
  local signal="$1" name
  shift
  for name in "$@"; do
    [ -n "${!name:-}" ] && kill -"$signal" "${!name}" 2>/dev/null
  done
  wait 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}

# road_stop_harness: ends the harness started by road_harness once its work is stored
# (the session): it needs no orderly end, and a test runner may start us with SIGTERM
# ignored, which the agent's signal descriptor then never sees. Clears agent_pid and
# closes descriptor 9.
road_stop_harness() {
  kill -KILL "$agent_pid"
  wait "$agent_pid" 2>/dev/null
  agent_pid=""
  exec 9>&-
}

# road_xvfb: starts a private X server, waits until it names its display (or ends) and
# exports DISPLAY; sets xvfb_pid.
road_xvfb() {
  /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 320x240x24 3> "$work/display" > /dev/null 2>&1 &
  xvfb_pid=$!
  while [ ! -s "$work/display" ] && kill -0 "$xvfb_pid" 2>/dev/null; do sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
}

# road_events [RECORD FOLDER]: prints as one JSON list, oldest first, the events devplane
# recorded on its event routes in RECORD FOLDER (default $work/rec).
road_events() {
  python3 - "${1:-$work/rec}" <<'PY'
import json, os, sys
rec = sys.argv[1]
out = []
for name in sorted(os.listdir(rec)):
    if not name.endswith(".json"): continue
    r = json.load(open(os.path.join(rec, name)))
    if r["path"] in ("/v1/events", "/ingest-events"):
        out.extend((r.get("body") or {}).get("events", []))
print(json.dumps(out))
PY
}

# road_stub SCRIPT [ARG…]: starts the loopback model stub SCRIPT (a Python program that
# prints the port it listens on) with ARGs, its port into $work/stub.port and its log into
# $work/stub.log; waits until it printed its port, or ended; sets stub_pid and stub_port.
road_stub() {
  # An earlier stub's port must not pass for this one's.
  rm -f "$work/stub.port"
  python3 "$@" > "$work/stub.port" 2> "$work/stub.log" &
  stub_pid=$!
  while kill -0 "$stub_pid" 2>/dev/null; do [ -s "$work/stub.port" ] && break; sleep 0.05; done
  stub_port=$(cat "$work/stub.port" 2>/dev/null)
  [ -n "$stub_port" ] || fail "the model stub did not start"
}

# road_work TEMPLATE SIGNAL NAME…: makes the work folder $work from the mktemp TEMPLATE and
# has the script's exit end it (road_end): the processes whose ids the variables NAME hold,
# cleared here, get SIGNAL.
road_work() {
  work="$(mktemp -d "$1")" || exit 1
  road_work_end=("${@:2}")
  local name
  for name in "${@:3}"; do printf -v "$name" '%s' ""; done
  trap 'road_end "${road_work_end[@]}"' EXIT
}

# road_codex_provider BASE_URL: prints the lines of Codex's configuration that make the
# model provider "stub" at BASE_URL (the Responses wire, its key in STUB_API_KEY) the one
# it uses, with the model gpt-stub.
road_codex_provider() {
  cat <<TOML
model = "gpt-stub"
model_provider = "stub"

[model_providers.stub]
name = "stub"
base_url = "$1"
wire_api = "responses"
env_key = "STUB_API_KEY"
TOML
}
