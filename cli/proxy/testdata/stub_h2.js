// A loopback HTTP/2 test server (TLS, ALPN "h2" only) for the proxy's tests.
//   node stub_h2.js <cert.pem> <key.pem> [--idle-ms N] [--max-streams N] [--quiet]
// Prints "port <P>" first, then (unless --quiet) one line per connection ("connection <n>")
// and per request ("request <json>" with method, path and the raw header list). Stops at the end
// of its standard input; "ack" lines release the next event of /sse, "release" lines the
// answers held by /hold. With --idle-ms a connection idle for N ms is closed with a
// GOAWAY ("idle close"). --max-streams announces that limit of concurrent streams.
'use strict';
const fs = require('fs');
const http2 = require('http2');
const readline = require('readline');

const args = process.argv.slice(2);
const maxIndex = args.indexOf('--max-streams');
const settings = maxIndex >= 0 ? { maxConcurrentStreams: Number(args[maxIndex + 1]) } : {};
const server = http2.createSecureServer({ cert: fs.readFileSync(args[0]), key: fs.readFileSync(args[1]), settings });

let connections = 0;
const acks = [];
let waiting = null;
const held = [];
const refused = new Set();

function pattern(offset, length) {
  const b = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) b[i] = ((offset + i) * 7) % 251;
  return b;
}

const idleIndex = args.indexOf('--idle-ms');
const quiet = args.includes('--quiet');
server.on('session', (session) => {
  connections++;
  if (!quiet) console.log('connection ' + connections);
  if (idleIndex >= 0) {
    session.setTimeout(Number(args[idleIndex + 1]), () => {
      console.log('idle close');
      session.close();
    });
  }
});
server.on('stream', (stream, headers, flags, rawHeaders) => {
  const path = headers[':path'];
  if (!quiet) console.log('request ' + JSON.stringify({ method: headers[':method'], path, authority: headers[':authority'], headers: rawHeaders }));
  const url = new URL(path, 'https://stub');
  const route = url.pathname.replace(/^\/v1(?=\/)/, '');
  stream.on('error', () => {});
  if (route === '/echo') {
    const parts = [];
    stream.on('data', (d) => parts.push(d));
    stream.on('end', () => {
      const body = Buffer.concat(parts);
      stream.respond({ ':status': 200, 'content-type': 'application/octet-stream', 'content-length': body.length });
      stream.end(body);
    });
    return;
  }
  stream.resume();
  if (route === '/bytes') {
    const n = Number(url.searchParams.get('n') || '0');
    const chunk = Number(url.searchParams.get('chunk') || '65536');
    stream.respond({ ':status': 200, 'content-type': 'application/octet-stream' });
    let sent = 0;
    const pump = () => {
      while (sent < n) {
        const k = Math.min(chunk, n - sent);
        const ok = stream.write(pattern(sent, k));
        sent += k;
        if (!ok) { stream.once('drain', pump); return; }
      }
      stream.end();
    };
    pump();
  } else if (route === '/events') {
    const total = Number(url.searchParams.get('total') || '0');
    // `batch` events go out in one write (1 by default), so that a fast reader can tell
    // the proxy's pace from this server's.
    const batch = Math.max(1, Number(url.searchParams.get('batch') || '1'));
    const event = Buffer.from(('data: ' + 'x'.repeat(1024 - 8) + '\n\n').repeat(batch));
    stream.respond({ ':status': 200, 'content-type': 'text/event-stream' });
    let sent = 0;
    const pump = () => {
      while (sent < total) {
        sent += event.length;
        if (!stream.write(event)) { stream.once('drain', pump); return; }
      }
      stream.end();
    };
    pump();
  } else if (route === '/paced') {
    // `n` events, one each `ms` milliseconds, each carrying the monotonic time it was
    // written at (ns).
    const n = Number(url.searchParams.get('n') || '10');
    const ms = Number(url.searchParams.get('ms') || '20');
    stream.respond({ ':status': 200, 'content-type': 'text/event-stream' });
    let i = 0;
    const timer = setInterval(() => {
      if (i++ === n) { clearInterval(timer); stream.end(); return; }
      stream.write('data: ' + process.hrtime.bigint() + '\n\n');
    }, ms);
    stream.on('close', () => clearInterval(timer));
  } else if (route === '/status') {
    stream.respond({ ':status': Number(url.searchParams.get('code')), 'content-type': 'text/plain' });
    stream.end('status');
  } else if (route === '/empty') {
    // The head ends the stream.
    stream.respond({ ':status': 204 }, { endStream: true });
  } else if (route === '/headers') {
    stream.respond({ ':status': 200, 'content-type': 'application/json' });
    stream.end(JSON.stringify(rawHeaders));
  } else if (route === '/trailers') {
    stream.respond({ ':status': 200, 'content-type': 'text/plain' }, { waitForTrailers: true });
    stream.on('wantTrailers', () => stream.sendTrailers({ 'x-done': 'yes' }));
    stream.end('body before trailers');
  } else if (route === '/break') {
    stream.respond({ ':status': 200, 'content-type': 'text/plain' });
    // The whole connection breaks in the middle of the body.
    stream.write(pattern(0, 1000), () => setTimeout(() => stream.session.destroy(), 50));
  } else if (route.startsWith('/refuse')) {
    // Refused unprocessed the first time a path comes, answered the second time.
    if (!refused.has(path)) {
      refused.add(path);
      stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
      return;
    }
    stream.respond({ ':status': 200 });
    stream.end('second time');
  } else if (route === '/early') {
    // Answers whole before the request body has come, then asks the client to stop
    // sending it (RST_STREAM NO_ERROR).
    stream.respond({ ':status': 200, 'content-type': 'text/plain' });
    stream.end('early', () => stream.close(http2.constants.NGHTTP2_NO_ERROR));
  } else if (route === '/hold') {
    held.push(stream);
    console.log('holding ' + held.length);
  } else if (route === '/ahead') {
    // Writes until the reader stops taking bytes; reports how far it got.
    stream.respond({ ':status': 200, 'content-type': 'application/octet-stream' });
    let written = 0;
    let timer = null;
    const pump = () => {
      if (timer) clearTimeout(timer);
      while (written < (1 << 30)) {
        written += 65536;
        if (!stream.write(pattern(0, 65536))) {
          timer = setTimeout(() => console.log('stalled ' + (written - stream.writableLength)), 2000);
          stream.once('drain', pump);
          return;
        }
      }
      stream.end();
    };
    pump();
    stream.on('close', () => { if (timer) clearTimeout(timer); });
  } else if (route === '/sse') {
    const n = Number(url.searchParams.get('n') || '3');
    stream.respond({ ':status': 200, 'content-type': 'text/event-stream' });
    let i = 0;
    const next = () => {
      if (i === n) { stream.end(); return; }
      stream.write('data: ' + i + '\n\n');
      i++;
      waiting = next;
      if (acks.length > 0) { acks.shift(); const w = waiting; waiting = null; w(); }
    };
    next();
  } else {
    stream.respond({ ':status': 404 });
    stream.end();
  }
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  if (line.startsWith('ack')) {
    if (waiting) { const w = waiting; waiting = null; w(); } else acks.push(line);
  } else if (line.startsWith('release')) {
    for (const s of held.splice(0)) { s.respond({ ':status': 200 }); s.end('held ' + s.id); }
  }
});
rl.on('close', () => process.exit(0));
