"""Checks the development certificate server with a client of its own.

The client here does the RSA padding and the CFB feedback by hand (only the
raw AES block and the key parsing come from the library), so it does not
share the server's code paths and a mode or padding mistake in either one
shows up."""
import base64
import datetime
import gzip
import http.client
import json
import os
import secrets
import socket
import ssl
import subprocess
import time
import urllib.request
from urllib.parse import quote

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from devserver_fixture import PYTHON, SCRIPT, DevServer, devserver  # noqa: F401

ALPHABET = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
INFO_MEMBERS = [
    "Raw", "RawTBSCertificate", "RawSubjectPublicKeyInfo", "RawSubject", "RawIssuer",
    "Signature", "SignatureAlgorithm", "PublicKeyAlgorithm", "PublicKey", "Version",
    "SerialNumber", "Issuer", "Subject", "NotBefore", "NotAfter", "KeyUsage",
    "Extensions", "ExtraExtensions", "UnhandledCriticalExtensions", "ExtKeyUsage",
    "UnknownExtKeyUsage", "BasicConstraintsValid", "IsCA", "MaxPathLen",
    "MaxPathLenZero", "SubjectKeyId", "AuthorityKeyId", "OCSPServer",
    "IssuingCertificateURL", "DNSNames", "EmailAddresses", "IPAddresses", "URIs",
    "PermittedDNSDomainsCritical", "PermittedDNSDomains", "ExcludedDNSDomains",
    "PermittedIPRanges", "ExcludedIPRanges", "PermittedEmailAddresses",
    "ExcludedEmailAddresses", "PermittedURIDomains", "ExcludedURIDomains",
    "CRLDistributionPoints", "PolicyIdentifiers", "Policies",
]


# ---- the independent client ----------------------------------------------

def rsa_numbers(public_key_text):
    der = base64.b64decode(public_key_text, validate=True)
    key = serialization.load_der_public_key(der)
    # The text must be PKCS#1 RSAPublicKey, not SubjectPublicKeyInfo.
    assert key.public_bytes(serialization.Encoding.DER,
                            serialization.PublicFormat.PKCS1) == der
    nums = key.public_numbers()
    return nums.n, nums.e


def pkcs1_encrypt(n, e, msg):
    k = (n.bit_length() + 7) // 8
    ps = bytes(secrets.choice(range(1, 256)) for _ in range(k - 3 - len(msg)))
    em = b"\x00\x02" + ps + b"\x00" + msg
    return pow(int.from_bytes(em, "big"), e, n).to_bytes(k, "big")


def new_token(public_key_text):
    token = "".join(secrets.choice(ALPHABET) for _ in range(32))
    n, e = rsa_numbers(public_key_text)
    return token, pkcs1_encrypt(n, e, token.encode()).hex()


def cfb128_decrypt(key, blob):
    """IV || ciphertext -> plaintext, segment by segment."""
    ecb = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    prev, out = blob[:16], bytearray()
    for i in range(16, len(blob), 16):
        seg = blob[i:i + 16]
        stream = ecb.update(prev)
        out += bytes(a ^ b for a, b in zip(seg, stream))
        prev = seg
    return bytes(out)


def decrypt_data(token, data):
    raw = base64.b64decode(data.replace("\r", "").replace("\n", ""), validate=True)
    assert len(raw) >= 16
    return cfb128_decrypt(token.encode(), raw)


class Client:
    """One keep-alive connection to the server."""

    def __init__(self, srv, cafile=None, host="127.0.0.1"):
        self.srv = srv
        port = int(srv.url.rsplit(":", 1)[1])
        if srv.url.startswith("https:"):
            ctx = ssl.create_default_context(cafile=cafile or srv.ca_file)
            self.conn = http.client.HTTPSConnection(host, port, context=ctx, timeout=10)
        else:
            self.conn = http.client.HTTPConnection(host, port, timeout=10)

    def get(self, path, headers=None):
        self.conn.request("GET", path, headers=headers or {})
        r = self.conn.getresponse()
        return r.status, dict(r.getheaders()), r.read()

    def call(self, path, token=None, **kw):
        """GET path (+ a fresh token) -> (status, envelope, plaintext or None)."""
        tok, enc = new_token(self.srv.public_key)
        sep = "&" if "?" in path else "?"
        status, _, body = self.get(f"{path}{sep}token={token if token is not None else enc}", **kw)
        env = json.loads(body)
        plain = decrypt_data(tok, env["Data"]) if env.get("Code") == 200 else None
        return status, env, plain

    def cert(self, name):
        return self.call("/api/v1/cert?name=" + quote(name, safe="-._~"))

    def close(self):
        self.conn.close()


def test_client_cfb_matches_published_vector():
    key = bytes.fromhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")
    iv = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
    ct = bytes.fromhex("dc7e84bfda79164b7ecd8486985d3860" "39ffed143b28b1c832113c6331e5407b"
                       "df10132415e54b92a13ed0a8267ae2f9" "75a385741ab9cef82031623d55b1e471")
    pt = bytes.fromhex("6bc1bee22e409f96e93d7e117393172a" "ae2d8a571e03ac9c9eb76fac45af8e51"
                       "30c81c46a35ce411e5fbc1191a0a52ef" "f69f2445df4f9b17ad2b417be66c3710")
    assert cfb128_decrypt(key, iv + ct) == pt
    assert cfb128_decrypt(key, iv + ct[:17]) == pt[:17]  # no padding, partial segment


# ---- certificate material ---------------------------------------------------

def pem_certs(text):
    end = "-----END CERTIFICATE-----\n"
    parts = [p + end for p in text.split(end) if p.strip()]
    assert "".join(parts) == text
    return [x509.load_pem_x509_certificate(p.encode()) for p in parts]


def wait_for(cond, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def test_cert_fetch_decrypts_to_matching_material(tmp_path):
    names = [{"name": "shop.test", "hosts": ["shop.test", "www.shop.test", "127.0.0.2"]},
             {"name": "old.test", "not_after": "2020-01-02T03:04:05+08:00"}]
    with DevServer(tmp_path, names=names) as srv:
        ca = x509.load_pem_x509_certificate((srv.store / "ca.pem").read_bytes())
        c = Client(srv)
        for spec, want_after in [(names[0], None), (names[1], "2020-01-01T19:04:05Z")]:
            name = spec["name"]
            status, env, plain = c.cert(name)
            assert (status, env["Code"], env["Msg"]) == (200, 200, "")
            assert "\r" not in env["Data"] and "\n" not in env["Data"]
            data = json.loads(plain)
            assert list(data) == ["fullchain", "key", "info"]
            exp = srv.expected(name)
            assert (data["fullchain"], data["key"], data["info"]) == (
                exp["fullchain"], exp["key"], exp["info"])

            leaf, issuer = pem_certs(data["fullchain"])
            assert issuer == ca
            ca.public_key().verify(leaf.signature, leaf.tbs_certificate_bytes,
                                   ec.ECDSA(leaf.signature_hash_algorithm))
            key = serialization.load_pem_private_key(data["key"].encode(), None)
            assert isinstance(key, rsa.RSAPrivateKey)
            assert key.public_key().public_numbers() == leaf.public_key().public_numbers()

            info = json.loads(data["info"])
            assert list(info) == ["Cert", "Info"]
            assert list(info["Cert"]) == ["domain", "certUrl", "certStableUrl"]
            assert info["Cert"]["domain"] == name
            assert list(info["Info"]) == INFO_MEMBERS
            i = info["Info"]
            assert base64.b64decode(i["Raw"]) == leaf.public_bytes(serialization.Encoding.DER)
            assert i["NotAfter"] == leaf.not_valid_after.strftime("%Y-%m-%dT%H:%M:%SZ")
            if want_after:
                assert i["NotAfter"] == want_after
                assert i["NotBefore"] < i["NotAfter"]
            assert (i["Version"], i["SerialNumber"]) == (3, leaf.serial_number)
            hosts = spec.get("hosts", [name])
            assert i["DNSNames"] == [h for h in hosts if not h[0].isdigit()]
            assert (i["IPAddresses"] or []) == [h for h in hosts if h[0].isdigit()]
            assert 2000 < len(data["info"]) < 12000

        # A fresh IV per reply: the same material never encrypts the same way.
        assert c.cert("shop.test")[1]["Data"][:24] != c.cert("shop.test")[1]["Data"][:24]
        c.close()


def test_list_endpoint_in_minting_order(devserver):
    devserver.mint("b.test", hosts=["b.test", "www.b.test"], email="ops@b.test")
    devserver.mint("a.test", hosts=[])
    devserver.mint("b.test", hosts=["b.test"])  # re-minting keeps place and email
    devserver.mint("c.test")
    devserver.remove("c.test")
    c = Client(devserver)
    status, env, plain = c.call("/api/v1/domain/list")
    assert (env["Code"], env["Msg"]) == (200, "")
    assert json.loads(plain) == [
        {"Name": "b.test", "Email": "ops@b.test", "Host": ["b.test"]},
        {"Name": "a.test", "Email": "admin@example.invalid", "Host": []},
    ]
    c.close()


# ---- refusals ---------------------------------------------------------------------

def _bad_tokens(public_key_text):
    n, e = rsa_numbers(public_key_text)
    k = (n.bit_length() + 7) // 8
    good = pkcs1_encrypt(n, e, b"A" * 32)
    other = rsa.generate_private_key(65537, 2048).public_key().public_numbers()
    return {
        "missing": None,
        "empty": "",
        "not hex": "zz" * k,
        "uppercase hex": good.hex().upper(),
        "odd length": good.hex()[:-1],
        "short ciphertext": good[1:].hex(),
        "other key": pkcs1_encrypt(other.n, other.e, b"A" * 32).hex(),
        "31-byte token": pkcs1_encrypt(n, e, b"A" * 31).hex(),
        "non-alphanumeric token": pkcs1_encrypt(n, e, b"A" * 31 + b"!").hex(),
    }


def test_refusals(devserver):
    devserver.mint("known.test")
    c = Client(devserver)
    _, env, _ = c.cert("nope.test")
    assert env == {"Code": 404, "Msg": "domain not found: nope.test", "Data": ""}
    _, env, _ = c.call("/api/v1/cert")
    assert env["Code"] == 400 and env["Msg"] == "missing name"

    for label, tok in _bad_tokens(devserver.public_key).items():
        for path in ("/api/v1/cert?name=known.test", "/api/v1/domain/list"):
            if tok is None:
                env = json.loads(c.get(path)[2])
            else:
                env = c.call(path, token=tok)[1]
            assert env["Code"] == 400, (label, path, env)
            assert env["Msg"].startswith("invalid token: ") and env["Data"] == ""

    status, _, body = c.get("/api/v1/nothing")
    assert status == 404 and json.loads(body)["Code"] == 404
    c.close()


# ---- transport ------------------------------------------------------------------

def test_https_verifies_only_with_the_ca(tmp_path):
    with DevServer(tmp_path, tls=True, names=["tls.test"]) as srv:
        assert srv.url.startswith("https://127.0.0.1:")
        for host in ("127.0.0.1", "localhost"):
            c = Client(srv, host=host)
            status, env, plain = c.cert("tls.test")
            assert env["Code"] == 200 and json.loads(plain)["fullchain"]
            c.close()

        port = int(srv.url.rsplit(":", 1)[1])
        ctx = ssl.create_default_context(cafile=srv.ca_file)
        ctx.set_alpn_protocols(["h2", "http/1.1"])
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with ctx.wrap_socket(raw, server_hostname="127.0.0.1") as s:
                assert s.selected_alpn_protocol() == "http/1.1"

        before = srv.stats()["tls_failures"]
        conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10,
                                           context=ssl.create_default_context())
        with pytest.raises(ssl.SSLCertVerificationError):
            conn.request("GET", "/api/v1/domain/list")
        conn.close()
        assert wait_for(lambda: srv.stats()["tls_failures"] == before + 1)
        assert all(r["tls"] for r in srv.requests())


def test_keep_alive_is_one_connection(devserver):
    devserver.mint("ka.test")
    c = Client(devserver)
    status, headers, _ = c.get("/api/v1/cert?name=ka.test&token=")
    assert "Content-Length" in headers and headers.get("Connection") != "close"
    assert c.cert("ka.test")[1]["Code"] == 200
    assert c.call("/api/v1/domain/list")[1]["Code"] == 200
    devserver.reset_stats()  # admin requests never count as client connections
    assert (devserver.connections(), devserver.requests()) == (0, [])
    c.cert("ka.test")
    c.cert("ka.test")
    c.close()
    c2 = Client(devserver)
    c2.cert("ka.test")
    c2.close()
    reqs = devserver.requests()
    assert devserver.connections() == 2
    assert [r["conn"] == reqs[0]["conn"] for r in reqs] == [True, True, False]
    assert [r["name"] for r in reqs] == ["ka.test"] * 3


def test_gzip_only_when_asked_and_accepted(devserver):
    devserver.mint("gz.test")
    c = Client(devserver)
    path = "/api/v1/cert?name=gz.test"

    def coded(accept):
        tok, enc = new_token(devserver.public_key)
        h = {"Accept-Encoding": accept} if accept else {}
        _, headers, body = c.get(f"{path}&token={enc}", headers=h)
        if headers.get("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
            zipped = True
        else:
            zipped = False
        env = json.loads(body)
        assert json.loads(decrypt_data(tok, env["Data"]))["key"]
        return zipped

    assert not coded("gzip")
    devserver.set_gzip(True)
    cases = {"gzip": True, "deflate, gzip;q=0.5": True, "GZIP": True, "*": True,
             "identity": False, "gzip;q=0": False, None: False}
    assert {a: coded(a) for a in cases} == cases
    devserver.set_gzip(False)
    devserver.set_override("gz.test", {"gzip": True})
    assert coded("gzip")
    assert devserver.requests()[-1]["gzip"] is True
    c.close()


def test_special_names_round_trip(devserver):
    names = ["a&b c", "100% sure", "x/y", "名字.test", "+plus=eq;semi", "#hash?q", ""]
    for n in names:
        devserver.mint(n, hosts=["special.test"])
    c = Client(devserver)
    for n in names:
        _, env, plain = c.cert(n)
        assert env["Code"] == 200, (n, env)
        assert json.loads(json.loads(plain)["info"])["Cert"]["domain"] == n
        req = devserver.requests()[-1]
        assert req["name"] == n
        assert req["query"].startswith("name=" + quote(n, safe="-._~") + "&token=")
    listed = json.loads(c.call("/api/v1/domain/list")[2])
    assert [d["Name"] for d in listed] == names
    c.close()


# ---- test hooks --------------------------------------------------------------------

def pem_key(text):
    return serialization.load_pem_private_key(text.encode(), None)


def public_der(key_or_cert):
    return key_or_cert.public_key().public_bytes(serialization.Encoding.DER,
                                                 serialization.PublicFormat.SubjectPublicKeyInfo)


def expired_leaf_of(real, bent):
    """The bent chain: the real key's leaf, expired, then the same CA."""
    leaf, issuer = pem_certs(bent["fullchain"])
    real_leaf, real_issuer = pem_certs(real["fullchain"])
    return (bent["key"] == real["key"] and issuer == real_issuer
            and public_der(leaf) == public_der(real_leaf)
            and leaf.not_valid_after < datetime.datetime.utcnow())


def test_overrides_bend_the_reply(devserver):
    devserver.mint("o.test")
    real = devserver.expected("o.test")
    c = Client(devserver)
    path = "/api/v1/cert?name=o.test"

    cases = [
        ({"payload_patch": {"key": ""}}, 200, lambda env, p: json.loads(p)["key"] == ""),
        ({"payload_patch": {"info": None}},
         200, lambda env, p: list(json.loads(p)) == ["fullchain", "key"]),
        ({"code": 500, "msg": ""}, 200, lambda env, p: env == {"Code": 500, "Msg": "", "Data": ""}),
        ({"http_status": 500}, 500, lambda env, p: json.loads(p)["info"] == real["info"]),
        ({"data_wrap_crlf": True}, 200,
         lambda env, p: set(len(x) for x in env["Data"].split("\r\n")[:-1]) == {76}
         and json.loads(p)["key"] == real["key"]),
        ({"payload": ""}, 200, lambda env, p: len(base64.b64decode(env["Data"])) == 16),
        ({"payload": "null"}, 200, lambda env, p: p == b"null"),
        ({"wrong_key": True}, 200, lambda env, p: b"fullchain" not in p),
        ({"payload_fault": "not_certificate"}, 200,
         lambda env, p: json.loads(p)["fullchain"] == "not a certificate\n"
         and json.loads(p)["key"] == real["key"]),
        ({"payload_fault": "mismatched_key"}, 200,
         lambda env, p: json.loads(p)["fullchain"] == real["fullchain"]
         and public_der(pem_key(json.loads(p)["key"])) != public_der(pem_certs(real["fullchain"])[0])),
        ({"payload_fault": "expired_leaf"}, 200, lambda env, p: expired_leaf_of(real, json.loads(p))),
    ]
    for spec, want_status, check in cases:
        devserver.set_override("o.test", spec)
        status, env, plain = c.call(path)
        assert status == want_status and check(env, plain), (spec, env)

    devserver.set_override("o.test", {"lowercase_members": True})
    tok, enc = new_token(devserver.public_key)
    env = json.loads(c.get(f"{path}&token={enc}")[2])
    assert list(env) == ["code", "msg", "data"]
    assert json.loads(decrypt_data(tok, env["data"]))["key"] == real["key"]

    devserver.set_override("o.test", {"envelope": "null", "http_status": 502})
    assert c.get(path + "&token=")[::2] == (502, b"null")
    devserver.clear_override("o.test")
    assert c.cert("o.test")[1]["Code"] == 200

    # An override needs no minted name; the list has its own.
    devserver.set_override("ghost.test", {"payload": "{}"})
    assert c.cert("ghost.test")[2] == b"{}"
    devserver.set_list_override({"payload": "null"})
    assert c.call("/api/v1/domain/list")[2] == b"null"
    for bad in ({"http-status": 500}, {"payload_fault": "typo"}):
        with pytest.raises(ValueError):
            devserver.set_override("o.test", bad)
    c.close()


def test_redirect_chain_ends_at_the_answer(devserver):
    devserver.mint("r.test")
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    for absolute, prefix in [(False, "/_redirect/2?to="),
                             (True, devserver.url + "/_redirect/2?to=")]:
        devserver.set_override("r.test", {"redirects": 3, "redirect_absolute": absolute})
        c = Client(devserver)
        status, headers, _ = c.get("/api/v1/cert?name=r.test&token=")
        assert status == 302 and headers["Location"].startswith(prefix)
        c.close()

        devserver.reset_stats()
        tok, enc = new_token(devserver.public_key)
        with opener.open(f"{devserver.url}/api/v1/cert?name=r.test&token={enc}",
                         timeout=10) as r:
            env = json.loads(r.read())
        got = json.loads(decrypt_data(tok, env["Data"]))
        assert got["key"] == devserver.expected("r.test")["key"]
        reqs = devserver.requests()
        assert [r["http_status"] for r in reqs] == [302, 302, 302, 200]
        assert reqs[-1]["name"] == "r.test" and reqs[-1]["token"] == tok


# ---- command line and process handling ------------------------------------------------

def run_cli(*args):
    p = subprocess.run([PYTHON, str(SCRIPT), *args], capture_output=True, text=True,
                       timeout=60)
    assert p.returncode == 0, p.stderr
    return p.stdout


def test_cli_and_restart_keep_the_key(tmp_path):
    with DevServer(tmp_path, server_key_size=1024) as srv:  # stopped even on failure
        store = str(srv.store)
        assert run_cli("pubkey", "--store", store).strip() == srv.public_key
        meta = json.loads(run_cli(
            "mint", "--store", store, "--name", "cli name", "--hosts", "cli.test, 10.0.0.1",
            "--not-after", "2031-05-06T07:08:09Z", "--key-size", "1024", "--email", "x@y.test",
            "--info-patch", '{"NotAfter": "2031-05-06T15:08:09+08:00"}'))
        assert meta["Host"] == ["cli.test", "10.0.0.1"] and meta["Email"] == "x@y.test"
        c = Client(srv)
        run_cli("override", "--store", store, "--name", "cli name", "--json", '{"code": 403}')
        assert c.cert("cli name")[1]["Code"] == 403
        run_cli("override", "--store", store, "--name", "cli name", "--clear")
        info = json.loads(json.loads(c.cert("cli name")[2])["info"])["Info"]
        assert info["NotAfter"] == "2031-05-06T15:08:09+08:00"
        assert info["IPAddresses"] == ["10.0.0.1"]
        c.close()

        pid = srv.pid
        srv.stop()
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)

    # serve also announces itself on stdout; the key survives a restart.
    p = subprocess.Popen([PYTHON, str(SCRIPT), "serve", "--store", store, "--quiet"],
                         stdout=subprocess.PIPE, text=True)
    try:
        ready = json.loads(p.stdout.readline())
        assert ready["public_key"] == srv.public_key and ready["ca_file"] is None
        assert ready["url"].startswith("http://127.0.0.1:")
    finally:
        p.terminate()
        assert p.wait(timeout=10) == 0
        p.stdout.close()
