"""`-s list`: the names the server offers, and every way the exchange can fail."""
import base64
import json
import re
import shutil
import subprocess

import pytest

from adhoc import (PUBLIC_KEY, AdhocServer, Reply, encrypt, envelope, envelope_reply,
                   free_port, redirect_chain)
from devserver_fixture import DevServer
from texts import REQUEST_FAILED, TOKEN, request_failed
BAD_WORD = "参数错误, 请检查\n"

NAMES = [{"Name": "a.test", "Email": "ops@a.test", "Host": ["a.test", "www.a.test"]},
         {"Name": "b.test", "Email": "x", "Host": []},
         {"Name": "证书-c", "Email": "", "Host": ["*.c.test"]}]
NAMES_OUT = ("- a.test\n\t认证域名: [ a.test www.a.test ]\n"
             "- b.test\n\t认证域名: [ ]\n"
             "- 证书-c\n\t认证域名: [ *.c.test ]\n")


def good(req):
    return envelope_reply(req, NAMES)


def run_list(talven, server, env=None, args=("list",)):
    talven.write_config(server=server, key=PUBLIC_KEY)
    return talven.run("-s", *args, env=env)


def assert_listed(p, out=NAMES_OUT):
    assert (p.returncode, p.stdout.decode(), p.log.decode()) == (0, out, "")


def assert_fatal(p, text):
    """`text` exactly, or a compiled pattern that must match it whole."""
    assert p.returncode == 1
    assert p.stdout == b""
    log = p.log.decode()
    assert text.fullmatch(log) if isinstance(text, re.Pattern) else log == text, log


# ---- against the reference server -------------------------------------------

def test_lists_reference_server_names(tmp_path, talven):
    names = [{"name": "a.test", "hosts": ["a.test", "www.a.test"], "email": "hidden@a.test"},
             {"name": "b.test", "hosts": []}, "c.test"]
    with DevServer(tmp_path / "srv", names=names) as srv:
        talven.write_config(server=srv.url, key=srv.public_key)
        p = talven.run("-s", "list")
        assert_listed(p, "- a.test\n\t认证域名: [ a.test www.a.test ]\n"
                         "- b.test\n\t认证域名: [ ]\n"
                         "- c.test\n\t认证域名: [ c.test ]\n")
        assert len(srv.requests("/api/v1/domain/list")) == 1


@pytest.fixture(scope="module")
def tls_server(tmp_path_factory):
    d = tmp_path_factory.mktemp("tls")
    with DevServer(d, tls=True, names=[{"name": "a.test", "hosts": ["h1", "h2"]}]) as srv:
        cert_dir = d / "certdir"
        cert_dir.mkdir()
        shutil.copy(srv.ca_file, cert_dir / "test-ca.pem")
        subprocess.run(["openssl", "rehash", str(cert_dir)], check=True, capture_output=True)
        srv.cert_dir = str(cert_dir)
        yield srv


@pytest.mark.parametrize("trust, host, ok", [
    ("file", "127.0.0.1", True),
    ("dir", "127.0.0.1", True),
    ("file", "localhost", True),
    ("none", "127.0.0.1", False),
    ("system", "127.0.0.1", False),
])
def test_https_trusts_only_configured_roots(talven, tls_server, trust, host, ok):
    env = {"SSL_CERT_FILE": None, "SSL_CERT_DIR": None}
    if trust == "file":
        env["SSL_CERT_FILE"] = tls_server.ca_file
    elif trust == "dir":
        env["SSL_CERT_FILE"] = str(talven.dir / "no-such-bundle.pem")
        env["SSL_CERT_DIR"] = tls_server.cert_dir
    elif trust == "system":
        env["SSL_CERT_FILE"] = "/etc/ssl/certs/ca-certificates.crt"
    url = tls_server.url.replace("127.0.0.1", host)
    talven.write_config(server=url, key=tls_server.public_key)
    p = talven.run("-s", "list", env=env)
    if ok:
        assert_listed(p, "- a.test\n\t认证域名: [ h1 h2 ]\n")
    else:
        assert_fatal(p, request_failed(r'Get "https://127\.0\.0\.1:\d+/api/v1/domain/list\?'
                                       + TOKEN + r'": SSL certificate problem: .+; trusted roots from .+'))


# ---- the command word ---------------------------------------------------------

@pytest.mark.parametrize("args", [(), ("LIST",), ("lists",), ("xyz",), ("", "list")])
def test_other_words_are_refused_without_a_request(talven, args):
    with AdhocServer(good) as srv:
        p = run_list(talven, srv.url, args=args)
        assert_fatal(p, BAD_WORD)
        assert srv.requests == []


def test_further_words_are_ignored(talven):
    with AdhocServer(good) as srv:
        assert_listed(run_list(talven, srv.url, args=("list", "more", "-f")))


# ---- replies that list --------------------------------------------------------

def with_members(req, members):
    body = {"Code": 200, "Msg": "", "Data": encrypt(req.token(), json.dumps(NAMES).encode())}
    body.update(members)
    return Reply(body=json.dumps(body).encode())


LISTING_REPLIES = {
    "error status, good envelope": lambda req: envelope_reply(req, NAMES, status=500),
    "gzip-coded": lambda req: Reply(body=envelope_reply(req, NAMES).body, gzip=True),
    "Data wrapped in CRLF lines": lambda req: envelope_reply(req, NAMES, wrap=76),
    "lower-case members": lambda req: Reply(body=json.dumps(
        {"code": 200, "msg": "x", "data": encrypt(req.token(), json.dumps(NAMES).encode())}
    ).encode()),
    "extra members": lambda req: with_members(req, {"Extra": {"Code": 1}, "Msg": None}),
}


@pytest.mark.parametrize("case", LISTING_REPLIES)
def test_replies_that_list(talven, case):
    with AdhocServer(LISTING_REPLIES[case]) as srv:
        assert_listed(run_list(talven, srv.url))
        if case == "gzip-coded":
            assert "gzip" in srv.requests[0].headers.get("accept-encoding", "")


@pytest.mark.parametrize("payload, out", [
    (b"null", ""),
    (b"[]", ""),
    (b'[{"Name":"n"},{"name":"m","host":null,"EMAIL":"secret@x"},{"Name":"k","Host":[]}]',
     "- n\n\t认证域名: [ ]\n- m\n\t认证域名: [ ]\n- k\n\t认证域名: [ ]\n"),
])
def test_empty_lists_and_hosts(talven, payload, out):
    with AdhocServer(lambda req: envelope_reply(req, payload)) as srv:
        assert_listed(run_list(talven, srv.url), out)


def test_control_bytes_in_names_and_hosts_are_escaped(talven):
    # A server (or anyone on the path of a plain http one) must not be able
    # to move the cursor, erase or forge lines, set the window title or the
    # clipboard through the names it lists.
    names = [{"Name": "web\r- forged\x1b[2K", "Host": ["a.test\x1b]0;title\x07", "\u009b2J"]},
             {"Name": "证书\tok\x7f", "Host": ["x\x1b]52;c;Y3VybA==\x07"]}]
    with AdhocServer(lambda req: envelope_reply(req, names)) as srv:
        assert_listed(run_list(talven, srv.url),
                      "- web\\x0d- forged\\x1b[2K\n"
                      "\t认证域名: [ a.test\\x1b]0;title\\x07 \\xc2\\x9b2J ]\n"
                      "- 证书\tok\\x7f\n"
                      "\t认证域名: [ x\\x1b]52;c;Y3VybA==\\x07 ]\n")


def test_nine_redirects_are_followed(talven):
    with AdhocServer(redirect_chain(9, good)) as srv:
        assert_listed(run_list(talven, srv.url + "/r/0"))
        assert len(srv.requests) == 10


# ---- every failure is a fatal stop, nothing on standard output -----------------

def short_data(req):
    return Reply(body=envelope(200, "", base64.b64encode(b"x" * 15).decode()))


FAILURES = {
    "ten redirects": (redirect_chain(10, good),
                      request_failed(r'Get "/r/10/api\?' + TOKEN + '": stopped after 10 redirects')),
    "reply cut short": (lambda req: Reply(raw=b"HTTP/1.1 200 OK\r\nContent-Le"),
                        request_failed(r'Get "http://[^"]+/r/0/api/v1/domain/list\?' + TOKEN + '": .+')),
    "html page": (lambda req: Reply(502, b"<html><body>Bad gateway</body></html>"),
                  "invalid character '<' looking for beginning of value\n"),
    "empty body": (lambda req: Reply(200, b""), "unexpected end of JSON input\n"),
    "text after the envelope": (lambda req: Reply(body=envelope(404, "m") + b" x"),
                                "invalid character 'x' after top-level value\n"),
    "Code as text": (lambda req: Reply(body=b'{"Code":"200","Msg":"not used"}'),
                     "json: cannot unmarshal string into field Result.Code of type int64\n"),
    "refusal": (lambda req: Reply(body=envelope(404, "domain gone")), "读取数据出错; domain gone\n"),
    "refusal with controls": (lambda req: Reply(body=envelope(403, "no\r\x1b[1A\x1b[2Kok\u0085")),
                              "读取数据出错; no\\x0d\\x1b[1A\\x1b[2Kok\\xc2\\x85\n"),
    "refusal without message": (lambda req: Reply(body=envelope(500, "")), "读取数据出错; \n"),
    "null body": (lambda req: Reply(body=b"null"), "读取数据出错; \n"),
    "no Code": (lambda req: Reply(body=b'{"Msg":"no code"}'), "读取数据出错; no code\n"),
    "Data not base64": (lambda req: Reply(body=envelope(200, "", "@@@@")),
                        "Error decoding data:illegal base64 data at input byte 0\n"),
    "Data too short": (short_data, "ciphertext too short\n"),
    "payload not JSON": (lambda req: envelope_reply(req, b"<not json>"),
                         "invalid character '<' looking for beginning of value\n"),
    "payload an object": (lambda req: envelope_reply(req, {"Name": "a"}),
                          "json: cannot unmarshal object into value of type []SDomain\n"),
    "Host a text": (lambda req: envelope_reply(req, [{"Name": "a", "Host": "a.test"}]),
                    "json: cannot unmarshal string into field SDomain.Host of type []string\n"),
}


@pytest.mark.parametrize("case", FAILURES)
def test_failures_are_fatal(talven, case):
    handler, text = FAILURES[case]
    with AdhocServer(handler) as srv:
        assert_fatal(run_list(talven, srv.url + "/r/0"), text)


def test_body_read_failure_shows_its_own_text(talven):
    cut = b'HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{"Code":200'
    with AdhocServer(lambda req: Reply(raw=cut)) as srv:
        p = run_list(talven, srv.url)
    assert p.returncode == 1 and p.stdout == b""
    text = p.log.decode()
    assert text.count("\n") == 1 and len(text) > 1
    assert text != REQUEST_FAILED and not text.startswith("Get ")


def test_unreachable_server(talven):
    assert_fatal(run_list(talven, f"http://127.0.0.1:{free_port()}"),
                 request_failed(r'Get "http://127\.0\.0\.1:\d+/api/v1/domain/list\?' + TOKEN
                                + r'": Failed to connect to 127\.0\.0\.1 port \d+.*'))


def test_plain_http_to_an_https_port_names_the_cause(talven, tls_server):
    http = tls_server.url.replace("https://", "http://")
    assert_fatal(run_list(talven, http, env={"SSL_CERT_FILE": tls_server.ca_file}),
                 request_failed(r'Get "http://[^"]+": .+'))


def test_missing_trust_bundle_is_named(talven, tls_server):
    bundle = talven.dir / "no-such-ca.pem"
    talven.write_config(server=tls_server.url, key=tls_server.public_key)
    p = talven.run("-s", "list", env={"SSL_CERT_FILE": str(bundle), "SSL_CERT_DIR": None})
    assert_fatal(p, request_failed(r'Get "[^"]+": SSL certificate problem: [^;]+; trusted roots from '
                                   rf'SSL_CERT_FILE={re.escape(str(bundle))} \(which cannot be read: '
                                   r'.+No such file or directory\).*'))


@pytest.mark.parametrize("server, cause", [
    ("ftp://127.0.0.1:9", r'Get "ftp://127\.0\.0\.1:9/api/v1/domain/list\?' + TOKEN
                          + r'": unsupported protocol scheme "ftp"'),
    ("127.0.0.1:9", r'parse "127\.0\.0\.1:9/api/v1/domain/list\?' + TOKEN
                    + r'": first path segment in URL cannot contain colon'),
    ("localhost:9", r'Get "localhost:9/api/v1/domain/list\?' + TOKEN
                    + r'": unsupported protocol scheme "localhost"'),
    ("example.com", r'Get "example\.com/api/v1/domain/list\?' + TOKEN
                    + r'": unsupported protocol scheme ""'),
])
def test_addresses_without_http_scheme(talven, server, cause):
    assert_fatal(run_list(talven, server), request_failed(cause))


# ---- proxies ------------------------------------------------------------------

def refusing_proxy(req):
    return Reply(502, b"proxy stub")


ALL_PROXIES = ["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
               "all_proxy"]


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_loopback_server_never_goes_through_a_proxy(talven, host):
    with AdhocServer(refusing_proxy) as proxy, AdhocServer(good) as srv:
        env = {name: proxy.url for name in ALL_PROXIES}
        assert_listed(run_list(talven, srv.url.replace("127.0.0.1", host), env=env))
        assert proxy.connections == 0


# A name outside loopback: only a proxy can reach it here.
REMOTE = "http://certs.example.invalid:8080"


@pytest.mark.parametrize("env", [
    {"HTTP_PROXY": "{proxy}"},
    {"http_proxy": "{proxy}"},
    {"HTTP_PROXY": "{proxy}", "http_proxy": "http://127.0.0.1:9"},
    {"HTTP_PROXY": "", "http_proxy": "{proxy}"},
    {"HTTP_PROXY": "{hostport}", "NO_PROXY": "other.invalid,10.0.0.0/8"},
])
def test_other_hosts_go_through_the_http_proxy(talven, env):
    with AdhocServer(good) as proxy:
        hostport = proxy.url[len("http://"):]
        env = {k: v.format(proxy=proxy.url, hostport=hostport) for k, v in env.items()}
        assert_listed(run_list(talven, REMOTE, env=env))
        assert [r.path.split("?")[0] for r in proxy.requests] == \
            [REMOTE + "/api/v1/domain/list"]


@pytest.mark.parametrize("env", [
    {"HTTP_PROXY": "{proxy}", "NO_PROXY": "example.invalid"},
    {"http_proxy": "{proxy}", "no_proxy": ".invalid"},
    {"HTTP_PROXY": "{proxy}", "NO_PROXY": "*"},
    {"HTTPS_PROXY": "{proxy}"},
    {"ALL_PROXY": "{proxy}", "all_proxy": "{proxy}"},
])
def test_excluded_or_unset_proxy_means_direct(talven, env):
    with AdhocServer(good) as proxy:
        env = {k: v.format(proxy=proxy.url) for k, v in env.items()}
        # Direct, the made-up name cannot be resolved.
        assert_fatal(run_list(talven, REMOTE, env=env),
                     request_failed(r'Get "http://certs\.example\.invalid:8080/[^"]+": '
                                    r'Could not resolve host: certs\.example\.invalid'))
        assert proxy.connections == 0


# ---- the key as typed in the configuration --------------------------------------

@pytest.mark.parametrize("style", ["block", "crlf"])
def test_key_with_line_breaks_works(talven, style):
    lines = [PUBLIC_KEY[i:i + 64] for i in range(0, len(PUBLIC_KEY), 64)]
    if style == "block":
        key = "|\n" + "".join("    " + line + "\n" for line in lines)
    else:
        key = '"' + "\\r\\n".join(lines) + '\\r\\n"\n'
    with AdhocServer(good) as srv:
        talven.conf.write_text(f"server: {srv.url}\nrsapublickey: {key}domains: []\n")
        assert_listed(talven.run("-s", "list"))


@pytest.mark.parametrize("style", ["folded", "continued"])
def test_key_whose_breaks_became_spaces_gets_a_hint(talven, style):
    """Only a literal block keeps line breaks: a folded block or a plain
    value continued on further lines reads each as a space."""
    lines = [PUBLIC_KEY[i:i + 64] for i in range(0, len(PUBLIC_KEY), 64)]
    if style == "folded":
        key = ">\n" + "".join("    " + line + "\n" for line in lines)
    else:
        key = lines[0] + "\n" + "".join("    " + line + "\n" for line in lines[1:])
    with AdhocServer(good) as srv:
        talven.conf.write_text(f"server: {srv.url}\nrsapublickey: {key}domains: []\n")
        p = talven.run("-s", "list")
        assert srv.requests == []
    assert_fatal(p, re.compile(r"Error encrypting data:illegal base64 data at input byte 64\n"
                               r"rsapublickey's lines were joined with spaces: .*"
                               r"literal block \(rsapublickey: \|\).*\n"))
