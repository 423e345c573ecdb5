#!/usr/bin/env python3
"""Drives one API server (TIKRO-Brio --serve-api, POS role) through the
request patterns that must not make it hold much memory, and prints the
server's resident memory (VmRSS) for each: before the pattern, its peak
(sampled every 10 ms), and 5 s after the pattern's last answer.

Patterns:
  anonymous  eight requests at once, each announcing a 30 MB body, no token
  pictures   six 20-megapixel JPEG pictures uploaded at once
  import     a 30 MB inventory spreadsheet (140,000 rows) imported
  sales      a day of sales (20,000), four clients at a time

Usage: memory_bench.py --port P --pid PID --photo FILE [--sales N] [--rows N]
Loopback only. Every answer's status is counted and printed.
"""
import argparse
import collections
import http.client
import json
import socket
import threading
import time

BODY_BYTES = 30 * 1024 * 1024


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Sampler:
    """Keeps the highest VmRSS seen since the last reset."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = 0
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while self.running:
            value = rss_kib(self.pid)
            with self.lock:
                self.peak = max(self.peak, value)
            time.sleep(0.01)

    def reset(self):
        with self.lock:
            self.peak = rss_kib(self.pid)

    def read_peak(self):
        with self.lock:
            return self.peak


class Api:
    def __init__(self, port, token=None):
        self.port = port
        self.token = token
        self.connection = None

    def call(self, method, path, body=None, content_type="application/json", timeout=600):
        if self.connection is not None:
            try:
                return self.exchange(method, path, body, content_type, timeout)
            except (ConnectionError, http.client.RemoteDisconnected):
                pass  # the server closed the idle keep-alive connection: once more on a new one
        return self.exchange(method, path, body, content_type, timeout)

    def exchange(self, method, path, body, content_type, timeout):
        if self.connection is None:
            self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {}
        if self.token:
            headers["Authorization"] = "Bearer " + self.token
        if body is not None:
            if not isinstance(body, (bytes, bytearray)):
                body = json.dumps(body).encode()
            headers["Content-Type"] = content_type
        try:
            self.connection.request(method, path, body=body, headers=headers)
            response = self.connection.getresponse()
            data = response.read()
            if response.getheader("Connection", "").lower() == "close":
                self.close()
            return response.status, data
        except (ConnectionError, http.client.HTTPException, socket.timeout):
            self.close()
            raise

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def expect(result, *statuses):
    status, data = result
    if status not in statuses:
        raise SystemExit(f"bench: answer {status}: {data[:300]!r}")
    return json.loads(data) if data else None


def anonymous_body(port, path, statuses):
    """Announces a 30 MB body without a token and sends it while the server
    lets it; records the status it answered (or how the connection ended)."""
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=120)
        head = (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                f"Content-Length: {BODY_BYTES}\r\n\r\n").encode()
        sock.sendall(head)
        chunk = b"x" * 65536
        sent = 0
        try:
            while sent < BODY_BYTES:
                sent += sock.send(chunk[: min(len(chunk), BODY_BYTES - sent)])
        except (BrokenPipeError, ConnectionResetError):
            pass
        answer = b""
        try:
            while b"\r\n" not in answer:
                part = sock.recv(4096)
                if not part:
                    break
                answer += part
        except ConnectionResetError:
            pass
        sock.close()
        status = answer.split(b" ")[1].decode() if answer.startswith(b"HTTP/1.1 ") else "no answer"
        statuses.append(f"{status} after {sent // (1024 * 1024)} MB sent")
    except OSError as error:
        statuses.append(f"error {error}")


def multipart(filename, content):
    boundary = "tikro-bench-boundary"
    head = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{filename}\"\r\n"
            f"Content-Type: image/jpeg\r\n\r\n").encode()
    return head + content + f"\r\n--{boundary}--\r\n".encode(), f"multipart/form-data; boundary={boundary}"


def in_parallel(count, target):
    threads = [threading.Thread(target=target, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--photo", required=True)
    parser.add_argument("--sales", type=int, default=20000)
    parser.add_argument("--rows", type=int, default=140000)
    parser.add_argument("--only", default="anonymous,pictures,import,sales")
    args = parser.parse_args()
    only = set(args.only.split(","))

    sampler = Sampler(args.pid)
    setup = Api(args.port)
    expect(setup.call("POST", "/api/setup/register-store-admin",
                      {"full_name": "Administradora de prueba", "username": "bench.admin",
                       "password": "clave-de-prueba-1"}), 200)
    login = expect(setup.call("POST", "/api/auth/login", {"username": "bench.admin", "password": "clave-de-prueba-1"}),
                   200)
    admin = Api(args.port, login["access_token"])
    me = expect(admin.call("GET", "/api/auth/me"), 200)
    user_id = me.get("id") or me.get("user", {}).get("id")
    store_id = me.get("store_id") or 1
    time.sleep(6)

    rows = []

    def measure(name, run):
        before = rss_kib(args.pid)
        sampler.reset()
        started = time.monotonic()
        notes = run()
        seconds = time.monotonic() - started
        peak = sampler.read_peak()
        time.sleep(5)
        settled = rss_kib(args.pid)
        rows.append((name, before, peak, settled, seconds, notes))
        print(f"{name:<34} before {before / 1024:7.1f} MB   peak {peak / 1024:7.1f} MB"
              f"   (+{(peak - before) / 1024:6.1f})   5 s later {settled / 1024:6.1f} MB   {seconds:6.1f} s   {notes}",
              flush=True)

    if "anonymous" in only:
        def anonymous():
            statuses = []
            in_parallel(8, lambda i: anonymous_body(args.port, "/api/inventory/import-csv-json", statuses))
            return dict(collections.Counter(statuses))
        measure("eight anonymous 30 MB bodies", anonymous)

    if "pictures" in only:
        photo = open(args.photo, "rb").read()
        products = []
        for i in range(6):
            product = expect(admin.call("POST", "/api/products/with-price",
                                        {"sku": f"FOTO-{i}", "name": f"Producto con foto {i}", "barcode": f"77012345{i:04d}",
                                         "store_id": store_id, "price": "1000"}), 201)
            products.append(product["id"])

        def pictures():
            statuses = []

            def upload(i):
                body, content_type = multipart(f"foto-{i}.jpg", photo)
                client = Api(args.port, login["access_token"])
                started = time.monotonic()
                status, _ = client.call("POST", f"/api/products/{products[i]}/image", body, content_type)
                statuses.append(f"{status}")
                client.close()
            in_parallel(6, upload)
            return dict(collections.Counter(statuses)) | {"photo MB": round(len(photo) / 1e6, 1)}
        measure("six 20-megapixel pictures", pictures)

    if "import" in only:
        sheet = {"store_id": store_id, "filename": "inventario.csv", "rows": [
            {"sku": f"IMP-{i:06d}", "nombre": f"Producto importado numero {i}", "codigo_barras": f"7709{i:08d}",
             "unidad": "UND", "granel": "no", "vence": "no", "precio": str(1000 + i % 5000), "stock": str(i % 90 + 1),
             "fecha_vencimiento": "", "lote": "", "sub_stock_fecha": ""} for i in range(args.rows)]}
        body = json.dumps(sheet, separators=(",", ":")).encode()
        del sheet

        def importing():
            status, data = admin.call("POST", "/api/inventory/import-csv-json", body)
            return {"status": status, "body MB": round(len(body) / 1e6, 1),
                    "answer": data[:120].decode(errors="replace")}
        measure(f"CSV import ({args.rows} rows)", importing)
        del body

    if "sales" in only:
        product = expect(admin.call("POST", "/api/products/with-price",
                                    {"sku": "VENTA-1", "name": "Gaseosa", "barcode": "7702000000001",
                                     "store_id": store_id, "price": "2500"}), 201)
        expect(admin.call("POST", "/api/inventory/adjust",
                          {"product_id": product["id"], "store_id": store_id, "quantity": "1000000",
                           "movement_type": "entry"}), 200)

        def sales():
            statuses = collections.Counter()
            lock = threading.Lock()
            per_client = args.sales // 4

            def sell(i):
                client = Api(args.port, login["access_token"])
                seen = collections.Counter()
                for _ in range(per_client):
                    status, _ = client.call("POST", "/api/sales",
                                            {"store_id": store_id, "user_id": user_id, "payment_method": "cash",
                                             "items": [{"product_id": product["id"], "quantity": 1,
                                                        "unit_price": "2500"}]})
                    seen[status] += 1
                client.close()
                with lock:
                    statuses.update(seen)
            in_parallel(4, sell)
            return dict(statuses)
        measure(f"a day of sales ({args.sales})", sales)

    sampler.running = False


if __name__ == "__main__":
    main()
