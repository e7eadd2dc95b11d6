"""What the loopback stand-ins for the model endpoints share: the server-sent events of the
Responses API, a request handler that answers with one whole body (and 404 to every GET,
without logging), and the server that prints its port and serves until SIGTERM."""
import http.server
import json
import threading


def sse(events):
    return "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, body, ctype, headers=()):
        """Answers 200 with `body` of type `ctype`, the `headers` (name, value) first."""
        self.send_response(200)
        self.send_header("content-type", ctype)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.send_response(404)
        self.send_header("content-length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def serve(handler, cert=None, key=None):
    """Serves `handler` on a free loopback port, and with a certificate and key HTTPS on
    127.0.0.1:443 as well (for the model hosts' own names mapped to the loopback); prints
    the port and serves until the process ends."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if cert:
        import ssl
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols(["http/1.1"])
        tls = http.server.ThreadingHTTPServer(("127.0.0.1", 443), handler)
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
        threading.Thread(target=tls.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()
