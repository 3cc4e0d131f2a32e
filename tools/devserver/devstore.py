"""The development server's store: its keys, its test CA and the names it serves.

Layout of a store directory (everything is plain files, so tests may look
inside and change things while the server runs; the server re-reads the
store on every request):

    server-key.pem          RSA private key that decrypts request tokens
    ca.pem, ca-key.pem      test CA (EC P-256) that signs every certificate
    tls.pem, tls-key.pem    HTTPS certificate for 127.0.0.1, ::1, localhost
    settings.json           optional store settings, e.g. {"gzip": true}
    list_override.json      optional reply override for the list endpoint
    stats.json              connection and request log, written by `serve`
    names/<dir>/            one directory per served name:
        meta.json           {"Name", "Email", "Host", "Seq"}
        fullchain.pem       leaf certificate followed by the CA certificate
        privkey.pem         the leaf's private key (PKCS#8 PEM)
        info.json           the details JSON text sent as "info"
        override.json       optional reply override for this name

<dir> is "n" followed by the lowercase hex of the name's UTF-8 bytes, so any
name (spaces, "&", "%", "/", non-ASCII, even empty) maps to a safe file name.
"""
import base64
import datetime
import ipaddress
import json
import os
import tempfile
from pathlib import Path

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

import devcertinfo

SERVER_KEY = "server-key.pem"
CA_CERT, CA_KEY = "ca.pem", "ca-key.pem"
TLS_CERT, TLS_KEY = "tls.pem", "tls-key.pem"
SETTINGS = "settings.json"
LIST_OVERRIDE = "list_override.json"
STATS = "stats.json"
NAMES = "names"
DEFAULT_EMAIL = "admin@example.invalid"

# Fields an override file may hold; anything else is a typo worth refusing.
OVERRIDE_FIELDS = {
    "http_status", "code", "msg", "envelope", "payload", "payload_patch",
    "payload_fault", "data_wrap_crlf", "gzip", "lowercase_members", "wrong_key",
    "redirects", "redirect_absolute", "delay_seconds",
}
# Values of "payload_fault": material a client must refuse to install.
PAYLOAD_FAULTS = {"mismatched_key", "not_certificate", "expired_leaf", "foreign_private_numbers"}


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def write_atomic(path, data):
    """Replaces a file whole, so a concurrent reader never sees half of it."""
    path = Path(path)
    if isinstance(data, str):
        data = data.encode()
    fd, tmp = tempfile.mkstemp(dir=path.parent, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def write_json(path, value):
    write_atomic(path, json.dumps(value, ensure_ascii=False, indent=2) + "\n")


def read_json(path, default=None):
    try:
        return json.loads(Path(path).read_text(encoding="utf-8"))
    except FileNotFoundError:
        return default


def name_dir(store, name):
    return Path(store) / NAMES / ("n" + name.encode("utf-8").hex())


def _pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM,
                             serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def _load_key(path):
    return serialization.load_pem_private_key(Path(path).read_bytes(), None)


def _cert_pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


# ---- store initialisation -------------------------------------------------

def init_store(store, server_key_size=2048, server_key_pem=None):
    """Creates whatever is missing: server key, test CA, HTTPS certificate.

    An existing store is left as it is, so its public key stays stable."""
    store = Path(store)
    (store / NAMES).mkdir(parents=True, exist_ok=True)
    if not (store / SERVER_KEY).exists():
        if server_key_pem is None:
            server_key_pem = _pem_key(rsa.generate_private_key(65537, server_key_size))
        serialization.load_pem_private_key(server_key_pem, None)  # refuse junk early
        write_atomic(store / SERVER_KEY, server_key_pem)
    if not (store / CA_CERT).exists():
        _make_ca(store)
    if not (store / TLS_CERT).exists():
        _make_tls(store)


def _make_ca(store):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([
        x509.NameAttribute(NameOID.ORGANIZATION_NAME, "talven development"),
        x509.NameAttribute(NameOID.COMMON_NAME, "talven development test CA"),
    ])
    now = utcnow()
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
            .add_extension(x509.KeyUsage(
                digital_signature=True, content_commitment=False,
                key_encipherment=False, data_encipherment=False,
                key_agreement=False, key_cert_sign=True, crl_sign=True,
                encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    write_atomic(store / CA_KEY, _pem_key(key))
    write_atomic(store / CA_CERT, _cert_pem(cert))


def _load_ca(store):
    cert = x509.load_pem_x509_certificate((Path(store) / CA_CERT).read_bytes())
    return cert, _load_key(Path(store) / CA_KEY)


def _make_tls(store):
    key = ec.generate_private_key(ec.SECP256R1())
    sans = [x509.IPAddress(ipaddress.ip_address("127.0.0.1")),
            x509.IPAddress(ipaddress.ip_address("::1")),
            x509.DNSName("localhost")]
    cert = _sign_leaf(store, key.public_key(), "localhost", sans,
                      utcnow() - datetime.timedelta(days=1),
                      utcnow() + datetime.timedelta(days=3650))
    write_atomic(store / TLS_KEY, _pem_key(key))
    write_atomic(store / TLS_CERT, _cert_pem(cert))


def _sign_leaf(store, public_key, common_name, sans, not_before, not_after):
    ca_cert, ca_key = _load_ca(store)
    b = (x509.CertificateBuilder()
         .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)]))
         .issuer_name(ca_cert.subject)
         .public_key(public_key)
         .serial_number(x509.random_serial_number())
         .not_valid_before(not_before)
         .not_valid_after(not_after)
         .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
         .add_extension(x509.KeyUsage(
             digital_signature=True, content_commitment=False,
             key_encipherment=True, data_encipherment=False,
             key_agreement=False, key_cert_sign=False, crl_sign=False,
             encipher_only=False, decipher_only=False), critical=True)
         .add_extension(x509.ExtendedKeyUsage(
             [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]),
             critical=False)
         .add_extension(x509.SubjectKeyIdentifier.from_public_key(public_key),
                        critical=False)
         .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
             ca_key.public_key()), critical=False)
         .add_extension(x509.AuthorityInformationAccess([
             x509.AccessDescription(x509.AuthorityInformationAccessOID.OCSP,
                                    x509.UniformResourceIdentifier(
                                        "http://ocsp.devserver.invalid")),
             x509.AccessDescription(x509.AuthorityInformationAccessOID.CA_ISSUERS,
                                    x509.UniformResourceIdentifier(
                                        "http://ca.devserver.invalid/ca.der")),
         ]), critical=False))
    if sans:
        b = b.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return b.sign(ca_key, hashes.SHA256())


def server_key(store):
    return _load_key(Path(store) / SERVER_KEY)


def public_key_text(key):
    """The client's form of the public key: padded base64 of PKCS#1 DER."""
    der = key.public_key().public_bytes(serialization.Encoding.DER,
                                        serialization.PublicFormat.PKCS1)
    return base64.b64encode(der).decode("ascii")


# ---- names ----------------------------------------------------------------

def parse_time(text):
    """RFC 3339 text to an aware UTC datetime; a naive text counts as UTC."""
    t = datetime.datetime.fromisoformat(text)
    if t.tzinfo is None:
        t = t.replace(tzinfo=datetime.timezone.utc)
    return t.astimezone(datetime.timezone.utc).replace(microsecond=0)


def _san(host):
    try:
        return x509.IPAddress(ipaddress.ip_address(host))
    except ValueError:
        pass
    if not host.isascii():
        host = host.encode("idna").decode("ascii")
    return x509.DNSName(host)


def mint(store, name, hosts=None, days=90, not_after=None, not_before=None,
         email=None, key_size=2048, info_patch=None):
    """Issues a fresh key and certificate for `name` and stores all its files.

    hosts: the names the certificate covers (DNS names or IP addresses);
    None means [name]. not_after (RFC 3339 text or datetime) wins over days.
    email: None keeps the email of an earlier mint, else a default.
    info_patch: members set in the details' "Info" object after building it.
    Returns the meta record."""
    store = Path(store)
    init_store(store)
    hosts = [name] if hosts is None else list(hosts)
    if isinstance(not_after, str):
        not_after = parse_time(not_after)
    if not_after is None:
        not_after = utcnow() + datetime.timedelta(days=days)
    if isinstance(not_before, str):
        not_before = parse_time(not_before)
    if not_before is None:
        not_before = min(utcnow() - datetime.timedelta(hours=1),
                         not_after - datetime.timedelta(days=1))
    key = rsa.generate_private_key(65537, key_size)
    common = (hosts[0] if hosts else name)[:64] or "unnamed"
    cert = _sign_leaf(store, key.public_key(), common, [_san(h) for h in hosts],
                      not_before, not_after)
    ca_cert, _ = _load_ca(store)
    d = name_dir(store, name)
    d.mkdir(parents=True, exist_ok=True)
    old = read_json(d / "meta.json")
    if email is None:
        email = old["Email"] if old else DEFAULT_EMAIL
    meta = {"Name": name, "Email": email,
            "Host": hosts, "Seq": old["Seq"] if old else _next_seq(store)}
    info = devcertinfo.details(name, cert, info_patch)
    write_atomic(d / "fullchain.pem", _cert_pem(cert) + _cert_pem(ca_cert))
    write_atomic(d / "privkey.pem", _pem_key(key))
    write_atomic(d / "info.json", info)
    write_json(d / "meta.json", meta)
    return meta


def _next_seq(store):
    return max((m["Seq"] for m in _metas(store)), default=0) + 1


def _metas(store):
    for meta_file in (Path(store) / NAMES).glob("*/meta.json"):
        m = read_json(meta_file)
        if m is not None:
            yield m


def list_names(store):
    """Every minted name's meta record, in minting order."""
    return sorted(_metas(store), key=lambda m: (m["Seq"], m["Name"]))


def load_name(store, name):
    """The served material of `name`, or None when it was never minted."""
    d = name_dir(store, name)
    meta = read_json(d / "meta.json")
    if meta is None:
        return None
    return {"meta": meta,
            "fullchain": (d / "fullchain.pem").read_text(encoding="utf-8"),
            "key": (d / "privkey.pem").read_text(encoding="utf-8"),
            "info": (d / "info.json").read_text(encoding="utf-8")}


def remove(store, name):
    """Forgets a name, its override included. True when it existed."""
    d = name_dir(store, name)
    if not d.exists():
        return False
    for f in d.iterdir():
        f.unlink()
    d.rmdir()
    return True


# ---- overrides and settings -----------------------------------------------

def _check_override(spec):
    if not isinstance(spec, dict):
        raise ValueError("an override is a JSON object")
    unknown = set(spec) - OVERRIDE_FIELDS
    if unknown:
        raise ValueError("unknown override fields: " + ", ".join(sorted(unknown)))
    if "payload_fault" in spec and spec["payload_fault"] not in PAYLOAD_FAULTS:
        raise ValueError("payload_fault must be one of " + ", ".join(sorted(PAYLOAD_FAULTS)))


def _der(tag, body):
    n = len(body)
    size = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + \
        n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + size + body


def _rsa_private_pem(numbers):
    """A PKCS#1 RSAPrivateKey of the given numbers (n, e, d, p, q, dp, dq,
    qinv), written by hand: the library refuses to build an inconsistent one."""
    ints = b"".join(_der(0x02, v.to_bytes(v.bit_length() // 8 + 1, "big")) for v in [0] + numbers)
    b64 = base64.b64encode(_der(0x30, ints)).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    return "-----BEGIN RSA PRIVATE KEY-----\n" + "\n".join(lines) + "\n-----END RSA PRIVATE KEY-----\n"


def bend_material(store, name, material, fault):
    """`material` ({"fullchain", "key", ...}) of a minted `name` made faulty:
    mismatched_key: the key of another certificate (a fresh EC key);
    not_certificate: a chain that holds no certificate;
    expired_leaf: the same key, its leaf re-issued to have expired a day ago;
    foreign_private_numbers: the leaf's modulus and exponent with the
    private numbers of another key (it matches the leaf, and signs nothing
    the leaf's key verifies)."""
    material = dict(material)
    if fault == "mismatched_key":
        material["key"] = _pem_key(ec.generate_private_key(ec.SECP256R1())).decode()
    elif fault == "foreign_private_numbers":
        own = _load_key(name_dir(store, name) / "privkey.pem")
        other = rsa.generate_private_key(65537, own.key_size).private_numbers()
        pub = own.public_key().public_numbers()
        material["key"] = _rsa_private_pem([pub.n, pub.e, other.d, other.p, other.q,
                                            other.dmp1, other.dmq1, other.iqmp])
    elif fault == "not_certificate":
        material["fullchain"] = "not a certificate\n"
    elif fault == "expired_leaf":
        d = name_dir(store, name)
        key = _load_key(d / "privkey.pem")
        meta = read_json(d / "meta.json")
        now = utcnow()
        cert = _sign_leaf(store, key.public_key(), (meta["Host"] or [name])[0][:64] or "unnamed",
                          [_san(h) for h in meta["Host"]],
                          now - datetime.timedelta(days=91), now - datetime.timedelta(days=1))
        ca_cert, _ = _load_ca(store)
        material["fullchain"] = (_cert_pem(cert) + _cert_pem(ca_cert)).decode()
    return material


def set_override(store, name, spec):
    """Sets the reply override of `name` (None clears it). The name need not
    be minted: an override that supplies the whole reply works without it."""
    d = name_dir(store, name)
    _set_override_file(d / "override.json", spec)
    if spec is None and not (d / "meta.json").exists():
        try:
            d.rmdir()
        except OSError:
            pass


def set_list_override(store, spec):
    _set_override_file(Path(store) / LIST_OVERRIDE, spec)


def _set_override_file(path, spec):
    if spec is None:
        try:
            path.unlink()
        except FileNotFoundError:
            pass
        return
    _check_override(spec)
    path.parent.mkdir(parents=True, exist_ok=True)
    write_json(path, spec)


def read_override(store, name):
    return read_json(name_dir(store, name) / "override.json", {})


def read_list_override(store):
    return read_json(Path(store) / LIST_OVERRIDE, {})


def settings(store):
    return read_json(Path(store) / SETTINGS, {})


def set_setting(store, key, value):
    s = settings(store)
    s[key] = value
    write_json(Path(store) / SETTINGS, s)
