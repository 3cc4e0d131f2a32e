#!/usr/bin/python3
"""What a talven run costs against its floor, measured side by side.

    bench/bench.py --talven build-bench/talven --runstat build-bench/runstat
                   --writer build-bench/durable_writer [--nofsync build-bench/nofsync.so]
                   [--micro build-bench/talven_micro] [--results bench/RESULTS.md]
                   [--scale 1.0] [--sizes 50,1000,5000]

Sets everything up in a temporary directory (reference server over HTTPS on
127.0.0.1, configurations, certificate files), runs each scenario several
times alternating talven and its floors (the order rotated every round),
and prints medians, their spread and the ratios. Every command runs under
bench/runstat.c, which reads the child's CPU, wall time and peak RSS from
wait4(). Nothing here asserts a timing: goals are reported as met, MISSED,
or "noisy" when the floor's own spread is too wide to judge. Correctness is
checked: every run must exit 0, talven's fetching run must make one request
per entry over exactly one TCP connection, and it must write the server's
bytes.

Floors:
- S1 `get all -f`: curl fetching the same addresses with keep-alive (plain
  floor), and curl plus bench/durable_writer.c writing the same bytes to the
  same number of files by the same durable sequence (fair floor).
  Each file's durable replacement waits for the disk twice (the file's and
  its directory's fsync), some 10 ms on a virtual disk, so S1 runs twice:
  durably at the --durable-sizes (50 and 200 entries unless told), and at every
  size with fsync turned off (bench/nofsync.c) for talven and the writer
  alike, which compares the same work less the waits and keeps 5,000
  entries within minutes.
- S2 `get all` with every entry up to date (installed by one `get all -f`
  first): cat of the details files, and cat of the details, chain and key
  files (the files the check reads).
- S3 `list`: curl --version.
"""
import argparse
import datetime
import json
import os
import platform
import re
import secrets
import shutil
import statistics
import string
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from urllib.parse import quote

import benchlib
from benchlib import Sample

NAMES = 200                 # names minted at the server; entries cycle through them
SIZES = (50, 1000, 5000)    # entries in the S1 and S2 configurations
ADD_ENTRIES = 10000         # entries already in the file `add` appends to
NOISY = 0.25                # a floor spread above this makes a verdict "noisy"
TOKEN_ALPHABET = string.ascii_letters + string.digits
BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"

# Rounds per scenario and size at --scale 1 (each round runs every side once).
S1_RUNS = {50: 11, 200: 9, 1000: 7, 5000: 7}
DURABLE_SIZES = (50, 200)   # 200: the size the S1 goal was set at
S2_RUNS = {50: 15, 1000: 9, 5000: 7}
S3_RUNS = 41
ADD_RUNS = 7
ADD_CALLGRIND_RUNS = 1


def median(samples, field):
    return statistics.median(getattr(s, field) for s in samples)


def spread(samples, field):
    """Interquartile range over the median: how far the middle half of the
    runs lies apart. One stray run moves it little; a machine whose speed
    keeps changing moves it a lot."""
    v = sorted(getattr(s, field) for s in samples)
    m = statistics.median(v)
    if not m:
        return 0.0
    if len(v) < 4:
        return (v[-1] - v[0]) / m
    q = statistics.quantiles(v, n=4, method="inclusive")
    return (q[2] - q[0]) / m


def summed(a, b):
    """One round of a two-part floor: CPU and wall add up, RSS is the larger."""
    return Sample(a.user + b.user, a.sys + b.sys, a.wall + b.wall, max(a.rss_kb, b.rss_kb))


class Bench:
    def __init__(self, args):
        self.talven = str(Path(args.talven).resolve())
        self.writer = str(Path(args.writer).resolve())
        self.other = str(Path(args.other).resolve()) if args.other else None
        self.nofsync = str(Path(args.nofsync).resolve())
        self.scale = args.scale
        self.sizes = [int(x) for x in args.sizes.split(",")]
        self.durable_sizes = [int(x) for x in args.durable_sizes.split(",") if x]
        self.skip_add = args.skip_add
        self.curl = benchlib.tool("curl")
        self.cat = benchlib.tool("cat")
        self.valgrind = shutil.which("valgrind")
        self.dir = benchlib.workdir()
        self.run = benchlib.Runner(args.runstat, self.dir)
        self.server = None
        self.results = {}
        self.load_start = os.getloadavg()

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

    # ---- S1: get all -f over HTTPS vs curl, and vs curl + durable writes ---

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

    def scenario_fetch(self, size, durable):
        """`durable`: with fsync; else talven and the writer both run with
        fsync turned off."""
        preload = None if durable else self.nofsync
        names = [benchlib.entry_name(i % NAMES) for i in range(size)]
        base = self.dir / f"s1-{size}-{'durable' if durable else 'nofsync'}"
        config = base / "config.yml"
        dirs = [base / "talven" / f"{i:05d}" for i in range(size)]
        benchlib.write_config(config, self.server.url, self.server.public_key,
                              list(zip(names, dirs)))
        curl_cfg = base / "curl.cfg"
        env = self.env(config)
        conns = {"talven": [], "curl": []}

        # The fair floor writes the same bytes to as many files, each dir
        # holding one entry's three files as talven's do.
        pack = base / "floor.pack"
        files = []
        for i, n in enumerate(names):
            m = self.server.material(n)
            d = base / "floor" / f"{i:05d}"
            d.mkdir(parents=True)
            files += [(d / "fullchain.pem", 0o755, m["fullchain"]), (d / "privkey.pem", 0o600, m["key"]),
                      (d / "info.json", 0o755, m["info"])]
        benchlib.write_pack(pack, files)

        def talven(binary=self.talven):
            self.server.reset_stats()
            s = self.run([binary, "get", "all", "-f"], env, stderr=self.log(f"s1-{size}-talven"),
                         preload=preload)
            c = self.check_fetch_run(f"{binary} get all -f", names)
            if binary == self.talven:
                conns["talven"].append(c)
            return s

        def curl():
            self.curl_config(curl_cfg, names)
            self.server.reset_stats()
            s = self.run([self.curl, "-s", "-S", "--cacert", self.server.ca_file, "-K", str(curl_cfg)],
                         benchlib.base_env(), stderr=self.log(f"s1-{size}-curl"))
            conns["curl"].append(self.check_fetch_run("curl", names))
            return s

        def writer():
            return self.run([self.writer, str(pack)], benchlib.base_env(),
                            stderr=self.log(f"s1-{size}-writer"), preload=preload)

        talven()  # warm-up, and a check that the files are the server's bytes
        for i in range(0, size, max(1, size // 10)):
            want = self.server.material(names[i])
            got = [(dirs[i] / f).read_text() for f in ("fullchain.pem", "privkey.pem", "info.json")]
            if got != [want["fullchain"], want["key"], want["info"]]:
                raise RuntimeError(f"talven wrote other bytes than served for {names[i]}")
        curl()
        writer()
        for c in conns.values():
            c.clear()
        runners = {"talven": talven, "curl": curl, "writer": writer}
        if self.other:
            talven(self.other)
            runners["other"] = lambda: talven(self.other)
        r = self.alternate(("fetch", size, durable), self.runs(S1_RUNS.get(size, 7)), runners)
        r["fair"] = [summed(c, w) for c, w in zip(r["curl"], r["writer"])]
        r["connections"] = conns

    # ---- S2: get all with every entry up to date vs cat --------------------

    def scenario_up_to_date(self, size):
        base = self.dir / f"s2-{size}"
        entries = []
        for i in range(size):
            d = base / "certs" / f"{i:05d}"
            entries.append((benchlib.entry_name(i % NAMES), d))
        config = base / "config.yml"
        benchlib.write_config(config, self.server.url, self.server.public_key, entries)
        env = self.env(config)
        # Installed by talven, as on a host: the run record then holds the
        # digests of each chain and key that the check compares.
        self.run([self.talven, "get", "all", "-f"], env, stderr=self.log(f"s2-{size}-install"),
                 preload=self.nofsync)
        infos = [str(d / "info.json") for _, d in entries]
        # What the unforced check reads of each entry: the details, the
        # installed chain, whose leaf decides as well, and the key, hashed
        # with the chain to know the pair installed.
        read = infos + [str(d / f) for _, d in entries for f in ("fullchain.pem", "privkey.pem")]

        out = base / "first-run.stdout"
        self.server.reset_stats()
        self.run([self.talven, "get", "all"], env, stdout=str(out), stderr=self.log(f"s2-{size}"))
        skipped = out.read_text().count("日志文件已存在, 无需更新.")
        made = len(self.server.stats()["requests"])
        if skipped != size or made:
            raise RuntimeError(f"get all: {skipped} of {size} entries up to date, {made} requests made")
        self.run([self.cat] + infos, benchlib.base_env())
        runners = {
            "talven": lambda: self.run([self.talven, "get", "all"], env, stderr=self.log(f"s2-{size}")),
            "cat": lambda: self.run([self.cat] + infos, benchlib.base_env()),
            "cat_read": lambda: self.run([self.cat] + read, benchlib.base_env())}
        if self.other:
            # A run record of its own: a build that does not keep the
            # digests would drop them from this one.
            other_config = base / "other" / "config.yml"
            benchlib.write_config(other_config, self.server.url, self.server.public_key, entries)
            other_env = self.env(other_config)
            runners["other"] = lambda: self.run([self.other, "get", "all"], other_env,
                                                stderr=self.log(f"s2-{size}"))
        self.alternate(("up_to_date", size), self.runs(S2_RUNS.get(size, 7)), runners)

    # ---- S3: start-up -------------------------------------------------------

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
        self.alternate("startup", self.runs(S3_RUNS), {
            "talven": lambda: self.run([self.talven, "list"], env, stderr=self.log("s3-talven")),
            "curl": lambda: self.run([self.curl, "--version"], benchlib.base_env())})

    # ---- add into a large file ---------------------------------------------

    def scenario_add(self):
        base = self.dir / "add"
        config = base / "config.yml"
        benchlib.write_config(config, self.server.url, self.server.public_key,
                              [(benchlib.entry_name(i), base / "certs" / f"{i:05d}")
                               for i in range(ADD_ENTRIES)])
        before = config.read_bytes()
        answers = base / "answers"
        new = base / "new"
        answers.write_text(f"bench-added.example.test\n{new}/fullchain.pem\n{new}/privkey.pem\n"
                           f"{new}/info.json\n")
        env = dict(benchlib.base_env(), TALVEN_CONF_FILE=str(config))

        def add():
            config.write_bytes(before)
            return self.run([self.talven, "add"], env, stdin=answers, stderr=self.log("add"))

        add()
        text = config.read_text()
        if text.count("    - name:") != ADD_ENTRIES + 1 or "bench-added.example.test" not in text:
            raise RuntimeError("add did not append the entry")
        self.results["add"] = {"talven": [add() for _ in range(self.runs(ADD_RUNS))]}

        counts = []
        if self.valgrind:
            for _ in range(ADD_CALLGRIND_RUNS):
                config.write_bytes(before)
                with open(answers, "rb") as stdin:
                    p = subprocess.run([self.valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                        self.talven, "add"], env=env, stdin=stdin,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
                m = re.search(r"Collected : (\d+)", p.stderr)
                if p.returncode != 0 or not m:
                    raise RuntimeError("callgrind run of add failed:\n" + p.stderr[-2000:])
                counts.append(int(m.group(1)))
        self.results["add"]["instructions"] = counts

    def run_all(self):
        started = time.monotonic()
        print(f"bench: setting up in {self.dir} (reference server, {NAMES} names)", flush=True)
        try:
            self.server = benchlib.BenchServer(self.dir, NAMES).start()
            steps = []
            for size in self.durable_sizes:
                steps.append((f"S1 get all -f, {size} entries, durable",
                              lambda s=size: self.scenario_fetch(s, True)))
            for size in self.sizes:
                steps.append((f"S1 get all -f, {size} entries, fsync off",
                              lambda s=size: self.scenario_fetch(s, False)))
            for size in self.sizes:
                steps.append((f"S2 get all, {size} entries up to date",
                              lambda s=size: self.scenario_up_to_date(s)))
            steps.append(("S3 list", self.scenario_startup))
            if not self.skip_add:
                steps.append((f"add into {ADD_ENTRIES} entries", self.scenario_add))
            for label, fn in steps:
                t0 = time.monotonic()
                print(f"bench: {label}", end="", flush=True)
                fn()
                print(f" ({time.monotonic() - t0:.0f} s)", flush=True)
        finally:
            if self.server:
                self.server.stop()
            shutil.rmtree(self.dir, ignore_errors=True)
        self.elapsed = time.monotonic() - started


# ---- report -----------------------------------------------------------------

def ms(v):
    return f"{v * 1000:.1f} ms"


def mib(kb):
    return f"{kb / 1024:.1f} MiB"


def pct(x):
    return f"{x * 100:.0f}%"


def figure(samples, field, fmt):
    return f"{fmt(median(samples, field))} ±{pct(spread(samples, field))}"


def verdict(ratio, limit, floor_spread):
    if floor_spread > NOISY:
        return "noisy"
    return "met" if ratio <= limit else "MISSED"


def fetch_runs(res):
    """(size, durable, result) of every S1 run, durable ones first."""
    keys = sorted((k for k in res if isinstance(k, tuple) and k[0] == "fetch"),
                  key=lambda k: (not k[2], k[1]))
    return [(k[1], k[2], res[k]) for k in keys]


def fsync_label(durable):
    return "durable" if durable else "fsync off on both sides"


def goal_rows(res, sizes):
    """(scenario, talven, floor, ratio, goal, verdict) rows; figures are
    medians with their spread."""
    rows = []

    def ratio_row(label, a, b, field, fmt, limit):
        r = median(a, field) / median(b, field)
        rows.append((label, figure(a, field, fmt), figure(b, field, fmt), f"{r:.2f}x",
                     f"<= {limit}x" if limit else "-",
                     verdict(r, limit, spread(b, field)) if limit else "-"))

    for size, durable, f in fetch_runs(res):
        ratio_row(f"S1 get all -f, {size:,} entries, {fsync_label(durable)}: CPU vs fair floor "
                  f"(curl + durable writer)", f["talven"], f["fair"], "cpu", ms, 1.2)
    for size, durable, f in fetch_runs(res):
        ratio_row(f"S1 get all -f, {size:,} entries, {fsync_label(durable)}: CPU vs plain floor (curl)",
                  f["talven"], f["curl"], "cpu", ms, None)
    conns = sorted({c for _, _, f in fetch_runs(res) for c in f["connections"]["talven"]})
    rows.append(("S1 TCP connections per run, counted at the server", "/".join(map(str, conns)),
                 "-", "-", "exactly 1", "met" if conns == [1] else "MISSED"))
    for size in sizes:
        u = res.get(("up_to_date", size))
        if u:
            ratio_row(f"S2 get all, {size:,} entries up to date: wall vs cat of the details files",
                      u["talven"], u["cat"], "wall", ms, 2)
            if u.get("cat_read"):
                ratio_row(f"S2 get all, {size:,} entries up to date: wall vs cat of the files it "
                          f"reads (details, chains and keys)", u["talven"], u["cat_read"], "wall", ms, 1.5)
    if "startup" in res:
        s = res["startup"]
        ratio_row("S3 list, 1 entry: wall vs curl --version", s["talven"], s["curl"], "wall", ms, 1)
    runs = fetch_runs(res)
    if runs:
        size, durable, f = max(runs, key=lambda r: r[0])
        ratio_row(f"peak RSS, get all -f with {size:,} entries vs curl fetching the same",
                  f["talven"], f["curl"], "rss_kb", mib, 1.3)
    add = res.get("add")
    if add and add["instructions"]:
        n = statistics.median(add["instructions"])
        rows.append((f"add into a {ADD_ENTRIES:,}-entry file: instructions (callgrind)",
                     f"{n / 1e9:.2f} G", "-", "-", "<= 1.5 G", "met" if n <= 1.5e9 else "MISSED"))
    return rows


def growth_rows(res, sizes):
    """Cost per entry at each size: linear growth keeps it flat."""
    rows = []
    series = (("S1 CPU, fsync off", lambda n: ("fetch", n, False), "cpu", "fair"),
              ("S2 wall", lambda n: ("up_to_date", n), "wall", "cat"))
    for label, key, field, floor in series:
        present = [n for n in sizes if key(n) in res]
        if not present:
            continue
        first = median(res[key(present[0])]["talven"], field) / present[0]
        for n in present:
            r = res[key(n)]
            per = median(r["talven"], field) / n
            rows.append((label, f"{n:,}", ms(median(r["talven"], field)), f"{per * 1e6:.0f} µs",
                         f"{median(r[floor], field) / n * 1e6:.0f} µs", f"{per / first:.2f}"))
    return rows


def detail_rows(res, sizes):
    rows = []
    pairs = []
    for size, durable, _ in fetch_runs(res):
        k, tag = ("fetch", size, durable), f"x{size}, {'durable' if durable else 'fsync off'}"
        pairs += [(k, "talven", f"S1 get all -f {tag}", "fair", "curl + writer"),
                  (k, "talven", f"S1 get all -f {tag}", "curl", "curl alone"),
                  (k, "writer", f"S1 durable writer {tag} (part of fair floor)", None, "")]
    for size in sizes:
        pairs.append((("up_to_date", size), "talven", f"S2 get all x{size}", "cat", "cat"))
        pairs.append((("up_to_date", size), "talven", f"S2 get all x{size}", "cat_read",
                      "cat details, chains, keys"))
    pairs.append(("startup", "talven", "S3 list", "curl", "curl --version"))
    pairs.append(("add", "talven", f"add into {ADD_ENTRIES:,} entries", None, ""))
    for key, who, tl, base, bl in pairs:
        r = res.get(key)
        if not r or not r.get(who):
            continue
        for field, fmt in (("cpu", ms), ("user", ms), ("sys", ms), ("wall", ms), ("rss_kb", mib)):
            a = r[who]
            lo, hi = min(getattr(x, field) for x in a), max(getattr(x, field) for x in a)
            row = [tl, field.replace("_kb", ""), fmt(median(a, field)), f"{fmt(lo)} .. {fmt(hi)}",
                   pct(spread(a, field))]
            if base:
                b = r[base]
                bm = median(b, field)
                row += [bl, fmt(bm), pct(spread(b, field)),
                        f"{median(a, field) / bm:.2f}x" if bm else "-"]
            else:
                row += ["-", "-", "-", "-"]
            rows.append(tuple(row + [str(len(a))]))
    return rows


def other_rows(res, sizes):
    """talven against the other build given with --other, run for run."""
    rows = []
    keys = [(("fetch", n, d), f"S1 get all -f x{n}, {'durable' if d else 'fsync off'}")
            for n, d, _ in fetch_runs(res)]
    keys += [(("up_to_date", n), f"S2 get all x{n}") for n in sizes]
    for key, label in keys:
        r = res.get(key)
        if not r or not r.get("other"):
            continue
        for field in ("cpu", "user", "sys", "wall"):
            a, b = median(r["talven"], field), median(r["other"], field)
            rows.append((label, field, f"{ms(a)} ±{pct(spread(r['talven'], field))}",
                         f"{ms(b)} ±{pct(spread(r['other'], field))}", f"{a / b:.2f}x"))
    return rows


def table(header, rows):
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    return "\n".join([line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
                     + [line(r) for r in rows])


def machine_facts(bench):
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
    load = lambda t: " ".join(f"{x:.2f}" for x in t)
    return [("date", datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")),
            ("nproc", str(os.cpu_count())), ("CPU", cpu),
            ("load average at the start / end", f"{load(bench.load_start)} / {load(os.getloadavg())}"),
            ("kernel", platform.release()), ("baseline curl", curl), ("commit", commit),
            ("run counts", f"scale {bench.scale}; rounds by entries: S1 {S1_RUNS} (durable at "
                           f"{bench.durable_sizes or 'none'}), S2 {S2_RUNS}, S3 {S3_RUNS}, "
                           f"add {ADD_RUNS} (+{ADD_CALLGRIND_RUNS} under callgrind)"),
            ("bench time", f"{bench.elapsed / 60:.1f} min")]


def run_micro(binary):
    print("bench: micro-benchmarks", flush=True)
    with tempfile.TemporaryDirectory(prefix="talven-micro.") as d:
        out = Path(d) / "micro.json"
        subprocess.run([binary, "--benchmark_min_time=0.2", f"--benchmark_out={out}",
                        "--benchmark_out_format=json"], check=True, stdout=subprocess.DEVNULL)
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


def report(bench, micro_rows):
    res, sizes = bench.results, bench.sizes
    goal_hdr = ("scenario", "talven median ±spread", "floor median ±spread", "ratio", "goal", "verdict")
    detail_hdr = ("scenario", "metric", "median", "range", "spread", "floor", "floor median",
                  "floor spread", "ratio", "runs")
    parts = ["### Goals", "",
             f"Spread: interquartile range over the median. A verdict reads \"noisy\" when the "
             f"floor's own spread exceeds {pct(NOISY)}.", "",
             table(goal_hdr, goal_rows(res, sizes)), "",
             "### Growth with the number of entries (median per entry; 1.00 = linear)", "",
             table(("scenario", "entries", "talven median", "talven per entry", "floor per entry",
                    "per entry vs smallest"), growth_rows(res, sizes)), "",
             "### All measurements (cpu = user + sys of the child process)", "",
             table(detail_hdr, detail_rows(res, sizes))]
    if bench.other:
        parts += ["", f"### This build against {bench.other}", "",
                  table(("scenario", "metric", "this build", "other build", "ratio"),
                        other_rows(res, sizes))]
    add = res.get("add")
    if add and add["instructions"]:
        parts += ["", "add, instructions counted by callgrind (user space, whole process): " +
                  ", ".join(f"{n:,}" for n in add["instructions"])]
    if micro_rows:
        parts += ["", "### Micro-benchmarks", "",
                  table(("benchmark", "time", "cpu", "iterations"), micro_rows)]
    return "\n".join(parts)


def write_results(path, facts, body):
    facts = "\n".join(f"- {k}: {v}" for k, v in facts)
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
    ap.add_argument("--writer", required=True, help="the fair floor's writer (bench/durable_writer.c)")
    ap.add_argument("--nofsync", required=True, help="the preload turning fsync off (bench/nofsync.c)")
    ap.add_argument("--micro", help="the Google Benchmark binary")
    ap.add_argument("--results", help="Markdown file to update with this run")
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies the number of rounds")
    ap.add_argument("--sizes", default=",".join(map(str, SIZES)),
                    help="entries for S2 and for S1 with fsync off")
    ap.add_argument("--durable-sizes", default=",".join(map(str, DURABLE_SIZES)),
                    help="entries for S1 with fsync on (empty: none)")
    ap.add_argument("--skip-add", action="store_true", help="leave out the add scenario")
    ap.add_argument("--other", help="another talven binary to run beside it in S1 and S2 (A/B)")
    args = ap.parse_args()
    bench = Bench(args)
    bench.run_all()
    micro_rows = run_micro(args.micro) if args.micro else []
    body = report(bench, micro_rows)
    facts = machine_facts(bench)
    print()
    print("\n".join(f"- {k}: {v}" for k, v in facts))
    print()
    print(body)
    if args.results:
        write_results(args.results, facts, body)
        print(f"\nbench: written to {args.results}")


if __name__ == "__main__":
    sys.exit(main())
