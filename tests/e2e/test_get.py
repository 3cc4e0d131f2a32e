"""The get family: command forms, their texts, refusals, exit statuses,
names on the wire and connection reuse."""
import base64
import os
import re
import subprocess
from urllib.parse import quote

import pytest

from adhoc import PUBLIC_KEY, AdhocServer, Reply, envelope
from conftest import assert_log, strip_log
from devserver_fixture import DevServer
from get_helpers import (ALL, ALL_FORCED, CERT_PATH, CURRENT, FAILED, PROMPT, UP_TO_DATE,
                         cert_names, configure, entry, file_texts, fresh, mkdir_note,
                         module_server, put_files, served, start, start_forced,
                         written)  # noqa: F401
from get_helpers import forced_get_with_override
from texts import EMPTY_LIST, entry_list

NAMES = ["a.test", "b.test", "c.test"]


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory, names=NAMES) as s:
        yield s


# --- command forms -----------------------------------------------------------------

@pytest.mark.parametrize("args, forced", [
    (("get",), False),
    (("get", "-f"), True),
    (("get", "-f", "all"), True),  # only the word after "get" counts: one entry
])
def test_one_entry_forms(talven, fresh, args, forced):
    """Entry 0 is up to date: only a forced fetch asks the server."""
    a, b = entry(talven.dir, "a.test", "a"), entry(talven.dir, "b.test", "b")
    put_files(a)
    before = file_texts(a)
    configure(talven, fresh, [a, b])
    p = talven.run(*args, input="0\n")
    assert p.returncode == 0
    assert_log(p.stderr, [PROMPT, start_forced("a.test") if forced else start("a.test")])
    head = CURRENT + entry_list([a, b])
    if forced:
        assert p.stdout.decode() == head + written("a.test")
        assert file_texts(a) == served(fresh, "a.test")
        assert cert_names(fresh) == ["a.test"]
    else:
        assert p.stdout.decode() == head + UP_TO_DATE
        assert file_texts(a) == before
        assert cert_names(fresh) == []
    assert file_texts(b) == (None, None, None)


@pytest.mark.parametrize("args, forced", [
    (("get", "all"), False),
    (("get", "all", "-F"), False),
    (("get", "all", "xyz"), False),
    (("get", "all", "-f"), True),
    (("get", "all", "-f", "more"), True),
])
def test_all_entries_forms(talven, fresh, args, forced):
    a, b = entry(talven.dir, "a.test", "a"), entry(talven.dir, "b.test", "b")
    put_files(a)
    configure(talven, fresh, [a, b])
    p = talven.run(*args)
    assert p.returncode == 0
    if forced:
        assert_log(p.stderr, [ALL_FORCED, start_forced("a.test"), start_forced("b.test")])
        first = written("a.test")
    else:
        assert_log(p.stderr, [ALL, start("a.test"), start("b.test")])
        first = UP_TO_DATE
    assert p.stdout.decode() == (CURRENT + entry_list([a, b]) + first
                                 + mkdir_note(talven.dir / "b") + written("b.test"))
    assert cert_names(fresh) == (["a.test", "b.test"] if forced else ["b.test"])
    assert file_texts(b) == served(fresh, "b.test")


@pytest.mark.parametrize("args, word", [
    (("get", "xyz", "extra"), "xyz"),
    (("get", "ALL"), "ALL"),
    (("get", "-F"), "-F"),
    (("get", "all-f"), "all-f"),
    (("get", "", "all"), ""),
])
def test_unsupported_word(talven, fresh, args, word):
    """The note is unchanged, nothing is fetched, and the run fails: a typo in
    a cron line or a unit must not pass for a success."""
    a = entry(talven.dir, "a.test")
    configure(talven, fresh, [a])
    p = talven.run(*args, input="0\n")
    assert (p.returncode, p.stderr) == (1, b"")
    assert p.stdout.decode() == (CURRENT + entry_list([a])
                                 + f"参数错误, get指令不支持 {word} 参数\n")
    assert cert_names(fresh) == []
    assert not (talven.dir / "certs").exists()


def test_get_on_empty_list_is_out_of_range(talven, fresh):
    configure(talven, fresh, [])
    p = talven.run("get", input="0\n")
    assert p.returncode == 1
    assert p.stdout.decode() == CURRENT + EMPTY_LIST
    assert_log(p.stderr, [PROMPT, "序号超出范围\n"])


def test_get_all_on_empty_list(talven, fresh):
    configure(talven, fresh, [])
    p = talven.run("get", "all")
    assert p.returncode == 0
    assert p.stdout.decode() == CURRENT + EMPTY_LIST
    assert_log(p.stderr, [ALL])
    assert cert_names(fresh) == []


# --- refusals and exit status ------------------------------------------------------

def test_get_all_goes_on_after_a_refused_entry_and_ends_with_status_1(talven, fresh):
    a = entry(talven.dir, "a.test", "a")
    ghost = entry(talven.dir, "ghost.test", "ghost")
    c = entry(talven.dir, "c.test", "c")
    configure(talven, fresh, [a, ghost, c])
    p = talven.run("get", "all")
    assert p.returncode == 1
    assert_log(p.stderr, [ALL, start("a.test"), start("ghost.test"), start("c.test")])
    assert p.stdout.decode() == (
        CURRENT + entry_list([a, ghost, c])
        + mkdir_note(talven.dir / "a") + written("a.test")
        + FAILED + "domain not found: ghost.test\n"
        + mkdir_note(talven.dir / "c") + written("c.test"))
    assert cert_names(fresh) == ["a.test", "ghost.test", "c.test"]
    assert file_texts(a) == served(fresh, "a.test")
    assert file_texts(c) == served(fresh, "c.test")
    assert not (talven.dir / "ghost").exists()  # a failed fetch creates nothing


def test_log_and_plain_lines_interleave_in_order(talven, fresh):
    a = entry(talven.dir, "a.test", "a")
    ghost = entry(talven.dir, "ghost.test", "ghost")
    configure(talven, fresh, [a, ghost])
    p = talven.run("get", "all", stderr=subprocess.STDOUT)
    assert p.returncode == 1
    assert strip_log(p.stdout).decode() == (
        CURRENT + entry_list([a, ghost]) + ALL
        + start("a.test") + mkdir_note(talven.dir / "a") + written("a.test")
        + start("ghost.test") + FAILED + "domain not found: ghost.test\n")


@pytest.mark.parametrize("ending", ["failed fetch", "fatal stop"])
def test_one_pipe_shows_every_line_in_the_order_made(talven, fresh, ending):
    # Up to date, refused, fetched into a new directory, then either a
    # refusal (plain line last, then the normal end) or a directory that
    # cannot be made (plain note, then the fatal log line).
    up = entry(talven.dir, "a.test", "up")
    put_files(up)
    ghost = entry(talven.dir, "ghost.test", "ghost")
    new = entry(talven.dir, "b.test", "new")
    (talven.dir / "lnk").symlink_to(talven.dir / "nowhere" / "x")
    last = (entry(talven.dir, "gone.test", "gone") if ending == "failed fetch"
            else ("c.test", "lnk/fullchain.pem", "lnk/privkey.pem", "lnk/info.json"))
    entries = [up, ghost, new, last]
    configure(talven, fresh, entries)
    p = talven.run("get", "all", stderr=subprocess.STDOUT)
    assert p.returncode == 1
    head = re.escape(
        CURRENT + entry_list(entries) + ALL + start("a.test") + UP_TO_DATE
        + start("ghost.test") + FAILED + "domain not found: ghost.test\n"
        + start("b.test") + mkdir_note(talven.dir / "new") + written("b.test")
        + start(last[0]))
    if ending == "failed fetch":
        tail = re.escape(FAILED + "domain not found: gone.test\n")
    else:
        tail = re.escape(mkdir_note("lnk") + "创建证书文件夹失败!") + r"[^\n]+\n"
    assert re.fullmatch(head + tail, strip_log(p.stdout).decode()), p.stdout.decode()


@pytest.mark.parametrize("closed", ["read end closed", "descriptor closed"])
def test_get_all_with_nowhere_to_print_still_fetches_and_logs(talven, fresh, closed):
    # As in `talven get all | head -n 1`: plain lines are lost, the log, the
    # files and the exit status are not.
    a, ghost, b = (entry(talven.dir, n, d) for n, d in
                   (("a.test", "a"), ("ghost.test", "ghost"), ("b.test", "b")))
    configure(talven, fresh, [a, ghost, b])
    r, w = os.pipe()
    os.close(r)
    try:
        kw = ({"stdout": w} if closed == "read end closed"
              else {"stdout": subprocess.DEVNULL, "preexec_fn": lambda: os.close(1)})
        p = talven.run("get", "all", **kw)
    finally:
        os.close(w)
    assert p.returncode == 1
    assert_log(p.stderr, [ALL, start("a.test"), start("ghost.test"), start("b.test")])
    assert file_texts(a) == served(fresh, "a.test")
    assert file_texts(b) == served(fresh, "b.test")


@pytest.mark.parametrize("override, outcome, status", [
    ({"code": 500, "msg": ""}, FAILED + "\n", 1),  # empty Msg: trailing space only
    ({"code": 403, "msg": "not yours: x&y"}, FAILED + "not yours: x&y\n", 1),
    ({"http_status": 500}, None, 0),  # a valid envelope counts, whatever the status
])
def test_server_reply_decides_the_outcome(talven, fresh, override, outcome, status):
    name = "odd.test"
    e, before, p = forced_get_with_override(talven, fresh, name, override)
    assert p.returncode == status
    assert_log(p.stderr, [PROMPT, start_forced(name)])
    head = CURRENT + entry_list([e])
    if outcome is None:
        assert p.stdout.decode() == head + written(name)
        assert file_texts(e) == served(fresh, name)
    else:
        assert p.stdout.decode() == head + outcome
        assert file_texts(e) == before


# --- names on the wire -------------------------------------------------------------

ODD_NAMES = ["a&b=c", "with space", "100%", "a/b", "证书.例子", "x+y", "q?#frag", "-._~",
             "50%s%d%n"]


def test_names_reach_the_server_as_one_value(talven, fresh):
    entries = [entry(talven.dir, n, f"e{i}") for i, n in enumerate(ODD_NAMES)]
    for n in ODD_NAMES:
        fresh.mint(n, hosts=["odd.test"])
    configure(talven, fresh, entries)
    p = talven.run("get", "all")
    assert p.returncode == 0, p.stdout.decode()
    # Names are filled into the texts unchanged, never read as formats.
    assert_log(p.stderr, [ALL] + [start(n) for n in ODD_NAMES])
    assert p.stdout.decode() == CURRENT + entry_list(entries) + "".join(
        mkdir_note(talven.dir / f"e{i}") + written(n) for i, n in enumerate(ODD_NAMES))
    reqs = fresh.requests(CERT_PATH)
    assert [r["name"] for r in reqs] == ODD_NAMES
    for n, r in zip(ODD_NAMES, reqs):
        assert r["query"].startswith("name=" + quote(n, safe="-._~") + "&token=")
    for n, e in zip(ODD_NAMES, entries):
        assert file_texts(e) == served(fresh, n)


# --- one connection for a whole run ------------------------------------------------

@pytest.mark.parametrize("tls", [False, True], ids=["http", "https"])
def test_get_all_makes_one_connection(talven, srv, tmp_path, tls):
    if tls:
        (tmp_path / "tls").mkdir()
        server = DevServer(tmp_path / "tls", tls=True, names=NAMES)
        env = {"SSL_CERT_FILE": server.ca_file}
    else:
        server, env = srv, None
        server.reset_stats()
    try:
        entries = [entry(talven.dir, n, n) for n in NAMES]
        configure(talven, server, entries)
        p = talven.run("get", "all", env=env)
        assert p.returncode == 0, p.stdout.decode()
        assert cert_names(server) == NAMES
        assert server.connections() == 1
        for n, e in zip(NAMES, entries):
            assert file_texts(e) == served(server, n)
    finally:
        if tls:
            server.stop()


# --- fatal stops: nothing a later entry could do better --------------------------

def short_data(req):
    return Reply(body=envelope(200, "", base64.b64encode(b"x" * 15).decode()))


@pytest.mark.parametrize("key, handler, text", [
    (PUBLIC_KEY, short_data, "ciphertext too short\n"),
    (PUBLIC_KEY, lambda req: Reply(body=envelope(200, "", "@@@@")),
     "Error decoding data:illegal base64 data at input byte 0\n"),
    ("AAAA", short_data, re.compile(r"Error encrypting data:x509: [^\n]+\n")),
])
def test_get_all_stops_at_the_first_unusable_token_or_reply(talven, tmp_path, key, handler, text):
    a, b = entry(tmp_path, "a.test", "a"), entry(tmp_path, "b.test", "b")
    with AdhocServer(handler) as srv:
        talven.write_config(server=srv.url, key=key, domains=[a, b])
        p = talven.run("get", "all", "-f")
    assert p.returncode == 1
    assert p.stdout.decode() == CURRENT + entry_list([a, b])
    assert_log(p.stderr, [ALL_FORCED, start_forced("a.test"), text])
    assert len(srv.requests) == (0 if key == "AAAA" else 1)
    assert not (tmp_path / "a").exists() and not (tmp_path / "b").exists()
