// A loopback HTTPS test server for the proxy's tests.
//   node stub.js <cert.pem> <key.pem> [--idle-ms N] [--plain]
// Prints "port <P>" first, then one line per connection ("connection <n>") and per
// request ("request <json>" with method, url and the raw header list). Stops at the end
// of its standard input; "ack" lines on the input release the next event of /sse.
'use strict';
const fs = require('fs');
const https = require('https');
const http = require('http');
const readline = require('readline');

const args = process.argv.slice(2);
const plain = args.includes('--plain');
const idleIndex = args.indexOf('--idle-ms');
const options = plain ? {} : { cert: fs.readFileSync(args[0]), key: fs.readFileSync(args[1]) };

let connections = 0;
const acks = [];
let waiting = null;

function pattern(offset, length) {
  const b = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) b[i] = ((offset + i) * 7) % 251;
  return b;
}

function writeAll(res, total, chunk, done) {
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      const n = Math.min(chunk, total - sent);
      const ok = res.write(pattern(sent, n));
      sent += n;
      if (!ok) { res.once('drain', pump); return; }
    }
    done();
  };
  pump();
}

const handler = (req, res) => {
  const url = new URL(req.url, 'https://stub');
  console.log('request ' + JSON.stringify({ method: req.method, url: req.url, headers: req.rawHeaders }));
  // Metered paths begin with /v1/; the routes are the same without it.
  const path = url.pathname.replace(/^\/v1(?=\/)/, '');
  if (path === '/echo') {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      const body = Buffer.concat(parts);
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      res.end(body);
    });
    return;
  }
  req.resume();
  if (path === '/bytes') {
    const n = Number(url.searchParams.get('n') || '0');
    const chunk = Number(url.searchParams.get('chunk') || '65536');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'x-total': String(n) });
    writeAll(res, n, chunk, () => res.end());
  } else if (path === '/events') {
    // An event stream of 1 KiB events up to `total` bytes.
    const total = Number(url.searchParams.get('total') || '0');
    // `batch` events go out in one write (1 by default), so that a fast reader can tell
    // the proxy's pace from this server's.
    const batch = Math.max(1, Number(url.searchParams.get('batch') || '1'));
    const event = Buffer.from(('data: ' + 'x'.repeat(1024 - 8) + '\n\n').repeat(batch));
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        sent += event.length;
        if (!res.write(event)) { res.once('drain', pump); return; }
      }
      res.end();
    };
    pump();
  } else if (path === '/paced') {
    // `n` events, one each `ms` milliseconds, each carrying the monotonic time it was
    // written at (ns), for a client on this machine to tell how late it came.
    const n = Number(url.searchParams.get('n') || '10');
    const ms = Number(url.searchParams.get('ms') || '20');
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    let i = 0;
    const timer = setInterval(() => {
      if (i++ === n) { clearInterval(timer); res.end(); return; }
      res.write('data: ' + process.hrtime.bigint() + '\n\n');
    }, ms);
    res.on('close', () => clearInterval(timer));
  } else if (path === '/status') {
    res.writeHead(Number(url.searchParams.get('code')), { 'content-type': 'text/plain' });
    res.end('status');
  } else if (path === '/tls') {
    // Whether the connection resumed an earlier TLS session.
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(req.socket.isSessionReused() ? 'resumed' : 'full');
  } else if (path === '/headers') {
    res.writeHead(200, { 'content-type': 'application/json', 'connection': 'x-hop', 'x-hop': 'drop me', 'keep-alive': 'timeout=5' });
    res.end(JSON.stringify(req.rawHeaders));
  } else if (path === '/chunked') {
    // Chunked framing named in the head, also in the answer to HEAD (which has no body).
    res.writeHead(200, { 'content-type': 'text/plain', 'transfer-encoding': 'chunked' });
    res.end(req.method === 'HEAD' ? undefined : 'chunked body');
  } else if (path === '/trailers') {
    // A chunked answer that ends with a trailer.
    res.writeHead(200, { 'content-type': 'text/plain', 'trailer': 'x-done' });
    res.write('body before ');
    res.addTrailers({ 'x-done': 'yes' });
    res.end('trailers');
  } else if (path === '/break') {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '100000' });
    res.write(pattern(0, 1000), () => setTimeout(() => req.socket.destroy(), 50));
  } else if (path === '/never') {
    // No answer at all.
  } else if (path === '/ahead') {
    // Writes until the reader stops taking bytes; reports how far it got.
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    let written = 0;
    let timer = null;
    const pump = () => {
      if (timer) clearTimeout(timer);
      while (written < (1 << 30)) {
        written += 65536;
        if (!res.write(pattern(0, 65536))) {
          timer = setTimeout(() => console.log('stalled ' + (written - res.writableLength)), 2000);
          res.once('drain', pump);
          return;
        }
      }
      res.end();
    };
    pump();
    res.on('close', () => { if (timer) clearTimeout(timer); });
  } else if (path === '/sse') {
    const n = Number(url.searchParams.get('n') || '3');
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    let i = 0;
    const next = () => {
      if (i === n) { res.end(); return; }
      res.write('data: ' + i + '\n\n');
      i++;
      waiting = next;
      if (acks.length > 0) { acks.shift(); const w = waiting; waiting = null; w(); }
    };
    next();
  } else {
    res.writeHead(404);
    res.end();
  }
};

const server = plain ? http.createServer(handler) : https.createServer(options, handler);
if (idleIndex >= 0) server.keepAliveTimeout = Number(args[idleIndex + 1]);
server.on('connection', () => { connections++; console.log('connection ' + connections); });
server.on('secureConnection', () => {});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (line.startsWith('ack')) {
    if (waiting) { const w = waiting; waiting = null; w(); } else acks.push(line);
  }
});
rl.on('close', () => process.exit(0));
