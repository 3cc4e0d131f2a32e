#!/usr/bin/python3
"""What a talven run costs against the floor, measured side by side.

    bench/bench.py --talven build-bench/talven [--micro build-bench/talven_micro]
                   [--results bench/RESULTS.md] [--scale 1.0]

Sets everything up in a temporary directory (reference server over HTTPS on
127.0.0.1, configurations, certificate files), runs each scenario several
times alternating talven and its baseline, and prints one table of medians
and ratios. Measures the child's CPU (user + sys), wall time and peak RSS
from wait4(). Nothing here asserts a timing: the goals are reported, met or
not. Correctness is checked, though: every run must exit 0 and talven's
fetching run must use exactly one TCP connection.
"""
import argparse
import datetime
import json
import os
import platform
import re
import secrets
import string
import subprocess
import sys
import tempfile
from pathlib import Path
from urllib.parse import quote

import benchlib
from benchlib import median

FETCH_ENTRIES = 200
UP_TO_DATE_ENTRIES = 1000
TOKEN_ALPHABET = string.ascii_letters + string.digits
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"


class Bench:
    def __init__(self, talven, runstat, nofsync, scale):
        self.talven = str(Path(talven).resolve())
        self.nofsync = str(Path(nofsync).resolve()) if nofsync else None
        self.scale = scale
        self.curl = benchlib.tool("curl")
        self.cat = benchlib.tool("cat")
        self.dir = benchlib.workdir()
        self.run = benchlib.Runner(runstat, self.dir)
        self.server = None
        self.results = {}

    def runs(self, n):
        return max(3, round(n * self.scale))

    def log(self, name):
        return str(self.dir / f"{name}.stderr")

    def env(self, config):
        e = benchlib.base_env()
        e["TALVEN_CONF_FILE"] = str(config)
        e["SSL_CERT_FILE"] = self.server.ca_file
        return e

    def alternate(self, key, n, runners):
        """n rounds of every runner (name -> function returning a Sample),
        the order rotated each round so no side always goes first."""
        names = list(runners)
        got = {name: [] for name in names}
        for i in range(n):
            k = i % len(names)
            for name in names[k:] + names[:k]:
                got[name].append(runners[name]())
        self.results[key] = got
        return got

    # ---- scenario 1: get all -f over HTTPS vs curl with keep-alive --------

    def curl_config(self, path, names):
        """A curl config fetching every name's request address once, each
        with a fresh valid token, into /dev/null."""
        lines = []
        for n in names:
            token = "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(32))
            url = (f"{self.server.url}/api/v1/cert?name={quote(n, safe='-._~')}"
                   f"&token={self.server.token_hex(token)}")
            lines += [f'url = "{url}"', 'output = "/dev/null"']
        Path(path).write_text("\n".join(lines) + "\n")

    def check_fetch_run(self, who, names):
        st = self.server.stats()
        reqs = st["requests"]
        bad = [r for r in reqs if r.get("code") != 200]
        if len(reqs) != len(names) or bad:
            raise RuntimeError(f"{who}: {len(reqs)} requests, {len(bad)} not answered with 200")
        return st["connections"]

    def scenario_fetch(self):
        names = [benchlib.entry_name(i) for i in range(FETCH_ENTRIES)]
        base = self.dir / "s1"
        config = base / "config.yml"
        benchlib.write_config(config, self.server.url, self.server.public_key,
                              [(n, base / "certs" / n) for n in names])
        curl_cfg = base / "curl.cfg"
        env = self.env(config)
        conns = {"talven": [], "base": [], "nofsync": []}

        def talven(preload=None, who="talven"):
            self.server.reset_stats()
            s = self.run([self.talven, "get", "all", "-f"], env, stderr=self.log("s1-talven"),
                         preload=preload)
            conns[who].append(self.check_fetch_run("talven get all -f", names))
            return s

        def curl():
            self.curl_config(curl_cfg, names)
            self.server.reset_stats()
            s = self.run([self.curl, "-s", "-S", "--cacert", self.server.ca_file, "-K", str(curl_cfg)],
                         benchlib.base_env(), stderr=self.log("s1-curl"))
            conns["base"].append(self.check_fetch_run("curl", names))
            return s

        talven()  # warm-up, and a check that the files are the server's bytes
        for n in names[:: max(1, len(names) // 10)]:
            want = self.server.material(n)
            d = base / "certs" / n
            got = [(d / f).read_text() for f in ("fullchain.pem", "privkey.pem", "info.json")]
            if got != [want["fullchain"], want["key"], want["info"]]:
                raise RuntimeError(f"talven wrote other bytes than served for {n}")
        curl()
        for c in conns.values():
            c.clear()
        runners = {"talven": talven, "base": curl}
        if self.nofsync:
            runners["nofsync"] = lambda: talven(self.nofsync, "nofsync")
        r = self.alternate("fetch", self.runs(7), runners)
        r["connections"] = conns

    # ---- scenario 2: get all with every entry up to date vs cat -----------

    def scenario_up_to_date(self):
        base = self.dir / "s2"
        entries = []
        for i in range(UP_TO_DATE_ENTRIES):
            d = base / "certs" / f"{i:04d}"
            benchlib.place_material(d, self.server.material(benchlib.entry_name(i % FETCH_ENTRIES)))
            entries.append((benchlib.entry_name(i), d))
        config = base / "config.yml"
        benchlib.write_config(config, self.server.url, self.server.public_key, entries)
        env = self.env(config)
        infos = [str(d / "info.json") for _, d in entries]

        out = base / "first-run.stdout"
        self.server.reset_stats()
        self.run([self.talven, "get", "all"], env, stdout=str(out), stderr=self.log("s2-talven"))
        skipped = out.read_text().count("日志文件已存在, 无需更新.")
        if skipped != UP_TO_DATE_ENTRIES or self.server.stats()["requests"]:
            raise RuntimeError(f"get all: {skipped} of {UP_TO_DATE_ENTRIES} entries up to date, "
                               f"{len(self.server.stats()['requests'])} requests made")
        self.alternate("up_to_date", self.runs(15), {
            "talven": lambda: self.run([self.talven, "get", "all"], env, stderr=self.log("s2-talven")),
            "base": lambda: self.run([self.cat] + infos, benchlib.base_env())})

    # ---- scenario 3: start-up ----------------------------------------------

    def scenario_startup(self):
        base = self.dir / "s3"
        n = benchlib.entry_name(0)
        config = base / "config.yml"
        benchlib.write_config(config, self.server.url, self.server.public_key,
                              [(n, base / "certs" / n)])
        env = self.env(config)
        for _ in range(3):  # warm the page cache for both
            self.run([self.talven, "list"], env)
            self.run([self.curl, "--version"], benchlib.base_env())
        self.alternate("startup", self.runs(41), {
            "talven": lambda: self.run([self.talven, "list"], env, stderr=self.log("s3-talven")),
            "base": lambda: self.run([self.curl, "--version"], benchlib.base_env())})

    def run_all(self):
        print(f"bench: setting up in {self.dir} (reference server, {FETCH_ENTRIES} names)",
              flush=True)
        try:
            self.server = benchlib.BenchServer(self.dir, FETCH_ENTRIES).start()
            for label, fn in (("1: get all -f, 200 entries over HTTPS", self.scenario_fetch),
                              ("2: get all, 1,000 entries up to date", self.scenario_up_to_date),
                              ("3: list with 1 entry", self.scenario_startup)):
                print(f"bench: scenario {label}", flush=True)
                fn()
        finally:
            if self.server:
                self.server.stop()
            benchlib.shutil.rmtree(self.dir, ignore_errors=True)


# ---- report -----------------------------------------------------------------

def ms(v):
    return f"{v * 1000:.1f} ms"


def mib(kb):
    return f"{kb / 1024:.1f} MiB"


def goal_rows(res):
    """(scenario, talven, baseline, ratio, goal, met) rows."""
    f, u, s = res["fetch"], res["up_to_date"], res["startup"]
    rows = []

    def ratio_row(label, a, b, fmt, limit):
        r = a / b if b else float("inf")
        rows.append((label, fmt(a), fmt(b), f"{r:.2f}x", f"<= {limit}x",
                     "met" if r <= limit else "MISSED"))

    ratio_row("1. get all -f, 200 entries, HTTPS: client CPU (baseline curl, keep-alive)",
              median(f["talven"], "cpu"), median(f["base"], "cpu"), ms, 1.5)
    tc, bc = f["connections"]["talven"], f["connections"]["base"]
    rows.append(("1. TCP connections per run, counted at the server",
                 "/".join(map(str, sorted(set(tc)))), "/".join(map(str, sorted(set(bc)))),
                 "-", "exactly 1", "met" if set(tc) == {1} else "MISSED"))
    ratio_row("2. get all, 1,000 entries up to date: wall (baseline cat of the details files)",
              median(u["talven"], "wall"), median(u["base"], "wall"), ms, 3)
    ratio_row("3. list with 1 entry: wall (baseline curl --version)",
              median(s["talven"], "wall"), median(s["base"], "wall"), ms, 1.2)
    curl_rss = median(f["base"], "rss_kb")
    ratio_row("4. peak RSS of scenario 1 (baseline curl in scenario 1)",
              median(f["talven"], "rss_kb"), curl_rss, mib, 1.5)
    ratio_row("4. peak RSS of scenario 2 (baseline curl in scenario 1)",
              median(u["talven"], "rss_kb"), curl_rss, mib, 1.5)
    return rows


def detail_rows(res):
    rows = []
    pairs = [("fetch", "talven", "1. get all -f x200", "curl -K (200 URLs)"),
             ("fetch", "nofsync", "1. same, fsync off (diagnostic)", "curl -K (200 URLs)"),
             ("up_to_date", "talven", "2. get all x1000", "cat (1000 files)"),
             ("startup", "talven", "3. list", "curl --version")]
    for key, who, tl, bl in pairs:
        r = res[key]
        if not r.get(who):
            continue
        for field, fmt in (("cpu", ms), ("user", ms), ("sys", ms), ("wall", ms), ("rss_kb", mib)):
            a, b = median(r[who], field), median(r["base"], field)
            lo = min(getattr(x, field) for x in r[who])
            hi = max(getattr(x, field) for x in r[who])
            rows.append((f"{tl} vs {bl}", field.replace("_kb", ""), fmt(a), f"{fmt(lo)} .. {fmt(hi)}",
                         fmt(b), f"{a / b:.2f}x" if b else "-", str(len(r[who]))))
    return rows


def table(header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                     + [line(r) for r in rows])


def machine_facts():
    cpu = "unknown"
    try:
        m = re.search(r"^model name\s*:\s*(.+)$", Path("/proc/cpuinfo").read_text(), re.M)
        cpu = m.group(1).strip() if m else cpu
    except OSError:
        pass
    curl = subprocess.run(["curl", "--version"], capture_output=True, text=True).stdout.split("\n")[0]
    try:
        commit = subprocess.run(["git", "-C", str(benchlib.ROOT), "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True).stdout.strip() or "unknown"
    except OSError:
        commit = "unknown"
    load = " ".join(f"{x:.2f}" for x in os.getloadavg())
    return [("date", datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")),
            ("nproc", str(os.cpu_count())), ("CPU", cpu), ("load average at the end", load),
            ("kernel", platform.release()), ("baseline curl", curl), ("commit", commit)]


def run_micro(binary):
    print("bench: micro-benchmarks", flush=True)
    with tempfile.TemporaryDirectory(prefix="talven-micro.") as d:
        out = Path(d) / "micro.json"
        subprocess.run([binary, "--benchmark_min_time=0.2", f"--benchmark_out={out}",
                        "--benchmark_out_format=json"], check=True)
        found = json.loads(out.read_text())["benchmarks"]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

    def shown(value, unit):
        ns = value * scale.get(unit, 1)
        for limit, div, name in ((1e3, 1, "ns"), (1e6, 1e3, "µs"), (1e9, 1e6, "ms")):
            if ns < limit:
                return f"{ns / div:.1f} {name}"
        return f"{ns / 1e9:.2f} s"

    rows = []
    for b in found:
        unit = b.get("time_unit", "ns")
        rows.append((b["name"], shown(b["real_time"], unit), shown(b["cpu_time"], unit),
                     str(b["iterations"])))
    return rows


def report(res, micro_rows):
    goal_hdr = ("scenario", "talven median", "baseline median", "ratio", "goal", "met")
    detail_hdr = ("scenario", "metric", "talven median", "talven range", "baseline median",
                  "ratio", "runs")
    parts = ["### Goals", "", table(goal_hdr, goal_rows(res)), "",
             "### All measurements (medians; cpu = user + sys of the child process)", "",
             table(detail_hdr, detail_rows(res))]
    if micro_rows:
        parts += ["", "### Micro-benchmarks", "",
                  table(("benchmark", "time", "cpu", "iterations"), micro_rows)]
    return "\n".join(parts)


def write_results(path, body):
    facts = "\n".join(f"- {k}: {v}" for k, v in machine_facts())
    block = f"{BEGIN}\n## Last run\n\n{facts}\n\n{body}\n{END}"
    p = Path(path)
    old = p.read_text() if p.exists() else ""
    if BEGIN in old and END in old:
        new = old[: old.index(BEGIN)] + block + old[old.index(END) + len(END):]
    else:
        new = "# Benchmark results\n\nWritten by `make bench` (bench/bench.py).\n\n" + block + "\n"
    p.write_text(new)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--talven", required=True)
    ap.add_argument("--runstat", required=True, help="the meter built from bench/runstat.c")
    ap.add_argument("--nofsync", help="diagnostic preload (bench/nofsync.c) for an extra run")
    ap.add_argument("--micro", help="the Google Benchmark binary")
    ap.add_argument("--results", help="Markdown file to update with this run")
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies the number of runs")
    args = ap.parse_args()
    bench = Bench(args.talven, args.runstat, args.nofsync, args.scale)
    bench.run_all()
    micro_rows = run_micro(args.micro) if args.micro else []
    body = report(bench.results, micro_rows)
    print()
    print(body)
    if args.results:
        write_results(args.results, body)
        print(f"\nbench: written to {args.results}")


if __name__ == "__main__":
    sys.exit(main())
