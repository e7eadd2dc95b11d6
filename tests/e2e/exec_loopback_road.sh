#!/usr/bin/env bash
# Under `morvenet exec`, the real Claude Code with an http://127.0.0.1 base URL (a local
# model server) reaches that server directly, as it does without morvenet: the stand-in
# server records the model requests it gets (and answers each with 401), and the run
# shows morvenet observing the agent.
#
#   exec_loopback_road.sh <build folder>        (exit 77 without the real Claude Code)
set -uo pipefail
build="$(cd "${1:?usage: exec_loopback_road.sh <build folder>}" && pwd)"
clis=${TARVIK_AI_CLI_DIR:-/var/cache/tarvik/ai-clis}/node_modules/.bin
[ -x "$clis/claude" ] || { echo "skip: Claude Code is not installed (scripts/install-deps.sh)"; exit 77; }
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill -TERM "$server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "exec loopback road: $*" >&2; exit 1; }

cat > "$work/server.py" <<'PY'
import http.server, json, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        n = int(self.headers.get("content-length") or 0)
        if n: self.rfile.read(n)
        with open(sys.argv[1], "a") as f: f.write(self.command + " " + self.path + "\n")
        body = json.dumps({"type": "error", "error": {"type": "authentication_error", "message": "stub"}}).encode()
        self.send_response(401)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer
    def log_message(self, *args): pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/server.py" "$work/seen" > "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
[ -n "$port" ] || fail "the stand-in server did not start"

mkdir -p "$work/home"
out=$(cd "$work" && env -i HOME="$work/home" PATH="$clis:/usr/bin:/bin" ANTHROPIC_BASE_URL="http://127.0.0.1:$port" \
  ANTHROPIC_API_KEY=x timeout 60 "$build/cli/morvenet" exec claude -p hi 2>&1)
echo "${out//$'\n'/ | }" | cut -c1-300
case "$out" in *"morvenet: observing claude"*) ;; *) fail "morvenet did not observe claude" ;; esac
grep -q '^POST /v1/messages' "$work/seen" 2>/dev/null || fail "the local server got no model request (through the proxy instead?)"
echo "the local server got $(grep -c '^POST /v1/messages' "$work/seen") model requests directly"
echo "exec loopback road: ok"
