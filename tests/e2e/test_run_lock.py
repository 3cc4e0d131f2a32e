"""One writer at a time: runs that may write hold an exclusive lock on
<configuration>.lock for their whole run; runs that only read take none.

TALVEN_TEST_LOCK_WAIT_SECONDS shortens the 60 s wait for the held-lock
cases.
"""
import fcntl
import os
import re
import subprocess
import threading
import time
from contextlib import contextmanager

import pytest

from adhoc import AdhocServer, PUBLIC_KEY, envelope_reply
from conftest import assert_log, layout, log_records
from get_helpers import written
from safewrite import material
from texts import EMPTY_LIST, NOTICE, Q_SERVER, entry_list

WAIT = {"TALVEN_TEST_LOCK_WAIT_SECONDS": "1"}


def waiting(lock):
    return f"another run holds the lock {lock}; waiting up to 1 s\n"


def gave_up(lock):
    return f"another run still holds the lock {lock}; gave up after 1 s\n"


@contextmanager
def held(path):
    """Holds the exclusive lock on `path`, as another run would."""
    fd = os.open(path, os.O_RDONLY | os.O_CREAT, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        yield
    finally:
        os.close(fd)


def lock_of(talven):
    return f"{talven.conf}.lock"


def test_parallel_adds_lose_no_entry(talven):
    talven.write_config(key=PUBLIC_KEY)
    names = [f"site{i:02d}" for i in range(20)]
    runs = [talven.popen("add") for _ in names]
    for p, n in zip(runs, names):
        p.stdin.write(f"{n}\n/c/{n}/full.pem\n/c/{n}/key.pem\n/c/{n}/info.json\n".encode())
        p.stdin.close()
    for p in runs:
        out, err = p.stdout.read(), p.stderr.read()
        assert p.wait(timeout=60) == 0, err
        assert out.startswith("添加成功\n".encode())
    listed = talven.run("list").stdout.decode()
    assert sorted(re.findall(r"^\d+\. (site\d+)$", listed, re.M)) == names


def test_held_lock_stops_a_writer_after_the_wait(talven):
    before = layout(domains=[("a", "/a/f", "/a/k", "/a/i")])
    talven.conf.write_text(before)
    with held(lock_of(talven)):
        for args, stdin in [(("add",), "b\n/b/f\n/b/k\n/b/i\n"), (("del",), "0\n"),
                            (("get", "all", "-f"), "")]:
            start = time.monotonic()
            p = talven.run(*args, input=stdin, env=WAIT)
            took = time.monotonic() - start
            assert (p.returncode, p.stdout) == (1, b""), args
            assert_log(p.stderr, [waiting(lock_of(talven)), gave_up(lock_of(talven))])
            assert 1 <= took < 10, (args, took)
        # Commands that only read do not wait.
        for args in [("list",), ("help",), ()]:
            p = talven.run(*args, env=WAIT, timeout=5)
            assert p.returncode == 0 and b"lock" not in p.stderr, args
    assert talven.conf.read_text() == before


def test_first_run_saves_take_the_lock(talven):
    # A command that only reads still saves the first-run answers: creating
    # the file is its first save, so it waits for the lock and then stops.
    with held(lock_of(talven)):
        p = talven.run("list", input="http://x:1\nKEY\n", env=WAIT)
    assert p.returncode == 1
    assert_log(p.stderr, [waiting(lock_of(talven)), gave_up(lock_of(talven))])
    assert not talven.conf.exists()


def test_first_run_reads_again_what_another_run_saved_meanwhile(talven):
    # `list` reads a file without a key, must ask for it, and waits for the
    # lock; meanwhile the run holding it saves a complete configuration. The
    # waiting run reads the new file and asks nothing.
    talven.write_config(key='""')
    done = layout(key="KEYDATA==", domains=[("web", "/w/f", "/w/k", "/w/i")])
    with held(lock_of(talven)):
        p = talven.popen("list", env={"TALVEN_TEST_LOCK_WAIT_SECONDS": "30"})
        line = p.stderr.readline().decode()
        assert line.endswith(f"another run holds the lock {lock_of(talven)}; waiting up to 30 s\n")
        tmp = talven.dir / "other-run.yml"
        tmp.write_text(done)
        os.rename(tmp, talven.conf)
    out, err = p.communicate(input=b"", timeout=30)
    assert p.returncode == 0, err
    assert out.decode() == entry_list([("web", "/w/f", "/w/k", "/w/i")])
    assert err == b""
    assert talven.conf.read_text() == done


class CountingServer(AdhocServer):
    """Hands out new material on every request: generation = request number."""

    def __init__(self):
        self.count = 0
        self.mutex = threading.Lock()

        def reply(req):
            with self.mutex:
                self.count += 1
                gen = self.count
            return envelope_reply(req, material(req.query["name"][0], gen))
        super().__init__(reply)
        self.httpd.handle_error = lambda *args: None


def generation(data):
    m = re.search(rb" (\d+) (?:chain|key)\b", data) or re.search(rb'"Gen": (\d+)', data)
    return int(m.group(1))


def test_overlapping_gets_never_mix_two_runs_files(talven):
    names = [f"n{i:02d}" for i in range(15)]
    files = {n: [talven.dir / "certs" / n / f for f in ("full.pem", "key.pem", "info.json")]
             for n in names}
    with CountingServer() as srv:
        talven.write_config(server=srv.url, key=PUBLIC_KEY,
                            domains=[(n, *map(str, files[n])) for n in names])
        for round in range(3):
            runs = [talven.popen("get", "all", "-f") for _ in range(4)]
            for p in runs:
                out, err = p.communicate(input=b"", timeout=120)
                assert p.returncode == 0, err
                assert all(written(n).encode() in out for n in names)
            for n in names:
                gens = {generation(f.read_bytes()) for f in files[n]}
                assert len(gens) == 1, (round, n, gens)


def cannot_create_here(path):
    """Makes directory `path` refuse new files to this process: immutable
    for root (where chattr works), read-only for anyone else."""
    if os.geteuid() != 0:
        os.chmod(path, 0o555)
        return lambda: os.chmod(path, 0o755)
    r = subprocess.run(["chattr", "+i", str(path)], capture_output=True)
    if r.returncode != 0:
        pytest.skip(f"chattr +i not available here: {r.stderr!r}")
    return lambda: subprocess.run(["chattr", "-i", str(path)], check=True)


def test_without_permission_for_the_lock_the_run_goes_on(talven, tmp_path):
    conf_dir = tmp_path / "etc"
    conf_dir.mkdir()
    conf = conf_dir / "config.yml"
    e = ("web", *(str(tmp_path / "certs" / f) for f in ("full.pem", "key.pem", "info.json")))
    srv = AdhocServer(lambda req: envelope_reply(req, material("web", 1)))
    with srv:
        conf.write_text(layout(srv.url, PUBLIC_KEY, [e]))
        undo = cannot_create_here(conf_dir)
        try:
            p = talven.run("get", "-f", input="0\n", env={"TALVEN_CONF_FILE": str(conf)})
        finally:
            undo()
    assert p.returncode == 0, p.log
    assert written("web").encode() in p.stdout
    denied = "(Permission denied|Operation not permitted)"
    got = log_records(p.stderr)
    assert re.fullmatch(rf"open {conf}\.lock: {denied}; running without the lock\n", got[0])
    assert re.fullmatch(rf"open {conf}\.commit: {denied}; an interrupted replacement will "
                        r"not be noticed\n", got[-2])
    # Nor the run record: one line at the end.
    assert got[-1].startswith(f"writing the run record failed: cannot create a file in directory {conf_dir} ")
    assert sorted(os.listdir(conf_dir)) == ["config.yml"]
    assert open(e[2]).read() == material("web", 1)["key"]
