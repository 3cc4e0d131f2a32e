"""The HTTP(S) side of the development server: routes, replies and the
connection and request log that tests read back."""
import json
import os
import socket
import ssl
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, quote, urlsplit

import devstore
import devwire

CERT_PATH = "/api/v1/cert"
LIST_PATH = "/api/v1/domain/list"
REDIRECT_PREFIX = "/_redirect/"
STATS_PATH = "/_stats"
RESET_PATH = "/_stats/reset"


class Stats:
    """Counts client connections and logs requests; mirrored to a JSON file.

    A connection is counted when its first API request arrives, so the
    admin requests tests make to read or reset the stats never count."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self._reset()
        self._flush()

    def _reset(self):
        self.connections = 0
        self.accepted = 0
        self.tls_failures = 0
        self.requests = []
        self.counted = set()

    def snapshot(self):
        with self.lock:
            return {"connections": self.connections, "accepted": self.accepted,
                    "tls_failures": self.tls_failures, "requests": list(self.requests)}

    def reset(self):
        with self.lock:
            self._reset()
            self._flush()

    def bump(self, field):
        with self.lock:
            setattr(self, field, getattr(self, field) + 1)
            self._flush()

    def record(self, conn_id, entry):
        with self.lock:
            if conn_id not in self.counted:
                self.counted.add(conn_id)
                self.connections += 1
            self.requests.append(entry)
            self._flush()

    def _flush(self):
        if self.path:
            devstore.write_json(self.path, {
                "connections": self.connections, "accepted": self.accepted,
                "tls_failures": self.tls_failures, "requests": self.requests})


class DevHTTPServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, store, stats, ssl_ctx=None, gzip_default=False,
                 quiet=False):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Handler)
        self.store = store
        self.stats = stats
        self.ssl_ctx = ssl_ctx
        self.gzip_default = gzip_default
        self.quiet = quiet
        self.private_key = devstore.server_key(store)
        self._conn_ids = iter(range(1, 1 << 62))
        self._id_lock = threading.Lock()

    def next_conn_id(self):
        with self._id_lock:
            return next(self._conn_ids)

    def get_request(self):
        sock, addr = super().get_request()
        self.stats.bump("accepted")
        return sock, addr

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a
        # stalled or failing client never blocks the accept loop.
        if self.ssl_ctx is None:
            return super().finish_request(request, client_address)
        request.settimeout(10)
        try:
            tls = self.ssl_ctx.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            self.stats.bump("tls_failures")
            return
        try:
            tls.settimeout(None)
            super().finish_request(tls, client_address)
        finally:
            tls.close()


class Reply:
    def __init__(self, body, status=200, gzip=None, location=None, code=None, delay=0.0):
        self.body, self.status, self.gzip = body, status, gzip
        self.location, self.code, self.delay = location, code, delay


def refusal(code, msg, status=200):
    return Reply(devwire.envelope(code, msg, ""), status=status, code=code)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, every reply with Content-Length
    disable_nagle_algorithm = True
    timeout = 300  # an idle keep-alive connection is dropped after this
    server_version = "talven-devserver/1"

    def setup(self):
        super().setup()
        self.conn_id = self.server.next_conn_id()

    def log_message(self, fmt, *args):
        if not self.server.quiet:
            super().log_message(fmt, *args)

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path in (STATS_PATH, RESET_PATH):
            return self._admin(url.path)
        query = parse_qs(url.query, keep_blank_values=True, errors="replace")
        entry = {"conn": self.conn_id, "method": "GET", "path": url.path,
                 "query": url.query, "name": _first(query, "name"), "token": None,
                 "accept_encoding": self.headers.get("Accept-Encoding"),
                 "user_agent": self.headers.get("User-Agent"),
                 "http_version": self.request_version,
                 "tls": self.server.ssl_ctx is not None}
        reply = self._route(url, query, entry)
        self._send(reply, entry)

    def do_POST(self):
        self.close_connection = True  # the request body is never read
        self._send(refusal(405, "method not allowed", status=405),
                   {"conn": self.conn_id, "method": "POST", "path": self.path})

    def _route(self, url, query, entry):
        try:
            if url.path.startswith(REDIRECT_PREFIX):
                return self._redirect_hop(url, entry)
            return self._api(url.path, query, entry, hop=False)
        except Exception as e:  # a broken override file and the like
            traceback.print_exc()
            return refusal(500, f"devserver internal error: {e!r}", status=500)

    def _api(self, path, query, entry, hop):
        store = self.server.store
        if path == CERT_PATH:
            name = entry["name"]
            if name is None:
                return refusal(400, "missing name")
            override = devstore.read_override(store, name)
            return self._answer(override, query, entry, lambda: _cert_plain(store, name), hop)
        if path == LIST_PATH:
            override = devstore.read_list_override(store)
            return self._answer(override, query, entry, lambda: _list_plain(store), hop)
        return refusal(404, "no such endpoint: " + path, status=404)

    def _answer(self, ov, query, entry, make_plain, hop=False):
        """One API reply, shaped by the name's (or the list's) override."""
        status = ov.get("http_status", 200)
        delay = float(ov.get("delay_seconds", 0))
        n = int(ov.get("redirects", 0))
        if n > 0 and not hop:
            return Reply(b"", status=302, delay=delay,
                         location=self._hop(n - 1, self.path, ov.get("redirect_absolute")))
        if "envelope" in ov:
            return Reply(ov["envelope"].encode("utf-8"), status, ov.get("gzip"), delay=delay)
        if ov.get("code", 200) != 200:
            r = refusal(ov["code"], ov.get("msg", ""), status)
        else:
            r = self._encrypted(ov, query, entry, make_plain)
        if "http_status" in ov:
            r.status = status
        r.gzip, r.delay = ov.get("gzip"), delay
        return r

    def _encrypted(self, ov, query, entry, make_plain):
        token, err = devwire.decrypt_token(self.server.private_key, _first(query, "token"))
        if err:
            return refusal(400, "invalid token: " + err)
        entry["token"] = token.decode("ascii")
        if "payload" in ov:
            plain = ov["payload"].encode("utf-8")
        else:
            obj, err = make_plain()
            if err:
                return refusal(404, err)
            if ov.get("payload_fault"):
                obj = devstore.bend_material(self.server.store, entry["name"], obj,
                                             ov["payload_fault"])
            for k, v in (ov.get("payload_patch") or {}).items():
                if v is None:
                    obj.pop(k, None)
                else:
                    obj[k] = v
            plain = json.dumps(obj, ensure_ascii=False).encode("utf-8")
        key = os.urandom(32) if ov.get("wrong_key") else token
        data = devwire.data_text(devwire.encrypt(key, plain), ov.get("data_wrap_crlf", False))
        body = devwire.envelope(200, "", data, ov.get("lowercase_members", False))
        return Reply(body, code=200)

    def _hop(self, left, target, absolute):
        """Location of the next redirect hop; `to` carries the original."""
        loc = f"{REDIRECT_PREFIX}{left}?to={quote(target, safe='')}"
        if not absolute:
            return loc
        scheme = "https" if self.server.ssl_ctx else "http"
        host = self.headers.get("Host") or "%s:%d" % self.server.server_address[:2]
        return f"{scheme}://{host}{loc}&abs=1"

    def _redirect_hop(self, url, entry):
        try:
            left = int(url.path[len(REDIRECT_PREFIX):])
        except ValueError:
            return refusal(404, "bad redirect hop: " + url.path, status=404)
        hop_query = parse_qs(url.query)
        target = _first(hop_query, "to") or "/"
        if left > 0:
            return Reply(b"", status=302,
                         location=self._hop(left - 1, target, "abs" in hop_query))
        # Last hop: answer as the original request would, minus its redirects.
        turl = urlsplit(target)
        query = parse_qs(turl.query, keep_blank_values=True, errors="replace")
        entry["name"] = _first(query, "name")
        return self._api(turl.path, query, entry, hop=True)

    def _send(self, reply, entry):
        body = reply.body
        use_gzip = reply.gzip
        if use_gzip is None:
            use_gzip = (self.server.gzip_default
                        or devstore.settings(self.server.store).get("gzip", False))
        use_gzip = bool(use_gzip) and bool(body) and devwire.offers_gzip(
            self.headers.get("Accept-Encoding"))
        if use_gzip:
            body = devwire.gzip_bytes(body)
        entry.update({"http_status": reply.status, "code": reply.code, "gzip": use_gzip})
        self.server.stats.record(self.conn_id, entry)
        if reply.delay > 0:
            time.sleep(reply.delay)
        self.send_response(reply.status)
        if reply.location:
            self.send_header("Location", reply.location)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Vary", "Accept-Encoding")
        if use_gzip:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _admin(self, path):
        if path == RESET_PATH:
            self.server.stats.reset()
        body = json.dumps(self.server.stats.snapshot(), ensure_ascii=False).encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def _first(query, key):
    values = query.get(key)
    return values[0] if values else None


def _cert_plain(store, name):
    material = devstore.load_name(store, name)
    if material is None:
        return None, "domain not found: " + name
    return {"fullchain": material["fullchain"], "key": material["key"],
            "info": material["info"]}, None


def _list_plain(store):
    return [{"Name": m["Name"], "Email": m["Email"], "Host": m["Host"]}
            for m in devstore.list_names(store)], None


def tls_context(store):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(store, devstore.TLS_CERT),
                        os.path.join(store, devstore.TLS_KEY))
    ctx.set_alpn_protocols(["http/1.1"])  # the client offers h2 too; we speak 1.1
    return ctx
