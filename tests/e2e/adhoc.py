"""Small programmable servers on 127.0.0.1 for the HTTP end-to-end tests.

    with AdhocServer(lambda req: envelope_reply(req, [{"Name": "a"}])) as srv:
        talven.write_config(server=srv.url, key=PUBLIC_KEY)
        ...
        srv.connections, srv.requests

The handler gets a Request and returns a Reply. Envelopes are encrypted
under the token of the request they answer, recovered with the test key
(TEST_KEY / PUBLIC_KEY below), as the real server does.
"""
import base64
import gzip
import json
import os
import socket
import threading
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TEST_KEY = rsa.generate_private_key(65537, 1024)
# The client's configuration form: base64 of the PKCS#1 DER public key.
PUBLIC_KEY = base64.b64encode(TEST_KEY.public_key().public_bytes(
    serialization.Encoding.DER, serialization.PublicFormat.PKCS1)).decode()


@dataclass
class Request:
    path: str            # path and query as sent
    headers: dict        # lower-case names
    query: dict = field(default_factory=dict)

    def token(self) -> bytes:
        """The 32 token bytes of this request."""
        hex_token = self.query["token"][0]
        return TEST_KEY.decrypt(bytes.fromhex(hex_token), padding.PKCS1v15())


@dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: dict = field(default_factory=dict)
    gzip: bool = False
    # Raw bytes sent instead of a well-formed reply; the connection closes.
    raw: bytes = None


def encrypt(token: bytes, plaintext: bytes) -> str:
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(token), modes.CFB(iv)).encryptor()
    return base64.b64encode(iv + enc.update(plaintext) + enc.finalize()).decode()


def envelope(code=200, msg="", data="") -> bytes:
    return json.dumps({"Code": code, "Msg": msg, "Data": data}).encode()


def envelope_reply(req: Request, payload, status=200, wrap=None) -> Reply:
    """A Code 200 envelope whose Data is `payload` (JSON-encoded unless
    bytes) encrypted under the request's token; `wrap` splits Data into
    lines of that many characters joined by CRLF."""
    if not isinstance(payload, bytes):
        payload = json.dumps(payload).encode()
    data = encrypt(req.token(), payload)
    if wrap:
        data = "\r\n".join(data[i:i + wrap] for i in range(0, len(data), wrap))
    return Reply(status=status, body=envelope(200, "", data))


class AdhocServer:
    """HTTP/1.1 with keep-alive; counts connections and logs requests."""

    def __init__(self, handler):
        self.handler = handler
        self.connections = 0
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def setup(self):
                outer.connections += 1
                super().setup()

            def log_message(self, *args):
                pass

            def do_GET(self):
                headers = {k.lower(): v for k, v in self.headers.items()}
                req = Request(self.path, headers, parse_qs(urlsplit(self.path).query))
                outer.requests.append(req)
                reply = outer.handler(req)
                if reply.raw is not None:
                    self.wfile.write(reply.raw)
                    self.close_connection = True
                    return
                body = reply.body
                self.send_response(reply.status)
                if reply.gzip:
                    body = gzip.compress(body)
                    self.send_header("Content-Encoding", "gzip")
                for k, v in reply.headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.02,),
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def redirect_chain(hops, final):
    """A handler that redirects /r/<n>... through `hops` redirects before
    answering with final(req)."""
    def handle(req):
        path = urlsplit(req.path).path
        n = int(path.split("/")[2]) if path.startswith("/r/") else 0
        if n < hops:
            return Reply(302, b"", {"Location": f"/r/{n + 1}/api?{urlsplit(req.path).query}"})
        return final(req)
    return handle


def free_port() -> int:
    """A loopback port with nothing listening on it (just released)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port
