// One GET with Node.js's own clients, timed: through the proxy (CONNECT, then TLS over the
// tunnel) or straight to the host, over HTTP/1.1 or HTTP/2 (ALPN offering that one alone).
//   node stream_client.js <proxy port|0> <host> <port> <path> <h1|h2> <ca.pem> [connect port]
// With proxy port 0 the host is reached at 127.0.0.1:<connect port>. Prints
// "<bytes> <seconds> <first byte seconds> <median lateness us>" once the answer has ended;
// the lateness is that of events "data: <monotonic ns>" (when the host writes them) from
// their writing to their arrival here, 0 when no event carried a time.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const http2 = require('http2');
const net = require('net');
const tls = require('tls');

const [proxyPort, host, port, path, version, caFile, connectPort] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);

const withSocket = (then) => {
  if (proxyPort === '0') {
    const socket = net.connect(Number(connectPort), '127.0.0.1', () => then(socket));
    socket.setNoDelay(true);
    return;
  }
  const connect = http.request({ host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: host + ':' + port });
  connect.on('connect', (res, socket) => {
    if (res.statusCode !== 200) { console.log('connect ' + res.statusCode); process.exit(1); }
    socket.setNoDelay(true);
    then(socket);
  });
  connect.end();
};

// TLS names no host by its address: a host given as one is reached without a server name.
const servername = net.isIP(host) ? undefined : host;

withSocket((socket) => {
  const start = process.hrtime.bigint();
  let first = 0n;
  let bytes = 0;
  const late = [];
  const timed = path.includes('/paced');
  const seconds = (t) => Number(t - start) / 1e9;
  const done = () => {
    late.sort((a, b) => a - b);
    const median = late.length > 0 ? late[Math.floor(late.length / 2)] : 0;
    console.log(bytes + ' ' + seconds(process.hrtime.bigint()).toFixed(6) + ' ' + seconds(first).toFixed(6) + ' ' +
                median.toFixed(1));
    process.exit(0);
  };
  const data = (d) => {
    const now = process.hrtime.bigint();
    if (bytes === 0) first = now;
    bytes += d.length;
    if (timed) for (const m of d.toString().matchAll(/data: (\d+)/g)) late.push(Number(now - BigInt(m[1])) / 1000);
  };
  if (version === 'h2') {
    const session = http2.connect('https://' + host + ':' + port, {
      createConnection: () => tls.connect({ socket, host, servername, ca, ALPNProtocols: ['h2'] }),
    });
    const req = session.request({ ':method': 'GET', ':path': path });
    req.on('data', data);
    req.on('end', done);
  } else {
    const req = https.request({
      host, port: Number(port), method: 'GET', path,
      createConnection: () => tls.connect({ socket, host, servername, ca, ALPNProtocols: ['http/1.1'] }),
    }, (answer) => {
      answer.on('data', data);
      answer.on('end', done);
    });
    req.end();
  }
});
