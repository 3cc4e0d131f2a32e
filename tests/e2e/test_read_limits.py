"""Files talven reads are read only when they are regular files within a
size limit: the configuration (64 MiB), a details file (1 MiB) and the
TALVEN_CONF_FILE_FILE companion (4 KiB). A FIFO must not block the run, a
device or a huge file must not exhaust memory."""
import json
import os
import re

import pytest

from adhoc import AdhocServer, PUBLIC_KEY, Reply, envelope
from conftest import assert_log, layout
from get_helpers import FAILED, PROMPT, UP_TO_DATE, details, start
from texts import EMPTY_LIST, HINTS

MiB = 1 << 20


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def fifo(path):
    os.mkfifo(path)


def dev_zero(path):
    os.symlink("/dev/zero", path)


@pytest.mark.parametrize("make, why", [
    (fifo, "a FIFO, not a regular file"),
    (dev_zero, "a character device, not a regular file"),
    (lambda p: sparse(p, 64 * MiB + 1), "file larger than 64 MiB"),
], ids=["fifo", "dev-zero", "64MiB+1"])
def test_configuration_must_be_a_regular_file_within_64_mib(talven, make, why):
    make(talven.conf)
    p = talven.run("list", timeout=10)
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [f"read {talven.conf}: {why}\n"])


@pytest.mark.parametrize("make, why", [
    (fifo, "a FIFO, not a regular file"),
    (dev_zero, "a character device, not a regular file"),
    (lambda p: p.write_text("./" * 2046 + "c.yml\n"), "file larger than 4 KiB"),
    (os.mkdir, "Is a directory"),   # the text it always had
], ids=["fifo", "dev-zero", "4KiB+1", "directory"])
def test_companion_must_be_a_regular_file_within_4_kib(talven, make, why):
    companion = talven.dir / "companion"
    make(companion)
    talven.write_config(key="K")
    env = {"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(companion)}
    p = talven.run("list", env=env, timeout=10)
    failed = (f"Failed to read the file {companion} (defined by env var TALVEN_CONF_FILE_FILE): "
              f"read {companion}: {why}\n")
    # Logged twice at start-up, and the default path is used.
    assert (p.returncode, p.stdout.decode()) == (0, EMPTY_LIST)
    assert_log(p.stderr, [failed, failed])


def test_companion_holding_key_material_is_not_taken_for_a_path(talven):
    # A key named by mistake would be shown whole by every error naming the path.
    companion = talven.dir / "companion"
    key = ("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAA/SCBKcwggSjAgEAAoIBAQC7\n"
           "-----END PRIVATE KEY-----\n")
    companion.write_text(key)
    talven.write_config(key="K")
    env = {"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(companion)}
    p = talven.run("list", env=env, timeout=10)
    failed = (f"Failed to read the file {companion} (defined by env var TALVEN_CONF_FILE_FILE): "
              f"it holds no path but {len(key)} bytes withheld: they look like key material\n")
    assert (p.returncode, p.stdout.decode()) == (0, EMPTY_LIST)
    assert_log(p.stderr, [failed, failed])
    assert b"MIIE" not in p.stderr


def test_companion_of_exactly_4_kib_is_read(talven):
    companion = talven.dir / "companion"
    companion.write_text("./" * 2045 + "c.yml\n")
    assert companion.stat().st_size == 4096
    (talven.dir / "c.yml").write_text(layout(key="K"))
    p = talven.run("list", env={"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(companion)})
    assert (p.returncode, p.stdout.decode(), p.stderr) == (0, EMPTY_LIST, b"")


def padded_details(size):
    """A details file of exactly `size` bytes with a far expiry."""
    text = details("2999-01-01T00:00:00Z")
    return text + " " * (size - len(text))


@pytest.mark.parametrize("make, fetched", [
    (fifo, True),
    (dev_zero, True),
    (lambda p: p.write_text(padded_details(MiB + 1)), True),
    (lambda p: p.write_text(padded_details(MiB)), False),
], ids=["fifo", "dev-zero", "1MiB+1", "1MiB"])
def test_details_file_beyond_the_rules_means_fetch(talven, make, fetched):
    # The server refuses every request, so a fetch shows as its failure line
    # and nothing is written.
    with AdhocServer(lambda req: Reply(body=envelope(500, "refused"))) as srv:
        d = talven.dir / "certs"
        d.mkdir()
        (d / "full.pem").write_text("chain")
        (d / "key.pem").write_text("key")
        make(d / "info.json")
        talven.write_config(srv.url, PUBLIC_KEY,
                            [("web", str(d / "full.pem"), str(d / "key.pem"), str(d / "info.json"))])
        p = talven.run("get", input="0\n", timeout=10)
        assert_log(p.stderr, [PROMPT, start("web")])
        out = p.stdout.decode()
        if fetched:
            assert p.returncode == 1 and out.endswith(FAILED + "refused\n")
            assert len(srv.requests) == 1
        else:
            assert p.returncode == 0 and out.endswith(UP_TO_DATE)
            assert srv.requests == []
