// A Node.js https client that goes through the proxy the way agents do: CONNECT to the
// proxy, then TLS to the target over that tunnel, trusting NODE_EXTRA_CA_CERTS.
//   node client.js <proxy port> <host> <port> <method> <path> <body file|-> <out file|->
// Prints "status <code>"; with <out file> "-" it prints every body chunk as
// "chunk <text>" instead of writing a file (for event streams).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const tls = require('tls');

const [proxyPort, host, port, method, path, bodyFile, outFile] = process.argv.slice(2);

const connect = http.request({ host: '127.0.0.1', port: Number(proxyPort), method: 'CONNECT', path: host + ':' + port });
connect.on('connect', (res, socket) => {
  if (res.statusCode !== 200) { console.log('connect ' + res.statusCode); process.exit(1); }
  const req = https.request({
    host, port: Number(port), method, path,
    createConnection: () => tls.connect({ socket, servername: host, ALPNProtocols: ['http/1.1'] }),
  }, (answer) => {
    console.log('status ' + answer.statusCode);
    if (outFile === '-') {
      answer.setEncoding('utf8');
      answer.on('data', (d) => console.log('chunk ' + JSON.stringify(d)));
      answer.on('end', () => { console.log('end'); process.exit(0); });
    } else {
      const out = fs.createWriteStream(outFile);
      answer.pipe(out);
      out.on('finish', () => process.exit(0));
    }
  });
  req.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
  if (bodyFile !== '-') fs.createReadStream(bodyFile).pipe(req); else req.end();
});
connect.on('error', (e) => { console.log('error ' + e.message); process.exit(1); });
connect.end();
