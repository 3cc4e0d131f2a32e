"""The GET exchange as `get` uses it: replies, redirects, failures reported
with the client's own texts, limits, headers and connection reuse."""
import gzip
import json
import re
from urllib.parse import urlsplit

import pytest

from adhoc import (PUBLIC_KEY, AdhocServer, Reply, encrypt, envelope, envelope_reply,
                   free_port, redirect_chain)
from devserver_fixture import DevServer
from pki import chain_and_key
from texts import FAILED, written
MIB16 = 16 * 1024 * 1024


def payload(req):
    chain, key = chain_and_key(req.query.get("name", ["?"])[0])
    return {"fullchain": chain, "key": key,
            "info": json.dumps({"Info": {"NotAfter": "2099-01-01T00:00:00Z"}})}


def good(req):
    return envelope_reply(req, payload(req))


def entry(talven, name):
    d = talven.dir / "certs" / name
    return (name, str(d / "full.pem"), str(d / "key.pem"), str(d / "info.json"))


def get_all(talven, server, names=("web",), env=None):
    talven.write_config(server=server, key=PUBLIC_KEY,
                        domains=[entry(talven, n) for n in names])
    return talven.run("get", "all", "-f", env=env)


def fetched(talven, p, name="web"):
    _, cert, key, _ = entry(talven, name)
    ok = written(name) in p.stdout.decode()
    chain, key_text = chain_and_key(name)
    return ok and open(cert).read() == chain and open(key).read() == key_text


def failure_text(p):
    """The error text of the one failure line on standard output."""
    lines = [line for line in p.stdout.decode().split("\n") if line.startswith(FAILED)]
    assert len(lines) == 1, p.stdout.decode()
    return lines[0][len(FAILED):]


# ---- replies that deliver ------------------------------------------------------

def other_server_redirect(second):
    def handle(req):
        return Reply(307, b"moved", {"Location": second.url + "/final" + req.path})
    return handle


DELIVERING = {
    "plain": good,
    "error status, Code 200": lambda req: envelope_reply(req, payload(req), status=500),
    "gzip-coded": lambda req: Reply(body=good(req).body, gzip=True),
    "Data wrapped in CRLF lines": lambda req: envelope_reply(req, payload(req), wrap=64),
    "lower-case members": lambda req: Reply(body=json.dumps(
        {"code": 200, "data": encrypt(req.token(), json.dumps(payload(req)).encode())}).encode()),
    "nine redirects": redirect_chain(9, good),
}


@pytest.mark.parametrize("case", DELIVERING)
def test_replies_that_deliver(talven, case):
    with AdhocServer(DELIVERING[case]) as srv:
        p = get_all(talven, srv.url + "/r/0")
        assert p.returncode == 0, p.stdout.decode() + p.log.decode()
        assert fetched(talven, p)
        if case == "nine redirects":
            assert len(srv.requests) == 10


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
def test_redirect_to_another_server(talven, status):
    with AdhocServer(good) as second, AdhocServer(
            lambda req: Reply(status, b"", {"Location": second.url + "/final" + req.path})) as first:
        p = get_all(talven, first.url)
        assert fetched(talven, p)
        assert urlsplit(second.requests[0].path).path == "/final/api/v1/cert"


def test_request_as_sent(talven):
    with AdhocServer(good) as srv:
        assert fetched(talven, get_all(talven, srv.url, names=["a b&c%"]), "a b&c%")
    req = srv.requests[0]
    assert re.fullmatch(r"/api/v1/cert\?name=a%20b%26c%25&token=[0-9a-f]{256}", req.path)
    assert re.fullmatch(r"talven/\S+", req.headers["user-agent"])
    assert "gzip" in req.headers["accept-encoding"]
    assert "accept" not in req.headers and "cookie" not in req.headers


# ---- failures: reported, and the entry left alone --------------------------------

def not_followed(status, body):
    def handle(req):
        if req.path.startswith("/elsewhere"):
            return good(req)
        return Reply(status, body, {"Location": "/elsewhere"})
    return handle


def big(size, gz=False):
    body = b'{"Code":404,"Msg":"at cap"}'
    return lambda req: Reply(body=body + b" " * (size - len(body)), gzip=gz)


FAILURES = {
    "refusal": (lambda req: Reply(body=envelope(404, "domain not found: web")),
                "domain not found: web"),
    "refusal without message": (lambda req: Reply(body=envelope(403, "")), ""),
    "null body": (lambda req: Reply(body=b"null"), ""),
    "no Code": (lambda req: Reply(body=b'{"Msg":"m"}'), "m"),
    "empty body": (lambda req: Reply(body=b""), "unexpected end of JSON input"),
    "Code as text": (lambda req: Reply(body=b'{"Code":"200"}'),
                     "json: cannot unmarshal string into field Result.Code of type int64"),
    "Code with fraction": (lambda req: Reply(body=b'{"Code":200.0}'),
                           "json: cannot unmarshal number 200.0 into field Result.Code of type int64"),
    "ten redirects": (redirect_chain(10, good),
                      r'Get "/r/10/api\?name=web&token=…": stopped after 10 redirects'),
    "300 is final": (not_followed(300, envelope(409, "three hundred")), "three hundred"),
    "304 is final": (not_followed(304, b""), "unexpected end of JSON input"),
    "redirect to ftp": (lambda req: Reply(302, b"", {"Location": "ftp://127.0.0.1:9/x"}),
                        'Get "ftp://127.0.0.1:9/x": unsupported protocol scheme "ftp"'),
    "bad Location": (lambda req: Reply(302, b"", {"Location": "/a%zz"}),
                     r'Get "http://127\.0\.0\.1:\d+/r/0/api/v1/cert\?[^"]+": failed to parse '
                     r'Location header "/a%zz": parse "/a%zz": invalid URL escape "%zz"'),
    "head cut short": (lambda req: Reply(raw=b"HTTP/1.1 200 OK\r\nContent-Le"),
                       r'Get "http://127\.0\.0\.1:\d+/r/0/api/v1/cert\?[^"]+": .+'),
    "body cut short": (lambda req: Reply(raw=b'HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{'),
                       r'(?!Get ).+'),
    "16 MiB is the limit": (big(MIB16), "at cap"),
    "over 16 MiB": (big(MIB16 + 1), "reply body larger than 16 MiB"),
    "over 16 MiB once decoded": (big(MIB16 + 1, gz=True), "reply body larger than 16 MiB"),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_reported(talven, case):
    handler, pattern = FAILURES[case]
    with AdhocServer(handler) as srv:
        p = get_all(talven, srv.url + "/r/0")
    text = failure_text(p)
    assert re.fullmatch(pattern, text) if pattern.startswith(("Get", "(?")) else text == pattern
    assert not (talven.dir / "certs").exists()
    if case.endswith("is final"):
        assert [r.path for r in srv.requests if r.path.startswith("/elsewhere")] == []


@pytest.mark.parametrize("server, pattern", [
    ("ftp://127.0.0.1:9", r'Get "ftp://127\.0\.0\.1:9/api/v1/cert\?name=web&token=…": '
                          r'unsupported protocol scheme "ftp"'),
    ("example.com", r'Get "example\.com/api/v1/cert\?[^"]+": unsupported protocol scheme ""'),
    ("127.0.0.1:9", r'parse "127\.0\.0\.1:9/api/v1/cert\?name=web&token=…": '
                    r'first path segment in URL cannot contain colon'),
    ("http://127.0.0.1:{free}", r'Get "http://127\.0\.0\.1:\d+/api/v1/cert\?[^"]+": .+'),
    ("http://127.0.0.1:x", r'parse "http://127\.0\.0\.1:x/api/v1/cert\?[^"]+": '
                           r'invalid port ":x" after host'),
])
def test_bad_server_addresses(talven, server, pattern):
    p = get_all(talven, server.format(free=free_port()))
    assert re.fullmatch(pattern, failure_text(p))


def test_failure_and_stored_reason_name_server_and_entry_not_the_token(talven):
    """The encrypted token is hundreds of hex digits of noise in a failure
    line and must not be kept in the run record: the address shows it as
    an ellipsis, server and entry name stay."""
    p = get_all(talven, f"http://127.0.0.1:{free_port()}", names=("web cert",))
    text = failure_text(p)
    assert re.fullmatch(r'Get "http://127\.0\.0\.1:\d+/api/v1/cert\?name=web%20cert&token=…": .+',
                        text), text
    doc = json.loads(talven.run("status", "--json").stdout)
    assert doc[0]["last_failure"]["reason"] == text
    record = (talven.dir / "config.yml.state").read_text()
    assert "token=…" in record and not re.search("[0-9a-f]{64}", record)


def trust_env(tmp, srv, case):
    """The environment of one trust-source case; `tmp` holds its files."""
    other_ca = tmp / "other-ca.pem"
    other_ca.write_text(chain_and_key("other")[0].split("-----END CERTIFICATE-----\n", 1)[1])
    (tmp / "notes.txt").write_text("not a certificate\n")
    (tmp / "a-directory").mkdir(exist_ok=True)
    return {
        "system": {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None},
        "another CA": {"SSL_CERT_FILE": str(other_ca), "SSL_CERT_DIR": None},
        "missing file": {"SSL_CERT_FILE": str(tmp / "ca.pem"), "SSL_CERT_DIR": None},
        "unreadable file": {"SSL_CERT_FILE": str(tmp / "a-directory"), "SSL_CERT_DIR": None},
        "no certificate": {"SSL_CERT_FILE": str(tmp / "notes.txt"), "SSL_CERT_DIR": None},
        "dir only": {"SSL_CERT_FILE": None, "SSL_CERT_DIR": f"{tmp}/certs"},
        "both": {"SSL_CERT_FILE": str(tmp / "ca.pem"), "SSL_CERT_DIR": f"{tmp}/certs:{tmp}"},
        "the right CA": {"SSL_CERT_FILE": srv.ca_file, "SSL_CERT_DIR": None},
    }[case]


@pytest.mark.parametrize("case, note", [
    ("system", r"; trusted roots from the system's store \(SSL_CERT_FILE names a private "
               r"CA's certificate\)"),
    ("another CA", r"; trusted roots from SSL_CERT_FILE=\S+/other-ca\.pem and the system's "
                   r"certificate directory"),
    ("missing file", r"; trusted roots from SSL_CERT_FILE=(\S+)/ca\.pem \(which cannot be read: "
                     r"open \1/ca\.pem: No such file or directory\) and the system's "
                     r"certificate directory"),
    ("unreadable file", r"; trusted roots from SSL_CERT_FILE=(\S+)/a-directory \(which cannot be "
                        r"read: read \1/a-directory: Is a directory\) and the system's "
                        r"certificate directory"),
    ("no certificate", r"; trusted roots from SSL_CERT_FILE=\S+/notes\.txt \(which holds no PEM "
                       r"certificate\) and the system's certificate directory"),
    ("dir only", r"; trusted roots from the system's certificate file and SSL_CERT_DIR=\S+/certs "
                 r"\(\S+/certs does not exist\)"),
    ("both", r"; trusted roots from SSL_CERT_FILE=\S+/ca\.pem \(which cannot be read: [^)]+\) "
             r"and SSL_CERT_DIR=(\S+)/certs:\1 \(\1/certs does not exist\)"),
])
def test_untrusted_certificate_names_the_request_and_the_trusted_roots(talven, tmp_path, case, note):
    """A server whose certificate comes from a private CA that talven was not
    given: the failure names the request, the library's reason and where
    the trusted roots came from."""
    with DevServer(tmp_path / "srv", tls=True, names=["web"]) as srv:
        talven.write_config(server=srv.url, key=srv.public_key, domains=[entry(talven, "web")])
        p = talven.run("get", "all", "-f", env=trust_env(tmp_path, srv, case))
        assert p.returncode == 1
        assert re.fullmatch(r'Get "https://127\.0\.0\.1:\d+/api/v1/cert\?name=web&token=…": '
                            r'SSL certificate problem: [^;]+' + note, failure_text(p))
        p = talven.run("get", "all", "-f", env=trust_env(tmp_path, srv, "the right CA"))
        assert written("web") in p.stdout.decode()


# ---- one connection for the whole run --------------------------------------------

@pytest.mark.parametrize("tls", [False, True])
def test_one_connection_for_many_requests(talven, tmp_path, tls):
    names = ["a.test", "b.test", "c.test", "d.test"]
    with DevServer(tmp_path / "srv", tls=tls, names=names) as srv:
        talven.write_config(server=srv.url, key=srv.public_key,
                            domains=[entry(talven, n) for n in names])
        p = talven.run("get", "all", "-f", env={"SSL_CERT_FILE": srv.ca_file})
        assert p.stdout.decode().count("证书相关文件写出成功") == 4, p.stdout.decode()
        assert len(srv.requests("/api/v1/cert")) == 4
        assert srv.connections() == 1


def test_redirects_and_requests_share_the_connection(talven):
    with AdhocServer(redirect_chain(3, good)) as srv:
        p = get_all(talven, srv.url + "/r/0", names=["a", "b", "c"])
        assert p.stdout.decode().count("证书相关文件写出成功") == 3
        assert (len(srv.requests), srv.connections) == (12, 1)
