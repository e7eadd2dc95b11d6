// Clients that stop reading: each opens its own connection through the proxy (CONNECT,
// then TLS trusting <ca.pem>), asks for `path`, and after the answer's head
// reads nothing more.
//   node stall.js <proxy port> <host> <port> <path> <count> <h1|h2> <ca.pem>
// Prints "heads <count>" once every answer's head has come (or "failed <why>" and exits),
// then holds the connections until its standard input ends.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const http2 = require('http2');
const tls = require('tls');

const [proxyPort, host, port, path, countText, version, caFile] = process.argv.slice(2);
const ca = fs.readFileSync(caFile);
const count = Number(countText);
let heads = 0;
const held = [];

const fail = (why) => { console.log('failed ' + why); process.exit(1); };
const gotHead = (status) => {
  if (status !== 200) fail('status ' + status);
  if (++heads === count) console.log('heads ' + count);
};

const tunnel = (then) => {
  const connect = http.request({ host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: host + ':' + port });
  connect.on('connect', (res, socket) => {
    if (res.statusCode !== 200) fail('connect ' + res.statusCode);
    held.push(socket);
    then(socket);
  });
  connect.on('error', (e) => fail(e.message));
  connect.end();
};

for (let i = 0; i < count; i++) {
  tunnel((socket) => {
    if (version === 'h2') {
      const session = http2.connect('https://' + host + ':' + port, {
        createConnection: () => tls.connect({ socket, servername: host, ca, ALPNProtocols: ['h2'] }),
      });
      session.on('error', (e) => fail(e.message));
      const req = session.request({ ':method': 'GET', ':path': path });
      req.on('response', (h) => gotHead(h[':status']));
      req.on('error', (e) => fail(e.message));
      req.pause();
      held.push(session);
    } else {
      const req = https.request({
        host, port: Number(port), method: 'GET', path,
        createConnection: () => tls.connect({ socket, servername: host, ca, ALPNProtocols: ['http/1.1'] }),
      }, (answer) => {
        answer.pause();
        gotHead(answer.statusCode);
      });
      req.on('error', (e) => fail(e.message));
      req.end();
    }
  });
}
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
