"""Faults in the middle of a save or a certificate write.

Each command is first run under the fault shim without a fault, to count
its write, fsync, rename and open calls; then every one of those calls is
made to fail in turn (ENOSPC or EIO, and each write also cut short, the
write after it failing with ENOSPC). After each run: every file holds one of its complete states (the
old bytes, or the bytes of a completed rename onto it), the run stopped at
the fault with the fatal text of the file concerned (or, for the
best-effort directory flush, finished normally), no temporary file is left
and the configuration still reads.
"""
import errno
import os
import shutil
from dataclasses import dataclass

import pytest

from adhoc import PUBLIC_KEY
from conftest import Talven, layout, log_records
from texts import written
from safewrite import (KINDS, Call, CertServer, Mode, canon, material, mode_of, read_or_none,
                       read_trace, shim_env, temp_files, temp_target)

STRERROR = {"ENOSPC": os.strerror(errno.ENOSPC), "EIO": os.strerror(errno.EIO),
            "SHORT": os.strerror(errno.ENOSPC)}
OP_WORD = {"open": "open", "write": "write", "fsync": "sync"}
CERT, KEY, INFO = "写出证书文件失败!", "写出秘钥文件失败!", "写出证书详情文件失败!"
DEFAULT = b'server: ""\nrsapublickey: ""\ndomains: []\n'
KEY_TEXT = PUBLIC_KEY


def umask():
    m = os.umask(0)
    os.umask(m)
    return m


@dataclass
class File:
    path: str     # as configured: the staging errors name it
    real: str     # links followed: the rename error names it
    prefix: str   # the fatal text's own part ("" for the configuration)
    states: list  # bytes or None (missing): old first, then one per commit
    mode: int     # its mode whenever it exists


@dataclass
class Case:
    args: tuple
    input: bytes
    files: list
    done: tuple = ()  # success lines expected on standard output


def write_file(path, data, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def entry_files(name, cert, key, info, old=True, key_real=None, modes=None):
    """The three files of one entry; old contents written when `old`."""
    new = material(name, 1)
    key_real = key_real or key
    m = modes or {}
    um = umask()
    rows = [(cert, cert, CERT, new["fullchain"], m.get("cert", 0o755 & ~um)),
            (key, key_real, KEY, new["key"], m.get("key", 0o600)),
            (info, info, INFO, new["info"], m.get("info", 0o755 & ~um))]
    files = []
    for path, real, prefix, text, mode in rows:
        old_bytes = f"old {name} {os.path.basename(path)}\n".encode() if old else None
        if old:
            write_file(real, old_bytes, mode)
        files.append(File(path, real, prefix, [old_bytes, text.encode()], mode))
    return files


def conf_file(talven, states, mode=0o644):
    return File(str(talven.conf), str(talven.conf), "", states, mode)


def write_conf(talven, data):
    talven.conf.write_bytes(data)
    os.chmod(talven.conf, 0o644)
    return data


# ---- the commands --------------------------------------------------------------

def get_one(talven, url):
    d = str(talven.dir / "certs" / "web")
    files = entry_files("web", f"{d}/full.pem", f"{d}/key.pem", f"{d}/info.json")
    conf = write_conf(talven, layout(url, KEY_TEXT, [("web", *[f.path for f in files])]).encode())
    return Case(("get", "-f"), b"0\n", files + [conf_file(talven, [conf])],
                (written("web"),))


def get_all(talven, url):
    c = str(talven.dir / "certs")
    # a: all three present. b: nothing yet, in two new directories.
    # c: an existing chain of mode 0644 kept, and the key a symbolic link.
    a = entry_files("a", f"{c}/a/full.pem", f"{c}/a/key.pem", f"{c}/a/info.json")
    b = entry_files("b", f"{c}/b/new/full.pem", f"{c}/b/new/key.pem", f"{c}/b-info/info.json",
                    old=False)
    # Links are followed textually: the rename names the target this way.
    real_key = f"{c}/c/../../private/c.key"
    cc = entry_files("c", f"{c}/c/full.pem", f"{c}/c/key.pem", f"{c}/c/info.json",
                     key_real=real_key, modes={"cert": 0o644})
    os.symlink("../../private/c.key", f"{c}/c/key.pem")
    entries = [(n, *[f.path for f in fs]) for n, fs in (("a", a), ("b", b), ("c", cc))]
    conf = write_conf(talven, layout(url, KEY_TEXT, entries).encode())
    return Case(("get", "all", "-f"), b"", a + b + cc + [conf_file(talven, [conf])],
                tuple(written(n) for n in "abc"))


OLD_ENTRIES = [("web", "/data/web/full.pem", "/data/web/key.pem", "/data/web/info.json"),
               ("api", "/srv/api/full.pem", "/srv/api/key.pem", "/srv/api/info.json")]
NEW_ENTRY = ("mail", "/etc/mail/full.pem", "/etc/mail/key.pem", "/etc/mail/info.json")


def add(talven, url):
    old = write_conf(talven, layout(url, KEY_TEXT, OLD_ENTRIES[:1]).encode())
    new = layout(url, KEY_TEXT, OLD_ENTRIES[:1] + [NEW_ENTRY]).encode()
    answers = "".join(v + "\n" for v in NEW_ENTRY).encode()
    return Case(("add",), answers, [conf_file(talven, [old, new])], ("添加成功\n",))


def edit(talven, url):
    old = write_conf(talven, layout(url, KEY_TEXT, OLD_ENTRIES).encode())
    new = layout(url, KEY_TEXT, [OLD_ENTRIES[0], NEW_ENTRY]).encode()
    answers = ("1\n" + "".join(v + "\n" for v in NEW_ENTRY)).encode()
    return Case(("edit",), answers, [conf_file(talven, [old, new])], ("修改成功\n",))


def first_run(talven, url):
    # The default file, then one save after each answer.
    after_server = layout(url, '""').encode()
    after_key = layout(url, KEY_TEXT).encode()
    states = [None, DEFAULT, after_server, after_key]
    return Case(("list",), f"{url}\n{KEY_TEXT}\n".encode(),
                [conf_file(talven, states, 0o644 & ~umask())])


COMMANDS = {"get -f": get_one, "get all -f": get_all, "add": add, "edit": edit,
            "first-run saves": first_run}


# ---- running and checking -------------------------------------------------------

def run(talven, case, fault=None):
    log = talven.dir.parent / (talven.dir.name + ".trace")
    p = talven.run(*case.args, input=case.input, env=shim_env(log, fault))
    return p, read_trace(log)


def reads_old_material(call, counted):
    """True for the open that reads an old chain or key before staging, told
    apart from staging's look at a linked target by what came before it in
    the undisturbed run: staging opens the file's directory just before."""
    trace = counted[0]
    at = trace.calls.index(next(c for c in trace.calls if (c.kind, c.k) == (call.kind, call.k)))
    before = [c for c in trace.calls[:at] if c.kind == "open"]
    return not before or before[-1].detail != os.path.dirname(trace.calls[at].detail)


def run_record_calls(calls, conf_path):
    """The indexes of the calls that read or replace the run record (the
    configuration's path plus ".state"): its read, its directory's handle,
    the temporary file's open, write and flush, the directory's listing for
    leftovers (once a run), the rename, the directory's flush. Their
    failures are log lines, never a stop."""
    state = canon(conf_path + ".state")
    listing = canon(os.path.join(os.path.dirname(state), "."))

    def mine(c):
        if c.kind == "rename":
            return canon(c.detail.split(" ")[1]) == state
        return canon(c.detail) == state or canon(temp_target(c.detail) or "") == state

    found = set()
    for i, c in enumerate(calls):
        if mine(c):
            found.add(i)
            if c.kind == "open" and temp_target(c.detail) and i > 0 and calls[i - 1].kind == "open" \
                    and os.path.isdir(calls[i - 1].detail):
                found.add(i - 1)   # the directory's handle, taken just before
            if c.kind == "rename" and i + 1 < len(calls) and calls[i + 1].kind == "fsync" \
                    and os.path.isdir(calls[i + 1].detail):
                found.add(i + 1)
        elif c.kind == "open" and canon(c.detail) == listing and i - 1 in found:
            found.add(i)   # listed between the temporary file's flush and the rename
    return found


def expected_fatal(case, call, err, counted):
    """The fatal text a failed call must give, or None for a call whose
    failure is ignored (the best-effort flush of a directory, the read of
    the old chain and key). `counted`
    holds the trace of the undisturbed run, its directory and this run's
    directory: the undisturbed run tells what a call was for."""
    by_real = {canon(f.real): f for f in case.files}
    by_path = {canon(f.path): f for f in case.files}
    conf = next(f for f in case.files if f.prefix == "")
    trace = counted[0]
    at = trace.calls.index(next(c for c in trace.calls if (c.kind, c.k) == (call.kind, call.k)))
    count_conf = os.path.join(counted[1], os.path.relpath(conf.path, counted[2]))
    if at in run_record_calls(trace.calls, count_conf):
        return None
    # The run's lock and the commit record beside the configuration: the
    # error's text alone, and nothing of the entry renamed yet.
    record = canon(conf.path + ".commit")
    if canon(call.detail) == record and call.kind == "write":
        # The note spoilt after the entry's renames: best effort, since a
        # note left whole then shows a whole set.
        calls = counted[0].calls
        at = next(i for i, c in enumerate(calls) if (c.kind, c.k) == (call.kind, call.k))
        last = max([i for i in range(at) if calls[i].detail.endswith(".commit")], default=-1)
        if any(c.kind == "rename" for c in calls[last + 1:at]):
            return None
    if canon(call.detail) in (canon(conf.path + ".lock"), record):
        return f"{OP_WORD[call.kind]} {call.detail}: {err}\n"
    if call.kind == "open" and call.detail.endswith("/."):
        # Listing a target's directory for leftover temporary files: best
        # effort, like their removal.
        return None
    if call.kind == "open" and canon(call.detail) != canon(conf.path) and any(
            c.kind == "open" and c.detail == count_conf + ".state" for c in trace.calls[at:]):
        # A get run looks for the keys' leftovers (their directories, links
        # followed) before it reads its run record: best effort, like their
        # removal.
        return None
    if call.kind == "open" and os.path.isdir(call.detail):
        # The flush of the directory of a commit record just created.
        trace, _, _ = counted
        at = trace.calls.index(next(c for c in trace.calls
                                    if (c.kind, c.k) == (call.kind, call.k)))
        before = trace.calls[at - 1] if at else None
        if before and before.kind == "open" and before.detail.endswith("config.yml.commit"):
            return None
    if call.kind == "rename":
        f = by_real[canon(call.detail.split(" ")[1])]
        return f"{f.prefix}rename {f.real}: {err}\n"
    if call.kind == "fsync" and os.path.isdir(call.detail):
        return None
    target = temp_target(call.detail)
    if target is not None:
        f = by_real[canon(target)]
        return f"{f.prefix}{OP_WORD[call.kind]} {f.path}: {err}\n"
    assert call.kind == "open", call
    # Reading the configuration at start-up, or looking at a linked target.
    f = by_path.get(canon(call.detail))
    if f is not None and f.prefix in (CERT, KEY) and reads_old_material(call, counted):
        # Reading the old chain or key, before staging, to tell whether the
        # material changed: a failed read only counts as a change.
        return None
    if f is None:
        # The handle of a directory, taken to stage the file whose temporary
        # file is created next.
        assert os.path.isdir(call.detail), call
        trace, count_dir, run_dir = counted
        at = trace.calls.index(next(c for c in trace.calls
                                    if (c.kind, c.k) == (call.kind, call.k)))
        temp = next(c for c in trace.calls[at:] if c.kind == "open" and temp_target(c.detail))
        rel = os.path.relpath(temp_target(temp.detail), os.path.realpath(count_dir))
        f = by_real[canon(os.path.join(run_dir, rel))]
    return f"{f.prefix}open {f.path}: {err}\n"


def check_files(case, trace):
    for f in case.files:
        want = f.states[trace.renamed_onto(f.real)]
        assert read_or_none(f.real) == want, f.path
        if want is not None:
            assert mode_of(f.real) == f.mode, f.path
        if f.real != f.path:
            assert os.path.islink(f.path), f.path


def check_config_reads(talven, case, scratch):
    """`list` works on a copy of the configuration (answering the first-run
    questions where they are still due)."""
    conf = next(f for f in case.files if f.prefix == "")
    data = read_or_none(conf.real)
    copy = scratch / "copy.yml"
    if data is None:
        copy.unlink(missing_ok=True)
    else:
        copy.write_bytes(data)
    p = talven.run("list", input=b"http://127.0.0.1:9\nAAAA\n",
                   env={"TALVEN_CONF_FILE": str(copy)})
    assert p.returncode == 0, p.log


def fault_points(counts):
    """Every counted call, failing with ENOSPC and EIO in turn; every write
    also cut short once."""
    for kind in KINDS:
        for n in range(1, counts[kind] + 1):
            yield f"{kind}:{n}:{('ENOSPC', 'EIO')[n % 2]}"
            if kind == "write":
                yield f"{kind}:{n}:SHORT"


@pytest.mark.parametrize("command", COMMANDS)
def test_every_fault_point_leaves_whole_files(tmp_path, command):
    make = COMMANDS[command]
    with CertServer() as srv:
        talven = Talven(tmp_path / "count")
        talven.dir.mkdir()
        case = make(talven, srv.url)
        p, trace = run(talven, case)
        count_trace, count_dir = trace, talven.dir
        assert p.returncode == 0, p.log
        check_files(case, trace)
        for line in case.done:
            assert line in p.stdout.decode()
        counts = trace.counts()
        assert counts["rename"] >= 1 and counts["fsync"] >= 1

        outcomes = {"fatal": 0, "ignored": 0}
        for i, fault in enumerate(fault_points(counts)):
            talven = Talven(tmp_path / f"run{i}")
            talven.dir.mkdir()
            case = make(talven, srv.url)
            p, trace = run(talven, case, fault)
            failed = trace.fault
            assert failed is not None and f"{failed.kind}:{failed.k}" == fault.rsplit(":", 1)[0]
            want = expected_fatal(case, failed, STRERROR[fault.rsplit(":", 1)[1]],
                                  (count_trace, count_dir, talven.dir))
            if want is None:
                assert p.returncode == 0, (fault, p.log)
                for line in case.done:
                    assert line in p.stdout.decode(), fault
                outcomes["ignored"] += 1
            else:
                assert p.returncode == 1, (fault, p.log)
                assert log_records(p.stderr)[-1] == want, fault
                # It stopped at once: nothing after the failed call (a short
                # write's retry is the one failing call after it) but the
                # run record's replacement, which a get run makes at its
                # fatal stops too.
                at = trace.calls.index(failed)
                conf = next(f for f in case.files if f.prefix == "")
                record = run_record_calls(trace.calls, conf.path)
                after = [c for i, c in enumerate(trace.calls) if i > at and i not in record]
                assert [c.kind for c in after] in ([], ["write"]), fault
                assert not record or case.args[0] == "get", fault
                outcomes["fatal"] += 1
            check_files(case, trace)
            assert temp_files(talven.dir) == [], fault
            check_config_reads(talven, case, tmp_path)
            shutil.rmtree(talven.dir)
        print(f"\n{command}: calls {counts}, runs {sum(outcomes.values())}: {outcomes}")


# ---- modes under umask 000 ------------------------------------------------------

@pytest.mark.parametrize("command", ["get all -f", "first-run saves", "add"])
def test_umask_000_keeps_keys_and_temporaries_private(tmp_path, command):
    talven = Talven(tmp_path / "w")
    talven.dir.mkdir()
    log = tmp_path / "trace"
    with CertServer() as srv:
        case = COMMANDS[command](talven, srv.url)
        p = talven.run(*case.args, input=case.input, env=shim_env(log),
                       preexec_fn=lambda: os.umask(0))
    assert p.returncode == 0, p.log
    events = read_trace(log).events
    by_real = {canon(f.real): f for f in case.files}
    temps = [e for e in events
             if isinstance(e, Mode) and e.what == "create" and temp_target(e.path)]
    assert len(temps) == read_trace(log).counts()["rename"]
    state = canon(str(talven.conf) + ".state")
    for created in temps:
        # Created private, whatever the umask.
        assert created.mode & 0o077 == 0, created
        if canon(temp_target(created.path)) == state:
            assert mode_of(state) == 0o600   # the run record stays private
            continue
        target = by_real[canon(temp_target(created.path))]
        for i, e in enumerate(events):
            if isinstance(e, Mode) and e.path == created.path and e.mode & 0o077:
                # Widened only to the target's own mode, as the last step:
                # the next call is its rename.
                assert target.prefix != KEY, e
                assert e.mode == mode_of(target.real), e
                nxt = next(c for c in events[i + 1:] if isinstance(c, Call))
                assert nxt.kind == "rename", e
                assert nxt.detail.split(" ") == [created.path, canon(target.real)], e
    new = {f.prefix: mode_of(f.real) for f in case.files if f.states[0] is None}
    want = {"get all -f": {CERT: 0o755, KEY: 0o600, INFO: 0o755},
            "first-run saves": {"": 0o644}, "add": {}}[command]
    assert new == want


# ---- names at the length limit ---------------------------------------------------

def test_names_at_the_length_limit_are_replaced(tmp_path):
    """A 255-byte name leaves no room for a longer temporary name beside
    it; saves and certificate writes still work."""
    talven = Talven(tmp_path)
    conf = tmp_path / ("c" * 255)
    env = {"TALVEN_CONF_FILE": str(conf)}
    paths = [str(tmp_path / "certs" / (ch * 255)) for ch in "fki"]
    with CertServer() as srv:
        conf.write_text(layout(srv.url, KEY_TEXT, [("web", *paths)]))
        p = talven.run("get", "-f", input=b"0\n", env=env)
        assert p.returncode == 0, p.log
        new = material("web", 1)
        assert [open(f).read() for f in paths] == [new["fullchain"], new["key"], new["info"]]
        p = talven.run("add", input="".join(v + "\n" for v in NEW_ENTRY).encode(), env=env)
        assert p.returncode == 0, p.log
        assert conf.read_text() == layout(srv.url, KEY_TEXT, [("web", *paths), NEW_ENTRY])
    assert list(tmp_path.rglob(".*.tmp-*")) == []


# ---- flushes ------------------------------------------------------------------

def test_each_directory_is_flushed_once_per_entry_after_its_renames(tmp_path):
    """Every staged file is flushed before its rename; each distinct
    directory of an entry is flushed once, right after the entry's last
    rename, and at no other time (the commit record's directory aside)."""
    talven = Talven(tmp_path / "w")
    talven.dir.mkdir()
    log = tmp_path / "trace"
    with CertServer() as srv:
        case = get_all(talven, srv.url)
        p = talven.run(*case.args, input=case.input, env=shim_env(log))
    assert p.returncode == 0, p.log
    calls = read_trace(log).calls
    renames = [i for i, c in enumerate(calls) if c.kind == "rename"]
    for i in renames:
        temp = calls[i].detail.split(" ")[0]
        assert any(c.kind == "fsync" and c.detail == temp for c in calls[:i]), temp
    dir_flushes = [i for i, c in enumerate(calls) if c.kind == "fsync" and os.path.isdir(c.detail)]
    # The configuration's directory, flushed once when the commit record is
    # created there, before any rename.
    record = [i for i in dir_flushes if calls[i].detail == str(talven.dir)]
    assert len(record) == 1 and record[0] < renames[0]
    dir_flushes.remove(record[0])
    flushed = []
    for n in range(3):  # entries a, b, c: three renames each
        last = renames[3 * n + 2]
        after = calls[last + 1:]
        k = next((j for j, c in enumerate(after)
                  if not (c.kind == "fsync" and os.path.isdir(c.detail))), len(after))
        dirs = [c.detail for c in after[:k]]
        targets = [calls[r].detail.split(" ")[1] for r in renames[3 * n:3 * n + 3]]
        assert sorted(dirs) == sorted({os.path.dirname(t) for t in targets}), n
        flushed += range(last + 1, last + 1 + k)
    assert dir_flushes == flushed
