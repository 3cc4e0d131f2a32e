#!/usr/bin/python3
"""The unforced check over many up-to-date entries, talven builds side by side.

    bench/uptodate_check.py [--entries 1000] [--runs 21] BINARY [BINARY ...]

Writes ENTRIES entries whose three files exist and whose details file
expires in 2999, then runs `get all` with each binary in turn, alternating,
RUNS times, and prints the median and spread of wall time and CPU time
(user + system) per binary, and each median's ratio to the first binary's.
Every run must exit 0 and report every entry up to date. Nothing is
fetched: the server address points at a closed port.
"""
import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

UP_TO_DATE = "日志文件已存在, 无需更新.".encode()


def setup(root: Path, entries: int) -> Path:
    info = json.dumps({"Cert": {"domain": "x"},
                       "Info": {"NotBefore": "2020-01-01T00:00:00Z",
                                "NotAfter": "2999-01-01T00:00:00Z"}})
    lines = ["server: http://127.0.0.1:9", "rsapublickey: AAAA", "domains:"]
    for i in range(entries):
        d = root / "certs" / f"n{i:04d}"
        d.mkdir(parents=True)
        (d / "full.pem").write_text("-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n")
        (d / "key.pem").write_text("-----BEGIN PRIVATE KEY-----\nx\n-----END PRIVATE KEY-----\n")
        (d / "info.json").write_text(info)
        lines += [f"    - name: n{i:04d}", f"      certfile: {d}/full.pem",
                  f"      keyfile: {d}/key.pem", f"      infofile: {d}/info.json"]
    conf = root / "config.yml"
    conf.write_text("\n".join(lines) + "\n")
    return conf


def run_once(binary, conf, entries):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC",
           "TALVEN_CONF_FILE": str(conf)}
    start = time.perf_counter()
    p = subprocess.Popen([binary, "get", "all"], stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = p.stdout.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or out.count(UP_TO_DATE) != entries:
        raise SystemExit(f"{binary}: status {p.returncode}, {out.count(UP_TO_DATE)} up to date")
    return wall * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--entries", type=int, default=1000)
    ap.add_argument("--runs", type=int, default=21)
    ap.add_argument("binaries", nargs="+")
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        conf = setup(Path(tmp), a.entries)
        for b in a.binaries:            # warm the page cache, make the lock file
            run_once(b, conf, a.entries)
        got = {b: [] for b in a.binaries}
        for i in range(a.runs):
            k = i % len(a.binaries)
            for b in a.binaries[k:] + a.binaries[:k]:
                got[b].append(run_once(b, conf, a.entries))
    base = None
    print(f"get all, {a.entries} up-to-date entries, {a.runs} runs each, alternating")
    for b in a.binaries:
        wall = [w for w, _ in got[b]]
        cpu = [c for _, c in got[b]]
        mw, mc = statistics.median(wall), statistics.median(cpu)
        base = base or (mw, mc)
        print(f"{b}: wall {mw:.1f} ms (spread {min(wall):.1f}-{max(wall):.1f}, x{mw / base[0]:.2f}),"
              f" cpu {mc:.1f} ms (spread {min(cpu):.1f}-{max(cpu):.1f}, x{mc / base[1]:.2f})")


if __name__ == "__main__":
    main()
