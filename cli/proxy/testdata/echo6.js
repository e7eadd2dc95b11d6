// A TCP echo server on [::1] for the tunnel tests: prints "port <P>", echoes every byte,
// half-closes when its peer does and then prints "closed <bytes>". Stops at the end of
// its standard input.
'use strict';
const net = require('net');
const server = net.createServer({ allowHalfOpen: true }, (socket) => {
  let total = 0;
  socket.on('data', (d) => { total += d.length; socket.write(d); });
  socket.on('end', () => { socket.end(); console.log('closed ' + total); });
  socket.on('error', () => {});
});
server.listen(0, '::1', () => console.log('port ' + server.address().port));
process.stdin.on('data', () => {});
process.stdin.on('end', () => process.exit(0));
