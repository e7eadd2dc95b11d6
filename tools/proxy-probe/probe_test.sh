#!/usr/bin/env bash
# Drives proxy-probe with real clients: raw bytes, openssl s_client and Node.js https and http2
# clients that trust the probe's CA through NODE_EXTRA_CA_CERTS, against Node.js stubs
# certified by a test root given with --roots.
#   probe_test.sh <proxy-probe> <folder of stub.js and client.js>
set -euo pipefail
probe=$(realpath "$1")
data=$(realpath "$2")
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

# A stub root, a leaf for api.test signed by it, and a self-signed certificate.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout root.key -out root.pem \
  -subj /CN=StubRoot -days 2 -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout stub.key -out stub.csr \
  -subj /CN=api.test 2>/dev/null
printf 'subjectAltName=DNS:api.test,DNS:self.test,DNS:h2.test\nbasicConstraints=CA:FALSE\n' > ext.cnf
openssl x509 -req -in stub.csr -CA root.pem -CAkey root.key -CAcreateserial -out stub.pem -days 2 \
  -extfile ext.cnf 2>/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.pem \
  -subj /CN=self.test -days 2 -addext subjectAltName=DNS:self.test 2>/dev/null

# Waits for the first "port <P>" line of a file and prints P.
port_of() {
  for _ in $(seq 1 300); do
    if [ -s "$1" ] && head -1 "$1" | grep -q '^port '; then head -1 "$1" | cut -d' ' -f2; return; fi
    sleep 0.1
  done
  fail "no port in $1"
}

mkfifo stub_in self_in h2_in probe_in
node "$data/stub.js" stub.pem stub.key < stub_in > stub_out & pids+=($!)
exec 7>stub_in
node "$data/stub.js" self.pem self.key < self_in > self_out & pids+=($!)
exec 6>self_in
node "$data/stub_h2.js" stub.pem stub.key < h2_in > h2_out & pids+=($!)
exec 5>h2_in
stub_port=$(port_of stub_out)
self_port=$(port_of self_out)
h2_port=$(port_of h2_out)

"$probe" --intercept api.test:443 --intercept self.test:443 --intercept h2.test:443 \
  --map "api.test:443=127.0.0.1:$stub_port" --map "self.test:443=127.0.0.1:$self_port" \
  --map "h2.test:443=127.0.0.1:$h2_port" --roots root.pem --ca-out "$work/ca" --records records.jsonl \
  < probe_in > probe_out &
probe_pid=$!
exec 8>probe_in
port=$(port_of probe_out)

# Raw clients: the fixed answers, byte for byte.
raw() {
  exec 3<>"/dev/tcp/127.0.0.1/$port"
  printf "$1" >&3
  cat <&3 > raw_out
  exec 3<&-
}
raw 'GET / HTTP/1.1\r\n\r\n'
[ "$(wc -c < raw_out)" -eq 89 ] || fail "405 is $(wc -c < raw_out) bytes"
printf 'HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' | cmp -s - raw_out \
  || fail "405 bytes differ"
raw 'CONNECT a:0 HTTP/1.1\r\n\r\n'
printf 'HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' | cmp -s - raw_out || fail "400 bytes differ"
raw 'CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n'
printf 'HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' | cmp -s - raw_out || fail "502 bytes differ"

# ALPN of the intercepting server.
alpn() {
  echo | openssl s_client -proxy "127.0.0.1:$port" -connect api.test:443 -servername api.test -alpn "$1" \
    -CAfile ca/ca.pem 2>&1 || true
}
alpn h2,http/1.1 | grep -q 'ALPN protocol: http/1.1' || fail "h2,http/1.1 is not served http/1.1"
alpn h2 | grep -q 'ALPN protocol: h2' || fail "h2 alone is not served h2"
alpn foo | grep -q 'alert number 120' || fail "foo is not refused with alert 120"
# No request was made, yet each handshake that agreed on a protocol had the host's connection
# opened beside it: two, and none for the refused one.
for _ in $(seq 1 100); do
  [ "$(grep -c '^connection' stub_out || true)" -ge 2 ] && break
  sleep 0.05
done
[ "$(grep -c '^connection' stub_out || true)" -eq 2 ] || fail "the host saw $(grep -c '^connection' stub_out || true) connections, not 2"
if grep -q '^request' stub_out; then fail "the host got a request"; fi

# Node.js clients: the bytes arrive unchanged.
head -c 1048576 /dev/urandom > upload.bin
NODE_EXTRA_CA_CERTS=ca/ca.pem node "$data/client.js" "$port" api.test 443 POST /echo upload.bin echo.bin > client_out
grep -qx 'status 200' client_out || fail "echo: $(cat client_out)"
cmp -s upload.bin echo.bin || fail "echo body differs"

# A host with a self-signed certificate gives 502.
NODE_EXTRA_CA_CERTS=ca/ca.pem node "$data/client.js" "$port" self.test 443 GET /status?code=200 - self.bin > self_client
grep -qx 'status 502' self_client || fail "self-signed host: $(cat self_client)"

# Lock-step events: the stub sends event n+1 only after the client has reported event n.
coproc SSE { NODE_EXTRA_CA_CERTS=ca/ca.pem node "$data/client.js" "$port" api.test 443 GET '/sse?n=4' - - ; }
events=0
while IFS= read -r -t 30 line <&"${SSE[0]}"; do
  case "$line" in
    chunk*) events=$((events + $(grep -o 'data: ' <<< "$line" | wc -l))); echo ack >&7 ;;
    end) break ;;
  esac
done
[ "$events" -eq 4 ] || fail "lock-step stream delivered $events events"

# Two concurrent HTTP/2 requests on one connection give two records: both are held open
# at the host at once, then answered.
: > records.jsonl
coproc H2 { NODE_EXTRA_CA_CERTS=ca/ca.pem node "$data/client_h2.js" "$port" h2.test 443 \
  '[{"method":"POST","path":"/v1/hold"},{"method":"POST","path":"/v1/hold"}]' ; }
held=0
for _ in $(seq 1 300); do
  grep -q '^holding 2' h2_out && { held=1; break; }
  sleep 0.1
done
[ "$held" -eq 1 ] || fail "the two h2 requests were not open at once: $(cat h2_out)"
echo release >&5
h2_lines=$(cat <&"${H2[0]}")
[ "$(grep -c '"status":200' <<< "$h2_lines")" -eq 2 ] || fail "h2 answers: $h2_lines"
[ "$(grep -c '^connection' h2_out)" -eq 1 ] || fail "the h2 requests did not share one connection"

# The end of the probe's input stops it; every record is written by then.
exec 8>&-
wait "$probe_pid" || fail "probe exit code $?"
[ "$(grep -c '"path":"/v1/hold"' records.jsonl)" -eq 2 ] || fail "records of the h2 requests: $(cat records.jsonl)"
echo "proxy-probe checks passed"
