"""The optional configuration keys: the renewal window `renewbefore` at its
boundaries and with malformed values, and `renewbefore` / `reload` kept
through add, edit and del while a file without them is written as before."""
import datetime

import pytest

from conftest import assert_log, layout
from get_helpers import (UP_TO_DATE, cert_names, configure, details, entry, fresh,  # noqa: F401
                         module_server, now_utc, put_files, rfc3339, written)
from texts import API, WEB, answers

NAME = "window.test"
DAY = datetime.timedelta(days=1)
HOUR = datetime.timedelta(hours=1)
MINUTE = datetime.timedelta(minutes=1)
FORMS = ("is not a renewal window; write a whole number followed by d (days) or h (hours), "
         "such as 30d or 12h\n")


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory, names=[NAME]) as s:
        yield s


# Each case: the line that sets the window ("" for none), time left, fetched.
WINDOW_CASES = {
    "30d, 30d+1m left": ("renewbefore: 30d", 30 * DAY + MINUTE, False),
    "30d, 30d-1m left": ("renewbefore: 30d", 30 * DAY - MINUTE, True),
    "12h, 12h+1m left": ("renewbefore: 12h", 12 * HOUR + MINUTE, False),
    "12h, 12h-1m left": ("renewbefore: 12h", 12 * HOUR - MINUTE, True),
    "0d, 1m left": ("renewbefore: 0d", MINUTE, False),
    "0d, expired 1m ago": ("renewbefore: 0d", -MINUTE, True),
    "leading zeros": ("renewbefore: 030d", 29 * DAY, True),
    "absent, 7d+1m left": ("", 7 * DAY + MINUTE, False),
    "absent, 7d-1m left": ("", 7 * DAY - MINUTE, True),
    "empty, 7d+1m left": ('renewbefore: ""', 7 * DAY + MINUTE, False),
    "null, 7d-1m left": ("renewbefore: ~", 7 * DAY - MINUTE, True),
    "nothing after the key, 7d+1m left": ("renewbefore:", 7 * DAY + MINUTE, False),
}


@pytest.mark.parametrize("case", WINDOW_CASES)
def test_the_window_decides_the_fetch(talven, fresh, case):
    line, left, fetched = WINDOW_CASES[case]
    e = entry(talven.dir, NAME)
    put_files(e, info=details(rfc3339(now_utc() + left)))
    configure(talven, fresh, [e])
    with open(talven.conf, "a") as f:
        f.write(line + "\n")
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    out = p.stdout.decode()
    assert out.endswith(written(NAME) if fetched else UP_TO_DATE)
    assert cert_names(fresh) == ([NAME] if fetched else [])


@pytest.mark.parametrize("value, shown", [
    ("30", "30"), ("30D", "30D"), ("1w", "1w"), ("d", "d"), ("-1d", "-1d"), ("+1d", "+1d"),
    ("1.5d", "1.5d"), ('" 30d"', " 30d"), ('"30 d"', "30 d"), ("30dd", "30dd"),
    ("true", "true"), ("99999999999999999999d", "99999999999999999999d"),
    ("106751991167301d", "106751991167301d"),
])
def test_a_malformed_window_stops_every_command_at_load(talven, value, shown):
    talven.conf.write_text(layout() + f"renewbefore: {value}\n")
    before = talven.conf.read_bytes()
    for args in (("list",), ("get", "all"), ("status",)):
        p = talven.run(*args)
        assert p.returncode == 1
        assert p.stdout == b""
        assert_log(p.stderr, [f'renewbefore: "{shown}" ' + FORMS])
    assert talven.conf.read_bytes() == before


def test_a_window_that_is_not_a_text_fails_to_read(talven):
    talven.conf.write_text(layout() + "renewbefore: [30d]\n")
    p = talven.run("list")
    assert p.returncode == 1
    assert "renewbefore must be a text, not a sequence" in p.stderr.decode()


# ---- written back -----------------------------------------------------------------

def with_keys(domains, reloads, renewbefore="30d", reload="systemctl reload nginx"):
    """The tool's layout with an entry `reload` after each entry's infofile
    where given, then the top-level keys after the list."""
    text = layout(domains=domains)
    lines = text.split("\n")
    out = []
    for line in lines:
        out.append(line)
        if line.startswith("      infofile: "):
            r = reloads.pop(0)
            if r:
                out.append(f"      reload: {r}")
    return "\n".join(out) + f"renewbefore: {renewbefore}\nreload: {reload}\n"


def test_a_file_without_the_new_keys_is_written_as_before(talven):
    talven.conf.write_text(layout(domains=[WEB]))
    p = talven.run("add", input=answers(*API))
    assert p.returncode == 0, p.log
    assert talven.conf.read_bytes() == layout(domains=[WEB, API]).encode()


def test_add_edit_and_del_keep_the_new_keys(talven):
    own = 'nginx -s reload && echo "done"'  # as the tool writes it: plain
    talven.conf.write_text(with_keys([WEB], [own]))
    p = talven.run("add", input=answers(*API))
    assert p.returncode == 0, p.log
    assert talven.conf.read_text() == with_keys([WEB, API], [own, None])

    edited = ("web2", "/c.pem", "/k.pem", "/i.json")
    p = talven.run("edit", input=answers("0", *edited))
    assert p.returncode == 0, p.log
    assert talven.conf.read_text() == with_keys([edited, API], [own, None])

    p = talven.run("del", input=answers("1"))
    assert p.returncode == 0, p.log
    assert talven.conf.read_text() == with_keys([edited], [own])


def test_keys_anywhere_in_the_file_are_written_after_the_list(talven):
    talven.conf.write_text("reload: x\nrenewbefore: 1h\n" + layout(domains=[WEB]).replace(
        "    - name: web-cert\n", "    - reload: 'y z'\n      name: web-cert\n"))
    p = talven.run("add", input=answers(*API))
    assert p.returncode == 0, p.log
    assert talven.conf.read_text() == with_keys([WEB, API], ["y z", None], "1h", "x")
