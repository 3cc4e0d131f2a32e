"""The demo (`make demo` runs scripts/demo.sh): its output in order through
one pipe, and its directory, which holds private keys, gone however it ends."""
import os
import re
import signal
import subprocess
import time
from pathlib import Path

from conftest import BIN, ROOT

DEMO = ROOT / "scripts" / "demo.sh"


def start_demo(tmpdir, **kw):
    # Its own session, so a signal reaches the whole job as a terminal's
    # Ctrl-C would, and nothing of it outlives the test.
    env = dict(os.environ, TMPDIR=str(tmpdir))
    env.pop("TALVEN_DEMO_KEEP", None)
    return subprocess.Popen(["bash", str(DEMO), BIN], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True, **kw)


def processes_under(path):
    """Pids of the processes whose command line names `path`."""
    pids = []
    for d in Path("/proc").iterdir():
        try:
            if d.name.isdigit() and str(path).encode() in (d / "cmdline").read_bytes():
                pids.append(int(d.name))
        except OSError:
            pass
    return pids


def work_dir(out):
    """The demo's directory, as its first section names it."""
    m = re.search(r"== Preparing the test server's store in (\S+)/server-store", out)
    assert m, out
    return Path(m.group(1))


def section(out, title):
    """The lines of one `== title` section of the demo's output."""
    start = out.index(title)
    end = re.compile(r"\n(\x1b\[1m)?== ").search(out, start)
    return out[start:end.start() if end else len(out)].splitlines()[1:]


def test_demo_runs_in_order_and_leaves_nothing_behind(tmp_path):
    p = start_demo(tmp_path)
    try:
        out = p.communicate(timeout=300)[0].decode()
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
    assert p.returncode == 0, out
    # The second run's lines in the order talven made them: the list, the
    # start of `get all`, then each entry's log line followed by its note.
    kinds = {"当前配置": "list", "获取所有已配置的证书": "all", "开始获取": "start",
             "日志文件已存在, 无需更新.": "note", "证书相关文件写出成功": "written"}
    second = [kind for line in section(out, "talven get all again")
              for text, kind in kinds.items() if text in line]
    assert second == ["list", "all"] + ["start", "note"] * 3, out
    assert work_dir(out).parent == tmp_path
    assert not work_dir(out).exists()
    assert list(tmp_path.iterdir()) == []


def test_interrupted_demo_removes_its_directory_and_stops_its_server(tmp_path):
    p = start_demo(tmp_path)
    try:
        # Wait until the test server runs and talven has written entries.
        seen = b""
        deadline = time.monotonic() + 120
        while b"talven -s list" not in seen and time.monotonic() < deadline:
            line = p.stdout.readline()
            if not line:
                break
            seen += line
        assert b"talven -s list" in seen, seen.decode()
        work = work_dir(seen.decode())
        assert work.parent == tmp_path and work.is_dir()
        assert processes_under(work) != []
        os.killpg(p.pid, signal.SIGINT)
        p.communicate(timeout=60)
    finally:
        if p.poll() is None:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    assert p.returncode != 0
    assert list(tmp_path.iterdir()) == []
    assert processes_under(work) == []
