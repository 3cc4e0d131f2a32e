"""A run stopped between the renames of one entry (killed, or a rename that
fails) leaves a new chain beside an old key; the next unforced run notices
it from the commit record and fetches that entry again, while a set that is
whole (old, new, or written by hand since) is left alone. And the
temporary files such a run leaves are removed by the next run that stages
the same target, and only those; a key's by the next get run whatever it
writes.

The stops are made exact with the fault shim: `rename:N:KILL` kills the run
in place of its N-th rename."""
import os
import pwd
import re
import subprocess
import time
from pathlib import Path

import pytest

from adhoc import PUBLIC_KEY
from conftest import Talven, log_records
from get_helpers import PROMPT, UP_TO_DATE, start, start_forced, written
from safewrite import CertServer, material, read_trace, shim_env, temp_files

MEMBERS = ("fullchain", "key", "info")


def generation(data):
    m = re.search(rb" (\d+) (?:chain|key)\b", data) or re.search(rb'"Gen": (\d+)', data)
    return int(m.group(1))


class Setup:
    """One entry `web` in certs/web, written whole by a first forced run."""

    def __init__(self, tmp_path, srv):
        self.talven = Talven(tmp_path)
        self.srv = srv
        d = tmp_path / "certs" / "web"
        self.files = [d / "full.pem", d / "key.pem", d / "info.json"]
        self.talven.write_config(srv.url, PUBLIC_KEY, [("web", *map(str, self.files))])
        self.trace = tmp_path.parent / (tmp_path.name + ".trace")
        self.get(forced=True)

    def get(self, forced=False, env=None):
        args = ("get", "-f") if forced else ("get",)
        return self.talven.run(*args, input="0\n", env=env)

    def stopped_get(self, fault):
        """A forced get made to stop at `fault`, the server at a new generation."""
        self.srv.gen += 1
        return self.get(forced=True, env=shim_env(self.trace, fault))

    def gens(self):
        return [generation(f.read_bytes()) for f in self.files]

    def noted(self):
        return ("an earlier run stopped while replacing "
                f"{self.files[0]}, {self.files[1]} and {self.files[2]}; fetching them again\n")


def next_call(trace, kind, k):
    """The call that follows the k-th call of `kind` in a trace, as kind:n."""
    calls = trace.calls
    i = next(i for i, c in enumerate(calls) if (c.kind, c.k) == (kind, k))
    return f"{calls[i + 1].kind}:{calls[i + 1].k}"


@pytest.mark.parametrize("fault, renamed, refetch", [
    ("rename:1:KILL", 0, False),   # killed before the first rename: the old set is whole
    ("rename:2:KILL", 1, True),    # new chain beside the old key and details
    ("rename:3:KILL", 2, True),    # new chain and key beside the old details
    ("after-rename:3:KILL", 3, False),  # all renamed, the note not yet cut
    ("rename:2:EIO", 1, True),     # a failed rename stops the run
    ("rename:3:ENOSPC", 2, True),
], ids=lambda v: str(v))
def test_next_unforced_run_fetches_a_half_replaced_entry_again(tmp_path, fault, renamed, refetch):
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        if fault.startswith("after-"):
            s.get(forced=True, env=shim_env(s.trace))   # count mode, same calls
            fault = next_call(read_trace(s.trace), "rename", 3) + ":KILL"
        old = srv.gen
        p = s.stopped_get(fault)
        assert p.returncode in (1, -9), p.log
        assert s.gens() == [srv.gen] * renamed + [old] * (3 - renamed)

        srv.gen += 1
        requests = len(srv.requests)
        left = temp_files(s.files[0].parent)   # a killed run's staged files
        p = s.get()
        assert p.returncode == 0, p.log
        records = log_records(p.stderr)
        removed = sorted(r for r in records if r.startswith("removed "))
        records = [r for r in records if not r.startswith("removed ")]
        # The key's leftover goes first in any case; the refetch stages the
        # other targets again and so removes theirs.
        keys = [t for t in left if t.name.startswith(".key.pem.tmp-")]
        assert len(keys) == (renamed < 2 and fault.endswith("KILL"))
        gone = left if refetch else keys
        assert removed == sorted(f"removed {t}, left behind by an earlier run\n" for t in gone)
        if refetch:
            assert records == [PROMPT, start("web"), s.noted()]
            assert p.stdout.decode().endswith(written("web"))
            assert s.gens() == [srv.gen] * 3
            assert temp_files(s.files[0].parent) == []
        else:
            assert records == [PROMPT, start("web")]
            assert p.stdout.decode().endswith(UP_TO_DATE)
            assert len(srv.requests) == requests
            assert temp_files(s.files[0].parent) == [t for t in left if t not in keys]
        # The note is settled: the record is gone and the next run is quiet.
        assert not Path(f"{s.talven.conf}.commit").exists()
        p = s.get()
        assert p.stdout.decode().endswith(UP_TO_DATE) and len(log_records(p.stderr)) == 2


@pytest.mark.parametrize("by_hand, refetch", [
    ((2, 1, 0), False),   # details, key, chain: the whole set, in any order
    ((0, 1, 2), False),
    ((1,), True),         # only the key: the chain and details still differ
], ids=["all-reversed", "all-in-order", "key-only"])
def test_a_set_written_by_hand_after_an_interruption(tmp_path, by_hand, refetch):
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        s.stopped_get("rename:2:KILL")
        hand = material("web", 99)
        for i in by_hand:
            s.files[i].write_text(hand[MEMBERS[i]])
        requests = len(srv.requests)
        p = s.get()
        assert p.returncode == 0, p.log
        assert (len(srv.requests) > requests) == refetch
        assert (s.noted() in log_records(p.stderr)) == refetch


def test_a_refetch_after_an_interruption_runs_the_reload_the_stopped_run_missed(tmp_path):
    # Killed after the chain and key renames: the refetch brings the same
    # bytes back, but no reload ever followed them.
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        log = tmp_path / "reloads.log"
        with open(s.talven.conf, "a") as f:
            f.write(f"reload: echo \"$TALVEN_RENEWED\" >> {log}\n")
        s.stopped_get("rename:3:KILL")
        assert not log.exists()
        p = s.get()   # the server still hands out the same generation
        assert p.returncode == 0, p.log
        assert s.noted() in log_records(p.stderr)
        assert log.read_text() == "web\n\n"


def test_an_immutable_key_stops_the_replacement_and_the_next_run_mends_it(tmp_path):
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        key = str(s.files[1])
        if os.geteuid() != 0 or subprocess.run(["chattr", "+i", key]).returncode != 0:
            pytest.skip("needs root and chattr +i")
        try:
            old = srv.gen
            srv.gen += 1
            p = s.get(forced=True)
        finally:
            subprocess.run(["chattr", "-i", key], check=True)
        assert p.returncode == 1
        assert log_records(p.stderr)[-1] == \
            f"写出秘钥文件失败!rename {key}: Operation not permitted\n"
        assert s.gens() == [srv.gen, old, old]
        srv.gen += 1
        p = s.get()
        assert s.noted() in log_records(p.stderr)
        assert s.gens() == [srv.gen] * 3


def test_many_up_to_date_entries_with_no_record_read_nothing_more(tmp_path):
    """With the shim counting opens, a get all over whole sets opens the
    configuration, the lock, the details, chain and key files (the key to
    compare the pair with the digests kept at install), the keys'
    directories and the (missing) record once."""
    with CertServer() as srv:
        talven = Talven(tmp_path)
        entries = [(f"n{i}", *(str(tmp_path / f"n{i}" / f) for f in ("f.pem", "k.pem", "i.json")))
                   for i in range(5)]
        talven.write_config(srv.url, PUBLIC_KEY, entries)
        assert talven.run("get", "all", "-f").returncode == 0
        trace = tmp_path.parent / "opens.trace"
        p = talven.run("get", "all", env=shim_env(trace))
        assert p.stdout.decode().count(UP_TO_DATE) == 5
        opened = [c.detail for c in read_trace(trace).calls if c.kind == "open"]
        # Besides: the run record read, and replaced at the end through a
        # temporary file beside it, its directory listed once (through its
        # handle) for the leftovers of killed saves.
        state = f"{talven.conf}.state"
        record = [o for o in opened if o in (state, str(tmp_path)) or
                  re.fullmatch(re.escape(str(tmp_path / ".config.yml.state.tmp-")) + r"\w{6}", o)]
        assert len(record) == 3 and record.count(state) == 1
        opened = [o for o in opened if o not in record]
        # And each key's directory, opened and listed once for the leftovers
        # of killed runs.
        dirs = [str(tmp_path / f"n{i}") for i in range(5)]
        assert sorted(opened) == sorted([f"{talven.conf}.lock", str(talven.conf),
                                         f"{talven.conf}.commit"]
                                        + [e[i] for e in entries for i in (1, 2, 3)] + dirs)


# ---- leftover temporary files --------------------------------------------------

def make_temp(path, data=b"x", age=0.0, owner=None):
    path.write_bytes(data)
    if age:
        t = time.time() - age
        os.utime(path, (t, t))
    if owner is not None:
        os.chown(path, owner, owner)
    return path


def test_leftovers_go_with_the_next_get_of_that_entry_and_only_they(tmp_path):
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        d = s.files[0].parent
        # Killed before its first rename: all three files stay staged.
        s.stopped_get("rename:1:KILL")
        leftovers = sorted(temp_files(d))
        assert [p.name.split(".tmp-")[0] for p in leftovers] == [".full.pem", ".info.json",
                                                                 ".key.pem"]
        assert [generation(p.read_bytes()) for p in leftovers] == [srv.gen] * 3
        # Things that must stay: another target's leftover, a near miss of
        # the name, a link, and (as root) another user's file.
        keep = [make_temp(d / ".other.pem.tmp-Ab12Cd", age=60),
                make_temp(d / ".key.pem.tmp-Ab12C", age=60),
                make_temp(d / ".key.pem.tmp-Ab12Cd.x", age=60)]
        os.symlink(s.files[1], d / ".key.pem.tmp-LINK00")
        keep.append(d / ".key.pem.tmp-LINK00")
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody").pw_uid
            keep.append(make_temp(d / ".key.pem.tmp-Nobody", age=60, owner=nobody))
        time.sleep(0.05)   # past the file clock's tick of the killed run

        # The next run takes its lock, then asks for the entry number; a file
        # another writer stages while it waits is newer than that lock.
        # Every run removes the keys' leftovers first, before the prompt.
        p = s.talven.popen("get", "-f")
        early = []
        while not early or not early[-1].endswith(PROMPT):
            early.append(p.stderr.readline().decode())
        keep.append(make_temp(d / ".key.pem.tmp-Fresh0"))
        out, err = p.communicate(input=b"0\n", timeout=60)
        assert p.returncode == 0, err
        records = log_records(err)
        assert records[0] == start_forced("web")
        assert [r.split(" ", 2)[2] for r in early[:-1]] == \
            [f"removed {leftovers[2]}, left behind by an earlier run\n"]
        assert sorted(records[1:]) == sorted(f"removed {t}, left behind by an earlier run\n"
                                             for t in leftovers[:2])
        assert sorted(temp_files(d) + [d / ".key.pem.tmp-Ab12C", d / ".key.pem.tmp-Ab12Cd.x"]) \
            == sorted(keep)
        assert all(os.path.lexists(k) for k in keep)


def test_a_run_killed_saving_its_record_leaves_a_private_leftover_the_next_run_removes(tmp_path):
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        # The entry's three renames, then the run record's.
        s.stopped_get("rename:4:KILL")
        assert s.gens() == [srv.gen] * 3
        [left] = temp_files(tmp_path)
        assert left.name.startswith(".config.yml.state.tmp-")
        assert left.stat().st_mode & 0o777 == 0o600
        time.sleep(0.05)   # past the file clock's tick of the killed run
        p = s.get()
        assert p.returncode == 0, p.log
        assert log_records(p.stderr)[-1] == f"removed {left}, left behind by an earlier run\n"
        assert temp_files(tmp_path) == []


def test_leftovers_are_found_in_a_directory_listed_in_several_reads(tmp_path):
    # 3,000 names take several reads of the directory: leftovers in every
    # part of the listing go, the other files stay.
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        d = s.files[1].parent
        stale = [make_temp(d / f".key.pem.tmp-S{i:05d}", age=60) for i in range(1500)]
        others = [make_temp(d / f"unrelated-file-with-a-longish-name-{i:05d}") for i in range(1500)]
        r = s.get(forced=True)
        assert r.returncode == 0, r.stderr
        removed = [x for x in log_records(r.stderr) if x.startswith("removed ")]
        assert sorted(removed) == sorted(f"removed {t}, left behind by an earlier run\n" for t in stale)
        assert not any(t.exists() for t in stale)
        assert all(o.exists() for o in others)


def test_a_killed_runs_key_leftovers_go_with_the_next_get_whatever_it_writes(tmp_path):
    """Killed before its renames, a run leaves the key in temporary files:
    the key file's and a key-bearing output's. The next get, which writes
    only another entry, removes those two; the chain's and the details'
    wait for the next write of their own targets."""
    with CertServer() as srv:
        talven = Talven(tmp_path)
        d = tmp_path / "certs"
        entries = [(n, *(str(d / n / f) for f in ("full.pem", "key.pem", "info.json")))
                   for n in ("other", "web")]
        talven.write_config(srv.url, PUBLIC_KEY, entries)
        with open(talven.conf, "a") as f:   # web, the last entry, gets an output
            f.write(f"      outputs:\n          - path: {d}/web/web.pem\n"
                    "            format: combined\n")
        assert talven.run("get", "all", "-f").returncode == 0
        trace = tmp_path.parent / (tmp_path.name + ".trace")
        p = talven.run("get", "-f", input="1\n", env=shim_env(trace, "rename:1:KILL"))
        assert p.returncode == -9, p.log
        left = temp_files(d / "web")
        assert sorted(t.name.split(".tmp-")[0] for t in left) == \
            [".full.pem", ".info.json", ".key.pem", ".web.pem"]
        time.sleep(0.05)   # past the file clock's tick of the killed run
        p = talven.run("get", "-f", input="0\n")
        assert p.returncode == 0, p.log
        keys = [t for t in left if t.name.startswith((".key.pem.", ".web.pem."))]
        assert sorted(r for r in log_records(p.stderr) if r.startswith("removed ")) == \
            sorted(f"removed {t}, left behind by an earlier run\n" for t in keys)
        assert temp_files(d) == [t for t in left if t not in keys]
