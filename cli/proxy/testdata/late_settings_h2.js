// An HTTP/2 host that sends its connection preface (its SETTINGS) only once the first
// request's HEADERS have come, which HTTP/2 allows: then it answers that request with
// status 200 and the body "answered".
//   node late_settings_h2.js <cert.pem> <key.pem>
// Prints "port <P>" first. Stops at the end of its standard input.
'use strict';
const fs = require('fs');
const tls = require('tls');
const readline = require('readline');

const [certFile, keyFile] = process.argv.slice(2);

function frame(type, flags, stream, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(9);
  head.writeUIntBE(payload.length, 0, 3);
  head[3] = type;
  head[4] = flags;
  head.writeUInt32BE(stream, 5);
  return Buffer.concat([head, payload]);
}

const SETTINGS = 4, HEADERS = 1, DATA = 0, ACK = 1, END_STREAM = 1, END_HEADERS = 4;
const options = { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile), ALPNProtocols: ['h2'] };
const server = tls.createServer(options, (socket) => {
  let input = Buffer.alloc(0);
  let preface = false;
  let answered = false;
  socket.on('data', (d) => {
    input = Buffer.concat([input, d]);
    if (!preface) {
      if (input.length < 24) return;
      input = input.subarray(24);
      preface = true;
    }
    while (input.length >= 9) {
      const length = input.readUIntBE(0, 3);
      if (input.length < 9 + length) return;
      const type = input[3];
      const stream = input.readUInt32BE(5) & 0x7fffffff;
      input = input.subarray(9 + length);
      if (type !== HEADERS || answered) continue;
      answered = true;
      // Our SETTINGS, the acknowledgement of the client's, then the answer (":status"
      // 200 is entry 8 of the static table).
      socket.write(Buffer.concat([frame(SETTINGS, 0, 0), frame(SETTINGS, ACK, 0),
                                  frame(HEADERS, END_HEADERS, stream, Buffer.from([0x88])),
                                  frame(DATA, END_STREAM, stream, Buffer.from('answered'))]));
    }
  });
  socket.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log('port ' + server.address().port));
readline.createInterface({ input: process.stdin }).on('close', () => process.exit(0));
