"""Certificate directories that other users can write to.

talven runs as root and writes private keys. A user who may add names to
the directory of a target (a sticky world-writable directory, a
group-writable one, or a directory of their own) can plant a link or a
file there before root's `get`. Such a name stops the run with a message
naming it and the reason, and nothing is written anywhere; the operator's
own set-ups (root's links, owners and modes set by root, a service user's
key in a directory only root writes) keep working.

Most tests need root and a second user, which the module creates with
useradd and removes at the end; they are skipped where that is impossible.
"""
import os
import pwd
import grp
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from adhoc import PUBLIC_KEY
from conftest import BIN, Talven, layout, log_records
from safewrite import CertServer, material, mode_of, temp_files

CERT, KEY = "写出证书文件失败!", "写出秘钥文件失败!"
NAME = "web"
NEW = material(NAME, 1)


class User:
    def __init__(self, name):
        pw = pwd.getpwnam(name)
        self.name, self.uid, self.gid = name, pw.pw_uid, pw.pw_gid
        self.group = grp.getgrgid(self.gid).gr_name

    def run(self, script, cwd):
        """Runs a shell script as this user, umask 022."""
        return subprocess.run(["/bin/sh", "-c", "umask 022; " + script], cwd=cwd,
                              user=self.uid, group=self.gid, extra_groups=[],
                              capture_output=True)

    def text(self):
        return f"uid {self.uid} ({self.name})"


def _retry(cmd):
    """useradd and userdel fail while another process holds the account
    files; try again for a while."""
    for _ in range(40):
        p = subprocess.run(cmd, capture_output=True)
        if p.returncode == 0:
            return True
        time.sleep(0.25)
    return False


@pytest.fixture(scope="module")
def other():
    if os.geteuid() != 0:
        pytest.skip("needs root to create a second user")
    if not (shutil.which("useradd") and shutil.which("userdel")):
        pytest.skip("useradd/userdel not available")
    name = f"tvn{os.getpid()}"
    if not _retry(["useradd", "--system", "--user-group", "--no-create-home",
                   "--shell", "/usr/sbin/nologin", name]):
        pytest.skip("could not create a second user")
    try:
        yield User(name)
    finally:
        _retry(["userdel", name])
        subprocess.run(["groupdel", name], capture_output=True)  # if still there


@pytest.fixture
def base():
    """A directory every user can reach (the test's own tmp_path is not)."""
    d = Path(tempfile.mkdtemp(prefix="talven-dirs-", dir="/tmp"))
    os.chmod(d, 0o755)
    yield d
    shutil.rmtree(d)


def entry(d):
    return (NAME, f"{d}/full.pem", f"{d}/key.pem", f"{d}/info.json")


def get_forced(talven, srv, d, **kw):
    talven.write_config(server=srv.url, key=PUBLIC_KEY, domains=[entry(d)])
    return talven.run("get", "-f", input=b"0\n", **kw)


def snapshot(root):
    """Every name under `root` with its type, owner, mode and content."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        for n in dirs + files:
            p = os.path.join(dirpath, n)
            st = os.lstat(p)
            what = (os.readlink(p) if os.path.islink(p)
                    else Path(p).read_bytes() if os.path.isfile(p) else None)
            out[p] = (st.st_mode, st.st_uid, st.st_gid, what)
    return out


# ---- the attacks -----------------------------------------------------------------

def sticky(base, other):
    d = base / "shared"
    d.mkdir()
    os.chmod(d, 0o1777)
    return d, "is writable by every user"


def group_writable(base, other):
    d = base / "shared"
    d.mkdir()
    os.chown(d, 0, other.gid)
    os.chmod(d, 0o775)
    return d, f"is writable by its group, gid {other.gid} ({other.group})"


def theirs_in_sticky(base, other):
    """The certificate directory did not exist yet: the user made it."""
    s = base / "sticky"
    s.mkdir()
    os.chmod(s, 0o1777)
    assert other.run("mkdir web", s).returncode == 0
    return s / "web", f"belongs to {other.text()}"


def link_to_their_file(base, d, other):
    theirs = base / "theirs"
    theirs.mkdir()
    os.chown(theirs, other.uid, other.gid)
    p = other.run(f": > {theirs}/stolen && ln -s {theirs}/stolen {d}/key.pem", base)
    assert p.returncode == 0, p.stderr
    return KEY, f"{d}/key.pem", "it is a symbolic link owned by"


def their_empty_file(base, d, other):
    assert other.run(f": > {d}/key.pem", base).returncode == 0
    return KEY, f"{d}/key.pem", "the file belongs to"


def links_to_a_root_file(base, d, other):
    etc = base / "etc"
    etc.mkdir()
    (etc / "app.conf").write_text("root's own settings\n")
    os.chmod(etc / "app.conf", 0o644)
    p = other.run(f"ln -s {etc}/app.conf {d}/full.pem && ln -s {etc}/app.conf {d}/key.pem", base)
    assert p.returncode == 0, p.stderr
    return CERT, f"{d}/full.pem", "it is a symbolic link owned by"


@pytest.mark.parametrize("attack", [link_to_their_file, their_empty_file, links_to_a_root_file],
                         ids=["link to their file", "their empty file", "links to a root file"])
@pytest.mark.parametrize("shared", [sticky, group_writable, theirs_in_sticky],
                         ids=["sticky", "group-writable", "their dir in a sticky one"])
def test_a_planted_name_stops_the_run_and_nothing_is_written(tmp_path, base, other, shared,
                                                             attack):
    d, why = shared(base, other)
    prefix, path, what = attack(base, d, other)
    before = snapshot(base)
    with CertServer() as srv:
        p = get_forced(Talven(tmp_path), srv, d)
    assert p.returncode == 1, p.log
    if "writable" in why:
        fix = f"remove it, or let only root change names in the directory: chmod go-w {d}"
    elif what.startswith("the file"):
        fix = (f"only an output with owner: {other.name} may be written over it; "
               f"otherwise give the directory to root: chown root {d}")
    else:
        fix = f"remove it, or give the directory to root: chown root {d}"
    assert log_records(p.stderr)[-1] == (
        f"{prefix}refusing to write {path}: {what} {other.text()}, "
        f"and its directory {d} {why}; {fix}\n")
    assert "写出成功" not in p.stdout.decode()
    # Nothing written: no new name, no changed byte, owner or mode anywhere.
    assert snapshot(base) == before


RUNS = 20
SWAPPER = """
import os, sys
os.chdir(sys.argv[1])
while not os.path.exists("stop"):
    try:
        os.rename("key.pem", "saved")        # root's link out
        os.symlink(sys.argv[2], "evil")
        os.rename("evil", "key.pem")         # theirs in
        os.rename("saved", "key.pem")        # root's back
    except OSError:
        pass
"""


def test_a_name_swapped_during_the_run_never_gets_the_key(tmp_path, base, other):
    """In a group-writable directory the user keeps swapping root's link at
    the key path for a link of their own while root runs `get -f` again and
    again. Whatever each run sees, the key never reaches a file the user
    can read: the owner is checked on the very link that is then read."""
    d, _ = group_writable(base, other)
    etc = base / "etc"
    etc.mkdir()
    (etc / "live.pem").write_text("old key")
    os.chmod(etc / "live.pem", 0o600)
    os.symlink(etc / "live.pem", d / "key.pem")
    theirs = base / "theirs"
    theirs.mkdir()
    os.chown(theirs, other.uid, other.gid)
    assert other.run(f": > {theirs}/stolen", base).returncode == 0
    swapper = subprocess.Popen(["/usr/bin/python3", "-c", SWAPPER, str(d), f"{theirs}/stolen"],
                               user=other.uid, group=other.gid, extra_groups=[])
    outcomes = {}
    try:
        with CertServer() as srv:
            talven = Talven(tmp_path)
            for _ in range(RUNS):
                p = get_forced(talven, srv, d)
                last = log_records(p.stderr)[-1]
                kind = ("written" if p.returncode == 0 else
                        "refused" if "refusing to write" in last else last)
                outcomes[kind] = outcomes.get(kind, 0) + 1
                assert (theirs / "stolen").read_text() == ""
    finally:
        (d / "stop").touch()
        swapper.wait(timeout=10)
    for dirpath, _, files in os.walk(base):
        for n in files:
            f = Path(dirpath) / n
            if not f.is_symlink() and f.read_text(errors="replace") == NEW["key"]:
                st = f.stat()
                assert st.st_uid == 0 and st.st_mode & 0o077 == 0, f
    print(f"\nswapped link, {RUNS} runs: {outcomes}")


# ---- the operator's own set-ups ----------------------------------------------------

def roots_link_in_a_sticky_dir(base, other):
    d, _ = sticky(base, other)
    etc = base / "etc"
    etc.mkdir()
    (etc / "live.pem").write_text("old key")
    os.chmod(etc / "live.pem", 0o640)
    os.symlink(etc / "live.pem", d / "key.pem")
    return d, {etc / "live.pem": (0, 0, 0o640)}


def service_users_key(base, other):
    d = base / "srv"
    d.mkdir()
    (d / "key.pem").write_text("old key")
    os.chown(d / "key.pem", other.uid, other.gid)
    os.chmod(d / "key.pem", 0o640)
    return d, {d / "key.pem": (other.uid, other.gid, 0o640)}


def their_link_where_only_root_writes(base, other):
    d = base / "srv"
    d.mkdir()
    etc = base / "etc"
    etc.mkdir()
    (etc / "live.pem").write_text("old key")
    os.chmod(etc / "live.pem", 0o600)
    os.symlink(etc / "live.pem", d / "key.pem")
    os.lchown(d / "key.pem", other.uid, other.gid)
    return d, {etc / "live.pem": (0, 0, 0o600)}


def new_files_in_a_sticky_dir(base, other):
    d, _ = sticky(base, other)
    return d, {d / "key.pem": (0, 0, 0o600)}


def roots_key_in_a_sticky_dir(base, other):
    """Others may not rename or replace root's names there: its mode stays."""
    d, _ = sticky(base, other)
    (d / "key.pem").write_text("old key")
    os.chmod(d / "key.pem", 0o640)
    return d, {d / "key.pem": (0, 0, 0o640)}


def roots_files_in_a_group_writable_dir(base, other):
    """The key alone gets 0600 there: a member could have put any of root's
    files at its name."""
    d, _ = group_writable(base, other)
    for n, m in (("full.pem", 0o644), ("key.pem", 0o640), ("info.json", 0o600)):
        (d / n).write_text("old")
        os.chmod(d / n, m)
    return d, {d / "key.pem": (0, 0, 0o600), d / "full.pem": (0, 0, 0o644),
               d / "info.json": (0, 0, 0o600)}


@pytest.mark.parametrize("setup", [roots_link_in_a_sticky_dir, service_users_key,
                                   their_link_where_only_root_writes, new_files_in_a_sticky_dir,
                                   roots_key_in_a_sticky_dir, roots_files_in_a_group_writable_dir],
                         ids=["root's link in a sticky dir", "service user's 0640 key",
                              "their link where only root writes", "new files in a sticky dir",
                              "root's key in a sticky dir", "root's files in a group-writable dir"])
def test_the_operators_own_setups_keep_working(tmp_path, base, other, setup):
    d, kept = setup(base, other)
    with CertServer() as srv:
        p = get_forced(Talven(tmp_path), srv, d, preexec_fn=lambda: os.umask(0o022))
    assert p.returncode == 0, p.log
    assert [Path(f).read_text() for f in entry(d)[1:]] == \
        [NEW["fullchain"], NEW["key"], NEW["info"]]
    for f, (uid, gid, mode) in kept.items():
        st = os.stat(f)
        assert (st.st_uid, st.st_gid, mode_of(f)) == (uid, gid, mode), f
    # The other user reads the key exactly when its file is theirs.
    readable = other.run(f"cat {d}/key.pem", base)
    assert (readable.returncode == 0) == (os.stat(d / "key.pem").st_uid == other.uid)
    assert temp_files(base) == []


# ---- a directory talven may not create files in -----------------------------------

def test_a_directory_without_write_permission_is_named(tmp_path, base, request):
    """The run fails on the temporary file beside the target; the message
    names the directory, not the target file (which may well be writable)."""
    if os.geteuid() == 0:
        user = request.getfixturevalue("other")
        if user.run(f"test -x {BIN}", base).returncode != 0:
            pytest.skip("the second user cannot run the binary")
        as_user = {"user": user.uid, "group": user.gid, "extra_groups": []}
        owner = (user.uid, user.gid)
    else:
        as_user, owner = {}, (os.getuid(), os.getgid())
    home = base / "home"
    d = base / "ro"
    for x in (home, d):
        x.mkdir()
        os.chown(x, *owner)
    talven = Talven(home)
    try:
        with CertServer() as srv:
            talven.write_config(server=srv.url, key=PUBLIC_KEY, domains=[entry(d)])
            for f in entry(d)[1:]:
                Path(f).write_text("old")
                os.chown(f, *owner)
                os.chmod(f, 0o600)
            os.chown(talven.conf, *owner)
            os.chmod(d, 0o555)
            p = talven.run("get", "-f", input=b"0\n", **as_user)
            assert p.returncode == 1, p.log
            assert log_records(p.stderr)[-1] == (
                f"{CERT}cannot create a file in directory {d} (talven writes full.pem as a "
                "new file there and renames it into place): Permission denied\n")
            # The same for a configuration save.
            os.chmod(home, 0o555)
            p = talven.run("add", input=b"n\n/c\n/k\n/i\n", **as_user)
            assert p.returncode == 1, p.log
            assert log_records(p.stderr)[-1] == (
                f"cannot create a file in directory {home} (talven writes config.yml as a "
                "new file there and renames it into place): Permission denied\n")
    finally:
        os.chmod(d, 0o755)
        os.chmod(home, 0o755)
    assert [Path(f).read_text() for f in entry(d)[1:]] == ["old"] * 3


# ---- hard links --------------------------------------------------------------------

def test_a_target_with_other_hard_links_is_replaced_and_noted(tmp_path):
    """The replacement is a new file under the target's name; the other
    names keep the old key, and a log line says so."""
    d = tmp_path / "certs"
    d.mkdir()
    for f in entry(d)[1:]:
        Path(f).write_text("old")
    os.link(d / "key.pem", tmp_path / "key-copy.pem")
    os.link(d / "key.pem", tmp_path / "key-copy2.pem")
    with CertServer() as srv:
        p = get_forced(Talven(tmp_path), srv, d)
    assert p.returncode == 0, p.log
    assert (d / "key.pem").read_text() == NEW["key"]
    assert (tmp_path / "key-copy.pem").read_text() == "old"
    assert (d / "key.pem").stat().st_nlink == 1
    assert log_records(p.stderr)[-1] == (
        f"{d}/key.pem had 3 hard links: the new content is under this name only; "
        "the other names (2) keep the old content\n")
