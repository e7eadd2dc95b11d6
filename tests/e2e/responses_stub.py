#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI Responses endpoint: every POST is answered with one
short streamed assistant message. Prints the port it listens on; stops on SIGTERM."""
import sys

# The shared module beside this one is read, not cached into the source folder.
sys.dont_write_bytecode = True
from stub_server import Handler, serve, sse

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


class Responses(Handler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length") or 0))
        sys.stderr.write("POST %s\n" % self.path)
        sys.stderr.flush()
        self.reply(BODY, "text/event-stream")


serve(Responses)
