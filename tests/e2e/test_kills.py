"""SIGKILL at random moments of a `get all -f` over 50 entries and of an
`add`: every file holds its complete old or complete new bytes, the
configuration still reads, a temporary file left behind is private and
removed by the next run that replaces its target (a key's by the next get
run whatever it writes), and the next unforced
`get all` fetches again exactly the entries caught between their renames.

A moment is drawn (seeded) as a point in the file-system activity of an
undisturbed run: the killer waits until the shim's trace shows that many
calls made, then a random fraction of a millisecond more, so the kills fall
everywhere in the writes however fast or loaded the machine is. The trace
also tells how far each killed run had got. A few more `get all -f` runs are
killed by the shim in place of a rename drawn at random, since an entry's
renames follow each other too closely for timed kills to land between them
often.
"""
import random
import re
import signal
import subprocess
import time
from pathlib import Path

from adhoc import PUBLIC_KEY
from conftest import Talven, layout
from get_helpers import UP_TO_DATE, written
from safewrite import CertServer, material, mode_of, read_or_none, read_trace, shim_env, \
    temp_files, temp_target

SEED = 20261215
ENTRIES = 50
GET_KILLS = 30
RENAME_KILLS = 10
ADD_KILLS = 20
KEY_TEXT = PUBLIC_KEY


def calls_logged(log):
    try:
        text = log.read_text()
    except FileNotFoundError:
        return 0
    return sum(1 for line in text.splitlines() if not line.startswith(("mode ", "FAULT ")))


def killed_run(talven, args, input, after_calls, jitter, log, fault=None):
    """Runs the command and kills it once `after_calls` calls are traced
    and `jitter` seconds more have passed (or where the shim's `fault`
    kills it); returns the trace."""
    p = talven.popen(*args, env=shim_env(log, fault), stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
    try:
        if input:
            p.stdin.write(input)
        p.stdin.close()
        deadline = time.monotonic() + 30
        while calls_logged(log) < after_calls and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.0002)
        time.sleep(jitter)
    finally:
        p.send_signal(signal.SIGKILL)
        p.wait()
    return read_trace(log)


def traced_calls(talven, *args, input=b"", log):
    p = talven.run(*args, input=input, env=shim_env(log))
    assert p.returncode == 0, p.log
    return read_trace(log)


def check_leftovers(talven, final_modes, seen):
    """Temporary files left by kills: private, or (for an entry's file
    killed right between taking its final mode and its rename) no wider
    than the target they were meant for, which is never a key. The run
    record's are always private. Their names are recorded."""
    for t in temp_files(talven.dir):
        target = temp_target(str(t))
        m = mode_of(t)
        widened = m == final_modes.get(target) and not target.endswith("key.pem")
        assert m == 0o600 or widened, (t, oct(m))
        seen.setdefault(str(t), (t.read_bytes(), m))


def leftover_modes_seen(seen):
    modes = [oct(m) for _, m in seen.values()]
    return {m: modes.count(m) for m in sorted(set(modes))}


def generation(data):
    """The server generation a file's bytes come from (see material())."""
    m = re.search(rb" (\d+) (?:chain|key)\b", data) or re.search(rb'"Gen": (\d+)', data)
    return int(m.group(1))


def torn_entries(files):
    """The entries whose three files come from different generations."""
    return {n for n, fs in files.items()
            if len({generation(Path(f).read_bytes()) for f in fs}) > 1}


def unforced_run_mends_the_torn(talven, files):
    """The next unforced `get all` fetches again exactly the entries left
    half replaced (no whole one) and removes only their leftovers, those
    of the run record, which it saves, and every key's. Returns how many entries and
    temporary files it mended."""
    half = torn_entries(files)
    before = {str(t) for t in temp_files(talven.dir)}
    p = talven.run("get", "all")
    assert p.returncode == 0, p.log
    out = p.stdout.decode()
    assert {n for n in files if written(n) in out} == half
    assert out.count(UP_TO_DATE) == len(files) - len(half)
    assert torn_entries(files) == set()
    after = {str(t) for t in temp_files(talven.dir)}
    record = str(talven.conf) + ".state"
    assert after == {t for t in before
                     if Path(t).parent.name not in half and temp_target(t) != record
                     and not temp_target(t).endswith("/key.pem")}
    return len(half), len(before) - len(after)


def check_config_reads(talven):
    p = talven.run("list")
    assert p.returncode == 0 and p.log == b"", p.log


def test_get_all_killed_at_random_moments(tmp_path):
    rng = random.Random(SEED)
    talven = Talven(tmp_path)
    log = tmp_path.parent / (tmp_path.name + ".trace")
    names = [f"n{i:02d}" for i in range(ENTRIES)]
    files = {n: [str(tmp_path / "certs" / n / f) for f in ("full.pem", "key.pem", "info.json")]
             for n in names}
    with CertServer() as srv:
        talven.write_config(server=srv.url, key=KEY_TEXT,
                            domains=[(n, *files[n]) for n in names])
        trace = traced_calls(talven, "get", "all", "-f", log=log)
        final_modes = {f: mode_of(f) for fs in files.values() for f in fs}
        calls, renames_per_run = len(trace.calls), trace.counts()["rename"]

        landed, torn, leftovers, mended, removed = [], 0, {}, 0, 0
        exact = random.Random(SEED + 2)
        for i in range(GET_KILLS + RENAME_KILLS):
            srv.gen = 2 * i + 2
            old = {f: read_or_none(f) for fs in files.values() for f in fs}
            if i < GET_KILLS:
                trace = killed_run(talven, ("get", "all", "-f"), b"", rng.randrange(calls + 1),
                                   rng.uniform(0, 0.001), log)
            else:
                # Renames follow each other directly, so few timed kills
                # land between them: these kill in place of a chosen one.
                stop = f"rename:{exact.randrange(1, renames_per_run + 1)}:KILL"
                trace = killed_run(talven, ("get", "all", "-f"), b"", calls + 1, 0, log, stop)
            landed.append(trace.counts()["rename"])
            for n in names:
                new = material(n, srv.gen)
                states = []
                for f, member in zip(files[n], ("fullchain", "key", "info")):
                    data = read_or_none(f)
                    assert data in (old[f], new[member].encode()), (i, f)
                    states.append(data == old[f])
                    assert mode_of(f) == final_modes[f]
                torn += len(set(states)) > 1
            check_leftovers(talven, final_modes, leftovers)
            if i % 2:
                srv.gen += 1
                m, r = unforced_run_mends_the_torn(talven, files)
                mended, removed = mended + m, removed + r

        # A forced run replaces every file and removes every leftover.
        srv.gen += 1
        p = talven.run("get", "all", "-f")
        assert p.returncode == 0, p.log
        for n in names:
            new = material(n, srv.gen)
            assert [read_or_none(f) for f in files[n]] == \
                [new[m].encode() for m in ("fullchain", "key", "info")]
        assert temp_files(tmp_path) == []
        check_config_reads(talven)

    mid = sum(0 < k < renames_per_run for k in landed[:GET_KILLS])
    print(f"\nget all -f, {ENTRIES} entries, {calls} calls, {renames_per_run} renames:"
          f" {GET_KILLS} kills, {mid} in the middle of the writes"
          f" (renames done: {sorted(landed[:GET_KILLS])}), then {RENAME_KILLS} in place of a"
          f" rename (renames done: {sorted(landed[GET_KILLS:])}); {torn} entries caught"
          f" between renames,"
          f" {len(leftovers)} temporary files seen, modes {leftover_modes_seen(leftovers)};"
          f" unforced runs after every second kill fetched {mended} torn entries again"
          f" and removed {removed} of their temporary files")


def test_add_killed_at_random_moments(tmp_path):
    rng = random.Random(SEED + 1)
    talven = Talven(tmp_path)
    log = tmp_path.parent / (tmp_path.name + ".trace")
    entries = [(f"site{i:02d}", f"/c/{i}/full.pem", f"/c/{i}/key.pem", f"/c/{i}/info.json")
               for i in range(ENTRIES)]
    talven.write_config(server="http://127.0.0.1:9", key=KEY_TEXT, domains=entries)
    answers = b"new\n/n/full.pem\n/n/key.pem\n/n/info.json\n"
    calls = len(traced_calls(talven, "add", input=answers, log=log).calls)
    entries.append(("new", "/n/full.pem", "/n/key.pem", "/n/info.json"))
    assert talven.conf.read_text() == layout("http://127.0.0.1:9", KEY_TEXT, entries)
    final_modes = {str(talven.conf): mode_of(talven.conf)}

    saved, mid, leftovers = 0, 0, {}
    for i in range(ADD_KILLS):
        name = f"k{i:02d}"
        old = talven.conf.read_bytes()
        new = layout("http://127.0.0.1:9", KEY_TEXT, entries + [(name, "/f", "/k", "/i")]).encode()
        trace = killed_run(talven, ("add",), f"{name}\n/f\n/k\n/i\n".encode(),
                           rng.randrange(calls + 1), rng.uniform(0, 0.001), log)
        mid += trace.counts()["open"] > 1 and trace.counts()["rename"] == 0
        data = talven.conf.read_bytes()
        assert data in (old, new), i
        if data == new:
            entries.append((name, "/f", "/k", "/i"))
            saved += 1
        assert mode_of(talven.conf) == final_modes[str(talven.conf)]
        check_leftovers(talven, final_modes, leftovers)
        check_config_reads(talven)
    # The next save removes what the kills left.
    p = talven.run("add", input=b"last\n/f\n/k\n/i\n")
    assert p.returncode == 0, p.log
    assert temp_files(tmp_path) == []
    print(f"\nadd, {ENTRIES} entries, {calls} calls: {ADD_KILLS} kills,"
          f" {mid} in the middle of the save, {saved} saved before the kill,"
          f" {len(leftovers)} temporary files seen, modes {leftover_modes_seen(leftovers)}")
