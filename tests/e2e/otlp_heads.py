#!/usr/bin/env python3
"""Exporters beside connections that hold unfinished request heads at an OTLP port.

    otlp_heads.py PORT [HEADS] [EXPORTERS] [EXPORTS] [same]

A holder process (run as uid 65534 when this runs as root and "same" is not given, so that
the heads come from another user) keeps HEADS connections (300) that send a request head one byte a second and
opens each again as soon as the receiver closes it. Once the receiver has closed as many as
it holds, EXPORTERS threads (16) each send EXPORTS (8) OTLP JSON log exports, every other
one on a kept-alive connection. Prints the answers and exits non-zero unless every export
was answered 200.
"""
import http.client
import json
import os
import select
import signal
import socket
import sys
import threading
import time

port = int(sys.argv[1])
heads = int(sys.argv[2]) if len(sys.argv) > 2 else 300
exporters = int(sys.argv[3]) if len(sys.argv) > 3 else 16
exports = int(sys.argv[4]) if len(sys.argv) > 4 else 8
other_user = os.getuid() == 0 and (len(sys.argv) <= 5 or sys.argv[5] != "same")
HEAD = ("POST /v1/logs HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
        "Content-Length: 2\r\nX-Padding: %s\r\n\r\n{}" % (port, "p" * 4000)).encode()
# The holder's reopenings before the exporters start: more than the receiver holds.
FULL = 400
# Each export's answer (and the wait for the holder) is bounded by this.
DEADLINE_S = 60


def holder(report_fd):
    """Holds the heads; writes one byte to report_fd once FULL have been reopened."""
    if other_user:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    conns = {}  # socket -> bytes of the head sent

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        conns[s] = 0

    for _ in range(heads):
        open_one()
    reopened = 0
    reported = False
    next_byte = 0.0
    while True:
        now = time.monotonic()
        if now >= next_byte:
            next_byte = now + 1.0
            for s, sent in list(conns.items()):
                if sent >= len(HEAD) - 1:
                    continue
                try:
                    if s.send(HEAD[sent:sent + 1]) == 1:
                        conns[s] = sent + 1
                except (BlockingIOError, InterruptedError):
                    pass
                except OSError:
                    pass  # closed: seen by select below
        readable, _, broken = select.select(list(conns), [], list(conns), max(0.0, next_byte - time.monotonic()))
        for s in set(readable) | set(broken):
            # An answer (408, 503) or the close: the connection is gone, open another.
            s.close()
            del conns[s]
            open_one()
            reopened += 1
        if reopened >= FULL and not reported:
            os.write(report_fd, b"f")
            reported = True


def export_body(exporter, i):
    now_ns = str(time.time_ns())
    rec = {"timeUnixNano": now_ns, "body": {"stringValue": "claude_code.api_request"}, "attributes": [
        {"key": "session.id", "value": {"stringValue": "heads-%d" % exporter}},
        {"key": "model", "value": {"stringValue": "claude-sonnet-4-5"}},
        {"key": "input_tokens", "value": {"intValue": "10"}},
        {"key": "output_tokens", "value": {"intValue": "5"}},
        {"key": "request_id", "value": {"stringValue": "heads-%d-%d" % (exporter, i)}}]}
    return json.dumps({"resourceLogs": [{
        "resource": {"attributes": [{"key": "service.name", "value": {"stringValue": "claude-code"}}]},
        "scopeLogs": [{"scope": {"name": "com.anthropic.claude_code.events"}, "logRecords": [rec]}]}]})


def exporter(n, answers, lock):
    kept = None
    for i in range(exports):
        fresh = i % 2 == 0
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE_S) if fresh else kept
        if conn is None:
            conn = kept = http.client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE_S)
        try:
            conn.request("POST", "/v1/logs", body=export_body(n, i), headers={"Content-Type": "application/json"})
            r = conn.getresponse()
            r.read()
            answer = str(r.status)
        except (OSError, http.client.HTTPException) as e:
            answer = ("new connection: " if fresh else "kept connection: ") + type(e).__name__
        if fresh:
            conn.close()
        with lock:
            answers[answer] = answers.get(answer, 0) + 1


def main():
    r, w = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(r)
        try:
            holder(w)
        finally:
            os._exit(0)
    os.close(w)
    try:
        ready, _, _ = select.select([r], [], [], DEADLINE_S)
        if not ready:
            print("otlp heads: the receiver never closed %d held heads" % FULL)
            return 1
        print("otlp heads: %d heads held%s, %d reopened" % (
            heads, " by uid 65534" if other_user else " by the agent's user", FULL))
        answers, lock = {}, threading.Lock()
        threads = [threading.Thread(target=exporter, args=(n, answers, lock)) for n in range(exporters)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print("otlp heads: answers of %d exports: %s" % (exporters * exports, json.dumps(answers, sort_keys=True)))
        return 0 if answers == {"200": exporters * exports} else 1
    finally:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)


sys.exit(main())
