#!/usr/bin/env python3
"""A fault-injecting HTTP front for the local publisher, on 127.0.0.1 only.

Listens on --listen and passes every request on to nginx on --upstream,
except the requests a --fault rule picks, which it answers with an error
status or cuts off in the middle of the body:

    --fault PATH=ACTION[,after=N][,times=N]

ACTION is a status code (404, 500, ...) or "cut" (the upstream's status line,
headers and Content-Length, then half of the body, then the connection is
closed). The rule leaves the first `after` requests for PATH alone and then
acts on `times` requests (default: every one). One line per request goes to
stdout: "PATH ACTION" ("pass" for a request passed on unchanged).

The web seeds' keep-alive connections (/files/) are relayed as they are after
their first request; every other request is passed on with "Connection:
close", so each one is seen here.
"""
import argparse
import asyncio
import signal
import sys

HEAD_LIMIT = 64 * 1024


class Rule:
    def __init__(self, text):
        path, _, rest = text.partition("=")
        parts = rest.split(",")
        self.path = path
        self.action = parts[0]
        self.after = 0
        self.times = -1
        for p in parts[1:]:
            key, _, value = p.partition("=")
            if key == "after":
                self.after = int(value)
            elif key == "times":
                self.times = int(value)
            else:
                raise ValueError(f"unknown rule option {key}")
        if self.action != "cut" and not self.action.isdigit():
            raise ValueError(f"unknown action {self.action}")
        self.seen = 0

    def take(self, path):
        """True when this request for `path` gets the fault."""
        if path != self.path:
            return False
        self.seen += 1
        if self.seen <= self.after:
            return False
        return self.times < 0 or self.seen - self.after <= self.times


def say(line):
    print(line, flush=True)


def with_connection_close(head):
    lines = head.split(b"\r\n")
    kept = [lines[0]] + [
        l for l in lines[1:] if l and not l.lower().startswith((b"connection:", b"keep-alive:"))
    ]
    return b"\r\n".join(kept + [b"Connection: close", b"", b""])


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def answer_status(writer, code):
    reason = {404: "Not Found", 500: "Internal Server Error", 503: "Service Unavailable"}.get(
        code, "Error")
    body = f"<html><body>{code} {reason}</body></html>\n".encode()
    writer.write(
        f"HTTP/1.1 {code} {reason}\r\nContent-Type: text/html\r\n"
        f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n".encode() + body)
    await writer.drain()


async def answer_cut(writer, head, upstream):
    reader_u, writer_u = await asyncio.open_connection("127.0.0.1", upstream)
    writer_u.write(with_connection_close(head))
    await writer_u.drain()
    response = b""
    while True:
        data = await reader_u.read(65536)
        if not data:
            break
        response += data
    writer_u.close()
    top, sep, body = response.partition(b"\r\n\r\n")
    # At least one byte goes, at least one stays out.
    keep = max(1, len(body) // 2) if len(body) > 1 else 0
    writer.write(top + sep + body[:keep])
    await writer.drain()


async def handle(reader, writer, rules, upstream):
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
        writer.close()
        return
    try:
        target = head.split(b"\r\n", 1)[0].split(b" ")[1].decode("latin-1")
    except IndexError:
        writer.close()
        return
    path = target.split("?", 1)[0]
    rule = next((r for r in rules if r.take(path)), None)
    try:
        if rule is not None:
            say(f"{path} {rule.action}")
            if rule.action == "cut":
                await answer_cut(writer, head, upstream)
            else:
                await answer_status(writer, int(rule.action))
            writer.close()
            return
        if not path.startswith("/stat"):
            say(f"{path} pass")
        reader_u, writer_u = await asyncio.open_connection("127.0.0.1", upstream)
        if path.startswith("/files/"):
            writer_u.write(head)
            await writer_u.drain()
            await asyncio.gather(pipe(reader, writer_u), pipe(reader_u, writer))
        else:
            writer_u.write(with_connection_close(head))
            await writer_u.drain()
            await pipe(reader_u, writer)
            writer_u.close()
    except ConnectionError:
        writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--upstream", type=int, required=True)
    parser.add_argument("--fault", action="append", default=[])
    args = parser.parse_args()
    rules = [Rule(f) for f in args.fault]
    server = await asyncio.start_server(
        lambda r, w: handle(r, w, rules, args.upstream), "127.0.0.1", args.listen,
        limit=HEAD_LIMIT, reuse_address=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for s in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(s, stop.set)
    say("ready")
    async with server:
        await stop.wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except ValueError as e:
        print(f"http_front: {e}", file=sys.stderr)
        sys.exit(2)
