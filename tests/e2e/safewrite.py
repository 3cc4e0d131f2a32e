"""Helpers for the fault and kill tests: the LD_PRELOAD fault shim, its
call trace, a certificate server whose material changes per generation, and
checks on temporary files.

The shim (tests/faults/faultshim.c) logs every counted call; a run without
a fault is the "count mode" that tells how many calls of each kind a command
makes, and the tests then make each of them fail in turn.
"""
import json
import os
import re
import stat
from dataclasses import dataclass, field
from pathlib import Path

from adhoc import AdhocServer, envelope_reply
from pki import chain_and_key

ROOT = Path(__file__).resolve().parents[2]
SHIM = os.environ.get("TALVEN_FAULTSHIM") or str(ROOT / "build" / "faultshim.so")
KINDS = ("write", "fsync", "rename", "open")

# A temporary file beside a target: ".<base>.tmp-XXXXXX".
TEMP = re.compile(r"\.(.+)\.tmp-[A-Za-z0-9]{6}")


@dataclass
class Call:
    kind: str
    k: int       # the k-th call of its kind
    detail: str  # the path (open, write, fsync) or "<old> <new>" (rename)
    failed: bool = False


@dataclass
class Mode:
    what: str    # create, chmod or rename (the mode of a file being renamed)
    path: str
    mode: int


@dataclass
class Trace:
    calls: list = field(default_factory=list)
    events: list = field(default_factory=list)   # Call and Mode, in order

    @property
    def fault(self):
        return next((c for c in self.calls if c.failed), None)

    def counts(self):
        return {k: sum(c.kind == k for c in self.calls) for k in KINDS}

    def renamed_onto(self, path):
        """How many renames onto `path` completed."""
        return sum(1 for c in self.calls
                   if c.kind == "rename" and not c.failed
                   and canon(c.detail.split(" ")[1]) == canon(path))


def canon(path) -> str:
    """`path` with its directory's links and dots resolved, as the shim's
    trace shows a file named through a directory handle."""
    d, name = os.path.split(str(path))
    return os.path.join(os.path.realpath(d or "."), name)


def read_trace(log: Path) -> Trace:
    t = Trace()
    if not log.exists():
        return t
    text = log.read_text()
    # A run killed in the middle of a log line leaves it unfinished.
    for line in text[:text.rfind("\n") + 1].splitlines():
        word, rest = line.split(" ", 1)
        if word == "mode":
            what, rest = rest.split(" ", 1)
            path, mode = rest.rsplit(" ", 1)
            t.events.append(Mode(what, path, int(mode, 8)))
        elif word == "FAULT":
            t.calls[-1].failed = True
        else:
            k, detail = rest.split(" ", 1)
            t.calls.append(Call(word, int(k), detail))
            t.events.append(t.calls[-1])
    return t


def shim_env(log: Path, fault=None):
    """Environment additions for a run under the shim; `fault` as
    "<kind>:<n>:<ENOSPC|EIO|SHORT>"."""
    if log.exists():
        log.unlink()
    return {"LD_PRELOAD": SHIM, "TALVEN_FAULT_LOG": str(log), "TALVEN_FAULT": fault}


def temp_files(root: Path):
    """Every temporary file left anywhere under `root`."""
    return sorted(p for p in Path(root).rglob(".*.tmp-*") if TEMP.fullmatch(p.name))


def temp_target(temp: str) -> str:
    """The target beside which a temporary file (or its template) lies."""
    d, name = os.path.split(temp)
    m = TEMP.fullmatch(name) or re.fullmatch(r"\.(.+)\.tmp-XXXXXX", name)
    return os.path.join(d, m.group(1)) if m else None


def mode_of(path) -> int:
    return stat.S_IMODE(os.lstat(path).st_mode)


def read_or_none(path):
    try:
        return Path(path).read_bytes()
    except FileNotFoundError:
        return None


# ---- a certificate server whose material changes per generation --------------

def material(name: str, gen: int):
    """The three texts served for `name` in generation `gen`: a real chain
    and matching key, each padded to a few KB with notes outside the PEM
    blocks, so each file is more than a token write."""
    chain, key = chain_and_key(name, gen)
    chain += "".join(f"# {name} {gen} chain note {i:04d}\n" for i in range(40))
    key += f"# {name} {gen} key note " + "K" * 1600 + "\n"
    info = json.dumps({"Cert": {"domain": name},
                       "Info": {"NotAfter": "2099-01-01T00:00:00Z", "Gen": gen}})
    return {"fullchain": chain, "key": key, "info": info}


class CertServer(AdhocServer):
    """Serves material(name, self.gen) for every name."""

    def __init__(self):
        self.gen = 1
        super().__init__(lambda req: envelope_reply(req, material(req.query["name"][0], self.gen)))
        # A killed client breaks its connection; that is expected here.
        self.httpd.handle_error = lambda *args: None
