"""`talven status`: each entry's state from its files alone, as aligned
lines, as JSON and as Prometheus text; exit status 1 unless all are ok;
nothing written but its own output."""
import datetime
import json
import os
import re
from pathlib import Path

import pytest

from conftest import assert_log
from get_helpers import config_text, details, entry, put_files, rfc3339
from pki import make_leaf

DAY = datetime.timedelta(days=1)
HOUR = datetime.timedelta(hours=1)
ODD_NAME = 'odd "x"\\y\nz'


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def configure(talven, entries, extra=""):
    talven.conf.write_text(config_text("http://127.0.0.1:9", "AAAA", entries, extra=extra))


def make_entry(base, name, left, key_of=None, chain=None, drop=None, info_after=None):
    """An entry whose leaf has `left` (timedelta) to run, an hour past whole
    days so the day count is stable. key_of: take the key of another leaf;
    chain: replace the chain text; drop: remove that file (1..3);
    info_after: the details file's NotAfter instead of the leaf's."""
    not_after = now() + left + HOUR
    cert, ca, key = make_leaf(not_after)
    if key_of is not None:
        key = make_leaf(not_after)[2]
    e = entry(base, name, f"d{abs(hash(name))}")
    put_files(e, chain=chain if chain is not None else cert + ca, key=key,
              info=details(rfc3339(info_after or not_after)))
    if drop:
        os.unlink(e[drop])
    return e, not_after


@pytest.fixture
def spread(talven):
    """ok, due, expired, missing, mismatch and unreadable entries, in that
    order, with the default window of 7 days."""
    rows = [
        (ODD_NAME, 40 * DAY, {}, "ok", True),
        ("due.test", 3 * DAY, {}, "due", True),
        ("expired.test", -2 * DAY, {}, "expired", True),
        ("missing.test", 40 * DAY, {"drop": 2}, "missing", None),
        ("mismatch.test", 40 * DAY, {"key_of": True}, "mismatch", False),
        ("名字.test", 40 * DAY, {"chain": "not a certificate\n"}, "unreadable", None),
    ]
    entries, want = [], []
    for name, left, kw, state, key in rows:
        e, not_after = make_entry(talven.dir, name, left, **kw)
        entries.append(e)
        days = left.days  # the extra hour keeps floor() at the whole days
        want.append({"name": name, "state": state, "not_after": not_after, "days_left": days,
                     "key_matches": key})
    configure(talven, entries)
    return entries, want


def snapshot(root):
    return {str(p): (p.stat().st_mtime_ns, p.read_bytes() if p.is_file() else None)
            for p in sorted(Path(root).rglob("*"))}


def test_plain_lines(talven, spread):
    entries, want = spread
    before = snapshot(talven.dir)
    p = talven.run("status")
    assert p.returncode == 1
    assert p.stderr == b""
    lines = p.stdout.decode().split("\n")
    assert lines[-1] == "" and len(lines) == len(want) + 1
    shown = ODD_NAME.replace("\n", "\\x0a")
    key_word = {True: "key matches", False: "key mismatch", None: "key unknown"}
    cells = []
    for line, w in zip(lines, want):
        name = shown if w["name"] == ODD_NAME else w["name"]
        assert line.startswith(name)
        rest = line[len(name):].split()
        assert rest[:3] == [w["state"], rfc3339(w["not_after"]), f"{w['days_left']}d"], line
        # No get run yet: no success, and no trouble but the file at fault
        # of a missing or mismatch entry.
        trouble = {"missing": f"no keyfile {entries[len(cells)][2]}",
                   "mismatch": "the key does not match the certificate"}.get(w["state"], "-")
        assert " ".join(rest[3:]) == key_word[w["key_matches"]] + " never " + trouble
        cells.append(line)
    # Aligned: the state column starts at the same column everywhere (the
    # Chinese name is two columns a character), the days end together.
    def col(line, text):
        i = line.index(text)
        return i + sum(1 for ch in line[:i] if ord(ch) > 0x2E80)
    states = {col(line, f"  {w['state']} ") for line, w in zip(cells, want)}
    ends = {col(line, "  key ") for line in cells}
    assert len(states) == 1 and len(ends) == 1
    assert snapshot(talven.dir) == before


def test_json(talven, spread):
    _, want = spread
    p = talven.run("status", "--json")
    assert p.returncode == 1
    doc = json.loads(p.stdout)
    assert [list(o) for o in doc] == [["name", "state", "not_after", "days_left", "key_matches",
                                       "detail", "last_success", "last_attempt", "last_failure",
                                       "consecutive_failures", "reload_owed_since", "weak_key"]] * len(want)
    for o, w in zip(doc, want):
        assert {k: o[k] for k in w} == {**w, "not_after": rfc3339(w["not_after"])}
        assert isinstance(o["days_left"], int)
        assert (o["detail"] == "") == (w["state"] == "ok")
    assert re.search(r"^no keyfile ", doc[3]["detail"])
    assert doc[5]["detail"].startswith("certfile: the chain holds no PEM certificate")


def prometheus_text(want):
    def label(name):
        return name.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    out = []
    for metric, value in (
            ("talven_certificate_expiry_timestamp_seconds", lambda w: int(w["not_after"].timestamp())),
            ("talven_certificate_days_left", lambda w: w["days_left"]),
            ("talven_certificate_ok", lambda w: int(w["state"] == "ok"))):
        out += [re.compile(rf"# HELP {metric} .+"), f"# TYPE {metric} gauge"]
        out += [f'{metric}{{name="{label(w["name"])}"}} {value(w)}' for w in want]
    # No get run yet: the record's series are zero, the last run's declared only.
    for metric in ("talven_last_success_timestamp_seconds", "talven_consecutive_failures",
                   "talven_reload_owed"):
        out += [re.compile(rf"# HELP {metric} .+"), f"# TYPE {metric} gauge"]
        out += [f'{metric}{{name="{label(w["name"])}"}} 0' for w in want]
    for metric in ("talven_last_run_timestamp_seconds", "talven_last_run_ok"):
        out += [re.compile(rf"# HELP {metric} .+"), f"# TYPE {metric} gauge"]
    return out


def check_prometheus(text, want):
    lines = text.split("\n")
    assert lines[-1] == ""
    expected = prometheus_text(want)
    assert len(lines) - 1 == len(expected)
    for got, exp in zip(lines, expected):
        assert exp.fullmatch(got) if isinstance(exp, re.Pattern) else got == exp


def test_prometheus_on_stdout_and_into_a_file(talven, spread):
    _, want = spread
    # The unreadable entry's expiry comes from its details file.
    p = talven.run("status", "--prometheus")
    assert p.returncode == 1
    check_prometheus(p.stdout.decode(), want)

    out = talven.dir / "textfile" / "talven.prom"
    out.parent.mkdir()
    out.write_text("old\n")
    os.chmod(out, 0o640)
    p = talven.run("status", f"--prometheus={out}")
    assert p.returncode == 1
    assert (p.stdout, p.stderr) == (b"", b"")
    check_prometheus(out.read_text(), want)
    assert oct(out.stat().st_mode & 0o777) == "0o640"
    assert list(out.parent.iterdir()) == [out]


def test_a_new_prometheus_file_is_0644_whatever_the_umask(talven, spread):
    # The textfile collector's convention: a node exporter running as
    # another user must read it.
    out = talven.dir / "talven.prom"
    p = talven.run("status", f"--prometheus={out}", preexec_fn=lambda: os.umask(0o077))
    assert p.returncode == 1
    assert oct(out.stat().st_mode & 0o777) == "0o644"


def test_the_prometheus_file_clears_what_killed_writes_left(talven, spread):
    # status takes no lock: only a leftover older than ten minutes is
    # surely not being written now.
    out = talven.dir / "talven.prom"
    stale, fresh = (talven.dir / f".talven.prom.tmp-{s}" for s in ("abc123", "xyz789"))
    for f in (stale, fresh):
        f.write_text("half")
        f.chmod(0o600)
    hour_ago = now().timestamp() - 3600
    os.utime(stale, (hour_ago, hour_ago))
    p = talven.run("status", f"--prometheus={out}")
    assert p.returncode == 1
    assert_log(p.stderr, [f"removed {stale}, left behind by an earlier run\n"])
    assert sorted(talven.dir.glob(".talven.prom.tmp-*")) == [fresh]


def test_all_ok_or_none_is_status_0(talven):
    configure(talven, [])
    p = talven.run("status")
    assert (p.returncode, p.stdout, p.stderr) == (0, b"", b"")
    p = talven.run("status", "--json")
    assert (p.returncode, json.loads(p.stdout)) == (0, [])
    p = talven.run("status", "--prometheus")
    assert p.returncode == 0 and "{" not in p.stdout.decode()

    e, _ = make_entry(talven.dir, "fine.test", 20 * DAY)
    configure(talven, [e])
    assert talven.run("status").returncode == 0
    # A longer window makes the same entry due.
    configure(talven, [e], extra="renewbefore: 30d\n")
    p = talven.run("status")
    assert p.returncode == 1 and p.stdout.decode().split()[1] == "due"


USAGE = "usage: talven status [--json | --prometheus[=PATH]]\n"


@pytest.mark.parametrize("words, reason", [
    (["--yaml"], "status: unknown option --yaml\n"),
    (["--prometheus="], "status: --prometheus= needs a file path\n"),
    (["--prometheus", "PATH"], "status: unexpected word PATH after --prometheus\n"),
    (["--json", "x"], "status: unexpected word x after --json\n"),
    (["--prometheus=PATH", "--json"], "status: unexpected word --json after --prometheus=PATH\n"),
])
def test_words_not_its_own_are_a_usage_error(talven, words, reason):
    """Exit 2 and the usage line, nothing printed or written: a space for
    `=` never passes for printing to stdout."""
    configure(talven, [])
    path = str(talven.dir / "metrics.prom")
    p = talven.run("status", *[w.replace("PATH", path) for w in words])
    assert p.returncode == 2 and p.stdout == b""
    assert_log(p.stderr, [reason.replace("PATH", path), USAGE])
    assert not os.path.exists(path)
