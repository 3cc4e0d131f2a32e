"""The renewal rule of an unforced get: which local state leads to a fetch."""
import datetime
import json
from pathlib import Path

import pytest

from conftest import assert_log
from get_helpers import (CURRENT, PROMPT, UP_TO_DATE, cert_names, configure, details, entry,
                         file_texts, fresh, module_server, now_utc, put_files, rfc3339,
                         served, start, start_forced, written)  # noqa: F401
from texts import entry_list

NAME = "renew.test"
DAY = datetime.timedelta(days=1)
MINUTE = datetime.timedelta(minutes=1)
HOUR = datetime.timedelta(hours=1)
WEEK = 7 * DAY


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory, names=[NAME]) as s:
        yield s


def run_get(talven, args=("get",)):
    p = talven.run(*args, input="0\n")
    assert p.returncode == 0, p.stdout.decode()
    return p


def check(srv, e, p, fetched, before, forced=False):
    """The run either fetched and wrote the served files, or left all as it was
    without asking the server. Never a word about the details file."""
    assert_log(p.stderr, [PROMPT, start_forced(NAME) if forced else start(NAME)])
    head = CURRENT + entry_list([e])
    if fetched:
        assert p.stdout.decode() == head + written(NAME)
        assert cert_names(srv) == [NAME]
        assert file_texts(e) == served(srv, NAME)
    else:
        assert p.stdout.decode() == head + UP_TO_DATE
        assert cert_names(srv) == []
        assert file_texts(e) == before


# Each case: details file content made from the current time, and whether
# the entry is fetched.
EXPIRY_CASES = {
    "7d+1m": (lambda now: details(rfc3339(now + WEEK + MINUTE)), False),
    "7d-1m": (lambda now: details(rfc3339(now + WEEK - MINUTE)), True),
    "90d": (lambda now: details(rfc3339(now + 90 * DAY)), False),
    "past": (lambda now: details(rfc3339(now - DAY)), True),
    "fraction 7d+1m": (lambda now: details(rfc3339(now + WEEK + MINUTE, frac=".999999999")), False),
    # The digits alone would say the opposite in both zone cases.
    "+08:00 7d-1h": (lambda now: details(rfc3339(now + WEEK - HOUR, 8 * 60)), True),
    "-05:00 7d+1h": (lambda now: details(rfc3339(now + WEEK + HOUR, -5 * 60)), False),
    "member case ignored": (lambda now: json.dumps(
        {"info": {"notafter": rfc3339(now + 90 * DAY)}}), False),
    "extra members ignored": (lambda now: json.dumps(
        {"Cert": None, "Info": {"NotAfter": rfc3339(now + 90 * DAY), "X": [1, {}]}, "Y": 2}),
        False),
    "wrong kinds elsewhere ignored": (lambda now: json.dumps(
        {"Cert": 5, "Info": {"IsCA": "yes", "NotAfter": rfc3339(now + 90 * DAY)}}), False),
    "last duplicate wins": (lambda now: json.dumps(
        {"Info": {"NotAfter": rfc3339(now - DAY), "notafter": rfc3339(now + 90 * DAY)}}), False),
    # Broken details files: always a fetch, silently.
    "null": (lambda now: "null", True),
    "not JSON": (lambda now: "{not json", True),
    "empty file": (lambda now: "", True),
    "two values": (lambda now: details(rfc3339(now + 90 * DAY)) + " {}", True),
    "no Info": (lambda now: json.dumps({"Cert": {}}), True),
    "no NotAfter": (lambda now: json.dumps({"Info": {"NotBefore": rfc3339(now)}}), True),
    "NotAfter null": (lambda now: details(None), True),
    "NotAfter number": (lambda now: details(32503680000), True),
    "NotAfter with space": (lambda now: details("2999-01-01 00:00:00Z"), True),
    "NotAfter without zone": (lambda now: details("2999-01-01T00:00:00"), True),
    "NotAfter bad month": (lambda now: details("2999-13-01T00:00:00Z"), True),
    "NotAfter bad day": (lambda now: details("2999-02-30T00:00:00Z"), True),
    "NotAfter date only": (lambda now: details("2999-01-01"), True),
}


@pytest.mark.parametrize("make_info, fetched", EXPIRY_CASES.values(), ids=EXPIRY_CASES.keys())
def test_details_file_decides(talven, fresh, make_info, fetched):
    e = entry(talven.dir, NAME)
    put_files(e, info=make_info(now_utc()))
    before = file_texts(e)
    configure(talven, fresh, [e])
    check(fresh, e, run_get(talven), fetched, before)


@pytest.mark.parametrize("missing", [1, 2, 3], ids=["cert", "key", "info"])
def test_a_missing_file_means_fetch(talven, fresh, missing):
    e = entry(talven.dir, NAME)
    put_files(e)  # far-off expiry
    Path(e[missing]).unlink()
    configure(talven, fresh, [e])
    check(fresh, e, run_get(talven), True, None)


def test_a_dangling_link_counts_as_missing(talven, fresh):
    e = entry(talven.dir, NAME)
    put_files(e)
    cert = Path(e[1])
    cert.unlink()
    cert.symlink_to("gone.pem")
    configure(talven, fresh, [e])
    p = run_get(talven)
    assert cert_names(fresh) == [NAME]
    assert p.stdout.decode().endswith(written(NAME))
    assert cert.is_symlink() and cert.read_bytes() == served(fresh, NAME)[0]


@pytest.mark.parametrize("info", ["far", "{not json"])
def test_forced_fetch_ignores_the_details_file(talven, fresh, info):
    e = entry(talven.dir, NAME)
    put_files(e, info=None if info == "far" else info)
    configure(talven, fresh, [e])
    p = run_get(talven, ("get", "-f"))
    check(fresh, e, p, True, None, forced=True)


def test_details_file_as_served_keeps_the_next_run_quiet(talven, fresh):
    # The server's own details file carries big integers (the key modulus)
    # and dozens of members; it must still be read, or every run refetches.
    # A 2048-bit modulus is beyond the range of a double.
    name = "big-modulus.test"
    fresh.mint(name, key_size=2048)
    e = entry(talven.dir, name)
    configure(talven, fresh, [e])
    first = talven.run("get", "all")
    assert first.returncode == 0 and first.stdout.decode().endswith(written(name))
    assert '"N":' in Path(e[3]).read_text()
    fresh.reset_stats()
    second = talven.run("get", "all")
    assert second.returncode == 0 and second.stdout.decode().endswith(UP_TO_DATE)
    assert cert_names(fresh) == []
