#!/usr/bin/python3
"""What one certificate request costs the server, for the fleet load model
in docs/fleet.md.

    bench/server_load.py [--requests 2000] [--connections 4] [--tls]
                         [--fresh | --per-connection N]

Measures, on this machine:
  1. the server's cryptographic work alone, in this process through OpenSSL
     (python3-cryptography): one RSA-2048 PKCS#1 v1.5 private-key decryption
     of a request token, and one AES-256-CFB encryption of a real payload;
  2. the reference server (tools/devserver) answering certificate requests
     from several keep-alive connections, each request with a fresh token,
     every answer decrypted and checked. The server's CPU time (user + sys,
     from /proc) per request is the figure; wall-clock rate is printed too,
     but depends on what else the machine runs (the client shares it).
     With --fresh every request comes on a new connection, as from a host
     whose run fetches one entry (with --tls: one handshake per request);
     with --per-connection N every N requests share one connection, as
     from a host whose run fetches N entries.

The reference server is a Python test server that re-reads its store from
disk and rewrites a statistics file on every request, so its figure is an
upper bound for a real server; the crypto figure is the floor.
"""
import argparse
import base64
import json
import os
import secrets
import string
import subprocess
import sys
import tempfile
import threading
import time
import http.client
from pathlib import Path
from urllib.parse import urlsplit

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ROOT = Path(__file__).resolve().parents[1]
DEVSERVER = ROOT / "tools" / "devserver" / "devserver.py"
ALPHABET = (string.ascii_letters + string.digits).encode()
NAME = "web-cert"


def new_token() -> bytes:
    return bytes(secrets.choice(ALPHABET) for _ in range(32))


def cpu_seconds(pid: int) -> float:
    """User + system CPU time of a process so far."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def crypto_floor(payload: bytes, seconds: float = 3.0):
    """Per-operation CPU cost of the server's two cryptographic steps."""
    key = rsa.generate_private_key(65537, 2048)
    pub = key.public_key()
    cts = [pub.encrypt(new_token(), padding.PKCS1v15()) for _ in range(64)]
    n, start = 0, time.process_time()
    while time.process_time() - start < seconds:
        key.decrypt(cts[n % 64], padding.PKCS1v15())
        n += 1
    rsa_s = (time.process_time() - start) / n

    token = new_token()
    m, start = 0, time.process_time()
    while time.process_time() - start < seconds / 3:
        enc = Cipher(algorithms.AES(token), modes.CFB(os.urandom(16))).encryptor()
        enc.update(payload)
        enc.finalize()
        m += 1
    aes_s = (time.process_time() - start) / m
    return rsa_s, aes_s


def start_server(work: Path, tls: bool):
    store = work / "store"
    subprocess.run([sys.executable, DEVSERVER, "mint", "--store", store, "--name", NAME,
                    "--hosts", "www.example.test,example.test"], check=True,
                   stdout=subprocess.DEVNULL)
    ready = work / "ready.json"
    cmd = [sys.executable, DEVSERVER, "serve", "--store", store, "--port", "0",
           "--quiet", "--ready-file", ready]
    if tls:
        cmd.append("--tls")
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(300):
        if ready.exists() and ready.stat().st_size:
            return proc, json.loads(ready.read_text())
        if proc.poll() is not None:
            raise SystemExit("reference server did not start")
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("reference server did not start in time")


class Client:
    def __init__(self, info, tls):
        u = urlsplit(info["url"])
        # PKCS#1 DER, as talven's configuration holds it.
        self.pub = serialization.load_der_public_key(base64.b64decode(info["public_key"]))
        if tls:
            import ssl
            ctx = ssl.create_default_context(cafile=info["ca_file"])
            self.conn = http.client.HTTPSConnection(u.hostname, u.port, context=ctx)
        else:
            self.conn = http.client.HTTPConnection(u.hostname, u.port)

    def request(self, path_prefix):
        token = new_token()
        enc = self.pub.encrypt(token, padding.PKCS1v15()).hex()
        self.conn.request("GET", f"{path_prefix}&token={enc}" if "?" in path_prefix
                          else f"{path_prefix}?token={enc}")
        r = self.conn.getresponse()
        body = json.loads(r.read())
        if body.get("Code") != 200:
            raise RuntimeError(f"refused: {body}")
        raw = base64.b64decode(body["Data"])
        dec = Cipher(algorithms.AES(token), modes.CFB(raw[:16])).decryptor()
        return dec.update(raw[16:]) + dec.finalize()


def load(info, tls, pid, requests, connections, per_connection):
    path = f"/api/v1/cert?name={NAME}"
    clients = [Client(info, tls) for _ in range(connections)]
    payload = clients[0].request(path)  # warm-up, and the payload size
    errors = []
    per = requests // connections
    reset_every = 200  # requests between resets: keeps the statistics file small

    def worker(c, count):
        try:
            for i in range(count):
                if per_connection and i % per_connection == 0:
                    c.conn.close()
                    c = Client(info, tls)
                if b'"fullchain"' not in c.request(path):
                    raise RuntimeError("payload without a chain")
        except Exception as e:  # reported after the run
            errors.append(e)

    def reset_stats():
        c = Client(info, tls).conn
        c.request("GET", urlsplit(info["stats_url"]).path + "/reset")
        c.getresponse().read()
        c.close()

    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    done = 0
    while done < per and not errors:
        batch = min(max(reset_every // connections, 1), per - done)
        if per_connection:  # whole runs only
            batch = max(batch // per_connection, 1) * per_connection
        threads = [threading.Thread(target=worker, args=(c, batch)) for c in clients]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        done += batch
        reset_stats()
    wall = time.monotonic() - t0
    cpu = cpu_seconds(pid) - cpu0
    if errors:
        raise SystemExit(f"errors: {errors[:3]}")
    total = done * connections
    return total, cpu, wall, len(payload)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--requests", type=int, default=2000)
    ap.add_argument("--connections", type=int, default=4)
    ap.add_argument("--tls", action="store_true", help="HTTPS instead of plain HTTP")
    ap.add_argument("--fresh", action="store_true", help="a new connection for every request")
    ap.add_argument("--per-connection", type=int, default=0,
                    help="a new connection every N requests (one host's run of N entries)")
    args = ap.parse_args()
    per_connection = 1 if args.fresh else args.per_connection

    with tempfile.TemporaryDirectory(prefix="talven-serverload.") as tmp:
        proc, info = start_server(Path(tmp), args.tls)
        try:
            n, cpu, wall, size = load(info, args.tls, proc.pid, args.requests, args.connections,
                                    per_connection)
        finally:
            proc.terminate()
            proc.wait(timeout=10)
        rsa_s, aes_s = crypto_floor(os.urandom(size))

    print(f"payload: {size} bytes (chain + key + details, JSON)")
    print(f"crypto floor, one core: RSA-2048 private-key decryption {rsa_s * 1e3:.3f} ms "
          f"({1 / rsa_s:.0f}/s); AES-256-CFB of the payload {aes_s * 1e6:.1f} us "
          f"({1 / aes_s:.0f}/s); together {(rsa_s + aes_s) * 1e3:.3f} ms")
    conns = ("a new connection per request" if per_connection == 1 else
             f"a new connection every {per_connection} requests" if per_connection else
             "keep-alive connections")
    print(f"reference server ({'HTTPS' if args.tls else 'HTTP'}, {args.connections} clients, {conns}): "
          f"{n} requests, server CPU {cpu:.2f} s = {cpu / n * 1e3:.2f} ms/request "
          f"({n / cpu:.0f} requests per CPU-second); wall {wall:.1f} s = {n / wall:.0f} requests/s "
          f"on this machine, load {os.getloadavg()[0]:.1f}")
    if per_connection > 1:
        print(f"one host's run of {per_connection} entries: {cpu / n * per_connection * 1e3:.1f} ms "
              f"of server CPU")


if __name__ == "__main__":
    main()
