"""Shared pieces of the `get` end-to-end tests: entries, configuration,
details files and the fixed texts of the get family."""
import datetime
import json
from pathlib import Path

import pytest

from conftest import layout
from devserver_fixture import DevServer
# The fixed texts, re-exported for the get tests.
from texts import (ALL, ALL_FORCED, CURRENT, FAILED, PROMPT, UP_TO_DATE,  # noqa: F401
                   mkdir_note, start, start_forced, written)

CERT_PATH = "/api/v1/cert"


def entry(base, name, sub="certs"):
    """An entry whose three files live in base/sub: (name, cert, key, info)."""
    d = Path(base) / sub
    return (name, str(d / "fullchain.pem"), str(d / "privkey.pem"), str(d / "info.json"))


def q(text):
    # A JSON string is a valid YAML double-quoted scalar.
    return json.dumps(text, ensure_ascii=False)


def configure(talven, srv, entries, server=None):
    """Points the tool at `srv` with `entries`; every value quoted so names
    with YAML-significant characters survive."""
    talven.conf.write_text(layout(q(server or srv.url), q(srv.public_key),
                                  [tuple(q(v) for v in e) for e in entries]))


def config_text(server, public_key, entries, default=None, extra=""):
    """A configuration of `entries`, each (name, cert, key, info) or
    (name, cert, key, info, own reload or None); `default`: the top-level
    reload; `extra`: text appended as it is."""
    lines = [f"server: {q(server)}", f"rsapublickey: {q(public_key)}", "domains:"]
    for name, cert, key, info, *reload in entries:
        lines += [f"    - name: {q(name)}", f"      certfile: {q(cert)}",
                  f"      keyfile: {q(key)}", f"      infofile: {q(info)}"]
        if reload and reload[0] is not None:
            lines.append(f"      reload: {q(reload[0])}")
    if default is not None:
        lines.append(f"reload: {q(default)}")
    return "\n".join(lines) + "\n" + extra


def rfc3339(when, offset_minutes=0, frac=""):
    """`when` (aware datetime) as RFC 3339 text in the given zone offset,
    whole seconds, with `frac` (e.g. ".5") after the seconds."""
    local = when.astimezone(datetime.timezone(datetime.timedelta(minutes=offset_minutes)))
    text = local.replace(tzinfo=None).isoformat(timespec="seconds") + frac
    if offset_minutes == 0:
        return text + "Z"
    z = local.strftime("%z")
    return text + z[:3] + ":" + z[3:]


def now_utc():
    return datetime.datetime.now(datetime.timezone.utc)


def details(not_after):
    """A details file whose Info.NotAfter is `not_after` (a JSON value)."""
    return json.dumps({"Cert": {"domain": "x", "certUrl": "", "certStableUrl": ""},
                       "Info": {"NotBefore": "2020-01-01T00:00:00Z", "NotAfter": not_after}})


def put_files(e, chain="old chain\n", key="old key\n", info=None):
    """Writes an entry's three files (info defaults to a far expiry)."""
    _, cert, keyf, infof = e
    Path(cert).parent.mkdir(parents=True, exist_ok=True)
    Path(keyf).parent.mkdir(parents=True, exist_ok=True)
    Path(infof).parent.mkdir(parents=True, exist_ok=True)
    Path(cert).write_text(chain)
    Path(keyf).write_text(key)
    Path(infof).write_text(details("2999-01-01T00:00:00Z") if info is None else info)


def file_texts(e):
    """The entry's three files as bytes; None for a missing one, "dir" for a
    directory."""
    def text(p):
        p = Path(p)
        return "dir" if p.is_dir() else p.read_bytes() if p.exists() else None
    return tuple(text(p) for p in e[1:])


def served(srv, name):
    """The three texts the server hands out for `name`, as bytes."""
    x = srv.expected(name)
    return (x["fullchain"].encode(), x["key"].encode(), x["info"].encode())


def cert_names(srv):
    """The decoded names of the certificate requests the server saw."""
    return [r["name"] for r in srv.requests(CERT_PATH)]


def temp_files(*dirs):
    """Staging leftovers (".<base>.tmp-XXXXXX") in the given directories."""
    return [p for d in dirs if Path(d).is_dir() for p in Path(d).glob(".*.tmp-*")]


def module_server(tmp_path_factory, **kwargs):
    """A DevServer for one test module, names minted later by the tests."""
    return DevServer(tmp_path_factory.mktemp("devserver"), **kwargs)


@pytest.fixture
def fresh(srv):
    """The module's server with its request log cleared."""
    srv.reset_stats()
    return srv


def forced_get_with_override(talven, srv, name, override):
    """A forced `get` of one entry whose old files exist, the server's reply
    bent by `override`. Returns the entry, its files before, and the run."""
    srv.mint(name)
    srv.set_override(name, override)
    e = entry(talven.dir, name)
    put_files(e)
    before = file_texts(e)
    configure(talven, srv, [e])
    return e, before, talven.run("get", "-f", input="0\n")
