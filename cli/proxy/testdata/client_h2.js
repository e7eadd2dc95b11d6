// A Node.js HTTP/2 client that goes through the proxy the way agents do: CONNECT to the
// proxy, then TLS offering only "h2" over that tunnel, trusting NODE_EXTRA_CA_CERTS.
//   node client_h2.js <proxy port> <host> <port> <requests json> [--wait-close]
// The requests (a JSON list of {method, path, headers, body file, out file, pause: never
// read the answer, after: start once that request's answer ended, go: and once a line
// came on stdin}) start at once, or after another, on one session. Per request it prints "response <i> <json>" with the
// status, the headers, the trailers and the body's length (the body goes to `out` when
// given; with out "-" every chunk is printed as "chunk <i> <text>"). Then "done". A
// GOAWAY prints "goaway"; with --wait-close the client then closes the session, waits for
// its end (every stream closed) and prints "closed"; with --wait-goaway it first waits for
// a GOAWAY, which may come after the last answer.
'use strict';
const fs = require('fs');
const http = require('http');
const http2 = require('http2');
const tls = require('tls');

const [proxyPort, host, port, requestsJson, flag] = process.argv.slice(2);
const requests = JSON.parse(requestsJson);

const connect = http.request({ host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: host + ':' + port });
connect.on('connect', (res, socket) => {
  if (res.statusCode !== 200) { console.log('connect ' + res.statusCode); process.exit(1); }
  const session = http2.connect('https://' + host + ':' + port, {
    createConnection: () => tls.connect({ socket, servername: host, ALPNProtocols: ['h2'] }),
  });
  session.on('error', (e) => console.log('session error ' + e.message));
  let goaways = 0;
  session.on('goaway', () => { ++goaways; console.log('goaway'); });
  let open = requests.length;
  const finished = () => {
    if (--open > 0) return;
    console.log('done');
    if (flag === '--wait-close' || flag === '--wait-goaway') {
      session.on('close', () => { console.log('closed'); process.exit(0); });
      if (flag === '--wait-close' || goaways > 0) session.close();
      else session.on('goaway', () => session.close());
    }
    else { session.close(); process.exit(0); }
  };
  const waiters = requests.map(() => []);
  const start = (r, i) => {
    const headers = Object.assign({ ':method': r.method || 'GET', ':path': r.path }, r.headers || {});
    const req = session.request(headers, { endStream: !r.body });
    const result = { status: 0, headers: {}, trailers: {}, length: 0 };
    req.on('response', (h) => {
      result.status = h[':status'];
      for (const k of Object.keys(h)) if (!k.startsWith(':')) result.headers[k] = h[k];
    });
    req.on('trailers', (t) => { result.trailers = t; });
    const out = r.out && r.out !== '-' ? fs.createWriteStream(r.out) : null;
    req.on('data', (d) => {
      result.length += d.length;
      if (out) out.write(d);
      else if (r.out === '-') console.log('chunk ' + i + ' ' + JSON.stringify(d.toString()));
    });
    let reported = false;
    const report = (extra) => {
      if (reported) return;
      reported = true;
      Object.assign(result, extra);
      const line = 'response ' + i + ' ' + JSON.stringify(result);
      const next = () => { console.log(line); for (const w of waiters[i]) w(); finished(); };
      if (out) out.end(next); else next();
    };
    req.on('end', () => report({}));
    req.on('error', (e) => report({ error: e.code || e.message }));
    req.on('close', () => report({ closed: req.rstCode }));
    if (r.pause) req.pause();
    if (r.body) fs.createReadStream(r.body).pipe(req);
  };
  const lines = [];
  let wantLine = null;
  require('readline').createInterface({ input: process.stdin }).on('line', () => {
    if (wantLine) { const w = wantLine; wantLine = null; w(); } else lines.push(true);
  });
  const whenLine = (go) => { if (lines.length > 0) { lines.shift(); go(); } else wantLine = go; };
  requests.forEach((r, i) => {
    const go = r.go ? () => whenLine(() => start(r, i)) : () => start(r, i);
    if (r.after !== undefined) waiters[r.after].push(go); else go();
  });
});
connect.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
connect.end();
