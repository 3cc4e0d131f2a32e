"""A configuration others could change, run as root.

The configuration holds reload commands run as root and the paths root
writes, so as root a file (or the file named by TALVEN_CONF_FILE_FILE) that
another user could change stops the run at load, naming the file, what is
wrong and the fix. A service user's run on its own file says so in one log
line and goes on. Needs root and a second user (skipped otherwise).
"""
import os
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import Talven, layout, log_records
from test_hostile_dirs import other  # noqa: F401  (the second user fixture)

ENTRY = ("web", "/srv/c.pem", "/srv/k.pem", "/srv/i.json")


@pytest.fixture
def base():
    d = Path(tempfile.mkdtemp(prefix="talven-conf-", dir="/tmp"))
    os.chmod(d, 0o755)
    yield d
    shutil.rmtree(d)


def make_conf(base, other, dir_mode=0o755, dir_group=False, mode=0o644, theirs=False):
    d = base / "etc"
    d.mkdir()
    conf = d / "config.yml"
    conf.write_text(layout(domains=[ENTRY]))
    os.chmod(conf, mode)
    if theirs:
        os.chown(conf, other.uid, other.gid)
    if dir_group:
        os.chown(d, 0, other.gid)
    os.chmod(d, dir_mode)
    return d, conf


def run_list(base, conf, env=None, **kw):
    t = Talven(base)
    return t.run("list", env={"TALVEN_CONF_FILE": str(conf), **(env or {})}, **kw)


def group(other):
    return f"gid {other.gid} ({other.group})"


REFUSED = [
    # (case, setup keywords, what the message says of the file, the fix)
    ("0666 file", dict(mode=0o666), "{conf} is writable by every user", "chmod 600 {conf}"),
    ("0664 file of their group", dict(mode=0o664, theirs=True),
     "{conf} belongs to {user}, and is writable by its group, {group}",
     "chown root {conf}; chmod 600 {conf}"),
    ("group-writable directory", dict(dir_mode=0o775, dir_group=True),
     "{conf} is in directory {dir}, which is writable by its group, {group} without the sticky bit",
     "chmod go-w {dir}"),
    ("their file in a sticky directory", dict(dir_mode=0o1777, theirs=True, mode=0o600),
     "{conf} belongs to {user}", "chown root {conf}"),
    ("world-writable directory", dict(dir_mode=0o777),
     "{conf} is in directory {dir}, which is writable by every user without the sticky bit",
     "chmod go-w {dir}"),
]


@pytest.mark.parametrize("case, kw, problem, fix", REFUSED, ids=[r[0] for r in REFUSED])
def test_root_refuses_a_configuration_others_could_change(base, other, case, kw, problem, fix):
    d, conf = make_conf(base, other, **kw)
    p = run_list(base, conf)
    names = dict(conf=conf, dir=d, user=other.text(), group=group(other))
    assert (p.returncode, p.stdout) == (1, b"")
    assert log_records(p.stderr) == [
        f"refusing to run as root with the configuration file {problem.format(**names)}: "
        f"others could change it (fix: {fix.format(**names)})\n"]


def test_root_accepts_its_own_file_in_a_sticky_directory(base, other):
    _, conf = make_conf(base, other, dir_mode=0o1777)
    p = run_list(base, conf)
    assert p.returncode == 0, p.log
    assert b"web" in p.stdout and p.stderr == b""


def test_root_refuses_a_companion_file_others_could_change(base, other):
    _, conf = make_conf(base, other)
    companion = base / "path"
    companion.write_text(f"{conf}\n")
    os.chmod(companion, 0o666)
    p = run_list(base, conf, env={"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(companion)})
    assert (p.returncode, p.stdout) == (1, b"")
    assert log_records(p.stderr) == [
        f"refusing to run as root with the file {companion} (named by TALVEN_CONF_FILE_FILE) "
        f"is writable by every user: others could change it (fix: chmod 600 {companion})\n"]
    os.chmod(companion, 0o644)
    p = run_list(base, conf, env={"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(companion)})
    assert p.returncode == 0, p.log


def test_a_service_user_runs_on_its_own_file_and_is_told_of_a_loose_one(base, other):
    d, conf = make_conf(base, other, mode=0o600, theirs=True)
    os.chown(d, other.uid, other.gid)
    as_user = {"user": other.uid, "group": other.gid, "extra_groups": []}
    p = run_list(base, conf, cwd=d, **as_user)
    if p.returncode != 0 and b"Permission denied" in p.stderr:
        pytest.skip("the second user cannot run the binary")
    assert p.returncode == 0, p.log
    assert b"web" in p.stdout and p.stderr == b""
    os.chmod(conf, 0o666)
    p = run_list(base, conf, cwd=d, **as_user)
    assert p.returncode == 0, p.log
    assert b"web" in p.stdout
    assert log_records(p.stderr) == [
        f"the configuration file {conf} is writable by every user: others could change it "
        f"(fix: chmod 600 {conf}); going on, as this run is not root's\n"]


# ---- a pkcs12 item's password file -------------------------------------------------

def loose_password_file(pw, secret, other, case):
    """Puts the password file of `case` at `pw`; the problem and fix texts."""
    if case == "link":  # their link to root's own secret
        os.symlink(secret, pw)
        os.lchown(pw, other.uid, other.gid)
        return f"is a symbolic link owned by {other.text()}", f"chown -h root {pw}"
    pw.write_text("s3cret\n")
    if case == "0666 file":
        os.chmod(pw, 0o666)
        return "is writable by every user", f"chmod 600 {pw}"
    os.chmod(pw, 0o600)
    os.chown(pw, other.uid, other.gid)
    return f"belongs to {other.text()}", f"chown root {pw}"


@pytest.mark.parametrize("case", ["0666 file", "their file", "link"])
def test_root_refuses_a_password_file_others_could_change(talven, other, case):
    from test_outputs import material, p12, status_of
    e, cert, ca, key = material(talven.dir)
    secret = talven.dir / "secret"
    secret.write_text("s3cret\n")
    os.chmod(secret, 0o600)
    pw = talven.dir / "pw"
    problem, fix = loose_password_file(pw, secret, other, case)
    ks = talven.dir / "web.p12"
    ks.write_bytes(p12("web", cert, ca, key, b"s3cret"))
    code, st = status_of(talven, e, [(ks, "pkcs12")])
    assert code == 1
    assert st["detail"] == (
        f"output {ks} (pkcs12): passwordfile: refusing as root: the password file {pw} "
        f"{problem}: others could change it (fix: {fix})")
    # Made root's alone, the same file is used.
    os.lchown(pw, 0, 0)
    if not pw.is_symlink():
        os.chmod(pw, 0o600)
    code, st = status_of(talven, e, [(ks, "pkcs12")])
    assert (code, st["state"], st["detail"]) == (0, "ok", "")


def test_a_service_user_is_told_of_a_loose_password_file_once(base, other):
    from test_outputs import material, p12, status_of
    d = base / "svc"
    d.mkdir()
    e, cert, ca, key = material(d)
    pw = d / "pw"
    pw.write_text("s3cret\n")
    ks, again = d / "web.p12", d / "again.p12"
    ks.write_bytes(p12("web", cert, ca, key, b"s3cret"))
    again.write_bytes(ks.read_bytes())
    t = Talven(d)
    t.write_config()  # status_of rewrites it with the entry
    for path in [d, *d.rglob("*")]:
        os.lchown(path, other.uid, other.gid)
    os.chmod(t.conf, 0o600)
    os.chmod(pw, 0o666)
    t.run = lambda *a, **kw: Talven.run(t, *a, user=other.uid, group=other.gid, extra_groups=[],
                                        **kw)
    p = t.run("status", "--json")
    if p.returncode != 0 and b"Permission denied" in p.stderr:
        pytest.skip("the second user cannot run the binary")
    # Two items read the file: one line, and both are judged with it.
    code, st = status_of(t, e, [(ks, "pkcs12"), (again, "pkcs12")])
    assert (code, st["state"]) == (0, "ok")
    p = t.run("status")
    assert log_records(p.stderr) == [
        f"the password file {pw} is writable by every user: others could change it "
        f"(fix: chmod 600 {pw}); going on, as this run is not root's\n"]
