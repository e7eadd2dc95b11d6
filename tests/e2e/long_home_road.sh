#!/usr/bin/env bash
# Collection for an ordinary user (uid 65534) whose shared runtime folder
# /tmp/ai.welvi.tarvik-desktop-65534 another user (root) took first, without
# XDG_RUNTIME_DIR and with a HOME of 40 characters, so that every socket lies in
# <HOME>/.local/share/ai.welvi.tarvik-desktop/run/ at a path longer than a socket address
# holds. In a private network and mount namespace (a tmpfs over /tmp, the model hosts a
# TLS stub on 127.0.0.1:443):
#   - the agent is enrolled with devplane (through the development harness), then the real
#     tarvik_desktop runs headless and listens on its hook and instance sockets;
#   - tarvik-hook's events and the metered request of `morvenet exec codex` reach devplane;
#   - a second start hands its link over while clients of the same user flood the instance
#     socket with connections that send nothing, and ends with 0;
#   - a second start whose link the agent does not take (it is stopped) ends with an error;
#   - a start with a read-only state folder names the file and the reason.
#
#   long_home_road.sh <build folder>        (root; exit 77 when it cannot run here)
set -uo pipefail
build="$(cd "${1:?usage: long_home_road.sh <build folder>}" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root to take another user's runtime folder and run as uid 65534"; exit 77; }
for tool in unshare setpriv openssl ip mount; do
  command -v "$tool" >/dev/null || { echo "skip: $tool is missing"; exit 77; }
done
if [ -z "${ROAD_PRIVATE_NS:-}" ]; then
  exec env ROAD_PRIVATE_NS=1 unshare --net --mount --propagation private bash "$0" "$@"
fi

. "$here/road_lib.sh"
uid=65534
ip link set lo up || { echo "long home road: no loopback" >&2; exit 1; }
# /tmp of this namespace alone: the squatted folder and the work folder touch nobody else's.
# The build and the source may lie below /tmp themselves (a clone there): the old /tmp stays
# reachable through a bind mount, and those two folders are bound back into the new one.
old_tmp=$(mktemp -d /run/long-home-road.XXXXXX)
mount --bind /tmp "$old_tmp" || { echo "long home road: cannot keep /tmp" >&2; exit 1; }
mount -t tmpfs -o mode=1777 tmpfs /tmp || { echo "long home road: cannot mount /tmp" >&2; exit 1; }
for keep in "$build" "$(cd "$here/../.." && pwd)"; do
  case "$keep" in
    /tmp/*) mkdir -p "$keep" && mount --bind "$old_tmp/${keep#/tmp/}" "$keep" ||
              { echo "long home road: cannot keep $keep" >&2; exit 1; } ;;
  esac
done
cd "$PWD" 2>/dev/null || cd /
work=$(mktemp -d /tmp/road.XXXXXX)
chmod 755 "$work"
agent_pid="" devplane_pid="" stub_pid="" flood_pid=""
cleanup() {
  [ -n "$flood_pid" ] && kill -TERM "$flood_pid" 2>/dev/null
  [ -n "$agent_pid" ] && { kill -CONT "$agent_pid"; kill -TERM "$agent_pid"; } 2>/dev/null
  [ -n "$devplane_pid" ] && kill -TERM "$devplane_pid" 2>/dev/null
  [ -n "$stub_pid" ] && kill -TERM "$stub_pid" 2>/dev/null
  wait 2>/dev/null
  umount -l "$old_tmp" 2>/dev/null; rmdir "$old_tmp" 2>/dev/null
  if [ "${KEEP_WORK:-0}" = 1 ]; then cp -a "$work" /var/tmp/ && echo "work folder kept: /var/tmp/${work#/tmp/}"; fi
}
trap cleanup EXIT
fail() { echo "long home road: $*" >&2; exit 1; }
as_user=(setpriv --reuid=$uid --regid=$uid --clear-groups)

# The shared runtime folder, taken by root; no XDG_RUNTIME_DIR; a HOME of 40 characters.
mkdir -m 700 "/tmp/ai.welvi.tarvik-desktop-$uid"
home="$work/h"
while [ ${#home} -lt 40 ]; do home="${home}h"; done
mkdir -m 700 "$home" "$work/rec"
chown $uid:$uid "$home"
export HOME="$home" TARVIK_DEVELOPMENT=1 TARVIK_SIGNIN_OPENER=http-get
unset XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME CLAUDE_CONFIG_DIR CODEX_HOME DISPLAY WAYLAND_DISPLAY
state="$home/.local/share/ai.welvi.tarvik-desktop"
sid="S-1-22-1-$uid"
hooks="$state/run/ai.welvi.tarvik-desktop-$sid.hooks"
instance="$state/run/ai.welvi.tarvik-desktop-$sid.instance"
[ ${#instance} -ge 108 ] || fail "the socket path $instance fits a socket address: nothing to prove"

# The model host api.openai.com is a TLS stub on the loopback; the system bundle gains
# the stub's root (in this namespace only).
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/root.key" -out "$work/root.pem" \
  -days 2 -subj "/CN=long home road root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign 2>/dev/null || fail "no test root"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/stub.key" -out "$work/stub.csr" \
  -subj "/CN=api.openai.com" 2>/dev/null || fail "no stub key"
printf 'subjectAltName=DNS:api.openai.com\nextendedKeyUsage=serverAuth\n' > "$work/ext"
openssl x509 -req -in "$work/stub.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -CAcreateserial \
  -out "$work/stub.pem" -days 2 -extfile "$work/ext" 2>/dev/null || fail "no stub certificate"
{ cat /etc/hosts; echo "127.0.0.1 api.openai.com"; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts || fail "cannot map the model host"
bundle=$(realpath /etc/ssl/certs/ca-certificates.crt)
cat "$bundle" "$work/root.pem" > "$work/bundle.crt"
mount --bind "$work/bundle.crt" "$bundle" || fail "cannot extend the system bundle"
python3 - "$work/stub.pem" "$work/stub.key" > "$work/stub.out" 2>&1 <<'PY' &
import http.server, json, ssl, sys
def sse(events):
    return "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()
BODY = sse([
    {"type": "response.created", "response": {"id": "resp_road", "model": "gpt-road"}},
    {"type": "response.completed", "response": {"id": "resp_road", "object": "response", "model": "gpt-road",
     "usage": {"input_tokens": 321, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 12,
               "output_tokens_details": {"reasoning_tokens": 0}}}},
])
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length") or 0))
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = ctx.wrap_socket(server.socket, server_side=True)
print("listening", flush=True)
server.serve_forever()
PY
stub_pid=$!
for _ in $(seq 200); do grep -q listening "$work/stub.out" && break; sleep 0.05; done
grep -q listening "$work/stub.out" || fail "the model stub did not start: $(cat "$work/stub.out")"

# A Codex stand-in that morvenet exec starts behind its proxy: one streamed request.
mkdir -m 755 "$work/bin"
cat > "$work/bin/codex" <<'PY'
#!/usr/bin/env python3
import os, socket, ssl, sys, urllib.parse
proxy = urllib.parse.urlparse(os.environ["HTTPS_PROXY"])
ctx = ssl.create_default_context(cafile=os.environ["SSL_CERT_FILE"])
s = socket.create_connection((proxy.hostname, proxy.port))
s.sendall(b"CONNECT api.openai.com:443 HTTP/1.1\r\nHost: api.openai.com:443\r\n\r\n")
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(1)
if b" 200 " not in head.split(b"\r\n")[0]:
    sys.exit(8)
t = ctx.wrap_socket(s, server_hostname="api.openai.com")
body = b'{"input":[{"role":"user","content":"hello"}]}'
t.sendall(b"POST /v1/responses HTTP/1.1\r\nHost: api.openai.com\r\nauthorization: Bearer road-key\r\n"
          b"content-type: application/json\r\ncontent-length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
data = b""
while b"response.completed" not in data:
    chunk = t.recv(65536)
    if not chunk:
        break
    data += chunk
print("got-stream" if b"response.completed" in data else "no-stream")
sys.exit(5)
PY
chmod 755 "$work/bin/codex"

# Enrollment, through the harness's command dispatch as the user.
road_devplane activity
printf '#!/bin/sh\nexec setpriv --reuid=%s --regid=%s --clear-groups "%s"\n' $uid $uid \
  "$build/tools/dev-harness/tarvik-dev-harness" > "$work/harness"
chmod 755 "$work/harness"
road_harness "$work/harness.err" "$work/harness"
road_enroll
exec 9>&-
kill -TERM "$agent_pid" 2>/dev/null
wait "$agent_pid" 2>/dev/null
agent_pid=""
[ -d "/tmp/ai.welvi.tarvik-desktop-$uid" ] && [ "$(stat -c %u "/tmp/ai.welvi.tarvik-desktop-$uid")" = 0 ] ||
  fail "the squatted runtime folder changed hands"

# The real program, headless, as the user.
"${as_user[@]}" "$build/app/tarvik_desktop" > "$work/agent.out" 2>&1 &
agent_pid=$!
for _ in $(seq 1200); do [ -S "$hooks" ] && [ -S "$instance" ] && break; sleep 0.05; done
[ -S "$instance" ] || { cat "$work/agent.out" >&2; fail "the instance socket did not appear at $instance"; }
[ -S "$hooks" ] || { cat "$work/agent.out" >&2; fail "the hook bridge did not listen at $hooks"; }
grep -E "cannot (listen|receive)" "$work/agent.out" && fail "the agent reported a socket it could not make"

hook() { printf '%s' "$1" | "${as_user[@]}" "$build/hook/tarvik-hook" --runtime claude_code; }
hook '{"hook_event_name":"SessionStart","session_id":"long-1","source":"startup","cwd":"/home/ann/project"}'
hook '{"hook_event_name":"UserPromptSubmit","session_id":"long-1","prompt":"Rename the parser module"}'
[ -s "$state/hook-spool.jsonl" ] && fail "the hook frames went to the spool: $(cat "$state/hook-spool.jsonl")"

(cd "$work" && "${as_user[@]}" env PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" "$build/cli/morvenet" exec codex \
  > "$work/exec.out" 2> "$work/exec.err")
status=$?
[ "$status" -eq 5 ] && grep -q got-stream "$work/exec.out" ||
  fail "morvenet exec codex ended with $status: $(cat "$work/exec.out" "$work/exec.err")"

# A second start under a flood of same-user connections that send nothing and come again
# when they are cut; the flood reaches the long path through its folder's descriptor.
"${as_user[@]}" /usr/bin/python3 - "$instance" > "$work/flood.out" 2>&1 <<'PY' &
import os, select, socket, sys
folder = os.open(os.path.dirname(sys.argv[1]), os.O_PATH | os.O_DIRECTORY)
address = f"/proc/self/fd/{folder}/{os.path.basename(sys.argv[1])}"
held, announced, cuts = [], False, 0
while True:
    while len(held) < 200:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.connect(address)
        except BlockingIOError:
            s.close()
            break
        held.append(s)
    ready, _, _ = select.select(held, [], [], 0.001)
    for s in ready:
        held.remove(s)
        s.close()
        cuts += 1
    if cuts >= 200 and not announced:
        print("flooding", flush=True)
        announced = True
PY
flood_pid=$!
for _ in $(seq 600); do grep -q flooding "$work/flood.out" && break; sleep 0.05; done
grep -q flooding "$work/flood.out" || fail "the flood did not start: $(cat "$work/flood.out")"
for i in 1 2 3 4 5; do
  "${as_user[@]}" "$build/app/tarvik_desktop" "morvenet://settings/general" > "$work/second.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "second start $i under the flood ended with $status: $(cat "$work/second.out")"
done
kill -TERM "$flood_pid"
wait "$flood_pid" 2>/dev/null
flood_pid=""
echo "long home road: 5 links handed over under the flood"

# An agent that takes no link (stopped): the second start fails and says why.
kill -STOP "$agent_pid"
"${as_user[@]}" "$build/app/tarvik_desktop" "morvenet://settings/general" > "$work/lost.out" 2>&1
status=$?
kill -CONT "$agent_pid"
[ "$status" -ne 0 ] || fail "a second start whose link went nowhere ended with 0: $(cat "$work/lost.out")"
grep -q "its links did not reach it" "$work/lost.out" || fail "the lost link's start said: $(cat "$work/lost.out")"
echo "long home road: $(cat "$work/lost.out")"

# The hook events and the metered request reach devplane (the event sender passes every 30 s).
types() {
  python3 - <(road_events) <<'PY'
import json, sys
seen = set()
for e in json.load(open(sys.argv[1])):
    seen.add(e.get("collector", "") + ":" + e["event_type"])
print(" ".join(sorted(seen)))
PY
}
for _ in $(seq 120); do
  t=$(types)
  case "$t" in
    *hook.claude_code:ai.prompt.submitted*ai.model_request.completed* | \
      *ai.model_request.completed*hook.claude_code:ai.prompt.submitted*) break ;;
  esac
  sleep 1
done
received=$(types)
echo "long home road: events at devplane: $received"
case "$received" in *hook.claude_code:ai.prompt.submitted*) ;; *) fail "no hook prompt reached devplane" ;; esac
case "$received" in *ai.model_request.completed*) ;; *) fail "the metered request did not reach devplane" ;; esac

# A read-only state folder: the start names the file and the reason.
kill -TERM "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""
mount --bind "$state" "$state" && mount -o remount,bind,ro "$state" || fail "cannot make the state folder read-only"
"${as_user[@]}" "$build/app/tarvik_desktop" > "$work/ro.out" 2>&1
status=$?
umount "$state"
[ "$status" -ne 0 ] || fail "a start with a read-only state folder ended with 0"
grep -q "cannot take its instance lock (the .* $state/.*: read-only file system" "$work/ro.out" ||
  fail "the read-only start said: $(cat "$work/ro.out")"
echo "long home road: $(cat "$work/ro.out")"
echo "long home road: ok"
