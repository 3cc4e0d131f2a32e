"""A whole get run has a time bound (`runtimeout`, 30 minutes by default):
a server that answers each request just under the stall bound cannot hold
the run, and the lock, for as long as it likes. At the bound the request in
flight is cut, the entries not reached are recorded as failed without a
request, owed reloads are still paid, the metrics file is written, and the
run ends with status 1."""
import time

import pytest

from conftest import log_records
from get_helpers import q
from test_reload_debt import RUNNING, Host, Server, parse_prometheus

CAUSE = "the run took longer than its time bound (runtimeout: 3s)"


@pytest.fixture
def slow():
    """A server that takes 2 s over every answer."""
    with Server() as s:
        serve = s.handler

        def handle(req):
            time.sleep(2)
            return serve(req)
        s.handler = handle
        yield s


def test_the_bound_cuts_the_request_in_flight_and_fails_the_rest(tmp_path, slow):
    h = Host(tmp_path, slow)
    prom = tmp_path / "talven.prom"
    h.configure([("a", h.recorder()), ("b", None), ("c", None)],
                extra=f"prometheus: {q(str(prom))}\nruntimeout: 3s\n")
    start = time.monotonic()
    p = h.get("all", "-f")
    took = time.monotonic() - start
    assert p.returncode == 1, p.log
    assert took < 4.5, took                      # not the 6 s three answers take
    assert [r.query["name"][0] for r in slow.requests] == ["a", "b"]
    out = p.stdout.decode()
    assert "证书相关文件写出成功,配置名称: a" in out
    assert f"从服务端获取配置失败 Get " in out and out.count(CAUSE) == 1, out
    records = log_records(p.stderr)
    assert f"{CAUSE}: 1 entry, from c on, is recorded as failed without a request\n" in records
    assert RUNNING + h.recorder() + "\n" in records and h.reloads() == "R:a\n|"
    rec = {e["name"]: e for e in h.record()["entries"]}
    assert h.record()["run_result"] == "failed"
    assert "consecutive_failures" not in rec["a"]
    assert rec["b"]["consecutive_failures"] == 1 and CAUSE in rec["b"]["failure_reason"]
    assert rec["c"]["consecutive_failures"] == 1
    assert rec["c"]["failure_reason"] == CAUSE + "; not attempted"
    assert parse_prometheus(prom.read_text())[("talven_last_run_ok", ())] == 0


def test_the_key_is_checked_at_load_and_written_back_after_the_fixed_keys(tmp_path):
    with Server() as srv:
        h = Host(tmp_path, srv)
        h.configure([("a", None), ("b", None)], extra="prometheus: /x.prom\nruntimeout: 45m\n")
        assert h.talven.run("del", input=b"1\n").returncode == 0
        assert h.talven.conf.read_text().endswith("prometheus: /x.prom\nruntimeout: 45m\n")
        h.configure([("a", None)], extra="runtimeout: 0m\n")
        want = ('runtimeout: "0m" is not a time bound for a run; write a whole number followed by '
                's, m or h (seconds, minutes, hours) above 0, such as 30m or 2h\n')
        for args in (("get", "all"), ("status",), ("list",)):
            p = h.talven.run(*args)
            assert p.returncode == 1 and log_records(p.stderr)[-1] == want, (args, p.log)
        assert srv.requests == []
        p = h.talven.run("check")
        assert p.returncode == 1 and want.rstrip("\n").encode() in p.stdout + p.stderr
