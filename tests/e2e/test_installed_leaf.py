"""The installed leaf is the truth: an unforced get fetches when the chain
file's leaf is due whatever the details file claims; a fetched leaf must
be valid within a day of our clock and, without -f, outlive the installed
one; status calls a leaf whose validity has not begun not-yet-valid."""
import datetime
import os
from pathlib import Path

import pytest
from cryptography import x509

from get_helpers import (FAILED, UP_TO_DATE, cert_names, configure, details, entry, file_texts,
                         fresh, module_server, now_utc, put_files, rfc3339, served,
                         written)  # noqa: F401
from test_hostile_dirs import base, other  # noqa: F401  (a second user, root only)

DAY = datetime.timedelta(days=1)


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory) as s:
        yield s


def install(talven, srv, name, info=None, **mint):
    """Mints `name` and puts the served chain and key in place, with the
    served details file or `info`."""
    srv.mint(name, **mint)
    e = entry(talven.dir, name)
    chain, key, served_info = served(srv, name)
    put_files(e, chain.decode(), key.decode(), served_info.decode() if info is None else info)
    configure(talven, srv, [e])
    return e


def test_a_leaf_due_tomorrow_is_fetched_whatever_the_details_say(talven, fresh):
    name = "due.test"
    e = install(talven, fresh, name, info=details("2099-01-01T00:00:00Z"), days=1)
    fresh.mint(name, days=90)
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    assert p.stdout.decode().endswith(written(name))
    assert file_texts(e) == served(fresh, name)
    # Now both agree on 90 days: up to date.
    fresh.reset_stats()
    p = talven.run("get", input="0\n")
    assert p.stdout.decode().endswith(UP_TO_DATE) and cert_names(fresh) == []


@pytest.mark.parametrize("starts_in, accepted", [
    (datetime.timedelta(hours=1), True),
    (365 * DAY, False),
], ids=["in an hour", "in a year"])
def test_a_leaf_not_yet_valid_is_accepted_within_a_day(talven, fresh, starts_in, accepted):
    name = "skew.test"
    start = (now_utc() + starts_in).replace(microsecond=0)
    fresh.mint(name, not_before=start, not_after=start + 90 * DAY)
    e = entry(talven.dir, name)
    put_files(e)
    before = file_texts(e)
    configure(talven, fresh, [e])
    p = talven.run("get", "-f", input="0\n")
    out = p.stdout.decode()
    if accepted:
        assert p.returncode == 0 and out.endswith(written(name)), out
        assert file_texts(e) == served(fresh, name)
        s = talven.run("status")
        assert s.returncode == 1 and s.stdout.decode().split()[1] == "not-yet-valid"
    else:
        assert p.returncode == 1
        assert out.endswith(FAILED + "certificate payload: the certificate is not valid until "
                            + rfc3339(start) + "\n"), out
        assert file_texts(e) == before


def leaf_end(chain):
    """The leaf's notAfter as talven prints it."""
    cert = x509.load_pem_x509_certificate(chain)
    return rfc3339(cert.not_valid_after.replace(tzinfo=datetime.timezone.utc))


@pytest.mark.parametrize("remint", [{"days": 30}, None], ids=["shorter", "the same"])
def test_a_leaf_no_better_than_the_installed_one_needs_force(talven, fresh, remint):
    name = "downgrade.test"
    # Installed: 90 days, but the details file says it is due.
    e = install(talven, fresh, name, info=details(rfc3339(now_utc() + DAY)), days=90)
    if remint:
        fresh.mint(name, **remint)
    before = file_texts(e)
    p = talven.run("get", input="0\n")
    out = p.stdout.decode()
    assert p.returncode == 1, out
    assert out.endswith(
        FAILED + "certificate payload: the fetched certificate would replace a certificate "
        f"valid until {leaf_end(before[0])} with one valid until "
        f"{leaf_end(served(fresh, name)[0])}\n"), out
    assert file_texts(e) == before
    p = talven.run("get", "-f", input="0\n")
    assert p.returncode == 0 and p.stdout.decode().endswith(written(name))
    assert file_texts(e) == served(fresh, name)


def test_a_details_file_planted_by_another_user_is_not_believed(talven, fresh, base, other):  # noqa: F811
    # A group-writable certificate directory: a member writes a details
    # file beside root's leaf. The leaf is not due; the file counts as
    # unreadable all the same.
    name = "planted.test"
    d = base / "shared"
    d.mkdir()
    os.chown(d, 0, other.gid)
    os.chmod(d, 0o775)
    fresh.mint(name, days=80)
    e = (name, str(d / "full.pem"), str(d / "key.pem"), str(d / "info.json"))
    chain, key, _ = served(fresh, name)
    Path(e[1]).write_bytes(chain)
    Path(e[2]).write_bytes(key)
    assert other.run(f"echo '{details('2099-01-01T00:00:00Z')}' > {e[3]}", d).returncode == 0
    configure(talven, fresh, [e])
    before = file_texts(e)
    fresh.mint(name, days=90)
    p = talven.run("get", input="0\n")
    # Fetched, and the write path then refuses the planted name.
    assert UP_TO_DATE not in p.stdout.decode()
    assert cert_names(fresh) == [name]
    assert f"refusing to write {e[3]}: the file belongs to {other.text()}" in p.stdout.decode() + p.log.decode()
    assert file_texts(e) == before
