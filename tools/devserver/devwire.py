"""What travels on the wire: the request token, the encrypted payload, the
JSON envelope and the optional gzip coding of the reply."""
import base64
import gzip
import json
import os
import re

from cryptography.hazmat.primitives.asymmetric import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

TOKEN_LEN = 32
_HEX = re.compile(r"[0-9a-f]*")
_ALNUM = re.compile(rb"[A-Za-z0-9]*")


def decrypt_token(private_key, hex_text):
    """The 32 token bytes from the `token` query value, or (None, reason).

    Strict on purpose: the client must send lowercase hex of exactly k
    ciphertext bytes whose plaintext is 32 letters and digits, so a client
    fault shows up as a refusal rather than passing by chance."""
    if hex_text is None or hex_text == "":
        return None, "missing token"
    if not _HEX.fullmatch(hex_text):
        return None, "token is not lowercase hex"
    if len(hex_text) % 2:
        return None, "token has an odd number of hex digits"
    ct = bytes.fromhex(hex_text)
    k = (private_key.key_size + 7) // 8
    if len(ct) != k:
        return None, f"token ciphertext is {len(ct)} bytes, the key needs {k}"
    try:
        token = private_key.decrypt(ct, padding.PKCS1v15())
    except ValueError:
        return None, "token decryption failed"
    if len(token) != TOKEN_LEN:
        return None, f"token is {len(token)} bytes, want {TOKEN_LEN}"
    if not _ALNUM.fullmatch(token):
        return None, "token holds bytes other than ASCII letters and digits"
    return token, None


def encrypt(key, plaintext):
    """IV || AES-256-CFB128 ciphertext, with a fresh random IV."""
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(key), modes.CFB(iv)).encryptor()
    return iv + enc.update(plaintext) + enc.finalize()


def data_text(blob, wrap_crlf=False):
    """Standard padded base64; optionally broken into 76-character lines."""
    text = base64.b64encode(blob).decode("ascii")
    if wrap_crlf:
        text = "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))
    return text


def envelope(code, msg, data, lowercase_members=False):
    names = ("code", "msg", "data") if lowercase_members else ("Code", "Msg", "Data")
    body = dict(zip(names, (code, msg, data)))
    return json.dumps(body, ensure_ascii=False).encode("utf-8")


def offers_gzip(accept_encoding):
    """True when an Accept-Encoding header accepts gzip (q above zero)."""
    for item in (accept_encoding or "").split(","):
        parts = [p.strip() for p in item.split(";")]
        coding = parts[0].lower()
        if coding not in ("gzip", "x-gzip", "*"):
            continue
        q = 1.0
        for p in parts[1:]:
            if p.lower().startswith("q="):
                try:
                    q = float(p[2:])
                except ValueError:
                    q = 0.0
        if q > 0:
            return True
    return False


def gzip_bytes(data):
    return gzip.compress(data, mtime=0)
