"""Set-up and measurement for bench.py: a store and a running reference
server over HTTPS on 127.0.0.1, the configurations and files of each
scenario in one temporary directory, and child-process measurement.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import ssl
import time
import urllib.request
import warnings
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DEVSERVER_DIR = ROOT / "tools" / "devserver"
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

sys.path.insert(0, str(DEVSERVER_DIR))
warnings.filterwarnings("ignore", module="devcertinfo")
import devstore  # noqa: E402

from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import padding, rsa  # noqa: E402


# ---- measurement ------------------------------------------------------------

@dataclass
class Sample:
    user: float   # user CPU seconds of the child
    sys: float    # system CPU seconds of the child
    wall: float   # seconds from fork to reaped
    rss_kb: int   # peak resident set of the child, KiB

    @property
    def cpu(self):
        return self.user + self.sys


class Runner:
    """Runs commands under the runstat meter (bench/runstat.c), which
    reports the child's wall time, CPU time and peak RSS from wait4()."""

    def __init__(self, runstat, workdir):
        self.runstat = str(Path(runstat).resolve())
        self.result = Path(workdir) / "runstat.out"

    def __call__(self, argv, env, stdout=os.devnull, stderr=os.devnull, preload=None,
                 stdin=os.devnull):
        """Runs argv[0] (an absolute path) with stdin from a file (/dev/null
        unless given); raises with the stderr file's text when it fails."""
        flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
        actions = [(os.POSIX_SPAWN_OPEN, 0, str(stdin), os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, stdout, flags, 0o644),
                   (os.POSIX_SPAWN_OPEN, 2, stderr, flags, 0o644)]
        if preload:
            env = dict(env, LD_PRELOAD=preload)
        pid = os.posix_spawn(self.runstat, [self.runstat, str(self.result)] + list(argv), env,
                             file_actions=actions)
        _, status = os.waitpid(pid, 0)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            detail = Path(stderr).read_text(errors="replace") if stderr != os.devnull else ""
            raise RuntimeError(f"{' '.join(argv[:3])} ... exited with {code}\n{detail[-2000:]}")
        wall, user, sys_, rss, _ = self.result.read_text().split()
        return Sample(float(user), float(sys_), float(wall), int(rss))


def median(samples, field):
    return statistics.median(getattr(s, field) for s in samples)


def tool(name):
    path = shutil.which(name)
    if not path:
        raise SystemExit(f"bench: {name} not found (run scripts/install-deps.sh bench)")
    return path


def base_env():
    """A small, proxy-free environment shared by talven and its baselines."""
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8"}
    if "HOME" in os.environ:
        env["HOME"] = os.environ["HOME"]
    return env


# ---- reference server -------------------------------------------------------

def entry_name(i):
    return f"bench-{i:04d}.example.test"


class BenchServer:
    """A store with `names` minted RSA-2048 leaves, served over HTTPS by
    bench/benchserver.py.

    Every leaf shares one RSA key: key generation is not what we measure,
    and the served bytes have the same shape and size either way."""

    def __init__(self, workdir, names):
        self.dir = Path(workdir)
        self.store = self.dir / "store"
        self.ready_file = self.dir / "server-ready.json"
        self.log_file = self.dir / "server.log"
        self.proc = None
        devstore.init_store(self.store, 2048)
        leaf_key = rsa.generate_private_key(65537, 2048)
        real_generate = devstore.rsa.generate_private_key
        devstore.rsa.generate_private_key = lambda e, size: leaf_key
        try:
            for i in range(names):
                n = entry_name(i)
                devstore.mint(self.store, n, hosts=[n, "www." + n], days=120)
        finally:
            devstore.rsa.generate_private_key = real_generate
        self.server_key = devstore.server_key(self.store)

    def start(self):
        cmd = [PYTHON, str(Path(__file__).resolve().parent / "benchserver.py"),
               str(self.store), str(self.ready_file)]
        with open(self.log_file, "ab") as log:
            self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while not self.ready_file.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("reference server did not start:\n" + self.log_file.read_text())
            time.sleep(0.02)
        ready = json.loads(self.ready_file.read_text())
        self.url, self.public_key, self.ca_file = ready["url"], ready["public_key"], ready["ca_file"]
        self.stats_url = ready["stats_url"]
        ctx = ssl.create_default_context(cafile=self.ca_file)
        self.opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                                  urllib.request.HTTPSHandler(context=ctx))
        return self

    def stop(self):
        p, self.proc = self.proc, None
        if p is not None and p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def material(self, name):
        return devstore.load_name(self.store, name)

    def _admin(self, url):
        with self.opener.open(url, timeout=60) as r:
            return json.loads(r.read())

    def reset_stats(self):
        self._admin(self.stats_url + "/reset")

    def stats(self):
        """Connections and requests since the last reset (kept in memory)."""
        return self._admin(self.stats_url)

    def token_hex(self, token):
        """The request form of `token`: hex of its RSA PKCS#1 v1.5 ciphertext."""
        public = self.server_key.public_key()
        return public.encrypt(token.encode("ascii"), padding.PKCS1v15()).hex()


# ---- configurations ---------------------------------------------------------

def q(text):
    """A YAML double-quoted scalar (JSON's form is one for ASCII text)."""
    return json.dumps(text)


def write_config(path, server, public_key, entries):
    """entries: (name, directory) pairs; each directory holds the three files."""
    lines = [f"server: {q(server)}", f"rsapublickey: {q(public_key)}", "domains:"]
    for name, d in entries:
        lines += [f"    - name: {q(name)}",
                  f"      certfile: {q(str(d / 'fullchain.pem'))}",
                  f"      keyfile: {q(str(d / 'privkey.pem'))}",
                  f"      infofile: {q(str(d / 'info.json'))}"]
    Path(path).parent.mkdir(parents=True, exist_ok=True)
    Path(path).write_text("\n".join(lines) + "\n")


def place_material(d, material):
    d.mkdir(parents=True, exist_ok=True)
    (d / "fullchain.pem").write_text(material["fullchain"])
    (d / "privkey.pem").write_text(material["key"])
    (d / "info.json").write_text(material["info"])


def write_pack(path, files):
    """The input of bench/durable_writer.c: (path, mode, text) triples, each
    as a header line "MODE LENGTH PATH" and the bytes."""
    with open(path, "wb") as f:
        for target, mode, text in files:
            data = text.encode("utf-8")
            f.write(f"{mode:o} {len(data)} {target}\n".encode("utf-8") + data)


def workdir():
    return Path(tempfile.mkdtemp(prefix="talven-bench."))
