#!/usr/bin/env python3
"""Forty forced update checks and forty cloud connection checks at once,
without a token, against upstreams that accept connections and never
answer; meanwhile GET /health every 20 ms on fresh connections. Prints the
/health times (p50, p99, max) during the storm, the statuses and times of
the checks, and every connection the server dropped.

Usage: outbound_bench.py --port P [--clients 40]
"""
import argparse
import collections
import http.client
import statistics
import threading
import time


def timed_get(port, method, path, body=None, timeout=120):
    started = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        headers = {"Content-Type": "application/json"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        response.read()
        connection.close()
        return response.status, time.monotonic() - started
    except Exception as error:  # a dropped connection is what this looks for
        return f"dropped ({type(error).__name__})", time.monotonic() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--clients", type=int, default=40)
    args = parser.parse_args()

    storm_over = threading.Event()
    health = []

    def watch_health():
        while not storm_over.is_set():
            health.append(timed_get(args.port, "GET", "/health", timeout=30))
            time.sleep(0.02)

    results = collections.defaultdict(list)
    lock = threading.Lock()

    def check(kind):
        if kind == "update":
            outcome = timed_get(args.port, "GET", "/api/system/update-status?force=true")
        else:
            outcome = timed_get(args.port, "POST", "/api/setup/sync-connection", body="{}")
        with lock:
            results[kind].append(outcome)

    watcher = threading.Thread(target=watch_health)
    watcher.start()
    time.sleep(0.5)
    threads = [threading.Thread(target=check, args=(kind,)) for _ in range(args.clients) for kind in ("update", "connection")]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    storm = time.monotonic() - started
    time.sleep(0.5)
    storm_over.set()
    watcher.join()

    times = sorted(seconds * 1000 for status, seconds in health if status == 200)
    failed = [status for status, _ in health if status != 200]
    print(f"storm of {2 * args.clients} checks lasted {storm:.1f} s")
    if times:
        print(f"GET /health during it: n={len(health)}  p50 {statistics.median(times):.1f} ms"
              f"  p99 {times[int(len(times) * 0.99) - 1 if len(times) > 1 else 0]:.1f} ms  max {times[-1]:.1f} ms"
              f"  not 200: {len(failed)} {collections.Counter(failed) if failed else ''}")
    for kind, outcomes in results.items():
        statuses = collections.Counter(str(status) for status, _ in outcomes)
        seconds = sorted(s for _, s in outcomes)
        print(f"{kind} checks: {dict(statuses)}  time min {seconds[0]:.1f} s  max {seconds[-1]:.1f} s")


if __name__ == "__main__":
    main()
