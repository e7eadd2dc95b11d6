// A loopback HTTPS server standing in for the real host in the capture proxy's tests.
//   node upstream.js <cert.pem> <key.pem> <mode> [address]
// Modes: "h1" selects http/1.1 when offered, else refuses with the alert
// no_application_protocol; "h2" selects h2 or http/1.1 (h2 first); "none" selects no
// protocol at all; "alert" always refuses.
// `/v1/responses` answers as a Responses host does, after RESPONSES_PAD bytes of comment
// lines.
// Prints "port <P>" first, then "offer <ALPN ids as JSON>" per handshake (modes h1 and
// alert), "connection <n>" per TLS connection and "request <json>" per request. Stops at the end of its standard input.
'use strict';
const fs = require('fs');
const tls = require('tls');
const http = require('http');
const http2 = require('http2');
const crypto = require('crypto');
const readline = require('readline');

const [certFile, keyFile, mode, address] = process.argv.slice(2);
let connections = 0;

function pattern(offset, length) {
  const b = Buffer.allocUnsafe(length);
  for (let i = 0; i < length; i++) b[i] = ((offset + i) * 7) % 251;
  return b;
}

// Writes `piece` until `total` bytes have gone, each write after the one before has
// drained, and then ends the answer with `tail`.
function repeat(res, piece, total, tail) {
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      sent += piece.length;
      if (!res.write(piece)) { res.once('drain', pump); return; }
    }
    res.end(tail);
  };
  res.on('close', () => { sent = total; });
  pump();
}

const handler = (req, res) => {
  const url = new URL(req.url, 'https://upstream');
  console.log('request ' + JSON.stringify({ method: req.method, url: req.url, version: req.httpVersion,
                                            headers: req.rawHeaders }));
  if (url.pathname === '/echo') {
    const hash = crypto.createHash('sha256');
    let size = 0;
    req.on('data', (d) => { hash.update(d); size += d.length; });
    req.on('end', () => {
      const body = JSON.stringify({ size, sha256: hash.digest('hex') });
      res.writeHead(200, { 'content-type': 'application/json', 'content-length': body.length });
      res.end(body);
    });
    return;
  }
  req.resume();
  if (url.pathname === '/bytes') {
    const n = Number(url.searchParams.get('n') || '0');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(n) });
    let sent = 0;
    const pump = () => {
      while (sent < n) {
        const k = Math.min(65536, n - sent);
        const ok = res.write(pattern(sent, k));
        sent += k;
        if (!ok) { res.once('drain', pump); return; }
      }
      res.end();
    };
    res.on('close', () => { sent = n; });
    pump();
  } else if (url.pathname === '/events') {
    // An event stream of 1 KiB events up to `total` bytes.
    const total = Number(url.searchParams.get('total') || '0');
    // `batch` events go out in one write (1 by default), so that a fast reader can tell
    // the proxy's pace from this server's.
    const batch = Math.max(1, Number(url.searchParams.get('batch') || '1'));
    const event = Buffer.from(('data: ' + 'x'.repeat(1024 - 8) + '\n\n').repeat(batch));
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    repeat(res, event, total);
  } else if (url.pathname === '/v1/responses') {
    // A Responses answer: one short assistant message, its events after RESPONSES_PAD
    // bytes of comment lines (which a client's event reader skips), so that the answer
    // spans as many flow-control windows as a test needs.
    const pad = Number(process.env.RESPONSES_PAD || '0');
    const message = { type: 'message', role: 'assistant', id: 'msg_stub', status: 'completed',
                      content: [{ type: 'output_text', text: 'hi', annotations: [] }] };
    const events = [
      { type: 'response.created', response: { id: 'resp_stub', model: 'gpt-stub' } },
      { type: 'response.output_item.done', output_index: 0, item: message },
      { type: 'response.completed', response: { id: 'resp_stub', object: 'response', model: 'gpt-stub',
                                                output: [message],
                                                usage: { input_tokens: 10, input_tokens_details: { cached_tokens: 0 },
                                                         output_tokens: 2, output_tokens_details: { reasoning_tokens: 0 },
                                                         total_tokens: 12 } } },
    ];
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    repeat(res, ': ' + '.'.repeat(1024 - 3) + '\n', pad,
           events.map((e) => 'event: ' + e.type + '\ndata: ' + JSON.stringify(e) + '\n\n').join(''));
  } else if (url.pathname === '/paced') {
    // `n` events, one each `ms` milliseconds, each carrying the monotonic time it was
    // written at (ns).
    const n = Number(url.searchParams.get('n') || '10');
    const ms = Number(url.searchParams.get('ms') || '20');
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    let i = 0;
    const timer = setInterval(() => {
      if (i++ === n) { clearInterval(timer); res.end(); return; }
      res.write('data: ' + process.hrtime.bigint() + '\n\n');
    }, ms);
    res.on('close', () => clearInterval(timer));
  } else if (url.pathname === '/tls') {
    // Whether the connection resumed an earlier TLS session.
    const socket = req.stream ? req.stream.session.socket : req.socket;
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(socket.isSessionReused() ? 'resumed' : 'full');
  } else if (url.pathname === '/headers') {
    const hop = req.httpVersion === '2.0' ? {} : { 'connection': 'x-hop', 'x-hop': 'drop me' };
    res.writeHead(200, Object.assign({ 'content-type': 'application/json' }, hop));
    res.end(JSON.stringify(req.rawHeaders));
  } else if (url.pathname === '/chunked') {
    // Chunked framing named in the head, also in the answer to HEAD (which has no body).
    res.writeHead(200, { 'content-type': 'text/plain', 'transfer-encoding': 'chunked' });
    res.end(req.method === 'HEAD' ? undefined : 'chunked');
  } else if (url.pathname === '/trailers') {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.addTrailers({ 'x-checksum': 'abc' });
    res.end('body');
  } else if (url.pathname === '/goaway') {
    // Answers, then ends the connection, as a host closing an idle connection does.
    const session = req.stream ? req.stream.session : null;
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '4' });
    res.end('gone', () => setTimeout(() => (session ? session.close() : req.socket.end()), 20));
  } else {
    res.writeHead(200, { 'content-type': 'text/plain', 'content-length': '5' });
    res.end('hello');
  }
};
const app = http.createServer(handler);

const options = { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) };
if (mode === 'h1' || mode === 'alert') {
  options.ALPNCallback = ({ protocols }) => {
    console.log('offer ' + JSON.stringify(protocols));
    if (mode === 'alert') return undefined;
    return protocols.includes('http/1.1') ? 'http/1.1' : undefined;
  };
}
let server;
if (mode === 'h2') {
  server = http2.createSecureServer(Object.assign({ allowHTTP1: true }, options), handler);
  server.on('secureConnection', () => {
    connections++;
    console.log('connection ' + connections);
  });
} else {
  server = tls.createServer(options, (socket) => {
    connections++;
    console.log('connection ' + connections);
    app.emit('connection', socket);
  });
}
// As real hosts do: without it, an answer whose head and body are written apart waits
// for the client's delayed acknowledgement (40 ms) before its body goes out.
server.on('connection', (socket) => socket.setNoDelay(true));
server.listen(0, address || '127.0.0.1', () => console.log('port ' + server.address().port));
readline.createInterface({ input: process.stdin }).on('close', () => process.exit(0));
