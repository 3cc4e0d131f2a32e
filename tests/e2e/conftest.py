"""Shared fixtures for the end-to-end tests: they drive the real binary."""
import os
import re
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = os.environ.get("TALVEN_BIN", str(ROOT / "build" / "talven"))

# A log line starts with the local time: "YYYY/MM/DD HH:MM:SS ".
PREFIX = re.compile(rb"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


def strip_log(stderr: bytes) -> bytes:
    """Removes the time prefix from every log line that carries one.

    Continuation lines of a multi-line log text carry none, so this only
    strips lines that start with the prefix."""
    out = []
    for line in stderr.split(b"\n"):
        out.append(PREFIX.sub(b"", line, count=1))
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

    def run(self, *args, input=b"", env=None, cwd=None, timeout=60):
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        if isinstance(input, str):
            input = input.encode()
        p = subprocess.run([BIN, *args], input=input, capture_output=True,
                           env=e, cwd=cwd or self.dir, timeout=timeout)
        p.log = strip_log(p.stderr)
        return p

    def write_config(self, server="http://127.0.0.1:9", key="AAAA", domains=()):
        """Writes a configuration in the tool's own layout."""
        lines = [f"server: {server}", f"rsapublickey: {key}"]
        if not domains:
            lines.append("domains: []")
        else:
            lines.append("domains:")
            for d in domains:
                name, cert, keyf, info = d
                lines += [f"    - name: {name}", f"      certfile: {cert}",
                          f"      keyfile: {keyf}", f"      infofile: {info}"]
        self.conf.write_text("\n".join(lines) + "\n")


@pytest.fixture
def talven(tmp_path):
    return Talven(tmp_path)
