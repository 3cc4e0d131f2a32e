"""Reloads owed until they succeed: an entry whose files change owes its
reload command in the run record (<config>.state) from before its first
rename; every get run, and every fatal stop of one, ends by running the
owed commands; a failed one stays owed for the next run. And the record's
freshness as status shows it: plain columns, states, JSON members and
Prometheus metrics, also written to the `prometheus:` file by get runs."""
import json
import math
import os
import re
import time

import pytest

from adhoc import PUBLIC_KEY, Reply, envelope
from conftest import Talven, log_records
from get_helpers import config_text, q
from safewrite import CertServer, read_trace, shim_env

RUNNING = "running reload command: "
RETRY = "retrying a reload owed since "


class Server(CertServer):
    """CertServer that refuses the names in `refused`."""

    def __init__(self):
        super().__init__()
        self.refused = set()
        self.refusal = "refused for now"
        serve = self.handler

        def handle(req):
            if req.query["name"][0] in self.refused:
                return Reply(body=envelope(500, self.refusal))
            return serve(req)
        self.handler = handle


@pytest.fixture
def srv():
    with Server() as s:
        yield s


class Host:
    """A configuration of entries in certs/<name>; `reload` per entry
    (None for none) and a default command."""

    def __init__(self, tmp_path, srv):
        self.talven = Talven(tmp_path)
        self.dir = tmp_path
        self.srv = srv
        self.log = tmp_path / "reloads.log"
        self.flag = tmp_path / "reload-works"
        self.state = tmp_path / "config.yml.state"

    def files(self, name):
        d = self.dir / "certs" / name
        return [str(d / f) for f in ("full.pem", "key.pem", "info.json")]

    def recorder(self, tag="R", failing=False):
        """Appends "<tag>:<TALVEN_RENEWED>|" to the log; with `failing`,
        exits 1 (recording nothing) until the flag file exists."""
        cmd = f"printf '%s:%s|' {tag} \"$TALVEN_RENEWED\" >> {self.log}"
        return f"test -e {self.flag} && {cmd}" if failing else cmd

    def configure(self, entries, default=None, extra=""):
        rows = []
        for name, reload in entries:
            cert, key, info = self.files(name) if isinstance(name, str) else name[1:]
            name = name if isinstance(name, str) else name[0]
            rows.append((name, cert, key, info, reload))
        self.talven.conf.write_text(config_text(self.srv.url, PUBLIC_KEY, rows, default, extra))

    def get(self, *args, env=None, input=b"0\n"):
        return self.talven.run("get", *args, input=input, env=env)

    def reloads(self):
        return self.log.read_text() if self.log.exists() else ""

    def record(self):
        return json.loads(self.state.read_text())

    def owed(self):
        return {e["name"]: e["reload_owed"] for e in self.record()["entries"] if "reload_owed" in e}


def runs(p):
    return [r for r in log_records(p.stderr) if r.startswith(RUNNING)]


def after_call(trace, kind, k):
    calls = trace.calls
    i = next(i for i, c in enumerate(calls) if (c.kind, c.k) == (kind, k))
    return f"{calls[i + 1].kind}:{calls[i + 1].k}"


# One entry with a reload: the debt is renamed into place first (rename 1),
# then the chain, key and details (renames 2 to 4).
@pytest.mark.parametrize("kill", ["rename:2:KILL", "rename:3:KILL", "rename:4:KILL", "after-4"])
def test_a_kill_during_the_replacement_leaves_the_reload_owed(tmp_path, srv, kill):
    h = Host(tmp_path, srv)
    h.configure([("web", h.recorder())])
    assert h.get("-f").returncode == 0
    assert h.reloads() == "R:web\n|"
    h.log.unlink()
    trace = tmp_path.parent / (tmp_path.name + ".trace")
    if kill == "after-4":
        srv.gen += 1
        assert h.get("-f", env=shim_env(trace)).returncode == 0   # count mode
        h.log.unlink()
        kill = after_call(read_trace(trace), "rename", 4) + ":KILL"
    srv.gen += 1
    p = h.get("-f", env=shim_env(trace, kill))
    assert p.returncode == -9, p.log
    assert h.reloads() == ""
    assert h.owed() == {"web": h.recorder()}

    p = h.get()   # nothing due (or the half-replaced set fetched again)
    assert p.returncode == 0, p.log
    assert h.reloads() == "R:web\n|"
    assert any(r.startswith(RETRY) and r.endswith(": " + h.recorder() + "\n")
               for r in log_records(p.stderr)), p.log
    assert h.owed() == {}
    p = h.get()
    assert p.returncode == 0 and runs(p) == [] and h.reloads() == "R:web\n|"


def test_a_fatal_stop_runs_the_reloads_owed_so_far_and_writes_the_metrics(tmp_path, srv):
    h = Host(tmp_path, srv)
    blocker = tmp_path / "blocker"
    blocker.write_text("a file where a directory should be\n")
    prom = tmp_path / "metrics" / "talven.prom"
    prom.parent.mkdir()
    broken = ("b", str(blocker / "full.pem"), str(blocker / "key.pem"), str(blocker / "info.json"))
    h.configure([("a", None), (broken, None)], default=h.recorder(),
                extra=f"prometheus: {q(str(prom))}\n")
    p = h.get("all", "-f")
    assert p.returncode == 1
    records = log_records(p.stderr)
    assert records[-1].startswith("写出证书文件失败!"), records
    assert records[-2] == RUNNING + h.recorder() + "\n"
    assert h.reloads() == "R:a\n|"
    assert h.owed() == {}
    rec = h.record()
    assert rec["run_result"] == "stopped" and rec["run_end"] >= rec["run_start"] > 0
    metrics = parse_prometheus(prom.read_text())
    assert metrics[("talven_last_run_ok", ())] == 0
    assert metrics[("talven_reload_owed", (("name", "a"),))] == 0
    assert oct(prom.stat().st_mode & 0o777) == "0o644"
    # The next run stops at the same place and owes nothing: no reload.
    p = h.get("all")
    assert p.returncode == 1 and runs(p) == []


def test_a_failing_reload_is_retried_until_it_succeeds(tmp_path, srv):
    h = Host(tmp_path, srv)
    cmd = h.recorder(failing=True)
    h.configure([("web", cmd)])
    p = h.get("-f")
    assert p.returncode == 1
    assert f"reload command failed (exit status 1): {cmd}\n" in log_records(p.stderr)
    since = h.record()["entries"][0]["reload_owed_since"]
    p = h.get()   # nothing due: the retry alone fails the run again
    assert p.returncode == 1
    retry = [r for r in log_records(p.stderr) if r.startswith(RETRY)]
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(since))
    assert retry == [f"{RETRY}{stamp} by an earlier run: {cmd}\n"]
    assert h.record()["entries"][0]["reload_owed_since"] == since
    h.flag.touch()
    p = h.get()
    assert p.returncode == 0, p.log
    assert h.reloads() == "R:web\n|" and h.owed() == {}
    p = h.get()
    assert runs(p) == [] and h.reloads() == "R:web\n|"


def test_removed_entries_and_commands_stop_owing(tmp_path, srv):
    h = Host(tmp_path, srv)
    cmd = h.recorder(failing=True)
    h.configure([("gone", cmd), ("bare", cmd), ("kept", cmd)])
    assert h.get("all", "-f").returncode == 1
    assert set(h.owed()) == {"gone", "bare", "kept"}
    h.configure([("bare", None), ("kept", cmd)])
    p = h.get("all")
    records = log_records(p.stderr)
    assert (f"entry gone is no longer configured: its reload ({cmd}) is no longer owed\n"
            in records)
    assert f"entry bare has no reload command any more: its reload ({cmd}) is no longer owed\n" \
        in records
    assert set(h.owed()) == {"kept"}
    assert [e["name"] for e in h.record()["entries"]] == ["bare", "kept"]
    p = h.get("all")
    assert not any("no longer" in r for r in log_records(p.stderr))


def test_renewed_names_merge_old_and_new_debts_in_list_order(tmp_path, srv):
    h = Host(tmp_path, srv)
    cmd = h.recorder(failing=True)
    h.configure([("a", None), ("b", None), ("c", None)], default=cmd)
    assert h.get("-f", input=b"1\n").returncode == 1   # b alone, its reload failing
    assert set(h.owed()) == {"b"}
    h.flag.touch()
    srv.gen += 1
    p = h.get("all", "-f")
    assert p.returncode == 0, p.log
    assert runs(p) == [RUNNING + cmd + "\n"]
    assert h.reloads() == "R:a\nb\nc\n|"


@pytest.mark.parametrize("damage", ["torn", "mode"])
def test_a_damaged_record_is_a_log_line_and_owes_nothing(tmp_path, srv, damage):
    h = Host(tmp_path, srv)
    h.configure([("web", h.recorder(failing=True))])
    assert h.get("-f").returncode == 1
    if damage == "torn":
        h.state.write_text(h.state.read_text()[:40])
    else:
        os.chmod(h.state, 0o666)
    h.flag.touch()
    p = h.get()
    assert p.returncode == 0, p.log
    notes = [r for r in log_records(p.stderr) if r.startswith("run record unusable")]
    assert len(notes) == 1, p.log
    assert runs(p) == [] and h.reloads() == ""
    # Saved private again either way, so the next run reads it.
    assert oct(h.state.stat().st_mode & 0o777) == "0o600"


# Prometheus text format: comments, then samples of metrics declared before.
METRIC = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
LABEL = r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\\n]|\\[\\"n])*)"'


def parse_prometheus(text):
    """{(metric, labels): value}; asserts every line is well formed and
    every metric has one HELP and one TYPE line before its samples."""
    assert text.endswith("\n")
    helped, typed, samples = set(), set(), {}
    for line in text[:-1].split("\n"):
        m = re.fullmatch(rf"# HELP ({METRIC}) (.+)", line)
        if m:
            assert m.group(1) not in helped
            helped.add(m.group(1))
            continue
        m = re.fullmatch(rf"# TYPE ({METRIC}) (gauge|counter)", line)
        if m:
            assert m.group(1) in helped and m.group(1) not in typed
            typed.add(m.group(1))
            continue
        m = re.fullmatch(rf"({METRIC})(?:\{{({LABEL}(?:,{LABEL})*)\}})? (\S+)", line)
        assert m, line
        name, value = m.group(1), float(m.group(m.lastindex))
        assert name in typed and not math.isnan(value), line
        labels = tuple(re.findall(LABEL, m.group(2) or ""))
        assert (name, labels) not in samples
        samples[(name, labels)] = value
    assert helped == typed
    return samples


def test_status_shows_freshness_in_every_form(tmp_path, srv):
    h = Host(tmp_path, srv)
    names = ["fine", "old", "failing", "owing", "new"]
    h.configure([(n, h.recorder(failing=True) if n == "owing" else None) for n in names[:4]],
                extra="staleafter: 1h\n")
    assert h.get("all", "-f").returncode == 1     # owing's reload fails
    srv.refused.add("failing")
    for _ in range(2):
        assert h.get("all", "-f").returncode == 1
    # The record says old last succeeded two hours ago.
    rec = h.record()
    now = int(time.time())
    for e in rec["entries"]:
        if e["name"] == "old":
            e["last_success"] = now - 7200
    h.state.write_text(json.dumps(rec))
    h.configure([(n, h.recorder(failing=True) if n == "owing" else None) for n in names],
                extra="staleafter: 1h\n")
    (tmp_path / "certs" / "new").mkdir()
    for f, src in zip(h.files("new"), h.files("fine")):
        with open(src, "rb") as s, open(f, "wb") as d:
            d.write(s.read())

    p = h.talven.run("status")
    assert p.returncode == 1
    lines = p.stdout.decode().splitlines()
    assert [line.split()[1] for line in lines] == ["ok", "stale", "ok", "reload-owed", "ok"]
    stamp = r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
    tails = [line.split("key matches", 1)[1].strip() for line in lines]
    assert re.fullmatch(rf"{stamp}\s+-", tails[0]), tails[0]
    assert re.fullmatch(rf"{stamp}\s+-", tails[1]), tails[1]
    assert re.fullmatch(rf"{stamp}\s+failing since {stamp} \(2 runs\)", tails[2]), tails[2]
    assert re.fullmatch(rf"{stamp}\s+reload owed since {stamp}", tails[3]), tails[3]
    assert re.fullmatch(r"never\s+-", tails[4]), tails[4]

    doc = json.loads(h.talven.run("status", "--json").stdout)
    by = {o["name"]: o for o in doc}
    assert list(by["fine"])[-6:] == ["last_success", "last_attempt", "last_failure",
                                     "consecutive_failures", "reload_owed_since", "weak_key"]
    assert by["fine"]["last_failure"] is None and by["fine"]["reload_owed_since"] is None
    assert by["failing"]["consecutive_failures"] == 2
    assert set(by["failing"]["last_failure"]) == {"time", "reason"}
    assert "refused for now" in by["failing"]["last_failure"]["reason"]
    assert re.fullmatch(stamp, by["owing"]["reload_owed_since"])
    assert by["new"]["last_success"] is None and by["new"]["last_attempt"] is None
    assert by["old"]["state"] == "stale"

    metrics = parse_prometheus(h.talven.run("status", "--prometheus").stdout.decode())
    def value(metric, name):
        return metrics[(metric, (("name", name),))]
    assert value("talven_last_success_timestamp_seconds", "old") == now - 7200
    assert value("talven_last_success_timestamp_seconds", "new") == 0
    assert value("talven_consecutive_failures", "failing") == 2
    assert value("talven_reload_owed", "owing") == 1 and value("talven_reload_owed", "fine") == 0
    assert value("talven_certificate_ok", "old") == 0
    assert metrics[("talven_last_run_ok", ())] == 0
    assert abs(metrics[("talven_last_run_timestamp_seconds", ())] - now) < 60

    # staleafter: 0d switches the check off; status never writes the record.
    h.configure([(n, h.recorder(failing=True) if n == "owing" else None) for n in names],
                extra="staleafter: 0d\n")
    before = h.state.read_bytes()
    p = h.talven.run("status")
    assert [line.split()[1] for line in p.stdout.decode().splitlines()][1] == "ok"
    assert h.state.read_bytes() == before


def test_a_bad_staleafter_stops_every_command_and_check_names_it(tmp_path, srv):
    h = Host(tmp_path, srv)
    h.configure([("web", None)], extra="staleafter: 3 days\n")
    want = ('staleafter: "3 days" is not a staleness bound; write a whole number followed by '
            'd (days) or h (hours), such as 30d or 12h\n')
    for args in (("status",), ("get", "all"), ("list",)):
        p = h.talven.run(*args)
        assert p.returncode == 1 and log_records(p.stderr)[-1] == want, (args, p.log)
    assert not h.state.exists()
    p = h.talven.run("check")
    assert p.returncode != 0 and want.rstrip("\n").encode() in p.stdout + p.stderr
