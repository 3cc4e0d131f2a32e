"""Runs the development certificate server (tools/devserver) for tests.

    from devserver_fixture import DevServer, devserver, devserver_factory

    with DevServer(tmp_path, names=["a.test"]) as srv:
        srv.url, srv.public_key, srv.ca_file   # for the client's config
        srv.mint("b.test", hosts=["b.test", "www.b.test"])
        srv.set_override("a.test", {"code": 500, "msg": ""})
        srv.stats()["connections"]

The server runs as a subprocess on 127.0.0.1 with a free port; leaving the
`with` block (or the pytest fixture) stops it and waits for it, also when
the test failed. Minting and overrides write the store directly, and the
server re-reads the store on every request, so both work while it runs.
"""
import json
import os
import subprocess
import sys
import time
import ssl
import urllib.request
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
TOOL_DIR = ROOT / "tools" / "devserver"
SCRIPT = TOOL_DIR / "devserver.py"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

if str(TOOL_DIR) not in sys.path:
    sys.path.insert(0, str(TOOL_DIR))
import devstore  # noqa: E402

_server_key_pem = None


def _shared_server_key():
    """One RSA-2048 server key per test process: key generation is the
    slowest part of setting up a store, and tests need not differ in it."""
    global _server_key_pem
    if _server_key_pem is None:
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
        key = rsa.generate_private_key(65537, 2048)
        _server_key_pem = key.private_bytes(serialization.Encoding.PEM,
                                            serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption())
    return _server_key_pem


class DevServer:
    """A store under `tmpdir` plus a running `serve` process.

    names: names to mint before starting; each a text (hosts = [name]) or a
    dict of mint() arguments with "name". key_size: RSA size of minted leaf
    keys (1024 keeps tests fast). server_key_size: None shares one 2048-bit
    server key across the test process; a number generates a fresh key.
    gzip: gzip replies to clients that accept it (store setting)."""

    def __init__(self, tmpdir, tls=False, names=(), gzip=False, key_size=1024,
                 server_key_size=None, start=True, ready_timeout=30):
        self.dir = Path(tmpdir)
        self.store = self.dir / "devserver-store"
        self.log_file = self.dir / "devserver.log"
        self.ready_file = self.dir / "devserver-ready.json"
        self.tls = tls
        self.key_size = key_size
        self.ready_timeout = ready_timeout
        self.proc = None
        self.url = self.public_key = self.ca_file = self.stats_url = self.stats_file = None
        pem = None if server_key_size else _shared_server_key()
        devstore.init_store(self.store, server_key_size or 2048, pem)
        if gzip:
            self.set_gzip(True)
        for n in names:
            if isinstance(n, str):
                self.mint(n)
            else:
                n = dict(n)
                self.mint(n.pop("name"), **n)
        if start:
            self.start()

    # ---- process ----------------------------------------------------------

    def start(self):
        if self.proc is not None:
            raise RuntimeError("devserver already running")
        if self.ready_file.exists():
            self.ready_file.unlink()
        cmd = [PYTHON, str(SCRIPT), "serve", "--store", str(self.store),
               "--host", "127.0.0.1", "--port", "0",
               "--ready-file", str(self.ready_file)]
        if self.tls:
            cmd.append("--tls")
        with open(self.log_file, "ab") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        try:
            ready = self._wait_ready()
        except BaseException:
            self.stop()
            raise
        self.url = ready["url"]
        self.public_key = ready["public_key"]
        self.ca_file = ready["ca_file"]
        self.stats_url = ready["stats_url"]
        self.stats_file = ready["stats_file"]
        return self

    def _wait_ready(self):
        deadline = time.monotonic() + self.ready_timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"devserver exited with {self.proc.returncode}:\n{self.log()}")
            if self.ready_file.exists():
                return json.loads(self.ready_file.read_text())
            time.sleep(0.02)
        raise RuntimeError(f"devserver not ready after {self.ready_timeout}s:\n{self.log()}")

    def stop(self):
        """Terminates the server and waits for it; harmless when stopped."""
        p, self.proc = self.proc, None
        if p is None:
            return
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def log(self):
        try:
            return self.log_file.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # ---- store ------------------------------------------------------------

    def mint(self, name, hosts=None, days=90, not_after=None, not_before=None,
             email=None, key_size=None, info_patch=None):
        """Issues (or re-issues) `name`; see devstore.mint. Returns its meta."""
        return devstore.mint(self.store, name, hosts=hosts, days=days,
                             not_after=not_after, not_before=not_before, email=email,
                             key_size=key_size or self.key_size, info_patch=info_patch)

    def remove(self, name):
        return devstore.remove(self.store, name)

    def expected(self, name):
        """What the server sends for `name`: {"fullchain", "key", "info",
        "meta"}, the texts exactly as served; None for an unknown name."""
        return devstore.load_name(self.store, name)

    def names(self):
        return devstore.list_names(self.store)

    def set_override(self, name, spec):
        """Bends the replies for `name` (None clears); fields in README.md."""
        devstore.set_override(self.store, name, spec)

    def clear_override(self, name):
        devstore.set_override(self.store, name, None)

    def set_list_override(self, spec):
        devstore.set_list_override(self.store, spec)

    def set_gzip(self, on=True):
        devstore.set_setting(self.store, "gzip", bool(on))

    # ---- what the server saw ----------------------------------------------

    def stats(self):
        """{"connections", "accepted", "tls_failures", "requests": [...]}."""
        return json.loads(Path(self.stats_file).read_text())

    def requests(self, path=None):
        """The logged requests, optionally only those to `path`."""
        reqs = self.stats()["requests"]
        return [r for r in reqs if path is None or r["path"] == path]

    def connections(self):
        return self.stats()["connections"]

    def reset_stats(self):
        ctx = ssl.create_default_context(cafile=self.ca_file) if self.tls else None
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                             urllib.request.HTTPSHandler(context=ctx))
        with opener.open(self.stats_url + "/reset", timeout=10) as r:
            r.read()


@pytest.fixture
def devserver(tmp_path):
    """A running HTTP devserver with no names; mint what the test needs."""
    with DevServer(tmp_path) as srv:
        yield srv


@pytest.fixture
def devserver_factory(tmp_path):
    """make(**DevServer kwargs) -> a started DevServer; all are stopped at
    teardown. Each call gets its own subdirectory of tmp_path."""
    made = []

    def make(**kwargs):
        d = tmp_path / f"devserver{len(made)}"
        d.mkdir()
        srv = DevServer(d, **kwargs)
        made.append(srv)
        return srv

    yield make
    for srv in made:
        srv.stop()
