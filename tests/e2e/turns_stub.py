#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI Responses endpoint that plays tool-calling turns: a
request whose input holds fewer than TURN_CALLS function-call outputs is answered with one
more function call, the others with a short message, so one prompt makes TURN_CALLS + 1
model requests in quick succession (several within one second). Every answer reports token
counts of its own (request n: input 1000 n + 21 with 100 n cached, output 10 n + 4 with n
reasoning), and each request's truth (arrival time, response id, counts) is appended as one
JSON line to the file given as the first argument. Other POSTs get an empty
JSON object and count for nothing. With a certificate and key as second and third
argument it also serves HTTPS on 127.0.0.1:443. Prints the port; stops on SIGTERM."""
import json
import sys
import threading
import time

# The shared module beside this one is read, not cached into the source folder.
sys.dont_write_bytecode = True
from stub_server import Handler, serve, sse

TRUTH = sys.argv[1]
TURN_CALLS = 3
lock = threading.Lock()
served = [0]


def answer(n, calls_done, model):
    rid = f"resp_turn_{n}"
    if calls_done < TURN_CALLS:
        item = {"type": "function_call", "id": f"fc_{n}", "call_id": f"call_{n}", "name": "shell",
                "arguments": json.dumps({"command": ["true"]}), "status": "completed"}
    else:
        item = {"type": "message", "role": "assistant", "id": f"msg_{n}", "status": "completed",
                "content": [{"type": "output_text", "text": "done", "annotations": []}]}
    usage = {"input_tokens": 1000 * n + 21, "input_tokens_details": {"cached_tokens": 100 * n},
             "output_tokens": 10 * n + 4, "output_tokens_details": {"reasoning_tokens": n}}
    usage["total_tokens"] = usage["input_tokens"] + usage["output_tokens"]
    body = sse([
        {"type": "response.created", "response": {"id": rid, "model": model}},
        {"type": "response.output_item.done", "output_index": 0, "item": item},
        {"type": "response.completed", "response": {"id": rid, "object": "response", "model": model,
                                                    "output": [item], "usage": usage}},
    ])
    return rid, usage, body


class Turns(Handler):
    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("content-length") or 0))
        route = self.path.split("?")[0]
        if route == "/v1/messages":
            return self.anthropic(raw)
        if route.endswith(":streamGenerateContent") or route.endswith(":generateContent"):
            return self.gemini(route, raw)
        if not route.endswith("/responses"):
            # Not a model request (the client's own analytics and the like): no tokens.
            return self.reply(b"{}", "application/json")
        try:
            req = json.loads(raw)
        except ValueError:
            req = {}
        items = req.get("input") if isinstance(req.get("input"), list) else []
        calls_done = sum(1 for i in items if isinstance(i, dict) and i.get("type") == "function_call_output")
        model = req.get("model") or "gpt-stub"
        with lock:
            served[0] += 1
            n = served[0]
            rid, usage, body = answer(n, calls_done, model)
            with open(TRUTH, "a") as f:
                f.write(json.dumps({"n": n, "at": time.time(), "path": self.path, "response_id": rid,
                                    "model": model, "tool": "codex-cli", "usage": usage}) + "\n")
        self.reply(body, "text/event-stream")

    def anthropic(self, raw):
        try:
            req = json.loads(raw)
        except ValueError:
            req = {}
        model = req.get("model") or "claude-stub"
        blocks = [b for m in req.get("messages") or [] if isinstance(m.get("content"), list) for b in m["content"]]
        calls_done = sum(1 for b in blocks if isinstance(b, dict) and b.get("type") == "tool_result")
        tools = [t.get("name") for t in req.get("tools") or [] if isinstance(t, dict)]
        with lock:
            served[0] += 1
            n = served[0]
            usage = {"input_tokens": 1000 * n + 41, "output_tokens": 10 * n + 8}
            with open(TRUTH, "a") as f:
                f.write(json.dumps({"n": n, "at": time.time(), "path": "/v1/messages", "model": model, "tool": "claude-code",
                                    "usage": dict(usage)}) + "\n")
        mid = "msg_turn_%d" % n
        if tools and calls_done < TURN_CALLS:
            name = "Glob" if "Glob" in tools else tools[0]
            block = {"type": "tool_use", "id": "toolu_%d" % n, "name": name, "input": {"pattern": "*"}}
            stop = "tool_use"
        else:
            block = {"type": "text", "text": "done"}
            stop = "end_turn"
        start_usage = {"input_tokens": usage["input_tokens"], "output_tokens": 1,
                       "cache_read_input_tokens": 0, "cache_creation_input_tokens": 0}
        if req.get("stream"):
            events = [{"type": "message_start", "message": {"id": mid, "type": "message", "role": "assistant", "model": model,
                                                            "content": [], "stop_reason": None, "usage": start_usage}}]
            if block["type"] == "text":
                events += [{"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                           {"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": "done"}}]
            else:
                events += [{"type": "content_block_start", "index": 0, "content_block": dict(block, input={})},
                           {"type": "content_block_delta", "index": 0,
                            "delta": {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}}]
            events += [{"type": "content_block_stop", "index": 0},
                       {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                        "usage": {"output_tokens": usage["output_tokens"]}},
                       {"type": "message_stop"}]
            body, ctype = sse(events), "text/event-stream"
        else:
            doc = {"id": mid, "type": "message", "role": "assistant", "model": model, "content": [block],
                   "stop_reason": stop, "stop_sequence": None, "usage": dict(start_usage, output_tokens=usage["output_tokens"])}
            body, ctype = json.dumps(doc).encode(), "application/json"
        self.reply(body, ctype, [("request-id", "req_turn_%d" % n)])

    def gemini(self, route, raw):
        try:
            req = json.loads(raw)
        except ValueError:
            req = {}
        model = route.rsplit("/", 1)[-1].split(":")[0]
        stream = route.endswith(":streamGenerateContent")
        parts = [p for c in req.get("contents") or [] for p in c.get("parts") or [] if isinstance(p, dict)]
        calls_done = sum(1 for p in parts if "functionResponse" in p)
        with lock:
            served[0] += 1
            n = served[0]
            usage = {"promptTokenCount": 1000 * n + 31, "candidatesTokenCount": 10 * n + 6}
            usage["totalTokenCount"] = usage["promptTokenCount"] + usage["candidatesTokenCount"]
            with open(TRUTH, "a") as f:
                f.write(json.dumps({"n": n, "at": time.time(), "path": route, "model": model, "tool": "gemini-cli",
                                    "usage": {"input_tokens": usage["promptTokenCount"],
                                              "output_tokens": usage["candidatesTokenCount"]}}) + "\n")
        if not stream:
            # A side call asks for JSON of its own shape; an empty object leaves it at its default.
            part = {"text": "{}"}
        elif calls_done < TURN_CALLS:
            part = {"functionCall": {"name": "list_directory", "args": {"dir_path": "."}}}
        else:
            part = {"text": "done"}
        doc = {"candidates": [{"content": {"role": "model", "parts": [part]}, "finishReason": "STOP", "index": 0}],
               "usageMetadata": usage, "modelVersion": model, "responseId": "gem_%d" % n}
        if stream:
            body = ("data: " + json.dumps(doc) + "\r\n\r\n").encode()
            ctype = "text/event-stream"
        else:
            body = json.dumps(doc).encode()
            ctype = "application/json"
        self.reply(body, ctype)


if len(sys.argv) > 3:
    serve(Turns, sys.argv[2], sys.argv[3])
else:
    serve(Turns)
