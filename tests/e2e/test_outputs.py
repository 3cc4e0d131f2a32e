"""An entry's `outputs`: items checked at load, kept by the editing
commands, written back only when set, and judged by `status`."""
import datetime
import json
import os

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

from conftest import assert_log, layout
from get_helpers import details, entry, put_files, rfc3339
from pki import make_leaf
from texts import WEB, answers

HEAD = "server: http://127.0.0.1:9\nrsapublickey: AAAA\ndomains:\n"
ENTRY = ("    - name: web\n      certfile: c.pem\n      keyfile: k.pem\n"
         "      infofile: i.json\n")


def with_outputs(items):
    """The tool's layout: one entry with `items` (lists of key, value)."""
    text = HEAD + ENTRY + "      outputs:\n"
    for item in items:
        for i, (k, v) in enumerate(item):
            text += ("          - " if i == 0 else "            ") + f"{k}: {json.dumps(v)}\n"
    return text


@pytest.mark.parametrize("item, what", [
    ([("format", "cert")], "path is missing"),
    ([("path", "o.pem")], "format is missing (one of fullchain, cert, chain, key, combined, "
                          "combined-cert-first, pkcs12, der)"),
    ([("path", "o.pem"), ("format", "pem")],
     'unknown format "pem" (one of fullchain, cert, chain, key, combined, '
     'combined-cert-first, pkcs12, der)'),
    ([("path", "o.p12"), ("format", "pkcs12")], "format pkcs12 needs passwordfile"),
    ([("path", "o.pem"), ("format", "key"), ("owner", "no-such-user-x")],
     'unknown user "no-such-user-x"'),
    ([("path", "o.pem"), ("format", "key"), ("group", "no-such-group-x")],
     'unknown group "no-such-group-x"'),
    ([("path", "o.pem"), ("format", "key"), ("mode", "0648")],
     'mode "0648" is not a 0 and two or three octal digits up to 0777; write it quoted, as mode: "0640"'),
    ([("path", "o.pem"), ("format", "key"), ("mode", "4755")],
     'mode "4755" is not a 0 and two or three octal digits up to 0777; write it quoted, as mode: "0640"'),
    ([("path", "o.pem"), ("format", "key"), ("mode", "rw")],
     'mode "rw" is not a 0 and two or three octal digits up to 0777; write it quoted, as mode: "0640"'),
    # Without its leading 0 an octal text looks like the number a tool made of 0640.
    ([("path", "o.pem"), ("format", "key"), ("mode", "640")],
     'mode "640" is not a 0 and two or three octal digits up to 0777; write it quoted, as mode: "0640"'),
    ([("path", "o.pem"), ("format", "key"), ("mode", 416)],
     'mode 416 is a number, not quoted text; if it is 0640 read as a number by a YAML 1.1 tool,'
     ' write mode: "0640"'),
])
def test_a_malformed_item_stops_every_command_at_load(talven, item, what):
    good = [("path", "ok.pem"), ("format", "fullchain")]
    talven.conf.write_text(with_outputs([good, item]))
    before = talven.conf.read_bytes()
    path = dict(item).get("path")
    where = "entry web, outputs item 2" + (f" ({path})" if path else "")
    for args in (("list",), ("get", "all"), ("status",)):
        p = talven.run(*args)
        assert p.returncode == 1
        assert p.stdout == b""
        assert_log(p.stderr, [f"{where}: {what}\n"])
    assert talven.conf.read_bytes() == before
    assert not (talven.dir / "ok.pem").exists()


def test_owner_group_and_mode_by_name_or_number_load(talven):
    items = [[("path", "a.pem"), ("format", "combined-cert-first"), ("owner", "root"),
              ("group", "0"), ("mode", "0640")],
             [("path", "b.p12"), ("format", "pkcs12"), ("passwordfile", "pw"),
              ("owner", "4242")]]
    talven.conf.write_text(with_outputs(items))
    assert talven.run("list").returncode == 0


def test_add_and_del_keep_outputs_as_they_are(talven):
    # The tool's own layout, so the bytes must come back unchanged.
    text = (HEAD + ENTRY + "      outputs:\n"
            "          - path: /etc/haproxy/web.pem\n            format: combined\n"
            "            owner: root\n            mode: \"0640\"\n"
            "          - path: web.p12\n            format: pkcs12\n"
            "            passwordfile: /etc/p12 pass\n")
    talven.conf.write_text(text)
    p = talven.run("add", input=answers(*WEB))
    assert p.returncode == 0, p.log
    written = talven.conf.read_text()
    assert written.startswith(text)
    p = talven.run("del", input=answers("1"))
    assert p.returncode == 0, p.log
    assert talven.conf.read_text() == text


def test_a_file_without_outputs_is_written_back_as_before(talven):
    text = layout(domains=[WEB])
    talven.conf.write_text(text)
    p = talven.run("add", input=answers(*WEB))
    assert p.returncode == 0, p.log
    p = talven.run("del", input=answers("1"))
    assert talven.conf.read_text() == text
    assert "outputs" not in text


# ---- status -------------------------------------------------------------------------

def material(base):
    not_after = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0) + \
        datetime.timedelta(days=60)
    cert, ca, key = make_leaf(not_after)
    e = entry(base, "web")
    put_files(e, chain=cert + ca, key=key, info=details(rfc3339(not_after)))
    return e, cert, ca, key


def p12(name, cert, ca, key, password):
    k = serialization.load_pem_private_key(key.encode(), None)
    return pkcs12.serialize_key_and_certificates(
        name.encode(), k, x509.load_pem_x509_certificate(cert.encode()),
        [x509.load_pem_x509_certificate(ca.encode())],
        serialization.BestAvailableEncryption(password))


def status_of(talven, e, items):
    name, cert, key, info = e
    text = (HEAD + f"    - name: {name}\n      certfile: {cert}\n      keyfile: {key}\n"
            f"      infofile: {info}\n      outputs:\n")
    for path, fmt in items:
        text += f"          - path: {path}\n            format: {fmt}\n"
        if fmt == "pkcs12":
            text += f"            passwordfile: {talven.dir}/pw\n"
    talven.conf.write_text(text)
    p = talven.run("status", "--json")
    return p.returncode, json.loads(p.stdout)[0]


def test_status_judges_each_output(talven):
    e, cert, ca, key = material(talven.dir)
    (talven.dir / "pw").write_text("s3cret\n")
    out = {"full": talven.dir / "full.pem", "both": talven.dir / "both.pem",
           "ks": talven.dir / "web.p12"}
    items = [(out["full"], "fullchain"), (out["both"], "combined"), (out["ks"], "pkcs12")]
    out["full"].write_text(cert + ca)
    out["both"].write_text(key + cert + ca)
    out["ks"].write_bytes(p12("web", cert, ca, key, b"s3cret"))
    code, st = status_of(talven, e, items)
    assert (code, st["state"], st["detail"]) == (0, "ok", "")

    # Stale: another certificate and key; the keystore under another password.
    other_cert, other_ca, other_key = make_leaf(datetime.datetime(2999, 1, 1,
                                                tzinfo=datetime.timezone.utc))
    out["both"].write_text(other_key + other_cert + other_ca)
    (talven.dir / "pw").write_text("changed\n")
    code, st = status_of(talven, e, items)
    assert (code, st["state"]) == (1, "mismatch")
    assert st["detail"] == (f"output {out['both']} (combined) does not hold the certificate "
                            f"and key; output {out['ks']} (pkcs12) does not hold the "
                            "certificate and key")

    # Missing outranks the rest.
    out["full"].unlink()
    code, st = status_of(talven, e, items)
    assert (code, st["state"], st["detail"]) == (1, "missing", f"no output {out['full']}")
    # The plain form names it too: nothing else in its line would.
    assert talven.run("status").stdout.decode().endswith(f"  no output {out['full']}\n")
