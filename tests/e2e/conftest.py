"""Shared fixtures for the end-to-end tests: they drive the real binary.

Which fake server to use for what:
- devserver_fixture.DevServer (with get_helpers.module_server / fresh): the
  reference server itself, real keys and certificates; for what the tool
  does with a well-behaved server (the get family, renewal, files).
- adhoc.AdhocServer: a programmable HTTP/1.1 server whose handler returns
  Reply values, envelopes encrypted under the request's token; for
  particular replies, redirects, headers, gzip and connection reuse.
- safewrite.CertServer: an AdhocServer whose material changes per
  generation; for the fault and kill tests.
- rawserver.RawServer: writes bytes by hand and can serve TLS with a chosen
  certificate; for servers that misbehave below HTTP (silence, endless or
  cut replies, bad TLS). Bounds the tool waits out are shortened with the
  TALVEN_TEST_* variables (see limitsFromEnvironment() in
  src/net/http_transfer.h), so no test waits a real minute.
Texts that several test files compare live in texts.py.
"""
import os
import re
import subprocess
from itertools import zip_longest
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = os.environ.get("TALVEN_BIN", str(ROOT / "build" / "talven"))

# A log line starts with the local time: "YYYY/MM/DD HH:MM:SS ".
PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def log_records(stderr: bytes) -> list:
    """Splits stderr into log texts, as str.

    A line with the time prefix starts a record; a line without one continues
    the record before it (a log text holding line feeds). So a continuation
    line that wrongly carries the prefix shows up as a record of its own, and
    a first line without the prefix is an error."""
    records = []
    for line in re.findall(rb"[^\n]*\n|[^\n]+$", stderr):
        m = PREFIX.match(line)
        if m:
            records.append(line[m.end():])
        else:
            assert records, f"log output does not start with a time prefix: {stderr!r}"
            records[-1] += line
    return [r.decode() for r in records]


# The test server's leaves are 1024-bit RSA, which keeps minting fast: each
# install of one warns of its weak key (tests/e2e/test_installed_set.py).
WEAK_KEY_WARNING = re.compile(r"warning: .* has a weak key: RSA key of 1024 bits\n", re.S)


def assert_log(stderr: bytes, expected):
    """Checks the log texts exactly, in order, but for the warnings of the
    test server's weak keys. An item of `expected` is the text (str) or a
    compiled pattern the whole text must match, for texts that carry the
    system's own error descriptions."""
    got = [r for r in log_records(stderr) if not WEAK_KEY_WARNING.fullmatch(r)]
    want = [g if isinstance(e, re.Pattern) and g is not None and e.fullmatch(g) else e
            for g, e in zip_longest(got, expected)]
    assert got == want


def layout(server="http://127.0.0.1:9", key="AAAA", domains=()) -> str:
    """The tool's own file layout; values are given already in YAML form."""
    lines = [f"server: {server}", f"rsapublickey: {key}"]
    if not domains:
        lines.append("domains: []")
    else:
        lines.append("domains:")
        for d in domains:
            name, cert, keyf, info = d
            lines += [f"    - name: {name}", f"      certfile: {cert}",
                      f"      keyfile: {keyf}", f"      infofile: {info}"]
    return "\n".join(lines) + "\n"


def strip_log(stderr: bytes) -> bytes:
    """Removes the time prefix from every log line that carries one, and the
    warnings of the test server's weak keys (see WEAK_KEY_WARNING).

    Continuation lines of a multi-line log text carry none, so this only
    strips lines that start with the prefix."""
    out = []
    for line in stderr.split(b"\n"):
        text = PREFIX.sub(b"", line, count=1)
        if text == line or not WEAK_KEY_WARNING.fullmatch(text.decode(errors="replace") + "\n"):
            out.append(text)
    return b"\n".join(out)


class Talven:
    """Runs build/talven in a scratch directory with its own config file."""

    def __init__(self, workdir: Path):
        self.dir = workdir
        self.conf = workdir / "config.yml"
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith("TALVEN_") and not k.lower().endswith("_proxy")}
        self.env["TALVEN_CONF_FILE"] = str(self.conf)
        self.env["TZ"] = "UTC"

    def environ(self, env=None):
        """The run's environment: the fixture's, changed by `env` (None
        values unset a variable)."""
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        return e

    def run(self, *args, input=b"", env=None, cwd=None, timeout=60, **popen_kw):
        """Runs the binary to its end. Extra keywords go to subprocess.run,
        e.g. stdout= to send standard output elsewhere, preexec_fn=."""
        if isinstance(input, str):
            input = input.encode()
        popen_kw.setdefault("stdout", subprocess.PIPE)
        popen_kw.setdefault("stderr", subprocess.PIPE)
        p = subprocess.run([BIN, *args], input=input, env=self.environ(env),
                           cwd=cwd or self.dir, timeout=timeout, **popen_kw)
        p.log = strip_log(p.stderr) if p.stderr is not None else None
        return p

    def popen(self, *args, env=None, cwd=None, **popen_kw):
        """Starts the binary with pipes on all three channels, for tests
        that act while it waits for an answer. The caller must wait for it."""
        for ch in ("stdin", "stdout", "stderr"):
            popen_kw.setdefault(ch, subprocess.PIPE)
        return subprocess.Popen([BIN, *args], env=self.environ(env),
                                cwd=cwd or self.dir, **popen_kw)

    def write_config(self, server="http://127.0.0.1:9", key="AAAA", domains=()):
        """Writes a configuration in the tool's own layout."""
        self.conf.write_text(layout(server, key, domains))


@pytest.fixture
def talven(tmp_path):
    return Talven(tmp_path)
