"""Hostile and broken servers: a `get all -f` reports the bad entry's
failure line, goes on with the next entry, ends with status 1 and leaves the
bad entry's files exactly as they were (bytes, mode and mtime); `-s list`
stops with its fatal text and prints nothing.

The bad entry (or the list request) gets the misbehaviour; the entries
before and after it are served properly by the same server. The TLS cases
redirect only the bad request to an HTTPS server whose certificate is wrong.
"""
import datetime
import ipaddress
import json
import os
import re
import subprocess
import time
from pathlib import Path
from types import SimpleNamespace

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

from adhoc import PUBLIC_KEY, encrypt, envelope, envelope_reply
from rawserver import RawServer, send_reply
from safewrite import material, temp_files
from texts import FAILED, TOKEN, request_failed, written
NAMES = [{"Name": "before", "Host": ["a.test"]}, {"Name": "after", "Host": []}]
OLD_TIME = 978307200  # 2001-01-01, so any rewrite shows
HUGE_MSG = ("服务端错误 " + "0123456789abcdef" * 64 + "\n") * 1000  # about 1 MiB
# As shown: its first KiB, and how much was left out.
HUGE_SHOWN = (HUGE_MSG.encode()[:1024].decode()
              + f" ... ({len(HUGE_MSG.encode()) - 1024} more bytes not shown)")
CONTROL_MSG = "bad\x01\x07\x1b[31mred\x1b[0m\ttab\rcr\nlf\x7f\u009b2K\x1b]52;c;eA==\x07"
# As it reaches the terminal: control bytes but line feed and tab as \xNN.
CONTROL_SHOWN = ("bad\\x01\\x07\\x1b[31mred\\x1b[0m\ttab\\x0dcr\nlf\\x7f\\xc2\\x9b2K"
                 "\\x1b]52;c;eA==\\x07")
JSON_ERROR = re.compile(r"(invalid character|invalid string|json: |unexpected end).*")
JSON_ERROR_LINE = re.compile(JSON_ERROR.pattern + "\n")
CLOSED = re.compile(r"transfer closed with \d+ bytes remaining to read")


def get_error(scheme="http", cause=".+"):
    return re.compile(rf'Get "{scheme}://127\.0\.0\.1:\d+/api/v1/cert\?name=bad&{TOKEN}": '
                      + cause)


# ---- misbehaviours -----------------------------------------------------------------

def chunk(data):
    return f"{len(data):x}\r\n".encode() + data + b"\r\n"


def endless(srv, req, conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                 + chunk(b'{"Code":500,"Msg":"'))
    piece = chunk(b"x" * 65536)
    while not srv.stopping.is_set():
        conn.sendall(piece)  # ends with an error once the client hangs up
    return False


def silent(srv, req, conn):
    srv.wait_for_close(conn)
    return False


def trickle(srv, req, conn):
    """Never stalls, never ends: a body byte every quarter second."""
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")
    while not srv.stopping.wait(0.25):
        conn.sendall(b"x")  # ends with an error once the client hangs up
    return False


def redirect_loop(srv, req, conn):
    send_reply(conn, b"", 302, {"Location": req.path})
    return True


def reply(body, status=200):
    def handle(srv, req, conn):
        send_reply(conn, body(req) if callable(body) else body, status)
        return True
    return handle


def wrong_token(req):
    payload = json.dumps(good_payload(req)).encode()
    return envelope(200, "", encrypt(os.urandom(32), payload))


def dropped_halfway(srv, req, conn):
    body = envelope_reply(req, good_payload(req)).body
    conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Length: {len(body)}\r\n\r\n".encode()
                 + body[:len(body) // 2])
    return False


def to_tls(which):
    def handle(srv, req, conn):
        send_reply(conn, b"", 302, {"Location": srv.pki[which] + req.path})
        return True
    return handle


# name: (misbehaviour, failure text of get, fatal text of -s list or None
# where test_server_list.py already covers it)
CASES = {
    "body never ends": (endless, "reply body larger than 16 MiB", "reply body larger than 16 MiB\n"),
    "redirect loop": (redirect_loop,
                      re.compile(r'Get "/api/v1/cert\?name=bad&' + TOKEN + '": stopped after 10 redirects'),
                      request_failed(r'Get "/api/v1/domain/list\?' + TOKEN + '": stopped after 10 redirects')),
    "HTML instead of JSON": (reply(b"<html><body>502 Bad Gateway</body></html>", 502),
                             "invalid character '<' looking for beginning of value", None),
    "encrypted under another token": (reply(wrong_token), JSON_ERROR, JSON_ERROR_LINE),
    "1 MiB Msg": (reply(envelope(500, HUGE_MSG)), HUGE_SHOWN, "读取数据出错; " + HUGE_SHOWN + "\n"),
    "Msg with control characters": (reply(envelope(500, CONTROL_MSG)), CONTROL_SHOWN,
                                    "读取数据出错; " + CONTROL_SHOWN + "\n"),
    "Msg with raw control characters": (reply(b'{"Code":500,"Msg":"a\x01b"}'), JSON_ERROR,
                                        JSON_ERROR_LINE),
    "Msg with invalid UTF-8": (reply(b'{"Code":500,"Msg":"bad \xff\xfe bytes"}'), JSON_ERROR,
                               JSON_ERROR_LINE),
    "dropped halfway through the body": (dropped_halfway, CLOSED, re.compile(CLOSED.pattern + "\n")),
    "HTTPS, certificate for another name": (to_tls("wrong_name"),
                                            get_error("https", ".*(subject name|host name).*"),
                                            request_failed(".*(subject name|host name).*")),
    "HTTPS, untrusted certificate": (to_tls("untrusted"),
                                     get_error("https", ".*(self.signed|issuer).*"), None),
    "HTTPS redirecting to http": (to_tls("downgrade"),
                                  get_error("http", "refusing a redirect from https to http"),
                                  request_failed(r'Get "http://[^"]+": refusing a redirect from https to http')),
}


# ---- servers -----------------------------------------------------------------------

def good_payload(req):
    if req.path.startswith("/api/v1/domain/list"):
        return NAMES
    return material(req.query["name"][0], 1)


def serve_well(srv, req, conn):
    send_reply(conn, envelope_reply(req, good_payload(req)).body)
    return True


def server(misbehave, pki):
    """Serves everything well but the entry "bad" and the name list."""
    def handle(srv, req, conn):
        bad = req.path.startswith("/api/v1/domain/list") or req.query.get("name") == ["bad"]
        return (misbehave if bad else serve_well)(srv, req, conn)
    srv = RawServer(handle)
    srv.pki = pki.urls
    return srv


def issue(subject, san, key, issuer=None, issuer_key=None, ca=False):
    now = datetime.datetime.now(datetime.timezone.utc)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    b = (x509.CertificateBuilder().subject_name(name)
         .issuer_name(issuer.subject if issuer else name)
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(hours=1))
         .not_valid_after(now + datetime.timedelta(days=2))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if san:
        b = b.add_extension(x509.SubjectAlternativeName(san), critical=False)
    return b.sign(issuer_key or key, hashes.SHA256())


def pem_pair(d, stem, cert, key):
    c, k = d / f"{stem}.pem", d / f"{stem}-key.pem"
    c.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    k.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()))
    return str(c), str(k)


def downgrade(srv, req, conn):
    """Sends the request back to plain http (where nothing listens)."""
    send_reply(conn, b"", 302, {"Location": "http://127.0.0.1:1" + req.path})
    return True


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    """A trusted test CA; an HTTPS server with its certificate for
    other.test (wrong name for 127.0.0.1) and one with a self-signed
    certificate for 127.0.0.1 that nobody trusts, both of which would serve
    well; and a trusted one for 127.0.0.1 that redirects to plain http."""
    d = tmp_path_factory.mktemp("pki")
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = issue("talven test CA", None, ca_key, ca=True)
    ca_file, _ = pem_pair(d, "ca", ca, ca_key)
    k1 = ec.generate_private_key(ec.SECP256R1())
    other = issue("other.test", [x509.DNSName("other.test")], k1, ca, ca_key)
    wrong = pem_pair(d, "wrong", other, k1)
    k2 = ec.generate_private_key(ec.SECP256R1())
    self_signed = issue("127.0.0.1", [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))], k2)
    untrusted = pem_pair(d, "untrusted", self_signed, k2)
    k3 = ec.generate_private_key(ec.SECP256R1())
    good = pem_pair(d, "good", issue("127.0.0.1", [x509.IPAddress(ipaddress.ip_address("127.0.0.1"))],
                                     k3, ca, ca_key), k3)
    with RawServer(serve_well, tls=wrong) as w, RawServer(serve_well, tls=untrusted) as u, \
            RawServer(downgrade, tls=good) as g:
        yield SimpleNamespace(ca_file=ca_file, urls={"wrong_name": w.url, "untrusted": u.url,
                                                     "downgrade": g.url})


# ---- checks --------------------------------------------------------------------------

def prepare(talven, url):
    """Three entries with old files, the middle one named "bad"; returns
    the state of every file that must stay untouched."""
    files = {}
    for name in ("before", "bad", "after"):
        d = talven.dir / "certs" / name
        d.mkdir(parents=True)
        files[name] = [d / "full.pem", d / "key.pem", d / "info.json"]
        for f in files[name]:
            f.write_bytes(f"old {name} {f.name}\n".encode())
            os.chmod(f, 0o600 if f.name == "key.pem" else 0o644)
            os.utime(f, (OLD_TIME, OLD_TIME))
    talven.write_config(server=url, key=PUBLIC_KEY,
                        domains=[(n, *map(str, fs)) for n, fs in files.items()])
    os.utime(talven.conf, (OLD_TIME, OLD_TIME))
    return files, untouched_state(files["bad"] + [talven.conf])


def untouched_state(paths):
    return {str(p): (p.read_bytes(), os.stat(p).st_mode, os.stat(p).st_mtime_ns) for p in paths}


def matches(want, text):
    return want.fullmatch(text) is not None if isinstance(want, re.Pattern) else text == want


def check_get_all(p, files, state, want):
    assert p.returncode == 1, p.log
    out = p.stdout.decode(errors="surrogateescape")
    first, last = (written(n) for n in ("before", "after"))
    assert out.endswith(last) and out.count(first) == 1, out[-2000:]
    between = out[out.index(first) + len(first):-len(last)]
    assert between.startswith(FAILED) and between.endswith("\n")
    text = between[len(FAILED):-1]
    assert matches(want, text), text[:500]
    for name in ("before", "after"):
        new = material(name, 1)
        assert [f.read_text() for f in files[name]] == [new["fullchain"], new["key"], new["info"]]
    assert untouched_state(map(Path, state)) == state
    assert temp_files(files["bad"][0].parents[2]) == []
    return text


@pytest.mark.parametrize("case", CASES)
def test_get_all_reports_the_bad_entry_and_goes_on(talven, pki, case):
    misbehave, want, _ = CASES[case]
    with server(misbehave, pki) as srv:
        files, state = prepare(talven, srv.url)
        p = talven.run("get", "all", "-f", env={"SSL_CERT_FILE": pki.ca_file})
    check_get_all(p, files, state, want)


@pytest.mark.parametrize("case", ["body never ends", "1 MiB Msg"])
def test_single_get_reports_and_ends_with_status_1(talven, pki, case):
    misbehave, want, _ = CASES[case]
    with server(misbehave, pki) as srv:
        files, state = prepare(talven, srv.url)
        p = talven.run("get", "-f", input=b"1\n")
    assert p.returncode == 1, p.log
    out = p.stdout.decode()
    assert out.endswith("\n") and "证书相关文件写出成功" not in out
    text = out[out.index(FAILED) + len(FAILED):-1]
    assert matches(want, text), text[:500]
    assert untouched_state(map(Path, state)) == state


@pytest.mark.parametrize("case", [c for c in CASES if CASES[c][2] is not None])
def test_server_list_stops_with_its_fatal_text(talven, pki, case):
    misbehave, _, want = CASES[case]
    with server(misbehave, pki) as srv:
        _, state = prepare(talven, srv.url)
        p = talven.run("-s", "list", env={"SSL_CERT_FILE": pki.ca_file})
    assert (p.returncode, p.stdout) == (1, b"")
    assert matches(want, p.log.decode(errors="surrogateescape")), p.log[:500]
    assert untouched_state(map(Path, state)) == state


def get_all_and_server_list(talven, env, timeout):
    """`get all -f` and `-s list` run side by side, so a bound is waited
    once: their results (returncode, stdout, log) and the seconds taken."""
    start = time.monotonic()
    procs = [talven.popen(*args, env=env, stdin=subprocess.DEVNULL)
             for args in (("get", "all", "-f"), ("-s", "list"))]
    try:
        outs = [p.communicate(timeout=timeout) for p in procs]
    finally:
        for p in procs:
            if p.poll() is None:
                p.kill()
                p.wait()
    elapsed = time.monotonic() - start
    get, lst = (SimpleNamespace(returncode=p.returncode, stdout=o, log=e)
                for p, (o, e) in zip(procs, outs))
    return get, lst, elapsed


def test_trickling_server_is_given_up_at_the_deadline(talven, pki):
    """A byte every quarter second never trips the stall bound; the
    request's deadline (10 minutes, 2 s here) ends it, a failed fetch."""
    env = {"TALVEN_TEST_DEADLINE_SECONDS": "2"}
    with server(trickle, pki) as srv:
        files, state = prepare(talven, srv.url)
        get, lst, elapsed = get_all_and_server_list(talven, env, timeout=60)
    assert 2 <= elapsed < 20, elapsed
    check_get_all(get, files, state, "request took longer than 2 seconds")
    assert lst.returncode == 1 and lst.stdout == b""
    assert lst.log.endswith(b" request took longer than 2 seconds\n")


# The stall bound as the tests shorten it (the tool's own is 60 s; the unit
# tests check that the bound is what ends the transfer).
STALL_SECONDS = 3


def test_silent_server_is_given_up_after_the_stall_bound(talven, pki):
    """A server that accepts and never answers. `get all` and `-s list` run
    side by side, so the bound is waited once."""
    env = {"TALVEN_TEST_STALL_SECONDS": str(STALL_SECONDS)}
    with server(silent, pki) as srv:
        files, state = prepare(talven, srv.url)
        get, lst, elapsed = get_all_and_server_list(talven, env, timeout=150)
    assert STALL_SECONDS - 1 <= elapsed < STALL_SECONDS + 30, elapsed
    text = check_get_all(get, files, state, get_error())
    assert f"{STALL_SECONDS} seconds" in text, text
    assert lst.returncode == 1 and lst.stdout == b""
    assert request_failed(rf".+{STALL_SECONDS} seconds").search(lst.log.decode()), lst.log


def test_a_trickling_reply_is_cut_at_the_runs_bound(talven, pki):
    """The request's own deadline is 10 minutes; the run's bound (2 s
    here) cuts the trickled body first, and the entry after it is failed
    without a request."""
    with server(trickle, pki) as srv:
        files, state = prepare(talven, srv.url)
        with open(talven.conf, "a") as f:
            f.write("runtimeout: 2s\n")
        start = time.monotonic()
        p = talven.run("get", "all", "-f", timeout=60)
        elapsed = time.monotonic() - start
    assert 2 <= elapsed < 10, elapsed
    assert p.returncode == 1, p.log
    out = p.stdout.decode()
    assert out.endswith(FAILED + "the run took longer than its time bound (runtimeout: 2s)\n"), out[-500:]
    assert written("after") not in out
    assert [f.read_text() for f in files["after"]] == [f"old after {f.name}\n" for f in files["after"]]
