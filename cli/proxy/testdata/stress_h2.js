// Many HTTP/2 streams at once on one session through the proxy, the way a busy agent
// sends them: CONNECT, TLS offering only "h2", trusting NODE_EXTRA_CA_CERTS.
//   node stress_h2.js <proxy port> <host> <port> <streams> <concurrency> [<kinds>]
// Keeps <concurrency> streams open until <streams> have ended, mixing small and larger
// answers, bodies going up (with their length, in pieces), answers without a body and
// trailers; every third stream reads its answer slowly. <kinds> (e.g. "0,1,2") takes only
// those kinds of plan(). Checks each answer's status and length, then prints one JSON line
// {"ok": n, "failed": n, "failures": {…}} where a failure is named by its reset code or
// error ("length", "status <n>" for a wrong answer).
'use strict';
const http = require('http');
const http2 = require('http2');
const tls = require('tls');

const [proxyPort, host, port, totalText, concurrencyText, kinds] = process.argv.slice(2);
const total = Number(totalText);
const concurrency = Number(concurrencyText);

// The request of stream i and what its answer must be.
const only = kinds ? kinds.split(',').map(Number) : null;
function plan(i) {
  switch (only ? only[i % only.length] : i % 8) {
    case 0: return { path: '/bytes?n=' + (1 + (i * 977) % 40000), status: 200, length: 1 + (i * 977) % 40000 };
    case 1: return { path: '/status?code=200', status: 200, length: 6 };
    case 2: return { path: '/empty', status: 204, length: 0 };
    case 3: {
      const n = 1 + (i * 131) % 20000;
      return { method: 'POST', path: '/echo', body: Buffer.alloc(n, 0x61 + (i % 26)), status: 200, length: n };
    }
    case 4: return { path: '/trailers', status: 200, length: 20 };
    case 5: return { path: '/bytes?n=200000&chunk=16384', status: 200, length: 200000 };
    case 6: {
      const n = 70000 + (i * 7919) % 250000;
      return { method: 'POST', path: '/v1/echo', body: Buffer.alloc(n, 0x41 + (i % 26)), status: 200, length: n };
    }
    default: return { method: 'POST', path: '/v1/events?total=30000', body: Buffer.alloc(3000, 0x7b), status: 200, length: 30720 };
  }
}

const connect = http.request({ host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: host + ':' + port });
connect.on('connect', (res, socket) => {
  if (res.statusCode !== 200) { console.log(JSON.stringify({ connect: res.statusCode })); process.exit(1); }
  const session = http2.connect('https://' + host + ':' + port, {
    createConnection: () => tls.connect({ socket, servername: host, ALPNProtocols: ['h2'] }),
  });
  session.on('error', (e) => { console.log(JSON.stringify({ session: e.message })); process.exit(1); });
  let started = 0;
  let ended = 0;
  let ok = 0;
  const failures = {};
  const fail = (what) => { failures[what] = (failures[what] || 0) + 1; };
  const next = () => {
    if (started >= total) return;
    const i = started++;
    const p = plan(i);
    const head = { ':method': p.method || 'GET', ':path': p.path };
    // Bodies go with their length and in pieces, as agents send them.
    if (p.body) head['content-length'] = p.body.length;
    const req = session.request(head, { endStream: !p.body });
    let status = 0;
    let length = 0;
    let done = false;
    const end = (what) => {
      if (done) return;
      done = true;
      if (what) fail(what);
      else if (status !== p.status) fail('status ' + status);
      else if (length !== p.length) fail('length');
      else ok++;
      if (++ended === total) {
        console.log(JSON.stringify({ ok, failed: total - ok, failures }));
        session.close();
        process.exit(0);
      }
      next();
    };
    req.on('response', (h) => { status = h[':status']; });
    req.on('data', (d) => {
      length += d.length;
      // Every third stream reads slowly, so that the proxy waits on its window.
      if (i % 3 === 0) {
        req.pause();
        setTimeout(() => req.resume(), (i + length) % 3);
      }
    });
    req.on('end', () => end(null));
    req.on('error', (e) => end(req.rstCode ? 'reset ' + req.rstCode : e.code || e.message));
    req.on('close', () => end(req.rstCode ? 'reset ' + req.rstCode : null));
    if (p.body) {
      const piece = 1 + (i * 37) % 9000;
      let at = 0;
      const more = () => {
        if (at >= p.body.length) { req.end(); return; }
        const next = p.body.subarray(at, at + piece);
        at += next.length;
        if (req.write(next)) setImmediate(more); else req.once('drain', more);
      };
      more();
    }
  };
  for (let k = 0; k < concurrency; k++) next();
});
connect.on('error', (e) => { console.log(JSON.stringify({ error: e.message })); process.exit(1); });
connect.end();
