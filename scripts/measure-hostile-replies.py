#!/usr/bin/env python3
"""Measures what the worst server replies within the caps cost talven:
CPU seconds and peak memory of one `get all` (one entry) or one `-s list`
against a local server sending a crafted envelope or payload.

    scripts/measure-hostile-replies.py build/talven [case ...]

Prints one line per case: name, bytes, CPU s, peak RSS MiB, exit status,
as time(1) measures them."""
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from adhoc import AdhocServer, PUBLIC_KEY, Reply, encrypt, envelope  # noqa: E402

MiB = 1 << 20
BODY = 16 * MiB - 64          # the body cap, less room for the envelope
PAYLOAD = BODY * 3 // 4 - 64  # what base64 of that size carries


def fill(unit, size):
    return unit * (size // len(unit))


def values(size):
    """Crafted JSON texts of about `size` bytes, by name."""
    n = size - 32
    return {
        "deep-arrays": b"[" * n,
        "deep-arrays-closed": b"[" * (n // 2) + b"]" * (n // 2),
        "deep-objects": fill(b'{"a":', n),
        "shallow-nests": b"[" + fill(b"[[[[[[[[[[]]]]]]]]]],", n)[:-1] + b"]",
        "huge-string": b'{"Msg":"' + fill(b"x", n) + b'"}',
        "escapes": b'{"Msg":"' + fill(b"\\u00e9", n) + b'"}',
        "many-keys": b"{" + fill(b'"Msg":"",', n) + b'"a":1}',
        "long-number": b'{"Code":' + fill(b"9", n) + b"}",
        "numbers": b"[" + fill(b"1,", n) + b"1]",
        "huge-numbers": b"[" + fill(b"9" * 400 + b",", n) + b"1]",
        "small-objects": b"[" + fill(b"{},", n) + b"{}]",
        "hosts": b'[{"Host":[' + fill(b'"a",', n) + b'"a"]}]',
    }


def run(binary, args, reply_of, tmp):
    with AdhocServer(reply_of) as srv:
        d = Path(tmp)
        conf = d / "config.yml"
        conf.write_text(f"server: {srv.url}\nrsapublickey: {PUBLIC_KEY}\ndomains:\n"
                        f"    - name: web\n      certfile: {d}/c.pem\n"
                        f"      keyfile: {d}/k.pem\n      infofile: {d}/i.json\n")
        env = dict(os.environ, TALVEN_CONF_FILE=str(conf))
        # Through time(1): a child forked from this large process would count
        # its pages in the peak.
        figures = d / "figures"
        p = subprocess.run(["/usr/bin/time", "-o", str(figures), "-f", "%U %S %M %x", binary, *args],
                           env=env, cwd=d, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        user, system, rss_kib, rc = figures.read_text().split()[-4:]
        return float(user) + float(system), int(rss_kib) / 1024, int(rc)


def cases():
    for name, body in values(BODY).items():
        yield f"envelope/{name}", len(body), ["get", "all"], lambda req, b=body: Reply(body=b)
    for name, text in values(PAYLOAD).items():
        def payload(req, t=text):
            return Reply(body=envelope(200, "", encrypt(req.token(), t)))
        yield f"payload/{name}", len(text), ["get", "all"], payload
        yield f"list/{name}", len(text), ["-s", "list"], payload
    text = at_bounds()
    yield "list/at-bounds", len(text), ["-s", "list"], \
        lambda req, t=text: Reply(body=envelope(200, "", encrypt(req.token(), t)))


def at_bounds():
    """The largest list `-s list` reads: 100000 names, 500000 host names."""
    item = {"Name": "n" * 8, "Email": "", "Host": ["h" * 8] * 5}
    return json.dumps([item] * 100000, separators=(",", ":")).encode()


def main():
    binary, wanted = os.path.abspath(sys.argv[1]), sys.argv[2:]
    for name, size, args, reply_of in cases():
        if wanted and not any(w in name for w in wanted):
            continue
        with tempfile.TemporaryDirectory() as tmp:
            cpu, rss, rc = run(binary, args, reply_of, tmp)
        print(f"{name:28} {size / MiB:6.2f} MiB  cpu {cpu:7.2f} s  rss {rss:8.1f} MiB  exit {rc}",
              flush=True)


if __name__ == "__main__":
    main()
