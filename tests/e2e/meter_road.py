"""Runs inside a private net and mount namespace (see meter_road.sh)."""
import atexit
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

MORVENET = sys.argv[1]
PROMPT = "PROMPT-SECRET-123"
KEY = "KEY-SECRET-456"
HOSTS = ["api.anthropic.com", "api.openai.com", "chatgpt.com", "cloudcode-pa.googleapis.com", "api2.cursor.sh"]
FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)
        print("FAIL:", what, flush=True)


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def sse(events):
    return "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()


ANTHROPIC = sse([
    {"type": "message_start", "message": {"id": "msg_1", "model": "claude-e2e-model", "usage": {
        "input_tokens": 1234, "output_tokens": 1, "cache_read_input_tokens": 777,
        "cache_creation_input_tokens": 55}}},
    {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "hello"}},
    {"type": "message_delta", "delta": {"stop_reason": "end_turn"}, "usage": {"output_tokens": 321}},
    {"type": "message_stop"},
])
RESPONSES = sse([
    {"type": "response.created", "response": {"id": "resp_e2e", "model": "gpt-e2e"}},
    {"type": "response.completed", "response": {"id": "resp_e2e", "object": "response", "model": "gpt-e2e-codex",
                                                 "usage": {"input_tokens": 4321, "input_tokens_details": {"cached_tokens": 1000},
                                                           "output_tokens": 99, "output_tokens_details": {"reasoning_tokens": 42}}}},
])


GEMINI = b"".join(b"data: " + json.dumps(e).encode() + b"\r\n\r\n" for e in [
    {"traceId": "trace-e2e", "response": {"candidates": [], "modelVersion": "gemini-e2e",
                                          "usageMetadata": {"promptTokenCount": 17}}},
    {"traceId": "trace-e2e", "response": {"usageMetadata": {"promptTokenCount": 17, "candidatesTokenCount": 29,
                                                            "cachedContentTokenCount": 3, "thoughtsTokenCount": 8}}},
])
CURSOR = bytes(range(256)) * 37


def answer_for(path):
    if path.startswith("/v1/messages"):
        return ANTHROPIC
    if path.startswith("/v1internal"):
        return GEMINI
    if path.startswith("/agent."):
        return CURSOR
    return RESPONSES


class Stub:
    """HTTP/1.1 over TLS on 127.0.0.1:443: one answer per connection."""

    def __init__(self, cert, key):
        self.requests = []
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])
        self.ctx = ctx
        self.sock = socket.create_server(("127.0.0.1", 443))
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.one, args=(conn,), daemon=True).start()

    def one(self, raw):
        try:
            conn = self.ctx.wrap_socket(raw, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            head, body = data.split(b"\r\n\r\n", 1)
            lines = head.decode().split("\r\n")
            headers = {k.strip().lower(): v.strip() for k, v in (l.split(":", 1) for l in lines[1:])}
            length = int(headers.get("content-length", "0"))
            while len(body) < length:
                body += conn.recv(65536)
            path = lines[0].split(" ")[1]
            self.requests.append({"path": path, "headers": headers, "body": body.decode()})
            answer = answer_for(path)
            ctype = "application/grpc" if path.startswith("/agent.") else "text/event-stream"
            conn.sendall((f"HTTP/1.1 200 OK\r\ncontent-type: {ctype}\r\n"
                          "request-id: req_e2e_1\r\nanthropic-ratelimit-requests-remaining: 49\r\n"
                          "anthropic-ratelimit-tokens-remaining: 9000\r\n"
                          f"content-length: {len(answer)}\r\n\r\n").encode())
            time.sleep(0.01)
            if path.endswith("/break") or path.endswith("/slow"):
                # The first event, then the host breaks off, or pauses while the agent leaves.
                first = answer.index(b"\n\n") + 2
                conn.sendall(answer[:first])
                time.sleep(1.0)
                if path.endswith("/slow"):
                    conn.sendall(answer[first:])
            else:
                conn.sendall(answer)
            time.sleep(0.2)
            conn.close()
        except (OSError, ssl.SSLError) as e:
            print("stub:", e, flush=True)


class PipeServer:
    def __init__(self, path):
        self.frames = []
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(16)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            data = b""
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            for line in data.splitlines():
                self.frames.append(json.loads(line))
            conn.close()

    def wait(self, n, seconds=20):
        end = time.time() + seconds
        while len(self.frames) < n and time.time() < end:
            time.sleep(0.05)
        time.sleep(0.5)  # a second frame would show up here
        return list(self.frames)


NODE_CLAUDE = r"""#!/usr/bin/env node
const http = require('http'), tls = require('tls');
if (!process.env.HTTPS_PROXY) { console.log('direct'); process.exit(3); }
const proxy = new URL(process.env.HTTPS_PROXY);
const host = process.env.E2E_HOST || 'api.anthropic.com';
const path = process.env.E2E_PATH || '/v1/messages?beta=true';
const req = http.request({host: proxy.hostname, port: proxy.port, method: 'CONNECT', path: host + ':443'});
req.on('connect', (res, sock) => {
  const t = tls.connect({socket: sock, servername: host}, () => {
    const body = JSON.stringify({model: 'e2e-model', messages: [{role: 'user', content: '%PROMPT%'}]});
    t.write('POST ' + path + ' HTTP/1.1\r\nHost: ' + host + '\r\nx-api-key: %KEY%\r\n' +
            'content-type: application/json\r\ncontent-length: ' + Buffer.byteLength(body) + '\r\n\r\n' + body);
  });
  let out = Buffer.alloc(0);
  t.on('end', () => { console.log('cut-off'); process.exit(6); });
  t.on('data', d => {
    out = Buffer.concat([out, d]);
    const text = out.toString('latin1');
    if (process.env.E2E_LEAVE && text.includes('\n\n')) {
      // The agent goes away but lives on a while, as a real one would.
      t.destroy();
      console.log('left');
      setTimeout(() => process.exit(4), 3000);
      out = Buffer.alloc(0);
      return;
    }
    const end = text.indexOf('\r\n\r\n');
    const m = /content-length: (\d+)/i.exec(text);
    if (end >= 0 && m && out.length >= end + 4 + Number(m[1])) {
      console.log('got-stream');
      t.destroy();
      process.exit(7);
    }
  });
  t.on('error', e => { console.error('tls: ' + e.message); process.exit(9); });
});
req.on('error', e => { console.error('connect: ' + e.message); process.exit(8); });
req.end();
"""

PY_CODEX = r"""#!/usr/bin/env python3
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
body = b'{"input":[{"role":"user","content":"%PROMPT%"}]}'
t.sendall(b"POST /v1/responses HTTP/1.1\r\nHost: api.openai.com\r\nauthorization: Bearer %KEY%\r\n"
          b"content-type: application/json\r\ncontent-length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
data = b""
while True:
    if b"\r\n\r\n" in data:
        h, rest = data.split(b"\r\n\r\n", 1)
        length = [int(l.split(b":")[1]) for l in h.split(b"\r\n") if l.lower().startswith(b"content-length:")][0]
        if len(rest) >= length:
            break
    chunk = t.recv(65536)
    if not chunk:
        break
    data += chunk
print("got-stream" if b"response.completed" in data else "no-stream")
sys.exit(5)
"""


def main():
    tmp = tempfile.mkdtemp(prefix="meter-road-")
    atexit.register(shutil.rmtree, tmp, ignore_errors=True)
    run(["ip", "link", "set", "lo", "up"])
    # The test root and the stub's certificate for the model hosts.
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", f"{tmp}/root.key", "-out", f"{tmp}/root.pem", "-days", "3", "-subj", "/CN=meter road root",
         "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"])
    run(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
         "-keyout", f"{tmp}/stub.key", "-out", f"{tmp}/stub.csr", "-subj", "/CN=api.anthropic.com"])
    with open(f"{tmp}/ext", "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + h for h in HOSTS) + "\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", f"{tmp}/stub.csr", "-CA", f"{tmp}/root.pem", "-CAkey", f"{tmp}/root.key",
         "-CAcreateserial", "-out", f"{tmp}/stub.pem", "-days", "2", "-extfile", f"{tmp}/ext"])
    # The hosts map to the loopback; the system bundle gains the test root (in this mount
    # namespace only).
    with open("/etc/hosts") as f:
        hosts = f.read()
    with open(f"{tmp}/hosts", "w") as f:
        f.write(hosts + "\n127.0.0.1 " + " ".join(HOSTS) + "\n")
    run(["mount", "--bind", f"{tmp}/hosts", "/etc/hosts"])
    system_bundle = os.path.realpath("/etc/ssl/certs/ca-certificates.crt")
    shutil.copy(system_bundle, f"{tmp}/bundle.crt")
    with open(f"{tmp}/bundle.crt", "a") as f, open(f"{tmp}/root.pem") as r:
        f.write(r.read())
    run(["mount", "--bind", f"{tmp}/bundle.crt", system_bundle])
    bundle_digest = hashlib.sha256(open(system_bundle, "rb").read()).hexdigest()

    stub = Stub(f"{tmp}/stub.pem", f"{tmp}/stub.key")
    runtime = f"{tmp}/run"
    os.mkdir(runtime, 0o700)
    # morvenet's default pipe: the app's name and the user's SID (uid 0 is LocalSystem,
    # any other uid S-1-22-1-<uid>), in XDG_RUNTIME_DIR.
    uid = os.geteuid()
    sid = "S-1-5-18" if uid == 0 else f"S-1-22-1-{uid}"
    pipe = PipeServer(f"{runtime}/ai.welvi.tarvik-desktop-{sid}.hooks")

    bindir = f"{tmp}/bin"
    os.mkdir(bindir)
    for name, text in (("claude", NODE_CLAUDE), ("gemini", NODE_CLAUDE), ("cursor-agent", NODE_CLAUDE),
                       ("codex", PY_CODEX)):
        with open(f"{bindir}/{name}", "w") as f:
            f.write(text.replace("%PROMPT%", PROMPT).replace("%KEY%", KEY))
        os.chmod(f"{bindir}/{name}", 0o755)
    home = f"{tmp}/home"
    os.mkdir(home)
    env = {"PATH": bindir + ":/usr/local/bin:/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime}
    for tool in ("node", "python3"):
        env["PATH"] += ":" + os.path.dirname(shutil.which(tool))

    cases = [
        ("claude", 7, "api.anthropic.com", "/v1/messages", {
            "input_tokens": 1234, "output_tokens": 321, "cache_read_tokens": 777, "cache_write_tokens": 55,
            "model": "claude-e2e-model", "request_id": "req_e2e_1", "rate_limit_remaining": 49}),
        ("codex", 5, "api.openai.com", "/v1/responses", {
            "input_tokens": 4321, "output_tokens": 99, "cache_read_tokens": 1000, "reasoning_tokens": 42,
            "model": "gpt-e2e-codex", "response_id": "resp_e2e", "request_id": "req_e2e_1",
            "rate_limit_remaining": 49}),
    ]
    request_len = len(json.dumps({"model": "e2e-model", "messages": [{"role": "user", "content": PROMPT}]},
                                 separators=(",", ":")))
    cases += [
        ("gemini", 7, "cloudcode-pa.googleapis.com", "/v1internal:streamGenerateContent", {
            "input_tokens": 17, "output_tokens": 29, "cache_read_tokens": 3, "reasoning_tokens": 8,
            "model": "gemini-e2e", "request_id": "trace-e2e"},
         {"E2E_HOST": "cloudcode-pa.googleapis.com", "E2E_PATH": "/v1internal:streamGenerateContent?alt=sse"}),
        ("cursor-agent", 7, "api2.cursor.sh", "/agent.v1.AgentService/Run", {
            "request_bytes": request_len, "response_bytes": len(CURSOR)},
         {"E2E_HOST": "api2.cursor.sh", "E2E_PATH": "/agent.v1.AgentService/Run"}),
        # The agent leaves after the first event: one record, sent when the proxy finds it gone.
        ("claude", 4, "api.anthropic.com", "/v1/messages/slow", {
            "input_tokens": 1234, "model": "claude-e2e-model"},
         {"E2E_PATH": "/v1/messages/slow", "E2E_LEAVE": "1"}),
        # The host breaks off in the middle of the answer: no record.
        ("claude", 6, "api.anthropic.com", "/v1/messages/break", None, {"E2E_PATH": "/v1/messages/break"}),
    ]
    outputs = ""
    for case in cases:
        agent, code, host, path, fields = case[:5]
        extra = case[5] if len(case) > 5 else {}
        before = len(pipe.frames)
        asked = len(stub.requests)
        r = subprocess.run([MORVENET, "exec", agent], env=dict(env, **extra), capture_output=True, text=True,
                           timeout=60)
        outputs += r.stdout + r.stderr
        check(r.returncode == code, f"{agent}: exit code {r.returncode}, stderr {r.stderr!r}")
        check(r.stderr.startswith(f"morvenet: observing {agent} \u2192 "), f"{agent}: stderr {r.stderr!r}")
        check(r.stdout in ("got-stream\n", "left\n", "cut-off\n"), f"{agent}: stdout {r.stdout!r}")
        frames = pipe.wait(before + (1 if fields is not None else 0), 2 if fields is None else 20)[before:]
        check(len(frames) == (1 if fields is not None else 0), f"{agent} {path}: {len(frames)} frames")
        if frames:
            frame = frames[0]
            record = frame.get("record", {})
            check(frame.get("runtime") == "proxy" and "hook_ms" not in frame, f"{agent}: frame {frame}")
            if "request_bytes" in fields:
                check(set(record) == {"agent", "duration_ms", "host", "kind", "path", "port", "request_bytes",
                                      "response_bytes", "status", "ttft_ms"}, f"{agent}: keys {sorted(record)}")
            for key, value in dict(fields, status=200, host=host, port=443, path=path, agent=agent,
                                   kind="model_request").items():
                check(record.get(key) == value, f"{agent}: {key} = {record.get(key)!r}, not {value!r}")
            check(isinstance(record.get("duration_ms"), int), f"{agent}: duration_ms {record.get('duration_ms')}")
            check(record.get("ttft_ms", 0) >= 1, f"{agent}: ttft_ms {record.get('ttft_ms')}")
        got = stub.requests[asked:]
        check(len(got) == 1, f"{agent}: the stub got {len(got)} requests")
        if got:
            check(PROMPT in got[0]["body"], f"{agent}: the prompt did not reach the stub unchanged")
            check(KEY in json.dumps(got[0]["headers"]), f"{agent}: the key did not reach the stub unchanged")

    # A CA key swapped for another CA's: this run starts the agent directly, the next one
    # observes again under a new CA.
    other = f"{tmp}/other-cli-home"
    r = subprocess.run([MORVENET, "exec", "codex"], env=dict(env, MORVENET_CLI_HOME=other), capture_output=True,
                       text=True, timeout=60)
    check(r.returncode == 5, f"other CA: exit code {r.returncode} {r.stderr!r}")
    ca_dir = f"{home}/.morvenet-cli/ca"
    old_pem = open(f"{ca_dir}/ca.pem", "rb").read()
    os.remove(f"{ca_dir}/ca.key.dpapi")
    shutil.copy(f"{other}/ca/ca.key.dpapi", f"{ca_dir}/ca.key.dpapi")
    os.chmod(f"{ca_dir}/ca.key.dpapi", 0o600)
    before = len(pipe.frames)
    r = subprocess.run([MORVENET, "exec", "claude"], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 3 and r.stdout == "direct\n", f"swapped key: exit code {r.returncode}, {r.stdout!r}")
    check(r.stderr == "morvenet: cannot observe claude (the CA key does not belong to the CA certificate; "
                      "the next start makes a new CA); starting it directly\n", f"swapped key: {r.stderr!r}")
    check(not os.path.exists(f"{ca_dir}/ca.pem"), "swapped key: ca.pem is still there")
    r = subprocess.run([MORVENET, "exec", "claude"], env=env, capture_output=True, text=True, timeout=60)
    check(r.returncode == 7 and r.stderr.startswith("morvenet: observing claude"), f"after the swap: {r.stderr!r}")
    check(open(f"{ca_dir}/ca.pem", "rb").read() != old_pem, "after the swap: the CA was not replaced")
    check(len(pipe.wait(before + 1)) == before + 1, "after the swap: no record")

    check(PROMPT not in outputs and KEY not in outputs, "a secret shows in the output")
    for root, _, files in os.walk(home):
        for name in files:
            data = open(os.path.join(root, name), "rb").read()
            check(PROMPT.encode() not in data and KEY.encode() not in data, f"a secret is in {name}")
            check(b"PRIVATE KEY" not in data, f"a clear private key is in {name}")
    ca = f"{home}/.morvenet-cli/ca"
    check(os.stat(ca).st_mode & 0o777 == 0o700, "the CA folder is not 0700")
    check(os.stat(f"{ca}/ca.key.dpapi").st_mode & 0o777 == 0o600, "the CA key is not 0600")
    check(hashlib.sha256(open(system_bundle, "rb").read()).hexdigest() == bundle_digest, "the system bundle changed")
    print("meter_road:", "FAILED" if FAILURES else "passed", flush=True)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
