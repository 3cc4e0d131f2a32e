#!/usr/bin/python3
"""The fleet load model of docs/fleet.md: requests per day and per second
for H hosts with E entries each, and the server cores they need, from the
per-request costs that bench/server_load.py and `openssl speed` measured.

    bench/fleet_model.py --floor-ms 0.42 --ref-ms 11.0 [--entries 5]
                         [--change-days 60] [--run-floor-ms F --run-ref-ms R]

--floor-ms: the server's cryptographic cost of one host's run that fetches
one entry (RSA-2048 private-key decryption + AES-256-CFB of the payload +
the TLS handshake); --ref-ms: the same measured on the reference server.
--run-floor-ms / --run-ref-ms: the same for one host's run that fetches
all its entries over one connection; with them, the worst day is added:
every certificate of the fleet reissued at once and fetched from the timer.
Prints Markdown tables.
"""
import argparse
import math

DAY = 86400
MINUTE = 60


def busiest_second(mean: float, seconds: int = DAY) -> int:
    """The count a Poisson process with `mean` per second reaches in its
    busiest second of `seconds`: the smallest k exceeded with probability
    at most 1/seconds in one second. Summed in log space, from the far
    tail down, so large means do not underflow."""
    if mean <= 0:
        return 0
    target = 1.0 / seconds

    def pmf(k):
        return math.exp(-mean + k * math.log(mean) - math.lgamma(k + 1))

    k = int(mean + 12 * math.sqrt(mean) + 20)
    tail = 0.0  # P(X > k)
    while k > 0:
        if tail + pmf(k) > target:
            return k
        tail += pmf(k)
        k -= 1
    return 0


def fmt(x: float) -> str:
    if x >= 100:
        return f"{x:,.0f}"
    if x >= 10:
        return f"{x:.1f}"
    if x >= 0.01:
        return f"{x:.2f}"
    return f"{x:.1g}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--floor-ms", type=float, required=True)
    ap.add_argument("--ref-ms", type=float, required=True)
    ap.add_argument("--entries", type=int, default=5)
    ap.add_argument("--change-days", type=float, default=60)
    ap.add_argument("--run-floor-ms", type=float)
    ap.add_argument("--run-ref-ms", type=float)
    a = ap.parse_args()
    e = a.entries

    print(f"| H hosts | routine requests/day (H x {e} / {a.change_days:g}) | routine mean rate /s "
          "| shared certificate renewed: requests that day | that day, packaged timer: mean / busiest second "
          "| that day, no jitter: /s in the first minute | cores, busiest second: floor / reference server "
          "| cores, no jitter: floor / reference server |")
    print("|---|---|---|---|---|---|---|---|")
    for exp in range(3, 7):
        h = 10 ** exp
        routine = h * e / a.change_days
        day = h + routine
        mean = day / DAY
        peak = busiest_second(mean)
        burst = h / MINUTE
        print(f"| 10^{exp} | {fmt(routine)} | {fmt(routine / DAY)} | {fmt(day)} "
              f"| {fmt(mean)} / {peak} | {fmt(burst)} "
              f"| {fmt(peak * a.floor_ms / 1000)} / {fmt(peak * a.ref_ms / 1000)} "
              f"| {fmt(burst * a.floor_ms / 1000)} / {fmt(burst * a.ref_ms / 1000)} |")

    print()
    print("| one core, per request | capacity /s | hosts on a shared-certificate day, packaged timer "
          "(busiest second within capacity) | hosts, no jitter (all within one minute) |")
    print("|---|---|---|---|")
    for label, ms in (("cryptographic floor", a.floor_ms), ("reference server", a.ref_ms)):
        cap = 1000 / ms
        # Largest daily mean whose busiest second still fits the capacity.
        lo, hi = 0.0, cap
        for _ in range(60):
            mid = (lo + hi) / 2
            lo, hi = (mid, hi) if busiest_second(mid) <= cap else (lo, mid)
        per_host = 1 + e / a.change_days  # the shared certificate + routine renewals
        print(f"| {label}, {ms:g} ms | {fmt(cap)} | {fmt(lo * DAY / per_host)} "
              f"| {fmt(cap * MINUTE)} |")

    if a.run_floor_ms and a.run_ref_ms:
        worst_day(a)


def worst_day(a):
    """Every certificate reissued at once (a CA change) and every host
    fetching all of its entries in one run the following day: H runs of E
    requests, spread by the packaged timer or all in the first minute."""
    e = a.entries
    print()
    print(f"| H hosts | runs that day (each fetching {e}) | requests | mean runs /s "
          "| busiest second: runs / requests | cores, busiest second: floor / reference server "
          "| no jitter, first minute: runs /s / cores at the floor / reference server |")
    print("|---|---|---|---|---|---|---|")
    for exp in range(3, 7):
        h = 10 ** exp
        mean = h / DAY
        peak = busiest_second(mean)
        burst = h / MINUTE
        print(f"| 10^{exp} | {fmt(h)} | {fmt(h * e)} | {fmt(mean)} | {peak} / {peak * e} "
              f"| {fmt(peak * a.run_floor_ms / 1000)} / {fmt(peak * a.run_ref_ms / 1000)} "
              f"| {fmt(burst)} / {fmt(burst * a.run_floor_ms / 1000)} / "
              f"{fmt(burst * a.run_ref_ms / 1000)} |")


if __name__ == "__main__":
    main()
