"""Reload commands: after a get, each distinct command of the entries whose
chain or key changed runs once, in order of first appearance, with
TALVEN_RENEWED naming those entries; a failing or hanging one makes the run
end with status 1 while the others still run."""
import time
from pathlib import Path

import pytest

from conftest import log_records
from get_helpers import (cert_names, config_text, entry, fresh, module_server,  # noqa: F401
                         put_files, served, written)

RUNNING = "running reload command: "


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory) as s:
        yield s


def write_config(talven, srv, entries, default=None, extra=""):
    """entries: (name, cert, key, info, own reload or None)."""
    talven.conf.write_text(config_text(srv.url, srv.public_key, entries, default, extra))


def recorder(log, tag):
    """A command that appends "<tag>:<TALVEN_RENEWED>|" to `log` and says so."""
    return f"printf '%s:%s|' {tag} \"$TALVEN_RENEWED\" >> {log}; echo reloaded {tag}"


def test_each_distinct_command_runs_once_for_the_changed_entries(talven, fresh):
    log = talven.dir / "reloads.log"
    a_cmd, default = recorder(log, "A"), recorder(log, "D")
    names = ["a", "b", "c", "same", "d", "bad"]
    for n in names:
        fresh.mint(n)
    fresh.set_override("bad", {"payload_fault": "not_certificate"})
    e = {n: entry(talven.dir, n, n) for n in names}
    put_files(e["same"], *[t.decode() for t in served(fresh, "same")])
    put_files(e["b"], chain=served(fresh, "b")[0].decode())  # only the key differs
    write_config(talven, fresh, [
        (*e["a"], a_cmd), (*e["b"], None), (*e["c"], None), (*e["same"], None),
        (*e["d"], a_cmd), (*e["bad"], recorder(log, "never"))], default=default)
    p = talven.run("get", "all", "-f")
    assert p.returncode == 1  # the refused entry
    assert cert_names(fresh) == names
    # A first (its first entry comes first), then the default; the entry
    # whose files did not change and the refused one are in neither list.
    assert log.read_text() == "A:a\nd\n|D:b\nc\n|"
    runs = [r for r in log_records(p.stderr) if r.startswith(RUNNING)]
    assert runs == [RUNNING + a_cmd + "\n", RUNNING + default + "\n"]
    out = p.stdout.decode()
    assert out.endswith("reloaded A\nreloaded D\n")
    assert out.index(written("d")) < out.index("reloaded A")


def test_nothing_changed_runs_nothing(talven, fresh):
    log = talven.dir / "reloads.log"
    fresh.mint("same")
    e = entry(talven.dir, "same")
    put_files(e, *[t.decode() for t in served(fresh, "same")])
    write_config(talven, fresh, [(*e, None)], default=recorder(log, "D"))
    for args in (("get", "all", "-f"), ("get", "all"), ("get", "-f")):
        p = talven.run(*args, input="0\n")
        assert p.returncode == 0, p.log
        assert not log.exists()
        assert RUNNING not in p.stderr.decode()


def test_single_get_reloads_its_entry(talven, fresh):
    log = talven.dir / "reloads.log"
    fresh.mint("one")
    e = entry(talven.dir, "one")
    write_config(talven, fresh, [(*e, recorder(log, "own"))], default=recorder(log, "D"))
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    assert log.read_text() == "own:one\n|"


def alive(pid):
    """Running (a zombie waiting to be reaped counts as gone)."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def test_failing_and_hanging_commands_fail_the_run_and_the_rest_still_run(talven, fresh):
    log = talven.dir / "reloads.log"
    pidfile = talven.dir / "sleeper.pid"
    failing = "echo failing >&2; exit 3"
    hanging = f"sleep 60 & echo $! > {pidfile}; wait"
    signalled = "kill -TERM $$"
    names = ["f", "h", "s", "ok"]
    for n in names:
        fresh.mint(n)
    e = {n: entry(talven.dir, n, n) for n in names}
    write_config(talven, fresh, [(*e["f"], failing), (*e["h"], hanging), (*e["s"], signalled),
                                 (*e["ok"], recorder(log, "ok"))])
    started = time.monotonic()
    p = talven.run("get", "all", "-f", env={"TALVEN_RELOAD_TIMEOUT": "1"})
    assert time.monotonic() - started < 20
    assert p.returncode == 1
    failed = [r for r in log_records(p.stderr) if r.startswith("reload command failed")]
    assert failed == [
        f"reload command failed (exit status 3): {failing}\n",
        f"reload command failed (still running after 1 s, killed): {hanging}\n",
        f"reload command failed (killed by signal 15 (Terminated)): {signalled}\n",
    ]
    assert "failing\n" in p.stderr.decode()
    assert log.read_text() == "ok:ok\n|"
    # The whole process group went, the background sleep included.
    pid = int(pidfile.read_text())
    deadline = time.monotonic() + 5
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not alive(pid)


def test_a_bad_timeout_value_is_reported_and_the_default_used(talven, fresh):
    fresh.mint("t")
    e = entry(talven.dir, "t")
    write_config(talven, fresh, [(*e, "true")])
    p = talven.run("get", "-f", input="0\n", env={"TALVEN_RELOAD_TIMEOUT": "1m"})
    assert p.returncode == 0, p.log
    assert ('TALVEN_RELOAD_TIMEOUT: "1m" is not a whole number of seconds from 1 up; using 600\n'
            in log_records(p.stderr))


def test_a_reload_command_inherits_no_descriptor_but_the_standard_three(talven, fresh):
    # Neither the server connection nor any file talven opened: a daemon the
    # command starts would hold them for its whole life.
    listing = talven.dir / "fds.txt"
    fresh.mint("web")
    e = entry(talven.dir, "web")
    write_config(talven, fresh, [(*e, f"ls /proc/self/fd > {listing}")])
    p = talven.run("get", "all", "-f")
    assert p.returncode == 0, p.log
    # 3 is the directory ls opens to list itself.
    assert sorted(listing.read_text().split()) == ["0", "1", "2", "3"]
