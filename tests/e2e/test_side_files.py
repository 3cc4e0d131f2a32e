"""The lock and the commit record beside the configuration are side files:
whatever another user may have put at their names (a link, a FIFO, a
directory, a hard link, a file others may write or that belongs to another
user) is ignored with one log line. The run goes on without it, never
stops, never waits, and never writes through the name."""
import os
import stat
from pathlib import Path

import pytest

from adhoc import PUBLIC_KEY
from conftest import Talven, log_records
from get_helpers import PROMPT, UP_TO_DATE, start, written
from safewrite import CertServer, material
from test_hostile_dirs import other  # noqa: F401  (the second user)
from test_interrupted import Setup

PRECIOUS = "precious, never to be written\n"


def plant(kind, path, outside):
    """Puts a `kind` of hostile thing at `path`; `outside` is a file
    elsewhere it may lead to. Returns the reason the run must give."""
    if kind == "symlink":
        os.symlink(outside, path)
        return "is a symbolic link"
    if kind == "dangling symlink":
        os.symlink(str(outside) + ".new", path)
        return "is a symbolic link"
    if kind == "fifo":
        os.mkfifo(path)
        return "is a FIFO, not a regular file"
    if kind == "directory":
        os.mkdir(path)
        return "is a directory"
    if kind == "hard link":
        os.link(outside, path)
        return "has 2 links"
    if kind == "group-writable":
        Path(path).write_text("")
        os.chmod(path, 0o664)
        return "is writable by its group"
    raise AssertionError(kind)


def shape(path):
    st = os.lstat(path)
    return stat.S_IFMT(st.st_mode), st.st_ino, st.st_nlink


TAIL = {"lock": "running without the lock", "commit": "going on without the commit record"}
KINDS = ["symlink", "dangling symlink", "fifo", "directory", "hard link", "group-writable"]


def forced_get(tmp_path, srv):
    t = Talven(tmp_path)
    files = [str(tmp_path / "certs" / f) for f in ("full.pem", "key.pem", "info.json")]
    t.write_config(srv.url, PUBLIC_KEY, [("web", *files)])
    return t, files


@pytest.mark.parametrize("side", ["lock", "commit"])
@pytest.mark.parametrize("kind", KINDS)
def test_a_hostile_side_file_is_ignored_and_never_written_through(tmp_path, side, kind):
    outside = tmp_path / "outside.txt"
    outside.write_text(PRECIOUS)
    with CertServer() as srv:
        t, files = forced_get(tmp_path, srv)
        name = Path(f"{t.conf}.{side}")
        why = plant(kind, name, outside)
        before = shape(name)
        p = t.run("get", "-f", input="0\n", timeout=20)
    assert p.returncode == 0, p.log
    assert p.stdout.decode().endswith(written("web"))
    assert Path(files[1]).read_text() == material("web", 1)["key"]
    ignored = f"ignoring {name}: it {why}; {TAIL[side]}\n"
    assert log_records(p.stderr).count(ignored) == 1, p.log
    assert shape(name) == before
    assert outside.read_text() == PRECIOUS
    assert not Path(str(outside) + ".new").exists()


@pytest.mark.parametrize("side", ["lock", "commit"])
def test_another_users_side_file_is_ignored(tmp_path, other, side):  # noqa: F811
    with CertServer() as srv:
        t, files = forced_get(tmp_path, srv)
        name = Path(f"{t.conf}.{side}")
        name.write_text("")
        os.chown(name, other.uid, other.gid)
        os.chmod(name, 0o644)
        p = t.run("get", "-f", input="0\n", timeout=20)
    assert p.returncode == 0, p.log
    assert p.stdout.decode().endswith(written("web"))
    ignored = f"ignoring {name}: it belongs to uid {other.uid}; {TAIL[side]}\n"
    assert log_records(p.stderr).count(ignored) == 1, p.log
    assert name.read_text() == "" and name.stat().st_uid == other.uid


def test_notes_from_a_record_others_may_write_steer_nothing(tmp_path):
    # A stopped run leaves a genuine note of a half replacement; once the
    # record is writable by others, its notes could be anyone's. Killed
    # after the key's rename, the chain and key on disk are one pair (the
    # details alone are old): only the note asks for the fetch.
    with CertServer() as srv:
        s = Setup(tmp_path, srv)
        s.stopped_get("rename:3:KILL")
        record = Path(f"{s.talven.conf}.commit")
        os.chmod(record, 0o666)
        content = record.read_bytes()
        requests = len(srv.requests)
        p = s.get()
        assert p.returncode == 0, p.log
        # (The stopped run's key leftover goes first, whatever the record.)
        assert [r for r in log_records(p.stderr) if not r.startswith("removed ")] == [
            PROMPT, start("web"),
            f"ignoring {record}: it is writable by every user; {TAIL['commit']}\n"]
        assert p.stdout.decode().endswith(UP_TO_DATE)
        assert len(srv.requests) == requests
        assert record.read_bytes() == content
        # Made trusted again, the same note is believed.
        os.chmod(record, 0o600)
        p = s.get()
        assert s.noted() in log_records(p.stderr)
        assert len(srv.requests) == requests + 1
