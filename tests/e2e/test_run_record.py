"""The run record as the result of a run: whatever sits at <config>.state
(a link, another user's directory or FIFO), a debt that cannot be kept on
disk fails the run, and status says the record is unusable in every form;
a server's long refusal cannot crowd another entry's debt out; and the
`prometheus:` file is part of the run's result."""
import json
import os
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import log_records
from get_helpers import q
from test_hostile_dirs import other  # noqa: F401  (the second user)
from test_reload_debt import RUNNING, Host, Server, parse_prometheus


@pytest.fixture
def srv():
    with Server() as s:
        yield s


def assert_status_says_unusable(h, why):
    """All three forms of status show the record unusable, status 1."""
    p = h.talven.run("status")
    assert p.returncode == 1, p.log
    lines = p.stdout.decode().splitlines()
    assert lines[0].split()[1] == "record-unusable" and lines[0].endswith("run record unusable"), lines
    assert lines[-1].startswith("run record unusable: ") and why in lines[-1], lines
    p = h.talven.run("status", "--json")
    assert p.returncode == 1
    entry = json.loads(p.stdout)[0]
    assert entry["state"] == "record-unusable" and why in entry["detail"], entry
    p = h.talven.run("status", "--prometheus")
    assert p.returncode == 1
    metrics = parse_prometheus(p.stdout.decode())
    assert metrics[("talven_run_record_usable", ())] == 0
    assert metrics[("talven_last_run_ok", ())] == 0
    assert metrics[("talven_certificate_ok", (("name", "web"),))] == 0


def test_a_link_at_the_record_is_neither_written_nor_read_through(tmp_path, srv):
    h = Host(tmp_path, srv)
    elsewhere = tmp_path / "var" / "config.yml.state"
    elsewhere.parent.mkdir()
    os.symlink(elsewhere, h.state)          # root's own link
    h.configure([("web", h.recorder())])
    p = h.get("-f")
    # The reload ran, but its debt was never on disk: a crash would have
    # lost it, so the run fails and says how to fix the record.
    assert p.returncode == 1, p.log
    assert runs_of(p) == [RUNNING + h.recorder() + "\n"] and h.reloads() == "R:web\n|"
    why = f"{h.state} is a symbolic link of uid 0"
    lines = [r for r in log_records(p.stderr) if why in r]
    assert lines and all("remove it" in r for r in lines), p.log
    assert not elsewhere.exists() and os.path.islink(h.state)
    assert_status_says_unusable(h, why)
    # Fixed as the line says: the next run keeps its record again.
    os.unlink(h.state)
    assert h.get().returncode == 0
    assert h.talven.run("status").returncode == 0


@pytest.fixture
def sticky_host(srv):
    """A Host whose configuration lies in a sticky directory every user
    may add names to (root's configuration there is accepted)."""
    base = Path(tempfile.mkdtemp(prefix="talven-record-", dir="/tmp"))
    os.chmod(base, 0o755)
    etc = base / "etc"
    etc.mkdir()
    os.chmod(etc, 0o1777)
    try:
        yield Host(etc, srv)
    finally:
        shutil.rmtree(base)


@pytest.mark.parametrize("kind", ["directory", "FIFO"])
def test_a_name_another_user_planted_fails_the_run_that_owes(sticky_host, other, kind):
    h = sticky_host
    h.configure([("web", h.recorder())])
    make = "mkdir" if kind == "directory" else "mkfifo"
    assert other.run(f"{make} {h.state.name}", h.dir).returncode == 0
    p = h.get("-f")
    assert p.returncode == 1, p.log
    assert h.reloads() == "R:web\n|"
    why = f"{h.state} is a {kind} of {other.text()}"
    assert any(r.startswith("writing the run record failed; the reload of web is owed by this run only")
               and why in r for r in log_records(p.stderr)), p.log
    assert os.lstat(h.state).st_uid == other.uid      # left where it is
    assert_status_says_unusable(h, why)


def runs_of(p):
    return [r for r in log_records(p.stderr) if r.startswith(RUNNING)]


def test_a_long_refusal_cannot_crowd_out_another_entrys_debt(tmp_path, srv):
    h = Host(tmp_path, srv)
    h.configure([("big", h.recorder("B", failing=True)), ("web", h.recorder("W", failing=True))])
    assert h.get("-f").returncode == 1           # big alone: its reload owed
    assert set(h.owed()) == {"big"}
    srv.refused.add("big")
    srv.refusal = "no\x1b[31m " + "x" * (3 << 19)   # 1.5 MiB
    srv.gen += 1
    p = h.get("all", "-f")                       # big refused, web renewed
    assert p.returncode == 1
    assert not any("writing the run record failed" in r for r in log_records(p.stderr)), p.log
    assert set(h.owed()) == {"big", "web"}
    big = next(e for e in h.record()["entries"] if e["name"] == "big")
    reason = big["failure_reason"]
    assert reason.startswith("no\\x1b[31m xxx") and reason.endswith("...") and len(reason) <= 400
    assert h.state.stat().st_size < 4096


def test_a_metrics_file_not_written_fails_the_run(tmp_path, srv):
    h = Host(tmp_path, srv)
    prom = tmp_path / "missing-dir" / "talven.prom"
    h.configure([("web", None)], extra=f"prometheus: {q(str(prom))}\n")
    p = h.get("-f")
    assert p.returncode == 1, p.log
    assert log_records(p.stderr)[-1].startswith(f"writing the metrics file failed: "), p.log
    assert h.record()["run_result"] == "failed"
    metrics = parse_prometheus(h.talven.run("status", "--prometheus").stdout.decode())
    assert metrics[("talven_last_run_ok", ())] == 0
    prom.parent.mkdir()
    assert h.get().returncode == 0
    assert h.record()["run_result"] == "ok"
    assert parse_prometheus(prom.read_text())[("talven_last_run_ok", ())] == 1
