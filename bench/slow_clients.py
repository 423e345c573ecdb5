#!/usr/bin/env python3
"""Holds many idle or trickling connections open against one HTTP server
from other loopback addresses, and meanwhile times a normal client's requests.

Half of the connections send nothing; the other half send a request line and
then one header byte per second, never finishing. A connection the server
closes is opened again, so that about --connections are attempted the whole
time. A normal client (127.0.0.1, a new connection per request) asks every
--paths every 250 ms; the script prints the time of each answer (p50, p95,
max) and the statuses seen.

Loopback only; stops by itself after --seconds.
"""
import argparse
import errno
import http.client
import resource
import selectors
import socket
import statistics
import threading
import time


def raise_open_file_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Crowd:
    def __init__(self, port, count, sources):
        self.port = port
        self.count = count
        self.sources = sources
        self.selector = selectors.DefaultSelector()
        self.sockets = {}  # socket -> (source, trickles)
        self.opened = 0
        self.closed_by_server = 0
        self.refused = 0
        self.next_slot = 0

    def open_one(self, slot):
        source = self.sources[slot % len(self.sources)]
        trickles = slot % 2 == 1
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.bind((source, 0))
            result = sock.connect_ex(("127.0.0.1", self.port))
        except OSError:
            sock.close()
            self.refused += 1
            return
        if result not in (0, errno.EINPROGRESS):
            sock.close()
            self.refused += 1
            return
        self.sockets[sock] = trickles
        self.selector.register(sock, selectors.EVENT_READ)
        self.opened += 1
        if trickles:
            self.send(sock, b"GET /health HTTP/1.1\r\nHost: x\r\nX-Slow: ")

    def drop(self, sock):
        self.selector.unregister(sock)
        del self.sockets[sock]
        sock.close()
        self.closed_by_server += 1

    def send(self, sock, data):
        try:
            sock.send(data)
        except BlockingIOError:
            pass
        except OSError:
            pass  # noticed as a close by the reader

    def top_up(self):
        # At most one round of attempts per call: a server that refuses (or
        # has ended) must not keep this loop spinning past --seconds.
        for _ in range(self.count - len(self.sockets)):
            self.open_one(self.next_slot)
            self.next_slot += 1

    def run(self, until, ready):
        self.top_up()
        ready.set()
        next_trickle = time.monotonic() + 1.0
        while time.monotonic() < until:
            for key, _ in self.selector.select(timeout=0.1):
                sock = key.fileobj
                try:
                    data = sock.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.drop(sock)
            now = time.monotonic()
            if now >= next_trickle:
                for sock, trickles in list(self.sockets.items()):
                    if trickles:
                        self.send(sock, b"a")
                next_trickle = now + 1.0
            self.top_up()
        for sock in list(self.sockets):
            self.selector.unregister(sock)
            sock.close()


def timed_get(port, path, token):
    headers = {"Authorization": "Bearer " + token} if token else {}
    start = time.monotonic()
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        conn.request("GET", path, headers=headers)
        response = conn.getresponse()
        response.read()
        status = response.status
        conn.close()
    except (OSError, http.client.HTTPException) as error:
        status = type(error).__name__
    return status, (time.monotonic() - start) * 1000.0


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(share * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--connections", type=int, default=1000)
    parser.add_argument("--first-source", type=int, default=2, help="127.0.0.N, the first of the crowd's addresses")
    parser.add_argument("--sources", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--token", default="")
    parser.add_argument("--paths", nargs="+", default=["/health"])
    parser.add_argument("--label", default="")
    args = parser.parse_args()
    raise_open_file_limit()

    sources = ["127.0.0.%d" % n for n in range(args.first_source, args.first_source + args.sources)]
    crowd = Crowd(args.port, args.connections, sources)
    ready = threading.Event()
    until = time.monotonic() + args.seconds
    thread = threading.Thread(target=crowd.run, args=(until, ready))
    thread.start()
    ready.wait()
    time.sleep(1.0)

    timings = {path: [] for path in args.paths}
    statuses = {path: {} for path in args.paths}
    held = []
    while time.monotonic() < until - 0.5:
        held.append(len(crowd.sockets))
        for path in args.paths:
            status, took = timed_get(args.port, path, args.token)
            timings[path].append(took)
            statuses[path][status] = statuses[path].get(status, 0) + 1
        time.sleep(0.25)
    thread.join()

    print("%s crowd: %d connections attempted from %s-%s (%d opened in all, %d closed by the server, "
          "%d not opened); connections held while timing: min %d, mean %d"
          % (args.label, args.connections, sources[0], sources[-1], crowd.opened, crowd.closed_by_server,
             crowd.refused, min(held), statistics.mean(held)))
    for path in args.paths:
        values = timings[path]
        print("%s   GET %-28s %3d answers  p50 %7.1f ms  p95 %7.1f ms  max %7.1f ms  statuses %s"
              % (args.label, path, len(values), percentile(values, 0.5), percentile(values, 0.95), max(values),
                 statuses[path]))


if __name__ == "__main__":
    main()
