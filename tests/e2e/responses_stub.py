#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI Responses endpoint: every POST is answered with one
short streamed assistant message. Prints the port it listens on; stops on SIGTERM."""
import http.server
import json
import sys


def sse(events):
    return "".join(f"event: {e['type']}\ndata: {json.dumps(e)}\n\n" for e in events).encode()


MESSAGE = {"type": "message", "role": "assistant", "id": "msg_stub", "status": "completed",
           "content": [{"type": "output_text", "text": "hi", "annotations": []}]}
BODY = sse([
    {"type": "response.created", "response": {"id": "resp_stub", "model": "gpt-stub"}},
    {"type": "response.output_item.done", "output_index": 0, "item": MESSAGE},
    {"type": "response.completed", "response": {
        "id": "resp_stub", "object": "response", "model": "gpt-stub", "output": [MESSAGE],
        "usage": {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 2,
                  "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 12}}},
])


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length") or 0))
        sys.stderr.write("POST %s\n" % self.path)
        sys.stderr.flush()
        self.send_response(200)
        self.send_header("content-type", "text/event-stream")
        self.send_header("content-length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)

    def do_GET(self):
        self.send_response(404)
        self.send_header("content-length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
