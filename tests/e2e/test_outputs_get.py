"""`get` with an entry's `outputs`: every format as OpenSSL reads it back;
owner, group and mode given before a key byte is written; the outputs
replaced as one set with the three files (a kill between any two renames is
fetched again); an output added to an entry that is not due built from the
files on disk without a request when they are the ones installed, fetched
when they are not; a non-root run asked for another owner."""
import grp
import json
import os
import pwd
import re
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

from adhoc import PUBLIC_KEY
from conftest import Talven, log_records
from get_helpers import CERT_PATH, fresh, module_server, q  # noqa: F401
from safewrite import CertServer, shim_env

FORMATS = ["fullchain", "cert", "chain", "key", "combined", "combined-cert-first", "pkcs12", "der"]
PASSWORD = "k3y store"
RELOAD = "echo reloaded >> reloads"


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory) as s:
        yield s


def config(srv_url, public_key, name, d, items, reload=None):
    """One entry `name` with its three files in `d` and the output items
    (dicts of key to value)."""
    lines = [f"server: {q(srv_url)}", f"rsapublickey: {q(public_key)}", "domains:",
             f"    - name: {q(name)}", f"      certfile: {q(str(d / 'full.pem'))}",
             f"      keyfile: {q(str(d / 'key.pem'))}", f"      infofile: {q(str(d / 'info.json'))}"]
    if reload:
        lines.append(f"      reload: {q(reload)}")
    if items:
        lines.append("      outputs:")
        for item in items:
            for i, (k, v) in enumerate(item.items()):
                lines.append(("          - " if i == 0 else "            ") + f"{k}: {q(str(v))}")
    return "\n".join(lines) + "\n"


def item(path, fmt, **extra):
    return {"path": str(path), "format": fmt, **extra}


def openssl(*args, input=None):
    p = subprocess.run(["openssl", *args], input=input, capture_output=True)
    assert p.returncode == 0, p.stderr.decode()
    return p.stdout


def fingerprint(pem_or_der, inform="PEM"):
    return openssl("x509", "-inform", inform, "-noout", "-fingerprint", "-sha256", input=pem_or_der)


def key_modulus_digest(pem):
    return openssl("pkey", "-pubout", input=pem)


def pem_blocks(data):
    return re.findall(rb"-----BEGIN ([A-Z ]+)-----", data)


def test_every_format_reads_back_with_openssl(talven, fresh):
    fresh.mint("web")
    served = fresh.expected("web")
    d = talven.dir / "certs"
    out = talven.dir / "out"  # missing: created like the three files' directory
    (talven.dir / "pw").write_text(PASSWORD + "\n")
    items = [item(out / f"web.{f}", f, **({"passwordfile": talven.dir / "pw"} if f == "pkcs12" else {}))
             for f in FORMATS]
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d, items))
    p = talven.run("get", "-f", input="0\n")
    assert p.returncode == 0, p.log
    assert f"证书文件夹 {out} 不存在，自动创建...".encode() in p.stdout
    files = {f: (out / f"web.{f}").read_bytes() for f in FORMATS}
    chain, key = served["fullchain"].encode(), served["key"].encode()
    leaf = fingerprint(chain)
    ca = fingerprint(chain[chain.index(b"-----END CERTIFICATE-----") + 26:])

    assert files["fullchain"] == chain
    assert pem_blocks(files["cert"]) == [b"CERTIFICATE"] and fingerprint(files["cert"]) == leaf
    assert pem_blocks(files["chain"]) == [b"CERTIFICATE"] and fingerprint(files["chain"]) == ca
    assert key_modulus_digest(files["key"]) == key_modulus_digest(key)
    assert fingerprint(files["der"], "DER") == leaf
    # Both orders: one PEM file each, key first or last, every block readable.
    assert pem_blocks(files["combined"])[1:] == [b"CERTIFICATE", b"CERTIFICATE"]
    assert pem_blocks(files["combined-cert-first"])[:2] == [b"CERTIFICATE", b"CERTIFICATE"]
    for f in ("combined", "combined-cert-first"):
        assert len(pem_blocks(files[f])) == 3
        assert fingerprint(files[f]) == leaf
        assert key_modulus_digest(files[f]) == key_modulus_digest(key)
    # The keystore: opened with its password, leaf, CA and key inside, the
    # entry's name as friendly name, AES-256-CBC under PBKDF2, SHA-256 MAC.
    p12 = str(out / "web.pkcs12")
    dump = openssl("pkcs12", "-in", p12, "-passin", f"pass:{PASSWORD}", "-nodes")
    assert b"friendlyName: web" in dump
    assert fingerprint(openssl("pkcs12", "-in", p12, "-passin", f"pass:{PASSWORD}", "-clcerts",
                               "-nokeys")) == leaf
    assert fingerprint(openssl("pkcs12", "-in", p12, "-passin", f"pass:{PASSWORD}", "-cacerts",
                               "-nokeys")) == ca
    assert key_modulus_digest(openssl("pkcs12", "-in", p12, "-passin", f"pass:{PASSWORD}",
                                      "-nocerts", "-nodes")) == key_modulus_digest(key)
    info = subprocess.run(["openssl", "pkcs12", "-info", "-noout", "-in", p12, "-passin",
                           f"pass:{PASSWORD}"], capture_output=True).stderr
    assert b"MAC: sha256" in info
    assert b"PBES2, PBKDF2, AES-256-CBC" in info
    assert subprocess.run(["openssl", "pkcs12", "-in", p12, "-passin", "pass:wrong", "-noout"],
                          capture_output=True).returncode != 0
    # Default modes: the formats holding the key private.
    for f in FORMATS:
        want = 0o600 if f in ("key", "combined", "combined-cert-first", "pkcs12") else 0o644
        assert os.stat(out / f"web.{f}").st_mode & 0o777 == want, f


def test_a_chain_with_nothing_after_the_leaf_gives_an_empty_file_and_a_log_line(talven, fresh):
    fresh.mint("solo")
    served = fresh.expected("solo")
    leaf = served["fullchain"][:served["fullchain"].index("-----END CERTIFICATE-----") + 26]
    fresh.set_override("solo", {"payload_patch": {"fullchain": leaf}})
    try:
        d = talven.dir / "certs"
        talven.conf.write_text(config(fresh.url, fresh.public_key, "solo", d,
                                      [item(d / "chain.pem", "chain")]))
        p = talven.run("get", "-f", input="0\n")
    finally:
        fresh.clear_override("solo")
    assert p.returncode == 0, p.log
    assert (d / "chain.pem").read_bytes() == b""
    assert f"output {d / 'chain.pem'} (chain): the chain holds no certificate after the leaf; " \
           "the file is empty" in [r.rstrip("\n") for r in log_records(p.stderr)]


# ---- an output added later ------------------------------------------------------------

def test_an_added_output_is_built_from_the_files_on_disk_without_a_request(talven, fresh):
    fresh.mint("web")
    d = talven.dir / "certs"
    both = talven.dir / "haproxy" / "web.pem"
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d, [], reload=RELOAD))
    assert talven.run("get", "-f", input="0\n").returncode == 0
    (talven.dir / "reloads").unlink()
    served = fresh.expected("web")
    fresh.reset_stats()

    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d,
                                  [item(both, "combined")], reload=RELOAD))
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    assert fresh.requests(CERT_PATH) == []
    assert both.read_text() == served["key"] + served["fullchain"]
    assert (talven.dir / "reloads").read_text() == "reloaded\n"  # counted as changed
    st = json.loads(talven.run("status", "--json").stdout)[0]
    assert st["state"] == "ok", st

    # Nothing differs now: no write, no reload.
    before = os.stat(both).st_ino
    p = talven.run("get", input="0\n")
    assert p.returncode == 0 and os.stat(both).st_ino == before
    assert (talven.dir / "reloads").read_text() == "reloaded\n"

    # A stale output (another key): status says mismatch, the next get mends it.
    both.write_text(served["fullchain"] + served["key"])
    p = talven.run("status", "--json")
    st = json.loads(p.stdout)[0]
    assert (p.returncode, st["state"]) == (1, "mismatch")
    assert str(both) in st["detail"]
    assert talven.run("get", input="0\n").returncode == 0
    assert both.read_text() == served["key"] + served["fullchain"]
    assert fresh.requests(CERT_PATH) == []


def test_an_added_output_beside_a_key_that_is_not_the_leafs_is_fetched_not_waited_for(talven, fresh):
    """A key copied by hand over the installed one: no output is built from
    the pair, and the next plain run fetches the set again, the same leaf
    accepted; while the fetch fails, every run exits 1."""
    fresh.mint("web")
    fresh.mint("other")
    d = talven.dir / "certs"
    both = d / "both.pem"
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d, []))
    assert talven.run("get", "-f", input="0\n").returncode == 0
    served = fresh.expected("web")
    (d / "key.pem").write_text(fresh.expected("other")["key"])  # not the leaf's key
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d, [item(both, "combined")]))
    fresh.set_override("web", {"code": 500, "msg": "down"})
    for _ in range(2):
        fresh.reset_stats()
        p = talven.run("get", input="0\n")
        assert p.returncode == 1, p.log
        assert not both.exists() and len(fresh.requests(CERT_PATH)) == 1
        assert ("the files of web on disk are not a whole set: certificate payload: the key does not "
                "match the certificate; fetching them again\n") in log_records(p.stderr)
    fresh.clear_override("web")
    fresh.reset_stats()
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    assert len(fresh.requests(CERT_PATH)) == 1
    assert (d / "key.pem").read_text() == served["key"]
    assert both.read_text() == served["key"] + served["fullchain"]
    assert json.loads(talven.run("status", "--json").stdout)[0]["state"] == "ok"
    # Mended: the next run is up to date again.
    fresh.reset_stats()
    assert talven.run("get", input="0\n").returncode == 0 and fresh.requests(CERT_PATH) == []


# ---- one set: killed between any two renames -------------------------------------------

class KillSetup:
    """Entry `web`: its three files and two outputs (five renames), written
    whole by a first forced run."""

    def __init__(self, tmp_path, srv):
        self.talven = Talven(tmp_path)
        self.srv = srv
        self.d = tmp_path / "certs"
        self.outs = [tmp_path / "out" / "both.pem", tmp_path / "out" / "leaf.der"]
        self.talven.conf.write_text(config(srv.url, PUBLIC_KEY, "web", self.d,
                                           [item(self.outs[0], "combined"),
                                            item(self.outs[1], "der")], reload=RELOAD))
        self.trace = tmp_path.parent / (tmp_path.name + ".trace")
        assert self.get(forced=True).returncode == 0

    def get(self, forced=False, env=None):
        return self.talven.run(*(("get", "-f") if forced else ("get",)), input="0\n", env=env)

    def files(self):
        return [self.d / "full.pem", self.d / "key.pem", self.d / "info.json", *self.outs]

    def snapshot(self):
        return [f.read_bytes() for f in self.files()]


# The first rename of the run puts the entry's reload debt in the run
# record (the entry has a reload command); the set's five follow it.
@pytest.mark.parametrize("fault, renamed, refetch", [
    ("rename:2:KILL", 0, False),
    ("rename:4:KILL", 2, True),
    ("rename:5:KILL", 3, True),   # the three new, both outputs old
    ("rename:6:KILL", 4, True),   # between the two outputs
    ("after-rename:6:KILL", 5, False),
], ids=lambda v: str(v))
def test_a_kill_between_renames_of_a_set_with_outputs_refetches_the_set(tmp_path, fault, renamed,
                                                                         refetch):
    with CertServer() as srv:
        s = KillSetup(tmp_path, srv)
        old = s.snapshot()
        if fault.startswith("after-"):
            fault = fault[len("after-"):]
            # Count mode, on a change as below (so the debt's rename comes
            # first there too): find the call after it.
            srv.gen += 1
            s.get(forced=True, env=shim_env(s.trace))
            lines = s.trace.read_text().splitlines()
            n = int(fault.split(":")[1])
            i = next(i for i, ln in enumerate(lines) if ln.startswith(f"rename {n} "))
            nxt = next(ln for ln in lines[i + 1:] if not ln.startswith(("mode ", "FAULT ")))
            kind, k = nxt.split(" ")[:2]
            fault = f"{kind}:{k}:KILL"
            old = s.snapshot()
        srv.gen += 1
        s.get(forced=True, env=shim_env(s.trace, fault))
        now = s.snapshot()
        changed = [a != b for a, b in zip(old, now)]
        assert changed == [i < renamed for i in range(5)], changed
        reloads = s.talven.dir / "reloads"
        if reloads.exists():
            reloads.unlink()
        before_gen = srv.gen
        p = s.get()
        assert p.returncode == 0, p.log
        noted = ("an earlier run stopped while replacing "
                 f"{s.d / 'full.pem'}, {s.d / 'key.pem'} and {s.d / 'info.json'}; "
                 "fetching them again")
        assert (noted in [r.rstrip("\n") for r in log_records(p.stderr)]) == refetch
        assert srv.gen == before_gen
        st = json.loads(s.talven.run("status", "--json").stdout)[0]
        if refetch or renamed == 5:
            assert st["state"] == "ok", st  # the whole set is one generation again
            assert [a != b for a, b in zip(old, s.snapshot())] == [True] * 5
        else:
            assert s.snapshot() == old
        # Every kill point here comes after the debt was written: the next
        # run reloads, whether or not it fetches the set again.
        assert reloads.exists()


# ---- owner, group and mode ----------------------------------------------------------

def _retry(cmd):
    for _ in range(40):
        if subprocess.run(cmd, capture_output=True).returncode == 0:
            return True
        time.sleep(0.25)
    return False


@pytest.fixture(scope="module")
def account():
    """A second local user with its own group, and one more group."""
    if os.geteuid() != 0:
        pytest.skip("needs root to create a second user and group")
    if not all(shutil.which(c) for c in ("useradd", "userdel", "groupadd", "groupdel")):
        pytest.skip("useradd/groupadd not available")
    user, group = f"tvo{os.getpid()}", f"tvg{os.getpid()}"
    if not _retry(["useradd", "--system", "--user-group", "--no-create-home",
                   "--shell", "/usr/sbin/nologin", user]):
        pytest.skip("could not create a second user")
    try:
        if not _retry(["groupadd", "--system", group]):
            pytest.skip("could not create a second group")
        yield pwd.getpwnam(user), grp.getgrnam(group)
    finally:
        _retry(["userdel", user])
        subprocess.run(["groupdel", user], capture_output=True)
        subprocess.run(["groupdel", group], capture_output=True)


@pytest.fixture
def base():
    """A directory every user can reach (the test's tmp_path is not)."""
    d = Path(tempfile.mkdtemp(prefix="talven-outputs-", dir="/tmp"))
    os.chmod(d, 0o755)
    yield d
    shutil.rmtree(d)


def strace_calls(log):
    """(call, path of its descriptor, text) per traced call of -f -y output."""
    calls = []
    for line in Path(log).read_text().splitlines():
        m = re.match(r"^(?:\[pid +\d+\] |\d+ +)?(\w+)\((.*)", line)
        if not m:
            continue
        name, rest = m.groups()
        fdpath = re.match(r"-?\d+<([^>]*)>", rest)
        if name == "openat":
            opened = re.search(r"= \d+<([^>]*)>", line)
            calls.append((name, opened.group(1) if opened else "", rest))
        else:
            calls.append((name, fdpath.group(1) if fdpath else "", rest))
    return calls


def test_owner_group_and_mode_are_set_before_a_key_byte_is_written(tmp_path, fresh, account,
                                                                    base):
    if not shutil.which("strace"):
        pytest.skip("strace not installed")
    user, group = account
    talven = Talven(tmp_path)
    fresh.mint("db")
    d = base / "certs"
    outs = {
        "key": (base / "pg" / "server.key",
                dict(owner=user.pw_name, group=group.gr_name, mode="0640"), user.pw_uid,
                group.gr_gid, 0o640),
        "pkcs12": (base / "pg" / "server.p12",
                   dict(owner=str(user.pw_uid), passwordfile=tmp_path / "pw"), user.pw_uid, 0,
                   0o600),
        "fullchain": (base / "pg" / "server.crt", dict(group=str(group.gr_gid), mode="0444"), 0,
                      group.gr_gid, 0o444),
    }
    (tmp_path / "pw").write_text(PASSWORD + "\n")
    items = [item(path, fmt, **extra) for fmt, (path, extra, *_) in outs.items()]
    talven.conf.write_text(config(fresh.url, fresh.public_key, "db", d, items))
    # The first run creates them, the second replaces files that exist with
    # other attributes (which the items' settings override).
    for path, *_ in outs.values():
        path.parent.mkdir(exist_ok=True)
    outs["key"][0].write_text("old\n")
    os.chmod(outs["key"][0], 0o666)
    # A sanitizer build's leak check cannot run under ptrace: off for these runs.
    env = talven.environ()
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    for attempt in range(2):
        log = tmp_path / f"strace{attempt}"
        p = subprocess.run(["strace", "-f", "-y", "-o", str(log), "-e",
                            "trace=openat,fchmod,fchown,write", talven_bin(), "get", "-f"],
                           input=b"0\n", env=env, cwd=tmp_path, capture_output=True)
        assert p.returncode == 0, p.stderr.decode()
        for fmt, (path, _, uid, gid, mode) in outs.items():
            st = os.stat(path)
            assert (st.st_uid, st.st_gid, st.st_mode & 0o777) == (uid, gid, mode), fmt
        calls = strace_calls(log)
        for fmt in ("key", "pkcs12"):
            path = outs[fmt][0]
            temp = f"{path.parent}/.{path.name}.tmp-"
            mine = [(c, text) for c, fd, text in calls if fd.startswith(temp)]
            kinds = [c for c, _ in mine]
            assert "write" in kinds and "fchown" in kinds, mine
            first_write = kinds.index("write")
            # Created private; owner and mode given before the first byte;
            # never readable by others at any point.
            assert re.search(r"O_CREAT.*, 0600\)", mine[0][1]), mine[0]
            assert kinds.index("fchown") < first_write
            for c, text in mine:
                if c == "fchmod":
                    assert int(text.split(", ")[1].split(")")[0], 8) & 0o007 == 0, text
            if fmt == "key":
                assert kinds.index("fchmod") < first_write


def talven_bin():
    from conftest import BIN
    return BIN


def test_a_run_without_root_asked_for_another_owner_fails_that_entry(fresh, account, base):
    user, _ = account
    home = base / "home"
    home.mkdir()
    fresh.mint("app")
    fresh.mint("web")
    conf = home / "config.yml"
    text = config(fresh.url, fresh.public_key, "app", home / "app",
                  [item(home / "out" / "app.key", "key", owner="root")])
    web = config(fresh.url, fresh.public_key, "web", home / "web", []).split("domains:\n")[1]
    conf.write_text(text + web)
    shutil.chown(home, user.pw_uid, user.pw_gid)
    shutil.chown(conf, user.pw_uid, user.pw_gid)
    env = {k: v for k, v in os.environ.items() if not k.startswith("TALVEN_")}
    env.update(TALVEN_CONF_FILE=str(conf), TZ="UTC", HOME=str(home))
    p = subprocess.run([talven_bin(), "get", "all"], env=env, cwd=home, capture_output=True,
                       user=user.pw_uid, group=user.pw_gid, extra_groups=[])
    assert p.returncode == 1, p.stderr.decode()
    assert "从服务端获取配置失败".encode() in p.stdout
    assert b"app: " in p.stdout
    # That entry: nothing replaced, no key left anywhere; the next one written.
    assert not (home / "app" / "key.pem").exists()
    assert not (home / "out" / "app.key").exists()
    assert [f for f in (home / "out").iterdir()] == [] if (home / "out").exists() else True
    assert (home / "web" / "key.pem").exists()


# ---- directories others may write to ----------------------------------------------

KEYED = ["key", "combined", "combined-cert-first", "pkcs12"]


def mode_of(path):
    return os.lstat(path).st_mode & 0o7777


def as_user(user, script, cwd):
    return subprocess.run(["/bin/sh", "-c", "umask 022; " + script], cwd=cwd, user=user.pw_uid,
                          group=user.pw_gid, extra_groups=[], capture_output=True)


@pytest.mark.parametrize("victim", ["keyfile"] + KEYED)
def test_a_key_takes_no_mode_from_a_file_renamed_over_its_name(tmp_path, fresh, account, base,
                                                                victim):
    """In a directory its group may write (0775, not sticky) a member renames
    root's own public output over a key-bearing name. The next run writes
    the key there with 0600 (or the mode the item sets) and root's group,
    never the 0644 and the group of the file it found."""
    user, _ = account
    d = base / "shared"
    d.mkdir()
    os.chown(d, 0, user.pw_gid)
    os.chmod(d, 0o775)
    (tmp_path / "pw").write_text(PASSWORD + "\n")
    # Root's public chain is given to the service's group; the key output
    # sets its mode and keeps the group of whatever file is at its name.
    items = [item(d / "pub.pem", "fullchain", group=user.pw_gid)] + [
        item(d / f"web.{f}", f, **({"passwordfile": tmp_path / "pw"} if f == "pkcs12" else {}))
        for f in KEYED]
    items[1]["mode"] = "0640"
    talven = Talven(tmp_path)
    fresh.mint("web")
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", d, items))
    assert talven.run("get", "all", "-f").returncode == 0
    target = d / ("key.pem" if victim == "keyfile" else f"web.{victim}")
    p = as_user(user, f"mv pub.pem {target.name}", d)
    assert p.returncode == 0, p.stderr
    assert mode_of(target) == 0o644 and target.stat().st_uid == 0
    # The key file is written again by a fetch; a replaced output by the
    # next plain run, from the chain and key on disk.
    p = talven.run("get", "all", *(["-f"] if victim == "keyfile" else []))
    assert p.returncode == 0, p.log
    assert target.read_bytes() != (d / "pub.pem").read_bytes()
    assert mode_of(target) == (0o640 if victim == "key" else 0o600)
    assert (target.stat().st_uid, target.stat().st_gid) == (0, 0)
    assert as_user(user, f"cat {target.name}", d).returncode != 0
    assert mode_of(d / "pub.pem") == 0o644


def theirs(base, user):
    """A directory that belongs to `user`, as a service's home does."""
    d = base / "home"
    d.mkdir()
    os.chown(d, user.pw_uid, user.pw_gid)
    return d


def test_an_output_given_to_the_owner_of_its_directory_is_renewed(tmp_path, fresh, account, base):
    """`owner: <user>` for outputs in a directory that user owns: every run
    replaces them, not only the first."""
    user, _ = account
    home = theirs(base, user)
    items = [item(home / "server.key", "key", owner=user.pw_name, mode="0600"),
             item(home / "server.crt", "fullchain", owner=user.pw_name)]
    talven = Talven(tmp_path)
    talven.conf.write_text(config(fresh.url, fresh.public_key, "db", tmp_path / "certs", items))
    keys = []
    for _ in range(2):
        fresh.mint("db")   # new material each time
        p = talven.run("get", "all", "-f")
        assert p.returncode == 0, p.stdout.decode() + p.log.decode()
        assert "从服务端获取配置失败".encode() not in p.stdout
        keys.append((tmp_path / "certs" / "key.pem").read_bytes())
        assert (home / "server.key").read_bytes() == keys[-1]
        for f, mode in (("server.key", 0o600), ("server.crt", 0o644)):
            st = os.stat(home / f)
            assert (st.st_uid, st.st_gid, mode_of(home / f)) == (user.pw_uid, 0, mode), f
    assert keys[0] != keys[1]
    assert as_user(user, "cat server.key", home).returncode == 0
    # The check judges the files as the run does: no error for them.
    p = talven.run("check", stdin=open(os.devnull, "rb"), input=None)
    assert not [l for l in p.stdout.decode().splitlines()
                if l.startswith("error: ") and "server." in l], p.stdout.decode()


def their_file_and_no_owner(home, user):
    as_user(user, ": > server.key", home)
    return {}, "the file belongs to", (f"only an output with owner: {user.pw_name} may be written "
                                       f"over it; otherwise give the directory to root: chown root {home}")


def their_link(home, user):
    as_user(user, ": > elsewhere && ln -s elsewhere server.key", home)
    return {"owner": user.pw_name}, "it is a symbolic link owned by", \
        f"remove it, or give the directory to root: chown root {home}"


def a_third_users_file(home, user):
    (home / "server.key").write_text("")
    nobody = pwd.getpwnam("nobody")
    os.chown(home / "server.key", nobody.pw_uid, nobody.pw_gid)
    return {"owner": user.pw_name}, "the file belongs to", \
        f"remove it, or give the directory to root: chown root {home}"


@pytest.mark.parametrize("case", [their_file_and_no_owner, their_link, a_third_users_file])
def test_other_names_in_a_users_directory_stay_refused_naming_the_fix(tmp_path, fresh, account,
                                                                      base, case):
    user, _ = account
    home = theirs(base, user)
    extra, what, fix = case(home, user)
    owner = os.lstat(home / "server.key").st_uid
    talven = Talven(tmp_path)
    fresh.mint("db")
    talven.conf.write_text(config(fresh.url, fresh.public_key, "db", tmp_path / "certs",
                                  [item(home / "server.key", "key", **extra)]))
    before = {p.name: (os.lstat(p).st_uid, p.read_bytes()) for p in home.iterdir()}
    p = talven.run("get", "all", "-f")
    assert p.returncode == 1
    who = f"uid {owner} ({pwd.getpwuid(owner).pw_name})"
    assert (f"db: refusing to write {home}/server.key: {what} {who}, and its directory {home} "
            f"belongs to uid {user.pw_uid} ({user.pw_name}); {fix}").encode() in p.stdout
    assert {p.name: (os.lstat(p).st_uid, p.read_bytes()) for p in home.iterdir()} == before


# ---- many outputs ----------------------------------------------------------------------

@pytest.mark.parametrize("spread", [False, True], ids=["one directory", "a directory each"])
def test_an_entry_of_600_outputs_is_written_under_the_default_descriptor_limit(tmp_path, fresh,
                                                                               spread):
    """No staged file keeps a descriptor until the commit: the size of an
    entry does not depend on the limit (1,024 descriptors by default)."""
    import resource
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    limit = 1024 if hard == resource.RLIM_INFINITY else min(1024, hard)
    out = tmp_path / "out"
    paths = [out / (f"{i}/web.crt" if spread else f"web{i}.crt") for i in range(600)]
    talven = Talven(tmp_path)
    fresh.mint("web")
    talven.conf.write_text(config(fresh.url, fresh.public_key, "web", tmp_path / "certs",
                                  [item(p, "cert") for p in paths]))
    p = talven.run("get", "all", "-f", timeout=300,
                   preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard)))
    assert p.returncode == 0, p.stdout.decode()[-2000:] + p.log.decode()[-2000:]
    leaf = paths[0].read_bytes()
    assert leaf.startswith(b"-----BEGIN CERTIFICATE-----")
    assert all(f.read_bytes() == leaf for f in paths)
    assert list(out.rglob(".*.tmp-*")) == []
    assert not Path(f"{talven.conf}.commit").exists()
