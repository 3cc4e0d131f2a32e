"""A hand-written HTTP/1.1 server on 127.0.0.1 whose replies can misbehave
at the byte level: bodies that never end, answers that never come,
connections dropped in the middle, TLS with a chosen certificate.

    with RawServer(handler) as srv:          # or RawServer(handler, tls=(cert, key))
        srv.url

handler(srv, req, conn) answers one request (an adhoc.Request) on the
socket `conn` and returns True to keep the connection for the next request.
send_reply() writes a well-formed reply. Every connection is closed and
every thread joined when the server closes.
"""
import socket
import ssl
import threading
from urllib.parse import parse_qs, urlsplit

from adhoc import Request


def send_reply(conn, body: bytes, status=200, headers=None):
    head = [f"HTTP/1.1 {status} X", f"Content-Length: {len(body)}"]
    head += [f"{k}: {v}" for k, v in (headers or {}).items()]
    conn.sendall(("\r\n".join(head) + "\r\n\r\n").encode() + body)


class RawServer:
    def __init__(self, handler, tls=None):
        self.handler = handler
        self.stopping = threading.Event()
        self.conns = []
        self.threads = []
        self.lock = threading.Lock()
        self.ctx = None
        if tls:
            self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ctx.load_cert_chain(*tls)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.url = f"{'https' if tls else 'http'}://127.0.0.1:{self.port}"
        self.accepter = threading.Thread(target=self._accept, daemon=True)
        self.accepter.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            with self.lock:
                self.conns.append(conn)
                self.threads.append(t)
            t.start()

    def _serve(self, conn):
        try:
            if self.ctx:
                conn = self.ctx.wrap_socket(conn, server_side=True)
                with self.lock:
                    self.conns.append(conn)
            buf = b""
            while not self.stopping.is_set():
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                path = lines[0].split(" ")[1]
                headers = dict(line.lower().split(": ", 1) for line in lines[1:] if ": " in line)
                req = Request(path, headers, parse_qs(urlsplit(path).query))
                if not self.handler(self, req, conn):
                    return
        except (OSError, ssl.SSLError):
            pass  # the client gave up or refused us: that is the point
        finally:
            conn.close()

    def wait_for_close(self, conn):
        """Holds the connection open, silent, until the client drops it or
        the server closes."""
        conn.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                if not conn.recv(4096):
                    return
            except socket.timeout:
                continue

    def close(self):
        self.stopping.set()
        self.accepter.join()
        self.sock.close()
        with self.lock:
            conns, threads = list(self.conns), list(self.threads)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        for t in threads:
            t.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
