"""SIGKILL at random moments of a `get all -f` over 50 entries and of an
`add`: every file holds its complete old or complete new bytes, the
configuration still reads, and a temporary file left behind is private and
ignored by the next run.

A moment is drawn (seeded) as a point in the file-system activity of an
undisturbed run: the killer waits until the shim's trace shows that many
calls made, then a random fraction of a millisecond more, so the kills fall
everywhere in the writes however fast or loaded the machine is. The trace
also tells how far each killed run had got.
"""
import random
import signal
import subprocess
import time

from adhoc import PUBLIC_KEY
from conftest import Talven, layout
from safewrite import CertServer, material, mode_of, read_or_none, read_trace, shim_env, \
    temp_files, temp_target

SEED = 20261215
ENTRIES = 50
GET_KILLS = 30
ADD_KILLS = 20
KEY_TEXT = PUBLIC_KEY


def calls_logged(log):
    try:
        text = log.read_text()
    except FileNotFoundError:
        return 0
    return sum(1 for line in text.splitlines() if not line.startswith(("mode ", "FAULT ")))


def killed_run(talven, args, input, after_calls, jitter, log):
    """Runs the command and kills it once `after_calls` calls are traced
    and `jitter` seconds more have passed; returns the trace."""
    p = talven.popen(*args, env=shim_env(log), stdout=subprocess.DEVNULL,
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
    """Temporary files left by kills: private, or (for a file killed right
    between taking its final mode and its rename) no wider than the target
    they were meant for, which is never a key. Their names are recorded."""
    for t in temp_files(talven.dir):
        target = temp_target(str(t))
        m = mode_of(t)
        widened = m == final_modes[target] and not target.endswith("key.pem")
        assert m == 0o600 or widened, (t, oct(m))
        seen.setdefault(str(t), t.read_bytes())


def leftover_modes(root):
    modes = [oct(mode_of(t)) for t in temp_files(root)]
    return {m: modes.count(m) for m in sorted(set(modes))}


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

        landed, torn, leftovers = [], 0, {}
        for i in range(GET_KILLS):
            srv.gen = i + 2
            old = {f: read_or_none(f) for fs in files.values() for f in fs}
            trace = killed_run(talven, ("get", "all", "-f"), b"", rng.randrange(calls + 1),
                               rng.uniform(0, 0.001), log)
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

        # The next run ignores what the kills left: it replaces every file
        # and leaves the old temporary files as they were.
        srv.gen += 1
        p = talven.run("get", "all", "-f")
        assert p.returncode == 0, p.log
        for n in names:
            new = material(n, srv.gen)
            assert [read_or_none(f) for f in files[n]] == \
                [new[m].encode() for m in ("fullchain", "key", "info")]
        assert {str(t): t.read_bytes() for t in temp_files(tmp_path)} == leftovers
        check_config_reads(talven)

    mid = sum(0 < k < renames_per_run for k in landed)
    print(f"\nget all -f, {ENTRIES} entries, {calls} calls, {renames_per_run} renames:"
          f" {GET_KILLS} kills, {mid} in the middle of the writes"
          f" (renames done: {sorted(landed)}), {torn} entries caught between renames,"
          f" {len(leftovers)} temporary files left, modes {leftover_modes(tmp_path)}")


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
    # Later saves left the earlier leftovers alone.
    assert {str(t): t.read_bytes() for t in temp_files(tmp_path)} == leftovers
    print(f"\nadd, {ENTRIES} entries, {calls} calls: {ADD_KILLS} kills,"
          f" {mid} in the middle of the save, {saved} saved before the kill,"
          f" {len(leftovers)} temporary files left, modes {leftover_modes(tmp_path)}")
