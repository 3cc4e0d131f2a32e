"""Real certificates and keys for the tests' hand-made servers: talven
installs only a chain whose leaf matches the key, so even tests about other
things serve genuine material. EC P-256 keys keep making them cheap; each
(name, generation) gets its own key, made once per test process."""
import datetime
import functools

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def _pem_key(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption()).decode()


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _cert(subject_key, cn, issuer_key, issuer_cn, not_after, ca=False):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    return (x509.CertificateBuilder()
            .subject_name(_name(cn)).issuer_name(_name(issuer_cn))
            .public_key(subject_key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(min(now, not_after) - datetime.timedelta(days=1))
            .not_valid_after(not_after)
            .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
            .sign(issuer_key, hashes.SHA256())
            .public_bytes(serialization.Encoding.PEM).decode())


def _in_days(days):
    return (datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
            + datetime.timedelta(days=days))


@functools.lru_cache(maxsize=None)
def _ca():
    key = ec.generate_private_key(ec.SECP256R1())
    return key, _cert(key, "talven test CA", key, "talven test CA", _in_days(3650), ca=True)


def make_leaf(not_after):
    """A fresh (leaf certificate PEM, CA PEM, PKCS#8 key PEM) whose leaf
    expires at `not_after` (an aware datetime, whole seconds)."""
    ca_key, ca_pem = _ca()
    key = ec.generate_private_key(ec.SECP256R1())
    return _cert(key, "talven test leaf", ca_key, "talven test CA", not_after), ca_pem, _pem_key(key)


@functools.lru_cache(maxsize=None)
def leaf(name, gen=1, days=90):
    """make_leaf() for a leaf valid `days` from now, made once per
    (name, gen, days)."""
    return make_leaf(_in_days(days))


def chain_and_key(name, gen=1, days=90):
    """A matching chain (leaf, then CA) and key for `name`."""
    cert, ca_pem, key = leaf(name, gen, days)
    return cert + ca_pem, key
